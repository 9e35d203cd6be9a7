/*
 * Fills three planes of half-sample values (horizontal, vertical and centre) next to a frame's
 * luma, so that one offset addresses a sample and its three neighbours. The area is cut into tile
 * rows of 16 lines, starting in the margin above the picture. One entry point splits all tile rows
 * into bands, forks them, joins and then hangs the planes on the record; the other fills a given
 * range on the calling thread and leaves the hanging to a separate call. Both end in the same band
 * routine, which picks the 8-bit or 16-bit path by which luma pointer the record has.
 */
#include "core/refs/half_sample_planes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/refs/half_sample_rows.h"

namespace tvh {
namespace {

// A tile of 16 columns and kTileRows rows at a time. The kernel's block planes keep rows of 128 samples:
// full samples at 0, horizontal halves at 32, vertical halves at 64, centres at 96; row r, column c stand
// for the sample (c - 1, r - 3) of the tile.
constexpr int kTileColumns = 16;
constexpr int kTileRows = 16;
constexpr int kBlockStride = 128;
// The 6 extra rows are three above and three below the tile, so sample row 0 sits in block row 3
// and row 15 in block row 18.
constexpr int kBlockRows = kTileRows + 6;

// The tiles of rows [firstRow, endRow) of the computed area.
template <typename Sample, typename Kernels>
void FillPlanes(const Sample* luma, Sample* const halves[3], const PlaneGeometry& g, const Kernels& k,
                int firstRow, int endRow) {
  alignas(64) Sample block[kBlockRows * kBlockStride];
  alignas(64) unsigned char
      scratch[sizeof(Sample) == 1 ? dispatch::kHalfPelScratchBytes8 : dispatch::kHalfPelScratchBytes16];
  constexpr int kPlaneColumn[3] = {32, 64, 96};
  const ptrdiff_t pitch = g.pitch;
  for (int y = firstRow; y < endRow; y += kTileRows) {
    for (int x = -kHalfSampleMarginColumns; x < g.alignedWidth + kHalfSampleMarginColumns;
         x += kTileColumns) {
      // Negative inside the margins: the first tile, at x = -16 and y = -8, starts at -8 * pitch -
      // 16. The same offset serves source and destination because the planes share the luma's
      // pitch.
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

// One unit of work for a thread. It only borrows its pointers, so frame and kernels must stay
// alive until the band has been filled.
struct Band {
  const PictureRecord* frame;
  const CSIMDDispatcher* kernels8;
  const CSIMDDispatcher_16bit* kernels16;
  int firstRow, endRow;
};

// The store's planes at the offset of the frame's luma origin.
template <typename Sample>
void PlanesAt(Sample* const* planes, const Sample* storeLuma, const Sample* luma, Sample* (&out)[3]) {
  for (int i = 0; i < 3; ++i) out[i] = planes[i] + (luma - storeLuma);
}

// Expects a frame whose store keeps planes of the matching sample size; the callers' null checks
// are not repeated here.
void FillBand(const Band& band) {
  const PictureRecord& frame = *band.frame;
  const FrameStore& store = *frame.frameStore;
  if (frame.luma8 != nullptr) {
    uint8_t* halves[3];
    PlanesAt(store.halfSamples8, store.luma8, frame.luma8, halves);
    // 8-bit planes come from the row kernels, which write every line of the band once.
    const PlaneGeometry& g = *frame.lumaGeometry;
    // The row kernel takes a first column and a width, not an end column: a width of 1920 gives
    // 1952 columns, from -16 to 1935.
    SelectHalfSampleRows8(band.kernels8->features())(frame.luma8, halves, g.pitch, -kHalfSampleMarginColumns,
                                                     g.alignedWidth + 2 * kHalfSampleMarginColumns,
                                                     band.firstRow, band.endRow);
  } else {
    uint16_t* halves[3];
    PlanesAt(store.halfSamples16, store.luma16, frame.luma16, halves);
    FillPlanes(frame.luma16, halves, *frame.lumaGeometry, *band.kernels16, band.firstRow, band.endRow);
  }
}

}  // namespace

bool AttachHalfSamplePlanes(PictureRecord* frame) {
  const FrameStore* store = frame->frameStore;
  if (store == nullptr || !frame->IsFrame()) return false;
  const bool kept8 = store->halfSamples8[0] != nullptr && frame->luma8 != nullptr;
  const bool kept16 = store->halfSamples16[0] != nullptr && frame->luma16 != nullptr;
  if (!kept8 && !kept16) return false;
  // The offset is taken only for a sample size that is present, so no difference is formed from
  // null pointers.
  const ptrdiff_t offset8 = kept8 ? frame->luma8 - store->luma8 : 0;
  const ptrdiff_t offset16 = kept16 ? frame->luma16 - store->luma16 : 0;
  for (int i = 0; i < 3; ++i) {
    if (kept8) frame->halfSamples8[i] = store->halfSamples8[i] + offset8;
    if (kept16) frame->halfSamples16[i] = store->halfSamples16[i] + offset16;
  }
  return true;
}

int HalfSampleTileRows(const PictureRecord& frame) {
  const PlaneGeometry& g = *frame.lumaGeometry;
  // Rounds up to whole tiles: 1088 lines plus both margins are 1104, which gives 69 tile rows.
  return (g.alignedHeight + 2 * kHalfSampleMarginRows + kTileRows - 1) / kTileRows;
}

void MakeHalfSampleTileRows(const PictureRecord& frame, const CSIMDDispatcher& kernels8,
                            const CSIMDDispatcher_16bit& kernels16, int firstTile, int endTile) {
  if (firstTile >= endTile) return;
  // Tile rows 0 and 1 become the lines -8 up to, but not including, 24.
  FillBand(Band{&frame, &kernels8, &kernels16, -kHalfSampleMarginRows + kTileRows * firstTile,
                -kHalfSampleMarginRows + kTileRows * endTile});
}

void MakeHalfSamplePlanes(PictureRecord* frame, const CSIMDDispatcher& kernels8,
                          const CSIMDDispatcher_16bit& kernels16, ForkJoin* forkJoin) {
  const FrameStore* store = frame->frameStore;
  if (store == nullptr || !frame->IsFrame()) return;
  const bool kept8 = store->halfSamples8[0] != nullptr && frame->luma8 != nullptr;
  const bool kept16 = store->halfSamples16[0] != nullptr && frame->luma16 != nullptr;
  if (!kept8 && !kept16) return;
  const int tileRows = HalfSampleTileRows(*frame);
  const int free = forkJoin != nullptr ? forkJoin->slots() - forkJoin->forked() : 0;
  // The calling thread counts as one worker, hence the + 1. Without a fork-join this gives one
  // band, so the pointer is never used below; the upper limit keeps every band at least one tile
  // row long.
  const int bands = std::clamp(free + 1, 1, tileRows);
  constexpr int kMaxBands = 64;
  Band parts[kMaxBands] = {};
  const int count = std::min(bands, kMaxBands);
  for (int i = 0; i < count; ++i) {
    // Multiplying before dividing makes neighbouring bands meet exactly and spreads the remainder:
    // 69 tile rows in 4 bands split at 0, 17, 34, 51 and 69.
    parts[i] = Band{frame, &kernels8, &kernels16, -kHalfSampleMarginRows + kTileRows * (tileRows * i / count),
                    -kHalfSampleMarginRows + kTileRows * (tileRows * (i + 1) / count)};
  }
  const auto task = [](void* band) {
    FillBand(*static_cast<const Band*>(band));
    return 0;
  };
  int forked = 0;
  for (int i = 1; i < count; ++i) {
    // Stopping at the first refusal keeps the forked bands contiguous, from 1 to forked, so the
    // loop below knows where to resume.
    if (forkJoin->Fork(task, &parts[i], 0) == 0) break;
    ++forked;
  }
  FillBand(parts[0]);
  // Bands that found no slot run here.
  for (int i = 1 + forked; i < count; ++i) FillBand(parts[i]);
  // The forked tasks read the parts array on this stack frame, so they must be joined before
  // returning, and before the record shows the planes as filled.
  if (forked > 0) forkJoin->Join();
  AttachHalfSamplePlanes(frame);
}

}  // namespace tvh
