// Mode 3: the collected input goes to the decoder module, and a picture it reports is taken over.
#include "reencode/context/input_support.h"
#include "reencode/decoder/macroblock_import.h"
#include "reencode/picture/reencode_context.h"

namespace tvh::reencode {

namespace {

bool PictureReady(uint32_t status) {
  // The constant may span several bits, so the status is compared with the whole mask: a status
  // with only some of them set is not a picture.
  return (status & kStatusPictureReady) == kStatusPictureReady;
}

// Stores the message pointer without copying the text, so the string must outlive the context's
// use of it. Callers return right after.
void Fail(ReencodeContext* c, const char* message) {
  c->state = kStateError;
  c->refusal = message;
}

}  // namespace

// Feeds input until a picture is ready, the stream ends or the buffer is used up. The state is
// idle from the start, so an early return without an error or end leaves it idle; only a fully
// imported picture reaches kStateCode.
void FeedDecoder(ReencodeContext* c) {
  StreamBuffer& b = c->input[c->currentInput];
  c->state = kStateIdle;
  c->decoderInputPending = 0;
  ExternalDecoder* d = c->decoder;
  if (!d) {
    Fail(c, "Re-encoding: no decoder module.");
    return;
  }
  // Byte 4 follows a four-byte start code, and its low five bits are the H.264 NAL unit type; 10
  // is end of sequence.
  const bool endFirst = b.fill >= 5 && (b.data[4] & 0x1F) == 10;
  bool ready = false;
  while (true) {
    int32_t used;
    if (endFirst) {
      used = d->decode(d, nullptr, 0);
      // Marking everything consumed makes this a single pass: the loop cannot call the decoder
      // with a null input twice.
      b.consumed = b.fill;
    } else {
      const uint32_t remaining = b.fill - b.consumed;
      used = d->decode(d, b.data + b.consumed, remaining);
      if (used < 0 || static_cast<uint32_t>(used) > remaining) {
        Fail(c, "Re-encoding: the decoder module could not decode the input.");
        return;
      }
      // The check above keeps consumed from passing fill, so the unsigned remainder cannot wrap.
      b.consumed += static_cast<uint32_t>(used);
    }
    const uint32_t status = d->control(d, 0, kControlStatus, nullptr, 0);
    if (PictureReady(status)) {
      ready = true;
      // With fill 1000 and consumed 600, the last 400 bytes stay in the buffer and the flag
      // records that they are still to be fed.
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
  // After the empty call the status is asked once more; here zero also counts as the end, while
  // another status without a picture leaves the state idle.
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
  if (c->mode != 3 || !c->records) return;
  DecoderListDescriptor list{};
  d->control(d, 0, kControlMacroblockData, &list, sizeof(list));
  if (list.count == 0 || !list.entries) {
    // Coding the slot's headers with the next picture's data would shift every later picture.
    Fail(c, "Re-encoding: the decoder module reported a picture without its macroblock data.");
    return;
  }
  PictureSlot& slot = c->slots[c->codeSlot % kPictureSlots];
  FieldArrays fields[2];
  PickFieldArrays(list, fields);
  const uint32_t layout = slot.fieldPair                      ? kLayoutFieldPair
                          : slot.sps.mbAdaptiveFrameFieldFlag ? kLayoutMbaff
                                                              : kLayoutFrame;
  // Positions depend on the layout, so they are rewritten only when it changes.
  if (layout != c->recordLayout) {
    SetRecordPositions(c->records, c->frameMbs, slot.sps.widthMbs, layout);
    c->recordLayout = layout;
  }
  for (int half = 0; half < (slot.fieldPair ? 2 : 1); ++half) {
    PictureHalf& h = slot.halves[half];
    uint8_t kinds[kSlicesPerHalf];
    for (int i = 0; i < h.sliceCount; ++i) kinds[i] = static_cast<uint8_t>(h.slices[i].header.kind);
    // The second field's records start halfway: with 1620 macroblocks per frame, at record 810.
    MacroblockRecord* first = c->records + (half ? c->frameMbs / 2 : 0);
    const ImportResult imported = fields[half].macroblocks && fields[half].macroblocks->count == h.macroblocks
                                      ? ImportField(fields[half], kinds, h.sliceCount, first, h.macroblocks)
                                      : ImportResult::kDoesNotFit;
    if (imported == ImportResult::kNegativeQp) {
      Fail(c, NegativeQpRefusal());
      return;
    }
    if (imported != ImportResult::kImported) {
      Fail(c, "Re-encoding: the decoder module's macroblock data does not fit the picture.");
      return;
    }
  }
  // Reached only when every half was imported, so coding never starts on partial records.
  c->state = kStateCode;
}

}  // namespace tvh::reencode
