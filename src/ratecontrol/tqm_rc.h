// Target-quality control: an even visual quality rather than a bit budget. The P scale follows a decayed
// average of the picture complexity to the power 0.385 over a normalisation from QuantP and the picture
// size; I pictures take a decayed average of the coded QPs, B pictures the P scale; the buffer model only
// limits the scale.
#ifndef TV_RATECONTROL_TQM_RC_H
#define TV_RATECONTROL_TQM_RC_H

#include "ratecontrol/rate_control.h"

namespace tvh {

class TQM_RC : public RateControl {
 public:
  using RateControl::RateControl;

  int32_t StartPicture(RcPicture& picture, uint32_t replay, double value) override;
  void EndPicture(const RcPicture* picture, int32_t codedBits, uint32_t inputNotFinished,
                  int32_t framesWaiting, uint32_t final, uint32_t unused) override;
  uint32_t GetInitialCpbRemovalDelay(const RcPicture& picture) const override;
  uint32_t GetInitialCpbRemovalDelayOffset(const RcPicture& picture) const override;
  void GetBufferLevels(uint32_t* atStart, uint32_t* atEnd) const override;
  // The base's limits, and the buffer model that the stream signals: a picture that would arrive after
  // its removal time is too large, so that it is coded again at a coarser QP.
  int32_t CheckPictureSize(const RcPicture& picture, int32_t totalBits, uint64_t sliceDataBits,
                           int32_t fillerBitsSoFar, uint32_t inputNotFinished, int32_t framesWaiting,
                           uint32_t* fillerCount, const RcSliceInfo* slices, int32_t sliceCount) override;
  uint32_t IsHrdEnabled() const override { return hrd_.IsEnabled(); }
  void Init(const RateControlSequence& sequence) override;

  double IntraQpOffset() const { return intraQpOffset_; }
  double BRatio() const { return bRatio_; }
  double IntraDivisor() const { return intraDivisor_; }

 protected:
  void CopyState(const RateControl& source) override;

 private:
  void InitModel();
  void EstimateFirstScale();
  void DecidePictureQp();

  double bitsPerTick_ = 0.0;
  double lastTypeScale_[kRcTypeCount] = {};
  double minScale_[kRcTypeCount] = {};
  double maxScale_[kRcTypeCount] = {};
  double complexityDecayWeight_ = 0.0;
  double complexityDecaySum_ = 0.0;
  double stepLimit_ = 0.0;
  int32_t quantP_ = 0;
  double complexityExponent_ = 0.385;
  double qualityNorm_ = 1.0;
  double prevScale_[kRcTypeCount] = {};
  double qpWeight_ = 0.0;
  double qpSum_ = 0.0;
  double intraQpOffset_ = 0.0;
  double intraDivisor_ = 1.0;
  double bRatio_ = 1.0;
};

}  // namespace tvh

#endif  // TV_RATECONTROL_TQM_RC_H
