// One encoder instance: the object behind IAVCEncoder that owns the sequence state and, while a
// session runs, every long-lived part of it.
//
// Built so far: construction, the settings operations (defaults, import, apply, update, settings file,
// performance level, parameter block), kernel selection into the instance's own dispatchers, the
// parameter sets on request, the error word and the state word, and the sequence part of Init
// (geometry, parameter sets, sequence context, look-ahead configuration).
//
// The session road: on progressive pictures and MBAFF frames in every rate-control mode, and on field
// pairs at constant QP, Init starts the
// source queue, the picture-job queue and the encoding loop, which codes the frames in the order the
// look-ahead hands them out, with the picture types, IDR pictures and reference B pictures it decided.
// Each picture goes through one function per step (lists, QP, coding and writing passes, deblocking,
// marking, assembly, output, statistics) in a picture context of the job queue, one file per stage of
// its road: the loop (video_encoder_loop.cpp) takes it in (video_encoder_intake.cpp), decides it
// (video_encoder_decision.cpp), codes it (video_encoder_coding.cpp), finishes it
// (video_encoder_finishing.cpp) and puts it out (video_encoder_output.cpp, with its statistics in
// video_encoder_statistics.cpp). The references live in the decoded picture buffer, and the composer
// puts the delimiter, parameter sets and SEI messages in front. The loop runs on the main pool with one
// mutex, one condition variable and a named state; pictures, slices and their macroblock rows are coded
// on the coding pool, and with more than one picture in flight the picture coded last goes out while the
// next one is coded. Settings updates wait for the IDR picture of their first frame. The source and
// reconstruction previews go to the host's targets.
//
// Each picture takes its QP from the session's rate control and is coded again while the control asks
// for it; the buffering-period and picture-timing SEI, the filler and the cabac_zero_words follow the
// buffer model. With more than one picture in flight a picture is checked on the clone by the loop
// before the next one's QP is decided; the next one is meanwhile coded at its expected QP, beside it or
// behind its rows, and coded again when the decision differs. When the main control sends a picture
// back at its commit, the next picture is rolled back, the picture is coded again, and the next one is
// planned and coded again behind it.
//
// Pre-coded access units pass into the stream in place of coded pictures; the side records of every unit
// are filled (video_encoder_output.cpp).
//
// With aux_format_idc above 0 every access unit carries an auxiliary (alpha) coded picture behind the
// primary one: the host's alpha plane coded as a monochrome picture with the primary's slices, types,
// QP and lists, predicting from the references' auxiliary planes (video_encoder_auxiliary.cpp).
//
// For settings that UnsupportedSessionReason() names, Init builds the sequence, releases it again and returns
// kInitNotYet, so that the interface layer fails cleanly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/deblock/row_driver.h"
#include "core/headers/composer.h"
#include "core/headers/intra_refresh.h"
#include "core/macroblock/slice_coder.h"
#include "core/refs/dpb_queue.h"
#include "core/transform/intra_pred.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "dispatch/dispatcher.h"
#include "dispatch/subpel_kernels.h"
#include "encoder/access_unit_assembler.h"
#include "encoder/auxiliary_pictures.h"
#include "encoder/avc_state.h"
#include "encoder/compressed_input.h"
#include "encoder/enc_queue.h"
#include "encoder/encoder_interface.h"
#include "encoder/precoded_unit.h"
#include "encoder/session_rate_control.h"
#include "model/lookahead_settings.h"
#include "model/picture_record.h"
#include "model/printers.h"
#include "model/sequence_context.h"
#include "platform/allocator.h"
#include "platform/cpu_features.h"
#include "platform/fork_join.h"
#include "platform/thread.h"
#include "platform/thread_pool.h"

namespace tvh::__lib_inque__ {
class src_queue_c;
class src_frame_c;
}  // namespace tvh::__lib_inque__

namespace tvh {

// Init's result while the session part is not built.
inline constexpr int kInitNotYet = -1;

// What a failure of the encoding loop names in the host's message.
inline constexpr const char kNewSequenceFailed[] = "a new sequence could not start";
inline constexpr const char kPictureFailed[] = "a picture could not be coded";
inline constexpr const char kAuxiliaryPictureFailed[] = "an auxiliary picture could not be coded";

// The lines of a frame that a picture covers for its quality: every line (shift 0), or those of one
// field (shift 1, from line `bottom`); and the pictures measured so far with it.
struct FieldLines {
  int32_t shift = 0;
  int32_t bottom = 0;
  int32_t measured = 1;
};

class CVideoEncoderAVC : public CExtAllacator, public IAVCEncoder {
 public:
  CVideoEncoderAVC(AllocFn alloc, FreeFn free, const HostCallbacks* callbacks);
  CVideoEncoderAVC(AllocFn alloc, FreeFn free);
  ~CVideoEncoderAVC() override;
  CVideoEncoderAVC(const CVideoEncoderAVC&) = delete;
  CVideoEncoderAVC& operator=(const CVideoEncoderAVC&) = delete;

  uint32_t IsInitialised() override { return state_.load(); }

  int LoadSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                       SettingsFileNames* names) override;
  int LoadSettingsList(const char* const* list, WorkingSettings* settings, PictureFormat* format,
                       SettingsFileNames* names) override;
  int SaveSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                       SettingsFileNames* names) override;
  int DefaultSettings(WorkingSettings* settings, PictureFormat* format) override;
  int ApplySettings(WorkingSettings* settings, PictureFormat* format) override;
  int GetSettings(WorkingSettings* settings, PictureFormat* format) override;
  int ImportSettings(WorkingSettings* settings, PictureFormat* format) override;
  int UpdateSettings(WorkingSettings* settings, PictureFormat* format) override;
  void GetAskedRates(RateControlSettings* rc) override;
  void SetNextSequenceIntraBits(int64_t bits) override;
  int SetParamSet(const uint8_t* data, int32_t size) override;
  int ApplyPerformanceLevel(WorkingSettings* settings, PictureFormat* format) override;

  int Init(IVideoCallback* output, int32_t payloadCapacity) override;
  int Finish() override;
  // Whether the end of sequence that Finish writes (write_seq_end_code 1) fits the stream's last access
  // unit, which it belongs to (7.4.1.2.3): always, but in a fixed-size intra class whose last unit went
  // out at the class's size.
  bool StreamEndFits() const;
  int Done() override;
  int Restart(uint32_t anchorNumber) override;
  int Stop() override;
  int Abort() override;
  int Flush() override;
  int FlushToEnd() override;
  int PutFrame(EncoderFrame* frame) override;
  void SetDecoderModuleHooks(const DecoderModuleHooks& hooks) override {
    compressedInput_.SetModuleHooks(hooks);
  }
  int GetParSets(uint8_t* buffer, int32_t* size) override;
  int GetStatistics(EncoderStatistics* statistics) override;
  int ReturnOne() override { return 1; }
  int PrintSummary(FILE* file) override;
  uint32_t TakeError(const char** what = nullptr) override {
    const uint32_t error = error_.exchange(0);
    if (what != nullptr) *what = error != 0 ? errorWhat_.load() : nullptr;
    return error;
  }
  void SetError(uint32_t error, const char* what = nullptr) override {
    errorWhat_.store(what);
    error_.store(error);
  }
  void* NewSegment() override;

  // Fills the CPU feature word for `settings`' CpuOpt, the instance's kernel tables and the CPU name.
  void SelectKernels(WorkingSettings* settings);
  const CpuFeatures& cpuFeatures() const { return cpuFeatures_; }
  const LookaheadSettings& lookaheadSettings() const { return lookahead_; }
  CAVCState* sequenceState() { return sequenceState_.get(); }
  // The reconstruction of the picture being delivered (plane origins with the sequence's pitches);
  // valid inside IVideoCallback::WritePicture.
  const PictureRecord* reconstructedPicture() const { return delivered_; }
  // The job of the picture being delivered (its type, lists and weights); valid there too.
  const PictureJob* deliveredJob() const { return deliveredJob_; }
  // The main rate control, as the picture being delivered left it; valid there too.
  const RateControl* mainRateControl() const { return rateControl_.mainControl(); }

 private:
  // The encoding thread's state; the host's thread and the encoding thread meet under loopMutex_.
  enum class LoopState { kIdle, kRunning, kStopping };

  // The encoder object and its session (video_encoder_avc.cpp).
  void Construct(const HostCallbacks* callbacks);
  // Builds the sequence: geometry, SPS, its extension, the PPS list and the sequence context.
  int BuildSequence();
  // How many pictures the session keeps in flight (the look-ahead's parallel pictures).
  uint32_t PicturesInFlight() const;
  // False, with an error message, when an alpha value of the auxiliary pictures does not fit its field.
  bool AlphaValuesFit() const;
  // Null when the session road can code these settings, else why it cannot.
  const char* UnsupportedSessionReason() const;
  // Builds the parts of the session and starts its loop: 0, or what failed.
  int StartSession();
  // Flush and FlushToEnd: the source queue marks the last frame put, as ending the stream too where
  // `streamEnds`, and every frame put is coded and delivered.
  int FlushInput(bool streamEnds);
  // The steps of StartSession: the main and coding pools with the loop's tasks; the source and job
  // queues; the composer and the assembler; the rate control, with a state per picture context.
  int StartPools();
  int StartQueues();
  int StartOutput();
  int StartRateControl();
  // Kernels, quantiser tables, slice coders and the picture buffer for the settings in force.
  int BuildCodingTools();
  // The steps of BuildCodingTools: the instance's kernel tables and quantiser tables; the preview
  // buffer and converter; the decoded picture buffer.
  int BuildKernelsAndTables();
  int BuildPreviewTools();
  int BuildPictureBuffer();
  // After new parameter sets: the sequence context and the coding tools again.
  int RefreshSequence();
  // Stops the loop and lets go of every part of the session.
  void ReleaseSession();

  // The encoding loop and the pictures in flight (video_encoder_loop.cpp).
  // Forks the loop (and the intake with several pictures in flight) on the main pool: 0 or -1.
  int StartLoop();
  // Has the loop stop, aborting the source queue, and waits for it and the intake.
  void StopLoop();
  // The encoding loop: starts each picture behind the marking of the one before, codes it on the coding
  // pool, and puts the pictures out in coding order.
  void EncodingLoop();
  // A pre-coded unit in place of the context's picture, once the pictures in flight are out.
  void PassThroughJob(PictureContext& context);
  // Starts the context's picture and its coding; a field pair's first field is coded, marked and put
  // out here.
  void BeginPicture(PictureContext& context);
  // Counts the context's picture in flight and puts out the ones before it that need not stay.
  void PutOutEarlier(const PictureContext& context);
  // At the loop's end: the jobs taken ahead go back, and the loop is idle.
  void EndLoop();
  // The picture in flight at `position`, 0 the oldest.
  PictureContext& InFlight(int32_t position);
  // True when every picture in flight is coded behind the rows of the ones before.
  bool InFlightPipelined();
  // Joins the coding of the oldest picture in flight and puts it out; a picture sent back at its commit
  // is coded again, and the later ones behind it.
  void FinishOldest();
  // The same for every picture in flight.
  void FinishInFlight();
  // Assembly, output and statistics of a coded and marked picture; its job goes back to the queue.
  // `laterInFlight`: the pictures in flight were started after it. True when the picture had to be
  // coded again and they were stopped: CodeRolledBackPicture then codes each again.
  bool FinishPictureJob(PictureContext& context, bool laterInFlight = false);
  // Plans a rolled-back picture, at `position` among the pictures in flight, again behind the ones
  // before it, and forks its coding.
  void CodeRolledBackPicture(PictureContext& context, int32_t position);

  // Intake (video_encoder_intake.cpp).
  // Takes jobs from the job queue ahead of the loop.
  void IntakeLoop();
  // The next job to start; puts the oldest picture in flight out meanwhile when the loop would otherwise
  // wait, unless it holds it for the next job. Null when the loop must end.
  PictureJob* NextJob();
  // Under loopMutex_: whether the loop, with no job to start, keeps the oldest picture in flight until
  // the next job comes.
  bool HoldsOldestForNextJob() const;
  // Before the job's picture starts: a settings update that starts at it (its IDR picture, once the
  // pictures in flight are out), the changes that apply while the session runs, a new segment.
  // False where the new sequence could not be built (the error word is set): the loop cannot go on.
  bool ApplySequenceChanges(PictureJob& job);
  // Ends the loop from within after a failure: the frames waiting are dropped, and the host's calls
  // waiting on the loop return.
  void StopAfterFailure();
  // The rates that the sequence an IDR picture starts is to signal: an update's (`update`), or those in
  // force, against the time its IDR picture has behind the bits of the sequence before.
  RateControlSettings NewSequenceRates(bool update, bool afterFlush);
  // Raises `rc`, the rates of the sequence that `next` starts after the one of `before`, where they cannot
  // bring its IDR picture of `idrBits` in within the `seconds` it has behind the bits still waiting, with
  // a buffer that holds those bits and the arrivals of its longest picture. True when raised.
  bool RaiseToCarryIdr(const RateControlSettings& before, const WorkingSettings& next,
                       RateControlSettings* rc, int64_t idrBits, double seconds);
  // The rate control's offer for a new sequence's IDR picture whose written coding at its coarsest still
  // arrives after its removal (`context`: the encoder): the rates in force raised for the `bits` it takes
  // within `seconds`, kept in raisedIdrRates_ for RollBackRated. False where they cannot be raised.
  static bool RaiseRatesForWrittenIdr(void* context, int64_t bits, double seconds);
  // The rate control's roll-back of the context's picture, sent back, with nothing else being coded: the
  // rates raised for its IDR picture take effect first, in its SPS and in the buffer model.
  void RollBackRated(PictureContext& context);

  // Decision (video_encoder_decision.cpp).
  // The reconstruction's frame store, the PPS, the reference lists with their weights, the marking.
  int StartPicture(PictureContext& context);
  // The steps of StartPicture: the PPS of the picture's type; an idr_pic_id apart from that of a unit
  // passed through just before; the intra-refresh band; the reference lists and their identities (an
  // inter picture without references becomes an I picture).
  PicParameterSetRecord* SelectPps(const PictureJob& job) const;
  void KeepIdrPicIdApart(PictureJob& job);
  void MoveRefreshBand(PictureContext& context);
  void BuildReferenceLists(PictureContext& context);
  // A non-zero identity per frame store, the same in both lists, for the deblocking filter.
  uint32_t PictureId(const PictureRecord* record);
  // Before the context's picture starts: a picture that estimates explicit weights reads the statistics
  // of its references and rewrites their weighted copies, so every picture still being coded that may
  // read them is waited for: those that are references or estimate weights themselves.
  void AwaitWeightSources(const PictureContext& context);
  // True when the job's picture estimates explicit weights (a fade, with weighted prediction for its type).
  bool EstimatesWeights(const PictureJob& job) const;
  // After the picture's start: its QP, and its coding forked, behind the rows of the pictures still in
  // flight where it may, else behind their end.
  void StartCoding(PictureContext& context);
  // Under a rate control, starts the coding ahead of the decision where the picture runs beside the
  // newest picture in flight or behind its rows: true when it did.
  bool StartedAhead(PictureContext& context);
  // At constant QP: the marking held, and the picture readied to code once behind the rows of the
  // newest picture in flight, once every slice of that one runs.
  void PrepareBehindRows(PictureContext& context);
  // Before a coding that later pictures may wait on row by row: no row ready, no slice started, and
  // the QP map for the picture's QP.
  void PrepareRowCoding(PictureContext& context);
  // True when the context's picture can be finished row by row while it is coded: progressive frames
  // without auxiliary pictures, in slices of whole rows.
  bool FinishRowsPicture(const PictureContext& context) const;
  // True when, besides, the next picture may start behind its rows: several pictures in flight on the
  // coding pool, at constant QP without a buffer model.
  bool PipelinedPicture(const PictureContext& context) const;
  // Under a rate control, true when the context's picture may be coded while `earlier` (the newest
  // picture in flight) is still coded: it does not predict from it.
  bool RunsBeside(const PictureContext& context, const PictureContext& earlier) const;
  // Under a rate control, true when the context's picture predicts from `earlier` (the newest picture in
  // flight) and may be coded behind its rows: that picture's coding is checked by the loop.
  bool RunsBehind(const PictureContext& context, const PictureContext& earlier) const;
  // Codes the context's picture at the QP the rate control is expected to decide, beside the newest
  // picture in flight; once that one is coded the QP is decided, and the picture is coded again when
  // the decision differs.
  // With `behindRows` the picture predicts from that one and its rows wait on the rows they read.
  void StartCodingAhead(PictureContext& context, bool behindRows);
  // The QP that the rate control is expected to decide for the context's picture, the pictures in
  // flight not yet committed taken at their planned QPs; negative for none.
  int32_t ExpectedQpOf(PictureContext& context);
  // Forks the coding ahead at that QP, coded once; its rows wait on those of `readRows` when given.
  void ForkAtExpectedQp(PictureContext& context, int32_t expectedQp, PictureContext* readRows);
  // The picture QP: constant QP takes the settings' QP of the picture type. DescribePicture gives the
  // rate control the picture's facts, in coding order; PlanPicture has the clone decide, the pictures
  // still in flight given to it again.
  void DecidePictureQp(PictureContext& context);
  void DescribePicture(PictureContext& context);
  void PlanPicture(PictureContext& context);
  // The rate-control states of the first `count` pictures in flight that have no written attempt yet,
  // the oldest first, which the clone replays before a decision, into `rated` (room for
  // kMaxPicturesInFlight): their number.
  int32_t UncommittedInFlight(int32_t count, const RatedPicture** rated);
  // The job's QP, last-resort and all-skip words from the picture's rate-control state.
  void ApplyRatedQp(PictureContext& context);
  // The picture's adaptive-quantisation map for its QP, from the look-ahead's masking values.
  void PrepareQpMap(PictureContext& context);

  // Coding (video_encoder_coding.cpp).
  // The coding of the context's picture as its own pool task (run here without a pool), and the wait
  // for it.
  void ForkPictureCoding(PictureContext& context, bool checkOnMain);
  void JoinPictureCoding(PictureContext& context);
  // Returns once every slice task of the context's picture has started.
  void AwaitSlicesStarted(PictureContext& context);
  // Forks the context's coding at its decided QP, coded once and checked when the loop joins it.
  void ForkCheckedLater(PictureContext& context);
  // Joins the context's coding; a coding whose check is due then has it on the clone, and is coded
  // again while the clone asks for it, after the coding of `reader` (a picture that read its rows) is
  // joined. False when the picture was coded again.
  bool CompleteCoding(PictureContext& context, PictureContext* reader = nullptr);
  // The coding and writing passes and the deblocking of the context's picture; each coding is checked
  // on the main control when `checkOnMain`, else on the clone.
  void CodeAndDeblock(PictureContext& context, bool checkOnMain);
  // Codes the picture at the rate control's QP, and again while the control asks for it: with one
  // picture in flight the main control checks the written access unit, otherwise the clone checks the
  // coded size.
  template <typename Sample>
  void CodeUnderRateControl(PictureContext& context, bool checkOnMain);
  // The clone's check of the coded size of the context's coding.
  RecodeVerdict TrialCheck(PictureContext& context);
  // The slices' statistics of the coding in the context, for the rate control.
  void CollectSliceStatistics(const PictureContext& context, std::vector<SliceStatRecord>* stats,
                              std::vector<RcSliceInfo>* sizes);
  // The coding and writing passes over the picture's slices.
  template <typename Sample>
  void CodePicture(PictureContext& context);
  // What every coding of a picture of `job` shares: parameter sets, kernels, tables, the context's
  // macroblock records and the job's frame lists with their weights.
  void FillSlicePicture(PictureContext& context, const PictureJob& job, SlicePicture* picture);
  // The context's slices over `picture`: coded, and written behind their rows.
  void RunPicturePasses(PictureContext& context, PictureJob& job, const SlicePicture& picture);

  // Finishing (video_encoder_finishing.cpp).
  // Deblocking as the slice headers say, then the border padding of the reconstruction.
  template <typename Sample>
  void DeblockPicture(PictureContext& context);
  // The same for the picture `record` of `job`, coded under `sps`.
  template <typename Sample>
  void DeblockPictureOf(PictureContext& context, PictureJob& job, PictureRecord* record,
                        const SpsRecord& sps);
  // The deblocking description of the context's picture from its slice headers.
  template <typename Sample>
  void DescribeDeblocking(PictureContext& context, PictureJob& job, PictureRecord* record,
                          const SpsRecord& sps, deblock::DeblockPictureDesc* desc);
  // Its slices: planes, filter offsets, QP offsets and the identities of their list entries.
  template <typename Sample>
  void DescribeDeblockSlices(PictureContext& context, const PictureJob& job, PictureRecord* record);
  // Starts the row finisher of a picture finished row by row, and hangs it on the slices.
  template <typename Sample>
  void StartRowFinisher(PictureContext& context);
  // Files the reconstruction as a reference (marking commands, sliding window) or frees its store.
  void MarkReferences(PictureContext& context);
  // The same once the coding of a picture not marked at its start is complete (its check due on the
  // clone done).
  void MarkCodedPicture(PictureContext& context);

  // Output (video_encoder_output.cpp).
  // Writes the picture's header units once, in coding order, and keeps them for every coding.
  void WriteHeaderUnits(PictureContext& context);
  // Writes the context's access unit for the coding in it: header units, slices, cabac_zero_words and
  // stuffing. False when the writer failed.
  bool AssembleAttempt(PictureContext& context);
  // Writes the context's slices as NAL units into `out`, each slice's size into `sizes` (one entry per
  // slice already) and the largest into `largest` where it is larger: the CABAC bins of them all.
  uint64_t WriteSliceUnits(PictureContext& context, BitWriter* out, std::vector<RcSliceInfo>* sizes,
                           int32_t* largest);
  // The main control's check of the written attempt.
  RecodeVerdict CommitAttempt(PictureContext& context);
  // Header units and slice NAL units into the context's access unit; a picture that the main control
  // sends back is coded again first, after the coding of the later pictures in flight has been stopped
  // (`laterInFlight`). True when they must then be coded again.
  bool AssemblePicture(PictureContext& context, bool laterInFlight = false);
  // The steps of AssemblePicture: the main control's check of a picture coded while others were in
  // flight, which codes it again until the control takes it (true when the later pictures were stopped
  // for it); the end of the picture on the rate control with the filler and trailing units behind it;
  // the buffer levels around it into the statistics.
  bool CommitInCodingOrder(PictureContext& context, bool laterInFlight);
  void EndAccessUnit(PictureContext& context);
  void RecordBufferLevels();
  // The access unit to the output: 0, or 1 when refused.
  int OutputPicture(PictureContext& context);
  // The picture's presentation number behind those of the sequences before its own.
  void StampPresentation(const PictureJob& job);
  // Copies the frame's source and reconstruction into the preview targets the host gave with it.
  void DeliverPreviews(PictureContext& context);
  template <typename Sample>
  void FillPreview(const Sample* const planes[3], const int32_t strides[3], PreviewPicture* preview);
  // A frame that carries a pre-coded access unit: the unit goes out in place of a coded picture (the
  // job queue makes the next picture an IDR picture). 0, or 1 when the output refused it.
  int PassThroughPicture(PictureContext& context);
  // The steps of PassThroughPicture: the unit written into the context's access unit (0, or non-zero
  // when refused); the unit and its filler on the rate control; the unit in the statistics.
  int WritePassedThroughUnit(PictureContext& context);
  void ReportPassedThroughUnit(PictureContext& context);
  void CountPassedThroughUnit(const PictureJob& job, int32_t bytes);

  // Statistics (video_encoder_statistics.cpp).
  // Timing, statistics, quality and previews of the picture just coded (previews once the frame is
  // complete: not for the first field of a pair).
  void FinishPicture(PictureContext& context);
  // The picture's time, size and QPs into the statistics; the second field's time runs from here.
  void CountPicture(PictureContext& context);
  // The QP_Y of every macroblock of the picture as written, before an auxiliary picture takes the
  // context's records.
  void CollectMacroblockQps(PictureContext& context);
  // PSNR of the picture just coded against its source, into the statistics.
  void MeasureQuality(PictureContext& context);
  // The squared errors of the planes that the picture covers, on the lines of `lines`.
  void MeasureSquaredErrors(const PictureContext& context, const FieldLines& lines, uint64_t sse[3]);
  // The PSNR of the picture and of the sequence from those errors, into the statistics.
  void RecordPsnr(const FieldLines& lines, const uint64_t sse[3]);
  // The lines of the frame that the picture covers, and how many pictures the quality means count with
  // it; reads the frame count under the statistics mutex.
  FieldLines FieldLinesOf(const PictureContext& context) const;
  // SSIM of the luma plane just coded against its source, into the statistics.
  void MeasureSsim(PictureContext& context);

  // Field pictures and MBAFF frames (video_encoder_fields.cpp).
  // Codes, marks and puts out the first field of the context's frame job, then starts and codes the
  // second field, which the loop marks and finishes like a frame.
  void CodeFieldPair(PictureContext& context);
  // Marks, assembles, finishes and puts out the first field of the context's pair.
  void PutOutFirstField(PictureContext& context);
  // The identity of a list entry: its frame store's, and for a field twice that plus its parity.
  uint32_t ReferenceId(const PictureRecord* record);
  // MBAFF frames: the identities of the field lists of both parities.
  void FillMbaffListIds(PictureContext& context);
  // The slice picture of a field (its lines, rows and field lists) or of an MBAFF frame (field lists,
  // the look-ahead's luma plane for the pair decision).
  void DescribeStructure(PictureContext& context, SlicePicture* picture);
  // Rows, pair addressing and field list identities of the deblocking.
  void DescribeDeblockStructure(PictureContext& context, deblock::DeblockPictureDesc* desc);
  // The frame whose store holds a field record (the record itself for a frame).
  static const PictureRecord* FrameOf(const PictureRecord* record);

  // Compressed input (video_encoder_compressed.cpp): a frame of aux-info kind 1 through the re-encode engine,
  // and the engine's drain at the session's stop.
  int PutCompressedFrame(EncoderFrame* frame, bool* rawPictureFollows);
  int StopCompressedInput();
  CompressedInputSession CompressedSession();

  // Auxiliary (alpha) pictures (video_encoder_auxiliary.cpp).
  // True when the sequence carries an auxiliary coded picture in every access unit.
  bool HasAuxiliaryPictures() const;
  // Settings with auxiliary pictures that the session road cannot code yet; false without them.
  bool AuxiliaryNotYet() const;
  // The monochrome parameter set the auxiliary pictures are coded under, and one record per context.
  int BuildAuxiliaryTools();
  // What the intake of alpha planes reads on the host's thread, taken before the loop starts.
  void StartAuxiliaryIntake();
  // Keeps the alpha plane of a frame about to be put with input index `inputIndex` (host thread); false
  // when memory ran out.
  bool KeepAlphaPlane(const EncoderFrame& frame, int32_t inputIndex);
  // Forgets the alpha plane of a frame the source queue refused.
  void DropAlphaPlane(int32_t inputIndex);
  // Forgets every alpha plane still waiting: the frames were dropped with the sequence.
  void DropAlphaPlanes();
  // After the lists of the context's picture are built: its alpha plane, and views of its
  // reconstruction and of its references onto their auxiliary planes, as they stand now.
  void StartAuxiliaryPicture(PictureContext& context);
  // Codes the auxiliary picture of the context's primary picture and appends its slices to the access
  // unit; the primary picture's slices must be in the access unit already.
  void CodeAuxiliaryPicture(PictureContext& context);
  // Codes the auxiliary picture behind the primary one within the buffer model; true when the pictures
  // in flight behind it were stopped for a new coding of the primary picture.
  bool CodeAuxiliaryUnderRateControl(PictureContext& context, bool laterInFlight);
  // The auxiliary picture's bits that the check of the primary picture's attempt now written counts.
  int32_t CountedAuxiliaryBits(const RatedPicture& rated) const;
  // PSNR (and SSIM with CalcQuality 2 or more) of the auxiliary picture, into the statistics.
  void MeasureAuxiliaryQuality(PictureContext& context);

  HostCallbacks callbacks_;
  PrinterTable printers_;  // the host's printers for the source queue
  std::atomic<uint32_t> state_{0};
  IVideoCallback* output_ = nullptr;
  int32_t payloadCapacity_ = 0;
  uint8_t* payload_ = nullptr;  // aligned block of payloadCapacity_ bytes
  EncodedPicture encodedPicture_;
  OwnedPtr<CAVCState> sequenceState_;
  EncoderStatistics statistics_;
  mutable std::mutex statisticsMutex_;
  SequenceContext sequenceContext_;
  bool sequenceContextBuilt_ = false;
  std::atomic<uint32_t> error_{0};
  std::atomic<const char*> errorWhat_{nullptr};  // set before error_, read after it
  uint8_t* parameterBlock_ = nullptr;            // 4096 bytes once stored
  int32_t parameterBlockSize_ = 0;
  int32_t framesPut_ = 0;
  LookaheadSettings lookahead_;
  uint16_t lookaheadCosts_[64] = {};
  std::atomic<uint32_t> newSegment_{0};  // set by NewSegment, taken by the next IDR picture
  uint32_t segmentCounter_ = 0;
  CpuFeatures cpuFeatures_{};
  CSIMDDispatcher dispatcher8_;
  CSIMDDispatcher_16bit dispatcher16_;
  SubPelKernels subPelKernels_;

  // Session.
  __lib_inque__::src_queue_c* sourceQueue_ = nullptr;
  transform::IntraPredKernels intraKernels_{};
  transform::ResidualKernels residualKernels_{};
  transform::QuantTables quantTables_{};
  bool quantTablesReady_ = false;
  AlignedBuffer<uint8_t> previewSamples_;  // three packed planes of the visible size
  colour::ConverterContext* previewConverter_ = nullptr;
  deblock::DeblockKernels deblockKernels_{};
  // The picture jobs and contexts, and the decoded picture buffer (frame stores, lists, marking,
  // weights and padding).
  OwnedPtr<CEncQueue> jobQueue_;
  OwnedPtr<CComposer> composer_;   // the header units in front of each picture
  AccessUnitAssembler assembler_;  // the frame's data for the composer, trailing units, side records
  passthrough::PassThroughState passThroughState_;
  AlignedBuffer<uint8_t> ssimPlane_;  // the reconstructed luma at the source's pitch
  SessionRateControl rateControl_{allocFn(), freeFn()};
  std::vector<RatedPicture> ratedPictures_;  // the rate control's state per picture context
  // The look-ahead records of the picture whose QP is being decided, copied from the source queue.
  LookaheadPictureRecord lookaheadSpan_[kRatedLookaheadSpan];
  // Of the coding being checked, one entry per slice: on the main control (by the loop, or by the coding
  // task with one picture in flight) and on the clone (by the coding task while the loop commits).
  std::vector<SliceStatRecord> sliceStats_;
  std::vector<RcSliceInfo> sliceSizes_;
  std::vector<SliceStatRecord> trialStats_;
  std::vector<RcSliceInfo> trialSizes_;
  int64_t sliceDataBits_ = 0;
  int64_t vclBits_ = 0;  // the slice units of the last attempt without their start codes
  int32_t largestSliceBits_ = 0;
  // The intra-refresh band of the sequence context and the lock of the pre-coded picture hand-over; the
  // denoiser's thresholds for the settings' strengths.
  HandOverState handOver_;
  transform::Denoiser denoiser_{};
  OwnedPtr<CDPBQueue> pictureBuffer_;
  static constexpr int32_t kMaxFrameStores = 64;
  const FrameStore* frameStores_[kMaxFrameStores] = {};  // by identity - 1
  int32_t frameStoreCount_ = 0;
  const PictureRecord* delivered_ = nullptr;  // the reconstruction of the picture being output
  const PictureJob* deliveredJob_ = nullptr;
  // Finish's end of the sequence.
  BitWriter unitScratch_;
  BitWriter accessUnit_;
  bool writersOpen_ = false;
  OwnedPtr<SharedThreadPool> mainPool_;    // the loop and the intake
  OwnedPtr<SharedThreadPool> codingPool_;  // pictures, slices; none with NumThreads 1
  OwnedPtr<ForkJoin> loopTasks_;
  std::deque<PictureJob*> readyJobs_;  // taken by the intake, not yet started
  // The pictures started and not yet out, in coding order on consecutive contexts of the job queue's
  // ring: the oldest's index and their count (loop thread only).
  static constexpr int32_t kMaxPicturesInFlight = 16;
  int32_t inFlightOldest_ = 0;
  int32_t inFlightCount_ = 0;
  size_t jobsAhead_ = 1;
  bool intakeRunning_ = false;
  std::mutex loopMutex_;
  std::condition_variable loopCondition_;
  LoopState loopState_ = LoopState::kIdle;
  int32_t framesAccepted_ = 0;  // frames the source queue took
  int32_t framesCoded_ = 0;     // frames coded and delivered (or refused by the output)
  bool flushing_ = false;       // the host waits in Flush for every frame put to be coded
  // The fields of the pictures coded in the sequence (a frame two, a field picture one). Written by the
  // encoding thread; the host's thread reads it for the decoding floor of compressed input.
  std::atomic<uint32_t> fieldsCoded_{0};
  bool outputFailed_ = false;
  bool updateIdrRequested_ = false;    // the pending update's first frame was put with an IDR request
  int64_t nextSequenceIntraBits_ = 0;  // the next sequence's IDR picture at its coarsest coding
  bool flushed_ = false;               // a flush ended the sequence: the next IDR picture starts one
  int64_t startTime_ = 0;              // microseconds, at Init
  // Rates raised for the IDR picture being coded, from its written size, until RollBackRated applies them.
  bool idrRatesRaised_ = false;
  RateControlSettings raisedIdrRates_;
  // ApplySequenceChanges holds sequenceMutex_ while the pictures in flight are finished.
  std::atomic<bool> finishingUnderSequenceLock_{false};
  // Held by the encoding thread around each picture and by the host's thread while it reads or parks
  // settings, so that parameter sets never change under a picture in flight.
  std::mutex sequenceMutex_;
  // The re-encode engine of compressed input, and the decoding number (fields) at which the raw pictures
  // of the current sequence start, after the compressed ones before them.
  CompressedInputPath compressedInput_{allocFn(), freeFn()};
  int32_t decodingOrigin_ = 0;
  // The fields beyond two a frame that a pulldown added to the decoding times of the sequences before the
  // current one, and those of the pictures put out so far (which compressed input reads on the host's
  // thread while the encoding loop may still put pictures out).
  int32_t decodingRepeatOrigin_ = 0;
  std::atomic<int32_t> decodingRepeatEnd_{0};
  // Presentation numbers (fields) restart with every sequence that a flush begins (a restart after an
  // abort numbers on from its anchor): the origin they then run on from, and the end of the last frame put
  // out.
  int32_t presentationOrigin_ = 0;
  int32_t presentationEnd_ = 0;
  // The fields beyond two a frame that the pictures shown before the origin lasted, where the look-ahead's
  // own count starts again behind compressed input.
  int32_t presentationRepeatOrigin_ = 0;
  // The unit put out last came from compressed input: the unit that ends the stream takes its times. Set
  // on the host's thread by compressed input, cleared by the encoding loop.
  std::atomic<bool> compressedLast_{false};
  // The bytes of the last access unit that the encoding loop put out, for the end of sequence behind it.
  int64_t lastUnitBytes_ = 0;
  AuxiliaryPictures auxiliary_;
};

// Builds an instance over the pair (both or neither; the C library's otherwise) and, when given, the
// host's callbacks; null when memory ran out or a part failed to build. DestroyEncoderInstance frees it.
IAVCEncoder* CreateVideoEncoderAVC(AllocFn alloc, FreeFn free, const HostCallbacks* callbacks);

}  // namespace tvh
