#include "dispatch/kernel_names.h"

namespace tvh::dispatch {
namespace {

// clang-format off
constexpr std::string_view kReference8[] = {
    "SadPacked4x4_c", "SadPacked8x8_c", "SadPacked16x16_c", "SadW4_c", "SadW8_c", "SadW16_c", "SadBiW4_c",
    "SadBiW8_c", "SadBiW16_c", "SsePacked4x4_c", "SsePacked8x8_c", "SsePacked16x16_c", "SseW4_c", "SseW8_c",
    "SseW16_c", "SseBiW4_c", "SseBiW8_c", "SseBiW16_c", "SatdPacked4x4_c", "SatdPacked8x8_c",
    "SatdPacked16x16_c", "SatdW4_c", "SatdW8_c", "SatdW16_c", "SatdBiW4_c", "SatdBiW8_c", "SatdBiW16_c",
    "SadPackedRef8x8_c", "SadPackedRef8x16_c", "SadPackedRef16x8_c", "SadPackedRef16x16Quad_c",
    "SadWeightedRef8x8_c", "SadWeightedRef8x16_c", "SadWeightedRef16x8_c", "SadWeightedRef16x16Quad_c",
    "Activity4x4_c", "Activity8x8_c", "Activity16x16_c", "WeightedCoeffSum8x8_c", "Fdct8x8_c", "Idct8x8_c",
    "SumAbsDeviation_c", "WeightSamples_c", "MergePartitionCosts_c", "AccumulateCoeffEnergy8x8_c",
    "McLumaW4Copy_c", "McLumaW4QuarterH_c", "McLumaW4HalfH_c", "McLumaW4QuarterV_c", "McLumaW4QuarterDiag_c",
    "McLumaW4HalfHQuarterV_c", "McLumaW4HalfV_c", "McLumaW4QuarterHHalfV_c", "McLumaW4Centre_c",
    "McLumaW8Copy_c", "McLumaW8QuarterH_c", "McLumaW8HalfH_c", "McLumaW8QuarterV_c", "McLumaW8QuarterDiag_c",
    "McLumaW8HalfHQuarterV_c", "McLumaW8HalfV_c", "McLumaW8QuarterHHalfV_c", "McLumaW8Centre_c", "McChromaW2_c",
    "McChromaW4_c", "McChromaW8_c", "MeanAndRange16x16_c", "CopyPacked4x4_c", "CopyPacked8x8_c",
    "CopyPacked16x16_c", "CopyW4_c", "CopyW8_c", "CopyW16_c", "AverageW4_c", "AverageW8_c", "AverageW16_c",
    "WeightUniW4_c", "WeightUniW8_c", "WeightUniW16_c", "WeightBiW4_c", "WeightBiW8_c", "WeightBiW16_c",
    "HalfPelPlanes_c", "BlockSsim_c", "Residual16x16_c", "EstimateResidualBits8x8_c", "IntraPredVertical8x8_c",
    "IntraPredHorizontal8x8_c", "IntraPredDc8x8_c", "IntraPredVertical16x16_c", "IntraPredHorizontal16x16_c",
    "IntraPredDc16x16_c"};
constexpr std::string_view kSse2Set8[] = {
    "SadPacked4x4_sse2", "SadPacked8x8_sse2", "SadPacked16x16_sse2", "SadW4_sse2", "SadW8_sse2", "SadW16_sse2",
    "SadBiW4_sse2", "SadBiW8_sse2", "SadBiW16_sse2", "SsePacked4x4_sse2", "SsePacked8x8_sse2",
    "SsePacked16x16_sse2", "SseW4_sse2", "SseW8_sse2", "SseW16_sse2", "SseBiW4_sse2", "SseBiW8_sse2",
    "SseBiW16_sse2", "SatdPacked4x4_sse2", "SatdPacked8x8_sse2", "SatdPacked16x16_sse2", "SatdW4_sse2",
    "SatdW8_sse2", "SatdW16_sse2", "SatdBiW4_sse2", "SatdBiW8_sse2", "SatdBiW16_sse2", "SadPackedRef8x8_sse2",
    "SadPackedRef8x16_sse2", "SadPackedRef16x8_sse2", "SadPackedRef16x16Quad_sse2", "SadWeightedRef8x8_sse2",
    "SadWeightedRef8x16_sse2", "SadWeightedRef16x8_sse2", "SadWeightedRef16x16Quad_sse2", "Activity4x4_sse2",
    "Activity8x8_sse2", "Activity16x16_sse2", "WeightedCoeffSum8x8_sse2", "Fdct8x8_sse2", "Idct8x8_sse2",
    "SumAbsDeviation_sse2", "WeightSamples_sse2", "MergePartitionCosts_sse2", "AccumulateCoeffEnergy8x8_sse2",
    "McLumaW8Copy_sse2", "McLumaW8QuarterH_sse2", "McLumaW8HalfH_sse2", "McLumaW8QuarterV_sse2",
    "McLumaW8QuarterDiag_sse2", "McLumaW8HalfHQuarterV_sse2", "McLumaW8HalfV_sse2",
    "McLumaW8QuarterHHalfV_sse2", "McLumaW8Centre_sse2", "McChromaW4_sse2", "McChromaW8_sse2",
    "MeanAndRange16x16_sse2", "CopyPacked4x4_sse2", "CopyPacked8x8_sse2", "CopyPacked16x16_sse2", "CopyW4_sse2",
    "CopyW8_sse2", "CopyW16_sse2", "AverageW4_sse2", "AverageW8_sse2", "AverageW16_sse2", "WeightUniW8_sse2",
    "WeightUniW16_sse2", "HalfPelPlanes_sse2", "BlockSsim_sse2", "Residual16x16_sse2"};
constexpr std::string_view kSse4Set8[] = {
    "SseW8_sse4", "SseBiW8_sse4", "SatdPacked4x4_sse4", "SatdPacked8x8_sse4", "SatdPacked16x16_sse4",
    "SatdW4_sse4", "SatdW8_sse4", "SatdW16_sse4", "SatdBiW4_sse4", "SatdBiW8_sse4", "SatdBiW16_sse4",
    "Activity4x4_sse4", "Activity8x8_sse4", "Activity16x16_sse4", "WeightedCoeffSum8x8_sse4", "Fdct8x8_sse4",
    "MergePartitionCosts_sse4", "McLumaW8QuarterH_sse4", "McLumaW8HalfH_sse4", "McLumaW8QuarterV_sse4",
    "McLumaW8QuarterDiag_sse4", "McLumaW8HalfV_sse4", "McChromaW4_sse4", "McChromaW8_sse4",
    "MeanAndRange16x16_sse4", "WeightUniW4_sse4", "WeightUniW8_sse4", "WeightUniW16_sse4", "WeightBiW4_sse4",
    "WeightBiW8_sse4", "WeightBiW16_sse4", "HalfPelPlanes_sse4",
    "Residual16x16_sse4", "IntraPredVertical8x8_sse4", "IntraPredHorizontal8x8_sse4", "IntraPredDc8x8_sse4",
    "IntraPredVertical16x16_sse4", "IntraPredHorizontal16x16_sse4", "IntraPredDc16x16_sse4"};
constexpr std::string_view kAvxSet8[] = {
    "CopyPacked8x8_avx", "CopyPacked16x16_avx"};
constexpr std::string_view kAvx2Set8[] = {
    "SadPacked16x16_avx2", "SadW16_avx2", "SadBiW16_avx2", "SsePacked4x4_avx2", "SsePacked8x8_avx2",
    "SsePacked16x16_avx2", "SseW16_avx2", "SseBiW16_avx2", "SatdPacked4x4_avx2", "SatdPacked8x8_avx2",
    "SatdPacked16x16_avx2", "SatdW8_avx2", "SatdW16_avx2", "SatdBiW8_avx2", "SatdBiW16_avx2",
    "SadPackedRef16x8_avx2", "SadPackedRef16x16Quad_avx2", "SadWeightedRef8x8_avx2", "SadWeightedRef8x16_avx2",
    "SadWeightedRef16x8_avx2", "SadWeightedRef16x16Quad_avx2", "Activity4x4_avx2", "Activity8x8_avx2",
    "Activity16x16_avx2", "WeightedCoeffSum8x8_avx2", "Fdct8x8_avx2", "SumAbsDeviation_avx2",
    "WeightSamples_avx2", "AccumulateCoeffEnergy8x8_avx2", "McChromaW8_avx2", "MeanAndRange16x16_avx2",
    "AverageW8_avx2", "AverageW16_avx2", "WeightUniW8_avx2", "WeightUniW16_avx2", "WeightBiW8_avx2",
    "WeightBiW16_avx2", "HalfPelPlanes_avx2"};
constexpr std::string_view kReference16[] = {
    "SadPacked4x4_c16", "SadPacked8x8_c16", "SadPacked16x16_c16", "SadW4_c16", "SadW8_c16", "SadW16_c16",
    "SadBiW4_c16", "SadBiW8_c16", "SadBiW16_c16", "SsePacked4x4_c16", "SsePacked8x8_c16", "SsePacked16x16_c16",
    "SseW4_c16", "SseW8_c16", "SseW16_c16", "SseBiW4_c16", "SseBiW8_c16", "SseBiW16_c16", "SatdPacked4x4_c16",
    "SatdPacked8x8_c16", "SatdPacked16x16_c16", "SatdW4_c16", "SatdW8_c16", "SatdW16_c16", "SatdBiW4_c16",
    "SatdBiW8_c16", "SatdBiW16_c16", "SadPackedRef8x8_c16", "SadPackedRef8x16_c16", "SadPackedRef16x8_c16",
    "SadPackedRef16x16Quad_c16", "SadWeightedRef8x8_c16", "SadWeightedRef8x16_c16", "SadWeightedRef16x8_c16",
    "SadWeightedRef16x16Quad_c16", "Activity4x4_c16", "Activity8x8_c16", "Activity16x16_c16",
    "WeightedCoeffSum8x8_c16", "Fdct8x8_c16", "Idct8x8_c16", "SumAbsDeviation_c16", "WeightSamples_c16",
    "AccumulateCoeffEnergy8x8_c16", "MergePartitionCosts_c16", "McLumaW4Copy_c16", "McLumaW4QuarterH_c16",
    "McLumaW4HalfH_c16", "McLumaW4QuarterV_c16", "McLumaW4QuarterDiag_c16", "McLumaW4HalfHQuarterV_c16",
    "McLumaW4HalfV_c16", "McLumaW4QuarterHHalfV_c16", "McLumaW4Centre_c16", "McLumaW8Copy_c16",
    "McLumaW8QuarterH_c16", "McLumaW8HalfH_c16", "McLumaW8QuarterV_c16", "McLumaW8QuarterDiag_c16",
    "McLumaW8HalfHQuarterV_c16", "McLumaW8HalfV_c16", "McLumaW8QuarterHHalfV_c16", "McLumaW8Centre_c16",
    "McChromaW2_c16", "McChromaW4_c16", "McChromaW8_c16", "MeanAndRange16x16_c16", "CopyPacked4x4_c16",
    "CopyPacked8x8_c16", "CopyPacked16x16_c16", "CopyW4_c16", "CopyW8_c16", "CopyW16_c16", "AverageW4_c16",
    "AverageW8_c16", "AverageW16_c16", "WeightUniW4_c16", "WeightUniW8_c16", "WeightUniW16_c16",
    "WeightBiW4_c16", "WeightBiW8_c16", "WeightBiW16_c16", "HalfPelPlanes_c16", "BlockSsim_c16",
    "Residual16x16_c16", "EstimateResidualBits8x8_c16", "IntraPredVertical8x8_c16",
    "IntraPredHorizontal8x8_c16", "IntraPredDc8x8_c16", "IntraPredVertical16x16_c16",
    "IntraPredHorizontal16x16_c16", "IntraPredDc16x16_c16"};
constexpr std::string_view kSse2Set16[] = {
    "SadPacked4x4_sse2_16", "SadPacked8x8_sse2_16", "SadPacked16x16_sse2_16", "SadW4_sse2_16", "SadW8_sse2_16",
    "SadW16_sse2_16", "SadBiW4_sse2_16", "SadBiW8_sse2_16", "SadBiW16_sse2_16", "SsePacked4x4_sse2_16",
    "SsePacked8x8_sse2_16", "SsePacked16x16_sse2_16", "SseW4_sse2_16", "SseW8_sse2_16", "SseW16_sse2_16",
    "SseBiW4_sse2_16", "SseBiW8_sse2_16", "SseBiW16_sse2_16", "SatdPacked4x4_sse2_16", "SatdPacked8x8_sse2_16",
    "SatdPacked16x16_sse2_16", "SatdW4_sse2_16", "SatdW8_sse2_16", "SatdW16_sse2_16", "SatdBiW4_sse2_16",
    "SatdBiW8_sse2_16", "SatdBiW16_sse2_16", "SadPackedRef8x8_sse2_16", "SadPackedRef8x16_sse2_16",
    "SadPackedRef16x8_sse2_16", "SadPackedRef16x16Quad_sse2_16", "SadWeightedRef8x8_sse2_16",
    "SadWeightedRef8x16_sse2_16", "SadWeightedRef16x8_sse2_16", "SadWeightedRef16x16Quad_sse2_16",
    "Activity4x4_sse2_16", "Activity8x8_sse2_16", "Activity16x16_sse2_16", "WeightedCoeffSum8x8_sse2_16",
    "Fdct8x8_sse2_16", "Idct8x8_sse2_16", "SumAbsDeviation_sse2_16", "WeightSamples_sse2_16",
    "AccumulateCoeffEnergy8x8_sse2_16", "MergePartitionCosts_sse2_16", "McLumaW8Copy_sse2_16",
    "McLumaW8QuarterH_sse2_16", "McLumaW8HalfH_sse2_16", "McLumaW8QuarterV_sse2_16",
    "McLumaW8QuarterDiag_sse2_16", "McLumaW8HalfHQuarterV_sse2_16", "McLumaW8HalfV_sse2_16",
    "McLumaW8QuarterHHalfV_sse2_16", "McLumaW8Centre_sse2_16", "McChromaW4_sse2_16",
    "MeanAndRange16x16_sse2_16", "CopyPacked4x4_sse2_16", "CopyPacked8x8_sse2_16", "CopyPacked16x16_sse2_16",
    "CopyW4_sse2_16", "CopyW8_sse2_16", "CopyW16_sse2_16", "AverageW4_sse2_16", "AverageW8_sse2_16",
    "AverageW16_sse2_16", "WeightUniW8_sse2_16", "WeightUniW16_sse2_16", "HalfPelPlanes_sse2_16",
    "BlockSsim_sse2_16", "Residual16x16_sse2_16"};
constexpr std::string_view kSse4Set16[] = {
    "SadPacked4x4_sse4_16", "SadPacked8x8_sse4_16", "SadPacked16x16_sse4_16", "SadW4_sse4_16", "SadW8_sse4_16",
    "SadW16_sse4_16", "SadBiW4_sse4_16", "SadBiW8_sse4_16", "SadBiW16_sse4_16", "SatdPacked4x4_sse4_16",
    "SatdPacked8x8_sse4_16", "SatdPacked16x16_sse4_16", "SatdW4_sse4_16", "SatdW8_sse4_16", "SatdW16_sse4_16",
    "SatdBiW4_sse4_16", "SatdBiW8_sse4_16", "SatdBiW16_sse4_16", "SadPackedRef8x8_sse4_16",
    "SadPackedRef8x16_sse4_16", "SadPackedRef16x8_sse4_16", "SadPackedRef16x16Quad_sse4_16",
    "Activity4x4_sse4_16", "Activity8x8_sse4_16", "Activity16x16_sse4_16", "WeightedCoeffSum8x8_sse4_16",
    "SumAbsDeviation_sse4_16", "MergePartitionCosts_sse4_16", "McChromaW4_sse4_16", "McChromaW8_sse4_16",
    "MeanAndRange16x16_sse4_16", "WeightBiW4_sse4_16", "WeightBiW8_sse4_16", "WeightBiW16_sse4_16",
    "EstimateResidualBits8x8_sse4_16", "IntraPredVertical8x8_sse4_16", "IntraPredHorizontal8x8_sse4_16",
    "IntraPredDc8x8_sse4_16", "IntraPredVertical16x16_sse4_16", "IntraPredHorizontal16x16_sse4_16",
    "IntraPredDc16x16_sse4_16"};
constexpr std::string_view kAvxSet16[] = {
    "CopyPacked4x4_avx_16", "CopyPacked8x8_avx_16", "CopyPacked16x16_avx_16", "CopyW16_avx_16"};
constexpr std::string_view kAvx2Set16[] = {
    "SadPacked4x4_avx2_16", "SadPacked8x8_avx2_16", "SadPacked16x16_avx2_16", "SadW16_avx2_16",
    "SadBiW16_avx2_16", "SsePacked4x4_avx2_16", "SsePacked8x8_avx2_16", "SsePacked16x16_avx2_16",
    "SseW16_avx2_16", "SseBiW16_avx2_16", "SatdPacked4x4_avx2_16", "SatdPacked8x8_avx2_16",
    "SatdPacked16x16_avx2_16", "SatdW8_avx2_16", "SatdW16_avx2_16", "SatdBiW8_avx2_16", "SatdBiW16_avx2_16",
    "SadPackedRef16x8_avx2_16", "SadPackedRef16x16Quad_avx2_16", "SadWeightedRef8x8_avx2_16",
    "SadWeightedRef8x16_avx2_16", "SadWeightedRef16x8_avx2_16", "SadWeightedRef16x16Quad_avx2_16",
    "Activity4x4_avx2_16", "Activity8x8_avx2_16", "Activity16x16_avx2_16", "WeightedCoeffSum8x8_avx2_16",
    "SumAbsDeviation_avx2_16", "WeightSamples_avx2_16", "AccumulateCoeffEnergy8x8_avx2_16",
    "McChromaW8_avx2_16", "MeanAndRange16x16_avx2_16", "AverageW16_avx2_16", "WeightUniW8_avx2_16",
    "WeightUniW16_avx2_16", "WeightBiW4_avx2_16", "WeightBiW8_avx2_16", "WeightBiW16_avx2_16",
    "HalfPelPlanes_avx2_16"};

// The refinement's kernel sets, in the order of the kernel lists in the subpel kernels' header, with the
// same suffixes.
constexpr std::string_view kSubPelReference8[] = {
    "SatdPacked16x16Quad_c", "SatdPacked8x8Quad_c", "SatdPacked16x8Pair_c", "SatdPacked8x16Pair_c",
    "SatdPacked8x4Pair_c",   "SatdPacked4x8Pair_c", "SatdPacked8x16Quad_c", "SatdPacked8x8Pair_c",
    "SatdPacked4x16Pair_c",  "SatdQuadrant8x8_c",   "SatdQuadrant4x4_c",    "SatdQuadrant4x8_c",
    "SatdAveraged16x16Quad_c", "SatdAveraged16x8Pair_c",
    "SatdAveraged8x16Pair_c", "SatdAveragedQuadrant8x8_c",
    "SadRingW16_c",          "SadRingW8_c",         "SadRingCrossW16_c",     "SadRingCrossW8_c",    "SadRingStarW16_c",     "SadRingStarW8_c",
    "SadRingPartsW16_c",     "SadRingPartsW8_c",    "SadRingPartsCrossW16_c", "SadRingPartsCrossW8_c", "SadRingPartsStarW16_c", "SadRingPartsStarW8_c",
    "SatdChroma8x8_c",       "SatdChroma8x4_c",     "SatdChroma4x8_c",      "SatdChroma4x4_c",
    "SatdCbCr8x8_c",         "SatdCbCr8x4_c",       "SatdCbCr4x8_c",        "SatdCbCr4x4_c",
    "SadRingWeightedW16_c",  "SadRingWeightedW8_c",  "SadRingPartsWeightedW16_c", "SadRingPartsWeightedW8_c",
    "SadRingPartsWeightedBiW16_c", "SadRingPartsWeightedBiW8_c", "FormWeightedW16_c", "FormWeightedW8_c",
    "FormWeightedBiW16_c", "FormWeightedBiW8_c"};
constexpr std::string_view kSubPelSse2Set8[] = {
    "SatdPacked16x16Quad_sse2", "SatdPacked8x8Quad_sse2", "SatdPacked16x8Pair_sse2",
    "SatdPacked8x16Pair_sse2",  "SatdPacked8x4Pair_sse2", "SatdPacked4x8Pair_sse2",
    "SatdPacked8x16Quad_sse2",  "SatdPacked8x8Pair_sse2", "SatdPacked4x16Pair_sse2",
    "SatdQuadrant8x8_sse2",     "SatdQuadrant4x4_sse2",   "SatdQuadrant4x8_sse2",
    "SatdAveraged16x16Quad_sse2", "SatdAveraged16x8Pair_sse2",
    "SatdAveraged8x16Pair_sse2", "SatdAveragedQuadrant8x8_sse2",
    "SadRingW16_sse2",          "SadRingW8_sse2",         "SadRingCrossW16_sse2",   "SadRingCrossW8_sse2",
    "SadRingStarW16_sse2",      "SadRingStarW8_sse2",
    "SadRingPartsW16_sse2",     "SadRingPartsW8_sse2",    "SadRingPartsCrossW16_sse2", "SadRingPartsCrossW8_sse2",
    "SadRingPartsStarW16_sse2", "SadRingPartsStarW8_sse2",
    "SadRingWeightedW16_sse2",  "SadRingWeightedW8_sse2", "SadRingPartsWeightedW16_sse2",
    "SadRingPartsWeightedW8_sse2",
    "SadRingPartsWeightedBiW16_sse2", "SadRingPartsWeightedBiW8_sse2", "FormWeightedW16_sse2",
    "FormWeightedW8_sse2", "FormWeightedBiW16_sse2", "FormWeightedBiW8_sse2"};
constexpr std::string_view kSubPelSse4Set8[] = {
    "SatdPacked16x16Quad_sse4", "SatdPacked8x8Quad_sse4", "SatdPacked16x8Pair_sse4",
    "SatdPacked8x16Pair_sse4",  "SatdPacked8x4Pair_sse4", "SatdPacked4x8Pair_sse4",
    "SatdPacked8x16Quad_sse4",  "SatdPacked8x8Pair_sse4", "SatdPacked4x16Pair_sse4",
    "SatdQuadrant8x8_sse4",     "SatdQuadrant4x4_sse4",   "SatdQuadrant4x8_sse4",
    "SatdAveraged16x16Quad_sse4", "SatdAveraged16x8Pair_sse4",
    "SatdAveraged8x16Pair_sse4", "SatdAveragedQuadrant8x8_sse4",
    "SatdChroma8x8_sse4",       "SatdChroma8x4_sse4",     "SatdChroma4x8_sse4",
    "SatdChroma4x4_sse4",       "SatdCbCr8x8_sse4",       "SatdCbCr8x4_sse4",
    "SatdCbCr4x8_sse4",         "SatdCbCr4x4_sse4"};
constexpr std::string_view kSubPelAvx2Set8[] = {
    "SatdPacked16x16Quad_avx2", "SatdPacked8x8Quad_avx2", "SatdPacked16x8Pair_avx2",
    "SatdPacked8x16Pair_avx2",  "SatdQuadrant8x8_avx2",   "SadRingW16_avx2",
    "SadRingW8_avx2",           "SadRingCrossW16_avx2",     "SadRingCrossW8_avx2",    "SadRingStarW16_avx2",
    "SadRingStarW8_avx2",
    "SadRingPartsW16_avx2",     "SadRingPartsW8_avx2",    "SadRingPartsCrossW16_avx2", "SadRingPartsCrossW8_avx2",
    "SadRingPartsStarW16_avx2", "SadRingPartsStarW8_avx2",
    "SadRingWeightedW16_avx2",  "SadRingWeightedW8_avx2", "SatdChroma8x8_avx2",
    "SatdCbCr8x8_avx2",         "SatdCbCr8x4_avx2",       "SatdCbCr4x8_avx2",
    "SatdCbCr4x4_avx2",
    "SadRingPartsWeightedW16_avx2", "SadRingPartsWeightedW8_avx2", "SadRingPartsWeightedBiW16_avx2",
    "SadRingPartsWeightedBiW8_avx2", "FormWeightedW16_avx2", "FormWeightedW8_avx2", "FormWeightedBiW16_avx2",
    "FormWeightedBiW8_avx2",
    "SatdAveraged16x16Quad_avx2", "SatdAveraged16x8Pair_avx2",
    "SatdAveraged8x16Pair_avx2", "SatdAveragedQuadrant8x8_avx2"};
constexpr std::string_view kSubPelReference16[] = {
    "SatdPacked16x16Quad_c16", "SatdPacked8x8Quad_c16", "SatdPacked16x8Pair_c16", "SatdPacked8x16Pair_c16",
    "SatdPacked8x4Pair_c16",   "SatdPacked4x8Pair_c16", "SatdPacked8x16Quad_c16", "SatdPacked8x8Pair_c16",
    "SatdPacked4x16Pair_c16",  "SatdQuadrant8x8_c16",   "SatdQuadrant4x4_c16",    "SatdQuadrant4x8_c16",
    "SatdAveraged16x16Quad_c16", "SatdAveraged16x8Pair_c16",
    "SatdAveraged8x16Pair_c16", "SatdAveragedQuadrant8x8_c16",
    "SadRingW16_c16",          "SadRingW8_c16",         "SadRingCrossW16_c16",     "SadRingCrossW8_c16",    "SadRingStarW16_c16",     "SadRingStarW8_c16",
    "SadRingPartsW16_c16",     "SadRingPartsW8_c16",    "SadRingPartsCrossW16_c16", "SadRingPartsCrossW8_c16", "SadRingPartsStarW16_c16", "SadRingPartsStarW8_c16",
    "SatdChroma8x8_c16",       "SatdChroma8x4_c16",     "SatdChroma4x8_c16",      "SatdChroma4x4_c16",
    "SatdCbCr8x8_c16",         "SatdCbCr8x4_c16",       "SatdCbCr4x8_c16",        "SatdCbCr4x4_c16",
    "SadRingWeightedW16_c16",  "SadRingWeightedW8_c16",  "SadRingPartsWeightedW16_c16",
    "SadRingPartsWeightedW8_c16", "SadRingPartsWeightedBiW16_c16", "SadRingPartsWeightedBiW8_c16",
    "FormWeightedW16_c16", "FormWeightedW8_c16", "FormWeightedBiW16_c16", "FormWeightedBiW8_c16"};
constexpr std::string_view kSubPelSse2Set16[] = {
    "SatdPacked16x16Quad_sse2_16", "SatdPacked8x8Quad_sse2_16", "SatdPacked16x8Pair_sse2_16",
    "SatdPacked8x16Pair_sse2_16",  "SatdPacked8x4Pair_sse2_16", "SatdPacked4x8Pair_sse2_16",
    "SatdPacked8x16Quad_sse2_16",  "SatdPacked8x8Pair_sse2_16", "SatdPacked4x16Pair_sse2_16",
    "SatdQuadrant8x8_sse2_16",     "SatdQuadrant4x4_sse2_16",   "SatdQuadrant4x8_sse2_16",
    "SatdAveraged16x16Quad_sse2_16", "SatdAveraged16x8Pair_sse2_16",
    "SatdAveraged8x16Pair_sse2_16", "SatdAveragedQuadrant8x8_sse2_16",
    "SadRingW16_sse2_16",          "SadRingW8_sse2_16",         "SadRingCrossW16_sse2_16",   "SadRingCrossW8_sse2_16",
    "SadRingStarW16_sse2_16",      "SadRingStarW8_sse2_16",
    "SadRingPartsW16_sse2_16",     "SadRingPartsW8_sse2_16",    "SadRingPartsCrossW16_sse2_16", "SadRingPartsCrossW8_sse2_16",
    "SadRingPartsStarW16_sse2_16", "SadRingPartsStarW8_sse2_16"};
constexpr std::string_view kSubPelSse4Set16[] = {
    "SatdPacked16x16Quad_sse4_16", "SatdPacked8x8Quad_sse4_16", "SatdPacked16x8Pair_sse4_16",
    "SatdPacked8x16Pair_sse4_16",  "SatdPacked8x4Pair_sse4_16", "SatdPacked4x8Pair_sse4_16",
    "SatdPacked8x16Quad_sse4_16",  "SatdPacked8x8Pair_sse4_16", "SatdPacked4x16Pair_sse4_16",
    "SatdQuadrant8x8_sse4_16",     "SatdQuadrant4x4_sse4_16",   "SatdQuadrant4x8_sse4_16",
    "SatdAveraged16x16Quad_sse4_16", "SatdAveraged16x8Pair_sse4_16",
    "SatdAveraged8x16Pair_sse4_16", "SatdAveragedQuadrant8x8_sse4_16"};
constexpr std::string_view kSubPelAvx2Set16[] = {"SatdPacked16x16Quad_avx2_16", "SatdPacked8x8Quad_avx2_16",
                                                 "SatdPacked16x8Pair_avx2_16",  "SatdPacked8x16Pair_avx2_16",
                                                 "SatdQuadrant8x8_avx2_16",     "SadRingW16_avx2_16",
                                                 "SadRingCrossW16_avx2_16", "SadRingStarW16_avx2_16",
                                                 "SatdAveraged16x16Quad_avx2_16", "SatdAveraged16x8Pair_avx2_16",
                                                 "SatdAveraged8x16Pair_avx2_16", "SatdAveragedQuadrant8x8_avx2_16"};

// clang-format on

}  // namespace

std::span<const std::string_view> KernelNames(Isa set, bool wide) {
  switch (set) {
    case Isa::kReference:
      return wide ? std::span<const std::string_view>(kReference16) : kReference8;
    case Isa::kSse2:
      return wide ? std::span<const std::string_view>(kSse2Set16) : kSse2Set8;
    case Isa::kSse4:
      return wide ? std::span<const std::string_view>(kSse4Set16) : kSse4Set8;
    case Isa::kAvx:
      return wide ? std::span<const std::string_view>(kAvxSet16) : kAvxSet8;
    case Isa::kAvx2:
      return wide ? std::span<const std::string_view>(kAvx2Set16) : kAvx2Set8;
  }
  return {};
}

std::span<const std::string_view> SubPelKernelNames(Isa set, bool wide) {
  switch (set) {
    case Isa::kReference:
      return wide ? std::span<const std::string_view>(kSubPelReference16) : kSubPelReference8;
    case Isa::kSse2:
      return wide ? std::span<const std::string_view>(kSubPelSse2Set16) : kSubPelSse2Set8;
    case Isa::kSse4:
      return wide ? std::span<const std::string_view>(kSubPelSse4Set16) : kSubPelSse4Set8;
    case Isa::kAvx:
      return {};
    case Isa::kAvx2:
      return wide ? std::span<const std::string_view>(kSubPelAvx2Set16) : kSubPelAvx2Set8;
  }
  return {};
}

}  // namespace tvh::dispatch
