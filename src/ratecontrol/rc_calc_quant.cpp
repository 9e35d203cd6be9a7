/*
 * Turns a picture QP into a map with one QP per macroblock. The constructor reduces the masking
 * strengths to an on/off flag, a maximum and a choice between two map shapes. Init turns these
 * into a function pointer, which stays at the uniform map until then, and ComputeQpMap derives the
 * QP limits and calls through it. Where the masking inputs are null, the map falls back to the
 * picture QP everywhere.
 */
#include "ratecontrol/rc_calc_quant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tvh {
namespace {

uint8_t ClipToRange(int32_t q, int32_t minQp, int32_t maxQp) {
  return static_cast<uint8_t>(q < minQp ? minQp : std::min(q, maxQp));
}

bool IsFixedSizeIntra(const WorkingSettings& s) {
  return s.rc.RCMode == static_cast<int32_t>(RateControlMode::kFixedSizeIntra);
}

}  // namespace

void FillQpMapUniform(const void*, uint8_t* map, int32_t qp, int32_t, int32_t width, int32_t rows, int32_t,
                      int32_t, float) {
  std::memset(map, qp, static_cast<size_t>(width) * rows);
}

void FillQpMapLinear(const void* inputs, uint8_t* map, int32_t qp, int32_t mean, int32_t width, int32_t rows,
                     int32_t minQp, int32_t maxQp, float strength) {
  const auto* values = static_cast<const int64_t*>(inputs);
  const float k = (strength * 0.75f + 0.25f) * 16.366f / 255.0f;
  // Folding the mean into the offset leaves one multiply per macroblock; a value equal to the mean
  // keeps the picture QP.
  const float offset = static_cast<float>(qp) - static_cast<float>(mean) * k;
  for (int32_t i = 0; i < width * rows; ++i) {
    const int32_t q = static_cast<int32_t>(static_cast<float>(values[i]) * k + offset + 0.5f);
    map[i] = ClipToRange(q, minQp, maxQp);
  }
}

void FillQpMapAdaptive(const void* inputs, uint8_t* map, int32_t qp, int32_t mean, int32_t width,
                       int32_t rows, int32_t minQp, int32_t maxQp, float strength) {
  const auto* values = static_cast<const int64_t*>(inputs);
  const float k = (strength * 0.5f + 0.5f) * 16.366f / 255.0f;
  auto at = [&](int32_t x, int32_t y) { return static_cast<int32_t>(values[y * width + x]); };
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The macroblock counts twice and each neighbour inside the picture once, so n is 6 in the
      // interior and 4 in a corner.
      int64_t sum = 2 * static_cast<int64_t>(at(x, y));
      int32_t n = 2;
      if (x > 0) sum += at(x - 1, y), ++n;
      if (x + 1 < width) sum += at(x + 1, y), ++n;
      if (y > 0) sum += at(x, y - 1), ++n;
      if (y + 1 < rows) sum += at(x, y + 1), ++n;
      // Rounds sum / n to nearest for non-negative sums: 63 / 6 becomes (126 + 6) / 12 = 11.
      const int32_t m = static_cast<int32_t>((2 * sum + n) / (2 * n));
      // Truncates without adding a half: at strength 1 and QP 26, a mean 15 higher gives 26.96 and
      // stays 26, where the linear map gives 27.
      const int32_t q = static_cast<int32_t>(static_cast<float>(m - mean) * k + static_cast<float>(qp));
      map[y * width + x] = ClipToRange(q, minQp, maxQp);
    }
  }
}

void FillQpMapIntra(const void* inputs, uint8_t* map, int32_t qp, int32_t, int32_t width, int32_t rows,
                    int32_t, int32_t, float strength) {
  const auto* weights = static_cast<const double*>(inputs);
  const int32_t count = width * rows;
  if (qp < 18) {
    std::memset(map, qp, static_cast<size_t>(count));
    return;
  }
  double s = strength;
  if (qp <= 21) s = std::clamp(s, -25.0, 25.0);
  const int32_t si = static_cast<int32_t>(s);
  // Largest distance from the picture QP, a tenth of the strength rounded: 50 gives 5, and from 55
  // on it is 6.
  const int32_t d = std::min((std::abs(si) + 5) / 10, 6);
  const double e = si * 0.004;
  for (int32_t i = 0; i < count; ++i) {
    const double w = weights[i];
    // For a strength of zero or less, weights up to 1 are remapped to 1 / (2 - w), so weight 0
    // becomes 0.5 and a negative exponent cannot make it infinite.
    const double r = si > 0 || w > 1.0 ? w : 1.0 / (2.0 - w);
    const int8_t v = static_cast<int8_t>(static_cast<int32_t>(qp * std::pow(r, e) + 0.5));
    // The band around qp is the only limit here. QP 30, strength 50 and weight 0.5 give 30 *
    // 0.5^0.2, rounded to 26, inside 25 to 35.
    map[i] = static_cast<uint8_t>(v < qp - d ? qp - d : std::min<int32_t>(v, qp + d));
  }
}

CRcCalcQuant::CRcCalcQuant(AllocFn alloc, FreeFn free, const RateControlSequence& sequence)
    : CExtAllacator(alloc, free), sequence_(sequence) {
  // The settings are read again through this pointer in later calls, so they must outlive the
  // object.
  const WorkingSettings& s = *sequence.settings;
  const int luma = std::abs(s.rc.MaskingStrengthLuma);
  const int contrast = std::abs(s.rc.MaskingStrengthContr);
  const int complexity = std::abs(s.rc.MaskingStrengthCplx);
  // Strictly greater: complexity 40 against 20 + 20 keeps the linear map.
  complexityDominates_ = complexity > contrast + luma;
  maximumStrength_ = static_cast<float>(std::max({luma, contrast, complexity})) / 100.0f;
  if (IsFixedSizeIntra(s)) {
    modeBits_ = s.rc.MaskingStrengthCplx != 0 ? 1 : 0;
  } else {
    modeBits_ = luma || contrast || complexity ? 1 : 0;
  }
}

int32_t CRcCalcQuant::Init() {
  if (modeBits_ == 0) {
    mapFunction_ = FillQpMapUniform;
  } else if (IsFixedSizeIntra(*sequence_.settings)) {
    mapFunction_ = FillQpMapIntra;
  } else {
    mapFunction_ = complexityDominates_ ? FillQpMapAdaptive : FillQpMapLinear;
  }
  return 0;
}

void CRcCalcQuant::ComputeQpMap(const RcPicture& picture, int32_t qp) const {
  const WorkingSettings& s = *sequence_.settings;
  const int32_t width = sequence_.widthMbs;
  const int32_t rows = s.InterlaceMode == 1 ? sequence_.heightMbs / 2 : sequence_.heightMbs;
  const int32_t h = (6 * s.BitDepthLuma - 48) >> 1;  // QpBdOffsetY / 2
  // At 8 bits h is 0 and the offsets reach -13 to +12; at 10 bits h is 6 and they reach -16 to
  // +15, unless the slice deltas are tighter.
  int32_t minQp = qp + std::max((-26 - h) / 2, s.SliceQPDeltaMin);
  minQp = std::max(minQp, s.rc.QuantMin);
  int32_t maxQp = qp + std::min((h + 25) / 2, s.SliceQPDeltaMax);
  // The upper limit never falls below qp, even where qp exceeds QuantMax.
  maxQp = std::max(std::min(maxQp, s.rc.QuantMax), qp);
  if (picture.qpMap == nullptr) return;
  if (IsFixedSizeIntra(s)) {
    const FillQpMapFn fill = mapFunction_ == FillQpMapUniform || picture.masking.weights == nullptr
                                 ? FillQpMapUniform
                                 : FillQpMapIntra;
    // The intra map takes the signed strength unscaled, whereas the other maps get the largest
    // magnitude divided by 100.
    fill(picture.masking.weights, picture.qpMap, qp, picture.masking.meanValue, width, rows, minQp, maxQp,
         static_cast<float>(s.rc.MaskingStrengthCplx));
  } else if (picture.masking.values == nullptr) {
    FillQpMapUniform(nullptr, picture.qpMap, qp, 0, width, rows, minQp, maxQp, 0.0f);
  } else {
    mapFunction_(picture.masking.values, picture.qpMap, qp, picture.masking.meanValue, width, rows, minQp,
                 maxQp, maximumStrength_);
  }
}

}  // namespace tvh
