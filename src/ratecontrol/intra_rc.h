// Fixed-size intra control: every picture has one target size. The constant-size intra presets pad each
// picture up to it (and count as CBR); the others only aim at it (VBR). The QP moves from picture to
// picture by a carried step when the complexity changes little, and from a bits-per-complexity model
// when it changes much; padding pushes the QP down, and a picture above the target is coded again. Where
// the target is the size of the format class, an I picture that is above it at the coarsest QP is coded
// once more from its predictions alone.
#ifndef TV_RATECONTROL_INTRA_RC_H
#define TV_RATECONTROL_INTRA_RC_H

#include "ratecontrol/rate_control.h"

namespace tvh {

class Intra_RC : public RateControl {
 public:
  using RateControl::RateControl;

  // The target size in bytes, whether it is only a target (VBR), and whether it is the format class's own
  // size (from the class's table, not the bit rate), from the preset id and the format.
  struct Target {
    uint32_t bytes;
    bool vbr;
    bool classSize;
  };
  static Target TargetFor(int32_t videoType, int32_t pictureHeight, int32_t interlaceMode, uint32_t timeScale,
                          uint32_t numUnitsInTick, int32_t hssRate);

  int32_t StartPicture(RcPicture& picture, uint32_t replay, double value) override;
  void BeginPictureStats(int32_t qp) override;
  void EndPicture(const RcPicture* picture, int32_t codedBits, uint32_t inputNotFinished,
                  int32_t framesWaiting, uint32_t final, uint32_t unused) override;
  int32_t CheckPictureSize(const RcPicture& picture, int32_t totalBits, uint64_t sliceDataBits,
                           int32_t fillerBitsSoFar, uint32_t inputNotFinished, int32_t framesWaiting,
                           uint32_t* fillerCount, const RcSliceInfo* slices, int32_t sliceCount) override;
  uint32_t AdjustQpForReencode(const RcPicture& picture, int32_t* qp, uint64_t sliceDataBits, int32_t* excess,
                               uint32_t previousFillerCount, uint32_t* fillerCount, uint32_t loweringAllowed,
                               uint32_t* fillerAccumulator) override;
  uint32_t IsCbr() const override { return vbrFlag_ ? 0 : 1; }
  uint32_t IsVbr() const override { return vbrFlag_; }
  uint32_t GetPaddingBytes() const override { return static_cast<uint32_t>(paddingBytes_); }
  void SetPaddingBytes(int32_t bytes) override;
  double GetPaddingRatio() const override { return paddingRatio_; }
  void SetPaddingRatio(double ratio) override { paddingRatio_ = ratio; }
  bool KeepsClassSize() const override { return classSize_; }
  void Init(const RateControlSequence& sequence) override;

 protected:
  void CopyState(const RateControl& source) override;

 private:
  void DecidePictureQp();

  int32_t prevComplexity_ = 0;
  int32_t pictureQp_ = 0;
  int32_t qpDelta_ = 0;
  double sizeFactor_ = 1.0;
  double paddingCorrection_ = 1.04;
  uint32_t vbrFlag_ = 0;
  bool classSize_ = false;
  int32_t paddingBytes_ = 0;
  double paddingRatio_ = 0.0;
};

}  // namespace tvh

#endif  // TV_RATECONTROL_INTRA_RC_H
