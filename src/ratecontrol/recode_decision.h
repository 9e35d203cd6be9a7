// When a coded picture stands and when it is coded again: the encoding loop's verdict after the size
// check, with the guarantees that every picture is accepted in the end. A QP is never lowered once it
// was raised for the same picture, the last-resort pass at QP 52 is followed at most by one all-skip
// coding (an I picture of a class that keeps its size: one coding from its predictions alone) or by the
// last finer coding where that was smaller, and an accepted picture that still breaks the signalled
// buffer model, or the size of its class, is reported.
#ifndef TV_RATECONTROL_RECODE_DECISION_H
#define TV_RATECONTROL_RECODE_DECISION_H

#include <cstdint>

#include "ratecontrol/rate_control.h"

namespace tvh {

enum class RecodeVerdict {
  kAccept,
  kCodeAgain,  // at the updated QP
};

class RecodeDecision {
 public:
  // Starts the decisions for a new picture.
  void StartPicture();

  // Runs the size check and the QP adjustment on `rc`, then decides. `qp` is updated in place; on
  // kCodeAgain the picture's re-encode-stopped flag may have been set (code it as all-skip, or an I
  // picture from its predictions alone).
  RecodeVerdict Decide(RateControl& rc, RcPicture& picture, int32_t* qp, int32_t totalBits,
                       uint64_t sliceDataBits, int32_t fillerBitsSoFar, uint32_t inputNotFinished,
                       int32_t framesWaiting, const RcSliceInfo* slices, int32_t sliceCount,
                       uint32_t* fillerAccumulator);

  int32_t Excess() const { return excess_; }
  uint32_t FillerCount() const { return fillerCount_; }
  // True when the last Decide accepted a picture that breaks the buffer model.
  bool AcceptedBrokenPicture() const { return acceptedBroken_; }
  // True when the last Decide accepted a picture above the size check's limit.
  bool AcceptedAboveLimit() const { return acceptedAboveLimit_; }
  // True once the last resort came out larger than the last finer coding, which is coded again and stands.
  bool BackFromLastResort() const { return backFromLastResort_; }

 private:
  int32_t excess_ = 0;
  uint32_t fillerCount_ = 0;
  uint32_t previousFillerCount_ = 0;
  bool raised_ = false;
  bool lastResortDone_ = false;
  bool backFromLastResort_ = false;  // the last resort came out larger: finerCoding_ is coded again
  struct Coding {
    int32_t qp = 0;
    int32_t bits = 0;
  } finerCoding_;  // the last coding below QP 52
  bool acceptedBroken_ = false;
  bool acceptedAboveLimit_ = false;
};

// Ratio of written to estimated slice bits per picture type, which scales a coding pass's bits into the
// expected size of the written slices: 0.8 to 2.0 for I pictures, 0.8 to 1.2 for the others. A picture
// that has to be coded again sets its type's factor to its own ratio; every finished picture moves the
// factor halfway to its ratio.
class SizeFactors {
 public:
  double Of(int type) const { return factor_[Index(type)]; }
  void Update(int type, double writtenBits, double estimatedBits);
  void Blend(int type, double writtenBits, double estimatedBits);

 private:
  static int Index(int type) { return type < 0 || type >= kRcTypeCount ? kRcTypeP : type; }
  static double Held(int type, double factor);
  double factor_[kRcTypeCount] = {1.0, 1.0, 1.0, 1.0, 1.0};
};

}  // namespace tvh

#endif  // TV_RATECONTROL_RECODE_DECISION_H
