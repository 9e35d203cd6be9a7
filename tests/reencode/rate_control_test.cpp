// The re-encode engine's rate control.
#include "reencode/picture/rate_control.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tvh::reencode {
namespace {

struct State {
  RateControlState* s;
  State(uint32_t rate, double fps) : s(RateControlCreate(std::malloc, rate, fps)) {}
  ~State() { RateControlDestroy(s, std::free); }
};

TEST(ReencodeRateControl, CreationNormalisesRateAndFrameRate) {
  struct Case {
    uint32_t rate;
    double fps;
    uint32_t bitRate, bitsPerFrame;
  } cases[] = {{1000031, 25.0, 1000000, 40000},
               {1000032, 25.0, 1000064, 40002},
               {1000000, 4.0, 1000000, 40000},
               {1000000, 120.0, 1000000, 40000},
               {100, 25.0, 128, 5},
               {10, 25.0, 0, 1}};
  for (const Case& c : cases) {
    State st(c.rate, c.fps);
    EXPECT_EQ(st.s->bitRate, c.bitRate) << c.rate;
    EXPECT_EQ(st.s->bitsPerFrame, c.bitsPerFrame) << c.rate;
    EXPECT_EQ(st.s->bufferError, static_cast<int32_t>(2 * c.bitsPerFrame));
  }
}

// A stream's timing information sets the frame rate again: one so low that a frame's bits pass 32 bits
// gives the largest count, and the buffer and the target stay within their ranges.
TEST(ReencodeRateControl, AFrameRateFromTheStreamThatLeavesMoreBitsThanFitStopsAtTheLargest) {
  State st(50000000, 25.0);
  ReencodeRateControlInit(st.s, 50000000, 1e-4);
  EXPECT_EQ(st.s->bitsPerFrame, UINT32_MAX);
  EXPECT_EQ(st.s->bufferError, INT32_MAX);
  EXPECT_EQ(st.s->target, INT32_MAX);
  ReencodeRateControlInit(st.s, 50000000, 50.0);
  EXPECT_EQ(st.s->bitsPerFrame, 1000000u);
}

TEST(ReencodeRateControl, PictureTargetsFromTheInputSize) {
  State st(1000000, 25.0);
  st.s->bufferError = 0;
  // An I picture that keeps its size: no offset, no adaptation.
  EXPECT_EQ(RateControlPicture(st.s, 0, false, 99, 10000), 0);
  EXPECT_EQ(st.s->target, 80000);
  EXPECT_EQ(st.s->adaptationOff, 1);
  EXPECT_EQ(st.s->maximumOffset, 0);
  // At half the ratio's rate the target halves and the offset grows.
  st.s->ratio = 256;
  st.s->averageOffset[0] = 10;
  const int offset = RateControlPicture(st.s, 0, false, 99, 10000);
  EXPECT_EQ(st.s->target, 40000);
  EXPECT_EQ(st.s->adaptationOff, 0);
  EXPECT_EQ(st.s->maximumOffset, 2 + 52 - 26);
  EXPECT_EQ(offset, 10);
  EXPECT_EQ(st.s->driftThreshold, static_cast<uint32_t>(0.5 * 128.0 * 0.73));
  // The ratio is held inside 64..256.
  st.s->ratio = 40;
  RateControlPicture(st.s, 2, false, 99, 1000);
  EXPECT_EQ(st.s->ratio, 64u);
  st.s->ratio = 300;
  RateControlPicture(st.s, 2, false, 99, 1000);
  EXPECT_EQ(st.s->ratio, 256u);
}

TEST(ReencodeRateControl, StuffingBoundsTheSurplus) {
  State st(1000000, 25.0);
  st.s->bufferError = 16 * 40000;
  EXPECT_EQ(RateControlEndPicture(st.s, 1, false, 0, 0, 0), (16 * 40000 + 40000) >> 6);
  EXPECT_EQ(st.s->bufferError, 16 * 40000 + 40000 - 8 * ((16 * 40000 + 40000) >> 6));
  EXPECT_EQ(RateControlEndPicture(st.s, 1, false, 100, 40000, 0), 0u);
}

TEST(ReencodeRateControl, KindShareWithoutInputSize) {
  State st(1000000, 25.0);
  st.s->averageOffset[1] = 3;
  // A field pair: the second field reuses the first field's target.
  EXPECT_EQ(RateControlPicture(st.s, 1, true, 50, 0), 3);
  const int32_t first = st.s->target;
  EXPECT_GT(first, 0);
  EXPECT_EQ(RateControlPicture(st.s, 1, true, 50, 0), 3);
  EXPECT_EQ(st.s->target, first);
  EXPECT_EQ(st.s->kindCount[1], 1u);
}

TEST(ReencodeRateControl, RatioFromHighInputRatesDoesNotWrap) {
  State st(20000000, 25.0);
  RateControlSeedRatio(st.s, 40000000);
  EXPECT_EQ(st.s->ratio, 40000000ull * 128 / (20000000 + 128) + 16);
  RateControlSeedRatio(st.s, 10000000);  // kept once it has moved
  EXPECT_EQ(st.s->ratio, 40000000ull * 128 / (20000000 + 128) + 16);
  const uint32_t before = st.s->ratio;
  RateControlTrackRatio(st.s, 0);
  EXPECT_EQ(st.s->ratio, before - 1);
}

}  // namespace
}  // namespace tvh::reencode
