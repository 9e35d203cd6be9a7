// Parameter sets without a session, and configuration from them.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tarvenholme/tarvenholme.h"

namespace {

EncoderSettings High1080(int level) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  EXPECT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, nullptr, &s,
                                        nullptr, 25.0),
            TV_RESULT_ERROR);
  s.level_id = level;
  return s;
}

TEST(ParameterSets, AnSpsAndPpsThatConfigureTheSameFormat) {
  EncoderSettings s = High1080(40);
  std::vector<uint8_t> buffer(4096);
  int32_t size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(h264OutVideoGetParSets(nullptr, &s, buffer.data(), &size), 0);
  ASSERT_GT(size, 8);
  const uint8_t start[] = {0, 0, 0, 1, 0x67, 100};  // start code, SPS NAL header, profile_idc High
  EXPECT_EQ(std::memcmp(buffer.data(), start, sizeof(start)), 0);
  EXPECT_EQ(buffer[7], 40);  // level_idc

  EncoderSettings back;
  std::memset(&back, 0, sizeof(back));
  ASSERT_EQ(h264OutVideoConfigureFromHeaders(nullptr, buffer.data(), static_cast<uint32_t>(size), &back), 0);
  EXPECT_EQ(back.def_horizontal_size, 1920);
  EXPECT_EQ(back.def_vertical_size, 1080);
  EXPECT_EQ(back.profile_id, TV_PROFILE_HIGH);
  EXPECT_EQ(back.level_id, 40);

  int32_t small = 8;
  EXPECT_EQ(h264OutVideoGetParSets(nullptr, &s, buffer.data(), &small), TV_RESULT_ERROR);
  EXPECT_EQ(h264OutVideoGetParSets(nullptr, nullptr, buffer.data(), &small), TV_RESULT_ERROR);
}

// The record is checked before it is written: "no limit" becomes the level the format needs, and a value out
// of range is not written as it stands.
TEST(ParameterSets, TheRecordIsCheckedBeforeItIsWritten) {
  EncoderSettings s = High1080(TV_LEVEL_UNLIMITED);
  std::vector<uint8_t> buffer(4096);
  int32_t size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(h264OutVideoGetParSets(nullptr, &s, buffer.data(), &size), 0);
  EXPECT_NE(buffer[7], TV_LEVEL_UNLIMITED);
  EXPECT_GE(buffer[7], 40);
  EXPECT_LE(buffer[7], 62);

  EncoderSettings wide = High1080(40);
  wide.num_reference_frames = 20;
  size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(h264OutVideoGetParSets(nullptr, &wide, buffer.data(), &size), 0);
  EncoderSettings back;
  std::memset(&back, 0, sizeof(back));
  ASSERT_EQ(h264OutVideoConfigureFromHeaders(nullptr, buffer.data(), static_cast<uint32_t>(size), &back), 0);
  EXPECT_LE(back.num_reference_frames, 16);
}

}  // namespace
