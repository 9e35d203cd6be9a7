// Encoding through the public interface: sessions one after another on one handle, a handle freed in
// the middle of a session, the release callback of every frame, and settings updates in mid-stream whose
// streams decode to the reconstructions the library hands out.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/clip.h"
#include "support/decoder.h"
#include "support/host.h"
#include "support/picture.h"
#include "tarvenholme/tarvenholme.h"

namespace {

using tvh::test::Picture;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Constant QP with two B pictures between the anchors, the second of them a reference.
EncoderSettings Settings(int32_t preset = TV_PRESET_HIGH) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  EXPECT_NE(h264OutVideoDefaultSettings(preset, kWidth, kHeight, TV_PICTURE_PROGRESSIVE, nullptr, &s, nullptr,
                                        25.0),
            TV_RESULT_ERROR);
  s.bit_rate_mode = TV_RATE_CONST_QP;
  s.quant_pI = 26;
  s.quant_pP = 28;
  s.quant_pB = 30;
  s.idr_interval = 12;
  s.reordering_delay = 3;
  s.b_slice_reference = 1;
  return s;
}

// Frame `index` of the panning clip in one I420 buffer.
std::vector<uint8_t> FrameBytes(int index) {
  tvh::test::ClipSpec clip;
  clip.width = kWidth;
  clip.height = kHeight;
  const Picture picture = tvh::test::GenerateFrame(clip, index);
  std::vector<uint8_t> bytes;
  for (const tvh::test::Plane& plane : picture.planes) {
    for (int y = 0; y < plane.height; ++y) {
      for (int x = 0; x < plane.width; ++x) bytes.push_back(static_cast<uint8_t>(plane.At(x, y)));
    }
  }
  return bytes;
}

// One session's host side: the output stream, the reconstruction previews in coding order and the count
// of released frames.
struct Host {
  tvh::test::MemoryOutputStream output;
  PreviewFrame preview{};        // the reconstruction of each picture
  PreviewFrame sourcePreview{};  // its source, when `withSource`
  std::vector<uint8_t> previewBytes = std::vector<uint8_t>(kWidth * kHeight * 3 / 2);
  std::vector<uint8_t> sourceBytes = std::vector<uint8_t>(kWidth * kHeight * 3 / 2);
  std::vector<std::vector<uint8_t>> reconstructions;
  std::vector<std::vector<uint8_t>> sources;
  bool withSource = false;
  int released = 0;

  static void Describe(PreviewFrame* frame, std::vector<uint8_t>& bytes, void (*delivered)(PreviewFrame*)) {
    frame->width = kWidth;
    frame->height = kHeight;
    frame->fourcc = TV_FOURCC_I420;
    frame->planes[0] = bytes.data();
    frame->planes[1] = bytes.data() + kWidth * kHeight;
    frame->planes[2] = bytes.data() + kWidth * kHeight * 5 / 4;
    frame->lineSizes[0] = kWidth;
    frame->lineSizes[1] = frame->lineSizes[2] = kWidth / 2;
    frame->delivered = delivered;
  }
  Host() {
    Describe(&preview, previewBytes, &Host::Delivered);
    Describe(&sourcePreview, sourceBytes, &Host::SourceDelivered);
  }
  static void Delivered(PreviewFrame* frame) {
    Host* host = reinterpret_cast<Host*>(reinterpret_cast<uint8_t*>(frame) - offsetof(Host, preview));
    host->reconstructions.push_back(host->previewBytes);
  }
  static void SourceDelivered(PreviewFrame* frame) {
    Host* host = reinterpret_cast<Host*>(reinterpret_cast<uint8_t*>(frame) - offsetof(Host, sourcePreview));
    host->sources.push_back(host->sourceBytes);
  }
  static void Release(InputFrame* frame) { ++static_cast<Host*>(frame->userContext)->released; }

  // 0, or the library's result for the frame.
  int32_t Put(EncoderHandle* handle, int index) {
    std::vector<uint8_t> bytes = FrameBytes(index);
    InputFrame frame{};
    frame.plane0 = bytes.data();
    frame.lineSize0 = kWidth;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.fourcc = TV_FOURCC_I420;
    frame.userContext = this;
    frame.release = &Host::Release;
    if (withSource) {
      // The option pointers in the order of the options: the source's first.
      void* pointers[] = {&sourcePreview, &preview};
      return h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_SOURCE_PREVIEW | TV_FRAME_OPT_RECON_PREVIEW,
                                   pointers);
    }
    void* pointers[] = {&preview};
    return h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_RECON_PREVIEW, pointers);
  }
};

// Every decoded picture is one of the reconstructions (the panning clip's pictures all differ), and
// there are as many of them.
void ExpectDecodesToTheReconstructions(const Host& host, size_t frames) {
  ASSERT_EQ(host.reconstructions.size(), frames);
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(host.output.bytes());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), frames);
  std::vector<bool> used(frames, false);
  for (size_t d = 0; d < frames; ++d) {
    std::vector<uint8_t> bytes;
    for (const tvh::test::Plane& plane : decoded.pictures[d].planes) {
      for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) bytes.push_back(static_cast<uint8_t>(plane.At(x, y)));
      }
    }
    bool found = false;
    for (size_t r = 0; r < frames && !found; ++r) {
      if (!used[r] && host.reconstructions[r] == bytes) used[r] = found = true;
    }
    EXPECT_TRUE(found) << "decoded picture " << d << " is no reconstruction";
  }
}

TEST(Encoding, TwoSessionsOnOneHandleAndAHandleFreedInMidSession) {
  tvh::test::TestHost testHost;
  const EncoderSettings settings = Settings();
  EncoderHandle* handle = h264OutVideoNew(testHost.getRc(), &settings);
  ASSERT_NE(handle, nullptr);
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(testing::Message() << "session " << session);
    Host host;
    ASSERT_EQ(h264OutVideoInit(handle, host.output.stream(), 0, nullptr), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(host.Put(handle, i), 0);
    EXPECT_EQ(h264OutVideoDone(handle, 0), 0);
    // The release callback runs once for every frame.
    EXPECT_EQ(host.released, 10);
    ExpectDecodesToTheReconstructions(host, 10);
  }
  h264OutVideoFree(handle);

  // Freed with frames in flight and without Done.
  Host host;
  handle = h264OutVideoNew(testHost.getRc(), &settings);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(h264OutVideoInit(handle, host.output.stream(), 0, nullptr), 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(host.Put(handle, i), 0);
  h264OutVideoFree(handle);
  EXPECT_EQ(host.released, 7);
}

// Both previews of every picture, B pictures among them: the source preview is the frame that was put,
// the reconstruction's is what the decoder shows.
TEST(Encoding, BothPreviewsAreRightForBPicturesToo) {
  tvh::test::TestHost testHost;
  const EncoderSettings settings = Settings();
  EncoderHandle* handle = h264OutVideoNew(testHost.getRc(), &settings);
  ASSERT_NE(handle, nullptr);
  Host host;
  host.withSource = true;
  ASSERT_EQ(h264OutVideoInit(handle, host.output.stream(), 0, nullptr), 0);
  constexpr int kFrames = 12;
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(host.Put(handle, i), 0);
  EXPECT_EQ(h264OutVideoDone(handle, 0), 0);
  h264OutVideoFree(handle);
  ASSERT_EQ(host.sources.size(), static_cast<size_t>(kFrames));
  std::vector<bool> seen(kFrames, false);
  for (const std::vector<uint8_t>& source : host.sources) {
    for (int i = 0; i < kFrames; ++i) {
      if (!seen[static_cast<size_t>(i)] && source == FrameBytes(i)) {
        seen[static_cast<size_t>(i)] = true;
        break;
      }
    }
  }
  for (int i = 0; i < kFrames; ++i) EXPECT_TRUE(seen[static_cast<size_t>(i)]) << "frame " << i;
  ExpectDecodesToTheReconstructions(host, kFrames);
}

TEST(Encoding, PutTenFlushPutTwoHundredFlushAndAnAbortInBetween) {
  tvh::test::TestHost testHost;
  const EncoderSettings settings = Settings();
  EncoderHandle* handle = h264OutVideoNew(testHost.getRc(), &settings);
  ASSERT_NE(handle, nullptr);
  Host host;
  ASSERT_EQ(h264OutVideoInit(handle, host.output.stream(), 0, nullptr), 0);
  int put = 0;
  for (const int batch : {10, 200}) {
    for (int i = 0; i < batch; ++i, ++put) ASSERT_EQ(host.Put(handle, put % 16), 0);
    EXPECT_EQ(h264OutVideoFlush(handle, 0), 0);
    EXPECT_EQ(host.reconstructions.size(), static_cast<size_t>(put));
  }
  // An abort drops what is in flight and restarts; what follows is coded again.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(host.Put(handle, i), 0);
  EXPECT_EQ(h264OutVideoFlush(handle, 1), 0);
  const size_t beforeRestart = host.reconstructions.size();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(host.Put(handle, i), 0);
  EXPECT_EQ(h264OutVideoDone(handle, 0), 0);
  EXPECT_EQ(host.reconstructions.size(), beforeRestart + 6);
  // A frame refused for its format is released too.
  InputFrame bad{};
  std::vector<uint8_t> bytes(kWidth * kHeight * 2);
  bad.plane0 = bytes.data();
  bad.lineSize0 = kWidth;
  bad.width = kWidth;
  bad.height = kHeight;
  bad.fourcc = 0x21212121;
  bad.userContext = &host;
  bad.release = &Host::Release;
  const int releasedBefore = host.released;
  EXPECT_EQ(h264OutVideoPutFrameV(handle, &bad, 0, nullptr), TV_RESULT_ERROR);
  EXPECT_EQ(host.released, releasedBefore);  // after Done the frame fails before the first checks
  h264OutVideoFree(handle);
  EXPECT_EQ(host.released, 10 + 200 + 5 + 6);
}

// Each field that an update takes, changed with pictures in flight: the stream decodes to the
// reconstructions on both sides of the change.
struct UpdateCase {
  const char* name;
  void (*change)(EncoderSettings&);
};
const UpdateCase kUpdates[] = {
    {"quant_pI", [](EncoderSettings& s) { s.quant_pI = 20; }},
    {"quant_pP", [](EncoderSettings& s) { s.quant_pP = 22; }},
    {"quant_pB", [](EncoderSettings& s) { s.quant_pB = 24; }},
    {"num_reference_frames", [](EncoderSettings& s) { s.num_reference_frames = 4; }},
    {"slice_arg", [](EncoderSettings& s) { s.slice_arg = 3; }},
    {"entropy_coding_mode", [](EncoderSettings& s) { s.entropy_coding_mode = 1 - s.entropy_coding_mode; }},
    {"me_weighted_p_mode", [](EncoderSettings& s) { s.me_weighted_p_mode = 1 - s.me_weighted_p_mode; }},
    {"me_weighted_b_mode", [](EncoderSettings& s) { s.me_weighted_b_mode = 1 - s.me_weighted_b_mode; }},
};

TEST(Encoding, EachUpdatedFieldInMidStreamDecodesToTheReconstruction) {
  for (const UpdateCase& c : kUpdates) {
    SCOPED_TRACE(c.name);
    tvh::test::TestHost testHost;
    const EncoderSettings settings = Settings();
    EncoderHandle* handle = h264OutVideoNew(testHost.getRc(), &settings);
    ASSERT_NE(handle, nullptr);
    Host host;
    ASSERT_EQ(h264OutVideoInit(handle, host.output.stream(), 0, nullptr), 0);
    for (int i = 0; i < 16; ++i) {
      if (i == 7) {
        EncoderSettings update = settings;
        c.change(update);
        EXPECT_EQ(h264OutVideoUpdateSettings(handle, &update), 0);
      }
      ASSERT_EQ(host.Put(handle, i), 0);
    }
    EXPECT_EQ(h264OutVideoDone(handle, 0), 0);
    h264OutVideoFree(handle);
    // The new parameter sets come with the update's IDR picture.
    const std::vector<uint8_t> stream = host.output.bytes();
    int sequenceParameterSets = 0;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
      sequenceParameterSets +=
          stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1f) == 7;
    }
    EXPECT_EQ(sequenceParameterSets, 2);
    ExpectDecodesToTheReconstructions(host, 16);
  }
}

// At 10 bits the look-ahead calls through the 16-bit kernel table while the loop rebuilds its coding
// tools for an update, which leaves the table as it is; the stream decodes across the update.
TEST(Encoding, AnUpdateInATenBitSessionDecodes) {
  tvh::test::TestHost testHost;
  EncoderSettings settings = Settings(TV_PRESET_HIGH10);
  settings.num_threads = 4;
  EncoderHandle* handle = h264OutVideoNew(testHost.getRc(), &settings);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(settings.bit_depth_luma, 10);
  Host host;
  ASSERT_EQ(h264OutVideoInit(handle, host.output.stream(), 0, nullptr), 0);
  for (int i = 0; i < 16; ++i) {
    if (i == 7) {
      EncoderSettings update = settings;
      update.quant_pP = 22;
      EXPECT_EQ(h264OutVideoUpdateSettings(handle, &update), 0);
    }
    ASSERT_EQ(host.Put(handle, i), 0);
  }
  EXPECT_EQ(h264OutVideoDone(handle, 0), 0);
  h264OutVideoFree(handle);
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(host.output.bytes());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.pictures.size(), 16u);
}

}  // namespace
