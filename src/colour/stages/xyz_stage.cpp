// Parameter blocks and transfer tables of the conversions into and out of X'Y'Z'. Every
// stage builds its own tables for its own depth, curve and luminance, so a later
// conversion with other settings never reads tables built for an earlier one.
#include <cmath>
#include <cstring>

#include "colour/rows/xyz_rows.h"
#include "colour/stages/filter_math.h"
#include "colour/stages/matrix_stage.h"
#include "colour/stages/stage.h"

namespace tvh::colour {

namespace {

// The sRGB (IEC 61966-2-1, D65) matrix and its inverse.
constexpr float kRgbToXyz[9] = {0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f,
                                0.0721750f, 0.0193339f, 0.1191920f, 0.9503041f};
constexpr float kXyzToRgb[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};

template <typename T>
T* AllocateTable(const StageSetup& q, size_t entries) {
  void* memory = q.arena->Allocate(sizeof(T) * entries);
  if (memory) std::memset(memory, 0, sizeof(T) * entries);
  return static_cast<T*>(memory);
}

float Luminance(const ConvParams& params) {
  return params.xyzLuminanceMode == 0 ? 48.0f : params.xyzLuminance;
}

uint32_t TopCode(int bits) {
  return (1u << bits) - 1;
}

// Coefficient magnitudes of a 3 x 3 matrix on per-row powers of two: row r takes the largest
// exponent s_r at which its larger one-sided sum x 2^s_r, rounded, stays within 32767; its
// shift is S - s_r, S the largest exponent, so that every row lands on the scale 2^S.
// Returns S.
int ScaleMatrixRows(const float matrix[9], uint16_t magnitudes[9], uint32_t shifts[3]) {
  int exponents[3], largest = 0;
  for (int k = 0; k < 3; ++k) {
    float positive = 0, negative = 0;
    for (int j = 0; j < 3; ++j) (matrix[3 * k + j] > 0 ? positive : negative) += matrix[3 * k + j];
    const float magnitude = std::fmax(positive, std::fabs(negative));
    exponents[k] = FindCoefficientShift(32767, -32768, magnitude);
    largest = exponents[k] > largest ? exponents[k] : largest;
    for (int j = 0; j < 3; ++j) {
      magnitudes[3 * k + j] =
          uint16_t(std::fabs(std::round(double(matrix[3 * k + j]) * std::ldexp(1.0, exponents[k]))));
    }
  }
  for (int k = 0; k < 3; ++k) shifts[k] = uint32_t(largest - exponents[k]);
  return largest;
}

// linearCodes: entries of the linearisation table (2^bits of the RGB codes, or 65536).
int FillRgbToXyzParams(RgbToXyzParams* m, const StageSetup& q, int32_t linearCodes, int xyzBits,
                       bool useFloat) {
  const int mode = int(q.params->xyzLinearisation);
  const float luminance = Luminance(*q.params);
  std::memcpy(m->matrix, kRgbToXyz, sizeof(m->matrix));
  float* linear = AllocateTable<float>(q, size_t(linearCodes));
  if (!linear) return 1;
  BuildLinearisationLut(linear, linearCodes, mode);
  m->linearCount = linearCodes;
  const float scale = float(TopCode(xyzBits));
  if (useFloat) {
    for (int32_t i = 0; i < linearCodes; ++i) linear[i] *= 65535.0f;
    m->linearLut = linear;
    float* encode = AllocateTable<float>(q, kTransferTableEntries);
    if (!encode) return 1;
    m->encodeCount = BuildDciXyzEncodeLut(encode, nullptr, 65536, luminance, scale);
    m->encodeLut = encode;
    return 0;
  }
  uint16_t* linear16 = AllocateTable<uint16_t>(q, size_t(linearCodes));
  if (!linear16) return 1;
  for (int32_t i = 0; i < linearCodes; ++i) {
    const double v = std::trunc(65536.0 * linear[i] - 0.5);
    linear16[i] = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
  }
  m->linearLut16 = linear16;
  const int largest = ScaleMatrixRows(kRgbToXyz, m->matrixFixed, m->rowShiftAdjust);
  m->encodeIndexMask = (1u << largest) - 1;
  uint16_t* encode16 = AllocateTable<uint16_t>(q, kTransferTableEntries);
  if (!encode16) return 1;
  m->encodeCount = BuildDciXyzEncodeLut(nullptr, encode16, 1u << largest, luminance, scale);
  m->encodeLut16 = encode16;
  return 0;
}

// tableScale: 1 for a table of fractions (floating-point rows to YUV and B32F).
int BuildXyzToRgbRecord(XyzToRgbParams* m, const StageSetup& q, int xyzBits, uint32_t black, uint32_t white,
                        int rgbBits, bool fractions) {
  std::memcpy(m->coeffs, kXyzToRgb, sizeof(m->coeffs));
  float* encode = AllocateTable<float>(q, 65536);
  float* decode = AllocateTable<float>(q, size_t(1) << xyzBits);
  if (!encode || !decode) return 1;
  const float top = float(TopCode(rgbBits));
  // A table of fractions is bounded by fractions too, not by codes.
  const float lower = fractions ? float(black) / top : float(black);
  const float upper = fractions ? float(white) / top : float(white);
  BuildSrgbEncodeLut(encode, 65536, int(q.params->xyzLinearisation), lower, upper, fractions ? 1.0f : top);
  BuildDciXyzDecodeLut(decode, 1u << xyzBits, Luminance(*q.params));
  m->outputLut = encode;
  m->inputLut = decode;
  m->decodeCount = int32_t(1) << xyzBits;
  return 0;
}

// The fixed-point form beside the float one, from the same matrix and tables. Decoded light can
// pass reference white (52.37 / luminance): the input table holds it divided by its peak over
// 65535 and the matrix carries that factor, so nothing above white is clipped. The rows land on
// a common scale 2^S; the input table covers every sample word the source can carry (words above
// the depth take the top code's entry) and the output table samples the float one every
// 2^(16 - S) indices.
int BuildXyzToRgbFixedForm(XyzToRgbParams* m, const StageSetup& q, int xyzBits) {
  const float peak = m->inputLut[m->decodeCount - 1];
  const float factor = peak > 65535.0f ? peak / 65535.0f : 1.0f;
  float matrix[9];
  for (int e = 0; e < 9; ++e) matrix[e] = m->coeffs[e] * factor;
  const int scale = ScaleMatrixRows(matrix, m->fixedCoeffs, m->rowShifts);
  const int32_t inputs = xyzBits > 8 ? 65536 : 256;
  const int32_t outputs = int32_t(1) << scale;
  uint16_t* input = AllocateTable<uint16_t>(q, size_t(inputs));
  uint16_t* output = AllocateTable<uint16_t>(q, size_t(outputs));
  if (!input || !output) return 1;
  auto word = [](float v) { return uint16_t(v >= 65535.0f ? 65535 : v > 0.0f ? int32_t(v + 0.5f) : 0); };
  for (int32_t i = 0; i < inputs; ++i)
    input[i] = word(m->inputLut[i < m->decodeCount ? i : m->decodeCount - 1] / factor);
  for (int32_t i = 0; i < outputs; ++i) output[i] = word(m->outputLut[i << (16 - scale)]);
  m->inputLut16 = input;
  m->outputLut16 = output;
  m->clampComplement = uint16_t(65536 - outputs);
  return 0;
}

// Y'CbCr to full-range R'G'B' (lowest code 0, highest 2^bits - 1), then the RGB-to-X'Y'Z' part
// at the sample depth of the destination.
int BuildYuvToXyzRecord(YuvToXyzParams* m, const StageSetup& q, bool useFloat) {
  const FormatDesc& in = *q.input;
  const int yuvBits = in.formatId == kY32F ? 8 : in.bits[0];
  FormatDesc yuv = in, full = in;
  yuv.bits[0] = uint8_t(yuvBits);
  full.minLevel[0] = 0, full.maxLevel[0] = TopCode(yuvBits);
  BuildYuvToRgbParams(&m->yuv, *q.sourcePicture, *q.destinationPicture, yuv, full);
  m->indexScale = in.formatId == kY32F ? 65535.0f : 65535.0f / float(TopCode(yuvBits));
  const int32_t codes = useFloat ? 65536 : int32_t(1) << yuvBits;
  return FillRgbToXyzParams(&m->xyz, q, codes, q.output->bits[0], useFloat);
}

template <typename Block>
Block* AllocateBlock(const StageSetup& q) {
  return AllocateTable<Block>(q, 1);
}

}  // namespace

int BuildXyzParams(ConvStage* s, const StageSetup& q) {
  const ConversionRecord& record = q.table->Pair(q.input->formatId, q.output->formatId);
  return BuildXyzParamsAt(s, q, (q.params->flags & kParamFloat) || record.floatOnly);
}

int BuildXyzParamsAt(ConvStage* s, const StageSetup& q, bool useFloat) {
  const FormatDesc& in = *q.input;
  const FormatDesc& out = *q.output;
  const uint32_t from = in.colourModel, to = out.colourModel;
  if (from == kModelRgb && to == kModelXyz) {
    auto* m = AllocateBlock<RgbToXyzParams>(q);
    if (!m) return 1;
    const int32_t codes = in.formatId == kB32F && useFloat ? 65536
                          : in.formatId == kB32F           ? 256
                                                           : int32_t(1) << in.bits[0];
    if (int r = FillRgbToXyzParams(m, q, codes, out.bits[0], useFloat)) return r;
    s->mainParams = s->tailParams = m;
    return 0;
  }
  if (from == kModelYuv && to == kModelXyz) {
    auto* m = AllocateBlock<YuvToXyzParams>(q);
    if (!m) return 1;
    if (int r = BuildYuvToXyzRecord(m, q, useFloat)) return r;
    s->mainParams = s->tailParams = m;
    return 0;
  }
  if (from == kModelXyz && to == kModelRgb) {
    auto* m = AllocateBlock<XyzToRgbParams>(q);
    if (!m) return 1;
    const bool fractions = useFloat && out.formatId == kB32F;
    if (int r =
            BuildXyzToRgbRecord(m, q, in.bits[0], out.minLevel[0], out.maxLevel[0], out.bits[0], fractions))
      return r;
    if (!useFloat) {
      if (int r = BuildXyzToRgbFixedForm(m, q, in.bits[0])) return r;
    }
    s->mainParams = s->tailParams = m;
    return 0;
  }
  if (from == kModelXyz && to == kModelYuv) {
    auto* m = AllocateBlock<XyzToYuvParams>(q);
    if (!m) return 1;
    const int yuvBits = out.formatId == kY32F ? 8 : out.bits[0];
    // The R'G'B' between the two steps spans the full range.
    if (int r = BuildXyzToRgbRecord(&m->xyzToRgb, q, in.bits[0], 0, TopCode(yuvBits), yuvBits, useFloat))
      return r;
    FormatDesc yuv = out;
    yuv.bits[0] = uint8_t(yuvBits);
    BuildRgbToYuvParams(&m->yuv, *q.sourcePicture, *q.destinationPicture, yuv);
    // Codes scale by the largest sample value, so neutral chroma lands on 2^(bits - 1).
    m->fullScale = float(TopCode(yuvBits));
    s->mainParams = s->tailParams = m;
    return 0;
  }
  return 0;
}

}  // namespace tvh::colour
