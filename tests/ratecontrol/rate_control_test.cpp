// The base behaviours, constant QP, the factories and the re-coding decision.
#include <gtest/gtest.h>

#include "ratecontrol/recode_decision.h"
#include "synthetic_coder.h"

namespace tvh {
namespace {

using testing::DecisionsFromQp51;
using testing::RcPtr;
using testing::SyntheticStream;

RcPtr Make(const SyntheticStream& stream) {
  return RcPtr(CreateRateControl(nullptr, nullptr, stream.sequence));
}

TEST(RateControl, RawMacroblockBitsAndPictureLimit) {
  SyntheticStream stream;
  stream.settings.rc.RCMode = 0;
  struct Case {
    int chroma, luma, chromaDepth, videoType, rawBits;
  };
  for (Case c : {Case{1, 8, 8, 0, 3072}, Case{2, 10, 10, 0, 5120}, Case{2, 10, 10, 79, 3072},
                 Case{0, 8, 8, 0, 2048}}) {
    stream.settings.ChromaFormat = c.chroma;
    stream.settings.BitDepthLuma = c.luma;
    stream.settings.BitDepthChroma = c.chromaDepth;
    stream.settings.VideoType = c.videoType;
    RcPtr rc = Make(stream);
    EXPECT_EQ(rc->GetRawMbBits(), c.rawBits);
  }
  stream.settings.ChromaFormat = 1;
  stream.settings.BitDepthLuma = stream.settings.BitDepthChroma = 8;
  stream.settings.VideoType = 0;
  EXPECT_EQ(Make(stream)->GetMaxPictureBytes(), 384u * 1620 / 2);
  stream.sequence.maxBytesPerPicDenom = 0;
  EXPECT_EQ(Make(stream)->GetMaxPictureBytes(), 0u);
}

TEST(RateControl, UnknownModeMakesNoObject) {
  SyntheticStream stream;
  stream.settings.rc.RCMode = 5;
  EXPECT_EQ(CreateRateControl(nullptr, nullptr, stream.sequence), nullptr);
}

TEST(ConstQ, QpPerPictureType) {
  SyntheticStream stream;
  stream.settings.rc.RCMode = 0;
  stream.settings.rc.QuantI = 20;
  stream.settings.rc.QuantP = 24;
  stream.settings.rc.QuantB = 27;
  stream.settings.rc.QuantSpecial = 40;
  RcPtr rc = Make(stream);
  for (auto [type, qp] : {std::pair{kRcTypeI, 20}, std::pair{kRcTypeP, 24}, std::pair{kRcTypeB, 27},
                          std::pair{kRcTypeRefB, 24}}) {
    RcPicture p;
    p.type = type;
    EXPECT_EQ(rc->StartPicture(p, 0, 1.0), qp);
    SliceStatRecord slice;
    EXPECT_EQ(rc->BeginSliceStats(&slice), qp);
    EXPECT_EQ(slice.minQp, 51u);
  }
  RcPicture skipped;
  skipped.noHeaderUnits = true;
  EXPECT_EQ(rc->StartPicture(skipped, 0, 1.0), 40);
}

// The QP steps of a picture over its limits: factors of 1.2 (1.12 live) in the size ratio, at least 2.
TEST(ConstQ, ReencodeSteps) {
  SyntheticStream stream;
  stream.settings.rc.RCMode = 0;
  stream.settings.rc.minFrameSize[1] = 5000;
  struct Case {
    int live, qp, excess, expectedQp;
    uint32_t result;
  };
  for (Case c : {Case{0, 30, 20000, 32, 1}, Case{1, 30, 20000, 32, 1}, Case{0, 30, 40000, 33, 1},
                 Case{0, 51, 1, 52, 1}, Case{0, 52, 1, 52, 0}, Case{0, 50, 99999, 51, 1},
                 Case{0, 30, -100, 29, 1}, Case{0, 0, -100, 0, 0}, Case{1, 30, -100, 30, 0}}) {
    stream.settings.LiveMode = c.live;
    RcPtr rc = Make(stream);
    RcPicture p;
    p.type = kRcTypeP;
    int32_t qp = c.qp, excess = c.excess;
    uint32_t filler = 0, accumulator = 0;
    EXPECT_EQ(rc->AdjustQpForReencode(p, &qp, 100000, &excess, 0, &filler, 1, &accumulator), c.result)
        << c.qp << " " << c.excess;
    EXPECT_EQ(qp, c.expectedQp) << c.qp << " " << c.excess;
    if (c.excess < 0 && c.result == 0) {
      EXPECT_EQ(accumulator, static_cast<uint32_t>(5000 - 100000));
    }
  }
}

TEST(RateControl, SizeLimits) {
  SyntheticStream stream;
  stream.settings.rc.RCMode = 0;
  stream.settings.rc.maxSliceSize = 1000;
  stream.settings.rc.maxFrameSize[0] = 50000;
  stream.settings.rc.minFrameSize[1] = 8000;
  RcPtr rc = Make(stream);
  RcPicture p;
  uint32_t filler = 7;
  p.type = kRcTypeI;
  p.largestSliceBits = 1500;
  EXPECT_EQ(rc->CheckPictureSize(p, 60000, 60000, 0, 0, 0, &filler, nullptr, 0), 10000);
  EXPECT_EQ(filler, 0u);
  p.largestSliceBits = 900;
  p.type = kRcTypeP;
  EXPECT_EQ(rc->CheckPictureSize(p, 6000, 6000, 0, 0, 0, &filler, nullptr, 0), -2000);
}

TEST(RateControl, CloneCopiesStateButNotTheStartedFlag) {
  SyntheticStream stream;
  RcPtr rc = Make(stream);
  testing::CodeStream(*rc, stream, 3, [](int) { return 200000; });
  ASSERT_EQ(rc->IsPictureStarted(), 1u);
  RcPtr clone(CloneRateControl(rc.get()));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->IsPictureStarted(), 0u);
  EXPECT_EQ(clone->GetCodedBitsTotal(), rc->GetCodedBitsTotal());
  EXPECT_EQ(clone->GetHrdState()->GetBufferFullness(), rc->GetHrdState()->GetBufferFullness());
  // The clone runs ahead; CopyFrom brings it back.
  testing::CodeStream(*clone, stream, 2, [](int) { return 900000; });
  EXPECT_NE(clone->GetCodedBitsTotal(), rc->GetCodedBitsTotal());
  clone->CopyFrom(*rc);
  EXPECT_EQ(clone->GetCodedBitsTotal(), rc->GetCodedBitsTotal());
}

// A control that always finds the picture too large must still end: the last resort at QP 52, then at
// most one all-skip coding.
TEST(RecodeDecision, EveryPictureIsAcceptedInTheEnd) {
  SyntheticStream stream;
  stream.settings.rc.RCMode = 0;
  stream.settings.rc.maxFrameSize[1] = 10;  // nothing fits
  for (int hrd : {0, 1}) {
    stream.settings.rc.HrdMaintain = hrd;
    RcPtr rc = Make(stream);
    const auto pictures = testing::CodeStream(*rc, stream, 3, [](int) { return 100000; });
    for (const auto& picture : pictures) EXPECT_LE(picture.codings, 12);
  }
}

TEST(RecodeDecision, NeverLowersAfterARaise) {
  SyntheticStream stream;
  stream.settings.rc.RCMode = 0;
  stream.settings.rc.QuantP = 30;
  // A window narrower than one QP step: too large at 30, too small at 32.
  stream.settings.rc.maxFrameSize[1] = 40000;
  stream.settings.rc.minFrameSize[1] = 39000;
  RcPtr rc = Make(stream);
  RcPicture p;
  p.type = kRcTypeP;
  rc->StartPicture(p, 0, 1.0);
  RecodeDecision decision;
  decision.StartPicture();
  int32_t qp = 30;
  uint32_t filler = 0;
  EXPECT_EQ(decision.Decide(*rc, p, &qp, 50000, 50000, 0, 0, 0, nullptr, 0, &filler),
            RecodeVerdict::kCodeAgain);
  EXPECT_GT(qp, 30);
  const int32_t raised = qp;
  EXPECT_EQ(decision.Decide(*rc, p, &qp, 30000, 30000, 0, 0, 0, nullptr, 0, &filler), RecodeVerdict::kAccept);
  EXPECT_EQ(qp, raised);
}

// The last resort can come out larger than the coding at QP 51 before it. It stands only where it is the
// smaller: otherwise an I picture, and a P picture that no buffer model sends to all skips, are coded at
// QP 51 again, and that coding stands although it is still too large. A P picture under a buffer model
// goes to all skips, as before.
TEST(RecodeDecision, ALastResortLargerThanTheCodingAtAFinerQpDoesNotStand) {
  struct Case {
    int mode, type, lastResortBits, finalQp;
    bool skips;
  };
  for (Case c : {Case{0, kRcTypeI, 60000, 51, false}, Case{0, kRcTypeP, 60000, 51, false},
                 Case{0, kRcTypeI, 45000, 52, false}, Case{0, kRcTypeP, 45000, 52, false},
                 Case{1, kRcTypeI, 60000, 51, false}, Case{1, kRcTypeP, 60000, 52, true}}) {
    SyntheticStream stream;
    stream.settings.rc.RCMode = c.mode;
    stream.settings.rc.HrdMaintain = 1;
    stream.settings.rc.maxFrameSize[c.type] = 10;  // nothing fits
    RcPtr rc = Make(stream);
    RcPicture p;
    p.type = c.type;
    rc->StartPicture(p, 0, 1.0);
    DecisionsFromQp51 decide(*rc, p);
    const std::string row = "mode " + std::to_string(c.mode) + " type " + std::to_string(c.type) +
                            " last resort " + std::to_string(c.lastResortBits);
    ASSERT_EQ(decide(50000), RecodeVerdict::kCodeAgain) << row;
    ASSERT_EQ(decide.qp, 52) << row;
    ASSERT_EQ(p.lastResort, 1) << row;
    RecodeVerdict verdict = decide(c.lastResortBits);
    if (verdict == RecodeVerdict::kCodeAgain) verdict = decide(p.reencodeStopped != 0 ? 100 : 50000);
    EXPECT_EQ(verdict, RecodeVerdict::kAccept) << row;
    EXPECT_EQ(decide.qp, c.finalQp) << row;
    EXPECT_EQ(p.reencodeStopped != 0, c.skips) << row;
  }
}

TEST(SizeFactors, HeldWithinTheirBounds) {
  SizeFactors factors;
  factors.Update(kRcTypeI, 300, 100);
  factors.Update(kRcTypeP, 300, 100);
  factors.Update(kRcTypeB, 10, 100);
  EXPECT_DOUBLE_EQ(factors.Of(kRcTypeI), 2.0);
  EXPECT_DOUBLE_EQ(factors.Of(kRcTypeP), 1.2);
  EXPECT_DOUBLE_EQ(factors.Of(kRcTypeB), 0.8);
  EXPECT_DOUBLE_EQ(factors.Of(kRcTypeRefB), 1.0);
  // A finished picture moves its type's factor halfway to its own ratio, within the same bounds.
  factors.Blend(kRcTypeI, 100, 100);
  factors.Blend(kRcTypeP, 110, 100);
  factors.Blend(kRcTypeB, 1, 100);
  factors.Blend(kRcTypeRefB, 1, 0);
  EXPECT_DOUBLE_EQ(factors.Of(kRcTypeI), 1.5);
  EXPECT_DOUBLE_EQ(factors.Of(kRcTypeP), 1.15);
  EXPECT_DOUBLE_EQ(factors.Of(kRcTypeB), 0.8);
  EXPECT_DOUBLE_EQ(factors.Of(kRcTypeRefB), 1.0);
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// A settings change in mid-stream keeps the buffer's course and the totals; a change of mode makes a
// new object that starts from the old buffer.
TEST(RateControl, SettingsUpdateCarriesTheBufferOver) {
  testing::SyntheticStream stream;
  stream.SetBuffer(2000000, 2000000, false);
  testing::RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
  testing::SyntheticCoder coder(*rc, stream);
  for (int i = 0; i < 10; ++i) coder.Code(300000, false);
  const double coded = rc->GetCodedBitsTotal();
  const double clock = rc->GetHrdState()->GetClock();
  const int32_t fullness = rc->GetHrdState()->GetBufferFullness();

  stream.settings.rc.AvgBitrate = 1000000;
  RateControl* same = UpdateRateControl(rc.get(), stream.sequence);
  ASSERT_EQ(same, rc.get());
  EXPECT_EQ(rc->GetCodedBitsTotal(), coded);
  EXPECT_EQ(rc->GetHrdState()->GetClock(), clock);
  EXPECT_EQ(rc->GetHrdState()->GetBufferFullness(), fullness);
  EXPECT_EQ(rc->GetHrdState()->GetAvgBitrate(), 1000000);

  stream.settings.rc.RCMode = static_cast<int32_t>(RateControlMode::kTargetQuality);
  RateControl* replaced = UpdateRateControl(rc.release(), stream.sequence);
  ASSERT_NE(replaced, nullptr);
  rc.reset(replaced);
  EXPECT_EQ(rc->GetBitRateMode(), 3u);
  EXPECT_EQ(rc->GetHrdState()->GetClock(), clock);
  EXPECT_EQ(rc->GetHrdState()->GetBufferFullness(), fullness);
}

}  // namespace
}  // namespace tvh
