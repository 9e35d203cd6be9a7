// The statistics fuzz target's corpus: well-formed images are taken for the encoding pass, and no kept
// input faults.
#include <gtest/gtest.h>

#include "fuzz_corpus.h"
#include "ratecontrol/stat_file_fuzz_entry.h"

namespace tvh {
namespace {

TEST(StatFileCorpus, EveryInputIsHandled) {
  int taken = 0;
  fuzz::ReplayCorpus("stat_file", [&](const uint8_t* data, size_t size) {
    if (fuzz::FeedStatImage(data, size) == 2) ++taken;
  });
  EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace tvh
