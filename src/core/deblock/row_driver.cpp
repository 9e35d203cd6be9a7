/*
 * Runs the deblocking filters over a coded picture, one macroblock row (or row of MBAFF pairs) at
 * a time. Both ways in, the parallel DeblockPictureRows and the BeginRows/DeblockRow pair, first
 * go through Prepare, which checks the size, picks the filters and finds the slice each row starts
 * in. They then share DeblockMbRow, which walks the columns, keeps behind the row above through
 * the wavefront, and hands each macroblock to strength derivation and then to the luma and chroma
 * filters. The picture description is held by pointer, so it must outlive the pass.
 */
#include "core/deblock/row_driver.h"

#include "core/deblock/boundary_strengths.h"

namespace tvh::deblock {
namespace {

struct FilterChoice {
  DeblockLumaFilterFn luma;
  DeblockChromaFilterFn chroma;
};

// By MBAFF, sample width and chroma format (any chroma_format_idc but 1 and 2 takes the 4:4:4 filters).
FilterChoice ChooseFilters(bool mbaff, bool high, int32_t chromaFormatIdc) {
  // Monochrome (0) also lands on index 2, but that filter is not called: DeblockMacroblock returns
  // before chroma.
  const int format = chromaFormatIdc == 1 ? 0 : (chromaFormatIdc == 2 ? 1 : 2);
  static constexpr DeblockChromaFilterFn kChroma[2][2][3] = {
      {{DeblockChroma420Mb, DeblockChroma422Mb, DeblockChroma444Mb},
       {DeblockChroma420MbHigh, DeblockChroma422MbHigh, DeblockChroma444MbHigh}},
      {{DeblockChroma420MbMbaff, DeblockChroma422MbMbaff, DeblockChroma444MbMbaff},
       {DeblockChroma420MbMbaffHigh, DeblockChroma422MbMbaffHigh, DeblockChroma444MbMbaffHigh}},
  };
  static constexpr DeblockLumaFilterFn kLuma[2][2] = {{DeblockLumaMb, DeblockLumaMbHigh},
                                                      {DeblockLumaMbMbaff, DeblockLumaMbMbaffHigh}};
  return {kLuma[mbaff][high], kChroma[mbaff][high][format]};
}

}  // namespace

bool PictureNeedsDeblocking(int32_t deblockMode, bool reference, bool calcQuality,
                            bool reconstructedPreview) {
  return deblockMode != 1 && (reference || calcQuality || reconstructedPreview);
}

void DeblockAndPad(PictureDeblocker& deblocker, const DeblockPictureDesc& picture,
                   const DeblockRequest& request, ForkJoin* forkJoin, int32_t lanes, PadPictureFn pad,
                   void* padContext) {
  if (PictureNeedsDeblocking(request.deblockMode, request.reference, request.calcQuality,
                             request.reconstructedPreview)) {
    deblocker.DeblockPictureRows(picture, forkJoin, lanes);
  }
  // Padding comes last so that the borders are made from filtered samples; a null `pad` skips it.
  if (pad) pad(padContext);
}

bool PictureDeblocker::Init(const CExtAllacator& alloc, int32_t maxMbs, int32_t maxRows, int32_t maxLanes) {
  maxMbs_ = maxMbs;
  return edges_.Allocate(alloc, static_cast<size_t>(maxMbs)) &&
         rowFirstSlice_.Allocate(alloc, static_cast<size_t>(maxRows)) &&
         wavefront_.Init(alloc, maxRows, maxLanes < 1 ? 1 : maxLanes, WavefrontCells::kShort);
}

bool PictureDeblocker::Prepare(const DeblockPictureDesc& picture) {
  if (picture.sliceCount <= 0 || picture.widthMbs <= 0) return false;
  // A 120x68 MBAFF picture gives 34 rows of 240 macroblocks, a progressive one 68 rows of 120; the
  // total is the same.
  const int32_t rows = picture.mbaff ? picture.heightMbs / 2 : picture.heightMbs;
  const int32_t mbsPerRow = picture.widthMbs << (picture.mbaff ? 1 : 0);
  if (rows > wavefront_.maxRows() || rows * mbsPerRow > maxMbs_) return false;

  // The path is 16-bit when either depth is above 8; each component clips to its own maximum.
  const bool high = picture.bitDepthLuma > 8 || picture.bitDepthChroma > 8;
  const FilterChoice filters = ChooseFilters(picture.mbaff, high, picture.chromaFormatIdc);
  lumaFilter_ = filters.luma;
  chromaFilter_ = filters.chroma;
  // Depth 8 gives 255 and depth 10 gives 1023. With 8-bit luma and 10-bit chroma both use the
  // 16-bit filters, but luma still clips to 255.
  lumaMax_ = static_cast<uint16_t>((1 << picture.bitDepthLuma) - 1);
  chromaMax_ = static_cast<uint16_t>((1 << picture.bitDepthChroma) - 1);
  picture_ = &picture;

  // The cursor only moves forward, so slices must be sorted by firstMb, counted in macroblocks
  // even for MBAFF. With 10 macroblocks per row and slices starting at 0 and 15, rows 0 and 1 get
  // slice 0 and row 2 gets slice 1; DeblockMbRow makes the switch inside row 1. Storing this lets
  // any row start without scanning the rows before it.
  int32_t slice = 0;
  for (int32_t row = 0; row < rows; ++row) {
    const int32_t first = row * mbsPerRow;
    while (slice + 1 < picture.sliceCount && picture.slices[slice + 1].firstMb <= first) ++slice;
    rowFirstSlice_.data()[row] = slice;
  }
  return true;
}

void PictureDeblocker::DeblockPictureRows(const DeblockPictureDesc& picture, ForkJoin* forkJoin,
                                          int32_t lanes) {
  if (!Prepare(picture)) return;
  const int32_t rows = picture.mbaff ? picture.heightMbs / 2 : picture.heightMbs;
  wavefront_.Run(forkJoin, rows, lanes < 1 ? 1 : lanes, &PictureDeblocker::RowTask, this);
  picture_ = nullptr;
}

bool PictureDeblocker::BeginRows(const DeblockPictureDesc& picture) {
  if (!Prepare(picture)) return false;
  wavefront_.Reset(picture.mbaff ? picture.heightMbs / 2 : picture.heightMbs);
  return true;
}

void PictureDeblocker::DeblockRow(int32_t row) {
  // Null before a successful BeginRows and again after EndRows; the call then does nothing.
  if (picture_ == nullptr) return;
  DeblockMbRow(row);
  wavefront_.Finish(row);
}

void PictureDeblocker::RowTask(void* self, int32_t, int32_t row) {
  static_cast<PictureDeblocker*>(self)->DeblockMbRow(row);
}

void PictureDeblocker::DeblockMbRow(int32_t row) {
  const DeblockPictureDesc& picture = *picture_;
  const int32_t perColumn = picture.mbaff ? 2 : 1;
  int32_t sliceIndex = rowFirstSlice_.data()[row];
  int32_t mbAddr = row * picture.widthMbs * perColumn;
  for (int32_t column = 0; column < picture.widthMbs; ++column, mbAddr += perColumn) {
    while (sliceIndex + 1 < picture.sliceCount && picture.slices[sliceIndex + 1].firstMb <= mbAddr)
      ++sliceIndex;
    const DeblockSlice& slice = picture.slices[sliceIndex];
    // False for macroblocks that no slice covers, such as a gap between one slice's end and the
    // next one's firstMb.
    const bool inSlice = mbAddr >= slice.firstMb && mbAddr < slice.firstMb + slice.mbCount;
    // The lead of 2 counts finished columns: column 5 needs columns 0 to 6 of the row above.
    wavefront_.WaitForRowAbove(row, column, 2);
    if (inSlice && slice.disableDeblockingFilterIdc != 1) {
      // The top macroblock of a pair is filtered completely before the bottom one's strengths.
      for (int32_t i = 0; i < perColumn; ++i) DeblockMacroblock(slice, mbAddr + i);
    }
    // Published for skipped macroblocks too, or the row below would wait for a column that never
    // arrives.
    wavefront_.Publish(row, column + 1);
  }
}

void PictureDeblocker::DeblockMacroblock(const DeblockSlice& slice, int32_t mbAddr) {
  const DeblockPictureDesc& picture = *picture_;
  DeblockMbEdges* edges = edges_.data();
  // Must run before the entry is read: it fills in the filterFlag and strengths that both luma and
  // chroma use.
  DeblockBoundaryStrengths(picture, slice, mbAddr, edges);
  const DeblockMbEdges& e = edges[mbAddr];
  if (!e.filterFlag) return;
  const MacroblockInfo& mb = picture.mbs[mbAddr];
  lumaFilter_(slice.context, mb, e, lumaMax_);
  if (picture.chromaFormatIdc == 0) return;  // monochrome: no chroma planes
  chromaFilter_(slice.context, mb, e, 0, chromaMax_);
  chromaFilter_(slice.context, mb, e, 1, chromaMax_);
}

}  // namespace tvh::deblock
