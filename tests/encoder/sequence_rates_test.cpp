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
constexpr int32_t kLevel4 = 40;
constexpr int32_t kLevel1 = 10;  // High, NAL set: 96,000 bit/s and a buffer of 262,500 bits at most

// An update to a lower rate keeps the old buffer's duration, which the new sequence's first initial delay
// can reach in CBR, in the buffer that its parameter sets signal, which round the size down to whole units
// of cpb_size_value:
// - from 500,000 bits at 1,000,000 bit/s to 400,000 bit/s, the buffer is raised to the old 500,000 bits
//   (the old duration at the new rate is shorter). At a cpb_size_scale of the settings' own the value
//   counts 128 bits, and the size goes up to a whole unit: the room for the automatic scale's rounding
//   (500,046 bits) would signal 499,968;
// - from 76.9 s of 23,068,672 bits (44 units of 2^19 bits at cpb_size_scale 15) at 300,000 bit/s, an asked
//   size above that duration at the new rate whose units fall below it is raised to the next unit; where
//   the level bounds the buffer (37,500,000 bits, 71 whole units), the rate is lowered to what those units
//   hold for that long, not to what the level's size would.
TEST(KeepBufferDuration, KeepsTheOldDurationInTheBufferThatItsScaleSignals) {
  HostCallbacks cb;
  cb.wrn_printf = KeepWarning;
  const RateControlSettings shortBuffer = Rates(2, 1'000'000, 1'000'000, 500'000);
  const RateControlSettings longBuffer = Rates(2, 300'000, 300'000, 23'068'672);
  struct Row {
    const char* what;
    RateControlSettings before;
    RateControlSettings rc;
    int32_t cpbScale;
    int32_t cpb;  // after the call
    int32_t rate;
    const char* warning;  // what the warning says of the size, as the stream signals it
  };
  const Row rows[] = {
      {"automatic scale", shortBuffer, Rates(2, 400'000, 400'000, 100'000), 0, 500'046, 400'000,
       "buffer size raised from 100000 to 500046"},
      {"own scale", shortBuffer, Rates(2, 400'000, 400'000, 100'000), 3, 500'096, 400'000,
       "buffer size raised from 100000 to 500096"},
      {"asked size above, its units below", longBuffer, Rates(2, 303'000, 303'000, 23'500'000), 15,
       23'592'960, 303'000, "23592960"},
      {"level", longBuffer, Rates(2, 600'000, 600'000, 23'068'672), 15, 37'500'000, 484'090, "37224448"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    warnings.clear();
    RateControlSettings rc = row.rc;
    KeepBufferDuration(row.before, &rc, row.cpbScale, kHigh, kLevel4, cb);
    EXPECT_EQ(rc.CpbSize, row.cpb);
    EXPECT_EQ(ScheduleRate(rc), row.rate);
    EXPECT_NE(warnings.find("buffer size raised"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find(row.warning), std::string::npos) << warnings;
  }
}

// A new sequence's rate that cannot bring its IDR picture in by its removal is raised, within the level's
// rates and within its buffer as cpb_size_value signals it; constant QP, a session without a buffer model
// and a removal time not measured raise nothing.
TEST(CarryFirstPicture, RaisesARateThatCannotBringTheIdrPictureInByItsRemoval) {
  HostCallbacks cb;
  cb.wrn_printf = KeepWarning;
  const RateControlSettings before = Rates(2, 8'000'000, 8'000'000, 1'600'000);  // 0.2 s of buffer
  RateControlSettings noModel = Rates(2, 100'000, 100'000, 1'600'000);
  noModel.HrdMaintain = 0;
  struct Row {
    const char* what;
    RateControlSettings rc;
    int32_t cpbScale;
    int64_t idrBits;
    double seconds;
    int32_t level;
    bool raised;
    int32_t peak;  // the schedule's rate after the call
    int32_t average;
    double longestPicture = 0;
  };
  const Row rows[] = {
      // 60,000 bits in 0.15 s: 400,000 bit/s, the average with it in CBR.
      {"CBR", Rates(2, 100'000, 100'000, 1'600'000), 0, 60'000, 0.15, kLevel4, true, 400'000, 400'000},
      // The peak alone otherwise, up to the 64 bit/s that bit_rate_value counts in; an average above the
      // peak is the schedule's rate.
      {"VBR", Rates(1, 60'000, 80'000, 1'600'000), 0, 60'000, 0.7, kLevel4, true, 85'760, 60'000},
      {"VBR average above", Rates(1, 90'000, 80'000, 1'600'000), 0, 60'000, 0.7, kLevel4, false, 80'000,
       90'000},
      {"in time", Rates(2, 100'000, 100'000, 1'600'000), 0, 60'000, 0.6, kLevel4, false, 100'000, 100'000},
      // No rate within the level's carries the picture: 400,000 bit/s are needed, level 1 has 96,000. The
      // rates stay as asked (the picture then breaks the buffer, which the session reports).
      {"level", Rates(2, 50'000, 50'000, 1'600'000), 0, 60'000, 0.15, kLevel1, false, 50'000, 50'000},
      // 93,729 bit/s are within the 93,738 that level 1's buffer holds for 2.8 s, but bit_rate_value
      // signals 93,696 or 93,760: the one is too low, the other beyond the level.
      {"level unit", Rates(2, 50'000, 50'000, 1'600'000), 0, 262'440, 2.8, kLevel1, false, 50'000, 50'000},
      // 262,348 bits in 2.8 s take 93,696 bit/s, within the 93,738 that level 1's 262,500 bits less the
      // automatic scale's room hold for that long; at a cpb_size_scale of 13 the buffer signals 262,144
      // bits (two units of 2^17), which hold 93,622 bit/s for that long.
      {"level's buffer", Rates(2, 50'000, 50'000, 1'600'000), 0, 262'348, 2.8, kLevel1, true, 93'696, 93'696},
      {"level's buffer at its scale", Rates(2, 50'000, 50'000, 1'600'000), 13, 262'348, 2.8, kLevel1, false,
       50'000, 50'000},
      // 60,000 bits in 0.7 s take 85,760 bit/s, within level 1's rate, but in CBR its buffer then takes
      // 300,160 bits over a picture of 3.5 s; VBR stops the arrivals at a full buffer.
      {"CBR, level's buffer over the longest picture", Rates(2, 50'000, 50'000, 1'600'000), 0, 60'000, 0.7,
       kLevel1, false, 50'000, 50'000, 3.5},
      {"VBR, longest picture", Rates(1, 50'000, 50'000, 1'600'000), 0, 60'000, 0.7, kLevel1, true, 85'760,
       50'000, 3.5},
      // An unknown level and level 100 bound no rate: nothing to raise within.
      {"unknown level", Rates(2, 100'000, 100'000, 1'600'000), 0, 60'000, 0.15, 17, false, 100'000, 100'000},
      {"level 100", Rates(2, 100'000, 100'000, 1'600'000), 0, 60'000, 0.15, 100, false, 100'000, 100'000},
      {"no buffer model", noModel, 0, 60'000, 0.15, kLevel4, false, 100'000, 100'000},
      {"no time measured", Rates(2, 100'000, 100'000, 1'600'000), 0, 60'000, 0.0, kLevel4, false, 100'000,
       100'000},
      {"constant QP", Rates(0, 100'000, 100'000, 1'600'000), 0, 60'000, 0.15, kLevel4, false, 100'000,
       100'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    warnings.clear();
    RateControlSettings rc = row.rc;
    EXPECT_EQ(CarryFirstPicture(before, &rc, 0, row.cpbScale, kHigh, row.level, row.idrBits, row.seconds,
                                row.longestPicture, cb),
              row.raised);
    EXPECT_EQ(rc.HssRate, row.peak);
    EXPECT_EQ(rc.AvgBitrate, row.average);
    EXPECT_EQ(rc.CpbSize, row.rc.CpbSize);  // HoldBitsStillWaiting's
    EXPECT_EQ(warnings.find("bit rate raised") != std::string::npos, row.raised) << warnings;
  }
}

// The buffer of a raised sequence holds the bits that the model has waiting beside the arrivals at the
// raised rate, with room for the rounding of its size, and no more than the level's; those bits are
// measured, so that a buffer raised for one flush is not the base of the next one's: the 70,722 bits of a
// first raise once became 101,475 at a second flush whose IDR picture needed as little.
TEST(HoldBitsStillWaiting, RaisesTheBufferToTheBitsHeldAndNoFurther) {
  HostCallbacks cb;
  cb.wrn_printf = KeepWarning;
  struct Row {
    const char* what;
    int32_t cpb;  // the asked buffer
    int64_t heldBits;
    int32_t cpbScale;
    int32_t level;
    int32_t raisedCpb;
  };
  const Row rows[] = {
      // 1,600,000 bits still waiting and 0.15 s at 400,000 bit/s.
      {"full old buffer", 50'000, 1'660'000, 0, kLevel4, 1'660'117},
      {"fits", 39'936, 30'766, 0, kLevel4, 39'936},
      {"fits with its rounding", 30'783, 30'766, 0, kLevel4, 30'783},
      {"rounding beyond", 30'782, 30'766, 0, kLevel4, 30'783},
      // A scale of the settings' own: cpb_size_value counts 128 bits here, and 55,378 bits take 433 of
      // them (432 signal 55,296).
      {"own scale", 49'280, 55'378, 3, kLevel4, 55'424},
      {"own scale whole", 49'280, 55'296, 3, kLevel4, 55'296},
      {"level", 50'000, 300'000, 0, kLevel1, 262'500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    warnings.clear();
    RateControlSettings rc = Rates(2, 400'000, 400'000, row.cpb);
    HoldBitsStillWaiting(row.heldBits, &rc, row.cpbScale, kHigh, row.level, cb);
    EXPECT_EQ(rc.CpbSize, row.raisedCpb);
    EXPECT_EQ(rc.HssRate, 400'000);
    EXPECT_EQ(warnings.find("buffer size raised") != std::string::npos, row.raisedCpb != row.cpb) << warnings;
  }
}

// In CBR the buffer of a raised rate takes what arrives from the removal of a frame to the next one, up to
// the longest picture of the cadence, with the rate control's margin at both ends (160 bits each): where
// it cannot, it gets four frames at that rate, as the settings check asks of every buffer, as
// cpb_size_value signals it and no more than the level's. At 2,000,000 bit/s and 25 frames a second a
// tripled frame brings 240,000 bits.
TEST(HoldLongestPicture, RaisesACbrBufferThatCannotTakeTheArrivalsOfTheLongestPicture) {
  HostCallbacks cb;
  cb.wrn_printf = KeepWarning;
  struct Row {
    const char* what;
    RateControlSettings rc;
    double frame;
    double longestPicture;
    int32_t cpbScale;
    int32_t level;
    int32_t cpb;  // after the call
  };
  const Row rows[] = {
      {"tripled frame", Rates(2, 2'000'000, 2'000'000, 200'000), 0.04, 0.12, 0, kLevel4, 320'035},
      {"holds it", Rates(2, 2'000'000, 2'000'000, 240'320), 0.04, 0.12, 0, kLevel4, 240'320},
      // Without the margins the filler that keeps the buffer below its size takes it below empty.
      {"holds the arrivals alone", Rates(2, 2'000'000, 2'000'000, 240'000), 0.04, 0.12, 0, kLevel4, 320'035},
      {"two fields a frame", Rates(2, 2'000'000, 2'000'000, 200'000), 0.04, 0.04, 0, kLevel4, 200'000},
      // cpb_size_value counts 128 bits at cpb_size_scale 3: 239,990 bits signal 239,872.
      {"holds it short of its unit", Rates(2, 2'000'000, 2'000'000, 239'990), 0.04, 0.12, 3, kLevel4,
       320'000},
      {"level", Rates(2, 80'000, 80'000, 200'000), 1.0, 3.0, 0, kLevel1, 262'500},
      {"VBR", Rates(1, 2'000'000, 2'000'000, 200'000), 0.04, 0.12, 0, kLevel4, 200'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    warnings.clear();
    RateControlSettings rc = row.rc;
    HoldLongestPicture(row.frame, row.longestPicture, &rc, row.cpbScale, kHigh, row.level, cb);
    EXPECT_EQ(rc.CpbSize, row.cpb);
    EXPECT_EQ(ScheduleRate(rc), ScheduleRate(row.rc));
    EXPECT_EQ(warnings.find("buffer size raised") != std::string::npos, row.cpb != row.rc.CpbSize)
        << warnings;
  }
}

TEST(ReturnToAskedRates, GoesBackOnceTheAskedRatesCarryTheIdrPictureAndTheBitsStillWaiting) {
  HostCallbacks cb;
  cb.wrn_printf = KeepWarning;
  const RateControlSettings raised = Rates(2, 400'000, 400'000, 1'660'117);
  const RateControlSettings rateRaised = Rates(2, 400'000, 400'000, 100'000);
  const RateControlSettings bufferRaised = Rates(2, 100'000, 100'000, 1'660'117);
  const RateControlSettings asked = Rates(2, 100'000, 100'000, 100'000);
  struct Row {
    const char* what;
    RateControlSettings current;
    double seconds;
    int64_t heldBits;
    bool back;
    const char* warning;  // what the warning says comes back; empty for no warning
  };
  const Row rows[] = {
      // 0.6 s at 100,000 bit/s bring the 60,000 bits in; the buffer holds 99,000 bits and its rounding.
      {"carried", raised, 0.6, 99'000, true,
       "bit rate back from 400000 to 100000 and buffer size from 1660117 to 100000 bits"},
      {"too little time", raised, 0.59, 59'000, false, ""},
      {"buffer too small", raised, 0.6, 99'990, false, ""},
      {"no time measured", raised, 0.0, 0, false, ""},
      {"nothing raised", asked, 0.1, 200'000, true, ""},
      // Only what was raised is named.
      {"rate alone", rateRaised, 0.6, 99'000, true, "bit rate back from 400000 to 100000, the asked one"},
      {"buffer alone", bufferRaised, 0.6, 99'000, true, "buffer size back from 1660117 to 100000 bits"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    warnings.clear();
    EXPECT_EQ(ReturnToAskedRates(row.current, asked, 60'000, row.seconds, row.heldBits, cb), row.back);
    if (*row.warning == 0) {
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_NE(warnings.find(row.warning), std::string::npos) << warnings;
    }
  }
}

}  // namespace
}  // namespace tvh
