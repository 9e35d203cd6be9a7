// SEI messages (Annex D): the builder that orders and frames them, and the payload writers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bitstream/nal_unit.h"
#include "core/headers/composer.h"
#include "model/picture_timing_formats.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh {
namespace {

// Writes SEI messages in two passes over one shared record, the composer's `sei` state. A Size
// function or WriteSeiUnits fills that state, and the payload writer then runs once into the
// sizing writer to get the byte count. WriteSeiMessage puts type and size into the scratch writer
// and runs the same writer again. The state, and the buffers it points to, must therefore stay
// unchanged between the two passes. Builder turns the scratch contents into NAL units in the
// output, one per message or several together. WriteSeiUnits drives this for a picture, fixing the
// message order and padding the layouts whose SEI area has a set size.
enum PayloadType : int32_t {
  kBufferingPeriod = 0,
  kPicTiming = 1,
  kPanScanRect = 2,
  kFillerPayload = 3,
  kUserDataRegistered = 4,
  kUserDataUnregistered = 5,
  kRecoveryPoint = 6,
  kFramePacking = 45,
  kMasteringDisplay = 137,
  kContentLightLevel = 144,
};

// NumClockTS by pic_struct (Table D-1).
constexpr uint32_t kNumClockTs[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};

// The fixed UUID of the tagged UMID and VANC payloads and their tags.
constexpr uint8_t kTaggedUuid[16] = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                                     0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};
constexpr uint8_t kUmidTag[4] = {'U', 'M', 'I', 'D'};
constexpr uint8_t kVancTag[4] = {'V', 'A', 'N', 'C'};

// A full 32-bit width is handled apart because shifting a 32-bit value by 32 is undefined. Five
// bits give 31.
uint32_t Mask(int bits) {
  return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Puts a value in `bits` bits modulo their range, so that a long-running count never spoils the
// neighbouring fields (the delays of D.2.2 count modulo their length).
void PutModulo(BitWriter* w, uint32_t value, int bits) {
  // A zero length writes nothing, which is how an absent field is expressed. With 8 bits, a count
  // of 300 goes out as 44.
  if (bits > 0) BitWriterPutBits(w, value & Mask(bits), bits);
}

int32_t BitsSince(const BitWriter* w, int64_t start) {
  return static_cast<int32_t>(BitWriterBitsWritten(w) - start);
}

// The NAL parameters win when both sets are present. The result points into the SPS; null means
// neither set exists, and WriteSeiPicTiming then leaves out the delays and falls back to a 24-bit
// time offset.
const HrdParametersRecord* TimingHrd(const SeqParameterSetRecord& sps) {
  if (sps.vui.nal_hrd_parameters_present_flag) return &sps.vui.nalHrd;
  if (sps.vui.vcl_hrd_parameters_present_flag) return &sps.vui.vclHrd;
  return nullptr;
}

using PayloadWriter = int32_t (*)(CComposer*, BitWriter*);

// Payload size in bytes, measured by writing the payload once into the composer's sizing writer.
int32_t MeasurePayload(CComposer* composer, PayloadWriter writer) {
  // The reset discards the previous measurement. The division drops leftover bits, so a payload
  // writer has to end on a byte boundary for the size to agree with what the second pass emits.
  BitWriterReset(&composer->sizer);
  int32_t bits = writer(composer, &composer->sizer);
  return bits / 8;
}

// Field 2 matches both calls for a picture, field 0 only the one with `auStart` set and field 1
// only the one without it.
bool ItemMatches(const ::UserDataItem* item, uint32_t auStart) {
  return auStart ? (item->field == 0 || item->field == 2) : (item->field == 1 || item->field == 2);
}

// Emulation-prevention bytes that framing inserts into the first n bytes of the message data.
int32_t EmulationBytes(const uint8_t* data, int32_t n) {
  // After an insertion the zero run starts again, but the current byte still counts towards the
  // new run. Five zero bytes therefore need two insertions: one before the third byte and one
  // before the fifth.
  int32_t extra = 0, zeros = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (zeros == 2 && data[i] <= 3) {
      ++extra;
      zeros = 0;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
  }
  return extra;
}

// The size is coded as a run of 0xFF bytes and a final byte below 255. So 254 takes one byte, 255
// takes two (0xFF, 0x00) and 600 takes three.
int32_t SizeFieldBytes(int32_t n) {
  return n / 255 + 1;
}

class Builder {
 public:
  Builder(CComposer* composer, BitWriter* scratch, BitWriter* output)
      : c_(composer), scratch_(scratch), output_(output) {}

  // Step F: frames the pending messages of the scratch writer as one SEI unit.
  void Frame() {
    // The trailing bits must go in before the unit is copied to the output, and the scratch reset
    // must follow the copy. Frame does not test for pending messages itself, so callers either
    // check Pending() or have just written a message.
    BitWriterTrailingBits(scratch_, 0);
    NalUnitHeader header{0, kNalSei, c_->startCode};
    WriteNalUnit(scratch_, output_, &header);
    BitWriterReset(scratch_);
    pending_ = 0;
  }
  // Rule G: one unit per message, or messages gathered until the next framing.
  void AfterMessage(int32_t size) {
    if (c_->singleSeiPerUnit) {
      Frame();
    } else {
      // The added 1 keeps the count nonzero even for an empty payload. The total is only compared
      // with zero and is not the length of the unit.
      pending_ += size + 1;
    }
  }
  // `size` comes from the measuring pass, which runs while the argument is evaluated and leaves
  // the state ready for the real write here.
  void Message(int32_t type, int32_t size) {
    WriteSeiMessage(c_, scratch_, type, size);
    AfterMessage(size);
  }
  bool Pending() const { return pending_ != 0; }

 private:
  CComposer* c_;
  BitWriter* scratch_;
  BitWriter* output_;
  int32_t pending_ = 0;
};

// An item that cannot hold its own header is dropped with a warning.
bool UsableUnregistered(CComposer* composer, const ::UserDataItem* item) {
  // Sixteen bytes is the least that fills the UUID, and later code copies that many without
  // checking again. An item of exactly 16 bytes is valid and has no payload after the UUID.
  if (item->data && item->size >= 16) return true;
  ++composer->droppedUserData;
  composer->Warn("H.264/AVC Warning: unregistered user data shorter than its UUID dropped.");
  return false;
}

bool UsableRegistered(CComposer* composer, const ::UserDataItem* item) {
  // A country code of 0xFF announces an extension byte, so such an item needs two bytes.
  // SizeSeiUserDataRegistered relies on this check before it reads data[0] and data[1].
  if (item->data && item->size >= 1 && (item->data[0] != 0xFF || item->size >= 2)) return true;
  ++composer->droppedUserData;
  composer->Warn("H.264/AVC Warning: registered user data without its country code dropped.");
  return false;
}

int32_t SizeSimple(CComposer* composer, PayloadWriter writer, int32_t* sizeField) {
  // The writer may read the very field that `sizeField` points to, so the measured size is stored
  // only afterwards. An unregistered payload declared as 10 bytes still emits its 16-byte UUID;
  // storing 16 makes the header and the second pass agree.
  int32_t size = MeasurePayload(composer, writer);
  if (sizeField) *sizeField = size;
  return size;
}

// The unregistered message of one item: its first 16 bytes as the UUID, the rest as payload.
int32_t SizeUnregisteredItem(CComposer* composer, const uint8_t* data, int32_t size) {
  // `size` counts the UUID as well, and at least 16 bytes must be readable. The payload is
  // referenced and not copied, so `data` has to live until the message has been written.
  SeiState& s = composer->sei;
  std::memcpy(s.uuid, data, 16);
  s.payload = data + 16;
  s.payloadSize = size;
  return SizeSimple(composer, WriteSeiUserDataUnregistered, &s.payloadSize);
}

// The RP2027 and XAVC Intra CBG layout: every item from the cursor on becomes one unregistered message,
// cut so that the SEI part occupies fixedSeiUnitBytes from `base`.
void WriteFixedSizePacking(CComposer* c, Builder& builder, BitWriter* output, const ::UserDataItem* first,
                           uint32_t base) {
  SeiState& s = c->sei;
  // Copies n item bytes, UUID included, and lengthens the message by `extra` bytes taken from
  // whatever the buffer holds behind the body. That filler is 0xFF only if the buffer was filled
  // with it beforehand; `refill` restores this after each message.
  auto fill = [&](const ::UserDataItem* item, int32_t n, int32_t extra) {
    std::memcpy(s.uuid, item->data, 16);
    int32_t body = std::clamp(n - 16, 0, c->fixedSeiPayloadBytes);
    std::memcpy(c->fixedSeiPayload, item->data + 16, static_cast<size_t>(body));
    s.payload = c->fixedSeiPayload;
    s.payloadSize = std::min(n + extra, c->fixedSeiPayloadBytes + 16);
    return SizeSimple(c, WriteSeiUserDataUnregistered, &s.payloadSize);
  };
  auto refill = [&] { std::memset(c->fixedSeiPayload, 0xFF, static_cast<size_t>(c->fixedSeiPayloadBytes)); };
  if (!c->singleSeiPerUnit) {
    // All messages share one unit here, so the 6 bytes are set aside once, while each message's
    // `need` adds its size field, data, emulation bytes and one more byte. `used` starts from the
    // same 6 to track the position for the 512-byte rounding.
    int32_t room = c->fixedSeiUnitBytes - 6;
    int32_t used = 6;
    for (const ::UserDataItem* item = first; item; item = item->next) {
      if (!UsableUnregistered(c, item)) continue;
      int32_t n = static_cast<int32_t>(std::min<uint32_t>(item->size, 0x7FFFFFF));
      int32_t extra = 0;
      int32_t need = SizeFieldBytes(n) + n + EmulationBytes(item->data, n) + 1;
      // The last item is stretched to the next multiple of 512. With 300 bytes free of emulation,
      // need is 303 and the end falls at 309, so pad and extra are 203. The message then has 503
      // bytes, and 6 + 2 + 503 + 1 gives 512. Subtracting pad / 255 allows for size-field bytes
      // that the longer payload adds.
      if (!item->next && need < room && c->rp2027Layout) {
        int32_t t = used + need;
        int32_t pad = 512 * ((t + 511) / 512) - t;
        extra = pad - pad / 255;
      }
      if (need > room) {
        // Without emulation bytes the cut can be computed directly, since a prefix of such data
        // needs none either. The factor 255/256 leaves space for the size field: a room of 506
        // becomes 505, n becomes 503, and 2 + 503 + 1 fills the 506 bytes.
        if (EmulationBytes(item->data, n) == 0) {
          room -= 1;
          n = room * 255 / 256;
        } else {
          // With emulation bytes the length is searched for. Each round cuts about half of the
          // excess, because dropped data can take emulation and size-field bytes with it and a
          // full cut could overshoot. The step is at least 1, so the loop ends, at the latest with
          // only the UUID left.
          while (need > room && n > 16) {
            n = std::max(16, n - (need - room + 1) / 2);
            need = SizeFieldBytes(n) + n + EmulationBytes(item->data, n) + 1;
          }
          // The search can stop one byte short of the room, and a single filler byte closes that
          // gap.
          if (need == room - 1) extra = 1;
        }
        n = std::max(n, 16);
        need = SizeFieldBytes(n) + n + EmulationBytes(item->data, n) + 1;
      }
      int32_t size = fill(item, n, extra);
      builder.Message(kUserDataUnregistered, size);
      room -= need;
      // This has to follow Message, which still reads the buffer through `s.payload`. Without it,
      // a shorter next item would carry bytes of this one in its filler.
      refill();
      // Once fewer than 4 bytes remain, the items still in the list are left out.
      if (room < 4) break;
      used += need;
    }
    if (builder.Pending()) builder.Frame();
    PadWithZeroBytes(output, base, c->fixedSeiUnitBytes);
    return;
  }
  // Here each message is a unit of its own with its own share of the area. `room` is what remains
  // of the area and `start` is where the current unit begins, which its padding is counted from.
  int32_t room = c->fixedSeiUnitBytes;
  uint32_t start = base;
  for (const ::UserDataItem* item = first; item && room > 0; item = item->next) {
    if (!UsableUnregistered(c, item)) continue;
    int32_t n = static_cast<int32_t>(std::min<uint32_t>(item->size, 0x7FFFFFF));
    int32_t unit = n + EmulationBytes(item->data, n) + SizeFieldBytes(n) + 6;
    if (c->rp2027Layout) unit = 512 * ((unit + 511) / 512);
    int32_t unitBytes = std::min(room, unit);
    // 1785 is 7 * 255, so this is the same 255/256 rule applied to the unit less 7 bytes. A unit
    // of 512 bytes allows 503 data bytes. The lower bound of 16 keeps the UUID whole even in a
    // small remainder.
    n = std::max(16, std::min((255 * unitBytes - 1785) / 256, n));
    int32_t size = fill(item, n, 0);
    builder.Message(kUserDataUnregistered, size);  // a unit of its own (singleSeiPerUnit)
    PadWithZeroBytes(output, start, unitBytes);
    refill();
    room -= unitBytes;
    start += static_cast<uint32_t>(unitBytes);
  }
  PadWithZeroBytes(output, base, c->fixedSeiUnitBytes);
}

// "<product> v.<version>" as one unregistered message: its first 16 bytes serve as the UUID.
struct ProductInfo {
  uint8_t bytes[96] = {};
  int32_t size = 0;
};

// Both prefixes are longer than 16 characters, so the UUID is always filled by the text, whatever
// the version. The longer prefix has 37 characters, which leaves 59 of the 96 bytes for the
// version. The version need not be null-terminated, as its length is bounded by the array.
ProductInfo MakeProductInfo(const WorkingSettings& s) {
  ProductInfo info;
  const char* text = s.StreamCreationProductInfo == 1 ? "Tarvenholme H.264 Video Encoder v."
                                                      : "Tarvenholme H.264 Video Encoder QW v.";
  size_t length = std::strlen(text);
  std::memcpy(info.bytes, text, length);
  size_t version = strnlen(s.versionString, sizeof s.versionString);
  std::memcpy(info.bytes + length, s.versionString, version);
  info.size = static_cast<int32_t>(length + version);
  return info;
}

}  // namespace

// The size is written before the payload and is not checked against it, so callers pass the
// measured value. A null writer makes the call do nothing.
void WriteSeiMessage(CComposer* composer, BitWriter* w, int32_t payloadType, int32_t payloadSize) {
  if (!w) return;
  for (int32_t v : {payloadType, payloadSize}) {
    // Type and size share one coding: 600 becomes 0xFF, 0xFF, 90. A value that is a multiple of
    // 255 still gets its final byte, which is then 0.
    while (v >= 255) {
      BitWriterPutBits(w, 0xFF, 8);
      v -= 255;
    }
    BitWriterPutBits(w, static_cast<uint32_t>(v), 8);
  }
  // Filler is the one payload whose length comes from the argument; the others take theirs from
  // the composer. An unknown type leaves only its type and size bytes in the writer.
  switch (payloadType) {
    case kBufferingPeriod:
      WriteSeiBufferingPeriod(composer, w);
      break;
    case kPicTiming:
      WriteSeiPicTiming(composer, w);
      break;
    case kPanScanRect:
      WriteSeiPanScanRect(composer, w);
      break;
    case kFillerPayload:
      WriteSeiFillerPayload(w, payloadSize);
      break;
    case kUserDataRegistered:
      WriteSeiUserDataRegistered(composer, w);
      break;
    case kUserDataUnregistered:
      WriteSeiUserDataUnregistered(composer, w);
      break;
    case kRecoveryPoint:
      WriteSeiRecoveryPoint(composer, w);
      break;
    case kFramePacking:
      WriteSeiFramePacking(composer, w);
      break;
    case kMasteringDisplay:
      WriteSeiMasteringDisplayColourVolume(composer, w);
      break;
    case kContentLightLevel:
      WriteSeiContentLightLevel(composer, w);
      break;
    default:
      break;
  }
}

// A message needs its bit both in `mask` and in the enabled settings. `auStart` tells the two
// calls for a picture apart when user data is matched. `entry` keeps the output length at the call
// for the padding at the end, which applies even when no message is enabled.
void WriteSeiUnits(CComposer* c, BitWriter* scratch, BitWriter* output, PictureJob* picture, uint32_t mask,
                   uint32_t auStart) {
  const WorkingSettings& settings = *c->sequence->settings;
  SeiState& s = c->sei;
  uint32_t e = mask & settings.seiEnable;
  uint32_t entry = static_cast<uint32_t>(BitWriterBytes(output));
  SourceUserData* userData = picture->sourceUserData;
  ::UserDataItem* cursor = userData ? userData->userDataCursor : nullptr;
  if (e != 0) {
    BitWriterReset(scratch);
    Builder builder(c, scratch, output);

    // The buffering period comes first because H.264 requires it to be the first SEI message of
    // the access unit. The picture's delays must be in the state before sizing, since the
    // measuring pass already reads them.
    if (e & kSeiBufferingPeriod) {
      s.spsId = c->sequence->sps->seq_parameter_set_id;
      s.initialCpbRemovalDelay[0] = picture->bpInitialDelay;
      s.initialCpbRemovalDelayOffset[0] = picture->bpInitialDelayOffset;
      s.vclInitialCpbRemovalDelay[0] = picture->bpVclInitialDelay;
      s.vclInitialCpbRemovalDelayOffset[0] = picture->bpVclInitialDelayOffset;
      builder.Message(kBufferingPeriod, SizeSimple(c, WriteSeiBufferingPeriod, &s.bufferingPeriodSize));
    }
    // The product information: one unregistered message on the first IDR picture.
    ProductInfo product;
    // Clearing `productInfoPending` limits the text to one picture, and the picture is marked as
    // the one that carried it.
    if (c->productInfoPending && picture->IsIdr() && auStart) {
      product = MakeProductInfo(settings);
      builder.Message(kUserDataUnregistered, SizeUnregisteredItem(c, product.bytes, product.size));
      c->productInfoPending = 0;
      picture->tookProductInfo = 1;
    }
    // The recovery point has two possible places: ahead of picture timing with this preset, and
    // after the user data otherwise. The two conditions exclude each other, so it is written at
    // most once.
    if (c->iptvPreset && (e & kSeiRecoveryPoint)) {
      builder.Message(kRecoveryPoint, SizeSimple(c, WriteSeiRecoveryPoint, &s.recoveryPointSize));
    }
    if (e & kSeiPictureTiming) {
      int32_t size = SizeSeiPicTiming(c, picture);
      if (c->longGLayout) {
        uint32_t base = picture->codingType == kCodingI ? static_cast<uint32_t>(BitWriterBytes(output)) : 0;
        WriteSeiMessage(c, scratch, kPicTiming, size);
        builder.Frame();
        PadWithZeroBytes(output, base, 64);
      } else {
        builder.Message(kPicTiming, size);
      }
    }
    if (e & kSeiPanScan) builder.Message(kPanScanRect, SizeSeiPanScanRect(c));
    if ((e & kSeiUserDataRegistered) && userData) {
      for (const ::UserDataItem* item = cursor; item; item = item->next) {
        if (item->type != TV_USER_DATA_REGISTERED || !ItemMatches(item, auStart)) continue;
        if (!UsableRegistered(c, item)) continue;
        builder.Message(kUserDataRegistered, SizeSeiUserDataRegistered(c, item));
      }
    }
    // The settings information travels as one more unregistered item while this call lasts.
    ::UserDataItem settingsItem{};
    bool settingsLinked = false;
    ::UserDataItem* settingsPrevious = nullptr;
    // The item lives on this function's stack and borrows the settings block without copying it.
    // Its field value is chosen so that ItemMatches accepts it in either call, and the
    // unregistered bit is switched on so that the loops below run for it. With no block or no user
    // data to link to, the request is dropped.
    if (e & kSeiSettingsInfo) {
      if (c->sequence->settingsInfoBlock && c->sequence->settingsInfoSize > 0 && userData) {
        e |= kSeiUserDataUnregistered;
        settingsItem.type = TV_USER_DATA_UNREGISTERED;
        settingsItem.size = c->sequence->settingsInfoSize;
        settingsItem.data = const_cast<uint8_t*>(c->sequence->settingsInfoBlock);
        settingsItem.state = 1;
        settingsItem.field = auStart ? 0 : 1;
        // With an empty list the item becomes the head, in the shared record as well as in the
        // local cursor. Otherwise it goes to the tail, so the caller's own items are written
        // first.
        if (!cursor) {
          userData->userDataCursor = cursor = &settingsItem;
        } else {
          settingsPrevious = cursor;
          while (settingsPrevious->next) settingsPrevious = settingsPrevious->next;
          settingsPrevious->next = &settingsItem;
        }
        settingsLinked = true;
      } else {
        e &= ~kSeiSettingsInfo;
      }
    }
    if (e & kSeiUserDataUnregistered) {
      // These layouts send two tagged messages of fixed length, each closing a unit, and ignore
      // the items in the list. The buffer and its length must be set before each call of
      // WriteSeiUserDataTagged, because it fills the buffer that `s.payload` points to.
      if (c->p2IntraLayout || c->intra422Layout || c->longGLayout) {
        uint32_t base = static_cast<uint32_t>(BitWriterBytes(output));
        s.payload = c->fixedSeiPayload;
        s.payloadSize = c->fixedSeiPayloadBytes;
        WriteSeiMessage(c, scratch, kUserDataUnregistered, WriteSeiUserDataTagged(c, picture, nullptr, 0));
        builder.Frame();
        s.payload = c->fixedSeiPayload2;
        s.payloadSize = c->fixedSeiPayloadBytes2;
        WriteSeiMessage(c, scratch, kUserDataUnregistered, WriteSeiUserDataTagged(c, picture, nullptr, 1));
        builder.Frame();
        PadWithZeroBytes(output, base, c->fixedSeiAreaBytes + c->fixedSeiUnitBytes);
      } else if (c->rp2027Layout || c->xavcIntraCbg) {
        // An output shorter than 7 bytes is counted as part of the fixed area. Pending messages
        // are framed after `base` is taken, so they fall inside the area, and the packing starts
        // with an empty scratch writer.
        uint32_t base = BitWriterBytes(output) < 7 ? 0 : static_cast<uint32_t>(BitWriterBytes(output));
        if (builder.Pending()) builder.Frame();
        WriteFixedSizePacking(c, builder, output, cursor, base);
      } else {
        for (const ::UserDataItem* item = cursor; item; item = item->next) {
          if (item->type != TV_USER_DATA_UNREGISTERED || !ItemMatches(item, auStart)) continue;
          if (!UsableUnregistered(c, item)) continue;
          builder.Message(kUserDataUnregistered, WriteSeiUserDataTagged(c, picture, item, 0));
        }
      }
    }
    // The list must be restored before the function returns, or it would keep a pointer to a stack
    // object. A null `settingsPrevious` means the item was the head, so the cursor goes back to
    // empty.
    if (settingsLinked) {
      if (settingsPrevious) {
        settingsPrevious->next = nullptr;
      } else {
        userData->userDataCursor = cursor = nullptr;
      }
    }
    if (!c->iptvPreset && (e & kSeiRecoveryPoint)) {
      builder.Message(kRecoveryPoint, SizeSimple(c, WriteSeiRecoveryPoint, &s.recoveryPointSize));
    }
    if (e & kSeiFramePacking) {
      s.frame_packing_arrangement_id = 0;
      s.frame_packing_arrangement_cancel_flag = 0;
      // The setting counts from 1 and the coded type from 0, so mode 4 gives type 3. The mode has
      // to be at least 1 when this message is enabled.
      s.frame_packing_arrangement_type = static_cast<uint32_t>(settings.FramePackingArrangementMode - 1);
      // A checkerboard arrangement is quincunx sampled by definition (D.2.26).
      s.quincunx_sampling_flag = s.frame_packing_arrangement_type == 0 ? 1 : 0;
      s.content_interpretation_type = 1;
      s.spatial_flipping_flag = s.frame0_flipped_flag = s.field_views_flag = 0;
      s.current_frame_is_frame0_flag = s.frame0_self_contained_flag = s.frame1_self_contained_flag = 0;
      s.frame0_grid_position_x = s.frame0_grid_position_y = 0;
      s.frame1_grid_position_x = s.frame1_grid_position_y = 0;
      s.frame_packing_arrangement_reserved_byte = 0;
      s.frame_packing_arrangement_repetition_period = 1;
      s.frame_packing_arrangement_extension_flag = 0;
      builder.Message(kFramePacking, SizeSimple(c, WriteSeiFramePacking, &s.framePackingSize));
    }
    if (e & kSeiMasteringDisplay) {
      // No size field is passed because this payload has a constant length of 24 bytes.
      builder.Message(kMasteringDisplay, SizeSimple(c, WriteSeiMasteringDisplayColourVolume, nullptr));
    }
    if (e & kSeiContentLight) {
      builder.Message(kContentLightLevel, SizeSimple(c, WriteSeiContentLightLevel, nullptr));
    }
    // When messages are gathered, this closes the unit that holds what is still pending. With one
    // unit per message nothing is left to frame here.
    if (builder.Pending()) builder.Frame();
  }
  // With no items in the list, the fixed area is still filled out, so the layout keeps its size
  // from picture to picture.
  if ((c->rp2027Layout || c->xavcIntraCbg) && !(userData && userData->userDataCursor)) {
    PadWithZeroBytes(output, entry < 7 ? 0 : entry, c->fixedSeiUnitBytes);
  }
}

// ---- Buffering period and picture timing (D.1.2, D.1.3).

int32_t WriteSeiBufferingPeriod(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const SeiState& s = c->sei;
  const VuiParametersRecord& vui = c->sequence->sps->vui;
  BitWriterPutUe(w, static_cast<int32_t>(s.spsId));
  struct Set {
    uint32_t present;
    const HrdParametersRecord* hrd;
    const uint32_t* delay;
    const uint32_t* offset;
  };
  // The NAL set goes before the VCL set, and each appears only if the SPS declares it. The field
  // widths come from that set's own HRD: a stored length of 23 means 24 bits for both delay and
  // offset. The limit of 32 guards the arrays against a larger CPB count.
  for (const Set& set : {Set{vui.nal_hrd_parameters_present_flag, &vui.nalHrd, s.initialCpbRemovalDelay,
                             s.initialCpbRemovalDelayOffset},
                         Set{vui.vcl_hrd_parameters_present_flag, &vui.vclHrd, s.vclInitialCpbRemovalDelay,
                             s.vclInitialCpbRemovalDelayOffset}}) {
    if (!set.present) continue;
    int bits = static_cast<int>(set.hrd->initial_cpb_removal_delay_length_minus1) + 1;
    for (uint32_t i = 0; i <= set.hrd->cpb_cnt_minus1 && i < 32; ++i) {
      PutModulo(w, set.delay[i], bits);
      PutModulo(w, set.offset[i], bits);
    }
  }
  BitWriterTrailingBits(w, 1);
  return BitsSince(w, start);
}

// Fills the picture-timing state from the picture and then measures it. `pic_struct` has to be
// final before the clock timestamp is filled, because it decides how many timestamp flags are
// raised.
int32_t SizeSeiPicTiming(CComposer* c, PictureJob* r) {
  SeiState& s = c->sei;
  const WorkingSettings& settings = *c->sequence->settings;
  if (r->IsFrame()) {
    s.pic_struct = r->framePicStruct;
  } else {
    s.pic_struct = (r->structureFlags & kPictureTopField) ? 1 : 2;
  }
  if (ForcesFramePicStruct(settings.VideoType)) s.pic_struct = 0;
  s.cpb_removal_delay = r->timingRecord[kTimingCpbRemovalDelay];
  s.dpb_output_delay = r->timingRecord[kTimingDpbOutputDelay];
  if (settings.WriteTS != 0) {
    // The sum is unsigned, so it wraps modulo 2^32 and a negative offset in the settings still
    // subtracts correctly.
    uint32_t ticks = r->baseTickCount + r->tickCount + static_cast<uint32_t>(settings.timestampTicks);
    if (settings.dropFrameTimecode) {
      FillDropFrameClockTimestamp(c, ticks);
    } else {
      FillClockTimestamp(c, ticks);
    }
  }
  // The values are copied back so that the picture's timing record shows what the message says.
  // With timestamps off, the time fields are those the state already held.
  r->timingRecord[kTimingPicStruct] = s.pic_struct;
  r->timingRecord[kTimingCountingType] = s.counting_type;
  r->timingRecord[kTimingHours] = s.hours_value;
  r->timingRecord[kTimingMinutes] = s.minutes_value;
  r->timingRecord[kTimingSeconds] = s.seconds_value;
  r->timingRecord[kTimingFrames] = s.n_frames;
  return SizeSimple(c, WriteSeiPicTiming, &s.picTimingSize);
}

int32_t WriteSeiPicTiming(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const SeiState& s = c->sei;
  const SeqParameterSetRecord& sps = *c->sequence->sps;
  const VuiParametersRecord& vui = sps.vui;
  const HrdParametersRecord* hrd = TimingHrd(sps);
  // Without HRD parameters a decoder expects no delays, so they must be absent and not zero. With
  // tick doubling, the stored delays are halved before they are cut to the field width.
  if (hrd) {
    uint32_t d1 = s.cpb_removal_delay, d2 = s.dpb_output_delay;
    if (vui.tickDoubling) {
      d1 /= 2;
      d2 /= 2;
    }
    PutModulo(w, d1, static_cast<int>(hrd->cpb_removal_delay_length_minus1) + 1);
    PutModulo(w, d2, static_cast<int>(hrd->dpb_output_delay_length_minus1) + 1);
  }
  if (vui.pic_struct_present_flag) {
    BitWriterPutBits(w, s.pic_struct & 15, 4);
    // Values above 8 have no entry in the table, so only the 4-bit structure itself is written for
    // them.
    if (s.pic_struct <= 8) {
      int timeOffsetLength = hrd ? static_cast<int>(hrd->time_offset_length) : 24;
      for (uint32_t i = 0; i < kNumClockTs[s.pic_struct]; ++i) {
        BitWriterPutBits(w, s.clock_timestamp_flag[i] & 1, 1);
        if (!s.clock_timestamp_flag[i]) continue;
        BitWriterPutBits(w, s.ct_type & 3, 2);
        BitWriterPutBits(w, s.nuit_field_based_flag & 1, 1);
        BitWriterPutBits(w, s.counting_type & 31, 5);
        BitWriterPutBits(w, s.full_timestamp_flag & 1, 1);
        BitWriterPutBits(w, s.discontinuity_flag & 1, 1);
        BitWriterPutBits(w, s.cnt_dropped_flag & 1, 1);
        BitWriterPutBits(w, s.n_frames & 255, 8);
        // A full timestamp has all three fields without flags. In the short form each larger unit
        // is nested in the smaller one, so hours can be sent only when the seconds and minutes
        // flags are both set.
        if (s.full_timestamp_flag) {
          BitWriterPutBits(w, s.seconds_value & 63, 6);
          BitWriterPutBits(w, s.minutes_value & 63, 6);
          BitWriterPutBits(w, s.hours_value & 31, 5);
        } else {
          BitWriterPutBits(w, s.seconds_flag & 1, 1);
          if (s.seconds_flag) {
            BitWriterPutBits(w, s.seconds_value & 63, 6);
            BitWriterPutBits(w, s.minutes_flag & 1, 1);
            if (s.minutes_flag) {
              BitWriterPutBits(w, s.minutes_value & 63, 6);
              BitWriterPutBits(w, s.hours_flag & 1, 1);
              if (s.hours_flag) BitWriterPutBits(w, s.hours_value & 31, 5);
            }
          }
        }
        if (timeOffsetLength > 0) PutModulo(w, s.time_offset, timeOffsetLength);
      }
    }
  }
  BitWriterTrailingBits(w, 1);
  return BitsSince(w, start);
}

namespace {

// Flags are only raised here, never cleared. The writer looks just at the entries that the current
// `pic_struct` calls for, so a flag left from a longer structure does no harm. A structure of 5
// raises three.
void SetClockFlags(SeiState& s) {
  if (s.pic_struct > 8) return;
  uint32_t k = s.pic_struct >= 3 ? kNumClockTs[s.pic_struct] : 1;
  for (uint32_t i = 0; i < k; ++i) s.clock_timestamp_flag[i] = 1;
}

double TickRate(const VuiParametersRecord& vui) {
  return vui.num_units_in_tick ? static_cast<double>(vui.time_scale) / vui.num_units_in_tick : 0.0;
}

}  // namespace

void FillClockTimestamp(CComposer* c, uint32_t ticks) {
  SeiState& s = c->sei;
  const SeqParameterSetRecord& sps = *c->sequence->sps;
  SetClockFlags(s);
  double rate = TickRate(sps.vui);
  s.ct_type = (sps.fieldPictures || sps.Mbaff()) ? 1 : 0;
  s.nuit_field_based_flag = 1;
  s.counting_type = 1;
  s.full_timestamp_flag = c->sequence->settings->WriteTS == 2 ? 1 : 0;
  s.discontinuity_flag = 0;
  s.cnt_dropped_flag = 0;
  uint64_t seconds;
  // The rate is rounded to whole ticks, and the remainder is halved because a frame has two ticks.
  // At 50 ticks per second, 12345 ticks are 246 seconds and 45 ticks over, so the time is 0:04:06
  // with frame 22. Rates below about one tick per second have no frame count, and a zero rate
  // gives time zero.
  if (rate > 0.99) {
    uint64_t r = static_cast<uint64_t>(std::floor(rate + 0.5));
    seconds = ticks / r;
    s.n_frames = static_cast<uint32_t>((ticks % r) / 2);
  } else {
    s.n_frames = 0;
    seconds = rate > 0 ? static_cast<uint64_t>(std::floor(ticks / rate + 0.5)) : 0;
  }
  s.seconds_value = static_cast<uint32_t>(seconds % 60);
  s.minutes_value = static_cast<uint32_t>((seconds / 60) % 60);
  s.hours_value = static_cast<uint32_t>((seconds / 3600) % 24);
  s.seconds_flag = 1;
  // Minutes are also flagged when only the hours are nonzero, because the short form nests hours
  // inside minutes and would lose them otherwise.
  s.minutes_flag = s.minutes_value > 0 || s.hours_value > 0;
  s.hours_flag = s.hours_value > 0;
  // An odd tick lies half a frame after the frame count, so the offset adds the missing tick.
  s.time_offset = (ticks & 1) ? sps.vui.num_units_in_tick : 0;
}

void FillDropFrameClockTimestamp(CComposer* c, uint32_t ticks) {
  SeiState& s = c->sei;
  const VuiParametersRecord& vui = c->sequence->sps->vui;
  // This test comes before the divisions below that use the tick length.
  if (vui.num_units_in_tick == 0) {
    FillClockTimestamp(c, ticks);
    return;
  }
  // Half of the rate rounded up is compared with half of it rounded down. For 60000 / 1001 they
  // are 30 and 29, so counts must be dropped; for 50 / 1 both are 25 and the plain count is used.
  uint32_t nominal = ((vui.time_scale + vui.num_units_in_tick - 1) / vui.num_units_in_tick) / 2;
  if (nominal <= (vui.time_scale / vui.num_units_in_tick) / 2 || nominal < 2) {
    FillClockTimestamp(c, ticks);  // a whole frame rate drops no counts
    return;
  }
  SetClockFlags(s);
  uint32_t f = ticks / 2;
  // At nominal 30, ten minutes hold 17982 frames: the first minute has 1800 and each of the other
  // nine 1798. Frame 1800 gives k 0, extra 1 and remainder 2, so it reads 0:01:00 frame 2 with the
  // dropped flag set. That flag marks only the first frame after a skip. `extra` is at most 9, so
  // the minutes stay below 60.
  uint32_t per10 = 600 * nominal - 18;
  uint32_t perMinute = 60 * nominal;
  uint32_t tens = f / per10;
  uint32_t r = f % per10;
  uint32_t extra = 0, dropped = 0;
  if (r >= perMinute) {
    uint32_t k = (r - perMinute) / (perMinute - 2);
    extra = k + 1;
    dropped = (r - perMinute) % (perMinute - 2) == 0 ? 1 : 0;
    r = (r - perMinute) % (perMinute - 2) + 2;
  }
  s.seconds_value = r / nominal;
  s.n_frames = r % nominal;
  s.minutes_value = (10 * tens) % 60 + extra;
  s.hours_value = (tens / 6) % 24;
  s.ct_type = 2;
  s.nuit_field_based_flag = 1;
  s.counting_type = 4;
  s.full_timestamp_flag = c->sequence->settings->WriteTS == 2 ? 1 : 0;
  s.discontinuity_flag = 0;
  s.cnt_dropped_flag = dropped;
  s.seconds_flag = 1;
  s.minutes_flag = s.minutes_value > 0 || s.hours_value > 0;
  s.hours_flag = s.hours_value > 0;
  s.time_offset = (ticks & 1) ? vui.num_units_in_tick : 0;
}

void FrameNumberToDropFrameTimecode(uint32_t* out, uint32_t count, int32_t fieldFlag, double rate) {
  // From 50 per second up, a count with the field flag is halved to reach the 30-frame base that
  // the constants below assume.
  uint32_t n = (fieldFlag && rate >= 50) ? count / 2 : count;
  uint32_t tens = n / 17982;
  uint32_t r = n % 17982;
  uint32_t minutes = 10 * tens;
  // The minute lengths are 1800 and then nine times 1798, so the second minute ends before 3598.
  // Count 3598 gives k 0, minute 2 and frame 2; the added 2 steps over the two dropped numbers.
  if (r >= 1800) {
    if (r < 3598) {
      minutes += 1;
      r = r - 1800 + 2;
    } else {
      uint32_t k = (r - 3598) / 1798;
      minutes += k + 2;
      r = (r - 3598) % 1798 + 2;
    }
  }
  if (!out) return;
  out[0] = 1;
  out[1] = (minutes / 60) % 24;
  out[2] = minutes % 60;
  out[3] = r / 30;
  out[4] = r % 30;
}

// Returns the whole seconds without wrapping at a day, and does so even when `out` is null. With
// the field flag and a rate of 59.94, count 1000 becomes 500 at 30 frames per second: 16 seconds
// and frame 20.
uint32_t FrameNumberToTimecode(uint32_t* out, uint32_t count, int32_t fieldFlag, double rate) {
  bool halve = fieldFlag && rate >= 50;
  uint32_t n = halve ? count / 2 : count;
  uint32_t fps = static_cast<uint32_t>(std::floor((halve ? rate / 2 : rate) + 0.5));
  if (fps == 0) fps = 1;
  uint32_t s = n / fps;
  if (out) {
    out[0] = 0;
    out[1] = (s / 3600) % 24;
    out[2] = (s / 60) % 60;
    out[3] = s % 60;
    out[4] = n % fps;
  }
  return s;
}

uint32_t TimecodeFrameCount(int64_t frames, int32_t fieldFlag, double rate, bool dropFrame) {
  const bool halve = fieldFlag && rate >= 50;
  // The lower bound of 1 keeps the day length, and so the divisor below, from being zero.
  const int64_t fps = std::max<int64_t>(static_cast<int64_t>(std::floor((halve ? rate / 2 : rate) + 0.5)), 1);
  // Drop-frame counting has 17982 frames in ten minutes.
  const int64_t perDay = (dropFrame ? int64_t{144} * 17982 : fps * 86400) * (halve ? 2 : 1);
  // The remainder takes the sign of `frames` in C++, so a negative one is moved up by a day. At 25
  // per second, -1 becomes 2159999, which reads as 23:59:59 frame 24. The day is doubled when the
  // timecode functions will halve the count, so that it still wraps at midnight.
  const int64_t n = frames % perDay;
  return static_cast<uint32_t>(n < 0 ? n + perDay : n);
}

// ---- The other payloads (D.1.4 to D.1.8, D.1.26, D.1.29, D.1.31).

int32_t SizeSeiPanScanRect(CComposer* c) {
  SeiState& s = c->sei;
  s.pan_scan_rect_id = c->hdDvdBdPreset ? 0x44564432u : 0;
  s.pan_scan_rect_cancel_flag = 0;
  s.pan_scan_cnt_minus1 = 0;
  // The stored width is one less than the count, so 33 stands for 34 macroblocks or 544 samples.
  // The offsets are in sixteenths of a sample: 32 and -32 move each side in by 2 samples, which
  // leaves 540.
  bool narrow = c->hdDvdBdPreset && (c->sequence->sps->pic_width_in_mbs_minus1 & 0x0FFFFFFF) == 33;
  s.pan_scan_rect_left_offset[0] = narrow ? 32 : 0;
  s.pan_scan_rect_right_offset[0] = narrow ? -32 : 0;
  s.pan_scan_rect_top_offset[0] = s.pan_scan_rect_bottom_offset[0] = 0;
  s.pan_scan_rect_repetition_period = 0;
  return SizeSimple(c, WriteSeiPanScanRect, &s.panScanSize);
}

int32_t WriteSeiPanScanRect(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const SeiState& s = c->sei;
  BitWriterPutUe(w, static_cast<int32_t>(s.pan_scan_rect_id));
  BitWriterPutBits(w, s.pan_scan_rect_cancel_flag & 1, 1);
  // A cancelling message ends after the flag. Otherwise at most three rectangles are written,
  // whatever the stored count.
  if (!s.pan_scan_rect_cancel_flag) {
    BitWriterPutUe(w, static_cast<int32_t>(s.pan_scan_cnt_minus1));
    for (uint32_t i = 0; i <= s.pan_scan_cnt_minus1 && i < 3; ++i) {
      BitWriterPutSe(w, s.pan_scan_rect_left_offset[i]);
      BitWriterPutSe(w, s.pan_scan_rect_right_offset[i]);
      BitWriterPutSe(w, s.pan_scan_rect_top_offset[i]);
      BitWriterPutSe(w, s.pan_scan_rect_bottom_offset[i]);
    }
    BitWriterPutUe(w, static_cast<int32_t>(s.pan_scan_rect_repetition_period));
  }
  BitWriterTrailingBits(w, 1);
  return BitsSince(w, start);
}

int32_t WriteSeiFillerPayload(BitWriter* w, int32_t size) {
  int64_t start = BitWriterBitsWritten(w);
  // `size` must be the value already written in the message header, which is why WriteSeiMessage
  // hands it on.
  for (int32_t i = 0; i < size; ++i) BitWriterPutBits(w, 0xFF, 8);
  BitWriterTrailingBits(w, 1);
  return BitsSince(w, start);
}

// Adds up the items as if each had a unit of its own, without looking at type or field, so the
// result does not depend on how they are later grouped. A 20-byte item without emulation bytes
// counts 6 + 1 + 1 + 20 + 1 = 29 bytes, or 232 bits. Null or empty items add nothing.
int64_t UserDataBitsBound(const ::UserDataItem* list) {
  int64_t bytes = 0;
  for (const ::UserDataItem* item = list; item != nullptr; item = item->next) {
    if (item->data == nullptr || item->size == 0) continue;
    const int32_t n = static_cast<int32_t>(std::min<uint32_t>(item->size, 0x7FFFFFF));
    bytes += 6 + 1 + SizeFieldBytes(n) + n + EmulationBytes(item->data, n) + 1;
  }
  return 8 * bytes;
}

int32_t SizeSeiUserDataRegistered(CComposer* c, const ::UserDataItem* item) {
  SeiState& s = c->sei;
  // The size covers the whole item, country code included, while `t35Payload` starts after the
  // code bytes. The writer subtracts those one or two bytes again. The item's data is only
  // referenced, so it must outlive the message.
  s.t35PayloadSize = static_cast<int32_t>(std::min<uint32_t>(item->size, 0x7FFFFFF));
  s.itu_t_t35_country_code = item->data[0];
  s.t35Payload = item->data + 1;
  if (item->data[0] == 0xFF) {
    s.itu_t_t35_country_code_extension_byte = item->data[1];
    s.t35Payload = item->data + 2;
  }
  return SizeSimple(c, WriteSeiUserDataRegistered, &s.t35PayloadSize);
}

int32_t WriteSeiUserDataRegistered(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const SeiState& s = c->sei;
  BitWriterPutBits(w, s.itu_t_t35_country_code, 8);
  int32_t header = 1;
  if (s.itu_t_t35_country_code == 0xFF) {
    BitWriterPutBits(w, s.itu_t_t35_country_code_extension_byte, 8);
    header = 2;
  }
  if (s.t35Payload)
    BitWriterPutBytes(w, s.t35Payload, static_cast<size_t>(std::max(0, s.t35PayloadSize - header)));
  BitWriterTrailingBits(w, 1);
  return BitsSince(w, start);
}

int32_t WriteSeiUserDataUnregistered(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const SeiState& s = c->sei;
  BitWriterPutBytes(w, s.uuid, 16);
  // The stored size includes the UUID, so 16 or less means that there is nothing after it.
  if (s.payload && s.payloadSize > 16)
    BitWriterPutBytes(w, s.payload, static_cast<size_t>(s.payloadSize - 16));
  BitWriterTrailingBits(w, 1);
  return BitsSince(w, start);
}

int32_t WriteSeiUserDataTagged(CComposer* c, PictureJob* picture, const ::UserDataItem* item,
                               uint32_t vancFlag) {
  SeiState& s = c->sei;
  // Outside the fixed layouts this wraps a list item, which must not be null. Inside them `item`
  // is unused, and `s.payload` is the buffer to fill.
  if (!(c->p2IntraLayout || c->intra422Layout || c->longGLayout)) {
    std::memset(s.uuid, 0xFF, 16);
    std::memcpy(s.uuid, item->data, std::min<size_t>(item->size, 16));
    s.payload = item->data + 16;
    s.payloadSize = static_cast<int32_t>(std::min<uint32_t>(item->size, 0x7FFFFFF));
    return SizeSimple(c, WriteSeiUserDataUnregistered, &s.payloadSize);
  }
  std::memcpy(s.uuid, kTaggedUuid, 16);
  // The message is payloadSize bytes: the UUID, then the first payloadSize - 16 bytes of the buffer.
  uint8_t* p = const_cast<uint8_t*>(s.payload);
  int32_t bytes = s.payloadSize;
  // Without a buffer or at least 32 bytes, no tag is placed and the message goes out with the
  // state as it stands.
  if (!p || bytes < 32) return SizeSimple(c, WriteSeiUserDataUnregistered, &s.payloadSize);
  // Bytes that no later step sets stay 0xFF. The buffer must hold the full payload size, although
  // the writer sends 16 bytes less of it.
  std::memset(p, 0xFF, static_cast<size_t>(bytes));
  const AncillaryRecord* ancillary = picture->sourceUserData ? picture->sourceUserData->ancillary : nullptr;
  if (vancFlag) {
    std::memcpy(p, kVancTag, 4);
    if (ancillary && ancillary->packetData && ancillary->packetLength > 0) {
      // The limit leaves 16 bytes for the UUID and 4 for the tag. A payload size of 512 takes up
      // to 492 packet bytes.
      int32_t n = std::min(ancillary->packetLength, bytes - 20);
      if (n > 0) std::memcpy(p + 4, ancillary->packetData, static_cast<size_t>(n));
    }
  } else {
    const WorkingSettings& st = *c->sequence->settings;
    std::memcpy(p, kUmidTag, 4);
    p[4] = 0x13;
    auto allZero = [](const uint8_t* block) {
      return std::all_of(block, block + 8, [](uint8_t b) { return b == 0; });
    };
    // A time group supplied with the picture is used as it is; a missing or all-zero one is
    // replaced by a timecode computed from the field number.
    if (ancillary && !allZero(ancillary->timeGroup)) {
      std::memcpy(p + 4, ancillary->timeGroup, 8);
    } else {
      // Picture numbers count fields and are signed: leading B pictures lie before the first IDR picture.
      const int64_t fields = int64_t{st.PicNumOffset} + static_cast<int32_t>(picture->inputFieldNumber);
      double rate =
          st.video.NumUnitsInTick > 0 ? static_cast<double>(st.video.TimeScale) / st.video.NumUnitsInTick : 1;
      rate = std::max(rate, 1.0);
      uint32_t code[5];
      bool drop = ((rate > 29 && rate < 30) || (rate > 59 && rate < 60)) && st.dropFrameTimecode;
      // Negative field numbers are rounded down, so that two fields still share a frame: -1 and -2
      // both give -1, and -3 gives -2. Plain division would put -1 into frame 0.
      const uint32_t count =
          TimecodeFrameCount(fields >= 0 ? fields / 2 : -((1 - fields) / 2), 1, rate, drop);
      if (drop) {
        FrameNumberToDropFrameTimecode(code, count, 1, rate);
      } else {
        FrameNumberToTimecode(code, count, 1, rate);
      }
      auto bcd = [](uint32_t v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); };
      // Each byte holds two decimal digits, so 47 becomes 0x47. With dropping on, the frame number
      // is at most 29, which leaves the 0x40 bit free for the drop marker.
      p[6] = static_cast<uint8_t>(bcd(code[4]) + (drop ? 0x40 : 0));
      p[7] = bcd(code[3]);
      p[9] = bcd(code[2]);
      p[10] = bcd(code[1]);
    }
    p[12] = 0x14;
    if (ancillary && !allZero(ancillary->binaryGroup)) std::memcpy(p + 12, ancillary->binaryGroup, 8);
    p[20] = 0x60;
    static constexpr uint8_t kClassByte[4] = {0x32, 0x19, 0x0C, 0x06};
    // The range test guards the table index. Other video types keep the 0xFF filler in this byte.
    if (c->videoType >= 78 && c->videoType <= 81) p[23] = kClassByte[c->videoType - 78];
    p[25] = static_cast<uint8_t>(st.frameRateCode);
    p[26] = c->intra422Layout ? 0x11 : 0x10;
  }
  return SizeSimple(c, WriteSeiUserDataUnregistered, &s.payloadSize);
}

int32_t WriteSeiRecoveryPoint(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const SeiState& s = c->sei;
  BitWriterPutUe(w, static_cast<int32_t>(s.recovery_frame_cnt));
  BitWriterPutBits(w, s.exact_match_flag & 1, 1);
  BitWriterPutBits(w, s.broken_link_flag & 1, 1);
  BitWriterPutBits(w, s.changing_slice_group_idc & 3, 2);
  BitWriterTrailingBits(w, 1);
  return BitsSince(w, start);
}

int32_t WriteSeiFramePacking(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const SeiState& s = c->sei;
  BitWriterPutUe(w, static_cast<int32_t>(s.frame_packing_arrangement_id));
  BitWriterPutBits(w, s.frame_packing_arrangement_cancel_flag & 1, 1);
  BitWriterPutBits(w, s.frame_packing_arrangement_type & 127, 7);
  BitWriterPutBits(w, s.quincunx_sampling_flag & 1, 1);
  BitWriterPutBits(w, s.content_interpretation_type & 63, 6);
  BitWriterPutBits(w, s.spatial_flipping_flag & 1, 1);
  BitWriterPutBits(w, s.frame0_flipped_flag & 1, 1);
  BitWriterPutBits(w, s.field_views_flag & 1, 1);
  BitWriterPutBits(w, s.current_frame_is_frame0_flag & 1, 1);
  BitWriterPutBits(w, s.frame0_self_contained_flag & 1, 1);
  BitWriterPutBits(w, s.frame1_self_contained_flag & 1, 1);
  // A decoder expects the grid positions only when the sampling is not quincunx and the type is
  // not 5, so this condition must match the two fields written above. Writing them otherwise would
  // shift everything that follows.
  if (!s.quincunx_sampling_flag && s.frame_packing_arrangement_type != 5) {
    BitWriterPutBits(w, s.frame0_grid_position_x & 15, 4);
    BitWriterPutBits(w, s.frame0_grid_position_y & 15, 4);
    BitWriterPutBits(w, s.frame1_grid_position_x & 15, 4);
    BitWriterPutBits(w, s.frame1_grid_position_y & 15, 4);
  }
  BitWriterPutBits(w, s.frame_packing_arrangement_reserved_byte & 255, 8);
  BitWriterPutUe(w, static_cast<int32_t>(s.frame_packing_arrangement_repetition_period));
  BitWriterPutBits(w, s.frame_packing_arrangement_extension_flag & 1, 1);
  BitWriterTrailingBits(w, 1);
  return BitsSince(w, start);
}

int32_t WriteSeiMasteringDisplayColourVolume(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const HdrMetadataSettings& h = c->sequence->settings->hdr;
  // The payload is eight 16-bit values and two 32-bit ones, 24 bytes in all. It is whole bytes
  // throughout, so no trailing bits are needed. The masks keep the low 16 bits of larger settings.
  for (int i = 0; i < 3; ++i) {
    BitWriterPutBits(w, static_cast<uint32_t>(h.displayPrimariesX[i]) & 0xFFFF, 16);
    BitWriterPutBits(w, static_cast<uint32_t>(h.displayPrimariesY[i]) & 0xFFFF, 16);
  }
  BitWriterPutBits(w, static_cast<uint32_t>(h.whitePointX) & 0xFFFF, 16);
  BitWriterPutBits(w, static_cast<uint32_t>(h.whitePointY) & 0xFFFF, 16);
  BitWriterPutBits(w, static_cast<uint32_t>(h.maxDisplayMasteringLuminance), 32);
  BitWriterPutBits(w, static_cast<uint32_t>(h.minDisplayMasteringLuminance), 32);
  return BitsSince(w, start);
}

int32_t WriteSeiContentLightLevel(CComposer* c, BitWriter* w) {
  int64_t start = BitWriterBitsWritten(w);
  const HdrMetadataSettings& h = c->sequence->settings->hdr;
  // Two 16-bit values make 4 bytes, again without trailing bits.
  BitWriterPutBits(w, static_cast<uint32_t>(h.maxContentLightLevel) & 0xFFFF, 16);
  BitWriterPutBits(w, static_cast<uint32_t>(h.maxPicAverageLightLevel) & 0xFFFF, 16);
  return BitsSince(w, start);
}

}  // namespace tvh
