/*
 * Gives each 16x16 macroblock of a look-ahead picture a masking value and gives the picture a mean
 * and a texture score. The constructor turns the settings into weights and mode bits.
 * RunMaskingPass then runs one BandWorker task per macroblock row. Each task writes its own row of
 * values straight into the picture and leaves its sums in its own band record, so tasks share no
 * counter. Once all bands have run, the pass adds the records up on the calling thread.
 */
#include "lookahead/masking.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264/scan_tables.h"

namespace tvh::__lib_inque__ {

namespace {

// Each invert bit is its feature bit shifted left by three, and comes from a negative strength.
enum MaskingModeBits : uint32_t {
  kContrast = 1,
  kTexture = 2,
  kBrightness = 4,
  kInvertContrast = 8,
  kInvertTexture = 16,
  kInvertBrightness = 32,
};

}  // namespace

CMasking::CMasking(AllocFn alloc, FreeFn free, const LookaheadSettings* settings, ForkJoin* forkJoin,
                   const CSIMDDispatcher* kernels8, const CSIMDDispatcher_16bit* kernels16)
    : CExtAllacator(alloc, free),
      settings_(settings),
      forkJoin_(forkJoin),
      kernels8_(kernels8),
      kernels16_(kernels16) {
  bands_ = settings->mbRows;
  mbCount_ = settings->mbCount;
  textureSwitch_ = settings->rcMode != 0 && settings->rcMode != 4 ? settings->filmGrainStrength : 0;
  const int32_t* s = settings->maskingStrengths;
  const float a[3] = {std::abs(s[0]) / 100.0f, std::abs(s[1]) / 100.0f, std::abs(s[2]) / 100.0f};
  const float sum = a[0] + a[1] + a[2];
  // Weights are shares of the summed magnitudes: strengths 50, -100, 50 give 0.25, 0.5, 0.25. The
  // zero test also avoids 0/0 when all three strengths are zero.
  for (int i = 0; i < 3; ++i) weights_[i] = s[i] != 0 ? a[i] / sum : 0.0f;
  // In this mode only bit 1 can be set and textureSwitch_ is 0, so the worker runs no transform
  // and inverts nothing.
  if (settings->rcMode == 4) {
    modeBits_ = s[2] != 0 ? 1 : 0;
  } else {
    auto bit = [](bool on, uint32_t value) { return on ? value : 0u; };
    modeBits_ = bit(s[1] != 0, kContrast) | bit(s[2] != 0, kTexture) | bit(s[0] != 0, kBrightness) |
                bit(s[1] < 0, kInvertContrast) | bit(s[2] < 0, kInvertTexture) |
                bit(s[0] < 0, kInvertBrightness);
  }
}

template <typename Sample>
void CMasking::BandWorker(void* selfPointer, int32_t, int32_t band) {
  CMasking& self = *static_cast<CMasking*>(selfPointer);
  LaPicture& picture = *self.picture_;
  const SourcePictureView& view = picture.view;
  const PlaneGeometry& g = view.lumaGeometry;
  const int32_t maxValue = std::is_same_v<Sample, uint8_t> ? 255 : (1 << self.settings_->bitDepthLuma) - 1;
  Band& record = self.bandRecords_[band];
  // Records outlive the picture, so each band clears its own before adding to it.
  record.valueSum = 0;
  std::memset(record.energy, 0, sizeof(record.energy));
  const Sample* luma;
  const void* kernelTable;
  if constexpr (std::is_same_v<Sample, uint8_t>) {
    luma = view.luma8;
    kernelTable = self.kernels8_;
  } else {
    luma = view.luma16;
    kernelTable = self.kernels16_;
  }
  using Kernels = std::conditional_t<std::is_same_v<Sample, uint8_t>, CSIMDDispatcher, CSIMDDispatcher_16bit>;
  const Kernels& k = *static_cast<const Kernels*>(kernelTable);
  using Coeff = dispatch::CoeffOf<Sample>;
  const int32_t columns = g.alignedWidth / 16;
  const uint32_t mode = self.modeBits_;
  // Both the film-grain energies and the texture term need the coefficients; without either the
  // four transforms are skipped.
  const bool transform = self.textureSwitch_ || (mode & kTexture);
  alignas(64) Sample block[256];
  alignas(64) int16_t input[64];
  alignas(64) Coeff coeffs[4][64];
  for (int32_t x = 0; x < columns; ++x) {
    k.CopyW16(block, luma + static_cast<ptrdiff_t>(16 * band) * g.pitch + 16 * x, 16, g.pitch, 16);
    if (transform) {
      // q walks the four 8x8 quadrants: bit 1 picks the lower half and bit 0 the right half, so q
      // = 2 starts at row 8, column 0.
      for (int32_t q = 0; q < 4; ++q) {
        for (int32_t r = 0; r < 8; ++r) {
          for (int32_t c = 0; c < 8; ++c)
            input[8 * r + c] = static_cast<int16_t>(block[(8 * (q >> 1) + r) * 16 + 8 * (q & 1) + c]);
        }
        k.Fdct8x8(input, coeffs[q]);
        if (self.textureSwitch_) k.AccumulateCoeffEnergy8x8(coeffs[q], record.energy);
      }
    }
    int32_t texture = 0;
    if (mode & kTexture) {
      int64_t sum = 0;
      for (int32_t q = 0; q < 4; ++q) sum += k.WeightedCoeffSum8x8(coeffs[q]);
      texture = static_cast<int32_t>(std::clamp<int64_t>(sum >> 8, 0, maxValue));
    }
    uint32_t mean = 0, range = 0;
    k.MeanAndRange16x16(block, &mean, &range);
    int32_t brightness = static_cast<int32_t>(mean);
    int32_t contrast = static_cast<int32_t>(range);
    // Clamping before the subtraction keeps an inverted term within 0..maxValue.
    if (mode & kInvertBrightness) brightness = maxValue - std::clamp(brightness, 0, maxValue);
    if (mode & kInvertContrast) contrast = maxValue - std::clamp(contrast, 0, maxValue);
    if (mode & kInvertTexture) texture = maxValue - std::clamp(texture, 0, maxValue);
    const float value = static_cast<float>(brightness) * self.weights_[0] +
                        static_cast<float>(contrast) * self.weights_[1] +
                        static_cast<float>(texture) * self.weights_[2];
    // The fraction is dropped: terms 100, 60 and 20 with weights 0.25, 0.5 and 0.25 give 25 + 30 +
    // 5 = 60.
    const int64_t v = static_cast<int64_t>(value);
    picture.maskingValues[band * columns + x] = v;
    record.valueSum += static_cast<uint32_t>(v);
  }
}

int32_t CMasking::RunMaskingPass(LaPicture* picture) {
  // With nothing to measure the picture's values, mean and score are left as they were.
  if (modeBits_ == 0 && textureSwitch_ == 0) return 0;
  const int32_t bands = std::min(bands_, picture->view.lumaGeometry.alignedHeight / 16);
  // The first pass allocates for the full bands_, so later pictures reuse the records even if they
  // have fewer rows. If the wavefront fails, the records are released too, so that the next call
  // starts over.
  if (bandRecords_.data() == nullptr) {
    if (!bandRecords_.Allocate(*this, static_cast<size_t>(std::max(bands_, 1)))) return -1;
    const int32_t lanes = forkJoin_ != nullptr ? forkJoin_->slots() + 1 : 1;
    if (!wavefront_.Init(*this, std::max(bands_, 1), lanes)) {
      bandRecords_.Release();
      return -1;
    }
  }
  // The workers get only `this`, so the picture must be in place before the run starts.
  picture_ = picture;
  const bool high = settings_->bitDepthLuma > 8;
  const int32_t lanes = forkJoin_ != nullptr ? forkJoin_->slots() + 1 : 1;
  wavefront_.Run(forkJoin_, bands, lanes, high ? MaskingWorker16 : MaskingWorker8, this);

  uint32_t sum = 0;
  uint64_t energy[64] = {};
  for (int32_t b = 0; b < bands; ++b) {
    sum += bandRecords_[b].valueSum;
    for (int i = 0; i < 64; ++i) energy[i] += bandRecords_[b].energy[i];
  }
  const uint32_t count = static_cast<uint32_t>(std::max(mbCount_, 1));
  // Adding half the count rounds to nearest: a sum of 10 over 4 macroblocks gives 12 / 4 = 3.
  picture->maskingMean = static_cast<int32_t>((sum + count / 2) / count);
  picture->textureScore = 0;
  if (textureSwitch_) {
    const uint8_t* scan = picture->view.fieldPicture ? h264::kField8x8 : h264::kZigzag8x8;
    uint64_t middle[7], high64[54];
    // Scan positions 3 to 9 form the middle band and 10 to 63 the high one; the first three, DC
    // included, are left out.
    for (int i = 0; i < 7; ++i) middle[i] = energy[scan[3 + i]];
    for (int i = 0; i < 54; ++i) high64[i] = energy[scan[10 + i]];
    std::sort(middle, middle + 7);
    std::sort(high64, high64 + 54);
    // Compares the two medians. The + 1 prevents a division by zero: a high median of 50 and a
    // middle one of 399 give 20001 / 400 = 50.
    const uint64_t score = ((high64[27] * 400) | 1) / (middle[3] + 1);
    const auto signedScore = static_cast<int32_t>(static_cast<uint32_t>(score));
    picture->textureScore = std::clamp(signedScore, 0, 100);
  }
  return 0;
}

}  // namespace tvh::__lib_inque__
