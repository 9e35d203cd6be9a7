#include "ratecontrol/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ratecontrol/rc_math.h"

namespace tvh {
namespace {

constexpr double kLn1_2 = 0.18232156;   // ln 1.2
constexpr double kLn1_12 = 0.11332869;  // ln 1.12, in live mode

// RawMbBits of the standard; 3072 for 8-bit 4:2:0.
int32_t RawMbBits(const WorkingSettings& s) {
  if ((s.VideoType & ~1) == 78) return 3072;
  static constexpr int32_t kChromaSamples[4] = {0, 64, 128, 256};  // MbWidthC x MbHeightC
  const int32_t chroma = kChromaSamples[std::clamp(s.ChromaFormat, 0, 3)];
  return 256 * s.BitDepthLuma + 2 * chroma * s.BitDepthChroma;
}

// What an I picture written in `bits` at the mean macroblock QP `meanQp` would take at QP 51 throughout.
// Noise keeps its coefficients significant far up the QP range, so that its bits fall by a smaller share
// a step than the re-coding model's 1.12 or 1.2: full-range colour noise at 128x176 takes 17,512 bytes
// at QP 30, 10,836 at 40 and 3,176 at 51, which is 1.118 a step from QP 40 and 1.049 a step from 30 to
// 40 (larger pictures of noise and luma-only noise fall faster). Counting a step as 1.1 from QP 40 up and
// as 1.04 from 30 to 40 keeps the estimate of an I picture of noise coded at QP 30 or coarser at or
// above its measured QP-51 size. Finer than QP 30 a step counts as 1.1 again: natural content coded at
// high rates (down to QP 7 on a CIF clip) keeps its estimate far below the settings' bound.
double IntraBitsAtQp51(int32_t bits, double meanQp) {
  constexpr double kLnStep = 0.09531018;     // ln 1.1
  constexpr double kLnMidStep = 0.03922071;  // ln 1.04, for the steps from QP 30 to 40
  const double qp = std::clamp(meanQp, 0.0, 51.0);
  const double midSteps = std::clamp(40.0 - qp, 0.0, 10.0);
  const double steps = 51.0 - qp - midSteps;
  return std::max(bits, 0) * std::exp(-(steps * kLnStep + midSteps * kLnMidStep));
}

// The coding number in frames of the picture of `record`: a field's counts fields.
int32_t CodingFrameOf(const StatFileRecord& record) {
  return static_cast<int32_t>(record.displayIndex >> ((record.flags & kRcFlagFrame) != 0 ? 0 : 1));
}

}  // namespace

void RateControl::Destroy(RateControl* rc) {
  if (rc == nullptr) return;
  const FreeFn release = rc->freeFn();
  rc->~RateControl();
  release(rc);
}

void RateControl::Init(const RateControlSequence& sequence) {
  sequence_ = sequence;
  settings_ = sequence.settings;
  const WorkingSettings& s = *settings_;
  constQp_[kRcTypeI] = s.rc.QuantI;
  constQp_[kRcTypeP] = s.rc.QuantP;
  constQp_[kRcTypeB] = s.rc.QuantB;
  constQp_[kRcTypeRefB] = s.rc.QuantP;
  constQp_[kRcTypeSpecial] = s.rc.QuantSpecial;
  record_ = {};
  sliceSums_ = {};
  hrd_ = HRD_State();
  hrd_.Init(sequence, s);
  startTime_ = -1;
  pictureTime_ = -1;
  std::fill(std::begin(modelCoefCount_), std::end(modelCoefCount_), 0u);
  picSizeInMbs_ = static_cast<uint32_t>(sequence.picSizeInMbs);
  rawMbBits_ = RawMbBits(s);
  const int64_t denominator = sequence.maxBytesPerPicDenom;
  maxPictureBytes_ =
      denominator
          ? static_cast<uint32_t>((rawMbBits_ / 8 * static_cast<int64_t>(picSizeInMbs_)) / denominator)
          : 0;
  wantedBits_ = codedBits_ = 0.0;
  std::fill(std::begin(typeFrameBits_), std::end(typeFrameBits_), 0u);
  coarseIntraBits_ = 0;
  estimatedIntraBits_ = 0;
  lastIntraCodingFrame_ = -1;
  bFramesBehindIntra_ = 0;
  gopLength_ = s.MaxIntraPeriod > 0 ? s.MaxIntraPeriod : 301;
  pictureComplexity_ = 0;
  pictureScale_ = 0.0;
  qpMin_ = s.rc.QuantMin;
  qpMax_ = s.rc.QuantMax;
  pictureStarted_ = 0;
  lastResortFlag_ = 0;
}

void RateControl::Reconfigure(const RateControlSequence& sequence) {
  const HRD_State before = hrd_;
  const double coded = codedBits_, wanted = wantedBits_;
  const int32_t start = startTime_, time = pictureTime_;
  const uint32_t started = pictureStarted_;
  const StatFileRecord record = record_;
  const int32_t lastIntra = lastIntraCodingFrame_, bBehind = bFramesBehindIntra_;
  Init(sequence);
  lastIntraCodingFrame_ = lastIntra;
  bFramesBehindIntra_ = bBehind;
  hrd_.CarryStateFrom(before);
  codedBits_ = coded;
  wantedBits_ = wanted;
  startTime_ = start;
  pictureTime_ = time;
  pictureStarted_ = started;
  record_ = record;
}

void RateControl::InitCopy(const RateControl& source) {
  CopyState(source);
  pictureStarted_ = 0;
}

void RateControl::CopyState(const RateControl& source) {
  sequence_ = source.sequence_;
  settings_ = source.settings_;
  maxPictureBytes_ = source.maxPictureBytes_;
  record_ = source.record_;
  sliceSums_ = source.sliceSums_;
  picSizeInMbs_ = source.picSizeInMbs_;
  startTime_ = source.startTime_;
  pictureTime_ = source.pictureTime_;
  std::copy(std::begin(source.modelCoefCount_), std::end(source.modelCoefCount_), modelCoefCount_);
  std::copy(std::begin(source.modelCoef_), std::end(source.modelCoef_), modelCoef_);
  std::copy(std::begin(source.lookaheadCoef_), std::end(source.lookaheadCoef_), lookaheadCoef_);
  std::copy(std::begin(source.lastScale_), std::end(source.lastScale_), lastScale_);
  wantedBits_ = source.wantedBits_;
  codedBits_ = source.codedBits_;
  std::copy(std::begin(source.typeFrameBits_), std::end(source.typeFrameBits_), typeFrameBits_);
  coarseIntraBits_ = source.coarseIntraBits_;
  estimatedIntraBits_ = source.estimatedIntraBits_;
  lastIntraCodingFrame_ = source.lastIntraCodingFrame_;
  bFramesBehindIntra_ = source.bFramesBehindIntra_;
  gopLength_ = source.gopLength_;
  pictureComplexity_ = source.pictureComplexity_;
  pictureScale_ = source.pictureScale_;
  qpMin_ = source.qpMin_;
  qpMax_ = source.qpMax_;
  lastResortFlag_ = source.lastResortFlag_;
  std::copy(std::begin(source.constQp_), std::end(source.constQp_), constQp_);
  hrd_ = source.hrd_;
}

int32_t RateControl::StartPicture(RcPicture& picture, uint32_t /*replay*/, double /*value*/) {
  pictureTime_ = picture.tickPosition;
  record_ = {};
  record_.type = static_cast<uint32_t>(picture.type);
  record_.sceneKind = picture.sceneKind;
  record_.picStruct = picture.picStruct;
  record_.flags = picture.flags;
  record_.displayIndex = static_cast<uint32_t>(picture.codingIndex) >> (picture.flags & kRcFlagFrame);
  record_.timePosition = static_cast<uint32_t>(picture.sourceTimePosition);
  record_.duration = static_cast<uint32_t>(picture.duration);
  record_.removalDelay = static_cast<uint32_t>(picture.removalDelay);
  record_.nextRemovalDelay = record_.duration + record_.removalDelay;
  record_.analysisValue = picture.analysisValue;
  pictureStarted_ = 1;
  lastResortFlag_ = 0;
  picture.lastResort = 0;
  return -1;
}

void RateControl::BeginPictureStats(int32_t /*qp*/) {
  sliceSums_ = {};
}

int32_t RateControl::BeginSliceStats(SliceStatRecord* record) const {
  *record = {};
  record->minQp = 51;
  return static_cast<int32_t>(record_.qp);
}

void RateControl::AddSliceStats(const SliceStatRecord& record) {
  sliceSums_.textureBits += record.textureBits;
  sliceSums_.headerBits += record.headerBits;
  sliceSums_.thirdSum += record.thirdSum;
  sliceSums_.intraMbs += record.intraMbs;
  sliceSums_.interCodedMbs += record.interCodedMbs;
  sliceSums_.interUncodedMbs += record.interUncodedMbs;
  sliceSums_.qpSum += record.qpSum;
}

void RateControl::EndPicture(const RcPicture* picture, int32_t codedBits, uint32_t, int32_t, uint32_t,
                             uint32_t) {
  record_.textureBits = sliceSums_.textureBits;
  record_.headerBits = sliceSums_.headerBits;
  record_.otherBits = static_cast<uint32_t>(codedBits) - record_.textureBits - record_.headerBits;
  record_.intraMbs = sliceSums_.intraMbs;
  record_.interCodedMbs = sliceSums_.interCodedMbs;
  record_.interUncodedMbs = sliceSums_.interUncodedMbs;
  // The B frames coded right behind an I picture, before any other picture, lie before it in display order.
  // The input's last frame ends the sequence: the next one starts with an I picture of its own.
  const int32_t frame = CodingFrameOf(record_);
  if (picture != nullptr && picture->isLastFrame) {
    lastIntraCodingFrame_ = -1;
  } else if (record_.type == kRcTypeI) {
    lastIntraCodingFrame_ = frame;
    bFramesBehindIntra_ = 0;
  } else if ((record_.type == kRcTypeB || record_.type == kRcTypeRefB) && lastIntraCodingFrame_ >= 0 &&
             frame == lastIntraCodingFrame_ + bFramesBehindIntra_ + 1) {
    ++bFramesBehindIntra_;
  }
  // Coded at QP 51 throughout: the macroblocks' QPs, whatever QP the picture was planned at. Measured,
  // that size replaces the estimate of an earlier I picture; an I picture coded finer replaces the
  // estimate, which says what the content costs now, and leaves the measured size in force beside it.
  const uint64_t mbs = uint64_t{sliceSums_.intraMbs} + sliceSums_.interCodedMbs + sliceSums_.interUncodedMbs;
  if (record_.type != kRcTypeI || mbs == 0) return;
  if (sliceSums_.qpSum >= 51 * mbs) {
    coarseIntraBits_ = std::max(codedBits, 0);
    estimatedIntraBits_ = 0;
  } else {
    const double meanQp = static_cast<double>(sliceSums_.qpSum) / static_cast<double>(mbs);
    estimatedIntraBits_ = SaturateToInt(std::ceil(IntraBitsAtQp51(codedBits, meanQp)));
  }
}

int32_t RateControl::CheckPictureSize(const RcPicture& picture, int32_t totalBits, uint64_t sliceDataBits,
                                      int32_t /*fillerBitsSoFar*/, uint32_t, int32_t, uint32_t* fillerCount,
                                      const RcSliceInfo*, int32_t) {
  *fillerCount = 0;
  lastCheckUnderflows_ = 0;
  lastRoomShortfall_ = 0;
  lastStreamEndShortfall_ = 0;
  int64_t excess = 0;
  if (maxPictureBytes_ != 0) {
    const int64_t over = static_cast<int64_t>(sliceDataBits) - 8 * static_cast<int64_t>(maxPictureBytes_);
    excess = std::max<int64_t>(over, 0);
  }
  const WorkingSettings& s = *settings_;
  if (s.rc.maxSliceSize != 0) {
    excess = std::max<int64_t>(excess, static_cast<int64_t>(picture.largestSliceBits) - s.rc.maxSliceSize);
  }
  const int type = picture.type;
  if (type >= 0 && type < 4) {
    const int64_t maxFrame = s.rc.maxFrameSize[type];
    const int64_t minFrame = s.rc.minFrameSize[type];
    if (maxFrame > 0) excess = std::max<int64_t>(excess, totalBits - maxFrame);
    if (minFrame > 0 && excess == 0) excess = std::min<int64_t>(totalBits - minFrame, 0);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(excess, INT32_MIN, INT32_MAX));
}

void RateControl::CheckBuffer(HRD_State& h, int32_t totalBits, int32_t reserveBits, int32_t roomBits,
                              int64_t* excess, uint32_t* fillerCount) {
  reserveBits = std::max(reserveBits, roomBits);
  h.UpdatePicture(totalBits, reserveBits, record_);
  lastCheckUnderflows_ = h.GetBufferFullness() < 0 ? 1 : 0;
  // An underflow beside it is the picture's own shortfall, not the room's.
  lastRoomShortfall_ = roomBits > 0 ? std::max(roomBits - std::max(h.GetBufferFullness(), 0), 0) : 0;
  lastStreamEndShortfall_ =
      lastCheckUnderflows_ != 0 ? 0 : std::max(h.GetStreamEndBits() - h.GetBufferFullness(), 0);
  // A negative excess (a picture below its minimum size) is kept unless the buffer asks for fewer bits.
  auto merge = [excess](int64_t candidate) {
    if (candidate > 0) *excess = std::max(*excess, candidate);
  };
  merge(h.GetShortfallBits());
  merge(SaturateToInt<int64_t>(std::ceil((reserveBits + 1.0) - h.GetBufferFullness())));
  *fillerCount = static_cast<uint32_t>(h.GetFillerBits() / 8);
}

int32_t RateControl::IntraRoom(const RcPicture& picture, bool periodicIntra) const {
  const RateControlSettings& rc = settings_->rc;
  if (!hrd_.IsEnabled() || rc.coarsestIntraBits <= 0) return 0;
  // The look-ahead counts frames; in fields an I frame is an I field and a skipped one, and a first
  // field's own frame still has its second field to come.
  const bool field = (picture.flags & kRcFlagFrame) == 0;
  const bool firstField = field && (picture.flags & kRcFlagFirstField) != 0;
  const double intraBits = std::max({rc.coarsestIntraBits, coarseIntraBits_, estimatedIntraBits_});
  // Every picture up to the removal of each I picture lasts as long as this one.
  const double arrivingPerPicture = std::max(picture.duration, 0) * hrd_.GetBitsPerTick();
  double spent = 0.0;
  int64_t pictures = 0;
  double room = 0.0;
  // One more picture up to its removal, at `bits`; one that must have arrived whole by then (an I picture,
  // or one with the host's user data) sets the room it needs.
  auto take = [&](double bits, bool arrivesWhole) {
    spent += bits;
    ++pictures;
    if (arrivesWhole)
      room =
          std::max(room, spent + HRD_State::kMarginBits - static_cast<double>(pictures) * arrivingPerPicture);
  };
  // The user data of a frame may go with each of its fields.
  auto userDataOf = [](const RcLookaheadRecord& r) {
    return static_cast<double>(std::max(r.userDataBits, 0));
  };
  const int32_t inSight = picture.lookahead != nullptr ? picture.lookaheadCount : 0;
  if (firstField) {
    const double userData = inSight > 0 ? userDataOf(picture.lookahead[0]) : 0.0;
    take(rc.coarsestSkippedBits + userData, userData > 0);
  }
  bool intraInSight = false;
  for (int32_t i = 1; i < inSight; ++i) {
    const RcLookaheadRecord& ahead = picture.lookahead[i];
    const bool intra = ahead.type == kRcTypeI;
    const double userData = userDataOf(ahead);
    intraInSight = intraInSight || intra;
    take((intra ? intraBits : rc.coarsestSkippedBits) + userData, intra || userData > 0);
    if (field) take(rc.coarsestSkippedBits + userData, userData > 0);
  }
  if (!intraInSight) {
    // An I picture beyond the look-ahead whose type is known, counted in pictures (fields in fields): an
    // I picture n pictures ahead, with the n - 1 pictures before it skipped, needs room while n pictures'
    // arrival brings less than them. Farther I pictures need none, so the search goes no farther, nor
    // beyond the 300 pictures that the plan looks ahead for an I picture.
    constexpr int32_t kFarthest = 300;
    const double gainPerPicture = arrivingPerPicture - rc.coarsestSkippedBits;
    const double need = intraBits + HRD_State::kMarginBits - rc.coarsestSkippedBits;
    const int32_t limit =
        gainPerPicture > 0 ? std::min(SaturateToInt(std::ceil(need / gainPerPicture)), kFarthest) : kFarthest;
    int32_t n = PicturesToKnownIntra(limit);
    if (n < 0) n = periodicIntra ? PicturesToPeriodicIntra(picture, static_cast<int32_t>(pictures) + 1, limit) : 0;
    if (n > 0) {
      const double before = static_cast<double>(n - 1) * rc.coarsestSkippedBits;
      room = std::max(room, before + intraBits + HRD_State::kMarginBits - n * arrivingPerPicture);
    }
  }
  return static_cast<int32_t>(Clamp(std::ceil(room), 0.0, static_cast<double>(hrd_.GetCpbSize())));
}

int32_t RateControl::PicturesToPeriodicIntra(const RcPicture& picture, int32_t nearest, int32_t limit) const {
  const int32_t period = settings_->MaxIntraPeriod;
  if (period <= 0 || picture.isLastFrame) return 0;
  const int32_t frame = picture.codingIndex >> 1;
  const bool intra = picture.type == kRcTypeI;
  const int32_t last = intra ? frame : lastIntraCodingFrame_;
  if (last < 0) return 0;
  // The next I picture lies `period` frames after the last one in display order. In coding order the B
  // frames coded right behind the last one, which lie before that in display order, come before it too,
  // and up to BFramesCount of the B frames before it in display order come after it.
  const int32_t behind = intra ? 0 : bFramesBehindIntra_;
  const int64_t next = int64_t{last} + std::max(period + behind - settings_->BFramesCount, 1);
  // Counted in pictures: in fields from this field to the next I picture's first field.
  const bool field = (picture.flags & kRcFlagFrame) == 0;
  const int64_t n = std::max<int64_t>(field ? 2 * next - picture.codingIndex : next - frame, nearest);
  return n <= limit ? static_cast<int32_t>(n) : 0;
}

uint32_t RateControl::AdjustQpForReencode(const RcPicture& picture, int32_t* qp, uint64_t sliceDataBits,
                                          int32_t* excess, uint32_t, uint32_t*, uint32_t,
                                          uint32_t* fillerAccumulator) {
  uint32_t result = 1;
  const WorkingSettings& s = *settings_;
  if (*excess > 0) {
    if (*qp > 50) {
      if (*qp == 51) {
        *qp = 52;  // the encoding loop's last resort
      } else {
        result = 0;
      }
    } else {
      const double c = s.LiveMode ? kLn1_12 : kLn1_2;
      const int32_t remaining = static_cast<int32_t>(static_cast<int64_t>(sliceDataBits) - *excess);
      int32_t steps = 2;
      if (remaining > 0) {
        steps = SaturateToInt(std::log(static_cast<double>(sliceDataBits) / remaining) / c + 0.9);
      }
      *qp = std::min(*qp + std::max(steps, 2), 51);
    }
  } else if (*excess < 0) {
    if (*qp > 0 && !s.LiveMode) {
      *qp -= 1;
      *excess = 1;
    } else {
      const int type = std::clamp(picture.type, 0, 3);
      *fillerAccumulator += static_cast<uint32_t>(static_cast<int32_t>(s.rc.minFrameSize[type]) -
                                                  static_cast<int32_t>(sliceDataBits));
      result = 0;
    }
  }
  return result;
}

uint32_t RateControl::GetInitialCpbRemovalDelay(const RcPicture&) const {
  return 45000;
}
uint32_t RateControl::GetInitialCpbRemovalDelayOffset(const RcPicture&) const {
  return 0;
}

uint32_t RateControl::GetCpbFullness(uint32_t* out) const {
  *out = static_cast<uint32_t>(hrd_.GetBufferFullness());
  return *out;
}

void RateControl::GetBufferLevels(uint32_t* atStart, uint32_t* atEnd) const {
  *atStart = *atEnd = static_cast<uint32_t>(settings_->rc.CpbFullness);
}

int32_t ConstQ_RC::StartPicture(RcPicture& picture, uint32_t replay, double value) {
  if (picture.noHeaderUnits) return static_cast<int32_t>(constQp_[kRcTypeSpecial]);
  RateControl::StartPicture(picture, replay, value);
  const uint32_t qp = constQp_[std::clamp(picture.type, 0, kRcTypeCount - 1)];
  record_.qp = qp;
  return static_cast<int32_t>(qp);
}

}  // namespace tvh
