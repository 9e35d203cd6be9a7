// Bit writer and CABAC arithmetic encoder of the re-encode engine (H.264 clauses 7.2, 9.1, 9.3.4).
//
// One object writes every unit: the fixed-length and Exp-Golomb syntax of the headers, and the bins of
// CABAC slice data with its store of context states. The writer never stores past the capacity that it
// was given; a unit that does not fit sets `overflow`, and the caller drops the unit.
//
// A context state is one byte, 2 × s + valMPS with s = pStateIdx for valMPS 1 and 63 − pStateIdx for
// valMPS 0: from a near-certain 0 (byte 0) to a near-certain 1 (byte 127). The store holds one state per
// ctxIdx of clause 9.3.1.1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "h264/cabac_tables.h"
#include "platform/allocator.h"

namespace tvh::reencode {

inline constexpr int kCabacContextSlots = 1024;

struct BitstreamWriter {
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t position = 0;  // next byte to store
  uint64_t accumulator = 0;
  int32_t pendingBits = 0;  // bits held in the low end of the accumulator, oldest highest
  bool overflow = false;
  // CABAC (clause 9.3.4.2)
  uint32_t range = 510;
  uint32_t low = 0;
  uint32_t outstanding = 0;
  bool firstBit = false;
  uint8_t contexts[kCabacContextSlots] = {};
};

namespace cabac_detail {
constexpr int PStateIdx(int stateByte) {
  return (stateByte & 1) ? stateByte >> 1 : 63 - (stateByte >> 1);
}
constexpr int StateByte(int pStateIdx, int valMps) {
  return valMps ? 2 * pStateIdx + 1 : 2 * (63 - pStateIdx);
}
}  // namespace cabac_detail

// rangeTabLPS by state byte and (range >> 6) & 3 (Table 9-44).
inline constexpr auto kCabacRangeLpsTable = [] {
  std::array<std::array<uint8_t, 4>, 128> table{};
  for (int b = 0; b < 128; ++b) {
    for (int q = 0; q < 4; ++q) table[b][q] = h264::kRangeTabLps[cabac_detail::PStateIdx(b)][q];
  }
  return table;
}();

// The next state byte by bin value and state byte (Table 9-45 with the valMPS switch at pStateIdx 0).
inline constexpr auto kCabacTransitionTable = [] {
  std::array<std::array<uint8_t, 128>, 2> table{};
  for (int b = 0; b < 128; ++b) {
    const int p = cabac_detail::PStateIdx(b), mps = b & 1;
    table[mps][b] = static_cast<uint8_t>(cabac_detail::StateByte(h264::kTransIdxMps[p], mps));
    table[1 - mps][b] =
        static_cast<uint8_t>(cabac_detail::StateByte(h264::kTransIdxLps[p], p == 0 ? 1 - mps : mps));
  }
  return table;
}();

BitstreamWriter* CreateBitstreamWriter(AllocFn alloc);
void DestroyBitstreamWriter(BitstreamWriter* writer, FreeFn free);
void BitWriterInit(BitstreamWriter* writer, uint8_t* buffer, uint32_t capacity);

void PutBit(BitstreamWriter* writer, uint32_t bit);
void PutBits(BitstreamWriter* writer, uint32_t value, int n);  // n in 1..32, value below 2^n
void PutUe(BitstreamWriter* writer, uint32_t value);           // up to 2^32 − 2
void PutSe(BitstreamWriter* writer, int32_t value);            // from −(2^31 − 1) to 2^31 − 1
void AlignZero(BitstreamWriter* writer);
// rbsp_trailing_bits; stores every pending byte and returns the unit's length in bytes.
uint32_t WriteTrailingBits(BitstreamWriter* writer);
// Stores every pending whole byte; returns the position.
uint32_t FlushBytes(BitstreamWriter* writer);
uint64_t BitPosition(const BitstreamWriter* writer);
bool ByteAligned(const BitstreamWriter* writer);

// The state byte of preCtxState (clause 9.3.1.1) for slice QP `qp` (clipped to 0..51).
uint8_t CabacStateFromInit(int m, int n, int qp);
// Fills the contexts 0 to 459 for I (kind 0) or P/B slices with cabac_init_idc.
void CabacInitContexts(BitstreamWriter* writer, int kind, int sliceQp, int cabacInitIdc);
// cabac_alignment_one_bit up to the byte boundary, then InitEncoder.
void CabacStart(BitstreamWriter* writer);
void CabacEncodeDecision(BitstreamWriter* writer, uint8_t* state, uint32_t bin);
void CabacEncodeBypass(BitstreamWriter* writer, uint32_t bin);
// EncodeTerminate; bin 1 also flushes, leaving rbsp_stop_one_bit to WriteTrailingBits.
void CabacEncodeTerminate(BitstreamWriter* writer, uint32_t bin);

}  // namespace tvh::reencode
