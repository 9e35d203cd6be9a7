// The settings-record fuzz target's corpus: preset records are valid, and every record that the
// adjusting check accepts is accepted by a plain check too.
#include <gtest/gtest.h>

#include "api/settings_record_fuzz_entry.h"
#include "fuzz_corpus.h"

namespace tvh {
namespace {

TEST(SettingsRecordCorpus, AcceptedRecordsStayAccepted) {
  int valid = 0;
  fuzz::ReplayCorpus("settings_record", [&](const uint8_t* data, size_t size) {
    const fuzz::SettingsRecordCheck check = fuzz::FeedSettingsRecord(data, size);
    EXPECT_TRUE(check.stable);
    if (check.result == TV_RESULT_OK) ++valid;
  });
  EXPECT_GT(valid, 0);
}

// Records whose adjustments undid an earlier rule's: those with a consistent adjustment stay adjusted and
// pass a plain check; the rest are refused rather than reported as adjusted.
TEST(SettingsRecordCorpus, RulesThatUndoEachOtherEndConsistentOrRefused) {
  struct Case {
    const char* file;
    int32_t result;
  };
  static constexpr Case kCases[] = {
      {"settings_record_references_against_level.bin", TV_RESULT_ERROR},
      {"settings_record_refused_e134.bin", TV_RESULT_ADJUSTED},
      // 0.054 frames a second: its tick fits the time base at a tenth of the 27 MHz scale.
      {"settings_record_refused_e28.bin", TV_RESULT_ADJUSTED},
      {"settings_record_refused_e30.bin", TV_RESULT_ADJUSTED},
      {"settings_record_refused_e31.bin", TV_RESULT_ADJUSTED},
      {"settings_record_refused_preset_e2.bin", TV_RESULT_ADJUSTED},
      {"settings_record_refused_preset_e19.bin", TV_RESULT_ADJUSTED},
      {"settings_record_refused_preset_e59.bin", TV_RESULT_ADJUSTED},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> bytes = fuzz::ReadBytes(fuzz::CorpusFolder("settings_record") / c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const fuzz::SettingsRecordCheck check = fuzz::FeedSettingsRecord(bytes.data(), bytes.size());
    EXPECT_EQ(check.result, c.result) << c.file;
    EXPECT_TRUE(check.stable) << c.file;
  }
}

}  // namespace
}  // namespace tvh
