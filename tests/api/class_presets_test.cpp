// Every preset with a class codes a few frames at its own format through the public functions, and the
// independent decoder finds the promised profile, level, picture size and chroma format in the stream.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/preset_registry.h"
#include "support/clip.h"
#include "support/decoder.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh {
namespace {

// Runs each preset id below 136 that has a family through settings, encoder and decoder, and
// compares what the decoder reports with the settings the encoder was given. The output stream is
// a block of memory: the library asks for room in one fixed chunk, fills it, and on confirmation
// the filled part is appended to the collected bytes. Small translators turn the settings into the
// terms of the clip generator, the input frame and the decoder, so one record drives both the
// input and the expectations. A coding failure comes back as text, which decides whether decoding
// is still worthwhile.
struct MemoryStream {
  OutputStream base{};  // first: the library calls back with its address
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(1 << 16);

  // The callbacks receive nothing but the address of base, so the cast recovers the whole object
  // from it. This holds only while base stays the first member.
  static MemoryStream* Of(OutputStream* s) { return reinterpret_cast<MemoryStream*>(s); }
  MemoryStream() {
    base.request = [](OutputStream* s, uint32_t n) {
      // Null refuses a request above 65536 bytes. Every granted request gets the same chunk, so
      // its content has to be confirmed before the next request overwrites it.
      return n <= Of(s)->chunk.size() ? Of(s)->chunk.data() : nullptr;
    };
    base.confirm = [](OutputStream* s, uint32_t n) {
      // Takes the first n bytes of the chunk; n must not exceed the size granted by the request
      // before it.
      Of(s)->bytes.insert(Of(s)->bytes.end(), Of(s)->chunk.begin(), Of(s)->chunk.begin() + n);
    };
    base.usableSize = [](OutputStream* s) { return static_cast<int32_t>(Of(s)->chunk.size()); };
    base.sideRecord = [](OutputStream*, uint32_t, uint32_t, void*, uint32_t) { return 0; };
  }
};

// The results are profile_idc numbers as H.264 writes them into the sequence parameter set. A
// profile_id without a case of its own is expected as 66, Baseline.
int ProfileIdc(const EncoderSettings& s) {
  switch (s.profile_id) {
    case TV_PROFILE_MAIN:
      return 77;
    case TV_PROFILE_HIGH:
      return 100;
    case TV_PROFILE_HIGH10:
      return 110;
    case TV_PROFILE_HIGH422:
      return 122;
    default:
      return 66;
  }
}

// Every format other than 4:2:2 counts as 4:2:0. The clip and the check of the decoded picture
// both use this answer, so they cannot disagree.
test::ChromaFormat ChromaOf(const EncoderSettings& s) {
  return s.chroma_format == TV_CHROMA_422 ? test::ChromaFormat::k422 : test::ChromaFormat::k420;
}

uint32_t PlanarFourcc(const EncoderSettings& s) {
  const bool c422 = s.chroma_format == TV_CHROMA_422;
  // Above 8 bits the FourCC itself carries the depth: 10-bit 4:2:2 gives TV_FOURCC_X2(10).
  if (s.bit_depth_luma > 8) return c422 ? TV_FOURCC_X2(s.bit_depth_luma) : TV_FOURCC_X0(s.bit_depth_luma);
  return c422 ? TV_FOURCC_I422 : TV_FOURCC_I420;
}

// Codes three frames of a generated clip; the stream, or a reason why there is none.
std::string CodeThreeFrames(const EncoderSettings& settings, std::vector<uint8_t>* stream) {
  EncoderHandle* handle = h264OutVideoNew(nullptr, &settings);
  if (handle == nullptr) return "not created";
  // Has to outlive the session, which writes into it; both ways out from here free the handle
  // before this object goes.
  MemoryStream output;
  if (h264OutVideoInit(handle, &output.base, 0, nullptr) != TV_RESULT_OK) {
    h264OutVideoFree(handle);
    return "not started";
  }
  test::ClipSpec clip;
  clip.width = settings.def_horizontal_size;
  clip.height = settings.def_vertical_size;
  clip.bitDepth = settings.bit_depth_luma;
  clip.chroma = ChromaOf(settings);
  std::string failure;
  // A refused frame ends the loop, but the session is still finished and freed below.
  for (int n = 0; n < 3 && failure.empty(); ++n) {
    test::Picture picture = test::GenerateFrame(clip, n);
    InputFrame frame{};
    frame.width = static_cast<uint32_t>(clip.width);
    frame.height = static_cast<uint32_t>(clip.height);
    frame.fourcc = PlanarFourcc(settings);
    // The planes belong to picture, which dies at the end of this pass, so these pointers are good
    // for the one call only.
    frame.plane0 = picture.planes[0].bytes.data();
    frame.lineSize0 = static_cast<uint32_t>(picture.planes[0].stride);
    frame.plane1 = picture.planes[1].bytes.data();
    frame.lineSize1 = static_cast<uint32_t>(picture.planes[1].stride);
    frame.plane2 = picture.planes[2].bytes.data();
    frame.lineSize2 = static_cast<uint32_t>(picture.planes[2].stride);
    // Other results than TV_RESULT_ERROR do not stop the loop; a picture lost that way shows up
    // later in the count of decoded pictures.
    if (h264OutVideoPutFrameV(handle, &frame, 0, nullptr) == TV_RESULT_ERROR) failure = "frame refused";
  }
  // Done runs even after a refused frame, and the earlier reason is kept. The bytes are moved out
  // after it, so what Done still writes is included.
  if (h264OutVideoDone(handle, 0) != TV_RESULT_OK && failure.empty()) failure = "not finished";
  h264OutVideoFree(handle);
  *stream = std::move(output.bytes);
  return failure;
}

TEST(ClassPresets, EachCodesItsOwnFormatWithThePromisedProfileLevelSizeAndChroma) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  for (int id = 0; id < 136; ++id) {
    if (settings::FamilyOf(id) == settings::PresetFamily::kNone) continue;
    const auto table = settings::PresetFormatTable(id);
    // The first row of the preset's table stands for its format. A preset without a table is coded
    // at 1280x720 with the default structure.
    const int width = table.empty() ? 1280 : table[0].width();
    const int height = table.empty() ? 720 : table[0].height();
    const int structure = table.empty() ? TV_PICTURE_DEFAULT : table[0].structure();
    EncoderSettings s;
    std::memset(&s, 0, sizeof(s));
    const char* name = "";
    const int32_t filled = h264OutVideoDefaultSettings(static_cast<uint32_t>(id), width, height, structure,
                                                       nullptr, &s, &name, 0.0);
    ASSERT_NE(filled, TV_RESULT_ERROR) << "preset " << id;
    SCOPED_TRACE("preset " + std::to_string(id) + " \"" + name + "\" " +
                 std::to_string(s.def_horizontal_size) + "x" + std::to_string(s.def_vertical_size));
    std::vector<uint8_t> stream;
    const std::string failure = CodeThreeFrames(s, &stream);
    EXPECT_EQ(failure, "");
    // A session that did not start has written no pictures to decode. After a refused frame the
    // stream is decoded all the same.
    if (failure == "not started") continue;
    const test::DecodedStream decoded = test::DecodeAnnexB(stream);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pictures.size(), 3u) << stream.size() << " bytes";
    if (decoded.pictures.empty()) continue;
    EXPECT_EQ(decoded.profile, ProfileIdc(s));
    // Level 1b is expected as 9, whatever value TV_LEVEL_1B has; the other levels must match the
    // settings number for number.
    EXPECT_EQ(decoded.level, s.level_id == TV_LEVEL_1B ? 9 : s.level_id);
    EXPECT_EQ(decoded.pictures[0].width, s.def_horizontal_size);
    EXPECT_EQ(decoded.pictures[0].height, s.def_vertical_size);
    EXPECT_EQ(decoded.pictures[0].chroma, ChromaOf(s));
    EXPECT_EQ(decoded.pictures[0].bitDepth, s.bit_depth_luma);
  }
}

}  // namespace
}  // namespace tvh
