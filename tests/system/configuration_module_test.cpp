// The configuration module, loaded by every instance that writes its settings information: four
// instances at once load and unload it again and again, with the library's own allocator (no host lock
// to order their calls), and each stream carries the module's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "public_session.h"

namespace tvh::test {
namespace {

bool HoldsSettingsText(const std::vector<uint8_t>& stream) {
  static constexpr char kText[] = "tarvenholme settings: preset";
  return std::search(stream.begin(), stream.end(), kText, kText + std::strlen(kText)) != stream.end();
}

TEST(ConfigurationModule, FourInstancesLoadAndUnloadItAtOnce) {
  SessionShape shape;
  shape.width = 32;
  shape.height = 32;
  shape.frames = 2;
  EncoderSettings settings = SettingsFor(shape, nullptr);
  ASSERT_EQ(settings.write_settings_info, 1);
  constexpr int kInstances = 4, kRounds = 6;
  std::vector<int> carried(kInstances, 0), failed(kInstances, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        MemoryOutputStream output;
        const SessionRun run = RunSession(settings, shape, nullptr, output.stream());
        failed[i] += !run.created || run.init != TV_RESULT_OK || run.done != TV_RESULT_OK;
        carried[i] += HoldsSettingsText(output.bytes());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kInstances; ++i) {
    EXPECT_EQ(failed[i], 0) << "instance " << i;
    EXPECT_EQ(carried[i], kRounds) << "instance " << i << ": the module's text is missing";
  }
}

}  // namespace
}  // namespace tvh::test
