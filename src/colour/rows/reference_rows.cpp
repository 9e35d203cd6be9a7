#include "colour/rows/reference_rows.h"

#include <cstring>

namespace tvh::colour {

void PlaneCopyRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  if (count > 0) std::memcpy(dst[0], src[0], size_t(count));
}

ReferenceRows FindReferenceRows(uint32_t src, uint32_t dst) {
  const bool copyPair =
      (src == kY216 && dst == kY210) || (src == kP216 && dst == kP210) || (src == kP016 && dst == kP010);
  if (copyPair) {
    ReferenceRows rows;
    rows.generic = PlaneCopyRow;
    return rows;
  }
  ReferenceRows rows = FindYuvRepackRows(src, dst);
  if (rows.generic || rows.fixed) return rows;
  rows = FindRgbRepackRows(src, dst);
  if (rows.generic || rows.fixed) return rows;
  rows = FindXyzRows(src, dst);
  if (rows.generic || rows.fixed) return rows;
  return FindMatrixRows(src, dst);
}

ReferenceRows FindOperationRows(int index) {
  if (index == kOpPlaneCopy) {
    ReferenceRows rows;
    rows.generic = PlaneCopyRow;
    return rows;
  }
  if (index >= kOpScaleV8 && index <= kOpScaleH16) {
    ReferenceRows rows;
    rows.generic = ScalerRow(index);
    return rows;
  }
  if (index >= kOpMatrix8 && index <= kOpOverlay16) return FindEffectRows(index);
  return FindPlaneOperationRows(index);
}

}  // namespace tvh::colour
