/*
 * Converts the decoder module's arrays into the macroblock records used for re-encoding.
 * PickFieldArrays sorts the tagged list entries into two field sets, ImportField copies out each
 * element and checks its QP and slice, and ImportOne rebuilds class, shapes, modes, motion and
 * levels from the partition and residual arrays. The element's own mb_type is not consulted: the
 * class follows from partition geometry, lists and flags. The field sets point into the list, so
 * the list has to outlive them.
 */
#include "reencode/decoder/macroblock_import.h"

#include <algorithm>
#include <cstring>

namespace tvh::reencode {

namespace {

// Both tables number the 4x4 blocks in raster order, four per row. Quadrant q covers the blocks
// kQuadrantTopLeft[q] plus 0, 1, 4 and 5, so quadrant 3 is blocks 10, 11, 14 and 15.
constexpr uint8_t kQuadrantOf[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
constexpr uint8_t kQuadrantTopLeft[4] = {0, 2, 8, 10};
// B mb_type of a 16x8 partition pair (8x16 is one more), by the lists (1 L0, 2 L1, 3 both) of the two.
constexpr int8_t kBPairType[4][4] = {{-1, -1, -1, -1}, {-1, 4, 8, 12}, {-1, 10, 6, 14}, {-1, 16, 18, 20}};

template <typename T>
const T* Elements(const DecoderDataEntry* e) {
  return e ? static_cast<const T*>(e->data) : nullptr;
}

// A missing entry or null data counts as zero elements, so the range checks built on this also
// reject indices into absent arrays.
uint32_t CountOf(const DecoderDataEntry* e) {
  return e && e->data ? e->count : 0;
}

uint32_t ListBits(uint32_t flags) {
  return ((flags & kPartitionList0) ? 1u : 0u) | ((flags & kPartitionList1) ? 2u : 0u);
}

// Works in three passes: class and shapes from the partition geometry, then modes and motion per
// partition, then levels. On false the record is left partly written.
bool ImportOne(const FieldArrays& f, const MacroblockElement& e, int sliceKind, MacroblockRecord* r) {
  const uint32_t n = e.partitionCount;
  // The sums are taken in 64 bits because a 32-bit index near the top of its range would wrap and
  // slip under the count.
  if (static_cast<uint64_t>(e.firstPartition) + n > CountOf(f.partitions) ||
      static_cast<uint64_t>(e.firstResidual) + e.residualCount > CountOf(f.residuals)) {
    return false;
  }
  const PartitionElement* parts = Elements<PartitionElement>(f.partitions) + (n ? e.firstPartition : 0);
  std::memset(r->lumaLevels, 0, sizeof(r->lumaLevels));
  std::memset(r->cbLevels, 0, sizeof(r->cbLevels));
  std::memset(r->crLevels, 0, sizeof(r->crLevels));
  const bool isB = sliceKind == 2;
  r->fieldFlag = e.fieldFlag & 1;
  r->qp = e.qp;
  r->coded = 1;
  r->transform8x8 = 0;
  // 2 is DC prediction, the value that stays when the mode array is absent or an index lies
  // outside it.
  std::fill(r->intraPredModes, r->intraPredModes + 16, int8_t{2});
  r->intraChromaPredMode = 0;
  for (MotionRecord& m : r->motion) {
    for (RefPair& p : m.refs) p = {kRefUnused, kNoRefPicId};
    for (MotionVector& v : m.mv) v = {0, 0};
  }
  std::fill(r->partShape, r->partShape + 4, uint8_t{0});
  std::fill(r->predLists, r->predLists + 4, uint8_t{0});
  // Holds, per 4x4 block, the number of the luma partition covering it. Entries 0 and 15 equal
  // mean one partition for the whole macroblock, 0 and 3 a 16x8 pair, 0 and 12 an 8x16 pair.
  uint8_t map[16] = {};
  if (n == 0) {
    r->mbClass = kMbIPcm;
  } else {
    const PartitionElement& first = parts[0];
    uint32_t lists = 0;
    const bool firstLuma = (first.flags & kPlaneMask) == 0;
    if (firstLuma && first.width == 16 && first.height != 8) {
      lists = ListBits(first.flags);
    } else if (firstLuma && first.width == 16 && first.height == 8) {
      std::fill(map + 8, map + 16, uint8_t{1});
      lists = ListBits(first.flags);
    } else if (firstLuma && first.width == 8 && first.height == 16) {
      for (int row = 0; row < 4; ++row) map[4 * row + 2] = map[4 * row + 3] = 1;
      lists = ListBits(first.flags);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        const PartitionElement& p = parts[i];
        if ((p.flags & kPlaneMask) != 0) continue;
        lists |= ListBits(p.flags);
        for (int y = p.y / 4; y < std::min(4, (p.y + p.height) / 4); ++y) {
          for (int x = p.x / 4; x < std::min(4, (p.x + p.width) / 4); ++x)
            map[4 * y + x] = static_cast<uint8_t>(i);
        }
      }
    }
    // Any list bit makes the macroblock inter. It starts as skip or direct and changes below once
    // the geometry or a partition without the inferred flag shows explicit motion. Until then it
    // counts as coded only if it has residual blocks, which separates direct from skipped in B
    // slices.
    if (lists) {
      r->mbClass = isB ? kMbBDirect16x16 : kMbPSkip;
      r->coded = e.residualCount > 0;
      if (!isB) std::fill(r->predLists, r->predLists + 4, uint8_t{1});
      if (map[0] == map[15]) {
        if (!(first.flags & kPartitionInferred)) {
          r->coded = 1;
          const uint32_t l = ListBits(first.flags);
          r->mbClass = static_cast<uint8_t>(isB ? l : static_cast<uint32_t>(kMbPL016x16));
          std::fill(r->partShape, r->partShape + 4, uint8_t{kPart16x16});
          std::fill(r->predLists, r->predLists + 4, static_cast<uint8_t>(l));
        }
      } else if (map[0] == map[3] || map[0] == map[12]) {
        const bool horizontal = map[0] == map[3];
        r->coded = 1;
        const uint32_t l0 = ListBits(first.flags), l1 = n > 1 ? ListBits(parts[1].flags) : 0;
        if (isB) {
          // With list 0 in the first half and both lists in the second, the table gives 12, and
          // the 8x16 form of that pair is 13.
          const int type = kBPairType[l0 & 3][l1 & 3];
          r->mbClass = static_cast<uint8_t>(type < 0 ? 4 : type + (horizontal ? 0 : 1));
        } else {
          r->mbClass = horizontal ? kMbPL0L016x8 : kMbPL0L08x16;
        }
        const uint8_t shape = horizontal ? kPart16x8 : kPart8x16;
        std::fill(r->partShape, r->partShape + 4, shape);
        for (int q = 0; q < 4; ++q) {
          const bool second = horizontal ? q >= 2 : (q & 1) != 0;
          r->predLists[q] = static_cast<uint8_t>(second ? l1 : l0);
        }
      } else {
        r->mbClass = isB ? kMbB8x8 : kMbP8x8;
        bool anyCoded = false;
        for (uint32_t i = 0; i < n; ++i) anyCoded |= !(parts[i].flags & kPartitionInferred);
        if (anyCoded) r->coded = 1;
        int direct = 0;
        for (int q = 0; q < 4; ++q) {
          const int tl = kQuadrantTopLeft[q];
          const PartitionElement& p = parts[map[tl]];
          r->predLists[q] = static_cast<uint8_t>(ListBits(p.flags));
          // The diagonal block is compared first, since in an 8x8 partition the right and lower
          // blocks match as well and would be taken for 8x4.
          if (map[tl] == map[tl + 5]) {
            r->partShape[q] = kPart8x8;
          } else if (map[tl] == map[tl + 1]) {
            r->partShape[q] = kPart8x4;
          } else if (map[tl] == map[tl + 4]) {
            r->partShape[q] = kPart4x8;
          } else {
            r->partShape[q] = kPart4x4;
          }
          bool allInferred = true;
          for (int k : {0, 1, 4, 5}) allInferred &= (parts[map[tl + k]].flags & kPartitionInferred) != 0;
          // A quadrant with only inferred blocks is direct, whatever shape its motion was split
          // into. If all four are, a B macroblock goes back to direct 16x16.
          if (allInferred) {
            r->partShape[q] = kPartDirect;
            r->predLists[q] = 0;
            direct++;
          }
        }
        if (isB && direct == 4) r->mbClass = kMbBDirect16x16;
      }
    } else {
      r->mbClass = kMbINxN4x4;
      if (map[0] == map[15]) {
        r->mbClass = kMbI16x16;
      } else if (map[0] == map[5]) {
        r->mbClass = kMbINxN8x8;
        r->transform8x8 = 1;
      }
    }
  }
  // Modes and motion per partition.
  const uint8_t* modes = Elements<uint8_t>(f.intraModes);
  const uint32_t modeCount = CountOf(f.intraModes);
  const MotionVectorElement* vectors = Elements<MotionVectorElement>(f.vectors);
  const uint8_t* refs = Elements<uint8_t>(f.refs);
  const uint32_t vectorCount = std::min(CountOf(f.vectors), CountOf(f.refs));
  for (uint32_t i = 0; i < n; ++i) {
    const PartitionElement& p = parts[i];
    const uint32_t l = ListBits(p.flags);
    if (l == 0) {
      if (!modes || p.index >= modeCount) continue;
      const int8_t mode = static_cast<int8_t>(modes[p.index]);
      if ((p.flags & kPlaneMask) != 0) {
        r->intraChromaPredMode = static_cast<uint8_t>(mode & 3);
      } else if (r->mbClass == kMbI16x16) {
        r->intraPredModes[0] = mode;
      } else if (n < 16) {
        if (i < 4) {
          for (int k : {0, 1, 4, 5}) r->intraPredModes[kQuadrantTopLeft[i] + k] = mode;
        }
      } else if (i < 16) {
        r->intraPredModes[kBlkIdxToRaster[i]] = mode;
      }
      continue;
    }
    if ((p.flags & kPlaneMask) != 0) continue;
    uint32_t index = p.index;
    for (int list = 0; list < 2; ++list) {
      if (!(l & (1u << list))) continue;
      if (index >= vectorCount) return false;
      const MotionVectorElement v = vectors[index];
      const int8_t ref = static_cast<int8_t>(refs[index]);
      index++;
      // A reference byte above 127 turns negative in the signed cast and fails the import here.
      if (ref < 0) return false;
      MotionRecord& m = r->motion[list];
      // Every 4x4 block the partition covers takes its vector, and every quadrant it touches its
      // reference: direct quadrants of B_8x8 included.
      const int x0 = p.x / 4, y0 = p.y / 4, x1 = std::min(4, (p.x + p.width + 3) / 4),
                y1 = std::min(4, (p.y + p.height + 3) / 4);
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          m.mv[4 * y + x] = {v.x, v.y};
          m.refs[kQuadrantOf[4 * y + x]].refIdx = ref;
          m.refs[kQuadrantOf[4 * y + x]].refPicId = 0;
        }
      }
    }
  }
  // Levels.
  r->cbp = 0;
  r->cbfLuma = r->cbfCb = r->cbfCr = 0;
  const ResidualBlockElement* blocks = Elements<ResidualBlockElement>(f.residuals) + e.firstResidual;
  const int16_t* levels = Elements<int16_t>(f.levels);
  const uint32_t levelCount = CountOf(f.levels);
  for (uint32_t i = 0; i < e.residualCount; ++i) {
    const ResidualBlockElement& b = blocks[i];
    const uint32_t size = static_cast<uint32_t>(b.width) * b.height;
    if (!levels || static_cast<uint64_t>(b.firstLevel) + size > levelCount) return false;
    const uint32_t plane = b.flags & kPlaneMask;
    int16_t* target;
    uint32_t slot;
    if (plane == 0) {
      const uint32_t p = b.x / 4u + (b.y / 4u) * 4u;
      if (p >= 16) return false;
      // kBlkIdxToRaster is its own inverse, so here it turns a raster position into a
      // decoding-order index. A block at x 8, y 0 has p = 2 and lands in slot 64, the start of
      // quadrant 1, which is where the residual coders look for it. The coded bit keeps the raster
      // number.
      slot = 16u * kBlkIdxToRaster[p];
      target = r->lumaLevels;
      if (b.width >= 8 && b.height >= 8) {
        r->transform8x8 = 1;
        for (int k : {0, 1, 4, 5}) r->cbfLuma |= 1u << (p + static_cast<uint32_t>(k));
      } else {
        r->cbfLuma |= 1u << p;
      }
    } else {
      // Chroma planes are two blocks wide and stay in raster order, so slot and coded bit share
      // the number p.
      const uint32_t p = b.x / 4u + (b.y / 4u) * 2u;
      if (p >= 16) return false;
      slot = 16u * p;
      target = plane == 1 ? r->cbLevels : r->crLevels;
      (plane == 1 ? r->cbfCb : r->cbfCr) |= 1u << p;
    }
    if (slot + size > 256) return false;
    std::memcpy(target + slot, levels + b.firstLevel, size * sizeof(int16_t));
  }
  // Rebuilt from the blocks that carried levels, not from the element's cbp: any luma block gives
  // 15, any chroma block adds 16.
  r->cbp = (r->cbfLuma ? 15 : 0) + ((r->cbfCb | r->cbfCr) ? 16 : 0);
  return true;
}

}  // namespace

void PickFieldArrays(const DecoderListDescriptor& list, FieldArrays fields[2]) {
  fields[0] = FieldArrays{};
  fields[1] = FieldArrays{};
  if (!list.entries) return;
  int field = 1;
  for (uint32_t i = 0; i < list.count; ++i) {
    const DecoderDataEntry* e = &list.entries[i];
    FieldArrays& f = fields[field];
    // If a tag occurs twice for a field, the later entry wins.
    switch (e->tag) {
      case kTagFieldSeparator:
        field ^= 1;
        break;
      case kTagMacroblocks:
        f.macroblocks = e;
        break;
      case kTagPartitions:
        f.partitions = e;
        break;
      case kTagResidualBlocks:
        f.residuals = e;
        break;
      case kTagMotionVectors:
        f.vectors = e;
        break;
      case kTagReferenceIndices:
        f.refs = e;
        break;
      case kTagIntraModes:
        f.intraModes = e;
        break;
      case kTagLevels:
        f.levels = e;
        break;
      default:
        break;
    }
  }
}

void SetRecordPositions(MacroblockRecord* records, uint32_t frameMbs, uint32_t widthMbs, uint32_t layout) {
  if (widthMbs == 0) return;
  const uint32_t half = frameMbs / 2;
  for (uint32_t i = 0; i < frameMbs; ++i) {
    MacroblockRecord& r = records[i];
    if (layout == kLayoutFieldPair) {
      // The second half starts again at the top left, so both fields use the same positions.
      const uint32_t index = i < half ? i : i - half;
      r.posX8 = 8 * (index % widthMbs);
      r.posY8 = 8 * (index / widthMbs);
      r.fieldFlag = 0;
    } else if (layout == kLayoutMbaff) {
      // Two records in a row form a vertical pair. At width 4, record 11 is the lower half of pair
      // 5, so x = 8 and y = 16 + 8 = 24. The field flag is left alone here because it can differ
      // from pair to pair.
      const uint32_t pair = i / 2;
      r.posX8 = 8 * (pair % widthMbs);
      r.posY8 = 16 * (pair / widthMbs) + ((i & 1) ? 8 : 0);
    } else {
      r.posX8 = 8 * (i % widthMbs);
      r.posY8 = 8 * (i / widthMbs);
      r.fieldFlag = 0;
    }
  }
}

// Record i takes element i; the element's address is not used to place it. The first failure ends
// the import with earlier records already overwritten. With fewer elements than records the rest
// stay untouched, and an empty array succeeds.
ImportResult ImportField(const FieldArrays& field, const uint8_t* sliceKinds, uint32_t sliceCount,
                         MacroblockRecord* records, uint32_t count) {
  const MacroblockElement* base = Elements<MacroblockElement>(field.macroblocks);
  if (!base) return ImportResult::kDoesNotFit;
  const uint32_t elements = field.macroblocks->count;
  if (elements > count) return ImportResult::kDoesNotFit;
  const uint32_t stride =
      field.macroblocks->stridePresent ? field.macroblocks->stride : sizeof(MacroblockElement);
  if (stride < sizeof(MacroblockElement)) return ImportResult::kDoesNotFit;
  for (uint32_t i = 0; i < elements; ++i) {
    MacroblockElement e;
    // Copied as bytes, since the stride need not keep the elements aligned.
    std::memcpy(&e, reinterpret_cast<const uint8_t*>(base) + static_cast<size_t>(i) * stride, sizeof(e));
    // The QP indexes the engine's 52-entry scale tables.
    if (static_cast<int8_t>(e.qp) < 0) return ImportResult::kNegativeQp;
    if (e.qp > 51 || e.sliceIndex >= sliceCount) return ImportResult::kDoesNotFit;
    if (!ImportOne(field, e, sliceKinds[e.sliceIndex], &records[i])) return ImportResult::kDoesNotFit;
  }
  return ImportResult::kImported;
}

}  // namespace tvh::reencode
