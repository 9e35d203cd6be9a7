// The public configuration from headers over the headers corpus: real streams configure, and no kept input
// faults.
#include <gtest/gtest.h>

#include "api/configure_from_headers_fuzz_entry.h"
#include "fuzz_corpus.h"

namespace tvh {
namespace {

TEST(ConfigureFromHeadersCorpus, EveryInputIsHandled) {
  int configured = 0;
  fuzz::ReplayCorpus(
      "configure_from_headers",
      [&](const uint8_t* data, size_t size) {
        if (fuzz::FeedHeadersToInterface(data, size) == TV_RESULT_OK) ++configured;
      },
      "headers");
  EXPECT_GT(configured, 0);
}

}  // namespace
}  // namespace tvh
