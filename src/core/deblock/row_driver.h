// The deblocking of one coded picture by macroblock rows in parallel (rows of pairs in MBAFF frames).
//
// Each picture row is one wavefront row, filtered left to right across every slice it holds, so the
// left edge of a slice that starts inside a row is filtered in order and every slice ends at its true
// column. Before column c a row waits until the row above has finished column c + 1: the left-edge
// filter of the macroblock above and to the right changes the samples that the top-edge filter of
// column c reads. Rows depend only on earlier rows, so the pass completes with any number of workers,
// one included.
#pragma once

#include <cstdint>

#include "core/deblock/deblock_picture.h"
#include "core/deblock/macroblock_filters.h"
#include "platform/allocator.h"
#include "platform/fork_join.h"
#include "platform/wavefront.h"

namespace tvh::deblock {

// One per picture context: it deblocks one picture at a time.
class PictureDeblocker {
 public:
  PictureDeblocker() = default;
  PictureDeblocker(const PictureDeblocker&) = delete;
  PictureDeblocker& operator=(const PictureDeblocker&) = delete;

  // Room for pictures of up to `maxMbs` macroblocks in `maxRows` rows, filtered by up to `maxLanes`
  // tasks at once. False when memory ran out. Nothing is allocated per picture.
  bool Init(const CExtAllacator& alloc, int32_t maxMbs, int32_t maxRows, int32_t maxLanes);

  // Deblocks every slice of the picture whose disable_deblocking_filter_idc is not 1, with up to
  // `lanes` tasks on `forkJoin` (the calling thread is one of them; null runs every row here).
  void DeblockPictureRows(const DeblockPictureDesc& picture, ForkJoin* forkJoin, int32_t lanes);

  // The same one row at a time, for a picture whose rows are still being coded: BeginRows, then
  // DeblockRow for every row in order (row r once the rows up to r + 1 are coded, so that no row's intra
  // prediction reads filtered samples), by one thread at a time, then EndRows. `picture` lives until
  // EndRows. False from BeginRows when the picture does not fit: nothing is filtered.
  bool BeginRows(const DeblockPictureDesc& picture);
  void DeblockRow(int32_t row);
  void EndRows() { picture_ = nullptr; }

  // What deblocking derived for a macroblock of the last picture.
  const DeblockMbEdges& Edges(int32_t mbAddr) const { return edges_.data()[mbAddr]; }

 private:
  // The filters and row slices of `picture`; false when it does not fit.
  bool Prepare(const DeblockPictureDesc& picture);
  static void RowTask(void* self, int32_t lane, int32_t row);
  void DeblockMbRow(int32_t row);
  void DeblockMacroblock(const DeblockSlice& slice, int32_t mbAddr);

  AlignedBuffer<DeblockMbEdges> edges_;
  AlignedBuffer<int32_t> rowFirstSlice_;  // per row: the slice holding its first macroblock
  Wavefront wavefront_;
  int32_t maxMbs_ = 0;

  // The picture being deblocked and the filters chosen for it.
  const DeblockPictureDesc* picture_ = nullptr;
  DeblockLumaFilterFn lumaFilter_ = nullptr;
  DeblockChromaFilterFn chromaFilter_ = nullptr;
  uint16_t lumaMax_ = 255;
  uint16_t chromaMax_ = 255;
};

// A coded picture is deblocked unless `DeblockMode` is 1, and then only when its reconstruction is read:
// as a reference, for quality measurement, or as the reconstructed preview.
bool PictureNeedsDeblocking(int32_t deblockMode, bool reference, bool calcQuality, bool reconstructedPreview);

// What the job queue knows of a coded picture when it hands it to deblocking.
struct DeblockRequest {
  int32_t deblockMode = 0;  // settings DeblockMode: 1 filters nothing
  bool reference = false;
  bool calcQuality = false;
  bool reconstructedPreview = false;  // the host asked for a preview of the reconstruction
};

// Pads the reconstructed picture's borders (the reference-picture code owns how).
using PadPictureFn = void (*)(void* context);

// Deblocks the picture when its reconstruction is read, then pads its borders in every case.
void DeblockAndPad(PictureDeblocker& deblocker, const DeblockPictureDesc& picture,
                   const DeblockRequest& request, ForkJoin* forkJoin, int32_t lanes, PadPictureFn pad,
                   void* padContext);

}  // namespace tvh::deblock
