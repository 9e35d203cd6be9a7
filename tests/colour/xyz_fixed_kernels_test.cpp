// The fixed-point X'Y'Z'-to-RGB rows against a scalar model of their arithmetic: 16-bit
// input lookup, the high halves of the products of the coefficient magnitudes with the
// signs R + - -, G - + +, B + - +, the clamped sum, the row's left shift within 16 bits, the
// limit 65535 - clampComplement, the 16-bit output lookup, and each layout's packing of the
// entries. Then the blocks that a fixed-point stage builds, and the rows from 16-bit
// Y'CbCr planes straight to XYZ12.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "colour/formats/conversion_records.h"
#include "colour/formats/format_desc.h"
#include "colour/formats/pixel_format.h"
#include "colour/guarded_line.h"
#include "colour/rows/xyz_rows.h"
#include "colour/simd/vector_kernels.h"
#include "colour/stages/stage.h"

namespace tvh::colour {
namespace {

using simd::KernelParams;
using simd::VectorKernelSet;

// The destination body is refilled with this byte before a kernel runs, so a store in front of the
// row shows up as a byte that no longer equals it.
constexpr uint8_t kUntouched = 0xA5;

// Reads the i-th 16-bit sample, low byte first; i counts samples, not bytes. The bytes 0x2B, 0x0F
// give 0x0F2B = 3883.
uint32_t Word(const uint8_t* line, int32_t i) {
  return uint32_t(line[2 * i] | line[2 * i + 1] << 8);
}
// Stores v low byte first and drops whatever lies above bit 15.
void PutWord(uint8_t* line, int32_t i, uint32_t v) {
  line[2 * i] = uint8_t(v), line[2 * i + 1] = uint8_t(v >> 8);
}

// One row value of the core: R, G or B of the sample words s.
uint32_t ModelRow(const XyzToRgbParams& p, const uint32_t s[3], int row) {
  static constexpr int kSigns[3][3] = {{1, -1, -1}, {-1, 1, 1}, {1, -1, 1}};
  int64_t sum = 0;
  for (int c = 0; c < 3; ++c) {
    const uint32_t sample = p.inputLut16[s[c]];
    // Each product is cut to its high half before the sign is applied. With sample 1 and
    // coefficient 65535 the high half is 0 and the term is 0, whereas shifting the negative
    // product would give -1. The unsigned product cannot overflow: 65535 * 65535 still fits in 32
    // bits.
    sum += kSigns[row][c] * int64_t((sample * p.fixedCoeffs[3 * row + c]) >> 16);
  }
  // The clamp has to come before the shift, which works on an unsigned 16-bit value. Two positive
  // terms can reach 65534 + 65534 = 131068, and a row with only subtrahends left goes below zero.
  uint32_t v = uint32_t(std::clamp<int64_t>(sum, 0, 65535));
  // Bits shifted past bit 15 are lost, not saturated: 0x9000 shifted by 1 gives 0x2000. Counts of
  // 16 and more are answered with 0 directly, because shifting a 32-bit value by 32 or more is
  // undefined in C++.
  v = p.rowShifts[row] >= 16 ? 0 : (v << p.rowShifts[row]) & 0xFFFF;
  // The limit also bounds the index into the output table: a complement of 65280 leaves entries 0
  // to 255 reachable, and 65535 leaves only entry 0.
  v = std::min<uint32_t>(v, 65535u - p.clampComplement);
  return p.outputLut16[v];
}

// Treats the entry as a signed 16-bit value and saturates it to a byte, as an SSE2 unsigned pack
// does: 300 becomes 255, while 40000 counts as negative and becomes 0.
uint8_t Sat(uint32_t entry) {
  return entry >= 32768 ? 0 : uint8_t(std::min<uint32_t>(entry, 255));
}

// The model of a whole row of `count` pixels from `src` to `dst`.
void ModelRowOf(uint32_t src, uint32_t dst, uint8_t* const* out, const uint8_t* const* in, int32_t count,
                const XyzToRgbParams& p) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t s[3];
    for (int c = 0; c < 3; ++c) {
      // Three source shapes: interleaved bytes in one line, three byte planes, and otherwise three
      // planes of 16-bit words. Byte samples are not scaled up, so they index just the first 256
      // entries of the input table.
      s[c] = src == kXYZ8 ? in[0][3 * i + c] : src == kPXY8 ? in[c][i] : Word(in[c], i);
    }
    const uint32_t r = ModelRow(p, s, 0), g = ModelRow(p, s, 1), b = ModelRow(p, s, 2);
    uint8_t* o = out[0];
    switch (dst) {
      case kBGR3:
        o[3 * i] = Sat(b), o[3 * i + 1] = Sat(g), o[3 * i + 2] = Sat(r);
        break;
      case kBGRA:
        o[4 * i] = Sat(b), o[4 * i + 1] = Sat(g), o[4 * i + 2] = Sat(r), o[4 * i + 3] = 255;
        break;
      case kARGB:
        o[4 * i] = 255, o[4 * i + 1] = Sat(r), o[4 * i + 2] = Sat(g), o[4 * i + 3] = Sat(b);
        break;
      case kBGR4:
        // Red keeps its whole 16-bit entry, low byte first, while blue and green are saturated to
        // bytes. An entry of 0x1234 gives the bytes 0x34, 0x12; an entry within a byte leaves the
        // fourth byte 0.
        o[4 * i] = Sat(b), o[4 * i + 1] = Sat(g), o[4 * i + 2] = uint8_t(r), o[4 * i + 3] = uint8_t(r >> 8);
        break;
      case kR24P:
        out[0][i] = Sat(r), out[1][i] = Sat(g), out[2][i] = Sat(b);
        break;
      case kR555:
        // The fields are not masked one by one, so a large entry spills into its neighbour: a
        // green of 256 becomes 32 after the shift by 3 and lands on bit 10, the lowest bit of red.
        // Only the final word is cut to 16 bits.
        PutWord(o, i, ((r >> 3) << 10 | (g >> 3) << 5 | b >> 3) & 0xFFFF);
        break;
      case kR565:
        PutWord(o, i, ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3) & 0xFFFF);
        break;
      case kB32F: {
        // The rows are compared byte for byte, so the factor is fixed by its bit pattern; a
        // neighbouring float could change the last bit of a product. Entries above 255 are scaled
        // as they are, without saturation.
        const float inverse = std::bit_cast<float>(0x3B808081u);
        const float v[4] = {float(b) * inverse, float(g) * inverse, float(r) * inverse, 1.0f};
        std::memcpy(o + 16 * i, v, 16);
        break;
      }
      case kDPX10: {
        // The word is stored with its highest byte first. Red starts at bit 2, green at 12 and
        // blue at 22, again unmasked: a red of 1024 sets bit 12, the lowest of green, and blue
        // loses what passes bit 31.
        const uint32_t w = r << 2 | g << 12 | b << 22;
        o[4 * i] = uint8_t(w >> 24), o[4 * i + 1] = uint8_t(w >> 16), o[4 * i + 2] = uint8_t(w >> 8);
        o[4 * i + 3] = uint8_t(w);
        break;
      }
      default:  // deep planes
        PutWord(out[0], i, r), PutWord(out[1], i, g), PutWord(out[2], i, b);
        break;
    }
  }
}

// A fixed form drawn at random, over tables of 65536 words.
struct FixedForm {
  // The block holds bare pointers into the two tables below, so it is usable only while this
  // object lives, and a copy would still point at the tables of the original.
  XyzToRgbParams block{};
  std::vector<uint16_t> input = std::vector<uint16_t>(65536), output = std::vector<uint16_t>(65536);

  FixedForm(int draw, std::mt19937& rng) {
    auto word = [&] { return uint16_t(rng()); };
    for (uint16_t& v : input) v = word();
    // Entries within a byte, then entries of every 16-bit value (saturation, spilling fields).
    for (uint16_t& v : output) v = draw % 2 ? word() : uint16_t(rng() % 256);
    for (uint16_t& m : block.fixedCoeffs) m = word();
    if (draw == 2) block.fixedCoeffs[1] = block.fixedCoeffs[2] = 65535;  // R's subtrahends beyond 16 bits
    // The same for G's two added terms. With its subtracted coefficient at zero nothing pulls the
    // sum back, so large samples carry it past 65535 and into the upper clamp.
    if (draw == 3) block.fixedCoeffs[4] = block.fixedCoeffs[5] = 65535, block.fixedCoeffs[3] = 0;
    // Counts on both sides of 16. The last one has 1 in its low five bits, so a kernel that masked
    // the count to five bits would shift by one where the model gives 0.
    static constexpr uint32_t kShifts[] = {0, 1, 2, 3, 15, 16, 32, 0x80000001u};
    for (uint32_t& s : block.rowShifts) s = kShifts[rng() % std::size(kShifts)];
    static constexpr uint16_t kComplements[] = {0, 49152, 65280, 65535};
    // The first four draws set the limits 65535, 16383, 255 and 0; the later ones take a random
    // limit.
    block.clampComplement = draw < 4 ? kComplements[draw] : word();
    block.inputLut16 = input.data();
    block.outputLut16 = output.data();
  }
};

// Tells which side of a slot gets lines placed on a 16-byte boundary. A kernel may use aligned
// access only on a side marked true.
struct SlotForm {
  bool srcAligned, dstAligned;
};
// Indexed by slot number. Slot 6 is the one that promises nothing about either side, which is why
// it can also be called on plain vectors.
constexpr SlotForm kSlotForms[kAlignmentSlots] = {{true, true},  {true, true},  {true, true},  {true, false},
                                                  {false, true}, {false, true}, {false, false}};

// Sets are chosen by the kind of parameter block they take, across all groups, so a new
// fixed-point set joins these tests without being named here. The count check in the next test
// notices when one drops out.
std::vector<const VectorKernelSet*> FixedXyzToRgbSets() {
  std::vector<const VectorKernelSet*> sets;
  const simd::VectorKernelList list = simd::AvailableVectorKernels();
  for (int g = 0; g < list.groups; ++g) {
    for (int i = 0; i < list.counts[g]; ++i) {
      if (list.sets[g][i].params == KernelParams::kXyzToRgbFixed) sets.push_back(&list.sets[g][i]);
    }
  }
  return sets;
}

// Each set is checked in two steps. First the conversion table must hold exactly this set's
// kernels for each of its records; then the kernels run on random forms over 25 widths in each
// slot, against a model row computed once per width.
TEST(FixedXyzToRgbRows, EqualTheirModelInEverySlotAndTouchNothingElse) {
  const std::vector<const VectorKernelSet*> sets = FixedXyzToRgbSets();
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("sse2")) GTEST_SKIP();
  ASSERT_EQ(sets.size(), 14u);  // 21 records: the deep planar row holds eight
#endif
  std::mt19937 rng(2128);
  const ConversionTable& table = ConversionTable::Get();
  for (const VectorKernelSet* set : sets) {
    SCOPED_TRACE(set->name);
    ASSERT_EQ(set->granularity, 4u);
    int records = 0;
    for (int r = 0; r < set->recordCount; ++r) {
      const simd::KernelRecord& at = set->records[r];
      // Pointer equality ties the table to the kernels under test. It also lets the arithmetic be
      // modelled for the first record only, since the other records of the set share the same
      // functions.
      const KernelTier& tier = table.Pair(at.src, at.dst).tiers[TierIndex(kLevelSse2, kPrecisionFixed)];
      for (int slot = 0; slot < kAlignmentSlots; ++slot) ASSERT_EQ(tier.kernel[slot], set->slot[slot]);
      ASSERT_EQ(tier.granularity, 4u);
      records += table.Pair(at.src, at.dst).floatOnly;
    }
    EXPECT_EQ(records, set->recordCount) << "every record keeps its stage on the float path";
    const simd::KernelRecord& at = set->records[0];
    std::vector<GuardedLine> srcLines(set->srcLines), dstLines(set->dstLines);
    for (int draw = 0; draw < 6; ++draw) {
      const FixedForm form(draw, rng);
      const bool deep = set->srcBytes == 2;
      std::vector<std::vector<uint8_t>> source(set->srcLines, std::vector<uint8_t>(GuardedLine::kLineBytes));
      for (auto& line : source) {
        // Six bytes out of every 24 are 0xFF. That makes three full-scale words in a 16-bit plane
        // or two full pixels of interleaved bytes, values that random data would seldom bring
        // together.
        for (size_t i = 0; i < line.size(); ++i) line[i] = (i / 6) % 4 == 0 ? 0xFF : uint8_t(rng());
      }
      // Kernels take whole groups of pixels, so the width moves in steps of the granularity
      // asserted above. Each width reads a prefix of the same source.
      for (int32_t width = 4; width <= 100; width += 4) {
        std::vector<std::vector<uint8_t>> expected(set->dstLines,
                                                   std::vector<uint8_t>(size_t(width) * set->dstBytes));
        uint8_t* modelOut[3] = {};
        const uint8_t* modelIn[3] = {};
        for (int k = 0; k < set->dstLines; ++k) modelOut[k] = expected[size_t(k)].data();
        for (int k = 0; k < set->srcLines; ++k) modelIn[k] = source[size_t(k)].data();
        // Any source with two-byte samples is modelled as kPXY16, because the arithmetic reads its
        // planes as plain words whatever the record calls them.
        ModelRowOf(deep ? kPXY16 : at.src, at.dst, modelOut, modelIn, width, form.block);
        for (int slot = 0; slot < kAlignmentSlots; ++slot) {
          uint8_t* out[3] = {};
          const uint8_t* in[3] = {};
          for (int k = 0; k < set->srcLines; ++k) {
            const size_t bytes = size_t(width) * set->srcBytes;
            uint8_t* line = srcLines[size_t(k)].Place(bytes, true, kSlotForms[slot].srcAligned ? 0 : -1, 16);
            std::memcpy(line, source[size_t(k)].data(), bytes);
            in[k] = line;
          }
          for (int k = 0; k < set->dstLines; ++k) {
            GuardedLine& g = dstLines[size_t(k)];
            // The whole body is reset for each slot; otherwise the correct output of the previous
            // slot could stand in for pixels that this one failed to write.
            std::memset(g.body(), kUntouched, g.bodyBytes());
            out[k] = g.Place(size_t(width) * set->dstBytes, true, kSlotForms[slot].dstAligned ? 0 : -1, 16);
          }
          set->slot[slot](out, in, width, &form.block);
          for (int k = 0; k < set->dstLines; ++k) {
            const size_t bytes = size_t(width) * set->dstBytes;
            ASSERT_EQ(std::memcmp(out[k], expected[size_t(k)].data(), bytes), 0)
                << "draw " << draw << ", width " << width << ", slot " << slot << ", line " << k;
            const GuardedLine& g = dstLines[size_t(k)];
            // Looks at up to 32 bytes in front of the row, the span of two 16-byte vectors; the
            // maximum keeps the scan inside the body.
            for (uint8_t* b = std::max(g.body(), out[k] - 32); b < out[k]; ++b) ASSERT_EQ(*b, kUntouched);
          }
        }
      }
    }
  }
}

// The block of one stage: the float form alone, or with the fixed form beside it.
struct StageBlock {
  // Owns each allocation, so the stage's blocks live as long as the StageBlock. Growing the vector
  // moves only the owning pointers, and addresses handed out earlier stay valid.
  struct Arena : StageArena {
    std::vector<std::unique_ptr<std::byte[]>> blocks;
    void* Allocate(size_t bytes) override {
      blocks.push_back(std::make_unique<std::byte[]>(bytes + 32));
      const uintptr_t at = reinterpret_cast<uintptr_t>(blocks.back().get());
      // Rounds up to a 32-byte boundary: 0x1010 becomes 0x1020. At most 31 bytes are skipped,
      // which the 32 extra bytes requested above cover.
      return reinterpret_cast<void*>((at + 31) / 32 * 32);
    }
  } arena;
  FormatDesc in{}, out{};
  ConvPicture source{}, destination{};
  ConvParams params{};
  ConvStage stage;
  StageBlock(uint32_t src, uint32_t dst, bool useFloat) {
    BuildFormatDescriptor(&in, src, kRoleSource, false);
    BuildFormatDescriptor(&out, dst, kRoleDestination, false);
    destination.kr = source.kr = 0.2126f, destination.kb = source.kb = 0.0722f;
    StageSetup setup{};
    setup.input = &in, setup.output = &out;
    setup.sourcePicture = &source, setup.destinationPicture = &destination;
    setup.params = &params, setup.table = &ConversionTable::Get(), setup.arena = &arena;
    // EXPECT and not ASSERT, because ASSERT returns from the function with a void expression,
    // which a constructor does not allow.
    EXPECT_EQ(BuildXyzParamsAt(&stage, setup, useFloat), 0);
  }
  const void* block() const { return stage.mainParams; }
};

// Fetches the reference kernel that serves as the yardstick below. It is also called with pixel
// counts that are no multiple of 4, such as 3 and 99.
RowKernel ReferenceRow(uint32_t src, uint32_t dst, int precision) {
  return ConversionTable::Get().Pair(src, dst).tiers[TierIndex(kLevelRef, precision)].kernel[0];
}

// On the stage's own fixed form the rows stay within two codes of the float path, for
// samples up to the reference white, with the reference row converting the last pixels.
TEST(FixedXyzToRgbRows, FollowTheFloatPathOnTheBlockAFixedPointStageBuilds) {
  const std::vector<const VectorKernelSet*> sets = FixedXyzToRgbSets();
  std::mt19937 rng(48);
  for (const VectorKernelSet* set : sets) {
    // The last record is used here, whereas the model test runs the first, so a set with several
    // records is exercised at both ends.
    const simd::KernelRecord& at = set->records[set->recordCount - 1];
    const bool bytes =
        at.dst == kBGR3 || at.dst == kBGRA || at.dst == kARGB || at.dst == kBGR4 || at.dst == kR24P;
    if (!bytes && at.dst != kR48P) continue;  // the packings are the model's to check
    SCOPED_TRACE(set->name);
    // Both blocks describe the same pair and the same pictures, so the two results differ only
    // through the precision of the stage.
    const StageBlock fixed(at.src, at.dst, false), floating(at.src, at.dst, true);
    const int depth = set->srcBytes == 2 ? 16 : 8;
    const uint32_t white = uint32_t(240) << (depth - 8);
    constexpr int32_t kWidth = 99;
    std::vector<std::vector<uint8_t>> source(set->srcLines, std::vector<uint8_t>(kWidth * 3 * 2));
    for (int32_t i = 0; i < kWidth; ++i) {
      for (int c = 0; c < 3; ++c) {
        // The worked white first, then colours up to the reference white.
        const uint32_t v = i == 0 ? std::array<uint32_t, 3>{242, 247, 255}[size_t(c)] << (depth - 8)
                                  : uint32_t(rng()) % (white + 1);
        if (set->srcLines == 1) {
          source[0][size_t(3 * i + c)] = uint8_t(v);
        } else if (depth == 8) {
          source[size_t(c)][size_t(i)] = uint8_t(v);
        } else {
          PutWord(source[size_t(c)].data(), i, v);
        }
      }
    }
    const uint8_t* in[3] = {};
    for (int k = 0; k < set->srcLines; ++k) in[k] = source[size_t(k)].data();
    std::vector<std::vector<uint8_t>> got(set->dstLines, std::vector<uint8_t>(kWidth * 4)), want = got;
    uint8_t* out[3] = {};
    uint8_t* ref[3] = {};
    for (int k = 0; k < set->dstLines; ++k) out[k] = got[size_t(k)].data(), ref[k] = want[size_t(k)].data();
    // 99 pixels split into 96 for the vector kernel and 3 for the reference row, which must
    // continue seamlessly from the same block.
    const int32_t main = kWidth - kWidth % 4;
    set->slot[6](out, in, main, fixed.block());
    uint8_t* tailOut[3] = {};
    const uint8_t* tailIn[3] = {};
    // The step is in bytes per pixel of one line: for a three-byte pixel the tail starts at byte
    // 288. Lines that the layout does not have stay null.
    for (int k = 0; k < set->dstLines; ++k) tailOut[k] = out[k] + size_t(main) * set->dstBytes;
    for (int k = 0; k < set->srcLines; ++k) tailIn[k] = in[k] + size_t(main) * set->srcBytes;
    ReferenceRow(at.src, at.dst, kPrecisionFixed)(tailOut, tailIn, kWidth - main, fixed.block());
    ReferenceRow(at.src, at.dst, kPrecisionFloat)(ref, in, kWidth, floating.block());
    const size_t samples = size_t(kWidth) * set->dstBytes / (bytes ? 1 : 2);
    for (int k = 0; k < set->dstLines; ++k) {
      for (size_t n = 0; n < samples; ++n) {
        // Deep results are compared by their high bytes, so the two codes are meant on the 8-bit
        // scale; the 16-bit words themselves may lie up to 767 apart.
        const int a = bytes ? got[size_t(k)][n] : int(Word(got[size_t(k)].data(), int32_t(n)) >> 8);
        const int b = bytes ? want[size_t(k)][n] : int(Word(want[size_t(k)].data(), int32_t(n)) >> 8);
        ASSERT_LE(std::abs(a - b), 2) << "line " << k << ", byte " << n;
      }
    }
    if (at.dst == kBGR3) {
      // The destination's white, legal range here.
      for (int c = 0; c < 3; ++c)
        EXPECT_GE(got[0][size_t(c)] + 2u, fixed.out.maxLevel[0]) << "component " << c;
    }
  }
}

// 16-bit Y'CbCr planes straight to XYZ12 give what the two steps through PXY12 give, in both
// precisions; fixed-point white is the worked 3883, 3960, 4092.
TEST(YuvToXyz12Rows, EqualTheStepsThroughPlanarXyz) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("sse2")) GTEST_SKIP();
  int count = 0;
  const VectorKernelSet* sets = simd::Sse2UnwiredXyz12Kernels(&count);
  ASSERT_EQ(count, 2);
  // Packing the planes needs no constants, so this row is later called with a null block.
  const RowKernel repack =
      ConversionTable::Get().Pair(kPXY12, kXYZ12).tiers[TierIndex(kLevelRef, kPrecisionGeneric)].kernel[0];
  std::mt19937 rng(412);
  GuardedLine srcLines[3], dstLine;
  for (int n = 0; n < count; ++n) {
    const VectorKernelSet& set = sets[n];
    SCOPED_TRACE(set.name);
    // One block feeds both the reference step and the combined kernel, so a mismatch cannot come
    // from different constants.
    const StageBlock stage(kW412, kPXY12, set.precision == kPrecisionFloat);
    std::vector<std::vector<uint8_t>> planes(3, std::vector<uint8_t>(200));
    for (int32_t i = 0; i < 100; ++i) {
      const bool white = i < 8;
      PutWord(planes[0].data(), i, white ? 4095 : i % 5 == 0 ? 0 : rng() % 4096);
      for (int c = 1; c < 3; ++c) PutWord(planes[size_t(c)].data(), i, white ? 2048 : rng() % 4096);
    }
    std::vector<std::vector<uint8_t>> xyz(3, std::vector<uint8_t>(200));
    std::vector<uint8_t> expected(600);
    uint8_t* xyzOut[3] = {xyz[0].data(), xyz[1].data(), xyz[2].data()};
    const uint8_t* yuvIn[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    ReferenceRow(kW412, kPXY12, set.precision)(xyzOut, yuvIn, 100, stage.block());
    const uint8_t* xyzIn[3] = {xyz[0].data(), xyz[1].data(), xyz[2].data()};
    uint8_t* packed[1] = {expected.data()};
    repack(packed, xyzIn, 100, nullptr);
    if (set.precision == kPrecisionFixed) {
      // Little-endian words: 0x0F2B is 3883, 0x0F78 is 3960 and 0x0FFC is 4092. This pins the
      // expected row itself to known numbers before the kernels are measured against it.
      const uint8_t kWhite[6] = {0x2B, 0x0F, 0x78, 0x0F, 0xFC, 0x0F};
      EXPECT_EQ(std::memcmp(expected.data(), kWhite, 6), 0);
    }
    // The expected row was computed once for 100 pixels; a pixel does not depend on its
    // neighbours, so each shorter width must match a prefix of it.
    for (int32_t width = int32_t(set.granularity); width <= 100; width += int32_t(set.granularity)) {
      for (int slot = 0; slot < kAlignmentSlots; ++slot) {
        const uint8_t* in[3];
        for (int k = 0; k < 3; ++k) {
          uint8_t* line =
              srcLines[k].Place(2 * size_t(width), true, kSlotForms[slot].srcAligned ? 0 : -1, 16);
          std::memcpy(line, planes[size_t(k)].data(), 2 * size_t(width));
          in[k] = line;
        }
        std::memset(dstLine.body(), kUntouched, dstLine.bodyBytes());
        uint8_t* out[1] = {dstLine.Place(6 * size_t(width), true, kSlotForms[slot].dstAligned ? 0 : -1, 16)};
        set.slot[slot](out, in, width, stage.block());
        ASSERT_EQ(std::memcmp(out[0], expected.data(), 6 * size_t(width)), 0)
            << "width " << width << ", slot " << slot;
      }
    }
  }
#endif
}

}  // namespace
}  // namespace tvh::colour
