#include "encoder/video_encoder_avc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "colour/convert/converter.h"
#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_writer.h"
#include "core/macroblock/picture_passes.h"
#include "core/refs/half_sample_planes.h"
#include "dispatch/kernel_types.h"
#include "encoder/enc_queue.h"
#include "encoder/lookahead_config.h"
#include "encoder/summary_report.h"
#include "lookahead/source_queue.h"
#include "model/settings_file.h"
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

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Squared error of a plane: bands of 16 rows in 8-wide columns through the dispatcher's SseW8 kernel
// (an even number of rows a call, at most 16 × 8 squares of 10-bit differences, which fit its 32 bits),
// the columns right of the last full column and an odd last row sample by sample.
template <typename Sample, typename SseW8Fn>
uint64_t MeasurePlaneSse(SseW8Fn sseW8, const Sample* source, int32_t sourcePitch, const Sample* recon,
                         int32_t reconPitch, int32_t width, int32_t height) {
  constexpr int32_t kBandRows = 16;
  const int32_t blockWidth = width & ~7;
  uint64_t sum = 0;
  for (int32_t y = 0; y < height; y += kBandRows) {
    const int32_t rows = std::min(kBandRows, height - y);
    const int32_t pairedRows = rows & ~1;
    const Sample* s = source + static_cast<ptrdiff_t>(y) * sourcePitch;
    const Sample* r = recon + static_cast<ptrdiff_t>(y) * reconPitch;
    if (pairedRows > 0) {
      for (int32_t x = 0; x < blockWidth; x += 8)
        sum += sseW8(s + x, r + x, sourcePitch, reconPitch, pairedRows);
    }
    for (int32_t k = 0; k < rows; ++k) {
      const Sample* sr = s + static_cast<ptrdiff_t>(k) * sourcePitch;
      const Sample* rr = r + static_cast<ptrdiff_t>(k) * reconPitch;
      for (int32_t x = k < pairedRows ? blockWidth : 0; x < width; ++x) {
        const int64_t d = static_cast<int64_t>(sr[x]) - static_cast<int64_t>(rr[x]);
        sum += static_cast<uint64_t>(d * d);
      }
    }
  }
  return sum;
}

double PsnrFromSse(int32_t bitDepth, double samples, double sse) {
  if (sse <= 0.1 || samples <= 0.1) return 120.0;
  const double peak = static_cast<double>((1 << bitDepth) - 1);
  return 10.0 * std::log10(peak * peak * samples / sse);
}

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
  if (MutexInit(&statisticsMutex_) != 0) {
    SetError(1);
    return;
  }
  statisticsMutexReady_ = true;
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
  if (statisticsMutexReady_) MutexDestroy(&statisticsMutex_);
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
  // An update that changes nothing leaves the stream as it is: no IDR picture, no new parameter sets.
  if (!sequenceState_->pending() && n == c) return 0;
  // The update starts with the next frame put, which is made an IDR picture: the pictures before it in
  // coding order finish under the parameter sets in force, and the loop applies the update at that IDR
  // picture, when nothing else is in flight.
  updateIdrRequested_ = false;
  return sequenceState_->SetPendingSettings(settings, 0, sourceQueue_->GetInputCount());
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
  MutexLock(&statisticsMutex_);
  statistics_ = EncoderStatistics{};
  MutexUnlock(&statisticsMutex_);
  encodedPicture_ = EncodedPicture{};
  presentationOrigin_ = presentationEnd_ = 0;
  payloadCapacity_ = payloadCapacity;
  if (payloadCapacity > 0) {
    payload_ = static_cast<uint8_t*>(AllocAligned(allocator(), static_cast<size_t>(payloadCapacity), true));
    if (payload_ == nullptr) return 2;
  }
  if (const int result = BuildSequence(); result != 0) return result;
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
  ConfigureLookahead(*sequenceState_, lookaheadCosts_, parallel, &lookahead_);

  if (s.AuxFormatIdc > 0) {
    // alpha_opaque_value and alpha_transparent_value are written in bit_depth_aux + 1 bits: a value
    // that does not fit would go out as another one.
    const int32_t top = (1 << (std::clamp(s.BitDepthAux, 8, 12) + 1)) - 1;
    if (s.AlphaOpaqueValue < 0 || s.AlphaOpaqueValue > top || s.AlphaTransparentValue < 0 ||
        s.AlphaTransparentValue > top) {
      if (callbacks_.err_printf != nullptr)
        callbacks_.err_printf(
            "H.264/AVC Error: alpha values must lie in 0..%d for %d-bit auxiliary pictures.", top,
            s.BitDepthAux);
      ReleaseSession();
      return -1;
    }
  }
  if (const char* reason = UnsupportedSessionReason(); reason != nullptr) {
    if (callbacks_.err_printf != nullptr) callbacks_.err_printf("H.264/AVC Error: %s", reason);
    ReleaseSession();
    return kInitNotYet;
  }
  MutexLock(&statisticsMutex_);
  statistics_.pictureRate =
      static_cast<double>(s.video.TimeScale) / static_cast<double>(std::max(s.video.NumUnitsInTick, 1));
  MutexUnlock(&statisticsMutex_);
  startTime_ = NowMicroseconds();
  StartAuxiliaryIntake();
  if (const int result = StartSession(); result != 0) {
    ReleaseSession();
    return result;
  }
  state_.store(1);
  return 0;
}

const char* CVideoEncoderAVC::UnsupportedSessionReason() const {
  const WorkingSettings& s = sequenceState_->settings();
  if (s.ChromaFormat == 0) return "4:0:0 pictures cannot be coded.";
  if (AuxiliaryNotYet()) return "auxiliary pictures are coded only at 8 bits beside 8-bit primary pictures.";
  // Reconstructions hold one sample size for all planes.
  if (s.BitDepthLuma != s.BitDepthChroma) return "luma and chroma must have the same bit depth.";
  return nullptr;
}

int CVideoEncoderAVC::BuildCodingTools() {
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
  const size_t bytes = sps.HighBitDepth() ? 2 : 1;
  const PlaneGeometry& visibleLuma = state.lumaGeometry();
  const PlaneGeometry& visibleChroma = state.chromaGeometry();
  const size_t previewSize = static_cast<size_t>(visibleLuma.width) * visibleLuma.height +
                             2 * static_cast<size_t>(visibleChroma.width) * visibleChroma.height;
  if (!previewSamples_.Allocate(allocator(), previewSize * bytes, false)) return 2;
  if (previewConverter_ == nullptr) previewConverter_ = colour::ConverterCreate(nullptr);
  if (previewConverter_ == nullptr) return 2;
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
  if (const int result = pictureBuffer_->Init(&sequenceContext_, static_cast<uint32_t>(inFlight));
      result != 0)
    return result;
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

int CVideoEncoderAVC::StartSession() {
  if (const int result = BuildCodingTools(); result != 0) return result;
  BitWriterOpen(&unitScratch_, 1 << 10, allocFn(), freeFn());
  BitWriterOpen(&accessUnit_, 1 << 10, allocFn(), freeFn());
  writersOpen_ = true;
  if (unitScratch_.bufferStart == nullptr || accessUnit_.bufferStart == nullptr) return 2;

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
  if (const int32_t result = sourceQueue_->Init(&lookahead_, 0, services); result != 0) return result;
  composer_ = MakeOwned<CComposer>(allocator(), allocFn(), freeFn());
  if (!composer_) return 2;
  if (const int result = composer_->Init(&sequenceContext_); result != 0) return result;
  composer_->SetWarning(callbacks_.wrn_printf);
  assembler_.Init(&sequenceContext_, composer_.get());
  passThroughState_ = passthrough::PassThroughState{};
  // A picture shown after pictures coded later waits for the reordering depth: two ticks a frame, more
  // for the longer frames of a pulldown.
  const int32_t reorderTicks = __lib_inque__::PulldownFields(
      2 * static_cast<int32_t>(sequenceState_->sps().vui.max_num_reorder_frames),
      sequenceState_->settings().pulldownMode);
  if (const int result = rateControl_.Init(&sequenceContext_, &callbacks_, reorderTicks); result != 0)
    return result;
  try {
    ratedPictures_ = std::vector<RatedPicture>(static_cast<size_t>(parallel));
  } catch (const std::bad_alloc&) {
    return 2;
  }

  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    framesAccepted_ = 0;
    framesCoded_ = 0;
    picturesCoded_ = 0;
    outputFailed_ = false;
  }
  return StartLoop();
}

int CVideoEncoderAVC::StartLoop() {
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kRunning;
    readyJobs_.clear();
    intakeRunning_ = jobQueue_->parallelPictures() > 1;
  }
  const auto loop = [](void* self) {
    static_cast<CVideoEncoderAVC*>(self)->EncodingLoop();
    return 0;
  };
  const auto intake = [](void* self) {
    static_cast<CVideoEncoderAVC*>(self)->IntakeLoop();
    return 0;
  };
  if (intakeRunning_ && loopTasks_->Fork(intake, this, 1) == 0) {
    std::lock_guard<std::mutex> lock(loopMutex_);
    intakeRunning_ = false;
  }
  if (loopTasks_->Fork(loop, this, 0) == 0) {
    // A fork fails when the slot's event cannot be made.
    StopLoop();
    return 2;
  }
  return 0;
}

// Takes jobs ahead of the loop while a job record is free, so that the loop never waits on the source
// queue with a picture still to put out.
void CVideoEncoderAVC::IntakeLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(loopMutex_);
      loopCondition_.wait(
          lock, [this] { return loopState_ != LoopState::kRunning || readyJobs_.size() < jobsAhead_; });
      if (loopState_ != LoopState::kRunning) break;
    }
    PictureJob* job = jobQueue_->GetJob();
    std::lock_guard<std::mutex> lock(loopMutex_);
    if (job == nullptr) break;  // aborted
    readyJobs_.push_back(job);
    loopCondition_.notify_all();
  }
  std::lock_guard<std::mutex> lock(loopMutex_);
  intakeRunning_ = false;
  loopCondition_.notify_all();
}

PictureJob* CVideoEncoderAVC::NextJob() {
  std::unique_lock<std::mutex> lock(loopMutex_);
  if (!intakeRunning_ && readyJobs_.empty()) {
    // One picture in flight: the loop takes the jobs itself.
    lock.unlock();
    FinishInFlight();
    lock.lock();
    if (loopState_ != LoopState::kRunning) return nullptr;
    lock.unlock();
    return jobQueue_->GetJob();
  }
  bool oldestCompleted = false;
  for (;;) {
    if (loopState_ != LoopState::kRunning) return nullptr;
    if (!readyJobs_.empty()) {
      PictureJob* job = readyJobs_.front();
      readyJobs_.pop_front();
      loopCondition_.notify_all();
      return job;
    }
    if (!intakeRunning_) return nullptr;
    // A frame the intake is about to make a job of is waited for, not taken for a gap.
    if (inFlightCount_ > 0 && !sourceQueue_->FrameWaiting()) {
      // Nothing to start yet: the oldest picture in flight is coded to its end, and goes out when
      // there is still nothing to start then.
      lock.unlock();
      if (!oldestCompleted) {
        CompleteCoding(InFlight(0));
        oldestCompleted = true;
      } else {
        FinishOldest();
        oldestCompleted = false;
      }
      lock.lock();
      continue;
    }
    loopCondition_.wait(lock);
  }
}

void CVideoEncoderAVC::EncodingLoop() {
  // Pictures start in coding order behind the reference marking of the one before, and go out in
  // coding order: the pictures coded last go out while the next one is coded.
  const int32_t contexts = jobQueue_->parallelPictures();
  inFlightOldest_ = 0;
  inFlightCount_ = 0;
  for (;;) {
    PictureJob* job = NextJob();
    if (job == nullptr) break;
    // The pictures in flight hold consecutive contexts of the ring, the oldest first.
    PictureContext& context = jobQueue_->context((inFlightOldest_ + inFlightCount_) % contexts);
    {
      std::lock_guard<std::mutex> sequenceLock(sequenceMutex_);
      // New parameter sets start with an IDR picture: the one requested for the update's first frame.
      // The update is applied with nothing else in flight.
      const int32_t inputIndex = job->sourceFrame->GetInputIndex();
      const bool update =
          job->IsIdr() && sequenceState_->pending() && inputIndex >= sequenceState_->pendingStart();
      if (update || sequenceState_->runtimeChangePending()) FinishInFlight();
      if (update && sequenceState_->ApplyPendingSettings(inputIndex) != 0) {
        // The new parameter sets start a segment: they go out with this IDR picture.
        job->newSegment = 1;
        sequenceState_->ClearRateControlChange();
        if (RefreshSequence() != 0 || rateControl_.Reconfigure(&sequenceContext_) != 0) SetError(2);
      }
      if (sequenceState_->runtimeChangePending()) sequenceState_->ApplyRuntimeChanges(&sequenceContext_);
    }
    if (job->IsIdr() && newSegment_.exchange(0) != 0) job->newSegment = 1;
    context.job = job;
    context.startTime = NowMicroseconds();
    if (TV_AUX_KIND(job->sourceFrame->picture()->auxKind) == TV_AUX_KIND_PRECODED_UNIT) {
      // A pre-coded unit goes out in its place in coding order, without a reconstruction.
      FinishInFlight();
      context.record = nullptr;
      const int refused = PassThroughPicture(context);
      FinishPictureJob(context);
      inFlightOldest_ = (context.index + 1) % contexts;
      if (refused != 0) {
        std::lock_guard<std::mutex> lock(loopMutex_);
        outputFailed_ = true;
      }
      continue;
    }
    if (sequenceState_->settings().InterlaceMode == 1) {
      // Field pictures: the first field is coded, marked and put out here, the second goes on below.
      FinishInFlight();
      CodeFieldPair(context);
    } else {
      AwaitWeightSources(context);
      if (StartPicture(context) != 0) {
        SetError(2);
        context.record = nullptr;
      } else {
        StartCoding(context);
      }
    }
    const bool allPipelined = context.pipelined && InFlightPipelined();
    ++inFlightCount_;
    // The pictures before go out while this one is coded: with every picture in flight coded behind the
    // rows of the ones before, all but the oldest stay, otherwise none. A picture that has to be coded
    // again at its commit is coded again before the later ones, which are rolled back and coded again
    // behind it.
    const int32_t keep = allPipelined ? contexts - 1 : 1;
    while (inFlightCount_ > keep) FinishOldest();
    if (!context.heldMarking) {
      JoinPictureCoding(context);
      if (context.record != nullptr) MarkReferences(context);
    }
    if (contexts == 1) FinishOldest();
  }
  FinishInFlight();
  // Jobs taken ahead go back with their frames.
  std::unique_lock<std::mutex> lock(loopMutex_);
  loopCondition_.wait(lock, [this] { return !intakeRunning_; });
  while (!readyJobs_.empty()) {
    PictureJob* job = readyJobs_.front();
    readyJobs_.pop_front();
    lock.unlock();
    jobQueue_->ReturnJob(job);
    lock.lock();
  }
  loopState_ = LoopState::kIdle;
  loopCondition_.notify_all();
}

void CVideoEncoderAVC::StartCoding(PictureContext& context) {
  context.finishRows = FinishRowsPicture(context);
  context.pipelined = PipelinedPicture(context);
  // A picture finished row by row needs none of its samples for its marking, which is done now: the
  // next picture can be started while this one is coded.
  context.heldMarking = context.finishRows && context.pictureTask && jobQueue_->parallelPictures() > 1;
  context.codeOnce = false;
  context.trialPending = false;
  if (context.heldMarking && !context.pipelined && inFlightCount_ > 0) {
    const PictureContext& newest = InFlight(inFlightCount_ - 1);
    if (RunsBeside(context, newest)) {
      StartCodingAhead(context, false);
      return;
    }
    if (RunsBehind(context, newest)) {
      StartCodingAhead(context, true);
      return;
    }
  }
  // A picture that does not wait on rows reads the ones before only once they are coded, and its QP
  // needs their coded sizes.
  if (!context.pipelined) {
    for (int32_t i = 0; i < inFlightCount_; ++i) CompleteCoding(InFlight(i));
  }
  DecidePictureQp(context);
  if (context.heldMarking && !context.pipelined) {
    pictureBuffer_->MarkReferencesHeld(context.record, context.job->markingCommands);
    if (rateControl_.active()) {
      ForkCheckedLater(context);
      return;
    }
  } else if (context.pipelined) {
    // The picture is finished row by row as it is coded, and the next picture may start behind its
    // rows. The QP map is made here, as no other picture's coding is under way on the loop's thread.
    context.codeOnce = true;
    pictureBuffer_->MarkReferencesHeld(context.record, context.job->markingCommands);
    context.record->frameStore->readyRows.store(0);
    context.slicesStarted.store(0);
    PrepareQpMap(context);
    // A picture still being coded must have every slice running before this one can wait on it (the
    // ones before it waited so for theirs).
    if (inFlightCount_ > 0) {
      PictureContext& newest = InFlight(inFlightCount_ - 1);
      if (newest.pipelined) AwaitSlicesStarted(newest);
    }
  }
  // The coding passes and the deblocking run on the coding pool while the picture before goes out.
  ForkPictureCoding(context, jobQueue_->parallelPictures() == 1);
}

bool CVideoEncoderAVC::RunsBeside(const PictureContext& context, const PictureContext& earlier) const {
  // Under a rate control, beside a picture that it does not predict from.
  if (!rateControl_.active() || !earlier.heldMarking || earlier.pipelined || earlier.record == nullptr)
    return false;
  const PictureJob& job = *context.job;
  for (int list = 0; list < 2; ++list) {
    for (uint32_t i = 0; i < job.activeCount[kListFrame][list]; ++i) {
      if (job.refList[kListFrame][list][i] == earlier.record) return false;
    }
  }
  return true;
}

bool CVideoEncoderAVC::RunsBehind(const PictureContext& context, const PictureContext& earlier) const {
  // Under a rate control, behind the rows of a picture that it predicts from, once that picture's
  // coding is checked by the loop (it is not coded again under the rows being read).
  if (!rateControl_.active() || !earlier.heldMarking || earlier.pipelined || earlier.record == nullptr ||
      !earlier.finishRows || !earlier.trialPending)
    return false;
  return !RunsBeside(context, earlier);
}

void CVideoEncoderAVC::ForkCheckedLater(PictureContext& context) {
  // The coding task codes once; the loop checks the coding on the clone when it joins it
  // (CompleteCoding), so that the picture is never coded again while a later one reads its rows.
  context.codeOnce = true;
  context.trialPending = true;
  context.record->frameStore->readyRows.store(0);
  context.slicesStarted.store(0);
  PrepareQpMap(context);
  ForkPictureCoding(context, false);
}

void CVideoEncoderAVC::StartCodingAhead(PictureContext& context, bool behindRows) {
  // The picture's QP needs the coded size of the picture before, which is still being coded: the
  // picture is coded at the QP the rate control is expected to decide, and that coding stands only
  // if the rate control decides that QP once the picture before is coded. A picture that predicts
  // from the one before reads its rows as they become final; should that picture be coded again, the
  // coding ahead is joined first and is coded again behind it.
  PictureContext& earlier = InFlight(inFlightCount_ - 1);
  DescribePicture(context);
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  RcPicture planned[kMaxPicturesInFlight];
  int32_t plannedQps[kMaxPicturesInFlight] = {};
  int32_t plannedCount = 0;
  for (int32_t i = 0; i < inFlightCount_ && plannedCount < kMaxPicturesInFlight; ++i) {
    const RatedPicture& before = ratedPictures_[static_cast<size_t>(InFlight(i).index)];
    if (InFlight(i).job == nullptr || before.attempts != 0) continue;
    planned[plannedCount] = before.plannedRecord;
    plannedQps[plannedCount++] = before.decidedQp;
  }
  bool expectedSkip = false;
  const int32_t expectedQp = rateControl_.ExpectedQp(rated, planned, plannedQps, plannedCount, &expectedSkip);
  pictureBuffer_->MarkReferencesHeld(context.record, context.job->markingCommands);
  if (expectedQp >= 0) {
    PictureJob& job = *context.job;
    job.qp = expectedQp;
    job.qpLimitReached = 0;
    job.skipPicture = expectedSkip ? 1 : 0;
    job.state = kJobQpDecided;
    rated.qp = expectedQp;
    PrepareQpMap(context);
    context.codeOnce = true;
    context.record->frameStore->readyRows.store(0);
    context.slicesStarted.store(0);
    // The picture's rows wait on the ones before only once every slice of that picture runs.
    if (behindRows) AwaitSlicesStarted(earlier);
    ForkPictureCoding(context, false);
  }
  // A coding beside the picture before does not read it, whether or not that one is coded again.
  const bool stands =
      CompleteCoding(earlier, expectedQp >= 0 && behindRows ? &context : nullptr) || !behindRows;
  PlanPicture(context);
  if (expectedQp >= 0 && stands && rated.qp == expectedQp && rated.SkipPicture() == expectedSkip) {
    // The coding under way is the one the rate control asks for: it is checked when it is done.
    context.trialPending = true;
    return;
  }
  if (expectedQp >= 0) JoinPictureCoding(context);
  ApplyRatedQp(context);
  context.job->state = kJobQpDecided;
  ForkCheckedLater(context);
}

bool CVideoEncoderAVC::CompleteCoding(PictureContext& context, PictureContext* reader) {
  JoinPictureCoding(context);
  if (!context.trialPending) return true;
  context.trialPending = false;
  context.codeOnce = false;
  // The coding has its check on the clone now, and is coded again while the clone asks for it; a
  // picture that reads its rows is joined first.
  if (TrialCheck(context) == RecodeVerdict::kAccept) return true;
  if (reader != nullptr) JoinPictureCoding(*reader);
  ApplyRatedQp(context);
  ForkPictureCoding(context, false);
  JoinPictureCoding(context);
  return false;
}

void CVideoEncoderAVC::CodeAndDeblock(PictureContext& context, bool checkOnMain) {
  // Checked on the main control, a picture with an auxiliary picture is deblocked before each attempt.
  const bool deblockedWithAttempts = checkOnMain && HasAuxiliaryPictures();
  if (sequenceState_->sps().HighBitDepth()) {
    CodeUnderRateControl<uint16_t>(context, checkOnMain);
    if (!context.finisherRunning && !deblockedWithAttempts) DeblockPicture<uint16_t>(context);
  } else {
    CodeUnderRateControl<uint8_t>(context, checkOnMain);
    if (!context.finisherRunning && !deblockedWithAttempts) DeblockPicture<uint8_t>(context);
  }
  context.job->state = kJobComplete;
  // The statistics that later pictures estimate their weights from, once the reconstruction is final;
  // as at a marking after the coding, a picture coded again at its commit keeps those of its first.
  if (context.heldMarking && !checkOnMain) pictureBuffer_->TakeReferenceStatistics(context.record);
  if (context.finishRows && !context.finisherRunning) {
    std::atomic<int32_t>& ready = context.record->frameStore->readyRows;
    ready.store(FrameStore::kFrameReady);
    ready.notify_all();
  }
}

bool CVideoEncoderAVC::PipelinedPicture(const PictureContext& context) const {
  // The next picture may start before this one's bits are known only where no QP depends on them
  // (constant QP without a buffer model) and no picture is coded a second time on the clone.
  const WorkingSettings& s = sequenceState_->settings();
  if (!context.finishRows || !context.pictureTask || jobQueue_->parallelPictures() < 2 || s.rc.RCMode != 0)
    return false;
  return !rateControl_.active() || rateControl_.mainControl()->IsHrdEnabled() == 0;
}

bool CVideoEncoderAVC::FinishRowsPicture(const PictureContext& context) const {
  // Progressive frames, whose rows each stand for 16 lines of the reference.
  const WorkingSettings& s = sequenceState_->settings();
  if (context.record == nullptr || context.record->frameStore == nullptr) return false;
  if (s.InterlaceMode != 0 || HasAuxiliaryPictures()) return false;
  // Slices of whole rows: each row is written by one slice.
  const int32_t widthMbs = sequenceState_->mbGeometry().widthMbs;
  const int32_t mbCount = sequenceState_->mbGeometry().mbCount;
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    const int32_t first = context.sliceFirstMb[static_cast<size_t>(i)];
    const int32_t end = first + context.sliceMbCount[static_cast<size_t>(i)];
    if (first % widthMbs != 0 || (end % widthMbs != 0 && end != mbCount)) return false;
  }
  return true;
}

void CVideoEncoderAVC::PrepareQpMap(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  const __lib_inque__::LaPicture& la = context.job->sourceFrame->picture()->la;
  rated.activeQpMap = rateControl_.QpMap(rated, la.maskingValues, la.maskingMean, la.ratioMap);
}

void CVideoEncoderAVC::ForkPictureCoding(PictureContext& context, bool checkOnMain) {
  const auto code = [](void* argument) {
    auto* c = static_cast<PictureContext*>(argument);
    c->owner->CodeAndDeblock(*c, c->checkOnMain);
    return 0;
  };
  context.owner = this;
  context.checkOnMain = checkOnMain;
  if (!context.pictureTask || context.pictureTask->Fork(code, &context, 0) == 0)
    CodeAndDeblock(context, checkOnMain);
}

void CVideoEncoderAVC::JoinPictureCoding(PictureContext& context) {
  if (context.pictureTask) context.pictureTask->Join();
}

void CVideoEncoderAVC::AwaitSlicesStarted(PictureContext& context) {
  for (int32_t seen = context.slicesStarted.load(); seen < context.sliceCount;
       seen = context.slicesStarted.load())
    context.slicesStarted.wait(seen);
}

bool CVideoEncoderAVC::EstimatesWeights(const PictureJob& job) const {
  // Only a picture that the look-ahead hints as a fade estimates its weights; every other one takes the
  // default weights without reading its references, and searches their plain luma.
  const WorkingSettings& s = sequenceState_->settings();
  const uint32_t type = job.codingType;
  return job.typeHint == kTypeHintFade &&
         ((type == kCodingP && s.motion.WeightedPred) ||
          ((type == kCodingB || type == kCodingBReference) && s.motion.WeightedBiPred));
}

void CVideoEncoderAVC::AwaitWeightSources(const PictureContext& context) {
  if (!EstimatesWeights(*context.job)) return;
  // It also writes the weighted copy of each reference's luma that the motion search reads: a picture
  // still being coded may be searching the copy it made of the same reference, reference or not. Only
  // the pictures that may be its references, or that estimate weights themselves and so search weighted
  // copies, are waited for: a picture that is no reference and takes the default weights searches the
  // plain luma and codes on. Under a rate control its check on the clone comes when the loop joins it
  // before this picture's decision, as it does when it was joined here.
  for (int32_t i = 0; i < inFlightCount_; ++i) {
    PictureContext& earlier = InFlight(i);
    if (!earlier.heldMarking || earlier.job == nullptr) continue;
    if (!earlier.job->IsReference() && !EstimatesWeights(*earlier.job)) continue;
    CompleteCoding(earlier);
  }
}

PictureContext& CVideoEncoderAVC::InFlight(int32_t position) {
  return jobQueue_->context((inFlightOldest_ + position) % jobQueue_->parallelPictures());
}

bool CVideoEncoderAVC::InFlightPipelined() {
  for (int32_t i = 0; i < inFlightCount_; ++i) {
    if (!InFlight(i).pipelined) return false;
  }
  return true;
}

void CVideoEncoderAVC::FinishOldest() {
  if (inFlightCount_ == 0) return;
  PictureContext& oldest = InFlight(0);
  inFlightOldest_ = (inFlightOldest_ + 1) % jobQueue_->parallelPictures();
  --inFlightCount_;
  CompleteCoding(oldest);
  if (!FinishPictureJob(oldest, inFlightCount_ > 0)) return;
  // The oldest was coded again: the later pictures, stopped, are planned and coded again behind it, in
  // coding order.
  for (int32_t i = 0; i < inFlightCount_; ++i) {
    PictureContext& later = InFlight(i);
    if (later.record == nullptr) continue;
    if (i > 0 && later.pipelined && InFlight(i - 1).pipelined && InFlight(i - 1).record != nullptr)
      AwaitSlicesStarted(InFlight(i - 1));
    CodeRolledBackPicture(later, i);
  }
}

void CVideoEncoderAVC::FinishInFlight() {
  while (inFlightCount_ > 0) FinishOldest();
}

void CVideoEncoderAVC::CodeRolledBackPicture(PictureContext& context, int32_t position) {
  // The picture sent back is out: this one is planned again on the clone, from the main control's
  // course with the pictures between still in flight given to it again, and coded again against the
  // final reconstructions of the pictures before.
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  const RatedPicture* replayed[kMaxPicturesInFlight] = {};
  int32_t replayedCount = 0;
  for (int32_t i = 0; i < position && replayedCount < kMaxPicturesInFlight; ++i) {
    const PictureContext& earlier = InFlight(i);
    if (earlier.record != nullptr && ratedPictures_[static_cast<size_t>(earlier.index)].attempts == 0)
      replayed[replayedCount++] = &ratedPictures_[static_cast<size_t>(earlier.index)];
  }
  rateControl_.StartPicture(rated, replayed, replayedCount);
  context.trialPending = false;
  context.codeOnce = context.pipelined;
  if (rated.headerUnits.empty()) WriteHeaderUnits(context);
  ApplyRatedQp(context);
  context.job->state = kJobQpDecided;
  if (context.heldMarking && !context.pipelined) {
    ForkCheckedLater(context);
    return;
  }
  if (context.pipelined) {
    context.record->frameStore->readyRows.store(0);
    context.slicesStarted.store(0);
    PrepareQpMap(context);
  }
  ForkPictureCoding(context, false);
}

bool CVideoEncoderAVC::FinishPictureJob(PictureContext& context, bool laterInFlight) {
  int refused = 0;
  bool rolledBack = false;
  if (context.record != nullptr) {
    // The unit's statistics record reports the picture itself: statistics, quality and previews first.
    rolledBack = AssemblePicture(context, laterInFlight);
    FinishPicture(context);
    refused = OutputPicture(context);
  }
  // The stores the picture let go of at its marking are free once it is out.
  if (context.heldMarking) pictureBuffer_->ReleaseHeldBy(context.record);
  context.heldMarking = false;
  context.pipelined = false;
  context.finishRows = false;
  PictureJob* job = context.job;
  context.job = nullptr;
  context.record = nullptr;
  jobQueue_->ReturnJob(job);
  std::lock_guard<std::mutex> lock(loopMutex_);
  ++framesCoded_;
  if (refused != 0) outputFailed_ = true;
  loopCondition_.notify_all();
  return rolledBack;
}

int CVideoEncoderAVC::StartPicture(PictureContext& context) {
  const CAVCState& state = *sequenceState_;
  PictureJob& job = *context.job;
  job.macroblocks = context.macroblocks.data();
  context.record = pictureBuffer_->StartPicture(job.structureFlags);
  if (context.record == nullptr) return 2;
  // The output formats with four PPS choose one by picture type: I, reference B, B, P.
  PicParameterSetRecord* pps = state.ppsList();
  const int32_t videoType = state.settings().VideoType;
  if (videoType >= 78 && videoType <= 81) {
    const int hop = job.codingType == kCodingI            ? 0
                    : job.codingType == kCodingBReference ? 1
                    : job.codingType == kCodingB          ? 2
                                                          : 3;
    for (int i = 0; i < hop && pps->next != nullptr; ++i) pps = pps->next;
  }
  job.pps = pps;
  // Consecutive IDR pictures carry different idr_pic_id (clause 7.4.3): an IDR picture right behind a
  // passed-through unit with its own skips to the counter after next, which also differs from the one
  // the next IDR picture takes.
  if (job.IsIdr() && passThroughState_.lastIdrPicId >= 0 &&
      static_cast<int32_t>(job.idrPeriod & 0x3ff) == passThroughState_.lastIdrPicId) {
    job.idrPeriod = NextIdrCounter(videoType, NextIdrCounter(videoType, job.idrPeriod));
  }
  passThroughState_.lastIdrPicId = -1;
  // The intra-refresh band moves on with every reference picture and starts again at each I picture.
  if (job.IsReference() && state.settings().AIRMode != 0) {
    SequenceContext& sc = sequenceContext_;
    sc.airPosition = job.codingType != kCodingI ? sc.airPosition + sc.airRows : 0;
    if (sc.airPeriod > 0 && sc.airPosition % sc.airPeriod == 0) sc.airPosition = 0;
    if (sc.airPosition >= state.mbGeometry().heightMbs) sc.airPosition = 0;
  }
  // A picture coded again at its commit keeps its own band, whatever the pictures after it moved on to.
  context.bandStart = sequenceContext_.airPosition;
  pictureBuffer_->BuildRefPicLists(context.record, &job);
  // A picture whose period holds no reference yet is coded intra (its lists would be empty).
  const int structure = job.IsFrame() ? kListFrame : kListField;
  if (job.codingType != kCodingI && job.activeCount[structure][0] == 0) {
    job.codingType = kCodingI;
    context.record->codingType = kCodingI;
  }
  for (int list = 0; list < 2; ++list) {
    for (uint32_t i = 0; i < job.activeCount[structure][list]; ++i)
      context.listIds[list][i] = ReferenceId(job.refList[structure][list][i]);
  }
  FillMbaffListIds(context);
  StartAuxiliaryPicture(context);
  job.state = kJobListsBuilt;
  return 0;
}

uint32_t CVideoEncoderAVC::PictureId(const PictureRecord* record) {
  const FrameStore* store = record->frameStore;
  for (int32_t i = 0; i < frameStoreCount_; ++i) {
    if (frameStores_[i] == store) return static_cast<uint32_t>(i + 1);
  }
  if (frameStoreCount_ == kMaxFrameStores) return 1;
  frameStores_[frameStoreCount_++] = store;
  return static_cast<uint32_t>(frameStoreCount_);
}

void CVideoEncoderAVC::DecidePictureQp(PictureContext& context) {
  DescribePicture(context);
  PlanPicture(context);
}

void CVideoEncoderAVC::DescribePicture(PictureContext& context) {
  PictureJob& job = *context.job;
  const WorkingSettings& s = sequenceState_->settings();
  SessionPicture picture;
  picture.type = static_cast<int32_t>(std::min<uint32_t>(job.codingType, kRcTypeRefB));
  picture.idr = job.IsIdr();
  picture.reference = job.IsReference();
  picture.field = !job.IsFrame();
  picture.secondField = !job.IsFrame() && !job.IsFirstField();
  // A buffering period starts at every IDR picture, and at every I frame or first I field that repeats
  // the SPS.
  picture.bufferingPeriod =
      job.IsIdr() || (job.codingType == kCodingI && s.WriteSPS != 0 && !picture.secondField);
  picture.displayNumber = job.sourceFrame != nullptr ? job.sourceFrame->GetInputIndex()
                                                     : static_cast<int32_t>(job.inputFieldNumber) / 2;
  picture.durationTicks = std::max(static_cast<int32_t>(job.durationFields), 1);
  picture.leadingPictures = s.leadingBFrames != 0 ? s.BFramesCount : 0;
  picture.picStruct = job.framePicStruct;
  picture.lastFrame = job.sourceFrame != nullptr && job.sourceFrame->lastFrame;
  picture.framesWaiting = job.framesWaiting;
  picture.lookahead = lookaheadSpan_;
  picture.lookaheadCount = sourceQueue_->CopyRecordSpan(job.lookahead, lookaheadSpan_, kRatedLookaheadSpan);
  if (picture.lookaheadCount > 0) picture.inputTicks = lookaheadSpan_[0].inputTime;
  picture.lookaheadDepth = lookahead_.encodingDepth;
  if (job.sourcePicture != nullptr) picture.meanLevel = job.sourcePicture->MeanLevel;
  picture.textureScore = static_cast<uint32_t>(std::max(job.textureScore, 0));
  rateControl_.Describe(ratedPictures_[static_cast<size_t>(context.index)], picture);
}

void CVideoEncoderAVC::PlanPicture(PictureContext& context) {
  PictureJob& job = *context.job;
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  // The pictures before, while they are still in flight, are given to the clone again first, the oldest
  // first.
  const RatedPicture* inFlight[kMaxPicturesInFlight] = {};
  int32_t inFlightCount = 0;
  for (int32_t i = 0; i < inFlightCount_ && inFlightCount < kMaxPicturesInFlight; ++i) {
    const PictureContext& before = InFlight(i);
    if (before.job != nullptr && ratedPictures_[static_cast<size_t>(before.index)].attempts == 0)
      inFlight[inFlightCount++] = &ratedPictures_[static_cast<size_t>(before.index)];
  }
  rateControl_.StartPicture(rated, inFlight, inFlightCount);
  // With nothing before it still to go out, the picture's header units can be written now, so that its
  // checks know their size.
  if (inFlightCount == 0) WriteHeaderUnits(context);
  // A picture coded ahead takes the decision once that coding is done, or when it is coded again.
  if (context.codeOnce && !context.pipelined) return;
  ApplyRatedQp(context);
  job.state = kJobQpDecided;
}

void CVideoEncoderAVC::ApplyRatedQp(PictureContext& context) {
  PictureJob& job = *context.job;
  const RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  // QP 52, the rate control's last resort, codes at 51 with the halved chroma multipliers.
  job.qp = rated.qp;
  job.qpLimitReached = rated.qp > 51 ? 1 : 0;
  job.skipPicture = rated.SkipPicture() ? 1 : 0;
}

template <typename Sample>
void CVideoEncoderAVC::CodeUnderRateControl(PictureContext& context, bool checkOnMain) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  for (;;) {
    // A picture coded behind the rows of the one before, or ahead of its QP's decision, is coded once
    // here: the loop made its map before the coding started.
    if (context.codeOnce && !checkOnMain) {
      CodePicture<Sample>(context);
      break;
    }
    PrepareQpMap(context);
    CodePicture<Sample>(context);
    if (checkOnMain) {
      // Nothing else is in flight: the main control checks the written picture at once and the picture
      // is coded again while it asks for it. The auxiliary picture, coded with each attempt, takes the
      // macroblock records and the slice coders over, so the primary picture is deblocked first.
      if (HasAuxiliaryPictures()) DeblockPicture<Sample>(context);
      if (!AssembleAttempt(context) || CommitAttempt(context) == RecodeVerdict::kAccept) break;
      rateControl_.RollBack(rated);
    } else if (TrialCheck(context) == RecodeVerdict::kAccept) {
      break;
    }
    ApplyRatedQp(context);
  }
}

RecodeVerdict CVideoEncoderAVC::TrialCheck(PictureContext& context) {
  // The picture before may still be going out: the clone checks the coded size, the slices framed as
  // they will be written (the context's access unit is not in use before the picture's commit).
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  {
    {
      CollectSliceStatistics(context, &trialStats_, &trialSizes_);
      BitWriter* trial = &context.accessUnit;
      BitWriterReset(trial);
      int32_t largest = 0;
      for (int32_t i = 0; i < context.sliceCount; ++i) {
        SliceCoder& coder = context.slices[i];
        const int64_t before = BitWriterBitsWritten(trial);
        WriteNalUnit(&coder.bits, trial, &coder.nal);
        const int32_t sliceBits =
            static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(trial) - before, INT32_MAX));
        largest = std::max(largest, sliceBits);
        trialSizes_[static_cast<size_t>(i)] = RcSliceInfo{coder.mbCount, sliceBits};
      }
      const int32_t bits = static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(trial), INT32_MAX));
      BitWriterReset(trial);
      return rateControl_.TrialCheck(rated, bits, largest, trialStats_.data(), trialSizes_.data(),
                                     context.sliceCount);
    }
  }
}

void CVideoEncoderAVC::CollectSliceStatistics(const PictureContext& context,
                                              std::vector<SliceStatRecord>* stats,
                                              std::vector<RcSliceInfo>* sizes) {
  stats->resize(static_cast<size_t>(context.sliceCount));
  sizes->resize(static_cast<size_t>(context.sliceCount));
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    const SliceCoder& coder = context.slices[i];
    const SliceStatistics& w = coder.writeStats;
    (*stats)[static_cast<size_t>(i)] =
        SliceStatRecord{w.residualBits, w.headerBits,           0,       w.intraMbCount, w.codedInterMbCount,
                        w.otherMbCount, std::min(w.minQp, 51u), w.maxQp, w.qpSum};
  }
}

void CVideoEncoderAVC::WriteHeaderUnits(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  BitWriter* out = &context.accessUnit;
  BitWriterReset(out);
  rateControl_.FillTiming(rated, context.job);
  assembler_.BindPicture(context.job);
  composer_->SetPpsList(sequenceState_->ppsList());
  composer_->WritePictureHeaderUnits(&context.scratch, out, context.job);
  const uint8_t* start = out->bufferStart;
  rated.headerUnits.assign(start, start + BitWriterBytes(out));
  rated.headerBits = static_cast<int32_t>(BitWriterBitsWritten(out));
  BitWriterReset(out);
}

// The header units (written once per picture, then repeated for every coding of it), the slices, the
// cabac_zero_words behind them, the auxiliary picture and the stuffing of the fixed-size intra classes.
bool CVideoEncoderAVC::AssembleAttempt(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  BitWriter* out = &context.accessUnit;
  if (rated.headerUnits.empty()) WriteHeaderUnits(context);
  BitWriterReset(out);
  BitWriterPutBytes(out, rated.headerUnits.data(), rated.headerUnits.size());
  const uint32_t startCode = sequenceState_->settings().AnnexB != 0 ? 1 : 0;
  const int64_t start = BitWriterBitsWritten(out);
  uint64_t bins = 0;
  largestSliceBits_ = 0;
  CollectSliceStatistics(context, &sliceStats_, &sliceSizes_);
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    SliceCoder& coder = context.slices[i];
    const int64_t before = BitWriterBitsWritten(out);
    WriteNalUnit(&coder.bits, out, &coder.nal);
    const int32_t sliceBits =
        static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(out) - before, INT32_MAX));
    largestSliceBits_ = std::max(largestSliceBits_, sliceBits);
    bins += coder.cabacBins;
    sliceSizes_[static_cast<size_t>(i)] = RcSliceInfo{coder.mbCount, sliceBits};
  }
  // The bins of a CABAC picture bound its VCL bytes from below (clause 7.4.2.10); cabac_zero_words
  // behind the last slice make up the difference.
  sliceDataBits_ = BitWriterBitsWritten(out) - start;
  const int64_t vclBytes = sliceDataBits_ / 8 - (startCode != 0 ? 4 * context.sliceCount : 0);
  if (const int32_t zeroWordBytes = rateControl_.CabacZeroWordBytes(bins, vclBytes); zeroWordBytes > 0)
    PadBitWriter(out, BitWriterBytes(out) + zeroWordBytes, 1, SlicePadding::kCabacZeroWords);
  vclBits_ = BitWriterBitsWritten(out) - start - (startCode != 0 ? 32 * context.sliceCount : 0);
  // The auxiliary picture follows at the attempt's QP, so that the check sees the whole access unit. It
  // takes the macroblock records over: the primary picture's QPs are collected first.
  CollectMacroblockQps(context);
  rated.auxiliaryBits = CodeAuxiliaryPicture(context, out);
  // Fixed-size intra pictures are stuffed up to their class's size.
  const int32_t stuffing = rateControl_.PaddingBytes(
      rated, static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(out), INT32_MAX)));
  if (stuffing > 0)
    AppendStuffingBytes(out, stuffing,
                        static_cast<uint32_t>(sequenceState_->settings().EntropyMode == 1 ? 1 : 0));
  return !BitWriterFailed(out);
}

RecodeVerdict CVideoEncoderAVC::CommitAttempt(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  const int32_t totalBits =
      static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(&context.accessUnit), INT32_MAX));
  return rateControl_.Decide(rated, rated.headerBits, totalBits, sliceDataBits_, largestSliceBits_,
                             sliceStats_.data(), sliceSizes_.data(), context.sliceCount);
}

template <typename Sample>
void CVideoEncoderAVC::CodePicture(PictureContext& context) {
  const CAVCState& state = *sequenceState_;
  const WorkingSettings& s = state.settings();
  PictureJob& job = *context.job;
  const PictureRecord& record = *context.record;
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  PicturePlanes<Sample> planes;
  if constexpr (sizeof(Sample) == 1) {
    planes.source[0] = job.source.luma8;
    planes.source[1] = job.source.cb8;
    planes.source[2] = job.source.cr8;
    planes.reconstruction[0] = record.luma8;
    planes.reconstruction[1] = record.cb8;
    planes.reconstruction[2] = record.cr8;
  } else {
    planes.source[0] = job.source.luma16;
    planes.source[1] = job.source.cb16;
    planes.source[2] = job.source.cr16;
    planes.reconstruction[0] = record.luma16;
    planes.reconstruction[1] = record.cb16;
    planes.reconstruction[2] = record.cr16;
  }
  planes.sourceStride[0] = job.source.lumaPitch;
  planes.sourceStride[1] = planes.sourceStride[2] = job.source.chromaPitch;
  planes.reconStride[0] = luma.pitch;
  planes.reconStride[1] = planes.reconStride[2] = chroma.pitch;

  SlicePicture picture;
  FillSlicePicture(context, job, &picture);
  picture.denoiser = s.DenoiseStrengthY != 0 || s.DenoiseStrengthC != 0 ? &denoiser_ : nullptr;
  picture.qpMap =
      reinterpret_cast<const int8_t*>(ratedPictures_[static_cast<size_t>(context.index)].activeQpMap);
  // A reference keeps its motion: list 1 [0] of a B picture is the co-located picture of direct prediction.
  picture.motionStore = job.IsReference() ? record.motion : nullptr;
  if constexpr (sizeof(Sample) == 1) {
    picture.planes8 = planes;
  } else {
    picture.planes16 = planes;
  }
  DescribeStructure(context, &picture);
  RunPicturePasses(context, job, picture);
}

void CVideoEncoderAVC::FillSlicePicture(PictureContext& context, const PictureJob& job,
                                        SlicePicture* slicePicture) {
  const CAVCState& state = *sequenceState_;
  const WorkingSettings& s = state.settings();
  const MacroblockGeometry& mb = state.mbGeometry();
  SlicePicture& picture = *slicePicture;
  picture.rowLanes = jobQueue_->RowLanes(job.IsReference());
  picture.sps = &state.sps();
  picture.pps = job.pps;
  picture.settings = &s;
  picture.intraKernels = &intraKernels_;
  picture.residualKernels = &residualKernels_;
  picture.dispatcher8 = &dispatcher8_;
  picture.dispatcher16 = &dispatcher16_;
  picture.subPelKernels = &subPelKernels_;
  picture.quantTables = &quantTables_;
  picture.rateLambda = sequenceContext_.lambda;
  picture.levelCostTable = sequenceContext_.levelCostTable;
  picture.levelCostHalfRange = sequenceContext_.levelCostHalfRange;
  picture.mbInfo = context.macroblocks.data();
  picture.widthMbs = mb.widthMbs;
  picture.heightMbs = mb.heightMbs;
  picture.referencePicture = job.IsReference() ? 1 : 0;
  picture.bandStart = context.bandStart;
  picture.bandRows = sequenceContext_.airRows;
  picture.bandPeriod = sequenceContext_.airPeriod;
  if (job.codingType != kCodingI) {
    const int lists = job.codingType == kCodingP ? 1 : 2;
    for (int list = 0; list < lists; ++list) {
      picture.refLists[list] = job.refList[kListFrame][list];
      picture.refPicIds[list] = context.listIds[list];
      picture.weights[list] = job.weightsPresent != 0 ? &job.weights[list] : nullptr;
      picture.ownSideRefCount[list] =
          static_cast<int32_t>(std::min(job.sideCount[kListFrame][list], job.activeCount[kListFrame][list]));
    }
    picture.list1Swapped = job.list1Swapped;
    picture.searchTables = &sequenceContext_.motionSearch;
    picture.searchKernels = SelectMotionSearchKernels(&cpuFeatures_);
  }
}

void CVideoEncoderAVC::RunPicturePasses(PictureContext& context, PictureJob& job,
                                        const SlicePicture& picture) {
  // The records are not cleared: each macroblock's start, decision and packing write every field that
  // a later reader takes (neighbours only read earlier macroblocks of the same slice; deblocking and the
  // writers read a row once it is coded), so an earlier picture's values are never seen.
  const int32_t count = context.sliceCount;
  for (int32_t i = 0; i < count; ++i) {
    SliceCoder& coder = context.slices[static_cast<size_t>(i)];
    coder.picture = picture;
    coder.firstMbAddr = context.sliceFirstMb[static_cast<size_t>(i)];
    coder.mbCount = context.sliceMbCount[static_cast<size_t>(i)];
    coder.sliceIndex = static_cast<uint32_t>(i);
  }
  PicturePass pass;
  pass.job = &job;
  pass.slices = context.slices.get();
  pass.sliceCount = count;
  pass.forkJoin = context.sliceTasks.get();
  pass.settings = &sequenceState_->settings();
  job.state = kJobCoding;
  PreparePictureSlices(&pass);
  context.finisherRunning = false;
  if (context.finishRows && (job.structureFlags & kJobAuxiliary) == 0) {
    if (sequenceState_->sps().HighBitDepth())
      StartRowFinisher<uint16_t>(context);
    else
      StartRowFinisher<uint8_t>(context);
  }
  RunPictureSlices(&pass);
  if (pass.forkJoin != nullptr) pass.forkJoin->Join();
}

template <typename Sample>
void CVideoEncoderAVC::DeblockPicture(PictureContext& context) {
  DeblockPictureOf<Sample>(context, *context.job, context.record, sequenceState_->sps());
}

template <typename Sample>
void CVideoEncoderAVC::DescribeDeblocking(PictureContext& context, PictureJob& job, PictureRecord* record,
                                          const SpsRecord& sps, deblock::DeblockPictureDesc* described) {
  const CAVCState& state = *sequenceState_;
  const MacroblockGeometry& mb = state.mbGeometry();
  const int32_t count = context.sliceCount;
  for (int32_t i = 0; i < count; ++i) {
    const SliceCoder& coder = context.slices[static_cast<size_t>(i)];
    const SliceHeaderRecord& header = coder.header;
    deblock::DeblockSlice& slice = context.deblockSlices[static_cast<size_t>(i)];
    slice = deblock::DeblockSlice{};
    deblock::DeblockContext& dc = slice.context;
    if constexpr (sizeof(Sample) == 1) {
      dc.lumaPlane = record->luma8;
      dc.cbPlane = record->cb8;
      dc.crPlane = record->cr8;
    } else {
      dc.lumaPlaneHigh = record->luma16;
      dc.cbPlaneHigh = record->cb16;
      dc.crPlaneHigh = record->cr16;
    }
    dc.lumaStride = state.lumaGeometry().pitch;
    dc.chromaStride = state.chromaGeometry().pitch;
    dc.filterOffsetA = 2 * header.slice_alpha_c0_offset_div2;
    dc.filterOffsetB = 2 * header.slice_beta_offset_div2;
    dc.sliceType = header.slice_type;
    dc.kernels = &deblockKernels_;
    slice.firstMb = coder.firstMbAddr;
    slice.mbCount = coder.mbCount;
    slice.disableDeblockingFilterIdc = header.disable_deblocking_filter_idc;
    slice.chromaQpIndexOffset = job.pps->chroma_qp_index_offset;
    slice.secondChromaQpIndexOffset = job.pps->second_chroma_qp_index_offset;
    for (int list = 0; list < 2; ++list) {
      for (uint32_t r = 0; r < job.activeCount[kListFrame][list]; ++r)
        slice.refPicIds[0][list][r] = context.listIds[list][r];
    }
  }
  deblock::DeblockPictureDesc& desc = *described;
  desc = deblock::DeblockPictureDesc{};
  desc.mbs = context.macroblocks.data();
  desc.widthMbs = mb.widthMbs;
  desc.heightMbs = mb.heightMbs;
  desc.chromaFormatIdc = static_cast<int32_t>(sps.chroma_format_idc);
  desc.bitDepthLuma = static_cast<int32_t>(sps.BitDepthLuma());
  desc.bitDepthChroma = static_cast<int32_t>(sps.BitDepthChroma());
  desc.slices = context.deblockSlices.data();
  desc.sliceCount = count;
  DescribeDeblockStructure(context, &desc);
}

template <typename Sample>
void CVideoEncoderAVC::StartRowFinisher(PictureContext& context) {
  const WorkingSettings& s = sequenceState_->settings();
  PictureJob& job = *context.job;
  DescribeDeblocking<Sample>(context, job, context.record, sequenceState_->sps(), &context.finisherDesc);
  RowFinisher::Picture picture;
  picture.frame = context.record;
  picture.deblocker = s.deblock.DeblockMode != 1 ? &context.deblocker : nullptr;
  picture.desc = &context.finisherDesc;
  picture.halfSamples = job.IsReference();
  // With one picture in flight nothing reads the rows before the picture is whole: four tile rows a
  // call, which keeps the source lines of a batch in cache.
  picture.tileBatch = jobQueue_->parallelPictures() < 2 ? 4 : 1;
  picture.kernels8 = &dispatcher8_;
  picture.kernels16 = &dispatcher16_;
  context.finisherRunning = context.finisher.Start(picture);
  // A row reaches the search range below it in its references, with its block, the interpolation taps
  // and the neighbours' vectors that its predictors take.
  const int32_t reachRows = (std::max(s.motion.SearchPattern, 0) + 40 + 15) / 16;
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    SlicePicture& slice = context.slices[static_cast<size_t>(i)].picture;
    slice.referenceReachRows = reachRows;
    slice.slicesStarted = &context.slicesStarted;
    if (context.finisherRunning) {
      slice.rowWritten = &RowFinisher::RowWritten;
      slice.rowWrittenContext = &context.finisher;
    }
  }
}

template <typename Sample>
void CVideoEncoderAVC::DeblockPictureOf(PictureContext& context, PictureJob& job, PictureRecord* record,
                                        const SpsRecord& sps) {
  const CAVCState& state = *sequenceState_;
  // The reconstruction is read (it is what the decoder shows and what quality is measured on), so
  // every picture is deblocked as its slice headers say; then its borders are padded.
  deblock::DeblockPictureDesc desc;
  DescribeDeblocking<Sample>(context, job, record, sps, &desc);
  deblock::DeblockRequest request;
  request.deblockMode = state.settings().deblock.DeblockMode;
  request.reference = true;
  struct Padding {
    PictureRecord* record;
    uint32_t interlaceMode;
    bool reference;
    const CSIMDDispatcher* kernels8;
    const CSIMDDispatcher_16bit* kernels16;
    ForkJoin* lanes;
  } padding{record, static_cast<uint32_t>(state.settings().InterlaceMode),
            // The half-sample planes are the primary luma's: an auxiliary picture has none.
            job.IsReference() && (job.structureFlags & kJobAuxiliary) == 0, &dispatcher8_, &dispatcher16_,
            nullptr};
  // The rows are filtered (and the half-sample planes made) on the lanes of the first slice's row tasks,
  // which are free again now.
  ForkJoin* lanes = context.rowTasks.empty() ? nullptr : context.rowTasks.front().get();
  padding.lanes = lanes;
  deblock::DeblockAndPad(
      context.deblocker, desc, request, lanes, lanes != nullptr ? lanes->slots() + 1 : 1,
      [](void* argument) {
        const Padding& p = *static_cast<const Padding*>(argument);
        // The auxiliary plane is padded with the auxiliary picture, which is coded later; until then
        // an auxiliary picture coded before may still read it as a reference.
        PictureRecord primary = *p.record;
        primary.aux8 = nullptr;
        PadPictureBorders(&primary, p.interlaceMode);
        if (p.reference) MakeHalfSamplePlanes(p.record, *p.kernels8, *p.kernels16, p.lanes);
      },
      &padding);
  job.state = kJobComplete;
}

void CVideoEncoderAVC::MarkReferences(PictureContext& context) {
  // A non-reference picture's store goes back to the pool; the pool hands out its oldest free store
  // first, so the planes stay as they are while the output and the measurements read them.
  pictureBuffer_->MarkReferences(context.record, context.job->markingCommands);
}

bool CVideoEncoderAVC::AssemblePicture(PictureContext& context, bool laterInFlight) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  bool rolledBack = false;
  // A picture coded while others were in flight is written and checked now, in coding order. When the
  // main control sends it back, the later pictures, coded against its old reconstruction and planned on
  // its estimate, are stopped first; the picture is then coded again here until the main control takes
  // it, and the later ones are coded again behind it.
  if (rated.attempts == 0 && AssembleAttempt(context) &&
      CommitAttempt(context) == RecodeVerdict::kCodeAgain) {
    if (laterInFlight) {
      for (int32_t i = 0; i < inFlightCount_; ++i) JoinPictureCoding(InFlight(i));
      rolledBack = true;
    }
    rateControl_.RollBack(rated);
    ApplyRatedQp(context);
    CodeAndDeblock(context, true);
  }
  BitWriter* out = &context.accessUnit;
  const int64_t allBits = BitWriterBitsWritten(out) + assembler_.TrailingUnitBits(*context.job);
  rateControl_.EndPicture(rated,
                          AccessUnitBits{static_cast<int32_t>(std::min<int64_t>(allBits, INT32_MAX)),
                                         static_cast<int32_t>(std::min<int64_t>(vclBits_, INT32_MAX))});
  if (rated.fillerBytes > 0) {
    WriteFillerNalUnit(&context.scratch, out, rated.fillerBytes,
                       sequenceState_->settings().AnnexB != 0 ? 1 : 0);
  }
  assembler_.WriteTrailingUnits(&context.scratch, out, context.job);
  // The buffer levels around the picture, in the settings' fullness units, before the unit is output.
  uint32_t levelAtStart = 0;
  uint32_t levelAtEnd = 0;
  rateControl_.BufferLevels(&levelAtStart, &levelAtEnd);
  MutexLock(&statisticsMutex_);
  statistics_.cpbFullnessStart = levelAtStart;
  statistics_.cpbFullnessEnd = levelAtEnd;
  MutexUnlock(&statisticsMutex_);
  return rolledBack;
}

int CVideoEncoderAVC::OutputPicture(PictureContext& context) {
  const PictureJob& job = *context.job;
  encodedPicture_.data = context.accessUnit.bufferStart;
  encodedPicture_.size = BitWriterBytes(&context.accessUnit);
  // The statistics record: QP, coding passes and commits, expected and written sizes, and the buffer
  // fullness before the picture on the clone and on the main control.
  const RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  PictureFigures figures;
  figures.qp = rated.decidedQp;
  // A picture checked on the clone counts its trial codings; its first written attempt is the last of
  // them, and every coding at its commit adds one.
  figures.codingPasses = rated.trials > 0 ? rated.trials + rated.attempts - 1 : rated.attempts;
  figures.commitAttempts = rated.attempts;
  figures.expectedBits = rated.expectedBits;
  figures.assembledBits = rated.writtenBits;
  figures.fullnessBefore = rated.fullnessBefore;
  figures.fullnessAtCommit = rated.fullnessAtCommit;
  assembler_.FillEncodedPicture(&encodedPicture_, job, figures, payload_, payloadCapacity_);
  // Decoding numbers go on rising over the sequences and the compressed input between them.
  encodedPicture_.codingNumber += decodingOrigin_;
  encodedPicture_.decodingTime += decodingOrigin_;
  StampPresentation(job);
  ++picturesCoded_;
  if (BitWriterFailed(&context.accessUnit)) return 1;
  if (output_ == nullptr) return 0;
  delivered_ = FrameOf(context.record);
  deliveredJob_ = context.job;
  const int refused = output_->WritePicture(&encodedPicture_) != 0 ? 1 : 0;
  delivered_ = nullptr;
  deliveredJob_ = nullptr;
  return refused;
}

// A macroblock that sends no mb_qp_delta keeps QP_Y,PRED (7.4.5), which the writer left in its record.
void CVideoEncoderAVC::CollectMacroblockQps(PictureContext& context) {
  const PictureJob& job = *context.job;
  const int32_t frameMbs = sequenceState_->mbGeometry().mbCount;
  const size_t count = static_cast<size_t>(std::max(job.IsFrame() ? frameMbs : frameMbs / 2, 0));
  const auto sliceQp = static_cast<uint32_t>(std::clamp(job.qp, 0, 51));
  if (count == 0 || context.macroblocks.size() < count) {
    context.qps = MacroblockQps{sliceQp, sliceQp, static_cast<double>(sliceQp)};
    return;
  }
  uint32_t smallest = 51;
  uint32_t largest = 0;
  uint64_t sum = 0;
  for (size_t a = 0; a < count; ++a) {
    const uint32_t qp = context.macroblocks[a].qpPred;
    smallest = std::min(smallest, qp);
    largest = std::max(largest, qp);
    sum += qp;
  }
  context.qps = MacroblockQps{smallest, largest, static_cast<double>(sum) / static_cast<double>(count)};
}

void CVideoEncoderAVC::FinishPicture(PictureContext& context) {
  const CAVCState& state = *sequenceState_;
  const WorkingSettings& s = state.settings();
  PictureJob& job = *context.job;
  const bool firstField = !job.IsFrame() && job.IsFirstField();
  if (!firstField) DeliverPreviews(context);
  const int64_t bits = int64_t{BitWriterBytes(&context.accessUnit)} * 8;
  const int64_t now = NowMicroseconds();
  // With P pictures in flight a picture's own time overlaps that of the others.
  const int64_t pictures = std::max(jobQueue_->parallelPictures(), 1);
  const int64_t spent = std::max<int64_t>(now - context.startTime, 0) / pictures;
  // The second field's time runs from here.
  context.startTime = now;
  const MacroblockQps& qps = context.qps;
  const auto averageWhole = static_cast<uint32_t>(qps.average);
  const int32_t pictureType = static_cast<int32_t>(job.codingType);
  MutexLock(&statisticsMutex_);
  EncoderStatistics& st = statistics_;
  st.encodingTime += static_cast<uint64_t>(spent);
  st.elapsedTime = static_cast<uint64_t>(std::max<int64_t>(now - startTime_, 0));
  if (!firstField) ++st.framesCoded;
  st.durationFields += static_cast<int32_t>(job.durationFields);
  st.totalBits += static_cast<double>(bits);
  const VuiParametersRecord& vui = state.sps().vui;
  if (st.durationFields > 0 && vui.num_units_in_tick > 0) {
    st.bitRate =
        st.totalBits * (static_cast<double>(vui.time_scale) / vui.num_units_in_tick) / st.durationFields;
  }
  st.lastMinQp = qps.smallest;
  st.lastMaxQp = qps.largest;
  st.lastAverageQp = qps.average;
  st.averageQpSum += qps.average;
  PictureTypeQp& type = st.perType[pictureType];
  type.minQp = type.pictures == 0 ? qps.smallest : std::min(type.minQp, qps.smallest);
  type.maxQp = type.pictures == 0 ? qps.largest : std::max(type.maxQp, qps.largest);
  type.averageQpSum += averageWhole;
  ++type.pictures;
  MutexUnlock(&statisticsMutex_);
  if (s.CalcQuality != 0) MeasureQuality(context);
  if (s.CalcQuality >= 2) MeasureSsim(context);
  if (!firstField) job.state = kJobIdle;
}

template <typename Sample>
void CVideoEncoderAVC::FillPreview(const Sample* const planes[3], const int32_t strides[3],
                                   PreviewPicture* preview) {
  const CAVCState& state = *sequenceState_;
  const PlaneGeometry* geometry[3] = {&state.lumaGeometry(), &state.chromaGeometry(),
                                      &state.chromaGeometry()};
  Sample* out = reinterpret_cast<Sample*>(previewSamples_.data());
  for (int p = 0; p < 3; ++p) {
    const size_t width = static_cast<size_t>(geometry[p]->width);
    for (int32_t y = 0; y < geometry[p]->height; ++y) {
      std::memcpy(out, planes[p] + static_cast<ptrdiff_t>(y) * strides[p], width * sizeof(Sample));
      out += width;
    }
  }
  if constexpr (sizeof(Sample) == 1) {
    preview->samples8 = previewSamples_.data();
  } else {
    preview->samples16 = reinterpret_cast<uint16_t*>(previewSamples_.data());
  }
}

void CVideoEncoderAVC::DeliverPreviews(PictureContext& context) {
  __lib_inque__::src_frame_c* frame = context.job->sourceFrame;
  const PictureRecord* record = FrameOf(context.record);
  const CAVCState& state = *sequenceState_;
  const SpsRecord& sps = state.sps();
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  const SourcePictureView& view = frame->picture()->la.view;
  const bool deep = sps.HighBitDepth();
  // Index 0 is the source preview, 1 the reconstruction's.
  for (int index = 0; index < 2; ++index) {
    PreviewFrame* target = frame->GetPreviewTarget(index);
    if (target == nullptr) continue;
    PreviewPicture preview;
    preview.ready = 1;
    preview.target = target;
    preview.width = static_cast<uint32_t>(luma.width);
    preview.height = static_cast<uint32_t>(luma.height);
    preview.pitch = preview.width;
    preview.chroma = sps.chroma_format_idc;
    preview.bitDepth = std::max(sps.BitDepthLuma(), sps.BitDepthChroma());
    preview.converter = previewConverter_;
    if (index == 0) {
      const int32_t strides[3] = {view.lumaGeometry.pitch, view.chromaGeometry.pitch,
                                  view.chromaGeometry.pitch};
      if (deep) {
        const uint16_t* const planes[3] = {view.luma16, view.cb16, view.cr16};
        FillPreview(planes, strides, &preview);
      } else {
        const uint8_t* const planes[3] = {view.luma8, view.cb8, view.cr8};
        FillPreview(planes, strides, &preview);
      }
    } else {
      const int32_t strides[3] = {luma.pitch, chroma.pitch, chroma.pitch};
      if (deep) {
        const uint16_t* const high[3] = {record->luma16, record->cb16, record->cr16};
        FillPreview(high, strides, &preview);
      } else {
        const uint8_t* const planes[3] = {record->luma8, record->cb8, record->cr8};
        FillPreview(planes, strides, &preview);
      }
    }
    output_->DeliverPreview(&preview);
  }
}

FieldLines CVideoEncoderAVC::FieldLinesOf(const PictureContext& context) const {
  const PictureJob& job = *context.job;
  FieldLines lines;
  if (!job.IsFrame()) {
    lines.shift = 1;
    lines.bottom = (job.structureFlags & kPictureBottomField) != 0 ? 1 : 0;
  }
  // A frame counts once; a field pair counts twice, its first field before the frame is counted.
  const int32_t frames = statistics_.framesCoded;
  lines.measured = job.IsFrame() ? frames : 2 * frames + (job.IsFirstField() ? 1 : 0);
  lines.measured = std::max(lines.measured, 1);
  return lines;
}

void CVideoEncoderAVC::MeasureQuality(PictureContext& context) {
  __lib_inque__::src_frame_c* frame = context.job->sourceFrame;
  const PictureRecord* record = FrameOf(context.record);
  const CAVCState& state = *sequenceState_;
  const SourcePictureView& view = frame->picture()->la.view;
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  const bool high = state.sps().HighBitDepth();
  // A field is measured on its own lines of the frame.
  MutexLock(&statisticsMutex_);
  const FieldLines lines = FieldLinesOf(context);
  MutexUnlock(&statisticsMutex_);
  uint64_t sse[3] = {};
  const PlaneGeometry* geometry[3] = {&luma, &chroma, &chroma};
  const int planes = state.settings().ChromaFormat != 0 ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    const int32_t sourcePitch = p == 0 ? view.lumaGeometry.pitch : view.chromaGeometry.pitch;
    const int32_t reconPitch = geometry[p]->pitch;
    const ptrdiff_t sourceStart = lines.bottom * static_cast<ptrdiff_t>(sourcePitch);
    const ptrdiff_t reconStart = lines.bottom * static_cast<ptrdiff_t>(reconPitch);
    const int32_t height = geometry[p]->height >> lines.shift;
    if (high) {
      const uint16_t* source[3] = {view.luma16, view.cb16, view.cr16};
      const uint16_t* recon[3] = {record->luma16, record->cb16, record->cr16};
      sse[p] = MeasurePlaneSse(dispatcher16_.SseW8, source[p] + sourceStart, sourcePitch << lines.shift,
                               recon[p] + reconStart, reconPitch << lines.shift, geometry[p]->width, height);
    } else {
      const uint8_t* source[3] = {view.luma8, view.cb8, view.cr8};
      const uint8_t* recon[3] = {record->luma8, record->cb8, record->cr8};
      sse[p] = MeasurePlaneSse(dispatcher8_.SseW8, source[p] + sourceStart, sourcePitch << lines.shift,
                               recon[p] + reconStart, reconPitch << lines.shift, geometry[p]->width, height);
    }
  }
  const int32_t lumaDepth = static_cast<int32_t>(state.sps().BitDepthLuma());
  const int32_t chromaDepth = static_cast<int32_t>(state.sps().BitDepthChroma());
  const double lumaSamples = static_cast<double>(luma.width) * (luma.height >> lines.shift);
  const double chromaSamples =
      planes == 3 ? static_cast<double>(chroma.width) * (chroma.height >> lines.shift) : 0.0;
  const double measured = lines.measured;
  MutexLock(&statisticsMutex_);
  EncoderStatistics& st = statistics_;
  st.lastPsnr[0] = PsnrFromSse(lumaDepth, lumaSamples, static_cast<double>(sse[0]));
  st.sumSse[0] += static_cast<double>(sse[0]);
  st.sequencePsnr[0] = PsnrFromSse(lumaDepth, lumaSamples * measured, st.sumSse[0]);
  if (planes == 3) {
    for (int p = 1; p < 3; ++p) {
      st.lastPsnr[p] = PsnrFromSse(chromaDepth, chromaSamples, static_cast<double>(sse[p]));
      st.sumSse[p] += static_cast<double>(sse[p]);
      st.sequencePsnr[p] = PsnrFromSse(chromaDepth, chromaSamples * measured, st.sumSse[p]);
    }
  }
  const double overall = static_cast<double>(sse[0] + sse[1] + sse[2]);
  st.sumSse[3] += overall;
  st.lastPsnr[3] = PsnrFromSse(lumaDepth, lumaSamples + 2 * chromaSamples, overall);
  st.sequencePsnr[3] = PsnrFromSse(lumaDepth, (lumaSamples + 2 * chromaSamples) * measured, st.sumSse[3]);
  for (int p = 0; p < 3; ++p) {
    st.psnrSum[p] += st.lastPsnr[p];
    st.psnrMean[p] = st.psnrSum[p] / measured;
  }
  MutexUnlock(&statisticsMutex_);
  // The auxiliary plane is measured on the frame, once its second field is done.
  if (context.job->IsFrame() || !context.job->IsFirstField()) MeasureAuxiliaryQuality(context);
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

void CVideoEncoderAVC::StopLoop() {
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    if (loopState_ == LoopState::kRunning) loopState_ = LoopState::kStopping;
  }
  loopCondition_.notify_all();
  if (sourceQueue_ != nullptr) sourceQueue_->Abort();
  if (loopTasks_) loopTasks_->Join();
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
  // Only what was never delivered goes out: the end of the sequence when asked for, else nothing.
  BitWriterReset(&accessUnit_);
  const WorkingSettings& s = sequenceState_->settings();
  if (framesPut_ > 0 && s.WriteEOS == 1) WriteEndOfSequence(&unitScratch_, &accessUnit_, s.AnnexB != 0, 1);
  encodedPicture_.data = accessUnit_.bufferStart;
  encodedPicture_.size = BitWriterBytes(&accessUnit_);
  encodedPicture_.pictureType = kPictureTypeNone;
  if (encodedPicture_.size > 0) output_->WritePicture(&encodedPicture_);
  return 0;
}

int CVideoEncoderAVC::Done() {
  // A stream that breaks the buffer model it signals was not delivered as asked: the session fails.
  const bool modelBroken = rateControl_.active() && rateControl_.BufferModelBroken();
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
  if (sourceQueue_->Reconfigure(&lookahead_, anchorNumber) != 0) return 0;
  DropAlphaPlanes();
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kRunning;
    // Frames the aborted loop never took are gone with the queue's reset.
    framesAccepted_ = framesCoded_;
  }
  // Decoding numbers go on rising over the sequences and the compressed input between them.
  decodingOrigin_ = std::max(decodingOrigin_ + 2 * static_cast<int32_t>(picturesCoded_.load()),
                             compressedInput_.nextDecoding());
  picturesCoded_ = 0;  // the new sequence starts with its parameter sets, at an IDR picture
  rateControl_.Restart();
  jobQueue_->Abort();
  StartLoop();
  return 0;
}

void CVideoEncoderAVC::StampPresentation(const PictureJob& job) {
  encodedPicture_.presentationTime += presentationOrigin_;
  // Display numbers count two a frame, the second field of a pair one more.
  const int32_t frameStart = static_cast<int32_t>(job.inputFieldNumber) & ~1;
  presentationEnd_ = std::max(presentationEnd_, presentationOrigin_ + frameStart + 2);
}

int CVideoEncoderAVC::Stop() {
  StopLoop();
  return StopCompressedInput();
}

int CVideoEncoderAVC::Abort() {
  return 0;
}

int CVideoEncoderAVC::Flush() {
  if (state_.load() != 1 || sourceQueue_ == nullptr) return 0;
  sourceQueue_->Flush();
  // Waits on the frame counts themselves, so that no wake-up can be lost: the loop notifies after every
  // coded frame and when it ends.
  std::unique_lock<std::mutex> lock(loopMutex_);
  loopCondition_.wait(
      lock, [this] { return framesCoded_ >= framesAccepted_ || loopState_ != LoopState::kRunning; });
  // The next sequence numbers its frames from 0 again; its presentation times run on behind this one's.
  presentationOrigin_ = presentationEnd_;
  return 0;
}

int CVideoEncoderAVC::PutFrame(EncoderFrame* frame) {
  if (state_.load() != 1 || sourceQueue_ == nullptr) return 4;
  if (frame == nullptr) return -1;
  if (frame->auxInfo != nullptr && TV_AUX_KIND(frame->auxInfo->kindAndMode) == TV_AUX_KIND_COMPRESSED_INPUT) {
    bool rawPictureFollows = false;
    const int compressed = PutCompressedFrame(frame, &rawPictureFollows);
    if (compressed != 0 || !rawPictureFollows) return compressed;
  }
  EncoderFrame requested;
  {
    std::lock_guard<std::mutex> lock(sequenceMutex_);
    if (sequenceState_->pending() && !updateIdrRequested_ &&
        sourceQueue_->GetInputCount() >= sequenceState_->pendingStart()) {
      // The first frame of a settings update starts a new sequence (a request that outranks it stays).
      updateIdrRequested_ = true;
      requested = *frame;
      if (requested.startKind != kStartIdrForced) requested.startKind = kStartIdr;
      frame = &requested;
    }
  }
  // The frame's alpha plane waits for its picture under the input index the source queue gives it.
  const bool withAlpha = auxiliary_.enabled && frame->noRawPicture == 0;
  const int32_t inputIndex = sourceQueue_->GetInputCount();
  if (withAlpha && !KeepAlphaPlane(*frame, inputIndex)) return 2;
  const int32_t result = sourceQueue_->PutFrame(frame);
  if (result != 0) {
    if (withAlpha) DropAlphaPlane(inputIndex);
    return result == -5 ? -5 : -1;
  }
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    ++framesAccepted_;
  }
  ++framesPut_;
  MutexLock(&statisticsMutex_);
  ++statistics_.framesPut;
  MutexUnlock(&statisticsMutex_);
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
  MutexLock(&statisticsMutex_);
  *statistics = statistics_;
  MutexUnlock(&statisticsMutex_);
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
