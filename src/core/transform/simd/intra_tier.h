// The members of one vector tier of IntraPredKernels.
#pragma once

#include "core/transform/simd/intra_simd.h"

namespace tvh::transform::TV_SIMD_TIER::intra {

// Adapts a three-argument predictor to the four-argument high-depth slot type. The sample maximum
// is accepted and dropped, so this wrapper suits only predictors that need no upper limit. Fn is a
// template argument, which gives every predictor its own plain function whose address fits in a
// table.
template <void (*Fn)(uint16_t*, const uint16_t*, const uint16_t*)>
void High(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t) {
  Fn(dst, top, left);
}
// Binds the limit to 255, the largest 8-bit sample, so that the shared Plane code fits the
// three-argument slot.
template <int W, int H>
void Plane8(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  Plane<W, H>(dst, top, left, 255);
}
// Unlike High, this passes the caller's maximum on to Plane, for example 1023 for 10-bit samples.
template <int W, int H>
void PlaneHigh(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum) {
  Plane<W, H>(dst, top, left, static_cast<int>(maximum));
}

// The position in kModes is the mode number: InstallIntraTier copies entry m to slot m, so
// reordering the list would silently change which predictor a mode runs.
template <int N, typename Sample>
struct NxN {
  static constexpr void (*kModes[9])(Sample*, const Sample*, const Sample*) = {
      Vertical<N, N, Sample>,    Horizontal<N, N, Sample>, Dc<N, Sample>,
      DiagDownLeft<N, Sample>,   DiagDownRight<N, Sample>, VerticalRight<N, Sample>,
      HorizontalDown<N, Sample>, VerticalLeft<N, Sample>,  HorizontalUp<N, Sample>};
};

// Writes slots 0 to 8, so the table needs at least nine entries. The order must match NxN::kModes,
// whose pointers can't be copied here because they lack the maximum parameter.
template <int N>
void InstallHighNxN(IntraPredHighFn* table) {
  table[0] = High<Vertical<N, N, uint16_t>>;
  table[1] = High<Horizontal<N, N, uint16_t>>;
  table[2] = High<Dc<N, uint16_t>>;
  table[3] = High<DiagDownLeft<N, uint16_t>>;
  table[4] = High<DiagDownRight<N, uint16_t>>;
  table[5] = High<VerticalRight<N, uint16_t>>;
  table[6] = High<HorizontalDown<N, uint16_t>>;
  table[7] = High<VerticalLeft<N, uint16_t>>;
  table[8] = High<HorizontalUp<N, uint16_t>>;
}

// The slots every vector tier brings; `withChroma422` adds the 8-bit 4:2:2 chroma table.
inline void InstallIntraTier(IntraPredKernels* k, bool withChroma422) {
  k->IntraPred16x16[kI16Vertical] = Vertical<16, 16, uint8_t>;
  k->IntraPred16x16[kI16Horizontal] = Horizontal<16, 16, uint8_t>;
  k->IntraPred16x16[kI16Dc] = Dc<16, uint8_t>;
  k->IntraPred16x16[kI16Plane] = Plane8<16, 16>;
  k->IntraPred16x16High[kI16Vertical] = High<Vertical<16, 16, uint16_t>>;
  k->IntraPred16x16High[kI16Horizontal] = High<Horizontal<16, 16, uint16_t>>;
  k->IntraPred16x16High[kI16Dc] = High<Dc<16, uint16_t>>;
  // Stored without the High wrapper, since the plane predictor takes the maximum itself.
  k->IntraPred16x16High[kI16Plane] = PlaneHigh16x16;
  k->IntraFilterRefs8x8 = FilterRefs8x8<uint8_t>;
  // This loop must run before the assignments below, which overwrite the directional modes with
  // versions from `small`. Modes not named there keep the generic entry from kModes.
  for (int m = 0; m < 9; ++m) {
    k->IntraPred8x8[m] = NxN<8, uint8_t>::kModes[m];
    k->IntraPred4x4[m] = NxN<4, uint8_t>::kModes[m];
  }
  k->IntraPred4x4[kINxNDiagDownLeft] = small::DiagDownLeft;
  k->IntraPred4x4[kINxNDiagDownRight] = small::DiagDownRight;
  k->IntraPred4x4[kINxNVerticalRight] = small::VerticalRight;
  k->IntraPred4x4[kINxNHorizontalDown] = small::HorizontalDown;
  k->IntraPred4x4[kINxNVerticalLeft] = small::VerticalLeft;
  k->IntraPred4x4[kINxNHorizontalUp] = small::HorizontalUp;
  k->IntraPred8x8[kINxNDiagDownLeft] = small::DiagDownLeft8;
  k->IntraPred8x8[kINxNDiagDownRight] = small::DiagDownRight8;
  k->IntraPred8x8[kINxNVerticalRight] = small::VerticalRight8;
  k->IntraPred8x8[kINxNHorizontalDown] = small::HorizontalDown8;
  k->IntraPred8x8[kINxNVerticalLeft] = small::VerticalLeft8;
  k->IntraPred8x8[kINxNHorizontalUp] = small::HorizontalUp8;
  // The 8x8 high-depth table keeps all nine generic entries, while the 4x4 one has its directional
  // modes replaced next, so this order matters too.
  InstallHighNxN<8>(k->IntraPred8x8High);
  InstallHighNxN<4>(k->IntraPred4x4High);
  k->IntraPred4x4High[kINxNDiagDownLeft] = small::wide::DiagDownLeft;
  k->IntraPred4x4High[kINxNDiagDownRight] = small::wide::DiagDownRight;
  k->IntraPred4x4High[kINxNVerticalRight] = small::wide::VerticalRight;
  k->IntraPred4x4High[kINxNHorizontalDown] = small::wide::HorizontalDown;
  k->IntraPred4x4High[kINxNVerticalLeft] = small::wide::VerticalLeft;
  k->IntraPred4x4High[kINxNHorizontalUp] = small::wide::HorizontalUp;
  // DC sits in a member of its own because it reads two DC source pointers instead of top and
  // left. Entry 0 of the mode array is therefore null and must not be called. Horizontal comes
  // before vertical here, the reverse of the NxN tables.
  k->IntraPredChroma420 = {ChromaDc<8, uint8_t>,
                           {nullptr, Horizontal<8, 8, uint8_t>, Vertical<8, 8, uint8_t>, Plane8<8, 8>}};
  k->IntraPredChroma420High = {
      ChromaDc<8, uint16_t>,
      {nullptr, High<Horizontal<8, 8, uint16_t>>, High<Vertical<8, 8, uint16_t>>, PlaneHighChroma420}};
  // 4:2:2 blocks are 8 wide and 16 high, hence the 16 given to ChromaDc. This high-depth table is
  // installed whatever withChroma422 says.
  k->IntraPredChroma422High = {
      ChromaDc<16, uint16_t>,
      {nullptr, High<Horizontal<8, 16, uint16_t>>, High<Vertical<8, 16, uint16_t>>, PlaneHigh<8, 16>}};
  // When the flag is false the member is left untouched, so it keeps whatever the caller's table
  // already held.
  if (withChroma422)
    k->IntraPredChroma422 = {ChromaDc<16, uint8_t>,
                             {nullptr, Horizontal<8, 16, uint8_t>, Vertical<8, 16, uint8_t>, Plane8<8, 16>}};
}

}  // namespace tvh::transform::TV_SIMD_TIER::intra

namespace tvh::transform::TV_SIMD_TIER::intra {

// This tier's own table, built once, from which its named members are taken.
template <bool kWithChroma422>
const IntraPredKernels& Members() {
  // Initialization of a function-local static runs once even with concurrent first calls. Each
  // value of kWithChroma422 has its own table.
  static const IntraPredKernels members = [] {
    // Zeroing first leaves every slot the tier doesn't install null, so a named member may only
    // refer to a slot that InstallIntraTier fills.
    IntraPredKernels k = {};
    InstallIntraTier(&k, kWithChroma422);
    return k;
  }();
  return members;
}

}  // namespace tvh::transform::TV_SIMD_TIER::intra

// Named members of a tier: the member the tier installs in `slot`. The tier's source defines
// `TierMembers()` (its Members<>()) before it names them.
#define TV_INTRA_PRED(name, slot)                                    \
  void name(uint8_t* dst, const uint8_t* top, const uint8_t* left) { \
    TierMembers().slot(dst, top, left);                              \
  }
// `slot` is pasted after the dot, so it can be an indexed member: IntraPred16x16High[kI16Plane]
// becomes TierMembers().IntraPred16x16High[kI16Plane](dst, top, left, maximum).
#define TV_INTRA_PRED_HIGH(name, slot)                                                    \
  void name(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum) { \
    TierMembers().slot(dst, top, left, maximum);                                          \
  }
#define TV_INTRA_DC(name, slot)                                              \
  void name(uint8_t* dst, const uint8_t* dcFirst, const uint8_t* dcSecond) { \
    TierMembers().slot(dst, dcFirst, dcSecond);                              \
  }
// Takes no maximum even at high depth, matching the ChromaDc entries, which are stored without the
// High wrapper.
#define TV_INTRA_DC_HIGH(name, slot)                                            \
  void name(uint16_t* dst, const uint16_t* dcFirst, const uint16_t* dcSecond) { \
    TierMembers().slot(dst, dcFirst, dcSecond);                                 \
  }
// Both reference pointers are non-const, unlike in the prediction macros, because the filter slot
// takes them as writable.
#define TV_INTRA_FILTER(name, slot)                                                     \
  void name(uint8_t* top, uint8_t* left, int32_t cornerAvailable, int32_t topAvailable, \
            int32_t leftAvailable) {                                                    \
    TierMembers().slot(top, left, cornerAvailable, topAvailable, leftAvailable);        \
  }

// The Plane cores of a tier under their names.
#define TV_INTRA_PLANE_ROWS_16X16(name)                                            \
  void name(uint16_t* dst, const int32_t* rowStart, int32_t c, uint32_t maximum) { \
    TV_SIMD_TIER::intra::FillPlaneRows16x16High(dst, rowStart, c, maximum);        \
  }
// Takes b and a single start value where the 16x16 variant takes an array of row starts.
// TV_SIMD_TIER is expanded where the macro is used, so it must still name the tier there, and the
// qualified name must resolve from that namespace.
#define TV_INTRA_PLANE_ROWS_CHROMA420(name)                                         \
  void name(uint16_t* dst, int32_t b, int32_t start, int32_t c, uint32_t maximum) { \
    TV_SIMD_TIER::intra::FillPlaneRowsChroma420High(dst, b, start, c, maximum);     \
  }
