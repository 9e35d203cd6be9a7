// The CABAC arithmetic coder (clause 9.3.4) and its bit-cost twin.
//
// Both are bin sinks: the syntax walks of the CABAC writer are written once, as templates over a sink,
// and run either on `CabacEngine` (which codes the bins into the slice's BitWriter) or on `CabacCost`
// (which adds each bin's cost in the current context state and moves the state on as the coder would).
// While a piece of the walk runs, the engine's registers sit in a `CabacEngineRegisters`.
//
// Context states are one byte each: bit 0 is valMPS, bits 1-6 hold pStateIdx when valMPS is 1 and
// 63 - pStateIdx when it is 0. Equivalently the byte is the 7-bit value 64 + pStateIdx (valMPS 1) or
// 63 - pStateIdx (valMPS 0) rotated left by one bit, so that one table indexed by the bin value gives the
// next state without a branch on MPS or LPS.
//
// The engine keeps codILow in a 64-bit register: a 10-bit window (bits 0-9, the standard's codILow) and
// above it the bits already decided but not yet output, which a carry out of the window can still change.
// Renormalisation is one shift by the count of leading zeros of codIRange; whole bytes leave the register
// with their carry resolved (a byte is held back, and runs of 0xff behind it counted, until the next byte
// shows that no carry can reach them). This yields the standard's output bit for bit, including the first
// bit of each arithmetic code that the standard drops (PutBit's firstBitFlag).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "h264/cabac_tables.h"

namespace tvh {

using CabacContextState = uint8_t;

// pStateIdx and valMPS of a state byte, and the byte of a (pStateIdx, valMPS) pair.
constexpr int CabacStateIndex(CabacContextState s) {
  return (s & 1) ? s >> 1 : 63 - (s >> 1);
}
constexpr int CabacStateMps(CabacContextState s) {
  return s & 1;
}
constexpr CabacContextState CabacStateByte(int pStateIdx, int valMps) {
  return static_cast<CabacContextState>(valMps ? (pStateIdx << 1) | 1 : (63 - pStateIdx) << 1);
}

// rLPS by state byte and qCodIRangeIdx (Table 9-44; rows s and 127 - s are equal).
inline constexpr auto CabacRangeLpsTable = [] {
  std::array<std::array<uint8_t, 4>, 128> table{};
  for (int s = 0; s < 128; ++s) {
    for (int q = 0; q < 4; ++q) table[s][q] = h264::kRangeTabLps[CabacStateIndex(s)][q];
  }
  return table;
}();

// Next state byte by bin value and state byte (Table 9-45; valMPS flips on an LPS at pStateIdx 0).
inline constexpr auto CabacTransitionTable = [] {
  std::array<std::array<uint8_t, 128>, 2> table{};
  for (int bin = 0; bin < 2; ++bin) {
    for (int s = 0; s < 128; ++s) {
      const int p = CabacStateIndex(s);
      const int mps = CabacStateMps(s);
      if (bin == mps) {
        table[bin][s] = CabacStateByte(h264::kTransIdxMps[p], mps);
      } else {
        table[bin][s] = CabacStateByte(h264::kTransIdxLps[p], p == 0 ? 1 - mps : mps);
      }
    }
  }
  return table;
}();

// Both tables in one row of eight bytes per state byte, so that a bin reads one table: the next state by
// bin value, then by bin value 0xff for an LPS and 0 for an MPS (all ones or zeros once sign-extended: a
// mask that selects the LPS arithmetic without a branch), then rLPS by qCodIRangeIdx. rLPS sits in bytes
// 4-7, so that codIRange >> 6 (4..7 for a codIRange of 256..510) is its byte in the row.
struct CabacStateRow {
  uint8_t next[2];
  uint8_t lpsMask[2];
  uint8_t rangeLps[4];
};
static_assert(sizeof(CabacStateRow) == 8 && offsetof(CabacStateRow, rangeLps) == 4);

// The rows by state byte, and beside them in the same object the renormalisation shift by codIRange
// (2..510) after a bin: the steps that bring it back to 256..510. A bin then addresses both from one
// base register.
struct CabacCoderTableSet {
  std::array<CabacStateRow, 128> rows;
  std::array<uint8_t, 512> renormShift;
};
inline constexpr CabacCoderTableSet CabacCoderTables = [] {
  CabacCoderTableSet tables{};
  for (int s = 0; s < 128; ++s) {
    CabacStateRow& row = tables.rows[s];
    for (int q = 0; q < 4; ++q) row.rangeLps[q] = CabacRangeLpsTable[s][q];
    for (int bin = 0; bin < 2; ++bin) {
      row.next[bin] = CabacTransitionTable[bin][s];
      row.lpsMask[bin] = bin != CabacStateMps(static_cast<CabacContextState>(s)) ? 0xff : 0;
    }
  }
  for (int range = 1; range < 512; ++range) {
    int shift = 0;
    while ((range << shift) < 256) ++shift;
    tables.renormShift[range] = static_cast<uint8_t>(shift);
  }
  return tables;
}();
inline constexpr const std::array<CabacStateRow, 128>& CabacStateRows = CabacCoderTables.rows;

// rLPS of a row for a codIRange of 256..510: (codIRange >> 6) & 3 is qCodIRangeIdx.
inline uint32_t CabacRangeLps(const CabacStateRow& row, uint32_t range) {
  return reinterpret_cast<const uint8_t*>(&row)[range >> 6];
}

// The LPS mask of a row for a bin: all ones for an LPS.
inline uint32_t CabacLpsMask(const CabacStateRow& row, int bin) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(row.lpsMask[bin])));
}

// The arithmetic encoder of one slice. Between operations codIRange is 256..510.
struct CabacEngine {
  uint64_t low = 0;             // codILow window in bits 0-9, undelivered decided bits above it
  uint32_t range = 510;         // codIRange
  int32_t settledBits = -1;     // decided bits above the window; -1 right after an initialisation
  int32_t heldByte = -1;        // the last byte out of the register, held back for a carry; -1 none
  uint32_t pendingFFBytes = 0;  // 0xff bytes behind the held byte, also held back
  uint32_t binCount = 0;        // bins since the slice-data start (regular, bypass and terminate)
  uint32_t bitCount = 0;        // bits of slice data produced since the slice-data start
  BitWriter* writer = nullptr;

  // The standard's operations, one bin each.
  inline void EncodeDecision(CabacContextState& state, int bin);
  inline void EncodeBypass(int bin);
  // `count` bypass bins: the bits of `value`, most significant first (count <= 16).
  inline void EncodeBypassBits(uint32_t value, int count);
  inline void EncodeTerminate(int bin);

  // After a terminate bin 1: hands every remaining bit to the writer, padded with zeros to a byte
  // boundary. The writer is byte-aligned afterwards.
  void Flush();

 private:
  friend struct CabacEngineRegisters;
  inline void Renormalise();
  // The terminate bin 1, which ends the arithmetic code.
  void EncodeFinalTerminate();
  void DeliverBytes();
  void DeliverByte(uint32_t byteWithCarry);
  // Four bytes, most significant first, with the carry into the first above them (bit 32).
  void DeliverWord(uint64_t wordWithCarry);
};

// Restarts the arithmetic code (9.3.1.2): at slice-data start and after I_PCM samples. Leaves the bin and
// bit counts and the writer as they are.
inline void CabacEngineInit(CabacEngine& engine) {
  engine.low = 0;
  engine.range = 510;
  engine.settledBits = -1;
  engine.heldByte = -1;
  engine.pendingFFBytes = 0;
}

inline void CabacEngine::Renormalise() {
  // codIRange >= 2 here; shifting it up to 256..510 emits one decided bit per step.
  const int shift = __builtin_clz(range) - 23;
  range <<= shift;
  low <<= shift;
  settledBits += shift;
  bitCount += shift;
  if (settledBits >= 32) DeliverBytes();
}

inline void CabacEngine::EncodeDecision(CabacContextState& state, int bin) {
  const CabacStateRow& row = CabacStateRows[state];
  const uint32_t rLps = CabacRangeLps(row, range);
  const uint32_t rMps = range - rLps;
  // All ones for an LPS: no branch on the bin, whose value the processor cannot predict.
  const uint32_t lpsMask = CabacLpsMask(row, bin);
  state = row.next[bin];
  low += rMps & lpsMask;
  range = lpsMask != 0 ? rLps : rMps;
  if (range < 256) Renormalise();
  ++binCount;
}

inline void CabacEngine::EncodeTerminate(int bin) {
  if (bin) {
    EncodeFinalTerminate();
    return;
  }
  range -= 2;
  ++binCount;
  if (range < 256) Renormalise();
}

inline void CabacEngine::EncodeBypass(int bin) {
  low = (low << 1) + (bin ? range : 0);
  ++settledBits;
  ++bitCount;
  ++binCount;
  if (settledBits >= 32) DeliverBytes();
}

inline void CabacEngine::EncodeBypassBits(uint32_t value, int count) {
  low = (low << count) + static_cast<uint64_t>(range) * value;
  settledBits += count;
  bitCount += count;
  binCount += count;
  if (settledBits >= 32) DeliverBytes();
}

// The engine's registers held by value over a run of bins (a residual block, a piece of the header), so
// that the compiler keeps them in machine registers: the context stores of the bins are byte stores,
// which may alias anything reachable, and would otherwise force low and range back to memory after every
// bin. Constructed from an engine, it codes the same bins with the same arithmetic; `StoreTo` hands the
// registers back. The engine itself is only touched when whole bytes leave the register and for
// terminate bins. Every bit that renormalisation or a bypass bin produces is a decided bit, so the bit
// count is kept as its distance from settledBits, which only changes when bytes leave.
struct CabacEngineRegisters {
  uint64_t low;
  uint32_t range;
  int32_t settledBits;
  uint32_t bitsBeforeSettled;  // bitCount - settledBits
  uint32_t binCount;
  CabacEngine* engine;

  explicit CabacEngineRegisters(CabacEngine& e)
      : low(e.low),
        range(e.range),
        settledBits(e.settledBits),
        bitsBeforeSettled(e.bitCount - static_cast<uint32_t>(e.settledBits)),
        binCount(e.binCount),
        engine(&e) {}

  void StoreTo(CabacEngine& e) const {
    e.low = low;
    e.range = range;
    e.settledBits = settledBits;
    e.bitCount = bitsBeforeSettled + static_cast<uint32_t>(settledBits);
    e.binCount = binCount;
  }
  void LoadFrom(const CabacEngine& e) {
    low = e.low;
    range = e.range;
    settledBits = e.settledBits;
    bitsBeforeSettled = e.bitCount - static_cast<uint32_t>(e.settledBits);
    binCount = e.binCount;
  }

  [[gnu::always_inline]] void EncodeDecision(CabacContextState& state, int bin) {
    EncodeUncountedDecision(state, bin);
    ++binCount;
  }
  [[gnu::always_inline]] void EncodeBypass(int bin) {
    EncodeUncountedBypass(bin);
    ++binCount;
  }
  // Runs whose bin count is known in advance count it at once and code their bins uncounted.
  void CountBins(uint32_t bins) { binCount += bins; }
  [[gnu::always_inline]] void EncodeUncountedDecision(CabacContextState& state, int bin) {
    const uint32_t s = state;
    const CabacStateRow& row = CabacCoderTables.rows[s];
    const uint32_t rLps = CabacRangeLps(row, range);
    const uint32_t rMps = range - rLps;
    const uint32_t lpsMask = CabacLpsMask(row, bin);  // all ones for an LPS
    state = row.next[bin];
    low += rMps & lpsMask;
    range = lpsMask != 0 ? rLps : rMps;
    // Renormalisation without a branch on the bin: the shift is 0 when codIRange is still >= 256.
    const int shift = CabacCoderTables.renormShift[range];
    range <<= shift;
    low <<= shift;
    settledBits += shift;
    if (settledBits >= 32) Deliver();
  }
  [[gnu::always_inline]] void EncodeUncountedBypass(int bin) {
    low = (low << 1) + (bin ? range : 0);
    ++settledBits;
    if (settledBits >= 32) Deliver();
  }
  [[gnu::always_inline]] void EncodeBypassBits(uint32_t value, int count) {
    low = (low << count) + static_cast<uint64_t>(range) * value;
    settledBits += count;
    binCount += static_cast<uint32_t>(count);
    if (settledBits >= 32) Deliver();
  }
  void EncodeTerminate(int bin) {
    if (bin == 0) {
      // codIRange - 2 is at least 254: at most one step of renormalisation.
      range -= 2;
      ++binCount;
      const int shift = CabacCoderTables.renormShift[range];
      range <<= shift;
      low <<= shift;
      settledBits += shift;
      if (settledBits >= 32) Deliver();
      return;
    }
    StoreTo(*engine);
    engine->EncodeTerminate(bin);
    LoadFrom(*engine);
  }

 private:
  // Bytes leave through the engine; only low and settledBits take part.
  void Deliver() {
    engine->low = low;
    engine->settledBits = settledBits;
    engine->DeliverBytes();
    low = engine->low;
    bitsBeforeSettled += static_cast<uint32_t>(settledBits - engine->settledBits);
    settledBits = engine->settledBits;
  }
};

// The engine operations as free functions.
inline void CabacEncodeDecision(CabacEngine& engine, CabacContextState& state, int bin) {
  engine.EncodeDecision(state, bin);
}
inline void CabacEncodeBypass(CabacEngine& engine, int bin) {
  engine.EncodeBypass(bin);
}
inline void CabacEncodeTerminate(CabacEngine& engine, int bin) {
  engine.EncodeTerminate(bin);
}
inline void CabacFlush(CabacEngine& engine) {
  engine.Flush();
}

// Cost of a regular bin in 1/65536 bit by bin value and state byte: -log2 of the bin's probability with
// p(LPS) = 0.5 * alpha^pStateIdx, alpha = (0.01875 / 0.5)^(1/63).
extern const std::array<std::array<uint32_t, 128>, 2> CabacBinCostTable;
// The cost and the next state of a regular bin in one entry, by state byte and bin value (the two
// entries of a state side by side, so that an entry's index is 2 * state + bin): the cost above bit 8
// (it stays below 2^24), the next state byte in bits 0-7.
extern const std::array<std::array<uint32_t, 2>, 128> CabacBinStepTable;

// The later bins of a coeff_abs_level_minus1 above 1, coded in one context, by min(magnitude - 2, 13) and
// the context's state byte: entries 0-12 are that many ones and a closing zero, entry 13 thirteen ones
// (an escape follows in bypass bins). Cost above bit 8, end state in bits 0-7, as in CabacBinStepTable.
extern const std::array<std::array<uint32_t, 128>, 14> CabacLevelRestStepTable;
// The bins of an mvd prefix from its fourth on, coded in the prefix's last context, by min(|mvd|, 9) - 4
// and the context's state byte: entries 0-4 are that many ones and a closing zero, entry 5 five ones (an
// Exp-Golomb suffix follows). As CabacLevelRestStepTable.
extern const std::array<std::array<uint32_t, 128>, 6> CabacMvdRestStepTable;

// Costs of the terminate bins, which the probability states do not model: the two costs of the state at
// pStateIdx 61, valMPS 0 (end_of_slice_flag 0 and the terminate bin of a non-PCM intra mb_type cost the
// likely value; I_PCM the unlikely one).
inline constexpr uint32_t kCabacTerminateZeroCost = 1988;
inline constexpr uint32_t kCabacTerminateOneCost = 366122;

// The counting twin of CabacEngine: adds each bin's cost in 1/65536 bit and adapts the states.
struct CabacCost {
  uint64_t cost = 0;

  void EncodeDecision(CabacContextState& state, int bin) {
    const uint32_t step = CabacBinStepTable[state][bin];
    cost += step >> 8;
    state = static_cast<CabacContextState>(step);
  }
  // The later bins of a level's magnitude in their context: `ones` (at most 13) ones, closed by a zero
  // when `ones` is below 13; one table step for the run.
  void EncodeLevelRest(CabacContextState& state, int ones) {
    const uint32_t step = CabacLevelRestStepTable[ones][state];
    cost += step >> 8;
    state = static_cast<CabacContextState>(step);
  }
  // The bins of an mvd prefix from its fourth on (CabacMvdRestStepTable): `ones` (at most 5) ones,
  // closed by a zero when `ones` is below 5.
  void EncodeMvdRest(CabacContextState& state, int ones) {
    const uint32_t step = CabacMvdRestStepTable[ones][state];
    cost += step >> 8;
    state = static_cast<CabacContextState>(step);
  }
  void EncodeBypass(int) { cost += 65536; }
  void EncodeBypassBits(uint32_t, int count) { cost += 65536u * static_cast<uint32_t>(count); }
  void EncodeTerminate(int bin) { cost += bin ? kCabacTerminateOneCost : kCabacTerminateZeroCost; }
  // Whole bits that bypass the arithmetic coder (I_PCM samples).
  void AddRawBits(uint32_t bits) { cost += static_cast<uint64_t>(bits) << 16; }
  // Bits rounded to a whole number.
  int64_t Bits() const { return static_cast<int64_t>((cost + 32768) >> 16); }
};

template <class Sink>
concept BinSink = requires(Sink sink, CabacContextState& state, int bin, uint32_t value) {
  sink.EncodeDecision(state, bin);
  sink.EncodeBypass(bin);
  sink.EncodeBypassBits(value, bin);
  sink.EncodeTerminate(bin);
};

// CabacEncodeUnary: (value != 0) with the first state; for value != 0 then value - 1 ones and a closing
// zero with the second. Unbounded.
template <BinSink Sink>
inline void CodeUnary(Sink& sink, uint32_t value, CabacContextState* states) {
  sink.EncodeDecision(states[0], value != 0);
  if (value == 0) return;
  for (uint32_t i = 1; i < value; ++i) sink.EncodeDecision(states[1], 1);
  sink.EncodeDecision(states[1], 0);
}
inline void CabacEncodeUnary(CabacEngine& engine, uint32_t value, CabacContextState* states) {
  CodeUnary(engine, value, states);
}

// k-th order Exp-Golomb code in bypass bins (9.3.2.3): ones while the value is at least 2^k (subtracting
// 2^k and raising k), a zero, then k bits of the rest.
template <BinSink Sink>
inline void CodeExpGolombBypass(Sink& sink, uint32_t value, int k) {
  while (value >= (1u << k)) {
    sink.EncodeBypass(1);
    value -= 1u << k;
    ++k;
  }
  sink.EncodeBypass(0);
  while (k > 16) {
    k -= 16;
    sink.EncodeBypassBits((value >> k) & 0xffff, 16);
  }
  if (k > 0) sink.EncodeBypassBits(value & ((1u << k) - 1), k);
}

}  // namespace tvh
