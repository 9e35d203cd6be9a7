// Field pictures and MBAFF frames in the encoding loop.
//
// With field coding every frame job is coded as two field pictures of one frame store: the first field
// in the settings' field order, then the second, which predicts from the first (the second field of
// an intra frame is a P field). Both fields carry the frame's frame_num; their POCs count fields. The
// first field is marked, measured and put out here; the second goes through the loop's marking and
// finishing as the frame's last picture, so previews and the frame count follow frames, while the QPs
// and the quality are those of each field.
//
// MBAFF frames are frame jobs whose slices take the field lists of both parities besides the frame
// lists, and the look-ahead's luma plane for the pair decision.
#include <algorithm>
#include <mutex>

#include "encoder/video_encoder_avc.h"
#include "model/lookahead_record.h"

namespace tvh {

namespace {

// What the frame job says of the frame, before its fields are described on it.
struct FrameFacts {
  uint32_t structureFlags;
  uint32_t codingType;
  int32_t displayIndex;
  uint32_t inputFieldNumber;
  uint32_t durationFields;
  SourcePlanes source;
};

// Describes `field` of the frame (0 the first in coding order) on the job: its structure, type (the
// second field of an intra frame is a P field), numbers, duration and the source's lines.
void DescribeField(const FrameFacts& frame, int field, bool bottom, PictureJob* fieldJob) {
  PictureJob& job = *fieldJob;
  uint32_t flags = (frame.structureFlags & ~(kPictureFrame | kPictureFieldBits | kPictureFirstField)) |
                   (bottom ? kPictureBottomField : kPictureTopField) | (field == 0 ? kPictureFirstField : 0u);
  if (field == 1) flags &= ~(kPictureIdr | kJobRandomAccessPoint);
  job.structureFlags = flags;
  job.codingType = field == 1 && frame.codingType == kCodingI ? kCodingP : frame.codingType;
  job.displayIndex = frame.displayIndex + field;
  job.inputFieldNumber = frame.inputFieldNumber + static_cast<uint32_t>(field);
  const uint32_t duration = frame.durationFields;
  job.durationFields =
      field == 0 ? std::max<uint32_t>(duration / 2, 1) : std::max<uint32_t>(duration - duration / 2, 1);
  // The source's lines of this field.
  job.source = frame.source;
  const ptrdiff_t lumaLine = bottom ? frame.source.lumaPitch : 0;
  const ptrdiff_t chromaLine = bottom ? frame.source.chromaPitch : 0;
  if (job.source.luma8 != nullptr) {
    job.source.luma8 += lumaLine;
    job.source.cb8 += chromaLine;
    job.source.cr8 += chromaLine;
  }
  if (job.source.luma16 != nullptr) {
    job.source.luma16 += lumaLine;
    job.source.cb16 += chromaLine;
    job.source.cr16 += chromaLine;
  }
  job.source.lumaPitch *= 2;
  job.source.chromaPitch *= 2;
}

}  // namespace

const PictureRecord* CVideoEncoderAVC::FrameOf(const PictureRecord* record) {
  if (record == nullptr || record->IsFrame() || record->frameStore == nullptr) return record;
  return record->frameStore->frameRecord;
}

uint32_t CVideoEncoderAVC::ReferenceId(const PictureRecord* record) {
  const uint32_t id = PictureId(record);
  return record->IsFrame() ? id : 2 * id + (record->IsBottomField() ? 1u : 0u);
}

void CVideoEncoderAVC::FillMbaffListIds(PictureContext& context) {
  const PictureJob& job = *context.job;
  if (!job.IsFrame() || !sequenceState_->sps().mb_adaptive_frame_field_flag) return;
  for (int list = 0; list < 2; ++list) {
    for (uint32_t i = 0; i < job.activeCount[kListField][list]; ++i) {
      context.mbaffListIds[0][list][i] = ReferenceId(job.refList[kListField][list][i]);
      context.mbaffListIds[1][list][i] = ReferenceId(job.refList[kListMbaffBottom][list][i]);
    }
  }
}

void CVideoEncoderAVC::DescribeStructure(PictureContext& context, SlicePicture* picture) {
  const PictureJob& job = *context.job;
  const int lists = job.codingType == kCodingI ? 0 : job.codingType == kCodingP ? 1 : 2;
  if (!job.IsFrame()) {
    // The field's lines of the frame store: the record's origin is the field's first line, the source
    // planes are the field's already.
    picture->fieldPicture = 1;
    picture->bottomField = (job.structureFlags & kPictureBottomField) ? 1 : 0;
    picture->heightMbs /= 2;
    for (int c = 0; c < 3; ++c) {
      picture->planes8.reconStride[c] *= 2;
      picture->planes16.reconStride[c] *= 2;
    }
    for (int list = 0; list < lists; ++list) {
      picture->refLists[list] = job.refList[kListField][list];
      picture->ownSideRefCount[list] =
          static_cast<int32_t>(std::min(job.sideCount[kListField][list], job.activeCount[kListField][list]));
    }
    return;
  }
  if (!sequenceState_->sps().mb_adaptive_frame_field_flag) return;
  for (int list = 0; list < lists; ++list) {
    for (int parity = 0; parity < 2; ++parity) {
      picture->fieldRefLists[parity][list] = job.refList[parity ? kListMbaffBottom : kListField][list];
      picture->fieldRefPicIds[parity][list] = context.mbaffListIds[parity][list];
    }
  }
  if (const LookaheadPictureRecord* lookahead = job.lookahead) {
    picture->lookaheadLuma8 = lookahead->luma8;
    picture->lookaheadLuma16 = lookahead->luma16;
    picture->lookaheadStride = lookahead->lumaStride;
    picture->lookaheadHeight = lookahead->lumaHeight;
  }
}

void CVideoEncoderAVC::DescribeDeblockStructure(PictureContext& context, deblock::DeblockPictureDesc* desc) {
  const PictureJob& job = *context.job;
  const bool field = !job.IsFrame();
  const bool mbaff = !field && sequenceState_->sps().mb_adaptive_frame_field_flag;
  if (!field && !mbaff) return;
  if (field) desc->heightMbs /= 2;
  desc->mbaff = mbaff;
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    deblock::DeblockSlice& slice = context.deblockSlices[static_cast<size_t>(i)];
    for (int list = 0; list < 2; ++list) {
      const uint32_t count =
          std::min<uint32_t>(job.activeCount[kListField][list], deblock::kMaxRefListEntries);
      for (uint32_t r = 0; r < count; ++r) {
        if (field) {
          slice.refPicIds[1][list][r] = context.listIds[list][r];
        } else {
          slice.refPicIds[1][list][r] = context.mbaffListIds[0][list][r];
          slice.refPicIds[2][list][r] = context.mbaffListIds[1][list][r];
        }
      }
    }
  }
}

void CVideoEncoderAVC::CodeFieldPair(PictureContext& context) {
  PictureJob& job = *context.job;
  const FrameFacts frame{job.structureFlags,   job.codingType,     job.displayIndex,
                         job.inputFieldNumber, job.durationFields, job.source};
  // The settings' field order, which the picture buffer's field records follow too.
  const bool bottomFirst = sequenceState_->settings().TopFieldFirst == 0;
  for (int field = 0; field < 2; ++field) {
    DescribeField(frame, field, (field == 0) == bottomFirst, &job);
    if (StartPicture(context) != 0) {
      SetError(2, kPictureFailed);
      context.record = nullptr;
      break;
    }
    DecidePictureQp(context);
    CodeAndDeblock(context, jobQueue_->parallelPictures() == 1);
    if (field == 1) break;  // marked and finished by the loop
    PutOutFirstField(context);
  }
  // The job keeps the second field's lines: with several pictures in flight the field may be coded again
  // at its commit.
}

void CVideoEncoderAVC::PutOutFirstField(PictureContext& context) {
  MarkReferences(context);
  AssemblePicture(context);
  FinishPicture(context);
  const int refused = OutputPicture(context);
  if (refused != 0) {
    std::lock_guard<std::mutex> lock(loopMutex_);
    outputFailed_ = true;
  }
}

}  // namespace tvh
