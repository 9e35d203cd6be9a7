// Scaling stages: 8-tap polyphase filters with the Lanczos3 window. With g the gcd of the
// two sizes, one cycle of P = destination / g outputs covers A = source / g inputs, and
// every phase's fixed-point coefficients sum exactly to 2^shift.
#include <cmath>
#include <cstring>

#include "colour/rows/scaler_rows.h"
#include "colour/stages/filter_math.h"
#include "colour/stages/stage.h"

namespace tvh::colour {

namespace {

// Turns a size ratio into one row of fixed-point weights per phase, then packs them for the chosen
// direction. Horizontal scaling keeps one block with all phases and runs row for row; vertical
// scaling gets one block per phase, which the window run picks by output row. The blocks live in
// the arena because the stage keeps pointers to them after set-up.
constexpr int kTaps = 8;

// Fills offsets (first input sample of each phase) and the 8-slot coefficient rows.
int BuildPolyphaseCoefficients(int P, int A, int32_t* offsets, int16_t* coefficients, int bits, double* w) {
  // Reducing stretches the window over more input samples; enlarging leaves it at its natural
  // width.
  const double S = A > P ? A : P;
  const double c0 = (A - P) / 2.0;
  const int64_t L = int64_t(1) << (bits - 3);
  int shift = 16;
  for (int i = 0; i < P; ++i) {
    // The centre of output i lies at (i * A + c0) / P input samples, and the first tap three
    // samples before it, truncated toward zero. For A = 3, P = 2 the centres are 0.25 and 1.75, so
    // the offsets are -2 and -1.
    offsets[i] = int32_t(std::trunc((i * double(A) + c0) / P - kTaps / 2 + 1));
    const double d = offsets[i] * double(P) - (i * double(A) + c0);
    double sum = 0;
    for (int t = 0; t < kTaps; ++t) {
      w[i * kTaps + t] = float(WindowLanczos3(std::fabs((t * double(P) + d) / S)));
      sum += w[i * kTaps + t];
    }
    double smallest = 3.4e38, largest = 0;
    for (int t = 0; t < kTaps; ++t) {
      w[i * kTaps + t] /= sum;
      smallest = w[i * kTaps + t] < smallest ? w[i * kTaps + t] : smallest;
      largest = w[i * kTaps + t] > largest ? w[i * kTaps + t] : largest;
    }
    // The weight of greatest magnitude, sign kept, because the negative and positive limits differ
    // by one.
    const double m = std::fabs(smallest) > largest ? smallest : largest;
    const int s = FindCoefficientShift(L - 1, -L, float(m));
    // All phases share one shift, so the phase with the largest weight decides it.
    if (s < shift) shift = s;
  }
  const double scale = std::ldexp(1.0, shift);
  for (int i = 0; i < P; ++i) {
    int16_t* c = coefficients + 8 * i;
    int32_t sum = 0;
    for (int t = 0; t < kTaps; ++t) {
      const double v = w[i * kTaps + t];
      c[t] = int16_t(v >= 0 ? std::trunc(v * scale + 0.5) : std::trunc(v * scale - 0.5));
      sum += c[t];
    }
    // Rounding the weights one by one can miss the total. With shift 5, a sum of 31 instead of 32
    // would turn a flat 200 into 194.
    BalanceCoefficientSum(c, sum, 1 << shift, kTaps);
  }
  return shift;
}

}  // namespace

int InitScaleStage(ConvStage* s, const StageSetup& q) {
  const int p = s->plane;
  const bool vertical = s->kind == KindScaleV;
  const int bits = q.input->bits[p] > 8 ? 16 : 8;
  const int from = int(vertical ? s->in[0].rows : s->in[0].width);
  const int to = int(vertical ? s->out[0].rows : s->out[0].width);
  if (from < 1 || to < 1) return 3;
  // 1080 rows to 720 give g = 360, A = 3 and P = 2. Coprime sizes give g = 1, hence a phase for
  // every output sample or row.
  const int g = Gcd(from, to);
  const int A = from / g, P = to / g;
  const int32_t lower = int32_t(q.output->minLevel[p]);
  const int32_t upper = int32_t(q.output->maxLevel[p]);

  auto* offsets = static_cast<int32_t*>(q.arena->Allocate(sizeof(int32_t) * size_t(P)));
  auto* coefficients = static_cast<int16_t*>(q.arena->Allocate(sizeof(int16_t) * 8 * size_t(P)));
  auto* weights = static_cast<double*>(q.arena->Allocate(sizeof(double) * kTaps * size_t(P)));
  if (!offsets || !coefficients || !weights) return 1;
  std::memset(coefficients, 0, sizeof(int16_t) * 8 * size_t(P));
  const int shift = BuildPolyphaseCoefficients(P, A, offsets, coefficients, bits, weights);
  // Half of the divisor; a shift of 0 has no half and must not reach the shift by -1.
  const int32_t rounding = shift ? 1 << (shift - 1) : 0;
  const uint8_t bpp[4] = {uint8_t(bits / 8)};

  if (!vertical) {
    auto* f = static_cast<PolyphaseFilter*>(q.arena->Allocate(sizeof(PolyphaseFilter)));
    if (!f) return 1;
    *f = PolyphaseFilter{coefficients, offsets, uint8_t(shift), rounding, A, P, kTaps, 0, lower, upper};
    // The count is in output samples here, unlike the vertical case below, where input and output
    // rows are equally wide.
    SelectStageKernel(s, q.table->Operation(bits > 8 ? kOpScaleH16 : kOpScaleH8), kPrecisionGeneric,
                      q.cpuNoTiers, to, bpp, bpp, false);
    s->mainParams = s->tailParams = f;
    s->rows = s->out[0].rows;
    s->run = RunSameRows;
    return 0;
  }
  auto* blocks = static_cast<VerticalFilter*>(q.arena->Allocate(sizeof(VerticalFilter) * size_t(P)));
  if (!blocks) return 1;
  for (int i = 0; i < P; ++i) {
    VerticalFilter& b = blocks[i];
    std::memset(&b, 0, sizeof(b));
    std::memcpy(b.coefficients, coefficients + 8 * i, sizeof(b.coefficients));
    b.rounding = int16_t(rounding), b.shift = uint8_t(shift), b.taps = kTaps;
    b.lowerLimit = lower, b.upperLimit = upper;
  }
  SelectStageKernel(s, q.table->Operation(bits > 8 ? kOpScaleV16 : kOpScaleV8), kPrecisionGeneric,
                    q.cpuNoTiers, int32_t(s->in[0].width), bpp, bpp, false);
  s->mainParams = s->tailParams = blocks;
  // WindowRows steps by this stride to reach the block of a phase.
  s->paramsStride = sizeof(VerticalFilter);
  s->windowLines = kTaps;
  for (int k = 0; k < kTaps; ++k) s->windowStart[k] = k;
  s->mapping = RowMapping::kPolyphase;
  s->phaseCount = P;
  s->cycleAdvance = A;
  s->firstRow = offsets;
  // Interlaced rows are filtered within their own field, unless a planner mode other than 0 is
  // set.
  s->fieldSeparated = !(q.sourcePicture->flags & kPictureProgressive) && q.params->plannerMode == 0;
  s->rows = s->out[0].rows;
  s->run = RunWindowRows;
  return 0;
}

}  // namespace tvh::colour
