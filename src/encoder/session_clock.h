// The clock of a session's encoding and elapsed times.
#pragma once

#include <chrono>
#include <cstdint>

namespace tvh {

// Microseconds on the steady clock.
inline int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tvh
