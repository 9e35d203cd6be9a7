// Fuzz entry for what a host hands a session with its frames: a script of frames, each a raw picture, a
// chunk of compressed input in one of its three modes (mode 2 with a raw picture beside it) or a
// pre-coded access unit, goes through the public functions of one constant-QP session of small pictures,
// which then ends. The decoder module is bound in process.
//
// The script: one selector byte (bit 0 CAVLC instead of CABAC, bit 1 B pictures), then frames of one kind
// byte (its value modulo 5: 0 raw, 1 to 3 the compressed modes, 4 pre-coded), a length of two bytes, least
// significant first, and that many payload bytes (fewer at the end of the input).
#ifndef TV_TESTS_API_SESSION_INPUT_FUZZ_ENTRY_H
#define TV_TESTS_API_SESSION_INPUT_FUZZ_ENTRY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/handle.h"
#include "api/settings_record_fuzz_entry.h"
#include "reencode/decoder_module_fuzz_entry.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::fuzz {

inline constexpr int kSessionWidth = 64;
inline constexpr int kSessionHeight = 48;
inline constexpr size_t kMaxSessionFrames = 48;

// An output stream that keeps the bytes of the session.
struct KeptOutput {
  OutputStream stream{};  // first, so that the stream's address is the object's
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> chunk;

  KeptOutput() {
    stream.request = [](OutputStream* s, uint32_t size) -> uint8_t* {
      auto* self = reinterpret_cast<KeptOutput*>(s);
      self->chunk.resize(size);
      return self->chunk.data();
    };
    stream.confirm = [](OutputStream* s, uint32_t size) {
      auto* self = reinterpret_cast<KeptOutput*>(s);
      self->bytes.insert(self->bytes.end(), self->chunk.begin(),
                         self->chunk.begin() + std::min<size_t>(size, self->chunk.size()));
    };
    stream.usableSize = [](OutputStream*) { return int32_t{1 << 16}; };
    stream.sideRecord = [](OutputStream*, uint32_t, uint32_t, void*, uint32_t) { return int32_t{0}; };
  }
};

struct SessionInputRun {
  bool started = false;  // the session was created and started
  int frames = 0;        // frames handed over
  int refused = 0;       // frames whose call did not return TV_RESULT_OK
  int32_t done = TV_RESULT_ERROR;
  size_t outputBytes = 0;
};

inline SessionInputRun FeedSessionInput(const uint8_t* data, size_t size) {
  SessionInputRun run;
  if (size == 0) return run;
  const uint32_t selector = data[0];
  EncoderSettings settings;
  std::memset(&settings, 0, sizeof settings);
  h264OutVideoDefaultSettings(TV_PRESET_HIGH, kSessionWidth, kSessionHeight, TV_PICTURE_PROGRESSIVE,
                              QuietResources, &settings, nullptr, 25.0);
  settings.bit_rate_mode = TV_RATE_CONST_QP;
  settings.entropy_coding_mode = (selector & 1u) != 0 ? TV_ENTROPY_CAVLC : TV_ENTROPY_CABAC;
  settings.reordering_delay = (selector & 2u) != 0 ? 3 : 1;
  settings.num_threads = 1;
  if (h264OutVideoChkSettings(QuietResources, &settings, TV_CHECK_ADJUST) == TV_RESULT_ERROR) return run;
  EncoderHandle* handle = h264OutVideoNew(QuietResources, &settings);
  if (handle == nullptr) return run;
  handle->encoder->SetDecoderModuleHooks(InProcessDecoderModule());
  KeptOutput output;
  if (h264OutVideoInit(handle, &output.stream, 0, nullptr) != TV_RESULT_OK) {
    h264OutVideoFree(handle);
    return run;
  }
  run.started = true;

  std::vector<uint8_t> picture(kSessionWidth * kSessionHeight * 3 / 2);
  for (size_t at = 1; at < size && static_cast<size_t>(run.frames) < kMaxSessionFrames; ++run.frames) {
    const uint32_t kind = data[at] % 5u;
    const size_t declared = at + 2 < size ? data[at + 1] | (data[at + 2] << 8) : 0;
    at = std::min(at + 3, size);
    const size_t length = std::min(declared, size - at);
    // Each raw picture differs from the one before, so that inter prediction has something to find.
    for (size_t i = 0; i < picture.size(); ++i)
      picture[i] = static_cast<uint8_t>(i * 7 + i / kSessionWidth + 3 * run.frames);
    InputFrame frame{};
    if (kind == 0 || kind == 2) {
      frame.plane0 = picture.data();
      frame.lineSize0 = kSessionWidth;
      frame.width = kSessionWidth;
      frame.height = kSessionHeight;
      frame.fourcc = TV_FOURCC_I420;
    }
    CompressedInput input{static_cast<uint32_t>(run.frames), static_cast<uint32_t>(length),
                          const_cast<uint8_t*>(data + at)};
    AuxInfoBlock block{kind == 4 ? TV_AUX_KIND_PRECODED_UNIT : (kind << 16) | TV_AUX_KIND_COMPRESSED_INPUT, 0,
                       &input, nullptr};
    void* pointers[1] = {&block};
    const int32_t result = kind == 0 ? h264OutVideoPutFrameV(handle, &frame, 0, nullptr)
                                     : h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_AUX_INFO, pointers);
    if (result != TV_RESULT_OK) ++run.refused;
    at += length;
  }
  run.done = h264OutVideoDone(handle, 0);
  h264OutVideoFree(handle);
  run.outputBytes = output.bytes.size();
  return run;
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_API_SESSION_INPUT_FUZZ_ENTRY_H
