// Motion compensation against the standard's sample interpolation (8.4.2.2) and weighted prediction
// (8.4.2.3), written here once more sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "core/macroblock/motion_compensation.h"
#include "motion_interpolation.h"

namespace tvh {
namespace {

// Builds references of random samples, predicts blocks from them and compares the result sample by
// sample with a plain evaluation of the interpolation and weighting formulas. A Reference owns the
// planes its record points into, Context places the block and selects the lists, and KeptPlanes
// can attach half-sample planes to a record. The padding of 40 samples around the 64 x 48 picture
// keeps displaced blocks and their filter taps inside the buffers. Fixed seeds make a failing case
// repeat. The objects refer to one another by pointer, so references and lists have to outlive the
// prediction calls.
constexpr int kPad = 40, kW = 64, kH = 48, kStride = kW + 2 * kPad;

// Random planes with the record the predictor reads. The record's pointers lead into the vectors,
// so a copy would still read the planes of the object it was made from.
template <typename Sample>
struct Reference {
  std::vector<Sample> luma, cb, cr;
  PictureRecord record;
  int maxValue;

  Reference(std::mt19937& rng, int bitDepth, bool bottomField) : maxValue((1 << bitDepth) - 1) {
    for (auto* plane : {&luma, &cb, &cr}) {
      plane->resize(static_cast<size_t>(kStride) * (kH + 2 * kPad));
      for (auto& s : *plane) s = static_cast<Sample>(rng() % (maxValue + 1));
    }
    // Sample (0, 0) lies 40 x 144 + 40 = 5800 samples into the buffer, so coordinates down to -40
    // stay inside it.
    Sample* origins[3] = {luma.data() + kPad * kStride + kPad, cb.data() + kPad * kStride + kPad,
                          cr.data() + kPad * kStride + kPad};
    if constexpr (sizeof(Sample) == 1) {
      record.luma8 = origins[0];
      record.cb8 = origins[1];
      record.cr8 = origins[2];
    } else {
      record.luma16 = origins[0];
      record.cb16 = origins[1];
      record.cr16 = origins[2];
    }
    record.structureFlags = bottomField ? kPictureBottomField : kPictureFrame;
  }
};

// Both lists start out the same, and a caller that needs a second reference replaces refLists[1].
// The context stores the address of the caller's pointer array, not its contents, and leaves the
// weights at their default.
template <typename Sample>
MotionCompensationContext Context(const PictureRecord* const* lists, int lumaX, int lumaRow) {
  MotionCompensationContext c;
  c.lumaX = lumaX;
  c.lumaRow = lumaRow;
  c.lumaStride = c.chromaStride = kStride;
  c.refLists[0] = c.refLists[1] = lists;
  c.dispatcher8 = &ReferenceSIMDDispatcher();
  c.dispatcher16 = &ReferenceSIMDDispatcher16();
  return c;
}

// Half-sample planes as a reference frame keeps them: the standard's b, h and j over the area that a
// coded size of keptWidth x keptHeight has them for, and noise beyond it, which a prediction reading
// past that area would show.
template <typename Sample>
struct KeptPlanes {
  // Index 0 is b (half a sample right), 1 is h (half a sample down) and 2 is j (both), the order
  // in which the record's half-sample pointers are filled.
  std::vector<Sample> planes[3];
  // The reference's record points at this member, so the object has to stay alive and in place
  // while that reference is used for prediction.
  PlaneGeometry geometry;

  KeptPlanes(std::mt19937& rng, Reference<Sample>& ref, int keptWidth, int keptHeight) {
    geometry.alignedWidth = keptWidth;
    geometry.alignedHeight = keptHeight;
    geometry.pitch = kStride;
    const Sample* luma = sizeof(Sample) == 1 ? reinterpret_cast<const Sample*>(ref.record.luma8)
                                             : reinterpret_cast<const Sample*>(ref.record.luma16);
    Sample* origins[3];
    for (int i = 0; i < 3; ++i) {
      planes[i].resize(ref.luma.size());
      for (auto& s : planes[i]) s = static_cast<Sample>(rng() % (ref.maxValue + 1));
      origins[i] = planes[i].data() + kPad * kStride + kPad;
      // The planes are valid 8 rows and 16 columns beyond the kept size on each side. With 40
      // samples of padding the filter taps at those positions still read inside the luma plane.
      for (int y = -8; y < keptHeight + 8; ++y)
        for (int x = -16; x < keptWidth + 16; ++x)
          origins[i][y * kStride + x] =
              static_cast<Sample>(LumaAt(luma, kStride, x, y, i == 1 ? 0 : 2, i == 0 ? 0 : 2, ref.maxValue));
    }
    ref.record.lumaGeometry = &geometry;
    for (int i = 0; i < 3; ++i) {
      if constexpr (sizeof(Sample) == 1)
        ref.record.halfSamples8[i] = origins[i];
      else
        ref.record.halfSamples16[i] = origins[i];
    }
  }
};

// keptWidth 0: the reference keeps no half-sample planes.
template <typename Sample>
void CheckPartitions(int bitDepth, int keptWidth, int keptHeight) {
  std::mt19937 rng(3);
  Reference<Sample> ref(rng, bitDepth, false);
  std::optional<KeptPlanes<Sample>> kept;
  if (keptWidth > 0) kept.emplace(rng, ref, keptWidth, keptHeight);
  const PictureRecord* lists[1] = {&ref.record};
  const Sample* plane = sizeof(Sample) == 1 ? reinterpret_cast<const Sample*>(ref.record.luma8)
                                            : reinterpret_cast<const Sample*>(ref.record.luma16);
  for (int trial = 0; trial < 200; ++trial) {
    // In quarter-sample units, -32 to 31 means from 8 samples back to 7.75 forward.
    MotionRecord m{static_cast<int16_t>(static_cast<int>(rng() % 64) - 32),
                   static_cast<int16_t>(static_cast<int>(rng() % 64) - 32), 0, 0};
    // Partitions in units of 8 samples that never leave the macroblock: a block is two units wide
    // only at x8 = 0 and two high only at y8 = 0. Trial 12 gives 16 x 16 at (0, 0), trial 4 gives
    // 16 x 8 there, and trial 5 gives 8 x 8 at (1, 0).
    const int x8 = trial % 2, y8 = (trial / 2) % 2, wide = 1 + (trial / 4) % 2 * (1 - x8),
              h8 = 1 + (1 - y8) * (trial % 3 == 0);
    const MotionCompensationContext c = Context<Sample>(lists, 16, 16);
    std::vector<Sample> dst(256, 0);
    if constexpr (sizeof(Sample) == 1) {
      MotionCompensatePartition(c, dst.data(), m, 0, x8, y8, wide, h8);
    } else {
      MotionCompensatePartitionHigh(c, dst.data(), m, 0, x8, y8, wide, h8);
    }
    for (int r = 0; r < 8 * h8; ++r) {
      for (int col = 0; col < 8 * wide; ++col) {
        // The shift rounds down for negative vectors too, so the fraction stays positive: -5 gives
        // -2 whole samples and 3 quarters, together -1.25.
        const int x = 16 + 8 * x8 + col + (m.mvX >> 2), y = 16 + 8 * y8 + r + (m.mvY >> 2);
        ASSERT_EQ(dst[(8 * y8 + r) * 16 + 8 * x8 + col],
                  LumaAt(plane, kStride, x, y, m.mvX & 3, m.mvY & 3, ref.maxValue))
            << "mv " << m.mvX << "," << m.mvY << " at " << col << "," << r << " depth " << bitDepth
            << " planes kept for " << keptWidth << "x" << keptHeight;
      }
    }
  }
}

// Interpolated, and read from kept planes where the block lies in their area (the small area leaves
// many blocks outside it, which are interpolated).
TEST(MotionCompensation, LumaFollowsTheStandardInterpolation) {
  const int kept[][2] = {{0, 0}, {kW, kH}, {16, 16}};
  for (const auto& area : kept) {
    CheckPartitions<uint8_t>(8, area[0], area[1]);
    CheckPartitions<uint16_t>(10, area[0], area[1]);
  }
}

// Quarter-sample vectors, and full- and half-sample ones, whose two predictions are averaged from the
// stored samples where the references keep their half-sample planes.
TEST(MotionCompensation, SkipAndDirectBlocksWithWeights) {
  std::mt19937 rng(5);
  Reference<uint8_t> ref0(rng, 8, false), ref1(rng, 8, false);
  std::optional<KeptPlanes<uint8_t>> kept0, kept1;
  const PictureRecord* list0[1] = {&ref0.record};
  const PictureRecord* list1[1] = {&ref1.record};
  // The second pair has whole-sample x and half-sample y parts: -4 is one sample left, 2 is half a
  // sample down, 8 is two samples right and -6 is one and a half up.
  const int16_t kVectors[][2][2] = {{{-3, 2}, {2, -5}}, {{-4, 2}, {8, -6}}};
  for (int keep = 0; keep < 2; ++keep) {
    if (keep) kept0.emplace(rng, ref0, kW, kH), kept1.emplace(rng, ref1, kW, kH);
    for (const auto& vectors : kVectors) {
      for (int weighted = 0; weighted < 2; ++weighted) {
        for (int uniform = 0; uniform < 2; ++uniform) {
          MotionRecord motion[2][4];
          for (int list = 0; list < 2; ++list) {
            for (int q = 0; q < 4; ++q) motion[list][q] = {vectors[list][0], vectors[list][1], 0, 0};
          }
          // Breaks the uniform motion: quadrant 3 gets another list 0 vector, so the macroblock
          // can no longer be predicted as one block.
          if (!uniform) {
            motion[0][3].mvX = 9;
            motion[1][2].refIdx = -1;  // quadrant 2 from list 0 alone
          }
          MotionCompensationContext c = Context<uint8_t>(list0, 16, 16);
          c.refLists[1] = list1;
          PredictionWeights w0, w1;
          w0.lumaWeight[0] = weighted ? 40 : 32;
          w0.lumaOffset[0] = weighted ? -3 : 0;
          w1.lumaWeight[0] = weighted ? 20 : 32;
          w1.lumaOffset[0] = weighted ? 7 : 0;
          c.weights[0] = &w0;
          c.weights[1] = &w1;
          std::vector<uint8_t> a(256), b(256);
          uint8_t* dst[2] = {a.data(), b.data()};
          MotionCompensateBi(c, motion, dst);
          for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
              const int q = (x / 8) + 2 * (y / 8);
              const auto sample = [&](const Reference<uint8_t>& r, const MotionRecord& m) {
                return LumaAt(r.record.luma8, kStride, 16 + x + (m.mvX >> 2), 16 + y + (m.mvY >> 2),
                              m.mvX & 3, m.mvY & 3, 255);
              };
              const int p0 = sample(ref0, motion[0][q]);
              int expected;
              if (motion[1][q].refIdx < 0) {
                expected = weighted ? std::clamp(((p0 * 40 + 16) >> 5) - 3, 0, 255) : p0;
              } else {
                const int p1 = sample(ref1, motion[1][q]);
                // Weighting two predictions adds one bit to the shift and averages the offsets.
                // For 100 and 60, (4000 + 1200 + 32) >> 6 = 81, plus (-3 + 7 + 1) >> 1 = 2, is 83;
                // unweighted the result is 80.
                expected = weighted
                               ? std::clamp(((p0 * 40 + p1 * 20 + 32) >> 6) + ((-3 + 7 + 1) >> 1), 0, 255)
                               : (p0 + p1 + 1) >> 1;
              }
              ASSERT_EQ(a[y * 16 + x], expected) << x << "," << y << " weighted " << weighted << " uniform "
                                                 << uniform << " kept " << keep << " mv " << vectors[0][0];
            }
          }
        }
      }
    }
  }
}

// Chroma 4:2:0 of a bottom field: a quarter chroma row lower from a top field reference (Table 8-10).
TEST(MotionCompensation, ChromaPositionsAndFieldParity) {
  std::mt19937 rng(9);
  for (int format : {1, 2}) {
    for (int refBottom = 0; refBottom < 2; ++refBottom) {
      Reference<uint8_t> ref(rng, 8, refBottom != 0);
      const PictureRecord* list[1] = {&ref.record};
      MotionCompensationContext c = Context<uint8_t>(list, 16, 16);
      c.fieldFlag = 1;
      c.fieldParity = 2;
      c.chromaStride = kStride / 2;  // doubled back to the frame stride for the field
      MotionRecord motion[2][4];
      for (int q = 0; q < 4; ++q) {
        motion[0][q] = {13, -6, 0, 0};
        motion[1][q] = {0, 0, -1, 0};
      }
      std::vector<uint8_t> cb(256), cr(256), cb1(256), cr1(256);
      uint8_t* chroma[2][2] = {{cb.data(), cr.data()}, {cb1.data(), cr1.data()}};
      (format == 1 ? MotionCompensateChroma420 : MotionCompensateChroma422)(c, motion, 0, 0, chroma);
      const int rows = format == 1 ? 8 : 16;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < 8; ++x) {
          // In eighths of a chroma sample: luma column 16 is chroma column 8, or 64 eighths. At x
          // = 0 the sum of 77 is column 9 and fraction 5.
          int xe = 4 * 16 + 13 + 8 * x, ye, fy;
          if (format == 1) {
            // In the first row a top field reference gives 64 - 6 + 2 = 60, row 7 and fraction 4;
            // a bottom one gives 58, row 7 and fraction 2.
            ye = 4 * 16 - 6 + (2 - 2 * refBottom) + 8 * y;
            fy = ye & 7;
            ye >>= 3;
          } else {
            // 4:2:2 keeps the full vertical resolution, so rows are in quarter units, and no
            // parity offset applies. The first value, 58, is row 14, and its remaining 2 quarters
            // become fraction 4 in eighths.
            const int yq = 4 * 16 - 6 + 4 * y;
            fy = (2 * yq) & 6;
            ye = yq >> 2;
          }
          const int fx = xe & 7;
          const uint8_t* s = ref.record.cb8 + ye * kStride + (xe >> 3);
          const int expected = ((8 - fx) * (8 - fy) * s[0] + fx * (8 - fy) * s[1] +
                                (8 - fx) * fy * s[kStride] + fx * fy * s[kStride + 1] + 32) >>
                               6;
          ASSERT_EQ(cb[y * 8 + x], expected)
              << "format " << format << " ref bottom " << refBottom << " " << x << "," << y;
        }
      }
    }
  }
}

// One partition's chroma alone, each shape and position, from one list or both, plain and weighted:
// the samples of the whole candidate's compensation with the partition's motion, and nothing written
// outside the partition.
template <typename Sample>
void CheckChromaPartitions(int bitDepth) {
  std::mt19937 rng(11);
  Reference<Sample> ref0(rng, bitDepth, false), ref1(rng, bitDepth, false);
  const PictureRecord* list0[1] = {&ref0.record};
  const PictureRecord* list1[1] = {&ref1.record};
  // Offset and size in units of 8 luma samples: the whole macroblock, its two 16 x 8 halves, its
  // two 8 x 16 halves and its quarters.
  constexpr int kShapes[9][4] = {{0, 0, 2, 2}, {0, 0, 2, 1}, {0, 1, 2, 1}, {0, 0, 1, 2}, {1, 0, 1, 2},
                                 {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
  PredictionWeights w0, w1;
  w0.cbWeight[0] = 3, w0.cbOffset[0] = -2, w0.crWeight[0] = 1, w0.crOffset[0] = 0;
  w1.cbWeight[0] = 1, w1.cbOffset[0] = 0, w1.crWeight[0] = -1, w1.crOffset[0] = 5;
  for (int format : {1, 2}) {
    for (int weighted = 0; weighted < 2; ++weighted) {
      for (int lists = 0; lists < 3; ++lists) {  // list 0, list 1, both
        for (const auto& shape : kShapes) {
          const int x8 = shape[0], y8 = shape[1], w8 = shape[2], h8 = shape[3];
          MotionCompensationContext c = Context<Sample>(list0, 16, 16);
          c.refLists[1] = list1;
          if (weighted) c.weights[0] = &w0, c.weights[1] = &w1;
          MotionRecord m[2];
          for (int list = 0; list < 2; ++list) {
            const bool used = lists == 2 || lists == list;
            // A list that is not in use still gets a random vector, but with refIdx -1, which must
            // keep that vector out of the result.
            m[list] = {static_cast<int16_t>(static_cast<int>(rng() % 64) - 32),
                       static_cast<int16_t>(static_cast<int>(rng() % 64) - 32),
                       static_cast<int16_t>(used ? 0 : -1), 0};
          }
          MotionRecord own[2][4];
          for (int list = 0; list < 2; ++list)
            for (int q = 0; q < 4; ++q) {
              const int qx = q & 1, qy = q >> 1;
              const bool inside = qx >= x8 && qx < x8 + w8 && qy >= y8 && qy < y8 + h8;
              own[list][q] = inside ? m[list] : MotionRecord{0, 0, -1, 0};
            }
          // Indexed by width and height in units of 8: 16 x 16 is 0, 16 x 8 is 1, 8 x 16 is 2 and
          // 8 x 8 is 3. Sizes of 0 do not occur.
          static constexpr int kMode[3][3] = {{0, 0, 0}, {0, 3, 2}, {0, 1, 0}};
          // A marker that fills both buffers: positions outside the partition still have to hold
          // it after the call.
          constexpr Sample kUnwritten = 7;
          // Four blocks of 128 samples, 8 wide and up to 16 rows high: Cb and Cr of slot 0, then
          // Cb and Cr of slot 1.
          std::vector<Sample> want(4 * 128, kUnwritten), got(4 * 128, kUnwritten);
          Sample* wanted[2][2] = {{want.data(), want.data() + 128}, {want.data() + 256, want.data() + 384}};
          Sample* gotten[2][2] = {{got.data(), got.data() + 128}, {got.data() + 256, got.data() + 384}};
          if constexpr (sizeof(Sample) == 1) {
            (format == 1 ? MotionCompensateChroma420 : MotionCompensateChroma422)(c, own, kMode[w8][h8], 0,
                                                                                  wanted);
            MotionCompensateChromaPartition(c, format, m[0], m[1], x8, y8, w8, h8, gotten);
          } else {
            (format == 1 ? MotionCompensateChroma420High : MotionCompensateChroma422High)(
                c, own, kMode[w8][h8], 0, wanted);
            MotionCompensateChromaPartition(c, format, m[0], m[1], x8, y8, w8, h8, gotten);
          }
          const int rowsPer8 = format == 1 ? 4 : 8;
          for (size_t i = 0; i < want.size(); ++i) {
            // For example, i = 137 falls in the Cr block of slot 0, at x = 1 and y = 9 / 8 = 1.
            const int x = static_cast<int>(i % 8), y = static_cast<int>(i % 128 / 8);
            const bool inside = x / 4 >= x8 && x / 4 < x8 + w8 && y / rowsPer8 >= y8 &&
                                y / rowsPer8 < y8 + h8 && y < 2 * rowsPer8;
            // Slot 1 holds list 1's samples before they are combined; slot 0 is the prediction.
            if (!inside) {
              ASSERT_EQ(got[i], kUnwritten) << "written outside at " << i;
              continue;
            }
            if (i >= 256) continue;
            ASSERT_EQ(got[i], want[i]) << "format " << format << " weighted " << weighted << " lists "
                                       << lists << " partition " << x8 << "," << y8 << " " << w8 << "x" << h8
                                       << " at " << x << "," << y << " depth " << bitDepth;
          }
        }
      }
    }
  }
}

TEST(MotionCompensation, ChromaOfOnePartitionAlone) {
  CheckChromaPartitions<uint8_t>(8);
  CheckChromaPartitions<uint16_t>(10);
}

}  // namespace
}  // namespace tvh
