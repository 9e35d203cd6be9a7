// Builders and run functions of the stage kinds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/rows/matrix_rows.h"
#include "colour/rows/plane_op_rows.h"
#include "colour/stages/filter_math.h"
#include "colour/stages/stage.h"

namespace tvh::colour {

namespace {

// Row runs.

void RunRowKernels(const ConvStage& s, uint8_t* const* out, const uint8_t* const* in, const void* mainParams,
                   const void* tailParams) {
  // The main pass covers the first mainCount units of the row and the tail continues behind it.
  // Either count may be 0, and the kernel of an empty pass is not called, so it may be null.
  if (s.mainCount > 0) s.mainKernel(out, in, s.mainCount, mainParams);
  if (s.tailCount > 0) {
    uint8_t* tailOut[4];
    const uint8_t* tailIn[kMaxWindowLines];
    for (int i = 0; i < 4; ++i) tailOut[i] = out[i] ? out[i] + s.dstTailOffset[i] : nullptr;
    // A window stage has one input view but several lines, a same-row stage one line per input, so
    // the larger number covers both.
    const int lines = s.windowLines > s.inputCount ? s.windowLines : s.inputCount;
    for (int i = 0; i < lines; ++i) {
      // Window lines all come from plane 0 and share its offset. Indexing by line would use the
      // offsets of other planes and, with 8 lines, run past the 4 entries.
      const int slot = s.windowLines > 1 ? 0 : i;
      tailIn[i] = in[i] ? in[i] + s.srcTailOffset[slot] : nullptr;
    }
    s.tailKernel(tailOut, tailIn, s.tailCount, tailParams);
  }
}

// Every input and output at the same row.
void SameRows(const ConvStage& s, uint32_t begin, uint32_t end) {
  for (uint32_t y = begin; y < end; ++y) {
    // Slots beyond the counts stay null, and RunRowKernels passes a null on without adding an
    // offset to it.
    uint8_t* out[4] = {};
    const uint8_t* in[4] = {};
    for (int i = 0; i < s.outputCount; ++i) out[i] = s.out[i].Row(y);
    for (int i = 0; i < s.inputCount; ++i) in[i] = s.in[i].Row(y);
    RunRowKernels(s, out, in, s.mainParams, s.tailParams);
  }
}

// Output row 2k takes input row 2k + 1 and the other way round; a last row without a
// partner keeps its own.
void RunFieldSwapRows(const ConvStage& s, uint32_t begin, uint32_t end) {
  for (uint32_t y = begin; y < end; ++y) {
    // Flipping the lowest bit pairs rows 0 and 1, 2 and 3, and so on. In a plane of 5 rows, row 4
    // would need row 5 and so reads itself. StageInputRows repeats this rule and must change with
    // it.
    const uint32_t partner = (y ^ 1u) < s.in[0].rows ? (y ^ 1u) : y;
    uint8_t* out[4] = {s.out[0].Row(y)};
    const uint8_t* in[4] = {s.in[0].Row(partner)};
    RunRowKernels(s, out, in, nullptr, nullptr);
  }
}

// Replicates the first and last row beyond the edges. The count must be at least 1, since rows - 1
// is the last index.
int32_t ClampRow(int32_t v, int32_t rows) {
  return v < 0 ? 0 : v >= rows ? rows - 1 : v;
}

// A vertical window: line k of output row y, per field when the stage separates them.
// Input rows of window line k of output row y, and the phase of the row.
struct WindowPosition {
  // Row numbers of the whole plane, already clamped and converted back from field rows. Entries
  // from windowLines on stay 0.
  int32_t rows[kMaxWindowLines];
  int32_t phase;
};

// Works out the window in the rows of one field, or of the whole plane, and converts to plane rows
// at the end. Both WindowRows and StageInputRows use it, so the rows reported for a slice are the
// rows the kernels read.
WindowPosition WindowAt(const ConvStage& s, uint32_t y) {
  const int32_t inRows = int32_t(s.in[0].rows);
  int32_t field = 0, fieldRow = int32_t(y), fieldRows = inRows, rowStep = 1;
  if (s.fieldSeparated) {
    // Output row 5 is row 2 of field 1.
    field = int32_t(y & 1), fieldRow = int32_t(y >> 1);
    // Field 0 has the extra row when the count is odd: 5 rows split into 3 and 2.
    fieldRows = (inRows - field + 1) / 2;
    rowStep = 2;
  } else if (s.pairedField >= 0) {
    // The output row number is not halved here, since even and odd output rows alike read this one
    // field. InitChromaStage doubles the ratio to make up for it.
    field = s.pairedField;
    fieldRows = (inRows - field + 1) / 2;
    rowStep = 2;
  }
  WindowPosition w{};
  int32_t base = fieldRow;
  switch (s.mapping) {
    case RowMapping::kSame:
      break;
    case RowMapping::kDown:
      base = fieldRow * s.factor;
      break;
    case RowMapping::kUp:
      // Base moves to the next input row halfway through the phases. With factor 2, output rows 0
      // to 3 get bases 0, 1, 1, 2 and phases 0, 1, 0, 1. BuildChromaFilter chooses its centre tap
      // to match.
      base = (fieldRow + s.factor / 2) / s.factor;
      w.phase = fieldRow % s.factor;
      break;
    case RowMapping::kPolyphase:
      w.phase = fieldRow % s.phaseCount;
      // With A = 3, P = 2 and first rows -2 and -1, output row 5 has phase 1 in cycle 2, so its
      // base is 2 * 3 - 1 = 5 and the 8 lines are rows 5 to 12.
      base = fieldRow / s.phaseCount * s.cycleAdvance + s.firstRow[w.phase];
      break;
  }
  if (fieldRows < 1) fieldRows = 1;
  for (int k = 0; k < s.windowLines; ++k) {
    // Clamping comes before the step to plane rows, so an edge repeats a row of the same field. In
    // field 1 of a 5-row plane, field row 3 clamps to 1, which is plane row 3.
    w.rows[k] = ClampRow(base + s.windowStart[k], fieldRows) * rowStep + field;
  }
  return w;
}

void WindowRows(const ConvStage& s, uint32_t begin, uint32_t end) {
  for (uint32_t y = begin; y < end; ++y) {
    const WindowPosition w = WindowAt(s, y);
    const uint8_t* in[kMaxWindowLines] = {};
    for (int k = 0; k < s.windowLines; ++k) in[k] = s.in[0].Row(uint32_t(w.rows[k]));
    uint8_t* out[4] = {s.out[0].Row(y)};
    // The phase is 0 for the same-row and reducing maps, which therefore use the first block. Main
    // and tail blocks step by the same stride, so a block array built for a vector tier has to
    // keep the spacing of the reference array.
    const uint8_t* mainBlock = static_cast<const uint8_t*>(s.mainParams) + w.phase * s.paramsStride;
    const uint8_t* tailBlock = static_cast<const uint8_t*>(s.tailParams) + w.phase * s.paramsStride;
    RunRowKernels(s, out, in, mainBlock, tailBlock);
  }
}

// Kernel choice.

uint8_t BytesPerPixel(const FormatDesc& d, int slot) {
  // Whole bytes per pixel of the full-width row, 0 for a slot without samples. The divisions drop
  // fractions: one byte per sample at half width gives 1 / 1 / 2 = 0. InitMatrixStage therefore
  // works out its tail offsets separately.
  const ByteStep st = d.step[slot];
  if (!st.samples) return 0;
  const uint32_t h = d.subsampling[slot].horizontal ? d.subsampling[slot].horizontal : 1;
  return uint8_t(st.bytes / st.samples / h);
}

// Looks up the record of the format pair, picks kernels, then corrects the tail offsets and builds
// the parameter blocks. A pair without a record returns 3, and a failure of BuildMatrixParams is
// passed on.
int InitMatrixStage(ConvStage* s, const StageSetup& q) {
  const ConversionRecord& record = q.table->Pair(q.input->formatId, q.output->formatId);
  if (!record.available) return 3;
  const bool useFloat = (q.params->flags & kParamFloat) || record.floatOnly;
  uint8_t srcBpp[4] = {}, dstBpp[4] = {};
  // A route gives the descriptor slot behind view i. The descriptors are indexed by slot and the
  // stage's views by i, so the two must not be mixed.
  const int32_t* inRoutes = q.plan->inputRoutes[q.index];
  const int32_t* outRoutes = q.plan->outputRoutes[q.index];
  for (int i = 0; i < s->inputCount; ++i) srcBpp[i] = BytesPerPixel(*q.input, inRoutes[i]);
  for (int i = 0; i < s->outputCount; ++i) dstBpp[i] = BytesPerPixel(*q.output, outRoutes[i]);
  const int precision = useFloat ? kPrecisionFloat : kPrecisionFixed;
  // Has to run before the offsets below: they need mainCount, and this call writes offsets of its
  // own that they replace.
  SelectStageKernel(s, record, precision, q.cpuNoTiers, int32_t(s->in[0].width), srcBpp, dstBpp, false);
  // Tail offsets in exact bytes: the count is in samples of the first input plane.
  auto offset = [&](const FormatDesc& d, int slot) {
    // Multiplying by the subsampling of the first input plane turns the count into full-width
    // pixels. If that plane is full width and mainCount is 32, a half-width plane of one byte per
    // sample starts its tail at 32 * 1 / 2 = 16 bytes; the plain bytes per pixel would give 0.
    const uint32_t first =
        q.input->subsampling[inRoutes[0]].horizontal ? q.input->subsampling[inRoutes[0]].horizontal : 1;
    const uint32_t h = d.subsampling[slot].horizontal ? d.subsampling[slot].horizontal : 1;
    const uint32_t samples = d.step[slot].samples ? d.step[slot].samples : 1;
    return int32_t(uint64_t(s->mainCount) * first / h * d.step[slot].bytes / samples);
  };
  for (int i = 0; i < s->inputCount; ++i) s->srcTailOffset[i] = offset(*q.input, inRoutes[i]);
  for (int i = 0; i < s->outputCount; ++i) s->dstTailOffset[i] = offset(*q.output, outRoutes[i]);
  if (!s->mainKernel && s->mainCount > 0) return 3;  // no row of this pair yet
  if (int r = BuildMatrixParams(s, q)) return r;
  s->rows = s->in[0].rows;
  s->run = RunSameRows;
  return 0;
}

// Treats the row as plain bytes, whatever the sample format. The width and tail offsets are
// therefore byte counts, and the pixel sizes passed along play no part in them. A field swap
// differs only in the run function, which picks another input row.
int InitPlaneCopyStage(ConvStage* s, const StageSetup& q, int32_t rowBytes) {
  const ConversionRecord& record = q.table->Operation(kOpPlaneCopy);
  const uint8_t ones[4] = {1, 1, 1, 1};
  SelectStageKernel(s, record, kPrecisionGeneric, q.cpuNoTiers, rowBytes, ones, ones, true);
  s->rows = s->out[0].rows;
  s->run = s->kind == KindFieldSwap ? RunFieldSwapRows : RunSameRows;
  return 0;
}

// Levels and depth: the map of 8 to 8, 8 to 16, 16 to 8 and 16 to 16 bits.
struct LevelRounding {
  // Gain and shift together are the key; rounding is the value used for that pair.
  uint32_t gain, shift;
  uint16_t rounding;
};
// Searched for an exact match of gain and shift. The first row replaces the usual half, 128 for
// shift 8, with 108. A change to how InitLevelMapStage derives its gain or shift can make entries
// stop matching without any error, and the result then falls back to half.
constexpr LevelRounding kLevelRoundingTable[60] = {
    {220, 8, 108},      {225, 8, 62},       {149, 7, 60},       {131, 7, 63},       {146, 7, 58},
    {250, 8, 126},      {220, 7, 0},        {225, 7, 62},       {149, 6, 31},       {255, 7, 63},
    {131, 6, 29},       {146, 6, 30},       {250, 7, 60},       {128, 5, 0},        {146, 5, 26},
    {149, 5, 0},        {128, 4, 0},        {219, 5, 15},       {224, 5, 0},        {149, 4, 7},
    {255, 5, 15},       {130, 4, 6},        {146, 4, 0},        {249, 5, 15},       {128, 3, 0},
    {219, 4, 7},        {224, 4, 0},        {149, 3, 3},        {255, 4, 7},        {130, 3, 2},
    {146, 3, 0},        {249, 4, 7},        {32768, 16, 0},     {28160, 16, 22528}, {28800, 16, 14720},
    {38217, 16, 31931}, {32843, 16, 23243}, {33589, 16, 15527}, {37366, 16, 13852}, {32111, 16, 11826},
    {32841, 16, 23497}, {56192, 16, 28032}, {57472, 16, 28544}, {38217, 15, 16300}, {33514, 15, 16300},
    {37366, 15, 16354}, {64076, 16, 32136}, {224, 11, 992},     {232, 11, 1016},    {149, 10, 501},
    {130, 10, 510},     {135, 10, 454},     {146, 10, 470},     {255, 11, 837},     {132, 10, 488},
    {14400, 16, 8000},  {14080, 16, 23296}, {16384, 16, 16384}, {224, 8, 192},      {219, 8, 183},
};

// Builds a map from gain, shift, rounding, black level and offset. A minimum level of 0 marks a
// range as full; two non-zero minimums count as legal and need only a shift, while other
// combinations need a scaled gain.
int InitLevelMapStage(ConvStage* s, const StageSetup& q) {
  const int c = s->plane;
  const FormatDesc& in = *q.input;
  const FormatDesc& out = *q.output;
  const int inBits = in.bits[c], outBits = out.bits[c];
  LevelMapParams m{};
  m.black = uint16_t(in.minLevel[c]);
  m.offset = uint16_t(out.minLevel[c]);
  m.upperLimit = uint16_t(out.maxLevel[c]);
  m.bitDifference = uint16_t(inBits > outBits ? inBits - outBits : outBits - inBits);
  const bool bothLegal = in.minLevel[c] != 0 && out.minLevel[c] != 0;
  if (bothLegal) {
    // Between two legal ranges the map is the plain shift by the depth difference.
    if (outBits >= inBits) {
      // From 8 to 10 bits the gain is 4, so level 16 becomes 64.
      m.gainWide = 1u << (outBits - inBits);
      m.gain = uint16_t(m.gainWide);
      m.shift = 0;
    } else {
      m.gain = 1;
      m.shift = uint16_t(inBits - outBits);
      // The shift is at least 1 in this branch, so the half exists. From 10 to 8 bits the shift is
      // 2 and the rounding 2: level 66 gives (66 + 2) >> 2 = 17.
      m.rounding = uint16_t(1u << (m.shift - 1));
    }
    // The shift already carries black to black, as 16 * 4 = 64 shows, so subtracting and adding
    // black levels would be redundant.
    m.black = m.offset = 0;
    m.upperLimit = uint16_t(out.maxLevel[c]);
  } else {
    // Spans count levels, both ends included: 16 to 235 is 220 levels and 0 to 255 is 256.
    const float spanIn = float(in.maxLevel[c] + 1 - in.minLevel[c]);
    const float spanOut = float(out.maxLevel[c] + 1 - out.minLevel[c]);
    const float g = spanOut / spanIn;
    // Upper bound of the scaled gain: 16 bits for deep input, 15 bits from 8 to 16 bits, 8 bits
    // otherwise.
    const int64_t limit = inBits > 8 ? 65535 : outBits == 16 ? 32767 : 255;
    int shift = FindCoefficientShift(limit, 0, g);
    // A negative shift cannot be applied by the shifts below, so large gains stay unscaled.
    if (shift < 0) shift = 0;
    if (shift >= 17 && limit >= 256) shift = 16;
    // For 220 levels to 256 the ratio is 1.1636; at shift 7 it scales to 148.9 and rounds to 149.
    // The table then sets the rounding to 60 in place of 64.
    const uint32_t gain = uint32_t(double(g * std::ldexp(1.0f, shift)) + 0.5);
    m.gain = uint16_t(gain);
    // The 16-bit field keeps only the low bits of a larger gain. The wide field holds the whole
    // value then, and 0 when the narrow one suffices.
    m.gainWide = gain > 0xFFFF ? gain : 0;
    m.shift = uint16_t(shift);
    m.rounding = shift ? uint16_t(1u << (shift - 1)) : 0;
    for (const LevelRounding& r : kLevelRoundingTable) {
      if (r.gain == gain && r.shift == uint32_t(shift)) {
        m.rounding = r.rounding;
        break;
      }
    }
  }
  // The rounding in whole input levels, fraction dropped: 992 over a gain of 224 gives 4. A gain
  // whose low 16 bits are 0 must not divide.
  m.roundingOverGain = m.gain ? uint16_t(m.rounding / m.gain) : 0;
  auto* block = static_cast<LevelMapParams*>(q.arena->Allocate(sizeof(LevelMapParams)));
  if (!block) return 1;
  *block = m;
  // Records lie two apart: 8 to 8 bits is entry 1, 8 to 16 entry 3, 16 to 8 entry 5 and 16 to 16
  // entry 7 after kOpLevelMap.
  const int index = kOpLevelMap + 1 + 2 * (outBits > 8) + 4 * (inBits > 8);
  const uint8_t inBpp[4] = {uint8_t(inBits > 8 ? 2 : 1)}, outBpp[4] = {uint8_t(outBits > 8 ? 2 : 1)};
  SelectStageKernel(s, q.table->Operation(index), kPrecisionGeneric, q.cpuNoTiers, int32_t(s->in[0].width),
                    inBpp, outBpp, false);
  s->mainParams = s->tailParams = block;
  s->rows = s->in[0].rows;
  s->run = RunSameRows;
  return 0;
}

// Chroma resampling.

struct ChromaFilter {
  // Phases are packed without gaps, so phase p starts at p * taps, not at a fixed row of 8.
  int16_t coefficients[64];
  int shift;
};

// Rounds to nearest with halves away from zero, then has the sum corrected to 1 << shift, so that
// flat areas keep their value. Callers ignore the result.
int QuantisePhase(const double* w, int taps, int shift, int16_t* out) {
  int32_t sum = 0;
  const double scale = std::ldexp(1.0, shift);
  for (int t = 0; t < taps; ++t) {
    out[t] = int16_t(w[t] >= 0 ? std::trunc(w[t] * scale + 0.5) : std::trunc(w[t] * scale - 0.5));
    sum += out[t];
  }
  BalanceCoefficientSum(out, sum, 1 << shift, taps);
  return 0;
}

// Normalised weights of one phase and the precision they allow.
int PhaseWeights(WindowFunction window, const double* positions, int taps, bool high, double* w) {
  // Samples the window at the tap positions, scales the weights to a sum of 1 and returns the
  // shift their largest magnitude allows. Deep samples get 15-bit signed coefficients, 8-bit
  // samples 7-bit ones.
  const double w0 = window(0);
  double sum = 0;
  for (int t = 0; t < taps; ++t) {
    w[t] = float(window(std::fabs(positions[t])));
    w[t] /= w0;
    sum += w[t];
  }
  double smallest = 1e30, largest = 0;
  for (int t = 0; t < taps; ++t) {
    w[t] /= sum;
    if (w[t] < smallest) smallest = w[t];
    if (w[t] > largest) largest = w[t];
  }
  const double m = std::fabs(smallest) > largest ? smallest : largest;
  return high ? FindCoefficientShift(16383, -16384, float(m)) : FindCoefficientShift(63, -64, float(m));
}

void BuildChromaFilter(ChromaFilter* f, int n, int taps, bool up, WindowFunction window, bool high,
                       float sourcePosition, float destinationPosition) {
  std::memset(f, 0, sizeof(*f));
  f->shift = 0;
  // Fewer than 3 taps get no computed weights: coefficients and shift stay 0.
  if (taps < 3) return;
  const double reach = window == WindowLanczos3 ? 3 : 2;
  const double step = 2 * reach / taps;
  double grid[8];
  // Spreads the taps evenly over the window's full width. Four taps with reach 2 lie at -1.5,
  // -0.5, 0.5 and 1.5; with reach 3 the spacing is 1.5 and they start at -2.25.
  for (int k = 0; k < taps; ++k) grid[k] = step / 2 - reach + k * step;
  double w[8][8];
  double positions[8];
  if (!up) {
    // Reduction has a single phase. With 4 taps, reach 2, n = 2 and both default positions 0.5,
    // the offset is -0.5 + 1 - 0.5 = 0, which leaves the taps symmetric.
    const double offset = grid[1] + n * double(destinationPosition) - sourcePosition;
    for (int k = 0; k < taps; ++k) positions[k] = grid[k] - offset;
    f->shift = PhaseWeights(window, positions, taps, high, w[0]);
    QuantisePhase(w[0], taps, f->shift, f->coefficients);
    return;
  }
  int shift = 16;
  for (int phase = 0; phase < n; ++phase) {
    // Follows the base row of the enlarging map. In the first half of the phases the base is the
    // input row y / n itself, reached by tap 2 of the starts -2 to 1; in the second half the base
    // is one further and tap 1 reaches that row.
    const int centre = taps == 3 ? 1 : (phase < n / 2 ? 2 : 1);
    // For n = 2 with the default positions and reach 2, phase 0 has offset 0.25 and phase 1 has
    // -0.25, so the two phases are mirror images.
    const double offset = double(phase) / n + grid[centre] + n * double(destinationPosition) - sourcePosition;
    for (int k = 0; k < taps; ++k) positions[k] = grid[k] - offset;
    const int s = PhaseWeights(window, positions, taps, high, w[phase]);
    if (s < shift) shift = s;
  }
  // Quantising waits until every phase has been measured, because the blocks of all phases carry
  // the same shift.
  f->shift = shift;
  for (int phase = 0; phase < n; ++phase)
    QuantisePhase(w[phase], taps, shift, f->coefficients + phase * taps);
}

// When enlarging, the source position is (1 - 1 / n) / 2, the middle of n output samples: 0.25 for
// 2 and 0.375 for 4. Other enlarging factors leave the given positions as they are.
void DefaultChromaPositions(float* source, float* destination, bool up, int n) {
  if (!up) {
    *source = 0.5f;
    *destination = n == 4 ? 0.25f : 0.5f;
  } else if (n == 1 || n == 2 || n == 4 || n == 8) {
    *source = n == 1 ? 0.0f : n == 2 ? 0.25f : n == 4 ? 0.375f : 0.4375f;
    *destination = 0.0f;
  }
}

// Derives the ratio from the subsampling of the two descriptors, finds a kernel record for it,
// computes the filter and lays it out as one block when horizontal or one block per phase when
// vertical. Returns 3 when the table has no such record and 1 when out of memory.
int InitChromaStage(ConvStage* s, const StageSetup& q) {
  const int p = s->plane;
  const bool vertical = s->kind == KindChromaUpV || s->kind == KindChromaDownV || s->kind == KindFieldFilter;
  const FormatDesc& in = *q.input;
  const FormatDesc& out = *q.output;
  const int inF = vertical ? in.subsampling[p].vertical : in.subsampling[p].horizontal;
  const int outF = vertical ? out.subsampling[p].vertical : out.subsampling[p].horizontal;
  const bool down = outF > inF;
  const int ratio = down ? outF / inF : inF / outF;
  // Place of the ratio in the operation table; a ratio of 1 shares class 0 with those not listed.
  const int ratioClass = ratio == 2 ? 1 : ratio == 4 ? 2 : ratio == 8 ? 3 : 0;
  const bool high = in.bits[p] > 8;
  const int h = vertical ? 0 : 1;
  const int base = 8 + 64 * h + 32 * (!down) + 8 * ratioClass + 4 * high;
  int taps = 4;
  // Two taps are used only where the table has a 2-tap record and no 4-tap one.
  if (!q.table->Operation(base + 3).available && q.table->Operation(base + 1).available) taps = 2;
  // Planner modes 2 and 3 treat the picture as two fields: the ratio doubles and every
  // output row is filtered from one field (the first for mode 2, the second for mode 3).
  const uint32_t mode = q.params->plannerMode;
  const bool paired = vertical && (mode == 2 || mode == 3);
  // Output rows per input row, counted within one field when paired. A paired reduction by 2
  // becomes 0.5 * 2 = 1, so it counts as enlarging with n = 1, while `down` stays true. The index
  // below still uses `down`.
  const double r = (down ? 1.0 / ratio : double(ratio)) * (paired ? 2 : 1);
  const bool up = r >= 1;
  const int n = int(up ? r : 1 / r);
  // Equal rates need an odd number of taps to centre on a row; this also overrides a choice of 2
  // taps.
  if (vertical && n == 1) taps = 3;
  const int t = taps == 2 ? 1 : 3;
  const int rClass = paired ? 1 : ratioClass;
  const int index =
      taps == 3 ? 8 + 64 * h + 32 + 4 * high + t : 8 + 64 * h + 32 * (!down) + 8 * rClass + 4 * high + t;
  const ConversionRecord& record = q.table->Operation(index);
  if (!record.available) return 3;

  WindowFunction window = SelectResamplingWindow(q.params->window);
  if (vertical && mode == 1) window = WindowGaussian0p5625;
  const bool chromaPlane = in.planeContent[p] == kCompU || in.planeContent[p] == kCompV ||
                           in.planeContent[p] == kCompUV || in.planeContent[p] == kCompVU;
  const float* srcPos = chromaPlane ? q.sourcePicture->chromaPosition : q.sourcePicture->lumaPosition;
  const float* dstPos =
      chromaPlane ? q.destinationPicture->chromaPosition : q.destinationPicture->lumaPosition;
  // Positions are stored vertical first, horizontal second.
  float sourcePosition = srcPos[vertical ? 0 : 1];
  float destinationPosition = dstPos[vertical ? 0 : 1];
  if (!(q.params->flags & kParamKeepPositions)) {
    DefaultChromaPositions(&sourcePosition, &destinationPosition, up, n);
  }
  // Has to follow the defaults, which would overwrite the shift. The second field is moved half a
  // unit further than the first.
  if (paired) sourcePosition += mode == 3 ? 1.0f : 0.5f;
  ChromaFilter filter;
  BuildChromaFilter(&filter, n, taps, up, window, high, sourcePosition, destinationPosition);
  const int32_t lower = int32_t(out.minLevel[p]);
  const int32_t upper = int32_t(out.maxLevel[p]);
  const uint8_t bpp[4] = {uint8_t(high ? 2 : 1)};

  if (!vertical) {
    auto* block = static_cast<ResampleFilter*>(q.arena->Allocate(sizeof(ResampleFilter)));
    if (!block) return 1;
    std::memset(block, 0, sizeof(*block));
    // The horizontal block takes the whole coefficient array, with its phases still packed by
    // `taps`, so the kernel needs factor and taps to find one.
    std::memcpy(block->coefficients, filter.coefficients, sizeof(block->coefficients));
    block->shift = uint32_t(filter.shift);
    block->rounding = int16_t(filter.shift ? 1 << (filter.shift - 1) : 0);
    block->factor = uint32_t(n);
    block->taps = uint32_t(taps);
    block->lowerLimit = lower, block->upperLimit = upper;
    SelectStageKernel(s, record, kPrecisionGeneric, q.cpuNoTiers, int32_t(s->in[0].width), bpp, bpp, false);
    s->mainParams = s->tailParams = block;
    s->rows = s->in[0].rows;
    s->run = RunSameRows;
    return 0;
  }

  // Reduction uses the same weights for every output row, so one block serves them all.
  const int phases = up ? n : 1;
  auto* blocks = static_cast<VerticalResampleFilter*>(
      q.arena->Allocate(sizeof(VerticalResampleFilter) * size_t(phases)));
  if (!blocks) return 1;
  for (int ph = 0; ph < phases; ++ph) {
    VerticalResampleFilter& b = blocks[ph];
    std::memset(&b, 0, sizeof(b));
    std::memcpy(b.coefficients, filter.coefficients + ph * taps, sizeof(int16_t) * size_t(taps));
    b.shift = uint32_t(filter.shift);
    b.rounding = int16_t(filter.shift ? 1 << (filter.shift - 1) : 0);
    b.factor = uint32_t(n), b.taps = uint32_t(taps);
    b.lowerLimit = lower, b.upperLimit = upper;
  }
  // Starts are relative to the base row of WindowAt. Reducing by 4, output row 1 has base 4 and
  // reads rows 4 to 7; reducing by 2, it has base 2 and reads rows 1 to 4, centred between 2 and
  // 3.
  static constexpr int32_t kStartsReduce4[4] = {0, 1, 2, 3};
  static constexpr int32_t kStartsReduce[4] = {-1, 0, 1, 2};
  static constexpr int32_t kStartsSame[4] = {-1, 0, 1, 2};
  static constexpr int32_t kStartsEnlarge[4] = {-2, -1, 0, 1};
  const int32_t* starts = mode != 0 ? kStartsSame
                          : !up     ? (n == 4 ? kStartsReduce4 : kStartsReduce)
                          : n == 1  ? kStartsSame
                                    : kStartsEnlarge;
  // With 3 taps only the first three starts are taken, giving the rows -1, 0 and 1 around the
  // base.
  s->windowLines = taps;
  for (int k = 0; k < taps; ++k) s->windowStart[k] = starts[k];
  s->mapping = !up ? RowMapping::kDown : n == 1 ? RowMapping::kSame : RowMapping::kUp;
  s->factor = n;
  // Field separation needs mode 0 and pairing needs mode 2 or 3, so a stage never has both.
  // WindowAt relies on this by testing one before the other.
  s->fieldSeparated = !(q.sourcePicture->flags & kPictureProgressive) && mode == 0;
  if (paired) s->pairedField = int8_t(mode == 3 ? 1 : 0);
  SelectStageKernel(s, record, kPrecisionGeneric, q.cpuNoTiers, int32_t(s->in[0].width), bpp, bpp, false);
  s->mainParams = s->tailParams = blocks;
  s->paramsStride = sizeof(VerticalResampleFilter);
  s->rows = s->out[0].rows;
  s->run = RunWindowRows;
  return 0;
}

}  // namespace

void RunSameRows(const ConvStage& s, uint32_t begin, uint32_t end) {
  SameRows(s, begin, end);
}
void RunWindowRows(const ConvStage& s, uint32_t begin, uint32_t end) {
  WindowRows(s, begin, end);
}

// Has to agree with the run functions about the rows they read. Window stages are recognised by
// their run pointer, so a stage with another run function that reads other rows needs a branch
// here.
void StageInputRows(const ConvStage& s, uint32_t y, uint32_t* first, uint32_t* last) {
  if (s.run == RunWindowRows) {
    const WindowPosition w = WindowAt(s, y);
    int32_t lo = w.rows[0], hi = w.rows[0];
    for (int k = 1; k < s.windowLines; ++k) lo = std::min(lo, w.rows[k]), hi = std::max(hi, w.rows[k]);
    *first = uint32_t(lo), *last = uint32_t(hi);
  } else if (s.kind == KindFieldSwap) {
    *first = *last = (y ^ 1u) < s.in[0].rows ? (y ^ 1u) : y;
  } else {
    *first = *last = y;
  }
}

// Picks the fastest permitted vector tier for the main pass and the reference kernel for the rest.
// The views must be bound first, since their addresses and strides choose the variant. At each
// level the preferred precision is tried before the generic one.
void SelectStageKernel(ConvStage* s, const ConversionRecord& record, int precision, uint32_t noTiers,
                       int32_t width, const uint8_t srcBpp[4], const uint8_t dstBpp[4], bool byteCounts) {
  const KernelTier* reference = &record.tiers[TierIndex(kLevelRef, precision)];
  if (!reference->present()) reference = &record.tiers[TierIndex(kLevelRef, kPrecisionGeneric)];
  const KernelTier* vector = nullptr;
  static constexpr struct {
    int level;
    uint16_t refusedBy;
  } kSearch[] = {{kLevelAvx2, kParamNoAvx2}, {kLevelSse41, kParamNoSse41}, {kLevelSse2, kParamNoSse2}};
  for (const auto& level : kSearch) {
    if (noTiers & level.refusedBy) continue;
    const KernelTier* tier = &record.tiers[TierIndex(level.level, precision)];
    if (!tier->present()) tier = &record.tiers[TierIndex(level.level, kPrecisionGeneric)];
    // A row narrower than one step of a tier falls through to the next level, which may take
    // smaller steps. The test for a zero granularity also guards the modulo below.
    if (tier->present() && tier->granularity && uint32_t(width) >= tier->granularity) {
      vector = tier;
      break;
    }
  }
  s->tailKernel = reference->kernel[0];
  s->tailKernelName = reference->name;
  s->mainTier = vector;
  // Without a vector tier the reference kernel does the whole row as the main pass, and the tail
  // stays empty.
  if (!vector) {
    s->mainKernel = reference->kernel[0];
    s->mainKernelName = reference->name;
    s->mainCount = width;
    s->tailCount = 0;
    return;
  }
  // Slot by the alignment of every line and stride of each side: 16 bytes, 32 for AVX2.
  const uintptr_t alignment = vector == &record.tiers[TierIndex(kLevelAvx2, precision)] ||
                                      vector == &record.tiers[TierIndex(kLevelAvx2, kPrecisionGeneric)]
                                  ? 32
                                  : 16;
  auto aligned = [&](const PlaneView* views, int count) {
    for (int i = 0; i < count; ++i) {
      // An aligned first row and an aligned stride together align every row of the view, so
      // checking these two is enough. A negative stride counts by its magnitude.
      if (reinterpret_cast<uintptr_t>(views[i].base) % alignment) return false;
      if (uintptr_t(views[i].stride < 0 ? -views[i].stride : views[i].stride) % alignment) return false;
    }
    return true;
  };
  const bool srcAligned = aligned(s->in, s->inputCount);
  const bool dstAligned = aligned(s->out, s->outputCount);
  int slot;
  // The aligned-destination slots differ between intermediate planes and picture planes; with an
  // unaligned destination both kinds use the same slots.
  if (s->writesIntermediate) {
    slot = srcAligned && dstAligned ? kSrcAlDstAl
           : srcAligned             ? kSrcAlDstUa
           : dstAligned             ? kSrcUaDstAl
                                    : kSrcUaDstUa;
  } else {
    slot = srcAligned && dstAligned ? kSrcAlDstNt
           : srcAligned             ? kSrcAlDstUa
           : dstAligned             ? kSrcUaDstNt
                                    : kSrcUaDstUa;
  }
  // A tier need not fill every variant; slot 0 stands in for an empty one.
  if (!vector->kernel[slot]) slot = 0;
  s->mainKernel = vector->kernel[slot];
  s->mainKernelName = vector->SlotName(slot);
  // A width of 1926 with granularity 16 splits into 1920 and 6.
  s->mainCount = width - width % int32_t(vector->granularity);
  s->tailCount = width - s->mainCount;
  for (int i = 0; i < 4; ++i) {
    s->srcTailOffset[i] = byteCounts ? s->mainCount : s->mainCount * srcBpp[i];
    s->dstTailOffset[i] = byteCounts ? s->mainCount : s->mainCount * dstBpp[i];
  }
}

namespace {

// Kinds that differ only in direction or in their descriptors share a builder, which tells them
// apart by s->kind or by the formats. A kind not listed returns 3.
int BuildStageOfKind(ConvStage* s, const StageSetup& q) {
  switch (s->kind) {
    case KindConvert:
      return InitMatrixStage(s, q);
    case KindPlaneCopy: {
      const FormatDesc& d = *q.input;
      return InitPlaneCopyStage(s, q, int32_t(SlotRowBytes(d, s->plane, d.width[s->plane])));
    }
    case KindFieldSwap: {
      const FormatDesc& d = *q.input;
      return InitPlaneCopyStage(s, q, int32_t(SlotRowBytes(d, s->plane, d.width[s->plane])));
    }
    case KindDepthUp:
    case KindLevels:
      return InitLevelMapStage(s, q);
    case KindChromaUpV:
    case KindChromaDownV:
    case KindChromaUpH:
    case KindChromaDownH:
    case KindFieldFilter:
      return InitChromaStage(s, q);
    case KindScaleH:
    case KindScaleV:
      return InitScaleStage(s, q);
    case KindMatrix:
      return InitComponentMatrixStage(s, q);
    case KindBrightness:
      return InitBrightnessStage(s, q);
    case KindDetail:
      return InitDetailStage(s, q);
    case KindOverlay:
      return InitOverlayStage(s, q);
    default:
      return 3;
  }
}

}  // namespace

// The kind's builder goes first because the step after it reads the kernels, the tier and the tail
// block it sets. A failure returns at once with the builder's code.
int BuildStage(ConvStage* s, const StageSetup& q) {
  if (int r = BuildStageOfKind(s, q)) return r;
  // A vector tier that reads a block of its own gets it from the reference block.
  if (s->mainTier && s->mainTier->buildParams && s->mainKernel != s->tailKernel) {
    // Only the main pass switches to the converted block; the tail keeps the reference layout its
    // kernel reads.
    s->mainParams = s->mainTier->buildParams(s->tailParams, q.arena);
    if (!s->mainParams) return 1;
  }
  return 0;
}

}  // namespace tvh::colour
