// The members of the SSE2, SSSE3 and AVX intra prediction tiers under their own names, for the
// benchmarks and the tests; each is the member its tier installs in the slot of intra_pred.h.
#pragma once

#include <cstdint>

namespace tvh::transform {

// SSE2
void IntraPred4x4HighDcSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
// This mode reads only the row above, and for a 4x4 block it needs eight samples, the above right
// included. The bottom right sample has no ninth neighbour and weighs the last one three times:
// with top[6] = 200 and top[7] = 240 it is (200 + 720 + 2) >> 2 = 230.
void IntraPred4x4HighDiagDownLeftSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
// One of the three modes that read both sides and the corner. The main diagonal blends top[0], the
// corner twice and left[0]: 100, 110 and 121 give (100 + 220 + 121 + 2) >> 2 = 110, so a stale
// corner at index -1 shows in the whole diagonal.
void IntraPred4x4HighDiagDownRightSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred4x4HighHorizontalDownSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
// Row y repeats left[y], so no result can exceed the input range; `maximum` is there because every
// 16-bit slot other than the chroma DC ones and the filter shares one function type. `dst`
// receives 16 packed samples, 32 bytes.
void IntraPred4x4HighHorizontalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                    uint32_t maximum);
// Reads the row above past the block's width: the bottom right sample of a 4x4 block reaches
// top[6], so the above right must be filled in even when the picture has none there.
void IntraPred4x4HighVerticalLeftSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred4x4HighVerticalRightSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
// An 8x8 block needs 16 samples above for this mode. They are the filtered neighbours, so the
// filter has to run before the prediction; for 16-bit samples that is the reference filter, which
// no vector tier replaces.
void IntraPred8x8HighDiagDownLeftSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred8x8HighDiagDownRightSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred8x8HighHorizontalDownSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
// Reads only the left column. Positions with x + 2y above 13 lie past its end and repeat left[7]:
// row 6, column 2 gives 14 and is such a sample, while row 6, column 1 gives 13 and still blends
// left[6] with left[7].
void IntraPred8x8HighHorizontalUpSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred8x8HighVerticalRightSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
// Works in place, so it must run once per block; a second call would smooth the samples again. A
// flag changes the weights at the ends: with top[0] = 100, top[1] = 120 and a corner of 80, the
// new top[0] is (80 + 200 + 120 + 2) >> 2 = 100, but without the corner it is (300 + 120 + 2) >> 2
// = 105.
void IntraFilterRefs8x8Sse2(uint8_t* top, uint8_t* left, int32_t cornerAvailable, int32_t topAvailable,
                            int32_t leftAvailable);
// The mean of 32 neighbours, (sum + 16) >> 5, fills the block. There is no flag for a missing
// side, so the caller must have put usable values in both.
void IntraPred16x16DcSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16HighDcSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighHorizontalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
// The plane can overshoot the sample range, so here `maximum` matters: it has to match the bit
// depth, 1023 for 10-bit samples. The corner is read as well, as the outermost term of both
// slopes.
void IntraPred16x16HighPlaneSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighVerticalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                    uint32_t maximum);
void IntraPred16x16HorizontalSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16PlaneSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16VerticalSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
// With one side missing, passing the other side's samples for both gives the one-sided mean: a sum
// of 401 yields (401 + 2) >> 2 = 100, and doubled (802 + 4) >> 3 = 100. Filling both sides with
// 128 gives 128.
void IntraPred4x4DcSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4DiagDownLeftSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4DiagDownRightSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HighHorizontalUpSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred4x4HighVerticalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred4x4HorizontalDownSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HorizontalUpSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HorizontalSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalLeftSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalRightSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
// Averages eight filtered samples from each side, (sum + 8) >> 4; the above right samples take no
// part.
void IntraPred8x8DcSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownLeftSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownRightSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HighDcSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred8x8HighHorizontalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                    uint32_t maximum);
void IntraPred8x8HighVerticalLeftSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred8x8HighVerticalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred8x8HorizontalDownSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HorizontalUpSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HorizontalSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8VerticalLeftSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8VerticalRightSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8VerticalSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
// The four DC values are in raster order, so with dcSecond = dcFirst + 2 the lower right 4x4 block
// takes dcSecond[1], the value at dcFirst[3].
void IntraPredChroma420DcSse2(uint8_t* dst, const uint8_t* dcFirst, const uint8_t* dcSecond);
// No maximum is passed: the caller has already computed the DC values at the sample depth, and
// they are only spread over the blocks.
void IntraPredChroma420HighDcSse2(uint16_t* dst, const uint16_t* dcFirst, const uint16_t* dcSecond);
void IntraPredChroma420HighHorizontalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                          uint32_t maximum);
void IntraPredChroma420HighPlaneSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPredChroma420HighVerticalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
// Sits at index 1 of the chroma modes, with Vertical at 2; in the 16x16 table Vertical is 0, so
// the two mode numberings must not be mixed.
void IntraPredChroma420HorizontalSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420PlaneSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420VerticalSse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
// Here the values run down the columns, not in raster order: the right block of rows 4 to 7 takes
// dcSecond[1], which is dcFirst[5].
void IntraPredChroma422HighDcSse2(uint16_t* dst, const uint16_t* dcFirst, const uint16_t* dcSecond);
void IntraPredChroma422HighHorizontalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                          uint32_t maximum);
// The block is 8 wide and 16 high, so its two slopes are scaled differently: the horizontal one as
// in 4:2:0 chroma, the vertical one as in a 16x16 block. The row cores at the end of this header
// do not cover this shape.
void IntraPredChroma422HighPlaneSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPredChroma422HighVerticalSse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);

// SSSE3
void IntraPred8x8HighDiagDownLeftSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
// Fills the same slot as the SSE2 member of this mode and must give the same samples, so a test
// can compare the two directly.
void IntraPred8x8HighDiagDownRightSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
void IntraPred8x8HighHorizontalDownSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                         uint32_t maximum);
void IntraPred8x8HighHorizontalUpSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred8x8HighVerticalRightSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
// This group names a member for all eight 16x16 slots, 8-bit and 16-bit, as the SSE2 group does.
void IntraPred16x16DcSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16HighDcSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighHorizontalSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred16x16HighPlaneSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighVerticalSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPred16x16HorizontalSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16PlaneSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16VerticalSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4DcSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
// Of the nine 16-bit 4x4 modes, this group names three: the two diagonal ones and Vertical Left.
void IntraPred4x4HighDiagDownLeftSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred4x4HighDiagDownRightSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
void IntraPred4x4HighVerticalLeftSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred4x4HorizontalDownSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HorizontalUpSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalLeftSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalRightSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DcSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownLeftSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HighDcSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred8x8HighHorizontalSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPred8x8HighVerticalLeftSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred8x8HighVerticalSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                   uint32_t maximum);
void IntraPred8x8VerticalLeftSsse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
// The only 4:2:0 member named in this group. The chroma row cores below likewise come in SSE2 and
// AVX forms only.
void IntraPredChroma420HighPlaneSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPredChroma422HighHorizontalSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                           uint32_t maximum);
void IntraPredChroma422HighVerticalSsse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                         uint32_t maximum);

// AVX
void IntraFilterRefs8x8_avx(uint8_t* top, uint8_t* left, int32_t cornerAvailable, int32_t topAvailable,
                            int32_t leftAvailable);
// Installed last, so on a CPU with AVX this replaces both the SSE2 and the SSSE3 member in the
// table; a benchmark reaches the older ones by name.
void IntraPred16x16Dc_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16HighDc_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighPlane_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16Horizontal_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16Plane_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4DiagDownRight_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HighDc_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred4x4HighDiagDownRight_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred4x4HighHorizontalUp_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred4x4HighVertical_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
// Also reads only the left column; in a 4x4 block the positions with x + 2y above 5 repeat
// left[3].
void IntraPred4x4HorizontalUp_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownLeft_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownRight_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HighDc_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred8x8HorizontalDown_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HorizontalUp_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8VerticalRight_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Dc_avx(uint8_t* dst, const uint8_t* dcFirst, const uint8_t* dcSecond);
void IntraPredChroma420HighDc_avx(uint16_t* dst, const uint16_t* dcFirst, const uint16_t* dcSecond);
void IntraPredChroma420HighPlane_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPredChroma420Horizontal_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Plane_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
// The 8-bit 4:2:2 slots have vector members in this tier alone; below AVX they keep the reference
// functions.
void IntraPredChroma422Dc_avx(uint8_t* dst, const uint8_t* dcFirst, const uint8_t* dcSecond);
void IntraPredChroma422HighPlane_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPredChroma422Horizontal_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma422Plane_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma422Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);

// The cores of the 16-bit Plane members. 16x16: row y, column x = Clip((rowStart[x] + y c) >> 5);
// 4:2:0 chroma: Clip((start + y c + (x - 3) b) >> 5); both clipped to 0..maximum, dst 16-byte aligned.
void IntraPlaneRows16x16HighSse2(uint16_t* dst, const int32_t* rowStart, int32_t c, uint32_t maximum);
// `rowStart` holds 16 values, one per column of row 0, with the rounding term already added, since
// the formula has none. For rowStart[x] = 33000, c = 20 and y = 2 the result is 33040 >> 5 = 1032,
// clipped to 1023 at 10 bits; a negative sum clips to 0.
void IntraPlaneRows16x16HighSsse3(uint16_t* dst, const int32_t* rowStart, int32_t c, uint32_t maximum);
// The sums need 32-bit lanes: at 10 bits the base term alone can reach 16 * (1023 + 1023) = 32736,
// and the slopes then push it past the 16-bit signed range.
void FillPlaneRows16x16High_avx(uint16_t* dst, const int32_t* rowStart, int32_t c, uint32_t maximum);
// `start` is the unshifted value at column 3 of row 0, rounding included, so column 0 lies three
// steps of `b` before it. With start = 16016, b = 10 and c = -4, row 7, column 0 is (16016 - 28 -
// 30) >> 5 = 498.
void IntraPlaneRowsChroma420HighSse2(uint16_t* dst, int32_t b, int32_t start, int32_t c, uint32_t maximum);
// Takes `b` and one start value where the 16x16 cores take a prepared row, so the two kinds are
// not interchangeable. `dst` is a packed 8x8 block of 16-bit samples, 16 bytes a row, which keeps
// each row aligned when `dst` is.
void FillPlaneRowsChroma420High_avx(uint16_t* dst, int32_t b, int32_t start, int32_t c, uint32_t maximum);

}  // namespace tvh::transform
