// Average-bit-rate control for VBR and CBR, single pass or two passes.
//
// The model works on a quantiser scale, 2^((QP - 12) / 6) times a factor per picture type, and turns it
// into a QP only at the end. In one pass a picture's scale follows its complexity to the power 0.6 over a
// rate factor (the bits allowed so far against the complexity-weighted bits spent), shaped by a boost
// that reacts to the spending, by what the look-ahead knows of the next pictures, by the buffer model's
// frame-size limit and by a simulation of the buffer over the look-ahead. In a second pass the scale comes
// from a plan made from the first pass's statistics. B pictures take the scale of their references.
#ifndef TV_RATECONTROL_ABR_RC_H
#define TV_RATECONTROL_ABR_RC_H

#include <cstdint>
#include <cstdio>

#include "ratecontrol/rate_control.h"

namespace tvh {

inline constexpr double kScaleFactor[kRcTypeCount] = {0.47, 0.65, 0.8, 0.7, 0.65};

// One picture of the second-pass plan: its first-pass record and the planning values.
struct StatPlanEntry {
  StatFileRecord record;
  double firstPassScale;
  double plannedScale;
  double firstPassBits;
  double predictedBits;
  double complexity;         // bits at scale 1, blurred over the following pictures
  double planBoost;          // from the cheaper pictures that follow
  double plannedBitsBefore;  // planned bits of all entries before this one
};

// The multipass statistics image: an 8-byte header, then 68-byte records in coding order.
inline constexpr uint32_t kStatFileMagic = 0x53435641;  // "AVCS"
inline constexpr uint16_t kStatFileVersion = 7;
inline constexpr uint32_t kStatHeaderSize = 8;
inline constexpr uint32_t kStatRecordSize = sizeof(StatFileRecord);

// True when the file at `path` holds a statistics image that a second pass can read: the header of this
// version and whole records. An empty or foreign file counts as no statistics at all.
bool StatFileUsable(const char* path);

class ABR_RC : public RateControl {
 public:
  ABR_RC(AllocFn alloc, FreeFn free) : RateControl(alloc, free) {}
  ~ABR_RC() override;

  static double QpToScale(double qp, int type);
  static double ScaleToQp(double scale);
  static double ComplexityTerm(double complexity);
  static double PlanComplexityTerm(double complexity);

  int32_t StartPicture(RcPicture& picture, uint32_t replay, double value) override;
  void EndPicture(const RcPicture* picture, int32_t codedBits, uint32_t inputNotFinished,
                  int32_t framesWaiting, uint32_t final, uint32_t unused) override;
  int32_t CheckPictureSize(const RcPicture& picture, int32_t totalBits, uint64_t sliceDataBits,
                           int32_t fillerBitsSoFar, uint32_t inputNotFinished, int32_t framesWaiting,
                           uint32_t* fillerCount, const RcSliceInfo* slices, int32_t sliceCount) override;
  uint32_t AdjustQpForReencode(const RcPicture& picture, int32_t* qp, uint64_t sliceDataBits, int32_t* excess,
                               uint32_t previousFillerCount, uint32_t* fillerCount, uint32_t loweringAllowed,
                               uint32_t* fillerAccumulator) override;
  uint32_t GetInitialCpbRemovalDelay(const RcPicture& picture) const override;
  uint32_t GetInitialCpbRemovalDelayOffset(const RcPicture& picture) const override;
  void GetBufferLevels(uint32_t* atStart, uint32_t* atEnd) const override;
  uint32_t GetPassNumber() const override { return static_cast<uint32_t>(pass_); }
  uint32_t IsCbr() const override;
  uint32_t IsVbr() const override;
  int32_t GetStatRecordCount() const override { return recordCount_; }
  const StatFileRecord* GetStatRecord(int32_t index) const override;
  uint32_t IsReencodeStopped() const override { return static_cast<uint32_t>(reencodeStop_); }
  uint32_t IsHrdEnabled() const override { return hrd_.IsEnabled(); }
  bool SkipsAfterLastResort(const RcPicture& picture) const override;
  double GetTargetBitsTotal() const override { return complexityBitsTotal_; }
  void AddTargetBits(double bits) override;
  void AddCodedBits(double bits) override;
  void Init(const RateControlSequence& sequence) override;
  void Reconfigure(const RateControlSequence& sequence) override;
  void InitCopy(const RateControl& source) override;

  // False when a clone's arrays could not be allocated.
  bool CopyComplete() const { return copyComplete_; }

  // The plan, for inspection.
  int32_t PlanSize() const { return plan_ ? recordCount_ : 0; }
  const StatPlanEntry* Plan() const { return plan_; }
  uint32_t PlanRefine() const { return planRefine_; }
  double RateFactor() const { return rateFactor_; }

 protected:
  void CopyState(const RateControl& source) override;

 private:
  friend class AbrTestAccess;

  // Set-up and the scale model.
  void InitModel();
  void SetInitialScale();
  void DecidePictureQp(const RcPicture& picture, uint32_t replay);
  double SinglePassScale(const RcPicture& picture);
  double ClampScale(double scale, int type) const;
  int32_t QpOfScale(double scale) const;
  double Surplus() const;
  double SpentRatio(double bits) const;
  int32_t FrameNumber() const;
  int32_t MacroblocksOfPicture() const;

  // The single-pass model's steps. A picture's terms are fixed at its start, apart from what its
  // look-ahead fills in.
  struct SinglePassTerms {
    int type = 0;
    double prev = 0;           // the type's last scale
    double surplus = 0;        // bits spent beyond the budget
    double bufRef = 0;         // the buffer that the surplus is measured against
    double fullnessRatio = 0;  // of the buffer model
    bool cbr = false;
    double complexity = 0;
    const RcLookaheadRecord* own = nullptr;  // the picture's own look-ahead record, if any
    int nextRefType = kRcTypeP;
    double sumB = 0;         // weighted cost of the B pictures before the next reference
    double nextRefCost = 0;  // cost of the next reference picture
    double curIntra = 0;     // intra fraction of the picture's own macroblocks
  };
  // The pictures that the look-ahead walk passed.
  struct NextPictures {
    int bCount = 0;
    int pCount = 0;
    double thirdSum = 0;
    double intraSum = 0;
  };
  SinglePassTerms TermsOf(const RcPicture& picture) const;
  void ReadLookahead(const RcPicture& picture, SinglePassTerms& terms);
  bool SteepRiseAhead(const RcLookaheadRecord* own, int n, int available, double complexity) const;
  NextPictures WalkNextPictures(const RcLookaheadRecord* own, int n, int available, double total,
                                SinglePassTerms& terms);
  void SetBTrend(int t, int n, const NextPictures& next, double curThird);
  double BPictureScale(const RcPicture& picture, const SinglePassTerms& terms);
  double ReferencePictureScale(const RcPicture& picture, const SinglePassTerms& terms);
  void UpdateComplexityMean(const RcPicture& picture, const SinglePassTerms& terms);
  double IntraScaleFromP(const RcPicture& picture, const SinglePassTerms& terms);
  void SetIntraBoost(double fullnessRatio);
  double LimitSpendingRise(const RcPicture& picture, const SinglePassTerms& terms, double scale) const;
  double ModelScale(const SinglePassTerms& terms);
  double ShapePScale(const SinglePassTerms& terms, double scale);
  double LimitReferenceScale(const RcPicture& picture, const SinglePassTerms& terms, double scale);
  void SetLimiterWeight();
  double FrameSizeLimitedScale(const SinglePassTerms& terms, bool lowBuffer, double& s0);
  double LookaheadLimitedScale(const RcPicture& picture, const SinglePassTerms& terms, double s0, double lim);
  double LowerTowardsLookahead(const RcPicture& picture, const SinglePassTerms& terms, double v,
                               double ref) const;
  bool IsDarkComplexPicture(const RcPicture& picture, int t) const;

  // Look-ahead buffer checks.
  double LookaheadBufferScale(const RcPicture& picture, double scale);
  void CheckUnderflowAtMaxQp(double scale, int type, int32_t duration, double sumB, double nextRefCost,
                             int nextRefType);
  int32_t PredictFinalUnderflow(double scale) const;

  // Second pass.
  double SecondPassScale(const RcPicture& picture);
  double CheckPlanBuffer(StatPlanEntry& entry, int32_t index, int32_t* mode);
  int32_t DistanceToNextIntra() const;
  // The bits that the plan keeps for the pictures up to the current one, itself included.
  double PlannedBitsThroughCurrent() const;
  int32_t PicturesToKnownIntra(int32_t limit) const override;
  double PredictPlanBits(const StatPlanEntry& entry, double scale) const;
  double LimitPlannedScale(int type, int32_t distance, double scale, double bits) const;
  double LimitCorrection(const StatPlanEntry& entry, double correction, double dev, double rest) const;
  int64_t PlanMissExcess(const RcPicture& picture, int32_t totalBits) const;
  int32_t PlanMissQp(const RcPicture& picture, int32_t totalBits, int64_t excess) const;
  bool CoarsestPlanSkips(const RcPicture& picture) const;
  // The plan's entry of the current picture in a second pass, else null; the QP a picture was coded at, and
  // the one its first pass coded it at.
  const StatPlanEntry* PlannedEntry() const;
  static int32_t CodedQp(const RcPicture& picture);
  static int32_t FirstPassQp(const StatPlanEntry& entry);
  bool CodedFinerThanFirstPass(const RcPicture& picture) const;

  // The size check's buffer limits.
  int64_t CheckBufferLimits(const RcPicture& picture, int32_t totalBits, int64_t excess,
                            uint32_t inputNotFinished, int32_t framesWaiting, uint32_t* fillerCount,
                            const RcSliceInfo* slices, int32_t sliceCount);

  // Statistics file.
  void SetupStatFile();
  int32_t ReadStatFile();
  void WriteStatRecord();
  void Warn(const char* text) const;

  // Second-pass planning.
  int32_t PlanSecondPass();
  void BlurComplexity(int32_t index, double* sum, double* weight) const;
  double ComputePlanBoost(int32_t index) const;
  double SearchRateFactor(double* scales, double* rateFactor, uint32_t* flagOut, int32_t* iterations,
                          double firstPassTotal, double budget, double startFactor);
  double EvaluatePlan(double* scales, double rateFactor, bool simulate, double budget);
  double PlanPictureScale(int32_t index, double rateFactor);
  double SmoothPlannedScale(int32_t index, double* scales);
  double CapScaleBeforeIntra(double* scales, int32_t count) const;
  double CoarsestPlanBits() const;
  bool FirstPassAtQuantMax() const;
  void TakeCoarsestPlan();
  bool PlanCodesNoCoarserThanFirstPass() const;
  void HoldFirstPassQps(double budget);
  double FirstPassQpFloor(const StatPlanEntry& entry, double scale) const;
  bool HeadingAboveFirstPass(const StatPlanEntry& entry) const;
  double SimulatePlan(int32_t first, bool keepCumulative);
  void AddToPQpMean(double qp);

  bool OwnsArrays() const { return plan_ != nullptr || byFrame_ != nullptr; }
  void FreeArrays();

  double bitsPerTick_ = 0.0;
  double peakBitsPerTick_ = 0.0;
  double minScale_[kRcTypeCount] = {};
  double maxScale_[kRcTypeCount] = {};
  double complexityWeight_ = 0.0;
  double complexityMean_ = 0.0;
  int32_t pass_ = 0;
  int32_t averagingWindow_ = 4;
  int32_t firstPicture_ = 1;
  double intraFactor_ = 0.0;
  int32_t codingIndex_ = -1;
  double pQpMean_ = 0.0;
  int32_t pQpCount_ = 0;
  int32_t lastIntraFrame_ = 0;
  int32_t maxRaisePercent_ = 300;
  int32_t lowerStepPercent_ = -20;
  int32_t complexityGatePercent_ = 10;
  int32_t drainPercent_ = 10;
  int32_t lookaheadBitsPercent_ = 90;
  uint32_t lookaheadCoefCount_[kRcTypeCount] = {};
  int32_t typeComplexityMean_[kRcTypeCount] = {};
  uint32_t typeComplexityCount_[kRcTypeCount] = {};
  uint32_t lookaheadCoefWindow_[kRcTypeCount] = {4, 8, 8, 8, 4};
  double complexityBitsTotal_ = 0.0;
  double rateFactor_ = 0.0;
  double lastIntraScale_ = 0.0;
  double lastPScale_ = 0.0;
  int32_t reencodeStop_ = 0;
  double budgetStartBits_ = 0.0;  // codedBits when the budget last restarted

  // Statistics file.
  int32_t writeStats_ = 0;
  const char* readName_ = nullptr;
  const char* writeName_ = nullptr;
  const uint8_t* inputImage_ = nullptr;
  uint32_t inputImageSize_ = 0;
  int32_t recordsToSkip_ = 0;
  int32_t recordLimit_ = 0;
  uint8_t* outputBuffer_ = nullptr;
  uint32_t* outputSize_ = nullptr;
  std::FILE* statFile_ = nullptr;
  bool ownsStatFile_ = false;
  bool statHeaderWritten_ = false;
  bool statWriteFailed_ = false;
  int32_t lastWrittenIndex_ = -1;
  StatFileRecord* byFrame_ = nullptr;
  bool ownsByFrame_ = true;
  StatPlanEntry* plan_ = nullptr;

  int32_t recordCount_ = 0;
  int32_t planIndex_ = 0;
  int32_t planWindow_ = 0;
  uint32_t planRefine_ = 0;
  bool coarsestPlan_ = false;    // the budget lies below the coarsest coding: every picture at QuantMax
  bool firstPassFloor_ = false;  // every picture at its first-pass QP or coarser, below the first pass
  bool belowFirstPass_ = false;  // the budget lies below the first pass's bits
  double firstPassMargin_ = 0;   // the first pass's bits less those of the plan
  double planTotalBits_ = 0;     // the bits of the whole plan
  double lastPlanBoost_ = 0.0;
  bool planPScaleSet_ = false;  // lastScale_[kRcTypeP] holds a scale of the plan evaluation under way
  bool copyComplete_ = true;

  // Look-ahead and buffer terms of the single-pass model.
  double boost_ = 0.0;
  double bThirdFraction_ = 0.0;
  double bIntraFraction_ = 0.0;
  double nextPThirdFraction_ = 0.0;
  double bTrend_ = 0.0;
  double limiterWeight_ = 1.0;
  double bWeight_ = 1.0;
  double nextPIntraFraction_ = 0.0;
  int32_t lastIntraComplexity_ = 0;
  int32_t lookaheadBCount_ = 0;
  int32_t closingPicture_ = 0;
  double spentRatio_ = 0.0;
  uint8_t nearPeak_ = 0;
  int32_t maxQpUnderflow_ = 0;
  double intraBoost_ = 1.0;
  int32_t nextRefKind_ = 0;
  StatPlanEntry* currentEntry_ = nullptr;
  int32_t planMissQp_ = -1;      // the QP that a picture far above its plan's prediction is coded again at
  int32_t firstPassCapQp_ = -1;  // the coarsest QP that a picture too large for its limits is coded again at
};

}  // namespace tvh

#endif  // TV_RATECONTROL_ABR_RC_H
