// The look-ahead configuration derived from the sequence state.
#include <cstdint>

#include <gtest/gtest.h>

#include "encoder/lookahead_config.h"

namespace tvh {
namespace {

// Runs the state's set-up steps in the order that ConfigureLookahead is tested behind: settings
// and format first, then the geometry, then the SPS. The 2 passed on comes back as
// parallelPictures.
LookaheadSettings Configure(const WorkingSettings& s, int32_t width = 1920, int32_t height = 1080) {
  CAVCState state(nullptr, nullptr);
  PictureFormat f;
  f.Width = width;
  f.Height = height;
  state.SetSettings(&s, &f);
  state.ComputeGeometry();
  state.BuildSps();
  uint16_t costs[64];
  // A ramp gives each entry its own value, so a shifted or cut table shows up: the last one is 63
  // * 3 = 189.
  for (int i = 0; i < 64; ++i) costs[i] = static_cast<uint16_t>(i * 3);
  LookaheadSettings la;
  ConfigureLookahead(state, costs, 2, &la);
  return la;
}

TEST(LookaheadConfig, DepthsOfTheDefaults) {
  const LookaheadSettings la = Configure(WorkingSettings{});
  EXPECT_EQ(la.decisionDepth, 3);
  EXPECT_EQ(la.encodingDepth, 50);
  EXPECT_EQ(la.bufferingDepth, 75);
  EXPECT_EQ(la.parallelPictures, 2);
  EXPECT_EQ(la.costTable[63], 189);
  EXPECT_EQ(la.layer.kind, 2);
  // 1080 lines make 67.5 macroblock rows of 16, rounded up to 68.
  EXPECT_EQ(la.mbRows, 68);
  EXPECT_EQ(la.lumaPitch, 1984);

  WorkingSettings s;
  s.BFramesCount = 0;
  s.DetachThreads = 0;
  s.EnableSCD = 0;
  s.Buffering = 0;
  s.EncodingBuffering = 0;
  EXPECT_EQ(Configure(s).decisionDepth, 0);
  EXPECT_EQ(Configure(s).attachedMode, 1);
}

TEST(LookaheadConfig, LayerKindListLimitsAndFields) {
  WorkingSettings s;
  s.rc.RCMode = 4;
  s.motion.maxL0ActiveMinus1 = 1;
  s.InterlaceMode = 1;
  const LookaheadSettings la = Configure(s);
  EXPECT_EQ(la.layer.kind, 3);
  // The setting is stored minus one, so 1 gives a limit of 2; list 1 stays at its default.
  EXPECT_EQ(la.list0Limit, 2);
  EXPECT_EQ(la.list1Limit, 4);
  EXPECT_EQ(la.fieldCoding, 1);
  // A field has half of the 68 rows, and 34 rows of 120 macroblocks make 4080. The doubled pitch
  // steps over the other field's lines.
  EXPECT_EQ(la.mbRows, 34);
  EXPECT_EQ(la.mbCount, 4080);
  EXPECT_EQ(la.lumaPitch, 2 * 1984);

  s.video.NumUnitsInTick = 0;  // refused by the settings check; never a division by zero here
  EXPECT_GT(Configure(s).bufferingDepth, 0);
}

}  // namespace
}  // namespace tvh
