#include "core/refs/dpb_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/refs/plane_statistics.h"
#include "core/refs/weighted_prediction.h"
#include "platform/cpu_features.h"

namespace tvh {
namespace {

// A small sequence: 64 x 32 luma, 4:2:0, geometry as the sequence state computes it.
struct Sequence {
  WorkingSettings settings;
  PictureFormat format;
  SeqParameterSetRecord sps;
  PicParameterSetRecord pps;
  PlaneGeometry luma, chroma;
  MacroblockGeometry mbs;
  SequenceContext context;

  explicit Sequence(int interlaceMode = 0, int bitDepth = 8, int references = 4) {
    settings.InterlaceMode = interlaceMode;
    settings.motion.NumRefFrames = references;
    settings.motion.WeightedPred = 1;
    settings.BitDepthLuma = settings.BitDepthChroma = bitDepth;
    sps.max_num_ref_frames = static_cast<uint32_t>(references);
    sps.fieldPictures = interlaceMode == 1;
    sps.frame_mbs_only_flag = interlaceMode == 0;
    sps.mb_adaptive_frame_field_flag = interlaceMode == 2;
    sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = static_cast<uint32_t>(bitDepth - 8);
    int i = interlaceMode != 0;
    luma = {64, 32, 64, 32, 32, 64 + 64, 64 * 32, 0};
    luma.bufferSize = (32 + (i ? 128 : 64)) * luma.pitch;
    chroma = {32, 16, 32, 16, 16, 32 + 32, 32 * 16, 0};
    chroma.bufferSize = (16 + 2 * 16 * (i ? 2 : 1)) * chroma.pitch;
    mbs = {4, 2, 8};
    pps.num_ref_idx_l0_default_active_minus1 = static_cast<uint32_t>(references - 1);
    pps.num_ref_idx_l1_default_active_minus1 = static_cast<uint32_t>(references - 1);
    context.settings = &settings;
    context.format = &format;
    context.sps = &sps;
    context.lumaGeometry = &luma;
    context.chromaGeometry = &chroma;
    context.mbGeometry = &mbs;
  }
};

struct Coder {
  Sequence& seq;
  CDPBQueue dpb{nullptr, nullptr};
  uint32_t frameNum = 0;
  uint32_t idrPeriod = 0;

  explicit Coder(Sequence& s, uint32_t parallel = 1) : seq(s) {
    EXPECT_EQ(dpb.Init(&s.context, parallel), 0);
  }

  // Codes one frame of the given type at display position n and files it.
  PictureJob Frame(uint32_t type, int displayPosition, bool reference, bool idr = false) {
    PictureJob job;
    job.codingType = type;
    job.structureFlags = kPictureFrame | (reference ? kPictureReference : 0) | (idr ? kPictureIdr : 0);
    if (idr) {
      frameNum = 0;
      ++idrPeriod;
    }
    job.displayIndex = 2 * displayPosition;
    job.frameNum = frameNum;
    job.idrPeriod = idrPeriod;
    job.pps = &seq.pps;
    job.lumaGeometry = &seq.luma;
    job.chromaGeometry = &seq.chroma;
    PictureRecord* record = dpb.StartPicture(job.structureFlags);
    EXPECT_NE(record, nullptr);
    dpb.BuildRefPicLists(record, &job);
    dpb.MarkReferences(record, job.markingCommands);
    if (reference) ++frameNum;
    return job;
  }
};

std::vector<int> Displays(const PictureJob& job, int structure, int list) {
  std::vector<int> out;
  for (uint32_t i = 0; i < job.activeCount[structure][list]; ++i) {
    out.push_back(job.refList[structure][list][i]->displayIndex / 2);
  }
  return out;
}

TEST(DecodedPictureBuffer, PListsLeaveOutReferenceB) {
  Sequence seq;
  seq.settings.BFramesReference = 1;
  Coder c(seq);
  c.Frame(kCodingI, 0, true, true);
  c.Frame(kCodingP, 4, true);
  c.Frame(kCodingBReference, 2, true);
  PictureJob p = c.Frame(kCodingP, 8, true);
  EXPECT_EQ(Displays(p, kListFrame, 0), (std::vector<int>{4, 0}));
  EXPECT_EQ(p.listModified[0], 1u);
  seq.settings.isolatedGops = 1;
  PictureJob q = c.Frame(kCodingP, 12, true);
  EXPECT_EQ(q.listModified[0], 1u);
}

TEST(DecodedPictureBuffer, BFrameLists) {
  {
    Sequence seq;
    Coder c(seq);
    c.Frame(kCodingI, 0, true, true);
    c.Frame(kCodingP, 2, true);
    PictureJob b = c.Frame(kCodingB, 1, false);
    // L0 = before descending then after; L1 = after ascending then before. Only the before side is
    // active in list 0 once the picture is not the first.
    EXPECT_EQ(Displays(b, kListFrame, 0), (std::vector<int>{0}));
    EXPECT_EQ(Displays(b, kListFrame, 1), (std::vector<int>{2, 0}));
    EXPECT_EQ(b.list1Swapped, 0u);
  }
  {
    // Both references before the picture: L1 would equal L0, so its first two entries are exchanged.
    Sequence seq;
    Coder c(seq);
    c.Frame(kCodingI, 0, true, true);
    c.Frame(kCodingP, 1, true);
    PictureJob b = c.Frame(kCodingB, 2, false);
    EXPECT_EQ(Displays(b, kListFrame, 0), (std::vector<int>{1, 0}));
    EXPECT_EQ(Displays(b, kListFrame, 1), (std::vector<int>{0, 1}));
    EXPECT_EQ(b.list1Swapped, 1u);
  }
  {
    // constrained_ref_list 1: one reference per list.
    Sequence seq;
    seq.settings.motion.ConstrainedME = 1;
    Coder c(seq);
    c.Frame(kCodingI, 0, true, true);
    c.Frame(kCodingP, 2, true);
    PictureJob b = c.Frame(kCodingB, 1, false);
    EXPECT_EQ(b.activeCount[kListFrame][0], 1u);
    EXPECT_EQ(b.activeCount[kListFrame][1], 1u);
  }
}

TEST(DecodedPictureBuffer, LimitToCurrentGop) {
  std::vector<PictureRecord> records(4);
  auto set = [&](int i, int display, uint32_t type) {
    records[i].displayIndex = display;
    records[i].codingType = type;
  };
  set(0, 10, kCodingP);
  set(1, 8, kCodingI);
  set(2, 6, kCodingP);
  std::vector<PictureRecord*> list{&records[0], &records[1], &records[2]};
  uint32_t count = 3;
  EXPECT_EQ(LimitToCurrentGop(list, count), 0u);
  EXPECT_EQ(count, 2u);
  // The first entry older than the I picture: the first two are exchanged and one stays active.
  std::vector<PictureRecord*> older{&records[2], &records[1]};
  count = 2;
  EXPECT_EQ(LimitToCurrentGop(older, count), 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(older[0], &records[1]);
}

TEST(DecodedPictureBuffer, AnchorMarkingReleasesReferenceB) {
  Sequence seq;
  seq.settings.motion.ConstrainedME = 2;
  Coder c(seq);
  c.Frame(kCodingI, 0, true, true);
  c.Frame(kCodingP, 4, true);
  c.Frame(kCodingBReference, 2, true);        // frameNum 2
  PictureJob p = c.Frame(kCodingP, 8, true);  // frameNum 3
  ASSERT_EQ(p.adaptiveMarking, 1u);
  EXPECT_EQ(p.markingCommands[0].operation, 1u);
  EXPECT_EQ(p.markingCommands[0].argument, 0u);  // 3 - 1 - 2
  EXPECT_EQ(p.markingCommands[1].operation, 0u);
  for (const PictureRecord* r : c.dpb.refFrames()) EXPECT_NE(r->codingType, kCodingBReference);
}

TEST(DecodedPictureBuffer, SlidingWindowAndIdrRelease) {
  Sequence seq(0, 8, 2);
  Coder c(seq);
  c.Frame(kCodingI, 0, true, true);
  for (int n = 1; n <= 4; ++n) c.Frame(kCodingP, n, true);
  EXPECT_EQ(c.dpb.refFrames().size(), 2u);
  EXPECT_EQ(c.dpb.refFrames()[0]->displayIndex, 6);
  // At an IDR every earlier reference is released: only the IDR remains.
  c.Frame(kCodingI, 5, true, true);
  ASSERT_EQ(c.dpb.refFrames().size(), 1u);
  EXPECT_EQ(c.dpb.refFrames()[0]->idrPeriod, 2u);
  // The job's own bits (queue state, random access) do not reach the record.
  PictureRecord* r = c.dpb.StartPicture(kPictureFrame | kJobInUse | kJobRandomAccessPoint | kJobReturned);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->structureFlags, kPictureFrame);
  c.dpb.MarkReferences(r, nullptr);
  // Many pictures in a row never run out of records.
  for (int n = 6; n < 40; ++n) c.Frame(n % 3 ? kCodingB : kCodingP, n, n % 3 == 0);
}

// A picture marked while it is still coded keeps the stores it lets go of (here its own, as a
// non-reference picture, and the reference the sliding window drops) until it is out; the pool never
// hands them to the next picture before.
TEST(DecodedPictureBuffer, HeldStoresStayOutOfThePoolUntilReleased) {
  Sequence seq(0, 8, 1);
  CDPBQueue dpb(nullptr, nullptr);
  ASSERT_EQ(dpb.Init(&seq.context, 2), 0);  // three stores
  PictureRecord* first = dpb.StartPicture(kPictureFrame | kPictureReference | kPictureIdr);
  dpb.MarkReferences(first, nullptr);
  PictureRecord* second = dpb.StartPicture(kPictureFrame | kPictureReference);
  dpb.MarkReferencesHeld(second, nullptr);  // the window of one drops `first`
  PictureRecord* third = dpb.StartPicture(kPictureFrame);
  ASSERT_NE(third, nullptr);
  dpb.MarkReferencesHeld(third, nullptr);
  EXPECT_NE(third->frameStore, first->frameStore);
  EXPECT_EQ(dpb.StartPicture(kPictureFrame), nullptr) << "every store is held or a reference";
  dpb.ReleaseHeldBy(second);
  PictureRecord* fourth = dpb.StartPicture(kPictureFrame);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth->frameStore, first->frameStore);
  dpb.ReleaseHeldBy(third);
  EXPECT_EQ(dpb.StartPicture(kPictureFrame)->frameStore, third->frameStore);
}

// Padding a progressive frame in row ranges, in the order its rows become final, gives the borders that
// padding it whole gives.
TEST(DecodedPictureBuffer, RowPaddingEqualsWholePadding) {
  Sequence seq;
  CDPBQueue dpb(nullptr, nullptr);
  ASSERT_EQ(dpb.Init(&seq.context, 1), 0);
  PictureRecord* whole = dpb.StartPicture(kPictureFrame);
  dpb.MarkReferences(whole, nullptr);
  PictureRecord* rows = dpb.StartPicture(kPictureFrame);
  ASSERT_NE(rows, nullptr);
  for (PictureRecord* r : {whole, rows}) {
    for (int y = 0; y < seq.luma.alignedHeight; ++y)
      for (int x = 0; x < seq.luma.alignedWidth; ++x)
        r->luma8[y * seq.luma.pitch + x] = static_cast<uint8_t>(x * 7 + y * 13);
    for (int y = 0; y < seq.chroma.alignedHeight; ++y)
      for (int x = 0; x < seq.chroma.alignedWidth; ++x) {
        r->cb8[y * seq.chroma.pitch + x] = static_cast<uint8_t>(x * 3 + y);
        r->cr8[y * seq.chroma.pitch + x] = static_cast<uint8_t>(x + y * 5);
      }
  }
  PadPictureBorders(whole, 0);
  PadPictureRows(rows, 0, 1);
  PadPictureRows(rows, 1, seq.mbs.heightMbs);
  const FrameStore& a = *whole->frameStore;
  const FrameStore& b = *rows->frameStore;
  EXPECT_TRUE(std::equal(a.luma8, a.luma8 + seq.luma.bufferSize, b.luma8));
  EXPECT_TRUE(std::equal(a.cb8, a.cb8 + seq.chroma.bufferSize, b.cb8));
  EXPECT_TRUE(std::equal(a.cr8, a.cr8 + seq.chroma.bufferSize, b.cr8));
}

TEST(DecodedPictureBuffer, FieldPairsAndMbaffLists) {
  {
    Sequence seq(1);
    Coder c(seq);
    // An I/P field pair: the second field refers to the first only.
    for (int field = 0; field < 2; ++field) {
      PictureJob job;
      job.codingType = field == 0 ? kCodingI : kCodingP;
      job.structureFlags = kPictureReference | (field == 0 ? kPictureFirstField | kPictureIdr : 0);
      job.displayIndex = field;
      job.frameNum = 0;
      job.idrPeriod = 1;
      job.pps = &seq.pps;
      PictureRecord* r = c.dpb.StartPicture(job.structureFlags);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ((r->structureFlags & kPictureTopField) != 0, field == 0);
      c.dpb.BuildRefPicLists(r, &job);
      if (field == 1) {
        EXPECT_EQ(job.activeCount[kListField][0], 1u);
        EXPECT_EQ(job.refList[kListField][0][0]->displayIndex, 0);
      }
      c.dpb.MarkReferences(r, job.markingCommands);
    }
  }
  {
    Sequence seq(2);
    Coder c(seq);
    c.Frame(kCodingI, 0, true, true);
    c.Frame(kCodingP, 1, true);
    PictureJob p = c.Frame(kCodingP, 2, true);
    ASSERT_EQ(p.activeCount[kListFrame][0], 2u);
    ASSERT_EQ(p.activeCount[kListField][0], 4u);
    const FrameStore* s0 = p.refList[kListFrame][0][0]->frameStore;
    const FrameStore* s1 = p.refList[kListFrame][0][1]->frameStore;
    EXPECT_EQ(p.refList[kListField][0][0], s0->topFieldRecord);
    EXPECT_EQ(p.refList[kListField][0][1], s0->bottomFieldRecord);
    EXPECT_EQ(p.refList[kListField][0][2], s1->topFieldRecord);
    EXPECT_EQ(p.refList[kListMbaffBottom][0][0], s0->bottomFieldRecord);
    EXPECT_EQ(p.refList[kListMbaffBottom][0][3], s1->topFieldRecord);
    EXPECT_EQ(s0->bottomFieldRecord->displayIndex, p.refList[kListFrame][0][0]->displayIndex);
    EXPECT_EQ(p.weightsPresent, 0u);  // no estimation for MBAFF
  }
}

TEST(DecodedPictureBuffer, MbaffBordersKeepTheFieldParity) {
  Sequence seq(2);
  CDPBQueue dpb(nullptr, nullptr);
  ASSERT_EQ(dpb.Init(&seq.context, 1), 0);
  PictureRecord* r = dpb.StartPicture(kPictureFrame);
  const PlaneGeometry& g = seq.luma;
  for (int y = 0; y < g.alignedHeight; ++y)
    for (int x = 0; x < g.alignedWidth; ++x) r->luma8[y * g.pitch + x] = static_cast<uint8_t>(y);
  PadPictureBorders(r, 2);
  // Above the picture the top field's lines repeat line 0 and the bottom field's repeat line 1.
  for (int k = 1; k <= 2 * g.padding; ++k) {
    int expected = (k % 2 == 0) ? 0 : 1;
    ASSERT_EQ(r->luma8[-k * g.pitch - g.padding], expected) << k;
  }
  int last = g.alignedHeight - 1;
  for (int k = 1; k <= 2 * g.padding; ++k) {
    int expected = (k % 2 == 0) ? last : last - 1;
    ASSERT_EQ(r->luma8[(last + k) * g.pitch + g.alignedWidth + g.padding - 1], expected) << k;
  }
  // A progressive picture repeats its edge rows.
  Sequence flat;
  CDPBQueue dpb2(nullptr, nullptr);
  ASSERT_EQ(dpb2.Init(&flat.context, 1), 0);
  PictureRecord* p = dpb2.StartPicture(kPictureFrame);
  for (int y = 0; y < g.alignedHeight; ++y)
    for (int x = 0; x < g.alignedWidth; ++x) p->luma8[y * flat.luma.pitch + x] = static_cast<uint8_t>(x + y);
  PadPictureBorders(p, 0);
  EXPECT_EQ(p->luma8[-flat.luma.pitch * flat.luma.padding - flat.luma.padding], 0);
  EXPECT_EQ(p->luma8[(g.alignedHeight + 5) * flat.luma.pitch + g.alignedWidth + 3],
            g.alignedWidth - 1 + g.alignedHeight - 1);
}

// Weighted prediction from plane statistics: fills source planes and a reference record by hand.
struct WeightFixture {
  Sequence seq;
  std::vector<uint8_t> source8;
  std::vector<uint16_t> source16;
  PictureRecord reference;
  PictureJob job;
  PlaneStatistics cache;

  explicit WeightFixture(int bitDepth = 8) : seq(0, bitDepth) {
    source8.assign(seq.luma.bufferSize, 0);
    source16.assign(seq.luma.bufferSize, 0);
    job.lumaGeometry = &seq.luma;
    job.chromaGeometry = nullptr;
    job.structureFlags = kPictureFrame;
    job.codingType = kCodingP;
    job.typeHint = kTypeHintFade;
    job.statisticsCache = &cache;
    job.source.luma8 = source8.data() + seq.luma.padding * seq.luma.pitch + seq.luma.padding;
    job.source.luma16 = source16.data() + seq.luma.padding * seq.luma.pitch + seq.luma.padding;
    reference.lumaGeometry = &seq.luma;
  }
  void FillSource(int mean, int swing) {
    for (int y = 0; y < seq.luma.alignedHeight; ++y)
      for (int x = 0; x < seq.luma.alignedWidth; ++x) {
        int v = mean + ((x & 1) ? swing : -swing);
        const_cast<uint8_t*>(job.source.luma8)[y * seq.luma.pitch + x] = static_cast<uint8_t>(v);
        const_cast<uint16_t*>(job.source.luma16)[y * seq.luma.pitch + x] = static_cast<uint16_t>(v);
      }
  }
};

TEST(WeightedPrediction, LumaWeightsAndOffsets) {
  {
    WeightFixture f;
    f.job.typeHint = kTypeHintNone;
    EstimateWeights(&f.job, &f.reference, 0, 0);
    EXPECT_EQ(f.job.weights[0].lumaWeight[0], 32);
    EXPECT_EQ(f.job.weightsPresent, 0u);
  }
  {
    // A flat reference: weight 32 and the offset of the means (a fade from 100 to 120).
    WeightFixture f;
    f.FillSource(120, 0);
    f.reference.lumaMean = 100;
    f.reference.lumaDeviation = 0;
    EstimateWeights(&f.job, &f.reference, 0, 0);
    EXPECT_EQ(f.job.weights[0].lumaWeight[0], 32);
    EXPECT_EQ(f.job.weights[0].lumaOffset[0], 20);
    EXPECT_EQ(f.job.weightsPresent, 1u);
  }
  {
    // Twice the deviation at equal means of 64: weight 64, offset -64.
    WeightFixture f;
    f.FillSource(64, 20);
    f.reference.lumaMean = 64;
    f.reference.lumaDeviation = 10;
    EstimateWeights(&f.job, &f.reference, 0, 0);
    EXPECT_EQ(f.job.weights[0].lumaWeight[0], 64);
    EXPECT_EQ(f.job.weights[0].lumaOffset[0], -64);
  }
  {
    // In a B picture any list-0 weight plus any list-1 weight stays within 128.
    WeightFixture f;
    f.job.codingType = kCodingB;
    f.FillSource(128, 100);
    f.reference.lumaMean = 128;
    f.reference.lumaDeviation = 10;
    EstimateWeights(&f.job, &f.reference, 0, 0);
    EstimateWeights(&f.job, &f.reference, 1, 0);
    EXPECT_LE(f.job.weights[0].lumaWeight[0] + f.job.weights[1].lumaWeight[0], 128);
  }
  {
    // 10 bits: the rounding shift is 7 and the stored offset is four times the 8-bit value.
    WeightFixture f(10);
    f.FillSource(480, 0);
    f.reference.lumaMean = 400;
    EstimateWeightsHigh(&f.job, &f.reference, 0, 0, 10, 10);
    EXPECT_EQ(f.job.weights[0].lumaOffset[0], 80);
  }
}

TEST(WeightedPrediction, HighDepthChromaOffsetsScaleLikeLuma) {
  WeightFixture f(10);
  f.FillSource(400, 0);
  f.reference.lumaMean = 400;
  std::vector<uint16_t> cb(f.seq.chroma.bufferSize, 0), cr(f.seq.chroma.bufferSize, 0);
  uint16_t* cbOrigin = cb.data() + f.seq.chroma.padding * f.seq.chroma.pitch + f.seq.chroma.padding;
  uint16_t* crOrigin = cr.data() + f.seq.chroma.padding * f.seq.chroma.pitch + f.seq.chroma.padding;
  for (int y = 0; y < f.seq.chroma.alignedHeight; ++y)
    for (int x = 0; x < f.seq.chroma.alignedWidth; ++x) {
      cbOrigin[y * f.seq.chroma.pitch + x] = 600;  // 40 above the reference in 10-bit units
      crOrigin[y * f.seq.chroma.pitch + x] = 512;
    }
  f.job.chromaGeometry = &f.seq.chroma;
  f.job.source.cb16 = cbOrigin;
  f.job.source.cr16 = crOrigin;
  f.reference.cbMean = 560;
  f.reference.crMean = 512;
  EstimateWeightsHigh(&f.job, &f.reference, 0, 0, 10, 10);
  EXPECT_EQ(f.job.weights[0].cbOffset[0], 40);  // 10 in 8-bit units, scaled by 4
  EXPECT_EQ(f.job.weights[0].crOffset[0], 0);
}

// With the reference kernels and the machine's best: the margins, one field's lines, and both clips.
TEST(WeightedPrediction, WeightedCopyCoversMarginsAndOneField) {
  Sequence seq(1);
  const PlaneGeometry& g = seq.luma;
  CpuFeatures features;
  cpu_features_init(&features);
  cpu_features_detect(&features, 0xffffffffu);
  CSIMDDispatcher best;
  best.Init(features, 9);
  for (const CSIMDDispatcher* kernels :
       {&ReferenceSIMDDispatcher(), static_cast<const CSIMDDispatcher*>(&best)}) {
    std::vector<uint8_t> plane(seq.luma.bufferSize, 100), out(seq.luma.bufferSize, 7);
    // Top field of an interlaced buffer: origin two margins down, lines of the top parity only.
    uint8_t* origin = plane.data() + 2 * g.padding * g.pitch + g.padding;
    uint8_t* dst = out.data() + 2 * g.padding * g.pitch + g.padding;
    origin[1] = 255;
    origin[2] = 0;
    WeightPlane(origin, dst, g, 1, 64, 5, 16, 5, 255, *kernels);
    EXPECT_EQ(dst[0], 205);
    EXPECT_EQ(dst[1], 255);  // clipped above
    EXPECT_EQ(dst[2], 5);
    EXPECT_EQ(dst[-2 * g.padding * g.pitch - g.padding], 205);  // the margin
    EXPECT_EQ(dst[g.pitch], 7);                                 // the bottom field is left alone
    EXPECT_EQ(dst[(g.alignedHeight - 2 + 2 * g.padding) * g.pitch + g.alignedWidth + g.padding - 1], 205);
    WeightPlane(origin, dst, g, 1, 16, -60, 16, 5, 255, *kernels);
    EXPECT_EQ(dst[0], 0);  // clipped below
    EXPECT_EQ(dst[1], 68);
  }
}

// Mean and deviation over frames and fields: two line values a (even lines) and b (odd lines), wide
// rows of the largest 16-bit samples included, whose row sums need all 32 bits.
TEST(PlaneStatistics, MeanAndDeviationOfFramesAndFields) {
  struct Case {
    int width;
    uint16_t even, odd;
    int fieldShift, rowStep;
    uint32_t mean, deviation;
  };
  const Case cases[] = {{64, 100, 50, 0, 1, 75, 25},          {64, 100, 50, 1, 1, 100, 0},
                        {64, 100, 51, 0, 1, 76, 25},          {64, 10, 30, 0, 2, 10, 0},
                        {4096, 65535, 65535, 0, 1, 65535, 0}, {4096, 65535, 1, 0, 1, 32768, 32767},
                        {4096, 0, 65535, 1, 4, 0, 0}};
  // The reference kernels and the machine's best.
  const CSIMDDispatcher_16bit& reference = ReferenceSIMDDispatcher16();
  CpuFeatures features;
  cpu_features_init(&features);
  cpu_features_detect(&features, 0xffffffffu);
  CSIMDDispatcher_16bit best;
  best.Init(features, 9);
  for (const Case& c : cases) {
    PlaneGeometry g;
    g.width = g.alignedWidth = c.width;
    g.height = g.alignedHeight = 32;
    g.pitch = c.width + 16;
    g.planeSize = c.width * 32;
    std::vector<uint16_t> plane(static_cast<size_t>(g.pitch) * 32, 7);  // the margins are never read
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < c.width; ++x) plane[static_cast<size_t>(y) * g.pitch + x] = y % 2 ? c.odd : c.even;
    }
    for (const CSIMDDispatcher_16bit* kernels :
         {&reference, static_cast<const CSIMDDispatcher_16bit*>(&best)}) {
      uint32_t mean = 0, deviation = 0;
      GetPlaneDcAndDeviation(plane.data(), g, c.fieldShift, &mean, &deviation, c.rowStep,
                             kernels->SumAbsDeviation);
      EXPECT_EQ(mean, c.mean) << "width " << c.width << " lines " << c.even << ", " << c.odd;
      EXPECT_EQ(deviation, c.deviation) << "width " << c.width << " lines " << c.even << ", " << c.odd;
    }
  }
}

}  // namespace
}  // namespace tvh
