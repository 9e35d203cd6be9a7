// Whole-plane helpers of the reference management: the mean and mean absolute deviation that the
// explicit weights are estimated from, the weighted copy of a reference plane, and the border padding of
// reconstructed planes. Each works on the frame or on one field (field shift 1: every second line).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatcher.h"
#include "model/plane_geometry.h"

namespace tvh {

// Sum of |x - value| over `count` samples of a row: the kernel tables' SumAbsDeviation. With value 0 it
// is the row's sum.
template <typename Sample>
using RowDeviationFn = uint32_t (*)(const Sample* samples, int32_t value, int32_t count);

// Mean and mean absolute deviation around it over every k-th row of the plane (or field), both rounded.
template <typename Sample>
void GetPlaneDcAndDeviation(const Sample* plane, const PlaneGeometry& geometry, int fieldShift,
                            uint32_t* mean, uint32_t* deviation, int rowStep,
                            RowDeviationFn<Sample> rowDeviation);

// dst = Clip(((src * weight + rounding) >> log2Denominator) + offset) over the whole allocated area of the
// frame or field: the padded margins included, and only the field's own lines for a field. The rows go
// through the tables' WeightSamples kernel, which gives exactly this while the shifted product stays
// within 16 bits, as it does for the explicit weights of up to 10-bit samples.
template <typename Sample, typename Kernels>
void WeightPlane(const Sample* source, Sample* destination, const PlaneGeometry& geometry, int fieldShift,
                 int32_t weight, int32_t offset, int32_t rounding, int32_t log2Denominator, int32_t maxSample,
                 const Kernels& kernels);

// Extends the coded area of a plane into its margins: each row to the left and right with its edge
// sample, then the first and last rows upwards and downwards. With field shift 1 the field's own lines
// are used, so that a field (or a field macroblock of an MBAFF frame) sees its own parity in the border.
template <typename Sample>
void PadPlaneBorders(Sample* origin, const PlaneGeometry& geometry, int fieldShift);

// The same for the lines [firstLine, endLine) of a frame plane: each to the left and right, then the
// margin above when the lines start the plane and the margin below when they end it. Padding the lines
// of a plane in any order of ranges gives what PadPlaneBorders gives.
template <typename Sample>
void PadPlaneLines(Sample* origin, const PlaneGeometry& geometry, int firstLine, int endLine);

}  // namespace tvh
