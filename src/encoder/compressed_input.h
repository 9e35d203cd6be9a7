// Compressed H.264 input in a session: frames whose aux-info block has kind 1 go to the re-encode engine,
// which passes their units through (mode 1), reads their SEI user data (mode 2, the frame's raw picture
// is coded as usual) or codes their pictures again (mode 3). The intake runs on the host's thread, hands
// each finished access unit to the session's output object and keeps the statistics, the frame counts and
// the decoding numbers continuous with the raw pictures around it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "encoder/encoder_interface.h"
#include "model/encoder_frame.h"
#include "model/working_settings.h"
#include "platform/allocator.h"
#include "reencode/picture/reencode_context.h"

namespace tvh {

class RateControl;
class SessionRateControl;

// What the intake uses of its session; every pointer outlives the intake's calls.
struct CompressedInputSession {
  const WorkingSettings* settings = nullptr;
  IVideoCallback* output = nullptr;
  EncoderStatistics* statistics = nullptr;
  std::mutex* statisticsMutex = nullptr;
  RateControl* rateControl =
      nullptr;  // the main control, for the buffering model's initial delay; may be null
  // The session's rate control, which takes every unit put out; null when the session has none.
  SessionRateControl* sessionRateControl = nullptr;
  int64_t sessionStart = 0;                              // microseconds
  colour::ConverterContext* previewConverter = nullptr;  // the encoder's, for preview copies
};

// The picture-timing values of a picture: `display` the display number (fields, plus 1 for a second
// field), `coded` twice the frames output before it (plus 1 for a second field), `lastBufferingPeriod` the
// coded position of the last buffering period before the picture (an IDR picture counts from the one
// before its own), `secondField` 1 for the second field of a pair.
struct ReencodeTiming {
  int32_t cpbRemovalDelay = 0;
  int32_t dpbOutputDelay = 0;
};
ReencodeTiming ComputeReencodeTiming(int32_t display, int32_t coded, int32_t lastBufferingPeriod,
                                     int32_t secondField, int32_t reorderFields);

// The sign of a user data item that the intake allocated for mode 2's SEI, so that it frees only its own.
struct FoundSeiList {
  std::vector<UserDataItem*> items;
};

// The session's raw pictures before a compressed frame: the decoding number (fields) after them, the
// fields beyond two a frame that they lasted (a pulldown's), which the times go on after, the fields by
// which their output waits behind their removal beyond their place in display order, which the pictures
// coded again after them wait too, and the fields from the removal of their last buffering period to that
// of the next picture.
struct RawPicturesBefore {
  int32_t decodingEnd = 0;
  int32_t repeatFields = 0;
  int32_t outputLag = 0;
  int32_t sinceBufferingPeriod = 0;
};

class CompressedInputPath {
 public:
  CompressedInputPath(AllocFn alloc, FreeFn free) : alloc_(alloc), free_(free) {}
  ~CompressedInputPath();
  CompressedInputPath(const CompressedInputPath&) = delete;
  CompressedInputPath& operator=(const CompressedInputPath&) = delete;

  void SetModuleHooks(const DecoderModuleHooks& hooks) { hooks_ = hooks; }
  // The re-encode mode of an aux-info word: its high half for 0x10000..0x3FFFF, else 3.
  static uint32_t ModeOf(uint32_t kindAndMode);

  // One compressed frame: 0, or -1 when the engine failed (a missing module among the causes) or the
  // output refused a unit. `raw` tells of the session's raw pictures so far. In mode 2 the SEI user data
  // found is left as the list `*found` (items owned here until the next call).
  int PutFrame(const EncoderFrame& frame, const CompressedInputSession& session, const RawPicturesBefore& raw,
               UserDataItem** found);
  // The session's stop: drains the engine to its end of stream and delivers the last picture; 0 or -1.
  int Stop(const CompressedInputSession& session);
  // Releases the engine (the session's end).
  void Destroy();

  bool active() const { return context_ != nullptr; }
  int32_t nextDecoding() const { return nextDecoding_; }
  int32_t framesOutput() const { return framesOutput_; }
  // The presentation number (fields) after the last frame put out, before the time-stamp offset.
  int32_t presentationEnd() const { return presentationEnd_; }
  // The repeated fields that the times of the units put out count on top of their numbers.
  int32_t repeatFields() const { return repeatFields_; }
  // The record of the last unit put out, whose times a unit that ends the stream behind it takes.
  const EncodedPicture& lastUnit() const { return encoded_; }
  // The bytes of the last picture put out (the output takes the record's size).
  int32_t lastPictureBytes() const { return lastPictureBytes_; }
  const char* lastRefusal() const { return refusal_; }

 private:
  int Run(const uint8_t* data, uint32_t length, const CompressedInputSession& session);
  // After a parse call: the engine's state word acted on (code, deliver); 0 or -1.
  int Act(const CompressedInputSession& session);
  int CodePicture(const CompressedInputSession& session);
  int Deliver(const CompressedInputSession& session);
  // A field pair's first field, and where its second field's bytes start in its unit (0 for a frame).
  struct PairStart {
    reencode::PictureInfo first;
    size_t split = 0;
  };
  // Puts `bytes` out as one access unit described by `info` (by `pair.first` for a field pair); 0 or 1
  // when refused. A picture's unit carries the filler the session's buffer model asks for behind it (each
  // field of a pair its own). `decoding` is the unit's decoding number, `shift` what its display number
  // moves by and `lead` what its presentation time moves by beyond that (fields).
  int WriteUnit(const CompressedInputSession& session, std::vector<uint8_t>& bytes,
                const reencode::PictureInfo* info, int32_t decoding, uint32_t shift, int32_t lead,
                const PairStart& pair);
  void SetTiming(const CompressedInputSession& session, int fieldIndex);
  // Counts a picture (a field pair by its first field) into its group: an IDR picture, or the first of a
  // segment, begins one; `display` is the engine's display number.
  void TrackGroup(bool idr, uint32_t display);
  // Puts the picture collected in `pending_` out, or holds it while a leading picture of its group follows
  // (`more`: a picture may follow); 0 or 1 when refused.
  int PutPicture(const CompressedInputSession& session, const reencode::PictureInfo& info, bool more);
  // Puts the held pictures out, their picture timing written again for the group's shift as it now stands.
  int ReleaseHeld(const CompressedInputSession& session);
  void AppendFoundSei();
  void ReleaseFoundSei();

  // What a field's picture timing is formed from (ComputeReencodeTiming), kept until its unit goes out.
  struct FieldTiming {
    uint32_t display = 0;  // the engine's display number, without the group's shift
    int32_t coded = 0;
    int32_t lastBufferingPeriod = 0;
    int32_t reorder = 0;       // in fields, as the picture timing counts it
    int32_t stampReorder = 0;  // in fields: the deepest reordering the stream may have
    int32_t tickShift =
        0;  // 1 where a tick of the stream lasts a frame: its delays count ticks of two fields
  };
  // A picture coded again whose unit waits for the offset of the leading pictures.
  struct HeldPicture {
    std::vector<uint8_t> bytes;
    reencode::PictureInfo info;
    PairStart pair;
    int32_t decoding = 0;  // fields
    FieldTiming fields[2];
    bool recoded = false;     // coded again: its picture timing is written again as it goes out
    reencode::SpsRecord sps;  // the sequence as written, for the lengths of the delays
  };

  AllocFn alloc_;
  FreeFn free_;
  DecoderModuleHooks hooks_;
  ReencodeContext* context_ = nullptr;
  const char* refusal_ = nullptr;
  std::vector<uint8_t> pending_;  // the bytes of the picture being collected
  PairStart pair_;                // of the picture being collected
  EncodedPicture encoded_;
  int32_t nextDecoding_ = 0;         // fields
  int32_t framesOutput_ = 0;         // pictures this intake delivered
  int32_t lastPictureBytes_ = 0;     // of the last picture put out
  int32_t lastBufferingPeriod_ = 0;  // fields, the decoding position of the last IDR picture
  // Fields beyond two a frame that the session's raw pictures before the units lasted: the numbers count
  // two fields a frame, the time stamps and the removal after a raw picture's buffering period these too.
  int32_t repeatFields_ = 0;
  int32_t rawOutputLag_ = 0;  // fields: the output lag of the raw pictures before, where there were any
  int32_t removalWait_ = 0;   // fields that the next unit's removal waits beyond the last one's duration
  UserDataItem* foundHead_ = nullptr;
  FoundSeiList found_;
  FieldTiming timing_[2];  // of the picture being coded
  const reencode::SpsRecord* timingSps_ = nullptr;
  // The last SPS among the units passed through: the buffer that they keep is the one it signals.
  reencode::SpsRecord passedSps_;
  bool havePassedSps_ = false;
  // Each group of pictures, an IDR picture and those after it in decoding order, is shown after the group
  // before (passed through or coded again): its leading pictures, shown before the IDR picture, first. The
  // engine counts display numbers from the IDR picture's decoding position; the group's shift moves them on
  // to where they are shown, and is only known once all leading pictures are parsed (the first of them in
  // decoding order need not be the first shown: a pyramid codes its middle one first).
  bool grouped_ = false;         // a group of the segment has begun
  bool groupSettled_ = false;    // its leading pictures are all in
  uint32_t groupDisplay_ = 0;    // the engine's display number of its IDR picture
  int32_t groupBase_ = 0;        // fields: its shift without leading pictures
  int32_t groupLeading_ = 0;     // fields: how far its first leading picture is shown before the IDR picture
  int32_t shownEnd_ = 0;         // fields: where the frame after the last one put out is shown
  int32_t presentationEnd_ = 0;  // fields: the presentation number after the last frame put out
  // The pictures of a group held until its leading pictures are in; the vectors keep their capacity.
  std::vector<HeldPicture> held_;
  size_t heldCount_ = 0;
  std::vector<uint8_t> rewritten_;
  uint32_t GroupShift() const { return static_cast<uint32_t>(groupBase_ + groupLeading_); }
  // The time stamps that the interface makes of a unit set its decoding before its presentation by the
  // session's own reordering: a stream that reorders deeper needs the difference on top (fields).
  static int32_t StampLead(const CompressedInputSession& session, const FieldTiming& timing);
  // Fields by which every decoding time of the intake lies earlier: the lead of the session's first
  // picture where it is the first unit of the session and the first picture shown is to be at 0; a later
  // or larger lead moves the presentation times instead, as decoding times may not go back.
  int32_t decodingLead_ = 0;
};

}  // namespace tvh
