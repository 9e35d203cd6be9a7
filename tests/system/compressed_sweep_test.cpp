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
// Every case prints a "sweep CASE" line with its outcome and shape, every fault a "sweep FAULT" line, and
// every skipped case a "sweep SKIP" line with the refusal or break that skipped it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "compressed_case_runner.h"

namespace tvh::test {
namespace {

constexpr int kCompressedBlocks = 8;

class CompressedSweep : public ::testing::TestWithParam<int> {};

TEST_P(CompressedSweep, OwnStreamsAsCompressedInputKeepWhatTheOutputPromises) {
  const int cases = EnvironmentNumber("TV_SWEEP_CASES", 64);
  const uint32_t first = static_cast<uint32_t>(EnvironmentNumber("TV_SWEEP_SEED", 1));
  const bool keepGoing = EnvironmentNumber("TV_SWEEP_KEEP_GOING", 0) != 0;
  const bool shrink = EnvironmentNumber("TV_SWEEP_SHRINK", 0) != 0;
  const std::chrono::seconds bound(EnvironmentNumber("TV_SWEEP_BOUND", 90));
  const int perBlock = (cases + kCompressedBlocks - 1) / kCompressedBlocks;
  const int begin = GetParam() * perBlock;
  const int end = std::min(cases, begin + perBlock);
  int passed = 0, skipped = 0, failed = 0;
  std::map<std::string, int> kinds;
  for (int i = begin; i < end; ++i) {
    const CompressedCase c = DrawCompressedCase(first + static_cast<uint32_t>(i));
    const CompressedOutcome outcome = RunCompressedCase(c, bound);
    static const char* const kStatus[] = {"passed", "skipped", "failed"};
    std::printf("sweep CASE seed %u [%s] (%s)%s\n", c.seed, kStatus[outcome.status], outcome.shape.c_str(),
                outcome.reportedBreak ? " reported break" : "");
    if (outcome.status == CaseOutcome::kPassed) {
      ++passed;
      continue;
    }
    if (outcome.status == CaseOutcome::kSkipped) {
      ++skipped;
      std::printf("sweep SKIP seed %u [%s] (%s)\n", c.seed, outcome.skip.c_str(), outcome.shape.c_str());
      continue;
    }
    ++failed;
    const auto& [kind, detail] = outcome.faults.front();
    ++kinds[kind];
    for (const auto& [each, what] : outcome.faults)
      std::printf("sweep FAULT seed %u [%s] (%s) :: %s\n", c.seed, each.c_str(), outcome.shape.c_str(),
                  what.c_str());
    std::printf("sweep FAIL seed %u [%s] (%s) %s :: %s\n", c.seed, kind.c_str(), outcome.shape.c_str(),
                DescribeCompressed(c).c_str(), detail.c_str());
    // A hung session keeps its host, and a process holds one host at a time: no case can follow it here.
    if (kind == "hang") {
      std::printf("sweep: seeds %u to %u: %d passed, %d skipped, %d failed\n", first + begin, c.seed, passed,
                  skipped, failed);
      std::printf("sweep: stopped at the hang of seed %u; go on with TV_SWEEP_SEED=%u\n", c.seed, c.seed + 1);
      std::fflush(stdout);
      std::_Exit(1);
    }
    if (shrink) {
      const CompressedCase minimal = ShrinkCompressedCase(c, kind, bound);
      std::printf("sweep MINIMAL seed %u [%s] %s\n", c.seed, kind.c_str(),
                  DescribeCompressed(minimal).c_str());
    }
    std::fflush(stdout);
    if (!keepGoing) {
      ADD_FAILURE() << "seed " << c.seed << " [" << kind << "] " << DescribeCompressed(c) << ": " << detail
                    << "\nrepeat it alone with TV_SWEEP_SEED=" << c.seed
                    << " TV_SWEEP_CASES=1 --gtest_filter='Seeds/CompressedSweep.*'";
      break;
    }
  }
  if (begin < end)
    std::printf("sweep: seeds %u to %u: %d passed, %d skipped, %d failed\n", first + begin, first + end - 1,
                passed, skipped, failed);
  for (const auto& [kind, count] : kinds) std::printf("sweep kind [%s] %d\n", kind.c_str(), count);
  EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CompressedSweep, ::testing::Range(0, kCompressedBlocks));

}  // namespace
}  // namespace tvh::test
