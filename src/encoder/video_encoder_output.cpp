// The encoder object's output side: the access unit around a coded picture and its side-record fields.
#include <algorithm>
#include <chrono>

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
  picture.newSegment = resendParameterSets_;
  resendParameterSets_ = false;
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

}  // namespace tvh
