#include "core/macroblock/picture_passes.h"

#include <algorithm>
#include <cstdlib>

#include "platform/cpu_features.h"
#include "platform/thread.h"

namespace tvh {

namespace {

uint32_t SliceTypeOf(uint32_t codingType) {
  return codingType == kCodingI ? kSliceI : codingType == kCodingP ? kSliceP : kSliceB;
}

// Explicit modification of a whole list: one entry per active reference in list order.
void FillModification(const PictureJob& job, int structure, int list, int count, int32_t* idc,
                      int32_t* absDiff) {
  const bool field = structure != kListFrame;
  const bool bottom = (job.structureFlags & kPictureBottomField) != 0;
  int64_t prediction = field ? 2 * int64_t{job.frameNum} + 1 : job.frameNum;
  for (int i = 0; i < count && i < kSliceListEntries; ++i) {
    const PictureRecord* ref = job.refList[structure][list][i];
    int64_t number = 0;
    if (ref) {
      if (field) {
        const bool sameParity = ref->IsBottomField() == bottom;
        number = 2 * int64_t{ref->frameNum} + (sameParity ? 1 : 0);
      } else {
        number = ref->frameNum;
      }
    }
    const int64_t difference = number - prediction;
    idc[i] = difference > 0 ? 1 : 0;
    absDiff[i] = static_cast<int32_t>(std::max<int64_t>(std::llabs(difference) - 1, 0));
    prediction = number;
  }
}

void SlicePassDone(PictureJob* job, uint32_t doneState, bool writing) {
  if (job->mutex) MutexLock(job->mutex);
  cpu_empty_mmx_state();
  int32_t& counter = writing ? job->slicesWritten : job->slicesCoded;
  counter += 1;
  if (counter == job->sliceCount) {
    if (!writing) {
      const int32_t mbs = job->mbGeometry ? job->mbGeometry->mbCount : 0;
      job->avgQp = mbs > 0 ? static_cast<double>(job->qpSum) / mbs : 0.0;
    }
    job->state = writing ? (job->state == kJobDeblocked ? kJobComplete : kJobWritten) : doneState;
    if (job->doneSemaphore) SemPost(job->doneSemaphore);
  }
  if (job->mutex) MutexUnlock(job->mutex);
}

int CodeSliceTask(void* argument) {
  SliceCoder& slice = *static_cast<SliceCoder*>(argument);
  PictureJob* job = slice.job;
  slice.CodeSliceRows();
  if (job->mutex) MutexLock(job->mutex);
  job->qpSum += slice.qpSum;
  if (job->mutex) MutexUnlock(job->mutex);
  SlicePassDone(job, kJobCoded, false);
  SlicePassDone(job, kJobWritten, true);
  return 0;
}

int RunSlices(PicturePass* pass, int (*task)(void*)) {
  for (int32_t s = 0; s < pass->sliceCount; ++s) {
    SliceCoder* slice = &pass->slices[s];
    slice->job = pass->job;
    // The last slice runs here, so that a picture of one slice is coded on the calling thread: forked,
    // it could wait in the queue while this thread, joining it, took other work (a lane of another
    // picture) and held the picture until that work was done. Without a pool, or when every slot is
    // taken (a refused task has not run), a slice runs here too.
    if (s == pass->sliceCount - 1 || pass->forkJoin == nullptr ||
        pass->forkJoin->Fork(task, slice, reinterpret_cast<uint64_t>(slice)) == 0)
      task(slice);
  }
  return 0;
}

}  // namespace

NalUnitHeader SliceNalUnitHeader(const PictureJob& job, uint32_t startCode) {
  NalUnitHeader nal;
  nal.startCode = startCode;
  nal.nalRefIdc = job.IsIdr() ? 3 : job.IsReference() ? 2 : 0;
  // Slices of an auxiliary picture are told from those of the primary picture by their type alone, so
  // that of an IDR picture is type 19 too (a type 5 slice would read as the primary picture again); its
  // header keeps the IDR syntax of the primary's (IdrPicFlag).
  if (job.structureFlags & kJobAuxiliary)
    nal.nalUnitType = kNalAuxiliarySlice;
  else
    nal.nalUnitType = job.IsIdr() ? kNalSliceIdr : kNalSliceNonIdr;
  return nal;
}

void FillSliceHeader(SliceCoder& slice, const PictureJob& job, const WorkingSettings& settings) {
  SliceHeaderRecord& h = slice.header;
  h = SliceHeaderRecord{};
  const SeqParameterSetRecord& sps = *slice.picture.sps;
  const PicParameterSetRecord& pps = *slice.picture.pps;
  h.sps = &sps;
  h.pps = &pps;
  h.first_mb_in_slice = slice.firstMbAddr >> (sps.mb_adaptive_frame_field_flag && job.IsFrame() ? 1 : 0);
  h.slice_type = static_cast<int32_t>(slice.sliceType);
  h.frame_num = static_cast<int32_t>(job.frameNum & ((1u << (sps.log2_max_frame_num_minus4 + 4)) - 1));
  h.frame_mbs_only_flag = static_cast<int32_t>(sps.frame_mbs_only_flag);
  h.field_pic_flag = job.IsFrame() ? 0 : 1;
  h.bottom_field_flag = (job.structureFlags & kPictureBottomField) ? 1 : 0;
  h.IdrPicFlag = job.IsIdr() ? 1 : 0;
  h.idr_pic_id = static_cast<int32_t>(job.idrPeriod & 0x3ff);
  h.pic_order_cnt_lsb = job.displayIndex & ((1 << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4)) - 1);
  h.delta_pic_order_cnt_bottom = 1;
  h.direct_spatial_mv_pred_flag = 1;

  const int s = h.field_pic_flag ? kListField : kListFrame;
  const bool p = slice.sliceType == kSliceP;
  const bool b = slice.sliceType == kSliceB;
  h.num_ref_idx_l0_active_minus1 = static_cast<int32_t>(job.activeCount[s][0]) - 1;
  h.num_ref_idx_l1_active_minus1 = static_cast<int32_t>(job.activeCount[s][1]) - 1;
  if (job.skipPicture != 0 && (p || (b && h.direct_spatial_mv_pred_flag))) {
    // Every macroblock of a picture coded as all skips predicts from the first entry of each list:
    // P_Skip always (8.4.1.1), B_Skip in spatial direct mode, whose neighbours are skipped too and so
    // give it index 0 in both lists (8.4.1.2.2). Its slices list that entry alone, so that their
    // modification and weight tables stay one entry long. In temporal direct mode a B slice keeps its
    // lists: the references of the co-located picture are found in list 0 (8.4.1.2.3).
    h.num_ref_idx_l0_active_minus1 = std::min(h.num_ref_idx_l0_active_minus1, 0);
    h.num_ref_idx_l1_active_minus1 = std::min(h.num_ref_idx_l1_active_minus1, 0);
  }
  h.num_ref_idx_active_override_flag =
      h.num_ref_idx_l0_active_minus1 != static_cast<int32_t>(pps.num_ref_idx_l0_default_active_minus1) ||
              (b && h.num_ref_idx_l1_active_minus1 !=
                        static_cast<int32_t>(pps.num_ref_idx_l1_default_active_minus1))
          ? 1
          : 0;
  if (p || b) {
    h.ref_pic_list_modification_flag_l0 =
        (p && !h.field_pic_flag && settings.BFramesReference) || job.listModified[0] ? 1 : 0;
    if (h.ref_pic_list_modification_flag_l0) {
      FillModification(job, s, 0, h.num_ref_idx_l0_active_minus1 + 1, h.modification_of_pic_nums_idc_l0,
                       h.abs_diff_pic_num_minus1_l0);
    }
    h.ref_pic_list_modification_flag_l1 = b && job.listModified[1] ? 1 : 0;
    if (h.ref_pic_list_modification_flag_l1) {
      FillModification(job, s, 1, h.num_ref_idx_l1_active_minus1 + 1, h.modification_of_pic_nums_idc_l1,
                       h.abs_diff_pic_num_minus1_l1);
    }
  }

  if (job.weightsPresent) {
    h.luma_log2_weight_denom = 5;
    h.chroma_log2_weight_denom = 0;
    const int lists = b ? 2 : 1;
    for (int list = 0; list < lists; ++list) {
      const bool flag = (p && settings.motion.WeightedPred) || (b && settings.motion.WeightedBiPred);
      const int count = list ? h.num_ref_idx_l1_active_minus1 + 1 : h.num_ref_idx_l0_active_minus1 + 1;
      const PredictionWeights& w = job.weights[list];
      for (int i = 0; i < count && i < kSliceListEntries; ++i) {
        h.luma_weight_flag[list][i] = flag ? 1 : 0;
        h.chroma_weight_flag[list][i] = flag ? 1 : 0;
        h.luma_weight[list][i] = flag ? w.lumaWeight[i] : 32;
        h.luma_offset[list][i] = flag ? w.lumaOffset[i] : 0;
        h.chroma_weight[list][0][i] = w.cbWeight[i];
        h.chroma_offset[list][0][i] = w.cbOffset[i];
        h.chroma_weight[list][1][i] = w.crWeight[i];
        h.chroma_offset[list][1][i] = w.crOffset[i];
      }
    }
  }

  h.adaptive_ref_pic_marking_mode_flag = job.adaptiveMarking ? 1 : 0;
  for (int i = 0; i < kSliceMarkingPairs && i < kMaxMarkingCommands; ++i) {
    h.marking[i][0] = static_cast<int32_t>(job.markingCommands[i].operation);
    h.marking[i][1] = static_cast<int32_t>(job.markingCommands[i].argument);
    if (job.markingCommands[i].operation == 0) break;
  }

  h.cabac_init_idc = 0;
  h.slice_qp_delta = slice.sliceQp - 26 - pps.pic_init_qp_minus26;
  h.disable_deblocking_filter_idc = settings.deblock.DeblockMode;
  int32_t offsetA = 0;
  int32_t offsetB = 0;
  SliceFilterOffsets(settings, slice.sliceQp, &offsetA, &offsetB);
  h.slice_alpha_c0_offset_div2 = offsetA / 2;
  h.slice_beta_offset_div2 = offsetB / 2;
}

void PreparePictureSlices(PicturePass* pass) {
  PictureJob* job = pass->job;
  job->slicesCoded = 0;
  job->totalBits = 0;
  job->avgQp = 0.0;
  job->qpSum = 0;
  job->maxQp = 0;
  job->minQp = 51;
  job->sliceCount = pass->sliceCount;
  job->slicesWritten = 0;
  if (pass->forkJoin) pass->forkJoin->Join();
  const int sliceQp = std::clamp(job->qp, 0, 51);
  for (int32_t s = 0; s < pass->sliceCount; ++s) {
    SliceCoder& slice = pass->slices[s];
    slice.sliceQp = sliceQp;
    slice.sliceType = SliceTypeOf(job->codingType);
    slice.skipPicture = job->skipPicture;
    slice.nal = SliceNalUnitHeader(*job, static_cast<uint32_t>(pass->settings->AnnexB));
    slice.mbBitLimit =
        MacroblockBitLimit(*slice.picture.sps, pass->settings->decision.RDOMode, job->IsReference());
    slice.picture.overRangeChroma = job->qpLimitReached;
    FillSliceHeader(slice, *job, *pass->settings);
  }
}

int RunPictureSlices(PicturePass* pass) {
  return RunSlices(pass, &CodeSliceTask);
}

int CodePictureSlices(PicturePass* pass) {
  PreparePictureSlices(pass);
  return RunPictureSlices(pass);
}

}  // namespace tvh
