#include <gtest/gtest.h>

#include <vector>

#include "reencode/bitstream/header_writers.h"
#include "reencode/bitstream/nal_splitter.h"
#include "reencode/bitstream/slice_header.h"

namespace tvh::reencode {
namespace {

SpsRecord TimedSps(uint32_t unitsInTick, uint32_t timeScale) {
  SpsRecord sps;
  sps.vuiParametersPresentFlag = 1;
  sps.timingInfoPresentFlag = 1;
  sps.numUnitsInTick = unitsInTick;
  sps.timeScale = timeScale;
  sps.nalHrdParametersPresentFlag = 1;
  sps.nalHrd.cpbCount = 2;
  sps.nalHrd.initialCpbRemovalDelayLength = 24;
  sps.nalHrd.cpbRemovalDelayLength = 20;
  sps.nalHrd.dpbOutputDelayLength = 10;
  sps.nalHrd.timeOffsetLength = 8;
  sps.picStructPresentFlag = 1;
  return sps;
}

// Writes the record's messages and parses them back into a fresh record.
SeiRecord WriteAndParse(const SpsRecord& sps, SeiRecord* sei, int64_t ticks, int picStruct, uint32_t flags,
                        int* parsed = nullptr) {
  std::vector<uint8_t> out(16384);
  BitstreamWriter w;
  const uint32_t length =
      WriteSei(&w, sps, out.data(), static_cast<uint32_t>(out.size()), ticks, picStruct, flags, sei);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(out[length - 1], 0x80);
  BitReader r;
  SeiRecord back;
  const int result = ParseSei(&r, &sps, out.data(), length, &back);
  if (parsed) *parsed = result;
  EXPECT_EQ(result, 1);
  return back;
}

TEST(Sei, MessagesSurviveAWriteAndParse) {
  const SpsRecord sps = TimedSps(1, 50);
  SeiRecord sei;
  sei.pictureTimingPresent = 1;
  sei.cpbRemovalDelay = 1000;
  sei.dpbOutputDelay = 4;
  sei.recoveryPointPresent = 1;
  sei.recoveryFrameCnt = 7;
  sei.brokenLinkFlag = 1;
  sei.nalInitialCpbRemovalDelay[1] = 90000;
  sei.nalInitialCpbRemovalDelayOffset[1] = 5;
  // Registered user data keeps its country code and extension byte.
  const std::vector<uint8_t> captions = {0xFF, 0x31, 0x47, 0x41, 0x39, 0x34, 0x03, 0x00, 0x80};
  sei.userDataRegistered = 1;
  sei.ituTT35CountryCode = 0xFF;
  sei.userDataSize = static_cast<uint16_t>(captions.size());
  std::copy(captions.begin(), captions.end(), sei.userData);

  const SeiRecord back = WriteAndParse(sps, &sei, 0, 0, kSeiWriteBufferingPeriod);
  EXPECT_EQ(back.bufferingPeriodPresent, 1);
  EXPECT_EQ(back.nalInitialCpbRemovalDelay[0], 2u);  // none parsed: 2 and 1 stand in for zeros
  EXPECT_EQ(back.nalInitialCpbRemovalDelayOffset[0], 1u);
  EXPECT_EQ(back.nalInitialCpbRemovalDelay[1], 90000u);
  EXPECT_EQ(back.pictureTimingPresent, 1);
  EXPECT_EQ(back.cpbRemovalDelay, 1000u);
  EXPECT_EQ(back.dpbOutputDelay, 4u);
  EXPECT_EQ(back.recoveryPointPresent, 1);
  EXPECT_EQ(back.recoveryFrameCnt, 7u);
  EXPECT_EQ(back.brokenLinkFlag, 1);
  EXPECT_EQ(back.userDataRegistered, 1);
  EXPECT_EQ(back.ituTT35CountryCode, 0xFF);
  ASSERT_EQ(back.userDataSize, captions.size());
  EXPECT_TRUE(std::equal(captions.begin(), captions.end(), back.userData));
  // What was written is used up; the next access unit brings its own.
  EXPECT_EQ(sei.userDataSize, 0);
  EXPECT_EQ(sei.recoveryPointPresent, 0);
  EXPECT_EQ(sei.pictureTimingPresent, 0);
}

TEST(Sei, PictureTimingWithoutInputTimingAdvancesTheDelays) {
  const SpsRecord sps = TimedSps(1, 50);
  SeiRecord sei;
  sei.cpbRemovalDelay = 10;
  const SeiRecord back = WriteAndParse(sps, &sei, 0, 0, 0);
  EXPECT_EQ(back.cpbRemovalDelay, 12u);
  EXPECT_EQ(back.dpbOutputDelay, 8u);
}

TEST(Sei, ClockTimestamps) {
  struct Case {
    uint32_t unitsInTick, timeScale;
    int64_t ticks;
    int hours, minutes, seconds, frames, dropped, countingType;
    uint32_t timeOffset;
  };
  const Case cases[] = {
      {1001, 60000, 3600, 0, 1, 0, 2, 1, 4, 0},        // the first frame after a dropped pair
      {1001, 60000, 2 * 17982, 0, 10, 0, 0, 0, 4, 0},  // each tenth minute keeps frames 0 and 1
      {1, 50, 101, 0, 0, 2, 0, 0, 1, 1},               // odd field tick: time_offset of one tick
      {1, 50, 50 * 3605, 1, 0, 5, 0, 0, 1, 0},         // hours without minutes are still written
      {1, 50, -20, 0, 0, 0, 0, 0, 1, 0},               // negative counts count as 0
  };
  for (const Case& c : cases) {
    const SpsRecord sps = TimedSps(c.unitsInTick, c.timeScale);
    SeiRecord sei;
    sei.pictureTimingPresent = 1;
    sei.clock[0].clockTimestampFlag = 1;
    const SeiRecord back = WriteAndParse(sps, &sei, c.ticks, 3, 0);
    const ClockTimestamp& t = back.clock[0];
    EXPECT_EQ(t.clockTimestampFlag, 1) << c.ticks;
    EXPECT_EQ(t.hoursValue, c.hours) << c.ticks;
    EXPECT_EQ(t.minutesValue, c.minutes) << c.ticks;
    EXPECT_EQ(t.secondsValue, c.seconds) << c.ticks;
    EXPECT_EQ(t.nFrames, c.frames) << c.ticks;
    EXPECT_EQ(t.cntDroppedFlag, c.dropped) << c.ticks;
    EXPECT_EQ(t.countingType, c.countingType) << c.ticks;
    EXPECT_EQ(t.timeOffset, c.timeOffset) << c.ticks;
    EXPECT_EQ(back.clock[1].clockTimestampFlag, 0) << c.ticks;  // pic_struct 3 reads a second, switched off
  }
}

// Without HRD parameters time_offset_length is inferred as 24 (E.2.2): a clock timestamp carries a
// time_offset of 24 bits, read and written.
TEST(Sei, ClockTimestampsWithoutHrdCarryATimeOffsetOf24Bits) {
  SpsRecord sps = TimedSps(1, 50);
  sps.nalHrdParametersPresentFlag = 0;
  // pic_timing (D.1.3): pic_struct 0, clock_timestamp_flag 1, ct_type 0, nuit_field_based_flag 1,
  // counting_type 0, full_timestamp_flag 1, discontinuity_flag 0, cnt_dropped_flag 0, n_frames 3, seconds 5,
  // minutes 0, hours 0, time_offset 291 in 24 bits, then the payload's and the RBSP's trailing bits.
  const std::vector<uint8_t> unit = {0x01, 0x09, 0x09, 0x04, 0x03, 0x14, 0x00, 0x00, 0x00, 0x91, 0xC0, 0x80};
  BitReader r;
  SeiRecord parsed;
  ASSERT_EQ(ParseSei(&r, &sps, unit.data(), static_cast<uint32_t>(unit.size()), &parsed), 1);
  EXPECT_EQ(parsed.clock[0].nFrames, 3);
  EXPECT_EQ(parsed.clock[0].secondsValue, 5);
  EXPECT_EQ(parsed.clock[0].timeOffset, 291u);

  SeiRecord sei;
  sei.pictureTimingPresent = 1;
  sei.clock[0].clockTimestampFlag = 1;
  const SeiRecord back = WriteAndParse(sps, &sei, 101, 3, 0);  // an odd field: a time_offset of one tick
  EXPECT_EQ(back.clock[0].secondsValue, 2);
  EXPECT_EQ(back.clock[0].timeOffset, 1u);
}

TEST(Sei, MalformedUnitsAreRefused) {
  const SpsRecord sps = TimedSps(1, 50);
  BitReader r;
  SeiRecord sei;
  const std::vector<std::vector<uint8_t>> units = {
      {0x05, 0x20, 0x01, 0x02, 0x80},        // payload size past the unit
      {0xFF, 0xFF},                          // type never ends
      {0x06, 0x01, 0x00, 0x80},              // recovery point whose ue(v) runs past its payload
      {0x05, 0x04, 0x01, 0x02, 0x03, 0x04},  // unregistered data shorter than its uuid
  };
  for (const auto& unit : units) {
    EXPECT_EQ(ParseSei(&r, &sps, unit.data(), static_cast<uint32_t>(unit.size()), &sei), -1);
  }
  const std::vector<uint8_t> filler = {0x03, 0x02, 0xFF, 0xFF, 0x80};
  EXPECT_EQ(ParseSei(&r, &sps, filler.data(), static_cast<uint32_t>(filler.size()), &sei), 1);
}

// The delays of a picture timing message are written again in any SEI unit that WriteSei wrote and the
// output framed, one that emulation prevention makes longer than its RBSP among them (user data of zero
// bytes): the unit framed again parses with the new delays and its user data whole.
TEST(Sei, TimingDelaysAreWrittenAgainInEveryUnitTheOutputFrames) {
  const SpsRecord sps = TimedSps(1, 50);
  for (const uint16_t userBytes : {uint16_t{0}, uint16_t{40}, uint16_t{900}}) {
    SCOPED_TRACE(userBytes);
    SeiRecord sei;
    sei.pictureTimingPresent = 1;
    sei.cpbRemovalDelay = 4;
    sei.dpbOutputDelay = 2;
    sei.userDataSize = userBytes;
    for (int i = 0; i < 16 && i < userBytes; ++i) sei.userData[i] = static_cast<uint8_t>(0x40 + i);  // uuid
    uint8_t rbsp[kSeiUnitBytes];
    BitstreamWriter w;
    const uint32_t length = WriteSei(&w, sps, rbsp, sizeof(rbsp), 0, 0, 0, &sei);
    ASSERT_GT(length, 0u);
    std::vector<uint8_t> unit(kSeiUnitBytes * 3 / 2 + 8);
    unit.resize(FrameNalUnit(0x06, rbsp, length, unit.data(), unit.size()));
    ASSERT_FALSE(unit.empty());
    std::vector<uint8_t> out(kSeiUnitBytes * 3 / 2 + 8);
    const size_t rewritten =
        RewriteTimingDelays(sps, unit.data(), unit.size(), 77, 33, out.data(), out.size());
    ASSERT_GT(rewritten, 5u);
    std::vector<uint8_t> back(rewritten);
    back.resize(RemoveEmulationPrevention(out.data() + 5, rewritten - 5, back.data()));
    BitReader r;
    SeiRecord parsed;
    ASSERT_EQ(ParseSei(&r, &sps, back.data(), static_cast<uint32_t>(back.size()), &parsed), 1);
    EXPECT_EQ(parsed.cpbRemovalDelay, 77u);
    EXPECT_EQ(parsed.dpbOutputDelay, 33u);
    EXPECT_EQ(parsed.userDataSize, userBytes);
  }
}

}  // namespace
}  // namespace tvh::reencode
