// The sweep of compressed input: each seed draws the library's own stream at random settings, cut into
// pieces and fed to a session as compressed input, passed through or coded again (compressed_sweep.h),
// which compressed_case_runner.h runs and checks. It takes the raw sweep's switches (robustness_test.cpp):
//   TV_SWEEP_CASES       cases in all (default 64; the sanitizer builds run fewer)
//   TV_SWEEP_SEED        the first seed (default 1)
//   TV_SWEEP_KEEP_GOING  1: go on after a failure, one "sweep FAIL" line per failing case
//   TV_SWEEP_SHRINK      1: shrink each failing case and print it as "sweep MINIMAL"
//   TV_SWEEP_BOUND       seconds before a session counts as hung (default 90)
//   TV_SWEEP_DUMP        a file that receives the input stream, and with ".out" the output, of the last case
//   TV_SWEEP_TRACE       1: print the time stamps of every output unit
//   TV_SWEEP_MBAFF_INTRA 1: code MBAFF input under constrained intra prediction and intra refresh again in
//                        every case
// Every case prints a "sweep CASE" line with its outcome and shape (and whether its output signals a buffer
// model, and the session reported its break), every fault a "sweep FAULT" line, every skipped case a "sweep
// SKIP" line with the refusal that skipped it, and every case coded again whose MBAFF frames place an intra
// macroblock beside a pair of the other structure of one intra and one inter macroblock a "sweep MIXED" line
// that counts them: field macroblocks beside such frame pairs, frame macroblocks beside such field pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>

#include "compressed_case_runner.h"
#include "sweep_block.h"

namespace tvh::test {
namespace {

constexpr int kCompressedBlocks = 8;

class CompressedSweep : public ::testing::TestWithParam<int> {};

TEST_P(CompressedSweep, OwnStreamsAsCompressedInputKeepWhatTheOutputPromises) {
  const std::chrono::seconds bound(EnvironmentNumber("TV_SWEEP_BOUND", 90));
  SweepBlock(
      GetParam(), kCompressedBlocks, 64,
      [&](uint32_t seed) {
        const CompressedCase c = DrawCompressedCase(seed);
        const CompressedOutcome outcome = RunCompressedCase(c, bound);
        static const char* const kStatus[] = {"passed", "skipped", "failed"};
        std::printf("sweep CASE seed %u [%s] (%s)%s%s\n", seed, kStatus[outcome.status],
                    outcome.shape.c_str(), outcome.signalsBuffer ? " signals a buffer" : "",
                    outcome.reportedBreak ? ", reported break" : "");
        if (const MixedPairNeighbours& m = outcome.mixedPairs;
            m.fieldBesideFramePair > 0 || m.frameBesideFieldPair > 0)
          std::printf(
              "sweep MIXED seed %u [%s] %d field macroblocks beside mixed frame pairs, %d frame "
              "macroblocks beside mixed field pairs\n",
              seed, kStatus[outcome.status], m.fieldBesideFramePair, m.frameBesideFieldPair);
        if (outcome.status == CaseOutcome::kSkipped)
          std::printf("sweep SKIP seed %u [%s] (%s)\n", seed, outcome.skip.c_str(), outcome.shape.c_str());
        for (const auto& [kind, what] : outcome.faults)
          std::printf("sweep FAULT seed %u [%s] (%s) :: %s\n", seed, kind.c_str(), outcome.shape.c_str(),
                      what.c_str());
        // The block reports the first fault as the case's.
        CaseOutcome summary;
        summary.status = outcome.status;
        summary.decoderDeviation = outcome.decoderDeviation;
        if (!outcome.faults.empty()) std::tie(summary.kind, summary.detail) = outcome.faults.front();
        return SweptCase{summary, "(" + outcome.shape + ") " + DescribeCompressed(c)};
      },
      [&](uint32_t seed, const std::string& kind) {
        return DescribeCompressed(ShrinkCompressedCase(DrawCompressedCase(seed), kind, bound));
      });
}

INSTANTIATE_TEST_SUITE_P(Seeds, CompressedSweep, ::testing::Range(0, kCompressedBlocks));

}  // namespace
}  // namespace tvh::test
