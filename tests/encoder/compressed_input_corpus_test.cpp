// The corpora of the compressed-input and pre-coded-unit fuzz targets: seeds from real streams pass
// through, give their user data and are coded again, the fixed-layout units are fitted into the stream, and
// no kept input faults.
#include <gtest/gtest.h>

#include "encoder/compressed_input_fuzz_entry.h"
#include "fuzz_corpus.h"

namespace tvh {
namespace {

TEST(CompressedInputCorpus, EveryInputIsHandledInEveryMode) {
  // Seeds that each mode codes: pass-through takes all thirteen; re-encoding refuses the MBAFF, 4:4:4 and
  // lossless ones; the captions mode puts out no units of its own, only the user data it finds.
  struct Mode {
    const char* target;
    fuzz::CompressedMode mode;
    int coded;
  };
  const Mode kModes[] = {{"compressed_pass_through", fuzz::CompressedMode::kPassThrough, 13},
                         {"compressed_captions", fuzz::CompressedMode::kCaptions, 0},
                         {"compressed_reencode", fuzz::CompressedMode::kReencode, 9}};
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.target);
    int coded = 0, userData = 0;
    fuzz::ReplayCorpus(
        m.target,
        [&](const uint8_t* data, size_t size) {
          const fuzz::CompressedInputRun run = fuzz::FeedCompressedInput(m.mode, data, size);
          if (run.refusedFrames == 0 && run.stopResult == 0 && run.units > 0) ++coded;
          userData += run.userDataItems;
        },
        "compressed");
    EXPECT_GE(coded, m.coded);
    if (m.mode == fuzz::CompressedMode::kCaptions) {
      EXPECT_GT(userData, 0);
    }
  }
}

TEST(PrecodedUnitCorpus, EveryInputIsHandled) {
  EXPECT_GT(fuzz::CountAccepted(
                "precoded_unit",
                [](const uint8_t* data, size_t size) { return fuzz::FeedPrecodedUnit(data, size) == 0; }),
            0);
}

}  // namespace
}  // namespace tvh
