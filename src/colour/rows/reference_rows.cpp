/*
 * Finds the scalar row kernels for a pair of pixel formats or for an operation index, and attaches
 * printable names to some of them. A format pair is tried against a short list of plain copies,
 * then against the repacking, XYZ and matrix families in turn, and the first family with a generic
 * or fixed kernel wins. Results of the last two families pass through a name table, keyed by
 * source and destination. An operation index is sorted by ranges to the copy, the scaler, the
 * effects or the plane operations. Nothing is cached or changed between calls, so each lookup
 * depends on its arguments alone.
 */
#include "colour/rows/reference_rows.h"

#include <cstring>

namespace tvh::colour {

// Copies count bytes, not samples, unlike LineCopyRow, which multiplies by the sample size. Only
// the first line of dst and src is touched, and the two must not overlap, as memcpy requires. The
// parameter block is ignored.
void PlaneCopyRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // A negative count would become a huge size once cast to size_t, so it is turned away along with
  // 0.
  if (count > 0) std::memcpy(dst[0], src[0], size_t(count));
}

namespace {

// The names of the colour-matrix rows between RGB and Y'CbCr, of the Y32F rows and of the rows
// from RGB into X'Y'Z', by precision; the repacking families name their rows themselves.
struct PairNames {
  // The key is ordered: each direction of a conversion has an entry of its own.
  uint32_t src, dst;
  // Null in entries whose pair has a single, generic row; there only the last name is set. The
  // other entries name a fixed and a floating row and leave the generic name null.
  const char* fixed;
  const char* floating;
  const char* generic;
};

// Searched from front to back by Named. An entry supplies names only and does not make a
// conversion available; a kernel whose pair is absent here still works but keeps a null name. The
// names are string literals, so the pointers handed out stay valid for the whole run.
constexpr PairNames kMatrixRowNames[] = {
    {kVUYA, kBGRA, "RowConvert_VUYA_to_BGRA_RefFixed", "RowConvert_VUYA_to_BGRA_RefFloat", nullptr},
    {kVUYA, kARGB, "RowConvert_VUYA_to_ARGB_RefFixed", "RowConvert_VUYA_to_ARGB_RefFloat", nullptr},
    {kAYUV, kBGRA, "RowConvert_AYUV_to_BGRA_RefFixed", "RowConvert_AYUV_to_BGRA_RefFloat", nullptr},
    {kAYUV, kARGB, "RowConvert_AYUV_to_ARGB_RefFixed", "RowConvert_AYUV_to_ARGB_RefFloat", nullptr},
    {kI444, kBGRA, "RowConvert_I444_to_BGRA_RefFixed", "RowConvert_I444_to_BGRA_RefFloat", nullptr},
    {kI444, kARGB, "RowConvert_I444_to_ARGB_RefFixed", "RowConvert_I444_to_ARGB_RefFloat", nullptr},
    {kI444, kR555, "RowConvert_I444_to_R555_RefFixed", "RowConvert_I444_to_R555_RefFloat", nullptr},
    {kI444, kR565, "RowConvert_I444_to_R565_RefFixed", "RowConvert_I444_to_R565_RefFloat", nullptr},
    {kI444, kRGB3, "RowConvert_I444_to_RGB3_RefFixed", "RowConvert_I444_to_RGB3_RefFloat", nullptr},
    {kI444, kBGR3, "RowConvert_I444_to_BGR3_RefFixed", "RowConvert_I444_to_BGR3_RefFloat", nullptr},
    {kI444, kBGR4, "RowConvert_I444_to_BGR4_RefFixed", "RowConvert_I444_to_BGR4_RefFloat", nullptr},
    {kI444, kR24P, "RowConvert_I444_to_R24P_RefFixed", "RowConvert_I444_to_R24P_RefFloat", nullptr},
    {kI444, kY32F, nullptr, nullptr, "RowConvert_I444_to_Y32F_Ref"},
    {kI444, kB32F, "RowConvert_I444_to_B32F_RefFixed", "RowConvert_I444_to_B32F_RefFloat", nullptr},
    {kI444, kRGBA, "RowConvert_I444_to_RGBA_RefFixed", "RowConvert_I444_to_RGBA_RefFloat", nullptr},
    {kW409, kY32F, nullptr, nullptr, "RowConvert_W409_to_Y32F_Ref"},
    {kW409, kR27P, "RowConvert_W409_to_R27P_RefFixed", "RowConvert_W409_to_R27P_RefFloat", nullptr},
    {kW410, kY32F, nullptr, nullptr, "RowConvert_W410_to_Y32F_Ref"},
    {kW410, kR30P, "RowConvert_W410_to_R30P_RefFixed", "RowConvert_W410_to_R30P_RefFloat", nullptr},
    {kW410, kDPX10, "RowConvert_W410_to_DPX10_RefFixed", "RowConvert_W410_to_DPX10_RefFloat", nullptr},
    {kW411, kY32F, nullptr, nullptr, "RowConvert_W411_to_Y32F_Ref"},
    {kW411, kR33P, "RowConvert_W411_to_R33P_RefFixed", "RowConvert_W411_to_R33P_RefFloat", nullptr},
    {kW412, kY32F, nullptr, nullptr, "RowConvert_W412_to_Y32F_Ref"},
    {kW412, kR36P, "RowConvert_W412_to_R36P_RefFixed", "RowConvert_W412_to_R36P_RefFloat", nullptr},
    {kW416, kR48P, "RowConvert_W416_to_R48P_RefFixed", "RowConvert_W416_to_R48P_RefFloat", nullptr},
    {kW416, kY32F, nullptr, nullptr, "RowConvert_W416_to_Y32F_Ref"},
    {kBGRA, kVUYA, "RowConvert_BGRA_to_VUYA_RefFixed", "RowConvert_BGRA_to_VUYA_RefFloat", nullptr},
    {kBGRA, kAYUV, "RowConvert_BGRA_to_AYUV_RefFixed", "RowConvert_BGRA_to_AYUV_RefFloat", nullptr},
    {kBGRA, kI444, "RowConvert_BGRA_to_I444_RefFixed", "RowConvert_BGRA_to_I444_RefFloat", nullptr},
    {kBGRA, kPXY8, "RowConvert_BGRA_to_PXY8_RefFixed", "RowConvert_BGRA_to_PXY8_RefFloat", nullptr},
    {kARGB, kVUYA, "RowConvert_ARGB_to_VUYA_RefFixed", "RowConvert_ARGB_to_VUYA_RefFloat", nullptr},
    {kARGB, kAYUV, "RowConvert_ARGB_to_AYUV_RefFixed", "RowConvert_ARGB_to_AYUV_RefFloat", nullptr},
    {kARGB, kI444, "RowConvert_ARGB_to_I444_RefFixed", "RowConvert_ARGB_to_I444_RefFloat", nullptr},
    {kARGB, kPXY8, "RowConvert_ARGB_to_PXY8_RefFixed", "RowConvert_ARGB_to_PXY8_RefFloat", nullptr},
    {kR555, kI444, "RowConvert_R555_to_I444_RefFixed", "RowConvert_R555_to_I444_RefFloat", nullptr},
    {kR555, kPXY8, "RowConvert_R555_to_PXY8_RefFixed", "RowConvert_R555_to_PXY8_RefFloat", nullptr},
    {kR565, kI444, "RowConvert_R565_to_I444_RefFixed", "RowConvert_R565_to_I444_RefFloat", nullptr},
    {kR565, kPXY8, "RowConvert_R565_to_PXY8_RefFixed", "RowConvert_R565_to_PXY8_RefFloat", nullptr},
    {kRGB3, kI444, "RowConvert_RGB3_to_I444_RefFixed", "RowConvert_RGB3_to_I444_RefFloat", nullptr},
    {kRGB3, kPXY8, "RowConvert_RGB3_to_PXY8_RefFixed", "RowConvert_RGB3_to_PXY8_RefFloat", nullptr},
    {kBGR3, kI444, "RowConvert_BGR3_to_I444_RefFixed", "RowConvert_BGR3_to_I444_RefFloat", nullptr},
    {kBGR3, kXYZ8, "RowConvert_BGR3_to_XYZ8_RefFixed", "RowConvert_BGR3_to_XYZ8_RefFloat", nullptr},
    {kBGR3, kPXY8, "RowConvert_BGR3_to_PXY8_RefFixed", "RowConvert_BGR3_to_PXY8_RefFloat", nullptr},
    {kBGR4, kI444, "RowConvert_BGR4_to_I444_RefFixed", "RowConvert_BGR4_to_I444_RefFloat", nullptr},
    {kBGR4, kPXY8, "RowConvert_BGR4_to_PXY8_RefFixed", "RowConvert_BGR4_to_PXY8_RefFloat", nullptr},
    {kR24P, kI444, "RowConvert_R24P_to_I444_RefFixed", "RowConvert_R24P_to_I444_RefFloat", nullptr},
    {kR24P, kXYZ8, "RowConvert_R24P_to_XYZ8_RefFixed", "RowConvert_R24P_to_XYZ8_RefFloat", nullptr},
    {kR24P, kPXY8, "RowConvert_R24P_to_PXY8_RefFixed", "RowConvert_R24P_to_PXY8_RefFloat", nullptr},
    {kR48P, kW416, "RowConvert_R48P_to_W416_RefFixed", "RowConvert_R48P_to_W416_RefFloat", nullptr},
    {kR48P, kPXY16, "RowConvert_R48P_to_PXY16_RefFixed", "RowConvert_R48P_to_PXY16_RefFloat", nullptr},
    {kY32F, kI444, nullptr, nullptr, "RowConvert_Y32F_to_I444_Ref"},
    {kY32F, kW409, nullptr, nullptr, "RowConvert_Y32F_to_W409_Ref"},
    {kY32F, kW410, nullptr, nullptr, "RowConvert_Y32F_to_W410_Ref"},
    {kY32F, kW411, nullptr, nullptr, "RowConvert_Y32F_to_W411_Ref"},
    {kY32F, kW412, nullptr, nullptr, "RowConvert_Y32F_to_W412_Ref"},
    {kY32F, kW416, nullptr, nullptr, "RowConvert_Y32F_to_W416_Ref"},
    {kY32F, kW414, nullptr, nullptr, "RowConvert_Y32F_to_W414_Ref"},
    {kY32F, kW413, nullptr, nullptr, "RowConvert_Y32F_to_W413_Ref"},
    {kY32F, kW415, nullptr, nullptr, "RowConvert_Y32F_to_W415_Ref"},
    {kB32F, kI444, "RowConvert_B32F_to_I444_RefFixed", "RowConvert_B32F_to_I444_RefFloat", nullptr},
    {kB32F, kPXY8, "RowConvert_B32F_to_PXY8_RefFixed", "RowConvert_B32F_to_PXY8_RefFloat", nullptr},
    {kXYZ8, kPXY8, nullptr, nullptr, "RowConvert_XYZ8_to_PXY8_Ref"},
    {kXYZ12, kPXY12, nullptr, nullptr, "RowConvert_XYZ12_to_PXY12_Ref"},
    {kPXY8, kXYZ8, nullptr, nullptr, "RowConvert_PXY8_to_XYZ8_Ref"},
    {kPXY12, kXYZ12, nullptr, nullptr, "RowConvert_PXY12_to_XYZ12_Ref"},
    {kR27P, kW409, "RowConvert_R27P_to_W409_RefFixed", "RowConvert_R27P_to_W409_RefFloat", nullptr},
    {kR27P, kPXY9, "RowConvert_R27P_to_PXY9_RefFixed", "RowConvert_R27P_to_PXY9_RefFloat", nullptr},
    {kR30P, kW410, "RowConvert_R30P_to_W410_RefFixed", "RowConvert_R30P_to_W410_RefFloat", nullptr},
    {kR30P, kPXY10, "RowConvert_R30P_to_PXY10_RefFixed", "RowConvert_R30P_to_PXY10_RefFloat", nullptr},
    {kR33P, kW411, "RowConvert_R33P_to_W411_RefFixed", "RowConvert_R33P_to_W411_RefFloat", nullptr},
    {kR33P, kPXY11, "RowConvert_R33P_to_PXY11_RefFixed", "RowConvert_R33P_to_PXY11_RefFloat", nullptr},
    {kR36P, kW412, "RowConvert_R36P_to_W412_RefFixed", "RowConvert_R36P_to_W412_RefFloat", nullptr},
    {kR36P, kPXY12, "RowConvert_R36P_to_PXY12_RefFixed", "RowConvert_R36P_to_PXY12_RefFloat", nullptr},
    {kRGBA, kI444, "RowConvert_RGBA_to_I444_RefFixed", "RowConvert_RGBA_to_I444_RefFloat", nullptr},
    {kDPX10, kW410, "RowConvert_DPX10_to_W410_RefFixed", "RowConvert_DPX10_to_W410_RefFloat", nullptr},
    {kR42P, kW414, "RowConvert_R42P_to_W414_RefFixed", "RowConvert_R42P_to_W414_RefFloat", nullptr},
    {kR42P, kPXY14, "RowConvert_R42P_to_PXY14_RefFixed", "RowConvert_R42P_to_PXY14_RefFloat", nullptr},
    {kW414, kY32F, nullptr, nullptr, "RowConvert_W414_to_Y32F_Ref"},
    {kW414, kR42P, "RowConvert_W414_to_R42P_RefFixed", "RowConvert_W414_to_R42P_RefFloat", nullptr},
    {kW413, kY32F, nullptr, nullptr, "RowConvert_W413_to_Y32F_Ref"},
    {kW413, kR39P, "RowConvert_W413_to_R39P_RefFixed", "RowConvert_W413_to_R39P_RefFloat", nullptr},
    {kR39P, kW413, "RowConvert_R39P_to_W413_RefFixed", "RowConvert_R39P_to_W413_RefFloat", nullptr},
    {kR39P, kPXY13, "RowConvert_R39P_to_PXY13_RefFixed", "RowConvert_R39P_to_PXY13_RefFloat", nullptr},
    {kW415, kY32F, nullptr, nullptr, "RowConvert_W415_to_Y32F_Ref"},
    {kW415, kR45P, "RowConvert_W415_to_R45P_RefFixed", "RowConvert_W415_to_R45P_RefFloat", nullptr},
    {kR45P, kW415, "RowConvert_R45P_to_W415_RefFixed", "RowConvert_R45P_to_W415_RefFloat", nullptr},
    {kR45P, kPXY15, "RowConvert_R45P_to_PXY15_RefFixed", "RowConvert_R45P_to_PXY15_RefFloat", nullptr},
};

// Works on its own copy of rows and returns it with the missing names filled in; the kernels
// themselves are not altered. If the pair is not in the table, the copy comes back as it was.
ReferenceRows Named(ReferenceRows rows, uint32_t src, uint32_t dst) {
  for (const PairNames& names : kMatrixRowNames) {
    // Both codes must match. The loop does not stop at a match, but a later entry for the same
    // pair could not replace a name already set.
    if (names.src != src || names.dst != dst) continue;
    // A name is given only to a kernel that exists and has none yet. For BGRA to VUYA with a fixed
    // kernel but no floating one, fixedName is set and floatName stays null, although the table
    // holds both strings. Callers can thus take a non-null name from here as a sign that the
    // kernel is there.
    if (rows.fixed && !rows.fixedName) rows.fixedName = names.fixed;
    if (rows.floating && !rows.floatName) rows.floatName = names.floating;
    if (rows.generic && !rows.genericName) rows.genericName = names.generic;
  }
  return rows;
}

}  // namespace

// The order of the steps decides which kernel serves a pair that more than one family knows, so
// moving a family can change the result without any error.
ReferenceRows FindReferenceRows(uint32_t src, uint32_t dst) {
  // These formats keep their samples in the high bits of 16-bit words, so a 16-bit line can stand
  // as a 10-bit one unchanged. The low six bits are carried along, not cleared. Only the direction
  // towards 10 bits is listed; the reverse pairs go on to the families below.
  const bool copyPair =
      (src == kY216 && dst == kY210) || (src == kP216 && dst == kP210) || (src == kP016 && dst == kP010);
  if (copyPair) {
    ReferenceRows rows;
    // The name stays null for these pairs, as they do not pass through Named.
    rows.generic = PlaneCopyRow;
    return rows;
  }
  ReferenceRows rows = FindYuvRepackRows(src, dst);
  // A family counts as a hit if it has a generic or a fixed kernel. One that returned only a
  // floating kernel would be passed over and its result overwritten by the next lookup.
  if (rows.generic || rows.fixed) return rows;
  rows = FindRgbRepackRows(src, dst);
  if (rows.generic || rows.fixed) return rows;
  rows = FindXyzRows(src, dst);
  // Named is needed from here on, because the XYZ and matrix rows take their names from the table
  // above.
  if (rows.generic || rows.fixed) return Named(rows, src, dst);
  // The last resort has no test: what the matrix family returns goes to the caller, and if it
  // holds no kernels, Named adds no names either.
  return Named(FindMatrixRows(src, dst), src, dst);
}

// Sorts an index by comparing it with the operation constants, so the values between the ends of
// each range must belong to that group. Renumbering the constants can silently send an index to
// the wrong family.
ReferenceRows FindOperationRows(int index) {
  if (index == kOpPlaneCopy) {
    ReferenceRows rows;
    rows.generic = PlaneCopyRow;
    return rows;
  }
  // Both ends belong to the range. ScalerRow receives the index itself, not its distance from the
  // start of the range, and its kernel goes into the generic slot without a name.
  if (index >= kOpScaleV8 && index <= kOpScaleH16) {
    ReferenceRows rows;
    rows.generic = ScalerRow(index);
    return rows;
  }
  if (index >= kOpMatrix8 && index <= kOpOverlay16) return FindEffectRows(index);
  // Whatever is left goes to the switch of the plane operations, which answers an unknown index
  // with null kernels.
  return FindPlaneOperationRows(index);
}

}  // namespace tvh::colour
