// The encoder object's output side: the access unit around a coded picture and its side-record fields.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/bitstream/nal_unit.h"
#include "encoder/video_encoder_avc.h"
#include "lookahead/source_frame.h"

namespace tvh {

void CVideoEncoderAVC::AssembleAccessUnit(__lib_inque__::src_frame_c* frame, bool idr, bool bPicture,
                                          int32_t qp) {
  CAVCState& state = *sequenceState_;
  AccessUnitPicture picture;
  picture.codingType = idr ? kCodingI : bPicture ? kCodingB : kCodingP;
  picture.idr = idr;
  picture.reference = !bPicture;
  // Every I picture of a session is an IDR picture: each starts a buffering period.
  picture.randomAccessPoint = idr;
  // New parameter sets, or the first IDR picture after NewSegment, start a segment.
  picture.newSegment = resendParameterSets_ || (idr && newSegment_ != 0);
  resendParameterSets_ = false;
  if (idr) newSegment_ = 0;
  picture.codingIndex = 2 * picturesCoded_;
  picture.displayIndex = 2 * (frame->GetInputIndex() - idrDisplayNumber_);
  picture.idrPeriod = idrPictures_;
  picture.frameNum = static_cast<uint32_t>(periodPosition_);
  assembler_.BeginPicture(picture, frame, state.ppsList());

  BitWriterReset(&accessUnit_);
  assembler_.WriteHeaderUnits(&unitScratch_, &accessUnit_);
  const int32_t headerBits = BitWriterBytes(&accessUnit_) * 8;
  for (const auto& coder : slices_) WriteNalUnit(&coder->bits, &accessUnit_, &coder->nal);
  const int32_t sliceBits = BitWriterBytes(&accessUnit_) * 8 - headerBits;
  assembler_.WriteTrailingUnits(&unitScratch_, &accessUnit_);

  encodedPicture_.data = accessUnit_.bufferStart;
  encodedPicture_.size = BitWriterBytes(&accessUnit_);
  PictureFigures figures;
  figures.qp = qp;
  figures.expectedBits = sliceBits;
  assembler_.FillEncodedPicture(&encodedPicture_, figures, payload_, payloadCapacity_);
}

int CVideoEncoderAVC::PassThroughPicture(__lib_inque__::src_frame_c* frame) {
  CAVCState& state = *sequenceState_;
  const __lib_inque__::src_picture_c& source = *frame->picture();
  AccessUnitPicture picture;
  picture.codingType = kCodingI;
  picture.idr = true;
  picture.randomAccessPoint = true;
  picture.codingIndex = 2 * picturesCoded_;
  picture.idrPeriod = idrPictures_;
  assembler_.BeginPicture(picture, frame, state.ppsList());
  passthrough::PassThroughWriterContext context;
  context.scratch = &unitScratch_;
  context.output = &accessUnit_;
  context.sequence = &sequenceContext_;
  context.state = &passThroughState_;
  context.unit = source.auxPayload();
  context.unitSize = source.auxLength;
  const int refused = passthrough::PassThroughUnit(&context, &assembler_.job(), &assembler_.composer());
  // The unit's pictures are not in the reference buffer: the next coded picture starts afresh.
  idrNext_ = true;
  ++picturesCoded_;
  const int32_t bytes = refused != 0 ? 0 : BitWriterBytes(&accessUnit_);
  {
    // A passed-through unit counts as a picture of QP 1.
    MutexLock(&statisticsMutex_);
    EncoderStatistics& st = statistics_;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    st.elapsedTime = static_cast<uint64_t>(std::max<int64_t>(now - startTime_, 0));
    ++st.framesCoded;
    st.durationFields += 2;
    st.totalBits += 8.0 * bytes;
    st.lastMinQp = st.lastMaxQp = 1;
    st.lastAverageQp = 1.0;
    st.averageQpSum += 1.0;
    MutexUnlock(&statisticsMutex_);
  }
  if (refused != 0) {
    if (callbacks_.err_printf != nullptr) {
      callbacks_.err_printf("H.264/AVC Error: the pre-coded access unit of frame %d was refused.",
                            frame->GetInputIndex());
    }
    return 0;
  }
  encodedPicture_.data = accessUnit_.bufferStart;
  encodedPicture_.size = bytes;
  PictureFigures figures;
  figures.qp = 1;
  figures.expectedBits = bytes * 8;
  assembler_.FillEncodedPicture(&encodedPicture_, figures, payload_, payloadCapacity_);
  encodedPicture_.sequenceStart = 0;
  encodedPicture_.groupBlockPresent = 0;
  if (BitWriterFailed(&accessUnit_)) return 1;
  return output_ != nullptr && output_->WritePicture(&encodedPicture_) != 0 ? 1 : 0;
}

void CVideoEncoderAVC::MeasureSsim(__lib_inque__::src_frame_c* frame) {
  const CAVCState& state = *sequenceState_;
  const SourcePictureView& view = frame->picture()->la.view;
  const PlaneGeometry& luma = state.lumaGeometry();
  const bool high = state.sps().HighBitDepth();
  const size_t sampleBytes = high ? 2 : 1;
  const int32_t pitch = view.lumaGeometry.pitch;
  // The kernel compares two planes of one pitch: the reconstruction is laid out as the source.
  const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(luma.height) * sampleBytes;
  if (ssimPlane_.size() < bytes && !ssimPlane_.Allocate(allocator(), bytes, false)) return;
  for (int32_t y = 0; y < luma.height; ++y) {
    std::memcpy(ssimPlane_.data() + static_cast<size_t>(y) * pitch * sampleBytes,
                reconstruction_.data() + static_cast<size_t>(y) * luma.alignedWidth * sampleBytes,
                static_cast<size_t>(luma.width) * sampleBytes);
  }
  const AllocFn allocate = sequenceContext_.allocate;
  const FreeFn release = sequenceContext_.release;
  double ssim = 0;
  if (high) {
    ssim = dispatcher16_.BlockSsim(view.luma16, reinterpret_cast<const uint16_t*>(ssimPlane_.data()),
                                   luma.width, luma.height, pitch, 0, allocate, release);
  } else {
    ssim = dispatcher8_.BlockSsim(view.luma8, ssimPlane_.data(), luma.width, luma.height, pitch, 0, 0, 0,
                                  allocate, release);
  }
  MutexLock(&statisticsMutex_);
  EncoderStatistics& st = statistics_;
  st.lastSsim[0] = ssim;
  st.ssimSum[0] += ssim;
  st.ssimMean[0] = st.ssimSum[0] / std::max(st.framesCoded, 1);
  MutexUnlock(&statisticsMutex_);
}

}  // namespace tvh
