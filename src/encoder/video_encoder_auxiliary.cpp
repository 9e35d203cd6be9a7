// Auxiliary (alpha) pictures in the encoding loop.
//
// The host hands the alpha plane of each frame as plane 3 of its frame record (8-bit samples, the
// picture's size, its own line size); a frame without one is taken as opaque throughout
// (alpha_opaque_value). The plane waits here from PutFrame until the loop starts the frame's picture.
//
// The auxiliary picture is coded when its primary picture is assembled, in coding order, with the
// context's slice coders (the primary's slices are in the access unit by then): the primary's job with
// the auxiliary flag, its QP flat over the picture, no explicit weights, and the lists viewed onto the
// references' auxiliary planes, for frames, field pairs and MBAFF frames alike. It is deblocked and padded
// like a primary picture and its slices follow the primary's in the access unit, before the filler and
// the trailing units.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "encoder/video_encoder_avc.h"
#include "lookahead/source_frame.h"

namespace tvh {

bool CVideoEncoderAVC::HasAuxiliaryPictures() const {
  return sequenceState_ && sequenceState_->settings().AuxFormatIdc > 0;
}

bool CVideoEncoderAVC::AuxiliaryNotYet() const {
  const WorkingSettings& s = sequenceState_->settings();
  if (s.AuxFormatIdc <= 0) return false;
  // Not yet: auxiliary or primary samples above 8 bits.
  return s.BitDepthAux != 8 || s.BitDepthLuma != 8 || s.BitDepthChroma != 8;
}

void CVideoEncoderAVC::StartAuxiliaryIntake() {
  const WorkingSettings& s = sequenceState_->settings();
  auxiliary_.enabled = HasAuxiliaryPictures();
  auxiliary_.opaqueValue = static_cast<uint8_t>(std::clamp(s.AlphaOpaqueValue, 0, 255));
  auxiliary_.luma = sequenceState_->lumaGeometry();
}

int CVideoEncoderAVC::BuildAuxiliaryTools() {
  auxiliary_.motion.clear();
  if (!HasAuxiliaryPictures()) {
    auxiliary_.contexts.clear();
    return 0;
  }
  const WorkingSettings& s = sequenceState_->settings();
  SeqParameterSetRecord& sps = auxiliary_.sps;
  sps = sequenceState_->sps();
  sps.chroma_format_idc = 0;
  sps.bit_depth_luma_minus8 = static_cast<uint32_t>(s.BitDepthAux - 8);
  sps.bit_depth_chroma_minus8 = 0;
  try {
    const size_t contexts = static_cast<size_t>(std::max(lookahead_.parallelPictures, 1));
    auxiliary_.contexts.clear();
    for (size_t i = 0; i < contexts; ++i) auxiliary_.contexts.push_back(std::make_unique<AuxiliaryContext>());
  } catch (const std::bad_alloc&) {
    return 2;
  }
  return 0;
}

namespace {

// The frame's alpha samples at the coded size, in `plane` (whose buffer is reused); false when memory ran
// out.
bool FillAlphaPlane(const EncoderFrame& frame, const PlaneGeometry& luma, uint8_t opaqueValue,
                    AlphaPlane* plane) {
  const int32_t width = luma.alignedWidth;
  const int32_t height = luma.alignedHeight;
  try {
    plane->samples.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  plane->pitch = width;
  uint8_t* out = plane->samples.data();
  const uint8_t* alpha = frame.planes[3];
  // Signed as every line size: a negative one runs up in memory from the top row.
  const int32_t lineSize = frame.lineSizes[3] != 0 ? frame.lineSizes[3] : static_cast<int32_t>(frame.width);
  const int32_t visibleWidth = std::min(luma.width, static_cast<int32_t>(frame.width));
  const int32_t visibleHeight = std::min(luma.height, static_cast<int32_t>(frame.height));
  if (alpha == nullptr || visibleWidth <= 0 || visibleHeight <= 0) {
    std::fill(plane->samples.begin(), plane->samples.end(), opaqueValue);
    return true;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = out + static_cast<ptrdiff_t>(y) * width;
    if (y < visibleHeight) {
      std::memcpy(row, alpha + static_cast<ptrdiff_t>(y) * lineSize, static_cast<size_t>(visibleWidth));
      std::fill(row + visibleWidth, row + width, row[visibleWidth - 1]);
    } else {
      std::memcpy(row, row - width, static_cast<size_t>(width));
    }
  }
  return true;
}

// Keeps a used plane for reuse (or lets it go when the list cannot grow). The caller holds the lock.
void Recycle(AuxiliaryPictures& aux, AlphaPlane&& plane) {
  if (plane.samples.empty()) return;
  try {
    aux.spare.push_back(std::move(plane));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

bool CVideoEncoderAVC::KeepAlphaPlane(const EncoderFrame& frame, int32_t inputIndex) {
  AlphaPlane plane;
  {
    std::lock_guard<std::mutex> lock(auxiliary_.planesMutex);
    if (!auxiliary_.spare.empty()) {
      plane = std::move(auxiliary_.spare.back());
      auxiliary_.spare.pop_back();
    }
  }
  if (!FillAlphaPlane(frame, auxiliary_.luma, auxiliary_.opaqueValue, &plane)) return false;
  std::lock_guard<std::mutex> lock(auxiliary_.planesMutex);
  try {
    auxiliary_.planes[inputIndex] = std::move(plane);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CVideoEncoderAVC::DropAlphaPlane(int32_t inputIndex) {
  std::lock_guard<std::mutex> lock(auxiliary_.planesMutex);
  const auto found = auxiliary_.planes.find(inputIndex);
  if (found == auxiliary_.planes.end()) return;
  Recycle(auxiliary_, std::move(found->second));
  auxiliary_.planes.erase(found);
}

void CVideoEncoderAVC::DropAlphaPlanes() {
  std::lock_guard<std::mutex> lock(auxiliary_.planesMutex);
  for (auto& entry : auxiliary_.planes) Recycle(auxiliary_, std::move(entry.second));
  auxiliary_.planes.clear();
}

namespace {

// A picture record viewed onto its frame store's auxiliary plane, with the auxiliary motion store.
void ViewAuxiliaryPlane(const PictureRecord& record, MacroblockMotionRecord* motion, PictureRecord* view) {
  *view = record;
  view->luma8 = record.aux8;
  view->aux8 = nullptr;
  view->cb8 = view->cr8 = nullptr;
  view->weightedLuma8 = nullptr;
  view->luma16 = view->cb16 = view->cr16 = view->weightedLuma16 = nullptr;
  // The kept half samples are the primary luma's; the auxiliary plane's are interpolated as needed.
  for (int i = 0; i < 3; ++i) {
    view->halfSamples8[i] = nullptr;
    view->halfSamples16[i] = nullptr;
  }
  view->motion = motion;
}

}  // namespace

void CVideoEncoderAVC::StartAuxiliaryPicture(PictureContext& context) {
  if (!HasAuxiliaryPictures() || static_cast<size_t>(context.index) >= auxiliary_.contexts.size()) return;
  AuxiliaryContext& aux = *auxiliary_.contexts[static_cast<size_t>(context.index)];
  const PictureJob& job = *context.job;
  aux.started = false;
  // The frame's alpha plane (the second field keeps the first's); the one of the picture this context
  // coded before goes back for reuse.
  if (!job.IsSecondField()) {
    std::lock_guard<std::mutex> lock(auxiliary_.planesMutex);
    Recycle(auxiliary_, std::move(aux.source));
    aux.source = AlphaPlane{};
    const auto found = auxiliary_.planes.find(job.sourceFrame->GetInputIndex());
    if (found != auxiliary_.planes.end()) {
      aux.source = std::move(found->second);
      auxiliary_.planes.erase(found);
    }
  }
  // A frame put before the session knew of auxiliary pictures (never with the same settings): opaque.
  if (aux.source.samples.empty() &&
      !FillAlphaPlane(EncoderFrame{}, auxiliary_.luma, auxiliary_.opaqueValue, &aux.source)) {
    SetError(2, kAuxiliaryPictureFailed);
    return;
  }
  const size_t mbs = static_cast<size_t>(sequenceState_->mbGeometry().mbCount);
  auto motionOf = [&](const PictureRecord* record) -> MacroblockMotionRecord* {
    std::vector<MacroblockMotionRecord>& store = auxiliary_.motion[record];
    const size_t count = record->IsFrame() ? mbs : mbs / 2;
    if (store.size() < count) store.resize(count, MacroblockMotionRecord{});
    return store.data();
  };
  try {
    ViewAuxiliaryPlane(*context.record, motionOf(context.record), &aux.current);
    for (int structure = 0; structure < kListStructureCount; ++structure) {
      for (int list = 0; list < 2; ++list) {
        for (uint32_t i = 0; i < job.activeCount[structure][list] && i < kMaxListEntries; ++i) {
          const PictureRecord* ref = job.refList[structure][list][i];
          if (ref != nullptr) ViewAuxiliaryPlane(*ref, motionOf(ref), &aux.references[structure][list][i]);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    SetError(2, kAuxiliaryPictureFailed);
    return;
  }
  aux.started = true;
}

void CVideoEncoderAVC::CodeAuxiliaryPicture(PictureContext& context) {
  if (!HasAuxiliaryPictures() || static_cast<size_t>(context.index) >= auxiliary_.contexts.size()) return;
  AuxiliaryContext& aux = *auxiliary_.contexts[static_cast<size_t>(context.index)];
  if (!aux.started) return;
  aux.started = false;
  const CAVCState& state = *sequenceState_;
  PictureJob& job = aux.job;
  job = *context.job;
  job.structureFlags |= kJobAuxiliary;
  job.doneSemaphore = nullptr;
  job.qp = std::clamp(context.job->qp, 0, 51);
  // All skips: with a primary picture coded so, and as the last resort before it.
  const bool skipped = ratedPictures_[static_cast<size_t>(context.index)].auxiliarySkipped;
  job.skipPicture = context.job->skipPicture != 0 || skipped ? 1 : 0;
  job.qpLimitReached = 0;
  job.weightsPresent = 0;
  for (int structure = 0; structure < kListStructureCount; ++structure) {
    for (int list = 0; list < 2; ++list) {
      for (uint32_t i = 0; i < job.activeCount[structure][list] && i < kMaxListEntries; ++i) {
        if (job.refList[structure][list][i] != nullptr)
          job.refList[structure][list][i] = &aux.references[structure][list][i];
      }
    }
  }

  // A field's lines of the frame's alpha plane.
  const bool field = !job.IsFrame();
  const bool bottom = (job.structureFlags & kPictureBottomField) != 0;
  PicturePlanes<uint8_t> planes;
  planes.source[0] = aux.source.samples.data() + (bottom ? aux.source.pitch : 0);
  planes.sourceStride[0] = aux.source.pitch << (field ? 1 : 0);
  planes.reconstruction[0] = aux.current.luma8;
  planes.reconStride[0] = state.lumaGeometry().pitch;
  // The structure of the picture (field lines and lists, MBAFF field lists) is described from the job in
  // the context: the auxiliary job stands there while it is coded.
  PictureJob* primary = context.job;
  context.job = &job;
  SlicePicture picture;
  FillSlicePicture(context, job, &picture);
  picture.sps = &auxiliary_.sps;
  picture.motionStore = job.IsReference() ? aux.current.motion : nullptr;
  picture.planes8 = planes;
  DescribeStructure(context, &picture);
  RunPicturePasses(context, job, picture);
  DeblockPictureOf<uint8_t>(context, job, &aux.current, auxiliary_.sps);
  context.job = primary;
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    SliceCoder& coder = context.slices[static_cast<size_t>(i)];
    WriteNalUnit(&coder.bits, &context.accessUnit, &coder.nal);
  }
}

// The primary picture was checked with the auxiliary picture's bits of its last coding (none at the
// first). Where the auxiliary picture now takes more, the main control checks the whole access unit; when
// that does not fit, the primary picture is coded again at the QP the control asks for, its checks
// counting the larger auxiliary picture, and the auxiliary picture behind it, until the control takes both.
// At the coarsest QP the auxiliary picture gives way first: a P or B picture's alpha is coded as all skips
// (it repeats its references) before the primary picture is, and then goes with it.
bool CVideoEncoderAVC::CodeAuxiliaryUnderRateControl(PictureContext& context, bool laterInFlight) {
  const size_t index = static_cast<size_t>(context.index);
  if (!HasAuxiliaryPictures() || index >= auxiliary_.contexts.size()) return false;
  AuxiliaryContext& aux = *auxiliary_.contexts[index];
  RatedPicture& rated = ratedPictures_[index];
  BitWriter* out = &context.accessUnit;
  bool rolledBack = false;
  while (aux.started) {
    const int64_t before = BitWriterBitsWritten(out);
    CodeAuxiliaryPicture(context);
    const int64_t bits = BitWriterBitsWritten(out) - before;
    if (!rateControl_.active() || bits <= rated.auxiliaryCountedBits) break;
    rated.auxiliaryBits = rated.auxiliaryCountedBits =
        static_cast<int32_t>(std::min<int64_t>(bits, INT32_MAX / 2));
    rated.auxiliaryPrimaryBits = sliceDataBits_;
    const int32_t totalBits = static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(out), INT32_MAX));
    // The filler that the earlier checks asked to arrive with the picture was asked for a smaller access
    // unit (the primary picture with its auxiliary picture's estimate, or the clone's estimate of the
    // primary alone): on top of this one it can arrive after the removal. This check asks for its own.
    rated.fillerAccumulator = 0;
    rateControl_.CountAuxiliaryBits(rated, rated.auxiliaryCountedBits);
    if (rateControl_.Decide(rated, rated.headerBits, totalBits, sliceDataBits_, largestSliceBits_,
                            sliceStats_.data(), sliceSizes_.data(), context.sliceCount,
                            false) != RecodeVerdict::kCodeAgain)
      break;
    aux.started = true;
    if (rated.SkipPicture() && !rated.auxiliarySkipped) {
      // The primary picture at its coarsest stays; its auxiliary picture is coded again as all skips
      // and checked with it.
      rated.record.reencodeStopped = 0;
      rated.auxiliarySkipped = true;
      rated.auxiliaryCountedBits = 0;
      BitWriterTruncate(out, static_cast<int32_t>(before / 8));
      continue;
    }
    if (laterInFlight && !rolledBack) {
      for (int32_t i = 0; i < inFlightCount_; ++i) JoinPictureCoding(InFlight(i));
      rolledBack = true;
    }
    RollBackRated(context);
    ApplyRatedQp(context);
    CodeAndDeblock(context, true);
    CollectMacroblockQps(context);
  }
  return rolledBack;
}

int32_t CVideoEncoderAVC::CountedAuxiliaryBits(const RatedPicture& rated) const {
  // A new coding of the primary picture is coarser: its auxiliary picture, at the same QP, shrinks as
  // its slices do. The access unit's check corrects an estimate that falls short.
  if (rated.auxiliaryBits <= 0 || rated.auxiliaryPrimaryBits <= 0 ||
      sliceDataBits_ >= rated.auxiliaryPrimaryBits)
    return rated.auxiliaryBits;
  return static_cast<int32_t>(int64_t{rated.auxiliaryBits} * std::max<int64_t>(sliceDataBits_, 0) /
                              rated.auxiliaryPrimaryBits);
}

void CVideoEncoderAVC::MeasureAuxiliaryQuality(PictureContext& context) {
  if (!HasAuxiliaryPictures() || static_cast<size_t>(context.index) >= auxiliary_.contexts.size()) return;
  const AuxiliaryContext& aux = *auxiliary_.contexts[static_cast<size_t>(context.index)];
  // Measured on the frame, when its last picture (the second field of a pair) is done.
  const PictureRecord* frame = FrameOf(context.record);
  if (aux.source.samples.empty() || frame == nullptr || frame->aux8 == nullptr) return;
  const PlaneGeometry& luma = sequenceState_->lumaGeometry();
  const uint8_t* source = aux.source.samples.data();
  const uint8_t* recon = frame->aux8;
  uint64_t sse = 0;
  for (int32_t y = 0; y < luma.height; ++y) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(y) * aux.source.pitch;
    const uint8_t* r = recon + static_cast<ptrdiff_t>(y) * luma.pitch;
    for (int32_t x = 0; x < luma.width; ++x) {
      const int32_t d = static_cast<int32_t>(s[x]) - static_cast<int32_t>(r[x]);
      sse += static_cast<uint64_t>(d * d);
    }
  }
  double ssim = 0;
  const bool withSsim = sequenceState_->settings().CalcQuality >= 2;
  if (withSsim) {
    // The kernel compares two planes of one pitch: the reconstruction is laid out as the source.
    std::vector<uint8_t>& plane = auxiliary_.ssimPlane;
    try {
      plane.resize(aux.source.samples.size());
    } catch (const std::bad_alloc&) {
      return;
    }
    for (int32_t y = 0; y < luma.height; ++y) {
      std::memcpy(plane.data() + static_cast<ptrdiff_t>(y) * aux.source.pitch,
                  recon + static_cast<ptrdiff_t>(y) * luma.pitch, static_cast<size_t>(luma.width));
    }
    ssim = dispatcher8_.BlockSsim(source, plane.data(), luma.width, luma.height, aux.source.pitch, 0, 0, 0,
                                  sequenceContext_.allocate, sequenceContext_.release);
  }
  const double samples = static_cast<double>(luma.width) * luma.height;
  auto psnr = [](double count, double error) {
    return error <= 0.1 || count <= 0.1 ? 120.0 : 10.0 * std::log10(255.0 * 255.0 * count / error);
  };
  std::lock_guard<std::mutex> lock(statisticsMutex_);
  EncoderStatistics& st = statistics_;
  const double frames = std::max(st.framesCoded, 1);
  st.lastPsnr[4] = psnr(samples, static_cast<double>(sse));
  st.sumSse[4] += static_cast<double>(sse);
  st.sequencePsnr[4] = psnr(samples * frames, st.sumSse[4]);
  if (withSsim) {
    st.lastSsim[4] = ssim;
    st.ssimSum[4] += ssim;
    st.ssimMean[4] = st.ssimSum[4] / frames;
  }
}

}  // namespace tvh
