/*
 * Checks the H.264 parsers and writers for sequence sets, picture sets and slice headers against
 * each other; SEI messages are only parsed. Units of the test streams are read into records,
 * written again and compared bit by bit, each slice using the sets that came before it. The
 * hand-made cases start from the baseline stream's SPS, change some fields and pass the record
 * through ReparseSps to see what is refused, derived or inferred. Others resolve scaling lists or
 * compare records directly. The last test flips bits and cuts bytes off real units, then checks
 * the limits of whatever still parses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "reencode/bitstream/header_writers.h"
#include "stream_units.h"

namespace tvh::reencode {
namespace {

using testing::NalUnit;
using testing::StreamUnits;

// Writes a parameter set and returns its RBSP.
template <typename Write>
std::vector<uint8_t> WriteUnit(Write write) {
  // The unit has to fit in 4096 bytes. WriteTrailingBits ends it and returns its length in bytes,
  // to which the buffer is cut, so that plain vector equality can compare the result with a
  // stream's unit.
  std::vector<uint8_t> buffer(4096);
  BitstreamWriter w;
  BitWriterInit(&w, buffer.data(), static_cast<uint32_t>(buffer.size()));
  write(&w);
  buffer.resize(WriteTrailingBits(&w));
  return buffer;
}

// Compares the leading bits of two buffers and ignores what follows them. For 13 bits, one whole
// byte goes through memcmp, and the XOR of the second is shifted right by 3, which leaves its top
// five bits. When no bits are left over, the byte at index whole is not read, as it may lie just
// past the end.
bool BitsEqual(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint64_t bits) {
  if (a.size() * 8 < bits || b.size() * 8 < bits) return false;
  const size_t whole = bits / 8;
  if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
  const int rest = bits % 8;
  return rest == 0 || ((a[whole] ^ b[whole]) >> (8 - rest)) == 0;
}

// Every header of a stream parses, and writing what was parsed gives back the same bits.
struct StreamCase {
  const char* file;
  // Expected SPS values. The height counts the macroblock rows of a whole frame, even where
  // frameMbsOnly is 0.
  int widthMbs, frameHeightMbs, chromaFormatIdc, bitDepth, frameMbsOnly;
};

class StreamHeaders : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamHeaders, ParseAndWriteBackBitExactly) {
  const StreamCase& c = GetParam();
  // Only the latest SPS is kept, while picture sets are stored under their id, so that a slice
  // finds the one it names.
  SpsRecord sps;
  std::vector<PpsRecord> pps(kMaxPpsId + 1);
  SeiRecord sei;
  BitReader r;
  int slices = 0, markedSlices = 0, modifiedSlices = 0;
  for (const NalUnit& unit : StreamUnits(c.file)) {
    BitReaderInit(&r, unit.rbsp.data(), unit.rbsp.size());
    if (unit.type() == 7) {
      ASSERT_TRUE(ParseSps(&r, &sps));
      EXPECT_EQ(sps.widthMbs, c.widthMbs);
      EXPECT_EQ(sps.frameHeightMbs, c.frameHeightMbs);
      EXPECT_EQ(sps.chromaFormatIdc, c.chromaFormatIdc);
      EXPECT_EQ(sps.bitDepthLuma, c.bitDepth);
      EXPECT_EQ(sps.frameMbsOnlyFlag, c.frameMbsOnly);
      // The whole unit is compared, stop bit included, so a field lost from the record or coded at
      // another length fails here.
      EXPECT_EQ(WriteUnit([&](BitstreamWriter* w) { WriteSps(w, sps); }), unit.rbsp);
    } else if (unit.type() == 8) {
      PpsRecord record;
      ASSERT_TRUE(ParsePps(&r, sps.profileIdc, sps.chromaFormatIdc, &record));
      record.writePending = 1;
      EXPECT_EQ(WriteUnit([&](BitstreamWriter* w) {
                  // A PPS cannot be coded on its own: the profile tells whether the high-profile
                  // fields may follow, and the chroma format how many 8x8 scaling lists they can
                  // hold (two, or six for 4:4:4). Both come from the SPS, which must therefore be
                  // parsed first.
                  WritePps(w, HasHighProfileFields(sps.profileIdc), sps.chromaFormatIdc, record);
                }),
                unit.rbsp);
      pps[record.picParameterSetId] = record;
    } else if (unit.type() == 6) {
      EXPECT_GE(ParseSei(&r, &sps, unit.rbsp.data(), static_cast<uint32_t>(unit.rbsp.size()), &sei), 0);
    } else if (unit.type() == 1 || unit.type() == 5) {
      const bool idr = unit.type() == 5;
      SliceHeaderRecord slice;
      ASSERT_TRUE(
          ParseSliceHeader(&r, sps, pps.data(), static_cast<int>(pps.size()), idr, unit.refIdc(), &slice))
          << "slice " << slices;
      // Read straight after the parse, while the reader still stands at the end of the header. The
      // slice data begins there, and the writer does not reproduce it.
      const uint64_t headerBits = BitsConsumed(&r);
      SliceHeaderRecord copy;
      // The copy is what gets written, so header state that CopySliceState loses shows up as a
      // difference in the bits.
      CopySliceState(slice, &copy);
      std::vector<uint8_t> written(4096);
      BitstreamWriter w;
      BitWriterInit(&w, written.data(), static_cast<uint32_t>(written.size()));
      WriteSliceHeader(&w, sps, pps[copy.picParameterSetId], idr, unit.refIdc(), &copy);
      // The length is checked before the trailing bits go in, because they would move the
      // position.
      EXPECT_EQ(BitPosition(&w), headerBits) << "slice " << slices;
      WriteTrailingBits(&w);
      EXPECT_TRUE(BitsEqual(written, unit.rbsp, headerBits)) << "slice " << slices;
      slices++;
      markedSlices += slice.marking != nullptr;
      modifiedSlices += slice.listModification[0] != nullptr || slice.listModification[1] != nullptr;
    }
  }
  EXPECT_GT(slices, 0);
  // Only this stream has to contain both kinds of syntax. For the others the counters may stay at
  // 0.
  if (std::string(c.file) == "high-pyramid-weighted.264") {
    // Marking operations and list modifications are written back, not dropped.
    EXPECT_GT(markedSlices, 0);
    EXPECT_GT(modifiedSlices, 0);
  }
}

// The fields after the name are width and frame height in macroblocks, chroma_format_idc, bit
// depth and frame_mbs_only_flag; 11 by 8 macroblocks are 176x128 samples. The two unsupported
// streams belong here too, since their headers must still parse and be written back.
INSTANTIATE_TEST_SUITE_P(Streams, StreamHeaders,
                         ::testing::Values(StreamCase{"baseline.264", 11, 8, 1, 8, 1},
                                           StreamCase{"high-mbaff.264", 11, 8, 1, 8, 0},
                                           StreamCase{"high422-10bit.264", 11, 8, 2, 10, 1},
                                           StreamCase{"high422-10bit-mbaff-cavlc.264", 11, 8, 2, 10, 0},
                                           StreamCase{"main-cavlc-temporal-direct.264", 11, 8, 1, 8, 1},
                                           StreamCase{"high-pyramid-weighted.264", 11, 8, 1, 8, 1},
                                           StreamCase{"high-cabac-init-2-slices.264", 11, 8, 1, 8, 1},
                                           StreamCase{"high-pcm.264", 4, 2, 1, 8, 1},
                                           StreamCase{"unsupported-444.264", 4, 3, 3, 8, 1},
                                           StreamCase{"unsupported-lossless.264", 4, 3, 1, 8, 1}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // high422-10bit.264 becomes high422_10bit. Without the extension and
                           // the other signs removed, the names would be rejected.
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

SpsRecord BaselineSps() {
  for (const NalUnit& unit : StreamUnits("baseline.264")) {
    if (unit.type() != 7) continue;
    BitReader r;
    BitReaderInit(&r, unit.rbsp.data(), unit.rbsp.size());
    SpsRecord sps;
    EXPECT_TRUE(ParseSps(&r, &sps));
    return sps;
  }
  // A fatal assertion needs a function that returns void, so the failure is recorded and an empty
  // record returned.
  ADD_FAILURE() << "no SPS";
  return {};
}

// The result is the parser's verdict alone. A caller can put a value out of range into the record
// and see whether reading it back is refused.
bool ReparseSps(const SpsRecord& sps, SpsRecord* out) {
  const std::vector<uint8_t> rbsp = WriteUnit([&](BitstreamWriter* w) { WriteSps(w, sps); });
  BitReader r;
  BitReaderInit(&r, rbsp.data(), rbsp.size());
  return ParseSps(&r, out);
}

TEST(SpsParser, BaselineDefaultsAndDerivedValues) {
  SpsRecord sps = BaselineSps();
  EXPECT_EQ(sps.profileIdc, 66);
  EXPECT_EQ(sps.chromaFormatIdc, 1);
  EXPECT_EQ(sps.bitDepthLuma, 8);
  EXPECT_EQ(sps.scaling.explicitMask, 0);

  // Interlaced, 18 map units: a frame of 36 macroblock rows and the default timing 1/50.
  sps.frameMbsOnlyFlag = 0;
  sps.frameHeightMbs = 36;
  // Streams that may hold fields must set this flag, or the SPS is refused, as the test of ranges
  // below shows.
  sps.direct8x8InferenceFlag = 1;
  // Without VUI no timing is sent, so the values checked below can only come from the parser's
  // defaults.
  sps.vuiParametersPresentFlag = 0;
  SpsRecord back;
  ASSERT_TRUE(ReparseSps(sps, &back));
  EXPECT_EQ(back.frameHeightMbs, 36);
  EXPECT_EQ(back.numUnitsInTick, 1u);
  EXPECT_EQ(back.timeScale, 50u);

  // 1088 progressive lines without timing: 1001/60000; 8 lines cropped at the bottom are coded as 4.
  sps = BaselineSps();
  // 120 by 68 macroblocks are 1920x1088 samples. The record counts cropping in luma rows, and a
  // crop unit is two rows in progressive 4:2:0, so 8 is written as 4 and must come back as 8.
  sps.widthMbs = 120;
  sps.frameHeightMbs = 68;
  sps.vuiParametersPresentFlag = 0;
  sps.frameCroppingFlag = 1;
  sps.cropBottom = 8;
  ASSERT_TRUE(ReparseSps(sps, &back));
  EXPECT_EQ(back.numUnitsInTick, 1001u);
  EXPECT_EQ(back.timeScale, 60000u);
  EXPECT_EQ(back.cropBottom, 8);
}

TEST(SpsParser, RefusesValuesOutsideTheirRange) {
  struct Case {
    const char* what;
    void (*spoil)(SpsRecord&);
  };
  // Each entry breaks one rule in an otherwise good baseline SPS. The last two switch to profile
  // 100 first, because a baseline SPS does not carry the chroma format or the bit depths, and the
  // bad value would never reach the parser. In the crop case cropLeft is 11 * 16 = 176, the full
  // width.
  const Case cases[] = {
      {"seq_parameter_set_id 32", [](SpsRecord& s) { s.seqParameterSetId = 32; }},
      {"log2_max_frame_num 17", [](SpsRecord& s) { s.log2MaxFrameNum = 17; }},
      {"pic_order_cnt_type 3", [](SpsRecord& s) { s.picOrderCntType = 3; }},
      {"max_num_ref_frames 17", [](SpsRecord& s) { s.maxNumRefFrames = 17; }},
      {"width beyond the largest level", [](SpsRecord& s) { s.widthMbs = 2000; }},
      {"frame beyond the largest level", [](SpsRecord& s) { s.widthMbs = s.frameHeightMbs = 1000; }},
      {"crop removes the picture",
       [](SpsRecord& s) { s.frameCroppingFlag = 1, s.cropLeft = s.widthMbs * 16; }},
      {"num_units_in_tick 0",
       [](SpsRecord& s) { s.vuiParametersPresentFlag = s.timingInfoPresentFlag = 1, s.numUnitsInTick = 0; }},
      {"time_scale 0",
       [](SpsRecord& s) { s.vuiParametersPresentFlag = s.timingInfoPresentFlag = 1, s.timeScale = 0; }},
      {"fields without 8x8 inference",
       [](SpsRecord& s) { s.frameMbsOnlyFlag = 0, s.frameHeightMbs = 16, s.direct8x8InferenceFlag = 0; }},
      {"chroma_format_idc 4", [](SpsRecord& s) { s.profileIdc = 100, s.chromaFormatIdc = 4; }},
      {"bit depth 15", [](SpsRecord& s) { s.profileIdc = 100, s.bitDepthLuma = 15; }},
  };
  SpsRecord back;
  // The unspoiled SPS has to pass first; otherwise every refusal below could have some other
  // cause.
  ASSERT_TRUE(ReparseSps(BaselineSps(), &back));
  for (const Case& c : cases) {
    SpsRecord sps = BaselineSps();
    c.spoil(sps);
    EXPECT_FALSE(ReparseSps(sps, &back)) << c.what;
  }
}

TEST(SpsParser, ProfilesWithChromaFieldsReadThem) {
  // High 4:4:4 Predictive (244) and CAVLC 4:4:4 Intra (44) carry chroma_format_idc and bit depths.
  for (int profile : {244, 44, 110}) {
    SpsRecord sps = BaselineSps();
    sps.profileIdc = static_cast<uint8_t>(profile);
    // An SPS without these fields is taken as 4:2:0 with 8 bits, so 2 and 10 can come back only if
    // they were really written and read.
    sps.chromaFormatIdc = 2;
    sps.bitDepthLuma = sps.bitDepthChroma = 10;
    SpsRecord back;
    ASSERT_TRUE(ReparseSps(sps, &back)) << profile;
    EXPECT_EQ(back.chromaFormatIdc, 2) << profile;
    EXPECT_EQ(back.bitDepthLuma, 10) << profile;
  }
}

TEST(ScalingLists, DefaultsFallBacksAndChangesSurviveAWriteAndCompare) {
  SpsRecord sps = BaselineSps();
  sps.profileIdc = 100;
  sps.scaling.matrixPresent = 1;
  // Bit i of either mask stands for list i. A list in neither mask is absent and takes its values
  // by the fall-back rules.
  sps.scaling.explicitMask = 1 << 0;  // list 0 explicit, list 1 its default, the others absent
  sps.scaling.defaultMask = 1 << 1;
  for (int i = 0; i < 16; ++i) sps.scaling.list4x4[0][i] = static_cast<uint8_t>(16 + i);
  SpsRecord back;
  ASSERT_TRUE(ReparseSps(sps, &back));
  EXPECT_EQ(back.scaling.explicitMask, sps.scaling.explicitMask);
  EXPECT_EQ(back.scaling.defaultMask, sps.scaling.defaultMask);
  // Zero means equal, as with memcmp.
  EXPECT_EQ(CompareSps(sps, back), 0);

  PpsRecord pps;  // no matrix of its own: the sequence's lists hold
  uint8_t weights[kScalingListCount][64];
  ResolveScalingLists(back, pps, weights);
  // The list holds 16, 17, 18 and so on. Its second entry has the same place in zig-zag and raster
  // order, so 17 is expected in either.
  EXPECT_EQ(weights[0][1], 17);
  EXPECT_EQ(weights[1][0], 6);   // Default_4x4_Intra
  EXPECT_EQ(weights[2][0], 6);   // falls back to list 1
  EXPECT_EQ(weights[3][0], 10);  // Default_4x4_Inter (rule A)
  EXPECT_EQ(weights[6][0], 6);   // Default_8x8_Intra
  EXPECT_EQ(weights[7][1], 13);  // Default_8x8_Inter, second raster entry

  pps.scaling.matrixPresent = 1;  // every list absent: rule B takes the sequence's lists
  // List 3 is the exception and is sent with the picture, flat at 40, so the place of an entry
  // does not matter. List 4 falls back to it, while list 0 has no earlier list in the picture and
  // takes the sequence's.
  pps.scaling.explicitMask = 1 << 3;
  for (int i = 0; i < 16; ++i) pps.scaling.list4x4[3][i] = 40;
  ResolveScalingLists(back, pps, weights);
  EXPECT_EQ(weights[0][1], 17);
  EXPECT_EQ(weights[4][5], 40);  // falls back to list 3 of the picture

  // A changed list makes the sets differ, so that it is sent again.
  back.scaling.list4x4[0][5]++;
  EXPECT_NE(CompareSps(sps, back), 0);
  // With no matrix in either set, every weight is the flat 16.
  SpsRecord noMatrix = BaselineSps();
  noMatrix.profileIdc = 100;
  ResolveScalingLists(noMatrix, PpsRecord{}, weights);
  EXPECT_EQ(weights[0][0], 16);
  EXPECT_EQ(weights[7][63], 16);
}

TEST(SpsParser, VuiChangesAloneCompareEqual) {
  SpsRecord a = BaselineSps(), b = a;
  b.vuiParametersPresentFlag = 1;
  b.aspectRatioInfoPresentFlag = 1;
  b.aspectRatioIdc = 1;
  EXPECT_EQ(CompareSps(a, b), 0);
  // The offset counts only for picture order count type 1 with a cycle that reaches it. Type and
  // cycle are set alike in both records, which leaves the offset as the one difference outside the
  // VUI.
  b.offsetForRefFrame[0] = 5;
  b.picOrderCntType = a.picOrderCntType = 1;
  b.numRefFramesInPicOrderCntCycle = a.numRefFramesInPicOrderCntCycle = 1;
  EXPECT_NE(CompareSps(a, b), 0);
}

TEST(PpsParser, SecondChromaOffsetChangeIsSeen) {
  PpsRecord a, b;
  b.secondChromaQpIndexOffset = 3;
  EXPECT_NE(ComparePps(a, b), 0);
}

// Mutated and truncated headers are parsed without reading outside their bytes; what parses is sane.
TEST(HeaderParsers, SurviveMutatedAndTruncatedUnits) {
  // The fixed seed gives the same mutations in every run, so a failure can be repeated.
  std::mt19937 random(14);
  for (const char* file : {"high-mbaff.264", "high-pyramid-weighted.264", "high422-10bit-mbaff-cavlc.264"}) {
    // These sets are filled from intact units only; mutated ones go into local records. Damaged
    // slices are thus parsed against good parameter sets.
    SpsRecord sps;
    std::vector<PpsRecord> pps(kMaxPpsId + 1);
    SeiRecord sei;
    int sliceUnits = 0;
    for (const NalUnit& unit : StreamUnits(file)) {
      BitReader r;
      BitReaderInit(&r, unit.rbsp.data(), unit.rbsp.size());
      if (unit.type() == 7) ParseSps(&r, &sps);
      if (unit.type() == 8) {
        PpsRecord record;
        ParsePps(&r, sps.profileIdc, sps.chromaFormatIdc, &record);
        pps[record.picParameterSetId] = record;
      }
      const bool slice = unit.type() == 1 || unit.type() == 5;
      // The counter is compared before it is raised, so slices 0 to 12 are tried, 13 for each
      // stream.
      if (slice && sliceUnits++ > 12) continue;
      const int attempts = slice ? 60 : 300;
      // The first attempts flip bits, and the remaining ones cut the unit to each length from 0 to
      // one byte short. For a 10-byte SPS, attempts 0 to 299 flip and 300 to 309 leave 0 to 9
      // bytes.
      for (int attempt = 0; attempt < attempts + static_cast<int>(unit.rbsp.size()); ++attempt) {
        // Heap copies of exactly the mutated size, so that the sanitiser sees every stray read.
        std::vector<uint8_t> bytes = unit.rbsp;
        if (attempt < attempts) {
          const int flips = 1 + attempt % 4;
          for (int f = 0; f < flips; ++f)
            bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 << (random() % 8));
        } else {
          bytes.resize(attempt - attempts);  // every truncation
        }
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        BitReaderInit(&r, exact.get(), bytes.size());
        // With just one byte gone the header may still be complete, as the last byte can hold
        // nothing but trailing bits. Refusal is therefore demanded only from two missing bytes on:
        // of 10 bytes, lengths 0 to 8 must fail and 9 may parse.
        const bool truncated = attempt >= attempts && bytes.size() + 2 <= unit.rbsp.size();
        if (unit.type() == 7) {
          SpsRecord record;
          const bool ok = ParseSps(&r, &record);
          if (truncated) {
            EXPECT_FALSE(ok);
          }
          if (ok) {
            EXPECT_LE(uint32_t{record.widthMbs} * record.frameHeightMbs, kMaxFrameMbs);
          }
        } else if (unit.type() == 8) {
          PpsRecord record;
          const bool ok = ParsePps(&r, sps.profileIdc, sps.chromaFormatIdc, &record);
          if (truncated) {
            EXPECT_FALSE(ok);
          }
          // Limits are checked only after success, since a refused record may be filled in part.
          if (ok) {
            EXPECT_LE(record.numRefIdxL0DefaultActive, 32);
          }
        } else if (slice) {
          SliceHeaderRecord record;
          if (ParseSliceHeader(&r, sps, pps.data(), static_cast<int>(pps.size()), unit.type() == 5,
                               unit.refIdc(), &record)) {
            EXPECT_LT(record.firstMb, uint32_t{sps.widthMbs} * sps.frameHeightMbs);
            EXPECT_LE(record.numRefIdxL0Active, 32);
            EXPECT_LE(record.cabacInitIdc, 2);
          }
        } else if (unit.type() == 6) {
          ParseSei(&r, &sps, exact.get(), static_cast<uint32_t>(bytes.size()), &sei);
          // Checked whether or not the parse succeeded, because the same SEI record is used again
          // for the next attempt.
          EXPECT_LE(sei.userDataSize, kUserDataCapacity);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvh::reencode
