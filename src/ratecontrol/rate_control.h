// The rate-control interface: the encoding loop asks it for each picture's QP, reports what was coded,
// and asks whether a picture must be coded again. The encoder keeps two objects of one class: the main
// object, which sees only final pictures in coding order, and a clone that is re-synchronised from it and
// runs ahead on the pictures still being coded.
//
// Strategies: ConstQ_RC (constant QP), ABR_RC (VBR and CBR, with two passes), TQM_RC (target quality)
// and Intra_RC (fixed-size intra coding). No object keeps a lock: only the encoding loop's task calls them.
#ifndef TV_RATECONTROL_RATE_CONTROL_H
#define TV_RATECONTROL_RATE_CONTROL_H

#include <cstdint>

#include "platform/allocator.h"
#include "ratecontrol/hrd_state.h"
#include "ratecontrol/rate_control_types.h"

namespace tvh {

class RateControl : public CExtAllacator {
 public:
  RateControl(AllocFn alloc, FreeFn free) : CExtAllacator(alloc, free) {}
  ~RateControl() override = default;

  RateControl(const RateControl&) = delete;
  RateControl& operator=(const RateControl&) = delete;

  // Frees the object through its own free function.
  static void Destroy(RateControl* rc);

  uint32_t IsPictureStarted() const { return pictureStarted_; }
  // The picture's QP; -1 when the strategy decides none.
  virtual int32_t StartPicture(RcPicture& picture, uint32_t replay, double value);
  virtual void BeginPictureStats(int32_t qp);
  // `picture` may be null (compressed input). `final` is 1 when the main object commits a written picture.
  virtual void EndPicture(const RcPicture* picture, int32_t codedBits, uint32_t inputNotFinished,
                          int32_t framesWaiting, uint32_t final, uint32_t unused);
  // Signed excess of the picture over its limits: positive too large, negative too small.
  virtual int32_t CheckPictureSize(const RcPicture& picture, int32_t totalBits, uint64_t sliceDataBits,
                                   int32_t fillerBitsSoFar, uint32_t inputNotFinished, int32_t framesWaiting,
                                   uint32_t* fillerCount, const RcSliceInfo* slices, int32_t sliceCount);
  // 1 when the picture is to be coded again with the updated QP.
  virtual uint32_t AdjustQpForReencode(const RcPicture& picture, int32_t* qp, uint64_t sliceDataBits,
                                       int32_t* excess, uint32_t previousFillerCount, uint32_t* fillerCount,
                                       uint32_t loweringAllowed, uint32_t* fillerAccumulator);
  int32_t BeginSliceStats(SliceStatRecord* record) const;
  void AddSliceStats(const SliceStatRecord& record);
  uint32_t GetMaxPictureBytes() const { return maxPictureBytes_; }
  uint32_t GetTargetFrameBits(int32_t type) const { return typeFrameBits_[type]; }
  int32_t GetFillerBytes() const { return hrd_.GetFillerBits() / 8; }
  virtual uint32_t GetInitialCpbRemovalDelay(const RcPicture& picture) const;
  virtual uint32_t GetInitialCpbRemovalDelayOffset(const RcPicture& picture) const;
  uint32_t GetCpbFullness(uint32_t* out) const;
  virtual void GetBufferLevels(uint32_t* atStart, uint32_t* atEnd) const;
  virtual uint32_t GetPassNumber() const { return 0; }
  uint32_t GetBitRateMode() const { return settings_->rc.RCMode; }
  virtual uint32_t IsCbr() const { return 0; }
  virtual uint32_t IsVbr() const { return 0; }
  virtual int32_t GetStatRecordCount() const { return 0; }
  virtual const StatFileRecord* GetStatRecord(int32_t /*index*/) const { return nullptr; }
  virtual uint32_t GetPaddingBytes() const { return 0; }
  virtual void SetPaddingBytes(int32_t /*bytes*/) {}
  virtual uint32_t IsReencodeStopped() const { return 0; }
  virtual uint32_t IsHrdEnabled() const { return 0; }
  // True when a P or B picture that its last resort leaves too large is coded once more as all skips:
  // where a buffer model must be kept, or where the control foresees that it breaks.
  virtual bool SkipsAfterLastResort(const RcPicture& /*picture*/) const {
    return IsReencodeStopped() != 0 || IsHrdEnabled() != 0;
  }
  // True when the size check's limit is the fixed size of the format class, which no access unit may
  // pass: an I picture that its last resort leaves too large is coded once more from its intra
  // predictions alone, and one accepted above the limit breaks the format.
  virtual bool KeepsClassSize() const { return false; }
  // True when a picture's QP depends on the sizes of the pictures coded before it, so that the QP
  // planned behind a picture still in flight depends on whether that one is taken at its estimate or
  // at its written size.
  virtual bool PlansFromEarlierSizes() const { return true; }
  // True when the picture of the last size check arrives in the buffer after its removal time: accepted
  // as it stands, it breaks the buffer model that the stream signals.
  bool LastCheckUnderflows() const { return lastCheckUnderflows_ != 0; }
  // The bits by which the picture of the last size check leaves less than the room of the I picture in
  // sight (IntraRoom); 0 when it leaves enough.
  int32_t LastCheckRoomShortfall() const { return lastRoomShortfall_; }
  // The bits by which the picture of the last size check, arriving in time, leaves less than the
  // end of sequence that follows it where it ends the stream; 0 when it leaves enough.
  int32_t LastCheckStreamEndShortfall() const { return lastStreamEndShortfall_; }
  void SetHeaderBits(uint32_t bits) { hrd_.SetHeaderBits(bits); }
  HRD_State* GetHrdState() { return &hrd_; }
  const HRD_State* GetHrdState() const { return &hrd_; }
  void SetHrdState(const HRD_State& state) { hrd_ = state; }
  virtual double GetTargetBitsTotal() const { return 0.0; }
  virtual void AddTargetBits(double /*bits*/) {}
  double GetCodedBitsTotal() const { return codedBits_; }
  virtual void AddCodedBits(double /*bits*/) {}
  virtual double GetPaddingRatio() const { return 0.0; }
  virtual void SetPaddingRatio(double /*ratio*/) {}

  virtual void Init(const RateControlSequence& sequence);
  // Settings changed in mid-stream with the same RCMode: the new rates, limits and QPs take effect from
  // the next picture, while the buffer's course, the bit totals (and in two passes the plan and the
  // statistics file) carry over.
  virtual void Reconfigure(const RateControlSequence& sequence);
  // Makes this object a copy of `source` (the clone's start); `pictureStarted` stays clear.
  virtual void InitCopy(const RateControl& source);
  // Re-synchronises the clone from the main object.
  void CopyFrom(const RateControl& source) { CopyState(source); }
  int32_t GetRawMbBits() const { return rawMbBits_; }

  // Set by the encoding loop when a picture is to be coded again at QP 52.
  void SetLastResort() { lastResortFlag_ = 1; }
  const StatFileRecord& CurrentRecord() const { return record_; }
  StatFileRecord& CurrentRecord() { return record_; }
  const SliceStatRecord& SliceSums() const { return sliceSums_; }
  SliceStatRecord& SliceSums() { return sliceSums_; }

 protected:
  // Copies the rate-control state of `source` into this object (the base part).
  virtual void CopyState(const RateControl& source);
  const WorkingSettings& settings() const { return *settings_; }
  const RateControlSequence& sequence() const { return sequence_; }
  // The buffer model's part of a size check: `h`, a copy of the model, takes the picture of `totalBits`,
  // which must leave more than `reserveBits` and at least `roomBits` (IntraRoom) in the buffer. A
  // positive excess of the buffer (the bits by which the picture is too large) replaces a smaller or
  // negative `excess`; `fillerCount` receives the filler in bytes that CBR needs behind the picture.
  void CheckBuffer(HRD_State& h, int32_t totalBits, int32_t reserveBits, int32_t roomBits, int64_t* excess,
                   uint32_t* fillerCount);
  // The bits that the buffer must keep after this picture's removal so that the next I picture that the
  // look-ahead shows (or, where it shows none, the next one whose place the rate control knows:
  // PicturesToKnownIntra), and the pictures before it, arrive in time at their coarsest coding (an I
  // picture as large as the settings' bound, the last one coded that coarsely or the estimate of the
  // latest one coded finer, whichever is largest); so too every picture in sight that carries the host's
  // user data, which no coarser coding makes smaller, with the pictures before it. 0 when neither is in
  // sight or the settings give no coarsest size. With `periodicIntra`, where the rate control knows no
  // types beyond the look-ahead, the next I picture that the intra period places counts too
  // (PicturesToPeriodicIntra), as a single pass keeps it.
  int32_t IntraRoom(const RcPicture& picture, bool periodicIntra = false) const;
  // Pictures from the current one to the next I picture, up to `limit`, where the rate control knows the
  // types of the pictures to come beyond the look-ahead (a second pass has them in its plan); 0 when no I
  // picture lies within the limit, -1 when the types are not known.
  virtual int32_t PicturesToKnownIntra(int32_t /*limit*/) const { return -1; }
  // Pictures from `picture` to the next I picture that the intra period places (at most that many frames
  // after the last one in display order, up to the input's last frame), where the look-ahead shows none
  // before the `nearest`-th picture after it; 0 when none lies within `limit` pictures.
  int32_t PicturesToPeriodicIntra(const RcPicture& picture, int32_t nearest, int32_t limit) const;

  double lookaheadCoef_[kRcTypeCount] = {};
  HRD_State hrd_;
  double lastScale_[kRcTypeCount] = {};
  uint32_t lastResortFlag_ = 0;
  uint32_t lastCheckUnderflows_ = 0;
  int32_t lastRoomShortfall_ = 0;
  int32_t lastStreamEndShortfall_ = 0;
  uint32_t maxPictureBytes_ = 0;
  int32_t rawMbBits_ = 0;
  uint32_t constQp_[kRcTypeCount] = {};
  StatFileRecord record_ = {};
  SliceStatRecord sliceSums_ = {};
  RateControlSequence sequence_;
  const WorkingSettings* settings_ = nullptr;
  uint32_t picSizeInMbs_ = 0;
  int32_t startTime_ = -1;
  int32_t pictureTime_ = -1;
  uint32_t modelCoefCount_[kRcTypeCount] = {};
  double modelCoef_[kRcTypeCount] = {};
  double wantedBits_ = 0.0;
  double codedBits_ = 0.0;
  uint32_t typeFrameBits_[kRcTypeCount] = {};
  // The last I picture that was coded at QP 51 or coarser, as written: what an I picture costs at its
  // coarsest on this content, where that is more than the settings' bound (noise, fine colour detail).
  int32_t coarseIntraBits_ = 0;
  // The coding number (in frames) of the last I picture, and the B frames coded right behind it, which
  // lie before it in display order; -1 before the first I picture, and from the input's last frame on.
  int32_t lastIntraCodingFrame_ = -1;
  int32_t bFramesBehindIntra_ = 0;
  // What the latest I picture, coded finer than QP 51 after the last one coded at 51, would take at QP 51
  // by the model of bits against QP; 0 when there is none. It keeps room for an I picture of noise before
  // one at QP 51 has shown its size.
  int32_t estimatedIntraBits_ = 0;
  int32_t gopLength_ = 301;
  int32_t pictureComplexity_ = 0;
  double pictureScale_ = 0.0;
  int32_t qpMin_ = 0;
  int32_t qpMax_ = 51;
  uint32_t pictureStarted_ = 0;
};

// The constant-QP control: a QP per picture type, and the base class's size limits.
class ConstQ_RC : public RateControl {
 public:
  using RateControl::RateControl;
  int32_t StartPicture(RcPicture& picture, uint32_t replay, double value) override;
  bool PlansFromEarlierSizes() const override { return false; }
};

// Makes the strategy that the settings' RCMode names and initialises it; null for an unknown mode or
// when memory runs out.
RateControl* CreateRateControl(AllocFn alloc, FreeFn free, const RateControlSequence& sequence);
// A clone of `source` for trial codings; null when memory runs out.
RateControl* CloneRateControl(const RateControl* source);
// Applies a settings change to a live control: reconfigures it in place when RCMode stays, else makes the
// new mode's object, carries the buffer's course over and destroys the old one. Null (with `current` left
// alive) when the new object cannot be made.
RateControl* UpdateRateControl(RateControl* current, const RateControlSequence& sequence);

}  // namespace tvh

#endif  // TV_RATECONTROL_RATE_CONTROL_H
