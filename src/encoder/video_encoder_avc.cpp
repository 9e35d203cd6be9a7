// The encoder object: construction, the settings operations, kernel selection, the start and end of a
// session, and the host's calls between. The road of each picture starts in video_encoder_loop.cpp.
#include "encoder/video_encoder_avc.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "colour/convert/converter.h"
#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_writer.h"
#include "dispatch/kernel_types.h"
#include "encoder/enc_queue.h"
#include "encoder/lookahead_config.h"
#include "encoder/session_clock.h"
#include "encoder/summary_report.h"
#include "lookahead/source_queue.h"
#include "model/settings_file.h"
#include "model/time_stamp_delays.h"
#include "settings/performance.h"

namespace tvh {

namespace {

constexpr int32_t kParameterBlockCapacity = 4096;

// The CPU name of the selected kernels: the first whose feature bit the masked word has.
struct CpuName {
  uint32_t flag;
  const char* name;
};
constexpr CpuName kCpuNames[] = {{0x800000, "AVX2"}, {0x200000, "AVX"}, {0x40000, "SSE4.1"},
                                 {0x20000, "SSSE3"}, {0x8000, "SSE3"},  {0x2000, "SSE2"},
                                 {0x10000, "SSE"},   {0x20, "MMX"},     {0x200, "AMD MMX+"}};

}  // namespace

CVideoEncoderAVC::CVideoEncoderAVC(AllocFn alloc, FreeFn free, const HostCallbacks* callbacks)
    : CExtAllacator(alloc, free) {
  Construct(callbacks);
}

CVideoEncoderAVC::CVideoEncoderAVC(AllocFn alloc, FreeFn free) : CExtAllacator(alloc, free) {
  Construct(nullptr);
}

void CVideoEncoderAVC::Construct(const HostCallbacks* callbacks) {
  try {
    sequenceState_ = MakeOwned<CAVCState>(allocator(), allocFn(), freeFn());
  } catch (const std::bad_alloc&) {
    sequenceState_ = nullptr;
  }
  if (!sequenceState_) {
    SetError(1);
    return;
  }
  if (callbacks != nullptr) {
    callbacks_ = *callbacks;
    // A block must go back to the heap that made it: a lone allocation or free function is dropped, and
    // the record names the pair the instance really uses.
    callbacks_.malloc = allocFn();
    callbacks_.free = freeFn();
  }
  // The reference kernels until the settings choose a CPU level.
  cpu_features_init(&cpuFeatures_);
  dispatcher8_.Init(cpuFeatures_, 1);
  dispatcher16_.Init(cpuFeatures_, 1);
  subPelKernels_.Init(cpuFeatures_, 1);
}

CVideoEncoderAVC::~CVideoEncoderAVC() {
  ReleaseSession();
  sequenceState_.reset();
  Free(parameterBlock_);
}

// ---------------------------------------------------------------------------------------------------
// Settings

int CVideoEncoderAVC::LoadSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                                       SettingsFileNames* names) {
  return tvh::LoadSettingsFile(path, settings, format, names);
}

int CVideoEncoderAVC::LoadSettingsList(const char* const* list, WorkingSettings* settings,
                                       PictureFormat* format, SettingsFileNames* names) {
  return tvh::LoadSettingsList(list, settings, format, names);
}

int CVideoEncoderAVC::SaveSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                                       SettingsFileNames* names) {
  return tvh::SaveSettingsFile(path, settings, format, names);
}

int CVideoEncoderAVC::DefaultSettings(WorkingSettings* settings, PictureFormat* format) {
  return tvh::DefaultSettings(settings, format);
}

int CVideoEncoderAVC::ImportSettings(WorkingSettings* settings, PictureFormat* format) {
  if (!sequenceState_) return kImportNullRecord;
  // The import repeats its passes until one changes nothing, so a second import of its result would
  // leave the record unchanged: the result is the import's own.
  return sequenceState_->ImportSettings(settings, format);
}

int CVideoEncoderAVC::ApplySettings(WorkingSettings* settings, PictureFormat* format) {
  // A running session changes its settings through UpdateSettings, at an IDR picture; storing them
  // here would change what the loop reads under parameter sets already written.
  if (state_.load() == 1) return -1;
  if (ImportSettings(settings, format) < 0) return -1;
  SelectKernels(settings);
  return sequenceState_->SetSettings(settings, format);
}

int CVideoEncoderAVC::GetSettings(WorkingSettings* settings, PictureFormat* format) {
  if (!sequenceState_) return -1;
  std::lock_guard<std::mutex> lock(sequenceMutex_);
  return sequenceState_->GetSettings(settings, format);
}

int CVideoEncoderAVC::UpdateSettings(WorkingSettings* settings, PictureFormat* format) {
  if (ImportSettings(settings, format) < 0) return -1;
  std::lock_guard<std::mutex> lock(sequenceMutex_);
  if (state_.load() != 1) return sequenceState_->SetPendingSettings(settings, 0, framesPut_);
  // Not yet: a change of the sample format or of the coding structure that the look-ahead follows
  // needs the source queue rebuilt; such an update is refused rather than applied halfway.
  const WorkingSettings& c = sequenceState_->settings();
  const WorkingSettings& n = *settings;
  if (n.ChromaFormat != c.ChromaFormat || n.BitDepthLuma != c.BitDepthLuma ||
      n.BitDepthChroma != c.BitDepthChroma || n.InterlaceMode != c.InterlaceMode ||
      n.MaxIntraPeriod != c.MaxIntraPeriod || n.AuxFormatIdc != c.AuxFormatIdc ||
      n.BFramesCount != c.BFramesCount || n.BFramesReference != c.BFramesReference ||
      n.PyramidCoding != c.PyramidCoding || n.leadingBFrames != c.leadingBFrames) {
    return -1;
  }
  // An update that changes nothing leaves the stream as it is: no IDR picture, no new parameter sets. Its
  // rates are those the host asked for, which the sequence in force may signal raised.
  if (!sequenceState_->pending() && n.rc == sequenceState_->askedRates()) {
    auto asked = std::make_unique<WorkingSettings>(n);
    asked->rc = c.rc;
    if (*asked == c) return 0;
  }
  // The update starts with the next frame put, which is made an IDR picture: the pictures before it in
  // coding order finish under the parameter sets in force, and the loop applies the update at that IDR
  // picture, when nothing else is in flight.
  updateIdrRequested_ = false;
  return sequenceState_->SetPendingSettings(settings, 0, sourceQueue_->GetInputCount());
}

void CVideoEncoderAVC::GetAskedRates(RateControlSettings* rc) {
  if (!sequenceState_ || rc == nullptr) return;
  std::lock_guard<std::mutex> lock(sequenceMutex_);
  *rc = sequenceState_->askedRates();
}

void CVideoEncoderAVC::SetNextSequenceIntraBits(int64_t bits) {
  std::lock_guard<std::mutex> lock(sequenceMutex_);
  nextSequenceIntraBits_ = bits;
}

int CVideoEncoderAVC::SetParamSet(const uint8_t* data, int32_t size) {
  if (data == nullptr || size < 1 || size > kParameterBlockCapacity) return -1;
  if (parameterBlock_ == nullptr) {
    parameterBlock_ = static_cast<uint8_t*>(AllocateZeroed(kParameterBlockCapacity));
    if (parameterBlock_ == nullptr) return 2;
    sequenceContext_.settingsInfoBlock = parameterBlock_;
  }
  std::memcpy(parameterBlock_, data, static_cast<size_t>(size));
  parameterBlockSize_ = size;
  sequenceContext_.settingsInfoSize = static_cast<uint32_t>(size);
  return 0;
}

int CVideoEncoderAVC::ApplyPerformanceLevel(WorkingSettings* settings, PictureFormat* format) {
  if (settings == nullptr || format == nullptr) return -2;
  if (settings->performanceLock != 0 || !settings::ApplyPerformanceLevel(settings, *format)) return 1;
  sequenceState_->ImportSettings(settings, format);
  return 0;
}

void CVideoEncoderAVC::SelectKernels(WorkingSettings* settings) {
  const int32_t level = std::clamp(settings->CpuOpt, 0, 9);
  cpu_features_init(&cpuFeatures_);
  cpu_features_detect(&cpuFeatures_, dispatch::kCpuLevelMasks[level]);
  dispatcher8_.Init(cpuFeatures_, level);
  dispatcher16_.Init(cpuFeatures_, level);
  subPelKernels_.Init(cpuFeatures_, level);
  const char* name = "Plain-C";
  for (const CpuName& entry : kCpuNames) {
    if ((cpuFeatures_.flags & entry.flag) != 0) {
      name = entry.name;
      break;
    }
  }
  std::memset(settings->cpuName, 0, sizeof(settings->cpuName));
  std::strncpy(settings->cpuName, name, sizeof(settings->cpuName) - 1);
}

// ---------------------------------------------------------------------------------------------------
// Session

int CVideoEncoderAVC::BuildSequence() {
  CAVCState& state = *sequenceState_;
  state.ComputeGeometry();
  state.BuildSps();
  state.BuildSpsExtension();
  if (const int result = state.BuildPpsList(); result != 0) return result;
  if (const int result = state.BuildSequenceContext(&sequenceContext_); result != 0) return result;
  sequenceContextBuilt_ = true;
  if (parameterBlock_ != nullptr) {
    sequenceContext_.settingsInfoBlock = parameterBlock_;
    sequenceContext_.settingsInfoSize = static_cast<uint32_t>(parameterBlockSize_);
  }
  return 0;
}

int CVideoEncoderAVC::Init(IVideoCallback* output, int32_t payloadCapacity) {
  if (!sequenceState_) return 2;
  if (state_.load() == 1) return -1;  // a session runs already
  output_ = output;
  {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    statistics_ = EncoderStatistics{};
  }
  encodedPicture_ = EncodedPicture{};
  presentationOrigin_ = presentationEnd_ = presentationRepeatOrigin_ = 0;
  compressedLast_ = false;
  lastUnitBytes_ = 0;
  payloadCapacity_ = payloadCapacity;
  if (payloadCapacity > 0) {
    payload_ = static_cast<uint8_t*>(AllocAligned(allocator(), static_cast<size_t>(payloadCapacity), true));
    if (payload_ == nullptr) return 2;
  }
  if (const int result = BuildSequence(); result != 0) return result;
  const WorkingSettings& s = sequenceState_->settings();
  ConfigureLookahead(*sequenceState_, lookaheadCosts_, PicturesInFlight(), &lookahead_);
  // The session's display numbers start below 0 by its leading B pictures; a flush before the first
  // sequence has shown all of them lets the next sequence follow the last frame shown, with no gap.
  presentationEnd_ = -static_cast<int32_t>(LeadingPictureFields(s));
  if (!AlphaValuesFit()) {
    ReleaseSession();
    return -1;
  }
  if (const char* reason = UnsupportedSessionReason(); reason != nullptr) {
    if (callbacks_.err_printf != nullptr) callbacks_.err_printf("H.264/AVC Error: %s", reason);
    ReleaseSession();
    return kInitNotYet;
  }
  {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    statistics_.pictureRate =
        static_cast<double>(s.video.TimeScale) / static_cast<double>(std::max(s.video.NumUnitsInTick, 1));
  }
  startTime_ = NowMicroseconds();
  StartAuxiliaryIntake();
  if (const int result = StartSession(); result != 0) {
    ReleaseSession();
    return result;
  }
  state_.store(1);
  return 0;
}

uint32_t CVideoEncoderAVC::PicturesInFlight() const {
  const WorkingSettings& s = sequenceState_->settings();
  uint32_t parallel = static_cast<uint32_t>(s.NumParallelPics);
  if (parallel == 0) {
    const int32_t threads = s.NumThreads > 0 ? s.NumThreads : static_cast<int32_t>(cpuFeatures_.cpuCount);
    parallel = threads > 31 ? 4 : threads > 15 ? 3 : threads > 2 ? 2 : 1;
  }
  // Pictures coded behind the rows of the ones before (constant QP on progressive frames without
  // auxiliary pictures) keep one more in flight, so that a B picture runs beside its anchors while the
  // oldest picture goes out. The look-ahead holds a frame more for it.
  if (parallel > 1 && s.NumThreads != 1 && s.rc.RCMode == 0 && s.InterlaceMode == 0 && s.AuxFormatIdc <= 0)
    ++parallel;
  return parallel;
}

bool CVideoEncoderAVC::AlphaValuesFit() const {
  const WorkingSettings& s = sequenceState_->settings();
  if (s.AuxFormatIdc <= 0) return true;
  // alpha_opaque_value and alpha_transparent_value are written in bit_depth_aux + 1 bits: a value
  // that does not fit would go out as another one.
  const int32_t top = (1 << (std::clamp(s.BitDepthAux, 8, 12) + 1)) - 1;
  if (s.AlphaOpaqueValue < 0 || s.AlphaOpaqueValue > top || s.AlphaTransparentValue < 0 ||
      s.AlphaTransparentValue > top) {
    if (callbacks_.err_printf != nullptr)
      callbacks_.err_printf("H.264/AVC Error: alpha values must lie in 0..%d for %d-bit auxiliary pictures.",
                            top, s.BitDepthAux);
    return false;
  }
  return true;
}

const char* CVideoEncoderAVC::UnsupportedSessionReason() const {
  const WorkingSettings& s = sequenceState_->settings();
  if (s.ChromaFormat == 0) return "4:0:0 pictures cannot be coded.";
  if (AuxiliaryNotYet()) return "auxiliary pictures are coded only at 8 bits beside 8-bit primary pictures.";
  // Reconstructions hold one sample size for all planes.
  if (s.BitDepthLuma != s.BitDepthChroma) return "luma and chroma must have the same bit depth.";
  return nullptr;
}

int CVideoEncoderAVC::StartSession() {
  if (const int result = BuildCodingTools(); result != 0) return result;
  BitWriterOpen(&unitScratch_, 1 << 10, allocFn(), freeFn());
  BitWriterOpen(&accessUnit_, 1 << 10, allocFn(), freeFn());
  writersOpen_ = true;
  if (unitScratch_.bufferStart == nullptr || accessUnit_.bufferStart == nullptr) return 2;
  if (const int result = StartPools(); result != 0) return result;
  if (const int result = StartQueues(); result != 0) return result;
  if (const int result = StartOutput(); result != 0) return result;
  if (const int result = StartRateControl(); result != 0) return result;
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    framesAccepted_ = 0;
    framesCoded_ = 0;
    fieldsCoded_ = 0;
    outputFailed_ = false;
  }
  return StartLoop();
}

int CVideoEncoderAVC::BuildCodingTools() {
  if (const int result = BuildKernelsAndTables(); result != 0) return result;
  if (const int result = BuildPreviewTools(); result != 0) return result;
  if (const int result = BuildPictureBuffer(); result != 0) return result;
  if (jobQueue_) {
    if (const int result = jobQueue_->RebuildContexts(); result != 0) return result;
  }
  if (composer_) {
    if (const int result = composer_->Init(&sequenceContext_); result != 0) return result;
  }
  if (const int result = InitAirAndHandOver(&handOver_, &sequenceContext_, &denoiser_, &cpuFeatures_);
      result != 0)
    return result;
  return BuildAuxiliaryTools();
}

int CVideoEncoderAVC::BuildKernelsAndTables() {
  const CAVCState& state = *sequenceState_;
  const SpsRecord& sps = state.sps();
  transform::InitIntraPredKernels(&intraKernels_, &cpuFeatures_);
  transform::InitResidualKernels(&residualKernels_, &cpuFeatures_);
  // At the level SelectKernels chose; a rebuild in a running session leaves the table as it is.
  dispatcher16_.SelectBitDepth(static_cast<int>(std::max(sps.BitDepthLuma(), sps.BitDepthChroma())) > 8
                                   ? static_cast<int>(std::max(sps.BitDepthLuma(), sps.BitDepthChroma()))
                                   : 10);
  if (!quantTablesReady_) {
    if (transform::AllocQuantTables(&quantTables_, allocFn()) != 0) {
      transform::FreeQuantTables(&quantTables_, freeFn());  // the blocks obtained before the failure
      return 2;
    }
    quantTablesReady_ = true;
  }
  // The tables follow the lists a decoder applies, those of the first PPS, which every slice uses.
  transform::ScalingLists lists;
  transform::EffectiveListsInUse(sps, state.ppsList(), &lists);
  transform::BuildQuantTablesFromLists(&quantTables_, lists, true);
  transform::FillQuantRoundingTables(&quantTables_, &state.settings());
  deblock::InitDeblockKernels(deblockKernels_, &cpuFeatures_);
  return 0;
}

int CVideoEncoderAVC::BuildPreviewTools() {
  const CAVCState& state = *sequenceState_;
  const SpsRecord& sps = state.sps();
  const size_t bytes = sps.HighBitDepth() ? 2 : 1;
  const PlaneGeometry& visibleLuma = state.lumaGeometry();
  const PlaneGeometry& visibleChroma = state.chromaGeometry();
  const size_t previewSize = static_cast<size_t>(visibleLuma.width) * visibleLuma.height +
                             2 * static_cast<size_t>(visibleChroma.width) * visibleChroma.height;
  if (!previewSamples_.Allocate(allocator(), previewSize * bytes, false)) return 2;
  if (previewConverter_ == nullptr) previewConverter_ = colour::ConverterCreate(nullptr);
  return previewConverter_ != nullptr ? 0 : 2;
}

int CVideoEncoderAVC::BuildPictureBuffer() {
  // The picture buffer is made again with the parameter sets: its stores follow the reference count and
  // whether weighted copies are kept. New parameter sets come with an IDR picture, which lets go of
  // every reference anyway.
  delivered_ = nullptr;
  pictureBuffer_.reset();
  frameStoreCount_ = 0;
  pictureBuffer_ = MakeOwned<CDPBQueue>(allocator(), allocFn(), freeFn());
  if (!pictureBuffer_) return 2;
  // Pictures finished row by row hold the stores they let go of until they are out: one store more.
  const int32_t parallel = std::max(lookahead_.parallelPictures, 1);
  const int32_t inFlight = parallel > 1 ? parallel + 1 : parallel;
  pictureBuffer_->UseKernels(&dispatcher8_, &dispatcher16_);
  return pictureBuffer_->Init(&sequenceContext_, static_cast<uint32_t>(inFlight));
}

int CVideoEncoderAVC::StartPools() {
  // The loop (and, with several pictures in flight, the intake of jobs) runs on the main pool; slices
  // and pictures are coded on the coding pool. NumThreads 1 makes no coding pool: everything is coded
  // on the loop's thread.
  const WorkingSettings& s = sequenceState_->settings();
  const int32_t parallel = std::max(lookahead_.parallelPictures, 1);
  const int32_t cpus = static_cast<int32_t>(std::max<uint32_t>(cpuFeatures_.cpuCount, 1));
  try {
    mainPool_ = MakeOwned<SharedThreadPool>(allocator(), 1, parallel > 1 ? 2 : 1, cpus);
    if (!mainPool_) return 2;
    if (mainPool_->TakeError() != 0) return -1;
    if (s.NumThreads != 1) {
      codingPool_ = MakeOwned<SharedThreadPool>(allocator(), 1, s.NumThreads > 1 ? s.NumThreads : 0, cpus);
      if (!codingPool_) return 2;
      if (codingPool_->TakeError() != 0) return -1;
    }
  } catch (const std::bad_alloc&) {
    return 2;
  }
  loopTasks_ = MakeOwned<ForkJoin>(allocator(), mainPool_.get(), 10);
  // The fork-join object fails only for want of memory.
  if (!loopTasks_ || loopTasks_->TakeError() != 0) return 2;
  return 0;
}

int CVideoEncoderAVC::StartQueues() {
  const int32_t parallel = std::max(lookahead_.parallelPictures, 1);
  sourceQueue_ = __lib_inque__::CreateSrcQueue(allocFn(), freeFn());
  if (sourceQueue_ == nullptr) return 2;
  jobQueue_ = MakeOwned<CEncQueue>(allocator(), allocFn(), freeFn());
  if (!jobQueue_) return 2;
  if (const int result = jobQueue_->Init(&sequenceContext_, sequenceState_.get(), sourceQueue_,
                                         codingPool_.get(), parallel, cpuFeatures_.cpuCount);
      result != 0)
    return result;
  __lib_inque__::SourceQueueServices services;
  services.kernels8 = &dispatcher8_;
  services.kernels16 = &dispatcher16_;
  printers_ = PrinterTable{callbacks_.err_printf, callbacks_.wrn_printf, callbacks_.inf_printf};
  services.printers = &printers_;
  return sourceQueue_->Init(&lookahead_, 0, services);
}

int CVideoEncoderAVC::StartOutput() {
  composer_ = MakeOwned<CComposer>(allocator(), allocFn(), freeFn());
  if (!composer_) return 2;
  if (const int result = composer_->Init(&sequenceContext_); result != 0) return result;
  composer_->SetWarning(callbacks_.wrn_printf);
  assembler_.Init(&sequenceContext_, composer_.get());
  passThroughState_ = passthrough::PassThroughState{};
  return 0;
}

int CVideoEncoderAVC::StartRateControl() {
  // A picture shown after pictures coded later waits for the reordering depth: two ticks a frame, more
  // for the longer frames of a pulldown.
  const int32_t reorderTicks = __lib_inque__::PulldownFields(
      2 * static_cast<int32_t>(sequenceState_->sps().vui.max_num_reorder_frames),
      sequenceState_->settings().pulldownMode);
  if (const int result = rateControl_.Init(&sequenceContext_, &callbacks_, reorderTicks, this); result != 0)
    return result;
  try {
    ratedPictures_ = std::vector<RatedPicture>(static_cast<size_t>(std::max(lookahead_.parallelPictures, 1)));
  } catch (const std::bad_alloc&) {
    return 2;
  }
  return 0;
}

int CVideoEncoderAVC::RefreshSequence() {
  if (sequenceContextBuilt_) {
    sequenceState_->ReleaseSequenceContext(&sequenceContext_);
    sequenceContextBuilt_ = false;
  }
  if (const int result = sequenceState_->BuildSequenceContext(&sequenceContext_); result != 0) return result;
  sequenceContextBuilt_ = true;
  return BuildCodingTools();
}

void CVideoEncoderAVC::ReleaseSession() {
  StopLoop();
  rateControl_.Release();
  if (sourceQueue_ != nullptr) {
    sourceQueue_->Abort();
    sourceQueue_->Done();
    __lib_inque__::DestroySrcQueue(sourceQueue_);
    sourceQueue_ = nullptr;
  }
  jobQueue_.reset();
  composer_.reset();
  DropAlphaPlanes();
  auxiliary_.contexts.clear();
  auxiliary_.motion.clear();
  ReleaseHandOverLock(&handOver_);
  loopTasks_.reset();
  codingPool_.reset();
  mainPool_.reset();
  delivered_ = nullptr;
  pictureBuffer_.reset();
  frameStoreCount_ = 0;
  previewSamples_.Release();
  if (previewConverter_ != nullptr) {
    colour::ConverterDestroy(previewConverter_);
    previewConverter_ = nullptr;
  }
  if (quantTablesReady_) {
    transform::FreeQuantTables(&quantTables_, freeFn());
    quantTablesReady_ = false;
  }
  if (writersOpen_) {
    BitWriterClose(&unitScratch_, freeFn());
    BitWriterClose(&accessUnit_, freeFn());
    writersOpen_ = false;
  }
  if (sequenceContextBuilt_) {
    sequenceState_->ReleaseSequenceContext(&sequenceContext_);
    sequenceContextBuilt_ = false;
  }
  if (payload_ != nullptr) {
    FreeAligned(allocator(), payload_);
    payload_ = nullptr;
  }
  encodedPicture_.payload = nullptr;
}

int CVideoEncoderAVC::Finish() {
  StopLoop();
  if (output_ == nullptr || !writersOpen_) return 0;
  // Only what was never delivered goes out: the end of the sequence when asked for and where the last unit
  // leaves it room (StreamEndFits), else nothing.
  BitWriterReset(&accessUnit_);
  const WorkingSettings& s = sequenceState_->settings();
  const bool streamEnd = framesPut_ > 0 && s.WriteEOS == 1;
  if (streamEnd && StreamEndFits()) {
    WriteEndOfSequence(&unitScratch_, &accessUnit_, s.AnnexB != 0, 1);
    if (rateControl_.active()) rateControl_.EndStream();
  } else if (streamEnd && callbacks_.wrn_printf != nullptr) {
    callbacks_.wrn_printf(
        "H.264/AVC Warning: no end of sequence follows the last picture: its access unit went out at the "
        "fixed size of its format class before the session knew that it ended the stream.");
  }
  // Behind compressed input the unit goes out at the time of the input's last unit, not of the last raw
  // picture before it.
  if (compressedLast_) {
    const EncodedPicture& last = compressedInput_.lastUnit();
    encodedPicture_.presentationTime = last.presentationTime;
    encodedPicture_.decodingTime = last.decodingTime;
    encodedPicture_.presentationRepeats = last.presentationRepeats;
    encodedPicture_.decodingRepeats = last.decodingRepeats;
  }
  encodedPicture_.data = accessUnit_.bufferStart;
  encodedPicture_.size = BitWriterBytes(&accessUnit_);
  // The unit carries no picture and starts no sequence, whatever the last picture's record said.
  encodedPicture_.pictureType = kPictureTypeNone;
  encodedPicture_.sequenceStart = 0;
  encodedPicture_.groupBlockPresent = 0;
  if (encodedPicture_.size > 0) output_->WritePicture(&encodedPicture_);
  return 0;
}

bool CVideoEncoderAVC::StreamEndFits() const {
  // The stream's last picture leaves room for the end of sequence where the session knows that it is the
  // last when it stuffs it (the look-ahead marks it at Done's flush); a frame that an attached host put,
  // or the last before a flush or an abort, went out at the class's size.
  const int32_t classBytes = rateControl_.active() ? rateControl_.ClassUnitBytes() : 0;
  if (classBytes <= 0) return true;
  const int64_t lastBytes = compressedLast_ ? compressedInput_.lastPictureBytes() : lastUnitBytes_;
  return lastBytes + EndOfSequenceUnitBytes(sequenceState_->settings().AnnexB != 0 ? 1 : 0) <= classBytes;
}

int CVideoEncoderAVC::Done() {
  // A stream that breaks the buffer model it signals, or the fixed size of its format class, was not
  // delivered as asked: the session fails.
  const bool modelBroken =
      rateControl_.active() && (rateControl_.BufferModelBroken() || rateControl_.ClassSizeBroken());
  ReleaseSession();
  compressedInput_.Destroy();
  if (sequenceState_) sequenceState_->FreePpsList();
  state_.store(2);
  return modelBroken ? 1 : 0;
}

int CVideoEncoderAVC::Restart(uint32_t anchorNumber) {
  if (state_.load() != 1 || sourceQueue_ == nullptr) return 0;
  StopLoop();
  ConfigureLookahead(*sequenceState_, lookaheadCosts_, static_cast<uint32_t>(lookahead_.parallelPictures),
                     &lookahead_);
  // A queue that could not be rebuilt leaves no session to go on with: the caller ends it.
  if (const int32_t result = sourceQueue_->Reconfigure(&lookahead_, anchorNumber); result != 0) return result;
  DropAlphaPlanes();
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kRunning;
    // Frames the aborted loop never took are gone with the queue's reset.
    framesAccepted_ = framesCoded_;
  }
  // Decoding numbers go on rising over the sequences and the compressed input between them,
  decodingOrigin_ =
      std::max(decodingOrigin_ + static_cast<int32_t>(fieldsCoded_.load()), compressedInput_.nextDecoding());
  decodingRepeatOrigin_ = decodingRepeatEnd_;
  // and the presentation times run on behind the compressed pictures shown before: the new sequence's
  // leading B pictures, shown below its origin, first.
  const auto leadingFields = static_cast<int32_t>(LeadingPictureFields(sequenceState_->settings()));
  const int32_t afterCompressed = compressedInput_.presentationEnd() + leadingFields;
  // Behind compressed pictures the look-ahead counts the fields its frames repeat from 0 again: they run on
  // after those that the compressed pictures' times counted.
  if (compressedInput_.framesOutput() > 0 && afterCompressed >= presentationOrigin_)
    presentationRepeatOrigin_ = compressedInput_.repeatFields();
  presentationOrigin_ = std::max(presentationOrigin_, afterCompressed);
  fieldsCoded_ = 0;  // the new sequence starts with its parameter sets, at an IDR picture
  rateControl_.Restart();
  jobQueue_->Abort();
  return StartLoop();
}

int CVideoEncoderAVC::Stop() {
  StopLoop();
  return StopCompressedInput();
}

int CVideoEncoderAVC::Abort() {
  return 0;
}

int CVideoEncoderAVC::Flush() {
  return FlushInput(false);
}

int CVideoEncoderAVC::FlushToEnd() {
  return FlushInput(true);
}

int CVideoEncoderAVC::FlushInput(bool streamEnds) {
  if (state_.load() != 1 || sourceQueue_ == nullptr) return 0;
  {
    // The loop puts out the last picture in flight, which it otherwise holds for the next job.
    std::lock_guard<std::mutex> lock(loopMutex_);
    flushing_ = true;
  }
  loopCondition_.notify_all();
  sourceQueue_->Flush(streamEnds);
  // Waits on the frame counts themselves, so that no wake-up can be lost: the loop notifies after every
  // coded frame and when it ends.
  std::unique_lock<std::mutex> lock(loopMutex_);
  loopCondition_.wait(
      lock, [this] { return framesCoded_ >= framesAccepted_ || loopState_ != LoopState::kRunning; });
  flushing_ = false;
  // The next sequence numbers its frames from 0 again; its presentation times run on behind this one's.
  presentationOrigin_ = presentationEnd_;
  lock.unlock();
  std::lock_guard<std::mutex> sequenceLock(sequenceMutex_);
  flushed_ = true;
  return 0;
}

int CVideoEncoderAVC::GetParSets(uint8_t* buffer, int32_t* size) {
  if (size == nullptr || !sequenceState_) return -1;
  const int32_t capacity = *size;
  CAVCState& state = *sequenceState_;
  std::lock_guard<std::mutex> lock(sequenceMutex_);
  // In a session the parameter sets in force are written as they stand: the loop reads them.
  if (state_.load() != 1) {
    state.ComputeGeometry();
    state.BuildSps();
    state.BuildSpsExtension();
    if (state.BuildPpsList() != 0) {
      *size = -1;
      return -1;
    }
  }
  BitWriter scratch;
  BitWriter out;
  BitWriterOpen(&scratch, 1000, allocFn(), freeFn());
  BitWriterOpen(&out, 1000, allocFn(), freeFn());
  int result = 0;
  if (scratch.bufferStart == nullptr || out.bufferStart == nullptr) {
    *size = -1;
    result = -1;
  } else {
    WriteSeqParameterSet(&scratch, &out, &state.sps(), 1);
    for (const PpsRecord* pps = state.ppsList(); pps != nullptr; pps = pps->next) {
      WritePicParameterSet(&scratch, &out, &state.sps(), pps, 1);
    }
    const int32_t n = static_cast<int32_t>(BitWriterBitsWritten(&out) / 8);
    if (BitWriterFailed(&out)) {
      result = -1;
    } else if (buffer == nullptr) {
      result = -2;
    } else if (capacity >= n) {
      std::memcpy(buffer, out.bufferStart, static_cast<size_t>(n));
    } else {
      result = 2;
    }
    *size = n;
  }
  BitWriterClose(&scratch, freeFn());
  BitWriterClose(&out, freeFn());
  return result;
}

int CVideoEncoderAVC::GetStatistics(EncoderStatistics* statistics) {
  if (statistics == nullptr) return -2;
  {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    *statistics = statistics_;
  }
  statistics->elapsedTime /= 1000;
  statistics->encodingTime /= 1000;
  return 0;
}

int CVideoEncoderAVC::PrintSummary(FILE* file) {
  if (file == nullptr) return 1;
  EncoderStatistics statistics;
  GetStatistics(&statistics);
  // PrintProgress 2 or more turns the text summary into one table row.
  const int mode = sequenceState_ ? sequenceState_->settings().PrintProgress : 0;
  return WriteSummaryReport(file, statistics, mode, 0);
}

void* CVideoEncoderAVC::NewSegment() {
  // The next IDR picture starts the segment; the first PPS keeps naming the one SPS (id 0) that is written.
  newSegment_.store(1);
  ++segmentCounter_;
  return sequenceState_ ? sequenceState_->ppsList() : nullptr;
}

}  // namespace tvh
