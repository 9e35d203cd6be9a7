/*
 * Tracks which fields of which pool pictures are marked for reference and turns that state into
 * the reference lists of a slice. A picture's numbers come in through SetReferenceStoreParams;
 * BuildRefPicLists then serves its slices, and MarkReferencePictures updates the store afterwards,
 * because the lists must see the marking that earlier pictures left. Both first recompute the
 * picture numbers, which depend on the current frame_num. Entries live in one fixed array, and the
 * shortTerm and longTerm arrays point into it, so a slot and the list that names it must change
 * together.
 */
#include "reencode/bitstream/reference_store.h"

#include <algorithm>
#include <new>

namespace tvh::reencode {

namespace {

// A single marked field counts with its own value, otherwise the smaller one applies. With top 8
// and bottom 9, structure 2 gives 9 and structure 3 gives 8.
int32_t EntryPoc(const ReferenceEntry& e) {
  if (e.structure == 1) return e.topPoc;
  if (e.structure == 2) return e.bottomPoc;
  return std::min(e.topPoc, e.bottomPoc);
}

bool IsField(const ReferencePictureStore& s) {
  return s.structure != kFramePicture;
}
int32_t CurrentPoc(const ReferencePictureStore& s) {
  if (s.structure == kTopField) return s.topPoc;
  if (s.structure == kBottomField) return s.bottomPoc;
  return std::min(s.topPoc, s.bottomPoc);
}

// Keeps the smaller count and the signed distance between the fields, from which SplitMbaff
// recovers both counts without going back to the store.
RefListEntry FrameEntry(const ReferenceEntry& e) {
  RefListEntry r;
  r.picture = e.picture;
  r.picNum = e.picNum;
  r.poc = std::min(e.topPoc, e.bottomPoc);
  r.pocDelta = e.bottomPoc - e.topPoc;
  // Frames get even ids, which leaves the low bit to the bottom field. The doubled value must fit
  // in a byte, so pool indices have to stay below 128.
  r.refPicId = static_cast<uint8_t>(2 * e.poolIndex);
  r.parity = kFramePicture;
  r.longTerm = e.longTermFrameIdx >= 0;
  return r;
}

// The field of parity `parity` (1 top, 2 bottom) of an entry, seen from a field or field macroblock of
// parity `current`.
RefListEntry FieldEntry(const ReferenceEntry& e, int parity, int current, int32_t frameNumber) {
  RefListEntry r;
  r.picture = e.picture;
  // A frame number gives two field numbers, the odd one for the field of the current parity: 5
  // yields 11 for the same parity and 10 for the opposite one. FindByPicNum undoes this.
  r.picNum = 2 * frameNumber + (parity == current ? 1 : 0);
  r.poc = parity == kTopField ? e.topPoc : e.bottomPoc;
  r.pocDelta = 0;
  r.refPicId = static_cast<uint8_t>(2 * e.poolIndex + (parity == kBottomField ? 1 : 0));
  r.parity = static_cast<uint8_t>(parity);
  r.longTerm = e.longTermFrameIdx >= 0;
  r.chromaOffset = static_cast<int8_t>(current == parity ? 0 : current == kTopField ? -2 : 2);
  return r;
}

// Field alternation (clause 8.2.4.2.5): same parity first, then the opposite, while both last.
int AlternateFields(ReferenceEntry* const* frames, int count, int parity, bool longTerm,
                    const ReferencePictureStore& s, RefListEntry* out) {
  // Parities are 1 and 2, so subtracting from 3 swaps them.
  const int opposite = 3 - parity;
  int same = 0, other = 0, n = 0;
  auto number = [&](const ReferenceEntry& e) {
    return longTerm ? e.longTermFrameIdx : e.picNum;  // LongTermFrameIdx or FrameNumWrap
  };
  // Raises long-term fields above the short-term numbers. With maxFrameNum 16 and index 2,
  // FieldEntry receives 18 and returns 37 or 36, the form that ModifyRefPicLists searches for.
  auto base = [&](const ReferenceEntry& e) { return longTerm ? int32_t(s.maxFrameNum) : 0; };
  bool takeSame = true;
  while (true) {
    while (same < count && !(frames[same]->structure & parity)) same++;
    while (other < count && !(frames[other]->structure & opposite)) other++;
    if (same >= count && other >= count) break;
    // Once one parity has run out, the other supplies the rest in order, whatever takeSame says.
    // Frames A (both fields), B (top only) and C (both), seen from a top field, give A top, A
    // bottom, B top, C bottom, C top.
    if ((takeSame && same < count) || other >= count) {
      const ReferenceEntry& e = *frames[same++];
      out[n++] = FieldEntry(e, parity, parity, number(e) + base(e));
    } else {
      const ReferenceEntry& e = *frames[other++];
      out[n++] = FieldEntry(e, opposite, parity, number(e) + base(e));
    }
    takeSame = !takeSame;
  }
  return n;
}

// Short-term and long-term entries with the reference bits that a list of this picture may use.
int Collect(ReferenceEntry* const* from, int count, bool frame, ReferenceEntry** out) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    // A frame can refer only to entries with both fields marked, while a field can use a single
    // field that is left.
    if (frame ? from[i]->structure == 3 : from[i]->structure != 0) out[n++] = from[i];
  }
  return n;
}

int AppendFrames(ReferenceEntry* const* frames, int count, RefListEntry* out) {
  for (int i = 0; i < count; ++i) out[i] = FrameEntry(*frames[i]);
  return count;
}

// Short-term entries come first, in the order the caller sorted them, then the long-term ones.
// Fields alternate within each group separately, so the groups do not mix. The output needs room
// for two entries per input entry.
int BuildList(const ReferencePictureStore& s, ReferenceEntry** shortTerm, int shortCount,
              ReferenceEntry** longTerm, int longCount, RefListEntry* out) {
  if (!IsField(s)) {
    int n = AppendFrames(shortTerm, shortCount, out);
    return n + AppendFrames(longTerm, longCount, out + n);
  }
  const int parity = static_cast<int>(s.structure);
  int n = AlternateFields(shortTerm, shortCount, parity, false, s, out);
  return n + AlternateFields(longTerm, longCount, parity, true, s, out + n);
}

// The two fields of a frame share the picture pointer, so the id has to match as well.
bool SameEntry(const RefListEntry& a, const RefListEntry& b) {
  return a.picture == b.picture && a.refPicId == b.refPicId;
}

// ref_pic_list_modification (clause 8.2.4.3): each command puts its picture at the next index and shifts
// the rest up, dropping the picture's later duplicate. `universe` is the whole initial list.
void ModifyRefPicLists(const ReferencePictureStore& s, const RefListEntry* universe, int universeCount,
                       const ListModification* commands, RefListEntry* list, int active) {
  // Fields have twice as many picture numbers, and the current one is odd because it has its own
  // parity: frameNum 5 gives 11.
  const int32_t maxPicNum = static_cast<int32_t>(s.maxFrameNum) * (IsField(s) ? 2 : 1);
  const int32_t currPicNum =
      IsField(s) ? 2 * static_cast<int32_t>(s.frameNum) + 1 : static_cast<int32_t>(s.frameNum);
  // Differences accumulate: each short-term command starts from the number the previous one
  // produced, before the sign adjustment. Long-term commands leave it alone.
  int32_t pred = currPicNum;
  int refIdx = 0;
  for (int k = 0; k < kMaxListCommands && commands[k].idc < 3 && refIdx < active; ++k) {
    int32_t target;
    if (commands[k].idc < 2) {
      // The parsed value is one less than the difference. The modulo holds the difference to 1 up
      // to maxPicNum, so a single correction in either direction is enough below.
      const int32_t diff = static_cast<int32_t>(commands[k].value % static_cast<uint32_t>(maxPicNum)) + 1;
      int32_t noWrap = commands[k].idc == 0 ? pred - diff : pred + diff;
      if (noWrap < 0) noWrap += maxPicNum;
      if (noWrap >= maxPicNum) noWrap -= maxPicNum;
      pred = noWrap;
      // Numbers above the current one belong to pictures from before the frame_num wrap, which are
      // stored as negative. With maxPicNum 16, current 2 and value 4, the difference is 5, 2 - 5
      // wraps to 13, and the target is -3, the picNum that UpdatePicNums gives frameNum 13.
      target = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
    } else {
      target = static_cast<int32_t>(commands[k].value) + maxPicNum;
    }
    const RefListEntry* found = nullptr;
    // Searching the untruncated list lets a command bring in a picture that lies beyond the active
    // count.
    for (int i = 0; i < universeCount && !found; ++i) {
      if (universe[i].picNum == target && (universe[i].longTerm != 0) == (commands[k].idc == 2))
        found = &universe[i];
    }
    if (!found) continue;  // names no reference picture: changes nothing
    const RefListEntry picked = *found;
    // The last active entry moves into place `active`, so the list needs one spare place.
    for (int c = active; c > refIdx; --c) list[c] = list[c - 1];
    list[refIdx++] = picked;
    int n = refIdx;
    // Closes the gap that the duplicate leaves. With three active entries A B C and a command for
    // C, the list becomes C A B C and then C A B.
    for (int c = refIdx; c <= active; ++c) {
      if (!SameEntry(list[c], picked)) list[n++] = list[c];
    }
  }
}

// pocDelta keeps its default of 0, so an MBAFF split of this entry gives both fields the same
// count.
RefListEntry CurrentEntry(const ReferencePictureStore& s, DecodedPicture* current, uint8_t poolIndex) {
  RefListEntry r;
  r.picture = current;
  r.picNum = static_cast<int32_t>(s.frameNum);
  r.poc = CurrentPoc(s);
  r.refPicId = static_cast<uint8_t>(2 * poolIndex + (s.structure == kBottomField ? 1 : 0));
  r.parity = static_cast<uint8_t>(s.structure);
  return r;
}

// Initial list, modification, truncation and the stand-ins of one list.
uint32_t FinishList(const ReferencePictureStore& s, RefListEntry* initial, int initialCount,
                    const ListModification* commands, int active, DecodedPicture* current, uint8_t poolIndex,
                    RefListEntry* out) {
  // At least one entry is built even for an active count of 0. The loop below also clears or fills
  // place `active`, the spare one that ModifyRefPicLists shifts into.
  active = std::clamp(active, 1, kMaxRefIdx);
  int count = std::min(initialCount, active);
  for (int i = 0; i <= active; ++i) out[i] = i < count ? initial[i] : RefListEntry{};
  if (commands) {
    ModifyRefPicLists(s, initial, initialCount, commands, out, active);
    // Commands can name a picture twice and so lengthen the list, hence the new count up to the
    // first empty place.
    count = 0;
    while (count < active && out[count].picture) count++;
  }
  if (count == 0) out[count++] = CurrentEntry(s, current, poolIndex);
  // Without commands the returned count can stay below active: one reference and four active
  // entries give 2, while with commands they give 4.
  if (count == 1 && active > 1) out[count++] = out[0];
  if (commands) {
    // Places that the commands emptied (only in broken input) repeat the first entry.
    for (int i = count; i < active; ++i) out[i] = out[0];
    count = active;
  }
  return static_cast<uint32_t>(count);
}

// Frame entry i becomes entries 2i and 2i + 1 of the field blocks, same parity first, so half of a
// field macroblock's index still names the frame. List 1 of bottom-field macroblocks lands in
// block 2 + 2 + 1 = 5.
void SplitMbaff(RefLists* lists, int list) {
  const uint32_t n = lists->counts[list];
  for (uint32_t i = 0; i < n; ++i) {
    const RefListEntry& frame = lists->entries[list][i];
    for (int mb = 0; mb < 2; ++mb) {
      const int parity = mb == 0 ? kTopField : kBottomField;
      RefListEntry* block = lists->entries[2 + 2 * mb + list];
      for (int k = 0; k < 2; ++k) {
        const int fieldParity = k == 0 ? parity : 3 - parity;
        RefListEntry e = frame;
        e.parity = static_cast<uint8_t>(fieldParity);
        // Undoes FrameEntry. With poc 10, a pocDelta of -1 means bottom 10 and top 11, and +1
        // means top 10 and bottom 11.
        const int32_t top = frame.poc - std::min(frame.pocDelta, 0),
                      bottom = frame.poc + std::max(frame.pocDelta, 0);
        e.poc = fieldParity == kTopField ? top : bottom;
        e.refPicId = static_cast<uint8_t>((frame.refPicId & ~1) + (fieldParity == kBottomField ? 1 : 0));
        e.chromaOffset = static_cast<int8_t>(fieldParity == parity ? 0 : parity == kTopField ? -2 : 2);
        block[2 * i + k] = e;
      }
    }
  }
  lists->counts[2 + list] = lists->counts[4 + list] = 2 * n;
}

// Compacts in place and keeps the order of the rest. An absent entry changes nothing, so Release
// can call this on both lists without knowing which one holds it.
void RemoveFromList(ReferenceEntry** list, uint8_t* count, ReferenceEntry* entry) {
  int n = 0;
  for (int i = 0; i < *count; ++i) {
    if (list[i] != entry) list[n++] = list[i];
  }
  *count = static_cast<uint8_t>(n);
}

// The reset also sets structure to 0, which is what makes the slot free for
// FindFreeReferenceEntry.
void Release(ReferencePictureStore* s, ReferenceEntry* e) {
  RemoveFromList(s->shortTerm, &s->shortTermCount, e);
  RemoveFromList(s->longTerm, &s->longTermCount, e);
  *e = ReferenceEntry{};
}

void ReleaseAll(ReferencePictureStore* s) {
  for (ReferenceEntry& e : s->entries) e = ReferenceEntry{};
  s->shortTermCount = s->longTermCount = 0;
}

// A frame_num above the current one dates from before the counter wrapped and becomes negative:
// with maxFrameNum 16 and frameNum 2, entry 15 gets -1 and entry 1 stays 1. The P order and the
// sliding window rely on larger numbers being more recent.
void UpdatePicNums(ReferencePictureStore* s) {
  for (int i = 0; i < s->shortTermCount; ++i) {
    ReferenceEntry& e = *s->shortTerm[i];
    e.picNum = e.frameNum > static_cast<int32_t>(s->frameNum)
                   ? e.frameNum - static_cast<int32_t>(s->maxFrameNum)
                   : e.frameNum;
  }
  for (int i = 0; i < s->longTermCount; ++i) {
    s->longTerm[i]->picNum = static_cast<int32_t>(s->maxFrameNum) + s->longTerm[i]->longTermFrameIdx;
  }
}

// With every slot in use, the entry with the smallest order count is evicted, long-term ones
// included. The caller must set structure and add the slot to a list, or it still counts as free.
ReferenceEntry* FindFreeReferenceEntry(ReferencePictureStore* s) {
  for (ReferenceEntry& e : s->entries) {
    if (e.structure == 0) return &e;
  }
  ReferenceEntry* oldest = &s->entries[0];
  for (ReferenceEntry& e : s->entries) {
    if (EntryPoc(e) <= EntryPoc(*oldest)) oldest = &e;
  }
  Release(s, oldest);
  return oldest;
}

// The entry and field bits that a picture number of the current picture names (clause 8.2.5.4.1).
ReferenceEntry* FindByPicNum(ReferencePictureStore* s, int32_t picNumX, bool longTerm, uint8_t* fieldBit) {
  ReferenceEntry** list = longTerm ? s->longTerm : s->shortTerm;
  const int count = longTerm ? s->longTermCount : s->shortTermCount;
  for (int i = 0; i < count; ++i) {
    ReferenceEntry* e = list[i];
    // Long-term entries are compared by their index, as their picNum has maxFrameNum added.
    const int32_t number = longTerm ? e->longTermFrameIdx : e->picNum;
    if (!IsField(*s)) {
      if (e->structure == 3 && number == picNumX) {
        *fieldBit = 3;
        return e;
      }
      continue;
    }
    // An odd number means the field of the current parity. While a bottom field is current, 11
    // names the bottom field of frame number 5 and 10 its top field.
    const uint8_t bit = static_cast<uint8_t>((picNumX & 1) ? s->structure : 3 - s->structure);
    if ((picNumX >> 1) == number && (e->structure & bit)) {
      *fieldBit = bit;
      return e;
    }
  }
  return nullptr;
}

// The entry survives while one of its fields is marked. After the last one goes, `e` points to a
// blank slot.
void DropFields(ReferencePictureStore* s, ReferenceEntry* e, uint8_t bits) {
  e->structure = static_cast<uint8_t>(e->structure & ~bits);
  if (e->structure == 0) Release(s, e);
}

// The first field of the current frame, already marked.
ReferenceEntry* FirstFieldOfCurrentFrame(ReferencePictureStore* s, DecodedPicture* current) {
  if (!IsField(*s)) return nullptr;
  for (ReferenceEntry& e : s->entries) {
    // An entry that already holds the current parity cannot be the first field, which rules out a
    // complete frame in the same pool picture.
    if (e.structure && e.picture == current && e.frameNum == static_cast<int32_t>(s->frameNum) &&
        !(e.structure & s->structure)) {
      return &e;
    }
  }
  return nullptr;
}

}  // namespace

// Returns null when the allocator does. A maxFrameNum of 0 becomes 16, which also keeps the modulo
// in ModifyRefPicLists from dividing by zero.
ReferencePictureStore* CreateReferencePictureStore(AllocFn alloc, int maxNumRefFrames, uint32_t maxFrameNum,
                                                   int mbaff) {
  void* block = alloc(sizeof(ReferencePictureStore));
  if (!block) return nullptr;
  auto* store = new (block) ReferencePictureStore{};
  store->windowSize = static_cast<uint8_t>(std::clamp(maxNumRefFrames, 1, 16));
  store->maxFrameNum = maxFrameNum ? maxFrameNum : 16;
  store->mbaff = static_cast<uint8_t>(mbaff != 0);
  return store;
}

// No destructor runs, as the store holds only plain values and pointers; the pictures themselves
// are not released here.
void DestroyReferencePictureStore(ReferencePictureStore* store, FreeFn free) {
  if (store) free(store);
}

// Has to run for each picture, and for each field of a frame, before its lists are built.
// Operation 5 rewrites these values during marking.
void SetReferenceStoreParams(ReferencePictureStore* s, uint32_t structure, uint32_t frameNum, int32_t topPoc,
                             int32_t bottomPoc) {
  s->structure = structure;
  s->frameNum = frameNum;
  s->topPoc = topPoc;
  s->bottomPoc = bottomPoc;
}

void BuildRefPicLists(ReferencePictureStore* s, int kind, int numRefIdxL0Active,
                      const ListModification* commandsL0, int numRefIdxL1Active,
                      const ListModification* commandsL1, RefLists* lists, DecodedPicture* current,
                      uint8_t currentPoolIndex) {
  for (uint32_t& count : lists->counts) count = 0;
  if (kind == kSliceI || kind == kSliceSi) return;
  UpdatePicNums(s);
  const bool frame = !IsField(*s);
  // Sorting works on these local pointers and leaves the store's marking order alone.
  ReferenceEntry* shortTerm[kReferenceEntryCount];
  ReferenceEntry* longTerm[kReferenceEntryCount];
  const int shortCount = Collect(s->shortTerm, s->shortTermCount, frame, shortTerm);
  const int longCount = Collect(s->longTerm, s->longTermCount, frame, longTerm);
  std::stable_sort(longTerm, longTerm + longCount, [](const ReferenceEntry* a, const ReferenceEntry* b) {
    return a->longTermFrameIdx < b->longTermFrameIdx;
  });
  RefListEntry initial[2][2 * kReferenceEntryCount];
  int initialCount[2] = {0, 0};
  if (kind != kSliceB) {
    // P lists run from the highest picture number down, that is from the most recently coded
    // reference.
    std::stable_sort(shortTerm, shortTerm + shortCount,
                     [](const ReferenceEntry* a, const ReferenceEntry* b) { return a->picNum > b->picNum; });
    initialCount[0] = BuildList(*s, shortTerm, shortCount, longTerm, longCount, initial[0]);
  } else {
    // B lists order by output distance: list 0 takes the past first, list 1 the future. With
    // current count 8 and references 0, 4, 12 and 16 they are 4 0 12 16 and 12 16 4 0.
    const int32_t cur = CurrentPoc(*s);
    ReferenceEntry* before[kReferenceEntryCount];
    ReferenceEntry* after[kReferenceEntryCount];
    int nb = 0, na = 0;
    for (int i = 0; i < shortCount; ++i) {
      (EntryPoc(*shortTerm[i]) <= cur ? before[nb++] : after[na++]) = shortTerm[i];
    }
    std::stable_sort(before, before + nb, [](auto* a, auto* b) { return EntryPoc(*a) > EntryPoc(*b); });
    std::stable_sort(after, after + na, [](auto* a, auto* b) { return EntryPoc(*a) < EntryPoc(*b); });
    ReferenceEntry* order[2][kReferenceEntryCount];
    std::copy(before, before + nb, order[0]);
    std::copy(after, after + na, order[0] + nb);
    std::copy(after, after + na, order[1]);
    std::copy(before, before + nb, order[1] + na);
    for (int list = 0; list < 2; ++list) {
      initialCount[list] = BuildList(*s, order[list], shortCount, longTerm, longCount, initial[list]);
    }
    // The lists coincide when, for example, no reference lies in the future, and index 0 would
    // then name the same picture in both. The whole initial lists are compared, before truncation
    // to the active counts.
    if (initialCount[1] > 1 && initialCount[0] == initialCount[1] &&
        std::equal(initial[0], initial[0] + initialCount[0], initial[1], SameEntry)) {
      std::swap(initial[1][0], initial[1][1]);
    }
  }
  lists->counts[0] = FinishList(*s, initial[0], initialCount[0], commandsL0, numRefIdxL0Active, current,
                                currentPoolIndex, lists->entries[0]);
  if (kind == kSliceB) {
    lists->counts[1] = FinishList(*s, initial[1], initialCount[1], commandsL1, numRefIdxL1Active, current,
                                  currentPoolIndex, lists->entries[1]);
  }
  if (s->mbaff && frame) {
    SplitMbaff(lists, 0);
    if (kind == kSliceB) SplitMbaff(lists, 1);
  }
}

int MarkReferencePictures(ReferencePictureStore* s, bool reference, bool idr, bool longTermReference,
                          const MarkingCommand* commands, DecodedPicture* current, uint8_t currentPoolIndex) {
  if (!reference) return 0;
  int result = 0;
  int32_t currentLongTermIdx = -1;
  UpdatePicNums(s);
  // Looked up before the commands run, as they may release this entry.
  ReferenceEntry* firstField = FirstFieldOfCurrentFrame(s, current);
  if (idr) {
    ReleaseAll(s);
    firstField = nullptr;
    if (longTermReference) currentLongTermIdx = 0;
  } else if (commands) {
    const int32_t currPicNum =
        IsField(*s) ? 2 * static_cast<int32_t>(s->frameNum) + 1 : static_cast<int32_t>(s->frameNum);
    for (int k = 0; k < kMaxMarkingCommands && commands[k].operation != 0; ++k) {
      const MarkingCommand& c = commands[k];
      uint8_t bits = 0;
      switch (c.operation) {
        case 1: {
          // The value already includes the added one, unlike in list commands: frameNum 7 and
          // value 2 name frame number 5.
          if (ReferenceEntry* e = FindByPicNum(s, currPicNum - static_cast<int32_t>(c.value), false, &bits)) {
            DropFields(s, e, bits);
          }
          break;
        }
        case 2: {
          if (ReferenceEntry* e = FindByPicNum(s, static_cast<int32_t>(c.value), true, &bits))
            DropFields(s, e, bits);
          break;
        }
        case 3: {
          ReferenceEntry* e = FindByPicNum(s, currPicNum - static_cast<int32_t>(c.value), false, &bits);
          // The index must be free before it is given out again. A holder with the same picture is
          // kept, because both fields of a frame share one index.
          for (int i = 0; i < s->longTermCount; ++i) {
            ReferenceEntry* holder = s->longTerm[i];
            if (holder->longTermFrameIdx == c.longTermFrameIdx && (!e || holder->picture != e->picture)) {
              Release(s, holder);
              break;
            }
          }
          if (!e) break;
          if (bits == e->structure) {
            // The whole entry becomes long-term.
            RemoveFromList(s->shortTerm, &s->shortTermCount, e);
            e->longTermFrameIdx = c.longTermFrameIdx;
            s->longTerm[s->longTermCount++] = e;
          } else {
            // One field of the frame: it joins the frame's long-term entry or starts one.
            ReferenceEntry* target = nullptr;
            for (int i = 0; i < s->longTermCount; ++i) {
              if (s->longTerm[i]->picture == e->picture &&
                  s->longTerm[i]->longTermFrameIdx == c.longTermFrameIdx) {
                target = s->longTerm[i];
              }
            }
            // The copy carries the numbers and counts to a new entry, whose structure is then
            // cleared so that only the moved field is marked. With structure 3 and bits 1, the old
            // entry keeps 2 and the new one gets 1.
            const ReferenceEntry copy = *e;
            DropFields(s, e, bits);
            if (!target) {
              target = FindFreeReferenceEntry(s);
              *target = copy;
              target->structure = 0;
              target->longTermFrameIdx = c.longTermFrameIdx;
              s->longTerm[s->longTermCount++] = target;
            }
            target->structure = static_cast<uint8_t>(target->structure | bits);
          }
          break;
        }
        case 4: {
          // Runs backwards because Release compacts the list under the loop. The value is the
          // highest permitted index plus one: 2 keeps indices 0 and 1, and 0 clears all.
          for (int i = s->longTermCount - 1; i >= 0; --i) {
            if (s->longTerm[i]->longTermFrameIdx >= static_cast<int32_t>(c.value)) Release(s, s->longTerm[i]);
          }
          break;
        }
        case 5:
          ReleaseAll(s);
          firstField = nullptr;
          result = 1;
          break;
        case 6:
          // The index is only noted here and takes effect when the picture is stored below. The
          // first field may keep it, since the second field shares it.
          currentLongTermIdx = c.longTermFrameIdx;
          for (int i = 0; i < s->longTermCount; ++i) {
            ReferenceEntry* holder = s->longTerm[i];
            if (holder->longTermFrameIdx == c.longTermFrameIdx && holder != firstField) {
              Release(s, holder);
              break;
            }
          }
          break;
        default:
          break;
      }
    }
  } else if (!firstField) {
    // Sliding window (clause 8.2.5.3); not for the second field of a frame whose first field is marked.
    if (s->shortTermCount + s->longTermCount >= s->windowSize) {
      // The lowest picNum is the oldest frame_num, even across a wrap. A long-term entry is given
      // up only when there is no short-term one.
      if (s->shortTermCount > 0) {
        ReferenceEntry* oldest = s->shortTerm[0];
        for (int i = 1; i < s->shortTermCount; ++i) {
          if (s->shortTerm[i]->picNum < oldest->picNum) oldest = s->shortTerm[i];
        }
        Release(s, oldest);
      } else if (s->longTermCount > 0) {
        Release(s, s->longTerm[0]);
      }
    }
  }
  if (result) {
    // After operation 5 the picture counts as frame_num 0 with its counts relative to the smaller one.
    const int32_t temp = IsField(*s) ? CurrentPoc(*s) : std::min(s->topPoc, s->bottomPoc);
    s->topPoc -= temp;
    s->bottomPoc -= temp;
    s->frameNum = 0;
  }

  // The second field joins its first field's entry.
  if (firstField && firstField->structure &&
      (firstField->longTermFrameIdx >= 0) == (currentLongTermIdx >= 0)) {
    // Reached only if no command released the first field and both fields are short-term or both
    // long-term. Otherwise the second field gets its own entry below.
    firstField->structure = 3;
    if (s->structure == kTopField) firstField->topPoc = s->topPoc;
    if (s->structure == kBottomField) firstField->bottomPoc = s->bottomPoc;
    return result;
  }
  ReferenceEntry* e = FindFreeReferenceEntry(s);
  e->picture = current;
  e->poolIndex = currentPoolIndex;
  e->frameNum = static_cast<int32_t>(s->frameNum);
  e->structure = static_cast<uint8_t>(IsField(*s) ? s->structure : 3);
  // A lone field writes its own count to both sides; a joining second field later replaces just
  // its side.
  e->topPoc = s->structure == kBottomField ? s->bottomPoc : s->topPoc;
  e->bottomPoc = s->structure == kTopField ? s->topPoc : s->bottomPoc;
  e->longTermFrameIdx = currentLongTermIdx;
  if (currentLongTermIdx >= 0) {
    s->longTerm[s->longTermCount++] = e;
  } else {
    s->shortTerm[s->shortTermCount++] = e;
  }
  return result;
}

}  // namespace tvh::reencode
