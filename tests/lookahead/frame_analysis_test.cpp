// The look-ahead's frame analysis and masking on small synthetic pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "lookahead/frame_analysis.h"
#include "lookahead/la_motion_search.h"
#include "lookahead/masking.h"
#include "lookahead/plane_padding.h"
#include "platform/thread_pool.h"

namespace tvh::__lib_inque__ {
namespace {

// Runs the look-ahead's analysis, masking and motion search on generated pictures. A Picture owns
// the samples and result arrays and lends them to its LaPicture as raw pointers; the Analysis
// fixture supplies settings, kernels and lanes, and a test analyses a picture before it serves as
// a reference. The search tests need no fixture: they compare the returned SAD with a recomputed
// one, the vector tiers with the plain search, and both with WalkWhole, a simple model of the same
// walk. Random generators have constant seeds, so a failure repeats.
constexpr int kWidth = 128, kHeight = 96, kMargin = 32;

PlaneGeometry Luma() {
  PlaneGeometry g;
  g.width = kWidth;
  g.height = kHeight;
  g.alignedWidth = kWidth;
  g.alignedHeight = kHeight;
  g.padding = kMargin;
  // The pitch is 128 + 2 * 32 = 192 samples and the buffer has 96 + 64 = 160 rows, 30720 samples
  // in all, while planeSize counts only the visible 12288.
  g.pitch = kWidth + 2 * kMargin;
  g.planeSize = kWidth * kHeight;
  g.bufferSize = g.pitch * (kHeight + 2 * kMargin);
  return g;
}

// One 8-bit picture with the analysis arrays, filled by a function of (x, y).
struct Picture {
  template <typename Fill>
  Picture(int display, Fill fill) : samples(Luma().bufferSize) {
    const PlaneGeometry g = Luma();
    la.view.lumaGeometry = g;
    la.view.displayNumber = display;
    // Points at the first visible sample, 32 rows and 32 columns into the buffer, at 192 * 32 + 32
    // = 6176. Margin samples are therefore reached with negative offsets.
    la.view.luma8 = samples.data() + g.pitch * kMargin + kMargin;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) la.view.luma8[y * g.pitch + x] = static_cast<uint8_t>(fill(x, y));
    }
    // The padding has to follow the fill, since it extends the finished picture into the margin.
    // Code that changes samples later has to pad again.
    PadLookaheadPlane8(la.view.luma8, g);
    la.columns = kWidth / 16;
    la.rows = kHeight / 16;
    const int mbs = la.columns * la.rows;
    // A picture has 8 x 6 = 48 macroblocks, so this holds 192 costs. Each of the two lists below
    // gets 96 vectors, 48 for either of its two halves.
    costs.assign(4 * mbs, kNoCost);
    for (auto& list : vectors) list.assign(2 * mbs, SearchPoint{0, 0});
    flags.assign(2 * mbs, 0);
    // Preset to -1 so that the masking test can tell a computed 0 from a value that was not
    // written.
    masking.assign(mbs, -1);
    // These pointers lead into the heap storage of the member vectors. Moving a Picture carries
    // that storage along and keeps them valid; a copied Picture would still point into the
    // original.
    la.costMap = costs.data();
    for (int l = 0; l < 2; ++l) {
      la.vectors[l][0] = vectors[l].data();
      la.vectors[l][1] = vectors[l].data() + mbs;
      la.intraFlags[l] = flags.data() + l * mbs;
    }
    la.maskingValues = masking.data();
  }
  // Gives the picture the two search memos of a queued picture, as a new input stamps it.
  void KeepMemos() {
    const int mbs = la.columns * la.rows;
    memoCosts.assign(4 * mbs, 0);
    memoVectors.assign(4 * mbs, SearchPoint{0, 0});
    for (int m = 0; m < 2; ++m) {
      // Each memo takes 2 * 48 = 96 entries, so the second one starts at entry 96 of both arrays.
      la.memos[m].costs = memoCosts.data() + 2 * m * mbs;
      la.memos[m].vectors = memoVectors.data() + 2 * m * mbs;
    }
    activity.assign(mbs, 0);
    la.activity = activity.data();
    la.generation = 1;
  }
  std::vector<uint32_t> activity;
  std::vector<int32_t> memoCosts;
  std::vector<SearchPoint> memoVectors;
  std::vector<uint8_t> samples;
  std::vector<uint16_t> costs;
  std::vector<SearchPoint> vectors[2];
  std::vector<uint8_t> flags;
  std::vector<int64_t> masking;
  LaPicture la;
};

// Smooth content that a greedy search can follow.
uint8_t Smooth(int x, int y) {
  // The terms stay within 128 plus or minus 70, so values lie between 58 and 198 and the cast does
  // not wrap.
  return static_cast<uint8_t>(128 + 50 * std::sin(x / 6.0) * std::cos(y / 9.0) +
                              20 * std::sin((x + y) / 13.0));
}

uint8_t Texture(int x, int y, int seed) {
  // The generator is seeded anew from the position and the seed, so a sample does not depend on
  // the order of calls, and two pictures with the same seed are identical. For coordinates from 0
  // up the values lie between 60 and 60 + 63 + 23 = 146.
  std::minstd_rand r(static_cast<unsigned>((x * 131 + y * 7919) ^ seed));
  return static_cast<uint8_t>(60 + ((x * 3 + y * 5) % 64) + r() % 24);
}

// Tests change settings before they call Make, which hands them to the new analysis. The lanes and
// kernels are members, so they exist for as long as the analysis that was given pointers to them.
struct Analysis : ::testing::Test {
  void SetUp() override {
    settings.layer.luma = Luma();
    settings.layer.searchPattern = 16;
    settings.mbColumns = kWidth / 16;
    settings.mbRows = kHeight / 16;
    settings.mbCount = settings.mbColumns * settings.mbRows;
    for (auto& w : settings.costTable) w = 16;
    kernels8.Init(0, 1);
    kernels16.Init(0, 1, 10);
    pool = std::make_unique<SharedThreadPool>(nullptr, nullptr, 0, 2, 2);
    forkJoin = std::make_unique<ForkJoin>(nullptr, nullptr, pool.get(), 4);
  }
  void TearDown() override {
    // The analysis goes first because it was created with the fork-join object, which in turn was
    // created with the pool. A test that did not call Make arrives here with a null analysis.
    DestroyFrameAnalysis(&analysis, CExtAllacator());
    forkJoin.reset();
    pool.reset();
  }
  frame_analysis_i* Make() {
    // An EXPECT and not an ASSERT, because ASSERT macros return without a value and cannot stand
    // in a function that returns a pointer.
    EXPECT_EQ(
        CreateFrameAnalysis(&analysis, CExtAllacator(), &settings, forkJoin.get(), &kernels8, &kernels16), 0);
    return analysis;
  }

  LookaheadSettings settings;
  CSIMDDispatcher kernels8;
  CSIMDDispatcher_16bit kernels16;
  std::unique_ptr<SharedThreadPool> pool;
  std::unique_ptr<ForkJoin> forkJoin;
  frame_analysis_i* analysis = nullptr;
};

TEST_F(Analysis, FirstPictureIsIntraOnly) {
  Picture p(0, [](int x, int y) { return Texture(x, y, 1); });
  EXPECT_EQ(Make()->Analyse(&p.la, nullptr, nullptr, 0, false), kAnalysisNone);
  // Three of the six macroblock rows times 8 columns give 24 analysed blocks. The picture cost
  // then exceeds the plain intra cost by 512 for each of them, 12288 in total. Without a reference
  // the inter sum keeps its large placeholder 0x0fffffff.
  const int analysed = (kHeight / 16 / 2) * (kWidth / 16);  // every second line
  EXPECT_EQ(p.la.view.InterCostSum0, 0x0fffffff);
  EXPECT_EQ(p.la.view.PictureCost, p.la.view.intraCostPlain + 512 * analysed);
  EXPECT_EQ(p.la.view.IntraCostSum, p.la.view.PictureCost);
  EXPECT_GT(p.la.view.MeanLevel, 0);
}

TEST_F(Analysis, IdenticalPicturesAndACut) {
  Picture a(0, [](int x, int y) { return Texture(x, y, 1); });
  Picture b(1, [](int x, int y) { return Texture(x, y, 1); });
  // Other coordinates, another seed and the flipped bits leave no block of the previous picture
  // that matches, so intra coding has to win.
  Picture cut(2, [](int x, int y) { return Texture(x * 7, y * 3 + 50, 99) ^ 0x5a; });
  auto* fa = Make();
  fa->Analyse(&a.la, nullptr, nullptr, 0, false);
  EXPECT_EQ(fa->Analyse(&b.la, &a.la, nullptr, 0, false), kAnalysisNone);
  EXPECT_LT(b.la.view.InterCostSum0, b.la.view.IntraCostSum);
  EXPECT_EQ(b.la.view.IntraBlockCount, 0);
  EXPECT_EQ(fa->Analyse(&cut.la, &b.la, nullptr, 0, false), kAnalysisIntra);
}

TEST_F(Analysis, MotionIsFoundByTheSearch) {
  Picture a(0, [](int x, int y) { return Smooth(x, y); });
  // This picture shows at (x, y) what the first one shows at (x + 4, y + 2), so a block's match
  // lies to the right and below, and both vector components are positive.
  Picture moved(1, [](int x, int y) { return Smooth(x + 4, y + 2); });
  auto* fa = Make();
  fa->Analyse(&a.la, nullptr, nullptr, 0, false);
  fa->Analyse(&moved.la, &a.la, nullptr, 0, false);
  // A middle macroblock finds the pan (rows are decimated: y moves by 1 analysis line).
  const SearchPoint v = moved.vectors[0][1 * moved.la.columns + 3];
  EXPECT_EQ(v.dx, 4);
  EXPECT_EQ(v.dy, 1);
}

TEST_F(Analysis, FadeIsRecognisedWithWeightedPrediction) {
  Picture a(0, [](int x, int y) { return Texture(x, y, 5); });
  // Halving turns the levels 60 to 146 into 30 to 73. The plain inter sum then pays for the
  // difference in brightness, while the weighted one, InterCostSum1, is searched on a copy brought
  // to the new level and has to be lower.
  Picture faded(1, [](int x, int y) { return Texture(x, y, 5) / 2; });
  settings.weightedAnalysis = 1;
  auto* fa = Make();
  fa->Analyse(&a.la, nullptr, nullptr, 0, true);
  EXPECT_EQ(fa->Analyse(&faded.la, &a.la, nullptr, 0, true), kAnalysisFade);
  EXPECT_LT(faded.la.view.InterCostSum1, faded.la.view.InterCostSum0);
}

// The fade-compensated copy is weighted row by row across the lanes, each band before it is searched: a
// fade that moves down, analysed after another fade on the same analysis with several lanes, gives what
// a fresh analysis on one lane gives, costs and vectors, though its copy still holds the other fade's lines.
TEST_F(Analysis, FadeCopyIsWeightedBeforeEachBandIsSearched) {
  settings.weightedAnalysis = 1;
  struct Result {
    std::vector<uint16_t> costs;
    std::vector<SearchPoint> vectors;
    int32_t interWeighted, bestWeighted;
  };
  // Builds its pictures anew in each call, so both analyses get equal input and share no result
  // arrays; only the state kept inside the analysis can make them differ.
  auto fade = [](frame_analysis_i* fa) {
    Picture source(2, [](int x, int y) { return Smooth(x, y); });
    // The match of a block lies 14 rows, or 7 analysis lines, below it in the reference, so a
    // search reads weighted lines beyond its own position. The minimum is needed because 198 * 5 /
    // 4 + 9 is 256, which would wrap to 0.
    Picture brighter(3, [](int x, int y) { return std::min(255, Smooth(x + 1, y + 14) * 5 / 4 + 9); });
    fa->Analyse(&source.la, nullptr, nullptr, 0, true);
    EXPECT_EQ(fa->Analyse(&brighter.la, &source.la, nullptr, 0, true), kAnalysisFade);
    return Result{brighter.costs, brighter.vectors[0], brighter.la.view.InterCostSum1,
                  brighter.la.view.BestCostSum1};
  };
  auto* lanes = Make();
  {
    // This first fade fills the weighted copy of the analysis with lines of another picture. Lines
    // that the next fade searched before weighting them would then hold wrong samples and change
    // its costs or vectors.
    Picture a(0, [](int x, int y) { return Texture(x, y, 5); });
    Picture faded(1, [](int x, int y) { return Texture(x, y, 5) / 2; });
    lanes->Analyse(&a.la, nullptr, nullptr, 0, true);
    ASSERT_EQ(lanes->Analyse(&faded.la, &a.la, nullptr, 0, true), kAnalysisFade);
  }
  const Result several = fade(lanes);
  frame_analysis_i* single = nullptr;
  ASSERT_EQ(CreateFrameAnalysis(&single, CExtAllacator(), &settings, nullptr, &kernels8, &kernels16), 0);
  const Result one = fade(single);
  DestroyFrameAnalysis(&single, CExtAllacator());
  EXPECT_EQ(several.costs, one.costs);
  EXPECT_EQ(several.interWeighted, one.interWeighted);
  EXPECT_EQ(several.bestWeighted, one.bestWeighted);
  // Has to stop the test on a mismatch, since the loop below indexes both vectors with the size of
  // one.
  ASSERT_EQ(several.vectors.size(), one.vectors.size());
  for (size_t i = 0; i < one.vectors.size(); ++i) {
    EXPECT_EQ(several.vectors[i].dx, one.vectors[i].dx) << i;
    EXPECT_EQ(several.vectors[i].dy, one.vectors[i].dy) << i;
  }
}

TEST_F(Analysis, MaskingWeightsAndValues) {
  Picture flat(0, [](int, int) { return 128; });
  settings.maskingStrengths[0] = 20;
  settings.maskingStrengths[1] = 60;
  alignas(64) CMasking weights(nullptr, nullptr, &settings, forkJoin.get(), &kernels8, &kernels16);
  // The weights are shares of the sum of both strengths: 20 / 80 = 0.25 and 60 / 80 = 0.75.
  EXPECT_FLOAT_EQ(weights.weight(0), 0.25f);
  EXPECT_FLOAT_EQ(weights.weight(1), 0.75f);

  // With the first strength at 0 only the contrast part counts. A flat picture has no contrast, so
  // both the block values and the mean become 0.
  settings.maskingStrengths[0] = 0;
  CMasking contrastOnly(nullptr, nullptr, &settings, forkJoin.get(), &kernels8, &kernels16);
  ASSERT_EQ(contrastOnly.RunMaskingPass(&flat.la), 0);
  EXPECT_EQ(flat.masking[5], 0);
  EXPECT_EQ(flat.la.maskingMean, 0);

  // A negative strength inverts the level: the flat 128 gives 255 - 128 = 127 and not 128.
  settings.maskingStrengths[0] = -50;
  settings.maskingStrengths[1] = 0;
  CMasking inverted(nullptr, nullptr, &settings, forkJoin.get(), &kernels8, &kernels16);
  ASSERT_EQ(inverted.RunMaskingPass(&flat.la), 0);
  EXPECT_EQ(flat.masking[0], 255 - 128);
}

// The search measures a point only as far as it can still win; what it returns is still the exact SAD
// of the vector it found, every pattern and line step, on noisy pictures where many points nearly tie.
TEST(LaMotionSearchTest, ReturnsTheExactSadOfItsVector) {
  constexpr int kStride = 96, kRows = 160;
  std::mt19937 random(7);
  std::vector<uint8_t> plane(kStride * kRows);
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kStride; ++x) {
      // A bright cone that falls by 3 per sample of distance gives the search a slope to follow.
      // The noise adds at most 30 to a peak of 200, so the sum stays below 256.
      const double d = std::hypot(x - 48.0, y - 80.0);
      plane[y * kStride + x] = static_cast<uint8_t>(std::clamp(200.0 - 3 * d, 0.0, 255.0) + random() % 31);
    }
  }
  const CSIMDDispatcher& kernels = ReferenceSIMDDispatcher();
  for (int pattern = 0; pattern < 5; ++pattern) {
    for (int shift = 0; shift < 2; ++shift) {
      LaMotionCostTables tables;
      // Shift 1 doubles the line step, so the search sees every second line of the plane and only
      // 80 of its 160 rows; the vertical limits below use kRows >> shift for that reason.
      LaMotionSearchInit(&tables, pattern, kStride << shift);
      for (int trial = 0; trial < 30; ++trial) {
        LaSearchContext c;
        c.tables = &tables;
        c.lineStep = kStride << shift;
        c.blockX = 32 + static_cast<int>(random() % 17) - 8;
        c.blockY = 16 + static_cast<int>(random() % 9) - 4;
        // The limits keep the block 4 samples away from the edges. Its left column runs from 4 to
        // 96 - 20 = 76, so its right column ends at 91 of 95.
        c.minX = -c.blockX + 4;
        c.maxX = kStride - c.blockX - 20;
        c.minY = -c.blockY + 4;
        c.maxY = (kRows >> shift) - c.blockY - 20;
        c.predictorX = static_cast<int>(random() % 5) - 2;
        c.predictorY = static_cast<int>(random() % 5) - 2;
        c.candidates[1] = {static_cast<int16_t>(random() % 9 - 4), static_cast<int16_t>(random() % 9 - 4)};
        // The count includes the predictor, which takes the place of entry 0. Two therefore means
        // the predictor and candidates[1].
        c.candidateCount = 2;
        uint8_t block[256];
        const int sx = c.blockX + static_cast<int>(random() % 7) - 3,
                  sy = c.blockY + static_cast<int>(random() % 7) - 3;
        for (int r = 0; r < 16; ++r) {
          for (int k = 0; k < 16; ++k) {
            const int v = plane[(sy + r) * c.lineStep + sx + k] + static_cast<int>(random() % 41) - 20;
            block[16 * r + k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
          }
        }
        SearchPoint vector;
        const int32_t sad = LaMotionSearch8(c, kernels, block, plane.data(), &vector);
        // The limits are asserted before the SAD is recomputed, because the loop below reads the
        // plane at the returned vector.
        ASSERT_GE(vector.dx, c.minX);
        ASSERT_LE(vector.dx, c.maxX);
        ASSERT_GE(vector.dy, c.minY);
        ASSERT_LE(vector.dy, c.maxY);
        uint32_t exact = 0;
        for (int r = 0; r < 16; ++r) {
          for (int k = 0; k < 16; ++k) {
            exact += static_cast<uint32_t>(
                std::abs(block[16 * r + k] -
                         plane[(c.blockY + vector.dy + r) * c.lineStep + c.blockX + vector.dx + k]));
          }
        }
        // The returned value is the SAD alone, without the cost of the vector, so it can be
        // compared with a plain sum of differences.
        EXPECT_EQ(static_cast<uint32_t>(sad), exact) << "pattern " << pattern << " shift " << shift;
      }
    }
  }
}

// Each vector tier of the search against the search through the reference kernels: the same vector, SAD and
// cost at 8 and 10 bits on noisy, flat and extreme pictures, in planes that end at the last sample a search
// may read, and at 8 bits also with the source block read in place.
TEST(LaMotionSearchTest, EveryTierFindsWhatThePlainSearchFinds) {
  std::vector<const LaSearchKernels*> tiers = {&LaSearchKernelsSse2()};
  // The AVX2 tier joins only on a processor that has it; elsewhere its instructions could not be
  // executed.
  if (__builtin_cpu_supports("avx2")) tiers.push_back(&LaSearchKernelsAvx2());
  std::mt19937 random(11);
  const CSIMDDispatcher& kernels = ReferenceSIMDDispatcher();
  int differ = 0;
  for (int pattern = 0; pattern < 5; ++pattern) {
    for (int trial = 0; trial < 40; ++trial) {
      const int kind = trial % 4;  // 0, 1 noisy; 2 flat; 3 zero block on a maximum picture
      const int shift = trial % 2, lineStep = 80 << shift, range = 4 + static_cast<int>(random() % 9);
      const int blockX = range + static_cast<int>(random() % 16),
                blockY = range + static_cast<int>(random() % 8);
      // The plane ends at the right column of the lowest row that a vector in range can reach.
      // With range, blockX and blockY all 4 and a line step of 80, that is 23 * 80 + 23 + 1 = 1864
      // samples. A tier that loads past the block in that corner reads outside the allocation.
      const size_t size = static_cast<size_t>(blockY + range + 15) * lineStep + blockX + range + 15 + 1;
      std::vector<uint8_t> plane(size);
      const int base = static_cast<int>(random() % 256);
      for (uint8_t& sample : plane) {
        const int noisy = std::clamp(base + static_cast<int>(random() % 81) - 40, 0, 255);
        sample = static_cast<uint8_t>(kind < 2 ? noisy : kind == 2 ? base : 255);
      }
      uint8_t block[256];
      // The source block is taken from within the search range, so on noisy pictures a close match
      // is always there to be found.
      const int sx = blockX + static_cast<int>(random() % (2 * range + 1)) - range;
      const int sy = blockY + static_cast<int>(random() % (2 * range + 1)) - range;
      for (int r = 0; r < 16; ++r) {
        for (int k = 0; k < 16; ++k) {
          const int v =
              plane[static_cast<size_t>(sy + r) * lineStep + sx + k] + static_cast<int>(random() % 21) - 10;
          // In the flat case each sample differs by exactly 1, so all points have a SAD of 256 and
          // only vector cost and order decide. In the last case the SAD is 256 * 255 = 65280, and
          // 256 * 1023 = 261888 at 10 bits, which no longer fits into 16 bits.
          block[16 * r + k] = static_cast<uint8_t>(kind < 2    ? std::clamp(v, 0, 255)
                                                   : kind == 2 ? base ^ 1
                                                               : 0);
        }
      }
      LaMotionCostTables tables;
      LaMotionSearchInit(&tables, pattern, lineStep);
      LaSearchContext c;
      c.tables = &tables;
      c.lineStep = lineStep;
      c.blockX = blockX;
      c.blockY = blockY;
      c.minX = c.minY = -range;
      c.maxX = c.maxY = range;
      c.predictorX = static_cast<int>(random() % (2 * range + 1)) - range;
      c.predictorY = static_cast<int>(random() % (2 * range + 1)) - range;
      c.candidateCount = 1 + trial % 4;
      for (int i = 1; i < c.candidateCount; ++i) {
        c.candidates[i] = {static_cast<int16_t>(static_cast<int>(random() % (2 * range + 1)) - range),
                           static_cast<int16_t>(static_cast<int>(random() % (2 * range + 1)) - range)};
      }
      // The same pictures at 10 bits, 255 becoming 1023.
      std::vector<uint16_t> plane16(plane.size());
      uint16_t block16[256];
      std::transform(plane.begin(), plane.end(), plane16.begin(), [](uint8_t v) { return 4 * v + (v & 3); });
      std::transform(block, block + 256, block16, [](uint8_t v) { return 4 * v + (v & 3); });
      // The rows start at offset 3 with a stride of 37, so they are not aligned, and the buffer of
      // 3 + 15 * 37 + 16 = 574 bytes ends at the last sample of the block.
      std::vector<uint8_t> strided(3 + 15 * 37 + 16);
      for (int r = 0; r < 16; ++r)
        std::copy(block + 16 * r, block + 16 * r + 16, strided.begin() + 3 + 37 * r);
      // The search leaves its best cost in the context, so each run starts from its own copy of c.
      LaSearchContext plainContext = c, plainContext16 = c;
      SearchPoint plainVector, plainVector16;
      const int32_t plainSad = LaMotionSearch8Plain(plainContext, kernels, block, plane.data(), &plainVector);
      const int32_t plainSad16 = LaMotionSearch16Plain(plainContext16, ReferenceSIMDDispatcher16(), block16,
                                                       plane16.data(), &plainVector16);
      for (const LaSearchKernels* tier : tiers) {
        LaSearchContext t = c, t16 = c;
        SearchPoint vector, vector16;
        const int32_t sad = tier->search8(t, block, 16, plane.data(), &vector);
        // The block read in place, in rows of a wider picture.
        LaSearchContext inPlace = c;
        SearchPoint inPlaceVector;
        const int32_t inPlaceSad =
            tier->search8(inPlace, strided.data() + 3, 37, plane.data(), &inPlaceVector);
        if (inPlaceSad != sad || inPlaceVector.dx != vector.dx || inPlaceVector.dy != vector.dy) {
          ++differ;
          ADD_FAILURE() << tier->name << " in place, pattern " << pattern << " trial " << trial;
        }
        const int32_t sad16 = tier->search16(t16, block16, plane16.data(), &vector16);
        // The best cost is compared as well as the SAD and the vector, so a tier that prices a
        // vector differently fails even where it picks the same point.
        if (sad != plainSad || vector.dx != plainVector.dx || vector.dy != plainVector.dy ||
            t.bestCost != plainContext.bestCost) {
          ++differ;
          ADD_FAILURE() << tier->name << " 8-bit pattern " << pattern << " trial " << trial;
        }
        if (sad16 != plainSad16 || vector16.dx != plainVector16.dx || vector16.dy != plainVector16.dy ||
            t16.bestCost != plainContext16.bestCost) {
          ++differ;
          ADD_FAILURE() << tier->name << " 10-bit pattern " << pattern << " trial " << trial;
        }
      }
    }
  }
  EXPECT_EQ(differ, 0);
}

// The walk the search makes, with every point measured whole and nothing cut short: the search ends a
// point after its first half only when the point cannot win, so it keeps exactly this walk's vector and
// SAD, whichever half it measures first.
SearchPoint WalkWhole(const LaSearchContext& c, const uint8_t* block, const uint8_t* plane, int32_t* sad) {
  const LaMotionCostTables& t = *c.tables;
  // The price of a point is the cost of its distance from the predictor on both axes plus the SAD
  // of all 256 samples.
  const auto cost = [&](int x, int y) {
    int32_t total = t.Cost(x - c.predictorX) + t.Cost(y - c.predictorY);
    const uint8_t* at = plane + static_cast<ptrdiff_t>(c.blockY + y) * c.lineStep + c.blockX + x;
    for (int r = 0; r < 16; ++r)
      for (int k = 0; k < 16; ++k) total += std::abs(block[16 * r + k] - at[r * c.lineStep + k]);
    return total;
  };
  // Tells whether a point keeps m samples of distance from all four limits. The cost function has
  // no limit check of its own, so the steps below ask this before they measure points around a
  // centre.
  const auto inside = [&](int x, int y, int m) {
    return x >= c.minX + m && x <= c.maxX - m && y >= c.minY + m && y <= c.maxY - m;
  };
  // The walk starts at the predictor. Other candidates are tried only while the best cost has not
  // fallen below kLaEarlyExit, and a start that good also skips the pattern and the last
  // refinement.
  int bx = c.predictorX, by = c.predictorY, best = cost(bx, by);
  for (int i = 1; i < c.candidateCount && best >= kLaEarlyExit; ++i) {
    const int value = cost(c.candidates[i].dx, c.candidates[i].dy);
    // Only a strictly lower cost replaces the best, so of equal points the first one measured
    // stays. The order of the points is therefore part of the result.
    if (value < best) best = value, bx = c.candidates[i].dx, by = c.candidates[i].dy;
  }
  if (best >= kLaEarlyExit) {
    const int n = t.pattern.patternCount - 1;
    int first = 0, last = n - 1;
    // The walk makes at most 8 moves and ends early once the centre is closer than 3 to a limit.
    for (int step = 0; step < 8 && inside(bx, by, 3); ++step) {
      const int cx = bx, cy = by;
      int chosen = -1;
      for (int i = first; i <= last; ++i) {
        // The index wraps around the ring of n points. After a move to point 0 with reach 1, first
        // is -1, and (-1 + n) % n gives the last point.
        const SearchPoint p = t.pattern.pattern[(i + n) % n];
        const int value = cost(cx + p.dx, cy + p.dy);
        if (value < best) best = value, chosen = (i + n) % n;
      }
      // No point of the ring beats the centre, so the walk has settled.
      if (chosen < 0) break;
      bx = cx + t.pattern.pattern[chosen].dx;
      by = cy + t.pattern.pattern[chosen].dy;
      // After a move only the neighbours of the chosen point are measured: three points with reach
      // 1, five with reach 2, which applies to the even points of pattern 0.
      const int reach = t.pattern.patternIndex == 0 && chosen % 2 == 0 ? 2 : 1;
      first = chosen - reach;
      last = chosen + reach;
    }
    if (inside(bx, by, 2)) {
      // The centre is held in cx and cy while bx and by change, so the four neighbours are all
      // measured around the same point and the refinement moves by one step at most.
      const int cx = bx, cy = by;
      for (const SearchPoint p :
           {SearchPoint{-1, 0}, SearchPoint{0, -1}, SearchPoint{1, 0}, SearchPoint{0, 1}}) {
        const int value = cost(cx + p.dx, cy + p.dy);
        if (value < best) best = value, bx = cx + p.dx, by = cy + p.dy;
      }
    }
  }
  *sad = best - t.Cost(bx - c.predictorX) - t.Cost(by - c.predictorY);
  return {static_cast<int16_t>(bx), static_cast<int16_t>(by)};
}

// Blocks whose detail lies in the upper, the lower or both halves, on every pattern, through the plain
// search and each tier.
TEST(LaMotionSearchTest, KeepsWhatAWalkOfWholeBlocksKeeps) {
  std::vector<const LaSearchKernels*> tiers = {&LaSearchKernelsSse2()};
  if (__builtin_cpu_supports("avx2")) tiers.push_back(&LaSearchKernelsAvx2());
  constexpr int kStride = 96, kRows = 96, kRange = 12;
  std::mt19937 random(5);
  const CSIMDDispatcher& kernels = ReferenceSIMDDispatcher();
  std::vector<uint8_t> plane(kStride * kRows);
  for (int pattern = 0; pattern < 5; ++pattern) {
    for (int trial = 0; trial < 30; ++trial) {
      // Detail in rows of the picture below or above its middle, smooth elsewhere.
      const int detail = trial % 3;  // 0 upper rows, 1 lower rows, 2 everywhere
      for (int y = 0; y < kRows; ++y) {
        // The rows form bands of 8. Detail 0 makes the even bands rough, detail 1 the odd ones and
        // detail 2 all of them.
        const bool rough = detail == 2 || (detail == 0) == ((y / 8) % 2 == 0);
        for (int x = 0; x < kStride; ++x) {
          // At most 100 + 95 + 47 = 242, so the smooth ramp does not wrap.
          const int smooth = 100 + x + y / 2;
          plane[y * kStride + x] = static_cast<uint8_t>(rough ? random() % 256 : smooth);
        }
      }
      LaMotionCostTables tables;
      LaMotionSearchInit(&tables, pattern, kStride);
      LaSearchContext c;
      c.tables = &tables;
      c.lineStep = kStride;
      c.blockX = 32 + static_cast<int>(random() % 17) - 8;
      // Row 32 starts an even band and row 40 an odd one. A block 16 rows high thus covers one
      // band with each half, and the two positions swap the rough half for the smooth one.
      c.blockY = 32 + 8 * static_cast<int>(random() % 2);  // the block's halves on rough and smooth rows
      c.minX = c.minY = -kRange;
      c.maxX = c.maxY = kRange;
      c.predictorX = static_cast<int>(random() % 9) - 4;
      c.predictorY = static_cast<int>(random() % 9) - 4;
      c.candidateCount = 1 + trial % 4;
      for (int i = 1; i < c.candidateCount; ++i)
        c.candidates[i] = {static_cast<int16_t>(random() % 13 - 6), static_cast<int16_t>(random() % 13 - 6)};
      uint8_t block[256];
      const int sx = c.blockX + static_cast<int>(random() % 11) - 5, sy = c.blockY + 8 * (random() % 2);
      for (int r = 0; r < 16; ++r) {
        for (int k = 0; k < 16; ++k) {
          const int v = plane[(sy + r) * kStride + sx + k] + static_cast<int>(random() % 9) - 4;
          block[16 * r + k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
      }
      int32_t expectedSad;
      const SearchPoint expected = WalkWhole(c, block, plane.data(), &expectedSad);
      LaSearchContext plain = c;
      SearchPoint vector;
      const int32_t sad = LaMotionSearch8Plain(plain, kernels, block, plane.data(), &vector);
      EXPECT_TRUE(sad == expectedSad && vector.dx == expected.dx && vector.dy == expected.dy)
          << "plain, pattern " << pattern << " trial " << trial;
      for (const LaSearchKernels* tier : tiers) {
        LaSearchContext t = c;
        const int32_t tierSad = tier->search8(t, block, 16, plane.data(), &vector);
        EXPECT_TRUE(tierSad == expectedSad && vector.dx == expected.dx && vector.dy == expected.dy)
            << tier->name << ", pattern " << pattern << " trial " << trial;
      }
    }
  }
}

// A tier's in-place activity equals the kernel table's Activity4x4 of the packed block on random, flat
// zero, maximum and alternating blocks, in rows of a wider picture that end at the block's last sample.
TEST(LaMotionSearchTest, InPlaceActivityEqualsThePackedKernel) {
  std::vector<const LaSearchKernels*> tiers = {&LaSearchKernelsSse2()};
  if (__builtin_cpu_supports("avx2")) tiers.push_back(&LaSearchKernelsAvx2());
  const CSIMDDispatcher& kernels = ReferenceSIMDDispatcher();
  std::mt19937 random(5);
  constexpr int kStride = 53;
  for (int kind = 0; kind < 8; ++kind) {  // 4 and above: random
    // The last row stops after its 16 samples, at 15 * 53 + 16 = 811, so a kernel that loads more
    // than the block there reads past the end. The stride of 53 keeps the rows from sharing an
    // alignment.
    std::vector<uint8_t> rows(15 * kStride + 16);
    for (size_t i = 0; i < rows.size(); ++i) {
      const int x = static_cast<int>(i % kStride), y = static_cast<int>(i / kStride);
      rows[i] = static_cast<uint8_t>(kind == 0   ? 0
                                     : kind == 1 ? 255
                                     : kind == 2 ? ((x + y) % 2 != 0 ? 255 : 0)
                                     : kind == 3 ? (x % 4 == 3 ? 255 : 0)
                                                 : random() % 256);
    }
    uint8_t block[256];
    // Packs the same 16 x 16 samples into rows of 16, the layout that Activity4x4 reads.
    for (int r = 0; r < 16; ++r) std::copy_n(rows.begin() + r * kStride, 16, block + 16 * r);
    const uint32_t expected = kernels.Activity4x4(block);
    for (const LaSearchKernels* tier : tiers) {
      // A tier may come without an in-place activity kernel; its pointer is then null and there is
      // nothing to compare.
      if (tier->activity8 != nullptr) {
        EXPECT_EQ(tier->activity8(rows.data(), kStride), expected) << tier->name << " kind " << kind;
      }
    }
  }
}

// An analysis repeated against a reference that it has searched before takes the kept searches; every
// result equals that of pictures that keep none, also after the reference holds a new input.
TEST_F(Analysis, KeptSearchesGiveTheSameResults) {
  settings.weightedAnalysis = 1;
  auto* fa = Make();
  auto make = [](bool memos, int seed) {
    // The array is moved into its heap place, pictures included. That works because the vectors
    // keep their storage when moved, so the pointers in each la stay valid.
    auto pictures = std::make_unique<std::array<Picture, 3>>(std::array<Picture, 3>{
        Picture(0, [](int x, int y) { return Texture(x, y, 5); }),
        Picture(1, [](int x, int y) { return Smooth(x + 2, y + 1) / 2 + Texture(x, y, 5) / 3; }),
        Picture(2,
                [seed](int x, int y) { return (Smooth(x + 5, y - 2) + Texture(x + 3, y, seed)) * 3 / 8; })});
    if (memos) {
      for (Picture& p : *pictures) p.KeepMemos();
    }
    return pictures;
  };
  // Both sets hold the same samples and differ only in their memos, so any difference in the
  // results comes from a search that was kept.
  auto kept = make(true, 9), plain = make(false, 9);
  auto expectEqual = [](const Picture& a, const Picture& b, int step) {
    const SourcePictureView &x = a.la.view, &y = b.la.view;
    EXPECT_EQ(x.PictureCost, y.PictureCost) << "step " << step;
    EXPECT_EQ(x.IntraCostSum, y.IntraCostSum) << "step " << step;
    EXPECT_EQ(x.InterCostSum0, y.InterCostSum0) << "step " << step;
    EXPECT_EQ(x.InterCostSum1, y.InterCostSum1) << "step " << step;
    EXPECT_EQ(x.BestCostSum0, y.BestCostSum0) << "step " << step;
    EXPECT_EQ(x.BestCostSum1, y.BestCostSum1) << "step " << step;
    EXPECT_EQ(x.staticBlockCount, y.staticBlockCount) << "step " << step;
    EXPECT_EQ(a.costs, b.costs) << "step " << step;
    EXPECT_EQ(a.flags, b.flags) << "step " << step;
    for (int l = 0; l < 2; ++l) {
      for (size_t i = 0; i < a.vectors[l].size(); ++i) {
        // An ASSERT here leaves only this lambda; the steps after it still run.
        ASSERT_EQ(a.vectors[l][i].dx, b.vectors[l][i].dx) << "step " << step << " list " << l << " at " << i;
        ASSERT_EQ(a.vectors[l][i].dy, b.vectors[l][i].dy) << "step " << step << " list " << l << " at " << i;
      }
    }
  };
  // (current, reference, weighted): searches, a repeat of the older kept one, a repeat of the newer,
  // the same reference without its weighted copy, and a backward reference.
  const int steps[][3] = {{0, -1, 1}, {1, 0, 1}, {2, 0, 1}, {2, 1, 1}, {2, 0, 1},
                          {2, 1, 1},  {2, 0, 0}, {1, 2, 0}, {1, 0, 1}};
  int step = 0;
  for (const auto& s : steps) {
    // Both sets go through the same analysis object, one directly after the other, before their
    // results are compared. Counted from 0, steps 2 and 3 search picture 2 against references 0
    // and 1, so steps 4 and 5 meet references that its two memos can hold.
    for (auto* set : {&kept, &plain}) {
      auto& p = **set;
      fa->Analyse(&p[s[0]].la, s[1] < 0 ? nullptr : &p[s[1]].la, nullptr, 0, s[2] != 0);
    }
    expectEqual((*kept)[s[0]], (*plain)[s[0]], step++);
  }
  // The reference takes a new input: its old searches no longer count.
  for (auto* set : {&kept, &plain}) {
    Picture& reference = (**set)[0];
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) reference.la.view.luma8[y * Luma().pitch + x] ^= 0x33;
    }
    // The margin still shows the old input and has to follow the changed samples, since a search
    // may read it.
    PadLookaheadPlane8(reference.la.view.luma8, Luma());
    // The raised generation marks the reference as a new input. Picture 2 has searched this same
    // object before, and without the raise its kept results would look current although the
    // samples have changed.
    ++reference.la.generation;
    fa->Analyse(&(**set)[2].la, &reference.la, nullptr, 0, false);
  }
  expectEqual((*kept)[2], (*plain)[2], step);
}

}  // namespace
}  // namespace tvh::__lib_inque__
