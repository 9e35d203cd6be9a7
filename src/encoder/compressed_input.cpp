#include "encoder/compressed_input.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/bitstream/nal_unit.h"
#include "encoder/session_clock.h"
#include "encoder/session_rate_control.h"
#include "model/time_stamp_delays.h"
#include "ratecontrol/rate_control.h"
#include "reencode/bitstream/bit_reader.h"
#include "reencode/bitstream/header_writers.h"
#include "reencode/bitstream/nal_splitter.h"
#include "reencode/bitstream/slice_header.h"

namespace tvh {

namespace {

int32_t PictureTypeOf(const reencode::PictureInfo& info) {
  switch (info.sliceKind) {
    case 0:
      return kPictureTypeI;
    case 1:
      return kPictureTypeP;
    case 2:
      return kPictureTypeB;
    default:
      return kPictureTypeNone;
  }
}

// The reorder distance of the session's own stream in fields.
int32_t SessionReorderFields(const WorkingSettings& s) {
  if (s.PyramidCoding != 0) return (s.BFramesCount + 2) & ~1;
  return s.BFramesCount > 0 ? 2 : 0;
}

// The reorder distance in fields that re-encoded pictures keep: the session's own, so that their removal
// and output times mesh with the raw pictures around them, or the stream's where it signals a deeper
// reordering. No picture follows more frames in output order than max_num_reorder_frames that precede it
// in decoding order (E.2.1), so output that lags display by as many frames never comes before removal.
int32_t ReorderFields(const WorkingSettings& s, int32_t maxNumReorderFrames) {
  return std::max(SessionReorderFields(s), 2 * maxNumReorderFrames);
}

// 1 where a frame of the session lasts one clock tick of the stream (a doubled tick, as the settings write
// it), else 0: the picture timing counts fields, which a tick of two fields halves.
int32_t TickShiftOf(const WorkingSettings& s, const reencode::SpsRecord& sps) {
  if (!sps.vuiParametersPresentFlag || !sps.timingInfoPresentFlag) return 0;
  const uint64_t sessionUnits = static_cast<uint32_t>(std::max(s.video.NumUnitsInTick, 1));
  const uint64_t sessionScale = static_cast<uint32_t>(std::max(s.video.TimeScale, 1));
  return sessionUnits * sps.timeScale == uint64_t{sps.numUnitsInTick} * sessionScale ? 1 : 0;
}

// The starts of the units in `bytes` as the engine frames them (4-byte start codes; emulation prevention
// keeps three zero bytes out of the payloads), up to `limit` of them; returns their count.
size_t UnitStarts(const std::vector<uint8_t>& bytes, size_t* starts, size_t limit) {
  size_t count = 0;
  const size_t size = bytes.size();
  for (size_t at = NextStartCode(bytes.data(), 1, size); at + 4 <= size && count < limit;
       at = NextStartCode(bytes.data(), at + 3, size)) {
    if (bytes[at - 1] == 0) starts[count++] = at - 1;
  }
  return count;
}

// The decoded pictures that the host describes beside compressed input (the frame's re-encode preview
// record) go to the frame's preview targets: the record's first buffer to the source target, its second
// to the reconstructed-picture target, as 8-bit pictures of the record's size and pitch.
void DeliverDecodedPreviews(const EncoderFrame& frame, const CompressedInputSession& session,
                            uint32_t chromaFormat) {
  PreviewFrame* record = frame.reencodePreview;
  if (session.output == nullptr || record == nullptr) return;
  record->fourcc = TV_FOURCC_I420;
  PreviewFrame* const targets[2] = {frame.sourcePreview, frame.reconstructedPreview};
  for (int k = 0; k < 2; ++k) {
    if (targets[k] == nullptr || record->planes[k] == nullptr) continue;
    PreviewPicture preview;
    preview.ready = 1;
    preview.samples8 = record->planes[k];
    preview.target = targets[k];
    preview.width = record->width;
    preview.height = record->height;
    preview.pitch = record->lineSizes[0] != 0 ? record->lineSizes[0] : record->width;
    preview.chroma = chromaFormat == 2   ? kPreviewChroma422
                     : chromaFormat == 3 ? kPreviewChroma444
                                         : kPreviewChroma420;
    preview.converter = session.previewConverter;
    session.output->DeliverPreview(&preview);
  }
}

// A filler-data unit of `total` bytes behind a start code (none below the unit's 6 bytes of framing), put
// into `bytes` at `at`; the bytes it takes.
size_t InsertFillerUnit(int32_t total, size_t at, std::vector<uint8_t>* bytes) {
  if (total < 6) return 0;
  const auto unit =
      bytes->insert(bytes->begin() + static_cast<ptrdiff_t>(at), static_cast<size_t>(total), 0xFF);
  const uint8_t framing[] = {0, 0, 0, 1, 0x0C};
  std::copy(std::begin(framing), std::end(framing), unit);
  unit[total - 1] = 0x80;
  return static_cast<size_t>(total);
}

// Both values fit 53 bits: a 32-bit value scaled by at most 2^21.
SignalledSchedule SignalledScheduleOf(const reencode::SignalledBuffer& b) {
  return {static_cast<int64_t>(b.rate), static_cast<int64_t>(b.size), b.cbr != 0};
}

// The schedule that the session's model keeps of `hrd`, in the terms of the SPS (none where `hrd` is null).
reencode::ModelledSchedule ModelledScheduleOf(const HrdParametersRecord* hrd) {
  reencode::ModelledSchedule schedule;
  if (hrd == nullptr) return schedule;
  schedule.present = 1;
  schedule.bitRateScale = static_cast<uint8_t>(hrd->bit_rate_scale);
  schedule.cpbSizeScale = static_cast<uint8_t>(hrd->cpb_size_scale);
  schedule.cbr = hrd->cbr_flag[0] != 0 ? 1 : 0;
  schedule.initialCpbRemovalDelayLength =
      static_cast<uint8_t>(hrd->initial_cpb_removal_delay_length_minus1 + 1);
  schedule.bitRateValue = hrd->bitRateValue[0];
  schedule.cpbSizeValue = hrd->cpbSizeValue[0];
  return schedule;
}

// Calls `visit(type, header, end)` for each NAL unit among `size` bytes of a byte stream, in order: its
// unit type, where its header byte is, and where it ends (before the zero bytes in front of the next start
// code).
template <typename Visit>
void ForEachUnit(const uint8_t* data, size_t size, Visit&& visit) {
  for (size_t start = NextStartCode(data, 0, size); start < size;) {
    const size_t header = start + 3;
    const size_t next = NextStartCode(data, header, size);
    size_t end = next;
    while (end > header && data[end - 1] == 0) --end;
    visit(header < end ? data[header] & 0x1F : 0, header, end);
    start = next;
  }
}

// The bits of the VCL and filler-data units among `size` bytes of a byte stream, without their start
// codes: what a VCL set of HRD parameters counts of them (C.1).
int64_t VclUnitBits(const uint8_t* data, size_t size) {
  int64_t bytes = 0;
  ForEachUnit(data, size, [&](int type, size_t header, size_t end) {
    if ((type >= 1 && type <= 5) || type == 12) bytes += static_cast<int64_t>(end - header);
  });
  return 8 * bytes;
}

// The RBSP of the NAL unit whose header byte is at `data[header]` and which ends at `end`, into `rbsp`.
void UnitRbsp(const uint8_t* data, size_t header, size_t end, std::vector<uint8_t>* rbsp) {
  rbsp->resize(end - header - 1);
  rbsp->resize(reencode::RemoveEmulationPrevention(data + header + 1, end - header - 1, rbsp->data()));
}

// The schedules that `size` bytes of input passed through keep, as their own stream signals them, for the
// NAL and the VCL set: each set's first schedule in the SPS among them, else in `sps` (the last one before
// them, `*haveSps` once there is one), which takes each SPS met; a buffering period among them gives its
// initial delays. A rate of 0 where the stream signals no such set.
void PassedSchedules(const uint8_t* data, size_t size, reencode::SpsRecord* sps, bool* haveSps,
                     OwnSchedule own[2]) {
  std::vector<uint8_t> rbsp;
  reencode::BitReader reader;
  ForEachUnit(data, size, [&](int type, size_t header, size_t end) {
    if (type == 7) {
      UnitRbsp(data, header, end, &rbsp);
      reencode::BitReaderInit(&reader, rbsp.data(), rbsp.size());
      reencode::SpsRecord parsed;
      if (reencode::ParseSps(&reader, &parsed)) {
        *sps = parsed;
        *haveSps = true;
      }
    } else if (type == 6 && *haveSps) {
      UnitRbsp(data, header, end, &rbsp);
      reencode::SeiRecord sei;
      if (reencode::ParseSei(&reader, sps, rbsp.data(), static_cast<uint32_t>(rbsp.size()), &sei) <= 0)
        return;
      if (sei.bufferingPeriodPresent) {
        own[0].initialDelay = sei.nalInitialCpbRemovalDelay[0];
        own[0].initialOffset = sei.nalInitialCpbRemovalDelayOffset[0];
        own[1].initialDelay = sei.vclInitialCpbRemovalDelay[0];
        own[1].initialOffset = sei.vclInitialCpbRemovalDelayOffset[0];
      }
      if (sei.pictureTimingPresent) own[0].removalDelay = own[1].removalDelay = sei.cpbRemovalDelay;
    }
  });
  const bool vui = *haveSps && sps->vuiParametersPresentFlag;
  const bool present[2] = {vui && sps->nalHrdParametersPresentFlag != 0,
                           vui && sps->vclHrdParametersPresentFlag != 0};
  const reencode::HrdRecord* sets[2] = {&sps->nalHrd, &sps->vclHrd};
  for (int k = 0; k < 2; ++k) {
    if (!present[k]) {
      own[k] = OwnSchedule{};
      continue;
    }
    own[k].rate = std::ldexp(static_cast<double>(sets[k]->bitRateValue[0]), 6 + sets[k]->bitRateScale);
    own[k].cbr = sets[k]->cbrFlag[0] != 0;
    if (sps->timingInfoPresentFlag && sps->timeScale > 0) {
      own[k].tickSeconds = static_cast<double>(sps->numUnitsInTick) / sps->timeScale;
    }
  }
}

// Gives the session's control one access unit of compressed input as written, the `size` bytes at
// `data`: a frame, or the first (`field` 0) or second field (1) of a pair. The filler-data unit's bytes
// that the buffer asks for behind it. A unit coded again (`codedAgain` given) carries the control's
// buffering periods and picture timing: one that breaks the buffer that its stream signals is reported. A
// unit passed through (`own` given, its schedules) keeps the buffer of its own stream, and asks for nothing.
int32_t ReportToModel(SessionRateControl& control, const reencode::PictureInfo& info, int32_t display,
                      const uint8_t* data, size_t size, int field, const ReencodeContext* codedAgain,
                      const OwnSchedule* own, int32_t waitTicks = 0) {
  SessionPicture facts;
  facts.waitTicks = waitTicks;
  facts.type = std::clamp(static_cast<int32_t>(PictureTypeOf(info)), 0, static_cast<int32_t>(kRcTypeB));
  // The buffering period of an IDR pair goes with its first field.
  facts.idr = info.idr != 0 && field < 1;
  facts.reference = facts.type != kRcTypeB;
  facts.field = field >= 0;
  facts.secondField = field == 1;
  facts.bufferingPeriod = facts.idr;
  facts.displayNumber = display / 2;
  facts.durationTicks = field >= 0 ? 1 : 2;
  const auto saturated = [](int64_t bits) {
    return static_cast<int32_t>(std::min<int64_t>(bits, INT32_MAX));
  };
  const AccessUnitBits bits{saturated(static_cast<int64_t>(size) * 8), saturated(VclUnitBits(data, size))};
  const int32_t filler = control.ReportUnit(facts, bits, info.sliceQp, false, own);
  if (codedAgain != nullptr) {
    control.CheckReportedUnit(SignalledScheduleOf(codedAgain->signalledBuffer[0]),
                              SignalledScheduleOf(codedAgain->signalledBuffer[1]));
  }
  return filler;
}

// The session's model keeps the buffer of its own settings, which need not be the one that the stream
// carries from its input (a host may configure the session from other settings than the input's headers):
// the delays are held within the buffer that the stream signals (C.1.1), `longest` in 90 kHz units.
void SetInitialDelay(uint32_t initial, uint32_t offset, uint32_t longest, uint32_t* delayField,
                     uint32_t* offsetField) {
  *delayField = std::min(initial, longest);
  *offsetField = std::min(offset, longest - *delayField);
}

}  // namespace

ReencodeTiming ComputeReencodeTiming(int32_t display, int32_t coded, int32_t lastBufferingPeriod,
                                     int32_t secondField, int32_t reorderFields) {
  const int32_t t = display - coded + reorderFields;
  ReencodeTiming timing;
  int32_t slack = std::max(t, 0);
  const int32_t u = std::min(t, 0) + (coded - lastBufferingPeriod);
  const int32_t v = coded - (secondField + lastBufferingPeriod) + 2;
  int32_t bound = u;
  if (u > v) {
    bound = v;
    slack = u + slack - v;
  }
  timing.cpbRemovalDelay = std::max(bound, 0);
  timing.dpbOutputDelay = std::max(slack, 0);
  return timing;
}

CompressedInputPath::~CompressedInputPath() {
  Destroy();
}

uint32_t CompressedInputPath::ModeOf(uint32_t kindAndMode) {
  return (kindAndMode >= 0x10000u && kindAndMode <= 0x3FFFFu) ? (kindAndMode >> 16) : 3u;
}

void CompressedInputPath::Destroy() {
  ReleaseFoundSei();
  heldCount_ = 0;
  timingSps_ = nullptr;
  grouped_ = false;
  reencode::ReencodeContextDestroy(context_);
  context_ = nullptr;
  pending_.clear();
  pair_ = PairStart{};
}

void CompressedInputPath::ReleaseFoundSei() {
  for (UserDataItem* item : found_.items) {
    free_(item->data);
    free_(item);
  }
  found_.items.clear();
  foundHead_ = nullptr;
}

void CompressedInputPath::AppendFoundSei() {
  reencode::SeiRecord& sei = context_->sei;
  if (sei.userDataSize == 0) return;
  auto* item = static_cast<UserDataItem*>(alloc_(sizeof(UserDataItem)));
  auto* bytes = static_cast<uint8_t*>(alloc_(sei.userDataSize));
  if (item == nullptr || bytes == nullptr) {
    free_(item);
    free_(bytes);
    return;
  }
  std::memset(item, 0, sizeof(UserDataItem));
  std::memcpy(bytes, sei.userData, sei.userDataSize);
  item->type = sei.userDataRegistered ? TV_USER_DATA_REGISTERED : TV_USER_DATA_UNREGISTERED;
  item->size = sei.userDataSize;
  item->data = bytes;
  item->field = 2;
  if (!found_.items.empty()) found_.items.back()->next = item;
  found_.items.push_back(item);
  foundHead_ = found_.items.front();
}

int CompressedInputPath::PutFrame(const EncoderFrame& frame, const CompressedInputSession& session,
                                  const RawPicturesBefore& raw, UserDataItem** found) {
  if (found != nullptr) *found = nullptr;
  if (frame.auxInfo == nullptr) return -1;
  const WorkingSettings& s = *session.settings;
  const uint32_t mode = ModeOf(frame.auxInfo->kindAndMode);
  const auto* input = static_cast<const CompressedInput*>(frame.auxInfo->payload);
  const uint8_t* data = (input != nullptr && input->data != nullptr) ? input->data : nullptr;
  const uint32_t length = data != nullptr ? input->length : 0;
  // Raw pictures coded since the last unit took their decoding times without the intake's lead: the
  // pictures after them go without it too, so that decoding times do not go back.
  // The pictures coded again after them are output no sooner after their removal than those were.
  // The next picture is removed as long after the raw pictures' last buffering period as their model
  // counts, the fields that they repeated included, which the numbers do not count.
  if (raw.decodingEnd > nextDecoding_) {
    decodingLead_ = 0;
    rawOutputLag_ = raw.outputLag;
    lastBufferingPeriod_ = raw.decodingEnd - raw.sinceBufferingPeriod;
  }
  nextDecoding_ = std::max(nextDecoding_, raw.decodingEnd);
  repeatFields_ = raw.repeatFields;

  if (context_ == nullptr) {
    ReencodeCreateParams params;
    params.alloc = alloc_;
    params.free = free_;
    params.simd = 0;
    params.mode = mode;
    params.avgBitrate = static_cast<uint32_t>(std::max(s.rc.AvgBitrate, 0));
    params.entropyMode = static_cast<uint32_t>(s.EntropyMode);
    params.picNumOffset = s.PicNumOffset;
    params.timeScale = static_cast<uint32_t>(std::max(s.video.TimeScale, 0));
    params.numUnitsInTick = static_cast<uint32_t>(std::max(s.video.NumUnitsInTick, 0));
    params.modules = hooks_;
    context_ = reencode::ReencodeContextCreate(&params);
    if (context_ == nullptr) {
      refusal_ = "the H.264 decoder module could not be loaded.";
      return -1;
    }
    context_->seiFlags = (s.StreamType > 0 && s.StreamType != 3) ? 3 : 0;
    context_->fieldCounter =
        std::max<uint32_t>(context_->fieldCounter, 2u * static_cast<uint32_t>(nextDecoding_ / 2));
  }
  reencode::ReencodeSetMode(context_, mode);
  if (context_->state == reencode::kStateEnd) {
    if (length == 0) return 0;
    context_->state = reencode::kStateIdle;
  }
  ReleaseFoundSei();
  context_->callerPreview[0] = reinterpret_cast<uintptr_t>(frame.sourcePreview);
  context_->callerPreview[1] = reinterpret_cast<uintptr_t>(frame.reconstructedPreview);
  context_->callerPreview[2] = reinterpret_cast<uintptr_t>(frame.reencodePreview);
  if (mode != 2)
    DeliverDecodedPreviews(frame, session, context_->haveSps ? context_->activeSps.chromaFormatIdc : 1);
  if (input != nullptr) context_->userValue = input->userValue;
  const int result = Run(data, length, session);
  if (found != nullptr) *found = foundHead_;
  return result;
}

int CompressedInputPath::Run(const uint8_t* data, uint32_t length, const CompressedInputSession& session) {
  uint32_t position = 0;
  // A frame without data still gives the splitter a call: it closes the pending unit.
  bool first = true;
  while (first || position < length) {
    first = false;
    reencode::SeiRecord& sei = context_->sei;
    sei.userDataSize = 0;
    const uint32_t remaining = length - position;
    const uint32_t used =
        reencode::ParseInputAccessUnit(context_, data != nullptr ? data + position : nullptr, remaining);
    if (context_->mode == 2 && context_->seiSeen) {
      context_->seiSeen = 0;
      AppendFoundSei();
    }
    if (context_->state == reencode::kStateError) {
      refusal_ = context_->refusal;
      return -1;
    }
    if (Act(session) != 0) return -1;
    position += std::min(used, remaining);
    if (remaining == 0) break;
  }
  return 0;
}

int CompressedInputPath::Act(const CompressedInputSession& session) {
  if (context_->state == reencode::kStateCode) return CodePicture(session);
  if (context_->state == reencode::kStateDeliver) return Deliver(session);
  return 0;
}

namespace {

// The frame's display number, counted from the first picture shown, as the time stamps count it: leading
// pictures come before their IDR picture. Its second field is shown one field after the first.
template <typename Field>
ReencodeTiming TimingOf(const Field& field, int32_t fieldIndex, uint32_t shift) {
  const int32_t shown = static_cast<int32_t>(shift + field.display) + fieldIndex;
  return ComputeReencodeTiming(shown, field.coded, field.lastBufferingPeriod, fieldIndex, field.reorder);
}

}  // namespace

void CompressedInputPath::SetTiming(const CompressedInputSession& session, int fieldIndex) {
  uint8_t idr = 0, kind = 0;
  uint32_t display = 0;
  reencode::ReencodeGetPictureInfo(context_, fieldIndex, &idr, &kind, &display);
  timingSps_ = &context_->slots[context_->codeSlot % reencode::kPictureSlots].sps;
  if (fieldIndex == 0) TrackGroup(idr != 0, display);
  // An IDR picture's removal counts from the buffering period before it (C.1.2), and only the pictures
  // after it count from its own.
  FieldTiming& field = timing_[fieldIndex & 1];
  field.display = display;
  field.coded = nextDecoding_ + fieldIndex;
  field.lastBufferingPeriod = lastBufferingPeriod_;
  field.tickShift = TickShiftOf(*session.settings, *timingSps_);
  // Where a tick lasts two fields, the odd field by which raw frames of a pulldown may lag is a whole tick.
  const int32_t tickFields = 1 << field.tickShift;
  const int32_t rawLag = (rawOutputLag_ + tickFields - 1) / tickFields * tickFields;
  field.reorder =
      std::max(ReorderFields(*session.settings, reencode::TimedReorderFrames(*timingSps_)), rawLag);
  field.stampReorder = ReorderFields(*session.settings, reencode::ReorderBoundFrames(*timingSps_));
  // Behind raw frames of a pulldown, the fields since their buffering period may end between two ticks of
  // the input's SPS: the picture waits the field, so that the removal that its cpb_removal_delay signals
  // in whole ticks (C.1.2) is the one that the model counts, and its initial delay keeps to the arrivals.
  if (fieldIndex == 0) {
    const int32_t since = field.coded - lastBufferingPeriod_;
    const int32_t wait = since > 0 ? (tickFields - since % tickFields) % tickFields : 0;
    nextDecoding_ += wait;
    field.coded += wait;
    removalWait_ += wait;
  }
  const ReencodeTiming timing = TimingOf(field, fieldIndex, GroupShift());
  if (fieldIndex == 0 && idr) lastBufferingPeriod_ = field.coded;
  reencode::SeiRecord& sei = context_->sei;
  sei.cpbRemovalDelay = static_cast<uint32_t>(timing.cpbRemovalDelay >> field.tickShift);
  sei.dpbOutputDelay = static_cast<uint32_t>(timing.dpbOutputDelay >> field.tickShift);
  sei.pictureTimingPresent = 1;
  if (fieldIndex == 1) return;
  context_->seiSeen = 1;
  context_->seiFlags = 1;
  uint32_t initial = 0, offset = 0;
  if (idr) {
    const HRD_State* hrd = session.rateControl != nullptr ? session.rateControl->GetHrdState() : nullptr;
    if (hrd != nullptr && hrd->IsEnabled()) {
      initial = hrd->GetInitialCpbRemovalDelay(timing.cpbRemovalDelay);
      // The model lets the pictures of the period arrive as early as the offset allows; the stream says so.
      offset = hrd->GetInitialCpbRemovalDelayOffset(timing.cpbRemovalDelay);
    }
    context_->seiFlags |= 2;
  }
  SetInitialDelay(initial, offset, reencode::ReencodeLongestInitialDelay(context_, 0),
                  &sei.nalInitialCpbRemovalDelay[0], &sei.nalInitialCpbRemovalDelayOffset[0]);
  SetInitialDelay(initial, offset, reencode::ReencodeLongestInitialDelay(context_, 1),
                  &sei.vclInitialCpbRemovalDelay[0], &sei.vclInitialCpbRemovalDelayOffset[0]);
  sei.bufferingPeriodPresent = 1;
}

int CompressedInputPath::CodePicture(const CompressedInputSession& session) {
  // The stream coded again signals the buffer that the session's model keeps where either is CBR.
  const SessionRateControl* control = session.sessionRateControl;
  const bool modelled = control != nullptr && control->active();
  for (int vcl = 0; vcl < 2; ++vcl)
    context_->modelledSchedule[vcl] = ModelledScheduleOf(modelled ? control->ModelledHrd(vcl != 0) : nullptr);
  SetTiming(session, 0);
  context_->state = reencode::kStateIdle;
  if (reencode::ReencodePicture(context_, 0) != 0) return -1;
  if (context_->fieldPair) {
    context_->selected = &context_->output;
    context_->state = reencode::kStateDeliver;
    if (Deliver(session) != 0) return -1;
    SetTiming(session, 1);
    if (reencode::ReencodePicture(context_, 1) != 0) return -1;
  }
  context_->selected = &context_->output;
  context_->state = reencode::kStateDeliver;
  return Deliver(session);
}

int CompressedInputPath::Deliver(const CompressedInputSession& session) {
  reencode::StreamBuffer* buffer = context_->selected;
  const uint8_t* bytes = buffer != nullptr ? buffer->data : nullptr;
  const uint32_t fill = buffer != nullptr ? buffer->fill : 0;
  if (buffer != nullptr) buffer->fill = 0;
  context_->state = reencode::kStateIdle;
  const bool complete =
      context_->pictureComplete && !(context_->completed.fieldPair && context_->completed.fieldIndex == 0);
  // In pass-through the bytes of this call open the next picture; in re-encoding they end this one.
  const bool passThrough = context_->mode == 1;
  if (context_->pictureComplete && !complete && pair_.split == 0) {
    // The first field of a pair is done: its bytes end where those of its second field start.
    pair_.first = context_->completed;
    pair_.split = pending_.size() + (passThrough ? 0 : fill);
  }
  if (!complete || !passThrough) pending_.insert(pending_.end(), bytes, bytes + fill);
  int refused = 0;
  if (complete) {
    reencode::PictureInfo info = context_->completed;
    context_->completed = reencode::PictureInfo{};
    context_->pictureComplete = 0;
    if (!pending_.empty()) refused = PutPicture(session, info, true);
    pending_.clear();
    pair_ = PairStart{};
    if (passThrough) pending_.assign(bytes, bytes + fill);
  }
  context_->current.userValue = context_->userValue;
  return refused != 0 ? -1 : 0;
}

void CompressedInputPath::TrackGroup(bool idr, uint32_t display) {
  if (idr || !grouped_) {
    // A group shows after the pictures of the one before it; the first of a segment from where it is
    // decoded, which follows the session's pictures before it (the engine's count may start elsewhere).
    groupBase_ = (grouped_ ? shownEnd_ : nextDecoding_) - static_cast<int32_t>(display);
    groupDisplay_ = display;
    groupLeading_ = 0;
    groupSettled_ = false;
    grouped_ = true;
  }
  const int32_t beforeIdr = static_cast<int32_t>(groupDisplay_ - display);
  if (!groupSettled_) groupLeading_ = std::max(groupLeading_, beforeIdr);
}

int32_t CompressedInputPath::StampLead(const CompressedInputSession& session, const FieldTiming& timing) {
  const WorkingSettings& s = *session.settings;
  const int32_t sessionLag = static_cast<int32_t>(ReorderDelayOf(s) - LeadingPictureFields(s));
  return std::max(timing.stampReorder - sessionLag, 0);
}

int CompressedInputPath::PutPicture(const CompressedInputSession& session, const reencode::PictureInfo& info,
                                    bool more) {
  const bool picture = info.sliceKind != 255;
  const bool recoded = context_->mode == 3;
  if (!picture || (recoded && timingSps_ == nullptr)) {
    // Held pictures go first, should the host have left the mode within a group.
    int refused = ReleaseHeld(session);
    if (WriteUnit(session, pending_, &info, nextDecoding_, GroupShift(), 0, pair_) != 0) refused = 1;
    if (picture) nextDecoding_ += 2;
    return refused;
  }
  if (!recoded) {
    // Passed through, the picture is grouped as it goes out; a field pair by its first field.
    const reencode::PictureInfo& first = pair_.split > 0 ? pair_.first : info;
    TrackGroup(first.idr != 0, first.displayNumber);
    timing_[0].stampReorder = ReorderFields(*session.settings, info.reorderFrames);
  }
  // The engine has parsed the picture after this one: a leading picture of the group keeps it open. Coded
  // again, the last picture before an end of sequence is coded before the engine parses another (the
  // decoder gives it up at the end), and the picture parsed last is then this one, which follows nothing.
  const reencode::PictureInfo& next = context_->current;
  const bool another = (next.fieldCounter & ~1u) != (info.fieldCounter & ~1u);
  const bool leadingFollows = more && another && next.sliceKind != 255 && !next.idr &&
                              static_cast<int32_t>(next.displayNumber - groupDisplay_) < 0;
  if (groupSettled_ || (heldCount_ == 0 && !leadingFollows)) {
    groupSettled_ = true;
    const int refused = WriteUnit(session, pending_, &info, nextDecoding_, GroupShift(),
                                  StampLead(session, timing_[0]), pair_);
    nextDecoding_ += 2;
    return refused;
  }
  if (heldCount_ == held_.size()) held_.emplace_back();
  HeldPicture& held = held_[heldCount_++];
  held.bytes.swap(pending_);
  held.info = info;
  held.pair = pair_;
  held.decoding = nextDecoding_;
  held.fields[0] = timing_[0];
  held.fields[1] = timing_[1];
  held.recoded = recoded;
  if (recoded) held.sps = *timingSps_;
  nextDecoding_ += 2;
  if (leadingFollows) return 0;
  groupSettled_ = true;
  return ReleaseHeld(session);
}

int CompressedInputPath::ReleaseHeld(const CompressedInputSession& session) {
  int refused = 0;
  for (size_t i = 0; i < heldCount_; ++i) {
    HeldPicture& held = held_[i];
    // The SEI unit of each field, in coding order, carries that field's picture timing.
    constexpr size_t kMostUnits = 256;
    size_t starts[kMostUnits + 1];
    const size_t units = UnitStarts(held.bytes, starts, kMostUnits);
    starts[units] = held.bytes.size();
    rewritten_.clear();
    size_t copied = 0;
    int32_t field = 0;
    for (size_t u = 0; held.recoded && u < units && field < (held.info.fieldPair ? 2 : 1); ++u) {
      if ((held.bytes[starts[u] + 4] & 0x1F) != 6) continue;
      const ReencodeTiming timing = TimingOf(held.fields[field], field, GroupShift());
      const int32_t shift = held.fields[field].tickShift;
      uint8_t unit[reencode::kSeiUnitBytes * 3 / 2 + 8];
      const size_t length = reencode::RewriteTimingDelays(
          held.sps, held.bytes.data() + starts[u], starts[u + 1] - starts[u],
          static_cast<uint32_t>(timing.cpbRemovalDelay >> shift),
          static_cast<uint32_t>(timing.dpbOutputDelay >> shift), unit, sizeof(unit));
      ++field;
      // The engine wrote the unit, and its delays are written again wherever the SPS signals them: 0 only
      // where it signals none.
      if (length == 0) continue;
      // The second field starts later or earlier by what the first field's unit changed by.
      if (starts[u] < held.pair.split)
        held.pair.split = held.pair.split + length - (starts[u + 1] - starts[u]);
      rewritten_.insert(rewritten_.end(), held.bytes.begin() + static_cast<ptrdiff_t>(copied),
                        held.bytes.begin() + static_cast<ptrdiff_t>(starts[u]));
      rewritten_.insert(rewritten_.end(), unit, unit + length);
      copied = starts[u + 1];
    }
    if (copied > 0) {
      rewritten_.insert(rewritten_.end(), held.bytes.begin() + static_cast<ptrdiff_t>(copied),
                        held.bytes.end());
      held.bytes.swap(rewritten_);
    }
    const int32_t lead = StampLead(session, held.fields[0]);
    if (WriteUnit(session, held.bytes, &held.info, held.decoding, GroupShift(), lead, held.pair) != 0)
      refused = 1;
    held.bytes.clear();
  }
  heldCount_ = 0;
  return refused;
}

int CompressedInputPath::WriteUnit(const CompressedInputSession& session, std::vector<uint8_t>& bytes,
                                   const reencode::PictureInfo* info, int32_t decoding, uint32_t shift,
                                   int32_t lead, const PairStart& pair) {
  const int64_t start = NowMicroseconds();
  const WorkingSettings& s = *session.settings;
  const bool picture = info != nullptr && info->sliceKind != 255;
  const int32_t display = picture ? static_cast<int32_t>(shift + info->displayNumber) : 0;
  // A second field's display number is its frame's plus 1.
  if (picture) shownEnd_ = std::max(shownEnd_, (display & ~1) + 2);
  // A field pair goes out as one unit, described by its first field: an IDR picture and a random access
  // point are that field's, whatever the second field is.
  const bool fieldPair = picture && pair.split > 0 && pair.split < bytes.size();
  const reencode::PictureInfo* described = fieldPair ? &pair.first : info;
  // The session's buffer model and budget take the unit as written, so that the raw pictures after the
  // compressed ones are planned on the buffer as it stands. A unit coded again carries the model's delays,
  // and a constant rate that would overflow the buffer behind it asks for filler, which the unit then
  // carries; a unit passed through carries the delays and the filler of its own stream, which keep the
  // buffer its parameter sets signal, and takes none. The buffer holds the fields of a pair as two access
  // units, each removed at its own time (C.1.2): each is given to the model on its own, with the filler
  // asked for behind it.
  uint32_t levelAtStart = 0, levelAtEnd = 0;
  // Mode 2 puts no unit out (its raw pictures are coded by the loop, which owns the control meanwhile).
  const bool rated = picture && context_->mode != 2 && session.sessionRateControl != nullptr &&
                     session.sessionRateControl->active();
  const ReencodeContext* codedAgain = context_->mode == 3 ? context_ : nullptr;
  const auto fill = [&](int32_t filler, size_t at) {
    return codedAgain != nullptr ? InsertFillerUnit(filler, at, &bytes) : 0;
  };
  // The schedules of a unit passed through, each part of it read in stream order.
  OwnSchedule own[2];
  const auto passed = [&](size_t from, size_t to) -> const OwnSchedule* {
    if (codedAgain != nullptr) return nullptr;
    own[0] = own[1] = OwnSchedule{};
    PassedSchedules(bytes.data() + from, to - from, &passedSps_, &havePassedSps_, own);
    return own;
  };
  if (rated && fieldPair) {
    SessionRateControl& control = *session.sessionRateControl;
    const int32_t filler = ReportToModel(control, pair.first, display, bytes.data(), pair.split, 0,
                                         codedAgain, passed(0, pair.split), std::exchange(removalWait_, 0));
    const size_t second = pair.split + fill(filler, pair.split);
    fill(ReportToModel(control, *info, display, bytes.data() + second, bytes.size() - second, 1, codedAgain,
                       passed(second, bytes.size())),
         bytes.size());
  } else if (rated) {
    SessionRateControl& control = *session.sessionRateControl;
    fill(ReportToModel(control, *info, display, bytes.data(), bytes.size(), -1, codedAgain,
                       passed(0, bytes.size()), std::exchange(removalWait_, 0)),
         bytes.size());
  }
  if (rated) session.sessionRateControl->BufferLevels(&levelAtStart, &levelAtEnd);
  encoded_ = EncodedPicture{};
  encoded_.data = bytes.data();
  encoded_.size = static_cast<int32_t>(bytes.size());
  encoded_.pictureType = picture ? PictureTypeOf(*described) : kPictureTypeNone;
  encoded_.idr = (picture && described->idr) ? 1 : 0;
  encoded_.sequenceStart = framesOutput_ == 0 ? 1 : 0;
  encoded_.displayNumber = s.PicNumOffset + display;
  encoded_.codingNumber = s.PicNumOffset + decoding;
  // A picture is presented as a raw one would be: the session's leading B pictures start the presentation
  // numbers below 0, the interface's time stamps move them back up.
  int32_t presentation = display + lead;
  if (picture) {
    if (framesOutput_ == 0 && decoding == 0 && s.NormalizeDTS == 0) decodingLead_ = lead;
    presentation =
        display - static_cast<int32_t>(LeadingPictureFields(s)) + std::max(lead - decodingLead_, 0);
    decoding -= decodingLead_;
    presentationEnd_ = std::max(presentationEnd_, (presentation & ~1) + 2);
  }
  // The settings' time-stamp offset moves both times, as for raw pictures.
  const auto offset = [&s](int32_t fields) {
    return static_cast<int32_t>(static_cast<uint32_t>(fields) + static_cast<uint32_t>(s.timestampTicks));
  };
  encoded_.presentationTime = offset(presentation);
  encoded_.decodingTime = offset(decoding);
  encoded_.presentationRepeats = repeatFields_;
  encoded_.decodingRepeats = repeatFields_;
  encoded_.duration = 2;
  encoded_.fields = picture && info->fieldPair != 0 && !fieldPair ? 1 : 2;
  encoded_.picStruct = 0;
  // The statistics that go out with the unit count it already.
  if (picture && session.statistics != nullptr && session.statisticsMutex != nullptr) {
    const int64_t now = NowMicroseconds();
    std::lock_guard<std::mutex> lock(*session.statisticsMutex);
    EncoderStatistics& st = *session.statistics;
    if (rated) {
      st.cpbFullnessStart = levelAtStart;
      st.cpbFullnessEnd = levelAtEnd;
    }
    ++st.framesPut;
    ++st.framesCoded;
    if (context_->mode == 3) ++st.picturesRecoded;
    st.durationFields += 2;
    st.totalBits += static_cast<double>(bytes.size()) * 8.0;
    const double fieldRate =
        s.video.NumUnitsInTick > 0 ? static_cast<double>(s.video.TimeScale) / s.video.NumUnitsInTick : 50.0;
    if (st.durationFields > 0) st.bitRate = st.totalBits * fieldRate / st.durationFields;
    st.encodingTime += static_cast<uint64_t>(std::max<int64_t>(now - start, 0));
    st.elapsedTime = static_cast<uint64_t>(std::max<int64_t>(now - session.sessionStart, 0));
    const uint32_t qp = static_cast<uint32_t>(std::clamp(described->sliceQp, 0, 51));
    const int32_t type = std::clamp(encoded_.pictureType, 0, 3);
    PictureTypeQp& perType = st.perType[type];
    if (perType.pictures == 0 || qp < perType.minQp) perType.minQp = qp;
    perType.maxQp = std::max(perType.maxQp, qp);
    perType.averageQpSum += qp;
    ++perType.pictures;
  }
  if (picture) lastPictureBytes_ = encoded_.size;
  const int refused = session.output != nullptr && session.output->WritePicture(&encoded_) != 0 ? 1 : 0;
  if (picture) ++framesOutput_;
  return refused;
}

int CompressedInputPath::Stop(const CompressedInputSession& session) {
  if (context_ == nullptr) return 0;
  int result = 0;
  for (int guard = 0; guard < 1024 && context_->state != reencode::kStateEnd; ++guard) {
    reencode::ParseInputAccessUnit(context_, nullptr, 0);
    if (context_->mode == 2) context_->seiSeen = 0;
    if (context_->state == reencode::kStateError) {
      refusal_ = context_->refusal;
      result = -1;
      break;
    }
    if (Act(session) != 0) {
      result = -1;
      break;
    }
  }
  // The last picture of pass-through waits for a next picture that does not come, and so do the leading
  // pictures of a stream that ends with them.
  if (context_->mode != 2 && !pending_.empty()) {
    reencode::PictureInfo info = context_->completed;
    if (!context_->pictureComplete) info = context_->current;
    if (PutPicture(session, info, false) != 0) result = -1;
  }
  if (ReleaseHeld(session) != 0) result = -1;
  grouped_ = false;
  pending_.clear();
  pair_ = PairStart{};
  context_->completed = reencode::PictureInfo{};
  context_->pictureComplete = 0;
  if (context_->rateControl != nullptr) {
    reencode::ReencodeRateControlInit(context_->rateControl, context_->rateControl->bitRate,
                                      context_->rateControl->frameRate);
  }
  reencode::ResetNalSplitState(context_->splitter);
  context_->segmentStart = 1;
  context_->state = reencode::kStateEnd;
  return result;
}

}  // namespace tvh
