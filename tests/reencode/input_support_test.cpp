/*
 * Checks which H.264 input the re-encoder takes and which it refuses. Whole streams are walked
 * unit by unit, and the first reason met is compared as text; single records then probe limits
 * that the streams do not reach. A refusal is a message, and a null pointer means that the input
 * is accepted.
 */
#include "reencode/context/input_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_units.h"

namespace tvh::reencode {
namespace {

// The first refusal that re-encoding a stream meets, or "" when it can code it all.
std::string FirstRefusal(const char* file) {
  SpsRecord sps;
  std::vector<PpsRecord> pps(kMaxPpsId + 1);
  for (const testing::NalUnit& unit : testing::StreamUnits(file)) {
    BitReader r;
    BitReaderInit(&r, unit.rbsp.data(), unit.rbsp.size());
    // For parameter sets and slices this result is replaced by the check of their content; for
    // other types, such as SEI, it stands.
    const char* refusal = NalTypeRefusal(unit.type());
    if (unit.type() == 7) {
      EXPECT_TRUE(ParseSps(&r, &sps));
      refusal = SpsRefusal(sps);
    } else if (unit.type() == 8) {
      PpsRecord p;
      EXPECT_TRUE(ParsePps(&r, sps.profileIdc, sps.chromaFormatIdc, &p));
      // Stored before its check, since later slice headers are parsed with it.
      pps[p.picParameterSetId] = p;
      refusal = PpsRefusal(p);
    } else if (unit.type() == 1 || unit.type() == 5) {
      SliceHeaderRecord slice;
      EXPECT_TRUE(ParseSliceHeader(&r, sps, pps.data(), static_cast<int>(pps.size()), unit.type() == 5,
                                   unit.refIdc(), &slice));
      refusal = SliceRefusal(slice);
    }
    if (refusal) return refusal;
  }
  return "";
}

TEST(InputSupport, StreamsAreAcceptedOrRefusedWithAReason) {
  for (const char* file : {"baseline.264", "high-mbaff.264", "high422-10bit.264",
                           "high422-10bit-mbaff-cavlc.264", "main-cavlc-temporal-direct.264",
                           "high-pyramid-weighted.264", "high-cabac-init-2-slices.264", "high-pcm.264"}) {
    EXPECT_EQ(FirstRefusal(file), "") << file;
  }
  // The texts are compared word for word, so a changed message must be changed here too.
  EXPECT_EQ(FirstRefusal("unsupported-444.264"), "Re-encoding: 4:4:4 input is not supported.");
  EXPECT_EQ(FirstRefusal("unsupported-lossless.264"), "Re-encoding: lossless input is not supported.");
}

TEST(InputSupport, RecordsOutsideTheSupportedSet) {
  SpsRecord sps;
  sps.chromaFormatIdc = 0;
  EXPECT_NE(SpsRefusal(sps), nullptr);
  sps.chromaFormatIdc = 2;
  sps.bitDepthChroma = 12;
  EXPECT_NE(SpsRefusal(sps), nullptr);
  // Depth 12 goes back to 10 while 4:2:2 stays, which shows that the depth alone caused the
  // refusal.
  sps.bitDepthChroma = 10;
  EXPECT_EQ(SpsRefusal(sps), nullptr);

  PpsRecord pps;
  pps.sliceGroupCount = 2;
  EXPECT_NE(PpsRefusal(pps), nullptr);
  // Reset to one group, so that the next refusal can only come from the redundant picture flag.
  pps.sliceGroupCount = 1;
  pps.redundantPicCntPresentFlag = 1;
  EXPECT_NE(PpsRefusal(pps), nullptr);

  SliceHeaderRecord slice;
  slice.sliceQp = -3;
  EXPECT_NE(SliceRefusal(slice), nullptr);
  slice.sliceQp = 20;
  slice.kind = kSliceSp;
  EXPECT_NE(SliceRefusal(slice), nullptr);
  // Types 2 to 4 are the slice data partitions.
  for (int type : {2, 3, 4}) EXPECT_NE(NalTypeRefusal(type), nullptr) << type;
  for (int type : {1, 5, 6, 7, 8, 9, 12, 14, 19, 20}) EXPECT_EQ(NalTypeRefusal(type), nullptr) << type;
}

}  // namespace
}  // namespace tvh::reencode
