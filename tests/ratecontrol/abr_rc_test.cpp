// Average-bit-rate control: the scale model, rate and buffer over synthetic streams, the statistics
// image and two passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <vector>

#include "ratecontrol/abr_rc.h"
#include "synthetic_coder.h"

namespace tvh {

class AbrTestAccess {
 public:
  static double LastScale(const ABR_RC& rc, int type) { return rc.lastScale_[type]; }
  static void SetComplexity(ABR_RC& rc, int32_t c) { rc.pictureComplexity_ = c; }
  static void SetInitialScale(ABR_RC& rc) { rc.SetInitialScale(); }
  static uint32_t FrameBits(const ABR_RC& rc, int type) { return rc.typeFrameBits_[type]; }
  static double LookaheadCoef(const ABR_RC& rc, int type) { return rc.lookaheadCoef_[type]; }
};

namespace {

using testing::CodeStream;
using testing::RcPtr;
using testing::SyntheticStream;

// Complexity that changes with the scene: calm, busy, calm.
int32_t SceneComplexity(int i) {
  const int32_t base = (i / 100) % 2 ? 900000 : 300000;
  return base + (i * 7919) % 50000;
}

double BitsPerSecond(const std::vector<testing::CodedPicture>& pictures, double fps) {
  double bits = 0;
  for (const auto& p : pictures) bits += p.bits;
  return bits * fps / pictures.size();
}

TEST(AbrScale, ConversionsBetweenQpAndScale) {
  EXPECT_NEAR(ABR_RC::ScaleToQp(ABR_RC::QpToScale(30, kRcTypeP)), 30, 1e-12);
  EXPECT_NEAR(ABR_RC::ScaleToQp(ABR_RC::QpToScale(30, kRcTypeI)), 30 + 6 * std::log2(0.47 / 0.65), 1e-12);
  EXPECT_NEAR(ABR_RC::QpToScale(10, kRcTypeI), std::exp2(-2.0 / 6) * 0.47, 1e-15);
}

TEST(AbrScale, InitialScaleFromRateAndComplexity) {
  SyntheticStream stream;
  stream.settings.MaxIntraPeriod = 30;
  stream.SetBuffer(100000, 200000, false);  // 2000 bits a tick at 50 ticks a second
  RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
  auto& abr = static_cast<ABR_RC&>(*rc);
  AbrTestAccess::SetComplexity(abr, 0);
  AbrTestAccess::SetInitialScale(abr);
  EXPECT_NEAR(ABR_RC::ScaleToQp(AbrTestAccess::LastScale(abr, kRcTypeP)), 10, 1e-9);
  AbrTestAccess::SetComplexity(abr, 100000000);
  AbrTestAccess::SetInitialScale(abr);
  EXPECT_NEAR(ABR_RC::ScaleToQp(AbrTestAccess::LastScale(abr, kRcTypeP)), 33.66, 0.01);
  stream.settings.rc.FirstQP = 26;
  RcPtr fixed(CreateRateControl(nullptr, nullptr, stream.sequence));
  AbrTestAccess::SetInitialScale(static_cast<ABR_RC&>(*fixed));
  EXPECT_NEAR(AbrTestAccess::LastScale(static_cast<ABR_RC&>(*fixed), kRcTypeB),
              ABR_RC::QpToScale(26, kRcTypeB), 1e-12);
}

TEST(AbrScale, FrameBitFiguresFollowTheGop) {
  SyntheticStream stream;
  stream.SetBuffer(100000, 16000, false);
  for (auto [gop, iTicks, pTicks] : {std::tuple{1, 2, 2}, std::tuple{30, 12, 6}}) {
    stream.settings.MaxIntraPeriod = gop;
    RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
    const auto& abr = static_cast<const ABR_RC&>(*rc);
    EXPECT_EQ(AbrTestAccess::FrameBits(abr, kRcTypeI), static_cast<uint32_t>(iTicks * 2000 + 0.5));
    EXPECT_EQ(AbrTestAccess::FrameBits(abr, kRcTypeP), static_cast<uint32_t>(pTicks * 2000 + 0.5));
  }
}

// The rate follows its target and the buffer never empties. (The synthetic coder costs I and P pictures
// alike, which the model does not expect, so the absolute rate is checked on real footage instead.)
TEST(AbrRate, SinglePassVbrFollowsTheRate) {
  double rates[2];
  for (int k = 0; k < 2; ++k) {
    SyntheticStream stream;
    stream.SetBuffer(4000000, 8000000, false);
    stream.settings.rc.AvgBitrate = 1000000 * (k + 1);
    RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
    testing::SyntheticCoder coder(*rc, stream);
    double bits = 0;
    for (int i = 0; i < 500; ++i) {
      bits += coder.Code(SceneComplexity(i), i == 499).bits;
      EXPECT_GE(rc->GetHrdState()->GetBufferFullness(), 0) << i;
    }
    rates[k] = bits * 25 / 500;
  }
  EXPECT_NEAR(rates[1] / rates[0], 2.0, 0.4);
}

TEST(AbrRate, CbrNeverUnderflowsAndCarriesFillerOnEasyContent) {
  SyntheticStream stream;
  stream.SetBuffer(1000000, 1000000, true);
  RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
  int32_t minFullness = INT32_MAX;
  int pictures = 0;
  double filler = 0;
  testing::SyntheticCoder coder(*rc, stream);
  for (int block = 0; block < 50; ++block) {
    coder.Code(1000, false);
    minFullness = std::min(minFullness, rc->GetHrdState()->GetBufferFullness());
    filler += rc->GetFillerBytes();
    ++pictures;
  }
  EXPECT_GE(minFullness, 0);
  EXPECT_GT(filler, 0);
}

// The look-ahead model learns only from pictures above a tenth of their type's mean complexity, also
// where that mean is as large as noise makes it at 3840x2160 (ten times of it once overflowed the 32-bit
// product and let every picture through).
TEST(AbrRate, APictureFarBelowItsTypesMeanLeavesTheLookaheadModelAlone) {
  SyntheticStream stream;
  RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
  const auto& abr = static_cast<const ABR_RC&>(*rc);
  testing::SyntheticCoder coder(*rc, stream);
  for (int i = 0; i < 5; ++i) coder.Code(300000000, false);
  const double learnt = AbrTestAccess::LookaheadCoef(abr, kRcTypeP);
  ASSERT_GT(learnt, 0);
  coder.Code(1000000, false);
  EXPECT_EQ(AbrTestAccess::LookaheadCoef(abr, kRcTypeP), learnt);
}

// Under a QP ceiling below 51 the size check still codes a picture coarser, up to QP 51, until it fits
// its buffer. The last picture of the input, which would underflow at the ceiling and fits far below
// QP 51, is coded so (the pictures before it held the target fullness, which it may spend), not planned
// as all skips: ceilings of 0 and 6 over content that both leave too large, in VBR and CBR.
TEST(AbrRate, ALastPictureThatFitsAboveTheQpCeilingIsCoded) {
  for (const int32_t ceiling : {0, 6}) {
    for (const bool cbr : {false, true}) {
      SyntheticStream stream;
      stream.SetBuffer(1000000, 8000000, cbr);
      stream.settings.rc.QuantMax = ceiling;
      stream.settings.rc.CpbFullnessTarget = 50;
      RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
      testing::SyntheticCoder coder(*rc, stream);
      SCOPED_TRACE(::testing::Message() << "QP ceiling " << ceiling << (cbr ? ", CBR" : ", VBR"));
      testing::CodedPicture before{};
      for (int i = 0; i < 5; ++i) before = coder.Code(800000, false);
      const testing::CodedPicture last = coder.Code(800000, true);
      EXPECT_GE(last.bits, before.bits);
      EXPECT_GE(rc->GetHrdState()->GetBufferFullness(), 0);
    }
  }
}

// Statistics image helpers.
std::vector<uint8_t> StatImage(const std::vector<StatFileRecord>& records,
                               uint16_t version = kStatFileVersion) {
  std::vector<uint8_t> image(8 + 68 * records.size());
  const uint32_t magic = kStatFileMagic;
  std::memcpy(image.data(), &magic, 4);
  std::memcpy(image.data() + 4, &version, 2);
  const uint16_t size = 68;
  std::memcpy(image.data() + 6, &size, 2);
  for (size_t i = 0; i < records.size(); ++i) std::memcpy(image.data() + 8 + 68 * i, &records[i], 68);
  return image;
}

std::vector<StatFileRecord> FirstPassRecords(int count) {
  std::vector<StatFileRecord> records(count);
  for (int i = 0; i < count; ++i) {
    StatFileRecord& r = records[i];
    r = {};
    r.type = i % 25 == 0 ? kRcTypeI : kRcTypeP;
    r.flags = kRcFlagFrame;
    r.qp = 30;
    r.displayIndex = static_cast<uint32_t>(i);
    r.duration = 2;
    r.removalDelay = 2 * (i % 25);
    r.nextRemovalDelay = r.removalDelay + 2;
    r.textureBits = static_cast<uint32_t>(SceneComplexity(i) / 4);
    r.headerBits = 2000;
    r.otherBits = 500;
    r.intraMbs = r.type == kRcTypeI ? 1620 : 200;
  }
  return records;
}

TEST(StatFile, ImageSizesAndHeaderAreChecked) {
  SyntheticStream stream;
  stream.settings.rc.Pass = 2;
  struct Case {
    size_t size;
    uint16_t version;
    int32_t pass;
  };
  const auto records = FirstPassRecords(1);
  for (Case c : {Case{76, 7, 2}, Case{75, 7, 1}, Case{77, 7, 1}, Case{76, 6, 1}}) {
    std::vector<uint8_t> image = StatImage(records, c.version);
    image.resize(c.size);
    stream.settings.rc.StatInputBuffer = image.data();
    stream.settings.rc.StatInputSize = static_cast<uint32_t>(image.size());
    RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
    EXPECT_EQ(static_cast<int32_t>(rc->GetPassNumber()), c.pass) << c.size << " " << c.version;
  }
}

TEST(StatFile, DamagedRecordsAreRefused) {
  SyntheticStream stream;
  stream.settings.rc.Pass = 2;
  auto records = FirstPassRecords(5);
  records[3].type = 9;
  const auto image = StatImage(records);
  stream.settings.rc.StatInputBuffer = image.data();
  stream.settings.rc.StatInputSize = static_cast<uint32_t>(image.size());
  RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
  EXPECT_EQ(rc->GetPassNumber(), 1u);
  EXPECT_EQ(rc->GetStatRecord(0), nullptr);
}

TEST(StatFile, SkipAndLimitLoadPartOfTheStatistics) {
  SyntheticStream stream;
  stream.settings.rc.Pass = 2;
  const auto image = StatImage(FirstPassRecords(5));
  stream.settings.rc.StatInputBuffer = image.data();
  stream.settings.rc.StatInputSize = static_cast<uint32_t>(image.size());
  stream.settings.rc.StatFirstRecord = 2;
  RcPtr skipped(CreateRateControl(nullptr, nullptr, stream.sequence));
  EXPECT_EQ(skipped->GetStatRecordCount(), 3);
  ASSERT_NE(skipped->GetStatRecord(0), nullptr);
  EXPECT_EQ(skipped->GetStatRecord(0)->displayIndex, 0u);
  stream.settings.rc.StatFirstRecord = 0;
  stream.settings.rc.StatRecordLimit = 10;
  RcPtr limited(CreateRateControl(nullptr, nullptr, stream.sequence));
  EXPECT_EQ(limited->GetStatRecordCount(), 5);
}

// An analysis pass writes the header with its first record, then one record a picture; the encoding
// pass reads the file back and plans from it.
TEST(TwoPass, AnalysisThenEncodingThroughAFile) {
  const auto path = std::filesystem::temp_directory_path() / "tv_rc_two_pass.stat";
  std::filesystem::remove(path);
  SyntheticStream stream;
  stream.SetBuffer(2000000, 4000000, false);
  stream.settings.rc.AvgBitrate = 1200000;
  std::strncpy(stream.settings.rc.StatFile, path.c_str(), sizeof(stream.settings.rc.StatFile) - 1);
  uint8_t output[1024];
  uint32_t outputSize = 0;
  stream.settings.rc.StatOutputBuffer = output;
  stream.settings.rc.StatOutputSize = &outputSize;

  stream.settings.rc.Pass = 1;
  const int frames = 300;
  {
    RcPtr first(CreateRateControl(nullptr, nullptr, stream.sequence));
    testing::SyntheticCoder coder(*first, stream);
    coder.Code(SceneComplexity(0), false);
    EXPECT_EQ(outputSize, 76u);
    coder.Code(SceneComplexity(1), false);
    EXPECT_EQ(outputSize, 68u);
  }
  std::filesystem::remove(path);
  {
    RcPtr first(CreateRateControl(nullptr, nullptr, stream.sequence));
    CodeStream(*first, stream, frames, SceneComplexity);
  }
  ASSERT_EQ(std::filesystem::file_size(path), 8u + 68u * frames);
  // Only such a file selects an encoding pass: an emptied one, a cut one or a foreign one do not.
  EXPECT_TRUE(StatFileUsable(path.c_str()));
  const auto other = std::filesystem::temp_directory_path() / "tv_rc_two_pass.other";
  for (const size_t size : {size_t{0}, size_t{8}, size_t{8 + 68 * 2 - 1}}) {
    std::filesystem::copy_file(path, other, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(other, size);
    EXPECT_FALSE(StatFileUsable(other.c_str())) << size;
  }
  std::filesystem::copy_file(path, other, std::filesystem::copy_options::overwrite_existing);
  if (std::FILE* f = std::fopen(other.c_str(), "r+b"); f != nullptr) {
    std::fputc('#', f);  // a foreign file of the right size
    std::fclose(f);
  }
  EXPECT_FALSE(StatFileUsable(other.c_str()));
  std::filesystem::remove(other);
  EXPECT_FALSE(StatFileUsable(other.c_str()));

  stream.settings.rc.Pass = 2;
  stream.settings.rc.StatOutputBuffer = nullptr;
  stream.settings.rc.StatOutputSize = nullptr;
  stream.settings.rc.UpdateStatFile = 0;
  RcPtr second(CreateRateControl(nullptr, nullptr, stream.sequence));
  ASSERT_EQ(second->GetPassNumber(), 2u);
  ASSERT_EQ(second->GetStatRecordCount(), frames);
  const auto* abr = static_cast<const ABR_RC*>(second.get());
  double planned = 0;
  for (int i = 0; i < abr->PlanSize(); ++i) planned += abr->Plan()[i].predictedBits;
  EXPECT_NEAR(planned * 25 / frames, 1200000, 0.1 * 1200000);
  const auto pictures = CodeStream(*second, stream, frames, SceneComplexity);
  EXPECT_NEAR(BitsPerSecond(pictures, 25), 1200000, 0.1 * 1200000);
  std::filesystem::remove(path);
}

// First-pass records of one shape: I and P pictures, intra only, I and B pictures without a P picture, a
// static clip whose P pictures are all skips, one picture alone.
enum class PlanShape { kIAndP, kIntraOnly, kIAndB, kStatic, kOnePicture };

std::vector<StatFileRecord> ShapedRecords(PlanShape shape) {
  std::vector<StatFileRecord> records = FirstPassRecords(shape == PlanShape::kOnePicture ? 1 : 60);
  for (size_t i = 0; i < records.size(); ++i) {
    StatFileRecord& r = records[i];
    if (shape == PlanShape::kIntraOnly) r.type = kRcTypeI;
    if (shape == PlanShape::kIAndB && r.type == kRcTypeP) r.type = i % 3 == 0 ? kRcTypeI : kRcTypeB;
    if (shape == PlanShape::kStatic && r.type == kRcTypeP) {
      r.textureBits = 0;
      r.headerBits = 20;
      r.otherBits = 40;
      r.intraMbs = 0;
      r.interUncodedMbs = 1620;
    }
    if (r.type == kRcTypeI) r.intraMbs = 1620;
  }
  return records;
}

// The second-pass control of a plan made from the statistics `image` at `rate`.
RcPtr SecondPassOf(const std::vector<uint8_t>& image, SyntheticStream& stream, int32_t rate, bool cbr,
                   int32_t buffer = 0, bool bufferModel = true) {
  // Two seconds at the rate by default, as far as the buffer's 32 bits reach.
  const int32_t twoSeconds = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{rate}, INT32_MAX));
  stream.SetBuffer(rate, buffer > 0 ? buffer : twoSeconds, cbr);
  stream.settings.rc.HrdMaintain = bufferModel ? 1 : 0;
  stream.settings.rc.Pass = 2;
  stream.settings.rc.UpdateStatFile = 0;
  stream.settings.rc.StatInputBuffer = image.data();
  stream.settings.rc.StatInputSize = static_cast<uint32_t>(image.size());
  return RcPtr(CreateRateControl(nullptr, nullptr, stream.sequence));
}

// The bits that the records' first pass spent.
double FirstPassBits(const std::vector<StatFileRecord>& records) {
  double bits = 0;
  for (const StatFileRecord& r : records) bits += r.textureBits + r.headerBits + r.otherBits;
  return bits;
}

// The rate that spends `share` of the records' first-pass bits over their time (25 pictures a second).
int32_t RateAtShareOfFirstPass(const std::vector<StatFileRecord>& records, double share) {
  return static_cast<int32_t>(share * FirstPassBits(records) * 25 / static_cast<double>(records.size()));
}

double PlannedBits(const ABR_RC& abr) {
  double bits = 0;
  for (int i = 0; i < abr.PlanSize(); ++i) bits += abr.Plan()[i].predictedBits;
  return bits;
}

// A plan whose budget no rate factor reaches. Below even the coarsest coding every picture is planned
// and coded at QuantMax: the search once ended on the finest plan it had started from, and a static clip's
// P pictures, which continue the scale of the P picture after them, took one left from the evaluation
// before (at first none: QP 0) whatever the rate factor, as did the B pictures of a plan without P
// pictures. Above the finest coding the plan is the finest there is: every P picture at QuantMin, and a
// budget twice as large plans no more. Each shape, VBR and CBR.
TEST(TwoPass, APlanBeyondItsBudgetTakesTheCoarsestOrTheFinestCoding) {
  for (const PlanShape shape : {PlanShape::kIAndP, PlanShape::kIntraOnly, PlanShape::kIAndB,
                                PlanShape::kStatic, PlanShape::kOnePicture}) {
    for (const bool cbr : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape) << (cbr ? ", CBR" : ", VBR"));
      const auto image = StatImage(ShapedRecords(shape));
      SyntheticStream stream;
      RcPtr below = SecondPassOf(image, stream, 400, cbr);
      ASSERT_EQ(below->GetPassNumber(), 2u);
      const auto& coarse = static_cast<const ABR_RC&>(*below);
      for (int i = 0; i < coarse.PlanSize(); ++i) {
        const StatPlanEntry& e = coarse.Plan()[i];
        EXPECT_DOUBLE_EQ(e.plannedScale, ABR_RC::QpToScale(51, static_cast<int>(e.record.type)))
            << "entry " << i;
      }
      if (shape == PlanShape::kIAndP || shape == PlanShape::kStatic) {
        // In a buffer that takes every picture, I pictures too are coded at QP 51 (the coarsest I scale
        // alone stands for QP 48). The static clip's P pictures, which the synthetic coder codes at the
        // scene's complexity where their records hold skips, cost many times their prediction at QP 51:
        // they go coarser still, to the last resort and all skips.
        SyntheticStream roomy;
        RcPtr coded = SecondPassOf(image, roomy, 400, cbr, 1000000000);
        for (const testing::CodedPicture& p : CodeStream(*coded, roomy, coarse.PlanSize(), SceneComplexity)) {
          if (shape == PlanShape::kStatic && p.type == kRcTypeP) {
            EXPECT_GE(p.qp, 51);
          } else {
            EXPECT_EQ(p.qp, 51) << "type " << p.type;
          }
        }
      }

      SyntheticStream large, larger;
      RcPtr above = SecondPassOf(image, large, 1000000000, cbr);
      RcPtr twice = SecondPassOf(image, larger, 2000000000, cbr);
      const auto& fine = static_cast<const ABR_RC&>(*above);
      for (int i = 0; i < fine.PlanSize(); ++i) {
        const StatPlanEntry& e = fine.Plan()[i];
        if (e.record.type == kRcTypeP) {
          EXPECT_DOUBLE_EQ(e.plannedScale, ABR_RC::QpToScale(0, kRcTypeP)) << "entry " << i;
        }
      }
      EXPECT_DOUBLE_EQ(PlannedBits(fine), PlannedBits(static_cast<const ABR_RC&>(*twice)));

      // Between the ends the plan follows its budget: more than 1.5 times the bits at 1 Mbit/s than at
      // 300 kbit/s (a plan that took its scales from another evaluation planned the same bits at both).
      SyntheticStream lower, higher;
      RcPtr atLower = SecondPassOf(image, lower, 300000, cbr);
      RcPtr atHigher = SecondPassOf(image, higher, 1000000, cbr);
      EXPECT_GT(PlannedBits(static_cast<const ABR_RC&>(*atHigher)),
                1.5 * PlannedBits(static_cast<const ABR_RC&>(*atLower)));
    }
  }
}

// A first pass coded at QP 51 throughout whose bits lie a little above the budget: no rate factor reaches
// it, though the search comes within its tolerance on the plan at the coarsest scales. Every picture is
// coded at QP 51 as in the first pass, I pictures too: the coarsest I scale alone stands for QP 48, which
// on noise costs several times the budget. Each shape, VBR and CBR.
TEST(TwoPass, ABudgetBelowAFirstPassAtQuantMaxIsCodedAtQuantMax) {
  for (const PlanShape shape : {PlanShape::kIAndP, PlanShape::kIntraOnly, PlanShape::kOnePicture}) {
    for (const bool cbr : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape) << (cbr ? ", CBR" : ", VBR"));
      std::vector<StatFileRecord> records = ShapedRecords(shape);
      for (StatFileRecord& r : records) r.qp = 51;
      const int32_t rate = RateAtShareOfFirstPass(records, 0.95);
      const auto image = StatImage(records);
      SyntheticStream stream;
      RcPtr rc = SecondPassOf(image, stream, rate, cbr, 1000000000);
      ASSERT_EQ(rc->GetPassNumber(), 2u);
      const auto count = static_cast<int>(records.size());
      for (const testing::CodedPicture& p : CodeStream(*rc, stream, count, SceneComplexity))
        EXPECT_EQ(p.qp, 51) << "type " << p.type;
    }
  }
}

// A first pass that its buffer took to QP 51 past a `max_quant` of 39, under a budget a tenth of its bits:
// the plan at the coarsest coding codes every picture at QP 39, twelve QPs finer than the first pass, where
// each costs about twice its first-pass bits and less than its prediction. Each such picture is coded
// again towards QP 51, and the stream spends no more than the first pass; the pictures stood at QP 39,
// where no buffer took them coarser, and the stream came out at 2.1 times the first pass. VBR and CBR.
TEST(TwoPass, ACoarsestPlanBelowAFirstPassPastMaxQuantSpendsNoMoreThanTheFirstPass) {
  for (const bool cbr : {false, true}) {
    SCOPED_TRACE(cbr ? "CBR" : "VBR");
    std::vector<StatFileRecord> records = ShapedRecords(PlanShape::kIAndP);
    for (StatFileRecord& r : records) {
      r.qp = 51;
      r.textureBits /= 10;
    }
    const int32_t rate = RateAtShareOfFirstPass(records, 0.1);
    const auto image = StatImage(records);
    SyntheticStream stream;
    stream.settings.rc.QuantMax = 39;
    RcPtr rc = SecondPassOf(image, stream, rate, cbr, 1000000000);
    ASSERT_EQ(rc->GetPassNumber(), 2u);
    const auto count = static_cast<int>(records.size());
    double bits = 0;
    for (const testing::CodedPicture& p : CodeStream(*rc, stream, count, SceneComplexity)) bits += p.bits;
    EXPECT_LE(bits, FirstPassBits(records));
  }
}

// A budget a little below the first pass's bits, reachable (the coarsest coding lies far below it), for
// one I picture or a few: the plan means the budget at I scales that ScaleToQp reads 2.8 QP finer, so it
// would code every picture finer than the first pass, at more than the first pass's bits. Each picture is
// held at its first-pass QP instead, in the plan and as it is coded, VBR and CBR; also where the pictures
// come out at a third of their first-pass bits, and the in-pass correction, which answers bits below the
// plan, would code the pictures after the first finer again.
TEST(TwoPass, APlanThatWouldCodeFinerThanTheFirstPassAboveItsBudgetKeepsTheFirstPassQps) {
  for (const int count : {1, 3}) {
    for (const double share : {0.85, 0.95}) {
      for (const bool cbr : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << count << " I pictures at " << share << (cbr ? ", CBR" : ", VBR"));
        std::vector<StatFileRecord> records = ShapedRecords(PlanShape::kIntraOnly);
        records.resize(count);
        const int32_t rate = RateAtShareOfFirstPass(records, share);
        const auto image = StatImage(records);
        SyntheticStream stream;
        RcPtr rc = SecondPassOf(image, stream, rate, cbr, 1000000000);
        ASSERT_EQ(rc->GetPassNumber(), 2u);
        const auto& abr = static_cast<const ABR_RC&>(*rc);
        for (int i = 0; i < abr.PlanSize(); ++i) {
          EXPECT_GE(ABR_RC::ScaleToQp(abr.Plan()[i].plannedScale) + 0.5, 30) << "entry " << i;
        }
        for (const double cost : {1.0, 0.3}) {
          SyntheticStream coded;
          RcPtr again = SecondPassOf(image, coded, rate, cbr, 1000000000);
          for (const testing::CodedPicture& p : CodeStream(*again, coded, count, SceneComplexity, cost))
            EXPECT_GE(p.qp, 30) << "pictures at " << cost << " of their first-pass bits";
        }
      }
    }
  }
}

// The record of a picture of noise that the first pass coded at QP 51, where the quantiser left almost no
// texture.
void SetNoiseAtQp51(StatFileRecord& r) {
  r.qp = 51;
  r.textureBits = 20;
  r.headerBits = 300;
  r.otherBits = 300;
}

// A budget a tenth below the first pass's bits, where the first pass coded noise at QP 51 in some P
// pictures: their records hold almost no texture, so the plan reads them as easy pictures and codes them
// many QPs finer, predicting under two thousand bits where the noise costs over half a million. The first
// of them takes the stream above what the first pass spent; from there no picture is coded finer than the
// first pass coded it. The in-pass correction alone coded the later noisy pictures at QP 38, and the
// stream came out at 2.1 to 3.0 times the first pass's bits (now 1.8 to 1.9, the first noisy picture's
// own excess). VBR and CBR, the noise early and late.
TEST(TwoPass, AStreamHeadingAboveTheFirstPassBelowItsBudgetKeepsTheFirstPassQps) {
  constexpr int kCount = 10;
  for (const int firstNoisy : {2, 6}) {
    for (const bool cbr : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "noise from picture " << firstNoisy << (cbr ? ", CBR" : ", VBR"));
      std::vector<StatFileRecord> records = FirstPassRecords(kCount);
      for (int i = firstNoisy; i < kCount; i += 2) SetNoiseAtQp51(records[i]);
      const int32_t rate = RateAtShareOfFirstPass(records, 0.9);
      const auto image = StatImage(records);
      SyntheticStream stream;
      RcPtr rc = SecondPassOf(image, stream, rate, cbr, 1000000000);
      ASSERT_EQ(rc->GetPassNumber(), 2u);
      const auto complexityOf = [&](int i) { return records[i].qp == 51 ? 3000000 : SceneComplexity(i); };
      const auto pictures = CodeStream(*rc, stream, kCount, complexityOf);
      for (int i = firstNoisy + 1; i < kCount; ++i)
        EXPECT_GE(pictures[i].qp, static_cast<int32_t>(records[i].qp)) << "picture " << i;
    }
  }
}

// Noise that the first pass coded at QP 51 in two P pictures, whose records hold almost no texture, under
// a budget a tenth above the first pass's bits: the plan reads them as easy pictures and codes them many
// QPs finer, where each costs hundreds of times its prediction. Each is coded again, by what it takes the
// stream above its plan, at the QP that its own two codings point to, and no coarser than QP 51, and the
// stream keeps to its budget; without that it came out at 1.8 times its budget. VBR and CBR.
TEST(TwoPass, APictureFarAboveItsPredictionIsCodedAgainTowardsItsFirstPassQp) {
  constexpr int kCount = 10;
  for (const bool cbr : {false, true}) {
    SCOPED_TRACE(cbr ? "CBR" : "VBR");
    std::vector<StatFileRecord> records = FirstPassRecords(kCount);
    for (const int i : {3, 7}) SetNoiseAtQp51(records[i]);
    const int32_t rate = RateAtShareOfFirstPass(records, 1.1);
    const auto image = StatImage(records);
    SyntheticStream stream;
    RcPtr rc = SecondPassOf(image, stream, rate, cbr, 1000000000);
    ASSERT_EQ(rc->GetPassNumber(), 2u);
    const auto& abr = static_cast<const ABR_RC&>(*rc);
    const auto complexityOf = [&](int i) { return records[i].qp == 51 ? 3000000 : SceneComplexity(i); };
    double bits = 0;
    const auto pictures = CodeStream(*rc, stream, kCount, complexityOf);
    for (int i = 0; i < kCount; ++i) {
      bits += pictures[i].bits;
      if (records[i].qp != 51) continue;
      EXPECT_GT(pictures[i].codings, 1) << "picture " << i;
      EXPECT_GT(pictures[i].qp, ABR_RC::ScaleToQp(abr.Plan()[i].plannedScale) + 0.5) << "picture " << i;
      EXPECT_LE(pictures[i].qp, 51) << "picture " << i;
    }
    EXPECT_LT(bits, 1.1 * rate * kCount / 25.0);
  }
}

// Its mirror: a budget half the first pass's bits plans the pictures coarser than the first pass coded
// them, and the last three cost a tenth of their prediction there (noise that the quantiser leaves almost
// none of a QP or two coarser). Each of them still planned coarser than its first pass is coded again,
// finer, at the QP that its own two codings point to and no finer than its first-pass QP; it stood as it
// came. VBR and CBR.
TEST(TwoPass, APictureFarBelowItsPredictionIsCodedAgainTowardsItsFirstPassQp) {
  constexpr int kCount = 10;
  for (const bool cbr : {false, true}) {
    SCOPED_TRACE(cbr ? "CBR" : "VBR");
    const std::vector<StatFileRecord> records = FirstPassRecords(kCount);
    const int32_t rate = RateAtShareOfFirstPass(records, 0.5);
    const auto image = StatImage(records);
    SyntheticStream stream;
    RcPtr rc = SecondPassOf(image, stream, rate, cbr, 1000000000);
    ASSERT_EQ(rc->GetPassNumber(), 2u);
    const auto& abr = static_cast<const ABR_RC&>(*rc);
    const auto complexityOf = [&](int i) {
      return i + 3 < kCount ? SceneComplexity(i) : SceneComplexity(i) / 10;
    };
    const auto pictures = CodeStream(*rc, stream, kCount, complexityOf);
    int codedAgain = 0;
    for (int i = kCount - 3; i < kCount; ++i) {
      const double planned = ABR_RC::ScaleToQp(abr.Plan()[i].plannedScale);
      if (planned < records[i].qp + 0.5) continue;
      ++codedAgain;
      EXPECT_GT(pictures[i].codings, 1) << "picture " << i;
      EXPECT_LT(pictures[i].qp, planned - 0.5) << "picture " << i;
      EXPECT_GE(pictures[i].qp, static_cast<int32_t>(records[i].qp)) << "picture " << i;
    }
    EXPECT_GE(codedAgain, 1);
  }
}

// Five pictures in a buffer of a third of a second whose last is large: the pictures before it cost half
// their prediction, so the stream lies below its plan when the last comes. The in-pass correction would
// code it at 0.3 of its planned scale, about ten QPs finer, where it costs several times what the stream lay
// below, and the stream came out at 1.5 times its budget; the last picture spends no more than the stream
// lay below. VBR and CBR.
TEST(TwoPass, TheLastPictureSpendsNoMoreThanTheStreamLiesBelowItsPlan) {
  constexpr int kCount = 5;
  std::vector<StatFileRecord> records = FirstPassRecords(kCount);
  records[kCount - 1].textureBits *= 8;
  const int32_t rate = RateAtShareOfFirstPass(records, 1.0);
  const auto image = StatImage(records);
  for (const bool cbr : {false, true}) {
    SCOPED_TRACE(cbr ? "CBR" : "VBR");
    SyntheticStream stream;
    RcPtr rc = SecondPassOf(image, stream, rate, cbr, rate / 3);
    ASSERT_EQ(rc->GetPassNumber(), 2u);
    const auto complexityOf = [&](int i) {
      return i + 1 < kCount ? SceneComplexity(i) / 2 : 8 * SceneComplexity(i);
    };
    double bits = 0;
    for (const testing::CodedPicture& p : CodeStream(*rc, stream, kCount, complexityOf)) bits += p.bits;
    EXPECT_LT(bits, 1.1 * rate * kCount / 25.0);
  }
}

// Its mirror: five pictures whose first four cost three times their prediction, so that the stream lies
// far above its plan when the last comes. The in-pass correction, whose gain answers an excess of a tenth
// of the buffer's reference with a scale twice as coarse, takes each picture a QP or two coarser, and the
// stream came out at 1.5 times its budget; the last picture sheds what the stream lies above its plan
// beyond a tenth of it, and the stream ends at 1.1 times its budget. VBR and CBR.
TEST(TwoPass, TheLastPictureShedsWhatTheStreamLiesAboveItsPlan) {
  constexpr int kCount = 5;
  const std::vector<StatFileRecord> records = FirstPassRecords(kCount);
  const int32_t rate = RateAtShareOfFirstPass(records, 1.0);
  const auto image = StatImage(records);
  for (const bool cbr : {false, true}) {
    SCOPED_TRACE(cbr ? "CBR" : "VBR");
    SyntheticStream stream;
    RcPtr rc = SecondPassOf(image, stream, rate, cbr);
    ASSERT_EQ(rc->GetPassNumber(), 2u);
    const auto complexityOf = [&](int i) {
      return i + 1 < kCount ? 3.0 * SceneComplexity(i) : SceneComplexity(i);
    };
    double bits = 0;
    for (const testing::CodedPicture& p : CodeStream(*rc, stream, kCount, complexityOf)) bits += p.bits;
    EXPECT_LT(bits, 1.2 * rate * kCount / 25.0);
  }
}

// A budget a hundredth of the first pass's bits, below its coarsest coding: every picture is planned at
// QP 51, where P pictures behind an I picture at QP 51 cost many times their prediction (the first pass
// coded them behind an I picture at QP 30). No coarser QP is left; each is coded again as all skips, as the
// re-encode step's last resort codes a picture that its buffer cannot hold, and the stream spends less
// than its first pass. VBR and CBR, and VBR without a buffer model, where the last resort alone let such
// a picture stand.
TEST(TwoPass, APictureOfACoarsestPlanFarAboveItsPredictionIsCodedAsSkips) {
  constexpr int kCount = 10;
  const std::vector<StatFileRecord> records = FirstPassRecords(kCount);
  const int32_t rate = RateAtShareOfFirstPass(records, 0.01);
  const auto image = StatImage(records);
  for (const auto& [cbr, bufferModel] :
       {std::pair{false, true}, std::pair{true, true}, std::pair{false, false}}) {
    SCOPED_TRACE(cbr ? "CBR" : bufferModel ? "VBR" : "VBR without a buffer model");
    SyntheticStream stream;
    RcPtr rc = SecondPassOf(image, stream, rate, cbr, 1000000000, bufferModel);
    ASSERT_EQ(rc->GetPassNumber(), 2u);
    const auto complexityOf = [](int i) { return i == 0 ? SceneComplexity(i) : 30000000; };
    double bits = 0;
    for (const testing::CodedPicture& p : CodeStream(*rc, stream, kCount, complexityOf)) {
      bits += p.bits;
      if (p.type == kRcTypeI) continue;
      EXPECT_GT(p.codings, 1);
      EXPECT_EQ(p.bits, stream.sequence.picSizeInMbs);
    }
    EXPECT_LT(bits, FirstPassBits(records));
  }
}

TEST(TwoPass, RunningPastThePlanFallsBackToOnePass) {
  SyntheticStream stream;
  stream.settings.rc.Pass = 2;
  const auto image = StatImage(FirstPassRecords(30));
  stream.settings.rc.StatInputBuffer = image.data();
  stream.settings.rc.StatInputSize = static_cast<uint32_t>(image.size());
  stream.settings.rc.UpdateStatFile = 0;
  RcPtr rc(CreateRateControl(nullptr, nullptr, stream.sequence));
  ASSERT_EQ(rc->GetPassNumber(), 2u);
  CodeStream(*rc, stream, 40, SceneComplexity);
  EXPECT_EQ(rc->GetPassNumber(), 1u);
}

// A target far below the coarsest coding, in a buffer of 0.4 s that an I picture at its coarsest coding
// nearly fills, with the I pictures further apart than any look-ahead shows (the synthetic coder gives
// none): P pictures at QP 51 cost more than a picture's arrival, skipped ones less. The plan knows where
// the next I picture lies, so the P pictures before it are skipped early enough for it to arrive in time;
// taken at QP 51 while the buffer held a share of its target, they left the I picture arriving after its
// removal time. I pictures 12 pictures apart (the fewest whose skipped pictures bring one at 5000 bits a
// picture) and 20, VBR and CBR.
TEST(TwoPass, AnIPictureBeyondTheLookaheadAtItsCoarsestCodingArrivesInTime) {
  constexpr int kMbs = 1620;
  constexpr int32_t kIntraBits = 40000, kFirstIntraBits = 10000, kPBits = 8000;
  const auto complexityAtQp51 = [](int32_t bits, int type) {
    return static_cast<int32_t>((bits - 200) * ABR_RC::QpToScale(51, type));
  };
  for (const int period : {12, 20}) {
    for (const bool cbr : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "I every " << period << (cbr ? ", CBR" : ", VBR"));
      const int count = 2 * period + 1;
      const auto bitsOf = [&](int i) {
        return i == 0 ? kFirstIntraBits : i % period == 0 ? kIntraBits : kPBits;
      };
      std::vector<StatFileRecord> records = FirstPassRecords(count);
      for (int i = 0; i < count; ++i) {
        StatFileRecord& r = records[i];
        r.type = i % period == 0 ? kRcTypeI : kRcTypeP;
        r.qp = 51;
        r.removalDelay = 2 * (i % period);
        r.nextRemovalDelay = r.removalDelay + 2;
        r.textureBits = static_cast<uint32_t>(0.8 * bitsOf(i));
        r.headerBits = static_cast<uint32_t>(0.2 * bitsOf(i));
        r.otherBits = 0;
        r.intraMbs = r.type == kRcTypeI ? kMbs : 200;
      }
      const auto image = StatImage(records);
      SyntheticStream stream;
      stream.settings.MaxIntraPeriod = period;
      stream.settings.rc.coarsestIntraBits = kIntraBits;
      stream.settings.rc.coarsestSkippedBits = kMbs;
      RcPtr rc = SecondPassOf(image, stream, 125000, cbr, 50000);
      ASSERT_EQ(rc->GetPassNumber(), 2u);
      testing::SyntheticCoder coder(*rc, stream);
      int late = -1;
      for (int i = 0; i < count; ++i) {
        const int type = i % period == 0 ? kRcTypeI : kRcTypeP;
        coder.Code(complexityAtQp51(bitsOf(i), type), i == count - 1);
        if (late < 0 && rc->GetHrdState()->GetBufferFullness() < 0) late = i;
      }
      EXPECT_EQ(late, -1) << "the first picture that arrives after its removal time";
    }
  }
}

}  // namespace
}  // namespace tvh
