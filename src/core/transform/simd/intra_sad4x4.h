// The fused Intra_4x4 predict-and-SAD search, for the mode analysis: a set-up loads one block's
// neighbours and packed source into a small context, each mode call forms that mode's prediction
// (exactly the IntraPred4x4 samples) and returns its SAD against the source, and KeepBest copies the
// last prediction into the caller's best-prediction buffer. Inline over a context, compiled in the
// caller's tier: define TV_SIMD_TIER (sse2 for the SSE set, avx for the AVX set) before including.
//
// Calling order per macroblock: PackSource4x4Blocks once; per 4x4 block in raster order a set-up
// with the block's arrays (corner at index -1 of both, same value; top[0..7], left[0..3]) and its
// 16 packed source bytes, then any mode calls, each followed by KeepBest when it is the best so far.
// The arrays must stay unchanged from the set-up to the block's last mode call.
#pragma once

#include "core/transform/simd/intra_simd.h"

namespace tvh::transform::TV_SIMD_TIER {

struct IntraSad4x4Context {
  const uint8_t* top;
  const uint8_t* left;
  __m128i source;   // the block's 16 samples, row by row
  uint8_t* best;    // 16-byte aligned
  __m128i current;  // the prediction of the last mode call
};

// The 16x16 source (stride 16) as sixteen packed 4x4 blocks, block 4 by + bx at dst + 16 (4 by + bx).
inline void PackSource4x4Blocks(uint8_t* dst, const uint8_t* src) {
  for (int by = 0; by < 4; ++by) {
    const __m128i r0 = intra::Load(src + 64 * by), r1 = intra::Load(src + 64 * by + 16);
    const __m128i r2 = intra::Load(src + 64 * by + 32), r3 = intra::Load(src + 64 * by + 48);
    const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpackhi_epi32(r0, r1);
    const __m128i c = _mm_unpacklo_epi32(r2, r3), d = _mm_unpackhi_epi32(r2, r3);
    intra::Store(dst + 64 * by, _mm_unpacklo_epi64(a, c));
    intra::Store(dst + 64 * by + 16, _mm_unpackhi_epi64(a, c));
    intra::Store(dst + 64 * by + 32, _mm_unpacklo_epi64(b, d));
    intra::Store(dst + 64 * by + 48, _mm_unpackhi_epi64(b, d));
  }
}

inline void IntraSad4x4Setup(IntraSad4x4Context* ctx, const uint8_t* top, const uint8_t* left,
                             const uint8_t* sourceBlock, uint8_t* best) {
  ctx->top = top;
  ctx->left = left;
  ctx->source = _mm_load_si128(reinterpret_cast<const __m128i*>(sourceBlock));
  ctx->best = best;
  ctx->current = _mm_setzero_si128();
}

template <void (*Predict)(uint8_t*, const uint8_t*, const uint8_t*)>
inline uint32_t IntraSad4x4Mode(IntraSad4x4Context* ctx) {
  alignas(16) uint8_t prediction[16];
  Predict(prediction, ctx->top, ctx->left);
  ctx->current = _mm_load_si128(reinterpret_cast<const __m128i*>(prediction));
  const __m128i sad = _mm_sad_epu8(ctx->current, ctx->source);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4));
}

inline uint32_t IntraSad4x4Vertical(IntraSad4x4Context* c) {
  return IntraSad4x4Mode<intra::Vertical<4, 4, uint8_t>>(c);
}
inline uint32_t IntraSad4x4Horizontal(IntraSad4x4Context* c) {
  return IntraSad4x4Mode<intra::Horizontal<4, 4, uint8_t>>(c);
}
inline uint32_t IntraSad4x4DiagDownLeft(IntraSad4x4Context* c) {
  return IntraSad4x4Mode<intra::small::DiagDownLeft>(c);
}
inline uint32_t IntraSad4x4DiagDownRight(IntraSad4x4Context* c) {
  return IntraSad4x4Mode<intra::small::DiagDownRight>(c);
}
inline uint32_t IntraSad4x4VerticalRight(IntraSad4x4Context* c) {
  return IntraSad4x4Mode<intra::small::VerticalRight>(c);
}
inline uint32_t IntraSad4x4HorizontalDown(IntraSad4x4Context* c) {
  return IntraSad4x4Mode<intra::small::HorizontalDown>(c);
}
inline uint32_t IntraSad4x4VerticalLeft(IntraSad4x4Context* c) {
  return IntraSad4x4Mode<intra::small::VerticalLeft>(c);
}
inline uint32_t IntraSad4x4HorizontalUp(IntraSad4x4Context* c) {
  return IntraSad4x4Mode<intra::small::HorizontalUp>(c);
}
inline void IntraSad4x4KeepBest(IntraSad4x4Context* c) {
  _mm_store_si128(reinterpret_cast<__m128i*>(c->best), c->current);
}

// One block of the analysis: the modes set in `modes`, in the analysis order, each kept on a strictly
// lower SAD (see IntraSad4x4Search::searchModes).
inline void SearchIntra4x4Modes(const uint8_t* top, const uint8_t* left, const uint8_t* source, uint8_t* best,
                                uint32_t modes, int64_t* bestCost, int* bestMode) {
  IntraSad4x4Context ctx;
  IntraSad4x4Setup(&ctx, top, left, source, best);
  auto step = [&](int mode, auto kernel) {
    if (!(modes & (1u << mode))) return;
    const int64_t cost = kernel(&ctx);
    if (cost < *bestCost) {
      *bestCost = cost;
      *bestMode = mode;
      IntraSad4x4KeepBest(&ctx);
    }
  };
  step(kINxNVertical, IntraSad4x4Vertical);
  step(kINxNDiagDownLeft, IntraSad4x4DiagDownLeft);
  step(kINxNVerticalLeft, IntraSad4x4VerticalLeft);
  step(kINxNHorizontal, IntraSad4x4Horizontal);
  step(kINxNHorizontalUp, IntraSad4x4HorizontalUp);
  step(kINxNDiagDownRight, IntraSad4x4DiagDownRight);
  step(kINxNVerticalRight, IntraSad4x4VerticalRight);
  step(kINxNHorizontalDown, IntraSad4x4HorizontalDown);
}

// The two sets under their own names. Both are the code above: the SSE set compiled for SSE2
// (names ending in Sse), the AVX set compiled for AVX (names ending in Avx).
#if defined(__AVX__)
inline constexpr auto& PackSource4x4BlocksAvx = PackSource4x4Blocks;
inline constexpr auto& IntraSad4x4SetupAvx = IntraSad4x4Setup;
inline constexpr auto& IntraSad4x4VerticalAvx = IntraSad4x4Vertical;
inline constexpr auto& IntraSad4x4HorizontalAvx = IntraSad4x4Horizontal;
inline constexpr auto& IntraSad4x4DiagDownLeftAvx = IntraSad4x4DiagDownLeft;
inline constexpr auto& IntraSad4x4DiagDownRightAvx = IntraSad4x4DiagDownRight;
inline constexpr auto& IntraSad4x4VerticalRightAvx = IntraSad4x4VerticalRight;
inline constexpr auto& IntraSad4x4HorizontalDownAvx = IntraSad4x4HorizontalDown;
inline constexpr auto& IntraSad4x4VerticalLeftAvx = IntraSad4x4VerticalLeft;
inline constexpr auto& IntraSad4x4HorizontalUpAvx = IntraSad4x4HorizontalUp;
inline constexpr auto& IntraSad4x4KeepBestAvx = IntraSad4x4KeepBest;
inline constexpr auto& SearchIntra4x4ModesAvx = SearchIntra4x4Modes;
#else
inline constexpr auto& PackSource4x4BlocksSse = PackSource4x4Blocks;
inline constexpr auto& IntraSad4x4SetupSse = IntraSad4x4Setup;
inline constexpr auto& IntraSad4x4VerticalSse = IntraSad4x4Vertical;
inline constexpr auto& IntraSad4x4HorizontalSse = IntraSad4x4Horizontal;
inline constexpr auto& IntraSad4x4DiagDownLeftSse = IntraSad4x4DiagDownLeft;
inline constexpr auto& IntraSad4x4DiagDownRightSse = IntraSad4x4DiagDownRight;
inline constexpr auto& IntraSad4x4VerticalRightSse = IntraSad4x4VerticalRight;
inline constexpr auto& IntraSad4x4HorizontalDownSse = IntraSad4x4HorizontalDown;
inline constexpr auto& IntraSad4x4VerticalLeftSse = IntraSad4x4VerticalLeft;
inline constexpr auto& IntraSad4x4HorizontalUpSse = IntraSad4x4HorizontalUp;
inline constexpr auto& IntraSad4x4KeepBestSse = IntraSad4x4KeepBest;
inline constexpr auto& SearchIntra4x4ModesSse = SearchIntra4x4Modes;
#endif

}  // namespace tvh::transform::TV_SIMD_TIER
