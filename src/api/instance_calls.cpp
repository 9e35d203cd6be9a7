// The exported functions of an instance: creation and destruction, sessions, frames, settings updates and
// the queries, and the calls that need only a short-lived encoder (parameter sets, configuration from
// headers, the extension entry).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/frame_options.h"
#include "api/handle.h"
#include "api/settings_calls.h"
#include "api/settings_translation.h"
#include "api/video_callback.h"
#include "colour/formats/format_desc.h"
#include "core/headers/configure_from_headers.h"
#include "encoder/sequence_rates.h"
#include "encoder/summary_report.h"
#include "encoder/video_encoder_avc.h"
#include "h264/level_limits.h"
#include "model/time_stamp_delays.h"
#include "ratecontrol/abr_rc.h"
#include "settings/coarsest_coding.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::api {
namespace {

constexpr int kDebugLifecycle = 1;
constexpr int kParamBlockSize = 4096;
constexpr int kPayloadCapacity = 24;
constexpr uint32_t kStatOutputSize = 1024;
constexpr char kStatFileName[] = "avcstat.log";

void* StandardMalloc(size_t size) {
  return std::malloc(size);
}
void StandardFree(void* block) {
  std::free(block);
}

void Debug(EncoderHandle* h, const char* text) {
  if (h->callbacks != nullptr) h->callbacks->dbg_printf(h, kDebugLifecycle, "%s", text);
}

// What the encoding loop's failure names, for the host's message.
const char* LoopFailureText(const char* what) {
  return what != nullptr ? what : "the encoder stopped";
}

enum class ParamSetResult { kPassed, kNoGetter, kNoMemory };

// Asks the configuration module for its parameter block and hands it to the encoder.
ParamSetResult PassParamSet(EncoderHandle* h, const EncoderSettings& publicSettings) {
  auto getter = reinterpret_cast<ConfigParamSetFunc>(h->moduleEntry(kConfigParamSetId));
  if (getter == nullptr) return ParamSetResult::kNoGetter;
  auto* buffer = static_cast<uint8_t*>(h->callbacks->malloc(kParamBlockSize));
  if (buffer == nullptr) return ParamSetResult::kNoMemory;
  std::memset(buffer, 0, kParamBlockSize);
  uint32_t size = 0;
  EncoderSettings copy = publicSettings;
  getter(&copy, buffer, &size);
  if (size > kParamBlockSize) size = kParamBlockSize;  // a module may not claim more than it was given
  const int taken = h->encoder->SetParamSet(buffer, static_cast<int32_t>(size));
  h->callbacks->free(buffer);
  return taken == 2 ? ParamSetResult::kNoMemory : ParamSetResult::kPassed;
}

void ResetSession(EncoderHandle* h) {
  h->sourcePreview = nullptr;
  h->reconstructedPreview = nullptr;
  h->gopUserData = nullptr;
  h->pictureUserData = nullptr;
  for (AuxInfoBlock*& block : h->auxBlocks) block = nullptr;
  h->extraRecord = nullptr;
  h->timeStamp = nullptr;
  h->auxKind = 0;
  h->auxMode = -1;
  h->frameNumberOffset = 0;
  h->pictureTypeRequest = 0;
  h->deliveredBytes.store(0);
  h->deliveredFields.store(0);
  h->lastAnchorNumber.store(0);
  h->reorderDelay = 0;
  h->outputFailed.store(0);
  h->outputClosed.store(0);
  h->pictureLost.store(0);
  h->sessionBroken = 0;
  h->flushed = 0;
  h->statisticsObject = nullptr;
  h->chapters = nullptr;
}

int32_t SideCall(OutputStream* object, uint32_t id, void* data, uint32_t size) {
  if (object == nullptr || object->sideRecord == nullptr) return -1;
  return object->sideRecord(object, 0, id, data, size);
}

int SetupMultipass(EncoderHandle* h, uint32_t options, void** pointers) {
  WorkingSettings& s = *h->settings;
  const HostCallbacks& cb = *h->callbacks;
  const bool constantQp = s.rc.RCMode == 0;
  const uint32_t multipass = options & TV_INIT_MULTIPASS_MASK;
  size_t next = 0;
  if ((options & TV_INIT_STATS_OBJECT) != 0 && pointers != nullptr) {
    OutputStream* object = static_cast<OutputStream*>(pointers[next++]);
    if (!constantQp && object != nullptr) {
      h->statisticsObject = object;
      if (multipass == TV_INIT_STATS_ENCODING_PASS) {
        uint32_t stored = 0;
        if (SideCall(object, TV_STATS_QUERY, nullptr, 0) == 0 &&
            (SideCall(object, TV_STATS_QUERY_SIZE, &stored, 0), stored != 0)) {
          cb.free(h->statInputBuffer);
          h->statInputBuffer = static_cast<uint8_t*>(cb.malloc(stored));
          if (h->statInputBuffer == nullptr) {
            cb.err_printf("H.264/AVC Error: Memory for statistics input buffer can not be allocated.");
            return TV_RESULT_NO_MEMORY;
          }
          SideCall(object, TV_STATS_READ, h->statInputBuffer, stored);
          SideCall(object, TV_STATS_READ_END, nullptr, 0);
          SideCall(object, TV_STATS_PASS_PREPARE, nullptr, 0);
          s.rc.StatInputBuffer = h->statInputBuffer;
          s.rc.StatInputSize = static_cast<int32_t>(stored);
          s.rc.Pass = 2;
          SideCall(object, TV_STATS_PASS_START, nullptr, 0);
          cb.inf_printf("H.264/AVC: encoder pass ...");
        } else {
          cb.err_printf("H.264/AVC Error: No meta data found for multipass. Starting analyzer pass ...");
          s.rc.Pass = 1;
          SideCall(object, TV_STATS_PASS_PREPARE, nullptr, 0);
          SideCall(object, TV_STATS_PASS_START, nullptr, 0);
        }
      } else if (multipass == TV_INIT_STATS_ANALYSIS_PASS) {
        s.rc.Pass = 1;
        SideCall(object, TV_STATS_PASS_PREPARE, nullptr, 0);
        SideCall(object, TV_STATS_PASS_START, nullptr, 0);
        cb.inf_printf("H.264/AVC: analyzer pass ...");
      }
      s.rc.StatOutputSize = &h->statisticsBytes;
      cb.free(h->statOutputBuffer);
      h->statOutputBuffer = static_cast<uint8_t*>(cb.malloc(kStatOutputSize));
      s.rc.StatOutputBuffer = h->statOutputBuffer;
      if (h->statOutputBuffer == nullptr) {
        cb.err_printf("H.264/AVC Error: Memory for statistics output buffer can not be allocated.");
        return TV_RESULT_NO_MEMORY;
      }
    }
  } else if (multipass == TV_INIT_STATS_FILE && !constantQp) {
    std::snprintf(s.rc.StatFile, sizeof(s.rc.StatFile), "%s", kStatFileName);
    // The file that the last encoding pass emptied, or any that a second pass cannot read, starts a
    // new analysis pass rather than an encoding pass without statistics.
    if (StatFileUsable(kStatFileName)) {
      s.rc.Pass = 2;
      cb.inf_printf("H.264/AVC: encoder pass ...");
    } else {
      s.rc.Pass = 1;
      cb.inf_printf("H.264/AVC: analyzer pass ...");
    }
  } else if (multipass == TV_INIT_MULTIPASS_VALUES && pointers != nullptr) {
    const auto* values = static_cast<const MultipassValues*>(pointers[next++]);
    if (!constantQp && values != nullptr) {
      s.rc.StatFirstRecord = static_cast<int32_t>(values->first);
      s.rc.StatRecordLimit = static_cast<int32_t>(values->second);
    }
  }
  if ((options & TV_INIT_CHAPTERS) != 0 && pointers != nullptr) {
    h->chapters = static_cast<const ChapterEntry*>(pointers[next++]);
  }
  if ((options & TV_INIT_ADAPTER_POINTER) != 0 && pointers != nullptr)
    h->adapter->SetInitPointer(pointers[next++]);
  return 0;
}

int FinishEncoding(EncoderHandle* h, int32_t abort) {
  if (h == nullptr) return 1;
  IAVCEncoder* e = h->encoder;
  if (abort == 0 && h->outputFailed.load() == 0 && h->flushed == 0) {
    e->FlushToEnd();
    h->flushed = 1;
  }
  // A loop that stopped on a failure has left the session unfinished: nothing more goes out.
  const char* failed = nullptr;
  const uint32_t loopError = e->TakeError(&failed);
  if (e->IsInitialised() == 1 && loopError == 0) {
    e->Stop();
    e->Finish();
  }
  const int done = e->Done();
  if (h->settings->rc.Pass == 2 && h->settings->rc.StatFile[0] != '\0') {
    if (FILE* file = std::fopen(h->settings->rc.StatFile, "w"); file != nullptr) std::fclose(file);
  }
  if (h->statisticsObject != nullptr) SideCall(h->statisticsObject, TV_STATS_READ_END, nullptr, 0);
  if (loopError != 0) {
    h->callbacks->err_printf("H.264/AVC Error: %s%s", LoopFailureText(failed),
                             loopError == 2 ? ": out of memory." : ".");
    return loopError == 2 ? TV_RESULT_NO_MEMORY : TV_RESULT_ERROR;
  }
  // A session whose output refused data, or that could not put a frame into its stream, did not deliver
  // its stream: that is a failure.
  return (done != 0 || h->outputFailed.load() != 0 || h->pictureLost.load() != 0 || h->sessionBroken != 0)
             ? 1
             : 0;
}

// Ends a session that cannot go on, as a failed Init does: the handle takes no more frames, and Done finds
// nothing half built and reports the failure. `failure` is the encoder's (2 where memory ran out); the
// result is 6 then, else 1.
int32_t EndBrokenSession(EncoderHandle* h, int failure, const char* what) {
  h->sessionBroken = 1;
  h->flushed = 1;
  h->encoder->Done();
  h->callbacks->err_printf("H.264/AVC Error: %s%s", what, failure == 2 ? ": out of memory." : ".");
  return failure == 2 ? TV_RESULT_NO_MEMORY : TV_RESULT_ERROR;
}

// Where the encoding loop stopped on a failure (a new sequence whose tools could not be built, a picture
// or its auxiliary picture that could not be coded), the session ends; 0 while it runs on.
int32_t EndStoppedSession(EncoderHandle* h) {
  const char* failed = nullptr;
  const uint32_t error = h->encoder->TakeError(&failed);
  return error == 0 ? TV_RESULT_OK : EndBrokenSession(h, static_cast<int>(error), LoopFailureText(failed));
}

// Starts the session's loop again after a stop (an abort, or the end of compressed input); where it cannot
// start, the session ends.
int32_t RestartSession(EncoderHandle* h) {
  const int restarted = h->encoder->Restart(h->lastAnchorNumber.load());
  return restarted == 0 ? TV_RESULT_OK : EndBrokenSession(h, restarted, "the encoder could not start again");
}

bool CarriesRawPicture(const AuxInfoBlock* block) {
  return TV_AUX_KIND(block->kindAndMode) == TV_AUX_KIND_COMPRESSED_INPUT &&
         TV_AUX_MODE(block->kindAndMode) == TV_AUX_MODE_WITH_RAW_PICTURE;
}

bool ChromaFourccIsRaw(const EncoderHandle* h) {
  const AuxInfoBlock* first = h->auxBlocks[0];
  return first == nullptr || TV_AUX_MODE(first->kindAndMode) == TV_AUX_MODE_WITH_RAW_PICTURE;
}

// The plane whose line size breaks the rule of the header, or -1. A line size is the signed distance in
// bytes from one row of a plane to the next (a value of 2^31 or more is negative: rows that run up in
// memory from the top row at the plane pointer); -2^31 has no magnitude. Planes that share one buffer
// lie one after the other, so their rows must run down.
int UnusableLineSize(const InputFrame& frame, bool oneBuffer) {
  const uint32_t lines[4] = {frame.lineSize0, frame.lineSize1, frame.lineSize2, frame.lineSize3};
  const uint8_t* planes[4] = {frame.plane0, frame.plane1, frame.plane2, frame.plane3};
  const int formatPlanes = PreviewPlaneCount(frame.fourcc);
  for (int i = 0; i < 4; ++i) {
    if (planes[i] == nullptr || (oneBuffer && i > 0 && i < 3)) continue;
    const auto line = static_cast<int32_t>(lines[i]);
    if (line == INT32_MIN) return i;
    if (line < 0 && oneBuffer && i == 0 && formatPlanes > 1) return i;
  }
  return -1;
}

// The plane whose line size holds less than one of its rows, or -1; `rowBytes` receives that row's size.
// A frame in one buffer gives the line of its first plane alone (0 there is the format's own line), and
// the lines of the planes after it follow from that one by the FourCC's layout, each holding its row when
// the first does. The alpha plane, one byte a pixel with 0 for the width, counts only where it is read
// (`alphaRead`: the session codes auxiliary pictures).
int ShortLineSize(const InputFrame& frame, bool oneBuffer, bool alphaRead, uint32_t* rowBytes) {
  const auto magnitude = [](uint32_t lineSize) {
    const auto line = static_cast<int32_t>(lineSize);
    return line < 0 ? -int64_t{line} : int64_t{line};
  };
  colour::FormatDesc format{};
  if (colour::BuildFormatDescriptor(&format, colour::LookupPixelFormatId(frame.fourcc), colour::kRoleSource,
                                    true) == 0) {
    const uint32_t lines[3] = {frame.lineSize0, frame.lineSize1, frame.lineSize2};
    const uint32_t planes = oneBuffer ? 1 : std::min<uint32_t>(format.planeCount, 3);
    for (uint32_t i = 0; i < planes; ++i) {
      if (oneBuffer && lines[i] == 0) continue;
      *rowBytes = colour::StoredRowBytes(format, static_cast<int>(i), frame.width);
      if (magnitude(lines[i]) < *rowBytes) return static_cast<int>(i);
    }
  }
  if (alphaRead && frame.plane3 != nullptr && frame.lineSize3 != 0) {
    *rowBytes = frame.width;
    if (magnitude(frame.lineSize3) < *rowBytes) return 3;
  }
  return -1;
}

const char* ChromaName(int32_t chromaFormat) {
  static constexpr const char* kNames[4] = {"I400", "I420", "I422", "I444"};
  return (chromaFormat >= 0 && chromaFormat <= 3) ? kNames[chromaFormat] : "I420";
}

}  // namespace

}  // namespace tvh::api

using namespace tvh;       // NOLINT
using namespace tvh::api;  // NOLINT

extern "C" TV_API void h264OutVideoFree(EncoderHandle* h) {
  if (h == nullptr) return;
  TvFreeFunc freeFn = h->callbacks != nullptr ? h->callbacks->free : StandardFree;
  if (h->callbacks != nullptr) Debug(h, "H.264/AVC: Destroying encoder instance ...");
  if (h->encoder != nullptr && h->encoder->IsInitialised() == 1) {
    // A session still runs: stop its loop before anything it uses goes away. What it still holds is
    // dropped, not delivered: the host's stream may already be gone.
    h->outputClosed.store(1);
    h->encoder->Stop();
    h->encoder->Abort();
    h->encoder->Done();
  }
  UnloadConfigModule(&h->module, &h->moduleEntry);
  DestroyEncoderInstance(&h->encoder);
  delete h->adapter;
  h->adapter = nullptr;
  if (h->settings != nullptr) {
    freeFn(h->statInputBuffer);
    freeFn(h->statOutputBuffer);
    h->settings->~WorkingSettings();
    freeFn(h->settings);
  }
  freeFn(h->callbacks);
  // The handle and the record came from the pair of creation: the host's only when it gave both.
  TvFreeFunc handleFree = h->callbacks != nullptr ? freeFn : StandardFree;
  h->~EncoderHandle();
  handleFree(h);
}

namespace tvh::api {

EncoderHandle* CreateHandle(TvGetRcFunc get_rc, const EncoderSettings* settings, EncoderFactory factory) {
  TvMallocFunc allocFn = StandardMalloc;
  TvFreeFunc freeFn = StandardFree;
  if (get_rc != nullptr) {
    auto hostMalloc = reinterpret_cast<TvMallocFunc>(get_rc("malloc"));
    auto hostFree = reinterpret_cast<TvFreeFunc>(get_rc("free"));
    if (hostMalloc != nullptr && hostFree != nullptr) {
      allocFn = hostMalloc;
      freeFn = hostFree;
    }
  }
  void* block = allocFn(sizeof(EncoderHandle));
  if (block == nullptr) return nullptr;
  auto* h = new (block) EncoderHandle;
  void* callbacksBlock = allocFn(sizeof(HostCallbacks));
  if (callbacksBlock == nullptr) {
    h->~EncoderHandle();
    freeFn(h);
    return nullptr;
  }
  h->callbacks = new (callbacksBlock) HostCallbacks;
  FillHostCallbacks(get_rc, h->callbacks);
  // The record's pair must be the pair its own block came from.
  h->callbacks->malloc = allocFn;
  h->callbacks->free = freeFn;
  const HostCallbacks& cb = *h->callbacks;

  cb.inf_printf("Creating %s H.264/AVC video encoder ...", kProductString);
  cb.inf_printf("  Version:  %s", kVersionString);
  Debug(h, "H.264/AVC: Creating new encoder instance ...");
  if (settings == nullptr) {
    Debug(h, "H.264/AVC: \t \t check settings failed.");
    h264OutVideoFree(h);
    return nullptr;
  }
  h->encoder = factory(h->callbacks);
  if (h->encoder == nullptr) {
    Debug(h, "H.264/AVC: \t \t failed to create encoder engine.");
    h264OutVideoFree(h);
    return nullptr;
  }
  {
    DecoderModuleHooks hooks;
    FillDecoderModuleHooks(&h->decoderModule, &hooks);
    h->encoder->SetDecoderModuleHooks(hooks);
  }
  h->adapter = new (std::nothrow) StdVideoCallback(h);
  void* settingsBlock = cb.malloc(sizeof(WorkingSettings));
  if (h->adapter == nullptr || settingsBlock == nullptr) {
    if (settingsBlock != nullptr) cb.free(settingsBlock);
    Debug(h, "H.264/AVC: \t \t failed to create settings instance.");
    h264OutVideoFree(h);
    return nullptr;
  }
  std::memset(settingsBlock, 0, sizeof(WorkingSettings));
  h->settings = new (settingsBlock) WorkingSettings;

  EncoderSettings copy = *settings;
  SnapOneSegFrameRate(&copy);
  PictureFormat format{};
  format = PictureFormat{0, 0, {0, 0}, 0};  // starts zeroed; the encoder's defaults fill it
  h->encoder->DefaultSettings(h->settings, &format);
  if (h264OutVideoChkSettings(get_rc, &copy, 0) == TV_RESULT_ERROR) {
    Debug(h, "H.264/AVC: \t \t check settings failed.");
    h264OutVideoFree(h);
    return nullptr;
  }
  format.Width = copy.def_horizontal_size;
  format.Height = copy.def_vertical_size;
  TranslateSettings(&copy, h->settings);

  if (h->settings->writeSettingsInfo != 0) {
    if (LoadConfigModule(&h->module, &h->moduleEntry) != 0) {
      cb.wrn_printf("Failed to load config library.");
      h->settings->writeSettingsInfo = 0;
    } else if (const ParamSetResult passed = PassParamSet(h, copy); passed == ParamSetResult::kNoGetter) {
      cb.wrn_printf("TQAPI_GetParamSet failed.");
      h->settings->writeSettingsInfo = 0;
    } else if (passed == ParamSetResult::kNoMemory) {
      // The settings the stream would carry cannot be kept: no instance rather than a stream without them.
      h264OutVideoFree(h);
      return nullptr;
    }
  }
  if (h->encoder->ApplySettings(h->settings, &format) != 0) {
    Debug(h, "H.264/AVC: \t \t set settings failed.");
    h264OutVideoFree(h);
    return nullptr;
  }
  h->cpbFullnessUnits = static_cast<uint32_t>(copy.vbv_buffer_units);
  const size_t cpuLength = strnlen(h->settings->cpuName, sizeof(h->settings->cpuName));
  if (cpuLength >= 3 && cpuLength <= 13) {
    cb.inf_printf("  Platform: %s (%.*s)", kPlatformName, static_cast<int>(cpuLength), h->settings->cpuName);
  } else {
    cb.inf_printf("  Platform: %s", kPlatformName);
  }
  return h;
}

}  // namespace tvh::api

extern "C" TV_API EncoderHandle* h264OutVideoNew(TvGetRcFunc get_rc, EncoderSettings const* settings) {
  return CreateHandle(get_rc, settings, CreateEncoderInstance);
}

extern "C" TV_API int32_t h264OutVideoInit(EncoderHandle* h, OutputStream* output, uint32_t options,
                                           void** optionPointers) {
  if (h == nullptr || output == nullptr || h->encoder == nullptr) return TV_RESULT_ERROR;
  Debug(h, "H.264/AVC: Initializing encoder instance ...");
  // One session at a time: a running session ends with h264OutVideoDone first.
  if (h->encoder->IsInitialised() == 1) return TV_RESULT_ERROR;
  h->output = output;
  ResetSession(h);
  PictureFormat format{};
  h->encoder->GetSettings(h->settings, &format);
  // A session starts at the rates asked for, not at those raised for a new sequence of the session before.
  h->encoder->GetAskedRates(&h->settings->rc);
  std::snprintf(h->settings->versionString, sizeof(h->settings->versionString), "%s", kVersionString);
  const int multipass = SetupMultipass(h, options, optionPointers);
  if (multipass != 0) return multipass;
  h->encoder->ApplySettings(h->settings, &format);
  const int started = h->encoder->Init(h->adapter, kPayloadCapacity);
  if (started != 0) {
    h->flushed = 1;
    h->encoder->Done();
    Debug(h, "H.264/AVC: \t \t failed.");
    h->callbacks->err_printf(started == 2 ? "H.264/AVC Error: the encoder could not start: out of memory."
                                          : "H.264/AVC Error: the encoder could not start.");
  }
  h->reorderDelay = ReorderDelayOf(*h->settings);
  if (started == 0) return TV_RESULT_OK;
  return started == 2 ? TV_RESULT_NO_MEMORY : TV_RESULT_ERROR;
}

namespace {

// The next sequence (an update's, or the one after a flush) starts with an IDR picture behind the bits
// still waiting from the sequence before; the loop measures the time left to it there, against the picture
// at its coarsest coding under the settings that the sequence will have.
void TellNextSequenceIntraBits(EncoderHandle* h, const WorkingSettings& s, const PictureFormat& format) {
  auto record = std::make_unique<EncoderSettings>();
  std::memset(record.get(), 0, sizeof(EncoderSettings));
  ReverseTranslateSettings(&s, record.get());
  record->def_horizontal_size = format.Width;
  record->def_vertical_size = format.Height;
  h->encoder->SetNextSequenceIntraBits(tvh::settings::CoarsestPictureBitsOf(*record).intraAccessUnit);
}

}  // namespace

extern "C" TV_API int32_t h264OutVideoFlush(EncoderHandle* h, int32_t abort) {
  if (h == nullptr || h->encoder == nullptr || h->encoder->IsInitialised() != 1) return TV_RESULT_ERROR;
  const HostCallbacks& cb = *h->callbacks;
  if (abort == 0 && h->outputFailed.load() == 0) {
    cb.inf_printf("H.264/AVC: Flush");
    {
      auto running = std::make_unique<WorkingSettings>();
      PictureFormat format{};
      if (h->encoder->GetSettings(running.get(), &format) == 0)
        TellNextSequenceIntraBits(h, *running, format);
    }
    h->encoder->Flush();
    h->flushed = 1;
    if (const int32_t stopped = EndStoppedSession(h); stopped != TV_RESULT_OK) return stopped;
    // Frames coded before the output failed during this flush are not in the stream.
    return h->outputFailed.load() != 0 || h->pictureLost.load() != 0 ? TV_RESULT_ERROR : TV_RESULT_OK;
  }
  cb.inf_printf("H.264/AVC: Abort");
  h->encoder->Stop();
  h->encoder->Abort();
  if (const int32_t stopped = EndStoppedSession(h); stopped != TV_RESULT_OK) return stopped;
  if (abort != 0 && h->outputFailed.load() == 0) return RestartSession(h);
  return h->outputFailed.load() != 0 ? TV_RESULT_ERROR : TV_RESULT_OK;
}

extern "C" TV_API int32_t h264OutVideoDone(EncoderHandle* h, int32_t abort) {
  if (h == nullptr || h->encoder == nullptr) return TV_RESULT_ERROR;
  UnloadConfigModule(&h->module, &h->moduleEntry);
  h->callbacks->dbg_printf(h, 1, "H.264/AVC: %s encoding session ...", abort != 0 ? "Aborting" : "Finishing");
  const int result = FinishEncoding(h, abort);
  auto* settings = static_cast<WorkingSettings*>(std::calloc(1, sizeof(WorkingSettings)));
  if (settings != nullptr) {
    new (settings) WorkingSettings;
    PictureFormat format{};
    EncoderStatistics statistics{};
    h->encoder->GetSettings(settings, &format);
    h->encoder->GetStatistics(&statistics);
    PrintSessionSummary(h->callbacks->inf_printf, *settings, format, statistics, abort != 0);
    settings->~WorkingSettings();
    std::free(settings);
  }
  return result;
}

extern "C" TV_API int32_t h264OutVideoPutFrameV(EncoderHandle* h, InputFrame* frame, uint32_t options,
                                                void** optionPointers) {
  if (h == nullptr || frame == nullptr || h->encoder == nullptr || h->encoder->IsInitialised() != 1) {
    return TV_RESULT_ERROR;
  }
  auto release = [frame] {
    if (frame->release != nullptr) frame->release(frame);
  };
  if (h->outputFailed.load() != 0 || h->settings == nullptr || h->output == nullptr) {
    release();
    return TV_RESULT_ERROR;
  }
  if (const int32_t stopped = EndStoppedSession(h); stopped != TV_RESULT_OK) {
    release();
    return stopped;
  }
  // The coded size is even; the host's own size still says where a one-buffer frame's planes lie.
  const uint32_t hostWidth = frame->width, hostHeight = frame->height;
  frame->width &= ~1u;
  frame->height &= ~1u;
  ParseFrameOptions(h, options, optionPointers);
  IAVCEncoder* e = h->encoder;

  // Mode 2 of compressed input carries a raw picture: for the encoding loop it is a raw frame.
  if (const AuxInfoBlock* first = h->auxBlocks[0]; first != nullptr && !CarriesRawPicture(first)) {
    h->auxKind = TV_AUX_KIND(first->kindAndMode);
    const auto mode = static_cast<int32_t>(TV_AUX_MODE(first->kindAndMode));
    if (h->auxMode != -1 && h->auxMode != mode && h->auxKind != TV_AUX_KIND_PRECODED_UNIT) {
      e->Flush();
      h->flushed = 1;
      e->Stop();
    }
    h->auxMode = mode;
  } else {
    if (h->auxKind != 0) {
      e->Flush();
      h->flushed = 1;
      h->auxKind = 0;
      e->Stop();
      e->NewSegment();
      if (const int32_t restarted = RestartSession(h); restarted != TV_RESULT_OK) {
        release();
        return restarted;
      }
    }
    h->auxMode = 0;
  }

  if (ChromaFourccIsRaw(h) && !CheckPictureFormat(frame->width, frame->height, frame->fourcc)) {
    h->callbacks->err_printf("H.264/AVC Error: %s color space isn't supported",
                             FourccText(frame->fourcc).text);
    release();
    return TV_RESULT_ERROR;
  }

  if (h->timeStamp != nullptr && !HostTimeInRange(*h->timeStamp)) {
    h->callbacks->err_printf("H.264/AVC Error: time stamp %lld is out of range.",
                             static_cast<long long>(h->timeStamp->time));
    release();
    return TV_RESULT_ERROR;
  }
  const bool oneBuffer = frame->plane0 != nullptr && frame->plane1 == nullptr && frame->plane2 == nullptr;
  if (ChromaFourccIsRaw(h)) {
    const uint32_t lines[4] = {frame->lineSize0, frame->lineSize1, frame->lineSize2, frame->lineSize3};
    // `reason` follows the plane's name, as ": its rows take 48 bytes", or is empty.
    const auto refuse = [&](int plane, const char* reason) {
      h->callbacks->err_printf("H.264/AVC Error: line size %d of plane %d cannot be used for %s%s%s.",
                               static_cast<int32_t>(lines[plane]), plane, FourccText(frame->fourcc).text,
                               oneBuffer && plane == 0 ? " in one buffer" : "", reason);
      release();
      return TV_RESULT_ERROR;
    };
    if (const int plane = UnusableLineSize(*frame, oneBuffer); plane >= 0) return refuse(plane, "");
    uint32_t rowBytes = 0;
    const bool alphaRead = h->settings->AuxFormatIdc > 0;
    if (const int plane = ShortLineSize(*frame, oneBuffer, alphaRead, &rowBytes); plane >= 0) {
      char reason[40];
      std::snprintf(reason, sizeof(reason), ": its rows take %u bytes", rowBytes);
      return refuse(plane, reason);
    }
  }

  EncoderStatistics statistics{};
  e->GetStatistics(&statistics);
  const WorkingSettings& s = *h->settings;
  // The offsets are 32-bit words that wrap; the frame number itself is wide.
  const int64_t current =
      int64_t{(static_cast<uint32_t>(s.PicNumOffset) + h->frameNumberOffset) >> 1} + statistics.framesPut;

  EncoderFrame f{};
  f.timeStamp = h->timeStamp;
  f.timeStampSize = sizeof(HostTimeStamp);
  f.chromaFormat = (s.ChromaFormat == 0 || s.ChromaFormat == 2 || s.ChromaFormat == 3) ? s.ChromaFormat : 1;
  uint32_t chapterFlags = 0;
  uint32_t nearFlag = 0;
  f.chapterDistance = FindChapter(h->chapters, current, &chapterFlags, &nearFlag, s.MinIntraPeriod);
  if ((options & TV_FRAME_OPT_CHAPTER_START) != 0) {
    f.startKind = kStartIdrForced;
  } else if (f.chapterDistance == 0) {
    f.startKind = StartKindOf(chapterFlags);
  }
  f.nearChapter = nearFlag;
  f.pictureTypeRequest = h->pictureTypeRequest;
  f.frameNumberOffset = h->frameNumberOffset;
  f.sourcePreview = h->sourcePreview;
  f.reconstructedPreview = h->reconstructedPreview;
  f.gopUserData = h->gopUserData;
  f.pictureUserData = h->pictureUserData;
  // A list handed on is copied by the source queue while the frame is taken, so that the host's items
  // are free when the call returns.
  for (UserDataItem* list : {f.gopUserData, f.pictureUserData}) {
    if (list != nullptr) {
      list->state = 1;
      list->flags |= TV_USER_DATA_COPY;
    }
  }
  f.extraRecord = h->extraRecord;
  f.auxInfo = h->auxBlocks[0];
  if (AuxInfoBlock* fourth = h->auxBlocks[3];
      fourth != nullptr && fourth->payload != nullptr && (fourth->kindAndMode & 2u) != 0) {
    f.reencodePreview = static_cast<PreviewFrame*>(fourth->payload);
  }
  f.noRawPicture =
      (f.auxInfo != nullptr && TV_AUX_MODE(f.auxInfo->kindAndMode) != TV_AUX_MODE_WITH_RAW_PICTURE) ? 1 : 0;
  f.auxSecond = h->auxBlocks[1];
  f.auxThird = h->auxBlocks[2];
  f.singleBuffer = oneBuffer ? 1 : 0;
  f.width = frame->width;
  f.height = frame->height;
  f.hostWidth = hostWidth;
  f.hostHeight = hostHeight;
  f.fourcc = frame->fourcc;
  f.planes[0] = frame->plane0;
  f.planes[1] = frame->plane1;
  f.planes[2] = frame->plane2;
  f.planes[3] = frame->plane3;
  f.lineSizes[0] = static_cast<int32_t>(frame->lineSize0);
  f.lineSizes[1] = static_cast<int32_t>(frame->lineSize1);
  f.lineSizes[2] = static_cast<int32_t>(frame->lineSize2);
  f.lineSizes[3] = static_cast<int32_t>(frame->lineSize3);

  const int result = e->PutFrame(&f);
  release();
  if (result == 0) {
    h->flushed = 0;
    return TV_RESULT_OK;
  }
  // The loop may have stopped on a failure while the frame went in: the queue then refuses it.
  if (const int32_t stopped = EndStoppedSession(h); stopped != TV_RESULT_OK) return stopped;
  const HostCallbacks& cb = *h->callbacks;
  if (result == -6) {
    cb.err_printf("H.264/AVC AVC Intra : frame was skipped\n.");
    return TV_RESULT_SKIPPED;
  }
  if (result == -5) {
    cb.err_printf("H.264/AVC Error: failed to convert %s to %dbit %s.", FourccText(frame->fourcc).text,
                  s.BitDepthLuma > s.BitDepthChroma ? s.BitDepthLuma : s.BitDepthChroma,
                  ChromaName(s.ChromaFormat));
    return TV_RESULT_ERROR;
  }
  cb.err_printf("H.264/AVC Error: failed to attach video data.");
  return TV_RESULT_ERROR;
}

extern "C" TV_API int32_t h264OutVideoPutFrame(EncoderHandle* h, uint8_t* plane, uint32_t lineSize,
                                               uint32_t width, uint32_t height, uint32_t fourcc,
                                               uint32_t options, void** optionPointers) {
  if (h == nullptr || h->encoder == nullptr || h->encoder->IsInitialised() != 1) return TV_RESULT_ERROR;
  InputFrame frame{};
  frame.plane0 = plane;
  frame.lineSize0 = lineSize;
  frame.width = width;
  frame.height = height;
  frame.fourcc = fourcc;
  frame.userContext = h;
  return h264OutVideoPutFrameV(h, &frame, options, optionPointers);
}

extern "C" TV_API int32_t h264OutVideoUpdateSettings(EncoderHandle* h, EncoderSettings const* settings) {
  if (h == nullptr || h->encoder == nullptr || settings == nullptr) return TV_RESULT_ERROR;
  auto running = std::make_unique<WorkingSettings>();
  PictureFormat format{};
  if (h->encoder->GetSettings(running.get(), &format) != 0) return TV_RESULT_ERROR;
  // The record is the host's: it passes the validator as at creation, with its messages, before any of
  // its fields reach the running settings. The running picture size stands for the record's, which the
  // update does not take.
  auto checked = std::make_unique<EncoderSettings>(*settings);
  checked->def_horizontal_size = format.Width;
  checked->def_vertical_size = format.Height;
  SnapOneSegFrameRate(checked.get());
  if (h264OutVideoChkSettings(h->callbacks->get_rc, checked.get(), 0) == TV_RESULT_ERROR)
    return TV_RESULT_ERROR;
  auto incoming = std::make_unique<WorkingSettings>(*running);
  TranslateSettings(checked.get(), incoming.get());
  WorkingSettings& r = *running;
  const WorkingSettings& n = *incoming;
  r.EntropyMode = n.EntropyMode;
  {
    // The rate-control block, without its multipass state and the first-QP word.
    RateControlSettings kept = r.rc;
    RateControlSettings asked = r.rc;
    h->encoder->GetAskedRates(&asked);
    r.rc = n.rc;
    r.rc.FirstQP = kept.FirstQP;
    r.rc.QuantSpecial = kept.QuantSpecial;
    r.rc.Pass = kept.Pass;
    std::memcpy(r.rc.StatFile, kept.StatFile, sizeof(kept.StatFile));
    r.rc.StatInputBuffer = kept.StatInputBuffer;
    r.rc.StatInputSize = kept.StatInputSize;
    r.rc.StatOutputBuffer = kept.StatOutputBuffer;
    r.rc.StatOutputSize = kept.StatOutputSize;
    r.rc.StatRecordCount = kept.StatRecordCount;
    r.rc.StatFirstRecord = kept.StatFirstRecord;
    r.rc.StatRecordLimit = kept.StatRecordLimit;
    r.rc.UpdateStatFile = kept.UpdateStatFile;
    // The buffer in force carries on into other rates; the rates the host asked before keep it as it is.
    if (!(r.rc == asked)) KeepBufferDuration(kept, &r.rc, r.cpbSizeScale, r.Profile, r.Level, *h->callbacks);
  }
  r.motion = n.motion;
  r.modes = n.modes;
  r.deblock = n.deblock;
  r.decision = n.decision;
  r.video = n.video;
  r.PixelRangeConversion = n.PixelRangeConversion;
  r.DeinterlaceSource = n.DeinterlaceSource;
  r.PicNumOffset = n.PicNumOffset;
  r.timestampTicks = n.timestampTicks;
  r.dropFrameTimecode = n.dropFrameTimecode;

  if (r.writeSettingsInfo != 0 && h->module == nullptr) {
    if (LoadConfigModule(&h->module, &h->moduleEntry) != 0) {
      h->callbacks->dbg_printf(h, 1, "Config library failed.");
      r.writeSettingsInfo = 0;
    } else {
      EncoderSettings reverse;
      std::memset(&reverse, 0, sizeof(reverse));
      ReverseTranslateSettings(&r, &reverse);
      reverse.def_horizontal_size = format.Width;
      reverse.def_vertical_size = format.Height;
      if (PassParamSet(h, reverse) == ParamSetResult::kNoMemory) return TV_RESULT_ERROR;
    }
  }
  TellNextSequenceIntraBits(h, r, format);
  return h->encoder->UpdateSettings(&r, &format) != 0 ? TV_RESULT_ERROR : TV_RESULT_OK;
}

extern "C" TV_API uint32_t h264OutVideoGetMaxBitrate(void) {
  return 0;
}

extern "C" TV_API uint32_t h264OutVideoGetVBVState(EncoderHandle* h) {
  if (h == nullptr || h->encoder == nullptr) return TV_VBV_STATE_NONE;
  EncoderStatistics statistics{};
  h->encoder->GetStatistics(&statistics);
  return statistics.cpbFullnessEnd;
}

extern "C" TV_API int32_t h264OutVideoGetParSets(void* /*unused*/, EncoderSettings* settings, uint8_t* buffer,
                                                 int32_t* size) {
  if (settings == nullptr || size == nullptr) return TV_RESULT_ERROR;
  // The record is checked on a copy first, so that what is written is what an encoder would accept.
  SnapOneSegFrameRate(settings);
  EncoderSettings checked = *settings;
  if (h264OutVideoChkSettings(nullptr, &checked, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL) ==
      TV_RESULT_ERROR) {
    return TV_RESULT_ERROR;
  }
  // The short-lived object needs no session: it is built directly, whatever the session factories say.
  IAVCEncoder* encoder = CreateVideoEncoderAVC(StandardMalloc, StandardFree, nullptr);
  if (encoder == nullptr) return TV_RESULT_ERROR;
  auto working = std::make_unique<WorkingSettings>();
  PictureFormat format{};
  encoder->DefaultSettings(working.get(), &format);
  format.Width = checked.def_horizontal_size;
  format.Height = checked.def_vertical_size;
  TranslateSettings(&checked, working.get());
  int result = TV_RESULT_ERROR;
  if (encoder->ApplySettings(working.get(), &format) == 0 && encoder->GetParSets(buffer, size) == 0) {
    result = TV_RESULT_OK;
  }
  DestroyEncoderInstance(&encoder);
  return result;
}

namespace {

struct DefaultsContext {
  TvGetRcFunc getRc;
};

bool FillDefaultsForHeaders(void* context, int32_t presetCode, uint32_t width, uint32_t height,
                            uint32_t pictureStructure, double frameRate, EncoderSettings* settings) {
  const auto* c = static_cast<const DefaultsContext*>(context);
  h264OutVideoDefaultSettings(static_cast<uint32_t>(presetCode), static_cast<int32_t>(width),
                              static_cast<int32_t>(height), static_cast<int32_t>(pictureStructure), c->getRc,
                              settings, nullptr, frameRate);
  return true;
}

int32_t GetEncoderInfo(uint32_t infoId, void* out) {
  if (out == nullptr || infoId < 1 || infoId > 5) return 1;
  switch (infoId) {
    case TV_INFO_PRODUCT:
      std::memcpy(out, kProductString, sizeof(kProductString) - 1);
      break;
    case TV_INFO_VALUE_4: {
      const uint32_t value = 4;
      std::memcpy(out, &value, sizeof(value));
      break;
    }
    case TV_INFO_VALUE_1: {
      const uint32_t value = 1;
      std::memcpy(out, &value, sizeof(value));
      break;
    }
    case TV_INFO_VERSION:
      std::memcpy(out, kVersionString, sizeof(kVersionString) - 1);
      break;
    default:
      std::memcpy(out, kPlatformTag, sizeof(kPlatformTag) - 1);
      break;
  }
  return 0;
}

}  // namespace

extern "C" TV_API int32_t h264OutVideoConfigureFromHeaders(TvGetRcFunc get_rc, uint8_t const* data,
                                                           uint32_t length, EncoderSettings* settings) {
  TvPrintFunc print = DefaultErrorPrinter;
  if (get_rc != nullptr) {
    if (auto host = reinterpret_cast<TvPrintFunc>(get_rc("err_printf")); host != nullptr) print = host;
  }
  if (data == nullptr || length == 0 || settings == nullptr) {
    print("H.264/AVC Error: Invalid parameters.");
    return TV_RESULT_ERROR;
  }
  DefaultsContext context{get_rc};
  return tvh::ConfigureFromHeaders(data, length, settings, print, FillDefaultsForHeaders, &context) == 0
             ? TV_RESULT_OK
             : TV_RESULT_ERROR;
}

extern "C" TV_API TvApiFunction h264OutVideoGetAPIExt(uint32_t functionId) {
  if (functionId == TV_API_EXT_ENCODER_INFO) return reinterpret_cast<TvApiFunction>(&GetEncoderInfo);
  return nullptr;
}
