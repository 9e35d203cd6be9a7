// What the look-ahead hands to the encoder with each frame: the per-picture record, the frame's
// properties, and the analysis view of its source picture. The source queue owns the objects behind them
// (the look-ahead's source frames and pictures); these plain records are what the encoder, the rate
// control and the coding passes read.
#pragma once

#include <cstdint>

#include "model/plane_geometry.h"

struct UserDataItem;  // one SEI payload item of the host, tarvenholme/tarvenholme.h

namespace tvh {

// The VANC data of a picture, gathered from tagged unregistered items of the host.
struct AncillaryRecord {
  uint8_t timeGroup[8] = {};    // 13 FF t9 t10 FF t11 t12 FF once a "TIME" item arrived, else zeros
  uint8_t binaryGroup[8] = {};  // 14 FF ... once a "BINA" item arrived, else zeros
  uint8_t* packetData = nullptr;
  int32_t packetLength = 0;
  int32_t packetCapacity = 0;  // bytes of packetData, kept for the next picture
};

// The user data that travels with one picture to the SEI builder.
struct SourceUserData {
  ::UserDataItem* userDataHead = nullptr;  // the copies the intake made of the host's items
  AncillaryRecord* ancillary = nullptr;
  ::UserDataItem* userDataCursor = nullptr;  // the list the SEI builder walks for this access unit
};

inline constexpr int kMaxTemporalRings = 3;

// The look-ahead's classification of a frame, which also asks for picture types. The encoder keeps it in
// the picture job: the mode decision and the weight estimation act on kTypeHintFade.
enum TypeHint : uint32_t {
  kTypeHintNone = 0,
  kTypeHintSceneCut = 1,
  kTypeHintFade = 2,
  kTypeHintEndBRun = 3,
  kTypeHintIRequested = 4,
  kTypeHintIdrRequested = 5,
  kTypeHintPRequested = 6,
  kTypeHintIdrForced = 7,
};

// One per frame slot and layer record of the source queue; rebound to a frame at every commit.
struct LookaheadPictureRecord {
  const uint8_t* timestampRecord = nullptr;  // the frame's copy of the host's time-stamp record
  uint32_t timestampLength = 0;
  uint32_t pictureType = 0;  // 0 I, 1 P, 2 B, 3 reference B
  uint32_t pyramidLevel = 0;
  int32_t displayNumber = 0;  // input order number
  int32_t codingIndex = 0;
  uint32_t zeroWord = 0;  // cleared by every type decision
  uint32_t durationFields = 0;
  int32_t inputTimeCopy = 0;
  int32_t codingTime = 0;
  uint32_t recordIndex = 0;  // the index given to GetLayer
  int32_t inputTime = 0;     // in field units
  uint32_t passThroughWord = 0;
  uint32_t gopCount = 0;
  int32_t pictureCost = 0;                 // positive for an analysed picture
  LookaheadPictureRecord* next = nullptr;  // the record of the next picture in coding order
  uint32_t keyFlag = 0;                    // the frame is an IDR picture or has display number 0
  int32_t presentationDelay[kMaxTemporalRings] = {};
  int32_t timeSinceIdr[kMaxTemporalRings] = {};
  int32_t initialOutputDelay[kMaxTemporalRings] = {};
  int32_t intraBlockCount = 0;
  int32_t interBlockCount = 0;
  int32_t staticBlockCount = 0;  // near-static blocks; the third class of the rate control
  uint32_t typeHint = kTypeHintNone;
  uint32_t chapterNear = 0;  // a scene cut near a chapter point forces no I picture
  uint32_t picStruct = 0;    // H.264 pic_struct 0..8
  uint32_t sceneKind = 0;    // 0..3, read by the rate control
  uint8_t closeFlag = 0;     // the frame closes a B run early
  uint8_t keyByte = 0;       // set by GetFrame when the frame was decided as an IDR
  // The most bits that the host's user data adds to the frame's access units (its own list and the
  // sequence list handed to it), so that the rate control keeps room for them ahead.
  int32_t userDataBits = 0;

  // Full-resolution luma of the picture, with borders below it (read by the field/frame pair decision).
  const uint8_t* luma8 = nullptr;
  const uint16_t* luma16 = nullptr;  // set instead of luma8 for 16-bit samples
  int32_t lumaHeight = 0;
  int32_t lumaStride = 0;
};

// The ten words of a source frame's properties, in the order the frame reports them.
struct SourceFrameInfo {
  uint32_t idr = 0;
  uint32_t reference = 0;
  int32_t relativeNumber = 0;  // display number minus that of the sequence start; 0 for an IDR
  int32_t displayNumber = 0;
  int32_t pictureType = -1;
  uint32_t pyramidLevel = 0;
  uint32_t ringIndex = 0;
  int32_t inputTime = 0;  // field units
  uint32_t durationFields = 0;
  uint32_t picStruct = 0;
};

// The analysis view of a source picture: what the analysis fills and the encoder reads. Plane origins
// sit a margin down and a margin in; the 8-bit set is used when both bit depths are 8, else the 16-bit set.
struct SourcePictureView {
  uint32_t tag = 0;  // (BitDepthLuma << 24) | (record offset << 20) | kSourcePictureTag
  int32_t displayNumber = 0;
  int32_t layerIndex = 0;
  PlaneGeometry lumaGeometry;
  PlaneGeometry chromaGeometry;
  uint32_t fieldPicture = 0;
  uint8_t* luma8 = nullptr;
  uint8_t* cb8 = nullptr;
  uint8_t* cr8 = nullptr;
  uint16_t* luma16 = nullptr;
  uint16_t* cb16 = nullptr;
  uint16_t* cr16 = nullptr;

  // Analysis results (sums over the picture's blocks).
  int32_t PictureCost = 0;
  int32_t intraCostPlain = 0;  // intra cost sum without penalty
  int32_t IntraCostSum = 0;
  int32_t InterCostSum0 = 0;  // against the plain reference
  int32_t InterCostSum1 = 0;  // against the weighted, fade-compensated reference
  int32_t BestCostSum0 = 0;
  int32_t BestCostSum1 = 0;
  int32_t IntraBlockCount = 0;
  int32_t InterBlockCount = 0;
  int32_t staticBlockCount = 0;
  int32_t SavedIntraBlockCount = 0;
  int32_t SavedInterBlockCount = 0;
  int32_t MeanLevel = 0;
  int32_t MeanDeviation = 0;
  uint32_t endOfSequence = 0;  // an end-of-sequence unit must follow this picture

  // SEI payloads that came with the picture.
  ::UserDataItem* gopUserData = nullptr;
  ::UserDataItem* pictureUserData = nullptr;
  AncillaryRecord* ancillary = nullptr;
  uint32_t ownsPictureUserData = 0;
};

inline constexpr uint32_t kSourcePictureTag = 0x1EC1;

}  // namespace tvh
