// NAL unit framing (clause 7.3.1, Annex B), filler data, end of sequence and the padding runs, and the
// search for the start code prefix that a reader of a byte stream frames its units by.
//
// A unit writer puts its RBSP into a scratch writer and ends it with rbsp_trailing_bits; WriteNalUnit then
// appends the optional four-byte start code, the header byte and the payload with emulation prevention to
// the picture's output writer. With the start code off the units simply follow one another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bitstream/bit_writer.h"

namespace tvh {

enum NalUnitType : uint32_t {
  kNalSliceNonIdr = 1,
  kNalSliceIdr = 5,
  kNalSei = 6,
  kNalSps = 7,
  kNalPps = 8,
  kNalAccessUnitDelimiter = 9,
  kNalEndOfSequence = 10,
  kNalFillerData = 12,
  kNalSpsExtension = 13,
  kNalAuxiliarySlice = 19,
};

struct NalUnitHeader {
  uint32_t nalRefIdc = 0;    // low 2 bits written
  uint32_t nalUnitType = 0;  // low 5 bits written
  uint32_t startCode = 0;    // 1: prefix 00 00 00 01
};

// How the space after the last slice of a picture is padded. Only CABAC slices may carry cabac_zero_words
// (clause 7.4.2.10); CAVLC pictures are padded with trailing zero bytes of the byte stream.
enum class SlicePadding { kCabacZeroWords, kZeroBytes };

// The position of the first start code prefix 00 00 01 (B.1) in data[from, end), or `end` where there is
// none. A four-byte start code is found at its second byte: the zero byte in front is left to the caller.
size_t NextStartCode(const uint8_t* data, size_t from, size_t end);

// Appends one NAL unit framing the finished payload to output; the payload is left as is. A payload that
// failed marks the output failed.
void WriteNalUnit(const BitWriter* payload, BitWriter* output, const NalUnitHeader* header);

// The bytes of a filler-data unit beside its ff bytes: the start code when it is on, the NAL header and
// the trailing byte. No filler unit is smaller.
constexpr int32_t FillerUnitOverhead(uint32_t startCode) {
  return startCode ? 6 : 2;
}

// Appends a filler-data unit of exactly `total` bytes; returns its RBSP size (ff bytes and the trailing
// byte), or 0 when total is below the unit's overhead (FillerUnitOverhead).
int32_t WriteFillerNalUnit(BitWriter* scratch, BitWriter* output, int32_t total, uint32_t startCode);

// Appends an end-of-sequence unit; with resetOutput 1 it stands alone in output.
// The unit is its NAL header byte, behind the start code when it is on.
constexpr int32_t EndOfSequenceUnitBytes(uint32_t startCode) {
  return startCode ? 5 : 1;
}
void WriteEndOfSequence(BitWriter* scratch, BitWriter* output, uint32_t startCode, uint32_t resetOutput);

// Pads output until it holds at least minimumBytes and a multiple of `multiple` bytes: with escaped
// cabac_zero_words (00 00 03) behind a CABAC slice, with zero bytes otherwise. multiple is 1 or 4.
void PadBitWriter(BitWriter* writer, int32_t minimumBytes, int32_t multiple, SlicePadding padding);

// Appends exactly count stuffing bytes: the pattern 00 00 03 ... for mode 1 (CABAC), zero bytes otherwise.
void AppendStuffingBytes(BitWriter* writer, int32_t count, uint32_t mode);

// Appends zero bytes until the writer holds base + target bytes (nothing for target < 1).
void PadWithZeroBytes(BitWriter* writer, uint32_t base, int32_t target);

}  // namespace tvh
