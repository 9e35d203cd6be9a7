#include "encoder/precoded_unit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_writer.h"

namespace tvh::passthrough {
namespace {

// The fixed parameter-set block of the format: SPS and PPS units padded with zeros, and a filler unit.
constexpr uint32_t kDelimiterBytes = 6;
constexpr uint32_t kSpsUnitBytes = 250;
constexpr uint32_t kPpsUnitBytes = 256;
constexpr uint32_t kFillerUnitBytes = 6;
constexpr uint32_t kParameterAreaBytes = 256;

constexpr uint8_t kNalTypeIdr = 5;
constexpr uint8_t kNalTypeSei = 6;
constexpr uint8_t kNalTypeSps = 7;
constexpr uint8_t kNalTypePps = 8;
constexpr uint8_t kNalTypeDelimiter = 9;
constexpr uint8_t kNalTypeFiller = 12;

// Bit position of idr_pic_id in the first 64 bits after the NAL header of an IDR slice, by table half
// (0 for VideoType 18), row ((width 720) + (progressive)) and slice index.
constexpr uint8_t kIdrPicIdBit[2][3][10] = {
    {{14, 30, 32, 32, 34, 34, 34, 36, 36, 36},
     {13, 31, 33, 33, 35, 35, 35, 37, 37, 37},
     {13, 29, 31, 31, 33, 33, 33, 33, 35, 35}},
    {{14, 30, 32, 34, 34, 34, 36, 36, 36, 36},
     {13, 31, 33, 35, 35, 35, 37, 37, 37, 37},
     {13, 29, 31, 33, 33, 33, 35, 35, 35, 35}},
};
constexpr uint32_t kRenumberedSlices = 10;
// The idr_pic_id cycle 3 -> 5 -> 4 -> 3; other values lead to 0.
constexpr uint32_t kIdrPicIdSuccessor[8] = {0, 0, 0, 5, 3, 4, 0, 0};

constexpr uint8_t kMetadataUuid[16] = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                                       0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};
constexpr uint8_t kUmidTag[4] = {'U', 'M', 'I', 'D'};
constexpr uint32_t kUmidMessageBytes = 497;
constexpr uint8_t kTimecodePackId = 19;
constexpr uint8_t kClearedPackIds[4] = {20, 98, 99, 100};

uint32_t Successor(uint32_t v) {
  return v < 8 ? kIdrPicIdSuccessor[v] : 0;
}

// A start code (three or four bytes) begins at `at`: the index of its NAL header byte, or 0.
uint32_t HeaderAfterStartCode(const uint8_t* data, uint32_t at, uint32_t end) {
  if (at + 4 <= end && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) return at + 3;
  if (at + 5 <= end && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 && data[at + 3] == 1)
    return at + 4;
  return 0;
}

uint8_t NalType(const uint8_t* data, uint32_t header) {
  return data[header] & 0x1F;
}

uint8_t Bcd(uint32_t v) {
  return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

// The 497-byte metadata message must carry the format's UUID and tag; `sizeByte` is the index of the
// last byte of its payload size in the unit of `length` bytes.
bool MetadataTagged(const uint8_t* payload, uint32_t sizeByte, uint32_t length) {
  const uint32_t start = sizeByte + 1;
  if (start + 20 > length) return false;
  return std::memcmp(payload + start, kMetadataUuid, 16) == 0 &&
         std::memcmp(payload + start + 16, kUmidTag, 4) == 0;
}

// The first SEI message's size: the index of the last size byte in `payload`, or false when the unit ends
// inside the header.
bool SeiSizeByte(const uint8_t* payload, uint32_t length, uint32_t* sizeByte, uint32_t* size) {
  uint32_t i = 1;  // after the one-byte payload type
  uint32_t total = 0;
  while (i < length && payload[i] == 0xFF) total += payload[i++];
  if (i >= length) return false;
  *size = total + payload[i];
  *sizeByte = i;
  return true;
}

// Where the unit's parts lie, found before anything is written.
struct UnitPlan {
  bool writeDelimiter = false;       // the unit has no delimiter of its own, or it is replaced
  bool insertParameterSets = false;  // the encoder's own block goes in front
  uint32_t skipBegin[2] = {};        // byte ranges of the unit that are not copied
  uint32_t skipEnd[2] = {};
  int skips = 0;
};

void Skip(UnitPlan& plan, uint32_t begin, uint32_t end) {
  plan.skipBegin[plan.skips] = begin;
  plan.skipEnd[plan.skips] = end;
  ++plan.skips;
}

bool ParameterSetsWanted(const WorkingSettings& s, bool firstPicture) {
  const int32_t t = s.VideoType;
  return firstPicture || (t >= 86 && t <= 95) ||
         ((t == 33 || t == 34 || t == 72) && s.WriteSPS != 0 && s.WritePPS != 0);
}

// The fixed block starting with the SPS unit whose start code begins at `at`: the index after it (the
// PPS and the filler unit are optional), or 0 when the SPS unit does not have its fixed size.
uint32_t FixedBlockEnd(const uint8_t* u, uint32_t at, uint32_t n) {
  uint32_t next = at + kSpsUnitBytes;
  uint32_t header = HeaderAfterStartCode(u, next, n);
  if (header == 0) return 0;
  if (NalType(u, header) == kNalTypePps) {
    next += kPpsUnitBytes;
    header = HeaderAfterStartCode(u, next, n);
  }
  if (header != 0 && NalType(u, header) == kNalTypeFiller) next += kFillerUnitBytes;
  return std::min(next, n);
}

// 0 with the plan, or 1 when the unit must be refused.
int PlanUnit(const uint8_t* u, uint32_t n, const WorkingSettings& s, bool firstPicture, UnitPlan* plan) {
  uint32_t pos = 0;
  const uint32_t first = HeaderAfterStartCode(u, 0, n);
  const bool ownDelimiter = first != 0 && NalType(u, first) == kNalTypeDelimiter;
  if (ownDelimiter) {
    pos = std::min(n, kDelimiterBytes);
  } else {
    plan->writeDelimiter = true;
  }
  const uint32_t header = HeaderAfterStartCode(u, pos, n);
  if (header == 0) return 1;
  const bool wanted = ParameterSetsWanted(s, firstPicture);
  if (wanted && NalType(u, header) != kNalTypeSps) {
    plan->insertParameterSets = true;
    if (ownDelimiter) {
      Skip(*plan, 0, pos);
      plan->writeDelimiter = true;
    }
  }
  for (uint32_t at = NextStartCode(u, pos, n); at < n;) {
    const uint32_t h = at + 3;
    if (h >= n) break;
    const uint8_t type = NalType(u, h);
    const uint32_t next = NextStartCode(u, h, n);
    if (type == kNalTypeDelimiter) return 1;
    if (type == kNalTypeIdr && (u[h] & 0x80) != 0) return 1;
    if (type == kNalTypeSei) {
      uint32_t sizeByte = 0, size = 0;
      if (SeiSizeByte(u + h + 1, next - h - 1, &sizeByte, &size) && size == kUmidMessageBytes &&
          !MetadataTagged(u + h + 1, sizeByte, next - h - 1)) {
        return 1;
      }
    }
    if (type == kNalTypeSps) {
      // The block starts at the start code, a leading zero byte included.
      const uint32_t blockStart = at > 0 && u[at - 1] == 0 ? at - 1 : at;
      const uint32_t blockEnd = FixedBlockEnd(u, blockStart, n);
      if (blockEnd == 0) {
        // Parameter sets of another layout stay as they are: nothing of them can be trusted to remove.
        at = next;
        continue;
      }
      if (!wanted && plan->skips < 2) {
        // A later picture of a format that does not repeat the parameter sets: the block goes, and with
        // a delimiter of its own in front of it the encoder's delimiter replaces that too.
        if (ownDelimiter && blockStart == kDelimiterBytes) {
          Skip(*plan, 0, blockEnd);
          plan->writeDelimiter = true;
        } else {
          Skip(*plan, blockStart, blockEnd);
        }
      }
      at = NextStartCode(u, blockEnd, n);
      continue;
    }
    at = next;
  }
  return 0;
}

}  // namespace

void BitReaderInit(BitReader* reader, const uint8_t* data, uint32_t length) {
  *reader = BitReader{data, length, 0, false};
}

uint32_t PeekBits(BitReader* reader, int n) {
  if (n <= 0 || n > 32 || reader->position + static_cast<uint64_t>(n) > 8ull * reader->length) {
    reader->error = true;
    return 1;
  }
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t bit = reader->position + static_cast<uint64_t>(i);
    value = value << 1 | ((reader->data[bit >> 3] >> (7 - (bit & 7))) & 1u);
  }
  return value;
}

void SkipBits(BitReader* reader, int n) {
  if (n < 0 || reader->position + static_cast<uint64_t>(n) > 8ull * reader->length) {
    reader->error = true;
    reader->position = 8ull * reader->length;
    return;
  }
  reader->position += static_cast<uint64_t>(n);
}

uint32_t ReadBits(BitReader* reader, int n) {
  const uint32_t value = PeekBits(reader, n);
  if (!reader->error) reader->position += static_cast<uint64_t>(n);
  return value;
}

uint32_t ReadUe(BitReader* reader) {
  int zeros = 0;
  while (!reader->error && ReadBits(reader, 1) == 0) {
    if (++zeros > 31) {
      reader->error = true;
      return 0;
    }
  }
  if (reader->error) return 0;
  if (zeros == 0) return 0;
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + ReadBits(reader, zeros));
}

int32_t ReadSe(BitReader* reader) {
  const uint32_t k = ReadUe(reader);
  return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

void BitWriterSmallInit(BitWriterSmall* writer, uint8_t* data, uint32_t length) {
  *writer = BitWriterSmall{data, length, 0, 0};
}

void BitWriterSmallReset(BitWriterSmall* writer) {
  writer->byteIndex = 0;
  writer->bitIndex = 0;
}

void WriteBitsInPlace(BitWriterSmall* writer, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (writer->byteIndex >= writer->length) return;
    const uint8_t mask = static_cast<uint8_t>(0x80u >> writer->bitIndex);
    uint8_t& byte = writer->data[writer->byteIndex];
    byte = ((value >> i) & 1u) != 0 ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    if (++writer->bitIndex == 8) {
      writer->bitIndex = 0;
      ++writer->byteIndex;
    }
  }
}

void RenumberIdrPicId(uint8_t* nal, uint32_t size, const PassThroughWriterContext& context,
                      const PictureJob& job, uint32_t sliceIndex, bool firstPicture) {
  PassThroughState& state = *context.state;
  if (size < 9) return;  // not even the 64 bits that the rewrite covers
  uint8_t* kept = nal + 1;
  // The header is read as it stands in the unit; an emulation-prevention byte among the 64 bits would
  // move the fields, so such a header is left alone.
  for (int i = 2; i < 8; ++i) {
    if (kept[i - 2] == 0 && kept[i - 1] == 0 && kept[i] == 3) return;
  }
  BitReader reader;
  BitReaderInit(&reader, kept, 8);
  ReadUe(&reader);       // first_mb_in_slice
  ReadUe(&reader);       // slice_type
  ReadUe(&reader);       // pic_parameter_set_id
  ReadBits(&reader, 4);  // frame_num of the format
  if (context.sequence->sps->frame_mbs_only_flag == 0 && ReadBits(&reader, 1) != 0) ReadBits(&reader, 1);
  const uint64_t position = reader.position;
  const uint32_t v = ReadUe(&reader);
  if (reader.error) return;

  bool rewrite = false;
  if (!firstPicture) {
    rewrite = state.renumbering == 1 ? v == state.nextIdrPicId : v == Successor(job.idrPeriod);
  }
  // Only the values of the cycle have a 5-bit code that the rewrite can replace in place, and only where
  // the format's table and the header agree on the field's position.
  const WorkingSettings& s = *context.sequence->settings;
  const int half = s.VideoType == 18 ? 0 : 1;
  const int row = (context.sequence->lumaGeometry->width == 720 ? 1 : 0) + (s.InterlaceMode == 0 ? 1 : 0);
  rewrite = rewrite && v >= 3 && v <= 5 && sliceIndex < kRenumberedSlices &&
            kIdrPicIdBit[half][row][sliceIndex] == position && position + 5 <= 64;
  if (rewrite) {
    BitWriterSmall writer;
    BitWriterSmallInit(&writer, kept, 8);
    writer.byteIndex = static_cast<uint32_t>(position >> 3);
    writer.bitIndex = static_cast<uint32_t>(position & 7);
    WriteBitsInPlace(&writer, Successor(v) + 1, 5);  // ue(v) of 3..6 is 001xx
  }
  if (sliceIndex + 1 == kRenumberedSlices) {
    state.renumbering = 1;
    state.nextIdrPicId = rewrite ? Successor(v) : v;
  }
}

int32_t ReadIdrPicId(const uint8_t* nal, uint32_t size, const SeqParameterSetRecord& sps) {
  // The fields before idr_pic_id fit in 16 bytes; an emulation-prevention byte among them would move
  // them, so such a header is not read.
  const uint32_t span = std::min<uint32_t>(size > 1 ? size - 1 : 0, 16);
  const uint8_t* header = nal + 1;
  for (uint32_t i = 2; i < span; ++i) {
    if (header[i - 2] == 0 && header[i - 1] == 0 && header[i] == 3) return -1;
  }
  BitReader reader;
  BitReaderInit(&reader, header, span);
  ReadUe(&reader);  // first_mb_in_slice
  ReadUe(&reader);  // slice_type
  ReadUe(&reader);  // pic_parameter_set_id
  if (sps.separate_colour_plane_flag) ReadBits(&reader, 2);
  ReadBits(&reader, static_cast<int>(sps.log2_max_frame_num_minus4 + 4));
  if (!sps.frame_mbs_only_flag && ReadBits(&reader, 1) != 0) ReadBits(&reader, 1);
  const uint32_t id = ReadUe(&reader);
  return reader.error || id > 65535 ? -1 : static_cast<int32_t>(id);
}

int RewriteMetadataTimecode(uint8_t* nal, uint32_t size, const WorkingSettings& s, const PictureJob& job) {
  if (size < 3) return 0;
  uint8_t* p = nal + 1;
  const uint32_t length = size - 1;
  uint32_t e = 0, payloadSize = 0;
  if (!SeiSizeByte(p, length, &e, &payloadSize)) return 0;
  if (payloadSize == kUmidMessageBytes) {
    if (!MetadataTagged(p, e, length)) return 1;
    e += 1 + 20;
  }
  // The time code pack: frames, seconds, minutes and hours at 2, 3, 5 and 6 bytes after its id.
  if (e + 6 >= length || p[e] != kTimecodePackId) return 0;
  const double rate = std::max(1.0, s.video.NumUnitsInTick != 0
                                        ? static_cast<double>(s.video.TimeScale) / s.video.NumUnitsInTick
                                        : 1.0);
  // Picture numbers count fields and are signed (pictures may lie before the first IDR picture).
  const int64_t fields = int64_t{s.PicNumOffset} + static_cast<int32_t>(job.inputFieldNumber);
  uint32_t code[5] = {};
  const bool dropRate = (rate > 29 && rate < 30) || (rate > 59 && rate < 60);
  const uint32_t count = TimecodeFrameCount(fields >= 0 ? fields / 2 : -((1 - fields) / 2), 0, rate,
                                            dropRate && s.dropFrameTimecode != 0);
  if (dropRate && s.dropFrameTimecode != 0) {
    FrameNumberToDropFrameTimecode(code, count, 0, rate);
  } else {
    FrameNumberToTimecode(code, count, 0, rate);
  }
  uint8_t* t = p + e;
  t[2] = static_cast<uint8_t>((t[2] & 0xC0) | (Bcd(code[4]) & 0x3F));
  t[3] = static_cast<uint8_t>((t[3] & 0x80) | (Bcd(code[3]) & 0x7F));
  const bool pal = std::fabs(rate - 25) < 1e-9 || std::fabs(rate - 50) < 1e-9 || std::fabs(rate - 100) < 1e-9;
  if (pal) {
    t[5] = static_cast<uint8_t>(((t[5] & 0x40) << 1) | (Bcd(code[2]) & 0x7F));
    t[6] = static_cast<uint8_t>((t[6] & 0xC0) | (Bcd(code[1]) & 0x3F));
  } else {
    t[5] = static_cast<uint8_t>((t[5] & 0x80) | (Bcd(code[2]) & 0x7F));
    const uint8_t swapped = static_cast<uint8_t>(((t[6] & 0x80) >> 1) | ((t[6] & 0x40) << 1));
    t[6] = static_cast<uint8_t>(swapped | (Bcd(code[1]) & 0x3F));
  }
  // The packs that follow and would contradict the new time code are cleared.
  for (uint32_t k = 8; k <= 48; k += 8) {
    if (e + k >= length) break;
    if (std::find(std::begin(kClearedPackIds), std::end(kClearedPackIds), t[k]) == std::end(kClearedPackIds))
      continue;
    std::memset(t + k, 0xFF, std::min<uint32_t>(7, length - (e + k)));
  }
  return 0;
}

int PassThroughUnit(PassThroughWriterContext* context, PictureJob* job, CComposer* composer) {
  BitWriter* scratch = context->scratch;
  BitWriter* output = context->output;
  BitWriterReset(scratch);
  BitWriterReset(output);
  const uint8_t* u = context->unit;
  const uint32_t n = context->unitSize;
  if (u == nullptr || n == 0) return 1;
  const WorkingSettings& s = *context->sequence->settings;
  const bool firstPicture = job->codingIndex == 0;
  context->state->lastIdrPicId = -1;
  UnitPlan plan;
  if (PlanUnit(u, n, s, firstPicture, &plan) != 0) return 1;

  const uint32_t startCode = composer->startCode;
  if (plan.writeDelimiter) WriteAccessUnitDelimiter(scratch, output, kCodingI, startCode);
  if (plan.insertParameterSets) {
    WriteSeqParameterSet(scratch, output, context->sequence->sps, startCode);
    PadWithZeroBytes(output, 0, static_cast<int32_t>(kParameterAreaBytes));
    const uint32_t ppsStart = static_cast<uint32_t>(BitWriterBytes(output));
    if (job->pps != nullptr)
      WritePicParameterSet(scratch, output, context->sequence->sps, job->pps, startCode);
    PadWithZeroBytes(output, ppsStart, static_cast<int32_t>(kParameterAreaBytes));
    WriteFillerNalUnit(scratch, output, static_cast<int32_t>(kFillerUnitBytes), startCode);
  }
  BitWriterFlush(output, 0);
  const uint32_t appended = static_cast<uint32_t>(BitWriterBytes(output));
  uint32_t from = 0;
  for (int i = 0; i <= plan.skips; ++i) {
    const uint32_t to = i < plan.skips ? plan.skipBegin[i] : n;
    if (to > from) BitWriterPutBytes(output, u + from, to - from);
    if (i < plan.skips) from = std::max(from, plan.skipEnd[i]);
  }
  BitWriterFlush(output, 0);
  if (BitWriterFailed(output)) {
    BitWriterReset(output);
    return 1;
  }

  // The copied units, rewritten in place.
  uint8_t* out = output->bufferStart;
  const uint32_t end = static_cast<uint32_t>(BitWriterStoredBytes(output));
  uint32_t slice = 0;
  for (uint32_t at = NextStartCode(out, appended, end); at < end;) {
    const uint32_t h = at + 3;
    if (h >= end) break;
    const uint32_t next = NextStartCode(out, h, end);
    const uint8_t type = NalType(out, h);
    if (type == kNalTypeIdr) {
      RenumberIdrPicId(out + h, next - h, *context, *job, slice++, firstPicture);
      context->state->lastIdrPicId = ReadIdrPicId(out + h, next - h, *context->sequence->sps);
    }
    if (type == kNalTypeSei && RewriteMetadataTimecode(out + h, next - h, s, *job) != 0) {
      BitWriterReset(output);
      return 1;
    }
    at = next;
  }
  ++context->state->picturesPassed;
  return 0;
}

}  // namespace tvh::passthrough
