// Adaptive-quantisation masking: one value per 16x16 macroblock from its brightness, contrast and texture,
// weighted by the three masking strengths, the picture's mean value and, with the film-grain switch, a
// texture score from 0 to 100. One pool lane per band of macroblock rows.
#ifndef TV_LOOKAHEAD_MASKING_H
#define TV_LOOKAHEAD_MASKING_H

#include <cstdint>

#include "dispatch/dispatcher.h"
#include "lookahead/la_picture.h"
#include "model/lookahead_settings.h"
#include "platform/allocator.h"
#include "platform/fork_join.h"
#include "platform/wavefront.h"

namespace tvh::__lib_inque__ {

class CMasking : public CExtAllacator {
 public:
  CMasking(AllocFn alloc, FreeFn free, const LookaheadSettings* settings, ForkJoin* forkJoin,
           const CSIMDDispatcher* kernels8, const CSIMDDispatcher_16bit* kernels16);

  // 0, or -1 when the band records cannot be made (nothing is written for the picture).
  int32_t RunMaskingPass(LaPicture* picture);

  float weight(int i) const { return weights_[i]; }
  uint32_t modeBits() const { return modeBits_; }

  // What one band leaves for the pass: its value sum and its coefficient energies.
  struct Band {
    uint32_t valueSum;
    uint32_t energy[64];
  };

 private:
  template <typename Sample>
  static void BandWorker(void* self, int32_t lane, int32_t band);
  // The band tasks of the two sample paths.
  static constexpr auto MaskingWorker8 = &BandWorker<uint8_t>;
  static constexpr auto MaskingWorker16 = &BandWorker<uint16_t>;

  const LookaheadSettings* settings_;
  ForkJoin* forkJoin_;
  const CSIMDDispatcher* kernels8_;
  const CSIMDDispatcher_16bit* kernels16_;
  int32_t bands_ = 0;
  int32_t mbCount_ = 0;
  int32_t textureSwitch_ = 0;
  float weights_[3] = {};
  uint32_t modeBits_ = 0;
  AlignedBuffer<Band> bandRecords_;
  Wavefront wavefront_;
  LaPicture* picture_ = nullptr;
};

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_MASKING_H
