// Lookup of the reference row kernels of every conversion record and operation record.
#pragma once

#include <cstdint>

#include "colour/formats/conversion_records.h"

namespace tvh::colour {

// The reference rows of one record, by precision, and their names: a pair's rows bear the
// stem RowConvert_<source>_to_<destination> with the tag Ref, RefFixed or RefFloat.
struct ReferenceRows {
  RowKernel fixed = nullptr;
  RowKernel floating = nullptr;
  RowKernel generic = nullptr;
  const char* fixedName = nullptr;
  const char* floatName = nullptr;
  const char* genericName = nullptr;
};

ReferenceRows FindReferenceRows(uint32_t src, uint32_t dst);
ReferenceRows FindOperationRows(int index);

// Families, each defined in its own file.
ReferenceRows FindYuvRepackRows(uint32_t src, uint32_t dst);
ReferenceRows FindRgbRepackRows(uint32_t src, uint32_t dst);
ReferenceRows FindMatrixRows(uint32_t src, uint32_t dst);
ReferenceRows FindXyzRows(uint32_t src, uint32_t dst);
ReferenceRows FindPlaneOperationRows(int index);

RowKernel ScalerRow(int index);
ReferenceRows FindEffectRows(int index);

void PlaneCopyRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*);

}  // namespace tvh::colour
