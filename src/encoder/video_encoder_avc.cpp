#include "encoder/video_encoder_avc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/bitstream/bit_writer.h"
#include "core/headers/parameter_set_writer.h"
#include "dispatch/kernel_types.h"
#include "encoder/lookahead_config.h"
#include "model/settings_file.h"

namespace tvh {

namespace {

constexpr int32_t kParameterBlockCapacity = 4096;

// Reference-frame count per performance level 0 to 15.
constexpr int32_t kPerformanceRefFrames[16] = {1, 1, 2, 2, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 5, 7};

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
  if (ImportSettings(settings, format) < 0) return -1;
  SelectKernels(settings);
  return sequenceState_->SetSettings(settings, format);
}

int CVideoEncoderAVC::GetSettings(WorkingSettings* settings, PictureFormat* format) {
  if (!sequenceState_) return -1;
  return sequenceState_->GetSettings(settings, format);
}

int CVideoEncoderAVC::UpdateSettings(WorkingSettings* settings, PictureFormat* format) {
  if (ImportSettings(settings, format) < 0) return -1;
  return sequenceState_->SetPendingSettings(settings, 0, framesPut_);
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
  WorkingSettings& s = *settings;
  const int32_t level = s.performanceLevel;
  if (s.performanceLock != 0 || level < 0 || level > 15) return 1;
  s.EntropyMode = level >= 8 && s.Profile != 66 && s.Profile != 88 ? 1 : 0;
  s.motion.SubPelMode = level >= 7 ? 2 : 0;
  s.motion.SubBlockMode = level >= 9 ? 2 : 0;
  s.decision.FastSBME = level < 11 ? 1 : 0;
  s.decision.FastMRME = level < 10 ? 1 : 0;
  s.motion.NumRefFrames = kPerformanceRefFrames[level];
  if (level <= 1) s.BFramesCount = 0;
  s.decision.FastInterDecision = level < 13 ? 1 : 0;
  s.decision.FastIntraDecision = level < 15 ? 1 : 0;
  s.decision.HadamardTransform = (level == 12 || level == 14 || level == 15) ? 1 : 0;
  s.decision.RDOMode = level >= 10 ? 3 : 1;
  s.modes.EnableIntra_16x16 = 1;
  s.modes.EnableIntra_8x8 = level >= 3 ? 1 : 0;
  s.modes.EnableIntra_4x4 = level >= 9 ? 1 : 0;
  s.modes.EnableInter_16x16 = level >= 7 ? 1 : 0;
  s.modes.EnableInter_8x8 = level >= 6 ? 1 : 0;
  s.modes.EnableInter_4x4 = level >= 8 ? 1 : 0;
  s.deblock.DeblockMode = level < 9 ? 1 : 0;
  s.motion.WeightedPred = level >= 8 ? 1 : 0;
  if (level == 0) {
    s.motion.SearchPattern = 0;
  } else {
    // A field has half the frame's height.
    int32_t x = std::max(format->Width, s.InterlaceMode == 1 ? format->Height / 2 : format->Height);
    x >>= 7 - (level + 1) / 3;
    int32_t r = 4;
    while (r < x) r <<= 1;
    int32_t mask = std::min(r - 1, 8191);
    if (level <= 3) mask = std::min(mask, (1 << (level + 1)) - 1);
    s.motion.SearchPattern = mask;
  }
  s.LiveMode = level < 3 ? 1 : 0;
  if (level <= 11) s.rc.MaskingStrengthCplx = 0;
  sequenceState_->ImportSettings(settings, format);
  return 0;
}

void CVideoEncoderAVC::SelectKernels(WorkingSettings* settings) {
  const int32_t level = std::clamp(settings->CpuOpt, 0, 9);
  cpu_features_init(&cpuFeatures_);
  cpu_features_detect(&cpuFeatures_, dispatch::kCpuLevelMasks[level]);
  dispatcher8_.Init(cpuFeatures_, level);
  dispatcher16_.Init(cpuFeatures_, level);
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
  ConfigureLookahead(*sequenceState_, lookaheadCosts_, parallel, &lookahead_);

  // Not yet: the thread pools, the rate controls, the source queue, the picture-job queue, the
  // picture buffer, the composer and the encoding loop. Without them no session can run, so the
  // sequence built above is released and Init fails.
  ReleaseSession();
  return kInitNotYet;
}

void CVideoEncoderAVC::ReleaseSession() {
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
  return 0;
}

int CVideoEncoderAVC::Done() {
  ReleaseSession();
  if (sequenceState_) sequenceState_->FreePpsList();
  state_.store(2);
  return 0;
}

int CVideoEncoderAVC::Restart(uint32_t /*anchorNumber*/) {
  return 0;
}

int CVideoEncoderAVC::Stop() {
  return 0;
}

int CVideoEncoderAVC::Abort() {
  return 0;
}

int CVideoEncoderAVC::Flush() {
  return 0;
}

int CVideoEncoderAVC::PutFrame(EncoderFrame* /*frame*/) {
  if (state_.load() != 1) return 4;
  return 4;
}

int CVideoEncoderAVC::GetParSets(uint8_t* buffer, int32_t* size) {
  if (size == nullptr || !sequenceState_) return -1;
  const int32_t capacity = *size;
  CAVCState& state = *sequenceState_;
  state.ComputeGeometry();
  state.BuildSps();
  state.BuildSpsExtension();
  if (state.BuildPpsList() != 0) {
    *size = -1;
    return -1;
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
  return 0;
}

int CVideoEncoderAVC::PrintSummary(FILE* file) {
  if (file == nullptr) return 1;
  // Not yet: the session summary needs the statistics of the encoding loop.
  return 0;
}

void* CVideoEncoderAVC::NewSegment() {
  // Not yet taken by an encoding loop; the first PPS keeps naming the one SPS (id 0) that is written.
  newSegment_ = 1;
  ++segmentCounter_;
  return sequenceState_ ? sequenceState_->ppsList() : nullptr;
}

}  // namespace tvh
