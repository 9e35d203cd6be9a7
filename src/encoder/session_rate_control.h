// The rate control of one encoding session: the main and the clone control, the re-coding decision
// with its size factors, the adaptive-quantisation map, the buffer-model values that the
// buffering-period and picture-timing SEI carry, the filler after each picture and the cabac_zero_words
// of clause 7.4.2.10.
//
// Each picture in flight keeps its own RatedPicture. The loop drives it:
//   1. Describe, once, when the picture is taken in coding order: its timing and look-ahead facts.
//   2. StartPicture: the clone, re-synchronised from the main control and given the older pictures in
//      flight again (their QPs and coding-pass estimates), decides the QP. A picture that is rolled back
//      because an earlier one is coded again runs StartPicture again.
//   3. After a coding pass, optionally, TrialCheck on the clone, which keeps the estimate for the replay.
//   4. Strictly in coding order: the header units (with FillTiming's values, computed on the main
//      control before it takes the picture), the slices, CabacZeroWordBytes and PaddingBytes, then
//      Decide on the main control. kCodeAgain stops the later pictures in flight, RollBack re-synchronises
//      the clone, the picture returns to the coding pass with the new QP, and every later picture in
//      flight goes back to StartPicture; SkipPicture() says whether the next attempt is coded as all
//      skips.
//   5. EndPicture on the accepted attempt: the buffer model takes the picture and FillerBytes() gives the
//      filler-data unit to append.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "encoder/encoder_interface.h"
#include "model/picture_job.h"
#include "model/sequence_context.h"
#include "platform/allocator.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_calc_quant.h"
#include "ratecontrol/recode_decision.h"

namespace tvh {

struct LookaheadPictureRecord;

// What the loop knows of the picture it is about to code.
struct SessionPicture {
  int32_t type = kRcTypeI;  // RcPictureType
  bool idr = false;
  bool reference = true;
  bool field = false;            // a field picture: one tick, its own access unit
  bool secondField = false;      // the second field of its frame
  bool bufferingPeriod = false;  // IDR pictures, and I pictures when the parameter sets are repeated
  int32_t displayNumber = 0;     // frames, input order
  // At a sequence's first picture: the pictures shown before it (leading B pictures coded after it).
  int32_t leadingPictures = 0;
  int32_t durationTicks = 2;  // two ticks a frame
  int32_t waitTicks = 0;      // ticks that its removal waits beyond the duration of the picture before
  // The frame's input time in ticks, the durations of the frames before it summed as the look-ahead
  // counts them (pulldown included); -1 when unknown, and then two ticks a frame.
  int32_t inputTicks = -1;
  uint32_t picStruct = 0;
  bool lastFrame = false;     // the last frame of its input
  bool endsStream = false;    // and of the stream: no input follows
  int32_t framesWaiting = 0;  // frames waiting in the source queue behind this one
  // The frame's look-ahead record and the committed ones after it in coding order (a copy); none when
  // the frame has no record.
  const LookaheadPictureRecord* lookahead = nullptr;
  int32_t lookaheadCount = 0;
  int32_t lookaheadDepth = 0;  // frames the look-ahead holds before coding
  int32_t meanLevel = -1;      // mean luma sample of the source; -1 when unknown
  uint32_t textureScore = 0;   // the masking pass's texture score, 0 to 100
};

inline constexpr int kRatedLookaheadSpan = 64;

// The first schedule of a set of HRD parameters that a stream signals: bits per second and buffer bits
// (a rate of 0 where it signals no such set).
struct SignalledSchedule {
  int64_t rate = 0;
  int64_t size = 0;
  bool cbr = false;
};

// The sizes of one access unit for the two buffers that a stream may signal (C.1): the NAL set's
// takes every byte of the byte stream, the VCL set's the VCL units alone, without their start codes
// (filler units, which both take, are added by the control that asks for them).
struct AccessUnitBits {
  int32_t all = 0;
  int32_t vcl = 0;
};

// The rate control's state of one picture in flight.
struct RatedPicture {
  RcPicture record;
  RcLookaheadRecord lookahead[kRatedLookaheadSpan] = {};
  RecodeDecision decision;
  int32_t qp = 0;        // the QP of the next or last coding
  int32_t attempts = 0;  // codings written and checked on the main control
  int32_t trials = 0;    // codings checked on the clone
  uint32_t fillerAccumulator = 0;
  int32_t fillerBytes = 0;
  // The picture's figures for its statistics record: the QP decided at the start, the CPB fullness of
  // the clone when it decided and of the main control when the picture was first written, the size
  // expected after the last coding pass (the written size when no estimate was made) and the size
  // written.
  int32_t decidedQp = 0;
  RcPicture plannedRecord;  // the description as StartPicture left it
  uint32_t fullnessBefore = 0;
  uint32_t fullnessAtCommit = 0;
  int32_t expectedBits = 0;
  int32_t writtenBits = 0;
  // The slices of the last written attempt with their cabac_zero_words (header units and stuffing not
  // counted), against the coding pass's slices before the size factor: the ratio the factor learns.
  int32_t writtenSliceBits = 0;
  int32_t estimatedSliceBits = 0;
  int32_t stuffingBits = 0;  // of a fixed-size intra attempt
  int32_t codingTicks = 0;   // two ticks for each picture before it in the sequence's coding order
  // The last coding pass's estimate, which the clone replays while the picture is in flight.
  bool estimated = false;
  int32_t estimatedBits = 0;
  SliceStatRecord estimatedStats = {};
  std::vector<uint8_t> qpMap;
  const uint8_t* activeQpMap = nullptr;  // the map of the coding under way, or null
  // The header units written in front of the first coding, repeated in front of every other.
  std::vector<uint8_t> headerUnits;
  int32_t headerBits = 0;
  // The auxiliary picture's bits at its last coding and the primary picture's slice bits it was coded
  // behind. A later check of the primary counts it as large as the primary's slices then are to those,
  // at most as large as it was (auxiliaryCountedBits: what the last check counted).
  int32_t auxiliaryBits = 0;
  int64_t auxiliaryPrimaryBits = 0;
  int32_t auxiliaryCountedBits = 0;
  // The auxiliary picture is coded as all skips while the primary picture, at its coarsest QP, is not.
  bool auxiliarySkipped = false;
  // Why the size check of its written coding at the coarsest QP had the picture coded as all skips;
  // kUntried while no check did.
  AllSkipCause skipCause = AllSkipCause::kUntried;

  bool SkipPicture() const { return record.reencodeStopped != 0; }
};

class SessionRateControl : public CExtAllacator {
 public:
  SessionRateControl(AllocFn alloc, FreeFn free)
      : CExtAllacator(alloc, free), arrived_(StlAllocatorT<ArrivedUnit>(alloc, free)) {}
  ~SessionRateControl() override;
  SessionRateControl(const SessionRateControl&) = delete;
  SessionRateControl& operator=(const SessionRateControl&) = delete;

  // Makes the controls for the sequence's settings, with a buffer model whose clock starts again. 0, or 2
  // when memory ran out (or RCMode is unknown). A failure on the output path, where nothing can be
  // returned, goes to `owner`'s error word.
  int Init(SequenceContext* sequence, const HostCallbacks* callbacks, int32_t reorderDelayTicks,
           IAVCEncoder* owner = nullptr);
  // The ticks by which the output of the sequence's pictures waits behind their removal beyond their place
  // in display order, counted from the first of them shown: the reordering depth, and the room that the
  // sequence's origin keeps for leading pictures that did not come (fewer frames before its first I
  // picture than the session's B pictures, frames of a pulldown shorter than its longest).
  int32_t OutputLagTicks() const {
    const int32_t firstShown = firstShownTicks_.load();
    return reorderDelayTicks_ + (firstShown != INT32_MAX ? firstShown : 0);
  }
  // The ticks from the removal of the last picture that started a buffering period to that of the next.
  int32_t TicksSinceBufferingPeriod() const { return outputTicks_ - lastBufferingPeriodTicks_; }
  // After new parameter sets with the same session: the new rates and limits take effect from the next
  // picture while the buffer's course carries over; a new RCMode makes a new control from the old buffer.
  int Reconfigure(SequenceContext* sequence);
  // Reconfigure while `picture` is under way, sent back to be coded again under the new rates (its IDR
  // picture's, raised for its written coding): the main control goes on checking it as it took it, at
  // its last resort where it had reached that.
  int ReconfigureUnder(SequenceContext* sequence, RatedPicture& picture);
  // A new sequence after a restart: display and coding order start again, the buffer's clock runs on.
  void Restart();
  void Release();
  bool active() const { return main_ != nullptr; }
  // True when the control's QPs depend on the sizes of earlier pictures (none at constant QP).
  bool PlansFromEarlierSizes() const { return main_ != nullptr && main_->PlansFromEarlierSizes(); }
  RateControl* main() { return main_; }
  const RateControl* mainControl() const { return main_; }

  // Fills the description of a picture that the loop codes; called once per picture, in coding order.
  void Describe(RatedPicture& picture, const SessionPicture& facts);
  // The picture's QP, 0 to 52 (52: coded at 51 with the halved chroma multipliers), decided on the clone
  // after the older pictures still in flight (oldest first) were given to it again.
  int32_t StartPicture(RatedPicture& picture, const RatedPicture* const* inFlight = nullptr,
                       int32_t inFlightCount = 0);
  // The QP that StartPicture is expected to decide for the picture while the older pictures in flight,
  // planned at the QPs in `earlierQps` (their descriptions in `earlier`), are still being coded: a third
  // control, re-synchronised from the main control, is given them at the last estimate the clone took
  // for a picture of their type, scaled to their QP, as their own sizes are not known yet (without a
  // size while no picture of the type was checked). The picture's own state is not touched. -1 while the main
  // control has taken no picture (the clone then keeps a course of its own, which a coding task may be
  // changing). A picture is first coded in full, never as all skips.
  int32_t ExpectedQp(const RatedPicture& picture, const RcPicture* earlier, const int32_t* earlierQps,
                     int32_t earlierCount);
  // The picture's QP map of adaptive quantisation for its QP, from the look-ahead's masking values (or its
  // weights in fixed-size intra coding); null when every macroblock takes the picture QP, as at the last
  // resort (QP 52), which codes every macroblock at 51.
  const uint8_t* QpMap(RatedPicture& picture, const int64_t* maskingValues, int32_t maskingMean,
                       const double* weights);
  // The clone's check of a coding pass's estimate: kCodeAgain with a new QP in picture.qp, else the
  // clone takes the estimate (and replays it for later pictures until the picture is committed).
  RecodeVerdict TrialCheck(RatedPicture& picture, int32_t sliceBits, int32_t largestSliceBits,
                           const SliceStatRecord* slices, const RcSliceInfo* sizes, int32_t sliceCount);
  // The job fields that the SEI writers read: the buffering-period flag and initial delays of each
  // signalled set, and the picture-timing delays (in ticks).
  void FillTiming(const RatedPicture& picture, PictureJob* job) const;
  // cabac_zero_word bytes the picture needs behind its last slice: the fewest VCL bytes that `bins`
  // allow minus the VCL bytes written. 0 for CAVLC and in fixed-size intra coding.
  int32_t CabacZeroWordBytes(uint64_t bins, int64_t vclBytes) const;
  // Stuffing bytes of a fixed-size intra picture of `pictureBits` so far (0 in every other mode).
  int32_t PaddingBytes(RatedPicture& picture, int32_t pictureBits);
  // The size of every access unit of a fixed-size intra class whose size comes from the class's table,
  // in bytes; 0 in every other mode.
  int32_t ClassUnitBytes() const;

  // A sequence that follows another one in a running session takes its rates from a bound of its IDR
  // picture's coarsest coding before that picture is coded. Until the picture is taken (EndPicture), an
  // accepted coding of it that still arrives after its removal asks `raise` (with `context`) to raise them
  // for the bits of its access unit within the seconds from the final arrival of the unit before; where
  // it does, Decide sends the picture back to be coded again under its new parameter sets, and the
  // loop applies them before RollBack.
  using RateRaise = bool (*)(void* context, int64_t bits, double seconds);
  void OfferRateRaise(RateRaise raise, void* context) {
    rateRaise_ = raise;
    rateRaiseContext_ = context;
  }
  // The auxiliary picture's bits in the access unit that the next Decide takes: a buffer of the VCL set
  // alone takes none of them, as nal_unit_type 19 is a non-VCL unit (Table 7-1).
  void CountAuxiliaryBits(RatedPicture& picture, int32_t bits) const {
    picture.record.unbufferedBits = mainCountsVcl_ ? bits : 0;
  }
  // The main control's verdict on one written attempt; picture.qp is updated for a new coding.
  // `slices` and `sizes` hold one entry per slice. Decide touches the main control only, so that a
  // later picture's coding task may go on checking on the clone meanwhile; on kCodeAgain the caller
  // stops every later picture in flight (they predicted from this one or were planned on its estimate)
  // and then calls RollBack. `withEarlierAuxiliary`: totalBits counts the auxiliary picture of an
  // earlier coding (picture.auxiliaryCountedBits), coded anew behind this attempt; where the attempt at
  // its coarsest would then break the buffer (or be coded as all skips), it is taken, and the access unit
  // is checked again, auxiliary picture and all, once that is coded (auxiliaryCountedBits is then 0).
  RecodeVerdict Decide(RatedPicture& picture, int32_t headerBits, int32_t totalBits, int64_t sliceDataBits,
                       int32_t largestSliceBits, const SliceStatRecord* slices, const RcSliceInfo* sizes,
                       int32_t sliceCount, bool withEarlierAuxiliary);
  // After kCodeAgain, with no other picture's check under way: the type's size factor takes the ratio
  // of the written slices to the coding pass's, the picture's estimate is dropped and the clone starts again
  // from the main control's course, for this picture's next coding and for the later pictures, which run
  // StartPicture again.
  void RollBack(RatedPicture& picture);
  // The accepted attempt, with every unit of the access unit but the filler; picture.fillerBytes then
  // holds the filler-data unit's bytes (its header and start code included). The type's size factor
  // moves halfway to the picture's ratio of written to estimated slices.
  void EndPicture(RatedPicture& picture, const AccessUnitBits& bits);
  // A unit that the session did not code itself, a pre-coded unit passed through or a picture of
  // compressed input, of `bits` at `qp` (below 0: the QP of the picture before): the main control
  // takes it as written, so that the buffer model, the budget and the picture-timing positions count
  // it (a VCL set its VCL part; where that is not known, `bits.vcl` is the whole unit). `inLoop` (a unit
  // passed through by the encoding loop) ends it like a coded picture, filler for the target fullness and
  // statistics record included; compressed input ends its pictures without a record and without target
  // filler. The result is the filler-data unit's bytes (framing included) that the buffer asks for behind the
  // unit. `own`, where given, holds the NAL and the VCL set's schedule of a unit that keeps the buffer its
  // own stream signals (compressed input passed through): each buffer that the stream signals takes the
  // unit on that schedule and asks for no filler, which such a unit cannot carry.
  int32_t ReportUnit(const SessionPicture& facts, const AccessUnitBits& bits, int32_t qp, bool inLoop,
                     const OwnSchedule* own = nullptr);
  // After ReportUnit of a unit whose buffering-period and picture-timing values come from this control
  // (a picture of compressed input coded again) and whose stream signals the NAL and VCL sets given: the
  // unit cannot be coded again, so a break that it makes of a buffer the control keeps as the stream
  // signals it is reported as an accepted picture's would be. A buffer of other values says nothing of
  // the stream's.
  void CheckReportedUnit(const SignalledSchedule& nal, const SignalledSchedule& vcl);
  // The HRD parameters whose first schedule the buffer model keeps for the NAL (`vcl` false) or the VCL
  // set of a stream, or null where no model keeps that set.
  const HrdParametersRecord* ModelledHrd(bool vcl) const;
  void BufferLevels(uint32_t* atStart, uint32_t* atEnd) const;
  // The stream's end: the buffer model takes the end of sequence written behind the last access unit
  // (none where the model counts none), and a break it makes is reported as a picture's would be.
  void EndStream();
  // True where the stream's sequence header signals the session's buffer model: HRD parameters beside
  // timing information. Without it their delays count clock ticks of no known length (C.1.2).
  static bool SignalsBufferModel(const SeqParameterSetRecord& sps);
  // True once a picture was accepted that breaks the buffer model the stream signals.
  bool BufferModelBroken() const { return underflowWarned_.load(); }
  // True once a picture was accepted above the fixed size of its format class.
  bool ClassSizeBroken() const { return classSizeWarned_.load(); }
  // True while the last unit the model took kept the buffer of its own stream (ReportUnit with `own`): the
  // bits still waiting came in on that buffer, which may be larger than the session's.
  bool LastUnitKeptItsOwnBuffer() const { return ownBufferLast_; }
  uint32_t FullnessAtCommit() const;
  // Seconds from the final arrival of the last picture to the removal of the next one, which a new
  // sequence's first picture must arrive in; 0 before the first picture.
  double TimeToNextRemoval() const;
  // The most bits that the buffer holds from the final arrival of the last access unit until a removal
  // `seconds` later, while the units still waiting are removed and the bits after them arrive at `rate`
  // (C.1.2): the largest fullness just before a removal, of either set where the VCL buffer runs beside the
  // model.
  int64_t MostBitsHeld(double rate, double seconds) const;

 private:
  RateControlSequence DescribeSequence(SequenceContext* sequence) const;
  // The bits of the end of sequence that the session's end writes behind the picture (write_seq_end_code
  // 1), where the picture completes the stream's last access unit, which the unit belongs to
  // (7.4.1.2.3); else 0.
  int32_t StreamEndBitsBehind(const RcPicture& r) const;
  // Describe's part for any unit, a picture of compressed input given to the model included.
  void DescribeUnit(RatedPicture& picture, const SessionPicture& facts);
  // The filler bits that the size checks left for behind the picture of `totalBits` (a minimum frame size,
  // or the buffer's filler where the picture was not coded finer for it), as the stream can carry them:
  // 0, or at least the least filler unit where the model asks for no filler of its own.
  int32_t WritablePendingFiller(const RcPicture& r, int32_t totalBits, int32_t pending);
  // Before the model takes a unit passed through (`own`, the NAL and the VCL set's schedule) right after
  // units that carry this control's timing: reports the break where the stream signals the unit's removal
  // no later than that of the unit before it, or a buffering period whose initial delay is not the time
  // that the arrivals before it leave to that removal.
  void CheckPassedThroughTiming(const OwnSchedule own[2]);
  bool HoldFirstPicture(const RatedPicture& picture, int32_t bits, int32_t roomShortfall);
  // Seconds from the final arrival of the last picture to a removal `removalDelay` ticks after that of the
  // last buffering-period picture the model has taken; 0 before the first picture.
  double TimeToRemoval(int64_t removalDelay) const;
  // The offer of OfferRateRaise taken for an accepted picture of `totalBits` that arrives after its removal.
  bool RaiseRatesFor(const RatedPicture& picture, int32_t totalBits);
  // What the last size check of `rc` found beyond the picture's limits.
  static AllSkipCause SkipCauseOfLastCheck(const RateControl& rc);
  // Sets up the VCL set's buffer when the SPS signals it beside the NAL set; `before` carries the
  // buffer's course over a settings change.
  void SetUpVclBuffer(SequenceContext* sequence, const HRD_State* before);
  void UpdateVclBuffer(int32_t vclBits);
  // The main control has taken an access unit of `bits`, filler included. Where the list of units still
  // waiting cannot grow, the owner learns that the session cannot go on.
  // `bits` as the model counts the unit, `vclBits` as the VCL buffer does.
  void NoteArrival(int64_t bits, int64_t vclBits);
  // MostBitsHeld of one set (the VCL buffer's for `vcl`, else the model's), whose last unit arrived in full
  // at `clock`, until the removal at `until`.
  int64_t MostBitsHeldFrom(double clock, double rate, double until, bool vcl) const;
  int InitQpMap(SequenceContext* sequence);
  bool FixedSizeIntra() const;
  static void BuildLookaheadSpan(RatedPicture& picture, const LookaheadPictureRecord* records, int32_t count);
  // Gives an older picture in flight to the clone again: its QP and, once coded, its estimate.
  void Replay(const RatedPicture& picture);
  static void Warn(void* context, const char* text);
  // Reports a break of the session's buffer model with the warning given, once a session, where the
  // stream signals that model (SignalsBufferModel); a model that it does not signal shapes the coding
  // and breaks no promise.
  void ReportBreak(const char* warning);
  double SizeFactor(int32_t type);

  // ExpectedQp's stand-in for a picture in flight whose size is not known yet: the last estimate that
  // the clone took for a picture of its type, at its QP.
  struct TypeEstimate {
    bool valid = false;
    int32_t qp = 0;
    int32_t bits = 0;
    SliceStatRecord stats = {};
  };
  // Gives `r`, planned at `qp`, to ExpectedQp's control at the last estimate of its type.
  void ReplayExpected(RcPicture& r, int32_t qp);

  RatedPicture reported_;  // the state of the last unit given by ReportUnit
  // The buffer that the main control keeps is the NAL set's when the SPS signals it, else the VCL
  // set's (then it counts the VCL units alone). With both, the VCL set's buffer runs beside it, for
  // the initial delays of its buffering periods.
  bool mainCountsVcl_ = false;
  bool vclBufferRuns_ = false;
  HRD_State vclBuffer_;
  int32_t startCodeBytes_ = 4;
  TypeEstimate lastEstimates_[kRcTypeRefB + 1];
  // lastEstimates_ and sizeFactors_: the clone's check may run on a coding task while the loop commits.
  std::mutex estimateMutex_;
  RateControl* main_ = nullptr;
  RateControl* clone_ = nullptr;
  RateControl* expectation_ = nullptr;  // ExpectedQp's control
  RateControl* fillerProbe_ = nullptr;  // WritablePendingFiller's control, on the output path
  std::unique_ptr<CRcCalcQuant> qpMapper_;
  SequenceContext* sequence_ = nullptr;
  const HostCallbacks* callbacks_ = nullptr;
  SizeFactors sizeFactors_;
  int32_t reorderDelayTicks_ = 0;
  // Ticks in coding order: the removal position of the next picture and that of the last picture that
  // started a buffering period. These and the first shown picture's position below are read by compressed
  // input on the host's thread while the loop may still code raw pictures.
  std::atomic<int32_t> outputTicks_{0};
  std::atomic<int32_t> lastBufferingPeriodTicks_{0};
  int32_t codingNumber_ = 0;
  // The first removal is moved later only for the stream's first picture, by its largest access unit
  // so far, until that picture has gone out.
  bool startSettled_ = false;
  int64_t startHeldBits_ = 0;
  // Display and coding numbers of the sequence's first picture; a restart begins a new sequence while
  // the buffer's clock runs on.
  bool originSet_ = false;
  int32_t displayOrigin_ = 0;
  int64_t inputOrigin_ = 0;  // input ticks of the sequence's first picture in display order
  int32_t codingOrigin_ = 0;
  // The display position of the first picture of the sequence shown that the loop coded (ticks).
  std::atomic<int32_t> firstShownTicks_{INT32_MAX};
  // The access units of the main control's buffer that may still wait for their removal, in coding order,
  // on the buffer clock of the last Init.
  struct ArrivedUnit {
    double removal = 0;  // seconds on the buffer's clock
    int64_t bits = 0;
    int64_t vclBits = 0;  // as the VCL buffer counts it, where that buffer runs beside the model
  };
  static constexpr size_t kArrivalsReserved = 256;  // four seconds of fields at 60 Hz
  std::vector<ArrivedUnit, StlAllocatorT<ArrivedUnit>> arrived_;
  IAVCEncoder* owner_ = nullptr;
  // Set by the loop's commit, read when the session ends.
  std::atomic<bool> underflowWarned_{false};
  std::atomic<bool> classSizeWarned_{false};
  // True while the last unit the model took was passed through on the buffer its own stream signals.
  bool ownBufferLast_ = false;
  // True while the last unit the model took carries this control's buffering periods and picture timing.
  bool sessionTimedLast_ = false;
  RateRaise rateRaise_ = nullptr;  // OfferRateRaise's, until the next picture is taken
  void* rateRaiseContext_ = nullptr;
  // Shared by the loop's commit and a coding task's trial check of the next picture.
  std::atomic<int32_t> lastHeaderBits_{0};
};

}  // namespace tvh
