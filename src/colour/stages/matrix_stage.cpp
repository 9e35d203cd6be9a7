// Parameter blocks of the colour-conversion stage: RGB to Y'CbCr, Y'CbCr to RGB and the
// Y32F float layout, in floating and fixed point.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/rows/matrix_rows.h"
#include "colour/stages/colour_matrix.h"
#include "colour/stages/filter_math.h"
#include "colour/stages/matrix_stage.h"
#include "colour/stages/stage.h"

namespace tvh::colour {

namespace {

struct FixedCoefficient {
  int32_t value;
  // One more than the shift used, so value is c x 2^(k - 1).
  int k;  // the first power of two at which the coefficient leaves the range
};

// For 0.2126 in 16 bits the shift is 17, which gives value 27865 and k = 18. The value is
// truncated, not rounded, and a zero coefficient comes back with k = 128.
FixedCoefficient ToFixed(float c, int width) {
  const int64_t max = (int64_t(1) << (width - 1)) - 1, min = -(int64_t(1) << (width - 1));
  const int shift = FindCoefficientShift(max, min, c);
  return {int32_t(std::trunc(double(c) * std::ldexp(1.0, shift))), shift + 1};
}

// A weight too small for the precision (zero, or below about 2^-15 of the largest) would
// need a negative pre-shift: its term is 0.
void DropBelowPrecision(int32_t* coefficient, int16_t* preShift) {
  if (*preShift < 0) *coefficient = 0, *preShift = 0;
}

}  // namespace

void BuildRgbToYuvParams(RgbToYuvParams* m, const ConvPicture& source, const ConvPicture& dst,
                         const FormatDesc& out) {
  const Matrix3 c = PrimariesConversion(source, dst);
  const float weights[3] = {dst.kr, 1 - dst.kr - dst.kb, dst.kb};
  for (int j = 0; j < 3; ++j) {
    // Folds the primaries conversion into the destination's luma weights, so that the coefficients
    // apply directly to source RGB.
    m->lumaCoef[j] = weights[0] * c.m[0][j] + weights[1] * c.m[1][j] + weights[2] * c.m[2][j];
  }
  // Uses the folded weights rather than kr and kb, because they set the real extent of B - Y and R
  // - Y.
  m->cbScale = 0.5f / std::fmax(std::fabs(m->lumaCoef[2]), std::fabs(1 - m->lumaCoef[2]));
  m->crScale = 0.5f / std::fmax(std::fabs(m->lumaCoef[0]), std::fabs(1 - m->lumaCoef[0]));
  const bool deep = out.bits[0] > 8;
  const int A = deep ? 64 : 32, B = deep ? 16 : 8, W = deep ? 32 : 16;
  int p[3], pMax = 0;
  for (int j = 0; j < 3; ++j) {
    const FixedCoefficient f = ToFixed(m->lumaCoef[j], W);
    m->lumaCoefFixed[j] = f.value;
    // The pre-shift that lines this term up with the others. For weights 0.2126, 0.7152 and 0.0722
    // at 8 bits, k is 18, 16 and 19, and p becomes 7, 9 and 6.
    p[j] = A + 1 - (f.k + B);
    pMax = p[j] > pMax || j == 0 ? p[j] : pMax;
  }
  // Limits the largest pre-shift to B - 2. In the same example r = 3, which leaves pre-shifts 4, 6
  // and 3 and a lumaShift of 5. The three products can be summed because pre-shift + (k - 1) - W
  // equals lumaShift for all of them: 4 + 17 - 16, 6 + 15 - 16 and 3 + 18 - 16.
  const int r = std::max(pMax - (B - 2), 0);
  for (int j = 0; j < 3; ++j) {
    m->lumaPreShift[j] = int16_t(p[j] - r);
    DropBelowPrecision(&m->lumaCoefFixed[j], &m->lumaPreShift[j]);
  }
  m->lumaShift = A - B - W - r;
  m->lumaRound = m->lumaShift > 0 ? 1 << (m->lumaShift - 1) : 0;
  const FixedCoefficient cb = ToFixed(m->cbScale, W), cr = ToFixed(m->crScale, W);
  m->cbScaleFixed = cb.value, m->crScaleFixed = cr.value;
  // B | 1 is 9 or 17: a colour difference is signed and takes one bit more than a sample. A
  // cbScale of 0.5389 has k = 16 at 8 bits, so qb = 7.
  const int qb = A - (cb.k + (B | 1)), qr = A - (cr.k + (B | 1));
  // Cb and Cr share one final shift, so the larger excess over B is taken from both. With qb = qr
  // = 7 nothing is removed, chromaShift is 6 and chromaRound 32.
  const int r2 = std::max(std::max(qb, qr) - B, 0);
  m->cbPreShift = int16_t(qb - r2), m->crPreShift = int16_t(qr - r2);
  m->chromaShift = (A - 1) - ((B | 1) + W) - r2;
  m->chromaRound = m->chromaShift > 0 ? 1 << (m->chromaShift - 1) : 0;
  m->clipMin = int32_t(out.minLevel[0]);
  m->lumaMax = int32_t(out.maxLevel[0]);
  m->chromaMax = int32_t(out.maxLevel[1]);
  m->chromaOffset = 1 << (out.bits[0] - 1);
}

void BuildYuvToRgbParams(YuvToRgbParams* m, const ConvPicture& src, const ConvPicture& dst,
                         const FormatDesc& in, const FormatDesc& out) {
  const Matrix3 t = Multiply(PrimariesConversion(src, dst), Inverse(YCbCrMatrix(src.kr, src.kb)));
  // With equal primaries the Y column of t is 1 and Cb to R and Cr to B are 0, so these four
  // entries describe the whole conversion.
  m->crToR = t.m[0][2], m->cbToG = t.m[1][1], m->crToG = t.m[1][2], m->cbToB = t.m[2][1];
  const bool deep = in.bits[0] > 8;
  const int A = deep ? 63 : 31, B = deep ? 16 : 8, W = deep ? 32 : 16;
  const FixedCoefficient cr = ToFixed(m->crToR, W), cbg = ToFixed(m->cbToG, W);
  const FixedCoefficient crg = ToFixed(m->crToG, W), cbb = ToFixed(m->cbToB, W);
  m->crToRFixed = cr.value, m->cbToGFixed = cbg.value, m->crToGFixed = crg.value;
  m->cbToBFixed = cbb.value;
  // Green adds two products, which need a common scale; the larger coefficient, with the smaller
  // k, decides it.
  const int g = std::min(cbg.k, crg.k) - 1;
  const int pR = A + 1 - (cr.k + B), pB = A + 1 - (cbb.k + B);
  // Red and blue have one chroma term each, so they get shifts of their own. For crToR = 1.5748 at
  // 8 bits, k = 15 and pR = 9; rR = 2 then leaves a pre-shift of 7 and an rShift of 5.
  const int rR = std::max(pR - (B - 1), 0), rB = std::max(pB - (B - 1), 0);
  const int rG = std::max(A - B - g - (B - 1), 0);
  m->crToRPreShift = int16_t(pR - rR);
  m->cbToBPreShift = int16_t(pB - rB);
  // For -0.1873 and -0.4681 at 8 bits, k is 18 and 17 and rG is 0, so the pre-shifts 6 and 7 bring
  // both products to a gShift of 7.
  m->cbToGPreShift = int16_t(A - B + 1 - cbg.k - rG);
  m->crToGPreShift = int16_t(A - B + 1 - crg.k - rG);
  DropBelowPrecision(&m->crToRFixed, &m->crToRPreShift);
  DropBelowPrecision(&m->cbToBFixed, &m->cbToBPreShift);
  DropBelowPrecision(&m->cbToGFixed, &m->cbToGPreShift);
  DropBelowPrecision(&m->crToGFixed, &m->crToGPreShift);
  m->rShift = A - B - W - rR, m->gShift = A - B - W - rG, m->bShift = A - B - W - rB;
  m->rRound = m->rShift > 0 ? 1 << (m->rShift - 1) : 0;
  m->gRound = m->gShift > 0 ? 1 << (m->gShift - 1) : 0;
  m->bRound = m->bShift > 0 ? 1 << (m->bShift - 1) : 0;
  m->clipMin = int32_t(out.minLevel[0]);
  m->clipMax = int32_t(out.maxLevel[0]);
  m->chromaOffset = float(1 << (in.bits[0] - 1));
}

namespace {

void BuildYuvToYuv(YuvToYuvParams* m, const FormatDesc& side) {
  const float zero = float(1 << (side.bits[0] - 1));
  // The span counts codes, both ends included: levels 16 to 235 give 220.
  m->lumaSpan = float(side.maxLevel[0] + 1 - side.minLevel[0]);
  m->chromaSpan = float(side.maxLevel[1] + 1 - side.minLevel[1]);
  // Offsets of the from-float rows, which truncate: the minimum (the mid level for chroma) plus half of
  // (maximum - minimum) / span, in single precision; 16.497726 for 8-bit legal-range luma.
  auto rounding = [](float offset, uint32_t lower, uint32_t upper, float span) {
    return offset + float(upper - lower) / span * 0.5f;
  };
  m->lumaStoreOffset = rounding(float(side.minLevel[0]), side.minLevel[0], side.maxLevel[0], m->lumaSpan);
  // Chroma is offset from the mid level, not from its minimum: levels 16 to 240 at 8 bits give 128
  // + 224 / 225 x 0.5 = 128.497778.
  m->chromaStoreOffset = rounding(zero, side.minLevel[1], side.maxLevel[1], m->chromaSpan);
  m->lumaZero = float(side.minLevel[0]);
  m->chromaZero = zero;
  m->chromaLower = float(side.minLevel[1]);
  m->lumaLower = float(side.minLevel[0]);
  m->chromaUpper = float(side.maxLevel[1]);
  m->lumaUpper = float(side.maxLevel[0]);
}

template <typename Block>
Block* AllocateBlock(const StageSetup& q) {
  void* memory = q.arena->Allocate(sizeof(Block));
  if (memory) std::memset(memory, 0, sizeof(Block));
  return static_cast<Block*>(memory);
}

}  // namespace

// Picks the block by the colour models of both sides. Pairs that match no branch, such as RGB to
// RGB, return 0 and leave the stage's parameter pointers as they were; 1 means that the arena had
// no memory.
int BuildMatrixParams(ConvStage* s, const StageSetup& q) {
  const uint32_t from = q.input->colourModel, to = q.output->colourModel;
  // True when exactly one side is XYZ; two XYZ sides fall through without a block.
  if ((from == kModelXyz) != (to == kModelXyz)) return BuildXyzParams(s, q);
  if (from == kModelRgb && to == kModelYuv) {
    auto* m = AllocateBlock<RgbToYuvParams>(q);
    if (!m) return 1;
    BuildRgbToYuvParams(m, *q.sourcePicture, *q.destinationPicture, *q.output);
    s->mainParams = s->tailParams = m;
  } else if (from == kModelYuv && to == kModelRgb) {
    auto* m = AllocateBlock<YuvToRgbParams>(q);
    if (!m) return 1;
    BuildYuvToRgbParams(m, *q.sourcePicture, *q.destinationPicture, *q.input, *q.output);
    s->mainParams = s->tailParams = m;
  } else if (from == kModelYuv && to == kModelYuv &&
             (q.input->formatId == kY32F || q.output->formatId == kY32F)) {
    auto* m = AllocateBlock<YuvToYuvParams>(q);
    if (!m) return 1;
    // The block needs the levels of one side. They come from the output, unless its depth follows
    // the peer; then the input supplies them.
    BuildYuvToYuv(m, q.output->depthFollowsPeer ? *q.input : *q.output);
    s->mainParams = s->tailParams = m;
  }
  return 0;
}

}  // namespace tvh::colour
