#include "core/macroblock/motion_compensation.h"

#include <cstddef>

#include "core/refs/half_sample_planes.h"

namespace tvh {
namespace {

template <typename Sample>
struct Path;
template <>
struct Path<uint8_t> {
  using Dispatcher = CSIMDDispatcher;
  static const Dispatcher& Kernels(const MotionCompensationContext& c) { return *c.dispatcher8; }
  static const uint8_t* Luma(const PictureRecord& p) { return p.luma8; }
  static const uint8_t* const* Halves(const PictureRecord& p) { return p.halfSamples8; }
  static const uint8_t* Chroma(const PictureRecord& p, int component) { return component ? p.cr8 : p.cb8; }
  static constexpr size_t kScratch = dispatch::kMcLumaScratchBytes8;
};
template <>
struct Path<uint16_t> {
  using Dispatcher = CSIMDDispatcher_16bit;
  static const Dispatcher& Kernels(const MotionCompensationContext& c) { return *c.dispatcher16; }
  static const uint16_t* Luma(const PictureRecord& p) { return p.luma16; }
  static const uint16_t* const* Halves(const PictureRecord& p) { return p.halfSamples16; }
  static const uint16_t* Chroma(const PictureRecord& p, int component) { return component ? p.cr16 : p.cb16; }
  static constexpr size_t kScratch = dispatch::kMcLumaScratchBytes16;
};

// A weight and offset of one list and component; `plain` when they change nothing.
struct Weight {
  int32_t weight;
  int32_t offset;
  bool plain;
};

// Weights are looked up with refIdx, halved for a field macroblock of an MBAFF frame.
int32_t WeightIndex(const MotionCompensationContext& c, int32_t refIdx) {
  return c.mbaffFrame && (c.mbFlags & MB_FIELD) ? refIdx >> 1 : refIdx;
}

// component 0 luma, 1 Cb, 2 Cr.
Weight WeightOf(const MotionCompensationContext& c, int list, int32_t refIdx, int component) {
  const PredictionWeights* w = c.weights[list];
  const int32_t unit = component == 0 ? 32 : 1;
  if (w == nullptr || refIdx < 0) return {unit, 0, true};
  const int32_t i = WeightIndex(c, refIdx);
  const int32_t weight =
      component == 0 ? w->lumaWeight[i] : (component == 1 ? w->cbWeight[i] : w->crWeight[i]);
  const int32_t offset =
      component == 0 ? w->lumaOffset[i] : (component == 1 ? w->cbOffset[i] : w->crOffset[i]);
  return {weight, offset, weight == unit && offset == 0};
}

// A sample of a reference at whole-sample offset (dx, dy) from the block's position: plane 0 the full
// samples, 1 to 3 the horizontal, vertical and centre half samples (b, h and j of clause 8.4.2.2.1).
struct PlaneSample {
  int8_t plane, dx, dy;
};

// Per fraction fx + 4 fy, the sample a prediction is, or the two whose upward-rounded mean it is: the
// quarter samples of 8.4.2.2.1 (a, c, d, n from a full and a half sample, e, g, p, r from two
// diagonal halves, f, i, k, q from the centre and a half).
struct LumaSources {
  PlaneSample a, b;
  bool averaged;
};
constexpr LumaSources kLumaSources[16] = {
    {{0, 0, 0}, {}, false},       {{0, 0, 0}, {1, 0, 0}, true}, {{1, 0, 0}, {}, false},
    {{0, 1, 0}, {1, 0, 0}, true}, {{0, 0, 0}, {2, 0, 0}, true}, {{1, 0, 0}, {2, 0, 0}, true},
    {{1, 0, 0}, {3, 0, 0}, true}, {{1, 0, 0}, {2, 1, 0}, true}, {{2, 0, 0}, {}, false},
    {{2, 0, 0}, {3, 0, 0}, true}, {{3, 0, 0}, {}, false},       {{3, 0, 0}, {2, 1, 0}, true},
    {{0, 0, 1}, {2, 0, 0}, true}, {{2, 0, 0}, {1, 0, 1}, true}, {{3, 0, 0}, {1, 0, 1}, true},
    {{2, 1, 0}, {1, 0, 1}, true},
};

// The kept half-sample planes of a reference frame's luma, when the block (with the one column and
// row that a quarter sample reads beyond it) lies in the area they were made for; null otherwise.
template <typename Sample>
const Sample* const* KeptHalfSamples(const MotionCompensationContext& c, const PictureRecord& ref, int32_t x,
                                     int32_t y, int32_t width, int32_t rows) {
  const Sample* const* halves = Path<Sample>::Halves(ref);
  if (halves[0] == nullptr || c.fieldFlag || ref.lumaGeometry == nullptr) return nullptr;
  const PlaneGeometry& g = *ref.lumaGeometry;
  const bool inside = x >= -kHalfSampleMarginColumns &&
                      x + width + 1 <= g.alignedWidth + kHalfSampleMarginColumns &&
                      y >= -kHalfSampleMarginRows && y + rows + 1 <= g.alignedHeight + kHalfSampleMarginRows;
  return inside ? halves : nullptr;
}

// A block's prediction as stored samples, rows `stride` apart: the block in the reference (a full-sample
// vector) or in its kept planes (a half sample), or the two such blocks whose rounded mean it is (a
// quarter sample); b is null for one, a null where the interpolation filter has to run.
template <typename Sample>
struct StoredSources {
  const Sample* a = nullptr;
  const Sample* b = nullptr;
};

template <typename Sample>
StoredSources<Sample> StoredSourcesOf(const Sample* plane, const Sample* const* halves, ptrdiff_t at,
                                      int32_t stride, int fx, int fy) {
  if (fx == 0 && fy == 0) return {plane + at, nullptr};
  if (halves == nullptr) return {};
  const LumaSources& from = kLumaSources[fx + 4 * fy];
  const auto sample = [&](PlaneSample p) {
    return (p.plane == 0 ? plane : halves[p.plane - 1]) + at + p.dy * stride + p.dx;
  };
  return {sample(from.a), from.averaged ? sample(from.b) : nullptr};
}

// Luma interpolation of one 8-wide column of blocks, or two for a 16-wide one (clause 8.4.2.2.1). A
// prediction that is stored samples (with the reference's kept half-sample planes, `halves`, luma only,
// every position is) is a copy or a rounded mean of them, which are the interpolation's own values; else
// the interpolation kernels run.
template <typename Sample>
void PredictLumaLike(const MotionCompensationContext& c, const Sample* plane, const Sample* const* halves,
                     Sample* dst, const MotionRecord& m, int32_t x8, int32_t y8, int32_t wide, int32_t h8) {
  const auto& k = Path<Sample>::Kernels(c);
  const int32_t stride = c.lumaStride << (c.fieldFlag ? 1 : 0);
  const int32_t x = c.lumaX + 8 * x8 + (m.mvX >> 2);
  const int32_t y = c.lumaRow + 8 * y8 + (m.mvY >> 2);
  const int fx = m.mvX & 3, fy = m.mvY & 3;
  const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride + x;
  Sample* out = dst + 8 * y8 * 16 + 8 * x8;
  const int32_t rows = 8 * h8;
  const StoredSources<Sample> from = StoredSourcesOf(plane, halves, at, stride, fx, fy);
  if (from.b != nullptr) {
    (wide == 2 ? k.AverageW16 : k.AverageW8)(out, from.a, from.b, 16, stride, rows);
    return;
  }
  if (from.a != nullptr) {
    // Both columns of a 16-wide block in one copy.
    (wide == 2 ? k.CopyW16 : k.CopyW8)(out, from.a, 16, stride, rows);
    return;
  }
  constexpr int kClass[4] = {0, 1, 2, 1};
  const auto kernel = k.McLumaW8At(3 * kClass[fy] + kClass[fx]);
  alignas(64) unsigned char scratch[Path<Sample>::kScratch];
  const Sample* src = plane + at;
  for (int half = 0; half < (wide == 2 ? 2 : 1); ++half) {
    kernel(out + 8 * half, src + 8 * half, scratch, rows, stride, fx == 3, fy == 3);
  }
}

// The kept planes of a partition's reference where they cover it.
template <typename Sample>
const Sample* const* PartitionHalves(const MotionCompensationContext& c, const PictureRecord& ref,
                                     const MotionRecord& m, int32_t x8, int32_t y8, int32_t wide,
                                     int32_t h8) {
  const int32_t x = c.lumaX + 8 * x8 + (m.mvX >> 2);
  const int32_t y = c.lumaRow + 8 * y8 + (m.mvY >> 2);
  return KeptHalfSamples<Sample>(c, ref, x, y, 8 * wide, 8 * h8);
}

template <typename Sample>
void Partition(const MotionCompensationContext& c, Sample* dst, const MotionRecord& m, int32_t list,
               int32_t x8, int32_t y8, int32_t wide, int32_t h8) {
  const PictureRecord& ref = *c.refLists[list][m.refIdx];
  PredictLumaLike(c, Path<Sample>::Luma(ref), PartitionHalves<Sample>(c, ref, m, x8, y8, wide, h8), dst, m,
                  x8, y8, wide, h8);
}

// The one block of stored samples that a partition's prediction is, or null.
template <typename Sample>
const Sample* StoredBlock(const MotionCompensationContext& c, const MotionRecord& m, int32_t list, int32_t x8,
                          int32_t y8, int32_t wide, int32_t h8) {
  const PictureRecord& ref = *c.refLists[list][m.refIdx];
  const int32_t stride = c.lumaStride << (c.fieldFlag ? 1 : 0);
  const ptrdiff_t at =
      static_cast<ptrdiff_t>(c.lumaRow + 8 * y8 + (m.mvY >> 2)) * stride + c.lumaX + 8 * x8 + (m.mvX >> 2);
  const StoredSources<Sample> from =
      StoredSourcesOf(Path<Sample>::Luma(ref), PartitionHalves<Sample>(c, ref, m, x8, y8, wide, h8), at,
                      stride, m.mvX & 3, m.mvY & 3);
  return from.b == nullptr ? from.a : nullptr;
}

struct Block {
  int32_t x8, y8, w8, h8;
};

// The blocks a candidate whose motion is not uniform over the macroblock is compensated in. A block
// without motion in either list (a quadrant outside a partition measured alone) is left out: it has no
// prediction.
int32_t PartitionBlocks(const MotionRecord (&motion)[2][4], int32_t partitionMode, bool quadrantBlocks,
                        Block (&out)[4]) {
  int32_t count = 0;
  const auto add = [&](Block block) {
    const int q = block.x8 + 2 * block.y8;
    if (motion[0][q].refIdx >= 0 || motion[1][q].refIdx >= 0) out[count++] = block;
  };
  if (!quadrantBlocks && partitionMode == 1) {
    add({0, 0, 2, 1});
    add({0, 1, 2, 1});
  } else if (!quadrantBlocks && partitionMode == 2) {
    add({0, 0, 1, 2});
    add({1, 0, 1, 2});
  } else {
    for (int q = 0; q < 4; ++q) add({q & 1, q >> 1, 1, 1});
  }
  return count;
}

template <typename Sample>
void Bi(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4], Sample* dst[2]) {
  const auto& k = Path<Sample>::Kernels(c);
  // One block, inlined twice so that the whole macroblock's block is a constant.
  const auto predict = [&](const Block& block) __attribute__((always_inline)) {
    const int q = block.x8 + 2 * block.y8;
    const MotionRecord& m0 = motion[0][q];
    const MotionRecord& m1 = motion[1][q];
    const bool use0 = m0.refIdx >= 0, use1 = m1.refIdx >= 0;
    const int32_t offset = 8 * block.y8 * 16 + 8 * block.x8;
    Sample* out = dst[0] + offset;
    const int32_t rows = 8 * block.h8;
    const bool wide = block.w8 == 2;
    const Weight w0 = WeightOf(c, 0, m0.refIdx, 0), w1 = WeightOf(c, 1, m1.refIdx, 0);
    if (use0 && use1 && w0.plain && w1.plain) {
      // Two predictions that are stored samples are averaged where they lie.
      const Sample* s0 = StoredBlock<Sample>(c, m0, 0, block.x8, block.y8, block.w8, block.h8);
      const Sample* s1 = s0 ? StoredBlock<Sample>(c, m1, 1, block.x8, block.y8, block.w8, block.h8) : nullptr;
      if (s1 != nullptr) {
        (wide ? k.AverageW16 : k.AverageW8)(out, s0, s1, 16, c.lumaStride << (c.fieldFlag ? 1 : 0), rows);
        return;
      }
    }
    if (use0) Partition(c, dst[0], m0, 0, block.x8, block.y8, block.w8, block.h8);
    if (use1) Partition(c, use0 ? dst[1] : dst[0], m1, 1, block.x8, block.y8, block.w8, block.h8);
    if (use0 && use1) {
      if (w0.plain && w1.plain) {
        (wide ? k.AverageW16 : k.AverageW8)(out, out, dst[1] + offset, 16, 16, rows);
      } else {
        (wide ? k.WeightBiW16 : k.WeightBiW8)(out, out, dst[1] + offset, rows, 16, w0.weight, w0.offset,
                                              w1.weight, w1.offset, 32, 6);
      }
    } else {
      const Weight w = use0 ? w0 : w1;
      if (!w.plain) (wide ? k.WeightUniW16 : k.WeightUniW8)(out, rows, 16, w.weight, w.offset, 16, 5);
    }
  };
  if (UniformMotion(motion)) {
    predict(Block{0, 0, 2, 2});
    return;
  }
  Block blocks[4];
  const int32_t count = PartitionBlocks(motion, 3, true, blocks);
  for (int32_t b = 0; b < count; ++b) predict(blocks[b]);
}

// Where the 4:2:0 or 4:2:2 chroma of one block lies in a reference (clause 8.4.2.2.2): the offset of
// its first sample in either chroma plane and the eighth-sample fractions.
struct ChromaSource {
  ptrdiff_t offset;
  int32_t dx, dy;
};

template <int kFormat>
ChromaSource ChromaSourceOf(const MotionCompensationContext& c, const PictureRecord& ref,
                            const MotionRecord& m, const Block& block, int32_t stride) {
  const int32_t xEighths = 4 * (c.lumaX + 8 * block.x8) + m.mvX;
  int32_t row, dy;
  if (kFormat == 1) {
    // A field predicted from the field of the other parity moves by a quarter chroma row (Table 8-10).
    const int32_t refParity = ref.IsBottomField() ? 2 : 0;
    const int32_t yEighths = 4 * (c.lumaRow + 8 * block.y8) + m.mvY + c.fieldParity - refParity;
    row = yEighths >> 3;
    dy = yEighths & 7;
  } else {
    const int32_t yQuarters = 4 * (c.lumaRow + 8 * block.y8) + m.mvY;
    row = yQuarters >> 2;
    dy = (2 * yQuarters) & 6;
  }
  return {static_cast<ptrdiff_t>(row) * stride + (xEighths >> 3), xEighths & 7, dy};
}

// The chroma of one block from its motion in either list, m[0] and m[1] (clause 8.4.2.2.2), weighted as
// 8.4.2.3 weights it.
template <typename Sample, int kFormat>
__attribute__((always_inline)) inline void ChromaBlock(const MotionCompensationContext& c,
                                                       const MotionRecord& m0, const MotionRecord& m1,
                                                       const Block& block, Sample* chroma[2][2]) {
  const auto& k = Path<Sample>::Kernels(c);
  constexpr int kWidth = kFormat == 3 ? 16 : 8;
  constexpr int kRowsPer8 = kFormat == 1 ? 4 : 8;  // chroma rows per 8 luma rows
  const int32_t stride = c.chromaStride << (c.fieldFlag ? 1 : 0);
  // Without explicit weights every prediction is plain: one list's as interpolated, two lists' averaged.
  const bool weighted = c.weights[0] != nullptr || c.weights[1] != nullptr;
  const MotionRecord* const lists[2] = {&m0, &m1};
  const int32_t blockX = block.x8 * (kWidth / 2);
  const int32_t offset = block.y8 * kRowsPer8 * kWidth + blockX;
  const int32_t rows = kRowsPer8 * block.h8;
  const bool wide = block.w8 == 2;
  int slot = 0;
  int32_t usedRef[2] = {-1, -1};
  for (int list = 0; list < 2; ++list) {
    const MotionRecord& m = *lists[list];
    if (m.refIdx < 0) continue;
    usedRef[slot] = list;
    const PictureRecord& ref = *c.refLists[list][m.refIdx];
    if constexpr (kFormat == 3) {
      // 4:4:4 chroma is interpolated like luma, in blocks of stride 16.
      for (int component = 0; component < 2; ++component)
        PredictLumaLike<Sample>(c, Path<Sample>::Chroma(ref, component), nullptr, chroma[slot][component], m,
                                block.x8, block.y8, block.w8, block.h8);
    } else {
      const ChromaSource at = ChromaSourceOf<kFormat>(c, ref, m, block, stride);
      const auto kernel = wide ? k.McChromaW8 : k.McChromaW4;
      for (int component = 0; component < 2; ++component)
        kernel(chroma[slot][component] + offset, Path<Sample>::Chroma(ref, component) + at.offset, rows,
               stride, at.dx, at.dy);
    }
    ++slot;
  }
  if (slot == 0 || (slot == 1 && !weighted)) return;
  const auto average =
      kWidth == 16 ? (wide ? k.AverageW16 : k.AverageW8) : (wide ? k.AverageW8 : k.AverageW4);
  if (!weighted) {
    for (int component = 0; component < 2; ++component) {
      Sample* out = chroma[0][component] + offset;
      average(out, out, chroma[1][component] + offset, kWidth, kWidth, rows);
    }
    return;
  }
  for (int component = 0; component < 2; ++component) {
    Sample* out = chroma[0][component] + offset;
    const auto weightBi =
        kWidth == 16 ? (wide ? k.WeightBiW16 : k.WeightBiW8) : (wide ? k.WeightBiW8 : k.WeightBiW4);
    const auto weightUni =
        kWidth == 16 ? (wide ? k.WeightUniW16 : k.WeightUniW8) : (wide ? k.WeightUniW8 : k.WeightUniW4);
    // 4:4:4 weights its chroma with the chroma denominator 0 like the other formats.
    if (slot == 2) {
      const Weight w0 = WeightOf(c, 0, m0.refIdx, component + 1);
      const Weight w1 = WeightOf(c, 1, m1.refIdx, component + 1);
      if (w0.plain && w1.plain) {
        average(out, out, chroma[1][component] + offset, kWidth, kWidth, rows);
      } else {
        weightBi(out, out, chroma[1][component] + offset, rows, kWidth, w0.weight, w0.offset, w1.weight,
                 w1.offset, 1, 1);
      }
    } else {
      const int list = usedRef[0];
      const Weight w = WeightOf(c, list, lists[list]->refIdx, component + 1);
      if (!w.plain) weightUni(out, rows, kWidth, w.weight, w.offset, 0, 0);
    }
  }
}

template <typename Sample, int kFormat>
void Chroma(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4], int32_t partitionMode,
            int32_t quadrantBlocks, Sample* chroma[2][2]) {
  // One block, inlined for each so that its position and size are constants.
  const auto compensate = [&](const Block& block) __attribute__((always_inline)) {
    const int q = block.x8 + 2 * block.y8;
    ChromaBlock<Sample, kFormat>(c, motion[0][q], motion[1][q], block, chroma);
  };
  if (UniformMotion(motion)) {
    compensate(Block{0, 0, 2, 2});
    return;
  }
  // The halves of a 16x8 or 8x16 partitioning are constants too; a half or quadrant without motion
  // (outside a partition measured alone) has no prediction.
  const auto moves = [&](int q) { return motion[0][q].refIdx >= 0 || motion[1][q].refIdx >= 0; };
  if (!quadrantBlocks && partitionMode == 1) {
    if (moves(0)) compensate(Block{0, 0, 2, 1});
    if (moves(2)) compensate(Block{0, 1, 2, 1});
    return;
  }
  if (!quadrantBlocks && partitionMode == 2) {
    if (moves(0)) compensate(Block{0, 0, 1, 2});
    if (moves(1)) compensate(Block{1, 0, 1, 2});
    return;
  }
  for (int q = 0; q < 4; ++q)
    if (moves(q)) compensate(Block{q & 1, q >> 1, 1, 1});
}

// The chroma of a partition alone: the block of w8 x h8 quadrants at (x8, y8) with its motion in either
// list, as the whole candidate's compensation makes it.
template <typename Sample, int kFormat>
void ChromaPartition(const MotionCompensationContext& c, const MotionRecord& m0, const MotionRecord& m1,
                     int32_t x8, int32_t y8, int32_t w8, int32_t h8, Sample* chroma[2][2]) {
  if (w8 == 2 && h8 == 2)
    ChromaBlock<Sample, kFormat>(c, m0, m1, Block{0, 0, 2, 2}, chroma);
  else if (w8 == 2)
    ChromaBlock<Sample, kFormat>(c, m0, m1, Block{0, y8, 2, 1}, chroma);
  else if (h8 == 2)
    ChromaBlock<Sample, kFormat>(c, m0, m1, Block{x8, 0, 1, 2}, chroma);
  else
    ChromaBlock<Sample, kFormat>(c, m0, m1, Block{x8, y8, 1, 1}, chroma);
}

}  // namespace

bool UniformMotion(const MotionRecord (&motion)[2][4]) {
  for (const auto& list : motion) {
    for (int q = 1; q < 4; ++q) {
      if (list[q].refIdx != list[0].refIdx) return false;
      if (list[0].refIdx >= 0 && (list[q].mvX != list[0].mvX || list[q].mvY != list[0].mvY)) return false;
    }
  }
  return true;
}

void MotionCompensatePartition(const MotionCompensationContext& c, uint8_t* dst, const MotionRecord& motion,
                               int32_t list, int32_t x8, int32_t y8, int32_t wide, int32_t h8) {
  Partition(c, dst, motion, list, x8, y8, wide, h8);
}
void MotionCompensatePartitionHigh(const MotionCompensationContext& c, uint16_t* dst,
                                   const MotionRecord& motion, int32_t list, int32_t x8, int32_t y8,
                                   int32_t wide, int32_t h8) {
  Partition(c, dst, motion, list, x8, y8, wide, h8);
}
void MotionCompensateBi(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                        uint8_t* dst[2]) {
  Bi(c, motion, dst);
}
void MotionCompensateBiHigh(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                            uint16_t* dst[2]) {
  Bi(c, motion, dst);
}
void MotionCompensateChroma420(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                               int32_t partitionMode, int32_t quadrantBlocks, uint8_t* chroma[2][2]) {
  Chroma<uint8_t, 1>(c, motion, partitionMode, quadrantBlocks, chroma);
}
void MotionCompensateChroma422(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                               int32_t partitionMode, int32_t quadrantBlocks, uint8_t* chroma[2][2]) {
  Chroma<uint8_t, 2>(c, motion, partitionMode, quadrantBlocks, chroma);
}
void MotionCompensateChroma444(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                               int32_t partitionMode, int32_t quadrantBlocks, uint8_t* chroma[2][2]) {
  Chroma<uint8_t, 3>(c, motion, partitionMode, quadrantBlocks, chroma);
}
void MotionCompensateChroma420High(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                                   int32_t partitionMode, int32_t quadrantBlocks, uint16_t* chroma[2][2]) {
  Chroma<uint16_t, 1>(c, motion, partitionMode, quadrantBlocks, chroma);
}
void MotionCompensateChroma422High(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                                   int32_t partitionMode, int32_t quadrantBlocks, uint16_t* chroma[2][2]) {
  Chroma<uint16_t, 2>(c, motion, partitionMode, quadrantBlocks, chroma);
}
void MotionCompensateChroma444High(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                                   int32_t partitionMode, int32_t quadrantBlocks, uint16_t* chroma[2][2]) {
  Chroma<uint16_t, 3>(c, motion, partitionMode, quadrantBlocks, chroma);
}

void MotionCompensateChromaPartition(const MotionCompensationContext& c, int32_t chromaFormat,
                                     const MotionRecord& m0, const MotionRecord& m1, int32_t x8, int32_t y8,
                                     int32_t w8, int32_t h8, uint8_t* chroma[2][2]) {
  (chromaFormat == 1 ? ChromaPartition<uint8_t, 1> : ChromaPartition<uint8_t, 2>)(c, m0, m1, x8, y8, w8, h8,
                                                                                  chroma);
}
void MotionCompensateChromaPartition(const MotionCompensationContext& c, int32_t chromaFormat,
                                     const MotionRecord& m0, const MotionRecord& m1, int32_t x8, int32_t y8,
                                     int32_t w8, int32_t h8, uint16_t* chroma[2][2]) {
  (chromaFormat == 1 ? ChromaPartition<uint16_t, 1> : ChromaPartition<uint16_t, 2>)(c, m0, m1, x8, y8, w8, h8,
                                                                                    chroma);
}

}  // namespace tvh
