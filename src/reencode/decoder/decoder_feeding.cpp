// Mode 3: the collected input goes to the decoder module, and a picture it reports is taken over.
#include "reencode/picture/reencode_context.h"

namespace tvh::reencode {

namespace {

bool PictureReady(uint32_t status) {
  return (status & kStatusPictureReady) == kStatusPictureReady;
}

void Fail(ReencodeContext* c, const char* message) {
  c->state = kStateError;
  c->refusal = message;
}

}  // namespace

void FeedDecoder(ReencodeContext* c) {
  StreamBuffer& b = c->input[c->currentInput];
  c->state = kStateIdle;
  c->decoderInputPending = 0;
  ExternalDecoder* d = c->decoder;
  if (!d) {
    Fail(c, "Re-encoding: no decoder module.");
    return;
  }
  const bool endFirst = b.fill >= 5 && (b.data[4] & 0x1F) == 10;
  bool ready = false;
  while (true) {
    int32_t used;
    if (endFirst) {
      used = d->decode(d, nullptr, 0);
      b.consumed = b.fill;
    } else {
      const uint32_t remaining = b.fill - b.consumed;
      used = d->decode(d, b.data + b.consumed, remaining);
      if (used < 0 || static_cast<uint32_t>(used) > remaining) {
        Fail(c, "Re-encoding: the decoder module could not decode the input.");
        return;
      }
      b.consumed += static_cast<uint32_t>(used);
    }
    const uint32_t status = d->control(d, 0, kControlStatus, nullptr, 0);
    if (PictureReady(status)) {
      ready = true;
      if (b.consumed < b.fill) c->decoderInputPending = 1;
      break;
    }
    if (status & kStatusEndOfStream) {
      c->state = kStateEnd;
      return;
    }
    if (b.consumed >= b.fill) break;
    if (used == 0) {
      // A module that takes nothing and reports nothing would hold this loop for ever.
      Fail(c, "Re-encoding: the decoder module stopped taking input.");
      return;
    }
  }
  if (!ready && endFirst) {
    const uint32_t status = d->control(d, 0, kControlStatus, nullptr, 0);
    if (PictureReady(status)) {
      ready = true;
    } else if (status == 0 || (status & kStatusEndOfStream)) {
      c->state = kStateEnd;
      return;
    }
  }
  if (!ready) return;
  uint8_t info[8] = {};
  d->control(d, 0, kControlPictureInfo, info, sizeof(info));
  // Not yet: taking the picture's macroblock data into the records for coding (state 3).
}

}  // namespace tvh::reencode
