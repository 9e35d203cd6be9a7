// One raw frame on its way from the interface to the source queue: the host's picture after the frame
// checks, with the per-frame options that travel with it. Built zero-filled for every call.
#pragma once

#include <cstdint>

#include "tarvenholme/tarvenholme.h"

namespace tvh {

// Start kinds of a frame (chapter points and requests), read by the look-ahead as its type hint.
enum FrameStartKind : uint32_t {
  kStartNone = 0,
  kStartEndBRun = 3,  // a chapter entry of kind 0x100
  kStartIntra = 4,
  kStartIdr = 5,        // a chapter entry of kind 0x20
  kStartIdrForced = 7,  // frame option TV_FRAME_OPT_CHAPTER_START
};

struct EncoderFrame {
  const HostTimeStamp* timeStamp = nullptr;
  uint32_t timeStampSize = 0;  // 24 when a record is given
  uint32_t chromaFormat = 1;   // 0, 1, 2 or 3
  uint32_t startKind = kStartNone;
  uint32_t nearChapter = 0;
  uint32_t pictureTypeRequest = 0;  // 0 to 8
  int32_t chapterDistance = -1;     // frames to the next chapter start; 0 on one, -1 when none
  uint32_t frameNumberOffset = 0;
  PreviewFrame* sourcePreview = nullptr;
  PreviewFrame* reconstructedPreview = nullptr;
  UserDataItem* gopUserData = nullptr;      // SEI list for the next GOP start
  UserDataItem* pictureUserData = nullptr;  // SEI list for this picture
  const void* extraRecord = nullptr;
  AuxInfoBlock* auxInfo = nullptr;
  PreviewFrame* reencodePreview = nullptr;
  uint32_t noRawPicture = 0;  // the aux-info chain replaces the raw picture
  AuxInfoBlock* auxSecond = nullptr;
  AuxInfoBlock* auxThird = nullptr;
  uint32_t singleBuffer = 0;  // plane 0 holds the whole picture
  uint32_t width = 0;         // rounded down to even
  uint32_t height = 0;        // rounded down to even
  // The host's own size, by which the planes of a one-buffer frame lie; 0 when it equals the above.
  uint32_t hostWidth = 0;
  uint32_t hostHeight = 0;
  uint32_t fourcc = 0;
  uint8_t* planes[4] = {};
  int32_t lineSizes[4] = {};
};

}  // namespace tvh
