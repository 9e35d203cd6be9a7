// The CABAC context states of a slice, in the encoder's own order.
//
// 556 one-byte states, grouped by syntax element and bin rather than by the standard's ctxIdx: the
// first 94 serve the macroblock layer (`headerContexts`), the other 462 the residual blocks
// (`residualContexts`). Bit estimation copies the two blocks separately, so the split is part of the
// contract. Each index holds one context of the standard, whose initialisation values (m, n) it takes;
// slots that no writer reads start from (0, 64).
#pragma once

#include <array>
#include <cstdint>

#include "core/entropy/cabac_engine.h"

namespace tvh {

inline constexpr int kCabacContextCount = 556;
inline constexpr int kCabacHeaderContextCount = 94;
inline constexpr int kCabacResidualContextCount = 462;

struct CabacContextArray {
  CabacContextState states[kCabacContextCount];

  CabacContextArray() = default;
  CabacContextArray(const CabacContextArray& other) { Copy(other); }
  // Mode decision copies the states for every candidate it prices. A copy in 16-byte pieces (the last
  // one overlapping) keeps it in vector moves; the compiler's own copy of a block this size starts a
  // string instruction that costs more than the copy.
  CabacContextArray& operator=(const CabacContextArray& other) {
    if (this != &other) Copy(other);
    return *this;
  }

  CabacContextState* Header() { return states; }
  CabacContextState* Residual() { return states + kCabacHeaderContextCount; }

  // A part of the array that one macroblock's coding stays within: `field` picks the frame or the
  // field significance and last tables, of which only the rows from `firstCategory` on are taken; the
  // macroblock layer, coded_block_flag and level contexts of every category are always in it. A
  // `firstCategory` of kNoResidual takes the 94 macroblock-layer states alone.
  static constexpr uint8_t kNoResidual = 6;
  struct Span {
    uint8_t field = 0;
    uint8_t firstCategory = 0;
  };
  // Copies the states of `span` from `other`, leaving the others as they are.
  void CopySpan(const CabacContextArray& other, Span span);

 private:
  // States [kBegin, kEnd) in 16-byte pieces, the last one overlapping.
  template <int kBegin, int kEnd>
  [[gnu::always_inline]] void CopyRange(const CabacContextArray& other) {
    static_assert(kEnd - kBegin >= 16 && kEnd <= kCabacContextCount);
#pragma GCC unroll 40
    for (int i = kBegin; i + 16 <= kEnd; i += 16) __builtin_memcpy(states + i, other.states + i, 16);
    __builtin_memcpy(states + kEnd - 16, other.states + kEnd - 16, 16);
  }
  template <int kSignificant, int kLast, int kFirstCategory>
  [[gnu::always_inline]] void CopySpanOf(const CabacContextArray& other);

  void Copy(const CabacContextArray& other) {
    static_assert(kCabacContextCount >= 16);
    // Unrolled: a loop of 34 steps costs more than its moves.
#pragma GCC unroll 40
    for (int i = 0; i + 16 <= kCabacContextCount; i += 16) __builtin_memcpy(states + i, other.states + i, 16);
    __builtin_memcpy(states + kCabacContextCount - 16, other.states + kCabacContextCount - 16, 16);
  }
};

// Indices of the array.
namespace cabac_ctx {
inline constexpr int kMbTypeI = 0;         // bin 0 at +0..2 (ctxIdx 3..5), then ctxIdx 6..10 at +4..8
inline constexpr int kMbSkipP = 11;        // ctxIdx 11..13
inline constexpr int kMbTypePrefixP = 15;  // ctxIdx 14..17
inline constexpr int kMbTypeSuffixP = 19;  // ctxIdx 18..20 (in B slices the suffix ctxIdx 33..35)
inline constexpr int kMbTypeB = 22;        // ctxIdx 27..29 at +0..2, ctxIdx 30..32 at +4..6
inline constexpr int kMbSkipB = 29;        // ctxIdx 24..26
inline constexpr int kSubMbTypeP = 34;     // ctxIdx 21
inline constexpr int kSubMbTypeB = 42;     // ctxIdx 36..39
inline constexpr int kMvdBin0 = 51;        // + component offset (0 or 5) + slot 0, 2, 3
inline constexpr int kMvdPrefix = 61;      // + component offset; ctxIdx 43..46 / 50..53
inline constexpr int kMvdVerticalOffset = 5;
inline constexpr int kRefIdx = 71;           // bin 0 at +0..3, bin 1 at +4, later bins at +5
inline constexpr int kMbFieldDecoding = 83;  // ctxIdx 70..72
inline constexpr int kTransform8x8 = 87;     // ctxIdx 399..401
inline constexpr int kMbQpDelta = 90;        // ctxIdx 60..63
// From here on the indices lie in the residual view (index - 94 there), although the intra prediction
// modes, intra_chroma_pred_mode and coded_block_pattern belong to the macroblock layer.
inline constexpr int kPrevIntraMode = 94;    // ctxIdx 68
inline constexpr int kRemIntraMode = 95;     // ctxIdx 69
inline constexpr int kIntraChroma = 96;      // ctxIdx 64..67
inline constexpr int kCbpLuma = 100;         // ctxIdx 73..76
inline constexpr int kCbpChromaBin0 = 104;   // ctxIdx 77..80
inline constexpr int kCbpChromaBin1 = 108;   // ctxIdx 81..84
inline constexpr int kCodedBlockFlag = 112;  // 6 rows of 4
inline constexpr int kAbsLevelBin0 = 136;    // 6 rows of 5
inline constexpr int kAbsLevelRest = 166;    // 6 rows of 5
inline constexpr int kSigFrame = 196;        // 6 rows of 15
inline constexpr int kSigField = 286;
inline constexpr int kLastFrame = 376;
inline constexpr int kLastField = 466;
}  // namespace cabac_ctx

template <int kSignificant, int kLast, int kFirstCategory>
inline void CabacContextArray::CopySpanOf(const CabacContextArray& other) {
  CopyRange<0, cabac_ctx::kSigFrame>(other);
  CopyRange<kSignificant + 15 * kFirstCategory, kSignificant + 90>(other);
  CopyRange<kLast + 15 * kFirstCategory, kLast + 90>(other);
}

inline void CabacContextArray::CopySpan(const CabacContextArray& other, Span span) {
  using namespace cabac_ctx;
  static_assert(kSigField == kSigFrame + 90 && kLastFrame == kSigField + 90 &&
                kLastField == kLastFrame + 90 && kLastField + 90 == kCabacContextCount);
  if (span.firstCategory >= kNoResidual) return CopyRange<0, kCabacHeaderContextCount>(other);
  if (span.field) {
    if (span.firstCategory >= 3) return CopySpanOf<kSigField, kLastField, 3>(other);
    if (span.firstCategory == 2) return CopySpanOf<kSigField, kLastField, 2>(other);
    return CopySpanOf<kSigField, kLastField, 0>(other);
  }
  if (span.firstCategory >= 3) return CopySpanOf<kSigFrame, kLastFrame, 3>(other);
  if (span.firstCategory == 2) return CopySpanOf<kSigFrame, kLastFrame, 2>(other);
  CopySpanOf<kSigFrame, kLastFrame, 0>(other);
}

// The standard's ctxIdx held by each index, -1 for a slot that no writer reads.
extern const std::array<int16_t, kCabacContextCount> CabacContextStandardIndex;

// (m, n) per index: [0] for I slices, [1] for P and B slices (cabac_init_idc 0).
struct CabacInitPair {
  int8_t m;
  int8_t n;
};
extern const std::array<std::array<CabacInitPair, kCabacContextCount>, 2> CabacInitTable;

// Initialises all 556 states for a slice of the given type at SliceQPY (0..51), 9.3.1.1.
void InitSliceCabacContexts(CabacContextArray& contexts, uint32_t sliceType, int sliceQp);

}  // namespace tvh
