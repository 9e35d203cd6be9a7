#include "encoder/video_encoder_avc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "colour/convert/converter.h"
#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_writer.h"
#include "dispatch/kernel_types.h"
#include "encoder/lookahead_config.h"
#include "encoder/summary_report.h"
#include "lookahead/source_queue.h"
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

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <typename Sample>
uint64_t MeasurePlaneSseT(const Sample* source, int32_t sourcePitch, const Sample* recon, int32_t reconPitch,
                          int32_t width, int32_t height) {
  uint64_t sum = 0;
  for (int32_t y = 0; y < height; ++y) {
    const Sample* s = source + static_cast<ptrdiff_t>(y) * sourcePitch;
    const Sample* r = recon + static_cast<ptrdiff_t>(y) * reconPitch;
    for (int32_t x = 0; x < width; ++x) {
      const int64_t d = static_cast<int64_t>(s[x]) - static_cast<int64_t>(r[x]);
      sum += static_cast<uint64_t>(d * d);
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
  if (state_.load() == 1) {
    // Not yet: a change of the sample format or of the coding structure needs the source queue and
    // the picture buffer rebuilt; such an update is refused rather than applied halfway. With B pictures
    // the IDR picture of an update would fall on an anchor whose parked B pictures precede it in
    // display order, so those sessions take no update yet either.
    const WorkingSettings& c = sequenceState_->settings();
    const WorkingSettings& n = *settings;
    if (n.ChromaFormat != c.ChromaFormat || n.BitDepthLuma != c.BitDepthLuma ||
        n.BitDepthChroma != c.BitDepthChroma || n.InterlaceMode != c.InterlaceMode ||
        n.MaxIntraPeriod != c.MaxIntraPeriod || n.rc.RCMode != c.rc.RCMode ||
        n.AuxFormatIdc != c.AuxFormatIdc || c.BFramesCount != 0 || n.BFramesCount != 0) {
      return -1;
    }
  }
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

  if (!SessionSupported()) {
    // Not yet: sessions with B pictures, rate control, fields or MBAFF.
    ReleaseSession();
    return kInitNotYet;
  }
  MutexLock(&statisticsMutex_);
  statistics_.pictureRate =
      static_cast<double>(s.video.TimeScale) / static_cast<double>(std::max(s.video.NumUnitsInTick, 1));
  MutexUnlock(&statisticsMutex_);
  startTime_ = NowMicroseconds();
  if (const int result = StartSession(); result != 0) {
    ReleaseSession();
    return result;
  }
  state_.store(1);
  return 0;
}

bool CVideoEncoderAVC::SessionSupported() const {
  const WorkingSettings& s = sequenceState_->settings();
  // B pictures only as non-reference pictures between two anchors of one intra period.
  const bool bSupported =
      s.BFramesCount == 0 || (s.BFramesReference == 0 && s.PyramidCoding == 0 && s.leadingBFrames == 0);
  return s.rc.RCMode == 0 && bSupported && s.InterlaceMode == 0 && s.ChromaFormat != 0 && s.AuxFormatIdc <= 0;
}

int CVideoEncoderAVC::BuildCodingTools() {
  const CAVCState& state = *sequenceState_;
  const MacroblockGeometry& mb = state.mbGeometry();
  const SpsRecord& sps = state.sps();

  transform::InitIntraPredKernels(&intraKernels_, &cpuFeatures_);
  transform::InitResidualKernels(&residualKernels_, &cpuFeatures_);
  dispatcher16_.Init(cpuFeatures_, std::clamp(state.settings().CpuOpt, 0, 9),
                     static_cast<int>(std::max(sps.BitDepthLuma(), sps.BitDepthChroma())) > 8
                         ? static_cast<int>(std::max(sps.BitDepthLuma(), sps.BitDepthChroma()))
                         : 10);
  if (!quantTablesReady_) {
    if (transform::AllocQuantTables(&quantTables_, allocFn()) != 0) return 2;
    quantTablesReady_ = true;
  }
  transform::FillFlatQuantTables(&quantTables_, true, true);
  transform::FillQuantRoundingTables(&quantTables_, &state.settings());

  // SliceArgument is the slice count; 0 means one slice.
  const int32_t sliceCount = std::clamp(state.settings().SliceArgument, 1, mb.mbCount);
  try {
    slices_.clear();
    for (int32_t i = 0; i < sliceCount; ++i) {
      slices_.push_back(std::make_unique<SliceCoder>());
      if (!slices_.back()->Init(1, mb.widthMbs, mb.heightMbs, sps.chroma_format_idc)) return 2;
    }
    macroblocks_.assign(static_cast<size_t>(mb.mbCount), MacroblockInfo{});
    deblockSlices_.assign(static_cast<size_t>(sliceCount), deblock::DeblockSlice{});
  } catch (const std::bad_alloc&) {
    return 2;
  }
  deblock::InitDeblockKernels(deblockKernels_, &cpuFeatures_);
  if (!deblocker_.Init(allocator(), mb.mbCount, mb.heightMbs, 1)) return 2;
  const size_t bytes = sps.HighBitDepth() ? 2 : 1;
  const size_t lumaSize = static_cast<size_t>(state.lumaGeometry().planeSize);
  const size_t chromaSize = static_cast<size_t>(state.chromaGeometry().planeSize);
  if (!reconstruction_.Allocate(allocator(), (lumaSize + 2 * chromaSize) * bytes)) return 2;
  const PlaneGeometry& visibleLuma = state.lumaGeometry();
  const PlaneGeometry& visibleChroma = state.chromaGeometry();
  const size_t previewSize = static_cast<size_t>(visibleLuma.width) * visibleLuma.height +
                             2 * static_cast<size_t>(visibleChroma.width) * visibleChroma.height;
  if (!previewSamples_.Allocate(allocator(), previewSize * bytes, false)) return 2;
  if (previewConverter_ == nullptr) previewConverter_ = colour::ConverterCreate(nullptr);
  if (previewConverter_ == nullptr) return 2;
  const size_t referenceSize = static_cast<size_t>(state.lumaGeometry().bufferSize) +
                               2 * static_cast<size_t>(state.chromaGeometry().bufferSize);
  referenceSlots_ = std::clamp(static_cast<int32_t>(sps.max_num_ref_frames), 1, kMaxReferences);
  const size_t motionSize = static_cast<size_t>(mb.mbCount) * kMacroblockMotionRecordBytes;
  for (int32_t i = 0; i < kMaxReferences; ++i) {
    referencePlanes_[i].Release();
    referenceMotion_[i].Release();
  }
  for (int32_t i = 0; i < referenceSlots_; ++i) {
    if (!referencePlanes_[i].Allocate(allocator(), referenceSize * bytes)) return 2;
    if (!referenceMotion_[i].Allocate(allocator(), motionSize)) return 2;
  }
  if (!pictureMotion_.Allocate(allocator(), motionSize)) return 2;
  // New parameter sets start a new intra period.
  referenceCount_ = 0;
  idrNext_ = true;
  return 0;
}

int CVideoEncoderAVC::StartSession() {
  if (const int result = BuildCodingTools(); result != 0) return result;
  BitWriterOpen(&unitScratch_, 1 << 16, allocFn(), freeFn());
  BitWriterOpen(&accessUnit_, 1 << 20, allocFn(), freeFn());
  writersOpen_ = true;
  if (unitScratch_.bufferStart == nullptr || accessUnit_.bufferStart == nullptr) return 2;
  if (assembler_.Init(&sequenceContext_, callbacks_.wrn_printf) != 0) return 2;
  passThroughState_ = passthrough::PassThroughState{};

  sourceQueue_ = __lib_inque__::CreateSrcQueue(allocFn(), freeFn());
  if (sourceQueue_ == nullptr) return 2;
  __lib_inque__::SourceQueueServices services;
  services.kernels8 = &dispatcher8_;
  services.kernels16 = &dispatcher16_;
  printers_ = PrinterTable{callbacks_.err_printf, callbacks_.wrn_printf, callbacks_.inf_printf};
  services.printers = &printers_;
  if (const int32_t result = sourceQueue_->Init(&lookahead_, 0, services); result != 0) return result;

  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kRunning;
    framesAccepted_ = 0;
    framesCoded_ = 0;
    picturesCoded_ = 0;
    outputFailed_ = false;
  }
  try {
    loopThread_ = std::thread([this] { EncodeLoop(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kIdle;
    return -1;
  }
  return 0;
}

void CVideoEncoderAVC::EncodeLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(loopMutex_);
      if (loopState_ != LoopState::kRunning) break;
    }
    __lib_inque__::src_frame_c* frame = nullptr;
    if (sourceQueue_->GetFrame(&frame, nullptr) != 0) break;  // aborted
    int refused = 0;
    {
      std::lock_guard<std::mutex> sequenceLock(sequenceMutex_);
      // A parked update takes effect here, at the IDR picture that starts with the new parameter sets.
      if (sequenceState_->pending() && sequenceState_->ApplyPendingSettings(frame->GetInputIndex()) != 0) {
        resendParameterSets_ = true;
        sequenceState_->ClearRateControlChange();
        if (RefreshSequence() != 0) SetError(2);
      }
      if (sequenceState_->runtimeChangePending()) sequenceState_->ApplyRuntimeChanges(&sequenceContext_);
      refused = EncodePicture(frame);
    }
    sourceQueue_->ReleaseFrame(frame);
    {
      std::lock_guard<std::mutex> lock(loopMutex_);
      ++framesCoded_;
      if (refused != 0) outputFailed_ = true;
    }
    loopCondition_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kIdle;
  }
  loopCondition_.notify_all();
}

template <typename Sample>
void CVideoEncoderAVC::CodeSlices(__lib_inque__::src_frame_c* frame, bool idr, bool bPicture, int32_t poc) {
  const CAVCState& state = *sequenceState_;
  const SourcePictureView& view = frame->picture()->la.view;
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  Sample* recon = reinterpret_cast<Sample*>(reconstruction_.data());
  PicturePlanes<Sample> planes;
  if constexpr (sizeof(Sample) == 1) {
    planes.source[0] = view.luma8;
    planes.source[1] = view.cb8;
    planes.source[2] = view.cr8;
  } else {
    planes.source[0] = view.luma16;
    planes.source[1] = view.cb16;
    planes.source[2] = view.cr16;
  }
  planes.sourceStride[0] = view.lumaGeometry.pitch;
  planes.sourceStride[1] = planes.sourceStride[2] = view.chromaGeometry.pitch;
  planes.reconstruction[0] = recon;
  planes.reconstruction[1] = recon + luma.planeSize;
  planes.reconstruction[2] = recon + luma.planeSize + chroma.planeSize;
  planes.reconStride[0] = luma.alignedWidth;
  planes.reconStride[1] = planes.reconStride[2] = chroma.alignedWidth;

  const SpsRecord& sps = state.sps();
  const PpsRecord& pps = *state.ppsList();
  const MacroblockGeometry& mb = state.mbGeometry();
  std::fill(macroblocks_.begin(), macroblocks_.end(), MacroblockInfo{});
  SlicePicture picture;
  picture.sps = &sps;
  picture.pps = &pps;
  picture.settings = &state.settings();
  picture.intraKernels = &intraKernels_;
  picture.residualKernels = &residualKernels_;
  picture.dispatcher8 = &dispatcher8_;
  picture.dispatcher16 = &dispatcher16_;
  picture.quantTables = &quantTables_;
  picture.rateLambda = sequenceContext_.lambda;
  picture.levelCostTable = sequenceContext_.levelCostTable;
  picture.levelCostHalfRange = sequenceContext_.levelCostHalfRange;
  picture.mbInfo = macroblocks_.data();
  picture.widthMbs = mb.widthMbs;
  picture.heightMbs = mb.heightMbs;
  picture.referencePicture = bPicture ? 0 : 1;
  // A reference keeps its motion: list 1 [0] of a B picture is the co-located picture of direct prediction.
  picture.motionStore = bPicture ? nullptr : reinterpret_cast<MacroblockMotionRecord*>(pictureMotion_.data());
  if constexpr (sizeof(Sample) == 1) {
    picture.planes8 = planes;
  } else {
    picture.planes16 = planes;
  }
  // A P picture lists every reference by descending PicNum (clause 8.2.4.2.1): with all pictures
  // references and frame_num stepping by one, the newest first.
  const int32_t refCount = idr ? 0 : referenceCount_;
  for (int32_t r = 0; r < refCount; ++r) {
    const int32_t slot = (referenceNewest_ - r + referenceSlots_) % referenceSlots_;
    refList0_[r] = &referenceRecords_[slot];
    refList0Ids_[r] = referenceIds_[slot];
  }
  int32_t pastCount = refCount;
  if (bPicture) pastCount = BuildBLists(refCount, poc, &picture.list1Swapped);
  if (!idr) {
    picture.refLists[0] = refList0_;
    picture.refPicIds[0] = refList0Ids_;
    picture.ownSideRefCount[0] = pastCount;
    picture.pictureClass = 0;
    picture.searchTables = &sequenceContext_.motionSearch;
  }
  if (bPicture) {
    picture.refLists[1] = refList1_;
    picture.refPicIds[1] = refList1Ids_;
    picture.ownSideRefCount[1] = refCount - pastCount;
  }
  const RateControlSettings& rc = state.settings().rc;
  const int32_t qp = std::clamp(idr ? rc.QuantI : bPicture ? rc.QuantB : rc.QuantP, 0, 51);
  const uint32_t maxFrameNum = 1u << (sps.log2_max_frame_num_minus4 + 4);
  const uint32_t maxPocLsb = 1u << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
  const int32_t count = static_cast<int32_t>(slices_.size());
  int32_t offsetA = 0;
  int32_t offsetB = 0;
  SliceFilterOffsets(state.settings(), qp, &offsetA, &offsetB);
  for (int32_t i = 0; i < count; ++i) {
    SliceCoder& coder = *slices_[static_cast<size_t>(i)];
    coder.picture = picture;
    coder.firstMbAddr = mb.mbCount * i / count;
    coder.mbCount = mb.mbCount * (i + 1) / count - coder.firstMbAddr;
    coder.sliceIndex = static_cast<uint32_t>(i);
    coder.sliceType = idr ? kSliceI : bPicture ? kSliceB : kSliceP;
    coder.sliceQp = qp;
    coder.mbBitLimit = MacroblockBitLimit(sps, state.settings().decision.RDOMode, true);
    coder.nal = NalUnitHeader{idr        ? 3u
                              : bPicture ? 0u
                                         : 2u,
                              idr ? kNalSliceIdr : kNalSliceNonIdr, state.settings().AnnexB != 0 ? 1u : 0u};
    coder.header = SliceHeaderRecord{};
    SliceHeaderRecord& header = coder.header;
    header.sps = &sps;
    header.pps = &pps;
    header.first_mb_in_slice = coder.firstMbAddr;
    header.slice_type = idr ? 2 : bPicture ? 1 : 0;
    // frame_num counts the references since the IDR picture; a B picture, a non-reference, takes the
    // number of the next reference (clause 7.4.3).
    header.frame_num =
        static_cast<int32_t>(static_cast<uint32_t>(periodPosition_ + (bPicture ? 1 : 0)) % maxFrameNum);
    header.pic_order_cnt_lsb = static_cast<int32_t>(static_cast<uint32_t>(poc) % maxPocLsb);
    header.direct_spatial_mv_pred_flag = 1;
    header.idr_pic_id = static_cast<int32_t>(idrPictures_ & 1);
    // The coder and the writer read the active count from the header, overridden or not.
    if (!idr) {
      header.num_ref_idx_l0_active_minus1 = refCount - 1;
      header.num_ref_idx_active_override_flag =
          refCount != static_cast<int32_t>(pps.num_ref_idx_l0_default_active_minus1) + 1 ? 1 : 0;
    }
    if (bPicture) {
      header.num_ref_idx_l1_active_minus1 = refCount - 1;
      if (refCount != static_cast<int32_t>(pps.num_ref_idx_l1_default_active_minus1) + 1)
        header.num_ref_idx_active_override_flag = 1;
    }
    header.slice_qp_delta = qp - 26 - pps.pic_init_qp_minus26;
    // DeblockMode 0 filters every edge, 1 none, 2 none across slice boundaries.
    header.disable_deblocking_filter_idc = std::clamp(state.settings().deblock.DeblockMode, 0, 2);
    header.slice_alpha_c0_offset_div2 = offsetA / 2;
    header.slice_beta_offset_div2 = offsetB / 2;
    coder.CodeSliceRows();
    coder.WriteSlice();

    deblock::DeblockSlice& slice = deblockSlices_[static_cast<size_t>(i)];
    slice = deblock::DeblockSlice{};
    deblock::DeblockContext& dc = slice.context;
    if constexpr (sizeof(Sample) == 1) {
      dc.lumaPlane = planes.reconstruction[0];
      dc.cbPlane = planes.reconstruction[1];
      dc.crPlane = planes.reconstruction[2];
    } else {
      dc.lumaPlaneHigh = planes.reconstruction[0];
      dc.cbPlaneHigh = planes.reconstruction[1];
      dc.crPlaneHigh = planes.reconstruction[2];
    }
    dc.lumaStride = planes.reconStride[0];
    dc.chromaStride = planes.reconStride[1];
    dc.filterOffsetA = 2 * header.slice_alpha_c0_offset_div2;
    dc.filterOffsetB = 2 * header.slice_beta_offset_div2;
    dc.sliceType = idr ? 2 : bPicture ? 1 : 0;
    dc.kernels = &deblockKernels_;
    slice.firstMb = coder.firstMbAddr;
    slice.mbCount = coder.mbCount;
    slice.disableDeblockingFilterIdc = header.disable_deblocking_filter_idc;
    slice.chromaQpIndexOffset = pps.chroma_qp_index_offset;
    slice.secondChromaQpIndexOffset = pps.second_chroma_qp_index_offset;
    for (int32_t r = 0; r < refCount; ++r) {
      slice.refPicIds[0][0][r] = refList0Ids_[r];
      if (bPicture) slice.refPicIds[0][1][r] = refList1Ids_[r];
    }
  }

  // The reconstruction is read (it is what the decoder shows and what quality is measured on), so
  // every picture is deblocked as its slice headers say. Borders are padded once references exist.
  deblock::DeblockPictureDesc desc;
  desc.mbs = macroblocks_.data();
  desc.widthMbs = mb.widthMbs;
  desc.heightMbs = mb.heightMbs;
  desc.chromaFormatIdc = static_cast<int32_t>(sps.chroma_format_idc);
  desc.bitDepthLuma = static_cast<int32_t>(sps.BitDepthLuma());
  desc.bitDepthChroma = static_cast<int32_t>(sps.BitDepthChroma());
  desc.slices = deblockSlices_.data();
  desc.sliceCount = count;
  deblock::DeblockRequest request;
  request.deblockMode = state.settings().deblock.DeblockMode;
  request.reference = true;
  deblock::DeblockAndPad(deblocker_, desc, request, nullptr, 1, nullptr, nullptr);
  if (!bPicture) FileReference<Sample>(poc);
}

// The default lists of a B picture (clause 8.2.4.2.3) over the first `refCount` entries of list 0 as a
// P picture orders them: list 0 the references before `poc` by descending POC, then those after by
// ascending; list 1 those after, then those before. Returns the number before.
int32_t CVideoEncoderAVC::BuildBLists(int32_t refCount, int32_t poc, uint32_t* list1Swapped) {
  int32_t order[kMaxReferences];
  for (int32_t r = 0; r < refCount; ++r) order[r] = r;
  const auto displayOf = [&](int32_t r) { return refList0_[r]->displayIndex; };
  const auto before =
      std::stable_partition(order, order + refCount, [&](int32_t r) { return displayOf(r) < poc; });
  std::sort(order, before, [&](int32_t a, int32_t b) { return displayOf(a) > displayOf(b); });
  std::sort(before, order + refCount, [&](int32_t a, int32_t b) { return displayOf(a) < displayOf(b); });
  const int32_t pastCount = static_cast<int32_t>(before - order);
  const PictureRecord* records[kMaxReferences];
  uint32_t ids[kMaxReferences];
  for (int32_t r = 0; r < refCount; ++r) records[r] = refList0_[r], ids[r] = refList0Ids_[r];
  for (int32_t r = 0; r < refCount; ++r) {
    refList0_[r] = records[order[r]];
    refList0Ids_[r] = ids[order[r]];
    const int32_t l1 = order[(r + pastCount) % refCount];  // the later ones first, then the earlier
    refList1_[r] = records[l1];
    refList1Ids_[r] = ids[l1];
  }
  // All on one side, list 1 would equal list 0.
  *list1Swapped = refCount > 1 && (pastCount == 0 || pastCount == refCount) ? 1 : 0;
  if (*list1Swapped != 0) {
    std::swap(refList1_[0], refList1_[1]);
    std::swap(refList1Ids_[0], refList1Ids_[1]);
  }
  return pastCount;
}

template <typename Sample>
void CVideoEncoderAVC::FileReference(int32_t poc) {
  const CAVCState& state = *sequenceState_;
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  referenceNewest_ = (referenceNewest_ + 1) % referenceSlots_;
  referenceCount_ = std::min(referenceCount_ + 1, referenceSlots_);
  const int32_t slot = referenceNewest_;
  Sample* base = reinterpret_cast<Sample*>(referencePlanes_[slot].data());
  const Sample* recon = reinterpret_cast<const Sample*>(reconstruction_.data());
  const PlaneGeometry* geometry[3] = {&luma, &chroma, &chroma};
  const size_t bufferOffset[3] = {
      0, static_cast<size_t>(luma.bufferSize),
      static_cast<size_t>(luma.bufferSize) + static_cast<size_t>(chroma.bufferSize)};
  const size_t reconOffset[3] = {0, static_cast<size_t>(luma.planeSize),
                                 static_cast<size_t>(luma.planeSize) + static_cast<size_t>(chroma.planeSize)};
  Sample* origin[3] = {};
  for (int p = 0; p < 3; ++p) {
    const PlaneGeometry& g = *geometry[p];
    const ptrdiff_t pitch = g.pitch;
    Sample* top = base + bufferOffset[p] + static_cast<size_t>(g.padding) * static_cast<size_t>(g.pitch) +
                  static_cast<size_t>(g.padding);
    origin[p] = top;
    // Rows with their ends repeated into the margin, then the first and last rows repeated above and below.
    for (int32_t y = 0; y < g.alignedHeight; ++y) {
      Sample* row = top + y * pitch;
      const Sample* from =
          recon + reconOffset[p] + static_cast<size_t>(y) * static_cast<size_t>(g.alignedWidth);
      std::memcpy(row, from, static_cast<size_t>(g.alignedWidth) * sizeof(Sample));
      std::fill(row - g.padding, row, from[0]);
      std::fill(row + g.alignedWidth, row + g.alignedWidth + g.padding, from[g.alignedWidth - 1]);
    }
    const size_t rowBytes = static_cast<size_t>(pitch) * sizeof(Sample);
    for (int32_t y = 1; y <= g.padding; ++y) {
      std::memcpy(top - y * pitch - g.padding, top - g.padding, rowBytes);
      std::memcpy(top + (g.alignedHeight - 1 + y) * pitch - g.padding,
                  top + (g.alignedHeight - 1) * pitch - g.padding, rowBytes);
    }
  }
  PictureRecord& record = referenceRecords_[slot];
  record = PictureRecord{};
  record.codingType = periodPosition_ == 0 ? kCodingI : kCodingP;
  record.structureFlags = kPictureFrame | kPictureReference;
  record.frameNum = static_cast<uint32_t>(periodPosition_);
  record.displayIndex = poc;
  std::memcpy(referenceMotion_[slot].data(), pictureMotion_.data(),
              static_cast<size_t>(state.mbGeometry().mbCount) * kMacroblockMotionRecordBytes);
  record.motion = reinterpret_cast<MacroblockMotionRecord*>(referenceMotion_[slot].data());
  record.idrPeriod = idrPictures_;
  record.mbGeometry = &state.mbGeometry();
  record.lumaGeometry = &luma;
  record.chromaGeometry = &chroma;
  if constexpr (sizeof(Sample) == 1) {
    record.luma8 = origin[0], record.cb8 = origin[1], record.cr8 = origin[2];
  } else {
    record.luma16 = origin[0], record.cb16 = origin[1], record.cr16 = origin[2];
  }
  // Identities tell the deblocking filter whether two partitions predict from one picture; never 0.
  referenceIds_[slot] = ++nextReferenceId_ == 0 ? ++nextReferenceId_ : nextReferenceId_;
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

void CVideoEncoderAVC::DeliverPreviews(__lib_inque__::src_frame_c* frame) {
  const CAVCState& state = *sequenceState_;
  const SpsRecord& sps = state.sps();
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  const SourcePictureView& view = frame->picture()->la.view;
  const bool deep = sps.HighBitDepth();
  const size_t sampleBytes = deep ? 2 : 1;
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
      const uint8_t* base = reconstruction_.data();
      const uint8_t* const planes[3] = {
          base, base + static_cast<size_t>(luma.planeSize) * sampleBytes,
          base + (static_cast<size_t>(luma.planeSize) + static_cast<size_t>(chroma.planeSize)) * sampleBytes};
      const int32_t strides[3] = {luma.alignedWidth, chroma.alignedWidth, chroma.alignedWidth};
      if (deep) {
        const uint16_t* const high[3] = {reinterpret_cast<const uint16_t*>(planes[0]),
                                         reinterpret_cast<const uint16_t*>(planes[1]),
                                         reinterpret_cast<const uint16_t*>(planes[2])};
        FillPreview(high, strides, &preview);
      } else {
        FillPreview(planes, strides, &preview);
      }
    }
    output_->DeliverPreview(&preview);
  }
}

int CVideoEncoderAVC::EncodePicture(__lib_inque__::src_frame_c* frame) {
  if (TV_AUX_KIND(frame->picture()->auxKind) == TV_AUX_KIND_PRECODED_UNIT) return PassThroughPicture(frame);
  const CAVCState& state = *sequenceState_;
  const WorkingSettings& s = state.settings();
  const int64_t pictureStart = NowMicroseconds();
  // With B pictures the source queue has put the frames in coding order and decided their types; the
  // B pictures of a run lie between two anchors of one intra period.
  const bool bPicture =
      s.BFramesCount > 0 && frame->order.type == __lib_inque__::kFrameB && referenceCount_ > 0;
  const bool periodEnds =
      s.BFramesCount > 0 ? frame->order.idr : s.MaxIntraPeriod > 0 && periodPosition_ + 1 >= s.MaxIntraPeriod;
  // MaxIntraPeriod 0 sets no period: only the first picture and those after new parameter sets are IDR.
  if (bPicture) {
    // frame_num and the reference window stay as they are.
  } else if (idrNext_ || referenceCount_ == 0 || periodEnds) {
    periodPosition_ = 0;
    referenceCount_ = 0;
    idrNext_ = false;
    ++idrPictures_;
    idrDisplayNumber_ = frame->GetInputIndex();
  } else {
    ++periodPosition_;
  }
  const bool idr = !bPicture && periodPosition_ == 0;
  const int32_t poc = 2 * (frame->GetInputIndex() - idrDisplayNumber_);
  if (state.sps().HighBitDepth()) {
    CodeSlices<uint16_t>(frame, idr, bPicture, poc);
  } else {
    CodeSlices<uint8_t>(frame, idr, bPicture, poc);
  }
  const int32_t qp = std::clamp(idr ? s.rc.QuantI : bPicture ? s.rc.QuantB : s.rc.QuantP, 0, 51);
  AssembleAccessUnit(frame, idr, bPicture, qp);
  const int32_t pictureType = idr ? kPictureTypeI : bPicture ? kPictureTypeB : kPictureTypeP;
  const int64_t bits = int64_t{encodedPicture_.size} * 8;
  ++picturesCoded_;
  const int64_t now = NowMicroseconds();
  MutexLock(&statisticsMutex_);
  EncoderStatistics& st = statistics_;
  st.encodingTime += static_cast<uint64_t>(std::max<int64_t>(now - pictureStart, 0));
  st.elapsedTime = static_cast<uint64_t>(std::max<int64_t>(now - startTime_, 0));
  ++st.framesCoded;
  st.durationFields += 2;
  st.totalBits += static_cast<double>(bits);
  const VuiParametersRecord& vui = state.sps().vui;
  if (st.durationFields > 0 && vui.num_units_in_tick > 0) {
    st.bitRate =
        st.totalBits * (static_cast<double>(vui.time_scale) / vui.num_units_in_tick) / st.durationFields;
  }
  // Constant QP: every macroblock of the picture has the slice QP.
  st.lastMinQp = st.lastMaxQp = static_cast<uint32_t>(qp);
  st.lastAverageQp = qp;
  st.averageQpSum += qp;
  PictureTypeQp& type = st.perType[pictureType];
  const uint32_t unsignedQp = static_cast<uint32_t>(qp);
  type.minQp = type.pictures == 0 ? unsignedQp : std::min(type.minQp, unsignedQp);
  type.maxQp = type.pictures == 0 ? unsignedQp : std::max(type.maxQp, unsignedQp);
  type.averageQpSum += unsignedQp;
  ++type.pictures;
  MutexUnlock(&statisticsMutex_);
  // The unit's statistics record reports the picture itself: statistics, quality and previews first.
  if (s.CalcQuality != 0) MeasureQuality(frame);
  DeliverPreviews(frame);
  if (BitWriterFailed(&accessUnit_)) return 1;
  return output_ != nullptr && output_->WritePicture(&encodedPicture_) != 0 ? 1 : 0;
}

void CVideoEncoderAVC::MeasureQuality(__lib_inque__::src_frame_c* frame) {
  const CAVCState& state = *sequenceState_;
  const SourcePictureView& view = frame->picture()->la.view;
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  const bool high = state.sps().HighBitDepth();
  uint64_t sse[3] = {};
  const PlaneGeometry* geometry[3] = {&luma, &chroma, &chroma};
  const int32_t reconOffset[3] = {0, luma.planeSize, luma.planeSize + chroma.planeSize};
  const int planes = state.settings().ChromaFormat != 0 ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    const int32_t sourcePitch = p == 0 ? view.lumaGeometry.pitch : view.chromaGeometry.pitch;
    if (high) {
      const uint16_t* source[3] = {view.luma16, view.cb16, view.cr16};
      const uint16_t* recon = reinterpret_cast<const uint16_t*>(reconstruction_.data()) + reconOffset[p];
      sse[p] = MeasurePlaneSseT(source[p], sourcePitch, recon, geometry[p]->alignedWidth, geometry[p]->width,
                                geometry[p]->height);
    } else {
      const uint8_t* source[3] = {view.luma8, view.cb8, view.cr8};
      const uint8_t* recon = reconstruction_.data() + reconOffset[p];
      sse[p] = MeasurePlaneSseT(source[p], sourcePitch, recon, geometry[p]->alignedWidth, geometry[p]->width,
                                geometry[p]->height);
    }
  }
  const int32_t lumaDepth = static_cast<int32_t>(state.sps().BitDepthLuma());
  const int32_t chromaDepth = static_cast<int32_t>(state.sps().BitDepthChroma());
  const double lumaSamples = static_cast<double>(luma.width) * luma.height;
  const double chromaSamples = planes == 3 ? static_cast<double>(chroma.width) * chroma.height : 0.0;
  MutexLock(&statisticsMutex_);
  EncoderStatistics& st = statistics_;
  const double frames = std::max(st.framesCoded, 1);
  st.lastPsnr[0] = PsnrFromSse(lumaDepth, lumaSamples, static_cast<double>(sse[0]));
  st.sumSse[0] += static_cast<double>(sse[0]);
  st.sequencePsnr[0] = PsnrFromSse(lumaDepth, lumaSamples * frames, st.sumSse[0]);
  if (planes == 3) {
    for (int p = 1; p < 3; ++p) {
      st.lastPsnr[p] = PsnrFromSse(chromaDepth, chromaSamples, static_cast<double>(sse[p]));
      st.sumSse[p] += static_cast<double>(sse[p]);
      st.sequencePsnr[p] = PsnrFromSse(chromaDepth, chromaSamples * frames, st.sumSse[p]);
    }
  }
  const double overall = static_cast<double>(sse[0] + sse[1] + sse[2]);
  st.sumSse[3] += overall;
  st.lastPsnr[3] = PsnrFromSse(lumaDepth, lumaSamples + 2 * chromaSamples, overall);
  st.sequencePsnr[3] = PsnrFromSse(lumaDepth, (lumaSamples + 2 * chromaSamples) * frames, st.sumSse[3]);
  for (int p = 0; p < 3; ++p) {
    st.psnrSum[p] += st.lastPsnr[p];
    st.psnrMean[p] = st.psnrSum[p] / frames;
  }
  MutexUnlock(&statisticsMutex_);
  if (state.settings().CalcQuality >= 2) MeasureSsim(frame);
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
  if (loopThread_.joinable()) loopThread_.join();
}

void CVideoEncoderAVC::ReleaseSession() {
  StopLoop();
  if (sourceQueue_ != nullptr) {
    sourceQueue_->Abort();
    sourceQueue_->Done();
    __lib_inque__::DestroySrcQueue(sourceQueue_);
    sourceQueue_ = nullptr;
  }
  slices_.clear();
  macroblocks_.clear();
  reconstruction_.Release();
  previewSamples_.Release();
  if (previewConverter_ != nullptr) {
    colour::ConverterDestroy(previewConverter_);
    previewConverter_ = nullptr;
  }
  for (AlignedBuffer<uint8_t>& planes : referencePlanes_) planes.Release();
  referenceSlots_ = 0;
  referenceCount_ = 0;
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
  ReleaseSession();
  if (sequenceState_) sequenceState_->FreePpsList();
  state_.store(2);
  return 0;
}

int CVideoEncoderAVC::Restart(uint32_t anchorNumber) {
  if (state_.load() != 1 || sourceQueue_ == nullptr) return 0;
  StopLoop();
  ConfigureLookahead(*sequenceState_, lookaheadCosts_, static_cast<uint32_t>(lookahead_.parallelPictures),
                     &lookahead_);
  if (sourceQueue_->Reconfigure(&lookahead_, anchorNumber) != 0) return 0;
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kRunning;
    // Frames the aborted loop never took are gone with the queue's reset.
    framesAccepted_ = framesCoded_;
  }
  picturesCoded_ = 0;  // the new sequence starts with its parameter sets, at an IDR picture
  idrNext_ = true;
  try {
    loopThread_ = std::thread([this] { EncodeLoop(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kIdle;
  }
  return 0;
}

int CVideoEncoderAVC::Stop() {
  StopLoop();
  return 0;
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
  return 0;
}

int CVideoEncoderAVC::PutFrame(EncoderFrame* frame) {
  if (state_.load() != 1 || sourceQueue_ == nullptr) return 4;
  if (frame == nullptr) return -1;
  const int32_t result = sourceQueue_->PutFrame(frame);
  if (result != 0) return result == -5 ? -5 : -1;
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
  return WriteSummaryReport(file, statistics, 0, 0);
}

void* CVideoEncoderAVC::NewSegment() {
  // The next IDR picture starts the segment (with its parameter sets); the first PPS keeps naming the
  // one SPS (id 0) that is written.
  newSegment_ = 1;
  ++segmentCounter_;
  return sequenceState_ ? sequenceState_->ppsList() : nullptr;
}

}  // namespace tvh
