// The headers fuzz target's corpus: seeds from real streams are configured, and no kept input faults.
#include <gtest/gtest.h>

#include "core/headers_fuzz_entry.h"
#include "fuzz_corpus.h"

namespace tvh {
namespace {

TEST(HeadersCorpus, EveryInputIsHandled) {
  int configured = 0;
  fuzz::ReplayCorpus("headers", [&](const uint8_t* data, size_t size) {
    if (fuzz::FeedHeaders(data, size) == 0) ++configured;
  });
  EXPECT_GT(configured, 0);
}

}  // namespace
}  // namespace tvh
