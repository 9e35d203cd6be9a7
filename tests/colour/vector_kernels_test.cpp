// Every installed vector row kernel against the reference row of its record: at widths 1
// to 100, in every alignment slot, with the rows placed against an inaccessible page so that
// a read or write past either end of a row faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "colour/formats/conversion_records.h"
#include "colour/formats/format_desc.h"
#include "colour/formats/pixel_format.h"
#include "colour/guarded_line.h"
#include "colour/rows/effect_rows.h"
#include "colour/rows/matrix_rows.h"
#include "colour/rows/plane_op_rows.h"
#include "colour/rows/scaler_rows.h"
#include "colour/simd/vector_kernels.h"
#include "colour/stages/matrix_stage.h"
#include "colour/stages/stage.h"

namespace tvh::colour {
namespace {

using simd::KernelParams;
using simd::VectorKernelSet;

// Parameter blocks of each kind, drawn at random within the ranges the stages produce.
struct ParamBlocks {
  // One member for each kind of block a kernel can take. DrawParams fills the one that its set's
  // kind selects and leaves the rest at zero or empty; For then returns a pointer into this
  // object, so a ParamBlocks has to outlive every call that receives the pointer.
  LevelMapParams levelMap{};
  VerticalResampleFilter vertical{};
  VerticalFilter scale{};
  ResampleFilter chroma{};
  PolyphaseFilter polyphase{};
  RgbToYuvParams rgbToYuv{};
  YuvToRgbParams yuvToRgb{};
  YuvFloatParamsRef yuvToYuv{};
  PlaneOffsetParams planeOffset{};
  SharpenParams sharpen{};
  ComponentMatrixParams matrix{};
  // Storage behind polyphase.coefficients and polyphase.offsets, which are plain pointers. Moving
  // a ParamBlocks keeps them valid because a moved vector keeps its buffer; a copy would still
  // point into the vectors of the object it was copied from.
  std::vector<int16_t> coefficients;
  std::vector<int32_t> offsets;
  // The block a stage built, in memory of the draw.
  struct Arena : StageArena {
    std::vector<std::unique_ptr<std::byte[]>> blocks;
    // Asks for 32 bytes more than requested and rounds the address up to a multiple of 32, which
    // skips at most 31 bytes, so the request always fits. An address ending in 0x08 moves on by 24
    // bytes to one ending in 0x20 and leaves bytes + 8 usable. The memory starts out zeroed and is
    // freed with the arena.
    void* Allocate(size_t bytes) override {
      blocks.push_back(std::make_unique<std::byte[]>(bytes + 32));
      const uintptr_t at = reinterpret_cast<uintptr_t>(blocks.back().get());
      return reinterpret_cast<void*>((at + 31) / 32 * 32);
    }
  };
  // Keeps the memory behind stageBlock alive after the ConvStage that was built in it is gone.
  // Copies of the ParamBlocks share it.
  std::shared_ptr<Arena> arena;
  const void* stageBlock = nullptr;
  // Gives the address passed to a kernel as its last argument. All four chroma kinds share one
  // filter, as do the two vertical filters, whose tap count tells them apart. Kinds without a
  // block of their own get null, and the reference row is handed the same null.
  const void* For(KernelParams kind) const {
    switch (kind) {
      case KernelParams::kStage:
        return stageBlock;
      case KernelParams::kHorizontalScale:
        return &polyphase;
      case KernelParams::kRgbToYuv:
        return &rgbToYuv;
      case KernelParams::kYuvToRgb:
        return &yuvToRgb;
      case KernelParams::kYuvToYuv:
        return &yuvToYuv;
      case KernelParams::kPlaneOffset:
        return &planeOffset;
      case KernelParams::kSharpen:
        return &sharpen;
      case KernelParams::kPlaneMatrix:
        return &matrix;
      case KernelParams::kChromaDown2:
      case KernelParams::kChromaDown4:
      case KernelParams::kChromaUp2:
      case KernelParams::kChromaUp4:
        return &chroma;
      case KernelParams::kLevelMap:
        return &levelMap;
      case KernelParams::kVerticalFilter3:
      case KernelParams::kVerticalFilter4:
        return &vertical;
      case KernelParams::kVerticalScale:
        return &scale;
      default:
        return nullptr;
    }
  }
};

// The colour weights of the matrix draws: BT.601, BT.709 and BT.2020, each in legal and full
// range of the Y'CbCr side.
constexpr float kWeights[3][2] = {{0.299f, 0.114f}, {0.2126f, 0.0722f}, {0.2627f, 0.0593f}};

// Builds the block for one set and one record. The draw number fixes the cases that chance might
// miss, such as a zero shift in draw 0 or a limit at the end of its range, and rng supplies the
// rest. A new case belongs on a draw number that CheckKernelSet really runs, which are 0 to 6.
ParamBlocks DrawParams(const VectorKernelSet& set, const simd::KernelRecord& at, int draw,
                       std::mt19937& rng) {
  ParamBlocks p;
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Selects the coefficient ranges for 16-bit sources. The level map is left out because it looks
  // at the source size itself.
  const bool wide = set.srcBytes == 2 && set.params != KernelParams::kLevelMap;
  const int top =
      (set.dstBytes == 2 || (set.params == KernelParams::kLevelMap && set.dstBytes == 2)) ? 65535 : 255;
  switch (set.params) {
    case KernelParams::kLevelMap: {
      LevelMapParams& m = p.levelMap;
      const int inTop = set.srcBytes == 2 ? 65535 : 255;
      m.black = uint16_t(uniform(0, inTop / 4));
      m.offset = uint16_t(uniform(0, top / 4));
      // Some draws let the upper limit pass the output type: 8-bit rows keep the low byte.
      m.upperLimit = uint16_t(draw % 4 == 3 ? uniform(0, 65535) : uniform(top / 2, top));
      m.gain = uint16_t(uniform(0, 65535));
      // Nonzero in draws 2 and 5 only, so both the narrow gain alone and a 32-bit gain reach the
      // kernels.
      m.gainWide = draw % 3 == 2 ? uint32_t(rng()) : 0;
      m.shift = uint16_t(draw == 0 ? 0 : uniform(0, 40));
      // Half of the divisor 1 << shift, held to bit 15 since the field has 16 bits. A shift of 8
      // gives 128, a shift of 16 gives 32768, and each shift from 17 to 40 gives 32768 as well. A
      // shift of 0 has no rounding, which also avoids a shift by -1.
      m.rounding = uint16_t(m.shift ? (1u << (m.shift > 16 ? 15 : m.shift - 1)) : 0);
      break;
    }
    case KernelParams::kVerticalFilter3:
    case KernelParams::kVerticalFilter4: {
      VerticalResampleFilter& f = p.vertical;
      // Deep planes keep the sum of magnitudes within 2^15, as the chroma filters do.
      const int range = wide ? 8000 : 2000;
      // Four coefficients of at most 8000 add up to 32000, just under 2^15. The fourth is drawn
      // for the three-tap kind too, so it can be nonzero there while taps says 3.
      for (int k = 0; k < 4; ++k) f.coefficients[k] = int16_t(uniform(-range / 4, range));
      f.shift = uint32_t(draw == 0 ? 0 : uniform(1, 15));
      f.rounding = int16_t(uniform(-32768, 32767));
      f.lowerLimit = uniform(0, top / 8);
      f.upperLimit = uniform(top / 2, top);
      f.taps = set.params == KernelParams::kVerticalFilter3 ? 3 : 4;
      break;
    }
    case KernelParams::kVerticalScale: {
      VerticalFilter& f = p.scale;
      // Coefficients at the ends of their range, where a sum in 32 bits would wrap.
      const int limit = wide ? 8192 : 32;
      f.taps = uint32_t(draw % 4 == 1 ? uniform(1, 8) : 8);
      for (uint32_t k = 0; k < 8; ++k) {
        // Even draws put every tap at the maximum. With wide samples that is 8 * 8191 * 65535 =
        // 4294377480, about twice what a signed 32-bit sum can hold. Odd draws mix signs, and
        // draws 1 and 5 may use fewer taps, with zeros in the unused places.
        f.coefficients[k] = k < f.taps ? int16_t(draw % 2 ? uniform(-limit, limit - 1) : limit - 1) : 0;
      }
      f.shift = uint8_t(draw == 0 ? 0 : uniform(1, 15));
      f.rounding = int16_t(f.shift ? 1 << (f.shift - 1) : 0);
      f.lowerLimit = uniform(0, top / 8);
      f.upperLimit = uniform(top / 2, top);
      break;
    }
    case KernelParams::kHorizontalScale: {
      // Down, up and uneven ratios, with the window positions the scaler stage uses.
      static constexpr int kRatios[][2] = {{1, 2}, {2, 1}, {2, 3}, {3, 2}, {1, 1}, {1, 4}, {7, 5}};
      // P is the number of output samples in one cycle and A the number of source samples the
      // cycle consumes, so {1, 2} halves a row and {2, 1} doubles it. Seven draws meet each of the
      // seven ratios once.
      const int P = kRatios[draw % 7][0], A = kRatios[draw % 7][1];
      const int limit = wide ? 8192 : 32;
      p.coefficients.assign(size_t(8 * P), 0);
      p.offsets.assign(size_t(P), 0);
      for (int i = 0; i < P; ++i) {
        // Start of the eight-tap window relative to the source position, cut towards zero by the
        // cast. For P = 1 and A = 2 it is 0.5 - 3 = -2.5, stored as -2; for P = 2 and A = 1 the
        // two phases give -3.25 and -2.75, stored as -3 and -2. Windows can therefore begin before
        // the first sample of the row.
        p.offsets[size_t(i)] = int32_t((i * double(A) + (A - P) / 2.0) / P - 3);
        for (int t = 0; t < 8; ++t) {
          // Even draws give each tap its own value, 8191 down to 8184 for wide samples, so that
          // taps taken in the wrong order change the sum.
          p.coefficients[size_t(8 * i + t)] = int16_t(draw % 2 ? uniform(-limit, limit - 1) : limit - 1 - t);
        }
      }
      PolyphaseFilter& f = p.polyphase;
      // Taken after both vectors have their final size; a later assign that grew one of them would
      // leave the pointer dangling.
      f.coefficients = p.coefficients.data();
      f.offsets = p.offsets.data();
      f.shift = uint8_t(draw == 0 ? 0 : uniform(1, 15));
      f.rounding = f.shift ? 1 << (f.shift - 1) : 0;
      f.cycleAdvance = A, f.phaseCount = P, f.taps = 8;
      // Draws 2 and 5 start inside the cycle or past its end, up to twice the phase count; the
      // other draws start at phase 0.
      f.startPhase = draw % 3 == 2 ? uniform(0, 2 * P) : 0;
      f.lowerLimit = uniform(0, top / 8);
      f.upperLimit = uniform(top / 2, top);
      break;
    }
    case KernelParams::kChromaDown2:
    case KernelParams::kChromaDown4:
    case KernelParams::kChromaUp2:
    case KernelParams::kChromaUp4: {
      ResampleFilter& f = p.chroma;
      // Wide samples get the same bound as the vertical filters: four coefficients of 8000 sum to
      // 32000 and stay below 2^15.
      for (int16_t& c : f.coefficients) c = int16_t(wide ? uniform(-2000, 8000) : uniform(-2000, 2000));
      f.shift = uint32_t(draw == 0 ? 0 : uniform(1, 15));
      f.rounding = int16_t(uniform(-32768, 32767));
      f.lowerLimit = uniform(0, top / 8);
      f.upperLimit = uniform(top / 2, top);
      f.taps = 4;
      break;
    }
    case KernelParams::kPlaneOffset: {
      // Either plane; limits below and at the top of the sample range, and beyond it.
      PlaneOffsetParams& m = p.planeOffset;
      m.planeIndex = uint8_t(draw % 2);
      m.offset = int16_t(set.srcBytes == 2 ? uniform(-40000 / 2, 40000 / 2) : uniform(-128, 127));
      // For 8-bit samples the 65535 of draw 6 is a limit that no sample can reach, and draw 5 sets
      // it exactly at 255. The other draws place it in the upper half, where it cuts into the
      // data.
      m.upperLimit = uint16_t(draw == 6 ? 65535 : draw == 5 ? top : uniform(top / 2, top));
      break;
    }
    case KernelParams::kSharpen: {
      // Gains of the stage (sharpness -100 to 300) and beyond, both signs.
      SharpenParams& m = p.sharpen;
      m.gain = int16_t(draw == 0 ? 0 : draw == 1 ? 96 : draw == 2 ? -31 : uniform(-300, 300));
      m.shift = 8;
      m.lineIndex = 0;
      // Draw 4 halves the limit so that clamping shows up in ordinary samples. Draw 6 gives 8-bit
      // sources 1023, which lies above any 8-bit value, so a kernel that narrows the limit
      // carelessly would differ from the reference.
      m.upperLimit = uint16_t(draw == 4 ? top / 2 : draw == 6 && !wide ? 1023 : top);
      break;
    }
    case KernelParams::kPlaneMatrix: {
      // Weights of both signs, the offsets of RGB and Y'CbCr planes, limits inside the range.
      ComponentMatrixParams& m = p.matrix;
      const bool yuv = draw % 2 == 1;
      for (int k = 0; k < 3; ++k) {
        // Odd draws centre planes 1 and 2 at half of the range, 128 for 8-bit output and 32768 for
        // 16-bit; even draws use no offset, as for RGB planes.
        m.planeOffset[k] = yuv && k > 0 ? (top + 1) / 2 : 0;
        m.planeMin[k] = draw == 0 ? 0 : uniform(0, top / 8);
        m.planeMax[k] = draw == 0 ? top : uniform(top / 2, top);
      }
      for (int e = 0; e < 9; ++e) {
        // The floating-point weight and the fixed-point fields are drawn independently and both
        // filled, so one block serves kernels of either precision. The two need not describe the
        // same matrix, since a kernel is compared only with a reference row given the same block.
        m.matrix[e] = std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng);
        // 16-bit samples: 32-bit weights, pre-shifts that keep the shifted difference in
        // 32 bits and a post-shift of at least 1, as the stage derives them.
        m.coefFixed[e] = top == 255 ? uniform(-32768, 32767) : int32_t(rng());
        m.preShift[e] = top == 255 ? uniform(0, 8) : uniform(0, 15);
        m.postShift[e] = top == 255 ? uniform(0, 7) : uniform(1, 15);
        m.rounding[e] = m.postShift[e] ? 1 << (m.postShift[e] - 1) : 0;
      }
      m.bits = top == 255 ? 8 : 16;
      break;
    }
    case KernelParams::kRgbToYuv: {
      RgbToYuvParams& m = p.rgbToYuv;
      FormatDesc out{};
      BuildFormatDescriptor(&out, at.dst, kRoleDestination, draw % 2 == 1);
      // Blocks from the stage's own builder cover the first four draws for every set. Float rows
      // and outputs above 8 bits stay with the builder in the later draws too, because the free
      // ranges below are meant for 8-bit fixed point only.
      if (draw < 4 || set.precision != kPrecisionFixed || out.bits[0] > 8) {
        // The blocks of the stage.
        ConvPicture source{}, destination{};
        // Source and destination share one pair of weights, and draw % 3 walks through the three
        // standards.
        destination.kr = source.kr = kWeights[draw % 3][0];
        destination.kb = source.kb = kWeights[draw % 3][1];
        BuildRgbToYuvParams(&m, source, destination, out);
      } else {
        // 8-bit fixed point: any weights of 16 bits, negative ones too, with shifts in the
        // ranges the stage uses.
        for (int k = 0; k < 3; ++k) {
          m.lumaCoefFixed[k] = uniform(-32768, 32767);
          m.lumaPreShift[k] = int16_t(uniform(0, 8));
        }
        m.crScaleFixed = uniform(-32768, 32767), m.cbScaleFixed = uniform(-32768, 32767);
        m.crPreShift = int16_t(uniform(0, 8)), m.cbPreShift = int16_t(uniform(0, 8));
        m.lumaShift = uniform(0, 8), m.chromaShift = uniform(0, 8);
        m.lumaRound = m.lumaShift ? 1 << (m.lumaShift - 1) : 0;
        m.chromaRound = m.chromaShift ? 1 << (m.chromaShift - 1) : 0;
        // The lower clamp stays at or below 16 and the upper ones at or above 200, so the clamp
        // interval is never empty.
        m.clampLow = uniform(0, 16), m.lumaMax = uniform(200, 255), m.chromaMax = uniform(200, 255);
      }
      break;
    }
    case KernelParams::kYuvToRgb: {
      FormatDesc in{}, out{};
      BuildFormatDescriptor(&in, at.src, kRoleSource, draw % 2 == 1);
      BuildFormatDescriptor(&out, at.dst, kRoleDestination, true);
      ConvPicture source{}, destination{};
      destination.kr = source.kr = kWeights[draw % 3][0];
      destination.kb = source.kb = kWeights[draw % 3][1];
      YuvToRgbParams& m = p.yuvToRgb;
      BuildYuvToRgbParams(&m, source, destination, in, out);
      // The builder has already run, so this branch overwrites only the fixed-point weights,
      // shifts, roundings and clamps. Every other field keeps the value derived for the format
      // pair.
      if (draw >= 4 && set.precision == kPrecisionFixed && in.bits[0] <= 8) {
        // 8-bit fixed point: any 16-bit weights, with the shifts and roundings in the ranges the
        // stage uses, sums that leave 16 bits.
        for (int32_t* w : {&m.crToRFixed, &m.cbToGFixed, &m.crToGFixed, &m.cbToBFixed})
          *w = uniform(-32768, 32767);
        if (draw > 4) m.cbToGFixed = -32768, m.crToGFixed = uniform(-32768, -32000);  // sums beyond 16 bits
        for (int16_t* pre : {&m.preShiftCrR, &m.preShiftCbG, &m.preShiftCrG, &m.preShiftCbB})
          *pre = int16_t(uniform(0, 8));
        for (int32_t* shift : {&m.shiftR, &m.shiftG, &m.shiftB}) *shift = uniform(0, 8);
        m.roundR = m.shiftR ? 1 << (m.shiftR - 1) : 0, m.roundG = m.shiftG ? 1 << (m.shiftG - 1) : 0;
        m.roundB = m.shiftB ? 1 << (m.shiftB - 1) : 0;
        m.clampLow = uniform(0, 16), m.clipMax = uniform(200, 255);
      }
      break;
    }
    case KernelParams::kStage: {
      // The matrix stage's own block for the pair: both ranges, both linearisation curves,
      // the default luminance and a bright one.
      FormatDesc in{}, out{};
      // Draw parity sets the range of both sides together, and the curve changes every two draws.
      // Draws 0 to 3 thus cover all four combinations of range and curve.
      BuildFormatDescriptor(&in, at.src, kRoleSource, draw % 2 == 1);
      BuildFormatDescriptor(&out, at.dst, kRoleDestination, draw % 2 == 1);
      ConvPicture source{}, destination{};
      destination.kr = source.kr = kWeights[draw % 3][0];
      destination.kb = source.kb = kWeights[draw % 3][1];
      ConvParams conv{};
      conv.flags = set.precision == kPrecisionFloat ? kParamFloat : 0;
      conv.xyzLinearisation = uint32_t(draw / 2 % 2);
      if (draw == 5) conv.xyzLuminanceMode = 2, conv.xyzLuminance = 100.0f;
      p.arena = std::make_shared<ParamBlocks::Arena>();
      StageSetup setup{};
      setup.input = &in, setup.output = &out;
      setup.sourcePicture = &source, setup.destinationPicture = &destination;
      setup.params = &conv, setup.table = &ConversionTable::Get(), setup.arena = p.arena.get();
      ConvStage stage;
      // At the kernel's own precision, also where the record keeps its stages on the float path.
      const bool xyz = (in.colourModel == kModelXyz) != (out.colourModel == kModelXyz);
      // EXPECT_EQ and not ASSERT_EQ, because the fatal form returns without a value and this
      // function has to return its block.
      EXPECT_EQ(xyz ? BuildXyzParamsAt(&stage, setup, set.precision == kPrecisionFloat)
                    : BuildMatrixParams(&stage, setup),
                0);
      // Only this pointer outlives the case; the descriptors, pictures and the stage itself are
      // locals that end here. What it points to lives on in p.arena.
      p.stageBlock = stage.mainParams;
      break;
    }
    case KernelParams::kYuvToYuv: {
      // Legal or full range of the integer side, as the stage derives them.
      FormatDesc side{};
      // One side of these pairs is kY32F; the other one holds integers, and its levels define the
      // scaling in both directions.
      BuildFormatDescriptor(&side, at.src == kY32F ? at.dst : at.src, kRoleDestination, draw % 2 == 1);
      YuvFloatParamsRef& m = p.yuvToYuv;
      // Zero point of the chroma samples, half of the code range: 128 for 8 bits, 512 for 10 bits.
      const float zero = float(1 << (side.bits[0] - 1));
      m.lumaSpan = float(side.maxLevel[0] + 1 - side.minLevel[0]);
      m.chromaSpan = float(side.maxLevel[1] + 1 - side.minLevel[1]);
      // The extra 0.5 makes a conversion that truncates round to the nearest code. The zero levels
      // used for loading leave it out.
      m.lumaStoreOffset = float(side.minLevel[0]) + 0.5f, m.chromaStoreOffset = zero + 0.5f;
      m.lumaZero = float(side.minLevel[0]), m.chromaZero = zero;
      m.chromaLower = float(side.minLevel[1]), m.lumaLower = float(side.minLevel[0]);
      m.chromaUpper = float(side.maxLevel[1]), m.lumaUpper = float(side.maxLevel[0]);
      break;
    }
    default:
      break;
  }
  // The pointers set above survive this return, as the vectors and the arena are moved or built in
  // place, not copied.
  return p;
}

// Bytes of a Y41P row of `count` pixels: whole groups of 12 bytes, and of a last half group
// the `half` bytes that the reference row reads or writes.
int32_t Y41PBytes(int32_t count, int32_t half) {
  // A row of 12 pixels takes 12 + 8 = 20 bytes with a half of 8, and 24 with a half of 12. Any
  // remainder other than 4 adds nothing, so 15 pixels count as 12 bytes.
  return count / 8 * 12 + (count % 8 == 4 ? half : 0);
}

// Samples of each source and destination line for a call of `count`.
int32_t SourceSamples(KernelParams kind, const ParamBlocks& p, int32_t count) {
  // The result is in bytes here, not samples. Ten pixels make one group of 16 bytes and a rest of
  // 4 that reads three words, 28 bytes in all. An odd last pixel adds nothing: a rest of 5 reads
  // as much as a rest of 4.
  if (kind == KernelParams::kV210Source) {
    const int32_t rest = count % 6;  // a last pair or two read two or three words
    return count / 6 * 16 + (rest >= 4 ? 12 : rest >= 2 ? 8 : 0);
  }
  if (kind == KernelParams::kY41PSource) return Y41PBytes(count, 8);
  if (kind != KernelParams::kHorizontalScale) return count;
  // Source samples that match count output samples, rounded down. With three phases and an advance
  // of 2, 100 outputs use 200 / 3 = 66 samples; with two phases and an advance of 1, a single
  // output would use 0, which is raised to 1.
  const int32_t n = p.polyphase.cycleAdvance * count / p.polyphase.phaseCount;
  return n > 0 ? n : 1;  // the row's one sample stands in at both ends
}
// Extent of a destination line for count pixels, in bytes for the packed Y41P and v210 kinds and
// in samples for the others. It sizes the expected row, places the guarded line and finds where
// the tail begins, so it must agree with what the reference row really writes. Divisions drop the
// remainder: halving 7 samples gives 3.
int32_t DestinationSamples(KernelParams kind, int32_t count) {
  switch (kind) {
    case KernelParams::kY41PDestination:
      return Y41PBytes(count, 12);
    case KernelParams::kV210Destination: {
      const int32_t rest = count % 6;  // a last pair or two fill one more group
      // Unlike the source side, a partial group is written in full: 8 pixels fill 32 bytes, while
      // 9 pixels count as 16 because a rest of 3 adds no group.
      return count / 6 * 16 + (rest == 2 || rest == 4 ? 16 : 0);
    }
    case KernelParams::kChromaDown2:
    case KernelParams::kHalve:
      return count / 2;
    case KernelParams::kChromaDown4:
    case KernelParams::kQuarter:
      return count / 4;
    case KernelParams::kChromaUp2:
    case KernelParams::kDouble:
      return 2 * count;
    case KernelParams::kChromaUp4:
    case KernelParams::kQuadruple:
      return 4 * count;
    default:
      return count;
  }
}

// The reference row of a record at the precision of the vector tier.
RowKernel ReferenceRow(const ConversionRecord& record, int precision) {
  // Records without a reference row at this precision fall back on the generic one. Slot 0 stands
  // for the whole reference tier here.
  const KernelTier& own = record.tiers[TierIndex(kLevelRef, precision)];
  return own.present() ? own.kernel[0] : record.tiers[TierIndex(kLevelRef, kPrecisionGeneric)].kernel[0];
}

// A negative operation number marks a format pair. The result refers into the shared table, so the
// same record has the same address each time; the table test compares records by address.
const ConversionRecord& RecordOf(const simd::KernelRecord& at) {
  const ConversionTable& table = ConversionTable::Get();
  return at.operation < 0 ? table.Pair(at.src, at.dst) : table.Operation(at.operation);
}

// Fills both the expected rows and the guarded destinations before a run. Bytes inside a row that
// the reference leaves alone must therefore be left alone by the kernel as well.
constexpr uint8_t kUntouched = 0xA5;

// Which sides a slot may assume to be aligned. The table below is indexed by slot number, so its
// order has to follow the order of the slots in a kernel set; a wrong entry would hand misaligned
// rows to a kernel that uses aligned loads or stores.
struct SlotForm {
  bool srcAligned;
  bool dstAligned;
};
constexpr SlotForm kSlotForms[kAlignmentSlots] = {{true, true},  {true, true},  {true, true},  {true, false},
                                                  {false, true}, {false, true}, {false, false}};

// Runs one set of one record at every width, slot and placement, against the reference
// row on plain memory.
void CheckKernelSet(const VectorKernelSet& set, const simd::KernelRecord& at, const ConversionRecord& record,
                    std::mt19937& rng) {
  const RowKernel reference = ReferenceRow(record, set.precision);
  ASSERT_NE(reference, nullptr);
  // Alignment in bytes that the aligned slots may count on: the width of an AVX2 register, or of
  // an SSE2 one.
  const size_t unit = set.level == kLevelAvx2 ? 32 : 16;
  std::vector<GuardedLine> srcLines(set.srcLines), dstLines(set.dstLines);
  for (int draw = 0; draw < 7; ++draw) {
    // Relies on the order of KernelParams: kHalve and everything after it take no drawn block.
    // Draw 0 gives them random samples and draw 3 is the first with extreme ones, so the remaining
    // draws would add only more random data.
    if (set.params >= KernelParams::kHalve && draw != 0 && draw != 3) continue;  // nothing to draw
    if (set.params == KernelParams::kNone && draw != 0 && draw != 3) continue;
    SCOPED_TRACE(testing::Message() << "parameter draw " << draw);
    const ParamBlocks params = DrawParams(set, at, draw, rng);
    const void* block = params.For(set.params);
    std::vector<std::vector<uint8_t>> source(set.srcLines, std::vector<uint8_t>(GuardedLine::kLineBytes));
    for (auto& line : source) {
      for (uint8_t& b : line) b = uint8_t(rng());
      // Runs of extreme samples, where sums and saturations are at their limits.
      if (draw >= 3) {
        // Works in blocks of 8 bytes: bytes 0 to 7 become 0xFF, 8 to 15 become 0, 16 to 23 stay
        // random, and the pattern repeats. Full, empty and random samples so meet within one
        // vector for 8-bit and 16-bit data alike.
        for (size_t i = 0; i < line.size(); ++i)
          line[i] = (i / 8) % 3 == 0 ? 0xFF : (i / 8) % 3 == 1 ? 0 : line[i];
      }
    }
    for (int32_t width = 1; width <= 100; ++width) {
      const int32_t srcSamples = SourceSamples(set.params, params, width);
      const int32_t dstSamples = DestinationSamples(set.params, width);
      // Bytes of each line: 4:2:2 chroma lines hold one sample per pair.
      auto srcBytesOf = [&](int k, int32_t n) {
        return size_t(set.halvedLines & (16 << k)      ? n / 2
                      : set.quarteredLines & (16 << k) ? n / 4
                                                       : n) *
               set.srcBytes;
      };
      auto dstBytesOf = [&](int k, int32_t n) {
        return size_t(set.halvedLines & (1 << k)      ? n / 2
                      : set.quarteredLines & (1 << k) ? n / 4
                                                      : n) *
               set.dstBytes;
      };
      // The reference output over the whole row.
      std::vector<std::vector<uint8_t>> expected(
          set.dstLines, std::vector<uint8_t>(dstBytesOf(0, dstSamples) + 16, kUntouched));
      uint8_t* refOut[4] = {};
      const uint8_t* refIn[8] = {};
      for (int k = 0; k < set.dstLines; ++k) refOut[k] = expected[size_t(k)].data();
      for (int k = 0; k < set.srcLines; ++k) refIn[k] = source[size_t(k)].data();
      // One call over the full width on plain memory. All 28 runs below, seven slots in four
      // placements, are compared with this output.
      reference(refOut, refIn, width, block);

      // The part the vector kernel handles. A width of 37 with a granularity of 16 gives 32 and
      // leaves 5 to the reference row; below 16 the kernel is not called at all and the reference
      // row does everything.
      const int32_t main = width - width % int32_t(set.granularity);
      for (int slot = 0; slot < kAlignmentSlots; ++slot) {
        for (int placement = 0; placement < 4; ++placement) {
          const bool atEnd = placement < 2;
          const int shift = placement % 2 ? 5 : -1;  // exactly at the guard, or off the unit
          uint8_t* out[4] = {};
          const uint8_t* in[8] = {};
          for (int k = 0; k < set.srcLines; ++k) {
            const bool aligned = kSlotForms[slot].srcAligned;
            // Unaligned source lines are placed with shift + k, that is -1, 0, 1 or 5, 6, 7, so
            // the lines of one call do not share a single offset. Destinations step by 2 instead.
            // The samples are copied afresh each time because the place changes.
            uint8_t* line =
                srcLines[size_t(k)].Place(srcBytesOf(k, srcSamples), atEnd, aligned ? 0 : shift + k, unit);
            std::memcpy(line, source[size_t(k)].data(), srcBytesOf(k, srcSamples));
            in[k] = line;
          }
          for (int k = 0; k < set.dstLines; ++k) {
            const bool aligned = kSlotForms[slot].dstAligned;
            GuardedLine& g = dstLines[size_t(k)];
            // The whole body is refilled before each run; otherwise bytes left by the previous
            // slot or placement would look like stray writes, or hide a missing one.
            std::memset(g.body(), kUntouched, g.bodyBytes());
            out[k] = g.Place(dstBytesOf(k, dstSamples), atEnd, aligned ? 0 : shift + 2 * k, unit);
          }
          if (main > 0) set.slot[slot](out, in, main, block);
          if (width > main) {
            // The tail starts where the main part ended, with both positions converted by the same
            // functions that sized the rows. For a doubling kernel and 32 pixels done, output
            // resumes at sample 64. This checks that kernel and reference row join without a seam.
            uint8_t* tailOut[4] = {};
            const uint8_t* tailIn[8] = {};
            for (int k = 0; k < set.dstLines; ++k)
              tailOut[k] = out[k] + dstBytesOf(k, DestinationSamples(set.params, main));
            for (int k = 0; k < set.srcLines; ++k)
              tailIn[k] = in[k] + srcBytesOf(k, SourceSamples(set.params, params, main));
            reference(tailOut, tailIn, width - main, block);
          }
          for (int k = 0; k < set.dstLines; ++k) {
            const GuardedLine& g = dstLines[size_t(k)];
            const size_t dstBytes = dstBytesOf(k, dstSamples);
            ASSERT_EQ(std::memcmp(out[k], expected[size_t(k)].data(), dstBytes), 0)
                << set.name << ": width " << width << ", slot " << slot << ", placement " << placement
                << ", line " << k;
            // Nothing written around the row.
            uint8_t* const from = std::max(g.body(), out[k] - 64);
            uint8_t* const to = std::min(g.body() + g.bodyBytes(), out[k] + dstBytes + 64);
            for (uint8_t* b = from; b < to; ++b) {
              if (b >= out[k] && b < out[k] + dstBytes) continue;
              ASSERT_EQ(*b, kUntouched) << set.name << ": byte " << (b - out[k]) << " of line " << k
                                        << " written at width " << width << ", slot " << slot;
            }
          }
        }
      }
    }
  }
}

TEST(VectorKernels, EveryKernelMatchesItsReferenceRowAtEveryWidthAndSlot) {
  const simd::VectorKernelList list = simd::AvailableVectorKernels();
  // The fixed seed repeats the same samples and parameters on each run, so a failure can be
  // reproduced. Adding or reordering draws changes the data of every set that follows.
  std::mt19937 rng(20261228);
  int checked = 0;
  for (int g = 0; g < list.groups; ++g) {
    for (int i = 0; i < list.counts[g]; ++i) {
      const VectorKernelSet& set = list.sets[g][i];
      for (int r = 0; r < set.recordCount; ++r) {
        const simd::KernelRecord& at = set.records[r];
        SCOPED_TRACE(testing::Message()
                     << set.name << ", record " << at.operation << " " << at.src << "->" << at.dst);
        const ConversionRecord& record = RecordOf(at);
        ASSERT_TRUE(record.available);
        // The fixed-point X'Y'Z'-to-RGB rows compute their own arithmetic: held to its model
        // in xyz_fixed_kernels_test.cpp.
        if (set.params == KernelParams::kXyzToRgbFixed) continue;
        CheckKernelSet(set, at, record, rng);
        // A fatal assertion in CheckKernelSet only leaves that function. Without this test the
        // loop would go on and report the same kind of failure for many more records.
        if (HasFatalFailure()) return;
        ++checked;
      }
    }
  }
#if defined(__x86_64__)
  // Keeps the test from passing on an empty kernel list on x86-64. Other targets may have no
  // vector kernels.
  EXPECT_GT(checked, 0);
#endif
}

// The table holds exactly the kernels above: every vector tier that is present is one of
// them, in all seven slots, with the kernel's own granularity.
// The stage picks each kernel for its record: the highest tier the options allow, at the
// kernel's precision, for the leading multiple of its granularity.
TEST(VectorKernels, TheStageSelectsEachKernel) {
  const simd::VectorKernelList list = simd::AvailableVectorKernels();
  for (int g = 0; g < list.groups; ++g) {
    for (int i = 0; i < list.counts[g]; ++i) {
      const VectorKernelSet& set = list.sets[g][i];
      for (int r = 0; r < set.recordCount; ++r) {
        const ConversionRecord& record = RecordOf(set.records[r]);
        SCOPED_TRACE(testing::Message() << set.name << ", record " << r);
        // A generic kernel serves a request for fixed precision here; the tier and the tail row
        // are still looked up under the set's own precision.
        const int precision = set.precision == kPrecisionGeneric ? kPrecisionFixed : set.precision;
        // AVX2 is switched off for lower tiers, since the selection would otherwise prefer an AVX2
        // kernel where the record has one.
        const uint32_t noTiers = set.level == kLevelAvx2 ? 0 : kParamNoAvx2;
        const uint8_t bytes[4] = {1, 1, 1, 1};
        ConvStage stage;
        // A prime width, so any granularity above 1 leaves a tail. With 16 the main part is 192
        // and the tail 5.
        constexpr int32_t kWidth = 197;
        SelectStageKernel(&stage, record, precision, noTiers, kWidth, bytes, bytes, false);
        EXPECT_EQ(stage.mainTier, &record.tiers[TierIndex(set.level, set.precision)]);
        EXPECT_EQ(stage.mainKernel, set.slot[2]);  // aligned lines of a final destination
        EXPECT_EQ(stage.mainCount, kWidth - kWidth % int32_t(set.granularity));
        EXPECT_EQ(stage.tailKernel, ReferenceRow(record, set.precision));
      }
    }
  }
}

// Rows that no record holds equal the two steps they stand for: DPX10 to PXY10 is DPX10 to
// R30P followed by R30P to PXY10, with that stage's block.
TEST(VectorKernels, UnwiredRowsEqualTheirTwoSteps) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("sse2")) GTEST_SKIP();
  int count = 0;
  const VectorKernelSet* sets = simd::Sse2UnwiredXyzKernels(&count);
  ASSERT_EQ(count, 2);
  const ConversionTable& table = ConversionTable::Get();
  std::mt19937 rng(7);
  GuardedLine src, dst[3];
  for (int n = 0; n < count; ++n) {
    const VectorKernelSet& set = sets[n];
    SCOPED_TRACE(set.name);
    // The parameter block belongs to the second step, so it is built for kR30P to kPXY10 and not
    // for the packed source format that the kernel reads.
    const simd::KernelRecord stagePair{-1, kR30P, kPXY10};
    const RowKernel unpack = ReferenceRow(table.Pair(kDPX10, kR30P), kPrecisionGeneric);
    const RowKernel encode = ReferenceRow(table.Pair(kR30P, kPXY10), set.precision);
    for (int draw = 0; draw < 6; ++draw) {
      const ParamBlocks params = DrawParams(set, stagePair, draw, rng);
      const void* block = params.For(set.params);
      std::vector<uint8_t> words(400);
      for (uint8_t& b : words) b = uint8_t(rng());
      std::vector<std::vector<uint8_t>> planes(3, std::vector<uint8_t>(200)), expected = planes;
      uint8_t* rgb[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
      uint8_t* xyz[3] = {expected[0].data(), expected[1].data(), expected[2].data()};
      const uint8_t* in[1] = {words.data()};
      // The two steps run once over 100 pixels, 400 bytes in and 200 bytes per plane out. Since
      // each pixel is converted on its own, the first 2 * width bytes also serve as the expected
      // result of every shorter width.
      unpack(rgb, in, 100, nullptr);
      const uint8_t* rgbIn[3] = {rgb[0], rgb[1], rgb[2]};
      encode(xyz, rgbIn, 100, block);
      for (int32_t width = 4; width <= 100; width += 4) {
        for (int slot = 0; slot < kAlignmentSlots; ++slot) {
          // Widths are multiples of 4, so the source is a multiple of 16 bytes long. Ending
          // exactly at the guard page it also starts on a 16-byte boundary, which lets the same
          // placement serve the aligned slots.
          uint8_t* source = src.Place(4 * size_t(width), true, -1, 16);
          std::memcpy(source, words.data(), 4 * size_t(width));
          const uint8_t* lines[1] = {source};
          uint8_t* out[3];
          for (int k = 0; k < 3; ++k) out[k] = dst[k].Place(2 * size_t(width), false, 0, 16);
          set.slot[slot](out, lines, width, block);
          for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(std::memcmp(out[k], expected[size_t(k)].data(), 2 * size_t(width)), 0)
                << "width " << width << ", slot " << slot << ", plane " << k;
          }
        }
      }
    }
  }
#endif
}

// The packed Y'CbCr rows that no record holds, against the rules they follow.
uint32_t Word16(const uint8_t* line, int32_t i) {
  // Assembles the word from bytes, low byte first, so it works at any address and does not depend
  // on how the kernels load their data.
  return uint32_t(line[2 * i] | line[2 * i + 1] << 8);
}
// Stores the low 16 bits, low byte first, and drops anything above them.
void PutWord16(uint8_t* line, int32_t i, uint32_t v) {
  line[2 * i] = uint8_t(v), line[2 * i + 1] = uint8_t(v >> 8);
}
// A count of 16 or more clears the word, as the SSE2 word shifts do. The early return is needed
// because shifting a 32-bit value by 40 is undefined in C++. To the left, 0x3FF by 6 gives 0xFFC0,
// and by 15 only the lowest bit is left, 0x8000.
uint32_t Shifted(uint32_t v, int32_t n, bool left) {
  if (n >= 16) return 0;
  return left ? (v << n) & 0xFFFF : v >> n;
}
void Y410ToPlanes(uint8_t* const* dst, const uint8_t* const* src, int32_t count, int32_t n, bool left) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t w = uint32_t(Word16(src[0], 2 * i) | Word16(src[0], 2 * i + 1) << 16);
    PutWord16(dst[0], i, Shifted(w >> 10 & 0x3FF, n, left));
    PutWord16(dst[1], i, Shifted(w >> 20 & 0x3FF, n, left));
    PutWord16(dst[2], i, Shifted(w & 0x3FF, n, left));
  }
}
// Inverse packing, with the same line order. Samples are shifted first and cut to 10 bits
// afterwards, so excess high bits cannot spill into the neighbouring field. The top two bits are
// set in every pixel.
void PlanesToY410(uint8_t* const* dst, const uint8_t* const* src, int32_t count, int32_t n, bool left) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t y = Shifted(Word16(src[0], i), n, left) & 0x3FF,
                   cr = Shifted(Word16(src[1], i), n, left) & 0x3FF;
    const uint32_t cb = Shifted(Word16(src[2], i), n, left) & 0x3FF;
    const uint32_t w = cb | y << 10 | cr << 20 | 3u << 30;
    PutWord16(dst[0], 2 * i, w & 0xFFFF), PutWord16(dst[0], 2 * i + 1, w >> 16);
  }
}
void Y216ToP216(uint8_t* const* dst, const uint8_t* const* src, int32_t count, uint32_t mask) {
  for (int32_t i = 0; i < count / 2; ++i) {
    PutWord16(dst[0], 2 * i, Word16(src[0], 4 * i) & mask),
        PutWord16(dst[0], 2 * i + 1, Word16(src[0], 4 * i + 2) & mask);
    PutWord16(dst[1], 2 * i, Word16(src[0], 4 * i + 1) & mask),
        PutWord16(dst[1], 2 * i + 1, Word16(src[0], 4 * i + 3) & mask);
  }
}
// Interleaves the two lines again, word by word, in the order that Y216ToP216 takes apart, with
// the same meaning of the mask.
void P216ToY216(uint8_t* const* dst, const uint8_t* const* src, int32_t count, uint32_t mask) {
  for (int32_t i = 0; i < count / 2; ++i) {
    PutWord16(dst[0], 4 * i, Word16(src[0], 2 * i) & mask),
        PutWord16(dst[0], 4 * i + 1, Word16(src[1], 2 * i) & mask);
    PutWord16(dst[0], 4 * i + 2, Word16(src[0], 2 * i + 1) & mask);
    PutWord16(dst[0], 4 * i + 3, Word16(src[1], 2 * i + 1) & mask);
  }
}

TEST(VectorKernels, UnwiredPackedRowsFollowTheirRules) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("sse2")) GTEST_SKIP();
  using Rule = void (*)(uint8_t* const*, const uint8_t* const*, int32_t, int32_t);
  // Rules are found by the name of the set. The last argument is the shift from the parameter
  // block; rules that fix it at 1 or use a mask ignore it, so those kernels must give the same
  // result whatever the block holds.
  const struct {
    const char* name;
    Rule rule;
  } rules[] = {
      {"RowConvert_Y410_to_W409_Simd", [](uint8_t* const* d, const uint8_t* const* s, int32_t c,
                                          int32_t) { Y410ToPlanes(d, s, c, 1, false); }},
      {"RowConvert_W409_to_Y410_Simd", [](uint8_t* const* d, const uint8_t* const* s, int32_t c,
                                          int32_t) { PlanesToY410(d, s, c, 1, true); }},
      {"RowConvert_Y410_to_W416_Kernel", [](uint8_t* const* d, const uint8_t* const* s, int32_t c,
                                            int32_t n) { Y410ToPlanes(d, s, c, n, true); }},
      {"RowConvert_W416_to_Y410_Kernel", [](uint8_t* const* d, const uint8_t* const* s, int32_t c,
                                            int32_t n) { PlanesToY410(d, s, c, n, false); }},
      {"RowConvert_Y216_to_P216_Kernel",
       [](uint8_t* const* d, const uint8_t* const* s, int32_t c, int32_t) { Y216ToP216(d, s, c, 0xFFFF); }},
      {"RowConvert_Y210_to_P210_Simd",
       [](uint8_t* const* d, const uint8_t* const* s, int32_t c, int32_t) { Y216ToP216(d, s, c, 0xFFC0); }},
      {"RowConvert_P216_to_Y216_Kernel",
       [](uint8_t* const* d, const uint8_t* const* s, int32_t c, int32_t) { P216ToY216(d, s, c, 0xFFFF); }},
      {"RowConvert_P210_to_Y210_Simd",
       [](uint8_t* const* d, const uint8_t* const* s, int32_t c, int32_t) { P216ToY216(d, s, c, 0xFFC0); }},
  };
  int a = 0, b = 0;
  const VectorKernelSet* quads = simd::Sse2UnwiredPackedKernels(&a);
  const VectorKernelSet* pairs = simd::Sse2UnwiredPacked422Kernels(&b);
  std::vector<const VectorKernelSet*> sets;
  for (int i = 0; i < a; ++i) sets.push_back(&quads[i]);
  for (int i = 0; i < b; ++i) sets.push_back(&pairs[i]);
  // Together with the name lookup below this ties both lists to the rules: a kernel added without
  // a rule fails here.
  ASSERT_EQ(sets.size(), std::size(rules));
  std::mt19937 rng(3);
  GuardedLine srcLines[3], dstLines[3];
  for (const VectorKernelSet* set : sets) {
    SCOPED_TRACE(set->name);
    Rule rule = nullptr;
    for (const auto& r : rules) {
      if (std::strcmp(r.name, set->name) == 0) rule = r.rule;
    }
    ASSERT_NE(rule, nullptr);
    // Shift 6 moves a 10-bit sample to the top of a 16-bit word and 15 leaves a single bit at
    // most. Counts of 16 and 40 must give zero samples and not wrap round to a smaller shift.
    for (int32_t shift : {0, 3, 6, 15, 16, 40}) {
      std::vector<std::vector<uint8_t>> source(3, std::vector<uint8_t>(800));
      for (auto& line : source) {
        for (uint8_t& v : line) v = uint8_t(rng());
      }
      // Whole multiples of the granularity only, because no reference row finishes a tail in this
      // test.
      for (int32_t width = int32_t(set->granularity); width <= 96; width += int32_t(set->granularity)) {
        const size_t srcBytes = size_t(width) * set->srcBytes, dstBytes = size_t(width) * set->dstBytes;
        std::vector<std::vector<uint8_t>> expected(3, std::vector<uint8_t>(dstBytes));
        uint8_t* want[3] = {expected[0].data(), expected[1].data(), expected[2].data()};
        const uint8_t* from[3] = {source[0].data(), source[1].data(), source[2].data()};
        rule(want, from, width, shift);
        for (int slot = 0; slot < kAlignmentSlots; ++slot) {
          const uint8_t* in[3] = {};
          uint8_t* out[3] = {};
          for (int k = 0; k < set->srcLines; ++k) {
            uint8_t* line = srcLines[k].Place(srcBytes, true, -1, 16);
            std::memcpy(line, source[size_t(k)].data(), srcBytes);
            in[k] = line;
          }
          for (int k = 0; k < set->dstLines; ++k) out[k] = dstLines[k].Place(dstBytes, true, -1, 16);
          // The shift itself is the parameter block: each kernel gets the address of the 32-bit
          // count.
          set->slot[slot](out, in, width, &shift);
          for (int k = 0; k < set->dstLines; ++k) {
            ASSERT_EQ(std::memcmp(out[k], expected[size_t(k)].data(), dstBytes), 0)
                << "width " << width << ", shift " << shift << ", slot " << slot << ", line " << k;
          }
        }
      }
    }
  }
#endif
}

TEST(VectorKernels, TheTableHoldsTheCheckedKernelsInEverySlot) {
  const simd::VectorKernelList list = simd::AvailableVectorKernels();
  const ConversionTable& table = ConversionTable::Get();
  // Finds the listed set installed for a record at one tier, matching level and precision first
  // and then the address of the record. Null means that no kernel in the list claims that place.
  auto find = [&](const ConversionRecord& record, int tierIndex) -> const VectorKernelSet* {
    for (int g = 0; g < list.groups; ++g) {
      for (int i = 0; i < list.counts[g]; ++i) {
        const VectorKernelSet& set = list.sets[g][i];
        if (TierIndex(set.level, set.precision) != tierIndex) continue;
        for (int r = 0; r < set.recordCount; ++r) {
          if (&RecordOf(set.records[r]) == &record) return &set;
        }
      }
    }
    return nullptr;
  };
  auto check = [&](const ConversionRecord& record, const char* what, int a, int b) {
    // Starts at the first SSE2 tier and so skips the reference tiers. Each later tier is compared
    // both ways: an empty one must not be claimed by a listed kernel, and a filled one must be
    // claimed.
    for (int t = TierIndex(kLevelSse2, 0); t < kTierCount; ++t) {
      const KernelTier& tier = record.tiers[t];
      const VectorKernelSet* set = find(record, t);
      if (!tier.present()) {
        EXPECT_EQ(set, nullptr) << what << " " << a << " " << b << " tier " << t << " not installed";
        continue;
      }
      // Fatal because set is dereferenced next. It leaves only the lambda, so the remaining
      // records are still checked.
      ASSERT_NE(set, nullptr) << what << " " << a << " " << b << " tier " << t
                              << " holds an unchecked kernel";
      EXPECT_EQ(tier.granularity, set->granularity);
      for (int slot = 0; slot < kAlignmentSlots; ++slot) EXPECT_EQ(tier.kernel[slot], set->slot[slot]);
      // A vector slot that only calls the reference row does not count.
      EXPECT_NE(tier.kernel[0], ReferenceRow(record, set->precision));
    }
  };
  // Goes through ordered pairs, so a conversion and its reverse are checked as separate records,
  // and then through the operations, which have no format pair.
  for (uint32_t s = 0; s < kFormatCount; ++s) {
    for (uint32_t d = 0; d < kFormatCount; ++d) {
      if (table.Available(s, d)) check(table.Pair(s, d), "pair", int(s), int(d));
    }
  }
  for (int op = 0; op < kOperationCount; ++op) check(table.Operation(op), "operation", op, 0);
}

}  // namespace
}  // namespace tvh::colour
