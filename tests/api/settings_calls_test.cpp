// The settings calls that need no instance: every preset fills a record that passes its own check, the
// 1seg frame-rate snap, and the validator on random records.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "settings/preset_registry.h"
#include "settings/printer_capture.h"
#include "tarvenholme/tarvenholme.h"

namespace {

using tvh::settings::FamilyOf;
using tvh::settings::PresetFamily;
using tvh::settings::PresetFormatTable;
using tvh::test::PrinterCapture;

// A frame rate whose code (rate x 100, truncated) is `code`.
double RateOf(int code) {
  // The extra 0.1 keeps the truncation from falling one short. Code 2997 becomes 29.971, and times
  // 100 that is about 2997.1, which truncates to 2997; a plain 29.97 could land just below it.
  return (code + 0.1) / 100.0;
}

TEST(SettingsCalls, EveryPresetRowFillsARecordThatPassesItsCheck) {
  PrinterCapture capture;
  int checked = 0;
  for (int id = 0; id < tvh::settings::kPresetCount; ++id) {
    // Some ids have no preset class behind them and cannot be filled, so they are passed over.
    if (FamilyOf(id) == PresetFamily::kNone) continue;
    struct Request {
      int width, height, structure;
      double rate;
    };
    std::vector<Request> requests;
    for (const auto& row : PresetFormatTable(id)) {
      requests.push_back({row.width(), row.height(), row.structure(), RateOf(row.frameRateCode())});
    }
    if (requests.empty()) requests.push_back({0, 0, -1, 0.0});  // the preset's own defaults
    for (const Request& r : requests) {
      PrinterCapture::Clear();
      EncoderSettings settings;
      const char* name = nullptr;
      const int32_t filled =
          h264OutVideoDefaultSettings(static_cast<uint32_t>(id), r.width, r.height, r.structure,
                                      PrinterCapture::GetRc, &settings, &name, r.rate);
      // Built before the second Clear below, so a failure of the check still shows what the fill
      // itself printed.
      const std::string where = "preset " + std::to_string(id) + " at " + std::to_string(r.width) + "x" +
                                std::to_string(r.height) + " s" + std::to_string(r.structure) + " @" +
                                std::to_string(r.rate) + "\n" + PrinterCapture::All();
      // Only an error fails here: the fill may report that it adjusted something.
      ASSERT_NE(filled, TV_RESULT_ERROR) << where;
      EXPECT_EQ(settings.video_type, id) << where;
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, tvh::settings::PresetName(id));
      PrinterCapture::Clear();
      // Flags of 0, without TV_CHECK_ADJUST: the record has to pass as it stands, not after
      // corrections.
      EXPECT_EQ(h264OutVideoChkSettings(PrinterCapture::GetRc, &settings, 0), TV_RESULT_OK)
          << where << "check:\n"
          << PrinterCapture::All();
      ++checked;
    }
  }
  // A floor on the count, so that the test cannot pass by looping over empty tables.
  EXPECT_GT(checked, 200);
}

TEST(SettingsCalls, RefusesMissingRecordsWithTheirMessages) {
  PrinterCapture capture;
  EXPECT_EQ(h264OutVideoDefaultSettings(0x2808, 0, 0, -1, PrinterCapture::GetRc, nullptr, nullptr, 0.0),
            TV_RESULT_ERROR);
  EXPECT_TRUE(PrinterCapture::HasError("Invalid pointer to encoder parameter structure."));
  EXPECT_EQ(h264OutVideoChkSettings(PrinterCapture::GetRc, nullptr, 0), TV_RESULT_ERROR);
  EXPECT_TRUE(PrinterCapture::HasError("No settings were given."));

  EncoderSettings settings{};
  settings.video_type = 36;  // a name without a class
  EXPECT_EQ(h264OutVideoChkSettings(PrinterCapture::GetRc, &settings, 0), TV_RESULT_ERROR);
  EXPECT_TRUE(
      PrinterCapture::HasError("Chosen preset either unknown or not available in this encoder version."));
  // One refusal leaves two messages, the reason and the failed creation of the validator, and both
  // are expected.
  EXPECT_TRUE(PrinterCapture::HasError("Failed to create validator instance."));
  h264OutVideoPerformance(nullptr, 0, 9, 0);  // does nothing
}

TEST(SettingsCalls, UnknownPresetCodeFallsBackToTheBaselinePreset) {
  PrinterCapture capture;
  EncoderSettings settings;
  const char* name = nullptr;
  // An unknown code is no error here: preset 0 is filled in, its name is handed back, and the
  // change is reported as information.
  EXPECT_NE(h264OutVideoDefaultSettings(0x2808, 0, 0, -1, PrinterCapture::GetRc, &settings, &name, 0.0),
            TV_RESULT_ERROR);
  EXPECT_EQ(settings.video_type, 0);
  EXPECT_STREQ(name, "H.264 Baseline Generic Preset");
  EXPECT_TRUE(
      PrinterCapture::HasInfo("Chosen preset either unknown or not available in this encoder version. H.264 "
                              "Baseline Generic Preset is "
                              "set."));
}

TEST(SettingsCalls, DefaultsApplyPerformanceLevelNineAndTheCheck) {
  EncoderSettings settings;
  // A null printer is accepted, as in the other calls here that do not look at messages.
  ASSERT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, 1920, 1080, 0, nullptr, &settings, nullptr, 25.0),
            TV_RESULT_ERROR);
  EXPECT_EQ(settings.inter_search_shape, 1);
  EXPECT_EQ(settings.enable_fast_inter_decisions, 2);
  EXPECT_EQ(settings.enable_fast_intra_decisions, 2);
  EXPECT_EQ(settings.use_hadamard_transform, 0);
  // The picture size decides it: 1080 lines round up to 68 macroblock rows, and 120 x 68 = 8160
  // macroblocks exceed the 5120 of level 3.2 but fit the 8192 of level 4.
  EXPECT_EQ(settings.level_id, 40);  // derived: 1080p25 needs level 4

  // The third argument is the performance level. Level 0 rewrites the record in place and switches
  // off deblocking and the 8x8 intra modes.
  h264OutVideoPerformance(&settings, 0, 0, 0);
  EXPECT_EQ(settings.use_deblocking_filter, 0);
  EXPECT_EQ(settings.max_l0_active, 2);
  EXPECT_EQ(settings.max_l1_active, 1);
  EXPECT_EQ(settings.enable_intra_8x8, 0);
  h264OutVideoPerformance(&settings, 0, 16, 0);  // outside 0..15: unchanged
  EXPECT_EQ(settings.use_deblocking_filter, 0);
}

TEST(SettingsCalls, OneSegRecordsSnapToTheNearestOneSegRate) {
  struct Case {
    double rate;
    uint32_t timeScale;
    uint32_t unitsInTick;
  };
  const Case cases[] = {
      {14.0, 15000, 1001},  // 14.985 is nearest
      {3.0, 12000, 4004},   // 2.997 wins; 15000/5005, as near, comes later
      {15.0, 15000, 1001},
      {7.5, 15000, 2002},
  };
  for (const Case& c : cases) {
    EncoderSettings settings;
    ASSERT_NE(h264OutVideoDefaultSettings(TV_PRESET_ONESEG, 0, 0, -1, nullptr, &settings, nullptr, 0.0),
              TV_RESULT_ERROR);
    // Changed after the fill, so the snap seen below is the work of the check.
    settings.frame_rate = c.rate;
    // The result is not looked at: the test is about the rate fields that TV_CHECK_ADJUST lets the
    // check rewrite.
    h264OutVideoChkSettings(nullptr, &settings, TV_CHECK_ADJUST);
    EXPECT_EQ(settings.time_scale, c.timeScale) << c.rate;
    EXPECT_EQ(settings.num_units_in_tick, c.unitsInTick) << c.rate;
    // The rate itself is replaced by the exact quotient, so 7.5 becomes 15000 / 2002, about
    // 7.4925.
    EXPECT_DOUBLE_EQ(settings.frame_rate, static_cast<double>(c.timeScale) / c.unitsInTick);
  }
}

// A record from a preset with some fields replaced by random values, within and beyond their ranges.
void Perturb(std::mt19937& random, EncoderSettings* settings) {
  // The record is treated as an array of 32-bit words, so a new field is covered without a change
  // here. Moving frame_rate would need the skipped indexes below to move with it.
  auto* words = reinterpret_cast<int32_t*>(settings);
  constexpr int kWords = sizeof(EncoderSettings) / sizeof(int32_t);
  const int changes = std::uniform_int_distribution<int>(1, 12)(random);
  for (int i = 0; i < changes; ++i) {
    const int word = std::uniform_int_distribution<int>(0, kWords - 1)(random);
    // These two words are the halves of the double. A skipped draw still uses up a round, and a
    // word can be drawn twice, so fewer fields than the drawn number may change.
    if (word == 8 || word == 9) continue;  // frame_rate is set below
    // Four bands of equal chance: values near flags and small enumerations, moderate ones, large
    // ones such as bit rates, and any 32-bit pattern.
    switch (std::uniform_int_distribution<int>(0, 3)(random)) {
      case 0:
        words[word] = std::uniform_int_distribution<int>(-2, 3)(random);
        break;
      case 1:
        words[word] = std::uniform_int_distribution<int>(-100, 300)(random);
        break;
      case 2:
        words[word] = std::uniform_int_distribution<int>(-70000, 70000000)(random);
        break;
      default:
        words[word] = static_cast<int32_t>(random());
        break;
    }
  }
  if (std::uniform_int_distribution<int>(0, 4)(random) == 0) {
    // Eleven entries, matched by the index range 0 to 10 below; a change to the list must change
    // that range too.
    const double rates[] = {0.0, -1.0, 23.976, 29.97, 50.0, 59.94, 1e300, NAN, INFINITY, 0.001, 240.0};
    settings->frame_rate = rates[std::uniform_int_distribution<int>(0, 10)(random)];
  }
}

TEST(SettingsCalls, RandomRecordsNeverBreakTheValidatorAndAnAdjustedRecordPassesAgain) {
  // A fixed seed makes a failing round repeatable with the same standard library; the
  // distributions may give other values with another one.
  std::mt19937 random(20261228);
  int adjusted = 0;
  for (int round = 0; round < 3000; ++round) {
    // An id without a class moves on to the next that has one, wrapping from the last id to 0.
    int id = std::uniform_int_distribution<int>(0, tvh::settings::kPresetCount - 1)(random);
    while (FamilyOf(id) == PresetFamily::kNone) id = (id + 1) % tvh::settings::kPresetCount;
    EncoderSettings settings;
    ASSERT_NE(
        h264OutVideoDefaultSettings(static_cast<uint32_t>(id), 0, 0, -1, nullptr, &settings, nullptr, 0.0),
        TV_RESULT_ERROR);
    const EncoderSettings original = settings;
    Perturb(random, &settings);
    // Perturb may have overwritten the preset id, which would send the record to another preset's
    // check or have it refused at once.
    settings.video_type = id;
    PrinterCapture said;
    const int32_t first = h264OutVideoChkSettings(PrinterCapture::GetRc, &settings, TV_CHECK_ADJUST);
    // Records that pass untouched or are refused have nothing to check again.
    if (first != TV_RESULT_ADJUSTED) continue;
    ++adjusted;
    // What the check adjusted, it has said.
    EXPECT_FALSE(PrinterCapture::errors().empty() && PrinterCapture::warnings().empty() &&
                 PrinterCapture::infos().empty())
        << "round " << round << " preset " << id << ": adjusted without a word";
    // The second check runs without TV_CHECK_ADJUST: one adjusting pass must settle the record
    // completely, with no correction that creates a new conflict.
    EncoderSettings again = settings;
    PrinterCapture capture;
    EXPECT_EQ(h264OutVideoChkSettings(PrinterCapture::GetRc, &again, 0), TV_RESULT_OK)
        << "round " << round << " preset " << id << "\n"
        << PrinterCapture::All();
    (void)original;
  }
  // Guards against a run in which nearly every round took the early continue and little was
  // tested.
  EXPECT_GT(adjusted, 100);

  // Wholly random records: any result, no crash.
  for (int round = 0; round < 2000; ++round) {
    EncoderSettings settings;
    auto* bytes = reinterpret_cast<uint8_t*>(&settings);
    for (size_t i = 0; i < sizeof(settings); ++i) bytes[i] = static_cast<uint8_t>(random());
    // A random 32-bit id would nearly always be refused as unknown. This range brings many records
    // to the field checks and still includes ids below zero.
    settings.video_type = std::uniform_int_distribution<int>(-5, 140)(random);
    PrinterCapture capture;
    // The mask draws both low flag bits at random, so the check runs with and without each of
    // them.
    h264OutVideoChkSettings(PrinterCapture::GetRc, &settings, static_cast<uint32_t>(random() & 3));
  }
}

}  // namespace
