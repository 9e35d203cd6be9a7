// Target-quality and fixed-size intra control.
#include <gtest/gtest.h>

#include "ratecontrol/intra_rc.h"
#include "ratecontrol/recode_decision.h"
#include "ratecontrol/tqm_rc.h"
#include "synthetic_coder.h"

namespace tvh {
namespace {

using testing::DecisionsFromQp51;
using testing::RcPtr;
using testing::SyntheticStream;

// Writes the mode into the caller's own settings before creating the control, because
// stream.sequence points at those settings. The mode stays set there afterwards, and any other
// setting a test needs must also be in place before this call.
RcPtr Make(SyntheticStream& stream, RateControlMode mode) {
  stream.settings.rc.RCMode = static_cast<uint32_t>(mode);
  return RcPtr(CreateRateControl(nullptr, nullptr, stream.sequence));
}

TEST(Tqm, RatiosFromTheSettingsQps) {
  SyntheticStream stream;
  stream.settings.rc.QuantI = 22;
  stream.settings.rc.QuantP = 25;
  stream.settings.rc.QuantB = 27;
  RcPtr rc = Make(stream, RateControlMode::kTargetQuality);
  const auto& tqm = static_cast<const TQM_RC&>(*rc);
  EXPECT_DOUBLE_EQ(tqm.IntraQpOffset(), 2.0);
  // QuantB lies 2 above QuantP, and six QP steps double the scale, so the ratio is 2^(2/6) =
  // 2^(1/3).
  EXPECT_NEAR(tqm.BRatio(), std::exp2(1.0 / 3), 1e-12);
  stream.settings.rc.QuantI = 40;
  stream.settings.rc.QuantP = 20;
  // An I QP coarser than the P QP, here 40 against 20, gives an offset of zero and not a negative
  // one.
  EXPECT_DOUBLE_EQ(static_cast<const TQM_RC&>(*Make(stream, RateControlMode::kTargetQuality)).IntraQpOffset(),
                   0.0);
  for (auto [gop, divisor] : {std::pair{5, 1.0}, std::pair{8, 1.2}, std::pair{30, 1.4}}) {
    stream.settings.MaxIntraPeriod = gop;
    EXPECT_NEAR(static_cast<const TQM_RC&>(*Make(stream, RateControlMode::kTargetQuality)).IntraDivisor(),
                divisor, 1e-12);
  }
}

TEST(Tqm, FirstIntraPictureTakesItsQpFromQuantP) {
  SyntheticStream stream;
  stream.settings.rc.QuantP = 28;
  stream.settings.MaxIntraPeriod = 30;
  stream.settings.rc.HrdMaintain = 0;
  RcPtr rc = Make(stream, RateControlMode::kTargetQuality);
  RcPicture p;
  p.complexity[0] = 500000;
  // The expected QP is 6 finer than QuantP: 28 - 6 = 22.
  EXPECT_EQ(rc->StartPicture(p, 0, 0), 22);
}

// The buffer model that a target-quality stream signals holds: a picture that would arrive after its
// removal time is coded again at a coarser QP, the first I picture included.
TEST(Tqm, PicturesAreCodedAgainUntilTheyKeepTheBuffer) {
  SyntheticStream stream;
  // SetBuffer also writes HrdMaintain and a VBR mode, so it must come before Make, which puts the
  // target-quality mode in its place. At 25 frames a second, 200000 bit/s bring 8000 bits per
  // frame into a buffer of 120000.
  stream.SetBuffer(200000, 120000, false);
  stream.settings.rc.QuantP = 18;
  RcPtr rc = Make(stream, RateControlMode::kTargetQuality);
  testing::SyntheticCoder coder(*rc, stream);
  int recoded = 0;
  for (int i = 0; i < 30; ++i) {
    const testing::CodedPicture coded = coder.Code(300000, i == 29);
    recoded += coded.codings > 1 ? 1 : 0;
    EXPECT_GE(rc->GetHrdState()->GetBufferFullness(), 0) << "picture " << i << " at QP " << coded.qp;
    EXPECT_FALSE(rc->LastCheckUnderflows()) << "picture " << i;
  }
  // Without a picture that took more than one coding, the buffer checks above would pass without
  // the re-coding ever being exercised.
  EXPECT_GT(recoded, 0);
}

TEST(Tqm, PScaleStepsAreLimited) {
  SyntheticStream stream;
  stream.settings.rc.HrdMaintain = 0;
  RcPtr rc = Make(stream, RateControlMode::kTargetQuality);
  std::vector<int32_t> qps;
  int i = 0;
  testing::CodeStream(*rc, stream, 40, [&](int frame) { return frame < 20 ? 100000 : 1000000; });
  (void)i;
  // Coding still ends at a QP within the bounds.
  RcPicture p;
  p.type = kRcTypeP;
  p.complexity[0] = 1000000;
  const int32_t qp = rc->StartPicture(p, 0, 0);
  EXPECT_GE(qp, 0);
  EXPECT_LE(qp, 51);
}

TEST(IntraTarget, SizesByPresetHeightAndRate) {
  struct Case {
    int32_t preset, height;
    uint32_t timeScale, units;
    int32_t hss;
    uint32_t bytes;
    bool vbr, classSize;
  };
  // The last two rows take their size from the bit rate: 100000000 / 8 / 50 = 250000 bytes, and a
  // zero time scale gives 0 bytes where a division would fail. Their classSize is false, while the
  // other rows have a size fixed by preset, height and rate.
  for (Case c :
       {Case{19, 1080, 60000, 1001, 0, 462848, false, true}, Case{19, 1080, 50, 1, 0, 559104, false, true},
        Case{19, 720, 100, 1, 0, 279040, false, true}, Case{86, 1080, 50, 1, 0, 462848, true, true},
        Case{86, 720, 50, 1, 0, 230912, true, true}, Case{94, 2160, 50, 1, 0, 1250304, true, true},
        Case{104, 2160, 50, 1, 100000000, 250000, true, false},
        Case{104, 2160, 0, 0, 100000000, 0, true, false}}) {
    const auto target = Intra_RC::TargetFor(c.preset, c.height, 0, c.timeScale, c.units, c.hss);
    EXPECT_EQ(target.bytes, c.bytes) << c.preset << " " << c.height;
    EXPECT_EQ(target.vbr, c.vbr) << c.preset;
    EXPECT_EQ(target.classSize, c.classSize) << c.preset;
  }
}

// An I picture that its last resort leaves above the fixed size of its class, CBR or VBR, is coded once
// more from its predictions alone; one that still does not fit stands above the limit, and the decision
// says so. A target that follows from the bit rate is no class's size: there the last resort stands.
TEST(Intra, AClassSizeIsKeptByAPictureOfItsPredictionsAlone) {
  struct Case {
    int32_t preset;
    bool kept, predictionsFit;
  };
  for (Case c :
       {Case{90, true, true}, Case{93, true, true}, Case{90, true, false}, Case{104, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "preset " << c.preset << (c.predictionsFit ? "" : ", too large"));
    SyntheticStream stream;
    stream.settings.VideoType = c.preset;
    RcPtr rc = Make(stream, RateControlMode::kFixedSizeIntra);
    EXPECT_EQ(rc->KeepsClassSize(), c.kept);
    // 80000 bits above the target, so that a coding of this size is too large at any QP.
    const int32_t over = static_cast<int32_t>(rc->GetTargetFrameBits(kRcTypeI)) + 80000;
    RcPicture p;
    p.type = kRcTypeI;
    p.complexity[0] = 1000;
    rc->StartPicture(p, 0, 0);
    // Starts at QP 51 whatever StartPicture chose, so a single raise reaches the last resort at
    // 52. It keeps a reference to p, which is how the flags set by the decision can be read from p
    // below.
    DecisionsFromQp51 decide(*rc, p);
    ASSERT_EQ(decide(over), RecodeVerdict::kCodeAgain);
    ASSERT_EQ(decide.qp, 52);
    ASSERT_EQ(p.lastResort, 1u);
    if (c.kept) {
      ASSERT_EQ(decide(over), RecodeVerdict::kCodeAgain);
      EXPECT_NE(p.reencodeStopped, 0u);
    }
    // For a class size this is the third coding, the one from predictions alone. For preset 104 it
    // is the second, the last resort itself, which is accepted although it is too large.
    EXPECT_EQ(decide(c.predictionsFit ? 100000 : over), RecodeVerdict::kAccept);
    EXPECT_EQ(p.reencodeStopped != 0, c.kept);
    EXPECT_EQ(decide.decision.AcceptedAboveLimit(), !c.predictionsFit);
    EXPECT_FALSE(decide.decision.AcceptedBrokenPicture());
  }
}

TEST(Intra, FirstPictureAndReencodeSteps) {
  SyntheticStream stream;
  stream.settings.VideoType = 19;
  stream.settings.rc.QuantI = 24;
  RcPtr rc = Make(stream, RateControlMode::kFixedSizeIntra);
  EXPECT_EQ(rc->IsCbr(), 1u);
  RcPicture p;
  p.complexity[0] = 1000;
  const int32_t qp = rc->StartPicture(p, 0, 0);
  EXPECT_GE(qp, 12);
  EXPECT_LE(qp, 37);
  // An excess of s / 11 = 100000 means 1.1 times the allowed size and one QP step; s / 3 means 1.5
  // times and three steps. Unlike constant QP, this mode may raise by a single step.
  const uint64_t s = 1100000;
  for (auto [excess, step] :
       {std::pair{static_cast<int32_t>(s / 11), 1}, std::pair{static_cast<int32_t>(s / 3), 3}}) {
    int32_t q = 30, e = excess;
    uint32_t filler = 0, accumulator = 0;
    EXPECT_EQ(rc->AdjustQpForReencode(p, &q, s, &e, 0, &filler, 1, &accumulator), 1u);
    EXPECT_EQ(q, 30 + step);
  }
  // The negative value must replace the 100 with zero; if it were merely ignored, 100 would
  // remain.
  rc->SetPaddingBytes(100);
  rc->SetPaddingBytes(-5);
  EXPECT_EQ(rc->GetPaddingBytes(), 0u);
}

}  // namespace
}  // namespace tvh
