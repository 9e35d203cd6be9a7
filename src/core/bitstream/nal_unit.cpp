#include "core/bitstream/nal_unit.h"

#include <cstring>

namespace tvh {
namespace {

// The index of the first of `count` bytes that needs emulation_prevention_three_byte before it (a byte
// of at most 3 after two zero bytes), or `count`; `zeros` holds the zero bytes just before the run (0 to
// 2) and is left with those before the index. Compressed data has few zero bytes: the search skips to
// each with memchr.
size_t EscapeAt(const uint8_t* bytes, size_t count, int* zeros) {
  int z = *zeros;
  size_t i = 0;
  while (i < count) {
    if (z == 0) {
      const void* zero = std::memchr(bytes + i, 0, count - i);
      if (zero == nullptr) {
        i = count;
        break;
      }
      i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes);
    }
    if (z == 2 && bytes[i] <= 3) break;
    z = bytes[i] == 0 ? z + 1 : 0;
    ++i;
  }
  *zeros = z;
  return i;
}

}  // namespace

size_t NextStartCode(const uint8_t* data, size_t from, size_t end) {
  for (size_t i = from; i + 3 <= end; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return end;
}

void WriteNalUnit(const BitWriter* payload, BitWriter* output, const NalUnitHeader* header) {
  // A unit whose payload lost bits fails the picture it is framed into.
  if (payload->failed) output->failed = 1;
  if (header->startCode) BitWriterPutBits(output, 0x00000001u, 32);
  BitWriterPutBits(output, ((header->nalRefIdc & 3) << 5) | (header->nalUnitType & 31), 8);
  // The payload's whole bytes: those stored, then any still pending in its word.
  int64_t stored = payload->bufferStart ? payload->writePosition - payload->bufferStart : 0;
  int pendingBits = 32 - payload->freeBits;
  int zeros = 0;
  auto put = [&](uint8_t b) {
    if (zeros == 2 && b <= 3) {
      BitWriterPutBits(output, 3, 8);  // emulation_prevention_three_byte (clause 7.4.1)
      zeros = 0;
    }
    BitWriterPutBits(output, b, 8);
    zeros = b == 0 ? zeros + 1 : 0;
  };
  // The stored bytes go out in runs up to each byte that needs the escape before it.
  const uint8_t* bytes = payload->bufferStart;
  for (int64_t at = 0; at < stored;) {
    const int64_t escape =
        at + static_cast<int64_t>(EscapeAt(bytes + at, static_cast<size_t>(stored - at), &zeros));
    BitWriterPutBytes(output, bytes + at, static_cast<size_t>(escape - at));
    if (escape == stored) break;
    BitWriterPutBits(output, 3, 8);  // emulation_prevention_three_byte (clause 7.4.1)
    zeros = 0;
    at = escape;
  }
  for (int k = 1; 8 * k <= pendingBits; ++k)
    put(static_cast<uint8_t>(payload->pendingWord >> (pendingBits - 8 * k)));
  BitWriterFlush(output, 0);
}

int32_t WriteFillerNalUnit(BitWriter* scratch, BitWriter* output, int32_t total, uint32_t startCode) {
  BitWriterReset(scratch);
  const int32_t overhead = FillerUnitOverhead(startCode);
  if (total < overhead) return 0;
  for (int32_t i = 0; i < total - overhead; ++i) BitWriterPutBits(scratch, 0xFF, 8);
  BitWriterTrailingBits(scratch, 0);
  NalUnitHeader header{0, kNalFillerData, startCode};
  WriteNalUnit(scratch, output, &header);
  return total - overhead + 1;
}

void WriteEndOfSequence(BitWriter* scratch, BitWriter* output, uint32_t startCode, uint32_t resetOutput) {
  BitWriterReset(scratch);
  if (resetOutput == 1) BitWriterReset(output);
  NalUnitHeader header{0, kNalEndOfSequence, startCode};
  WriteNalUnit(scratch, output, &header);
}

void PadBitWriter(BitWriter* writer, int32_t minimumBytes, int32_t multiple, SlicePadding padding) {
  BitWriterFlush(writer, 0);
  int64_t n = BitWriterBitsWritten(writer) / 8;
  if (multiple < 1) multiple = 1;
  if (padding == SlicePadding::kCabacZeroWords) {
    // Triples of three bytes reach every residue only when 3 does not divide the multiple.
    if (multiple % 3 == 0) multiple = 1;
    while (n < minimumBytes || n % multiple != 0) {
      BitWriterPutBits(writer, 0x000003, 24);
      n += 3;
    }
  } else {
    while (n < minimumBytes || n % multiple != 0) {
      BitWriterPutBits(writer, 0, 8);
      n += 1;
    }
  }
  BitWriterFlush(writer, 0);
}

void AppendStuffingBytes(BitWriter* writer, int32_t count, uint32_t mode) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t byte = (mode == 1 && i % 3 == 2) ? 3 : 0;
    BitWriterPutBits(writer, byte, 8);
  }
  BitWriterFlush(writer, 0);
}

void PadWithZeroBytes(BitWriter* writer, uint32_t base, int32_t target) {
  if (target < 1) return;
  int64_t n = BitWriterBitsWritten(writer) / 8;
  int64_t missing = static_cast<int64_t>(base) + target - n;
  for (int64_t i = 0; i < missing; ++i) BitWriterPutBits(writer, 0, 8);
  BitWriterFlush(writer, 0);
}

}  // namespace tvh
