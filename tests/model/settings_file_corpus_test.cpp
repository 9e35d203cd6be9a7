// The settings-file fuzz target's corpus: the seeds load, and no kept input faults.
#include <gtest/gtest.h>

#include "fuzz_corpus.h"
#include "model/settings_file_fuzz_entry.h"

namespace tvh {
namespace {

TEST(SettingsFileCorpus, EveryInputIsHandled) {
  int loaded = 0;
  fuzz::ReplayCorpus("settings_file", [&](const uint8_t* data, size_t size) {
    if (fuzz::FeedSettingsFile(data, size) == 0) ++loaded;
  });
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace tvh
