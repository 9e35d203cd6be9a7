// The sub-sample refinement's kernel set: every kernel, at every CPU level the processor allows and
// at both sample sizes, gives its reference kernel's total and part sums, each part the SATD of that
// part alone; and each set installs exactly the kernels that its name list holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "dispatch/cross_ring.h"
#include "dispatch/dispatcher.h"
#include "dispatch/kernel_names.h"
#include "dispatch/subpel_kernels.h"
#include "platform/cpu_features.h"
#include "test_buffers.h"

namespace tvh::dispatch::testing {
namespace {

// The word is initialised before detection fills it in. Only its flags are returned, as the bit
// set that SubPelKernels::Init takes beside a CPU level.
uint32_t DetectedFeatures() {
  CpuFeatures word;
  cpu_features_init(&word);
  cpu_features_detect(&word, 0xffffffffu);
  return word.flags;
}

// Picks the table by sample size, one byte for k8 and anything wider for k16. The two tables have
// different types, so the choice must be made with if constexpr: an ordinary if would leave a
// return that does not compile. The reference points into the argument, which must outlive it.
template <typename P>
const SubPelKernelSet<P>& SetOf(const SubPelKernels& k) {
  if constexpr (sizeof(P) == 1) {
    return k.k8;
  } else {
    return k.k16;
  }
}

// One kernel: its block, rows `stride` samples apart, and the parts whose sums it returns in raster
// order.
template <typename P>
struct Shape {
  const char* name;
  // A pointer to the table's member, not to a function, so that one row of the list can be applied
  // to the set under test and to the reference set alike.
  typename SubPelKernelSet<P>::SatdPartsFn SubPelKernelSet<P>::*kernel;
  // CheckSet tells only part widths 8 and 4 apart and takes every width but 8 as 4. The stride is
  // the source's; the second block's stride is passed at the call.
  int width, height, partWidth, partHeight, stride;
};

// The rows are expanded from the kernel list itself, so a kernel added to that list is tested here
// without another edit. The macro's parameters must stay in the order of Shape's fields, because
// the initialisers are positional.
template <typename P>
constexpr Shape<P> kShapes[] = {
#define TV_SUBPEL_SHAPE(name, w, h, pw, ph, stride) {#name, &SubPelKernelSet<P>::name, w, h, pw, ph, stride},
    TV_SUBPEL_KERNELS(TV_SUBPEL_SHAPE)
#undef TV_SUBPEL_SHAPE
};

// The general block kernels serve as a yardstick from outside the sub-sample set. Measuring each
// part with them checks the reference set as well; otherwise an error shared by the reference and
// a faster kernel would pass.
template <typename P>
const KernelSlots<P>& PlainKernels() {
  if constexpr (sizeof(P) == 1) {
    return ReferenceSIMDDispatcher();
  } else {
    return ReferenceSIMDDispatcher16();
  }
}

// Buffers end at the block's last sample. Each part equals the SATD of that part alone, the total their
// sum, and every SATD is at least the SAD of the same samples (the refinement skips candidates by it).
template <typename P>
void CheckSet(const SubPelKernels& got, const SubPelKernels& want, int maxSample, const std::string& where) {
  const KernelSlots<P>& plain = PlainKernels<P>();
  // The seed is fixed and the generator is made anew in each call, so every level is tested on the
  // same samples and a failure can be repeated.
  std::mt19937 rng(321);
  for (const Shape<P>& shape : kShapes<P>) {
    // A block of 16x8 with parts of 8x8 has 2 columns and 2 * 1 = 2 parts. The part arrays below
    // hold four, so no shape in the list may have more.
    const int columns = shape.width / shape.partWidth;
    const int count = columns * (shape.height / shape.partHeight);
    // With seven fills this makes 14 rounds, each fill coming twice. Since 7 is not a multiple of
    // 3, the second time meets another stride: round 0 uses the source's stride and round 7 the
    // packed width.
    for (int i = 0; i < 2 * static_cast<int>(std::size(kFills)); ++i) {
      // b's rows apart as the source's, as a plane's, or packed at the block's width.
      const int strideB = i % 3 == 0 ? shape.stride : (i % 3 == 1 ? shape.width : 40 + 8 * i);
      // The last index is that of the block's last sample. A block of 8x8 packed at stride 8 ends
      // at 7 * 8 + 7 = 63, so the buffer has 64 samples and a read of a 65th falls outside the
      // allocation.
      Region<P> a(0, (shape.height - 1) * shape.stride + shape.width - 1);
      Region<P> b(0, (shape.height - 1) * strideB + shape.width - 1);
      FillRegion(a, kFills[i % std::size(kFills)], maxSample, rng);
      // The shift by three keeps both blocks from holding the same constant. In round 1, for
      // instance, an all-zero source meets samples that are each 0 or the maximum, so differences
      // reach the full range.
      FillRegion(b, kFills[(i + 3) % std::size(kFills)], maxSample, rng);
      // The presets differ between the two arrays, so a part that neither kernel writes still
      // fails the comparison: 1 against 5 for the first part.
      uint32_t partsGot[4] = {1, 2, 3, 4}, partsWant[4] = {5, 6, 7, 8};
      // The parentheses are needed because a call binds tighter than the member pointer operator.
      // The reference's own total is dropped here: the tested total is held against the sum of its
      // parts, and those parts against the reference's.
      const uint32_t total = (SetOf<P>(got).*shape.kernel)(a.origin(), b.origin(), strideB, partsGot);
      (SetOf<P>(want).*shape.kernel)(a.origin(), b.origin(), strideB, partsWant);
      uint32_t sum = 0;
      for (int q = 0; q < count; ++q) {
        // Turns the raster index into a sample position. With two columns of 8x8 parts, part 3
        // lies at row 8, column 8.
        const int row = (q / columns) * shape.partHeight, column = (q % columns) * shape.partWidth;
        const P* pa = a.origin() + row * shape.stride + column;
        const P* pb = b.origin() + row * strideB + column;
        const auto satd = shape.partWidth == 8 ? plain.SatdW8 : plain.SatdW4;
        const auto sad = shape.partWidth == 8 ? plain.SadW8 : plain.SadW4;
        // The part is measured as a block of its own inside the larger one, so both blocks keep
        // their full strides and only the height shrinks to the part's.
        const uint32_t alone = satd(pa, pb, shape.stride, strideB, shape.partHeight);
        EXPECT_EQ(partsWant[q], alone) << shape.name << " reference part " << q;
        EXPECT_GE(alone, sad(pa, pb, shape.stride, strideB, shape.partHeight))
            << shape.name << " SATD below SAD, fill " << i;
        EXPECT_EQ(partsGot[q], partsWant[q]) << where << shape.name << " part " << q << " fill " << i;
        sum += partsGot[q];
      }
      EXPECT_EQ(total, sum) << where << shape.name << " total";
    }
  }
}

// The averaged luma kernels: each gives its reference's parts and total, and the reference gives what the
// plain kernel of the shape measures on the rounded average formed in a buffer. Both blocks lie in one
// plane that ends at the last sample the second reads.
template <typename P>
void CheckAveraged(const SubPelKernels& got, const SubPelKernels& want, int maxSample,
                   const std::string& where) {
  // There is no stride field because the source rows of these kernels lie 16 samples apart
  // whatever the width. The average formed below is stored the same way.
  struct Averaged {
    const char* name;
    typename SubPelKernelSet<P>::SatdAveragedFn SubPelKernelSet<P>::*kernel;
    int width, height, partWidth, partHeight;
  };
  static constexpr Averaged kAveraged[] = {
#define TV_SUBPEL_AVERAGED_ENTRY(name, w, h, pw, ph) {#name, &SubPelKernelSet<P>::name, w, h, pw, ph},
      TV_SUBPEL_AVERAGED_KERNELS(TV_SUBPEL_AVERAGED_ENTRY)
#undef TV_SUBPEL_AVERAGED_ENTRY
  };
  std::mt19937 rng(57);
  for (const Averaged& shape : kAveraged) {
    // LumaParts is looked up by the block's size in units of eight, so 16x8 asks for (2, 1), while
    // the 8x8 shape takes SatdQuadrant8x8. The chosen kernel must split the block into the same
    // parts in the same order, as the results are compared index by index.
    const typename SubPelKernelSet<P>::SatdPartsFn plain =
        shape.width == 8 && shape.height == 8 ? SetOf<P>(want).SatdQuadrant8x8
                                              : SetOf<P>(want).LumaParts(shape.width / 8, shape.height / 8);
    for (int i = 0; i < 2 * static_cast<int>(std::size(kFills)); ++i) {
      // Odd rounds use a stride of 128. Even ones use an uneven stride, such as 13 for width 8 in
      // round 0, so that successive rows begin at changing alignments.
      const int strideB = i % 2 ? 128 : shape.width + 5 + i;
      Region<P> a(0, 16 * (shape.height - 1) + shape.width - 1);
      // The second block starts at row 3, column 1, so its last sample is at (3 + height - 1) *
      // strideB + 1 + width - 1. That equals (height + 2) * strideB + width, the upper bound given
      // here.
      Region<P> plane(0, (shape.height + 2) * strideB + shape.width - 1 + 1);
      FillRegion(a, kFills[i % std::size(kFills)], maxSample, rng);
      FillRegion(plane, kFills[(i + 2) % std::size(kFills)], maxSample, rng);
      // The first block starts at row 0, 1 or 2. Its last row is thus at least one row above the
      // second block's, and it stays inside the plane.
      const P* b = plane.origin() + static_cast<int>(rng() % 3) * strideB;
      const P* c = plane.origin() + 3 * strideB + 1;  // its last row ends at the plane's last sample
      P average[16 * 16];
      // The sum is formed in int, so two samples of 255 give 511 before the shift and do not wrap.
      // The added 1 rounds halves up: 1 and 2 average to 2.
      for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x)
          average[16 * y + x] = static_cast<P>((b[y * strideB + x] + c[y * strideB + x] + 1) >> 1);
      uint32_t partsGot[4] = {1, 2, 3, 4}, partsWant[4] = {5, 6, 7, 8}, partsPlain[4] = {9, 10, 11, 12};
      const uint32_t total = (SetOf<P>(got).*shape.kernel)(a.origin(), b, c, strideB, partsGot);
      const uint32_t totalWant = (SetOf<P>(want).*shape.kernel)(a.origin(), b, c, strideB, partsWant);
      // Ties the averaged reference to a kernel that knows nothing of averaging. The faster
      // kernels then need to match only the reference.
      EXPECT_EQ(totalWant, plain(a.origin(), average, 16, partsPlain)) << shape.name << " reference";
      EXPECT_EQ(total, totalWant) << where << shape.name << " total, fill " << i;
      const int count = (shape.width / shape.partWidth) * (shape.height / shape.partHeight);
      for (int q = 0; q < count; ++q) {
        EXPECT_EQ(partsWant[q], partsPlain[q]) << shape.name << " reference part " << q;
        EXPECT_EQ(partsGot[q], partsWant[q]) << where << shape.name << " part " << q << " fill " << i;
      }
    }
  }
}

// A ring's source block, 8 or 16 rows by the fill's parity, and sixteen candidate blocks in a plane:
// the first ends at the plane's last sample; the others lie anywhere in it.
template <typename P>
struct RingCase {
  // The order of the random draws is part of the test data: the stride first, then both fills,
  // then the positions. The stride is at least width + 3, so a candidate that starts at column 3
  // still ends within its row.
  RingCase(int width, int fill, int maxSample, std::mt19937& rng)
      : rows(fill % 2 ? 16 : 8),
        refStride(width + 3 + static_cast<int>(rng() % 60)),
        src(0, 16 * (rows - 1) + width - 1),
        plane(0, (rows + 5) * refStride + width + 2) {
    FillRegion(src, kFills[fill % std::size(kFills)], maxSample, rng);
    FillRegion(plane, kFills[(fill + 2) % std::size(kFills)], maxSample, rng);
    // Six rows more than a block needs, so a candidate may start at any of the rows 0 to 6.
    const int planeRows = rows + 6;
    for (int k = 0; k < 16; ++k) {
      // Candidate 0 is pinned to row 6, column 3. Its last sample is at (rows + 5) * refStride +
      // width + 2, exactly the plane's last, so a kernel that reads too far leaves the allocation.
      const int row = k == 0 ? planeRows - rows : static_cast<int>(rng() % (planeRows - rows + 1));
      const int column = k == 0 ? 3 : static_cast<int>(rng() % 4);
      refs[k] = plane.origin() + row * refStride + column;
    }
  }
  // Members are initialised in the order of declaration, and both buffers are sized from rows and
  // refStride. These two must therefore stay above src and plane.
  const int rows;
  const int refStride;
  Region<P> src;
  Region<P> plane;
  // The pointers lead into this object's own plane. Region cannot be copied, so neither can this
  // struct, and the pointers cannot outlive a move of the samples.
  const P* refs[16];
};

// The ring kernels: each candidate's SAD equals the plain or two-reference SAD of its block, with
// candidates anywhere in a plane that ends at the last sample the last candidate reads.
template <typename P>
void CheckRings(const SubPelKernels& got, const SubPelKernels& want, int maxSample,
                const std::string& where) {
  struct Ring {
    const char* name;
    typename SubPelKernelSet<P>::SadRingFn SubPelKernelSet<P>::*kernel;
    int width;
    // When set, a candidate is the rounded average of two blocks; when clear, it is one block, and
    // only the first eight of the sixteen pointers matter.
    bool averaged;
    RingShare share;  // refs the blocks of a ring that shares them
  };
  // The table joins two lists whose third macro argument differs in meaning: the averaged flag in
  // the first, the way of sharing in the second. That is why the entry macro is undefined and
  // defined again between them. Rings that share blocks are averaged in every case.
  static constexpr Ring kRings[] = {
#define TV_SUBPEL_RING_ENTRY(name, width, averaged) \
  {#name, &SubPelKernelSet<P>::name, width, averaged, RingShare::kNone},
      TV_SUBPEL_RING_KERNELS(TV_SUBPEL_RING_ENTRY)
#undef TV_SUBPEL_RING_ENTRY
#define TV_SUBPEL_RING_ENTRY(name, width, share) \
  {#name, &SubPelKernelSet<P>::name, width, true, RingShare::share},
          TV_SUBPEL_RING_CROSS_KERNELS(TV_SUBPEL_RING_ENTRY)
#undef TV_SUBPEL_RING_ENTRY
  };
  const KernelSlots<P>& plain = PlainKernels<P>();
  std::mt19937 rng(99);
  for (const Ring& ring : kRings) {
    for (int i = 0; i < 2 * static_cast<int>(std::size(kFills)); ++i) {
      // Seven fills and a height that follows the round's parity give each fill both heights: fill
      // 0 comes with 8 rows in round 0 and with 16 rows in round 7.
      const RingCase<P> ringCase(ring.width, i, maxSample, rng);
      const int rows = ringCase.rows;
      const int refStride = ringCase.refStride;
      const Region<P>& src = ringCase.src;
      const P* const* refs = ringCase.refs;
      uint32_t sadsGot[8], sadsWant[8];
      (SetOf<P>(got).*ring.kernel)(src.origin(), refs, refStride, rows, sadsGot);
      (SetOf<P>(want).*ring.kernel)(src.origin(), refs, refStride, rows, sadsWant);
      for (int c = 0; c < 8; ++c) {
        // Without sharing, candidate c averages blocks 2c and 2c + 1, so candidate 7 takes blocks
        // 14 and 15. With sharing, SharedPair names the two blocks, and the test uses the same
        // mapping that the kernels must follow.
        const P* first = ring.share != RingShare::kNone ? refs[SharedPair(ring.share, c, 0)] : refs[2 * c];
        const P* second =
            ring.share != RingShare::kNone ? refs[SharedPair(ring.share, c, 1)] : refs[2 * c + 1];
        // A ring of single blocks ignores the pair above and reads block c. The source stride is
        // 16 at both widths, as RingCase laid the samples out.
        const uint32_t alone = ring.averaged ? (ring.width == 16 ? plain.SadBiW16 : plain.SadBiW8)(
                                                   src.origin(), first, second, 16, refStride, rows)
                                             : (ring.width == 16 ? plain.SadW16 : plain.SadW8)(
                                                   src.origin(), refs[c], 16, refStride, rows);
        EXPECT_EQ(sadsWant[c], alone) << ring.name << " reference candidate " << c;
        EXPECT_EQ(sadsGot[c], sadsWant[c]) << where << ring.name << " candidate " << c << " fill " << i;
      }
    }
  }
}

// The ring kernels that keep the parts apart: each candidate's quadrant SAD equals the plain or
// two-reference SAD of that quadrant alone.
template <typename P>
void CheckRingParts(const SubPelKernels& got, const SubPelKernels& want, int maxSample,
                    const std::string& where) {
  struct Ring {
    const char* name;
    // This signature writes one row of four part sums for each of the eight candidates, where
    // SadRingFn writes one sum for each.
    typename SubPelKernelSet<P>::SadRingPartsFn SubPelKernelSet<P>::*kernel;
    int width;
    bool averaged;
    RingShare share;  // refs the blocks of a ring that shares them
  };
  static constexpr Ring kRings[] = {
#define TV_SUBPEL_RING_ENTRY(name, width, averaged) \
  {#name, &SubPelKernelSet<P>::name, width, averaged, RingShare::kNone},
      TV_SUBPEL_RING_PART_KERNELS(TV_SUBPEL_RING_ENTRY)
#undef TV_SUBPEL_RING_ENTRY
#define TV_SUBPEL_RING_ENTRY(name, width, share) \
  {#name, &SubPelKernelSet<P>::name, width, true, RingShare::share},
          TV_SUBPEL_RING_PART_CROSS_KERNELS(TV_SUBPEL_RING_ENTRY)
#undef TV_SUBPEL_RING_ENTRY
  };
  const KernelSlots<P>& plain = PlainKernels<P>();
  std::mt19937 rng(77);
  for (const Ring& ring : kRings) {
    for (int i = 0; i < 2 * static_cast<int>(std::size(kFills)); ++i) {
      const RingCase<P> ringCase(ring.width, i, maxSample, rng);
      const int rows = ringCase.rows;
      const int refStride = ringCase.refStride;
      const Region<P>& src = ringCase.src;
      const P* const* refs = ringCase.refs;
      uint32_t partsGot[8][4], partsWant[8][4];
      (SetOf<P>(got).*ring.kernel)(src.origin(), refs, refStride, rows, partsGot);
      (SetOf<P>(want).*ring.kernel)(src.origin(), refs, refStride, rows, partsWant);
      const int columns = ring.width / 8;
      for (int c = 0; c < 8; ++c) {
        // The product is taken before the division: width 16 with 16 rows gives 2 * 16 / 8 = 4
        // parts, and width 8 with 8 rows gives 1. Entries beyond that count are not set
        // beforehand, so they must not be compared.
        for (int q = 0; q < columns * rows / 8; ++q) {
          // The offset of quadrant q within a candidate. One offset serves both blocks of a pair
          // because they lie in the same plane and share its stride.
          const int at = (q / columns) * 8 * refStride + (q % columns) * 8;
          // The source needs its own offset: eight rows of 16 samples make 128, so quadrant 3 of a
          // 16x16 block starts at 128 + 8 = 136.
          const P* s = src.origin() + (q / columns) * 128 + (q % columns) * 8;
          const P* first = ring.share != RingShare::kNone ? refs[SharedPair(ring.share, c, 0)] : refs[2 * c];
          const P* second =
              ring.share != RingShare::kNone ? refs[SharedPair(ring.share, c, 1)] : refs[2 * c + 1];
          const uint32_t alone = ring.averaged ? plain.SadBiW8(s, first + at, second + at, 16, refStride, 8)
                                               : plain.SadW8(s, refs[c] + at, 16, refStride, 8);
          EXPECT_EQ(partsWant[c][q], alone) << ring.name << " reference candidate " << c << " part " << q;
          EXPECT_EQ(partsGot[c][q], partsWant[c][q])
              << where << ring.name << " candidate " << c << " part " << q << " fill " << i;
        }
      }
    }
  }
}

// The interpolating chroma kernels: each tile's sum equals the SATD of that tile of the plain
// interpolation kernel's prediction, at every eighth-sample fraction; the kernel of both components
// gives each component's tiles as its one-component kernel of the same shape.
template <typename P>
void CheckChroma(const SubPelKernels& got, const SubPelKernels& want, int maxSample,
                 const std::string& where) {
  struct Kernel {
    const char* name;
    typename SubPelKernelSet<P>::SatdChromaFn SubPelKernelSet<P>::*kernel;
    int width, height;
  };
  static constexpr Kernel kKernels[] = {
#define TV_SUBPEL_CHROMA_ENTRY(name, width, height) {#name, &SubPelKernelSet<P>::name, width, height},
      TV_SUBPEL_CHROMA_KERNELS(TV_SUBPEL_CHROMA_ENTRY)
#undef TV_SUBPEL_CHROMA_ENTRY
  };
  const KernelSlots<P>& plain = PlainKernels<P>();
  std::mt19937 rng(5);
  for (const Kernel& k : kKernels) {
    for (int i = 0; i < 64; ++i) {
      // The low three bits give the horizontal eighth and the next three the vertical one, so 64
      // rounds cover each pair once. Round 10 is dx 2, dy 1.
      const int dx = i & 7, dy = i >> 3;
      // At least one more than the width, because interpolation reads the column to the right of
      // the block, and that sample must belong to the same row.
      const int refStride = k.width + 1 + static_cast<int>(rng() % 40);
      Region<P> src(0, 8 * (k.height - 1) + k.width - 1);
      // The block reads one row and one column beyond itself: the plane ends at that sample.
      Region<P> ref(0, k.height * refStride + k.width);
      FillRegion(src, kFills[i % std::size(kFills)], maxSample, rng);
      FillRegion(ref, kFills[(i + 1) % std::size(kFills)], maxSample, rng);
      // A second component: its own source, and a plane of the same stride.
      Region<P> src2(0, 8 * (k.height - 1) + k.width - 1);
      Region<P> ref2(0, k.height * refStride + k.width);
      FillRegion(src2, kFills[(i + 2) % std::size(kFills)], maxSample, rng);
      FillRegion(ref2, kFills[(i + 3) % std::size(kFills)], maxSample, rng);
      // The plain kernel packs its prediction with rows 8 apart, at width 4 as well. The source
      // has the same stride, so one offset addresses a tile in both.
      P block[8 * 8];
      (k.width == 8 ? plain.McChromaW8 : plain.McChromaW4)(block, ref.origin(), k.height, refStride, dx, dy);
      uint32_t partsGot[4] = {1, 2, 3, 4}, partsWant[4] = {5, 6, 7, 8};
      const uint32_t total =
          (SetOf<P>(got).*k.kernel)(src.origin(), ref.origin(), refStride, dx, dy, partsGot);
      (SetOf<P>(want).*k.kernel)(src.origin(), ref.origin(), refStride, dx, dy, partsWant);
      // The reference one-component kernel, run on the second component alone, supplies what the
      // joint kernel must return for it.
      uint32_t secondWant[4] = {};
      const uint32_t secondTotal =
          (SetOf<P>(want).*k.kernel)(src2.origin(), ref2.origin(), refStride, dx, dy, secondWant);
      const P* sources[2] = {src.origin(), src2.origin()};
      const P* planes[2] = {ref.origin(), ref2.origin()};
      uint32_t pairGot[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
      // The joint kernel is looked up by the size in tiles of 4, so 8x8 asks for (2, 2). It
      // receives one stride and one fraction for both planes, which is why the second plane was
      // built with the stride of the first.
      const uint32_t pairTotal =
          SetOf<P>(got).CbCrSatd(k.width / 4, k.height / 4)(sources, planes, refStride, dx, dy, pairGot);
      EXPECT_EQ(pairTotal, total + secondTotal) << where << k.name << " both components' total";
      const int columns = k.width / 4;
      uint32_t sum = 0;
      for (int q = 0; q < columns * k.height / 4; ++q) {
        // Four rows of 8 samples make 32, so tile 3 of an 8x8 block starts at 32 + 4 = 36.
        const int at = (q / columns) * 32 + (q % columns) * 4;
        EXPECT_EQ(partsWant[q], plain.SatdW4(src.origin() + at, block + at, 8, 8, 4))
            << k.name << " reference tile " << q << " at " << dx << "," << dy;
        EXPECT_EQ(partsGot[q], partsWant[q]) << where << k.name << " tile " << q << " at " << dx << "," << dy;
        EXPECT_EQ(pairGot[0][q], partsWant[q])
            << where << k.name << " Cb tile " << q << " at " << dx << "," << dy;
        EXPECT_EQ(pairGot[1][q], secondWant[q])
            << where << k.name << " Cr tile " << q << " at " << dx << "," << dy;
        sum += partsGot[q];
      }
      EXPECT_EQ(total, sum) << where << k.name << " total";
    }
  }
}

// The weighted ring kernels: each candidate's SAD equals the motion search's weighted SAD of its block
// at the refinement's rounding, for weights and offsets across their range.
template <typename P>
void CheckRingWeighted(const SubPelKernels& got, const SubPelKernels& want, int maxSample,
                       const std::string& where) {
  struct Ring {
    const char* name;
    typename SubPelKernelSet<P>::SadRingWeightedFn SubPelKernelSet<P>::*kernel;
    int width;
  };
  static constexpr Ring kRings[] = {
#define TV_SUBPEL_RING_ENTRY(name, width) {#name, &SubPelKernelSet<P>::name, width},
      TV_SUBPEL_RING_WEIGHTED_KERNELS(TV_SUBPEL_RING_ENTRY)
#undef TV_SUBPEL_RING_ENTRY
  };
  // Weight and offset pairs at the corners of the range, then two special cases. Weight 32 with
  // offset 0 changes nothing at this rounding: (32 * 100 + 16) >> 5 = 100. Weight 0 takes the
  // reference samples out of the result altogether.
  static constexpr int kWeights[][2] = {{-128, -128}, {127, 127}, {-128, 127}, {127, -128}, {32, 0}, {0, 5}};
  const KernelSlots<P>& plain = PlainKernels<P>();
  std::mt19937 rng(41);
  for (const Ring& ring : kRings) {
    for (int i = 0; i < 2 * static_cast<int>(std::size(kFills)); ++i) {
      const int rows = i % 2 ? 16 : 8;
      const int refStride = ring.width + 3 + static_cast<int>(rng() % 60);
      // The same layout as in RingCase, with eight blocks instead of sixteen: block 0 ends at the
      // plane's last sample and the others start within the first seven rows and four columns.
      const int planeRows = rows + 6;
      Region<P> src(0, 16 * (rows - 1) + ring.width - 1);
      Region<P> plane(0, (planeRows - 1) * refStride + ring.width + 2);
      FillRegion(src, kFills[i % std::size(kFills)], maxSample, rng);
      FillRegion(plane, kFills[(i + 2) % std::size(kFills)], maxSample, rng);
      const P* refs[8];
      for (int k = 0; k < 8; ++k) {
        const int row = k == 0 ? planeRows - rows : static_cast<int>(rng() % (planeRows - rows + 1));
        const int column = k == 0 ? 3 : static_cast<int>(rng() % 4);
        refs[k] = plane.origin() + row * refStride + column;
      }
      const bool edge = i < static_cast<int>(std::size(kWeights));
      // The first six rounds take the fixed pairs. Later ones draw from -128 to 127, and the
      // modulus of 256 covers that range exactly.
      const int weight = edge ? kWeights[i][0] : static_cast<int>(rng() % 256) - 128;
      const int offset = edge ? kWeights[i][1] : static_cast<int>(rng() % 256) - 128;
      uint32_t sadsGot[8], sadsWant[8];
      (SetOf<P>(got).*ring.kernel)(src.origin(), refs, refStride, rows, weight, offset, sadsGot);
      (SetOf<P>(want).*ring.kernel)(src.origin(), refs, refStride, rows, weight, offset, sadsWant);
      for (int c = 0; c < 8; ++c) {
        uint16_t quad[4];
        // The trailing 16 and 5 are the rounding term and the shift, 16 being half of 1 << 5. The
        // quadrant sums that the kernel may leave in quad are not compared here; only the block's
        // total is.
        const uint32_t alone = plain.SadWeightedRefAt(ring.width, rows)(src.origin(), refs[c], refStride,
                                                                        quad, weight, offset, 16, 5);
        EXPECT_EQ(sadsWant[c], alone) << ring.name << " reference candidate " << c;
        EXPECT_EQ(sadsGot[c], sadsWant[c])
            << where << ring.name << " candidate " << c << " w " << weight << " o " << offset;
      }
    }
  }
}

// The weighted ring kernels that keep the parts apart: each candidate's quadrant SAD equals the motion
// search's weighted SAD of that quadrant of its block, or of the rounded average of its two blocks; and
// the kernel that forms one candidate of the same ring gives the plain kernels' average (for a quarter
// sample) weighted by single-list weighting at the refinement's rounding.
template <typename P>
void CheckRingPartsWeighted(const SubPelKernels& got, const SubPelKernels& want, int maxSample,
                            const std::string& where) {
  struct Ring {
    const char* name;
    typename SubPelKernelSet<P>::SadRingPartsWeightedFn SubPelKernelSet<P>::*kernel;
    int width;
    bool averaged;
  };
  static constexpr Ring kRings[] = {
#define TV_SUBPEL_RING_ENTRY(name, width, averaged) {#name, &SubPelKernelSet<P>::name, width, averaged},
      TV_SUBPEL_RING_WEIGHTED_PART_KERNELS(TV_SUBPEL_RING_ENTRY)
#undef TV_SUBPEL_RING_ENTRY
  };
  static constexpr int kWeights[][2] = {{-128, -128}, {127, 127}, {-128, 127}, {127, -128}, {32, 0}, {0, 5}};
  const KernelSlots<P>& plain = PlainKernels<P>();
  std::mt19937 rng(43);
  for (const Ring& ring : kRings) {
    for (int i = 0; i < 2 * static_cast<int>(std::size(kFills)); ++i) {
      const RingCase<P> ringCase(ring.width, i, maxSample, rng);
      const int rows = ringCase.rows;
      const int refStride = ringCase.refStride;
      const P* const* refs = ringCase.refs;
      const bool edge = i < static_cast<int>(std::size(kWeights));
      const int weight = edge ? kWeights[i][0] : static_cast<int>(rng() % 256) - 128;
      const int offset = edge ? kWeights[i][1] : static_cast<int>(rng() % 256) - 128;
      uint32_t partsGot[8][4], partsWant[8][4];
      (SetOf<P>(got).*ring.kernel)(ringCase.src.origin(), refs, refStride, rows, weight, offset, partsGot);
      (SetOf<P>(want).*ring.kernel)(ringCase.src.origin(), refs, refStride, rows, weight, offset, partsWant);
      const int columns = ring.width / 8;
      for (int c = 0; c < 8; ++c) {
        // The candidate's block, averaged where it is, packed at a plane's stride of its own.
        P block[16 * 16];
        // A single-block candidate is read where it lies, at the plane's stride. An averaged one
        // is formed first and then read from the packed copy, so pointer and stride must change
        // together.
        const P* from = refs[c];
        int fromStride = refStride;
        if (ring.averaged) {
          (ring.width == 16 ? plain.AverageW16 : plain.AverageW8)(block, refs[2 * c], refs[2 * c + 1], 16,
                                                                  refStride, rows);
          from = block;
          fromStride = 16;
        }
        for (int q = 0; q < columns * rows / 8; ++q) {
          const P* s = ringCase.src.origin() + (q / columns) * 128 + (q % columns) * 8;
          const P* r = from + (q / columns) * 8 * fromStride + (q % columns) * 8;
          uint16_t quad[4];
          // The weight is applied to the average after it has been rounded to whole samples.
          // Weighting both blocks first would round at other points and could give another sum.
          const uint32_t alone = plain.SadWeightedRefAt(8, 8)(s, r, fromStride, quad, weight, offset, 16, 5);
          EXPECT_EQ(partsWant[c][q], alone) << ring.name << " reference candidate " << c << " part " << q;
          EXPECT_EQ(partsGot[c][q], partsWant[c][q]) << where << ring.name << " candidate " << c << " part "
                                                     << q << " w " << weight << " o " << offset;
        }
      }
      // The first candidate formed.
      const bool wide = ring.width == 16;
      // For the expected block, samples are copied or averaged first and then weighted in place,
      // so the two steps must keep this order.
      P expected[16 * 16], formGot[16 * 16], formWant[16 * 16];
      if (ring.averaged) {
        (wide ? plain.AverageW16 : plain.AverageW8)(expected, refs[0], refs[1], 16, refStride, rows);
      } else {
        (wide ? plain.CopyW16 : plain.CopyW8)(expected, refs[0], 16, refStride, rows);
      }
      (wide ? plain.WeightUniW16 : plain.WeightUniW8)(expected, rows, 16, weight, offset, 16, 5);
      // The second block is passed for single-block rings too, although the expected result is
      // then built from the first block alone.
      SetOf<P>(got).FormWeighted(wide, ring.averaged)(formGot, refs[0], refs[1], refStride, rows, weight,
                                                      offset);
      SetOf<P>(want).FormWeighted(wide, ring.averaged)(formWant, refs[0], refs[1], refStride, rows, weight,
                                                       offset);
      for (int y = 0; y < rows; ++y) {
        // Only the ring's own columns are compared. At width 8 the other half of each 16-sample
        // row is not initialised in these buffers.
        for (int x = 0; x < ring.width; ++x) {
          // ASSERT leaves the whole function at the first wrong sample, which spares hundreds of
          // messages for one bad kernel but also skips the remaining rings. It compiles here only
          // because the function returns void.
          ASSERT_EQ(formWant[16 * y + x], expected[16 * y + x])
              << ring.name << " reference form at " << x << "," << y << " w " << weight << " o " << offset;
          ASSERT_EQ(formGot[16 * y + x], formWant[16 * y + x])
              << where << ring.name << " form at " << x << "," << y << " w " << weight << " o " << offset;
        }
      }
    }
  }
}

TEST(SubPelKernels, EveryKernelEqualsItsReferenceAtEveryLevel) {
  const uint32_t features = DetectedFeatures();
  SubPelKernels reference;
  // Level 1 selects reference kernels even with all features present, which CheckInstalled
  // confirms by comparing addresses. The loop below meets level 1 as well and there compares the
  // reference with itself.
  reference.Init(features, 1);
  for (int level = 0; level <= 9; ++level) {
    SubPelKernels set;
    set.Init(features, level);
    const std::string where = "level " + std::to_string(level) + ": ";
    // The maximum sample must suit the sample type: 255 fills eight bits and 1023 fills ten of the
    // sixteen.
    CheckSet<uint8_t>(set, reference, 255, "8-bit " + where);
    CheckSet<uint16_t>(set, reference, 1023, "16-bit " + where);
    CheckAveraged<uint8_t>(set, reference, 255, "8-bit " + where);
    CheckAveraged<uint16_t>(set, reference, 1023, "16-bit " + where);
    CheckRings<uint8_t>(set, reference, 255, "8-bit " + where);
    CheckRings<uint16_t>(set, reference, 1023, "16-bit " + where);
    CheckRingParts<uint8_t>(set, reference, 255, "8-bit " + where);
    CheckRingParts<uint16_t>(set, reference, 1023, "16-bit " + where);
    CheckChroma<uint8_t>(set, reference, 255, "8-bit " + where);
    CheckChroma<uint16_t>(set, reference, 1023, "16-bit " + where);
    CheckRingWeighted<uint8_t>(set, reference, 255, "8-bit " + where);
    CheckRingWeighted<uint16_t>(set, reference, 1023, "16-bit " + where);
    CheckRingPartsWeighted<uint8_t>(set, reference, 255, "8-bit " + where);
    CheckRingPartsWeighted<uint16_t>(set, reference, 1023, "16-bit " + where);
  }
}

// Kernel addresses in the order of TV_SUBPEL_KERNELS and the ring lists.
template <typename P>
std::array<const void*, kSubPelKernelCount> Addresses(const SubPelKernelSet<P>& set) {
  std::array<const void*, kSubPelKernelCount> out{};
  int n = 0;
// The variadic tail swallows the sizes and flags, whose number differs from list to list. The
// order of the lists must match kNames in CheckInstalled, where one index serves both arrays, and
// the entries together must not exceed kSubPelKernelCount, as the writes are unchecked.
#define TV_SUBPEL_ADDRESS(name, ...) out[n++] = reinterpret_cast<const void*>(set.name);
  TV_SUBPEL_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_AVERAGED_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_RING_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_RING_CROSS_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_RING_PART_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_RING_PART_CROSS_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_CHROMA_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_CBCR_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_RING_WEIGHTED_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_RING_WEIGHTED_PART_KERNELS(TV_SUBPEL_ADDRESS)
  TV_SUBPEL_FORM_WEIGHTED_KERNELS(TV_SUBPEL_ADDRESS)
#undef TV_SUBPEL_ADDRESS
  return out;
}

// Walking up the levels, a kernel changes exactly at the sets whose name list names a variant of it.
template <typename P>
void CheckInstalled(bool wide) {
  constexpr std::string_view kNames[] = {
#define TV_SUBPEL_NAME(name, ...) #name,
      TV_SUBPEL_KERNELS(TV_SUBPEL_NAME) TV_SUBPEL_AVERAGED_KERNELS(TV_SUBPEL_NAME)
          TV_SUBPEL_RING_KERNELS(TV_SUBPEL_NAME) TV_SUBPEL_RING_CROSS_KERNELS(TV_SUBPEL_NAME)
              TV_SUBPEL_RING_PART_KERNELS(TV_SUBPEL_NAME) TV_SUBPEL_RING_PART_CROSS_KERNELS(TV_SUBPEL_NAME)
                  TV_SUBPEL_CHROMA_KERNELS(TV_SUBPEL_NAME) TV_SUBPEL_CBCR_KERNELS(TV_SUBPEL_NAME)
                      TV_SUBPEL_RING_WEIGHTED_KERNELS(TV_SUBPEL_NAME)
                          TV_SUBPEL_RING_WEIGHTED_PART_KERNELS(TV_SUBPEL_NAME)
                              TV_SUBPEL_FORM_WEIGHTED_KERNELS(TV_SUBPEL_NAME)
#undef TV_SUBPEL_NAME
  };
  // Indexed by the Isa value: the CPU level used to bring in that set, from the reference kernels
  // at 1 to the highest set at 9.
  constexpr int kLevelOfSet[5] = {1, 5, 7, 8, 9};
  // The features are claimed, not detected, so the tables can be compared on any processor. This
  // works because the test only looks at kernel addresses and calls none of them.
  const uint32_t everything = kCpuSse2 | kCpuSse42 | kCpuAvx | kCpuAvx2;
  std::array<const void*, kSubPelKernelCount> previous{};
  for (int set = 0; set < 5; ++set) {
    const std::string suffix = KernelSuffix(static_cast<Isa>(set), wide);
    std::array<bool, kSubPelKernelCount> listed{};
    for (std::string_view name : SubPelKernelNames(static_cast<Isa>(set), wide)) {
      // A listed name must equal a kernel's name with the set's suffix appended. The search tests
      // the index before it reads the array, so an unknown name ends at the count itself.
      int k = 0;
      while (k < kSubPelKernelCount && std::string(kNames[k]) + suffix != name) ++k;
      if (k == kSubPelKernelCount) {
        ADD_FAILURE() << name << " names no kernel";
        // Without this the index would be one past the end of listed when it is marked below.
        continue;
      }
      EXPECT_FALSE(listed[k]) << name << " is listed twice";
      listed[k] = true;
    }
    SubPelKernels table;
    table.Init(everything, kLevelOfSet[set]);
    const auto now = Addresses(SetOf<P>(table));
    for (int k = 0; k < kSubPelKernelCount; ++k) {
      // The first set has nothing beneath it to compare with, so there each kernel must be both
      // listed and present. For the later sets the check runs both ways: a listed kernel whose
      // address stayed the same fails, and so does an unlisted one whose address changed.
      if (set == 0) {
        EXPECT_TRUE(listed[k] && now[k] != nullptr) << kNames[k] << suffix << " missing";
      } else {
        EXPECT_EQ(listed[k], now[k] != previous[k])
            << kNames[k] << suffix << (listed[k] ? " not installed" : " unlisted");
      }
    }
    // Each set is compared with the one just below it, not with the reference, so a kernel that a
    // higher set merely inherits counts as unchanged.
    previous = now;
  }
  // No detected features, or CPU levels 1 to 4: reference kernels only.
  SubPelKernels none, plain, low;
  none.Init(0, 0);
  plain.Init(everything, 1);
  low.Init(everything, 4);
  EXPECT_EQ(Addresses(SetOf<P>(none)), Addresses(SetOf<P>(plain)));
  EXPECT_EQ(Addresses(SetOf<P>(low)), Addresses(SetOf<P>(plain)));
  EXPECT_EQ(Addresses(SetOf<P>(ReferenceSubPelKernels())), Addresses(SetOf<P>(plain)));
}

// The flag and the sample type must agree: the type selects the table that is read, while the flag
// selects the suffix and the name list.
TEST(SubPelKernels, ListedVariantsAreInstalled) {
  CheckInstalled<uint8_t>(false);
  CheckInstalled<uint16_t>(true);
}

}  // namespace
}  // namespace tvh::dispatch::testing
