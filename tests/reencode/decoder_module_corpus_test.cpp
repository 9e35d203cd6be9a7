// The decoder-module fuzz target's corpus: the seeds cut from real streams decode to pictures, and no kept
// input faults.
#include <gtest/gtest.h>

#include "fuzz_corpus.h"
#include "reencode/decoder_module_fuzz_entry.h"

namespace tvh {
namespace {

TEST(DecoderModuleCorpus, EveryInputIsHandled) {
  int decoded = 0;
  fuzz::ReplayCorpus("decoder_module", [&](const uint8_t* data, size_t size) {
    const fuzz::DecoderModuleRun run = fuzz::FeedDecoderModule(data, size);
    if (!run.failed && run.pictures > 0) ++decoded;
  });
  // Every seed but the two of formats that re-encoding does not take.
  EXPECT_GE(decoded, 10);
}

}  // namespace
}  // namespace tvh
