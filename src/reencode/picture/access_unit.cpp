// Access-unit parsing: the input collected one NAL unit per call, its headers read, its pictures counted.
#include <algorithm>
#include <cstring>

#include "reencode/context/input_support.h"
#include "reencode/context/picture_order.h"
#include "reencode/picture/reencode_context.h"

namespace tvh::reencode {

namespace {

constexpr uint32_t kSeiBytes = 8191;
constexpr uint32_t kParameterSetBytes = 4096;

// The payload after the header byte without emulation prevention, at most `limit` bytes of it.
uint32_t Unescape(const uint8_t* unit, uint32_t length, uint32_t limit, uint8_t* out) {
  const uint32_t take = std::min(length, limit);
  return static_cast<uint32_t>(RemoveEmulationPrevention(unit, take, out));
}

void Fail(ReencodeContext* c, const char* message) {
  c->state = kStateError;
  c->refusal = message;
}

// The end step after a slice (or at the end of the stream in mode 3).
void EndStep(ReencodeContext* c) {
  c->switchInput = 1;
  if (c->mode == 1) {
    c->selected = &c->input[c->currentInput];
    c->state = kStateDeliver;
  } else if (c->mode == 3) {
    FeedDecoder(c);
  }
}

PocState PocStateOf(const PictureHalf& h) {
  PocState s;
  s.prevFrameNum = h.prevFrameNum;
  s.prevFrameNumOffset = h.frameNumOffset;
  s.prevPicOrderCntMsb = h.prevPicOrderCntMsb;
  s.prevPicOrderCntLsb = h.prevPicOrderCntLsb;
  return s;
}

void HandleSlice(ReencodeContext* c, const uint8_t* payload, uint32_t length, bool idr, int nalRefIdc) {
  c->state = kStateIdle;
  // The header is read from as much of the slice as the work area holds, which is more than any
  // header needs; a header that runs past it leaves the reader's bounds and is refused.
  uint8_t work[8192];
  BitReaderInit(c->reader, work, Unescape(payload, length, sizeof(work), work));
  SliceHeaderRecord slice;
  if (!c->haveSps || !ParseSliceHeader(c->reader, c->activeSps, c->pps, 16, idr, nalRefIdc, &slice)) {
    Fail(c, "Re-encoding: a slice header could not be read.");
    return;
  }
  if (c->mode == 3) {
    if (const char* refusal = SliceRefusal(slice)) {
      Fail(c, refusal);
      return;
    }
    if (!c->records && SetupFromSps(c, c->activeSps) < 0) {
      // A context that began in another mode gets its parts at its first slice in mode 3.
      Fail(c, c->refusal ? c->refusal : "Re-encoding: out of memory for a new sequence.");
      return;
    }
  }
  const StreamBuffer& buffer = c->input[c->currentInput];
  if (c->mode == 3) {
    // A second field must follow its first: the other parity, the same frame_num.
    const bool expectSecond = (c->fieldCounter & 1) != 0;
    const PictureHalf& first = c->slots[c->parseSlot].halves[0];
    if (slice.firstMb == 0 && expectSecond &&
        (slice.fieldParity == 0 || slice.fieldParity == first.structure ||
         slice.frameNum != first.frameNum)) {
      Fail(c, "Re-encoding: input with unpaired fields is not supported.");
      return;
    }
    if (slice.firstMb != 0) {
      const PictureHalf& half = c->slots[c->parseSlot].halves[(c->fieldPair + c->fieldCounter) & 1];
      if (half.sliceCount == 0 || slice.firstMb <= half.slices[half.sliceCount - 1].header.firstMb) {
        Fail(c, "Re-encoding: input with arbitrary slice order is not supported.");
        return;
      }
    }
  }
  c->newPicture = 1;
  if (slice.firstMb == 0) {
    const uint32_t counter = c->fieldCounter;
    if ((counter & 1) == 0) c->parseSlot = (c->parseSlot + 1) % kPictureSlots;
    PictureSlot& slot = c->slots[c->parseSlot];
    const bool field = slice.fieldParity != 0;
    if ((counter & 1) == 0) slot.fieldCounter = counter;
    c->fieldCounter += field ? 1 : 2;
    if (idr) c->displayBase = counter & ~1u;
    slot.fieldPair = field;
    c->fieldPair = field;
    PictureHalf& half = slot.halves[counter & 1];
    half.idr = idr;
    half.nalRefIdc = static_cast<uint8_t>(nalRefIdc);
    half.structure = slice.fieldParity;
    half.macroblocks = field ? c->frameMbs / 2 : c->frameMbs;
    // Picture order counts carried from the previous picture (clause 8.2.1).
    PocState poc = PocStateOf(*c->previousHalf);
    if (idr && c->activeSps.picOrderCntType == 1) slice.deltaPicOrderCnt0 = 0;
    const PictureOrder order =
        DerivePictureOrder(c->activeSps, slice, idr, nalRefIdc, HasMemoryManagement5(slice.marking), &poc);
    half.prevFrameNum = poc.prevFrameNum;
    half.frameNumOffset = poc.prevFrameNumOffset;
    half.prevPicOrderCntMsb = poc.prevPicOrderCntMsb;
    half.prevPicOrderCntLsb = poc.prevPicOrderCntLsb;
    half.topFieldOrderCnt = static_cast<int32_t>(order.topFieldOrderCnt);
    half.bottomFieldOrderCnt = static_cast<int32_t>(order.bottomFieldOrderCnt);
    half.picOrderCnt = static_cast<int32_t>(order.picOrderCnt);
    half.frameNum = slice.frameNum;
    // Counts that step by one per frame are doubled into field-counter units. Once a frame of the
    // sequence has shown an odd count the shift stays, instead of changing with each picture's parity.
    if ((counter & 1) == 0 && (half.picOrderCnt & 1)) c->displayShift = 1;
    if (c->segmentStart) {
      c->displayBase = counter - static_cast<uint32_t>(half.picOrderCnt << c->displayShift);
      c->seiFlags |= 2;
      c->segmentStart = 0;
      c->newPicture = 0;
      c->pictureComplete = 0;
    }
    const uint32_t display = static_cast<uint32_t>(half.picOrderCnt << c->displayShift) + c->displayBase;
    half.inputBytes = buffer.fill;
    half.sliceCount = 1;
    half.pps = c->pps[slice.picParameterSetId % 16];
    c->pps[slice.picParameterSetId % 16].writePending = 0;
    CopySliceState(slice, &half.slices[0].header);
    if ((counter & 1) == 0) {
      slot.displayNumber = display;
      slot.sps = c->activeSps;
      c->activeSps.writePending = 0;
    }
    c->previousHalf = &half;
    if (c->newPicture) {
      c->completed = c->current;
      c->pictureComplete = 1;
    }
    c->current = PictureInfo{};
    c->current.idr = idr;
    c->current.sliceKind = static_cast<uint8_t>(slice.kind);
    c->current.fieldPair = static_cast<uint8_t>(slot.fieldPair);
    c->current.fieldIndex = static_cast<uint8_t>(counter & 1);
    c->current.bytes = buffer.fill;
    c->current.fieldCounter = counter;
    c->current.displayNumber = display;
    c->current.sliceQp = slice.sliceQp;
    c->current.preview = c->preview;
    c->current.reorderFrames = ReorderBoundFrames(c->activeSps);
  } else {
    PictureSlot& slot = c->slots[c->parseSlot];
    PictureHalf& half = slot.halves[(c->fieldPair + c->fieldCounter) & 1];
    if (half.sliceCount >= kSlicesPerHalf) {
      Fail(c, "Re-encoding: input with more than 16 slices per picture is not supported.");
      return;
    }
    CopySliceState(slice, &half.slices[half.sliceCount].header);
    half.inputBytes += buffer.fill;
    half.sliceCount++;
    c->newPicture = 0;
    c->current.bytes += buffer.fill;
  }
  EndStep(c);
}

}  // namespace

uint32_t ParseInputAccessUnit(ReencodeContext* c, const uint8_t* data, uint32_t n) {
  if (c->decoderInputPending) {
    FeedDecoder(c);
    return 0;
  }
  if (c->switchInput) {
    c->currentInput ^= 1;
    c->input[c->currentInput].fill = c->input[c->currentInput].consumed = 0;
    c->switchInput = 0;
  }
  StreamBuffer& b = c->input[c->currentInput];
  if (c->splitter->phase == kNalBoundary) {
    if (b.fill + 5 > b.capacity) {
      // A buffer filled by units that no slice ever closed.
      Fail(c, "Re-encoding: the input holds more data before a slice than the engine can buffer.");
      return n;
    }
    c->nalStart = b.fill;
    b.fill += 5;
  }
  uint32_t length = 0;
  const uint32_t start = c->nalStart + 5;
  const uint32_t used =
      static_cast<uint32_t>(SplitNalUnit(c->splitter, data, n, b.data + start, &length, b.capacity - start));
  if (c->splitter->phase != kNalBoundary) return used;
  b.fill = start + length;
  const uint32_t h = c->splitter->currentHeader;
  uint8_t* head = b.data + c->nalStart;
  head[0] = head[1] = head[2] = 0;
  head[3] = 1;
  head[4] = static_cast<uint8_t>(h & 0x7F);
  const uint8_t* payload = b.data + start;
  const int type = static_cast<int>(h & 0x1F);
  const uint32_t trailingZeros = c->mode == 1 ? c->splitter->currentTrailingZeros : 0;
  if (c->splitter->currentTruncated || trailingZeros > b.capacity - b.fill) {
    Fail(c, "Re-encoding: a NAL unit of the input is longer than the engine can hold.");
    return used;
  }
  if (c->mode == 3) {
    if (const char* refusal = NalTypeRefusal(type)) {
      Fail(c, refusal);
      return used;
    }
  }
  switch (type) {
    case 1:
    case 5:
      if (type == 5) c->seiFlags |= 2;
      HandleSlice(c, payload, length, type == 5, static_cast<int>((h >> 5) & 3));
      break;
    case 6: {
      c->seiSeen = 1;
      c->state = kStateIdle;
      if (c->mode == 2) {
        uint8_t rbsp[kSeiBytes];
        const uint32_t size = Unescape(payload, length, kSeiBytes, rbsp);
        const int read = ParseSei(c->reader, c->haveSps ? &c->activeSps : nullptr, rbsp, size, &c->sei);
        if (read <= 0) {
          b.fill = c->nalStart;
        } else {
          c->seiFlags = static_cast<uint8_t>((c->seiFlags & ~2) | (c->sei.bufferingPeriodPresent ? 2 : 0));
        }
      }
      break;
    }
    case 7: {
      uint8_t rbsp[kParameterSetBytes];
      if (length > kParameterSetBytes) {
        Fail(c, "Re-encoding: a sequence parameter set is longer than any the standard allows.");
        return used;
      }
      const uint32_t size = Unescape(payload, length, kParameterSetBytes, rbsp);
      BitReaderInit(c->reader, rbsp, size);
      SpsRecord sps;
      if (!ParseSps(c->reader, &sps)) {
        Fail(c, "Re-encoding: a sequence parameter set could not be read.");
        return used;
      }
      if (c->mode == 3) {
        if (const char* refusal = SpsRefusal(sps)) {
          Fail(c, refusal);
          return used;
        }
      }
      c->state = kStateIdle;
      if (!c->haveSps || CompareSps(c->activeSps, sps)) {
        sps.writePending = 1;
        c->activeSps = sps;
        c->haveSps = 1;
        if (SetupFromSps(c, c->activeSps) < 0) {
          Fail(c, c->refusal ? c->refusal : "Re-encoding: out of memory for a new sequence.");
          return used;
        }
        c->frameMbs = static_cast<uint32_t>(sps.widthMbs) * sps.frameHeightMbs;
        c->displayShift = 0;
      }
      break;
    }
    case 8: {
      uint8_t rbsp[kParameterSetBytes];
      if (length > kParameterSetBytes) {
        Fail(c, "Re-encoding: a picture parameter set is longer than any the standard allows.");
        return used;
      }
      const uint32_t size = Unescape(payload, length, kParameterSetBytes, rbsp);
      BitReaderInit(c->reader, rbsp, size);
      PpsRecord pps;
      if (!c->haveSps || !ParsePps(c->reader, c->activeSps.profileIdc, c->activeSps.chromaFormatIdc, &pps)) {
        Fail(c, "Re-encoding: a picture parameter set could not be read.");
        return used;
      }
      if (c->mode == 3) {
        if (const char* refusal = PpsRefusal(pps)) {
          Fail(c, refusal);
          return used;
        }
      }
      pps.present = 1;
      c->state = kStateIdle;
      PpsRecord& entry = c->pps[pps.picParameterSetId % 16];
      if (!entry.present || ComparePps(entry, pps)) {
        pps.writePending = 1;
        entry = pps;
      }
      break;
    }
    case 9:
      c->state = kStateIdle;
      if (b.fill > 6 && c->nalStart > 0) {
        // The delimiter goes first in its access unit.
        uint8_t unit[6];
        const uint32_t size = b.fill - c->nalStart;
        if (size <= sizeof(unit)) {
          std::memcpy(unit, b.data + c->nalStart, size);
          std::memmove(b.data + size, b.data, c->nalStart);
          std::memcpy(b.data, unit, size);
        }
      }
      break;
    case 12:
    case 19:
      c->state = kStateIdle;
      if (c->mode == 1 && c->nalStart == 0) {
        // Filler or an auxiliary slice after the last slice of a picture belongs to that picture's access
        // unit (7.4.1.2.3): hand it on at once rather than ahead of the next picture's first slice, where a
        // decoder may not meet it and the next access unit's delimiter would go before it.
        c->selected = &b;
        c->state = kStateDeliver;
        c->switchInput = 1;
      } else if (type == 19 && c->mode != 1) {
        b.fill = c->nalStart;
      }
      break;
    case 10:
    case 11:
      if (c->mode == 1 && !c->splitter->currentIsEnd) {
        // An end of sequence or of stream of the input is the last unit of the picture's access unit
        // (7.4.1.2.3): it goes out with that picture, as its filler does, and so keeps the arrival times of
        // the units after it.
        c->state = kStateDeliver;
        c->selected = &b;
        c->switchInput = 1;
      } else if (c->mode != 3) {
        c->completed = c->current;
        c->completed.fieldIndex = c->completed.fieldPair;
        c->pictureComplete = 1;
        b.fill = c->nalStart;
        if (b.fill > 0) {
          EndStep(c);
        } else {
          c->state = kStateEnd;
        }
      } else if (c->fieldCounter & 1) {
        Fail(c, "Re-encoding: input with unpaired fields is not supported.");
      } else {
        EndStep(c);
      }
      break;
    default:
      c->state = kStateIdle;
      // Passed through, a sequence parameter set extension, which the engine does not read, stays where it
      // stands: it belongs to the stream's access units, and its bytes to the buffer that the stream
      // signals. Other units are left out (those of the extensions among them).
      if (c->mode != 1 || type != 13) b.fill = c->nalStart;
      break;
  }
  // Passed through, a unit kept goes on with the zero bytes that followed it (trailing_zero_8bits): they
  // arrive in the buffer as the stream's other bytes do, and a constant rate counts on them.
  if (trailingZeros > 0 && b.fill > c->nalStart && c->state != kStateError) {
    std::memset(b.data + b.fill, 0, trailingZeros);
    b.fill += trailingZeros;
  }
  return used;
}

}  // namespace tvh::reencode
