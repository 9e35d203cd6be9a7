// The rate control of one encoding session: the main and the clone control, the re-coding decision
// with its size factors, the buffer-model values that the buffering-period and picture-timing SEI carry,
// the filler after each picture and the cabac_zero_words of clause 7.4.2.10.
//
// The loop drives it per picture:
//   1. StartPicture: the clone, re-synchronised from the main control, decides the QP.
//   2. The header units are written; the buffering-period and picture-timing values come from here
//      (FillTiming), computed on the main control before it takes the picture.
//   3. After the slices of an attempt: CabacZeroWordBytes, then Decide. kCodeAgain returns to the
//      coding pass with the new QP (every later picture in flight is re-planned: the clone is
//      re-synchronised at its next StartPicture); SkipPicture() then says whether the next attempt is
//      coded as all skips.
//   4. EndPicture on the accepted attempt: the buffer model takes the picture and FillerBytes() gives the
//      filler-data unit to append.
// Until Init succeeds (constant QP without any size limit) the object stands aside: StartPicture
// returns the constant QP of the type and Decide accepts every picture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/headers/composer.h"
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
  bool bufferingPeriod = false;  // IDR pictures, and I pictures when the parameter sets are repeated
  int32_t displayNumber = 0;     // frames, input order
  int32_t durationTicks = 2;     // two ticks a frame
  uint32_t picStruct = 0;
  bool lastFrame = false;
  const LookaheadPictureRecord* lookahead = nullptr;  // the frame's record; null when it has none
  int32_t lookaheadDepth = 0;                         // frames the look-ahead holds before coding
};

class SessionRateControl : public CExtAllacator {
 public:
  SessionRateControl(AllocFn alloc, FreeFn free) : CExtAllacator(alloc, free) {}
  ~SessionRateControl() override;
  SessionRateControl(const SessionRateControl&) = delete;
  SessionRateControl& operator=(const SessionRateControl&) = delete;

  // Makes the controls for the sequence's settings. 0, or 2 when memory ran out (or RCMode is unknown).
  int Init(SequenceContext* sequence, const HostCallbacks* callbacks, int32_t reorderDelayTicks);
  // After new parameter sets with the same session: the new rates and limits take effect from the next
  // picture while the buffer's course carries over; a new RCMode makes a new control from the old buffer.
  int Reconfigure(SequenceContext* sequence);
  // A new sequence after a restart: display and coding order start again, the buffer's clock runs on.
  void Restart();
  void Release();
  bool active() const { return main_ != nullptr; }
  RateControl* main() { return main_; }

  // The picture's QP, 0 to 52 (52: coded at 51 with the halved chroma multipliers).
  int32_t StartPicture(const SessionPicture& picture);
  // The picture's QP map of adaptive quantisation for picture QP `qp` (a picture coded at 52 takes 51),
  // from the look-ahead's masking values (or its weights in fixed-size intra coding); null when every
  // macroblock takes the picture QP.
  const uint8_t* QpMap(int32_t qp, const int64_t* maskingValues, int32_t maskingMean, const double* weights);
  // The job fields that the SEI writers read: the buffering-period flag and initial delays of the main
  // control, and the picture-timing delays (in ticks).
  void FillTiming(PictureJob* job) const;
  // Writes the picture's buffering-period (at its buffering periods) and picture-timing SEI units when
  // the SPS signals an HRD and the stream carries SEI; nothing otherwise.
  void WriteTimingSei(BitWriter* scratch, BitWriter* output);
  // cabac_zero_word bytes the picture needs behind its last slice: the fewest VCL bytes that `bins`
  // allow minus the VCL bytes written. 0 for CAVLC and in fixed-size intra coding.
  int32_t CabacZeroWordBytes(uint64_t bins, int64_t vclBytes) const;
  // Stuffing bytes of a fixed-size intra picture of `pictureBits` so far (0 in every other mode).
  int32_t PaddingBytes(int32_t pictureBits);

  // The main control's verdict on one coded attempt. `qp` is updated for a new coding.
  // `slices` and `sizes` hold one entry per slice.
  RecodeVerdict Decide(int32_t headerBits, int32_t totalBits, int64_t sliceDataBits, int32_t largestSliceBits,
                       const SliceStatRecord* slices, const RcSliceInfo* sizes, int32_t sliceCount,
                       int32_t* qp);
  bool SkipPicture() const { return picture_.reencodeStopped != 0; }
  int32_t codingPasses() const { return attempts_; }
  // The accepted attempt of `totalBits` (every unit of the access unit so far).
  void EndPicture(int32_t totalBits);
  // Bytes of the filler-data unit after the accepted picture (its header and start code included).
  int32_t FillerBytes() const { return fillerBytes_; }
  void BufferLevels(uint32_t* atStart, uint32_t* atEnd) const;
  uint32_t FullnessBefore() const { return fullnessBefore_; }
  uint32_t FullnessAtCommit() const;

 private:
  RateControlSequence DescribeSequence(SequenceContext* sequence) const;
  int InitQpMap(SequenceContext* sequence);
  void BuildLookaheadSpan(const LookaheadPictureRecord* record);
  static void Warn(void* context, const char* text);

  RateControl* main_ = nullptr;
  CComposer composer_{allocFn(), freeFn()};
  std::unique_ptr<CRcCalcQuant> qpMapper_;
  std::vector<uint8_t> qpMap_;
  PictureJob job_;
  bool seiReady_ = false;
  RateControl* clone_ = nullptr;
  SequenceContext* sequence_ = nullptr;
  const HostCallbacks* callbacks_ = nullptr;
  RecodeDecision decision_;
  SizeFactors sizeFactors_;
  RcPicture picture_;
  static constexpr int kLookaheadSpan = 64;
  RcLookaheadRecord lookahead_[kLookaheadSpan] = {};
  int32_t qp_ = 0;
  int32_t decidedQp_ = 0;
  int32_t attempts_ = 0;
  uint32_t fillerAccumulator_ = 0;
  int32_t fillerBytes_ = 0;
  int32_t paddingBytes_ = 0;
  int32_t reorderDelayTicks_ = 0;
  // Ticks in coding order: the removal position of the next picture and that of the last picture that
  // started a buffering period.
  int32_t outputTicks_ = 0;
  int32_t lastBufferingPeriodTicks_ = 0;
  int32_t codingNumber_ = 0;
  // Display and coding numbers of the sequence's first picture; a restart begins a new sequence while
  // the buffer's clock runs on.
  int32_t displayOrigin_ = -1;
  int32_t codingOrigin_ = 0;
  uint32_t fullnessBefore_ = 0;
  bool underflowWarned_ = false;
};

}  // namespace tvh
