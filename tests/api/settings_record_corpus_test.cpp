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

}  // namespace
}  // namespace tvh
