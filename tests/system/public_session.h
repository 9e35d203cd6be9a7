// Constant-QP sessions through the public functions alone: settings from a preset, frames of a synthetic
// clip in one buffer, the reconstructed (or source) picture of every frame through a preview record.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "support/clip.h"
#include "support/host.h"
#include "support/picture.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {

struct SessionShape {
  int width = 64;
  int height = 48;
  int chroma = TV_CHROMA_420;
  int bitDepth = 8;
  int frames = 5;
  int idrInterval = 4;      // 1: intra only
  int reorderingDelay = 1;  // B pictures between anchors, plus one
  int qpI = 24;
  int qpP = 26;
  int qpB = 28;
  int entropy = TV_ENTROPY_CABAC;
  int slices = 1;
  int threads = 1;
  int references = 1;
  int structure = TV_PICTURE_PROGRESSIVE;  // TV_PICTURE_*
  uint32_t seed = 1;
};

inline ChromaFormat ClipChroma(int chroma) {
  return chroma == TV_CHROMA_444   ? ChromaFormat::k444
         : chroma == TV_CHROMA_422 ? ChromaFormat::k422
                                   : ChromaFormat::k420;
}

inline uint32_t PlanarFourcc(int chroma, int bitDepth) {
  if (chroma == TV_CHROMA_444) return bitDepth > 8 ? TV_FOURCC_X4(bitDepth) : TV_FOURCC_I444;
  if (bitDepth > 8) return chroma == TV_CHROMA_422 ? TV_FOURCC_X2(bitDepth) : TV_FOURCC_X0(bitDepth);
  return chroma == TV_CHROMA_422 ? TV_FOURCC_I422 : TV_FOURCC_I420;
}

// The settings of the shape: the preset of its format, then the shape's fields, checked with adjustment.
// `checked` receives the check's result.
inline EncoderSettings SettingsFor(const SessionShape& s, TvGetRcFunc getRc, int32_t* checked = nullptr) {
  EncoderSettings settings;
  std::memset(&settings, 0, sizeof(settings));
  const uint32_t preset = s.chroma == TV_CHROMA_422 ? TV_PRESET_HIGH422
                          : s.bitDepth > 8          ? TV_PRESET_HIGH10
                                                    : TV_PRESET_HIGH;
  h264OutVideoDefaultSettings(preset, s.width, s.height, s.structure, getRc, &settings, nullptr, 25.0);
  settings.interlace_mode = s.structure;
  settings.bit_rate_mode = TV_RATE_CONST_QP;
  settings.quant_pI = s.qpI;
  settings.quant_pP = s.qpP;
  settings.quant_pB = s.qpB;
  settings.idr_interval = s.idrInterval;
  settings.reordering_delay = s.reorderingDelay;
  settings.entropy_coding_mode = s.entropy;
  settings.slice_arg = s.slices;
  settings.num_threads = s.threads;
  settings.num_reference_frames = s.references;
  settings.bit_depth_luma = settings.bit_depth_chroma = s.bitDepth;
  settings.chroma_format = s.chroma;
  const int32_t result = h264OutVideoChkSettings(getRc, &settings, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL);
  if (checked != nullptr) *checked = result;
  return settings;
}

// A planar picture in one host buffer, and back.
inline std::vector<uint8_t> PackPlanar(const Picture& p) {
  std::vector<uint8_t> bytes;
  for (int c = 0; c < p.planeCount(); ++c) {
    const Plane& plane = p.planes[c];
    for (int y = 0; y < plane.height; ++y) {
      const uint8_t* row = plane.Row(y);
      bytes.insert(bytes.end(), row, row + plane.width * plane.bytesPerSample);
    }
  }
  return bytes;
}

// The host's frame over packed planar samples (PackPlanar's layout): the first plane's line gives the
// rest, as a frame in one buffer does.
inline InputFrame PlanarFrame(std::vector<uint8_t>& bytes, int width, int height, int chroma, int bitDepth) {
  InputFrame frame{};
  frame.width = static_cast<uint32_t>(width);
  frame.height = static_cast<uint32_t>(height);
  frame.fourcc = PlanarFourcc(chroma, bitDepth);
  frame.plane0 = bytes.data();
  frame.lineSize0 = static_cast<uint32_t>(width * (bitDepth > 8 ? 2 : 1));
  return frame;
}

// A preview record with its own planar buffer; Unpack gives the picture it received.
struct PreviewSlot {
  PreviewFrame frame{};
  std::vector<uint8_t> samples;
  Picture shape;

  PreviewSlot(int width, int height, int bitDepth, int chroma) {
    shape.Allocate(width, height, bitDepth, ClipChroma(chroma));
    samples.assign(PackPlanar(shape).size(), 0);
    frame.width = static_cast<uint32_t>(width);
    frame.height = static_cast<uint32_t>(height);
    frame.fourcc = PlanarFourcc(chroma, bitDepth);
    uint8_t* at = samples.data();
    for (int c = 0; c < 3; ++c) {
      const Plane& plane = shape.planes[c];
      frame.planes[c] = at;
      if (c < 3) frame.lineSizes[c] = static_cast<uint32_t>(plane.width * plane.bytesPerSample);
      at += static_cast<size_t>(plane.width) * plane.bytesPerSample * plane.height;
    }
  }
  bool delivered() const { return (frame.status & TV_PREVIEW_DELIVERED) == TV_PREVIEW_DELIVERED; }
  Picture Unpack() const {
    Picture p = shape;
    const uint8_t* at = samples.data();
    for (int c = 0; c < p.planeCount(); ++c) {
      Plane& plane = p.planes[c];
      const size_t row = static_cast<size_t>(plane.width) * plane.bytesPerSample;
      for (int y = 0; y < plane.height; ++y, at += row) std::memcpy(plane.Row(y), at, row);
    }
    return p;
  }
};

struct SessionRun {
  bool created = false;
  int32_t init = -1;
  int32_t firstPutFailure = TV_RESULT_OK;  // the first result of PutFrameV that was not 0
  int framesAccepted = 0;
  int32_t betweenFailure = TV_RESULT_OK;  // the first result of a call between frames that was not 0
  int32_t done = -1;
  std::vector<Picture> reconstructions;  // display order; only the delivered ones
  int previewsMissing = 0;
};

// The synthetic clip a session codes by default: the settings' size, the shape's format, light noise.
inline ClipSpec SessionClip(const EncoderSettings& settings, const SessionShape& shape) {
  ClipSpec clip;
  clip.width = settings.def_horizontal_size;
  clip.height = settings.def_vertical_size;
  clip.frames = shape.frames;
  clip.bitDepth = shape.bitDepth;
  clip.chroma = ClipChroma(shape.chroma);
  clip.seed = shape.seed;
  clip.noise = 3;
  clip.interlaced = shape.structure != TV_PICTURE_PROGRESSIVE;
  return clip;
}

// Calls of the host between frames: before frame `frame`, on the running instance; the result is the call's.
using BetweenFrames = std::function<int32_t(EncoderHandle* handle, int frame)>;

// Creates an instance, codes the frames of `clip` into `output` and finishes; `between`, when given, runs
// before each frame. Stops at the first failing call and frees the instance in every case.
inline SessionRun RunSession(const EncoderSettings& settings, const SessionShape& shape, const ClipSpec& clip,
                             TvGetRcFunc getRc, OutputStream* output, const BetweenFrames& between = {}) {
  SessionRun run;
  EncoderHandle* handle = h264OutVideoNew(getRc, &settings);
  run.created = handle != nullptr;
  if (handle == nullptr) return run;
  run.init = h264OutVideoInit(handle, output, 0, nullptr);
  if (run.init != TV_RESULT_OK) {
    h264OutVideoFree(handle);
    return run;
  }
  std::vector<std::unique_ptr<PreviewSlot>> slots;
  for (int i = 0; i < clip.frames; ++i) {
    if (between) {
      if (const int32_t result = between(handle, i); result != TV_RESULT_OK) {
        run.betweenFailure = result;
        break;
      }
    }
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
    InputFrame frame = PlanarFrame(bytes, clip.width, clip.height, shape.chroma, shape.bitDepth);
    slots.push_back(std::make_unique<PreviewSlot>(clip.width, clip.height, shape.bitDepth, shape.chroma));
    void* pointers[1] = {&slots.back()->frame};
    const int32_t put = h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_RECON_PREVIEW, pointers);
    if (put != TV_RESULT_OK) {
      run.firstPutFailure = put;
      break;
    }
    ++run.framesAccepted;
  }
  run.done = h264OutVideoDone(handle, 0);
  h264OutVideoFree(handle);
  for (const auto& slot : slots) {
    if (slot->delivered())
      run.reconstructions.push_back(slot->Unpack());
    else
      ++run.previewsMissing;
  }
  return run;
}

// Codes `shape.frames` frames of the session's default clip.
inline SessionRun RunSession(const EncoderSettings& settings, const SessionShape& shape, TvGetRcFunc getRc,
                             OutputStream* output, const BetweenFrames& between = {}) {
  return RunSession(settings, shape, SessionClip(settings, shape), getRc, output, between);
}

}  // namespace tvh::test
