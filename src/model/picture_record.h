// Reconstructed pictures: the frame stores of the decoded picture buffer and the picture records that view
// them as a frame or as one of its two fields.
//
// A frame store owns the planes of one frame; it has three picture records bound to it. The two field
// records address the frame's planes with a doubled line stride, the bottom one starting one line down.
// All plane pointers of a record are origins: the sample at (0, 0) of the picture, with the padded
// margins around it. Planes hold 8-bit samples when the bit depth is 8, 16-bit samples otherwise.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "model/plane_geometry.h"

namespace tvh {

struct FrameStore;
struct MacroblockMotionRecord;  // model/macroblock_info.h

inline constexpr int kMacroblockMotionRecordBytes = 112;

// Coding types of pictures, jobs and references.
enum CodingType : uint32_t {
  kCodingI = 0,
  kCodingP = 1,
  kCodingB = 2,
  kCodingBReference = 3,  // a B picture used for reference
};

// Structure bits shared by picture records and picture jobs.
inline constexpr uint32_t kPictureFrame = 0x1;
inline constexpr uint32_t kPictureTopField = 0x2;
inline constexpr uint32_t kPictureBottomField = 0x4;
inline constexpr uint32_t kPictureReference = 0x8;  // nal_ref_idc is not 0
inline constexpr uint32_t kPictureIdr = 0x10;
inline constexpr uint32_t kPictureFirstField = 0x20;  // first field of a pair
inline constexpr uint32_t kPictureFieldBits = kPictureTopField | kPictureBottomField;

// Bits that only a picture record carries.
inline constexpr uint32_t kRecordStarted = 0x40;          // the lists of the picture were built
inline constexpr uint32_t kRecordMarkedReference = 0x80;  // held as a short-term reference

struct PictureRecord {
  uint32_t codingType = kCodingI;
  uint32_t structureFlags = 0;
  // Position in display order in field units: 2n for a frame or first field, 2n + 1 for a second field.
  int32_t displayIndex = 0;
  uint32_t frameNum = 0;
  // The IDR period the picture belongs to. References match only within one period (marking by
  // (frameNum, idrPeriod), list order by displayIndex).
  uint32_t idrPeriod = 0;

  const MacroblockGeometry* mbGeometry = nullptr;
  const PlaneGeometry* lumaGeometry = nullptr;
  const PlaneGeometry* chromaGeometry = nullptr;

  // One record of kMacroblockMotionRecordBytes per macroblock of the picture (half a frame's for a field).
  MacroblockMotionRecord* motion = nullptr;

  uint8_t* luma8 = nullptr;
  uint8_t* aux8 = nullptr;  // the auxiliary (alpha) picture's plane, coded as a second luma plane
  uint8_t* cb8 = nullptr;
  uint8_t* cr8 = nullptr;
  uint8_t* weightedLuma8 = nullptr;  // luma8 under the explicit weights of the picture that refers to it
  uint16_t* luma16 = nullptr;
  uint16_t* cb16 = nullptr;
  uint16_t* cr16 = nullptr;
  uint16_t* weightedLuma16 = nullptr;
  // The luma plane's horizontal, vertical and centre half samples (clause 8.4.2.2.1: b, h and j), each
  // at the position of the full sample above and left of it; made once when a progressive frame
  // becomes a reference, null when the sequence keeps none.
  uint8_t* halfSamples8[3] = {};
  uint16_t* halfSamples16[3] = {};

  // Rounded means and mean absolute deviations, taken when the picture is filed as a reference.
  uint32_t lumaMean = 0;
  uint32_t lumaDeviation = 0;
  uint32_t cbMean = 0;
  uint32_t crMean = 0;
  uint32_t cbDeviation = 0;
  uint32_t crDeviation = 0;

  uint32_t startWord = 0;  // cleared when the picture is started
  FrameStore* frameStore = nullptr;

  bool IsFrame() const { return (structureFlags & kPictureFrame) != 0; }
  bool IsBottomField() const { return (structureFlags & kPictureBottomField) != 0; }
  bool IsReference() const { return (structureFlags & kPictureReference) != 0; }
  bool HighBitDepth() const { return luma16 != nullptr; }
};

// The planes of one frame (null when not allocated) and its three records.
struct FrameStore {
  uint8_t* luma8 = nullptr;
  uint8_t* cb8 = nullptr;
  uint8_t* cr8 = nullptr;
  uint8_t* weightedLuma8 = nullptr;
  uint8_t* aux8 = nullptr;
  uint16_t* luma16 = nullptr;
  uint16_t* cb16 = nullptr;
  uint16_t* cr16 = nullptr;
  uint16_t* weightedLuma16 = nullptr;
  uint8_t* halfSamples8[3] = {};
  uint16_t* halfSamples16[3] = {};
  PictureRecord* frameRecord = nullptr;
  PictureRecord* topFieldRecord = nullptr;
  PictureRecord* bottomFieldRecord = nullptr;
  // Which planes a picture has written: 1 the samples, 2 the half-sample planes (their pages are mapped).
  uint32_t mappedPlanes = 0;
  // While a frame is coded with a later picture already predicting from it: the macroblock rows from
  // the top that are final (deblocked, padded, with their half-sample planes), kFrameReady once the whole
  // frame is, borders included. Every other frame is ready.
  static constexpr int32_t kFrameReady = INT32_MAX;
  std::atomic<int32_t> readyRows{kFrameReady};
};

}  // namespace tvh
