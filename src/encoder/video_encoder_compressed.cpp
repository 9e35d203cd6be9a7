// The encoder object's side of compressed input: frames of aux-info kind 1 go to the re-encode engine on
// the host's thread while the encoding loop of raw pictures stands (the interface layer stops it around
// them); a frame of mode 2 also carries a raw picture, which goes on to the source queue with the SEI
// user data found in its compressed input.
#include "encoder/video_encoder_avc.h"

namespace tvh {

CompressedInputSession CVideoEncoderAVC::CompressedSession() {
  CompressedInputSession session;
  session.settings = &sequenceState_->settings();
  session.output = output_;
  session.statistics = &statistics_;
  session.statisticsMutex = &statisticsMutex_;
  session.rateControl = rateControl_.active() ? rateControl_.main() : nullptr;
  session.sessionRateControl = rateControl_.active() ? &rateControl_ : nullptr;
  session.sessionStart = startTime_;
  session.previewConverter = previewConverter_;
  return session;
}

int CVideoEncoderAVC::PutCompressedFrame(EncoderFrame* frame, bool* rawPictureFollows) {
  const uint32_t mode = CompressedInputPath::ModeOf(frame->auxInfo->kindAndMode);
  *rawPictureFollows = mode == 2;
  UserDataItem* found = nullptr;
  const int32_t unitsBefore = compressedInput_.framesOutput();
  RawPicturesBefore raw;
  raw.decodingEnd = decodingOrigin_ + static_cast<int32_t>(fieldsCoded_.load());
  raw.repeatFields = decodingRepeatEnd_;
  raw.outputLag = rateControl_.OutputLagTicks();
  raw.sinceBufferingPeriod = rateControl_.TicksSinceBufferingPeriod();
  const int result = compressedInput_.PutFrame(*frame, CompressedSession(), raw, &found);
  if (compressedInput_.framesOutput() != unitsBefore) compressedLast_ = true;
  if (result != 0) {
    if (callbacks_.err_printf != nullptr)
      callbacks_.err_printf("H.264/AVC Error: compressed input failed: %s",
                            compressedInput_.lastRefusal() != nullptr ? compressedInput_.lastRefusal()
                                                                      : "the stream could not be coded.");
    return -1;
  }
  // The raw picture takes the found user data when the host gave none of its own; the source queue copies
  // the list before the next compressed frame releases it.
  if (mode == 2 && found != nullptr && frame->pictureUserData == nullptr) {
    found->flags |= TV_USER_DATA_COPY;
    frame->pictureUserData = found;
  }
  return 0;
}

int CVideoEncoderAVC::StopCompressedInput() {
  if (!compressedInput_.active() || !sequenceState_) return 0;
  const int32_t unitsBefore = compressedInput_.framesOutput();
  const int result = compressedInput_.Stop(CompressedSession());
  if (compressedInput_.framesOutput() != unitsBefore) compressedLast_ = true;
  return result;
}

}  // namespace tvh
