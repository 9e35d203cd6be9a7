// The settings translation and the settings file.
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "api/settings_translation.h"
#include "model/settings_file.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {
namespace {

// The preset supplies the fields that a test does not set itself. The check is not fatal, so a
// failing preset call is reported and the record is still returned.
EncoderSettings Record() {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  EXPECT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, nullptr, &s,
                                        nullptr, 25.0),
            TV_RESULT_ERROR);
  return s;
}

TEST(Translation, CodesMasksAndBuffers) {
  EncoderSettings s = Record();
  s.level_id = 0;
  s.profile_id = 2;
  s.vbv_buffer_units = 0;
  // The size grows eightfold on the way in and is capped: 200000000 would give 1600000000, CpbSize
  // holds 1000000000, and the reverse call returns 1000000000 / 8 = 125000000.
  s.bit_rate_buffer_size = 200000000;
  // An intra mask is inverted within 0x3FE: 0x3FE gives 0, and 2 gives 0x3FC, which comes back as
  // 2. The inter mask below does not follow that rule, since 0 stays 0.
  s.enable_intra_8x8 = 0x3FE;
  s.enable_intra_4x4 = 2;
  s.enable_inter_8x8 = 0;
  s.video_pulldown_flag = 1;
  s.timestamp_offset = 3;
  s.bit_rate_mode = TV_RATE_VBR;
  s.chroma_format = TV_CHROMA_422;
  s.bit_depth_luma = s.bit_depth_chroma = 10;
  s.aux_format_idc = 2;
  s.bit_depth_aux = 9;
  WorkingSettings w;
  api::TranslateSettings(&s, &w);
  EXPECT_EQ(w.Level, 100);
  EXPECT_EQ(w.Profile, 777);
  EXPECT_EQ(w.rc.CpbSize, 1000000000);
  EXPECT_EQ(w.modes.EnableIntra_8x8, 0);
  EXPECT_EQ(w.modes.EnableIntra_4x4, 0x3FC);
  EXPECT_EQ(w.modes.EnableInter_8x8, 0);
  EXPECT_EQ(w.PicNumOffset, 6);
  EXPECT_EQ(w.timestampTicks, 7);
  EXPECT_EQ(w.rc.RCMode, 1);
  EXPECT_EQ(w.ChromaFormat, 2);
  EXPECT_EQ(w.AnnexB, 1);
  EXPECT_EQ(w.decision.Lambda, 85);

  EncoderSettings back;
  // Zeroing gives a field that the reverse call leaves alone a known value, so the 0 expected in
  // profile_id cannot be stack residue.
  std::memset(&back, 0, sizeof(back));
  api::ReverseTranslateSettings(&w, &back);
  EXPECT_EQ(back.profile_id, 0);  // 777 does not come back
  EXPECT_EQ(back.bit_rate_buffer_size, 125000000);
  EXPECT_EQ(back.enable_intra_4x4, 2);
  EXPECT_EQ(back.bit_rate_mode, TV_RATE_VBR);
  EXPECT_EQ(back.chroma_format, TV_CHROMA_422);
  EXPECT_EQ(back.timestamp_offset, 3);
  // The bound of a new sequence's coarsest I picture is computed from the record that comes back.
  EXPECT_EQ(back.bit_depth_luma, 10);
  EXPECT_EQ(back.bit_depth_chroma, 10);
  EXPECT_EQ(back.aux_format_idc, 2);
  EXPECT_EQ(back.bit_depth_aux, 9);
}

TEST(Translation, FrameRateAndVideoFormatCodes) {
  struct Case {
    double rate;
    int code;
  };
  const Case cases[] = {{24000.0 / 1001, 1},
                        {24, 2},
                        {25, 3},
                        {30000.0 / 1001, 4},
                        {30, 5},
                        {50, 6},
                        {60000.0 / 1001, 7},
                        {60, 8},
                        {12.5, 0},
                        {1.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(api::GetFrameRateCode(c.rate), c.code) << c.rate;
  // A given format, 3, is returned as it is; -1 asks for one derived from height and rate, so 1080
  // rows give 1 at 25 but 2 at 30000/1001.
  EXPECT_EQ(api::GetVideoFormatCode(3, 576, 25), 3);
  EXPECT_EQ(api::GetVideoFormatCode(-1, 1080, 25), 1);
  EXPECT_EQ(api::GetVideoFormatCode(-1, 1080, 30000.0 / 1001), 2);
  EXPECT_EQ(api::GetVideoFormatCode(-1, 576, 24), 1);
  EXPECT_EQ(api::GetVideoFormatCode(-1, 720, 24), 5);
}

// Each test gets its own temporary file. The three records live as long as the test, so a later
// load works on what an earlier one left in them.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the final name over the Xs, so this has to be a writable array, and path_ is
    // copied from it only afterwards.
    char pattern[] = "/tmp/tv_settings_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // The temporary stream truncates the file and closes at the end of the statement, so the text is
  // on disk before the next Load.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::string Read() {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int Load() { return LoadSettingsFile(path_.c_str(), &w_, &f_, &n_); }

  std::string path_;
  WorkingSettings w_;
  PictureFormat f_;
  SettingsFileNames n_;
};

TEST_F(SettingsFile, KeysValuesCommentsAndQuotes) {
  Write(
      "profile = 100\n"
      "Level=41\n"
      "QuantI = 0x1a\n"
      "QuantP = 30 # a comment 31\n"
      "ColorSpace = I420\n"
      "\"Deinterlace source\" = 2\n"
      "Width = 720, Height = 576\n");
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(w_.Profile, 100);
  EXPECT_EQ(w_.Level, 100);  // one token, not a key
  EXPECT_EQ(w_.rc.QuantI, 26);
  EXPECT_EQ(w_.rc.QuantP, 30);
  // A word where a number is expected leaves ColorSpace at its default and does not fail the load.
  EXPECT_EQ(f_.ColorSpace, PictureFormat{}.ColorSpace);
  EXPECT_EQ(w_.DeinterlaceSource, 2);
  EXPECT_EQ(f_.Width, 720);
  EXPECT_EQ(f_.Height, 576);

  // The list holds tokens that are already split, so a key with a blank needs no quotes; a null
  // pointer ends it.
  const char* list[] = {"QuantI", "=", "0x1a", "Deinterlace source", "=", "3", nullptr};
  ASSERT_EQ(LoadSettingsList(list, &w_, &f_, &n_), 0);
  EXPECT_EQ(w_.rc.QuantI, 0);  // "%d" reads the leading 0
  EXPECT_EQ(w_.DeinterlaceSource, 3);
}

// Settings before the broken one stay stored: QuantI becomes 20, "QuantP 21" lacks its equals
// sign, and QuantB keeps 28 because reading does not resume.
TEST_F(SettingsFile, ReadingStopsAtTheFirstBrokenSetting) {
  Write("QuantI = 20 QuantP 21 QuantB = 22\n");
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(w_.rc.QuantI, 20);
  EXPECT_EQ(w_.rc.QuantB, 28);
  Write("QuantI = x\n");
  EXPECT_EQ(Load(), -1);
  Write("QuantI =");
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(LoadSettingsFile("/nonexistent/settings", &w_, &f_, &n_), -1);
  Write(std::string(60001, ' '));
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(DefaultSettings(&w_, nullptr), -2);
}

TEST_F(SettingsFile, ASavedFileReadsBackWithEmptyNames) {
  w_.rc.QuantI = 17;
  w_.BFramesCount = 3;
  std::snprintf(n_.SourceFileName, sizeof(n_.SourceFileName), "clip with blanks.y4m");
  // TargetFileName stays empty: it must not take the next key as its value.
  ASSERT_EQ(SaveSettingsFile(path_.c_str(), &w_, &f_, &n_), 0);
  const std::string text = Read();
  EXPECT_EQ(text.rfind(std::string(79, '#') + "\n# Encoder settings and input data\n", 0), 0u);
  EXPECT_NE(text.find("ColorSpace                  = unknown type\n"), std::string::npos);
  EXPECT_NE(text.find("SliceQPDeltaMin             = unknown type\n"), std::string::npos);
  EXPECT_NE(text.find("FramePackingArrangementMode = 0\n"), std::string::npos);

  WorkingSettings read;
  PictureFormat format;
  SettingsFileNames names;
  // These two start with values that differ from the saved ones, which shows whether loading wrote
  // them: StartFrame turns to 0, DeinterlaceSource does not change.
  names.StartFrame = 99;
  read.DeinterlaceSource = 5;
  ASSERT_EQ(LoadSettingsFile(path_.c_str(), &read, &format, &names), 0);
  EXPECT_EQ(read.rc.QuantI, 17);
  EXPECT_EQ(read.BFramesCount, 3);
  EXPECT_STREQ(names.SourceFileName, "clip with blanks.y4m");
  EXPECT_STREQ(names.TargetFileName, "");
  EXPECT_EQ(names.StartFrame, 0);
  EXPECT_EQ(read.DeinterlaceSource, 5);  // its key holds a blank and is written unquoted
  EXPECT_EQ(SaveSettingsFile("", &w_, &f_, &n_), -1);
}

}  // namespace
}  // namespace tvh::test
