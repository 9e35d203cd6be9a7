// One slot of the source queue: a source frame with its picture in the encoder's internal layout, the
// picture's properties from input to coding order, a copy of the host's time-stamp record, and the
// binding to the record that the look-ahead hands to the encoder. Made once, reused for every picture.
#ifndef TV_LOOKAHEAD_SOURCE_FRAME_H
#define TV_LOOKAHEAD_SOURCE_FRAME_H

#include <cstdint>

#include "lookahead/frame_ordering.h"
#include "lookahead/la_picture.h"
#include "model/encoder_frame.h"
#include "model/lookahead_record.h"
#include "model/lookahead_settings.h"
#include "platform/allocator.h"
#include "platform/thread.h"

namespace tvh::__lib_inque__ {

inline constexpr int32_t kMaxTimeStampBytes = 1000;

// The picture of a frame: its planes with margins, and the arrays of the analysis and the masking pass.
class src_picture_c : public CExtAllacator {
 public:
  using CExtAllacator::CExtAllacator;
  ~src_picture_c() override { Free(); }

  // 0, or 2 when memory runs out.
  int32_t Alloc(int32_t layerIndex, const LookaheadSettings& settings);
  void Free();
  // Clears the analysis results and arrays for a new input picture.
  void ResetForInput(int32_t displayNumber, bool fieldPicture);
  // Keeps a copy of the unit of an aux-info block that replaces the raw picture (its payload is a
  // CompressedInput) in the picture's sample buffer, so that the unit travels with its frame. 0, or -1
  // when the unit does not fit the buffer (nothing is kept then).
  int32_t KeepAuxPayload(const AuxInfoBlock* block);
  // Maps the sample buffer's pages at the slot's first raw picture, all at once: the conversion and the
  // padding write every one of them.
  void MapSamples();
  // The kept unit: auxLength bytes, or null.
  const uint8_t* auxPayload() const { return auxLength != 0 ? samples_.data() : nullptr; }

  LaPicture la;
  // Bytes of the aux-info payload that replaced the raw picture, when there was one.
  const AuxInfoBlock* auxNext = nullptr;
  uint32_t auxKind = 0;
  uint32_t auxLength = 0;

 private:
  AlignedBuffer<uint8_t> samples_;
  bool samplesMapped_ = false;
  bool arraysCleared_ = false;
  AlignedBuffer<uint16_t> costMap_;
  AlignedBuffer<SearchPoint> vectors_;
  AlignedBuffer<uint8_t> flags_;
  AlignedBuffer<int64_t> masking_;
  AlignedBuffer<double> ratios_;
  AlignedBuffer<int32_t> memoCosts_;
  AlignedBuffer<SearchPoint> memoVectors_;
  AlignedBuffer<uint32_t> activity_;
};

class src_frame_c : public CExtAllacator {
 public:
  using CExtAllacator::CExtAllacator;
  ~src_frame_c() override;

  int32_t Init(const LookaheadSettings* settings);
  // Stamps a new input picture; `order` holds its display and relative numbers and its structure.
  void SetInput(const EncoderFrame* frame, int32_t displayNumber, int32_t relativeNumber,
                uint32_t pictureStructure, bool fieldPicture);
  // Writes the frame's record for its ring slot.
  void FillPictureRecord(LookaheadPictureRecord* record) const;

  src_picture_c* picture() { return &picture_; }
  const src_picture_c* picture() const { return &picture_; }
  SourceFrameInfo GetFrameInfo() const;
  PreviewFrame* GetPreviewTarget(int index) const;
  uint32_t GetCloseFlag() const { return order.closesRun ? 1 : 0; }
  // Non-zero for the last frame of the input: the last frame put before a flush.
  uint32_t IsLastFrame() const { return lastFrame_ ? 1 : 0; }
  // True for the last frame of the stream: the flush that marked it was the session's last.
  bool EndsStream() const { return endsStream_; }
  void MarkLastFrame(bool endsStream) {
    lastFrame_ = true;
    endsStream_ = endsStream;
  }
  uint32_t GetFrameNumberOffset() const { return frameNumberOffset_; }
  int32_t GetInputIndex() const { return order.displayNumber; }
  // Wakes a PutFrame that waits for this frame in attached mode.
  void SignalReady();
  void ResetReady();
  void WaitReady();

  FrameOrder order;
  int32_t refCount = 0;
  LookaheadPictureRecord* record = nullptr;
  // The frames behind it in the queue when it was handed out, as far as the hand-over rule fixes them
  // (so that the count is the same on every run however far the host has got ahead).
  int32_t framesBehind = 0;

 private:
  const LookaheadSettings* settings_ = nullptr;
  bool lastFrame_ = false;
  bool endsStream_ = false;
  src_picture_c picture_{allocFn(), freeFn()};
  uint8_t timeStamp_[kMaxTimeStampBytes] = {};
  uint32_t timeStampLength_ = 0;
  uint32_t frameNumberOffset_ = 0;
  PreviewFrame* previews_[2] = {};
  OsEvent ready_ = {};
  bool readyMade_ = false;
};

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_SOURCE_FRAME_H
