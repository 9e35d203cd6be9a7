// The buffer model's set-up, delays, filler and levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ratecontrol/hrd_state.h"
#include "synthetic_coder.h"

namespace tvh {
namespace {

using testing::SyntheticStream;

HRD_State ModelOf(const SyntheticStream& stream) {
  HRD_State h;
  h.Init(stream.sequence, stream.settings);
  return h;
}

TEST(HrdState, InitialDelayAndOffsetFollowTheFullness) {
  SyntheticStream stream;
  stream.SetBuffer(8000000, 8000000, false);
  stream.settings.rc.CpbFullness = 50;
  HRD_State h = ModelOf(stream);
  EXPECT_EQ(h.GetCpbSize(), 8000000);
  EXPECT_EQ(h.GetBufferFullness(), 4000000);
  // The first picture is removed 45000 units after the first bit arrives; the offset fills up to one
  // second of buffer.
  EXPECT_EQ(h.GetInitialCpbRemovalDelay(0), 45000u);
  EXPECT_EQ(h.GetInitialCpbRemovalDelayOffset(0), 45000u);

  stream.settings.rc.CpbFullness = 45000;
  stream.settings.rc.CpbFullnessUnits = 2;
  EXPECT_EQ(ModelOf(stream).GetBufferFullness(), 4000000);
}

// A first picture beyond the start fullness holds the first removal back by its bits, never past the
// buffer's size or the longest delay its field carries.
TEST(HrdState, HoldingTheStartWaitsForThePictureWithinTheBuffer) {
  SyntheticStream stream;
  stream.SetBuffer(8000000, 8000000, false);
  stream.settings.rc.CpbFullness = 25;
  HRD_State h = ModelOf(stream);
  ASSERT_EQ(h.GetInitialCpbRemovalDelay(0), 22500u);
  EXPECT_TRUE(h.HoldStart(2000000, 0));
  EXPECT_EQ(h.GetBufferFullness(), 4000000);
  EXPECT_EQ(h.GetInitialCpbRemovalDelay(0), 45000u);
  EXPECT_EQ(h.GetInitialCpbRemovalDelayOffset(0), 45000u);
  EXPECT_TRUE(h.HoldStart(9000000, 0));
  EXPECT_EQ(h.GetInitialCpbRemovalDelay(0), 90000u);
  EXPECT_FALSE(h.HoldStart(1000, 0));

  stream.sequence.initialDelayBits = 16;
  HRD_State shortField = ModelOf(stream);
  EXPECT_TRUE(shortField.HoldStart(9000000, 0));
  EXPECT_EQ(shortField.GetInitialCpbRemovalDelay(0), 65535u);
}

TEST(HrdState, SomeVideoTypesCapTheInitialDelayAtOneSecond) {
  SyntheticStream stream;
  stream.SetBuffer(8000000, 16000000, false);
  stream.settings.rc.CpbFullness = 100;
  EXPECT_EQ(ModelOf(stream).GetInitialCpbRemovalDelay(0), 180000u);
  stream.settings.VideoType = 84;
  EXPECT_EQ(ModelOf(stream).GetInitialCpbRemovalDelay(0), 90000u);
}

// A format with 17-bit initial delays and a buffer of two seconds: delay and offset stay within the
// field (they used to wrap, 180000 becoming 48928). A 31-bit field bounds nothing here.
TEST(HrdState, InitialDelaysFitTheirFieldLength) {
  SyntheticStream stream;
  stream.SetBuffer(8000000, 16000000, false);
  stream.settings.rc.CpbFullness = 100;
  struct Row {
    uint32_t fieldBits, delay, offset;
  };
  for (const Row& row : {Row{17, 131071, 0}, Row{31, 180000, 0}, Row{32, 180000, 0}}) {
    stream.sequence.initialDelayBits = row.fieldBits;
    const HRD_State h = ModelOf(stream);
    EXPECT_EQ(h.GetInitialCpbRemovalDelay(0), row.delay) << row.fieldBits;
    EXPECT_EQ(h.GetInitialCpbRemovalDelayOffset(0), row.offset) << row.fieldBits;
  }
}

TEST(HrdState, LevelIntervalDependsOnLevelAndInterlace) {
  SyntheticStream stream;
  stream.settings.Level = 51;
  EXPECT_DOUBLE_EQ(ModelOf(stream).GetMinPictureInterval(), 1.0 / 172);
  stream.settings.Level = 60;
  EXPECT_DOUBLE_EQ(ModelOf(stream).GetMinPictureInterval(), 1.0 / 300);
  stream.settings.InterlaceMode = 1;
  EXPECT_DOUBLE_EQ(ModelOf(stream).GetMinPictureInterval(), 1.0 / 600);
}

// In CBR the bits that would arrive before the next removal beyond CPB - 160 go out as filler, rounded
// up to bytes and at least 80 bits.
TEST(HrdState, CbrFillerKeepsTheBufferBelowItsSize) {
  SyntheticStream stream;
  stream.SetBuffer(1000000, 1000000, true);
  stream.settings.rc.CpbFullness = 100;
  HRD_State h = ModelOf(stream);
  StatFileRecord record = {};
  record.removalDelay = 0;
  record.nextRemovalDelay = 2;
  record.flags = kRcFlagBufferingPeriod;
  // A tiny picture leaves the buffer full: filler.
  h.UpdatePicture(1000, 0, record);
  EXPECT_GT(h.GetFillerBits(), 0);
  EXPECT_EQ(h.GetFillerBits() % 8, 0);
  EXPECT_GE(h.GetFillerBits(), 80);
  EXPECT_LE(h.GetBufferFullness(), h.GetCpbSize());
  EXPECT_EQ(h.GetShortfallBits(), 0);
}

// Filler down to the target, at least 80 bits, but never below empty, nor into the end of sequence that
// follows the unit where it ends the stream: the filler must have arrived by the picture's removal. Where
// the floor leaves less than the least filler unit (six bytes by default), there is none.
TEST(HrdState, ComputeFillerDrainsToTheTarget) {
  SyntheticStream stream;
  stream.SetBuffer(1000000, 1000000, true);
  stream.settings.rc.CpbFullnessUnits = 1;
  // The floor (the room kept for an I picture in sight) stops the filler above the target, whole bytes
  // rounded down.
  struct Row {
    int32_t fullness, target, floor, filler;
    uint32_t streamEndBytes = 0;
  };
  for (const Row& row :
       {Row{501000, 500000, 0, 1000}, Row{500003, 500000, 0, 80}, Row{60, 4, 0, 56}, Row{64, 4, 0, 64},
        Row{7, 4, 0, 0}, Row{501000, 500000, 500500, 496}, Row{500003, 500000, 499990, 0},
        Row{501000, 500000, 501000, 0}, Row{501000, 500000, 400000, 1000}, Row{60, 4, 0, 0, 5},
        Row{100, 4, 0, 56, 5}, Row{60, 4, 0, 48, 1}, Row{501000, 500000, 0, 1000, 5}}) {
    stream.settings.rc.CpbFullness = row.fullness;
    stream.settings.rc.CpbFullnessTarget = row.target;
    stream.sequence.streamEndBytes = row.streamEndBytes;
    HRD_State h = ModelOf(stream);
    h.ComputeFiller(row.floor);
    const std::string at = std::to_string(row.fullness) + " " + std::to_string(row.floor) + " " +
                           std::to_string(row.streamEndBytes);
    EXPECT_EQ(h.GetFillerBits(), row.filler) << at;
    EXPECT_GE(h.GetBufferFullness(), std::max<int32_t>(row.floor, 8 * row.streamEndBytes)) << at;
  }
}

// A picture has arrived by its removal only with its last bit. At 45824 bit/s a start fullness of 1832
// bits is signalled as 3598 units of 90 kHz, which deliver 1831.94 bits: a picture of 1832 bits arrives
// late (it used to count as arrived, the fraction rounded up to a whole bit).
TEST(HrdState, OnlyWholeArrivedBitsCount) {
  struct Row {
    bool cbr;
    int32_t pictureBits, fullness;
  };
  for (const Row& row :
       {Row{true, 1831, 0}, Row{true, 1832, -1}, Row{false, 1831, 0}, Row{false, 1832, -1}}) {
    SyntheticStream stream;
    stream.SetBuffer(45824, 999936, row.cbr);
    stream.settings.rc.CpbFullnessUnits = 1;
    stream.settings.rc.CpbFullness = 1832;
    HRD_State h = ModelOf(stream);
    ASSERT_EQ(h.GetInitialCpbRemovalDelay(0), 3598u);
    StatFileRecord record = {};
    record.flags = kRcFlagBufferingPeriod;
    record.nextRemovalDelay = 2;
    h.UpdatePicture(row.pictureBits, 0, record);
    EXPECT_EQ(h.GetBufferFullness(), row.fullness) << row.cbr << " " << row.pictureBits;
  }
}

// A later buffering period in CBR signals the time from the last arrival to its removal (C.3): where that
// passes the buffer's longest delay, the delay is clipped and off the schedule, which the model says. The
// first buffering period and VBR have no such schedule.
TEST(HrdState, ALaterCbrDelayClippedToTheBufferIsOffTheSchedule) {
  struct Row {
    bool cbr;
    uint32_t laterRemoval;  // ticks after the first removal, 50 a second
    bool off;
  };
  for (const Row& row : {Row{true, 2, false}, Row{true, 200, true}, Row{false, 200, false}}) {
    SyntheticStream stream;
    stream.SetBuffer(1000000, 1000000, row.cbr);
    HRD_State h = ModelOf(stream);
    StatFileRecord first = {};
    first.nextRemovalDelay = 2;
    first.flags = kRcFlagBufferingPeriod;
    h.UpdatePicture(100000, 0, first);
    EXPECT_FALSE(h.DelayOffSchedule());
    StatFileRecord later = first;
    later.removalDelay = row.laterRemoval;
    later.nextRemovalDelay = row.laterRemoval + 2;
    h.UpdatePicture(1000, 0, later);
    EXPECT_EQ(h.DelayOffSchedule(), row.off) << row.cbr << " " << row.laterRemoval;
  }
}

// Where the buffering period's delay field is shorter than the buffer's delay (a 16-bit field: 65,535
// ticks of a 90,000-tick buffer), CBR filler keeps the buffer no fuller than that field can signal, so
// that a later buffering period stays on the schedule; with the full field the buffer may fill up.
TEST(HrdState, CbrFillerKeepsTheBufferWithinTheDelayFieldsReach) {
  for (const uint32_t bits : {16u, 32u}) {
    SyntheticStream stream;
    stream.SetBuffer(1000000, 1000000, true);
    stream.settings.rc.CpbFullness = 10;
    stream.sequence.initialDelayBits = bits;
    HRD_State h = ModelOf(stream);
    StatFileRecord record = {};
    record.flags = kRcFlagBufferingPeriod;
    int32_t fullest = 0;
    for (uint32_t n = 0; n < 100; ++n) {
      record.removalDelay = 2 * n;
      record.nextRemovalDelay = 2 * n + 2;
      h.UpdatePicture(1000, 0, record);
      EXPECT_FALSE(h.DelayOffSchedule()) << bits << " " << n;
      fullest = std::max(fullest, h.GetBufferFullness());
      record.flags = n % 25 == 24 ? static_cast<uint32_t>(kRcFlagBufferingPeriod) : 0u;
    }
    // After a removal the buffer holds at most what arrives in the longest delay less a frame's arrivals.
    const int64_t longest = bits == 16 ? int64_t{65535} * 1000000 / 90000 : 1000000;
    EXPECT_LE(fullest, longest - 40000) << bits;
    EXPECT_GT(fullest, longest - 40000 - 1000) << bits;
  }
}

TEST(HrdState, PictureLargerThanTheBufferDeliversIsAShortfall) {
  SyntheticStream stream;
  stream.SetBuffer(1000000, 1000000, false);
  HRD_State h = ModelOf(stream);
  StatFileRecord record = {};
  record.flags = kRcFlagBufferingPeriod;
  record.nextRemovalDelay = 2;
  h.UpdatePicture(900000, 0, record);
  EXPECT_LT(h.GetBufferFullness(), 0);
  EXPECT_GT(h.GetShortfallBits(), 0);
}

TEST(HrdState, BufferLevelsInPercentAreCapped) {
  SyntheticStream stream;
  stream.SetBuffer(1000000, 1000000, false);
  stream.settings.rc.CpbFullness = 100;
  HRD_State h = ModelOf(stream);
  StatFileRecord record = {};
  record.flags = kRcFlagBufferingPeriod;
  record.nextRemovalDelay = 2;
  h.UpdatePicture(1000, 0, record);
  uint32_t start = 0, end = 0;
  h.GetBufferLevels(&start, &end, 0);
  EXPECT_LE(start, 100u);
  h.GetBufferLevels(&start, &end, 7);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
}

TEST(HrdState, FrameLimitLeavesIntraPicturesAloneUnlessForced) {
  SyntheticStream stream;
  HRD_State h = ModelOf(stream);
  EXPECT_DOUBLE_EQ(h.LimitFrameBits(kRcTypeI, 0, 0, false, 3.0, 1e9).scale, 3.0);
  EXPECT_GT(h.LimitFrameBits(kRcTypeI, 0, 0, true, 3.0, 1e9).scale, 3.0);
}

TEST(HrdState, DisabledModelReportsNoDelays) {
  SyntheticStream stream;
  stream.settings.rc.HrdMaintain = 0;
  HRD_State h = ModelOf(stream);
  EXPECT_EQ(h.GetInitialCpbRemovalDelay(0), 0u);
  StatFileRecord record = {};
  h.UpdatePicture(1 << 30, 0, record);
  EXPECT_EQ(h.GetShortfallBits(), 0);
}

}  // namespace
}  // namespace tvh
