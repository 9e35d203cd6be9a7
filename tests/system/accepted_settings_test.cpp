// Settings that the validator accepts, alone or adjusted, and what their sessions must give: calls that
// return, a stream of the size the host put in (or the size the validator announced), and pictures equal
// to the reconstruction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "encoder/buffer_check.h"
#include "public_session.h"
#include "support/decoder.h"
#include "support/host.h"

namespace tvh::test {
namespace {

// Runs `body` on a thread of its own. A body still running after `seconds` has hung: the test binary
// stops with a failure at once instead of waiting for it for ever.
template <typename Body>
void WithinSeconds(int seconds, const std::string& what, Body body) {
  std::packaged_task<void()> task(std::move(body));
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::timeout) {
    ADD_FAILURE() << what << ": no return within " << seconds << " s";
    std::fflush(stdout);
    std::_Exit(1);
  }
  worker.join();
  done.get();
}

// How the host drives a session beyond its settings.
struct Drive {
  int frames = 1;
  int hostWidth = 0;  // the size of the frames put in; 0: the size of the checked settings
  int hostHeight = 0;
  int flushAfter = 0;           // frames before an end of input in the middle; 0: none
  size_t failOutputBeyond = 0;  // the output refuses the bytes beyond this many; 0: never
};

struct DriveResult {
  std::vector<int32_t> puts;  // the result of every PutFrameV
  int32_t flush = -1;
  int32_t done = -1;
  std::vector<Picture> reconstructions;  // the delivered ones
  std::vector<uint8_t> stream;
};

DriveResult RunDrive(const EncoderSettings& settings, const SessionShape& shape, const Drive& drive,
                     TvGetRcFunc getRc, MemoryOutputStream& output) {
  DriveResult result;
  if (drive.failOutputBeyond != 0) output.FailRequestsBeyond(drive.failOutputBeyond);
  EncoderHandle* handle = h264OutVideoNew(getRc, &settings);
  if (handle == nullptr) return result;
  if (h264OutVideoInit(handle, output.stream(), 0, nullptr) != TV_RESULT_OK) {
    h264OutVideoFree(handle);
    return result;
  }
  const int width = settings.def_horizontal_size, height = settings.def_vertical_size;
  ClipSpec clip = SessionClip(settings, shape);
  clip.width = drive.hostWidth != 0 ? drive.hostWidth : width;
  clip.height = drive.hostHeight != 0 ? drive.hostHeight : height;
  std::vector<std::unique_ptr<PreviewSlot>> slots;
  for (int i = 0; i < drive.frames; ++i) {
    if (drive.flushAfter != 0 && i == drive.flushAfter) result.flush = h264OutVideoFlush(handle, 0);
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
    InputFrame frame{};
    frame.width = static_cast<uint32_t>(clip.width);
    frame.height = static_cast<uint32_t>(clip.height);
    frame.fourcc = PlanarFourcc(shape.chroma, shape.bitDepth);
    frame.plane0 = bytes.data();
    frame.lineSize0 = static_cast<uint32_t>(clip.width);
    slots.push_back(std::make_unique<PreviewSlot>(width, height, shape.bitDepth, shape.chroma));
    void* pointers[1] = {&slots.back()->frame};
    result.puts.push_back(h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_RECON_PREVIEW, pointers));
  }
  result.done = h264OutVideoDone(handle, 0);
  h264OutVideoFree(handle);
  for (const auto& slot : slots) {
    if (slot->delivered()) result.reconstructions.push_back(slot->Unpack());
  }
  result.stream = output.bytes();
  return result;
}

// Empty when the stream decodes, strictly, to `frames` pictures equal to the reconstructions.
std::string DecodesToReconstruction(const DriveResult& run, size_t frames) {
  if (!DecoderAvailable()) return "";
  const DecodedStream decoded = DecodeAnnexB(run.stream);
  if (!decoded.ok) return "decoder: " + decoded.error;
  if (run.reconstructions.size() != frames)
    return std::to_string(run.reconstructions.size()) + " reconstructions for " + std::to_string(frames);
  if (decoded.pictures.size() != frames)
    return std::to_string(decoded.pictures.size()) + " pictures decoded for " + std::to_string(frames);
  for (size_t i = 0; i < frames; ++i) {
    const std::string difference = ComparePictures(run.reconstructions[i], decoded.pictures[i]);
    if (!difference.empty()) return "picture " + std::to_string(i) + ": " + difference;
  }
  return "";
}

// Without detached threads the host's PutFrameV returns once the encoder is done with the frame it
// decided; with no B pictures that is every frame. The validator keeps B pictures (by detaching the
// threads), scene detection and parallel pictures away from this mode.
TEST(AcceptedSettings, AnAttachedQueueReturnsFromEveryCall) {
  struct Row {
    const char* name;
    int width, height, structure, threads, idrInterval, reorderingDelay;
    Drive drive;
  };
  const Row rows[] = {
      {"16x16, one frame", 16, 16, TV_PICTURE_PROGRESSIVE, 1, 4, 1, {1}},
      {"16x16, seven frames, eight threads", 16, 16, TV_PICTURE_PROGRESSIVE, 8, 4, 1, {7}},
      {"intra only", 64, 48, TV_PICTURE_PROGRESSIVE, 2, 1, 1, {4}},
      {"fields", 352, 320, TV_PICTURE_INTERLACED, 4, 4, 1, {3}},
      {"MBAFF", 352, 320, TV_PICTURE_MBAFF, 1, 4, 1, {3}},
      {"B pictures asked for, MBAFF", 352, 320, TV_PICTURE_MBAFF, 3, 8, 4, {6}},
      {"a flush in the middle", 64, 48, TV_PICTURE_PROGRESSIVE, 2, 4, 1, {5, 0, 0, 2}},
      {"output fails", 64, 48, TV_PICTURE_PROGRESSIVE, 2, 4, 1, {5, 0, 0, 0, 100}},
  };
  for (const Row& r : rows) {
    WithinSeconds(60, r.name, [&r] {
      SCOPED_TRACE(r.name);
      TestHost host;
      MemoryOutputStream output(1 << 20);
      SessionShape shape;
      shape.width = r.width;
      shape.height = r.height;
      shape.structure = r.structure;
      shape.threads = r.threads;
      shape.idrInterval = r.idrInterval;
      shape.reorderingDelay = r.reorderingDelay;
      EncoderSettings settings = SettingsFor(shape, host.getRc());
      settings.detach_thread = 0;
      ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), TV_RESULT_ERROR);
      ASSERT_EQ(settings.detach_thread, r.reorderingDelay > 1 ? 1 : 0);
      ASSERT_EQ(settings.interlace_mode, r.structure);
      const DriveResult run = RunDrive(settings, shape, r.drive, host.getRc(), output);
      if (r.drive.failOutputBeyond != 0) {
        // Once the output has failed, every later frame is refused and the end reports the failure.
        ASSERT_FALSE(run.puts.empty());
        EXPECT_EQ(run.puts.back(), TV_RESULT_ERROR);
        EXPECT_NE(run.done, TV_RESULT_OK);
        return;
      }
      ASSERT_EQ(run.puts, std::vector<int32_t>(static_cast<size_t>(r.drive.frames), TV_RESULT_OK));
      if (r.drive.flushAfter != 0) {
        EXPECT_EQ(run.flush, TV_RESULT_OK);
      }
      EXPECT_EQ(run.done, TV_RESULT_OK);
      EXPECT_EQ(DecodesToReconstruction(run, static_cast<size_t>(r.drive.frames)), "");
    });
  }
}

// A height that the stream's crop rectangle cannot give exactly is rounded down by the validator with a
// notice, like an odd one, and the stream then holds that many lines of the host's frames. Vertical crop
// units (H.264 7.4.2.1.1): 4:2:0 crops by 2 lines in frames and by 4 in fields and MBAFF frames, 4:2:2 by
// 1 and 2.
TEST(AcceptedSettings, AHeightTheCropCannotSignalIsRoundedDown) {
  struct Row {
    int chroma, structure, width, height;
    int codedHeight, codedStructure;  // after the check
  };
  const Row rows[] = {
      {TV_CHROMA_420, TV_PICTURE_INTERLACED, 720, 578, 576, TV_PICTURE_INTERLACED},
      {TV_CHROMA_420, TV_PICTURE_MBAFF, 720, 578, 576, TV_PICTURE_MBAFF},
      {TV_CHROMA_420, TV_PICTURE_MBAFF, 352, 322, 320, TV_PICTURE_MBAFF},
      // Rounded to 352x288 a picture is too small for fields, and goes progressive as such a one does.
      {TV_CHROMA_420, TV_PICTURE_INTERLACED, 352, 290, 288, TV_PICTURE_PROGRESSIVE},
      {TV_CHROMA_420, TV_PICTURE_PROGRESSIVE, 352, 290, 290, TV_PICTURE_PROGRESSIVE},
      {TV_CHROMA_422, TV_PICTURE_INTERLACED, 352, 290, 290, TV_PICTURE_INTERLACED},
      {TV_CHROMA_422, TV_PICTURE_MBAFF, 352, 290, 290, TV_PICTURE_MBAFF},
      {TV_CHROMA_422, TV_PICTURE_PROGRESSIVE, 64, 42, 42, TV_PICTURE_PROGRESSIVE},
  };
  for (const Row& r : rows) {
    const std::string name = std::string(r.chroma == TV_CHROMA_420 ? "4:2:0 " : "4:2:2 ") +
                             (r.structure == TV_PICTURE_PROGRESSIVE ? "frames "
                              : r.structure == TV_PICTURE_MBAFF     ? "MBAFF "
                                                                    : "fields ") +
                             std::to_string(r.width) + "x" + std::to_string(r.height);
    WithinSeconds(120, name, [&r, &name] {
      SCOPED_TRACE(name);
      TestHost host;
      MemoryOutputStream output(1 << 21);
      SessionShape shape;
      shape.width = r.width;
      shape.height = r.height;
      shape.chroma = r.chroma;
      shape.structure = r.structure;
      int32_t checked = -1;
      const EncoderSettings settings = SettingsFor(shape, host.getRc(), &checked);
      ASSERT_NE(checked, TV_RESULT_ERROR);
      EXPECT_EQ(settings.def_horizontal_size, r.width);
      EXPECT_EQ(settings.def_vertical_size, r.codedHeight);
      EXPECT_EQ(settings.interlace_mode, r.codedStructure);
      EXPECT_EQ(host.Saw(MessageKind::kInformation, "Provided resolution is not allowed. Adjusted to " +
                                                        std::to_string(r.width) + "x" +
                                                        std::to_string(r.codedHeight)),
                r.codedHeight != r.height);
      Drive drive;
      drive.frames = 2;
      drive.hostWidth = r.width;
      drive.hostHeight = r.height;
      const DriveResult run = RunDrive(settings, shape, drive, host.getRc(), output);
      ASSERT_EQ(run.puts, std::vector<int32_t>(2, TV_RESULT_OK));
      EXPECT_EQ(run.done, TV_RESULT_OK);
      EXPECT_EQ(DecodesToReconstruction(run, 2), "");
    });
  }
}

// The initial buffer fullness holds at least one frame period at the maximum rate, so that the first
// access unit can be in the buffer by its removal time. The preset's fullness of 10 means 10 percent left
// empty; read as 10 ticks of 90 kHz it is far too little, and is raised with a message (refused without
// the adjust flag). In percent and in bits the field is the part left empty, so its upper end is the one
// that is lowered.
TEST(AcceptedSettings, AnInitialBufferFullnessHoldsTheFirstPicture) {
  struct Row {
    const char* name;
    int mode, units, fullness;
    int checkedFullness;  // with the adjust flag
  };
  // 352x288 at 25 fps, 6 Mbit/s on average and at most 8 (CBR: 6), a buffer of 8,000,000 bits: one frame
  // period is 3600 ticks, 320,000 bits (240,000 in CBR), 4 percent (3 in CBR).
  const Row rows[] = {
      {"VBR, ticks, the preset's 10", TV_RATE_VBR, 2, 10, 3600},
      {"CBR, ticks, the preset's 10", TV_RATE_CBR, 2, 10, 3600},
      {"QP model, ticks, 1800", TV_RATE_QP_MODEL, 2, 1800, 3600},
      {"VBR, ticks, 14400 kept", TV_RATE_VBR, 2, 14400, 14400},
      {"QP model, percent, all empty", TV_RATE_QP_MODEL, 0, 100, 96},
      {"CBR, percent, all empty", TV_RATE_CBR, 0, 100, 97},
      {"VBR, bits, all empty", TV_RATE_VBR, 1, 8000000, 8000000 - 320000},
      {"CBR, bits, 10 kept", TV_RATE_CBR, 1, 10, 10},
  };
  for (const Row& r : rows) {
    WithinSeconds(120, r.name, [&r] {
      SCOPED_TRACE(r.name);
      TestHost host;
      MemoryOutputStream output(1 << 21);
      SessionShape shape;
      shape.width = 352;
      shape.height = 288;
      EncoderSettings settings;
      std::memset(&settings, 0, sizeof(settings));
      h264OutVideoDefaultSettings(TV_PRESET_HIGH, 352, 288, TV_PICTURE_PROGRESSIVE, host.getRc(), &settings,
                                  nullptr, 25.0);
      settings.bit_rate_mode = r.mode;
      if (r.units != 0) settings.bit_rate_buffer_size *= 8;  // bytes to bits
      settings.vbv_buffer_units = r.units;
      settings.vbv_buffer_fullness = r.fullness;
      const bool adjusted = r.checkedFullness != r.fullness;
      EncoderSettings unadjusted = settings;
      EXPECT_EQ(h264OutVideoChkSettings(host.getRc(), &unadjusted, 0),
                adjusted ? TV_RESULT_ERROR : TV_RESULT_OK);
      EXPECT_EQ(host.Saw(MessageKind::kError, "E30(incorrect value " + std::to_string(r.fullness) + ")"),
                adjusted);
      ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), TV_RESULT_ERROR);
      EXPECT_EQ(settings.vbv_buffer_fullness, r.checkedFullness);
      ASSERT_EQ(settings.bit_rate_buffer_size, r.units == 0 ? 1000000 : 8000000);  // bytes in percent units

      Drive drive;
      drive.frames = 4;
      const DriveResult run = RunDrive(settings, shape, drive, host.getRc(), output);
      ASSERT_EQ(run.puts, std::vector<int32_t>(4, TV_RESULT_OK));
      EXPECT_EQ(run.done, TV_RESULT_OK);
      EXPECT_EQ(DecodesToReconstruction(run, 4), "");
      const tvh::testing::BufferCheck buffer = tvh::testing::CheckBuffer(run.stream);
      EXPECT_TRUE(buffer.hrd);
      EXPECT_EQ(buffer.faults.empty() ? "" : buffer.faults.front(), "");
    });
  }
}

}  // namespace
}  // namespace tvh::test
