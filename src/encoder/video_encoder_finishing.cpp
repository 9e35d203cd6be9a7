// The finishing of each picture: deblocking as its slice headers say, the padding of its borders and
// its half-sample planes, either behind its rows as they are written (RowFinisher) or once it is coded,
// and the marking that files it as a reference or frees its store.
#include <algorithm>

#include "core/refs/half_sample_planes.h"
#include "encoder/enc_queue.h"
#include "encoder/video_encoder_avc.h"

namespace tvh {

template <typename Sample>
void CVideoEncoderAVC::DeblockPicture(PictureContext& context) {
  DeblockPictureOf<Sample>(context, *context.job, context.record, sequenceState_->sps());
}

template <typename Sample>
void CVideoEncoderAVC::DescribeDeblocking(PictureContext& context, PictureJob& job, PictureRecord* record,
                                          const SpsRecord& sps, deblock::DeblockPictureDesc* described) {
  const MacroblockGeometry& mb = sequenceState_->mbGeometry();
  DescribeDeblockSlices<Sample>(context, job, record);
  deblock::DeblockPictureDesc& desc = *described;
  desc = deblock::DeblockPictureDesc{};
  desc.mbs = context.macroblocks.data();
  desc.widthMbs = mb.widthMbs;
  desc.heightMbs = mb.heightMbs;
  desc.chromaFormatIdc = static_cast<int32_t>(sps.chroma_format_idc);
  desc.bitDepthLuma = static_cast<int32_t>(sps.BitDepthLuma());
  desc.bitDepthChroma = static_cast<int32_t>(sps.BitDepthChroma());
  desc.slices = context.deblockSlices.data();
  desc.sliceCount = context.sliceCount;
  DescribeDeblockStructure(context, &desc);
}

template <typename Sample>
void CVideoEncoderAVC::DescribeDeblockSlices(PictureContext& context, const PictureJob& job,
                                             PictureRecord* record) {
  const CAVCState& state = *sequenceState_;
  const int32_t count = context.sliceCount;
  for (int32_t i = 0; i < count; ++i) {
    const SliceCoder& coder = context.slices[static_cast<size_t>(i)];
    const SliceHeaderRecord& header = coder.header;
    deblock::DeblockSlice& slice = context.deblockSlices[static_cast<size_t>(i)];
    slice = deblock::DeblockSlice{};
    deblock::DeblockContext& dc = slice.context;
    if constexpr (sizeof(Sample) == 1) {
      dc.lumaPlane = record->luma8;
      dc.cbPlane = record->cb8;
      dc.crPlane = record->cr8;
    } else {
      dc.lumaPlaneHigh = record->luma16;
      dc.cbPlaneHigh = record->cb16;
      dc.crPlaneHigh = record->cr16;
    }
    dc.lumaStride = state.lumaGeometry().pitch;
    dc.chromaStride = state.chromaGeometry().pitch;
    dc.filterOffsetA = 2 * header.slice_alpha_c0_offset_div2;
    dc.filterOffsetB = 2 * header.slice_beta_offset_div2;
    dc.sliceType = header.slice_type;
    dc.kernels = &deblockKernels_;
    slice.firstMb = coder.firstMbAddr;
    slice.mbCount = coder.mbCount;
    slice.disableDeblockingFilterIdc = header.disable_deblocking_filter_idc;
    slice.chromaQpIndexOffset = job.pps->chroma_qp_index_offset;
    slice.secondChromaQpIndexOffset = job.pps->second_chroma_qp_index_offset;
    for (int list = 0; list < 2; ++list) {
      for (uint32_t r = 0; r < job.activeCount[kListFrame][list]; ++r)
        slice.refPicIds[0][list][r] = context.listIds[list][r];
    }
  }
}

template <typename Sample>
void CVideoEncoderAVC::StartRowFinisher(PictureContext& context) {
  const WorkingSettings& s = sequenceState_->settings();
  PictureJob& job = *context.job;
  DescribeDeblocking<Sample>(context, job, context.record, sequenceState_->sps(), &context.finisherDesc);
  RowFinisher::Picture picture;
  picture.frame = context.record;
  picture.deblocker = s.deblock.DeblockMode != 1 ? &context.deblocker : nullptr;
  picture.desc = &context.finisherDesc;
  picture.halfSamples = job.IsReference();
  // With one picture in flight nothing reads the rows before the picture is whole: four tile rows a
  // call, which keeps the source lines of a batch in cache.
  picture.tileBatch = jobQueue_->parallelPictures() < 2 ? 4 : 1;
  picture.kernels8 = &dispatcher8_;
  picture.kernels16 = &dispatcher16_;
  context.finisherRunning = context.finisher.Start(picture);
  // A row reaches the search range below it in its references, with its block, the interpolation taps
  // and the neighbours' vectors that its predictors take.
  const int32_t reachRows = (std::max(s.motion.SearchPattern, 0) + 40 + 15) / 16;
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    SlicePicture& slice = context.slices[static_cast<size_t>(i)].picture;
    slice.referenceReachRows = reachRows;
    slice.slicesStarted = &context.slicesStarted;
    if (context.finisherRunning) {
      slice.rowWritten = &RowFinisher::RowWritten;
      slice.rowWrittenContext = &context.finisher;
    }
  }
}

template <typename Sample>
void CVideoEncoderAVC::DeblockPictureOf(PictureContext& context, PictureJob& job, PictureRecord* record,
                                        const SpsRecord& sps) {
  const CAVCState& state = *sequenceState_;
  // The reconstruction is read (it is what the decoder shows and what quality is measured on), so
  // every picture is deblocked as its slice headers say; then its borders are padded.
  deblock::DeblockPictureDesc desc;
  DescribeDeblocking<Sample>(context, job, record, sps, &desc);
  deblock::DeblockRequest request;
  request.deblockMode = state.settings().deblock.DeblockMode;
  request.reference = true;
  struct Padding {
    PictureRecord* record;
    uint32_t interlaceMode;
    bool reference;
    const CSIMDDispatcher* kernels8;
    const CSIMDDispatcher_16bit* kernels16;
    ForkJoin* lanes;
  } padding{record, static_cast<uint32_t>(state.settings().InterlaceMode),
            // The half-sample planes are the primary luma's: an auxiliary picture has none.
            job.IsReference() && (job.structureFlags & kJobAuxiliary) == 0, &dispatcher8_, &dispatcher16_,
            nullptr};
  // The rows are filtered (and the half-sample planes made) on the lanes of the first slice's row tasks,
  // which are free again now.
  ForkJoin* lanes = context.rowTasks.empty() ? nullptr : context.rowTasks.front().get();
  padding.lanes = lanes;
  deblock::DeblockAndPad(
      context.deblocker, desc, request, lanes, lanes != nullptr ? lanes->slots() + 1 : 1,
      [](void* argument) {
        const Padding& p = *static_cast<const Padding*>(argument);
        // The auxiliary plane is padded with the auxiliary picture, which is coded later; until then
        // an auxiliary picture coded before may still read it as a reference.
        PictureRecord primary = *p.record;
        primary.aux8 = nullptr;
        PadPictureBorders(&primary, p.interlaceMode);
        if (p.reference) MakeHalfSamplePlanes(p.record, *p.kernels8, *p.kernels16, p.lanes);
      },
      &padding);
  job.state = kJobComplete;
}

void CVideoEncoderAVC::MarkCodedPicture(PictureContext& context) {
  CompleteCoding(context);
  if (context.record != nullptr) MarkReferences(context);
}

void CVideoEncoderAVC::MarkReferences(PictureContext& context) {
  // A non-reference picture's store goes back to the pool; the pool hands out its oldest free store
  // first, so the planes stay as they are while the output and the measurements read them.
  pictureBuffer_->MarkReferences(context.record, context.job->markingCommands);
}

// The coding passes start the row finisher and deblock whole pictures of either sample size; the
// auxiliary pictures are deblocked at 8 bits.
template void CVideoEncoderAVC::StartRowFinisher<uint8_t>(PictureContext& context);
template void CVideoEncoderAVC::StartRowFinisher<uint16_t>(PictureContext& context);
template void CVideoEncoderAVC::DeblockPicture<uint8_t>(PictureContext& context);
template void CVideoEncoderAVC::DeblockPicture<uint16_t>(PictureContext& context);
template void CVideoEncoderAVC::DeblockPictureOf<uint8_t>(PictureContext& context, PictureJob& job,
                                                          PictureRecord* record, const SpsRecord& sps);

}  // namespace tvh
