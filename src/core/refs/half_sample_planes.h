// The half-sample planes of a reference frame, made once when it becomes a reference so that the
// sub-sample search of every macroblock reads them in place of filtering its own block.
#pragma once

#include "dispatch/dispatcher.h"
#include "model/picture_record.h"
#include "platform/fork_join.h"

namespace tvh {

// Rows and columns of the planes beyond the coded area: the sub-sample search refines vectors that keep
// a block at least 5 samples inside its window, which reaches at most 16 columns and 8 rows outside.
inline constexpr int kHalfSampleMarginColumns = 16;
inline constexpr int kHalfSampleMarginRows = 8;

// Fills the three half-sample planes of a progressive frame from its deblocked and padded luma (with
// the dispatcher's own HalfPelPlanes kernel, so that they hold exactly what a block's planes hold) and
// hangs them on the record. A frame whose store keeps no planes is left without. With a fork-join the
// rows are shared out in bands over its free slots and the calling thread.
void MakeHalfSamplePlanes(PictureRecord* frame, const CSIMDDispatcher& kernels8,
                          const CSIMDDispatcher_16bit& kernels16, ForkJoin* forkJoin = nullptr);

// The same in steps, for a frame whose rows become final one after the other: AttachHalfSamplePlanes
// hangs the store's planes on the record before they are filled (false when the store keeps none), and
// MakeHalfSampleTileRows fills the tile rows [firstTile, endTile) of the HalfSampleTileRows(frame) rows.
// Tile row i covers the lines 16 i - 8 to 16 i + 7 and reads the deblocked and padded luma from line
// 16 i - 11 to 16 i + 10: with macroblock rows 0 to i final and padded, tile rows 0 to i can be made, and
// the last one needs the margin below.
bool AttachHalfSamplePlanes(PictureRecord* frame);
int HalfSampleTileRows(const PictureRecord& frame);
void MakeHalfSampleTileRows(const PictureRecord& frame, const CSIMDDispatcher& kernels8,
                            const CSIMDDispatcher_16bit& kernels16, int firstTile, int endTile);

}  // namespace tvh
