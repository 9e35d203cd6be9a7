// The output adapter of an instance: sends each coded access unit with its side records to the host's
// output stream, and converts preview copies into the host's preview records.
#pragma once

#include <cstdint>

#include "api/handle.h"
#include "encoder/encoder_interface.h"

namespace tvh::api {

class StdVideoCallback final : public IVideoCallback {
 public:
  explicit StdVideoCallback(EncoderHandle* handle) : handle_(handle) {}

  int WritePicture(EncodedPicture* picture) override;
  int DeliverPreview(PreviewPicture* preview) override;
  void PictureLost() override;

  void SetInitPointer(void* pointer) { initPointer_ = pointer; }

 private:
  void* initPointer_ = nullptr;  // from init option 0x2000; not used further
  EncoderHandle* handle_;
  uint64_t previousTotalTime_ = 0;
  uint64_t previousEncodingTime_ = 0;
};

// The name of the routine the Parts use.
using enc_avc_CStdVideoCallback = StdVideoCallback;

// Coding type of the side records: picture type + 1, reference B reported as B unless bit 0 of
// CustomBitFlags is set.
uint16_t CodingTypeOf(int32_t pictureType, const WorkingSettings& settings);

// What the session has delivered before a unit: its bytes, and its pictures in fields (a frame counts two).
struct DeliveredUnits {
  uint64_t bytes = 0;
  uint64_t fields = 0;
};

// The sequence information of a picture that starts a sequence, with the rates that `picture`'s sequence
// signals where it carries them.
SequenceInfo BuildSequenceInfo(const WorkingSettings& settings, const DeliveredUnits& delivered,
                               const EncodedPicture* picture = nullptr);
GroupInfo BuildGroupInfo(const WorkingSettings& settings, bool idr);
PictureInfo BuildPictureInfo(const WorkingSettings& settings, const EncodedPicture& picture);

// The fields beyond two a frame that a pulldown's frames before a unit last, in presentation and in
// decoding order: the time stamps count them on top of the numbers, each to the 27 MHz tick.
struct RepeatedFields {
  int64_t presentation = 0;
  int64_t decoding = 0;
};

// Time stamps of one unit; updates the anchor number when the unit is not a B picture. The reorder delay
// is the largest lead, in field periods, of a unit's decoding over its presentation, the leading B
// pictures' fields included.
void ComputeTimestamps(TimeStampInfo* out, const WorkingSettings& settings, int32_t pictureType,
                       bool sequenceStart, int32_t bytes, int32_t decodingNumber, int32_t presentationNumber,
                       const HostTimeStamp* hostTime, std::atomic<uint32_t>* lastAnchorNumber,
                       uint32_t reorderDelay, TvPrintFunc info, RepeatedFields repeats = {});
void ComputeTimestampsSimple(TimeStampInfo* out, const WorkingSettings& settings, int32_t decodingNumber,
                             int32_t presentationNumber, uint32_t reorderDelay, TvPrintFunc info,
                             RepeatedFields repeats = {});

// A host time stamp in units of 27 MHz. A frame whose time lies beyond kHostTimeLimit of them (about
// 5,400 years) either way is refused, so that the time stamps made from it cannot overflow.
inline constexpr int64_t kHostTimeLimit = int64_t{1} << 62;
bool HostTimeInRange(const HostTimeStamp& stamp);
int64_t HostTimeIn27MHz(const HostTimeStamp& stamp);

// Copies `bytes` bytes to the stream in chunks of its usable size; false when the stream refused a buffer.
bool CopyToStream(OutputStream* stream, const uint8_t* data, int32_t bytes);

// The raw-picture format check of frames and preview records: false for a zero size, a FourCC outside the
// accepted table, or a size that breaks the format's width multiple or sampling rule.
bool CheckPictureFormat(uint32_t width, uint32_t height, uint32_t fourcc);
// Planes that a preview record of a FourCC must have set (1, 2, 3 or 4).
int PreviewPlaneCount(uint32_t fourcc);

// 0 when the record passes the size, format and plane checks, else 1.
int ValidatePreviewFrame(const PreviewFrame* frame);
// 0 after a conversion, 1 without converter or description, else the converter's result.
int ConvertPreview(PreviewFrame* frame, const PreviewPicture* preview);

}  // namespace tvh::api
