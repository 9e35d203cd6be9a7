// The rate of a sequence that a settings update starts: its IDR picture arrives behind the bits that the
// sequence before left waiting, and the new rate must bring it in by its removal.
#include "encoder/sequence_rates.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tvh {
namespace {

std::string warnings;

void KeepWarning(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  warnings += text;
  warnings += '\n';
}

RateControlSettings Rates(int32_t mode, int32_t average, int32_t peak, int32_t cpb) {
  RateControlSettings rc;
  rc.RCMode = mode;
  rc.HrdMaintain = 1;
  rc.AvgBitrate = average;
  rc.HssRate = peak;
  rc.CpbSize = cpb;
  return rc;
}

constexpr int32_t kHigh = 100;
constexpr int32_t kUnboundedLevel = 100;

TEST(CarryFirstPicture, RaisesARateThatCannotBringTheIdrPictureInByItsRemoval) {
  HostCallbacks cb;
  cb.wrn_printf = KeepWarning;
  const RateControlSettings before = Rates(2, 8'000'000, 8'000'000, 1'600'000);  // 0.2 s of buffer
  struct Row {
    const char* what;
    RateControlSettings rc;
    double seconds;
    int32_t level;
    bool raised;
    int32_t peak;  // the schedule's rate after the call
    int32_t average;
    int32_t cpb;
  };
  const Row rows[] = {
      // 60,000 bits in 0.15 s: 400,000 bit/s, the average with it in CBR. The buffer holds the bits still
      // waiting from the sequence before (up to its 1,600,000) and the 0.15 s at the new rate that join
      // them, the new sequence's first initial delay, with room for its rounding.
      {"CBR", Rates(2, 100'000, 100'000, 1'600'000), 0.15, kUnboundedLevel, true, 400'000, 400'000,
       1'660'117},
      {"CBR small buffer", Rates(2, 100'000, 100'000, 50'000), 0.15, kUnboundedLevel, true, 400'000, 400'000,
       1'660'117},
      // The peak alone otherwise, up to the 64 bit/s that bit_rate_value counts in; an average above the
      // peak is the schedule's rate.
      {"VBR", Rates(1, 60'000, 80'000, 1'600'000), 0.7, kUnboundedLevel, true, 85'760, 60'000, 1'660'149},
      {"VBR average above", Rates(1, 90'000, 80'000, 1'600'000), 0.7, kUnboundedLevel, false, 80'000, 90'000,
       1'600'000},
      {"in time", Rates(2, 100'000, 100'000, 1'600'000), 0.6, kUnboundedLevel, false, 100'000, 100'000,
       1'600'000},
      // Level 1 carries 96,000 bit/s at most (High, NAL set): the rate goes no higher.
      {"level", Rates(2, 50'000, 50'000, 1'600'000), 0.15, 10, true, 96'000, 96'000, 1'600'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    warnings.clear();
    RateControlSettings rc = row.rc;
    EXPECT_EQ(CarryFirstPicture(before, &rc, 0, kHigh, row.level, 60'000, row.seconds, cb), row.raised);
    EXPECT_EQ(rc.HssRate, row.peak);
    EXPECT_EQ(rc.AvgBitrate, row.average);
    EXPECT_EQ(rc.CpbSize, row.cpb);
    EXPECT_EQ(warnings.find("bit rate raised") != std::string::npos, row.raised) << warnings;
    EXPECT_EQ(warnings.find("buffer size raised") != std::string::npos, row.cpb != row.rc.CpbSize)
        << warnings;
  }
}

TEST(CarryFirstPicture, LeavesConstantQpAndStreamsWithoutABufferModelAlone) {
  HostCallbacks cb;
  cb.wrn_printf = KeepWarning;
  const RateControlSettings before = Rates(2, 8'000'000, 8'000'000, 1'600'000);
  RateControlSettings rc = Rates(2, 100'000, 100'000, 1'600'000);
  rc.HrdMaintain = 0;
  EXPECT_FALSE(CarryFirstPicture(before, &rc, 0, kHigh, kUnboundedLevel, 60'000, 0.15, cb));
  EXPECT_EQ(rc.AvgBitrate, 100'000);
  rc.HrdMaintain = 1;
  EXPECT_FALSE(CarryFirstPicture(before, &rc, 0, kHigh, kUnboundedLevel, 60'000, 0.0, cb));
  EXPECT_EQ(rc.AvgBitrate, 100'000);
  rc.RCMode = 0;
  EXPECT_FALSE(CarryFirstPicture(before, &rc, 0, kHigh, kUnboundedLevel, 60'000, 0.15, cb));
  EXPECT_EQ(rc.HssRate, 100'000);
}

}  // namespace
}  // namespace tvh
