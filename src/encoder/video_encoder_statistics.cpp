// The statistics of each picture put out: its time, size and QPs, and the quality of its
// reconstruction against its source (PSNR of every plane, SSIM of the luma).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/enc_queue.h"
#include "encoder/session_clock.h"
#include "encoder/video_encoder_avc.h"
#include "lookahead/source_frame.h"

namespace tvh {

namespace {

// Squared error of a plane: bands of 16 rows in 8-wide columns through the dispatcher's SseW8 kernel
// (an even number of rows a call, at most 16 × 8 squares of 10-bit differences, which fit its 32 bits),
// the columns right of the last full column and an odd last row sample by sample.
template <typename Sample, typename SseW8Fn>
uint64_t MeasurePlaneSse(SseW8Fn sseW8, const Sample* source, int32_t sourcePitch, const Sample* recon,
                         int32_t reconPitch, int32_t width, int32_t height) {
  // With 10-bit samples the largest difference is 1023, so a full block of 16 rows by 8 columns
  // adds up to at most 1023 * 1023 * 128 = 133,955,712. A higher band would raise that bound along
  // with the kernel's 32-bit result.
  constexpr int32_t kBandRows = 16;
  // Rounds down to a multiple of 8: a width of 1918 gives 1912 to the kernel and leaves 6 columns
  // for the sample loop.
  const int32_t blockWidth = width & ~7;
  uint64_t sum = 0;
  for (int32_t y = 0; y < height; y += kBandRows) {
    const int32_t rows = std::min(kBandRows, height - y);
    // The last band may be short and odd. A height of 135 ends in a band of 7 rows, of which the
    // kernel takes 6.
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
      // Rows the kernel has been over resume at blockWidth, while an odd last row starts at column
      // 0 because the kernel never saw it. Together the two loops count every sample exactly once.
      for (int32_t x = k < pairedRows ? blockWidth : 0; x < width; ++x) {
        const int64_t d = static_cast<int64_t>(sr[x]) - static_cast<int64_t>(rr[x]);
        sum += static_cast<uint64_t>(d * d);
      }
    }
  }
  return sum;
}

// Takes the summed squared error, not the mean, and so needs the number of samples behind it. For
// 8-bit 1920x1080 luma with an error sum of 2,073,600 the mean is 1, and the result is 10 *
// log10(255 * 255), about 48.1 dB.
double PsnrFromSse(int32_t bitDepth, double samples, double sse) {
  // Identical pictures have no finite PSNR and an empty plane has nothing to measure; both report
  // 120 dB, which also keeps zero out of the division and the logarithm.
  if (sse <= 0.1 || samples <= 0.1) return 120.0;
  const double peak = static_cast<double>((1 << bitDepth) - 1);
  return 10.0 * std::log10(peak * peak * samples / sse);
}

}  // namespace

// Runs between the assembly of the access unit and its hand-over to the host, since it reads the
// finished unit's size and the QPs collected during assembly. The host therefore gets the previews
// before the unit itself.
void CVideoEncoderAVC::FinishPicture(PictureContext& context) {
  const WorkingSettings& s = sequenceState_->settings();
  PictureJob& job = *context.job;
  const bool firstField = !job.IsFrame() && job.IsFirstField();
  // Previews copy whole frames, so a first field delivers none and the pair is shown once its
  // second field is done.
  if (!firstField) DeliverPreviews(context);
  // Counting has to come before measuring: the quality means divide by framesCoded through
  // FieldLinesOf, and this call is what adds the present frame to it.
  CountPicture(context);
  if (s.CalcQuality != 0) MeasureQuality(context);
  if (s.CalcQuality >= 2) MeasureSsim(context);
  if (!firstField) job.state = kJobIdle;
}

// Works from the access unit as it stands after assembly, so filler and trailing units count as
// bits. Both fields of a pair come through here, each adding its own bits, duration and QPs, but
// the frame is counted with the second.
void CVideoEncoderAVC::CountPicture(PictureContext& context) {
  const CAVCState& state = *sequenceState_;
  const PictureJob& job = *context.job;
  const bool firstField = !job.IsFrame() && job.IsFirstField();
  const int64_t bits = int64_t{BitWriterBytes(&context.accessUnit)} * 8;
  const int64_t now = NowMicroseconds();
  // With P pictures in flight a picture's own time overlaps that of the others.
  const int64_t pictures = std::max(jobQueue_->parallelPictures(), 1);
  // With 3 contexts, a picture put out 30 ms after its start is charged 10 ms, which keeps the sum
  // of encodingTime near the real time spent. A clock that steps back counts as 0 instead of
  // wrapping in the unsigned sum.
  const int64_t spent = std::max<int64_t>(now - context.startTime, 0) / pictures;
  // The second field's time runs from here.
  context.startTime = now;
  const MacroblockQps& qps = context.qps;
  // The per-type sum takes the average cut to a whole number, 27.8 as 27, while averageQpSum below
  // keeps the fraction.
  const auto averageWhole = static_cast<uint32_t>(qps.average);
  const int32_t pictureType = static_cast<int32_t>(job.codingType);
  std::lock_guard<std::mutex> lock(statisticsMutex_);
  EncoderStatistics& st = statistics_;
  st.encodingTime += static_cast<uint64_t>(spent);
  st.elapsedTime = static_cast<uint64_t>(std::max<int64_t>(now - startTime_, 0));
  if (!firstField) ++st.framesCoded;
  st.durationFields += static_cast<int32_t>(job.durationFields);
  st.totalBits += static_cast<double>(bits);
  const VuiParametersRecord& vui = state.sps().vui;
  // Bits per tick times ticks per second, a duration field being one tick: 4,000,000 bits over 50
  // fields at time_scale 50 and num_units_in_tick 1 make 4,000,000 bits per second. Without timing
  // in the VUI the rate keeps its previous value.
  if (st.durationFields > 0 && vui.num_units_in_tick > 0) {
    st.bitRate =
        st.totalBits * (static_cast<double>(vui.time_scale) / vui.num_units_in_tick) / st.durationFields;
  }
  st.lastMinQp = qps.smallest;
  st.lastMaxQp = qps.largest;
  st.lastAverageQp = qps.average;
  st.averageQpSum += qps.average;
  PictureTypeQp& type = st.perType[pictureType];
  // The first picture of a type sets both bounds outright, so they don't depend on what the fields
  // held before; type.pictures must therefore be raised after these two lines.
  type.minQp = type.pictures == 0 ? qps.smallest : std::min(type.minQp, qps.smallest);
  type.maxQp = type.pictures == 0 ? qps.largest : std::max(type.maxQp, qps.largest);
  type.averageQpSum += averageWhole;
  ++type.pictures;
}

void CVideoEncoderAVC::CountPassedThroughUnit(const PictureJob& job, int32_t bytes) {
  // A passed-through unit counts as a picture of QP 1.
  std::lock_guard<std::mutex> lock(statisticsMutex_);
  // A refused unit arrives here with 0 bytes: its frame and duration still count, but it adds no
  // bits. The bit rate is not renewed here; the next coded picture works it out from totals that
  // include this unit.
  EncoderStatistics& st = statistics_;
  const int64_t now = NowMicroseconds();
  st.elapsedTime = static_cast<uint64_t>(std::max<int64_t>(now - startTime_, 0));
  ++st.framesCoded;
  st.durationFields += static_cast<int32_t>(job.durationFields);
  st.totalBits += 8.0 * bytes;
  st.lastMinQp = st.lastMaxQp = 1;
  st.lastAverageQp = 1.0;
  st.averageQpSum += 1.0;
}

// A macroblock that sends no mb_qp_delta keeps QP_Y,PRED (7.4.5), which the writer left in its record.
void CVideoEncoderAVC::CollectMacroblockQps(PictureContext& context) {
  const PictureJob& job = *context.job;
  const int32_t frameMbs = sequenceState_->mbGeometry().mbCount;
  // A field holds half the frame's macroblocks: 8160 in the frame give 4080 for each field.
  const size_t count = static_cast<size_t>(std::max(job.IsFrame() ? frameMbs : frameMbs / 2, 0));
  const auto sliceQp = static_cast<uint32_t>(std::clamp(job.qp, 0, 51));
  // With no macroblocks, or fewer records than the picture needs, the picture's own QP, held to
  // 0..51, stands for all three figures.
  if (count == 0 || context.macroblocks.size() < count) {
    context.qps = MacroblockQps{sliceQp, sliceQp, static_cast<double>(sliceQp)};
    return;
  }
  // The bounds start at opposite ends of the range so that the first macroblock replaces both.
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

// Describes how to walk a picture's lines in frame-sized planes: shift doubles the pitch and
// halves the height, bottom starts one line down. It takes statisticsMutex_ itself, which is not
// recursive, so callers must not hold it.
FieldLines CVideoEncoderAVC::FieldLinesOf(const PictureContext& context) const {
  const PictureJob& job = *context.job;
  FieldLines lines;
  if (!job.IsFrame()) {
    lines.shift = 1;
    lines.bottom = (job.structureFlags & kPictureBottomField) != 0 ? 1 : 0;
  }
  // A frame counts once; a field pair counts twice, its first field before the frame is counted.
  int32_t frames = 0;
  {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    frames = statistics_.framesCoded;
  }
  // For the third frame coded as a pair, the first field sees 2 frames counted and gives 2 * 2 + 1
  // = 5; the second sees 3 and gives 6. As a whole frame it would give 3.
  lines.measured = job.IsFrame() ? frames : 2 * frames + (job.IsFirstField() ? 1 : 0);
  // The figure is used as a divisor, so it is never less than 1.
  lines.measured = std::max(lines.measured, 1);
  return lines;
}

void CVideoEncoderAVC::MeasureQuality(PictureContext& context) {
  // A field is measured on its own lines of the frame.
  const FieldLines lines = FieldLinesOf(context);
  // Without chroma the last two entries stay 0, and the overall error in RecordPsnr is then that
  // of the luma alone.
  uint64_t sse[3] = {};
  MeasureSquaredErrors(context, lines, sse);
  RecordPsnr(lines, sse);
  // The auxiliary plane is measured on the frame, once its second field is done.
  if (context.job->IsFrame() || !context.job->IsFirstField()) MeasureAuxiliaryQuality(context);
}

// Reads the planes without holding statisticsMutex_, so that readers of the statistics don't wait
// for a pass over the whole picture; RecordPsnr takes the lock for the sums.
void CVideoEncoderAVC::MeasureSquaredErrors(const PictureContext& context, const FieldLines& lines,
                                            uint64_t sse[3]) {
  __lib_inque__::src_frame_c* frame = context.job->sourceFrame;
  const PictureRecord* record = FrameOf(context.record);
  const CAVCState& state = *sequenceState_;
  const SourcePictureView& view = frame->picture()->la.view;
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  const bool high = state.sps().HighBitDepth();
  const PlaneGeometry* geometry[3] = {&luma, &chroma, &chroma};
  const int planes = state.settings().ChromaFormat != 0 ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    const int32_t sourcePitch = p == 0 ? view.lumaGeometry.pitch : view.chromaGeometry.pitch;
    const int32_t reconPitch = geometry[p]->pitch;
    // Offsets and pitches count samples, not bytes, as the pointers are typed. For a bottom field
    // with a pitch of 1920 the walk starts at sample 1920 and steps by 3840, over 540 of 1080
    // lines.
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
}

// Keeps two averages that differ by design: sequencePsnr comes from the summed error, psnrMean is
// the mean of the dB values. Two pictures of 40 and 50 dB have a mean of 45 but a sequence PSNR of
// about 42.6, as the worse picture dominates the error.
void CVideoEncoderAVC::RecordPsnr(const FieldLines& lines, const uint64_t sse[3]) {
  const CAVCState& state = *sequenceState_;
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  const int planes = state.settings().ChromaFormat != 0 ? 3 : 1;
  const int32_t lumaDepth = static_cast<int32_t>(state.sps().BitDepthLuma());
  const int32_t chromaDepth = static_cast<int32_t>(state.sps().BitDepthChroma());
  const double lumaSamples = static_cast<double>(luma.width) * (luma.height >> lines.shift);
  const double chromaSamples =
      planes == 3 ? static_cast<double>(chroma.width) * (chroma.height >> lines.shift) : 0.0;
  const double measured = lines.measured;
  std::lock_guard<std::mutex> lock(statisticsMutex_);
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
  // Index 3 covers all planes together, weighted by their sample counts and against the luma peak.
  // For 4:2:0 at 1920x1080 that is 2,073,600 + 2 * 518,400 = 3,110,400 samples.
  const double overall = static_cast<double>(sse[0] + sse[1] + sse[2]);
  st.sumSse[3] += overall;
  st.lastPsnr[3] = PsnrFromSse(lumaDepth, lumaSamples + 2 * chromaSamples, overall);
  st.sequencePsnr[3] = PsnrFromSse(lumaDepth, (lumaSamples + 2 * chromaSamples) * measured, st.sumSse[3]);
  for (int p = 0; p < 3; ++p) {
    st.psnrSum[p] += st.lastPsnr[p];
    st.psnrMean[p] = st.psnrSum[p] / measured;
  }
}

void CVideoEncoderAVC::MeasureSsim(PictureContext& context) {
  const CAVCState& state = *sequenceState_;
  const PictureRecord& record = *FrameOf(context.record);
  const SourcePictureView& view = context.job->sourceFrame->picture()->la.view;
  const PlaneGeometry& luma = state.lumaGeometry();
  const bool high = state.sps().HighBitDepth();
  const size_t sampleBytes = high ? 2 : 1;
  const FieldLines lines = FieldLinesOf(context);
  const int32_t pitch = view.lumaGeometry.pitch;
  // The kernel compares two planes of one pitch: the reconstruction is laid out as the source. A field
  // is compared on its own lines.
  const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(luma.height) * sampleBytes;
  // The plane is kept between pictures and grows when a larger one is needed. If that fails, the
  // SSIM figures stay as they were and the picture still goes out.
  if (ssimPlane_.size() < bytes && !ssimPlane_.Allocate(allocator(), bytes, false)) return;
  const uint8_t* recon = high ? reinterpret_cast<const uint8_t*>(record.luma16) : record.luma8;
  // Copies whole frame lines even for a field, whose lines are then picked by start and linePitch.
  // Offsets here are in bytes, hence sampleBytes, and the space right of the picture's width is
  // left unwritten.
  for (int32_t y = 0; y < luma.height; ++y) {
    std::memcpy(ssimPlane_.data() + static_cast<size_t>(y) * pitch * sampleBytes,
                recon + static_cast<size_t>(y) * luma.pitch * sampleBytes,
                static_cast<size_t>(luma.width) * sampleBytes);
  }
  const AllocFn allocate = sequenceContext_.allocate;
  const FreeFn release = sequenceContext_.release;
  const int32_t height = luma.height >> lines.shift;
  const int32_t linePitch = pitch << lines.shift;
  // Counted in samples, so in the high bit depth branch it must be added after the cast to
  // uint16_t.
  const ptrdiff_t start = lines.bottom * static_cast<ptrdiff_t>(pitch);
  double ssim = 0;
  if (high) {
    ssim = dispatcher16_.BlockSsim(view.luma16 + start,
                                   reinterpret_cast<const uint16_t*>(ssimPlane_.data()) + start, luma.width,
                                   height, linePitch, 0, allocate, release);
  } else {
    ssim = dispatcher8_.BlockSsim(view.luma8 + start, ssimPlane_.data() + start, luma.width, height,
                                  linePitch, 0, 0, 0, allocate, release);
  }
  {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    EncoderStatistics& st = statistics_;
    st.lastSsim[0] = ssim;
    st.ssimSum[0] += ssim;
    // Since measured counts fields for field pictures, this is a mean over fields there and over
    // frames otherwise.
    st.ssimMean[0] = st.ssimSum[0] / lines.measured;
  }
}

}  // namespace tvh
