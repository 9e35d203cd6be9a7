// The coding of one picture over its slices.
//
// The pass forks one slice task per slice on the picture's ForkJoin: each decides its slice's
// macroblocks and writes the slice header and data into the slice's own BitWriter behind them
// (SliceCoder::CodeSliceRows). Each task counts itself coded and written under the picture job's mutex;
// the last one sets the job's state and posts its semaphore once for each. The caller joins the
// ForkJoin and frames the slices as NAL units.
#pragma once

#include <cstdint>

#include "core/macroblock/slice_coder.h"
#include "model/picture_job.h"
#include "model/working_settings.h"

namespace tvh {

struct PicturePass {
  PictureJob* job = nullptr;
  SliceCoder* slices = nullptr;  // sliceCount coders, set up for the picture (SlicePicture and slice range)
  int32_t sliceCount = 0;
  ForkJoin* forkJoin = nullptr;  // at least max(sliceCount, 2) slots; null runs every slice in turn
  const WorkingSettings* settings = nullptr;
};

// NAL unit header of every slice of a picture: nal_ref_idc 3 for IDR pictures, otherwise 2 for reference
// pictures and 0 for others; type 19 for auxiliary pictures (IDR or not), else 5 for IDR pictures and 1.
NalUnitHeader SliceNalUnitHeader(const PictureJob& job, uint32_t startCode);

// The slice header of `slice` from the picture job, the settings and the slice's own fields (first
// macroblock, slice type, slice QP).
void FillSliceHeader(SliceCoder& slice, const PictureJob& job, const WorkingSettings& settings);

// Returns 0 after forking (or running) every slice task; the caller joins.
int CodePictureSlices(PicturePass* pass);
// The same in two steps: the slices' types, QPs and headers, then the slice tasks.
void PreparePictureSlices(PicturePass* pass);
int RunPictureSlices(PicturePass* pass);

}  // namespace tvh
