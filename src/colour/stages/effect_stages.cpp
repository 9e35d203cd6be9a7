// Component-matrix, brightness, detail and overlay stages.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/rows/effect_rows.h"
#include "colour/stages/colour_matrix.h"
#include "colour/stages/filter_math.h"
#include "colour/stages/stage.h"

namespace tvh::colour {

namespace {

template <typename Block>
Block* AllocateBlock(const StageSetup& q) {
  // Zeroed memory lets the init functions set only the fields they need; planeOffset, for example,
  // stays 0 for RGB. A null result makes them return 1 before they have changed the stage.
  void* memory = q.arena->Allocate(sizeof(Block));
  if (memory) std::memset(memory, 0, sizeof(Block));
  return static_cast<Block*>(memory);
}

void RunOverlayRows(const ConvStage& s, uint32_t begin, uint32_t end) {
  // The block carries the row being written: each row gets its own copy.
  OverlayParams block = *static_cast<const OverlayParams*>(s.tailParams);
  for (uint32_t y = begin; y < end; ++y) {
    block.currentRow = int32_t(y);
    uint8_t* out[4] = {s.out[0].Row(y)};
    const uint8_t* in[4] = {s.in[0].Row(y)};
    // The whole width goes through tailKernel in one call, with the block that holds this row's
    // number.
    s.tailKernel(out, in, int32_t(s.in[0].width), &block);
  }
}

}  // namespace

int InitComponentMatrixStage(ConvStage* s, const StageSetup& q) {
  const FormatDesc& in = *q.input;
  const ConvPicture& src = *q.sourcePicture;
  const ConvPicture& dst = *q.destinationPicture;
  const int bits = in.bits[0];
  Matrix3 m;
  if (in.colourModel == kModelRgb) {
    m = PrimariesConversion(src, dst);
    for (auto& row : m.m) {
      const float sum = row[0] + row[1] + row[2];
      for (float& v : row) v /= sum;  // white stays white
    }
  } else {
    // Read from the right: decode with the source weights, convert the primaries, encode with the
    // destination weights, all folded into one matrix.
    m = Multiply(Multiply(YCbCrMatrix(dst.kr, dst.kb), PrimariesConversion(src, dst)),
                 Inverse(YCbCrMatrix(src.kr, src.kb)));
  }
  // Adapts the matrix to the plane order. Contents 5 and 4 in planes 1 and 2 give idx = {0, 2, 1},
  // which exchanges rows and columns 1 and 2 of the matrix.
  int idx[3] = {0, 0, 0};
  if (in.planeContent[1] < 6) idx[in.planeContent[1] % 3] = 1;
  if (in.planeContent[2] < 6) idx[in.planeContent[2] % 3] = 2;
  auto* p = AllocateBlock<ComponentMatrixParams>(q);
  if (!p) return 1;
  p->bits = bits;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) p->matrix[3 * a + b] = m.m[idx[a]][idx[b]];
    p->planeMin[a] = int32_t(q.output->minLevel[a]);
    p->planeMax[a] = int32_t(q.output->maxLevel[a]);
  }
  // Chroma is centred on the mid level, 128 for 8 bits, so that level is the zero point of the two
  // chroma planes.
  if (in.colourModel == kModelYuv) p->planeOffset[idx[1]] = p->planeOffset[idx[2]] = 1 << (bits - 1);
  const bool deep = bits > 8;
  const int top = deep ? 47 : 23;
  const int post = deep ? 15 : 7;
  // Splits the scaling of each coefficient so that preShift + shift - postShift is always 16, or
  // 32 for deep samples. For c = 1 at 8 bits, shift is 14 and coefFixed 16384; d = 9 and extra = 2
  // then give preShift 7, postShift 5 and rounding 16. Capping preShift at 7 (15 for deep samples)
  // keeps a shifted sample within a signed 16-bit (32-bit) word.
  for (int e = 0; e < 9; ++e) {
    const float c = p->matrix[e];
    int shift =
        deep ? FindCoefficientShift(2147483647, -2147483647 - 1, c) : FindCoefficientShift(32767, -32768, c);
    // A zero or tiny coefficient reports a shift of up to 127; without the cap d would go
    // negative.
    if (shift > top) shift = top;
    p->coefFixed[e] = int32_t(std::trunc(double(c) * std::ldexp(1.0, shift)));
    const int d = top - shift;
    const int extra = std::max(d - post, 0);
    p->preShift[e] = d - extra;
    p->postShift[e] = post - extra;
    p->rounding[e] = p->postShift[e] > 0 ? 1 << (p->postShift[e] - 1) : 0;
  }
  const bool useFloat = q.params->flags & kParamFloat;
  const uint8_t bpp[4] = {uint8_t(deep ? 2 : 1), uint8_t(deep ? 2 : 1), uint8_t(deep ? 2 : 1)};
  SelectStageKernel(s, q.table->Operation(deep ? kOpMatrix16 : kOpMatrix8),
                    useFloat ? kPrecisionFloat : kPrecisionFixed, q.cpuNoTiers, int32_t(s->in[0].width), bpp,
                    bpp, false);
  s->mainParams = s->tailParams = p;
  s->rows = s->in[0].rows;
  s->run = RunSameRows;
  return 0;
}

int InitBrightnessStage(ConvStage* s, const StageSetup& q) {
  const int bits = q.input->bits[s->plane];
  int32_t percent = q.params->brightness;
  percent = percent < -100 ? -100 : percent > 100 ? 100 : percent;
  const uint32_t top = (1u << bits) - 1;
  auto* p = AllocateBlock<PlaneOffsetParams>(q);
  if (!p) return 1;
  // Half the sample range is the full swing: at 8 bits 100 percent gives 127 and 50 percent gives
  // 63. Truncation goes towards zero, so -50 gives -63, and even 16-bit samples stay within
  // int16_t at 32767.
  p->offset = int16_t(std::trunc(float(percent) / 100.0f * float(top >> 1)));
  p->planeIndex = 0;
  p->upperLimit = uint16_t(top);
  const uint8_t bpp[4] = {uint8_t(bits > 8 ? 2 : 1)};
  SelectStageKernel(s, q.table->Operation(bits > 8 ? kOpOffset16 : kOpOffset8), kPrecisionGeneric,
                    q.cpuNoTiers, int32_t(s->in[0].width), bpp, bpp, false);
  s->mainParams = s->tailParams = p;
  s->rows = s->in[0].rows;
  s->run = RunSameRows;
  return 0;
}

int InitDetailStage(ConvStage* s, const StageSetup& q) {
  const int bits = q.input->bits[s->plane];
  int32_t strength = q.params->detail;
  if (strength < -100) strength = -100;
  // Only sharpening is tripled; negative strengths keep their scale, down to -100.
  if (strength > 0) strength = strength * 3 > 300 ? 300 : strength * 3;
  auto* p = AllocateBlock<SharpenParams>(q);
  if (!p) return 1;
  // Strength 300 gives a gain of 96. Adding 0.5 before truncating rounds positive values to
  // nearest but pulls negative ones towards zero, so -100 gives -31, not -32.
  p->gain = int16_t(std::trunc(0.32f * float(strength) + 0.5f));
  p->shift = 8;
  p->lineIndex = 0;
  p->upperLimit = uint16_t((1u << bits) - 1);
  const uint8_t bpp[4] = {uint8_t(bits > 8 ? 2 : 1)};
  SelectStageKernel(s, q.table->Operation(bits > 8 ? kOpSharpen16 : kOpSharpen8), kPrecisionGeneric,
                    q.cpuNoTiers, int32_t(s->in[0].width), bpp, bpp, false);
  s->mainParams = s->tailParams = p;
  s->windowLines = 4;
  // The window of row y runs from the line above it to two lines below it.
  const int32_t starts[4] = {-1, 0, 1, 2};
  for (int k = 0; k < 4; ++k) s->windowStart[k] = starts[k];
  s->mapping = RowMapping::kSame;
  s->rows = s->in[0].rows;
  s->run = RunWindowRows;
  return 0;
}

int InitOverlayStage(ConvStage* s, const StageSetup& q) {
  const int p = s->plane;
  const int bits = q.input->bits[p];
  auto* block = AllocateBlock<OverlayParams>(q);
  if (!block) return 1;
  block->overlays = q.params->overlays;
  block->bits = uint8_t(bits);
  // The flag and the subsampling belong to this plane, so a block serves one plane only and cannot
  // be shared between stages of different planes.
  block->luma = q.input->planeContent[p] == kCompY;
  block->horizontal = q.input->subsampling[p].horizontal;
  block->vertical = q.input->subsampling[p].vertical;
  const uint8_t bpp[4] = {uint8_t(bits > 8 ? 2 : 1)};
  SelectStageKernel(s, q.table->Operation(bits > 8 ? kOpOverlay16 : kOpOverlay8), kPrecisionGeneric,
                    q.cpuNoTiers, int32_t(s->in[0].width), bpp, bpp, false);
  s->mainParams = s->tailParams = block;
  s->rows = s->in[0].rows;
  s->run = RunOverlayRows;
  return 0;
}

}  // namespace tvh::colour
