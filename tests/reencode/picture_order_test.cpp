/*
 * Checks DerivePictureOrder against H.264 picture order counts worked out by hand for all three
 * count types, then against whole streams. Each call passes the SPS, a slice header, whether the
 * picture is an IDR, its nal_ref_idc, whether it carries memory management operation 5, and a
 * PocState. That state carries the previous picture's numbers from one call to the next, so the
 * calls must run in decoding order and each new sequence starts with a fresh one. The stream test
 * has no expected counts; it relies on the counts of an IDR period being distinct and equally far
 * apart once sorted.
 */
#include "reencode/context/picture_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "stream_units.h"

namespace tvh::reencode {
namespace {

SliceHeaderRecord Slice(uint32_t frameNum, uint32_t lsb, int parity = 0, int32_t delta0 = 0,
                        int32_t delta1 = 0) {
  SliceHeaderRecord s;
  s.frameNum = frameNum;
  s.picOrderCntLsb = lsb;
  s.fieldParity = static_cast<uint8_t>(parity);
  s.deltaPicOrderCnt0 = delta0;
  s.deltaPicOrderCnt1 = delta1;
  return s;
}

TEST(PictureOrder, LsbWrapsIntoTheMostSignificantPart) {
  SpsRecord sps;
  sps.picOrderCntType = 0;
  sps.log2MaxPicOrderCntLsb = 4;
  PocState state;
  std::vector<int64_t> pocs;
  const uint32_t lsbs[] = {0, 6, 12, 2, 8, 14, 4};
  for (size_t i = 0; i < std::size(lsbs); ++i) {
    pocs.push_back(DerivePictureOrder(sps, Slice(static_cast<uint32_t>(i), lsbs[i]), i == 0, 1, false, &state)
                       .picOrderCnt);
  }
  // With 4 bits the lsb wraps at 16. Going from 12 to 2 is a drop of 10, at least half of 16, so
  // the most significant part rises to 16 and the count is 16 + 2 = 18; the drop from 14 to 4
  // raises it to 32 and gives 36.
  EXPECT_EQ(pocs, (std::vector<int64_t>{0, 6, 12, 18, 24, 30, 36}));
  // A non-reference picture does not move the reference point.
  EXPECT_EQ(DerivePictureOrder(sps, Slice(7, 10), false, 0, false, &state).picOrderCnt, 42);
  // The previous reference picture has lsb 4, so 12 lies exactly 8 ahead. The most significant
  // part would step back only for more than half of 16, so it stays 32 and the count is 32 + 12 =
  // 44.
  EXPECT_EQ(DerivePictureOrder(sps, Slice(7, 12), false, 1, false, &state).picOrderCnt, 44);
  // Bottom field of a frame with delta_pic_order_cnt_bottom.
  const PictureOrder frame = DerivePictureOrder(sps, Slice(8, 14, 0, 0, 1), false, 1, false, &state);
  // The top count is 32 + 14, and the bottom count adds the delta of 1 to it.
  EXPECT_EQ(frame.topFieldOrderCnt, 46);
  EXPECT_EQ(frame.bottomFieldOrderCnt, 47);
}

TEST(PictureOrder, OperationFiveRestartsTheCounts) {
  SpsRecord sps;
  sps.picOrderCntType = 0;
  sps.log2MaxPicOrderCntLsb = 4;
  PocState state;
  DerivePictureOrder(sps, Slice(0, 0), true, 1, false, &state);
  const PictureOrder reset = DerivePictureOrder(sps, Slice(1, 6, 0, 0, 1), false, 1, true, &state);
  // The returned counts are those from before the reset; operation 5 changes only what the state
  // hands to the next picture.
  EXPECT_EQ(reset.topFieldOrderCnt, 6);
  // The next picture counts from the reset picture, whose counts became 0 and 1.
  EXPECT_EQ(DerivePictureOrder(sps, Slice(1, 2), false, 1, false, &state).picOrderCnt, 2);

  sps.picOrderCntType = 2;
  PocState frames;
  DerivePictureOrder(sps, Slice(0, 0), true, 1, false, &frames);
  // Type 2 counts twice the frame number, here 2 * 5 = 10. Operation 5 then makes the next picture
  // see a previous frame number of 0; without that, 1 after 5 would be taken for a wrap and add a
  // whole frame number range.
  EXPECT_EQ(DerivePictureOrder(sps, Slice(5, 0), false, 1, true, &frames).picOrderCnt, 10);
  EXPECT_EQ(DerivePictureOrder(sps, Slice(1, 0), false, 1, false, &frames).picOrderCnt, 2);
}

TEST(PictureOrder, FrameNumberTypesFollowTheCycle) {
  SpsRecord sps;
  sps.picOrderCntType = 2;
  sps.log2MaxFrameNum = 4;
  PocState state;
  std::vector<int64_t> pocs;
  // Frame numbers wrap at 16: the offset carries on.
  const uint32_t frameNums[] = {0, 1, 15, 0, 1};
  for (size_t i = 0; i < std::size(frameNums); ++i) {
    pocs.push_back(
        DerivePictureOrder(sps, Slice(frameNums[i], 0), i == 0, i == 3 ? 0 : 1, false, &state).picOrderCnt);
  }
  // The drop from 15 to 0 adds an offset of 16. The fourth picture is not a reference, so it gets
  // 2 * (16 + 0) - 1 = 31, and the last one gets 2 * (16 + 1) = 34.
  EXPECT_EQ(pocs, (std::vector<int64_t>{0, 2, 30, 31, 34}));

  sps.picOrderCntType = 1;
  sps.numRefFramesInPicOrderCntCycle = 2;
  sps.offsetForRefFrame[0] = 4;
  sps.offsetForRefFrame[1] = 2;
  sps.offsetForNonRefPic = -3;
  sps.offsetForTopToBottomField = 1;
  PocState cycle;
  EXPECT_EQ(DerivePictureOrder(sps, Slice(0, 0, 0, 7), true, 1, false, &cycle).topFieldOrderCnt,
            0);  // IDR: delta 0
  // Frame 1 takes the first offset of the cycle, 4, and frame 2 adds the second, 4 + 2 = 6.
  EXPECT_EQ(DerivePictureOrder(sps, Slice(1, 0), false, 1, false, &cycle).topFieldOrderCnt, 4);
  EXPECT_EQ(DerivePictureOrder(sps, Slice(2, 0), false, 1, false, &cycle).topFieldOrderCnt, 6);
  // A non-reference picture counts one frame fewer into the cycle, so frame 3 starts from the 6 of
  // frame 2 and adds the non-reference offset of -3. The bottom field then adds the top-to-bottom
  // offset of 1.
  const PictureOrder nonRef = DerivePictureOrder(sps, Slice(3, 0, 0, 0), false, 0, false, &cycle);
  EXPECT_EQ(nonRef.topFieldOrderCnt, 6 - 3);
  EXPECT_EQ(nonRef.bottomFieldOrderCnt, 6 - 3 + 1);
}

// In every test stream the pictures of each IDR period, sorted by their counts, are evenly spaced.
TEST(PictureOrder, StreamsGiveEvenlySpacedDisplayOrder) {
  for (const char* file :
       {"baseline.264", "high-mbaff.264", "high-pyramid-weighted.264", "main-cavlc-temporal-direct.264",
        "high422-10bit-mbaff-cavlc.264", "high-cabac-init-2-slices.264"}) {
    SpsRecord sps;
    // Indexed by PPS id, so there is room for the largest id as well.
    std::vector<PpsRecord> pps(kMaxPpsId + 1);
    PocState state;
    std::vector<std::vector<int64_t>> periods;
    for (const testing::NalUnit& unit : testing::StreamUnits(file)) {
      BitReader r;
      BitReaderInit(&r, unit.rbsp.data(), unit.rbsp.size());
      if (unit.type() == 7) {
        ASSERT_TRUE(ParseSps(&r, &sps));
      }
      if (unit.type() == 8) {
        PpsRecord p;
        // Parsing a PPS needs the profile and chroma format of the SPS, so the SPS has to come
        // earlier in the stream.
        ASSERT_TRUE(ParsePps(&r, sps.profileIdc, sps.chromaFormatIdc, &p));
        pps[p.picParameterSetId] = p;
      }
      if (unit.type() != 1 && unit.type() != 5) continue;
      SliceHeaderRecord slice;
      ASSERT_TRUE(ParseSliceHeader(&r, sps, pps.data(), static_cast<int>(pps.size()), unit.type() == 5,
                                   unit.refIdc(), &slice));
      // Only the slice that starts at macroblock 0 counts. A further slice of the same picture
      // would push the same count again and fail the check for distinct counts below.
      if (slice.firstMb != 0) continue;
      const PictureOrder order = DerivePictureOrder(sps, slice, unit.type() == 5, unit.refIdc(),
                                                    HasMemoryManagement5(slice.marking), &state);
      // Counts restart at an IDR picture, so they can be compared only within one period.
      if (unit.type() == 5 || periods.empty()) periods.emplace_back();
      periods.back().push_back(order.picOrderCnt);
    }
    for (auto& pocs : periods) {
      std::sort(pocs.begin(), pocs.end());
      // Equal counts need their own check: if all were the same, every gap would be 0 and the
      // spacing check would pass.
      EXPECT_EQ(std::set<int64_t>(pocs.begin(), pocs.end()).size(), pocs.size()) << file;
      // Every later gap is compared with the first one, so a period of fewer than three pictures
      // has nothing to compare.
      for (size_t i = 2; i < pocs.size(); ++i) EXPECT_EQ(pocs[i] - pocs[i - 1], pocs[1] - pocs[0]) << file;
    }
  }
}

}  // namespace
}  // namespace tvh::reencode
