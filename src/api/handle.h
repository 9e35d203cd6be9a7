// The instance handle that h264OutVideoNew gives the host, and the host-callback helpers every exported
// function shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "api/module_loader.h"
#include "encoder/encoder_interface.h"
#include "model/working_settings.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::api {
class StdVideoCallback;
}

// Opaque to the host. Fields the output adapter writes from the encoding thread are atomic; the exported
// functions read them on the host's thread.
struct EncoderHandle {
  tvh::IAVCEncoder* encoder = nullptr;
  tvh::api::StdVideoCallback* adapter = nullptr;
  tvh::HostCallbacks* callbacks = nullptr;
  OutputStream* output = nullptr;
  tvh::WorkingSettings* settings = nullptr;
  PreviewFrame* sourcePreview = nullptr;
  PreviewFrame* reconstructedPreview = nullptr;
  const ChapterEntry* chapters = nullptr;
  UserDataItem* gopUserData = nullptr;
  UserDataItem* pictureUserData = nullptr;
  uint32_t auxKind = 0;
  int32_t auxMode = -1;
  std::atomic<uint32_t> lastAnchorNumber{0};
  uint32_t reorderDelay = 0;
  AuxInfoBlock* auxBlocks[4] = {};
  const void* extraRecord = nullptr;
  const HostTimeStamp* timeStamp = nullptr;
  // What the session has delivered: every unit's bytes, and its pictures in fields (a frame counts two).
  std::atomic<uint64_t> deliveredBytes{0};
  std::atomic<uint64_t> deliveredFields{0};
  uint32_t cpbFullnessUnits = 0;
  uint32_t frameNumberOffset = 0;
  uint32_t pictureTypeRequest = 0;
  OutputStream* statisticsObject = nullptr;
  uint32_t statisticsBytes = 0;
  std::atomic<uint32_t> outputFailed{0};
  // Set by h264OutVideoFree before it stops a running session: the host may have released its stream
  // by then, so nothing more reaches it. Only Flush and Done deliver what is still pending.
  std::atomic<uint32_t> outputClosed{0};
  // Set by the adapter when a frame the host gave cannot go into the stream; the flush and the end of the
  // session then report the incomplete stream, while the frames after it are still coded.
  std::atomic<uint32_t> pictureLost{0};
  // Set where the session could not go on (it could not start again after an abort or compressed input, or
  // a new sequence could not be built): it has ended, and Done reports the failure.
  uint32_t sessionBroken = 0;
  uint32_t flushed = 0;
  tvh::api::ModuleLoader* module = nullptr;
  tvh::api::ConfigApiFunc moduleEntry = nullptr;
  tvh::api::ModuleLoader decoderModule;  // the re-encode engine's decoder module, loaded on demand
  // The multipass buffers that the working settings point at, owned here.
  uint8_t* statInputBuffer = nullptr;
  uint8_t* statOutputBuffer = nullptr;
};

namespace tvh::api {

inline constexpr char kProductString[] = "Tarvenholme";
inline constexpr char kVersionString[] = "0.1.0.000001";  // 12 characters
inline constexpr char kPlatformName[] = "Linux";
inline constexpr char kPlatformTag[] = "Linux x86-64  ";  // 14 characters

void DefaultErrorPrinter(const char* format, ...);
void DefaultWarningPrinter(const char* format, ...);
void DefaultInfoPrinter(const char* format, ...);
void DefaultProgressPrinter(void* context, int32_t level, ...);
void DefaultDebugPrinter(void* context, int32_t level, const char* format, ...);

// Fills a callback record from the host's lookup (which may be null): every printer the host does not
// give gets its default, and the allocator pair is the host's only when it gave both.
void FillHostCallbacks(TvGetRcFunc getRc, HostCallbacks* callbacks);

// h264OutVideoNew over a given encoder factory.
using EncoderFactory = IAVCEncoder* (*)(const HostCallbacks* callbacks);
EncoderHandle* CreateHandle(TvGetRcFunc getRc, const EncoderSettings* settings, EncoderFactory factory);

// A FourCC for "%s": its four characters in memory order when each is printable, otherwise the code as a
// number (a NUL among them would end the message, a control byte garble it).
struct FourccName {
  char text[12];
};
inline FourccName FourccText(uint32_t fourcc) {
  FourccName name{};
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    const uint32_t c = (fourcc >> (8 * i)) & 0xff;
    printable = printable && c >= 0x20 && c <= 0x7e;
    name.text[i] = static_cast<char>(c);
  }
  if (!printable) std::snprintf(name.text, sizeof(name.text), "0x%08x", fourcc);
  return name;
}

}  // namespace tvh::api
