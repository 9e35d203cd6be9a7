// Fuzz entry for the multipass statistics: the bytes are a host's statistics image for an encoding
// pass, which codes a short stream of synthetic pictures from whatever plan it made.
#ifndef TV_TESTS_RATECONTROL_STAT_FILE_FUZZ_ENTRY_H
#define TV_TESTS_RATECONTROL_STAT_FILE_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ratecontrol/synthetic_coder.h"

namespace tvh::fuzz {

// The pass the control runs: 2 when the image was taken, 1 when it was refused.
inline int FeedStatImage(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the image's end shows under the address sanitizer.
  std::vector<uint8_t> image(data, data + size);
  testing::SyntheticStream stream;
  stream.settings.rc.Pass = 2;
  stream.settings.rc.UpdateStatFile = 0;
  stream.settings.rc.StatInputBuffer = image.data();
  stream.settings.rc.StatInputSize = static_cast<int32_t>(image.size());
  testing::RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
  if (!rc) return 0;
  const int pass = static_cast<int>(rc->GetPassNumber());
  testing::CodeStream(*rc, stream, 30, [](int i) { return 200000 + (i % 7) * 40000; });
  return pass;
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_RATECONTROL_STAT_FILE_FUZZ_ENTRY_H
