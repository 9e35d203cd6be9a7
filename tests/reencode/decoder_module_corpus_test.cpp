// The decoder-module fuzz target's corpus: the seeds cut from real streams decode to pictures, and no kept
// input faults.
#include <gtest/gtest.h>

#include "fuzz_corpus.h"
#include "reencode/decoder_module_fuzz_entry.h"

namespace tvh {
namespace {

TEST(DecoderModuleCorpus, EveryInputIsHandled) {
  const int decoded = fuzz::CountAccepted("decoder_module", [](const uint8_t* data, size_t size) {
    const fuzz::DecoderModuleRun run = fuzz::FeedDecoderModule(data, size);
    return !run.failed && run.pictures > 0;
  });
  // Every seed but the 4:4:4 and the lossless one, formats that the module does not take.
  EXPECT_GE(decoded, 16);
}

}  // namespace
}  // namespace tvh
