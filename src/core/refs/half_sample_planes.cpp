#include "core/refs/half_sample_planes.h"

#include <cstddef>
#include <cstring>

namespace tvh {
namespace {

// A tile of 16 columns and kTileRows rows at a time. The kernel's block planes keep rows of 128 samples:
// full samples at 0, horizontal halves at 32, vertical halves at 64, centres at 96; row r, column c stand
// for the sample (c - 1, r - 3) of the tile.
constexpr int kTileColumns = 16;
constexpr int kTileRows = 16;
constexpr int kBlockStride = 128;
constexpr int kBlockRows = kTileRows + 6;

template <typename Sample, typename Kernels>
void FillPlanes(const Sample* luma, Sample* const halves[3], const PlaneGeometry& g, const Kernels& k) {
  alignas(64) Sample block[kBlockRows * kBlockStride];
  alignas(64) unsigned char
      scratch[sizeof(Sample) == 1 ? dispatch::kHalfPelScratchBytes8 : dispatch::kHalfPelScratchBytes16];
  constexpr int kPlaneColumn[3] = {32, 64, 96};
  const ptrdiff_t pitch = g.pitch;
  for (int y = -kHalfSampleMarginRows; y < g.alignedHeight + kHalfSampleMarginRows; y += kTileRows) {
    for (int x = -kHalfSampleMarginColumns; x < g.alignedWidth + kHalfSampleMarginColumns;
         x += kTileColumns) {
      const ptrdiff_t at = y * pitch + x;
      k.HalfPelPlanes(luma + at, block, scratch, kTileColumns, kTileRows, static_cast<int32_t>(pitch));
      for (int plane = 0; plane < 3; ++plane) {
        const Sample* from = block + 3 * kBlockStride + 1 + kPlaneColumn[plane];
        Sample* to = halves[plane] + at;
        for (int row = 0; row < kTileRows; ++row) {
          std::memcpy(to + row * pitch, from + row * kBlockStride, kTileColumns * sizeof(Sample));
        }
      }
    }
  }
}

}  // namespace

void MakeHalfSamplePlanes(PictureRecord* frame, const CSIMDDispatcher& kernels8,
                          const CSIMDDispatcher_16bit& kernels16) {
  const FrameStore* store = frame->frameStore;
  if (store == nullptr || !frame->IsFrame()) return;
  const PlaneGeometry& g = *frame->lumaGeometry;
  if (store->halfSamples8[0] != nullptr && frame->luma8 != nullptr) {
    const ptrdiff_t origin = frame->luma8 - store->luma8;
    uint8_t* halves[3];
    for (int i = 0; i < 3; ++i) halves[i] = store->halfSamples8[i] + origin;
    FillPlanes(frame->luma8, halves, g, kernels8);
    for (int i = 0; i < 3; ++i) frame->halfSamples8[i] = halves[i];
  } else if (store->halfSamples16[0] != nullptr && frame->luma16 != nullptr) {
    const ptrdiff_t origin = frame->luma16 - store->luma16;
    uint16_t* halves[3];
    for (int i = 0; i < 3; ++i) halves[i] = store->halfSamples16[i] + origin;
    FillPlanes(frame->luma16, halves, g, kernels16);
    for (int i = 0; i < 3; ++i) frame->halfSamples16[i] = halves[i];
  }
}

}  // namespace tvh
