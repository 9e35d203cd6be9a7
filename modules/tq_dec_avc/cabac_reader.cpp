/*
 * Prepares CABAC decoding for a slice: the contexts are derived from the slice QP, then the engine
 * loads its first nine bits.
 */
#include "cabac_reader.h"

#include <algorithm>

namespace tvh::avcdec {

void InitCabacContexts(CabacReader* cabac, int cabacInitIdc, int sliceQp) {
  const h264::CabacInitValue* table = cabacInitIdc < 0 ? h264::kCabacInitI : h264::kCabacInitPB[cabacInitIdc];
  const int qp = std::clamp(sliceQp, 0, 51);
  for (int i = 0; i < h264::kCabacContextCount; ++i) {
    // With m 20, n -15 and QP 26, pre is 32 - 15 = 17, which gives state 46 and MPS 0.
    const int pre = std::clamp(((table[i].m * qp) >> 4) + table[i].n, 1, 126);
    if (pre <= 63) {
      cabac->contexts[i] = {static_cast<uint8_t>(63 - pre), 0};
    } else {
      cabac->contexts[i] = {static_cast<uint8_t>(pre - 64), 1};
    }
  }
}

void StartCabac(CabacReader* cabac, reencode::BitReader* bits) {
  cabac->bits = bits;
  cabac->range = 510;
  cabac->offset = reencode::ReadBits(bits, 9);
}

}  // namespace tvh::avcdec
