/*
 * Estimates explicit prediction weights for one list entry by comparing the picture's means and
 * mean deviations with those stored in the reference's record, which must be filled beforehand.
 * Both entry points first write neutral weights and stop there unless the picture is hinted as a
 * fade. Otherwise they store the estimates, raise weightsPresent when one differs from neutral,
 * and fill the weighted copy of the reference's luma. The 8-bit path keeps the picture's
 * statistics between calls, while the high bit depth path measures the planes on each call.
 */
#include "core/refs/weighted_prediction.h"

#include <algorithm>
#include <cstdlib>

#include "core/refs/plane_statistics.h"
#include "dispatch/dispatcher.h"

namespace tvh {
namespace {

bool IsBPicture(const PictureJob* picture) {
  return picture->codingType == kCodingB || picture->codingType == kCodingBReference;
}

// The luma weight of a list entry. In a B picture a weight of list 0 and one of list 1 predict together,
// and their sum must stay within -128..128 (7.4.3.2), so each is kept within -64..64 there.
int32_t LumaWeight(const PictureJob* picture, uint32_t currentDeviation, uint32_t referenceDeviation) {
  // A flat reference has deviation 0 and gives no ratio, so the weight stays at unity and the
  // offset alone carries the change.
  int32_t w = kUnitLumaWeight;
  if (referenceDeviation != 0) {
    // The ratio of the deviations in 32nds, rounded to nearest: 20 against 16 gives (8 + 640) / 16
    // = 40, a gain of 1.25.
    w = static_cast<int32_t>((referenceDeviation / 2 + 32u * currentDeviation) / referenceDeviation);
  }
  return IsBPicture(picture) ? std::clamp(w, -64, 64) : std::clamp(w, -64, 127);
}

// sign(d) * ((|d| + half) >> shift)
int32_t RoundedShift(int64_t d, int shift) {
  // Rounding the magnitude treats both signs alike: -48 shifted by 5 gives -((48 + 16) >> 5) = -2,
  // as 48 gives 2. The shift must be at least 1, since half is formed with shift - 1.
  int64_t magnitude = ((d < 0 ? -d : d) + (int64_t{1} << (shift - 1))) >> shift;
  return static_cast<int32_t>(d < 0 ? -magnitude : magnitude);
}

template <typename Sample, typename Kernels>
void FillWeightedCopy(PictureJob* picture, PictureRecord* reference, const Sample* luma, Sample* weighted,
                      int32_t weight, int32_t offset, int32_t maxSample, const Kernels& kernels) {
  // With neutral weights the weighted buffer is not written and keeps its old contents, so a
  // reader must then use the plain luma.
  if (!luma || !weighted || (weight == kUnitLumaWeight && offset == 0)) return;
  // The field shift follows the current picture, while the geometry is the reference's. The
  // rounding of 16 is half of the denominator's 32, and the offset must already be in sample
  // units.
  int fieldShift = picture->IsFrame() ? 0 : 1;
  WeightPlane(luma, weighted, *reference->lumaGeometry, fieldShift, weight, offset, 16,
              kLumaLog2WeightDenominator, maxSample, kernels);
}

// Overwrites whatever an earlier estimate left in the entry. weightsPresent is not touched,
// because it gathers the result over the entries of the picture.
void SetDefault(PictureJob* picture, uint32_t list, uint32_t index) {
  PredictionWeights& w = picture->weights[list];
  w.lumaWeight[index] = kUnitLumaWeight;
  w.lumaOffset[index] = 0;
  w.cbWeight[index] = w.crWeight[index] = 1;
  w.cbOffset[index] = w.crOffset[index] = 0;
}

bool HasChroma(const PictureJob* picture) {
  return picture->chromaGeometry && picture->chromaGeometry->planeSize != 0;
}

}  // namespace

void EstimateWeights(PictureJob* picture, PictureRecord* reference, uint32_t list, uint32_t index,
                     const CSIMDDispatcher& kernels) {
  SetDefault(picture, list, index);
  if (picture->typeHint != kTypeHintFade) return;
  PredictionWeights& w = picture->weights[list];
  int fieldShift = picture->IsFrame() ? 0 : 1;

  // The source's statistics are the same against every reference: taken once per picture.
  PlaneStatistics& cache = picture->statisticsCache ? *picture->statisticsCache : picture->current;
  // A negative mean marks statistics not yet taken, as a real mean is never below 0. The mark must
  // be set again for new source content, or the old values are reused.
  if (cache.lumaMean < 0) {
    uint32_t mean, deviation;
    // Every fourth luma row is sampled, and every second chroma row below.
    GetPlaneDcAndDeviation(picture->source.luma8, *picture->lumaGeometry, fieldShift, &mean, &deviation, 4,
                           kernels.SumAbsDeviation);
    if (HasChroma(picture)) {
      uint32_t values[4];
      GetPlaneDcAndDeviation(picture->source.cb8, *picture->chromaGeometry, fieldShift, &values[0],
                             &values[1], 2, kernels.SumAbsDeviation);
      GetPlaneDcAndDeviation(picture->source.cr8, *picture->chromaGeometry, fieldShift, &values[2],
                             &values[3], 2, kernels.SumAbsDeviation);
      cache.cbMean = static_cast<int32_t>(values[0]);
      cache.cbDeviation = static_cast<int32_t>(values[1]);
      cache.crMean = static_cast<int32_t>(values[2]);
      cache.crDeviation = static_cast<int32_t>(values[3]);
    }
    cache.lumaMean = static_cast<int32_t>(mean);
    cache.lumaDeviation = static_cast<int32_t>(deviation);
  }
  int32_t weight = LumaWeight(picture, static_cast<uint32_t>(cache.lumaDeviation), reference->lumaDeviation);
  // The offset is what the weighted reference mean still lacks, computed in 32nds. With means 100
  // and 90 and weight 40, d = 3200 - 3600 = -400, which rounds to -13.
  int64_t d = 32 * int64_t{cache.lumaMean} - int64_t{weight} * reference->lumaMean;
  int32_t offset = RoundedShift(d, kLumaLog2WeightDenominator);
  int32_t clamped = std::clamp(offset, -128, 127);
  w.lumaWeight[index] = weight;
  w.lumaOffset[index] = clamped;
  if (clamped != offset || clamped != 0 || weight != kUnitLumaWeight) picture->weightsPresent = 1;
  FillWeightedCopy(picture, reference, reference->luma8, reference->weightedLuma8, weight, clamped, 255,
                   kernels);

  if (!HasChroma(picture)) return;
  const auto cbMean = static_cast<uint32_t>(cache.cbMean),
             cbDeviation = static_cast<uint32_t>(cache.cbDeviation);
  const auto crMean = static_cast<uint32_t>(cache.crMean),
             crDeviation = static_cast<uint32_t>(cache.crDeviation);
  // A chroma mean no further from the neutral 128 than its own deviation gets no offset. Mean 134
  // with deviation 8 gives 0; mean 150 with deviation 8 against a reference mean of 140 gives 10.
  auto chromaOffset = [](uint32_t mean, uint32_t deviation, uint32_t referenceMean) {
    if (std::abs(static_cast<int32_t>(mean) - 128) <= static_cast<int32_t>(deviation)) return 0;
    return std::clamp(static_cast<int32_t>(mean) - static_cast<int32_t>(referenceMean), -128, 127);
  };
  w.cbOffset[index] = chromaOffset(cbMean, cbDeviation, reference->cbMean);
  w.crOffset[index] = chromaOffset(crMean, crDeviation, reference->crMean);
  if (w.cbOffset[index] != 0 || w.crOffset[index] != 0) picture->weightsPresent = 1;
}

// Follows the 8-bit path with offsets scaled to the bit depth. Both depths must be at least 8, or
// the scales below turn negative.
void EstimateWeightsHigh(PictureJob* picture, PictureRecord* reference, uint32_t list, uint32_t index,
                         uint32_t lumaBitDepth, uint32_t chromaBitDepth,
                         const CSIMDDispatcher_16bit& kernels) {
  SetDefault(picture, list, index);
  if (picture->typeHint != kTypeHintFade) return;
  PredictionWeights& w = picture->weights[list];
  int fieldShift = picture->IsFrame() ? 0 : 1;

  uint32_t lumaMean, lumaDeviation;
  GetPlaneDcAndDeviation(picture->source.luma16, *picture->lumaGeometry, fieldShift, &lumaMean,
                         &lumaDeviation, 4, kernels.SumAbsDeviation);
  picture->current.lumaMean = static_cast<int32_t>(lumaMean);
  picture->current.lumaDeviation = static_cast<int32_t>(lumaDeviation);
  int32_t weight = LumaWeight(picture, lumaDeviation, reference->lumaDeviation);
  int64_t d = 32 * int64_t{lumaMean} - int64_t{weight} * reference->lumaMean;
  // The offset of pred_weight_table() counts in 8-bit units and is scaled by the bit depth (8.4.2.3).
  int lumaScale = static_cast<int>(lumaBitDepth) - 8;
  // The larger shift removes the denominator and the extra bits at once. At 10 bits, means 400 and
  // 360 with weight 40 give d = -1600, and (1600 + 64) >> 7 = 13, so the offset is -13.
  int32_t offset = RoundedShift(d, kLumaLog2WeightDenominator + lumaScale);
  int32_t clamped = std::clamp(offset, -128, 127);
  w.lumaWeight[index] = weight;
  // Stored in sample units, so -13 becomes -52 at 10 bits. Clamping happens before scaling, which
  // keeps the stored value a multiple of the scale.
  w.lumaOffset[index] = clamped * (1 << lumaScale);
  if (clamped != offset || clamped != 0 || weight != kUnitLumaWeight) picture->weightsPresent = 1;
  // The scaled offset is passed, since the kernel adds it directly to samples of the full bit
  // depth.
  FillWeightedCopy(picture, reference, reference->luma16, reference->weightedLuma16, weight,
                   w.lumaOffset[index], (1 << lumaBitDepth) - 1, kernels);

  if (!HasChroma(picture)) return;
  uint32_t cbMean, cbDeviation, crMean, crDeviation;
  GetPlaneDcAndDeviation(picture->source.cb16, *picture->chromaGeometry, fieldShift, &cbMean, &cbDeviation, 2,
                         kernels.SumAbsDeviation);
  GetPlaneDcAndDeviation(picture->source.cr16, *picture->chromaGeometry, fieldShift, &crMean, &crDeviation, 2,
                         kernels.SumAbsDeviation);
  int chromaScale = static_cast<int>(chromaBitDepth) - 8;
  // The mean difference is in units of the chroma bit depth: brought to 8-bit units like the luma offset
  // before it is clamped and scaled back.
  auto chromaOffset = [chromaScale](uint32_t mean, uint32_t referenceMean) {
    // The means are unsigned, so the difference is widened first to let it go negative.
    int64_t difference = static_cast<int64_t>(mean) - referenceMean;
    // At 8 bits the scale is 0, which RoundedShift cannot take. At 10 bits a difference of 30
    // gives (30 + 2) >> 2 = 8 units, returned as 32.
    int32_t units =
        chromaScale > 0 ? RoundedShift(difference, chromaScale) : static_cast<int32_t>(difference);
    return std::clamp(units, -128, 127) * (1 << chromaScale);
  };
  w.cbOffset[index] = chromaOffset(cbMean, reference->cbMean);
  w.crOffset[index] = chromaOffset(crMean, reference->crMean);
  if (w.cbOffset[index] != 0 || w.crOffset[index] != 0) picture->weightsPresent = 1;
}

}  // namespace tvh
