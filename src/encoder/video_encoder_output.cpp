// The encoder object's output side: the access unit around a coded picture and its side-record fields.
#include <algorithm>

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

}  // namespace tvh
