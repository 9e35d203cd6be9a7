/*
 * Turns a byte stream of NAL units into reports of macroblock data, one per picture. Decode cuts
 * the input at start codes and hands each unit to HandleUnit, which stores parameter sets or
 * passes a slice on to StartSlice; that opens a picture when needed and has ParseSliceData fill
 * building_. FinishPicture closes a picture and updates the reference marking, and ReportPicture
 * swaps building_ into ready_, where it stays visible until the next Decode call. A slice that
 * would start a new picture while a finished one waits is not consumed, so the caller must feed
 * the bytes from the returned position again.
 */
#include "avc_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "reencode/bitstream/nal_splitter.h"
#include "slice_parser.h"

namespace tvh::avcdec {

using namespace reencode;

namespace {

void* Allocate(size_t size) {
  return std::malloc(size);
}

// The reference store receives the address of a FrameStore as its picture handle; the store index
// is passed beside it in the marking and list calls.
DecodedPicture* PictureOf(FrameStore* store) {
  return reinterpret_cast<DecodedPicture*>(store);
}

// The next NAL unit at or after `pos`: [unitStart, unitEnd) without start code and trailing zeros;
// `next` is where the following start code begins. False when no start code remains.
bool FindUnit(const uint8_t* data, uint32_t length, uint32_t pos, uint32_t* codeStart, uint32_t* unitStart,
              uint32_t* unitEnd, uint32_t* next) {
  // The bytes 00 00 00 01 67 42 00 00 01 give codeStart 0, because the zero before the three-byte
  // code belongs to it, unitStart 4, unitEnd 6 and next 6.
  uint32_t i = pos;
  while (i + 2 < length && !(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) i++;
  if (i + 2 >= length) return false;
  *codeStart = (i > pos && data[i - 1] == 0) ? i - 1 : i;
  const uint32_t start = i + 3;
  uint32_t j = start;
  while (j + 2 < length && !(data[j] == 0 && data[j + 1] == 0 && (data[j + 2] == 1 || data[j + 2] == 0))) j++;
  if (j + 2 >= length) j = length;
  uint32_t end = j;
  while (end > start && data[end - 1] == 0) end--;
  // Skip the zero bytes up to the next start code.
  uint32_t k = j;
  while (k + 2 < length && !(data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1)) {
    if (data[k] != 0) break;
    k++;
  }
  *unitStart = start;
  *unitEnd = end;
  *next = j >= length ? length : k;
  return true;
}

}  // namespace

// Clearing keeps the capacity of the vectors, so the two reports that ReportPicture swaps back and
// forth can reuse their memory.
void FieldReport::Clear() {
  macroblocks.clear();
  partitions.clear();
  residuals.clear();
  vectors.clear();
  refs.clear();
  intraModes.clear();
  levels.clear();
}

Decoder::Decoder() = default;

Decoder::~Decoder() {
  DestroyReferencePictureStore(refs_, std::free);
}

uint32_t Decoder::Status() const {
  if (readyValid_) return kStatusPictureReady;
  if (ended_) return kStatusEndOfStream;
  return 0;
}

// Starts a sequence with no references and fresh order-count state. Each store gets motion for a
// whole frame, which the two fields of a pair share half and half: 120 by 68 macroblocks make 8160
// entries.
bool Decoder::AllocateSequence() {
  DestroyReferencePictureStore(refs_, std::free);
  refs_ = CreateReferencePictureStore(Allocate, active_.maxNumRefFrames, 1u << active_.log2MaxFrameNum,
                                      active_.mbAdaptiveFrameFieldFlag);
  if (!refs_) return false;
  const size_t frameMbs = static_cast<size_t>(active_.widthMbs) * active_.frameHeightMbs;
  for (FrameStore& s : stores_) {
    s.motion.assign(frameMbs, StoredMotion{});
    s.coding = 0;
  }
  poc_ = PocState{};
  fieldPending_ = false;
  return true;
}

// Without an open picture this does nothing, so it may be called at any time. A first field only
// becomes pending, because its partner may still follow; a frame or a second field makes the
// report ready to go out.
void Decoder::FinishPicture() {
  if (!inPicture_) return;
  inPicture_ = false;
  FrameStore& store = stores_[storeIndex_];
  // The second field of an IDR frame is marked like an ordinary picture, since IDR marking drops
  // all earlier references and would take the first field with them.
  MarkReferencePictures(refs_, nalRefIdc_ != 0, idr_ && !secondField_, longTermRef_,
                        hasMarking_ ? marking_ : nullptr, PictureOf(&store),
                        static_cast<uint8_t>(storeIndex_));
  if (structure_ != kFramePicture && !secondField_) {
    fieldPending_ = true;
    pendingParity_ = structure_;
    pendingFrameNum_ = frameNum_;
    pendingReference_ = nalRefIdc_ != 0;
  } else {
    fieldPending_ = false;
    building_.fields = structure_ != kFramePicture ? 2 : 1;
    readyPending_ = true;
  }
}

void Decoder::ReportPicture() {
  if (fieldPending_) {
    // A lone field: reported on its own.
    fieldPending_ = false;
    building_.fields = 1;
    readyPending_ = true;
  }
  if (!readyPending_) return;
  readyPending_ = false;
  // The swap hands the filled vectors over and takes the previous ones back for reuse. The entries
  // built below are raw pointers into ready_, so they hold only until the next report replaces it.
  std::swap(ready_, building_);
  building_.fields = 0;
  building_.field[0].Clear();
  building_.field[1].Clear();
  ready_.entries.clear();
  for (int f = 0; f < ready_.fields; ++f) {
    const FieldReport& r = ready_.field[f];
    auto add = [&](uint32_t tag, const void* data, uint32_t size, size_t count) {
      DecoderDataEntry e{};
      e.tag = tag;
      e.data = data;
      e.elementSize = size;
      e.count = static_cast<uint32_t>(count);
      ready_.entries.push_back(e);
    };
    add(kTagFieldSeparator, nullptr, 0, 0);
    add(kTagMacroblocks, r.macroblocks.data(), sizeof(MacroblockElement), r.macroblocks.size());
    add(kTagPartitions, r.partitions.data(), sizeof(PartitionElement), r.partitions.size());
    add(kTagResidualBlocks, r.residuals.data(), sizeof(ResidualBlockElement), r.residuals.size());
    add(kTagMotionVectors, r.vectors.data(), sizeof(MotionVectorElement), r.vectors.size());
    add(kTagReferenceIndices, r.refs.data(), 1, r.refs.size());
    add(kTagIntraModes, r.intraModes.data(), 1, r.intraModes.size());
    add(kTagLevels, r.levels.data(), 2, r.levels.size());
  }
  readyValid_ = true;
  pictureCount_++;
}

int Decoder::StartSlice(const SliceHeaderRecord& sh, int nalType, int nalRefIdc, bool* stopBefore) {
  const bool idr = nalType == 5;
  const PpsRecord& pps = pps_[sh.picParameterSetId];
  // First macroblock 0 always opens a new picture or field; any other slice must continue the open
  // one with the same parity and frame_num.
  if (sh.firstMb == 0 || !inPicture_) {
    if (inPicture_) FinishPicture();
    // The other field of the pending frame: the opposite parity and the same frame_num (an IDR first
    // field's partner may be marked IDR too; it still joins its frame).
    const bool second = fieldPending_ && sh.fieldParity != kFramePicture &&
                        sh.fieldParity != pendingParity_ && sh.frameNum == pendingFrameNum_;
    // The finished picture has to leave before this slice may write to building_. When the caller
    // feeds the slice again nothing is pending any more, and it opens its picture.
    if (!second && (readyPending_ || fieldPending_)) {
      ReportPicture();
      *stopBefore = true;
      return 0;
    }
    if (sh.firstMb != 0) return -1;  // a picture that does not start with its first macroblock
    // Activate the picture's sequence.
    const SpsRecord& sps = sps_[pps.seqParameterSetId];
    if (sps.chromaFormatIdc == 3 || sps.separateColourPlaneFlag) return -1;
    const bool changed =
        !haveActive_ || sps.widthMbs != active_.widthMbs || sps.frameHeightMbs != active_.frameHeightMbs ||
        sps.maxNumRefFrames != active_.maxNumRefFrames || sps.log2MaxFrameNum != active_.log2MaxFrameNum ||
        sps.mbAdaptiveFrameFieldFlag != active_.mbAdaptiveFrameFieldFlag ||
        sps.chromaFormatIdc != active_.chromaFormatIdc;
    active_ = sps;
    if (changed) {
      if (!idr && haveActive_) return -1;
      if (!AllocateSequence()) return -1;
      haveActive_ = true;
    }
    secondField_ = second;
    structure_ = sh.fieldParity;
    mbaff_ = sh.mbaffFrameFlag;
    frameNum_ = sh.frameNum;
    nalRefIdc_ = nalRefIdc;
    idr_ = idr;
    longTermRef_ = sh.longTermReferenceFlag != 0;
    hasMarking_ = sh.marking != nullptr;
    if (hasMarking_) std::memcpy(marking_, sh.markingCommands, sizeof(marking_));
    const PictureOrder order =
        DerivePictureOrder(active_, sh, idr, nalRefIdc, HasMemoryManagement5(sh.marking), &poc_);
    topPoc_ = static_cast<int32_t>(order.topFieldOrderCnt);
    bottomPoc_ = static_cast<int32_t>(order.bottomFieldOrderCnt);
    if (!second) {
      // A frame store that no reference entry holds.
      bool used[kFrameStoreCount] = {};
      for (const ReferenceEntry& e : refs_->entries) {
        if (e.structure && e.poolIndex < kFrameStoreCount) used[e.poolIndex] = true;
      }
      // There are two more stores than reference entries, so a free one exists even when each
      // entry holds a different store. The search starts behind the current store and comes back
      // to it last.
      int pick = -1;
      for (int i = 1; i <= kFrameStoreCount && pick < 0; ++i) {
        const int candidate = (storeIndex_ + i) % kFrameStoreCount;
        if (!used[candidate]) pick = candidate;
      }
      if (pick < 0) return -1;
      storeIndex_ = pick;
      building_.fields = 0;
      building_.field[0].Clear();
      building_.field[1].Clear();
      building_.structure = structure_;
      building_.poc = static_cast<int32_t>(order.picOrderCnt);
      fieldIndex_ = 0;
      FrameStore& s = stores_[storeIndex_];
      std::fill(s.motion.begin(), s.motion.end(), StoredMotion{});
      s.coding = static_cast<uint8_t>(structure_ != kFramePicture ? 1 : mbaff_ ? 2 : 0);
      s.topPoc = topPoc_;
      s.bottomPoc = bottomPoc_;
      // Until the second field arrives both counts hold the first field's value, so a comparison
      // of the two never meets a leftover from an earlier picture.
      if (structure_ == kTopField) s.bottomPoc = topPoc_;
      if (structure_ == kBottomField) s.topPoc = bottomPoc_;
    } else {
      fieldIndex_ = 1;
      FrameStore& s = stores_[storeIndex_];
      if (structure_ == kTopField) s.topPoc = topPoc_;
      if (structure_ == kBottomField) s.bottomPoc = bottomPoc_;
    }
    SetReferenceStoreParams(refs_, static_cast<uint32_t>(structure_), frameNum_,
                            structure_ == kBottomField ? bottomPoc_ : topPoc_,
                            structure_ == kTopField ? topPoc_ : bottomPoc_);
    const size_t mbCount = static_cast<size_t>(active_.widthMbs) * active_.frameHeightMbs /
                           (structure_ != kFramePicture ? 2 : 1);
    // Each field starts with no macroblock decoded, which also keeps the second field from using
    // the first one's macroblocks as neighbours.
    mbs_.assign(mbCount, MbState{});
    sliceCount_ = 0;
    inPicture_ = true;
  } else if (sh.fieldParity != structure_ || sh.frameNum != frameNum_) {
    return -1;
  }
  RefLists lists;
  BuildRefPicLists(refs_, sh.kind, sh.numRefIdxL0Active, sh.listModification[0], sh.numRefIdxL1Active,
                   sh.listModification[1], &lists, PictureOf(&stores_[storeIndex_]),
                   static_cast<uint8_t>(storeIndex_));
  SliceInput in{};
  in.header = &sh;
  in.sps = &active_;
  in.pps = &pps;
  in.lists = &lists;
  in.reader = &reader_;
  in.sliceNum = sliceCount_++;
  in.structure = structure_;
  in.storeIndex = storeIndex_;
  in.topPoc = topPoc_;
  in.bottomPoc = bottomPoc_;
  if (!ParseSliceData(in, &mbs_, stores_, &building_.field[fieldIndex_])) return -1;
  return 0;
}

// Returns 0 when the unit was used or ignored and -1 when it cannot be decoded. A header byte of
// 0x65 means type 5, an IDR slice, with nal_ref_idc 3.
int Decoder::HandleUnit(const uint8_t* unit, uint32_t length, bool* stopBefore) {
  if (length == 0) return 0;
  const int header = unit[0];
  if (header & 0x80) return -1;
  const int type = header & 0x1F, nalRefIdc = (header >> 5) & 3;
  if (type != 1 && type != 5 && type != 7 && type != 8 && type != 10 && type != 11) return 0;
  if (type == 10 || type == 11) {
    FinishPicture();
    ReportPicture();
    return 0;
  }
  // Removing the emulation bytes only shortens the data, so the unit's length is room enough.
  // reader_ reads from this buffer, so a unit must be parsed to its end before the next one
  // arrives.
  rbsp_.resize(length);
  const size_t size = RemoveEmulationPrevention(unit + 1, length - 1, rbsp_.data());
  BitReaderInit(&reader_, rbsp_.data(), size);
  if (type == 7) {
    SpsRecord sps;
    if (!ParseSps(&reader_, &sps)) return -1;
    sps_[sps.seqParameterSetId] = sps;
    spsValid_[sps.seqParameterSetId] = 1;
    return 0;
  }
  if (type == 8) {
    // The PPS syntax depends on the profile and chroma format of its SPS. A copy of the reader
    // fetches the two ids first, and ParsePps then starts from the beginning.
    BitReader peek = reader_;
    ReadUe(&peek);
    const uint32_t spsId = ReadUe(&peek);
    if (spsId > 31 || !spsValid_[spsId]) return -1;
    PpsRecord pps;
    if (!ParsePps(&reader_, sps_[spsId].profileIdc, sps_[spsId].chromaFormatIdc, &pps)) return -1;
    pps.present = 1;
    pps_[pps.picParameterSetId] = pps;
    return 0;
  }
  // A slice: find its parameter sets, then parse the header.
  BitReader peek = reader_;
  ReadUe(&peek);
  ReadUe(&peek);
  const uint32_t ppsId = ReadUe(&peek);
  if (ppsId > 255 || !pps_[ppsId].present || !spsValid_[pps_[ppsId].seqParameterSetId]) return -1;
  const SpsRecord& sps = sps_[pps_[ppsId].seqParameterSetId];
  if (!ParseSliceHeader(&reader_, sps, pps_, 256, type == 5, nalRefIdc, &slice_)) return -1;
  if (slice_.kind != kSliceI && slice_.kind != kSliceP && slice_.kind != kSliceB) return -1;
  if (pps_[ppsId].sliceGroupCount > 1) return -1;
  return StartSlice(slice_, type, nalRefIdc, stopBefore);
}

// An empty call flushes: the first one finishes and reports the open picture, and a further one
// that finds nothing left marks the end of the stream. Input ends early when a picture becomes
// ready, so the caller repeats the call with the rest.
int32_t Decoder::Decode(const uint8_t* data, uint32_t length) {
  readyValid_ = false;
  if (data == nullptr || length == 0) {
    FinishPicture();
    ReportPicture();
    if (!readyValid_) {
      // Everything is out: the stream has ended; new data starts a new stream.
      ended_ = true;
      haveActive_ = false;
    }
    return 0;
  }
  ended_ = false;
  uint32_t pos = 0;
  while (pos < length) {
    uint32_t codeStart, unitStart, unitEnd, next;
    if (!FindUnit(data, length, pos, &codeStart, &unitStart, &unitEnd, &next))
      return static_cast<int32_t>(length);
    bool stop = false;
    int result;
    try {
      result = HandleUnit(data + unitStart, unitEnd - unitStart, &stop);
    } catch (const std::bad_alloc&) {
      result = -1;
    }
    if (result < 0) {
      inPicture_ = false;
      return -1;
    }
    // Returning the start of the code leaves the whole unit, start code included, for the next
    // call.
    if (stop) return static_cast<int32_t>(codeStart);
    pos = next;
    if (readyValid_) return static_cast<int32_t>(pos);
  }
  return static_cast<int32_t>(length);
}

}  // namespace tvh::avcdec
