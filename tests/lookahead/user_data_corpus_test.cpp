// The user-data fuzz target's corpus: no kept list faults or leaks while it is copied and parsed.
#include <gtest/gtest.h>

#include "fuzz_corpus.h"
#include "lookahead/user_data_fuzz_entry.h"

namespace tvh {
namespace {

TEST(UserDataCorpus, EveryInputIsHandled) {
  fuzz::ReplayCorpus("user_data", [](const uint8_t* data, size_t size) { fuzz::FeedUserData(data, size); });
}

}  // namespace
}  // namespace tvh
