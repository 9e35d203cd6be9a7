// Pass-through of pre-coded access units of the fixed intra layout: the delimiter and parameter-set block,
// the idr_pic_id renumbering, the time-code rewrite, and every refusal, on units built here.
#include "encoder/precoded_unit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bitstream/nal_unit.h"

namespace tvh::passthrough {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUuid[16] = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                               0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};
// first_mb_in_slice of the ten slices: their ue(v) lengths put idr_pic_id where the format's table of
// 1920-wide interlaced pictures says (bits 14, 30, 32, 32, 34, 34, 34, 36, 36, 36).
constexpr int32_t kFirstMb[10] = {0, 300, 600, 900, 1100, 1400, 1700, 2100, 2500, 2900};
constexpr size_t kSeiOffset = 518;  // the unit's SEI unit follows the fixed block

Bytes Unit(const BitWriter& w) {
  return Bytes(w.bufferStart, w.bufferStart + BitWriterStoredBytes(&w));
}

struct Fixture {
  WorkingSettings settings;
  SeqParameterSetRecord sps;
  PicParameterSetRecord pps;
  PlaneGeometry luma{1920, 1080, 1920, 1088, 32, 1984, 1920 * 1088, 0};
  PlaneGeometry chroma{960, 540, 960, 544, 16, 992, 960 * 544, 0};
  SequenceContext sequence;
  BitWriter scratch, output;
  PassThroughState state;
  CComposer composer{nullptr, nullptr};

  Fixture() {
    settings.VideoType = 18;
    settings.InterlaceMode = 1;
    settings.video.TimeScale = 25;
    settings.video.NumUnitsInTick = 1;
    sps.profile_idc = 110;
    sps.level_idc = 40;
    sps.frame_mbs_only_flag = 0;
    sequence.settings = &settings;
    sequence.sps = &sps;
    sequence.lumaGeometry = &luma;
    sequence.chromaGeometry = &chroma;
    BitWriterOpen(&scratch, 1 << 12, nullptr, nullptr);
    BitWriterOpen(&output, 1 << 12, nullptr, nullptr);
  }
  ~Fixture() {
    BitWriterClose(&scratch, nullptr);
    BitWriterClose(&output, nullptr);
  }

  // Delimiter, the fixed SPS/PPS/filler block, a 497-byte metadata message with a time-code pack, and ten
  // IDR slices carrying `idrPicId`.
  static Bytes MakeUnit(uint32_t idrPicId, bool fixedBlock = true) {
    Bytes u = {0, 0, 0, 1, 0x09, 0x10};
    if (fixedBlock) {
      const Bytes sps = {0, 0, 0, 1, 0x67};
      u.insert(u.end(), sps.begin(), sps.end());
      u.resize(6 + 250, 0x42);
      const Bytes pps = {0, 0, 0, 1, 0x68};
      u.insert(u.end(), pps.begin(), pps.end());
      u.resize(6 + 250 + 256, 0x43);
      const Bytes filler = {0, 0, 0, 1, 0x0C, 0x80};
      u.insert(u.end(), filler.begin(), filler.end());
    }
    BitWriter w;
    BitWriterOpen(&w, 1 << 12, nullptr, nullptr);
    BitWriter rbsp;
    BitWriterOpen(&rbsp, 1 << 12, nullptr, nullptr);
    // SEI: payload type 5, size 497 (FF F2); UUID, "UMID", the time-code pack 0x13, and a pack of id 20.
    Bytes payload(497, 0xFF);
    std::memcpy(payload.data(), kUuid, 16);
    std::memcpy(payload.data() + 16, "UMID", 4);
    payload[20] = 0x13;
    payload[22] = 0xC0;  // bits 7 and 6 of the frames byte stay
    payload[28] = 20;
    BitWriterPutBits(&rbsp, 5, 8);
    BitWriterPutBits(&rbsp, 0xFF, 8);
    BitWriterPutBits(&rbsp, 0xF2, 8);
    BitWriterPutBytes(&rbsp, payload.data(), payload.size());
    BitWriterTrailingBits(&rbsp, 0);
    NalUnitHeader sei{0, kNalSei, 1};
    WriteNalUnit(&rbsp, &w, &sei);
    for (int32_t firstMb : kFirstMb) {
      BitWriterReset(&rbsp);
      BitWriterPutUe(&rbsp, firstMb);
      BitWriterPutUe(&rbsp, 7);  // I slice
      BitWriterPutUe(&rbsp, 0);
      BitWriterPutBits(&rbsp, 0, 4);  // frame_num
      BitWriterPutBits(&rbsp, 0, 1);  // field_pic_flag
      BitWriterPutUe(&rbsp, static_cast<int32_t>(idrPicId));
      BitWriterPutBits(&rbsp, 0xA5A5A5A5u, 32);
      BitWriterPutBits(&rbsp, 0x5A5A5A5Au, 32);
      BitWriterTrailingBits(&rbsp, 0);
      NalUnitHeader slice{3, kNalSliceIdr, 1};
      WriteNalUnit(&rbsp, &w, &slice);
    }
    BitWriterFlush(&w, 0);
    const Bytes rest = Unit(w);
    u.insert(u.end(), rest.begin(), rest.end());
    BitWriterClose(&w, nullptr);
    BitWriterClose(&rbsp, nullptr);
    return u;
  }

  int Pass(const Bytes& unit, PictureJob* job) {
    PassThroughWriterContext context;
    context.scratch = &scratch;
    context.output = &output;
    context.sequence = &sequence;
    context.state = &state;
    context.unit = unit.data();
    context.unitSize = static_cast<uint32_t>(unit.size());
    return PassThroughUnit(&context, job, &composer);
  }
};

PictureJob Job(uint32_t codingIndex, uint32_t idrCounter, uint32_t inputFrame) {
  PictureJob job;
  job.codingType = kCodingI;
  job.structureFlags = kPictureFrame | kPictureIdr;
  job.codingIndex = codingIndex;
  job.idrPeriod = idrCounter;
  job.inputFieldNumber = 2 * inputFrame;
  return job;
}

// idr_pic_id of every IDR slice of a stream.
std::vector<uint32_t> IdrPicIds(const Bytes& stream, bool fieldFlag = true) {
  std::vector<uint32_t> ids;
  for (size_t i = 0; i + 12 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1 || (stream[i + 3] & 0x1F) != 5) continue;
    BitReader r;
    BitReaderInit(&r, stream.data() + i + 4, 8);
    ReadUe(&r);
    ReadUe(&r);
    ReadUe(&r);
    ReadBits(&r, 4);
    if (fieldFlag) ReadBits(&r, 1);
    ids.push_back(ReadUe(&r));
  }
  return ids;
}

size_t FindSei(const Bytes& stream) {
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 6)
      return i + 4;
  }
  return stream.size();
}

TEST(PrecodedUnit, TheFirstPictureKeepsItsBlockAndLaterOnesLoseIt) {
  Fixture f;
  const Bytes unit = Fixture::MakeUnit(3);
  PictureJob first = Job(0, 1, 5);
  ASSERT_EQ(f.Pass(unit, &first), 0);
  Bytes out = Unit(f.output);
  // The unit as it came, but for the time code of frame 5 at 25 Hz and the cleared pack after it.
  ASSERT_EQ(out.size(), unit.size());
  const size_t sei = FindSei(out);
  ASSERT_EQ(sei, kSeiOffset + 5);
  const uint8_t* pack = out.data() + sei + 3 + 20;  // type, two size bytes, UUID and tag
  EXPECT_EQ(pack[2], 0xC5);                         // frames 05 under the kept bits 7 and 6
  EXPECT_EQ(pack[3], 0x80);                         // seconds 00 under the kept bit 7
  for (int k = 0; k < 7; ++k) EXPECT_EQ(pack[8 + k], 0xFF);
  EXPECT_EQ(IdrPicIds(out), std::vector<uint32_t>(10, 3));
  for (size_t i = 0; i < unit.size(); ++i) {
    if (i >= sei && i < sei + 60) continue;
    ASSERT_EQ(out[i], unit[i]) << i;
  }

  // A later picture of a format that does not repeat its parameter sets: the encoder's delimiter, then
  // the unit without its block. The IDR counter's successor (4 -> 3) is due: 3 becomes 5 in every slice.
  PictureJob later = Job(2, 4, 6);
  ASSERT_EQ(f.Pass(unit, &later), 0);
  out = Unit(f.output);
  ASSERT_EQ(out.size(), unit.size() - kSeiOffset + 6);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0, 0, 0, 1, 0x09, 0x10}));
  EXPECT_EQ(out[10], 0x06);
  EXPECT_EQ(IdrPicIds(out), std::vector<uint32_t>(10, 5));
  EXPECT_EQ(f.state.renumbering, 1u);
  EXPECT_EQ(f.state.nextIdrPicId, 5u);

  // Renumbering state 1 expecting 5: a unit carrying 5 becomes 4, and 4 is expected; one carrying 3
  // instead is copied as it is, and 3 is expected; then 3 becomes 5 again.
  const uint32_t carried[3] = {5, 3, 3};
  const uint32_t written[3] = {4, 3, 5};
  const uint32_t expected[3] = {4, 3, 5};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(f.Pass(Fixture::MakeUnit(carried[i]), &later), 0);
    EXPECT_EQ(IdrPicIds(Unit(f.output)), std::vector<uint32_t>(10, written[i])) << i;
    EXPECT_EQ(f.state.nextIdrPicId, expected[i]) << i;
  }
}

TEST(PrecodedUnit, AFormatThatRepeatsItsParameterSetsGetsTheEncodersBlock) {
  Fixture f;
  f.settings.VideoType = 86;
  f.settings.InterlaceMode = 0;
  f.sps.frame_mbs_only_flag = 1;
  f.sps.pic_width_in_mbs_minus1 = 119;
  f.sps.pic_height_in_map_units_minus1 = 67;
  const Bytes unit = Fixture::MakeUnit(0, false);
  PictureJob job = Job(4, 0, 2);
  job.pps = &f.pps;
  ASSERT_EQ(f.Pass(unit, &job), 0);
  const Bytes out = Unit(f.output);
  // Delimiter, SPS up to 256 bytes, PPS up to 256 more, the 6-byte filler unit: 518 bytes, then the unit
  // without its own delimiter (its time code rewritten).
  ASSERT_EQ(out.size(), unit.size() - 6 + 518);
  EXPECT_EQ(out[4], 0x09);
  EXPECT_EQ(out[10] & 0x1F, 7);
  EXPECT_EQ(out[256 + 4] & 0x1F, 8);
  EXPECT_EQ(Bytes(out.begin() + 512, out.begin() + 518), (Bytes{0, 0, 0, 1, 0x0C, 0x80}));
  EXPECT_EQ(Bytes(out.begin() + 518, out.begin() + 518 + 8), Bytes(unit.begin() + 6, unit.begin() + 6 + 8));
  EXPECT_EQ(Bytes(out.end() - 400, out.end()), Bytes(unit.end() - 400, unit.end()));
}

TEST(PrecodedUnit, BrokenUnitsAreRefusedAndNoneIsReadPastItsEnd) {
  const Bytes good = Fixture::MakeUnit(3);
  struct Case {
    const char* what;
    Bytes unit;
  };
  std::vector<Case> cases;
  Bytes noStart = good;
  noStart.insert(noStart.begin(), 0x55);
  cases.push_back({"no start code", noStart});
  Bytes delimiterInside = good;
  const Bytes delimiter = {0, 0, 0, 1, 0x09, 0x10};
  delimiterInside.insert(delimiterInside.begin() + kSeiOffset, delimiter.begin(), delimiter.end());
  cases.push_back({"a delimiter inside", delimiterInside});
  Bytes otherUuid = good;
  otherUuid[kSeiOffset + 5 + 3] ^= 1;
  cases.push_back({"another UUID", otherUuid});
  Bytes otherTag = good;
  otherTag[kSeiOffset + 5 + 3 + 16] = 'X';
  cases.push_back({"another tag", otherTag});
  Bytes forbidden = good;
  for (size_t i = kSeiOffset + 4; i + 4 < forbidden.size(); ++i) {
    if (forbidden[i] == 0 && forbidden[i + 1] == 0 && forbidden[i + 2] == 1 &&
        (forbidden[i + 3] & 0x1F) == 5) {
      forbidden[i + 3] |= 0x80;
      break;
    }
  }
  cases.push_back({"a forbidden bit", forbidden});
  for (const Case& c : cases) {
    Fixture f;
    PictureJob job = Job(2, 1, 1);
    EXPECT_EQ(f.Pass(c.unit, &job), 1) << c.what;
    EXPECT_EQ(BitWriterBytes(&f.output), 0) << c.what;
  }
  // Every cut of the unit is copied or refused; the copy never holds more than the cut.
  for (size_t n = 0; n <= good.size(); n += n < 600 ? 1 : 97) {
    Fixture f;
    PictureJob job = Job(2, 4, 1);
    const Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    const int result = f.Pass(cut, &job);
    EXPECT_TRUE(result == 0 || result == 1);
    if (result == 0) {
      EXPECT_LE(static_cast<size_t>(BitWriterBytes(&f.output)), n + 6);
    }
  }
}

TEST(PrecodedUnit, BitReaderAndInPlaceWriter) {
  const uint8_t data[] = {0x1A, 0xC0};  // 0001101 = ue 12, 011 = ue 2 = se -1, then six zeros
  BitReader r;
  BitReaderInit(&r, data, 2);
  EXPECT_EQ(ReadUe(&r), 12u);
  EXPECT_EQ(PeekBits(&r, 1), 0u);
  EXPECT_EQ(ReadSe(&r), -1);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(ReadBits(&r, 9), 1u);  // 6 bits left: the error value
  EXPECT_TRUE(r.error);
  uint8_t bytes[2] = {0xFF, 0x00};
  BitWriterSmall w;
  BitWriterSmallInit(&w, bytes, 2);
  w.bitIndex = 6;
  WriteBitsInPlace(&w, 0x5, 3);      // 1 0 1 over bits 6, 7 and 8
  WriteBitsInPlace(&w, 0xFFFF, 16);  // the bits past the end are dropped
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);
}

}  // namespace
}  // namespace tvh::passthrough
