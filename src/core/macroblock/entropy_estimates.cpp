/*
 * Forwards each call to the CAVLC or CABAC writer, whose headers are included here alone and so
 * stay out of the callers' sight.
 */
#include "core/macroblock/entropy_estimates.h"

#include "core/entropy/cabac_writer.h"
#include "core/entropy/cavlc_writer.h"

namespace tvh {

int32_t CountCavlcMacroblockBits(EntropyWriterContext& context) {
  return CountMacroblockBitsCavlc(context);
}

uint32_t WriteCavlcMacroblock(EntropyWriterContext& context) {
  return WriteMacroblockCavlc(context);
}

int32_t EstimateCabacMacroblockBits(EntropyWriterContext& context) {
  return EstimateMacroblockBitsCabac(context);
}

uint64_t EstimateCabacPrefixCost(EntropyWriterContext& context) {
  return EstimateMacroblockPrefixCostCabac(context);
}

// The prefix cost is passed on in 1/65536 bit and only the result is rounded, halves upward:
// 98304, or 1.5 bits, gives 2.
int32_t EstimateCabacBitsWithResidual(EntropyWriterContext& context, uint64_t prefixCost) {
  return CabacCostBits(EstimateMacroblockResidualCostCabac(context, prefixCost));
}

int32_t UeLength(uint32_t v) {
  return UeCodeLength(v);
}

int32_t SeLength(int32_t v) {
  return SeCodeLength(v);
}

}  // namespace tvh
