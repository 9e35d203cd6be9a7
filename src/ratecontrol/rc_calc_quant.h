// Adaptive quantisation: one QP per macroblock from the picture QP and the look-ahead's masking values.
#ifndef TV_RATECONTROL_RC_CALC_QUANT_H
#define TV_RATECONTROL_RC_CALC_QUANT_H

#include <cstdint>

#include "platform/allocator.h"
#include "ratecontrol/rate_control_types.h"

namespace tvh {

// The four map functions share one signature: (inputs, map, QP, mean, width, rows, min QP, max QP,
// strength). `inputs` are the masking values (int64 per macroblock) or, for the intra map, the weights.
using FillQpMapFn = void (*)(const void* inputs, uint8_t* map, int32_t qp, int32_t mean, int32_t width,
                             int32_t rows, int32_t minQp, int32_t maxQp, float strength);

void FillQpMapUniform(const void* inputs, uint8_t* map, int32_t qp, int32_t mean, int32_t width, int32_t rows,
                      int32_t minQp, int32_t maxQp, float strength);
void FillQpMapLinear(const void* inputs, uint8_t* map, int32_t qp, int32_t mean, int32_t width, int32_t rows,
                     int32_t minQp, int32_t maxQp, float strength);
void FillQpMapAdaptive(const void* inputs, uint8_t* map, int32_t qp, int32_t mean, int32_t width,
                       int32_t rows, int32_t minQp, int32_t maxQp, float strength);
void FillQpMapIntra(const void* inputs, uint8_t* map, int32_t qp, int32_t mean, int32_t width, int32_t rows,
                    int32_t minQp, int32_t maxQp, float strength);

class CRcCalcQuant : public CExtAllacator {
 public:
  CRcCalcQuant(AllocFn alloc, FreeFn free, const RateControlSequence& sequence);
  int32_t Init();
  // Fills the picture's QP map for picture QP `qp`.
  void ComputeQpMap(const RcPicture& picture, int32_t qp) const;

  FillQpMapFn mapFunction() const { return mapFunction_; }

 private:
  FillQpMapFn mapFunction_ = FillQpMapUniform;
  bool complexityDominates_ = false;
  float maximumStrength_ = 0.0f;
  uint32_t modeBits_ = 0;
  RateControlSequence sequence_;
};

}  // namespace tvh

#endif  // TV_RATECONTROL_RC_CALC_QUANT_H
