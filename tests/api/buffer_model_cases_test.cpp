// Rate-controlled sessions at low rates and small buffers, through the public functions: whatever the
// validator lets through, the stream keeps the buffer model that it signals (Annex C), the session ends
// well and no buffer-model warning is printed. Each row is a setting that once broke its model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "encoder/buffer_check.h"
#include "support/clip.h"
#include "support/host.h"
#include "system/public_session.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh {
namespace {

struct BufferCase {
  const char* name;
  uint32_t preset;
  int width;  // 0: the preset's own format
  int height;
  int frames;
  void (*adjust)(EncoderSettings&);
  const char* validatorNote;  // a text the validator prints about the setting, or null
  int64_t minFirstUnitBits;   // the first access unit is at least this large (not coded at QP 51)
};

constexpr BufferCase kCases[] = {
    // The format's SEI units take more than the rate, and its 17-bit initial delay cannot carry the
    // start fullness of its large buffer.
    {"LongGop420FarBelowItsSeiUnits", 80, 0, 0, 8, [](EncoderSettings& s) { s.max_bit_rate = 94148; }, "E165",
     0},
    // A target equal to the start fullness was asked of every picture in full: QP 51 from the start.
    {"CbrTargetAtTheStartFullness", TV_PRESET_HIGH, 352, 288, 25,
     [](EncoderSettings& s) {
       s.bit_rate_mode = TV_RATE_CBR;
       s.bit_rate = s.max_bit_rate = 100000;
       s.vbv_buffer_fullness_trg = s.vbv_buffer_fullness;
     },
     nullptr, 16000},
    // A stream that signals no HRD kept a buffer of no size and no rate: every picture at QP 51.
    {"CbrWithoutSignalledHrdParameters", 132, 0, 0, 3, nullptr, nullptr, 50000},
};

void PrintTo(const BufferCase& c, std::ostream* os) {
  *os << c.name;
}

class BufferModelCases : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BufferModelCases, TheStreamKeepsTheBufferItSignals) {
  const BufferCase& c = GetParam();
  test::TestHost host;
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  ASSERT_NE(h264OutVideoDefaultSettings(c.preset, c.width, c.height, TV_PICTURE_DEFAULT, host.getRc(), &s,
                                        nullptr, 0.0),
            TV_RESULT_ERROR);
  if (c.adjust != nullptr) c.adjust(s);
  ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST), TV_RESULT_ERROR);
  if (c.validatorNote != nullptr) {
    EXPECT_TRUE(host.Saw(test::MessageKind::kError, c.validatorNote));
  }

  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  ASSERT_NE(handle, nullptr);
  test::MemoryOutputStream output;
  ASSERT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
  test::ClipSpec clip;
  clip.width = s.def_horizontal_size;
  clip.height = s.def_vertical_size;
  clip.bitDepth = s.bit_depth_luma;
  clip.chroma = test::ClipChroma(s.chroma_format);
  clip.noise = 12;
  for (int n = 0; n < c.frames; ++n) {
    const test::Picture picture = test::GenerateFrame(clip, n);
    std::vector<uint8_t> bytes = test::PackPlanar(picture);
    const uint32_t lineSize = static_cast<uint32_t>(clip.width * (clip.bitDepth > 8 ? 2 : 1));
    ASSERT_EQ(h264OutVideoPutFrame(handle, bytes.data(), lineSize, static_cast<uint32_t>(clip.width),
                                   static_cast<uint32_t>(clip.height),
                                   test::PlanarFourcc(s.chroma_format, s.bit_depth_luma), 0, nullptr),
              TV_RESULT_OK)
        << "frame " << n;
  }
  EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
  h264OutVideoFree(handle);

  EXPECT_FALSE(host.Saw(test::MessageKind::kWarning, "buffer model"));
  const testing::BufferCheck check = testing::CheckBuffer(output.bytes());
  // A field is an access unit of its own.
  ASSERT_EQ(check.accessUnits, s.interlace_mode == TV_PICTURE_INTERLACED ? 2 * c.frames : c.frames);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  EXPECT_GE(check.unitBits[0], c.minFirstUnitBits);
}

INSTANTIATE_TEST_SUITE_P(Rows, BufferModelCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh
