// The output of each picture: its access unit (header units, slices, cabac_zero_words, stuffing, the
// filler and trailing units), the main control's check of it in coding order, and its hand-over to the
// host with the side records and the previews; a pre-coded unit goes out the same way in place of a
// coded picture.
#include <algorithm>
#include <cstring>

#include "core/bitstream/nal_unit.h"
#include "encoder/enc_queue.h"
#include "encoder/video_encoder_avc.h"
#include "lookahead/source_frame.h"

namespace tvh {

void CVideoEncoderAVC::WriteHeaderUnits(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  BitWriter* out = &context.accessUnit;
  BitWriterReset(out);
  rateControl_.FillTiming(rated, context.job);
  assembler_.BindPicture(context.job);
  composer_->SetPpsList(sequenceState_->ppsList());
  composer_->WritePictureHeaderUnits(&context.scratch, out, context.job);
  const uint8_t* start = out->bufferStart;
  rated.headerUnits.assign(start, start + BitWriterBytes(out));
  rated.headerBits = static_cast<int32_t>(BitWriterBitsWritten(out));
  BitWriterReset(out);
}

// The header units (written once per picture, then repeated for every coding of it), the slices, the
// cabac_zero_words behind them and the stuffing of the fixed-size intra classes.
bool CVideoEncoderAVC::AssembleAttempt(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  BitWriter* out = &context.accessUnit;
  if (rated.headerUnits.empty()) WriteHeaderUnits(context);
  BitWriterReset(out);
  BitWriterPutBytes(out, rated.headerUnits.data(), rated.headerUnits.size());
  const uint32_t startCode = sequenceState_->settings().AnnexB != 0 ? 1 : 0;
  const int64_t start = BitWriterBitsWritten(out);
  largestSliceBits_ = 0;
  CollectSliceStatistics(context, &sliceStats_, &sliceSizes_);
  const uint64_t bins = WriteSliceUnits(context, out, &sliceSizes_, &largestSliceBits_);
  // The bins of a CABAC picture bound its VCL bytes from below (clause 7.4.2.10); cabac_zero_words
  // behind the last slice make up the difference.
  sliceDataBits_ = BitWriterBitsWritten(out) - start;
  const int64_t vclBytes = sliceDataBits_ / 8 - (startCode != 0 ? 4 * context.sliceCount : 0);
  if (const int32_t zeroWordBytes = rateControl_.CabacZeroWordBytes(bins, vclBytes); zeroWordBytes > 0)
    PadBitWriter(out, BitWriterBytes(out) + zeroWordBytes, 1, SlicePadding::kCabacZeroWords);
  vclBits_ = BitWriterBitsWritten(out) - start - (startCode != 0 ? 32 * context.sliceCount : 0);
  // Fixed-size intra pictures are stuffed up to their class's size, the end of sequence behind them
  // counted in it.
  const int32_t stuffing = rateControl_.PaddingBytes(
      rated, static_cast<int32_t>(std::min<int64_t>(
                 BitWriterBitsWritten(out) + assembler_.TrailingUnitBits(*context.job), INT32_MAX)));
  if (stuffing > 0)
    AppendStuffingBytes(out, stuffing,
                        static_cast<uint32_t>(sequenceState_->settings().EntropyMode == 1 ? 1 : 0));
  return !BitWriterFailed(out);
}

uint64_t CVideoEncoderAVC::WriteSliceUnits(PictureContext& context, BitWriter* out,
                                           std::vector<RcSliceInfo>* sizes, int32_t* largest) {
  uint64_t bins = 0;
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    SliceCoder& coder = context.slices[i];
    const int64_t before = BitWriterBitsWritten(out);
    WriteNalUnit(&coder.bits, out, &coder.nal);
    const int32_t sliceBits =
        static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(out) - before, INT32_MAX));
    *largest = std::max(*largest, sliceBits);
    bins += coder.cabacBins;
    (*sizes)[static_cast<size_t>(i)] = RcSliceInfo{coder.mbCount, sliceBits};
  }
  return bins;
}

RecodeVerdict CVideoEncoderAVC::CommitAttempt(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  rated.auxiliaryCountedBits = CountedAuxiliaryBits(rated);
  rateControl_.CountAuxiliaryBits(rated, rated.auxiliaryCountedBits);
  // The end of sequence behind the picture arrives with it.
  const int32_t totalBits = static_cast<int32_t>(
      std::min<int64_t>(BitWriterBitsWritten(&context.accessUnit) + rated.auxiliaryCountedBits +
                            assembler_.TrailingUnitBits(*context.job),
                        INT32_MAX));
  return rateControl_.Decide(rated, rated.headerBits, totalBits, sliceDataBits_, largestSliceBits_,
                             sliceStats_.data(), sliceSizes_.data(), context.sliceCount,
                             rated.auxiliaryCountedBits > 0);
}

bool CVideoEncoderAVC::AssemblePicture(PictureContext& context, bool laterInFlight) {
  bool rolledBack = CommitInCodingOrder(context, laterInFlight);
  CollectMacroblockQps(context);
  // The auxiliary picture follows the primary picture's slices; the buffer counts both.
  if (CodeAuxiliaryUnderRateControl(context, laterInFlight && !rolledBack)) rolledBack = true;
  EndAccessUnit(context);
  RecordBufferLevels();
  return rolledBack;
}

bool CVideoEncoderAVC::CommitInCodingOrder(PictureContext& context, bool laterInFlight) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  bool rolledBack = false;
  // A picture coded while others were in flight is written and checked now, in coding order. When the
  // main control sends it back, the later pictures, coded against its old reconstruction and planned on
  // its estimate, are stopped first; the picture is then coded again here until the main control takes
  // it, and the later ones are coded again behind it.
  if (rated.attempts == 0 && AssembleAttempt(context) &&
      CommitAttempt(context) == RecodeVerdict::kCodeAgain) {
    if (laterInFlight) {
      for (int32_t i = 0; i < inFlightCount_; ++i) JoinPictureCoding(InFlight(i));
      rolledBack = true;
    }
    RollBackRated(context);
    ApplyRatedQp(context);
    CodeAndDeblock(context, true);
  }
  return rolledBack;
}

void CVideoEncoderAVC::EndAccessUnit(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  BitWriter* out = &context.accessUnit;
  const int64_t allBits = BitWriterBitsWritten(out) + assembler_.TrailingUnitBits(*context.job);
  rateControl_.EndPicture(rated,
                          AccessUnitBits{static_cast<int32_t>(std::min<int64_t>(allBits, INT32_MAX)),
                                         static_cast<int32_t>(std::min<int64_t>(vclBits_, INT32_MAX))});
  if (rated.fillerBytes > 0) {
    WriteFillerNalUnit(&context.scratch, out, rated.fillerBytes,
                       sequenceState_->settings().AnnexB != 0 ? 1 : 0);
  }
  assembler_.WriteTrailingUnits(&context.scratch, out, context.job);
}

void CVideoEncoderAVC::RecordBufferLevels() {
  // The buffer levels around the picture, in the settings' fullness units, before the unit is output.
  uint32_t levelAtStart = 0;
  uint32_t levelAtEnd = 0;
  rateControl_.BufferLevels(&levelAtStart, &levelAtEnd);
  std::lock_guard<std::mutex> lock(statisticsMutex_);
  statistics_.cpbFullnessStart = levelAtStart;
  statistics_.cpbFullnessEnd = levelAtEnd;
}

int CVideoEncoderAVC::OutputPicture(PictureContext& context) {
  const PictureJob& job = *context.job;
  encodedPicture_.data = context.accessUnit.bufferStart;
  encodedPicture_.size = BitWriterBytes(&context.accessUnit);
  // The statistics record: QP, coding passes and commits, expected and written sizes, and the buffer
  // fullness before the picture on the clone and on the main control.
  const RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  PictureFigures figures;
  figures.qp = rated.decidedQp;
  // A picture checked on the clone counts its trial codings; its first written attempt is the last of
  // them, and every coding at its commit adds one.
  figures.codingPasses = rated.trials > 0 ? rated.trials + rated.attempts - 1 : rated.attempts;
  figures.commitAttempts = rated.attempts;
  figures.expectedBits = rated.expectedBits;
  figures.assembledBits = rated.writtenBits;
  figures.fullnessBefore = rated.fullnessBefore;
  figures.fullnessAtCommit = rated.fullnessAtCommit;
  assembler_.FillEncodedPicture(&encodedPicture_, job, figures, payload_, payloadCapacity_);
  encodedPicture_.allSkipCause = job.skipPicture != 0 ? rated.skipCause : AllSkipCause::kCoded;
  // Decoding numbers go on rising over the sequences and the compressed input between them.
  encodedPicture_.codingNumber += decodingOrigin_;
  encodedPicture_.decodingTime += decodingOrigin_;
  encodedPicture_.decodingRepeats += decodingRepeatOrigin_;
  if (job.IsFrame()) {
    decodingRepeatEnd_ =
        encodedPicture_.decodingRepeats + std::max(static_cast<int32_t>(job.durationFields) - 2, 0);
  }
  StampPresentation(job);
  fieldsCoded_ += job.IsFrame() ? 2 : 1;
  compressedLast_ = false;
  if (BitWriterFailed(&context.accessUnit)) return 1;
  if (output_ == nullptr) return 0;
  delivered_ = FrameOf(context.record);
  deliveredJob_ = context.job;
  lastUnitBytes_ = encodedPicture_.size;
  const int refused = output_->WritePicture(&encodedPicture_) != 0 ? 1 : 0;
  delivered_ = nullptr;
  deliveredJob_ = nullptr;
  return refused;
}

void CVideoEncoderAVC::StampPresentation(const PictureJob& job) {
  encodedPicture_.presentationTime += presentationOrigin_;
  encodedPicture_.presentationRepeats += presentationRepeatOrigin_;
  // Display numbers count two a frame, the second field of a pair one more.
  const int32_t frameStart = static_cast<int32_t>(job.inputFieldNumber) & ~1;
  presentationEnd_ = std::max(presentationEnd_, presentationOrigin_ + frameStart + 2);
}

void CVideoEncoderAVC::DeliverPreviews(PictureContext& context) {
  __lib_inque__::src_frame_c* frame = context.job->sourceFrame;
  const PictureRecord* record = FrameOf(context.record);
  const CAVCState& state = *sequenceState_;
  const SpsRecord& sps = state.sps();
  const PlaneGeometry& luma = state.lumaGeometry();
  const PlaneGeometry& chroma = state.chromaGeometry();
  const SourcePictureView& view = frame->picture()->la.view;
  const bool deep = sps.HighBitDepth();
  // Index 0 is the source preview, 1 the reconstruction's.
  for (int index = 0; index < 2; ++index) {
    PreviewFrame* target = frame->GetPreviewTarget(index);
    if (target == nullptr) continue;
    PreviewPicture preview;
    preview.ready = 1;
    preview.target = target;
    preview.width = static_cast<uint32_t>(luma.width);
    preview.height = static_cast<uint32_t>(luma.height);
    preview.pitch = preview.width;
    preview.chroma = sps.chroma_format_idc;
    preview.bitDepth = std::max(sps.BitDepthLuma(), sps.BitDepthChroma());
    preview.converter = previewConverter_;
    if (index == 0) {
      const int32_t strides[3] = {view.lumaGeometry.pitch, view.chromaGeometry.pitch,
                                  view.chromaGeometry.pitch};
      if (deep) {
        const uint16_t* const planes[3] = {view.luma16, view.cb16, view.cr16};
        FillPreview(planes, strides, &preview);
      } else {
        const uint8_t* const planes[3] = {view.luma8, view.cb8, view.cr8};
        FillPreview(planes, strides, &preview);
      }
    } else {
      const int32_t strides[3] = {luma.pitch, chroma.pitch, chroma.pitch};
      if (deep) {
        const uint16_t* const high[3] = {record->luma16, record->cb16, record->cr16};
        FillPreview(high, strides, &preview);
      } else {
        const uint8_t* const planes[3] = {record->luma8, record->cb8, record->cr8};
        FillPreview(planes, strides, &preview);
      }
    }
    output_->DeliverPreview(&preview);
  }
}

template <typename Sample>
void CVideoEncoderAVC::FillPreview(const Sample* const planes[3], const int32_t strides[3],
                                   PreviewPicture* preview) {
  const CAVCState& state = *sequenceState_;
  const PlaneGeometry* geometry[3] = {&state.lumaGeometry(), &state.chromaGeometry(),
                                      &state.chromaGeometry()};
  Sample* out = reinterpret_cast<Sample*>(previewSamples_.data());
  for (int p = 0; p < 3; ++p) {
    const size_t width = static_cast<size_t>(geometry[p]->width);
    for (int32_t y = 0; y < geometry[p]->height; ++y) {
      std::memcpy(out, planes[p] + static_cast<ptrdiff_t>(y) * strides[p], width * sizeof(Sample));
      out += width;
    }
  }
  if constexpr (sizeof(Sample) == 1) {
    preview->samples8 = previewSamples_.data();
  } else {
    preview->samples16 = reinterpret_cast<uint16_t*>(previewSamples_.data());
  }
}

int CVideoEncoderAVC::PassThroughPicture(PictureContext& context) {
  PictureJob& job = *context.job;
  const int refused = WritePassedThroughUnit(context);
  if (refused == 0 && rateControl_.active()) ReportPassedThroughUnit(context);
  const int32_t bytes = refused != 0 ? 0 : BitWriterBytes(&context.accessUnit);
  CountPassedThroughUnit(job, bytes);
  fieldsCoded_ += job.IsFrame() ? 2 : 1;
  if (refused != 0) {
    if (callbacks_.err_printf != nullptr) {
      callbacks_.err_printf("H.264/AVC Error: the pre-coded access unit of frame %d was refused.",
                            job.sourceFrame->GetInputIndex());
    }
    if (output_ != nullptr) output_->PictureLost();
    return 0;
  }
  encodedPicture_.data = context.accessUnit.bufferStart;
  encodedPicture_.size = bytes;
  PictureFigures figures;
  figures.qp = 1;
  figures.expectedBits = bytes * 8;
  figures.assembledBits = bytes * 8;
  assembler_.FillEncodedPicture(&encodedPicture_, job, figures, payload_, payloadCapacity_);
  encodedPicture_.allSkipCause = AllSkipCause::kCoded;
  StampPresentation(job);
  compressedLast_ = false;
  encodedPicture_.sequenceStart = 0;
  encodedPicture_.groupBlockPresent = 0;
  if (BitWriterFailed(&context.accessUnit)) return 1;
  if (output_ == nullptr) return 0;
  deliveredJob_ = &job;
  lastUnitBytes_ = encodedPicture_.size;
  const int result = output_->WritePicture(&encodedPicture_) != 0 ? 1 : 0;
  deliveredJob_ = nullptr;
  return result;
}

int CVideoEncoderAVC::WritePassedThroughUnit(PictureContext& context) {
  PictureJob& job = *context.job;
  const __lib_inque__::src_picture_c& source = *job.sourceFrame->picture();
  // The units are intra access units that start a sequence of their own.
  job.codingType = kCodingI;
  job.structureFlags |= kPictureIdr | kPictureReference;
  job.pps = sequenceState_->ppsList();
  assembler_.BindPicture(&job);
  passthrough::PassThroughWriterContext writer;
  writer.scratch = &context.scratch;
  writer.output = &context.accessUnit;
  writer.sequence = &sequenceContext_;
  writer.state = &passThroughState_;
  writer.unit = source.auxPayload();
  writer.unitSize = source.auxLength;
  return passthrough::PassThroughUnit(&writer, &job, composer_.get());
}

void CVideoEncoderAVC::ReportPassedThroughUnit(PictureContext& context) {
  const PictureJob& job = *context.job;
  // The buffer model and the budget take the unit as it stands, with the filler the buffer then asks
  // for behind it, as for a coded picture.
  SessionPicture facts;
  facts.type = kRcTypeI;
  facts.idr = true;
  facts.displayNumber = job.sourceFrame->GetInputIndex();
  facts.durationTicks = std::max(static_cast<int32_t>(job.durationFields), 1);
  facts.lastFrame = job.sourceFrame->IsLastFrame() != 0;
  facts.endsStream = job.sourceFrame->EndsStream();
  facts.framesWaiting = job.framesWaiting;
  // Its VCL part is not known: a VCL set takes the whole unit, which arrives no earlier.
  const int32_t bits =
      static_cast<int32_t>(std::min<int64_t>(BitWriterBitsWritten(&context.accessUnit), INT32_MAX));
  const int32_t filler = rateControl_.ReportUnit(facts, AccessUnitBits{bits, bits}, -1, true);
  if (filler > 0) {
    WriteFillerNalUnit(&context.scratch, &context.accessUnit, filler,
                       sequenceState_->settings().AnnexB != 0 ? 1 : 0);
  }
  RecordBufferLevels();
}

}  // namespace tvh
