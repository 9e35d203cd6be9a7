/*
 * Sets up one queue slot and recycles it for picture after picture. src_frame_c::Init allocates
 * everything through src_picture_c::Alloc, and the pointers in `la` then stay put until Free; a
 * new input resets state but allocates no planes or arrays. For each input the queue calls
 * SetInput, then fills the sample buffer with either a converted picture or a pre-coded unit, and
 * calls FillPictureRecord once the coding order is fixed. There is no lock here: the queue makes
 * the SetInput and FillPictureRecord calls under its own mutex.
 */
#include "lookahead/source_frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/headers/composer.h"
#include "lookahead/user_data_intake.h"

namespace tvh::__lib_inque__ {

// Carves the three planes out of one buffer and the per-macroblock arrays out of a few more. After
// a return of 2 the buffers already obtained stay with the picture until Free.
int32_t src_picture_c::Alloc(int32_t layerIndex, const LookaheadSettings& settings) {
  const LookaheadLayer& layer = settings.layer;
  // One sample size serves all planes: 8-bit luma with 10-bit chroma stores both in 2 bytes.
  const size_t bytes = settings.bitDepthLuma > 8 || settings.bitDepthChroma > 8 ? 2 : 1;
  const PlaneGeometry& luma = layer.luma;
  const PlaneGeometry& chroma = layer.chroma;
  const size_t lumaBytes = static_cast<size_t>(luma.bufferSize) * bytes;
  const size_t chromaBytes = static_cast<size_t>(chroma.bufferSize) * bytes;
  // Not cleared: every picture put in writes its planes and pads their borders before anything reads them.
  if (!samples_.Allocate(*this, lumaBytes + 2 * chromaBytes + 64, false)) return 2;
  samplesMapped_ = arraysCleared_ = false;

  SourcePictureView& v = la.view;
  v.tag = (static_cast<uint32_t>(settings.bitDepthLuma) << 24) | kSourcePictureTag;
  v.layerIndex = layerIndex;
  v.lumaGeometry = luma;
  v.chromaGeometry = chroma;
  uint8_t* base = samples_.data();
  // Offset in samples of the first visible sample, `padding` rows down and `padding` samples in:
  // with a pitch of 64 and a padding of 16 it is 65 * 16 = 1040, which is 16 rows of 64 plus 16.
  const size_t lumaLead = (static_cast<size_t>(luma.pitch) + 1) * luma.padding;
  const size_t chromaLead = (static_cast<size_t>(chroma.pitch) + 1) * chroma.padding;
  uint8_t* y = base + lumaLead * bytes;
  uint8_t* cb = base + (chromaLead + luma.bufferSize) * bytes;
  uint8_t* cr = cb + chromaBytes;
  // Without a chroma buffer the chroma pointers must be null, as `cb` and `cr` would otherwise
  // point behind the luma plane at no samples.
  const bool chromaPresent = chroma.bufferSize > 0;
  if (bytes == 1) {
    v.luma8 = y;
    v.cb8 = chromaPresent ? cb : nullptr;
    v.cr8 = chromaPresent ? cr : nullptr;
  } else {
    v.luma16 = reinterpret_cast<uint16_t*>(y);
    v.cb16 = chromaPresent ? reinterpret_cast<uint16_t*>(cb) : nullptr;
    v.cr16 = chromaPresent ? reinterpret_cast<uint16_t*>(cr) : nullptr;
  }

  // Macroblocks are rounded up, so a partly covered one has its entries too: a height of 1080
  // gives 1095 / 16 = 68 rows.
  la.columns = (luma.alignedWidth + 15) / 16;
  la.rows = (luma.alignedHeight + 15) / 16;
  const size_t mbs = static_cast<size_t>(la.columns) * la.rows;
  // The costs and vectors are filled for every picture put in, the intra flags and masking values cleared
  // for the slot's first one (ResetForInput): a slot that no picture reaches is never touched.
  if (!costMap_.Allocate(*this, 4 * mbs, false) || !vectors_.Allocate(*this, 4 * mbs, false) ||
      !flags_.Allocate(*this, 2 * mbs, false) || !masking_.Allocate(*this, mbs, false)) {
    return 2;
  }
  la.costMap = costMap_.data();
  // Each list owns two consecutive runs of `mbs` vectors: list 0 starts at 0 and mbs, list 1 at 2
  // * mbs and 3 * mbs.
  for (int l = 0; l < 2; ++l) {
    la.vectors[l][0] = vectors_.data() + (2 * l) * mbs;
    la.vectors[l][1] = vectors_.data() + (2 * l + 1) * mbs;
    la.intraFlags[l] = flags_.data() + l * mbs;
  }
  la.maskingValues = masking_.data();
  if (!memoCosts_.Allocate(*this, 4 * mbs, false) || !memoVectors_.Allocate(*this, 4 * mbs, false)) return 2;
  if (!activity_.Allocate(*this, mbs, false)) return 2;
  la.activity = activity_.data();
  for (int m = 0; m < 2; ++m) {
    la.memos[m].costs = memoCosts_.data() + 2 * m * mbs;
    la.memos[m].vectors = memoVectors_.data() + 2 * m * mbs;
  }
  if (layer.kind == 3) {
    if (!ratios_.Allocate(*this, mbs)) return 2;
    la.ratioMap = ratios_.data();
  }
  return 0;
}

// The user data goes first and `la` is reset last, because the view holds the heads of those
// lists, and its other pointers lead into the buffers released in between.
void src_picture_c::Free() {
  // The copies of the host's SEI payloads that the picture still holds.
  SourcePictureView& v = la.view;
  FreeUserDataList(&v.pictureUserData, *this);
  FreeUserDataList(&v.gopUserData, *this);
  FreeAncillaryRecord(*this, &v.ancillary);
  samples_.Release();
  samplesMapped_ = false;
  arraysCleared_ = false;
  costMap_.Release();
  vectors_.Release();
  flags_.Release();
  masking_.Release();
  ratios_.Release();
  memoCosts_.Release();
  memoVectors_.Release();
  activity_.Release();
  la = LaPicture();
}

void src_picture_c::ResetForInput(int32_t displayNumber, bool fieldPicture) {
  SourcePictureView& v = la.view;
  v.displayNumber = displayNumber;
  v.fieldPicture = fieldPicture ? 1 : 0;
  v.PictureCost = v.intraCostPlain = v.IntraCostSum = v.InterCostSum0 = v.InterCostSum1 = 0;
  v.BestCostSum0 = v.BestCostSum1 = v.IntraBlockCount = v.InterBlockCount = 0;
  v.staticBlockCount = v.SavedIntraBlockCount = v.SavedInterBlockCount = 0;
  v.MeanLevel = v.MeanDeviation = 0;
  v.endOfSequence = 0;
  // Done once per allocation; for later pictures both arrays still hold the values of the slot's
  // previous picture at this point.
  if (!arraysCleared_) {
    std::fill(flags_.begin(), flags_.end(), uint8_t{0});
    std::fill(masking_.begin(), masking_.end(), int64_t{0});
    arraysCleared_ = true;
  }
  // A new picture starts with no inter cost against any reference.
  std::fill(costMap_.data(), costMap_.data() + costMap_.size(), kNoCost);
  std::fill(vectors_.data(), vectors_.data() + vectors_.size(), SearchPoint{0, 0});
  la.maskingMean = 0;
  la.textureScore = 0;
  // Searches against the picture's earlier input, and its own, hold no more.
  ++la.generation;
  for (LaSearchMemo& memo : la.memos) memo.valid = false;
  // With a length of 0, auxPayload() gives null until KeepAuxPayload stores a unit for this input.
  auxNext = nullptr;
  auxKind = auxLength = 0;
}

void src_picture_c::MapSamples() {
  if (samplesMapped_) return;
  PrefaultForWriting(samples_.data(), samples_.size());
  samplesMapped_ = true;
}

// Kind and link are taken before the unit is examined, so they are set for an empty or refused
// unit as well; auxLength tells whether bytes were kept. The unit's bytes are copied, but the link
// still refers to the caller's block.
int32_t src_picture_c::KeepAuxPayload(const AuxInfoBlock* block) {
  auxKind = block->kindAndMode;
  auxNext = block->next;
  auxLength = 0;
  const auto* unit = static_cast<const CompressedInput*>(block->payload);
  if (unit == nullptr || unit->data == nullptr || unit->length == 0) return 0;
  // The unit may fill the whole buffer, margins included, since no raw samples share it for this
  // input.
  if (unit->length > samples_.size()) return -1;
  std::memcpy(samples_.data(), unit->data, unit->length);
  auxLength = unit->length;
  return 0;
}

src_frame_c::~src_frame_c() {
  if (readyMade_) EventDestroy(&ready_);
}

int32_t src_frame_c::Init(const LookaheadSettings* settings) {
  settings_ = settings;
  if (EventInit(&ready_, 1, 0) != 0) return 2;
  // Set before the picture is allocated, so that the destructor also destroys the event when Alloc
  // fails.
  readyMade_ = true;
  order.type = -1;
  order.owner = this;
  return picture_.Alloc(0, *settings);
}

// Expects a slot with state 0 and no references. The reference taken here keeps the slot from
// being chosen again until ReleaseFrame or GiveBack drops it and other holders have dropped
// theirs.
void src_frame_c::SetInput(const EncoderFrame* frame, int32_t displayNumber, int32_t relativeNumber,
                           uint32_t pictureStructure, bool fieldPicture) {
  ++refCount;
  // A signal left from the slot's previous picture would let WaitReady return before this one is
  // coded.
  ResetReady();
  FrameOrder fresh;
  fresh.displayNumber = displayNumber;
  fresh.relativeNumber = relativeNumber;
  fresh.pictureStructure = pictureStructure;
  fresh.type = -1;
  // States 1 and 2 count as busy when the queue checks whether a flush is complete.
  fresh.state = 1;
  fresh.owner = this;
  if (frame != nullptr) {
    fresh.typeHint = frame->startKind;
    fresh.chapterNear = frame->nearChapter != 0;
    fresh.chapterDistance = frame->chapterDistance;
    frameNumberOffset_ = frame->frameNumberOffset;
    previews_[0] = frame->sourcePreview;
    previews_[1] = frame->reconstructedPreview;
    timeStampLength_ = 0;
    if (frame->timeStamp != nullptr && frame->timeStampSize != 0) {
      // Longer records are cut: of 1500 bytes the first 1000 are kept.
      timeStampLength_ = std::min<uint32_t>(frame->timeStampSize, kMaxTimeStampBytes);
      std::memcpy(timeStamp_, frame->timeStamp, timeStampLength_);
    }
  }
  order = fresh;
  lastFrame_ = endsStream_ = false;
  picture_.ResetForInput(displayNumber, fieldPicture);
}

// The record borrows the time stamp and luma pointers from this slot, so they describe this
// picture only until the slot takes its next input.
void src_frame_c::FillPictureRecord(LookaheadPictureRecord* r) const {
  const SourcePictureView& v = picture_.la.view;
  r->timestampRecord = timeStampLength_ ? timeStamp_ : nullptr;
  r->timestampLength = timeStampLength_;
  // A B frame used as a reference is reported as type 3; other frames keep their own type.
  r->pictureType = static_cast<uint32_t>(order.type == kFrameB && order.reference ? 3 : order.type);
  r->pyramidLevel = static_cast<uint32_t>(order.pyramidLevel);
  r->displayNumber = order.displayNumber;
  r->codingIndex = order.codingIndex;
  r->zeroWord = 0;
  r->durationFields = static_cast<uint32_t>(order.duration);
  r->inputTimeCopy = order.inputTime;
  r->codingTime = order.codingTime;
  r->inputTime = order.inputTime;
  r->gopCount = static_cast<uint32_t>(order.gopCount);
  r->pictureCost = v.PictureCost;
  r->keyFlag = order.idr || order.displayNumber == 0 ? 1 : 0;
  r->presentationDelay[0] = order.presentationDelay;
  r->timeSinceIdr[0] = order.timeSinceIdr;
  r->initialOutputDelay[0] = order.initialOutputDelay;
  r->intraBlockCount = v.IntraBlockCount;
  r->interBlockCount = v.InterBlockCount;
  r->staticBlockCount = v.staticBlockCount;
  r->typeHint = order.typeHint;
  r->chapterNear = order.chapterNear ? 1 : 0;
  r->picStruct = order.pictureStructure;
  r->closeFlag = order.closesRun ? 1 : 0;
  const int64_t userDataBits = UserDataBitsBound(v.pictureUserData) + UserDataBitsBound(v.gopUserData);
  // Summed in 64 bits and capped, so a bound of 3000000000 is reported as 2147483647 and does not
  // turn negative.
  r->userDataBits = static_cast<int32_t>(std::min<int64_t>(userDataBits, INT32_MAX));
  r->luma8 = v.luma8;
  r->luma16 = v.luma16;
  r->lumaHeight = v.lumaGeometry.height;
  r->lumaStride = v.lumaGeometry.pitch;
}

SourceFrameInfo src_frame_c::GetFrameInfo() const {
  SourceFrameInfo info;
  info.idr = order.idr ? 1 : 0;
  info.reference = order.reference ? 1 : 0;
  info.relativeNumber = order.relativeNumber;
  info.displayNumber = order.displayNumber;
  info.pictureType = order.type;
  info.pyramidLevel = static_cast<uint32_t>(order.pyramidLevel);
  info.ringIndex = 0;
  info.inputTime = order.inputTime;
  info.durationFields = static_cast<uint32_t>(order.duration);
  info.picStruct = order.pictureStructure;
  return info;
}

// Index 0 is the source preview and 1 the reconstructed one; another index gives null.
PreviewFrame* src_frame_c::GetPreviewTarget(int index) const {
  return index == 0 || index == 1 ? previews_[index] : nullptr;
}

// Only attached mode has a waiter, the DecideAndPlace call of a decided anchor, so otherwise the
// event is left alone.
void src_frame_c::SignalReady() {
  if (settings_ != nullptr && settings_->attachedMode) EventSet(&ready_);
}
void src_frame_c::ResetReady() {
  if (readyMade_) EventReset(&ready_);
}
// Waits without a time limit. The caller must not hold the queue's mutex, which GetFrame and
// ReleaseFrame need for the frame to be coded; DecideAndPlace unlocks it around this call.
void src_frame_c::WaitReady() {
  if (readyMade_) EventWait(&ready_, -1);
}

}  // namespace tvh::__lib_inque__
