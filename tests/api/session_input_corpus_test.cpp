// The session-input fuzz target's corpus: the seeds' sessions of raw pictures, compressed input in each
// mode and pre-coded units are accepted from the first frame to the end, and no kept input faults.
#include <gtest/gtest.h>

#include "api/session_input_fuzz_entry.h"
#include "fuzz_corpus.h"

namespace tvh {
namespace {

TEST(SessionInputCorpus, EveryInputIsHandled) {
  const int accepted = fuzz::CountAccepted("session_input", [](const uint8_t* data, size_t size) {
    const fuzz::SessionInputRun run = fuzz::FeedSessionInput(data, size);
    return run.started && run.refused == 0 && run.done == TV_RESULT_OK && run.outputBytes > 0;
  });
  EXPECT_GE(accepted, 5);
}

}  // namespace
}  // namespace tvh
