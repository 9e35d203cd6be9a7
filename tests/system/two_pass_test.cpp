// Two-pass coding through the public functions: a seeded sweep of two-pass cases (two_pass_case.h) whose
// streams keep every promise of a raw case and whose encoding pass keeps to its rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "two_pass_case.h"

namespace tvh::test {
namespace {

int EnvironmentNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::atoi(value) : fallback;
}

// The sweep of two-pass cases, with the raw sweep's switches (robustness_test.cpp) but its own seeds:
//   TV_SWEEP_CASES       cases in all (default 48)
//   TV_SWEEP_SEED        the first seed (default 1)
//   TV_SWEEP_KEEP_GOING  1: go on after a failure, one "sweep FAIL" line per failing case
//   TV_SWEEP_BOUND       seconds before a case counts as hung (default 180)
//   TV_SWEEP_RATES       1: print the target and the rates of both passes of every case, "sweep RATES"
constexpr int kSweepBlocks = 8;

class TwoPassSweep : public ::testing::TestWithParam<int> {};

TEST_P(TwoPassSweep, RandomCasesKeepTheirStreamsAndTheirRate) {
  const int cases = EnvironmentNumber("TV_SWEEP_CASES", 48);
  const uint32_t first = static_cast<uint32_t>(EnvironmentNumber("TV_SWEEP_SEED", 1));
  const bool keepGoing = EnvironmentNumber("TV_SWEEP_KEEP_GOING", 0) != 0;
  const bool printRates = EnvironmentNumber("TV_SWEEP_RATES", 0) != 0;
  const std::chrono::seconds bound(EnvironmentNumber("TV_SWEEP_BOUND", 180));
  const int perBlock = (cases + kSweepBlocks - 1) / kSweepBlocks;
  const int begin = GetParam() * perBlock;
  const int end = std::min(cases, begin + perBlock);
  int passed = 0, skipped = 0, failed = 0;
  std::map<std::string, int> kinds;
  for (int i = begin; i < end; ++i) {
    const CaseSpec c = DrawTwoPassCase(first + static_cast<uint32_t>(i));
    TwoPassRates rates;
    const CaseOutcome outcome = RunTwoPassCase(c, bound, &rates);
    if (printRates && rates.target > 0)
      std::printf("sweep RATES seed %u target %.0f pass1 %.0f pass2 %.0f\n", c.seed, rates.target,
                  rates.first, rates.second);
    if (outcome.status == CaseOutcome::kPassed) {
      ++passed;
      continue;
    }
    if (outcome.status == CaseOutcome::kSkipped) {
      ++skipped;
      continue;
    }
    ++failed;
    ++kinds[outcome.kind];
    std::printf("sweep FAIL seed %u [%s] %s :: %s\n", c.seed, outcome.kind.c_str(), Describe(c).c_str(),
                outcome.detail.c_str());
    // A hung session keeps its host, and a process holds one host at a time: no case can follow it here.
    if (outcome.kind == "hang") {
      std::printf("sweep: seeds %u to %u: %d passed, %d skipped, %d failed\n", first + begin, c.seed, passed,
                  skipped, failed);
      std::printf("sweep: stopped at the hang of seed %u; go on with TV_SWEEP_SEED=%u\n", c.seed, c.seed + 1);
      std::fflush(stdout);
      std::_Exit(1);
    }
    std::fflush(stdout);
    if (!keepGoing) {
      ADD_FAILURE() << "seed " << c.seed << " [" << outcome.kind << "] " << Describe(c) << ": "
                    << outcome.detail << "\nrepeat it alone with TV_SWEEP_SEED=" << c.seed
                    << " TV_SWEEP_CASES=1";
      break;
    }
  }
  std::printf("sweep: seeds %u to %u: %d passed, %d skipped, %d failed\n", first + begin, first + end - 1,
              passed, skipped, failed);
  for (const auto& [kind, count] : kinds) std::printf("sweep kind [%s] %d\n", kind.c_str(), count);
  std::fflush(stdout);
  EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TwoPassSweep, ::testing::Range(0, kSweepBlocks));

}  // namespace
}  // namespace tvh::test
