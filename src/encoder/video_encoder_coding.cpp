// The coding of each picture: its task on the coding pool, the coding and writing passes over its
// slices, and the checks that have it coded again while the rate control asks for it.
#include <algorithm>

#include "core/macroblock/picture_passes.h"
#include "encoder/enc_queue.h"
#include "encoder/video_encoder_avc.h"

namespace tvh {

namespace {

// The source and reconstruction planes of the job's picture, with their pitches.
template <typename Sample>
PicturePlanes<Sample> PlanesOf(const PictureJob& job, const PictureRecord& record, const CAVCState& state) {
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  PicturePlanes<Sample> planes;
  if constexpr (sizeof(Sample) == 1) {
    planes.source[0] = job.source.luma8;
    planes.source[1] = job.source.cb8;
    planes.source[2] = job.source.cr8;
    planes.reconstruction[0] = record.luma8;
    planes.reconstruction[1] = record.cb8;
    planes.reconstruction[2] = record.cr8;
  } else {
    planes.source[0] = job.source.luma16;
    planes.source[1] = job.source.cb16;
    planes.source[2] = job.source.cr16;
    planes.reconstruction[0] = record.luma16;
    planes.reconstruction[1] = record.cb16;
    planes.reconstruction[2] = record.cr16;
  }
  planes.sourceStride[0] = job.source.lumaPitch;
  planes.sourceStride[1] = planes.sourceStride[2] = job.source.chromaPitch;
  planes.reconStride[0] = luma.pitch;
  planes.reconStride[1] = planes.reconStride[2] = chroma.pitch;
  return planes;
}

}  // namespace

void CVideoEncoderAVC::ForkPictureCoding(PictureContext& context, bool checkOnMain) {
  const auto code = [](void* argument) {
    auto* c = static_cast<PictureContext*>(argument);
    c->owner->CodeAndDeblock(*c, c->checkOnMain);
    return 0;
  };
  context.owner = this;
  context.checkOnMain = checkOnMain;
  if (!context.pictureTask || context.pictureTask->Fork(code, &context, 0) == 0)
    CodeAndDeblock(context, checkOnMain);
}

void CVideoEncoderAVC::JoinPictureCoding(PictureContext& context) {
  if (context.pictureTask) context.pictureTask->Join();
}

void CVideoEncoderAVC::AwaitSlicesStarted(PictureContext& context) {
  for (int32_t seen = context.slicesStarted.load(); seen < context.sliceCount;
       seen = context.slicesStarted.load())
    context.slicesStarted.wait(seen);
}

void CVideoEncoderAVC::ForkCheckedLater(PictureContext& context) {
  // The coding task codes once; the loop checks the coding on the clone when it joins it
  // (CompleteCoding), so that the picture is never coded again while a later one reads its rows.
  context.codeOnce = true;
  context.trialPending = true;
  if (context.finishRows) {
    PrepareRowCoding(context);
  } else {
    PrepareQpMap(context);
  }
  ForkPictureCoding(context, false);
}

bool CVideoEncoderAVC::CompleteCoding(PictureContext& context, PictureContext* reader) {
  JoinPictureCoding(context);
  if (!context.trialPending) return true;
  context.trialPending = false;
  context.codeOnce = false;
  // The coding has its check on the clone now, and is coded again while the clone asks for it; a
  // picture that reads its rows is joined first.
  if (TrialCheck(context) == RecodeVerdict::kAccept) return true;
  if (reader != nullptr) JoinPictureCoding(*reader);
  ApplyRatedQp(context);
  ForkPictureCoding(context, false);
  JoinPictureCoding(context);
  return false;
}

void CVideoEncoderAVC::CodeAndDeblock(PictureContext& context, bool checkOnMain) {
  if (sequenceState_->sps().HighBitDepth()) {
    CodeUnderRateControl<uint16_t>(context, checkOnMain);
    if (!context.finisherRunning) DeblockPicture<uint16_t>(context);
  } else {
    CodeUnderRateControl<uint8_t>(context, checkOnMain);
    if (!context.finisherRunning) DeblockPicture<uint8_t>(context);
  }
  context.job->state = kJobComplete;
  // The statistics that later pictures estimate their weights from, once the reconstruction is final;
  // as at a marking after the coding, a picture coded again at its commit keeps those of its first.
  if (context.heldMarking && !checkOnMain) pictureBuffer_->TakeReferenceStatistics(context.record);
  if (context.finishRows && !context.finisherRunning) {
    std::atomic<int32_t>& ready = context.record->frameStore->readyRows;
    ready.store(FrameStore::kFrameReady);
    ready.notify_all();
  }
}

template <typename Sample>
void CVideoEncoderAVC::CodeUnderRateControl(PictureContext& context, bool checkOnMain) {
  for (;;) {
    // A picture coded behind the rows of the one before, or ahead of its QP's decision, is coded once
    // here: the loop made its map before the coding started.
    if (context.codeOnce && !checkOnMain) {
      CodePicture<Sample>(context);
      break;
    }
    PrepareQpMap(context);
    CodePicture<Sample>(context);
    if (checkOnMain) {
      // Nothing else is in flight: the main control checks the written picture at once and the picture
      // is coded again while it asks for it.
      if (!AssembleAttempt(context) || CommitAttempt(context) == RecodeVerdict::kAccept) break;
      RollBackRated(context);
    } else if (TrialCheck(context) == RecodeVerdict::kAccept) {
      break;
    }
    ApplyRatedQp(context);
  }
}

RecodeVerdict CVideoEncoderAVC::TrialCheck(PictureContext& context) {
  // The picture before may still be going out: the clone checks the coded size, the slices framed as
  // they will be written (the context's access unit is not in use before the picture's commit).
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  CollectSliceStatistics(context, &trialStats_, &trialSizes_);
  BitWriter* trial = &context.accessUnit;
  BitWriterReset(trial);
  int32_t largest = 0;
  WriteSliceUnits(context, trial, &trialSizes_, &largest);
  const int32_t bits = static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(trial), INT32_MAX));
  BitWriterReset(trial);
  return rateControl_.TrialCheck(rated, bits, largest, trialStats_.data(), trialSizes_.data(),
                                 context.sliceCount);
}

void CVideoEncoderAVC::CollectSliceStatistics(const PictureContext& context,
                                              std::vector<SliceStatRecord>* stats,
                                              std::vector<RcSliceInfo>* sizes) {
  stats->resize(static_cast<size_t>(context.sliceCount));
  sizes->resize(static_cast<size_t>(context.sliceCount));
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    const SliceCoder& coder = context.slices[i];
    const SliceStatistics& w = coder.writeStats;
    (*stats)[static_cast<size_t>(i)] =
        SliceStatRecord{w.residualBits, w.headerBits,           0,       w.intraMbCount, w.codedInterMbCount,
                        w.otherMbCount, std::min(w.minQp, 51u), w.maxQp, w.qpSum};
  }
}

template <typename Sample>
void CVideoEncoderAVC::CodePicture(PictureContext& context) {
  const CAVCState& state = *sequenceState_;
  const WorkingSettings& s = state.settings();
  PictureJob& job = *context.job;
  const PictureRecord& record = *context.record;
  const PicturePlanes<Sample> planes = PlanesOf<Sample>(job, record, state);
  SlicePicture picture;
  FillSlicePicture(context, job, &picture);
  picture.denoiser = s.DenoiseStrengthY != 0 || s.DenoiseStrengthC != 0 ? &denoiser_ : nullptr;
  picture.qpMap =
      reinterpret_cast<const int8_t*>(ratedPictures_[static_cast<size_t>(context.index)].activeQpMap);
  // A reference keeps its motion: list 1 [0] of a B picture is the co-located picture of direct prediction.
  picture.motionStore = job.IsReference() ? record.motion : nullptr;
  if constexpr (sizeof(Sample) == 1) {
    picture.planes8 = planes;
  } else {
    picture.planes16 = planes;
  }
  DescribeStructure(context, &picture);
  RunPicturePasses(context, job, picture);
}

void CVideoEncoderAVC::FillSlicePicture(PictureContext& context, const PictureJob& job,
                                        SlicePicture* slicePicture) {
  const CAVCState& state = *sequenceState_;
  const WorkingSettings& s = state.settings();
  const MacroblockGeometry& mb = state.mbGeometry();
  SlicePicture& picture = *slicePicture;
  picture.rowLanes = jobQueue_->RowLanes(job.IsReference());
  picture.sps = &state.sps();
  picture.pps = job.pps;
  picture.settings = &s;
  picture.intraKernels = &intraKernels_;
  picture.residualKernels = &residualKernels_;
  picture.dispatcher8 = &dispatcher8_;
  picture.dispatcher16 = &dispatcher16_;
  picture.subPelKernels = &subPelKernels_;
  picture.quantTables = &quantTables_;
  picture.rateLambda = sequenceContext_.lambda;
  picture.levelCostTable = sequenceContext_.levelCostTable;
  picture.levelCostHalfRange = sequenceContext_.levelCostHalfRange;
  picture.mbInfo = context.macroblocks.data();
  picture.widthMbs = mb.widthMbs;
  picture.heightMbs = mb.heightMbs;
  picture.referencePicture = job.IsReference() ? 1 : 0;
  picture.bandStart = context.bandStart;
  picture.bandRows = sequenceContext_.airRows;
  picture.bandPeriod = sequenceContext_.airPeriod;
  if (job.codingType != kCodingI) {
    const int lists = job.codingType == kCodingP ? 1 : 2;
    for (int list = 0; list < lists; ++list) {
      picture.refLists[list] = job.refList[kListFrame][list];
      picture.refPicIds[list] = context.listIds[list];
      picture.weights[list] = job.weightsPresent != 0 ? &job.weights[list] : nullptr;
      picture.ownSideRefCount[list] =
          static_cast<int32_t>(std::min(job.sideCount[kListFrame][list], job.activeCount[kListFrame][list]));
    }
    picture.list1Swapped = job.list1Swapped;
    picture.searchTables = &sequenceContext_.motionSearch;
    picture.searchKernels = SelectMotionSearchKernels(&cpuFeatures_);
  }
}

void CVideoEncoderAVC::RunPicturePasses(PictureContext& context, PictureJob& job,
                                        const SlicePicture& picture) {
  // The records are not cleared: each macroblock's start, decision and packing write every field that
  // a later reader takes (neighbours only read earlier macroblocks of the same slice; deblocking and the
  // writers read a row once it is coded), so an earlier picture's values are never seen.
  const int32_t count = context.sliceCount;
  for (int32_t i = 0; i < count; ++i) {
    SliceCoder& coder = context.slices[static_cast<size_t>(i)];
    coder.picture = picture;
    coder.firstMbAddr = context.sliceFirstMb[static_cast<size_t>(i)];
    coder.mbCount = context.sliceMbCount[static_cast<size_t>(i)];
    coder.sliceIndex = static_cast<uint32_t>(i);
  }
  PicturePass pass;
  pass.job = &job;
  pass.slices = context.slices.get();
  pass.sliceCount = count;
  pass.forkJoin = context.sliceTasks.get();
  pass.settings = &sequenceState_->settings();
  job.state = kJobCoding;
  PreparePictureSlices(&pass);
  context.finisherRunning = false;
  if (context.finishRows && (job.structureFlags & kJobAuxiliary) == 0) {
    if (sequenceState_->sps().HighBitDepth())
      StartRowFinisher<uint16_t>(context);
    else
      StartRowFinisher<uint8_t>(context);
  }
  RunPictureSlices(&pass);
  if (pass.forkJoin != nullptr) pass.forkJoin->Join();
}

}  // namespace tvh
