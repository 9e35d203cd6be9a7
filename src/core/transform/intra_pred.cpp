/*
 * Fills an IntraPredKernels table in layers. The reference installer writes a scalar function into
 * each prediction and filter slot, wrapping the 16-bit ones where the slot type carries a sample
 * maximum. InitIntraPredKernels then lays SSE2, SSSE3 and AVX over that base in rising order, so a
 * later tier replaces what an earlier one put in the same slot. Last it picks the fused search
 * sets, which stay null without SSSE3.
 */
#include "core/transform/intra_pred.h"

#include "core/transform/intra_pred_ref.h"

namespace tvh::transform {
namespace {

// 16-bit members take the sample maximum; only the Plane members use it.
template <void (*Fn)(uint16_t*, const uint16_t*, const uint16_t*)>
void High(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t) {
  Fn(dst, top, left);
}

// Fixes the maximum at 255, so the plane predictor fits the three-argument IntraPredFn slots.
template <int W, int H>
void Plane8(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  ref::PredPlane<W, H>(dst, top, left, 255);
}
template <int W, int H>
void PlaneHigh(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum) {
  ref::PredPlane<W, H>(dst, top, left, static_cast<int>(maximum));
}

}  // namespace

void InstallIntraPredReference(IntraPredKernels* k) {
  using namespace ref;
  k->IntraPred16x16[kI16Vertical] = PredVertical<16, uint8_t>;
  k->IntraPred16x16[kI16Horizontal] = PredHorizontal<16, uint8_t>;
  k->IntraPred16x16[kI16Dc] = PredDc<16, uint8_t>;
  k->IntraPred16x16[kI16Plane] = Plane8<16, 16>;
  // The slot type has a fourth parameter, so the three-argument predictors go in through High,
  // which drops the maximum. PlaneHigh passes it on for clipping.
  k->IntraPred16x16High[kI16Vertical] = High<PredVertical<16, uint16_t>>;
  k->IntraPred16x16High[kI16Horizontal] = High<PredHorizontal<16, uint16_t>>;
  k->IntraPred16x16High[kI16Dc] = High<PredDc<16, uint16_t>>;
  k->IntraPred16x16High[kI16Plane] = PlaneHigh<16, 16>;

  k->IntraFilterRefs8x8 = FilterRefs8x8<uint8_t>;
  k->IntraFilterRefs8x8High = FilterRefs8x8<uint16_t>;

  // Row 0 holds the 8x8 members and row 1 the 4x4 ones. The columns must follow IntraNxNMode,
  // since the loop below copies by index: nxn8[1][3] becomes IntraPred4x4[kINxNDiagDownLeft].
  IntraPredFn nxn8[2][9] = {
      {PredVertical<8, uint8_t>, PredHorizontal<8, uint8_t>, PredDc<8, uint8_t>, PredDiagDownLeft<8, uint8_t>,
       PredDiagDownRight<8, uint8_t>, PredVerticalRight<8, uint8_t>, PredHorizontalDown<8, uint8_t>,
       PredVerticalLeft<8, uint8_t>, PredHorizontalUp<8, uint8_t>},
      {PredVertical<4, uint8_t>, PredHorizontal<4, uint8_t>, PredDc<4, uint8_t>, PredDiagDownLeft<4, uint8_t>,
       PredDiagDownRight<4, uint8_t>, PredVerticalRight<4, uint8_t>, PredHorizontalDown<4, uint8_t>,
       PredVerticalLeft<4, uint8_t>, PredHorizontalUp<4, uint8_t>}};
  IntraPredHighFn nxnHigh[2][9] = {
      {High<PredVertical<8, uint16_t>>, High<PredHorizontal<8, uint16_t>>, High<PredDc<8, uint16_t>>,
       High<PredDiagDownLeft<8, uint16_t>>, High<PredDiagDownRight<8, uint16_t>>,
       High<PredVerticalRight<8, uint16_t>>, High<PredHorizontalDown<8, uint16_t>>,
       High<PredVerticalLeft<8, uint16_t>>, High<PredHorizontalUp<8, uint16_t>>},
      {High<PredVertical<4, uint16_t>>, High<PredHorizontal<4, uint16_t>>, High<PredDc<4, uint16_t>>,
       High<PredDiagDownLeft<4, uint16_t>>, High<PredDiagDownRight<4, uint16_t>>,
       High<PredVerticalRight<4, uint16_t>>, High<PredHorizontalDown<4, uint16_t>>,
       High<PredVerticalLeft<4, uint16_t>>, High<PredHorizontalUp<4, uint16_t>>}};
  for (int m = 0; m < 9; ++m) {
    k->IntraPred8x8[m] = nxn8[0][m];
    k->IntraPred4x4[m] = nxn8[1][m];
    k->IntraPred8x8High[m] = nxnHigh[0][m];
    k->IntraPred4x4High[m] = nxnHigh[1][m];
  }
  // The arrays have ten entries for nine modes, and these members have no default initializer, so
  // the spare entry is cleared by hand.
  k->IntraPred8x8[9] = k->IntraPred4x4[9] = nullptr;
  k->IntraPred8x8High[9] = k->IntraPred4x4High[9] = nullptr;

  // Chroma order is Dc, Horizontal, Vertical, Plane, unlike the 16x16 order, which starts with
  // Vertical. Entry 0 is null because DC goes through `dc`.
  k->IntraPredChroma420 = {
      PredChromaDc<8, uint8_t>,
      {nullptr, PredChromaHorizontal<8, 8, uint8_t>, PredChromaVertical<8, 8, uint8_t>, Plane8<8, 8>}};
  k->IntraPredChroma422 = {
      PredChromaDc<16, uint8_t>,
      {nullptr, PredChromaHorizontal<8, 16, uint8_t>, PredChromaVertical<8, 16, uint8_t>, Plane8<8, 16>}};
  // The DC member needs no High wrapper, because its slot type has no maximum parameter.
  k->IntraPredChroma420High = {PredChromaDc<8, uint16_t>,
                               {nullptr, High<PredChromaHorizontal<8, 8, uint16_t>>,
                                High<PredChromaVertical<8, 8, uint16_t>>, PlaneHigh<8, 8>}};
  k->IntraPredChroma422High = {PredChromaDc<16, uint16_t>,
                               {nullptr, High<PredChromaHorizontal<8, 16, uint16_t>>,
                                High<PredChromaVertical<8, 16, uint16_t>>, PlaneHigh<8, 16>}};
  // Chroma of 4:4:4 is predicted as 16x16 blocks, so these slots copy the 16x16 pointers set above
  // and must come after them. Being copies, they do not change when a later tier replaces
  // IntraPred16x16.
  k->IntraPredChroma444 = {PredChroma444Dc<uint8_t>,
                           {nullptr, k->IntraPred16x16[kI16Horizontal], k->IntraPred16x16[kI16Vertical],
                            k->IntraPred16x16[kI16Plane]}};
  k->IntraPredChroma444High = {PredChroma444Dc<uint16_t>,
                               {nullptr, k->IntraPred16x16High[kI16Horizontal],
                                k->IntraPred16x16High[kI16Vertical], k->IntraPred16x16High[kI16Plane]}};
}

void InitIntraPredKernels(IntraPredKernels* kernels, const CpuFeatures* features) {
  InstallIntraPredReference(kernels);
  // The order decides the result: with all three features, a slot that each tier writes ends with
  // the AVX member.
  if (cpu_features_has(features, CPU_SSE2)) InstallIntraPredSse2(kernels);
  if (cpu_features_has(features, CPU_SSSE3)) InstallIntraPredSsse3(kernels);
  if (cpu_features_has(features, CPU_AVX)) InstallIntraPredAvx(kernels);
  kernels->sad4x4Search = nullptr;
  kernels->search8x8 = nullptr;
  kernels->chroma420Search = nullptr;
  kernels->search16x16 = nullptr;
  // With SSSE3 and AVX but no AVX2, the first three pointers name the AVX sets and search16x16
  // stays null.
  if (cpu_features_has(features, CPU_SSSE3)) {
    const bool avx = cpu_features_has(features, CPU_AVX);
    kernels->sad4x4Search = avx ? &IntraSad4x4SearchAvx() : &IntraSad4x4SearchSse();
    kernels->search8x8 = avx ? &IntraSearch8x8Avx() : &IntraSearch8x8Sse();
    kernels->chroma420Search = avx ? &IntraChromaSearch420Avx() : &IntraChromaSearch420Sse();
    if (cpu_features_has(features, CPU_AVX2)) {
      kernels->sad4x4Search = &IntraSad4x4SearchAvx2();
      kernels->search8x8 = &IntraSearch8x8Avx2();
      kernels->chroma420Search = &IntraChromaSearch420Avx2();
      kernels->search16x16 = &IntraSearch16x16Avx2();
    }
  }
}

}  // namespace tvh::transform
