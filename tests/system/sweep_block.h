// One block of a seeded sweep: the seeds that a test of the block owns, each case run and reported in the
// lines that scripts/sweep reads ("sweep FAIL", "sweep NOTE", the block's counts, where to go on after a
// hang).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "case_runner.h"

namespace tvh::test {

// What a sweep made of one seed.
struct SweptCase {
  CaseOutcome outcome;
  std::string description;  // the case, as Describe gives it
};

// Runs the seeds of block `block` of `blocks`: `run(seed)` gives a SweptCase, `shrunk(seed, kind)` the
// description of the smallest case that still fails so (called only with TV_SWEEP_SHRINK=1). The
// switches TV_SWEEP_CASES (default `defaultCases`), TV_SWEEP_SEED (default 1), TV_SWEEP_KEEP_GOING and
// TV_SWEEP_SHRINK are read here.
template <typename Run, typename Shrunk>
void SweepBlock(int block, int blocks, int defaultCases, Run run, Shrunk shrunk) {
  const int cases = EnvironmentNumber("TV_SWEEP_CASES", defaultCases);
  const uint32_t first = static_cast<uint32_t>(EnvironmentNumber("TV_SWEEP_SEED", 1));
  const bool keepGoing = EnvironmentNumber("TV_SWEEP_KEEP_GOING", 0) != 0;
  const bool shrink = EnvironmentNumber("TV_SWEEP_SHRINK", 0) != 0;
  const int perBlock = (cases + blocks - 1) / blocks;
  const int begin = block * perBlock;
  const int end = std::min(cases, begin + perBlock);
  int passed = 0, skipped = 0, failed = 0;
  std::map<std::string, int> kinds;
  for (int i = begin; i < end; ++i) {
    const uint32_t seed = first + static_cast<uint32_t>(i);
    const SweptCase swept = run(seed);
    const CaseOutcome& outcome = swept.outcome;
    if (outcome.status == CaseOutcome::kPassed) {
      // A stream that FFmpeg decodes otherwise, as it is known to, passes; the sweep says where.
      if (!outcome.decoderDeviation.empty())
        std::printf("sweep NOTE seed %u [FFmpeg: chroma beside frame pairs] %s :: %s\n", seed,
                    swept.description.c_str(), outcome.decoderDeviation.c_str());
      ++passed;
      continue;
    }
    if (outcome.status == CaseOutcome::kSkipped) {
      ++skipped;
      continue;
    }
    ++failed;
    ++kinds[outcome.kind];
    std::printf("sweep FAIL seed %u [%s] %s :: %s\n", seed, outcome.kind.c_str(), swept.description.c_str(),
                outcome.detail.c_str());
    // A hung session keeps its host, and a process holds one host at a time: no case can follow it here.
    if (outcome.kind == "hang") {
      std::printf("sweep: seeds %u to %u: %d passed, %d skipped, %d failed\n", first + begin, seed, passed,
                  skipped, failed);
      std::printf("sweep: stopped at the hang of seed %u; go on with TV_SWEEP_SEED=%u\n", seed, seed + 1);
      std::fflush(stdout);
      std::_Exit(1);
    }
    if (shrink) {
      std::printf("sweep MINIMAL seed %u [%s] %s\n", seed, outcome.kind.c_str(),
                  shrunk(seed, outcome.kind).c_str());
    }
    std::fflush(stdout);
    if (!keepGoing) {
      ADD_FAILURE() << "seed " << seed << " [" << outcome.kind << "] " << swept.description << ": "
                    << outcome.detail << "\nrepeat it alone with TV_SWEEP_SEED=" << seed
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

}  // namespace tvh::test
