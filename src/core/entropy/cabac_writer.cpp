#include "core/entropy/cabac_writer.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include <emmintrin.h>

#include "core/bitstream/bit_writer.h"
#include "core/entropy/residual_block.h"

namespace tvh {
namespace {

using namespace cabac_ctx;

// Residual category (context row) of each block class: 0 Intra16x16 DC, 1 Intra16x16 AC, 2 luma 8x8,
// 3 luma 4x4, 4 chroma DC, 5 chroma AC.
constexpr int kBlockClassCategory[10] = {0, 1, 2, 3, 4, 5, 4, 5, 4, 5};
// Cap of the greater-than-one count in the later bins of coeff_abs_level_minus1.
constexpr int kBlockClassGt1Cap[10] = {4, 4, 4, 4, 3, 4, 3, 4, 3, 4};

// Context slot within a category row of 15 by the coefficient's scan position.
struct SlotMaps {
  uint8_t significantFrame[64];
  uint8_t significantField[64];
  uint8_t last[64];
};

constexpr SlotMaps BuildSlotMap(int blockClass) {
  SlotMaps maps{};
  for (int position = 0; position < 64; ++position) {
    uint8_t slot = static_cast<uint8_t>(std::min(position, 15));
    if (blockClass == kBlockChromaDc422) slot = static_cast<uint8_t>(std::min(position / 2, 2));
    if (blockClass == kBlockChromaDc444) slot = static_cast<uint8_t>(std::min(position / 4, 2));
    maps.significantFrame[position] = slot;
    maps.significantField[position] = slot;
    maps.last[position] = slot;
    if (blockClass == kBlockLuma8x8 && position < 63) {
      maps.significantFrame[position] = h264::kSignificant8x8Frame[position];
      maps.significantField[position] = h264::kSignificant8x8Field[position];
      maps.last[position] = h264::kLastSignificant8x8[position];
    }
  }
  return maps;
}

constexpr SlotMaps kSlotMaps[10] = {BuildSlotMap(0), BuildSlotMap(1), BuildSlotMap(2), BuildSlotMap(3),
                                    BuildSlotMap(4), BuildSlotMap(5), BuildSlotMap(6), BuildSlotMap(7),
                                    BuildSlotMap(8), BuildSlotMap(9)};

// The walks address contexts by their array index; the two halves may live in separate blocks.
inline CabacContextState& Context(EntropyWriterContext& context, int index) {
  return index < kCabacHeaderContextCount ? context.headerContexts[index]
                                          : context.residualContexts[index - kCabacHeaderContextCount];
}

// An index of the residual view (kPrevIntraMode and above), without the test of the two halves.
inline CabacContextState& ResidualContext(EntropyWriterContext& context, int index) {
  return context.residualContexts[index - kCabacHeaderContextCount];
}

inline const MacroblockInfo* LeftOf(const EntropyWriterContext& context) {
  return context.leftAvailable ? context.leftRecord : nullptr;
}
inline const MacroblockInfo* UpperOf(const EntropyWriterContext& context) {
  return context.upperAvailable ? context.upperRecord : nullptr;
}

// ---- Residual blocks (residual_block_cabac, 7.3.5.3.3). ----

// A walk piece codes into a sink held in locals: the engine's registers, or a copy of the sink itself
// (the cost, or registers already held), stored back when the piece ends.
inline CabacEngineRegisters LocalSink(CabacEngine& engine) {
  return CabacEngineRegisters(engine);
}
inline void StoreSink(CabacEngine& engine, const CabacEngineRegisters& local) {
  local.StoreTo(engine);
}
template <BinSink Sink>
Sink LocalSink(Sink& sink) {
  return sink;
}
template <BinSink Sink>
void StoreSink(Sink& sink, const Sink& local) {
  sink = local;
}

// Whether an estimate has reached the cost at which its caller no longer needs the exact figure; the
// engine codes every bin.
template <BinSink Sink>
bool ReachedLimit(const Sink&, const EntropyWriterContext&) {
  return false;
}
inline bool ReachedLimit(const CabacCost& cost, const EntropyWriterContext& context) {
  return cost.cost >= context.costLimit;
}

// Bit i set for a nonzero c[i], over the class's maxCoeff values (4, 8, 15, 16 or 64). All of them are
// read, also past the block's last nonzero level: a store keeps room for every value that its
// macroblocks could append (macroblock_packing.h), so the reads stay within it. The bits past the
// block's end are those of the values that follow it.
[[gnu::always_inline]] inline uint64_t NonzeroMask(const int16_t* c, int maxCoeff) {
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // Bit i set for a zero value i of p[0..7], bit 8 + i for one of q[0..7].
  auto zeros = [&](__m128i p, __m128i q) {
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(p, zero), _mm_cmpeq_epi16(q, zero))));
  };
  switch (maxCoeff) {
    case 4:
      return ~zeros(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)), zero) & 0xfu;
    case 8:
      return ~zeros(load(c), zero) & 0xffu;
    case 15: {
      // Values 0-7 and 7-14: value 7 is in both halves.
      const uint32_t nonzero = ~zeros(load(c), load(c + 7));
      return (nonzero & 0x7fu) | ((nonzero >> 1) & 0x7f80u);
    }
    case 16:
      return ~zeros(load(c), load(c + 8)) & 0xffffu;
    default: {
      uint64_t mask = 0;
      for (int g = 0; g < 4; ++g) {
        const uint32_t nonzero = ~zeros(load(c + 16 * g), load(c + 16 * g + 8)) & 0xffffu;
        mask |= static_cast<uint64_t>(nonzero) << (16 * g);
      }
      return mask;
    }
  }
}

// The contexts of coeff_abs_level_minus1 (9.3.3.1.3) follow the levels coded so far in the block. A
// phase holds both counts: phases 0-3 while no level was above 1 (numDecodAbsLevelEq1 0, 1, 2 and 3 or
// more), phase 4 + n - 1 after n levels above 1. By phase: the context of the first bin and that of the
// later bins, as offsets from the category's first-bin row (the later-bin row follows 30 contexts on),
// and the step to the next phase by whether the level is above 1. Two tables by the cap of the later-bin
// context (3 for chroma DC blocks, 4 otherwise).
struct LevelPhase {
  uint8_t bin0;
  uint8_t rest;
  int8_t step[2];
};
constexpr std::array<LevelPhase, 8> BuildLevelPhases(int gt1Cap) {
  std::array<LevelPhase, 8> phases{};
  for (int phase = 0; phase < 8; ++phase) {
    const int eq1 = phase < 4 ? phase : 0;
    const int gt1 = phase < 4 ? 0 : phase - 3;
    phases[phase].bin0 = static_cast<uint8_t>(gt1 != 0 ? 0 : std::min(4, 1 + eq1));
    phases[phase].rest = static_cast<uint8_t>(30 + std::min(gt1Cap, gt1));
    phases[phase].step[0] = static_cast<int8_t>((gt1 != 0 ? phase : std::min(3, eq1 + 1)) - phase);
    phases[phase].step[1] = static_cast<int8_t>(3 + std::min(gt1 + 1, gt1Cap) - phase);
  }
  return phases;
}
constexpr std::array<LevelPhase, 8> kLevelPhases[2] = {BuildLevelPhases(3), BuildLevelPhases(4)};

// significant_coeff_flag .. coeff_sign_flag of a block with `count` nonzero levels; kPositionSlots: the
// context slot of each flag is its scan position.
template <bool kPositionSlots, BinSink Sink>
[[gnu::always_inline]] inline void CodeBlockLevels(Sink& sink, EntropyWriterContext& context, int blockClass,
                                                   int category, int count) {
  constexpr bool kCost = std::is_same_v<Sink, CabacCost>;
  const MacroblockInfo& current = *context.currentRecord;
  const bool field = (current.mbFlags & MB_FIELD) != 0;
  const SlotMaps& maps = kSlotMaps[blockClass];
  const int first = kBlockClassFirstPosition[blockClass];
  const int maxCoeff = kBlockClassMaxCoeff[blockClass];
  // Contexts and slots by the value's index in the block (its scan position less the first position).
  const uint8_t* significantSlot = (field ? maps.significantField : maps.significantFrame) + first;
  const uint8_t* lastSlot = maps.last + first;
  CabacContextState* significant =
      &ResidualContext(context, (field ? kSigField : kSigFrame) + 15 * category) + first;
  // The last flags' contexts lie a fixed distance on, in frame and field macroblocks alike.
  static_assert(kLastFrame - kSigFrame == kLastField - kSigField);
  CabacContextState* last = significant + (kLastFrame - kSigFrame);
  const int16_t* c = context.coefficientReader;

  // The nonzero values by a mask, cut after the count-th, which is the block's last nonzero value.
  uint64_t nonzero = NonzeroMask(c, maxCoeff);
  uint64_t lastBit = nonzero;
  for (int k = 1; k < count; ++k) lastBit &= lastBit - 1;
  lastBit &= 0 - lastBit;
  nonzero &= (lastBit << 1) - 1;
  const int lastIndex = __builtin_ctzll(lastBit);
  context.coefficientReader += lastIndex + 1;

  // Significance map: a zero codes significant_coeff_flag 0, a nonzero value 1 and its
  // last_significant_coeff_flag 0, up to the last nonzero value, whose two flags are implied at the
  // block's last position.
  if constexpr (kCost) {
    // The significance flags, the last flags and the levels have contexts of their own and a cost is a
    // sum: the flags are costed in loops over the mask bits, without a branch on the values, in scan
    // order within each context.
    if constexpr (kPositionSlots) {
      // A context per position: the zeros, then the nonzero values with their last flags.
      for (uint64_t m = ~nonzero & (lastBit - 1); m != 0; m &= m - 1) {
        sink.EncodeDecision(significant[__builtin_ctzll(m)], 0);
      }
      for (uint64_t m = nonzero ^ lastBit; m != 0; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        sink.EncodeDecision(significant[i], 1);
        sink.EncodeDecision(last[i], 0);
      }
    } else {
      // Positions share contexts: the significance flags in scan order, then the last flags.
      for (int i = 0; i < lastIndex; ++i) {
        sink.EncodeDecision(significant[significantSlot[i]], static_cast<int>((nonzero >> i) & 1));
      }
      for (uint64_t m = nonzero ^ lastBit; m != 0; m &= m - 1) {
        sink.EncodeDecision(last[lastSlot[__builtin_ctzll(m)]], 0);
      }
    }
    if (lastIndex < maxCoeff - 1) {
      sink.EncodeDecision(significant[kPositionSlots ? lastIndex : significantSlot[lastIndex]], 1);
      sink.EncodeDecision(last[kPositionSlots ? lastIndex : lastSlot[lastIndex]], 1);
    }
  } else {
    // The engine counts the map's bins, and the first bin and the sign of each level, at once: a flag
    // for each position up to the last nonzero value, a last flag for each nonzero value before it, and
    // the two flags at the last value when they are not implied.
    const bool implied = lastIndex == maxCoeff - 1;
    sink.CountBins(static_cast<uint32_t>(lastIndex + (count - 1) + (implied ? 0 : 2) + 2 * count));
    for (int i = 0; i < lastIndex; ++i) {
      const int bin = static_cast<int>((nonzero >> i) & 1);
      sink.EncodeUncountedDecision(significant[kPositionSlots ? i : significantSlot[i]], bin);
      if (bin) sink.EncodeUncountedDecision(last[kPositionSlots ? i : lastSlot[i]], 0);
    }
    if (!implied) {
      sink.EncodeUncountedDecision(significant[kPositionSlots ? lastIndex : significantSlot[lastIndex]], 1);
      sink.EncodeUncountedDecision(last[kPositionSlots ? lastIndex : lastSlot[lastIndex]], 1);
    }
  }

  // Levels in reverse scan order, their contexts by a phase of the block (kLevelPhases).
  static_assert(kAbsLevelRest == kAbsLevelBin0 + 30);
  CabacContextState* levels = &ResidualContext(context, kAbsLevelBin0 + 5 * category);
  const LevelPhase* phase = kLevelPhases[kBlockClassGt1Cap[blockClass] - 3].data();
  for (uint64_t m = nonzero; m != 0;) {
    const int i = 63 ^ __builtin_clzll(m);
    m ^= uint64_t{1} << i;
    const int value = c[i];
    const int greater = static_cast<uint32_t>(value + 1) > 2u;  // |value| > 1
    const LevelPhase& p = *phase;
    if constexpr (kCost) {
      sink.EncodeDecision(levels[p.bin0], greater);
    } else {
      sink.EncodeUncountedDecision(levels[p.bin0], greater);
    }
    phase += p.step[greater];
    if (greater) {
      const int magnitude = std::abs(value);
      const int ones = std::min(magnitude - 2, 13);
      if constexpr (kCost) {
        sink.EncodeLevelRest(levels[p.rest], ones);
      } else {
        CabacContextState rest = levels[p.rest];
        for (int b = 0; b < ones; ++b) sink.EncodeDecision(rest, 1);
        if (ones < 13) sink.EncodeDecision(rest, 0);
        levels[p.rest] = rest;
      }
      if (ones == 13) CodeExpGolombBypass(sink, static_cast<uint32_t>(magnitude - 15), 0);
    }
    // coeff_sign_flag; the estimator's callers add the sign bins of their blocks at once.
    if constexpr (!kCost) sink.EncodeUncountedBypass(value < 0);
  }
}

// Context index of the block's coded_block_flag (9.3.3.1.1.9); not for 8x8 luma blocks, which code none.
[[gnu::always_inline]] inline int CodedBlockFlagContext(const EntropyWriterContext& context, int blockClass,
                                                        int x, int y, int component) {
  const MacroblockInfo& current = *context.currentRecord;
  const int category = kBlockClassCategory[blockClass];
  const int word = IsChromaClass(blockClass) ? 1 + component : kLuma;
  const int currentIntra = (current.mbFlags & MB_INTRA_ANY) ? 1 : 0;
  auto condTerm = [&](const MacroblockInfo* neighbour, int bit) -> int {
    if (neighbour == nullptr) return currentIntra;
    if (neighbour->mbFlags & MB_PCM) return 1;
    return static_cast<int>((neighbour->codedBits[word] >> bit) & 1);
  };
  int a;
  int b;
  if (IsDcClass(blockClass)) {
    a = condTerm(LeftOf(context), 0);
    b = condTerm(UpperOf(context), 0);
  } else {
    const int columns = kBlockClassColumns[blockClass];
    const int rows = kBlockClassRows[blockClass];
    if (x > 0) {
      a = static_cast<int>((current.codedBits[word] >> (x + columns * y)) & 1);
    } else {
      const BlockNeighbour left = LeftBlockNeighbour(context, y, rows);
      a = condTerm(left.record, columns + columns * left.row);
    }
    if (y > 0) {
      b = static_cast<int>((current.codedBits[word] >> (1 + x + columns * (y - 1))) & 1);
    } else {
      b = condTerm(UpperOf(context), 1 + x + columns * (rows - 1));
    }
  }
  return kCodedBlockFlag + 4 * category + a + 2 * b;
}

// The levels of a block with `count` > 0 nonzero values.
template <BinSink Sink>
[[gnu::always_inline]] inline void CodeResidualLevels(Sink& sink, EntropyWriterContext& context,
                                                      int blockClass, int count) {
  const int category = kBlockClassCategory[blockClass];
  // Below 16 positions every class but two takes the context slot of the scan position itself.
  if (blockClass == kBlockLuma8x8 || blockClass == kBlockChromaDc422 || blockClass == kBlockChromaDc444) {
    CodeBlockLevels<false>(sink, context, blockClass, category, count);
  } else {
    CodeBlockLevels<true>(sink, context, blockClass, category, count);
  }
}

// The levels of a block, out of line: many blocks have none. The cost goes in and comes back by value,
// so that the walk keeps its own copy in a register.
[[gnu::noinline]] CabacCost CodeResidualLevelsApart(CabacCost cost, EntropyWriterContext& context,
                                                    int blockClass, int count) {
  CodeResidualLevels(cost, context, blockClass, count);
  return cost;
}
[[gnu::noinline]] void CodeResidualLevelsApart(CabacEngine& engine, EntropyWriterContext& context,
                                               int blockClass, int count) {
  auto local = LocalSink(engine);
  CodeResidualLevels(local, context, blockClass, count);
  StoreSink(engine, local);
}
// The levels of a block out of line, for a walk that holds its sink in locals. The engine's registers
// are too wide to travel in machine registers: they pass through the engine itself, member by member, so
// that the walk's copy is never handled as a whole and stays in registers between blocks.
[[gnu::always_inline]] inline void CodeLevelsApart(CabacCost& local, EntropyWriterContext& context,
                                                   int blockClass, int count) {
  local = CodeResidualLevelsApart(local, context, blockClass, count);
}
[[gnu::always_inline]] inline void CodeLevelsApart(CabacEngineRegisters& local, EntropyWriterContext& context,
                                                   int blockClass, int count) {
  CabacEngine& engine = *local.engine;
  local.StoreTo(engine);
  CodeResidualLevelsApart(engine, context, blockClass, count);
  local.LoadFrom(engine);
}

// A residual block alone (the single-block entry points): its coded_block_flag, then its levels.
template <BinSink Sink>
void CodeResidualBlock(Sink& sink, EntropyWriterContext& context, int blockClass, int x, int y, int component,
                       int count) {
  auto local = LocalSink(sink);
  if (blockClass != kBlockLuma8x8) {
    local.EncodeDecision(Context(context, CodedBlockFlagContext(context, blockClass, x, y, component)),
                         count != 0);
  }
  if (count != 0) {
    if constexpr (std::is_same_v<Sink, CabacCost>) local.EncodeBypassBits(0, count);
    CodeLevelsApart(local, context, blockClass, count);
  }
  StoreSink(sink, local);
}

// condTermFlagA and condTermFlagB of the coded_block_flag (9.3.3.1.1.9) of every block of a component's
// grid at once: bit x + columns * y of `left` and `upper` for the block in column x, row y.
struct CodedFlagTerms {
  uint32_t left;
  uint32_t upper;
};

inline CodedFlagTerms GridCodedFlagTerms(const EntropyWriterContext& context, int blockClass, int word) {
  const MacroblockInfo& current = *context.currentRecord;
  const int columns = kBlockClassColumns[blockClass];
  const int rows = kBlockClassRows[blockClass];
  const uint32_t all = (1u << (columns * rows)) - 1;
  const uint32_t firstColumn = columns == 4 ? 0x1111u & all : 0x55u & all;
  const uint32_t currentIntra = (current.mbFlags & MB_INTRA_ANY) ? ~0u : 0u;
  // Inside the macroblock: the block to the left and the block above.
  const uint32_t coded = current.codedBits[word] >> 1;
  uint32_t left = (coded << 1) & all & ~firstColumn;
  uint32_t upper = (coded << columns) & all;

  // The first column from the left macroblock (or pair).
  const MacroblockInfo* leftRecord = LeftOf(context);
  if (leftRecord == nullptr) {
    left |= currentIntra & firstColumn;
  } else if (((current.mbFlags ^ leftRecord->mbFlags) & MB_FIELD) == 0) {
    // Both frame or both field macroblocks: block (0, y) has the left one's block (columns - 1, y) beside it.
    left |=
        (leftRecord->mbFlags & MB_PCM) ? firstColumn : (leftRecord->codedBits[word] >> columns) & firstColumn;
  } else {
    for (int y = 0; y < rows; ++y) {
      const BlockNeighbour n = LeftBlockNeighbour(context, y, rows);
      const uint32_t bit =
          (n.record->mbFlags & MB_PCM) ? 1u : (n.record->codedBits[word] >> (columns + columns * n.row)) & 1;
      left |= bit << (columns * y);
    }
  }
  // The first row from the bottom row of the upper macroblock.
  const MacroblockInfo* upperRecord = UpperOf(context);
  const uint32_t firstRow = (1u << columns) - 1;
  if (upperRecord == nullptr) {
    upper |= currentIntra & firstRow;
  } else {
    upper |= (upperRecord->mbFlags & MB_PCM)
                 ? firstRow
                 : (upperRecord->codedBits[word] >> (1 + columns * (rows - 1))) & firstRow;
  }
  return {left, upper};
}

// ---- Motion data (9.3.2.3, 9.3.3.1.1.6, 9.3.3.1.1.7). ----

// The 8x8 quadrant left of / above quadrant (x, y): the record holding it (null when unavailable) and
// its quadrant index.
struct QuadrantNeighbour {
  const MacroblockInfo* record;
  int quadrant;
};

inline QuadrantNeighbour LeftQuadrant(const EntropyWriterContext& context, int x, int y) {
  if (x == 1) return {context.currentRecord, 2 * y};
  const BlockNeighbour left = LeftBlockNeighbour(context, y, 2);
  return {left.record, 2 * left.row + 1};
}
inline QuadrantNeighbour UpperQuadrant(const EntropyWriterContext& context, int x, int y) {
  if (y == 1) return {context.currentRecord, x};
  return {UpperOf(context), 2 + x};
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeRefIdxIn(Sink& sink, EntropyWriterContext& context, int x, int y,
                                                int list) {
  const MacroblockInfo& current = *context.currentRecord;
  const int refIdx = static_cast<int8_t>(current.motion[list][2 * y + x].refIdx);
  if (refIdx < 0) return;
  const bool currentFrame = (current.mbFlags & MB_FIELD) == 0;
  auto condTerm = [&](QuadrantNeighbour n) -> int {
    if (n.record == nullptr || !(n.record->mbFlags & (MB_INTER | MB_INTER_8X8))) return 0;
    const int threshold = currentFrame && (n.record->mbFlags & MB_FIELD) ? 1 : 0;
    return static_cast<int8_t>(n.record->motion[list][n.quadrant].refIdx) > threshold ? 1 : 0;
  };
  const int inc = condTerm(LeftQuadrant(context, x, y)) + 2 * condTerm(UpperQuadrant(context, x, y));
  sink.EncodeDecision(Context(context, kRefIdx + inc), refIdx > 0);
  if (refIdx > 0) CodeUnary(sink, static_cast<uint32_t>(refIdx - 1), &Context(context, kRefIdx + 4));
}

template <BinSink Sink>
void CodeRefIdx(Sink& sink, EntropyWriterContext& context, int x, int y, int list) {
  auto local = LocalSink(sink);
  CodeRefIdxIn(local, context, x, y, list);
  StoreSink(sink, local);
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeMvdComponent(Sink& sink, EntropyWriterContext& context, int mvd,
                                                    int absSum, int componentOffset) {
  const int slot = absSum < 3 ? 0 : absSum > 32 ? 3 : 2;
  sink.EncodeDecision(Context(context, kMvdBin0 + componentOffset + slot), mvd != 0);
  if (mvd == 0) return;
  const int magnitude = std::abs(mvd);
  CabacContextState* prefix = &Context(context, kMvdPrefix + componentOffset);
  // The rest of the prefix: min(magnitude, 9) - 1 ones, closed by a zero below 9. The first three bins
  // have contexts of their own, the later ones share the last.
  const int ones = std::min(magnitude, 9) - 1;
  if (ones < 3) {
    for (int k = 0; k < ones; ++k) sink.EncodeDecision(prefix[k], 1);
    sink.EncodeDecision(prefix[ones], 0);
  } else {
    for (int k = 0; k < 3; ++k) sink.EncodeDecision(prefix[k], 1);
    if constexpr (std::is_same_v<Sink, CabacCost>) {
      sink.EncodeMvdRest(prefix[3], ones - 3);
    } else {
      CabacContextState rest = prefix[3];
      for (int k = 3; k < ones; ++k) sink.EncodeDecision(rest, 1);
      if (magnitude < 9) sink.EncodeDecision(rest, 0);
      prefix[3] = rest;
    }
    if (magnitude >= 9) CodeExpGolombBypass(sink, static_cast<uint32_t>(magnitude - 9), 3);
  }
  sink.EncodeBypass(mvd < 0);
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeMvdIn(Sink& sink, EntropyWriterContext& context, int x, int y,
                                             int list) {
  const MacroblockInfo& current = *context.currentRecord;
  const int q = 2 * y + x;
  if (static_cast<int8_t>(current.motion[list][q].refIdx) < 0) return;
  const bool currentField = (current.mbFlags & MB_FIELD) != 0;
  int sumX = 0;
  int sumY = 0;
  for (QuadrantNeighbour n : {LeftQuadrant(context, x, y), UpperQuadrant(context, x, y)}) {
    if (n.record == nullptr) continue;
    const MotionVectorDelta& d = n.record->mvd[list][n.quadrant];
    int vertical = d.y;
    const bool neighbourField = (n.record->mbFlags & MB_FIELD) != 0;
    if (neighbourField != currentField) vertical = currentField ? vertical / 2 : vertical * 2;
    sumX += std::abs(static_cast<int>(d.x));
    sumY += std::abs(vertical);
  }
  CodeMvdComponent(sink, context, current.mvd[list][q].x, sumX, 0);
  CodeMvdComponent(sink, context, current.mvd[list][q].y, sumY, kMvdVerticalOffset);
}

template <BinSink Sink>
void CodeMvd(Sink& sink, EntropyWriterContext& context, int x, int y, int list) {
  auto local = LocalSink(sink);
  CodeMvdIn(local, context, x, y, list);
  StoreSink(sink, local);
}

// ---- Macroblock header (mb_skip_flag .. intra_chroma_pred_mode). ----

// Pair records of an MBAFF frame, by record arithmetic: pairs are adjacent, top first.
struct PairLinks {
  const MacroblockInfo* top;       // top record of the current pair
  const MacroblockInfo* leftTop;   // of the left pair, null when not available
  const MacroblockInfo* upperTop;  // of the upper pair, null when not available
};

inline PairLinks PairsOf(const EntropyWriterContext& context) {
  const MacroblockInfo* current = context.currentRecord;
  const MacroblockInfo* top = current - (current->mbAddress & 1);
  const uint32_t flags = current->mbFlags;
  return {top, (flags & MB_LEFT_AVAILABLE) ? top - 2 : nullptr,
          (flags & MB_UPPER_AVAILABLE) ? top - 2 * context.picWidthInMbs : nullptr};
}

inline bool IsField(const MacroblockInfo* record) {
  return (record->mbFlags & MB_FIELD) != 0;
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeSkipFlag(Sink& sink, EntropyWriterContext& context, bool pairStart) {
  const MacroblockInfo& current = *context.currentRecord;
  const MacroblockInfo* a = LeftOf(context);
  const MacroblockInfo* b = UpperOf(context);
  if (context.mbaffFrame && pairStart) {
    // A decoder reads this flag before the pair's field decoding flag and takes the inferred one
    // (7.4.4): that of the left pair, else of the upper pair, else frame.
    const PairLinks pairs = PairsOf(context);
    const bool inferredField = pairs.leftTop    ? IsField(pairs.leftTop)
                               : pairs.upperTop ? IsField(pairs.upperTop)
                                                : false;
    if (IsField(&current) != inferredField) {
      if (current.mbAddress & 1) {
        a = a ? pairs.leftTop + 1 : nullptr;
        b = !inferredField ? pairs.top : pairs.upperTop ? pairs.upperTop + 1 : nullptr;
      } else if (b != nullptr) {
        b = inferredField && IsField(pairs.upperTop) ? pairs.upperTop : pairs.upperTop + 1;
      }
    }
  }
  const int inc = (a && !(a->mbFlags & MB_SKIP) ? 1 : 0) + (b && !(b->mbFlags & MB_SKIP) ? 1 : 0);
  const int base = context.sliceType == kSliceB ? kMbSkipB : kMbSkipP;
  sink.EncodeDecision(Context(context, base + inc), (current.mbFlags & MB_SKIP) != 0);
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeFieldDecodingFlag(Sink& sink, EntropyWriterContext& context) {
  const PairLinks pairs = PairsOf(context);
  const int inc =
      (pairs.leftTop && IsField(pairs.leftTop) ? 1 : 0) + (pairs.upperTop && IsField(pairs.upperTop) ? 1 : 0);
  sink.EncodeDecision(Context(context, kMbFieldDecoding + inc), IsField(context.currentRecord));
}

// Bins of the I_16x16 / I_PCM part of mb_type from the terminate bin on (Table 9-36), with the
// contexts of the slice type: `value` 0..23 for I_16x16, 24 for I_PCM.
template <BinSink Sink>
[[gnu::always_inline]] inline void CodeIntraTypeTail(Sink& sink, EntropyWriterContext& context, int value,
                                                     int lumaCtx, int chromaCtx, int chroma2Ctx, int mode1Ctx,
                                                     int mode0Ctx) {
  sink.EncodeTerminate(value == 24);
  if (value == 24) return;
  const int rest = value % 12;
  sink.EncodeDecision(Context(context, lumaCtx), value > 11);
  sink.EncodeDecision(Context(context, chromaCtx), rest > 3);
  if (rest > 3) sink.EncodeDecision(Context(context, chroma2Ctx), rest > 7);
  sink.EncodeDecision(Context(context, mode1Ctx), (rest >> 1) & 1);
  sink.EncodeDecision(Context(context, mode0Ctx), rest & 1);
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeMbType(Sink& sink, EntropyWriterContext& context) {
  const MacroblockInfo& current = *context.currentRecord;
  const MacroblockInfo* a = LeftOf(context);
  const MacroblockInfo* b = UpperOf(context);
  const int code = current.mbTypeCode;
  if (context.sliceType == kSliceI) {
    const int inc = (a && !(a->mbFlags & MB_INTRA_NXN) ? 1 : 0) + (b && !(b->mbFlags & MB_INTRA_NXN) ? 1 : 0);
    sink.EncodeDecision(Context(context, kMbTypeI + inc), code != 0);
    if (code != 0)
      CodeIntraTypeTail(sink, context, code - 1, kMbTypeI + 4, kMbTypeI + 5, kMbTypeI + 6, kMbTypeI + 7,
                        kMbTypeI + 8);
    return;
  }
  // The intra suffix of P and B slices uses ctxIdx 17 / 32 for its first bin, then the three slots of
  // ctxIdx 18..20 (which hold ctxIdx 33..35 in B slices). Inlined, so that the sink's address is never
  // taken and the engine's registers stay in machine registers.
  auto intraSuffix = [&](int intraOffset) __attribute__((always_inline)) {
    const int suffix = code - (intraOffset + 1);
    if (suffix >= 0) {
      CodeIntraTypeTail(sink, context, suffix, kMbTypeSuffixP, kMbTypeSuffixP + 1, kMbTypeSuffixP + 1,
                        kMbTypeSuffixP + 2, kMbTypeSuffixP + 2);
    }
  };
  if (context.sliceType != kSliceB) {
    const int t = std::min(code, 7);
    sink.EncodeDecision(Context(context, kMbTypePrefixP), t > 5);
    if (t <= 5) {
      const int bit1 = (t >> 1) & 1;
      sink.EncodeDecision(Context(context, kMbTypePrefixP + 1), bit1);
      sink.EncodeDecision(Context(context, kMbTypePrefixP + 2 + bit1), (t & 1) ^ (t < 5 ? 1 : 0));
      return;
    }
    sink.EncodeDecision(Context(context, kMbTypePrefixP + 3), t == 7);
    intraSuffix(6);
    return;
  }
  const int t = std::min(code, 24);
  auto notSkipOrDirect = [](const MacroblockInfo* n) {
    return n && !(n->mbFlags & (MB_SKIP | MB_DIRECT)) ? 1 : 0;
  };
  sink.EncodeDecision(Context(context, kMbTypeB + notSkipOrDirect(a) + notSkipOrDirect(b)), t != 0);
  if (t == 0) return;
  sink.EncodeDecision(Context(context, kMbTypeB + 4), t > 2);
  CabacContextState& tail = Context(context, kMbTypeB + 6);
  if (t <= 2) {
    sink.EncodeDecision(tail, t - 1);
    return;
  }
  sink.EncodeDecision(Context(context, kMbTypeB + 5), t > 10);
  if (t == 11 || t == 22) {
    sink.EncodeDecision(tail, 1);
    sink.EncodeDecision(tail, 1);
    sink.EncodeDecision(tail, t == 22);
  } else {
    const int i = t > 22 ? t - 1 : t;
    if (i > 10) sink.EncodeDecision(tail, ((i + 4) >> 3) & 1);
    const int v = i > 10 ? i - 12 : i - 3;
    sink.EncodeDecision(tail, (v >> 2) & 1);
    sink.EncodeDecision(tail, (v >> 1) & 1);
    sink.EncodeDecision(tail, v & 1);
  }
  intraSuffix(23);
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeSubMbType(Sink& sink, EntropyWriterContext& context, int x, int y) {
  if (context.sliceType != kSliceB) {
    sink.EncodeDecision(Context(context, kSubMbTypeP), 1);  // P_L0_8x8
    return;
  }
  const int quadrant = 2 * y + x;
  const bool l0 = static_cast<int8_t>(context.currentRecord->motion[0][quadrant].refIdx) >= 0;
  const bool l1 = static_cast<int8_t>(context.currentRecord->motion[1][quadrant].refIdx) >= 0;
  sink.EncodeDecision(Context(context, kSubMbTypeB), 1);  // not B_Direct_8x8
  if (l0 && l1) {
    sink.EncodeDecision(Context(context, kSubMbTypeB + 1), 1);
    sink.EncodeDecision(Context(context, kSubMbTypeB + 2), 0);
    sink.EncodeDecision(Context(context, kSubMbTypeB + 3), 0);
    sink.EncodeDecision(Context(context, kSubMbTypeB + 3), 0);
  } else {
    sink.EncodeDecision(Context(context, kSubMbTypeB + 1), 0);
    sink.EncodeDecision(Context(context, kSubMbTypeB + 3), !l0);
  }
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeTransform8x8Flag(Sink& sink, EntropyWriterContext& context) {
  const MacroblockInfo* a = LeftOf(context);
  const MacroblockInfo* b = UpperOf(context);
  const int inc =
      (a && (a->mbFlags & MB_TRANSFORM_8X8) ? 1 : 0) + (b && (b->mbFlags & MB_TRANSFORM_8X8) ? 1 : 0);
  sink.EncodeDecision(Context(context, kTransform8x8 + inc),
                      (context.currentRecord->mbFlags & MB_TRANSFORM_8X8) != 0);
}

constexpr uint8_t kZigzagBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kZigzagBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// Returns false for a skipped macroblock (only mb_skip_flag was coded).
template <BinSink Sink>
[[gnu::always_inline]] inline bool CodeMacroblockHeaderIn(Sink& sink, EntropyWriterContext& context) {
  const MacroblockInfo& current = *context.currentRecord;
  const uint32_t flags = current.mbFlags;
  const bool bottom = context.mbaffFrame && (current.mbAddress & 1);
  const bool topSkipped = bottom && context.previousValid && context.previousRecord &&
                          (context.previousRecord->mbFlags & MB_SKIP);
  if (context.sliceType != kSliceI) {
    CodeSkipFlag(sink, context, !bottom || topSkipped);
    if (flags & MB_SKIP) return false;
  }
  if (context.mbaffFrame && (!bottom || topSkipped)) CodeFieldDecodingFlag(sink, context);
  CodeMbType(sink, context);
  if (flags & MB_PCM) return true;
  if (flags & MB_INTER_8X8) {
    for (int q = 0; q < 4; ++q) CodeSubMbType(sink, context, q & 1, q >> 1);
  }
  if (flags & MB_INTRA_NXN) {
    const bool transform8x8 = (flags & MB_TRANSFORM_8X8) != 0;
    if (context.pps->transform_8x8_mode_flag) CodeTransform8x8Flag(sink, context);
    CabacContextState& prevFlag = Context(context, kPrevIntraMode);
    CabacContextState& rem = Context(context, kRemIntraMode);
    for (int b = 0; b < 16; b += transform8x8 ? 4 : 1) {
      const IntraModePair& pair = current.intraModes[4 * kZigzagBlockY[b] + kZigzagBlockX[b]];
      if (pair.chosen == pair.predicted) {
        sink.EncodeDecision(prevFlag, 1);
        continue;
      }
      sink.EncodeDecision(prevFlag, 0);
      const int value = pair.chosen - (pair.chosen > pair.predicted ? 1 : 0);
      sink.EncodeDecision(rem, value & 1);
      sink.EncodeDecision(rem, (value >> 1) & 1);
      sink.EncodeDecision(rem, (value >> 2) & 1);
    }
  }
  if ((flags & (MB_INTRA_NXN | MB_INTRA_16X16)) && context.settings->chroma_format_idc != 0) {
    const MacroblockInfo* a = LeftOf(context);
    const MacroblockInfo* b = UpperOf(context);
    const int mode = current.intraChromaPredMode;
    const int inc = (a && a->intraChromaPredMode ? 1 : 0) + (b && b->intraChromaPredMode ? 1 : 0);
    sink.EncodeDecision(Context(context, kIntraChroma + inc), mode != 0);
    if (mode != 0) {
      sink.EncodeDecision(Context(context, kIntraChroma + 3), mode != 1);
      if (mode > 1) sink.EncodeDecision(Context(context, kIntraChroma + 3), mode == 3);
    }
  }
  return true;
}

template <BinSink Sink>
bool CodeMacroblockHeader(Sink& sink, EntropyWriterContext& context) {
  auto local = LocalSink(sink);
  const bool result = CodeMacroblockHeaderIn(local, context);
  StoreSink(sink, local);
  return result;
}

// coded_block_pattern (9.3.2.6, 9.3.3.1.1.4).
template <BinSink Sink>
[[gnu::always_inline]] inline void CodeCodedBlockPatternIn(Sink& sink, EntropyWriterContext& context) {
  const MacroblockInfo& current = *context.currentRecord;
  const int cbp = current.cbp;
  const MacroblockInfo* upper = UpperOf(context);
  auto lumaCondTerm = [](const MacroblockInfo* n, int bit) -> int {
    if (n == nullptr || (n->mbFlags & MB_PCM)) return 0;
    return ((n->cbp >> bit) & 1) ? 0 : 1;
  };
  for (int b8 = 0; b8 < 4; ++b8) {
    int a;
    if (b8 & 1) {
      a = ((cbp >> (b8 - 1)) & 1) ? 0 : 1;
    } else {
      const BlockNeighbour left = LeftBlockNeighbour(context, b8 >> 1, 2);
      a = lumaCondTerm(left.record, 2 * left.row + 1);
    }
    const int b = (b8 & 2) ? (((cbp >> (b8 - 2)) & 1) ? 0 : 1) : lumaCondTerm(upper, b8 + 2);
    sink.EncodeDecision(Context(context, kCbpLuma + a + 2 * b), (cbp >> b8) & 1);
  }
  if (context.settings->chroma_format_idc == 0) return;
  const MacroblockInfo* left = LeftOf(context);
  auto chromaCondTerm = [](const MacroblockInfo* n, int threshold) -> int {
    if (n == nullptr) return 0;
    if (n->mbFlags & MB_PCM) return 1;
    return (n->cbp >> 4) > threshold ? 1 : 0;
  };
  const int chroma = cbp >> 4;
  sink.EncodeDecision(
      Context(context, kCbpChromaBin0 + chromaCondTerm(left, 0) + 2 * chromaCondTerm(upper, 0)), chroma != 0);
  if (chroma != 0) {
    sink.EncodeDecision(
        Context(context, kCbpChromaBin1 + chromaCondTerm(left, 1) + 2 * chromaCondTerm(upper, 1)),
        chroma == 2);
  }
}

template <BinSink Sink>
[[gnu::always_inline]] inline void CodeQpDeltaIn(Sink& sink, EntropyWriterContext& context, int delta) {
  const uint32_t mapped =
      delta > 0 ? static_cast<uint32_t>(2 * delta - 1) : static_cast<uint32_t>(-2 * delta);
  sink.EncodeDecision(Context(context, kMbQpDelta + (context.lastQpDelta != 0 ? 1 : 0)), mapped != 0);
  if (mapped != 0) CodeUnary(sink, mapped - 1, &Context(context, kMbQpDelta + 2));
}

// I_PCM samples: the engine finishes the arithmetic code, writes the samples at BitDepth bits and
// restarts; the estimator adds the sample bits.
void CodePcmSamples(CabacEngine& engine, EntropyWriterContext& context, int lumaCount, int chromaCount) {
  engine.Flush();
  const int lumaDepth = 8 + static_cast<int>(context.settings->bit_depth_luma_minus8);
  const int chromaDepth = 8 + static_cast<int>(context.settings->bit_depth_chroma_minus8);
  const int16_t* samples = context.coefficientReader;
  for (int i = 0; i < lumaCount; ++i)
    BitWriterPutBits(engine.writer, static_cast<uint16_t>(samples[i]), lumaDepth);
  for (int i = 0; i < chromaCount; ++i) {
    BitWriterPutBits(engine.writer, static_cast<uint16_t>(samples[lumaCount + i]), chromaDepth);
  }
  engine.bitCount += static_cast<uint32_t>(lumaCount * lumaDepth + chromaCount * chromaDepth);
  context.coefficientReader += lumaCount + chromaCount;
  CabacEngineInit(engine);
}

void CodePcmSamples(CabacCost& cost, EntropyWriterContext& context, int lumaCount, int chromaCount) {
  const int lumaDepth = 8 + static_cast<int>(context.settings->bit_depth_luma_minus8);
  const int chromaDepth = 8 + static_cast<int>(context.settings->bit_depth_chroma_minus8);
  cost.AddRawBits(static_cast<uint32_t>(lumaCount * lumaDepth + chromaCount * chromaDepth));
  context.coefficientReader += lumaCount + chromaCount;
}

// The nonzero levels of a non-PCM macroblock's blocks, one sign bin each. A record holds counts only for
// the blocks that its residual codes (every other count is 0), so the sum runs over all of them.
inline uint32_t LevelCount(const MacroblockInfo& r) {
  const __m128i zero = _mm_setzero_si128();
  const auto* counts = reinterpret_cast<const __m128i*>(&r.totalCoeff[0][0]);
  static_assert(sizeof(r.totalCoeff) == 3 * sizeof(__m128i));
  __m128i sum = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(counts), zero),
                              _mm_sad_epu8(_mm_loadu_si128(counts + 1), zero));
  sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(counts + 2), zero));
  sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) + r.dcTotalCoeff[0] + r.dcTotalCoeff[1] +
         r.dcTotalCoeff[2];
}

// The residual blocks of a non-PCM macroblock in the order of 7.3.5.3, in one piece of the walk: the
// coded_block_flag contexts of a component's grid come from its neighbour terms, taken once, and only
// the blocks with levels leave the walk.
template <BinSink Sink>
[[gnu::always_inline]] inline void CodeMacroblockResidualIn(Sink& local, EntropyWriterContext& context) {
  const MacroblockInfo& r = *context.currentRecord;
  const uint32_t flags = r.mbFlags;
  const uint32_t chromaFormat = context.settings->chroma_format_idc;
  // A block: its coded_block_flag (none for 8x8 luma blocks) in context `flagContext`, then its levels;
  // true when an estimate has reached its limit, which ends the walk.
  auto block = [&](int blockClass, int flagContext, int count) {
    if (blockClass != kBlockLuma8x8) local.EncodeDecision(ResidualContext(context, flagContext), count != 0);
    if (count == 0) return false;
    CodeLevelsApart(local, context, blockClass, count);
    return ReachedLimit(local, context);
  };
  // The coded_block_flag context of block (x, y) of a grid.
  auto gridContext = [](int blockClass, const CodedFlagTerms& terms, int index) {
    return kCodedBlockFlag + 4 * kBlockClassCategory[blockClass] +
           static_cast<int>((terms.left >> index) & 1) + 2 * static_cast<int>((terms.upper >> index) & 1);
  };

  int lumaClass = (flags & MB_TRANSFORM_8X8) ? kBlockLuma8x8 : kBlockLuma4x4;
  if (flags & MB_INTRA_16X16) {
    if (block(kBlockIntra16x16Dc, CodedBlockFlagContext(context, kBlockIntra16x16Dc, 0, 0, 0),
              r.dcTotalCoeff[kLuma])) {
      return;
    }
    lumaClass = kBlockIntra16x16Ac;
  }
  if (r.cbp & 15) {
    const CodedFlagTerms terms =
        lumaClass == kBlockLuma8x8 ? CodedFlagTerms{0, 0} : GridCodedFlagTerms(context, lumaClass, kLuma);
    // The coded 8x8 quadrants only: their four 4x4 blocks in z-order, or their one 8x8 block.
    const int blocksPerQuadrant = lumaClass == kBlockLuma8x8 ? 1 : 4;
    for (uint32_t quadrants = r.cbp & 15u; quadrants != 0; quadrants &= quadrants - 1) {
      const int first = 4 * __builtin_ctz(quadrants);
      for (int b = first; b < first + blocksPerQuadrant; ++b) {
        const int x = kZigzagBlockX[b];
        const int y = kZigzagBlockY[b];
        if (block(lumaClass, gridContext(lumaClass, terms, x + 4 * y), r.totalCoeff[kLuma][4 * x + y]))
          return;
      }
    }
  }
  if (chromaFormat != 0) {
    const int dcClass = chromaFormat == 1   ? kBlockChromaDc420
                        : chromaFormat == 2 ? kBlockChromaDc422
                                            : kBlockChromaDc444;
    if (r.cbp & 0x30) {
      for (int component = 0; component < 2; ++component) {
        if (block(dcClass, CodedBlockFlagContext(context, dcClass, 0, 0, component),
                  r.dcTotalCoeff[1 + component])) {
          return;
        }
      }
    }
    if (r.cbp & 0x20) {
      const int acClass = dcClass + 1;
      const int blocks = 4 << (chromaFormat - 1);
      const int columns = kBlockClassColumns[acClass];
      for (int component = 0; component < 2; ++component) {
        const CodedFlagTerms terms = GridCodedFlagTerms(context, acClass, 1 + component);
        for (int k = 0; k < blocks; ++k) {
          const int x = chromaFormat == 3 ? kZigzagBlockX[k] : k & 1;
          const int y = chromaFormat == 3 ? kZigzagBlockY[k] : k >> 1;
          if (block(acClass, gridContext(acClass, terms, x + columns * y),
                    r.totalCoeff[1 + component][4 * x + y])) {
            return;
          }
        }
      }
    }
  }
}

inline uint64_t Position(const CabacEngine& engine) {
  return engine.bitCount;
}
inline uint64_t Position(const CabacEngineRegisters& local) {
  return local.bitsBeforeSettled + static_cast<uint32_t>(local.settledBits);
}

struct MacroblockPositions {
  uint64_t start;
  uint64_t residualStart;
  uint64_t end;
};

// Quadrants of the partitions by partitionKind: 16x16 (0), 16x8 (0, 2), 8x16 (0, 1), 8x8 (0..3).
constexpr uint8_t kPartitionQuadrants[4][5] = {{1, 0}, {2, 0, 2}, {2, 0, 1}, {4, 0, 1, 2, 3}};

// Takes the record's neighbour links and codes the end_of_slice_flag of the macroblock before it (not in
// front of the first macroblock of a slice, nor between the two macroblocks of an MBAFF pair). A skipped
// macroblock outside MBAFF frames codes mb_skip_flag alone, also straight into the sink: false then.
template <BinSink Sink>
[[gnu::always_inline]] inline bool OpenMacroblock(Sink& sink, EntropyWriterContext& context) {
  const MacroblockInfo& r = *context.currentRecord;
  context.leftRecord = r.leftRecord;
  context.leftAvailable = r.leftAvailable;
  context.upperRecord = r.upperRecord;
  context.upperAvailable = r.upperAvailable;
  const uint32_t flags = r.mbFlags;
  const bool bottom = context.mbaffFrame && (r.mbAddress & 1);
  if (context.previousValid && !bottom) sink.EncodeTerminate(0);
  if ((flags & MB_SKIP) && !context.mbaffFrame) {
    CodeSkipFlag(sink, context, true);
    context.lastQpDelta = 0;
    return false;
  }
  return true;
}

// The rest of the macroblock's syntax before its residual: mb_skip_flag (MBAFF frames) .. mb_qp_delta.
// False for a skipped macroblock, which codes mb_skip_flag alone.
template <BinSink Sink>
[[gnu::always_inline]] inline bool CodeMacroblockPrefixIn(Sink& local, EntropyWriterContext& context) {
  const MacroblockInfo& r = *context.currentRecord;
  const uint32_t flags = r.mbFlags;
  if (!CodeMacroblockHeaderIn(local, context)) {
    context.lastQpDelta = 0;
    return false;
  }
  // An estimate that has reached its limit also stops before the motion and before the pattern; its
  // callers take the cost as it stands.
  if (ReachedLimit(local, context)) return true;
  if (flags & (MB_INTER | MB_INTER_8X8)) {
    const uint8_t* quadrants = kPartitionQuadrants[r.partitionKind & 3];
    for (int list = 0; list < 2; ++list) {
      if (context.numRefActive[list] < 2) continue;
      for (int i = 1; i <= quadrants[0]; ++i)
        CodeRefIdxIn(local, context, quadrants[i] & 1, quadrants[i] >> 1, list);
    }
    for (int list = 0; list < 2; ++list) {
      if (context.numRefActive[list] < 1) continue;
      for (int i = 1; i <= quadrants[0]; ++i)
        CodeMvdIn(local, context, quadrants[i] & 1, quadrants[i] >> 1, list);
    }
  }
  if (ReachedLimit(local, context)) return true;
  if (!(flags & (MB_INTRA_16X16 | MB_PCM))) CodeCodedBlockPatternIn(local, context);
  if (context.pps->transform_8x8_mode_flag && (flags & (MB_INTER | MB_INTER_8X8 | MB_DIRECT)) &&
      (r.cbp & 15)) {
    CodeTransform8x8Flag(local, context);
  }
  if (!(flags & MB_PCM) && (r.cbp != 0 || (flags & MB_INTRA_16X16))) {
    const int delta = MbQpDelta(r.mbQp, context.qpPrev, QpBdOffsetY(*context.settings));
    CodeQpDeltaIn(local, context, delta);
    context.qpPrev = r.mbQp;
    context.lastQpDelta = delta;
  } else {
    context.lastQpDelta = 0;
  }
  return true;
}

// Chroma samples of an I_PCM macroblock, both components.
inline int PcmChromaCount(const EntropyWriterContext& context) {
  const uint32_t chromaFormat = context.settings->chroma_format_idc;
  return chromaFormat == 0 ? 0 : 2 * (64 << (chromaFormat - 1));
}

// The writer's walk in two pieces, the syntax before the residual and the residual, each out of line
// with its own copy of the engine's registers: in one function the register allocator keeps them in
// stack slots, loaded and stored around every bin.
[[gnu::noinline]] bool CodeMacroblockPrefixApart(CabacEngineRegisters& registers,
                                                 EntropyWriterContext& context) {
  auto local = registers;
  const bool coded = CodeMacroblockPrefixIn(local, context);
  registers = local;
  return coded;
}
[[gnu::noinline]] void CodeMacroblockResidualApart(CabacEngineRegisters& registers,
                                                   EntropyWriterContext& context) {
  auto local = registers;
  CodeMacroblockResidualIn(local, context);
  registers = local;
}

// The writer's walk over a macroblock from its mb_type (or MBAFF skip flag) on.
MacroblockPositions CodeMacroblock(CabacEngine& engine, EntropyWriterContext& context) {
  const uint64_t start = Position(engine);
  if (!OpenMacroblock(engine, context)) return {start, start, Position(engine)};
  auto local = LocalSink(engine);
  if (!CodeMacroblockPrefixApart(local, context)) {
    StoreSink(engine, local);
    return {start, start, Position(engine)};
  }
  const uint64_t residualStart = Position(local);
  if (context.currentRecord->mbFlags & MB_PCM) {
    StoreSink(engine, local);
    CodePcmSamples(engine, context, 256, PcmChromaCount(context));
    return {start, residualStart, Position(engine)};
  }
  CodeMacroblockResidualApart(local, context);
  StoreSink(engine, local);
  return {start, residualStart, Position(engine)};
}

}  // namespace

void StartSliceData(EntropyWriterContext& context, CabacContextArray& contexts, int sliceQp) {
  if (context.pps->entropy_coding_mode_flag) {
    InitSliceCabacContexts(contexts, context.sliceType, sliceQp);
    CabacEngine& engine = *context.cabacEngine;
    CabacEngineInit(engine);
    engine.writer = context.bitWriter;
    engine.binCount = 0;
    engine.bitCount = 0;
    context.headerContexts = contexts.Header();
    context.residualContexts = contexts.Residual();
  } else {
    context.bitWriter->counter = 0;
  }
}

void FinishSliceData(EntropyWriterContext& context) {
  if (context.pps->entropy_coding_mode_flag) {
    context.cabacEngine->EncodeTerminate(1);
    context.cabacEngine->Flush();
  } else {
    BitWriterTrailingBits(context.bitWriter, 0);
  }
}

uint32_t WriteMacroblockCabac(EntropyWriterContext& context) {
  const MacroblockPositions positions = CodeMacroblock(*context.cabacEngine, context);
  const MacroblockInfo& r = *context.currentRecord;
  if (SliceStatistics* statistics = context.statistics) {
    statistics->AddMacroblock(r, static_cast<uint32_t>(positions.residualStart - positions.start),
                              static_cast<uint32_t>(positions.end - positions.residualStart));
  }
  return static_cast<uint32_t>(positions.end - positions.start);
}

uint64_t EstimateMacroblockPrefixCostCabac(EntropyWriterContext& context) {
  CabacCost cost;
  if (OpenMacroblock(cost, context)) CodeMacroblockPrefixIn(cost, context);
  return cost.cost;
}

uint64_t EstimateMacroblockResidualCostCabac(EntropyWriterContext& context, uint64_t prefixCost) {
  const MacroblockInfo& r = *context.currentRecord;
  CabacCost cost{prefixCost};
  if (r.mbFlags & MB_SKIP) return cost.cost;
  if (r.mbFlags & MB_PCM) {
    CodePcmSamples(cost, context, 256, PcmChromaCount(context));
    return cost.cost;
  }
  // Every sign bin of the residual first: a candidate that is bound to lose is then known to before its
  // blocks are walked, or after fewer of them.
  cost.EncodeBypassBits(0, LevelCount(r));
  if (!ReachedLimit(cost, context)) CodeMacroblockResidualIn(cost, context);
  return cost.cost;
}

uint64_t EstimateMacroblockCostCabac(EntropyWriterContext& context) {
  const uint64_t prefixCost = EstimateMacroblockPrefixCostCabac(context);
  if (prefixCost >= context.costLimit) return prefixCost;
  return EstimateMacroblockResidualCostCabac(context, prefixCost);
}

int32_t EstimateMacroblockBitsCabac(EntropyWriterContext& context) {
  const uint64_t cost = EstimateMacroblockCostCabac(context);
  return static_cast<int32_t>(std::min<uint64_t>((cost + 32768) >> 16, 0x7fffffff));
}

namespace {

void TakeLinks(EntropyWriterContext& context) {
  context.leftRecord = context.currentRecord->leftRecord;
  context.leftAvailable = context.currentRecord->leftAvailable;
  context.upperRecord = context.currentRecord->upperRecord;
  context.upperAvailable = context.currentRecord->upperAvailable;
}

template <class Code>
uint64_t Estimate(EntropyWriterContext& context, Code code) {
  TakeLinks(context);
  CabacCost cost;
  code(cost);
  return cost.cost;
}

}  // namespace

uint32_t WriteMacroblockHeaderCabac(EntropyWriterContext& context) {
  TakeLinks(context);
  return CodeMacroblockHeader(*context.cabacEngine, context) ? 1 : 0;
}

void WriteSubMbTypeCabac(EntropyWriterContext& context, int x, int y) {
  TakeLinks(context);
  CodeSubMbType(*context.cabacEngine, context, x, y);
}
uint64_t EstimateSubMbTypeBitsCabac(EntropyWriterContext& context, int x, int y) {
  return Estimate(context, [&](CabacCost& cost) { CodeSubMbType(cost, context, x, y); });
}

void WriteRefIdxCabac(EntropyWriterContext& context, int x, int y, int list) {
  TakeLinks(context);
  CodeRefIdx(*context.cabacEngine, context, x, y, list);
}
uint64_t EstimateRefIdxBitsCabac(EntropyWriterContext& context, int x, int y, int list) {
  return Estimate(context, [&](CabacCost& cost) { CodeRefIdx(cost, context, x, y, list); });
}

void WriteMvdCabac(EntropyWriterContext& context, int x, int y, int list) {
  TakeLinks(context);
  CodeMvd(*context.cabacEngine, context, x, y, list);
}
uint64_t EstimateMvdBitsCabac(EntropyWriterContext& context, int x, int y, int list) {
  return Estimate(context, [&](CabacCost& cost) { CodeMvd(cost, context, x, y, list); });
}

void WriteMvdComponentCabac(EntropyWriterContext& context, int mvd, int neighbourA, int neighbourB,
                            int componentOffset) {
  CodeMvdComponent(*context.cabacEngine, context, mvd, std::abs(neighbourA) + std::abs(neighbourB),
                   componentOffset);
}
uint64_t EstimateMvdComponentBitsCabac(EntropyWriterContext& context, int mvd, int neighbourA, int neighbourB,
                                       int componentOffset) {
  CabacCost cost;
  CodeMvdComponent(cost, context, mvd, std::abs(neighbourA) + std::abs(neighbourB), componentOffset);
  return cost.cost;
}

void WriteResidualBlockCabac(EntropyWriterContext& context, int blockClass, int x, int y, int component,
                             int count) {
  TakeLinks(context);
  CodeResidualBlock(*context.cabacEngine, context, blockClass, x, y, component, count);
}

uint64_t EstimateResidualBlockBitsCabac(EntropyWriterContext& context, int blockClass, int x, int y,
                                        int component, int count) {
  return Estimate(context, [&](CabacCost& cost) {
    CodeResidualBlock(cost, context, blockClass, x, y, component, count);
  });
}

}  // namespace tvh
