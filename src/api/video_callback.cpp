/*
 * Hands the encoder's finished units and preview pictures to the host. WritePicture sends the
 * sequence, group and picture records first, then the unit's bytes, then statistics and time
 * stamps, so a host meets a picture's description before its data. The handle's closed flag stops
 * both paths, its failed flag stops WritePicture, and its delivered totals, raised after a unit is
 * written, feed the average rate of later sequence records. The Build and Compute functions fill
 * the records from settings and picture values. DeliverPreview is a separate path that validates
 * the host's frame, converts into it and then signals it.
 */
#include "api/video_callback.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "api/settings_translation.h"
#include "colour/convert/converter.h"
#include "model/input_format.h"
#include "model/time_stamp_delays.h"

namespace tvh::api {
namespace {

constexpr int kDebugNotice = 3;
constexpr int kDebugDetail = 4;
// DeliverPreview sets these bits on success and clears them on its other exits once it has a frame
// to mark.
constexpr uint32_t kPreviewStatusBits = TV_PREVIEW_DELIVERED;

// Frames per second, for example 30000 / 1001 = 29.97. A zero NumUnitsInTick gives 0.0, which
// BuildSequenceInfo takes as an unknown rate and does not divide by.
double FrameRateOf(const WorkingSettings& s) {
  return s.video.NumUnitsInTick != 0 ? static_cast<double>(s.video.TimeScale) / s.video.NumUnitsInTick : 0.0;
}

// Side records are optional: without a stream or a sideRecord function the record is dropped
// silently, and the caller's result does not depend on it.
void SendSide(OutputStream* stream, uint32_t id, void* data, uint32_t size) {
  if (stream != nullptr && stream->sideRecord != nullptr) stream->sideRecord(stream, 0, id, data, size);
}

// Totals come straight from the encoder's statistics; the two delta fields need the totals of the
// previous picture, which WritePicture keeps between calls.
EncoderStatisticsInfo BuildStatisticsInfo(const EncoderStatistics& st, uint64_t previousTotal,
                                          uint64_t previousEncoding) {
  EncoderStatisticsInfo info{};
  info.framesReceived = static_cast<uint32_t>(st.framesPut);
  info.framesCoded = static_cast<uint32_t>(st.framesCoded);
  info.totalTimeMs = static_cast<uint32_t>(st.elapsedTime);
  info.kilobits = st.totalBits / 1000.0;
  info.averageKbps = st.bitRate / 1000.0;
  // Within the first millisecond the elapsed time can still be 0; counting it as 1 ms keeps the
  // division finite.
  const double time = st.elapsedTime != 0 ? static_cast<double>(st.elapsedTime) : 1.0;
  info.framesPerSecond = st.framesCoded * 1000.0 / time;
  for (int i = 0; i < 4; ++i) {
    info.lastPsnr[i] = st.lastPsnr[i];
    info.sessionPsnr[i] = st.sequencePsnr[i];
  }
  info.lastMinQp = st.lastMinQp;
  info.lastMaxQp = st.lastMaxQp;
  info.lastAverageQp = st.lastAverageQp;
  // Both totals are cut to 32 bits before the unsigned subtraction, so the difference stays right
  // when the cut value wraps: from 4294967290 to 4294967300 the fields hold 4294967290 and 4, and
  // the result is 10.
  info.encodingTimeDeltaMs = static_cast<uint32_t>(st.encodingTime) - static_cast<uint32_t>(previousEncoding);
  info.totalTimeDeltaMs = static_cast<uint32_t>(st.elapsedTime) - static_cast<uint32_t>(previousTotal);
  return info;
}

}  // namespace

// The record's type is the encoder's type plus one. Types from 2 up all become 3 unless bit 0 of
// CustomBitFlags is set, which lets a type 3 come out as 4. ComputeTimestamps relies on 3 to tell
// which pictures are not anchors.
uint16_t CodingTypeOf(int32_t pictureType, const WorkingSettings& settings) {
  int32_t c = pictureType + 1;
  if (c >= 3 && (settings.CustomBitFlags & 1) == 0) c = 3;
  return static_cast<uint16_t>(c);
}

SequenceInfo BuildSequenceInfo(const WorkingSettings& s, const DeliveredUnits& delivered,
                               const EncodedPicture* picture) {
  // The rates that the picture's sequence signals, which a settings update, or a raise for the sequence's
  // first picture, may have changed since the session started.
  const bool own = picture != nullptr && (picture->sequenceHssRate > 0 || picture->sequenceAvgBitrate > 0);
  // The three values switch together, so a record never mixes a picture's own rate with the buffer
  // size of the settings.
  const int32_t averageRate = own ? picture->sequenceAvgBitrate : s.rc.AvgBitrate;
  const int32_t peakRate = own ? picture->sequenceHssRate : s.rc.HssRate;
  const int32_t cpbSize = own ? picture->sequenceCpbSize : s.rc.CpbSize;
  SequenceInfo info{};
  const double rate = FrameRateOf(s);
  int code = GetFrameRateCode(rate);
  // Pulldown raises the displayed rate above the coded one. Modes 4 and 5 turn 24 into 60 Hz and
  // 23.976 into 59.94; modes 1 and 2 turn 24 into 30 and 23.976 into 29.97. Other rates keep their
  // code.
  if (s.pulldownMode == 4 || s.pulldownMode == 5) {
    if (code == 2) code = 8;
    if (code == 1) code = 7;
  } else if (s.pulldownMode == 1 || s.pulldownMode == 2) {
    if (code == 2) code = 5;
    if (code == 1) code = 4;
  }
  info.frameRateCode = static_cast<uint32_t>(code);
  // This test also keeps the division below from a zero duration or a zero rate.
  if (delivered.fields == 0 || rate <= 0.0) {
    // No picture delivered yet: the rate the sequence codes to.
    info.bitRate = static_cast<uint32_t>(averageRate);
  } else {
    // The average of the session so far: every bit delivered over the frame periods of its pictures.
    const double bits = static_cast<double>(delivered.bytes) * 8.0;
    // Two fields make one frame period: 50 fields at 25 frames per second are 1 second, so 500000
    // delivered bytes give 4000000 bits per second.
    const double seconds = static_cast<double>(delivered.fields) / 2.0 / rate;
    // A double beyond the range of uint32_t has no defined conversion, so the value is capped
    // before the cast.
    info.bitRate = static_cast<uint32_t>(std::min(bits / seconds, double{UINT32_MAX}));
  }
  info.maxBitRate = static_cast<uint32_t>(peakRate);
  info.pulldownMode = static_cast<uint32_t>(s.pulldownMode);
  // The working size is in bits; the record wants whole bytes, so a remainder of up to 7 bits is
  // dropped.
  info.cpbSizeBytes = static_cast<uint32_t>(cpbSize / 8);
  return info;
}

GroupInfo BuildGroupInfo(const WorkingSettings& s, bool idr) {
  GroupInfo info{};
  info.recordKind = 16;
  info.gopLength = static_cast<uint32_t>(s.MaxIntraPeriod);
  // Counted from one anchor to the next: with 2 B pictures between them the distance is 3.
  info.anchorDistance = static_cast<uint32_t>(s.BFramesCount + 1);
  info.idrPeriod = static_cast<uint32_t>(s.IDRPeriod);
  info.idrPicture = idr ? 1 : 0;
  return info;
}

PictureInfo BuildPictureInfo(const WorkingSettings& s, const EncodedPicture& p) {
  PictureInfo info{};
  info.codingType = CodingTypeOf(p.pictureType, s);
  // Presentation times count fields, so both fields of a frame get one number: 6 and 7 both give
  // frame 3.
  info.displayFrame = static_cast<uint32_t>(p.presentationTime / 2);
  info.fieldPicture = (p.picStruct >= 5 && p.picStruct <= 8) ? 1 : 0;
  info.topFieldFirst = static_cast<uint32_t>(s.TopFieldFirst);
  info.notInterlaced = s.InterlaceMode != 1 ? 1 : 0;
  return info;
}

// Turns decoding and presentation numbers, counted in fields, into 27 MHz time stamps. The
// presentation side gains reorderDelay over the decoding side in both modes; NormalizeDTS only
// decides where zero lies.
void ComputeTimestampsSimple(TimeStampInfo* out, const WorkingSettings& s, int32_t decodingNumber,
                             int32_t presentationNumber, uint32_t reorderDelay, TvPrintFunc info,
                             RepeatedFields repeats) {
  // The length of a frame in 27 MHz units: 1080000 at 25 frames per second, 900900 at 30000/1001.
  // Multiplying first, in 64 bits, keeps the fraction until the one division. A zero TimeScale
  // gives 0, so every stamp becomes 0 instead of dividing by zero.
  const int64_t tick =
      s.video.TimeScale != 0 ? int64_t{s.video.NumUnitsInTick} * 27000000 / int64_t{s.video.TimeScale} : 0;
  // A pulldown's repeated fields count a frame period for each pair and a field period for an odd one: a
  // frame of three fields ends a field period after one of two, not with it.
  const int64_t fieldTick =
      s.video.TimeScale != 0 ? int64_t{s.video.NumUnitsInTick} * 27000000 / (2 * int64_t{s.video.TimeScale})
                             : 0;
  // Pairs use the whole tick because two rounded field ticks may fall short of it. At 24000/1001
  // the tick is 1126125 and the field tick 563062, so two fields count 1126125, not 1126124, and
  // three count 1689187.
  auto repeated = [&](int64_t fields) { return fields / 2 * tick + fields % 2 * fieldTick; };
  int64_t decoding = decodingNumber;
  int64_t presentation = presentationNumber;
  if (s.NormalizeDTS == 0) {
    // The first picture shown is at 0: the leading B pictures' fields come off the delay and onto the
    // presentation numbers.
    const int64_t leading = std::min<int64_t>(LeadingPictureFields(s), reorderDelay);
    // With a delay of 4 fields and 2 leading ones, decoding moves back by 2 and presentation
    // forward by 2. The other branch leaves decoding alone and moves presentation by all 4. The
    // min above keeps the decoding shift from turning positive when more fields lead than the
    // delay holds.
    decoding -= int64_t{reorderDelay} - leading;
    presentation += leading;
  } else {
    presentation += reorderDelay;
  }
  // Fields to frames rounding down, also below 0: truncating toward zero would give the fields -1 and 1,
  // a frame apart, one time stamp.
  auto frames = [](int64_t fields) { return (fields >= 0 ? fields : fields - 1) / 2; };
  out->dts = frames(decoding) * tick + repeated(repeats.decoding);
  out->pts = frames(presentation) * tick + repeated(repeats.presentation);
  // The warnings only report: the stamps are kept as computed.
  if (info != nullptr) {
    if (s.NormalizeDTS != 0 && out->dts < 0)
      info("Warning! Normalize DTS parameter is set but DTS is negative.");
    if (s.NormalizeDTS == 0 && out->pts < 0) {
      info("Warning! PTS should be positive when normalize PTS parameter is not set.");
    }
    if (out->pts < out->dts) info("Warning! PTS happens before DTS.");
  }
}

// Fills the whole time stamp record. Stamps are first derived from the picture numbers; a host
// time, when present, then replaces the presentation time and drags the decoding time along.
void ComputeTimestamps(TimeStampInfo* out, const WorkingSettings& s, int32_t pictureType, bool sequenceStart,
                       int32_t bytes, int32_t decodingNumber, int32_t presentationNumber,
                       const HostTimeStamp* hostTime, std::atomic<uint32_t>* lastAnchorNumber,
                       uint32_t reorderDelay, TvPrintFunc info, RepeatedFields repeats) {
  *out = TimeStampInfo{};
  const uint16_t c = CodingTypeOf(pictureType, s);
  out->bytes = bytes;
  out->codingType = c;
  out->sequenceStart = sequenceStart ? 3 : 0;
  // Non-B pictures leave their presentation number, in fields, in the caller's atomic. A null
  // pointer just skips this.
  if (c != 3 && lastAnchorNumber != nullptr)
    lastAnchorNumber->store(static_cast<uint32_t>(presentationNumber));
  // The host's own times step frame by frame as it puts them: the decoding time keeps the lead of the
  // numbers over them, whatever fields a pulldown repeats.
  ComputeTimestampsSimple(out, s, decodingNumber, presentationNumber, reorderDelay, info,
                          hostTime != nullptr ? RepeatedFields{} : repeats);
  // The warnings of the call above were judged on the stamps made from the numbers, before this
  // shift.
  if (hostTime != nullptr) {
    int64_t h = HostTimeIn27MHz(*hostTime);
    const int64_t tick =
        s.video.TimeScale != 0 ? int64_t{s.video.NumUnitsInTick} * 27000000 / int64_t{s.video.TimeScale} : 0;
    // With an odd delay, the two fields of a frame round into different frames: numbers 0 and 1
    // plus a delay of 1 give frames 0 and 1. The host time of the odd field is moved by the same
    // frame period, so the distance to its decoding time holds.
    if (s.NormalizeDTS != 0 && (reorderDelay & 1) != 0 && (presentationNumber & 1) != 0) h += tick;
    // Must run before pts is overwritten, since it needs the old value. With dts 1080000, pts
    // 2160000 and a host time of 5000000, dts becomes 3920000 and the lead of 1080000 is kept.
    out->dts += h - out->pts;
    out->pts = h;
  }
  out->reserved8[0] = 0;
}

// Units other than 27 MHz are taken as 10 MHz, so their bound is the limit divided by 2.7.
// Dividing by 27 first rounds the bound down, which keeps an accepted time within the limit after
// HostTimeIn27MHz has converted it.
bool HostTimeInRange(const HostTimeStamp& stamp) {
  const int64_t bound = stamp.unit == TV_TIME_UNIT_27MHZ ? kHostTimeLimit : kHostTimeLimit / 27 * 10;
  return stamp.time >= -bound && stamp.time <= bound;
}

// For example 15 gives 27 + 13 = 40 and -15 gives -40, where the exact products are 40.5 and
// -40.5.
int64_t HostTimeIn27MHz(const HostTimeStamp& stamp) {
  const int64_t t = stamp.time;
  if (stamp.unit == TV_TIME_UNIT_27MHZ) return t;
  // t x 2.7 without the product, which would leave 64 bits first: the quotient and the remainder by 10
  // keep the sign of t, so the result is the product's, truncated towards zero.
  return t / 10 * 27 + t % 10 * 27 / 10;
}

// Copies a unit in pieces no larger than the stream's usable size: 10000 bytes at 4096 go out as
// 4096, 4096 and 1808. A false result can come after some pieces were already confirmed, and these
// are not taken back.
bool CopyToStream(OutputStream* stream, const uint8_t* data, int32_t bytes) {
  if (stream == nullptr || stream->request == nullptr || stream->confirm == nullptr) return false;
  int32_t usable = stream->usableSize != nullptr ? stream->usableSize(stream) : 0;
  if (usable <= 0) return false;  // a stream that offers no room cannot take the unit
  int32_t offset = 0;
  while (offset < bytes) {
    // Each request asks for the full usable size, also for the last piece; confirm then tells how
    // much of it was filled.
    uint8_t* buffer = stream->request(stream, static_cast<uint32_t>(usable));
    if (buffer == nullptr) return false;
    const int32_t chunk = std::min(usable, bytes - offset);
    std::memcpy(buffer, data + offset, static_cast<size_t>(chunk));
    stream->confirm(stream, static_cast<uint32_t>(chunk));
    offset += chunk;
  }
  return true;
}

// Returns 0 when the unit was delivered and 1 when it was refused or the copy failed. The side
// records follow the order described at the top.
int StdVideoCallback::WritePicture(EncodedPicture* p) {
  EncoderHandle* h = handle_;
  // A failed copy sets outputFailed, and while it is set further units are refused, so nothing is
  // appended behind a torn one. An empty unit is refused as well.
  if (h == nullptr || p == nullptr || h->outputFailed.load() != 0 || p->size <= 0) return 1;
  if (h->outputClosed.load() != 0) return 1;
  const WorkingSettings& s = *h->settings;
  const HostCallbacks& cb = *h->callbacks;
  OutputStream* stream = h->output;
  // Units without a picture type carry no picture: they skip the picture records, encoder
  // statistics and field count, but their bytes, unit statistics and time stamps still go out.
  const bool picture = p->pictureType != kPictureTypeNone;

  if (picture) {
    if (p->sceneKind == 4 || p->sceneKind == 5) {
      cb.dbg_printf(h, kDebugNotice, "H.264/AVC: New chapter started at frame %d.", p->presentationTime / 2);
    } else if (p->sceneKind == 1) {
      cb.dbg_printf(h, kDebugNotice, "H.264/AVC: New scene detected at frame %d.", p->presentationTime / 2);
    }
    if (p->allSkipCause != AllSkipCause::kCoded) {
      // The texts are picked by the number of the AllSkipCause value, so the list must keep that
      // enum's order and have an entry for each value; a new cause without one would read past the
      // end.
      static const char* const kCauses[] = {
          "",
          "without a coding at its coarsest QP",
          "at its coarsest QP it arrives after its removal",
          "at its coarsest QP it leaves less than the room of the I picture in sight",
          "at its coarsest QP it exceeds a size limit of the settings",
          "at its coarsest QP it exceeds the fixed size of its format class"};
      cb.dbg_printf(h, kDebugNotice, "H.264/AVC: picture %d coded %s: %s.", p->codingNumber,
                    p->pictureType == kPictureTypeI ? "from its intra predictions alone" : "as all skips",
                    kCauses[static_cast<int>(p->allSkipCause)]);
    }
    if (p->sequenceStart != 0) {
      // The totals do not hold this unit yet, so the average covers what was delivered before it.
      // The first sequence finds no fields and reports its coded rate.
      SequenceInfo sequence = BuildSequenceInfo(s, {h->deliveredBytes.load(), h->deliveredFields.load()}, p);
      SendSide(stream, TV_SIDE_SEQUENCE_INFO, &sequence, sizeof(sequence));
      GroupInfo group = BuildGroupInfo(s, p->idr != 0);
      SendSide(stream, TV_SIDE_GROUP_INFO, &group, sizeof(group));
    }
    if (p->groupBlockPresent != 0)
      SendSide(stream, TV_SIDE_GROUP_BLOCK, p->groupBlock, sizeof(p->groupBlock));
    PictureInfo pictureInfo = BuildPictureInfo(s, *p);
    SendSide(stream, TV_SIDE_PICTURE_INFO, &pictureInfo, sizeof(pictureInfo));
    if ((p->blockSelect & kSelectTimingBlock) != 0) {
      SendSide(stream, TV_SIDE_PICTURE_BLOCK_72, p->timingBlock, sizeof(p->timingBlock));
    }
    if ((p->blockSelect & kSelectBufferingBlock) != 0) {
      SendSide(stream, TV_SIDE_PICTURE_BLOCK_56, p->bufferingBlock, sizeof(p->bufferingBlock));
    }
  }

  // On failure the description records are already out, but the totals stay unchanged and the
  // picture keeps its size.
  if (!CopyToStream(stream, p->data, p->size)) {
    h->outputFailed.store(1);
    cb.err_printf("H.264/AVC Error: Unable to transfer data to the output stream.");
    return 1;
  }

  const bool hasPayload = p->payload != nullptr && p->payloadSize > 0;
  if (picture) {
    EncoderStatistics st{};
    h->encoder->GetStatistics(&st);
    EncoderStatisticsInfo info = BuildStatisticsInfo(st, previousTotalTime_, previousEncodingTime_);
    // Stored only after the record was built; earlier, both deltas would be 0.
    previousTotalTime_ = st.elapsedTime;
    previousEncodingTime_ = st.encodingTime;
    SendSide(stream, TV_SIDE_STATISTICS, &info, sizeof(info));
    BufferFullnessInfo fullness{};
    fullness.fullnessBefore = st.cpbFullnessStart;
    fullness.fullnessAfter = st.cpbFullnessEnd;
    fullness.thirdValue = st.timingWord;
    fullness.fullnessUnits = static_cast<uint32_t>(s.rc.CpbFullnessUnits);
    fullness.cpbSize = static_cast<uint32_t>(s.rc.CpbSize);
    SendSide(stream, TV_SIDE_BUFFER_FULLNESS, &fullness, sizeof(fullness));
    cb.dbg_printf(h, kDebugDetail, "H.264/AVC: beg fullness = %d, end fullness = %d", st.cpbFullnessStart,
                  st.cpbFullnessEnd);
    // This record goes to the host's separate statistics object, not to the output stream, and
    // only when object, buffer and size are all there.
    if (h->statisticsObject != nullptr && s.rc.StatOutputBuffer != nullptr && h->statisticsBytes > 0) {
      SendSide(h->statisticsObject, TV_STATS_PICTURE, s.rc.StatOutputBuffer, h->statisticsBytes);
    }
    if (hasPayload)
      SendSide(stream, TV_SIDE_HOST_TIME_STAMP, p->payload, static_cast<uint32_t>(p->payloadSize));
  }

  SendSide(stream, TV_SIDE_UNIT_STATISTICS, p->statistics, sizeof(p->statistics));

  TimeStampInfo stamps{};
  // A payload too short for a HostTimeStamp is still passed on above as it is, but the time stamps
  // then come from the picture numbers alone.
  const HostTimeStamp* hostTime =
      (hasPayload && p->payloadSize >= static_cast<int32_t>(sizeof(HostTimeStamp)))
          ? reinterpret_cast<const HostTimeStamp*>(p->payload)
          : nullptr;
  // The repeat counts are filled by position, presentation first and decoding second; swapping
  // them would exchange the corrections of PTS and DTS.
  ComputeTimestamps(&stamps, s, p->pictureType, p->sequenceStart != 0, p->size, p->decodingTime,
                    p->presentationTime, hostTime, &h->lastAnchorNumber, h->reorderDelay, cb.inf_printf,
                    {p->presentationRepeats, p->decodingRepeats});
  // Bytes count for every delivered unit, fields only for pictures, so headers weigh on the
  // average rate without adding time.
  h->deliveredBytes.fetch_add(static_cast<uint64_t>(p->size));
  // At most 2 fields count per picture and at least 1, so a frame shown for three fields under
  // pulldown still stands for one coded frame period.
  if (picture) h->deliveredFields.fetch_add(static_cast<uint64_t>(std::clamp(p->fields, 1, 2)));
  SendSide(stream, TV_SIDE_TIME_STAMPS, &stamps, sizeof(stamps));
  // 27000 units of 27 MHz are one millisecond, so the log shows milliseconds: 1080000 prints as
  // 40.
  cb.dbg_printf(h, kDebugDetail, "H.264/AVC: DTS = %d (%d), PTS = %d (%d)",
                static_cast<int>(stamps.dts / 27000), p->codingNumber, static_cast<int>(stamps.pts / 27000),
                p->displayNumber);
  // Marks the unit as consumed: a second call with the same picture is refused by the size check
  // at the start.
  p->size = 0;
  return 0;
}

void StdVideoCallback::PictureLost() {
  if (handle_ != nullptr) handle_->pictureLost.store(1);
}

// Tells whether a picture of this size can be stored in the format. Formats missing from the table
// are refused, apart from V210, which has its own rule.
bool CheckPictureFormat(uint32_t width, uint32_t height, uint32_t fourcc) {
  if (width == 0 || height == 0) return false;
  const InputFormat* format = FindInputFormat(fourcc);
  if (format != nullptr) {
    // These samplings share chroma between lines, so an odd height would leave a line without its
    // partner. The two codes below need a multiple of 4: 722 lines pass here but fail there.
    if ((format->sampling == Sampling::k420 || format->sampling == Sampling::k410) && (height & 1) != 0) {
      return false;
    }
    if ((fourcc == TV_FOURCC_YVU9 || fourcc == TV_FOURCC_YUV9) && (height % 4) != 0) return false;
  }
  // Only an even width is asked for, whatever the table says: 1280 passes although V210 packs
  // pixels in groups of six.
  if (fourcc == TV_FOURCC_V210) return (width & 1) == 0;
  // A zero multiple refuses the format and also keeps the modulo from dividing by zero.
  return format != nullptr && format->widthMultiple != 0 && width % format->widthMultiple == 0;
}

// The number of plane pointers a host must supply. A code in none of the lists counts as three
// planes, so a new packed or two-plane format has to be added here, or ValidatePreviewFrame will
// demand pointers that its host does not have.
int PreviewPlaneCount(uint32_t fourcc) {
  static constexpr uint32_t kOnePlane[] = {
      TV_FOURCC_AYUV, TV_FOURCC_VUYA,   TV_FOURCC_YUY2, TV_FOURCC_YUYV,    TV_FOURCC_YUYV_C,
      TV_FOURCC_UYVY, TV_FOURCC_UYVY_C, TV_FOURCC_YVYU, TV_FOURCC_VYUY,    TV_FOURCC_Y41P,
      TV_FOURCC_Y411, TV_FOURCC_Y211,   TV_FOURCC_CLJR, TV_FOURCC_BGRA32F, TV_FOURCC_VUYA32F,
      TV_FOURCC_V210, TV_FOURCC_V216,   TV_FOURCC_Y210, TV_FOURCC_Y216,    TV_FOURCC_Y410,
      TV_FOURCC_Y416, TV_FOURCC_GRAY,   TV_FOURCC_ARGB, TV_FOURCC_ARGB_C,  TV_FOURCC_BGRA,
      TV_FOURCC_RGBA, TV_FOURCC_BGR4,   TV_FOURCC_BGR3, TV_FOURCC_R565,    TV_FOURCC_R555,
      TV_FOURCC_RGB3, TV_FOURCC_R24C,   TV_FOURCC_R32C, TV_FOURCC_B64A,    TV_FOURCC_AR10,
      TV_FOURCC_AB10, TV_FOURCC_DPX10,  TV_FOURCC_XYZ8, TV_FOURCC_XYZ12};
  static constexpr uint32_t kTwoPlanes[] = {TV_FOURCC_NV24, TV_FOURCC_NV12, TV_FOURCC_NV21,
                                            TV_FOURCC_010P, TV_FOURCC_P010, TV_FOURCC_P016,
                                            TV_FOURCC_210P, TV_FOURCC_P210, TV_FOURCC_P216};
  if (fourcc == TV_FOURCC_PLAYUV16) return 4;
  for (uint32_t code : kTwoPlanes) {
    if (code == fourcc) return 2;
  }
  for (uint32_t code : kOnePlane) {
    if (code == fourcc) return 1;
  }
  for (uint32_t bits = 9; bits <= 16; ++bits) {
    if (fourcc == TV_FOURCC_Y(bits)) return 1;
  }
  return 3;
}

// Returns 0 for a usable frame and 1 otherwise. Only the planes that the format uses are checked:
// one for YUY2, two for NV12, three for I420.
int ValidatePreviewFrame(const PreviewFrame* frame) {
  if (frame == nullptr || frame->width == 0 || frame->height == 0) return 1;
  if (!CheckPictureFormat(frame->width, frame->height, frame->fourcc)) return 1;
  const int planes = PreviewPlaneCount(frame->fourcc);
  for (int i = 0; i < planes; ++i) {
    if (frame->planes[i] == nullptr) return 1;
  }
  return 0;
}

// Describes the encoder's preview and the host's frame to the converter, aligns their range and
// scan flags, and converts. DeliverPreview takes a nonzero result as failure.
int ConvertPreview(PreviewFrame* frame, const PreviewPicture* preview) {
  if (preview->converter == nullptr) return 1;
  // When both sample pointers are set, the 16-bit ones win. Line and plane sizes are in bytes,
  // hence the factor of 2.
  const bool deep = preview->samples16 != nullptr;
  uint8_t* base = deep ? reinterpret_cast<uint8_t*>(preview->samples16) : preview->samples8;
  const uint32_t factor = deep ? 2 : 1;
  colour::ConvFrameDesc source{};
  source.width = preview->width;
  source.height = preview->height;
  const int32_t lumaLine = static_cast<int32_t>(preview->width * factor);
  int32_t chromaLine = static_cast<int32_t>((preview->width / 2) * factor);
  const size_t lumaPlane = static_cast<size_t>(preview->height) * lumaLine;
  size_t chromaPlane = 0;
  // Above 8 bits the planes are Y, U, V of the real depth: the X formats of that depth say so (the W
  // formats would name the planes Y, V, U).
  const uint32_t bits = std::clamp<uint32_t>(preview->bitDepth, 9, 16);
  // The planes lie one behind the other without padding. For 1920x1080 in 4:2:0 at 8 bits, luma
  // takes 2073600 bytes and each chroma plane 518400, so V starts at 2592000. At 16 bits all of
  // these double.
  switch (preview->chroma) {
    case kPreviewChroma420:
      source.fourcc = deep ? TV_FOURCC_X0(bits) : TV_FOURCC_I420;
      chromaPlane = lumaPlane / 4;
      break;
    case kPreviewChroma422:
      source.fourcc = deep ? TV_FOURCC_X2(bits) : TV_FOURCC_I422;
      chromaPlane = lumaPlane / 2;
      break;
    case kPreviewChroma444:
      source.fourcc = deep ? TV_FOURCC_X4(bits) : TV_FOURCC_I444;
      // The chroma line was set to half the width above; 4:4:4 keeps full chroma lines.
      chromaLine = lumaLine;
      chromaPlane = lumaPlane;
      break;
    default:
      return 1;
  }
  source.planes[0] = base;
  source.planes[1] = base + lumaPlane;
  source.planes[2] = base + lumaPlane + chromaPlane;
  source.strides[0] = lumaLine;
  source.strides[1] = chromaLine;
  source.strides[2] = chromaLine;

  colour::ConvParams params{};
  colour::ConvPicture from{};
  colour::ConvPicture to{};
  colour::ConvFrameDesc target{};
  target.width = frame->width;
  target.height = frame->height;
  target.fourcc = frame->fourcc;
  for (int i = 0; i < 3; ++i) {
    target.planes[i] = frame->planes[i];
    target.strides[i] = static_cast<int32_t>(frame->lineSizes[i]);
  }
  if (colour::DescribePictureFromFourcc(&from, &source) != 0) return 1;
  if (colour::DescribePictureFromFourcc(&to, &target) != 0) return 1;

  const InputFormat* format = FindInputFormat(frame->fourcc);
  const uint8_t fullRange = preview->fullRange != 0 ? colour::kPictureFullRange : 0;
  const bool legalAlias =
      frame->fourcc == TV_FOURCC_R32C || frame->fourcc == TV_FOURCC_R24C || frame->fourcc == TV_FOURCC_ARGB_C;
  // Decides which side is marked full range. Here the RGB target takes the range of the preview
  // while the source counts as full. The next branch gives the target the same mark but clears the
  // source's. The remaining formats mark both sides full, so their flags agree.
  if (format != nullptr && format->family == ColourFamily::kRgb && !legalAlias) {
    // The bit is cleared first because the description made from the fourcc may already have set
    // it, and an OR with 0 would leave it on.
    to.flags = static_cast<uint8_t>((to.flags & ~colour::kPictureFullRange) | fullRange);
    from.flags |= colour::kPictureFullRange;
  } else if (legalAlias || frame->fourcc == TV_FOURCC_YUYV_C || frame->fourcc == TV_FOURCC_UYVY_C) {
    to.flags = static_cast<uint8_t>((to.flags & ~colour::kPictureFullRange) | fullRange);
    from.flags &= static_cast<uint8_t>(~colour::kPictureFullRange);
  } else {
    to.flags |= colour::kPictureFullRange;
    from.flags |= colour::kPictureFullRange;
  }
  const uint8_t progressive = preview->progressive != 0 ? colour::kPictureProgressive : 0;
  // Both sides get the same scan mark, taken from the preview, in place of what the descriptions
  // chose.
  for (colour::ConvPicture* picture : {&from, &to}) {
    picture->flags = static_cast<uint8_t>(
        (picture->flags & ~(colour::kPictureReserved3 | colour::kPictureProgressive)) | progressive);
  }
  return colour::ConverterConvert(preview->converter, &to, &from, &params);
}

// Returns 0 when the picture was delivered or is simply not ready, and -1 when it cannot be
// delivered. The host's delivered function is called only after a successful conversion.
int StdVideoCallback::DeliverPreview(PreviewPicture* preview) {
  EncoderHandle* h = handle_;
  if (h == nullptr || preview == nullptr || preview->target == nullptr || h->outputClosed.load() != 0)
    return -1;
  PreviewFrame* frame = preview->target;
  const HostCallbacks& cb = *h->callbacks;
  // Clearing the status matters because a host may reuse a frame whose bits are still set from an
  // earlier delivery.
  auto fail = [frame](void) {
    frame->status &= ~kPreviewStatusBits;
    return -1;
  };
  // Checked before readiness, so an unusable frame is reported even when there is no picture for
  // it yet.
  if (ValidatePreviewFrame(frame) != 0) {
    cb.wrn_printf("Invalid preview frame.");
    return fail();
  }
  if (preview->ready == 0) {
    frame->status &= ~kPreviewStatusBits;
    return 0;
  }
  if (preview->samples8 == nullptr && preview->samples16 == nullptr) {
    cb.wrn_printf("No encoder preview available.");
    return fail();
  }
  if (frame->width < preview->width || frame->height < preview->height) {
    cb.wrn_printf("Target buffer is bigger than preview buffer. Check the sizes of preview frame.");
    return fail();
  }
  if (ConvertPreview(frame, preview) != 0) {
    cb.wrn_printf("No encoder preview possible for %s colorspace.", FourccText(frame->fourcc).text);
    return fail();
  }
  // Set before the call below, so the host already sees the new status inside its delivered
  // function.
  frame->status |= kPreviewStatusBits;
  if (frame->delivered != nullptr) frame->delivered(frame);
  return 0;
}

}  // namespace tvh::api
