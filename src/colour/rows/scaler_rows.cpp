// Reference rows of the polyphase scaler. Sums of 16-bit samples are formed in 64 bits,
// so that a strong reduction cannot wrap a bright area to black.
#include "colour/rows/scaler_rows.h"

#include "colour/rows/reference_rows.h"
#include "colour/rows/sample_io.h"

namespace tvh::colour {

namespace {

// Computes each output sample as a weighted sum of source samples, then rounds, shifts and clamps
// it to the filter's limits. ScalerRow maps an operation index to the 8-bit or 16-bit instance of
// the horizontal or vertical row. The horizontal row picks a phase and a window per output sample;
// the vertical one applies a single set of weights across parallel lines.
int64_t ClampValue(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

template <typename T>
void ScaleRowH(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const PolyphaseFilter& f = *static_cast<const PolyphaseFilter*>(p);
  if (count < 1 || f.phaseCount < 1) return;
  const int64_t sourceCount = int64_t(f.cycleAdvance) * count / f.phaseCount;
  // With cycleAdvance 3, phaseCount 2 and count 4 the source has 3 x 4 / 2 = 6 samples, so last is
  // 5.
  const int32_t last = int32_t(sourceCount > 0 ? sourceCount - 1 : 0);
  for (int32_t j = 0; j < count; ++j) {
    const int32_t phase = (f.startPhase + j) % f.phaseCount;
    const int32_t cycle = (f.startPhase + j) / f.phaseCount;
    const int32_t start = cycle * f.cycleAdvance + f.offsets[phase];
    const int16_t* c = f.coefficients + 8 * phase;
    int64_t sum = 0;
    for (int t = 0; t < f.taps; ++t) {
      int32_t i = start + t;
      i = i < 0 ? 0 : i > last ? last : i;
      sum += int64_t(c[t]) * Load<T>(src[0], i);
    }
    // The limits must fit T, because the cast keeps only the low bits.
    Store<T>(dst[0], j, T(ClampValue((sum + f.rounding) >> f.shift, f.lowerLimit, f.upperLimit)));
  }
}

template <typename T>
void ScaleRowV(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const VerticalFilter& f = *static_cast<const VerticalFilter*>(p);
  for (int32_t i = 0; i < count; ++i) {
    int64_t sum = 0;
    for (uint32_t t = 0; t < f.taps; ++t) sum += int64_t(f.coefficients[t]) * Load<T>(src[t], i);
    Store<T>(dst[0], i, T(ClampValue((sum + f.rounding) >> f.shift, f.lowerLimit, f.upperLimit)));
  }
}

}  // namespace

RowKernel ScalerRow(int index) {
  switch (index) {
    case kOpScaleV8:
      return ScaleRowV<uint8_t>;
    case kOpScaleV16:
      return ScaleRowV<uint16_t>;
    case kOpScaleH8:
      return ScaleRowH<uint8_t>;
    case kOpScaleH16:
      return ScaleRowH<uint16_t>;
    default:
      return nullptr;
  }
}

}  // namespace tvh::colour
