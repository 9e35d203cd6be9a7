// A synthetic coder that drives a rate control as the encoding loop does: a picture of complexity c
// coded at QP q takes c / scale(q) bits. Small and deterministic, so that rates and buffers can be
// checked in milliseconds.
#ifndef TV_TESTS_RATECONTROL_SYNTHETIC_CODER_H
#define TV_TESTS_RATECONTROL_SYNTHETIC_CODER_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ratecontrol/abr_rc.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/recode_decision.h"

namespace tvh::testing {

struct RcDeleter {
  void operator()(RateControl* rc) const { RateControl::Destroy(rc); }
};
using RcPtr = std::unique_ptr<RateControl, RcDeleter>;

// 25 frames a second, 1620 macroblocks (720x576), a 2 Mbit/s peak rate and a 2 Mbit buffer by default.
struct SyntheticStream {
  WorkingSettings settings;
  RateControlSequence sequence;

  SyntheticStream() {
    settings.video.TimeScale = 25;
    settings.video.NumUnitsInTick = 1;
    settings.MaxIntraPeriod = 25;
    sequence.settings = &settings;
    sequence.pictureHeight = 576;
    sequence.widthMbs = 45;
    sequence.heightMbs = 36;
    sequence.picSizeInMbs = 45 * 36;
    sequence.numUnitsInTick = 1;
    sequence.timeScale = 50;
    SetBuffer(2000000, 2000000, false);
  }

  // A rate in bit/s and a buffer in bits, as the HRD parameters signal them (multiples of 64 and 16).
  void SetBuffer(int32_t bitRate, int32_t cpbBits, bool cbr) {
    settings.rc.AvgBitrate = bitRate;
    settings.rc.HssRate = bitRate;
    settings.rc.CpbSize = cpbBits;
    settings.rc.HrdMaintain = 1;
    settings.rc.CpbFullness = 50;
    settings.rc.CpbFullnessUnits = 0;
    sequence.bitRateValue = static_cast<uint32_t>(bitRate / 64);
    sequence.cpbSizeValue = static_cast<uint32_t>(cpbBits / 16);
    sequence.cbrFlag = cbr ? 1 : 0;
    sequence.maxBytesPerPicDenom = 2;
    settings.rc.RCMode = static_cast<uint32_t>(cbr ? RateControlMode::kCbr : RateControlMode::kVbr);
  }
};

struct CodedPicture {
  int32_t qp;
  int32_t bits;
  int32_t type;
  int32_t codings;
};

// Codes frames one after another (I every GOP, else P) through one rate-control object and the
// re-coding decision, as the encoding loop's main object sees them.
class SyntheticCoder {
 public:
  SyntheticCoder(RateControl& rc, const SyntheticStream& stream) : rc_(rc), stream_(stream) {}

  CodedPicture Code(int32_t complexity, bool last, double bitsScale = 1.0) {
    const int gop = stream_.settings.MaxIntraPeriod > 0 ? stream_.settings.MaxIntraPeriod : 25;
    const int mbs = stream_.sequence.picSizeInMbs;
    const int i = next_++;
    RcPicture p;
    p.type = i % gop == 0 ? kRcTypeI : kRcTypeP;
    p.flags = kRcFlagFrame | kRcFlagReference;
    // cpb_removal_delay counts from the last buffering period before this picture, its own not included.
    p.removalDelay = 2 * (i - lastBufferingPeriod_);
    if (p.type == kRcTypeI) {
      p.flags |= kRcFlagIdr | kRcFlagBufferingPeriod;
      lastBufferingPeriod_ = i;
    }
    p.codingIndex = 2 * i;
    p.tickPosition = 2 * i;
    p.sourceTimePosition = 2 * i;
    p.duration = 2;
    p.complexity[0] = p.complexity[1] = complexity;
    p.intraCount = p.type == kRcTypeI ? mbs : mbs / 4;
    p.interCount = mbs - p.intraCount;
    p.hasSourceFrame = true;
    p.isLastFrame = last;

    // A picture that the planning predicts to break the buffer even at QP 51 is coded all the same, as the
    // session codes it: the size check decides.
    int32_t qp = rc_.StartPicture(p, 0, 1.0);
    RecodeDecision decision;
    decision.StartPicture();
    uint32_t filler = 0;
    int codings = 0;
    int32_t bits = 0;
    for (;;) {
      ++codings;
      p.codingCount = codings;
      rc_.BeginPictureStats(qp);
      rc_.SetHeaderBits(0);
      const double scale = ABR_RC::QpToScale(qp, p.type);
      bits =
          p.reencodeStopped ? mbs : static_cast<int32_t>(std::min(1e9, bitsScale * complexity / scale) + 200);
      SliceStatRecord slice;
      rc_.BeginSliceStats(&slice);
      slice.textureBits = static_cast<uint32_t>(bits * 0.8);
      slice.headerBits = static_cast<uint32_t>(bits * 0.2);
      slice.intraMbs = static_cast<uint32_t>(p.intraCount);
      slice.interCodedMbs = static_cast<uint32_t>(p.interCount);
      slice.qpSum = static_cast<uint32_t>(qp * mbs);
      rc_.AddSliceStats(slice);
      p.sliceDataBits = bits;
      p.largestSliceBits = bits;
      p.meanMbQp = p.callerQp = qp;
      if (codings > 20) break;
      if (decision.Decide(rc_, p, &qp, bits, static_cast<uint64_t>(bits), 0, !last, 2, nullptr, 0, &filler) ==
          RecodeVerdict::kAccept) {
        break;
      }
    }
    rc_.EndPicture(&p, bits, !last, 2, 1, 0);
    return {qp, bits + rc_.GetFillerBytes() * 8, p.type, codings};
  }

 private:
  RateControl& rc_;
  const SyntheticStream& stream_;
  int next_ = 0;
  int lastBufferingPeriod_ = 0;
};

// The encoding loop's verdicts on one started picture of `rc` from QP 51 on, mid-input with five frames
// waiting: each call takes a coding of `bits` bits, all of them slice data, at the current `qp`.
struct DecisionsFromQp51 {
  DecisionsFromQp51(RateControl& control, RcPicture& coded) : rc(control), picture(coded) {
    decision.StartPicture();
  }
  RecodeVerdict operator()(int32_t bits) {
    picture.callerQp = qp;
    return decision.Decide(rc, picture, &qp, bits, static_cast<uint64_t>(bits), 0, 1, 5, nullptr, 0, &filler);
  }

  RateControl& rc;
  RcPicture& picture;
  RecodeDecision decision;
  int32_t qp = 51;
  uint32_t filler = 0;
};

template <typename Complexity>
std::vector<CodedPicture> CodeStream(RateControl& rc, const SyntheticStream& stream, int frames,
                                     Complexity complexityOf, double bitsScale = 1.0) {
  SyntheticCoder coder(rc, stream);
  std::vector<CodedPicture> out;
  for (int i = 0; i < frames; ++i) out.push_back(coder.Code(complexityOf(i), i == frames - 1, bitsScale));
  return out;
}

}  // namespace tvh::testing

#endif  // TV_TESTS_RATECONTROL_SYNTHETIC_CODER_H
