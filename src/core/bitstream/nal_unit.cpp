#include "core/bitstream/nal_unit.h"

namespace tvh {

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
  for (int64_t i = 0; i < stored; ++i) put(payload->bufferStart[i]);
  for (int k = 1; 8 * k <= pendingBits; ++k)
    put(static_cast<uint8_t>(payload->pendingWord >> (pendingBits - 8 * k)));
  BitWriterFlush(output, 0);
}

int32_t WriteFillerNalUnit(BitWriter* scratch, BitWriter* output, int32_t total, uint32_t startCode) {
  BitWriterReset(scratch);
  int32_t overhead = startCode ? 6 : 2;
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
