// The encoder object's pre-coded units and luma SSIM.
#include <algorithm>
#include <cstring>

#include "encoder/session_clock.h"
#include "encoder/video_encoder_avc.h"
#include "lookahead/source_frame.h"

namespace tvh {

int CVideoEncoderAVC::PassThroughPicture(PictureContext& context) {
  PictureJob& job = *context.job;
  const __lib_inque__::src_picture_c& source = *job.sourceFrame->picture();
  // The units are intra access units that start a sequence of their own.
  job.codingType = kCodingI;
  job.structureFlags |= kPictureIdr | kPictureReference;
  job.pps = sequenceState_->ppsList();
  assembler_.BindPicture(&job);
  passthrough::PassThroughWriterContext writer;
  writer.scratch = &context.scratch;
  writer.output = &context.accessUnit;
  writer.sequence = &sequenceContext_;
  writer.state = &passThroughState_;
  writer.unit = source.auxPayload();
  writer.unitSize = source.auxLength;
  const int refused = passthrough::PassThroughUnit(&writer, &job, composer_.get());
  if (refused == 0 && rateControl_.active()) {
    // The buffer model and the budget take the unit as it stands, with the filler the buffer then asks
    // for behind it, as for a coded picture.
    SessionPicture facts;
    facts.type = kRcTypeI;
    facts.idr = true;
    facts.displayNumber = job.sourceFrame->GetInputIndex();
    facts.durationTicks = std::max(static_cast<int32_t>(job.durationFields), 1);
    facts.lastFrame = job.sourceFrame->lastFrame;
    facts.framesWaiting = job.framesWaiting;
    const int64_t bits = BitWriterBitsWritten(&context.accessUnit);
    const int32_t filler =
        rateControl_.ReportUnit(facts, static_cast<int32_t>(std::min<int64_t>(bits, INT32_MAX)), -1, true);
    if (filler > 0) {
      WriteFillerNalUnit(&context.scratch, &context.accessUnit, filler,
                         sequenceState_->settings().AnnexB != 0 ? 1 : 0);
    }
    uint32_t levelAtStart = 0, levelAtEnd = 0;
    rateControl_.BufferLevels(&levelAtStart, &levelAtEnd);
    {
      std::lock_guard<std::mutex> lock(statisticsMutex_);
      statistics_.cpbFullnessStart = levelAtStart;
      statistics_.cpbFullnessEnd = levelAtEnd;
    }
  }
  const int32_t bytes = refused != 0 ? 0 : BitWriterBytes(&context.accessUnit);
  {
    // A passed-through unit counts as a picture of QP 1.
    std::lock_guard<std::mutex> lock(statisticsMutex_);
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
  ++picturesCoded_;
  if (refused != 0) {
    if (callbacks_.err_printf != nullptr) {
      callbacks_.err_printf("H.264/AVC Error: the pre-coded access unit of frame %d was refused.",
                            job.sourceFrame->GetInputIndex());
    }
    if (output_ != nullptr) output_->PictureLost();
    return 0;
  }
  encodedPicture_.data = context.accessUnit.bufferStart;
  encodedPicture_.size = bytes;
  PictureFigures figures;
  figures.qp = 1;
  figures.expectedBits = bytes * 8;
  figures.assembledBits = bytes * 8;
  assembler_.FillEncodedPicture(&encodedPicture_, job, figures, payload_, payloadCapacity_);
  StampPresentation(job);
  encodedPicture_.sequenceStart = 0;
  encodedPicture_.groupBlockPresent = 0;
  if (BitWriterFailed(&context.accessUnit)) return 1;
  if (output_ == nullptr) return 0;
  deliveredJob_ = &job;
  const int result = output_->WritePicture(&encodedPicture_) != 0 ? 1 : 0;
  deliveredJob_ = nullptr;
  return result;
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
  if (ssimPlane_.size() < bytes && !ssimPlane_.Allocate(allocator(), bytes, false)) return;
  const uint8_t* recon = high ? reinterpret_cast<const uint8_t*>(record.luma16) : record.luma8;
  for (int32_t y = 0; y < luma.height; ++y) {
    std::memcpy(ssimPlane_.data() + static_cast<size_t>(y) * pitch * sampleBytes,
                recon + static_cast<size_t>(y) * luma.pitch * sampleBytes,
                static_cast<size_t>(luma.width) * sampleBytes);
  }
  const AllocFn allocate = sequenceContext_.allocate;
  const FreeFn release = sequenceContext_.release;
  const int32_t height = luma.height >> lines.shift;
  const int32_t linePitch = pitch << lines.shift;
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
    st.ssimMean[0] = st.ssimSum[0] / lines.measured;
  }
}

}  // namespace tvh
