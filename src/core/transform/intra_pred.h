// Intra prediction kernels (H.264 clause 8.3) and the per-instance table that reaches them.
//
// The kernels know nothing of neighbour availability: the caller prepares `top` (row above, the
// corner at index -1) and `left` (column to the left, the same corner at index -1) so that the
// plain formulas give the standard's result, and calls only modes the standard allows. Each kernel
// writes one packed block whose row stride is its width.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

namespace tvh::transform {

using IntraPredFn = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left);
using IntraPredHighFn = void (*)(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
// Chroma DC members: the caller computes one DC value per 4x4 block. 4:2:0: dcSecond = dcFirst + 2,
// rows 0-3 take dcFirst[0..1], rows 4-7 dcSecond[0..1]. 4:2:2: dcFirst is the left column of
// blocks top to bottom, dcSecond = dcFirst + 4 the right column.
using IntraPredChromaDcFn = void (*)(uint8_t* dst, const uint8_t* dcFirst, const uint8_t* dcSecond);
using IntraPredChromaDcHighFn = void (*)(uint16_t* dst, const uint16_t* dcFirst, const uint16_t* dcSecond);
// The 8x8 reference-sample filter of clause 8.3.2.2.1, in place; each flag is 0 or -1.
using IntraFilterRefsFn = void (*)(uint8_t* top, uint8_t* left, int32_t cornerAvailable, int32_t topAvailable,
                                   int32_t leftAvailable);
using IntraFilterRefsHighFn = void (*)(uint16_t* top, uint16_t* left, int32_t cornerAvailable,
                                       int32_t topAvailable, int32_t leftAvailable);

// Mode orders of the standard: Intra16x16PredMode, Intra8x8PredMode / Intra4x4PredMode,
// intra_chroma_pred_mode.
enum Intra16x16Mode { kI16Vertical, kI16Horizontal, kI16Dc, kI16Plane };
enum IntraNxNMode {
  kINxNVertical,
  kINxNHorizontal,
  kINxNDc,
  kINxNDiagDownLeft,
  kINxNDiagDownRight,
  kINxNVerticalRight,
  kINxNHorizontalDown,
  kINxNVerticalLeft,
  kINxNHorizontalUp
};
enum IntraChromaMode { kChromaDc, kChromaHorizontal, kChromaVertical, kChromaPlane };
// The directional Intra 8x8 / 4x4 modes (bit 1 << mode) by the sides they read: the row above (with
// the above right), the left column, or both with the corner.
inline constexpr uint32_t kINxNModesFromTop =
    1u << kINxNVertical | 1u << kINxNDiagDownLeft | 1u << kINxNVerticalLeft;
inline constexpr uint32_t kINxNModesFromLeft = 1u << kINxNHorizontal | 1u << kINxNHorizontalUp;
inline constexpr uint32_t kINxNModesFromBoth =
    1u << kINxNDiagDownRight | 1u << kINxNVerticalRight | 1u << kINxNHorizontalDown;

// One table per kind of block. Chroma tables hold the Dc member separately, since it takes DC
// values in place of neighbours; their entry 0 (Dc) of `modes` is null.
struct IntraChromaTable {
  IntraPredChromaDcFn dc;
  IntraPredFn modes[4];  // [kChromaHorizontal..kChromaPlane]
};
struct IntraChromaHighTable {
  IntraPredChromaDcHighFn dc;
  IntraPredHighFn modes[4];
};
struct IntraChroma444Table {
  void (*dc)(uint8_t* dst, const uint8_t* dc16);  // dc16[4 * blockColumn + blockRow]
  IntraPredFn modes[4];
};
struct IntraChroma444HighTable {
  void (*dc)(uint16_t* dst, const uint16_t* dc16);
  IntraPredHighFn modes[4];
};

// What the mode search of one block chooses, returned in registers.
struct IntraBlockChoice {
  int64_t cost;
  int32_t mode;
};
using IntraBlockSearchFn = IntraBlockChoice (*)(const uint8_t* top, const uint8_t* left,
                                                const uint8_t* source, uint8_t* best, uint32_t modes,
                                                int sides, int mpm, int64_t bonus);

// The fused Intra_4x4 predict-and-measure search of one vector tier, 8-bit samples.
struct IntraSad4x4Search {
  // The 16x16 source (stride 16) as sixteen packed 4x4 blocks, block i (raster) at dst + 16 i; both
  // 16-byte aligned.
  void (*packSource)(uint8_t* dst, const uint8_t* src);
  // The mode search of one block, as the general route of the analysis runs it: DC first, from the
  // sides that `sides` marks (bit 0 above, bit 1 left; neither gives 128), its SAD less `bonus` when
  // `mpm` (the most probable mode) is DC; then `mpm` when it is another mode set in `modes`, its SAD
  // less `bonus`, kept on a cost not above the best; then the other modes set in `modes` (bit
  // 1 << Intra4x4PredMode) in the order Vertical, DiagDownLeft, VerticalLeft, Horizontal, HorizontalUp,
  // DiagDownRight, VerticalRight, HorizontalDown, each kept on a strictly lower SAD. Returns the best
  // cost and mode and stores the best prediction into `best` (16-byte aligned). `top` and `left` as
  // for the kernels; `source` the packed block, aligned.
  IntraBlockSearchFn searchBlock;
  // The same search measured by the 4x4 SATD (the SatdPacked4x4 sum) in place of the SAD.
  IntraBlockSearchFn searchBlockSatd;
};
const IntraSad4x4Search& IntraSad4x4SearchSse();
const IntraSad4x4Search& IntraSad4x4SearchAvx();
const IntraSad4x4Search& IntraSad4x4SearchAvx2();

// The fused Intra_8x8 predict-and-measure search of one vector tier, 8-bit samples: one block's whole
// mode search as IntraSad4x4Search::searchBlock runs a 4x4 block, on the filtered neighbours (`top`
// 16 samples and `left` 8, the corner at index -1 of both) and the packed 8x8 source; `best` and
// `source` 16-byte aligned. By SAD, or by the 8x8 SATD (the SatdPacked8x8 sum).
struct IntraSearch8x8 {
  IntraBlockSearchFn searchBlock;
  IntraBlockSearchFn searchBlockSatd;
};
const IntraSearch8x8& IntraSearch8x8Sse();
const IntraSearch8x8& IntraSearch8x8Avx();
const IntraSearch8x8& IntraSearch8x8Avx2();

// The fused 4:2:0 chroma mode search of one vector tier, 8-bit samples, as the analysis runs it: DC
// first, then Horizontal, Vertical and Plane where `modes` has their bit (1 << IntraChromaMode), each
// kept on a strictly lower cost; a mode's cost is the sum over Cb and Cr of the 8x8 SAD, or SATD (the
// SatdPacked8x8 sum) with `searchSatd`. For component c: top[c] (8 samples, the corner at index -1) and
// left[c] (8) the neighbours, dc[c] the DC values of its four blocks in raster order, source[c] the
// packed 8x8 block; its best prediction goes to best[c]. Sources and best 16-byte aligned. Returns the
// mode kept.
struct IntraChromaSearch420 {
  using SearchFn = int (*)(const uint8_t* const top[2], const uint8_t* const left[2],
                           const uint8_t* const dc[2], const uint8_t* const source[2], uint8_t* const best[2],
                           uint32_t modes);
  SearchFn search;
  SearchFn searchSatd;
};
const IntraChromaSearch420& IntraChromaSearch420Sse();
const IntraChromaSearch420& IntraChromaSearch420Avx();
const IntraChromaSearch420& IntraChromaSearch420Avx2();

// The fused Intra 16x16 mode search (AVX2), 8-bit samples, as the analysis runs it: DC first, from the
// sides that `sides` marks (bit 0 above, bit 1 left; neither gives 128), then Vertical, Horizontal and
// Plane where `modes` has their bit (1 << Intra16x16PredMode), each kept on a strictly lower cost; by
// the 16x16 SAD, or by the SATD (the SatdPacked16x16 sum) with `searchSatd`. `top` (16 samples, the
// corner at index -1) and `left` (16, the same corner at -1) the neighbours, `source` the packed 16x16
// block; the best prediction goes to `best`. Returns the cost kept and leaves the mode in `bestMode`.
struct IntraSearch16x16 {
  using SearchFn = uint32_t (*)(const uint8_t* top, const uint8_t* left, const uint8_t* source, uint8_t* best,
                                uint32_t modes, int sides, int* bestMode);
  SearchFn search;
  SearchFn searchSatd;
};
const IntraSearch16x16& IntraSearch16x16Avx2();

struct IntraPredKernels {
  IntraPredFn IntraPred16x16[4];
  IntraPredHighFn IntraPred16x16High[4];
  IntraFilterRefsFn IntraFilterRefs8x8;
  IntraPredFn IntraPred8x8[10];  // entry 9 is null
  IntraFilterRefsHighFn IntraFilterRefs8x8High;
  IntraPredHighFn IntraPred8x8High[10];
  IntraPredFn IntraPred4x4[10];
  IntraPredHighFn IntraPred4x4High[10];
  IntraChromaTable IntraPredChroma420;
  IntraChromaTable IntraPredChroma422;
  IntraChromaHighTable IntraPredChroma420High;
  IntraChromaHighTable IntraPredChroma422High;
  IntraChroma444Table IntraPredChroma444;
  IntraChroma444HighTable IntraPredChroma444High;
  // The fused 4x4 search: the AVX2 set with AVX2, the AVX set with AVX, the SSE set with SSSE3, else
  // null.
  const IntraSad4x4Search* sad4x4Search = nullptr;
  // The fused 8x8 and 4:2:0 chroma searches, installed with the 4x4 one.
  const IntraSearch8x8* search8x8 = nullptr;
  const IntraChromaSearch420* chroma420Search = nullptr;
  // The fused 16x16 search, with AVX2 only.
  const IntraSearch16x16* search16x16 = nullptr;
};

// Fills the table from the reference tier and overlays each vector tier that `features` (the
// detected feature word limited by the CPU level) allows: SSE2, SSSE3, AVX.
void InitIntraPredKernels(IntraPredKernels* kernels, const CpuFeatures* features);

// One tier at a time, for tests and benchmarks: each overlays the slots it brings. Every vector tier
// brings the 16x16, 8x8 (but not the 16-bit 8x8 filter), 4x4 and 4:2:0 slots and the 16-bit 4:2:2
// one; only AVX brings the 8-bit 4:2:2 chroma table; the 4:4:4 tables stay on the reference.
void InstallIntraPredReference(IntraPredKernels* kernels);
void InstallIntraPredSse2(IntraPredKernels* kernels);
void InstallIntraPredSsse3(IntraPredKernels* kernels);
void InstallIntraPredAvx(IntraPredKernels* kernels);

}  // namespace tvh::transform
