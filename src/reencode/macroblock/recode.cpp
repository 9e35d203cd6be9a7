/*
 * Changes H.264 macroblocks to a new QP while tracking the mismatch this causes. It keeps two
 * sample sets: set A is predicted from the references' set A with the decoded levels, set B from
 * their set B, which holds what the recoded levels give. Inter and intra recoding rebuild both
 * sets, measure the difference, and either keep the levels or search a QP that codes set A again
 * from set B's prediction. They leave DC levels in inverse-transformed form, which
 * FinishMacroblockLevels turns back into coded form. For B slices, set A is rebuilt before that
 * step and set B after it.
 */
#include "reencode/macroblock/recode.h"

#include <algorithm>
#include <cstring>

#include "h264/scaling_tables.h"
#include "reencode/kernels/intra_pred.h"
#include "reencode/kernels/transform.h"

namespace tvh::reencode {

namespace {

// Index of the scale tables in scaleTables->half: H.264 has separate scaling lists for intra and
// inter macroblocks, so each QP has an entry in both halves.
constexpr int kIntraHalf = 0, kInterHalf = 1;
constexpr int kBufferStride = 16;

inline bool Is422(const MacroblockCodingContext* c) {
  return c->chromaFormat == 2;
}
inline int ChromaRows(const MacroblockCodingContext* c) {
  return Is422(c) ? 16 : 8;
}
// The largest sample value of a component (luma and chroma may differ in depth).
inline uint32_t MaxOf(const MacroblockCodingContext* c, int component) {
  return c->picture->component[component].sampleMax;
}

// Where the macroblock's samples lie in both sets.
struct MacroblockSamples {
  // Both sets share one stride per component, so an offset worked out for set A also holds for set
  // B.
  uint16_t* a[3];
  uint16_t* b[3];
  ptrdiff_t stride[3];  // samples
};

// posX8 and posY8 count 4:2:0 chroma samples, hence the doubling for luma. With posX8 = 24 and
// posY8 = 16, luma starts at (48, 32), 4:2:0 chroma at (24, 16) and 4:2:2 chroma at (24, 32), as
// 4:2:2 has full vertical chroma resolution.
MacroblockSamples Locate(const MacroblockCodingContext* c, const MacroblockRecord* r) {
  MacroblockSamples s;
  const int x[3] = {static_cast<int>(2 * r->posX8), static_cast<int>(r->posX8), static_cast<int>(r->posX8)};
  const int yc = static_cast<int>(Is422(c) ? 2 * r->posY8 : r->posY8);
  const int y[3] = {static_cast<int>(2 * r->posY8), yc, yc};
  for (int p = 0; p < 3; ++p) {
    const ComponentRecord& comp = c->picture->component[p];
    // Samples are 16 bits wide at any bit depth, so half the byte stride is the stride in samples
    // that the pointer arithmetic needs.
    s.stride[p] = comp.strideBytes / 2;
    s.a[p] = comp.samples + y[p] * s.stride[p] + x[p];
    s.b[p] = comp.samplesB + y[p] * s.stride[p] + x[p];
  }
  return s;
}

// ----- exact DC scaling

int16_t ClampLevel(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// The dequantised DC value of an Intra_16x16 luma block from its inverse-transformed value f (8.5.10).
int64_t LumaDcValue(int32_t f, uint32_t scale0) {
  // scale0 already includes the power of two of the QP, so one rounded shift is enough. With f =
  // 10 and scale0 = 160 this gives (1600 + 32) >> 6 = 25. The product is taken in 64 bits because
  // a clamped 16-bit f times a large entry can pass 32 bits.
  return (int64_t{f} * scale0 + 32) >> 6;
}

// The dequantised chroma DC value (8.5.11.2); `entry` holds qP′c and the weight of position 0.
int64_t ChromaDcValue(int32_t f, const ScaleEntry& entry, int component, bool is422) {
  const int qp = entry.qpPrime[component];
  const uint32_t scale0 = component == 1 ? entry.cb4x4[0] : entry.cr4x4[0];
  // 4:2:0 truncates without a rounding term: f = 10 and scale0 = 160 give 1600 >> 5 = 50.
  if (!is422) return (int64_t{f} * scale0) >> 5;
  // 4:2:2 scales its chroma DC with a QP three higher than the AC coefficients, so entry 0 of the
  // 4x4 table doesn't fit and the weight is built here from dcWeight and the norm table.
  const int qpDc = qp + 3;
  const int64_t ls = int64_t{entry.dcWeight[component]} * h264::kNormAdjust4x4[qpDc % 6][0];
  // From 36 on the scaling is a left shift. Below it the right shift needs a rounding term, whose
  // exponent 5 - qpDc / 6 would turn negative at 36. At qP′c = 30, qpDc is 33 and the result is (f
  // * ls + 1) >> 1.
  if (qpDc >= 36) return (f * ls) << (qpDc / 6 - 6);
  return (f * ls + (int64_t{1} << (5 - qpDc / 6))) >> (6 - qpDc / 6);
}

// The quantiser step of the chroma DC values for the trials, in the units of the 4x4 table.
uint32_t ChromaDcStep(const ScaleEntry& entry, int component, bool is422) {
  const uint32_t scale0 = component == 1 ? entry.cb4x4[0] : entry.cr4x4[0];
  // ChromaDcValue divides by 32 here, while 16 stands for a factor of one in the 4x4 table, so the
  // matching step is half the entry. The lower bound of 1 keeps the quantiser from getting a zero
  // step.
  if (!is422) return std::max<uint32_t>(scale0 >> 1, 1);
  const int qpDc = entry.qpPrime[component] + 3;
  const uint32_t s = (uint32_t{entry.dcWeight[component]} * h264::kNormAdjust4x4[qpDc % 6][0]) << (qpDc / 6);
  // In 4:2:2 the DC value is divided by 64, so the step in table units is a quarter of the scaled
  // weight. It has to stay in line with ChromaDcValue: a change to one without the other makes
  // trials quantise with a step that the reconstruction doesn't use.
  return std::max<uint32_t>(s >> 2, 1);
}

// Copies of levels and scale table in which element 0 of each block carries its exact DC value. Above 8
// bits a DC value can pass 16 bits (qP′ up to 63); such a copy keeps all values in `wide` and its blocks
// are reconstructed in 32 bits.
struct DcExact {
  int16_t levels[256];
  uint32_t scale[16];
  int32_t wide[16];
  // Starts true and is only ever cleared, by SetDc, so one oversized DC value sends the whole
  // component through the 32-bit path. A new object is needed for each component.
  bool fits = true;
};

// Stores the value twice: in full in `wide` and saturated in `levels`. The saturated copy may be
// used only while `fits` is true, for otherwise it differs from the exact value.
void SetDc(DcExact* out, int block, int64_t value) {
  const int32_t v = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  out->wide[block] = v;
  if (v < INT16_MIN || v > INT16_MAX) out->fits = false;
  out->levels[16 * block] = ClampLevel(v);
}

// The DC values in `levels` must be in inverse-transformed form. They are multiplied by entry 0 of
// the caller's table, not of the copy, whose entry 0 has just become 16.
void PrepareLumaDc(const int16_t* levels, const uint32_t* scale, DcExact* out) {
  std::memcpy(out->levels, levels, sizeof(out->levels));
  std::memcpy(out->scale, scale, sizeof(out->scale));
  // The DC is already dequantised, so its weight becomes the neutral 16; the QP's own weight would
  // scale it a second time. The AC weights stay as they are.
  out->scale[0] = 16;
  for (int k = 0; k < 16; ++k) SetDc(out, k, LumaDcValue(levels[16 * k], scale[0]));
}

void PrepareChromaDc(const int16_t* levels, const ScaleEntry& entry, int component, bool is422,
                     DcExact* out) {
  const uint32_t* scale = component == 1 ? entry.cb4x4 : entry.cr4x4;
  const int blocks = is422 ? 8 : 4;
  // Copies 64 levels for 4:2:0 and 128 for 4:2:2. The rest of out->levels stays uninitialised, so
  // readers must keep to the same block count.
  std::memcpy(out->levels, levels, 16 * blocks * sizeof(int16_t));
  std::memcpy(out->scale, scale, sizeof(out->scale));
  out->scale[0] = 16;
  for (int k = 0; k < blocks; ++k) SetDc(out, k, ChromaDcValue(levels[16 * k], entry, component, is422));
}

// The blocks of `exact` one by one in 32 bits; `x` and `y` give each block's place.
template <typename Place>
void AddWide(const DcExact& exact, int blocks, Place&& place, uint16_t* destination, ptrdiff_t stride,
             uint32_t max) {
  for (int b = 0; b < blocks; ++b) {
    int x, y;
    place(b, &x, &y);
    DequantIdctAdd4x4Dc_c(exact.levels + 16 * b, exact.scale, exact.wide[b], destination + y * stride + x,
                          stride, max);
  }
}

// Reconstructs one chroma component's levels (DC in inverse-transformed form) onto `destination`.
void AddChromaResidual(const MacroblockCodingContext* c, const int16_t* levels, const ScaleEntry& entry,
                       int component, uint16_t* destination, ptrdiff_t stride, uint32_t max) {
  // Works on a private copy, so the caller's levels keep their inverse-transformed DC and can be
  // added to the second sample set as well.
  DcExact exact;
  PrepareChromaDc(levels, entry, component, Is422(c), &exact);
  // The 8x8 kernels take the DC from 16-bit levels; a value beyond that range must go block by
  // block with the DC passed separately. Block 5 of a 4:2:2 component, for example, lands at x =
  // 4, y = 8.
  if (!exact.fits) {
    AddWide(
        exact, Is422(c) ? 8 : 4,
        [](int b, int* x, int* y) {
          *x = 4 * (b & 1);
          *y = 4 * ((b >> 1) & 1) + 8 * (b >> 2);
        },
        destination, stride, max);
    return;
  }
  c->kernels.dequantIdctAdd8x8Blocks4x4(exact.levels, exact.scale, destination, stride, max);
  // In 4:2:2 the lower 8x8 area follows: its four blocks start at level 64 and go eight rows
  // further down.
  if (Is422(c))
    c->kernels.dequantIdctAdd8x8Blocks4x4(exact.levels + 64, exact.scale, destination + 8 * stride, stride,
                                          max);
}

void AddLumaResidual16x16(const MacroblockCodingContext* c, const int16_t* levels, const ScaleEntry& entry,
                          bool intra16x16, uint16_t* destination, ptrdiff_t stride, uint32_t max) {
  // The DC detour is for Intra_16x16 only. In other classes element 0 is an ordinary coefficient
  // and goes through the 4x4 table like the rest.
  if (intra16x16) {
    DcExact exact;
    PrepareLumaDc(levels, entry.luma4x4, &exact);
    if (!exact.fits) {
      AddWide(
          exact, 16,
          [](int b, int* x, int* y) {
            // Blocks are stored in coding order, quadrant by quadrant: block 6 is in quadrant 1
            // and lands at x = 8, y = 4.
            const int q = b >> 2;
            *x = 8 * (q & 1) + 4 * (b & 1);
            *y = 8 * (q >> 1) + 4 * ((b >> 1) & 1);
          },
          destination, stride, max);
      return;
    }
    c->kernels.dequantIdctAdd16x16Blocks4x4(exact.levels, exact.scale, destination, stride, max);
  } else {
    c->kernels.dequantIdctAdd16x16Blocks4x4(levels, entry.luma4x4, destination, stride, max);
  }
}

// Sum of absolute differences between set B and set A, the measure that the thresholds and the QP
// search work with. Both sets must be fully reconstructed when it is called.
uint32_t Drift(const MacroblockCodingContext* c, const MacroblockSamples& s) {
  const KernelTable& k = c->kernels;
  uint32_t d = k.sad16(s.b[0], s.stride[0], s.a[0], s.stride[0], 16);
  const int rows = ChromaRows(c);
  const uint32_t chroma = k.sad8(s.b[1], s.stride[1], s.a[1], s.stride[1], rows) +
                          k.sad8(s.b[2], s.stride[2], s.a[2], s.stride[2], rows);
  // The factor gives each chroma component the weight of luma's 256 samples: 64 samples times 4 in
  // 4:2:0, 128 times 2 in 4:2:2. A chroma sum of 15 adds 60 or 30.
  return d + (Is422(c) ? 2 : 4) * chroma;
}

// Serves as the cost of the levels in the search. Sums can be compared only if both have their DC
// values in the same form; the record's levels and the trial levels both have them
// inverse-transformed.
uint32_t LevelSum(const MacroblockCodingContext* c, const int16_t* luma, const int16_t* cb,
                  const int16_t* cr) {
  const int chroma = Is422(c) ? 128 : 64;
  return c->kernels.sumAbsCoeffs(luma, 256) + c->kernels.sumAbsCoeffs(cb, chroma) +
         c->kernels.sumAbsCoeffs(cr, chroma);
}

// The forward chroma DC transform over element 0 of each block (values of the forward 4x4 transform).
void ForwardChromaDc(int32_t* coefficients, bool is422) {
  // Block order is left, right, lower left, lower right, so slot 16 takes the horizontal
  // difference and slot 32 the vertical one. The shift by 2 undoes the gain of the four-term sum:
  // four DC values of 100 become 100, 0, 0, 0.
  if (!is422) {
    const int32_t d0 = coefficients[0], d1 = coefficients[16], d2 = coefficients[32], d3 = coefficients[48];
    coefficients[0] = (d0 + d1 + d2 + d3) >> 2;
    coefficients[16] = (d0 - d1 + d2 - d3) >> 2;
    coefficients[32] = (d0 + d1 - d2 - d3) >> 2;
    coefficients[48] = (d0 - d1 - d2 + d3) >> 2;
    return;
  }
  // 4:2:2 has four rows of two blocks: sums and differences across each row first, then this
  // 4-point transform down the rows. Eight terms are summed, hence the shift by 3. The matrix is
  // symmetric, so InverseChromaDc can use the same one.
  constexpr int kA[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int32_t sum[4], difference[4];
  // Reads all eight inputs before the next loop writes the results into the same slots.
  for (int r = 0; r < 4; ++r) {
    sum[r] = coefficients[16 * (2 * r)] + coefficients[16 * (2 * r + 1)];
    difference[r] = coefficients[16 * (2 * r)] - coefficients[16 * (2 * r + 1)];
  }
  for (int i = 0; i < 4; ++i) {
    int32_t s = 0, d = 0;
    for (int r = 0; r < 4; ++r) {
      s += kA[i][r] * sum[r];
      d += kA[i][r] * difference[r];
    }
    coefficients[16 * (2 * i)] = s >> 3;
    coefficients[16 * (2 * i + 1)] = d >> 3;
  }
}

// The inverse chroma DC transform of quantised DC levels, without shift: the inverse-transformed form.
void InverseChromaDc(int16_t* levels, bool is422) {
  // The result isn't scaled, as ChromaDcValue applies the weight later. DC levels 3, 1, 0, 0
  // become 4, 2, 4, 2. The inputs are read before the first write because each output needs all
  // four.
  if (!is422) {
    const int32_t c0 = levels[0], c1 = levels[16], c2 = levels[32], c3 = levels[48];
    levels[0] = ClampLevel(c0 + c1 + c2 + c3);
    levels[16] = ClampLevel(c0 - c1 + c2 - c3);
    levels[32] = ClampLevel(c0 + c1 - c2 - c3);
    levels[48] = ClampLevel(c0 - c1 - c2 + c3);
    return;
  }
  constexpr int kA[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  // Levels c of the 2x4 matrix (entry (x, y) in slot 2y + x): f = A c B.
  int32_t rows[4][2];
  for (int i = 0; i < 4; ++i) {
    for (int x = 0; x < 2; ++x) {
      int32_t v = 0;
      for (int y = 0; y < 4; ++y) v += kA[i][y] * levels[16 * (2 * y + x)];
      rows[i][x] = v;
    }
  }
  // `rows` holds the full vertical pass, so the levels can be overwritten in place here.
  for (int i = 0; i < 4; ++i) {
    levels[16 * (2 * i)] = ClampLevel(rows[i][0] + rows[i][1]);
    levels[16 * (2 * i + 1)] = ClampLevel(rows[i][0] - rows[i][1]);
  }
}

// One trial of a chroma component: new levels (DC in inverse-transformed form) from set A minus the
// buffered prediction, reconstructed onto set B.
void TrialChroma(const MacroblockCodingContext* c, const ScaleEntry& entry, int component, const uint16_t* a,
                 uint16_t* b, ptrdiff_t stride, const uint16_t* prediction, uint32_t max, int16_t* levels) {
  const KernelTable& k = c->kernels;
  const bool is422 = Is422(c);
  const int rows = ChromaRows(c);
  // Set B still holds the previous trial's or the first reconstruction. The prediction has to be
  // put back first, since the residual is taken against set B and the new residual is added onto
  // it.
  k.copy8(prediction, kBufferStride, b, stride, rows);
  int32_t coefficients[128];
  for (int area = 0; area < rows / 8; ++area) {
    k.residual8x8Blocks4x4(a + 8 * area * stride, stride, b + 8 * area * stride, stride,
                           coefficients + 64 * area);
    k.fdct8x8Blocks4x4(coefficients + 64 * area);
  }
  // Must come after the 4x4 transforms, whose DC values it combines, and before quantisation,
  // which then works on the transformed DC.
  ForwardChromaDc(coefficients, is422);
  uint32_t step[16];
  // The scale table is shared by other macroblocks, so the DC step goes into a local copy.
  std::memcpy(step, component == 1 ? entry.cb4x4 : entry.cr4x4, sizeof(step));
  step[0] = ChromaDcStep(entry, component, is422);
  for (int area = 0; area < rows / 8; ++area)
    k.quant8x8Blocks4x4(coefficients + 64 * area, step, levels + 64 * area);
  // Brings the DC levels to the form that AddChromaResidual expects and that the record keeps
  // until FinishMacroblockLevels.
  InverseChromaDc(levels, is422);
  AddChromaResidual(c, levels, entry, component, b, stride, max);
}

// Scratch space of one search. `luma` and `chroma` belong to the current trial, while `save` holds
// set B of the best result so far.
struct TrialBuffers {
  int16_t luma[256];
  int16_t chroma[2][128];
  // Luma starts at 0, Cb at 256 and Cr at 512. Chroma uses just 8 of the 16 columns, but with up
  // to 16 rows in 4:2:2 each component still spans 256 entries. The prediction buffers have the
  // same layout.
  uint16_t save[16 * 16 + 2 * 16 * 16];  // luma, Cb, Cr at stride 16
};

void SaveSetB(const MacroblockCodingContext* c, const MacroblockSamples& s, uint16_t* save) {
  c->kernels.copy16(s.b[0], s.stride[0], save, kBufferStride, 16);
  c->kernels.copy8(s.b[1], s.stride[1], save + 256, kBufferStride, ChromaRows(c));
  c->kernels.copy8(s.b[2], s.stride[2], save + 512, kBufferStride, ChromaRows(c));
}
void RestoreSetB(const MacroblockCodingContext* c, const MacroblockSamples& s, const uint16_t* save) {
  c->kernels.copy16(save, kBufferStride, s.b[0], s.stride[0], 16);
  c->kernels.copy8(save + 256, kBufferStride, s.b[1], s.stride[1], ChromaRows(c));
  c->kernels.copy8(save + 512, kBufferStride, s.b[2], s.stride[2], ChromaRows(c));
}

// The acceptance rule of a trial against the best so far.
bool Accept(uint32_t bestDistortion, uint32_t bestLevels, uint32_t distortion, uint32_t levels) {
  // Signed 64-bit copies, since the differences below can be negative and would wrap in uint32_t.
  const int64_t l = bestLevels, lNew = levels, best = bestDistortion, d = distortion;
  // One unit of level sum is worth 8 units of distortion. Against a best of distortion 100 and
  // levels 50, a trial with 130 and 45 passes (130 - 40 = 90), one with 150 and 45 fails (110),
  // and one with 60 and 54 passes (54 - 5 = 49). A tie in both values is rejected, so the earlier
  // result stays.
  return (l > lNew && d - 8 * (l - lNew) <= best) || (best > d && lNew - ((best - d) >> 3) <= l);
}

// The QP search shared by inter and intra macroblocks: `luma` runs the luma part of a trial at a QP and
// returns nothing; chroma trials come from the buffered chroma predictions. `limit`: a trial with a
// distortion at or above it is rejected.
template <typename LumaTrial>
int SearchQp(MacroblockCodingContext* c, MacroblockRecord* r, const MacroblockSamples& s, int half,
             int decodedQp, int targetQp, uint32_t drift, uint32_t limit, const uint16_t* prediction,
             LumaTrial&& luma) {
  const KernelTable& k = c->kernels;
  TrialBuffers t;
  // The search starts from the decoded levels as the best result, with set B as already
  // reconstructed from them. If no trial is accepted, the record's levels stay unchanged and the
  // decoded QP is returned.
  int bestQp = decodedQp;
  uint32_t bestDistortion = drift;
  uint32_t bestLevels = LevelSum(c, r->lumaLevels, r->cbLevels, r->crLevels);
  SaveSetB(c, s, t.save);
  const int chromaCount = Is422(c) ? 128 : 64;
  for (int qp = targetQp;; --qp) {
    const ScaleEntry& entry = c->scaleTables->half[half][qp];
    // The luma part must leave its reconstruction in set B, because the distortion is measured
    // there on the next line.
    luma(entry, t.luma);
    uint32_t d = k.sad16(s.b[0], s.stride[0], s.a[0], s.stride[0], 16);
    for (int p = 1; p < 3; ++p) {
      TrialChroma(c, entry, p, s.a[p], s.b[p], s.stride[p], prediction + 256 * p, MaxOf(c, p),
                  t.chroma[p - 1]);
    }
    const int rows = ChromaRows(c);
    d += (Is422(c) ? 2 : 4) * (k.sad8(s.b[1], s.stride[1], s.a[1], s.stride[1], rows) +
                               k.sad8(s.b[2], s.stride[2], s.a[2], s.stride[2], rows));
    // Trials at or above the limit are dropped even if they would beat the best so far, so the
    // level sum isn't needed for them.
    if (d < limit) {
      const uint32_t levels = LevelSum(c, t.luma, t.chroma[0], t.chroma[1]);
      if (Accept(bestDistortion, bestLevels, d, levels)) {
        // 47 is 15 + 32: all four luma quadrants and chroma AC marked as coded.
        // FinishMacroblockLevels reads it as a sign to look at the levels and then works out the
        // exact pattern.
        r->cbp |= 47;
        std::memcpy(r->lumaLevels, t.luma, sizeof(t.luma));
        std::memcpy(r->cbLevels, t.chroma[0], chromaCount * sizeof(int16_t));
        std::memcpy(r->crLevels, t.chroma[1], chromaCount * sizeof(int16_t));
        // Samples, levels, QP and both costs must be updated together, as later trials are
        // compared with them and the function's result is made of them.
        SaveSetB(c, s, t.save);
        bestQp = qp;
        bestDistortion = d;
        bestLevels = levels;
      }
    }
    // The first trial runs even when the target equals the decoded QP. Otherwise the search ends
    // just above the decoded QP, whose result is already the starting point: decoded 26 and target
    // 30 try 30, 29, 28 and 27. With a decoded QP of 0 it ends at 2.
    if (qp - 1 <= std::max(decodedQp, 1)) break;
  }
  // Set B holds the last trial, which need not be the best one. Later macroblocks predict from set
  // B, so it must match the levels kept in the record. The QP isn't written to the record here,
  // just returned.
  RestoreSetB(c, s, t.save);
  return bestQp;
}

// ----- inter prediction

}  // namespace

namespace {

// Predicts one rectangle of `width` × `height` luma samples at (x, y) of the macroblock (luma samples of the
// picture) from `ref` with vector `mv`.
void McLumaBlock(const KernelTable& k, const PlaneComponent& ref, int x, int y, int width, int height,
                 MotionVector mv, uint16_t* destination) {
  // Luma vectors are in quarter samples, so the position is scaled by 4: x = 32 with mv.x = 5
  // gives 133, which is sample 33.25. Widths other than 16 and 8 take the 4-wide kernel.
  const McKernel kernel = width == 16 ? k.mcLuma16 : width == 8 ? k.mcLuma8 : k.mcLuma4;
  kernel(ref, 4 * x + mv.x, 4 * y + mv.y, destination, height);
}

void McChromaBlock(const KernelTable& k, const PlaneComponent& ref, int x, int y, int width, int height,
                   MotionVector mv, bool is422, int chromaOffset, uint16_t* destination) {
  const McKernel kernel = width == 8 ? k.mcChroma8 : width == 4 ? k.mcChroma4 : k.mcChroma2;
  // Chroma positions are in eighths of a sample. 4:2:0 halves the vertical resolution, so a luma
  // quarter is a chroma eighth; 4:2:2 doesn't, so mv.y is doubled. With mv.y = 3 the shift is 3/8
  // of a row in 4:2:0 and 6/8 in 4:2:2. The chroma offset applies to 4:2:0 alone.
  kernel(ref, 8 * x + mv.x, 8 * y + (is422 ? 2 * mv.y : mv.y + chromaOffset), destination, height);
}

// The rectangles (in 4x4 block units within the macroblock) that one motion vector covers.
struct MotionBlock {
  int x4, y4, w4, h4;
};

// Writes at most 16 rectangles, so `out` needs room for 16. They cover the macroblock without
// overlap, which matters because weighting is later applied in place and must reach each sample
// once.
int MotionBlocks(const MacroblockRecord* r, MotionBlock* out) {
  switch (r->mbClass) {
    case kMbPSkip:
    case kMbPL016x16:
      out[0] = {0, 0, 4, 4};
      return 1;
    case kMbPL0L016x8:
      out[0] = {0, 0, 4, 2};
      out[1] = {0, 2, 4, 2};
      return 2;
    case kMbPL0L08x16:
      out[0] = {0, 0, 2, 4};
      out[1] = {2, 0, 2, 4};
      return 2;
    default: {
      int n = 0;
      // Quadrants run left to right, then down: q = 3 starts at 4x4 block (2, 2).
      for (int q = 0; q < 4; ++q) {
        const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
        switch (r->partShape[q]) {
          case kPart8x4:
            out[n++] = {qx, qy, 2, 1};
            out[n++] = {qx, qy + 1, 2, 1};
            break;
          case kPart4x8:
            out[n++] = {qx, qy, 1, 2};
            out[n++] = {qx + 1, qy, 1, 2};
            break;
          case kPart8x8:
          case kPart16x16:
          case kPart16x8:
          case kPart8x16:
            out[n++] = {qx, qy, 2, 2};
            break;
          default:  // 4x4, and a quadrant without a code
            for (int b = 0; b < 4; ++b) out[n++] = {qx + (b & 1), qy + (b >> 1), 1, 1};
            break;
        }
      }
      return n;
    }
  }
}

// Motion-compensated list-0 prediction of the macroblock into both sets, weighted when explicit weights
// apply.
void PredictInter(const MacroblockCodingContext* c, const MacroblockRecord* r, const MacroblockSamples& s) {
  const KernelTable& k = c->kernels;
  const bool is422 = Is422(c);
  MotionBlock blocks[16];
  const int count = MotionBlocks(r, blocks);
  const int lumaX = static_cast<int>(2 * r->posX8), lumaY = static_cast<int>(2 * r->posY8);
  const int chromaX = static_cast<int>(r->posX8), chromaY = static_cast<int>(is422 ? 2 * r->posY8 : r->posY8);
  const int chromaScaleY = is422 ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    const MotionBlock& m = blocks[i];
    const int quadrant = 2 * (m.y4 >> 1) + (m.x4 >> 1);
    // Reference indices are stored per 8x8 quadrant, vectors per 4x4 block. A rectangle covers
    // blocks with the same motion, so its top-left block is enough. A negative index falls back to
    // reference 0.
    const int refIdx = std::max<int>(r->motion[0].refs[quadrant].refIdx, 0);
    const CodingRefEntry& entry = c->refs[c->listKind][refIdx];
    const MotionVector mv = r->motion[0].mv[4 * m.y4 + m.x4];
    // Each set is predicted from the same set of the reference. Mixing them would hide the
    // mismatch that Drift measures.
    for (int set = 0; set < 2; ++set) {
      uint16_t* const* dst = set ? s.b : s.a;
      for (int p = 0; p < 3; ++p) {
        // A copy of the component's description, so that swapping the sample pointer for set B
        // leaves the reference picture unchanged.
        PlaneComponent ref = entry.plane->component[p];
        if (set) ref.samples = entry.plane->component[p].samplesB;
        if (p == 0) {
          McLumaBlock(k, ref, lumaX + 4 * m.x4, lumaY + 4 * m.y4, 4 * m.w4, 4 * m.h4, mv,
                      dst[0] + 4 * m.y4 * s.stride[0] + 4 * m.x4);
        } else {
          const int cx = 2 * m.x4, cy = 2 * chromaScaleY * m.y4;
          McChromaBlock(k, ref, chromaX + cx, chromaY + cy, 2 * m.w4, 2 * chromaScaleY * m.h4, mv, is422,
                        entry.chromaOffset, dst[p] + cy * s.stride[p] + cx);
        }
      }
    }
    if (c->weightedPredMode) {
      // In this mode a field macroblock has two field references per frame reference, but the
      // weights are stored per frame, so indices 4 and 5 both use weight 2.
      const int index = (c->weightedPredMode == 1 && r->fieldFlag) ? refIdx >> 1 : refIdx;
      // Offsets are given for 8-bit samples. At 10 bits an offset of 3 becomes 12. They are
      // multiplied rather than shifted because they can be negative.
      const int shiftY = c->bitDepthLuma - 8, shiftC = c->bitDepthChroma - 8;
      for (int set = 0; set < 2; ++set) {
        uint16_t* const* dst = set ? s.b : s.a;
        const int w = 4 * m.w4, h = 4 * m.h4;
        const WeightedPredKernel luma = w == 16  ? k.weightedPred16
                                        : w == 8 ? k.weightedPred8
                                                 : k.weightedPred4;
        // The weighting works in place on the prediction just written. The kernel gets its stride
        // in bytes, hence the factor 2.
        luma(c->lumaWeight[index], c->lumaOffset[index] * (1 << shiftY), c->lumaLog2Denom,
             dst[0] + 4 * m.y4 * s.stride[0] + 4 * m.x4, 2 * s.stride[0], h, MaxOf(c, 0));
        const int cw = w / 2, ch = chromaScaleY * h / 2;
        if (cw >= 4) {
          const WeightedPredKernel chroma = cw == 8 ? k.weightedPred8 : k.weightedPred4;
          const int cx = 2 * m.x4, cy = 2 * chromaScaleY * m.y4;
          chroma(c->cbWeight[index], c->cbOffset[index] * (1 << shiftC), c->chromaLog2Denom,
                 dst[1] + cy * s.stride[1] + cx, 2 * s.stride[1], ch, MaxOf(c, 1));
          chroma(c->crWeight[index], c->crOffset[index] * (1 << shiftC), c->chromaLog2Denom,
                 dst[2] + cy * s.stride[2] + cx, 2 * s.stride[2], ch, MaxOf(c, 2));
        } else {
          // 2-wide chroma blocks: the weighting of clause 8.4.2.3 sample by sample.
          const int cx = 2 * m.x4, cy = 2 * chromaScaleY * m.y4;
          for (int p = 1; p < 3; ++p) {
            const int weight = p == 1 ? c->cbWeight[index] : c->crWeight[index];
            const int offset = (p == 1 ? c->cbOffset[index] : c->crOffset[index]) * (1 << shiftC);
            const int d = c->chromaLog2Denom;
            for (int y = 0; y < ch; ++y) {
              for (int x = 0; x < cw; ++x) {
                uint16_t& v = dst[p][(cy + y) * s.stride[p] + cx + x];
                // The rounding term needs a denominator exponent of at least 1, as 1 << (d - 1)
                // isn't defined for 0. With v = 100, weight 48, d = 5 and offset 2 the result is
                // (4800 + 16) >> 5 = 150, plus 2 = 152.
                const int32_t t =
                    d >= 1 ? ((v * weight + (1 << (d - 1))) >> d) + offset : v * weight + offset;
                v = static_cast<uint16_t>(std::clamp<int32_t>(t, 0, static_cast<int32_t>(MaxOf(c, p))));
              }
            }
          }
        }
      }
    }
  }
}

// Must run between prediction and residual: the trials start from this copy, and set B is
// overwritten as soon as a residual is added.
void BufferPrediction(const MacroblockCodingContext* c, const MacroblockSamples& s, uint16_t* prediction) {
  c->kernels.copy16(s.b[0], s.stride[0], prediction, kBufferStride, 16);
  c->kernels.copy8(s.b[1], s.stride[1], prediction + 256, kBufferStride, ChromaRows(c));
  c->kernels.copy8(s.b[2], s.stride[2], prediction + 512, kBufferStride, ChromaRows(c));
}

// Adds the decoded levels to both sets, so that what remains between them comes from the
// prediction. A component without coded coefficients is skipped, as its residual is zero.
void AddChromaBoth(const MacroblockCodingContext* c, const MacroblockRecord* r, const ScaleEntry& entry,
                   const MacroblockSamples& s) {
  if (r->cbfCb) {
    AddChromaResidual(c, r->cbLevels, entry, 1, s.a[1], s.stride[1], MaxOf(c, 1));
    AddChromaResidual(c, r->cbLevels, entry, 1, s.b[1], s.stride[1], MaxOf(c, 1));
  }
  if (r->cbfCr) {
    AddChromaResidual(c, r->crLevels, entry, 2, s.a[2], s.stride[2], MaxOf(c, 2));
    AddChromaResidual(c, r->crLevels, entry, 2, s.b[2], s.stride[2], MaxOf(c, 2));
  }
}

// Codes the luma residual again against the set-B prediction: the QP search between the target and the
// decoded QP, each trial starting from the buffered prediction. Returns the QP to use.
int CodeInterMacroblock(MacroblockCodingContext* c, MacroblockRecord* r, const MacroblockSamples& s,
                        int decodedQp, int targetQp, uint32_t drift, uint32_t threshold,
                        const uint16_t* prediction) {
  const KernelTable& k = c->kernels;
  const uint32_t max = MaxOf(c, 0);
  return SearchQp(c, r, s, kInterHalf, decodedQp, targetQp, drift, threshold, prediction,
                  [&](const ScaleEntry& trial, int16_t* levels) {
                    // Starts from the buffered prediction because the trial before left its
                    // reconstruction in set B. The residual is then set A minus this prediction,
                    // so the new levels also correct the mismatch built up so far.
                    k.copy16(prediction, kBufferStride, s.b[0], s.stride[0], 16);
                    int32_t residual[256];
                    // The transform size is kept from the decoded macroblock, and the levels are
                    // laid out to match: four runs of 64 or sixteen runs of 16.
                    if (r->transform8x8) {
                      for (int q = 0; q < 4; ++q) {
                        uint16_t* b = s.b[0] + 8 * (q >> 1) * s.stride[0] + 8 * (q & 1);
                        const uint16_t* a = s.a[0] + 8 * (q >> 1) * s.stride[0] + 8 * (q & 1);
                        k.residual8x8(a, s.stride[0], b, s.stride[0], residual + 64 * q);
                        k.fdctQuant8x8(residual + 64 * q, trial.scale8x8, levels + 64 * q);
                        k.dequantIdctAdd8x8(levels + 64 * q, trial.scale8x8, b, s.stride[0], max);
                      }
                    } else {
                      k.residual16x16Blocks4x4(s.a[0], s.stride[0], s.b[0], s.stride[0], residual);
                      k.fdctQuant16x16Blocks4x4(residual, trial.luma4x4, levels);
                      k.dequantIdctAdd16x16Blocks4x4(levels, trial.luma4x4, s.b[0], s.stride[0], max);
                    }
                  });
}

}  // namespace

// Returns the QP that the record's levels now belong to and leaves r->qp as it was. On return both
// sets hold this macroblock, ready as a reference for later pictures.
int RecodeInterMacroblock(MacroblockCodingContext* c, MacroblockRecord* r, int targetQp) {
  const MacroblockSamples s = Locate(c, r);
  const KernelTable& k = c->kernels;
  const uint32_t max = MaxOf(c, 0);
  const int decodedQp = r->qp;
  PredictInter(c, r, s);
  uint16_t prediction[16 * 16 * 3];
  BufferPrediction(c, s, prediction);
  // A skipped macroblock has no residual to correct anything with, so its reconstruction is the
  // prediction in both sets.
  if (r->mbClass == kMbPSkip) return decodedQp;

  const ScaleEntry& entry = c->scaleTables->half[kInterHalf][decodedQp];
  if (r->cbfLuma) {
    for (uint16_t* dst : {s.a[0], s.b[0]}) {
      if (r->transform8x8) {
        for (int q = 0; q < 4; ++q)
          k.dequantIdctAdd8x8(r->lumaLevels + 64 * q, entry.scale8x8,
                              dst + 8 * (q >> 1) * s.stride[0] + 8 * (q & 1), s.stride[0], max);
      } else {
        AddLumaResidual16x16(c, r->lumaLevels, entry, false, dst, s.stride[0], max);
      }
    }
  }
  AddChromaBoth(c, r, entry, s);
  const uint32_t drift = Drift(c, s);
  const int32_t half = c->driftThreshold >> 1;
  // Compared in 64 bits, as `drift` is unsigned and `half` could be negative. Without luma
  // coefficients there is nothing to gain from a higher QP, so a small mismatch is left alone.
  if (static_cast<int64_t>(drift) <= half && r->cbfLuma == 0) return decodedQp;

  // One above half the threshold, since SearchQp rejects a distortion equal to the limit. With a
  // threshold of 200 a trial may reach 100 but not 101.
  const uint32_t t = static_cast<uint32_t>(half + 1);
  // A negative adaptMode turns this shortcut off, so the search then runs even if the QP doesn't
  // change.
  if (drift <= t && (targetQp == decodedQp || r->cbfLuma == 0) && c->adaptMode >= 0) return decodedQp;
  return CodeInterMacroblock(c, r, s, decodedQp, targetQp, drift, t, prediction);
}

// ----- intra

namespace {

// Availability of the four 8x8 blocks for Intra_8x8 prediction.
uint32_t Intra8x8Availability(const MacroblockCodingContext* c, int block) {
  // Raster numbers of the top-left 4x4 block of each 8x8 block. Its left, top and top-left
  // neighbours are also those of the 8x8 block; the top-right one differs and is worked out below.
  constexpr int kRaster[4] = {0, 2, 8, 10};
  uint32_t bits = c->intra4x4Avail[kRaster[block]] & (kIntraLeft | kIntraTop | kIntraTopLeft);
  bool topRight = false;
  switch (block) {
    case 0:
      topRight = (c->mbAvail & kIntraTop) != 0;
      break;
    case 1:
      topRight = (c->intra4x4Avail[3] & kIntraTopRight) != 0;  // the top-right macroblock
      break;
    case 2:
      // The area above and to the right of block 2 is block 1, which is already reconstructed. For
      // block 3 it lies in the next macroblock, which isn't, so the default leaves it unavailable.
      topRight = true;
      break;
    default:
      break;
  }
  return bits | (topRight ? uint32_t{kIntraTopRight} : 0u);
}

// Predicts and reconstructs the luma of an I_NxN macroblock in one set: `levels` with `scale`.
template <bool k8x8>
void IntraNxNLuma(const MacroblockCodingContext* c, const MacroblockRecord* r, uint16_t* dst,
                  ptrdiff_t stride, const int16_t* levels, const ScaleEntry& entry, uint32_t max,
                  bool withResidual) {
  const KernelTable& k = c->kernels;
  if constexpr (k8x8) {
    // Prediction and residual alternate block by block, because each block predicts from the
    // finished samples of its neighbours in the same set.
    for (int b = 0; b < 4; ++b) {
      uint16_t* block = dst + 8 * (b >> 1) * stride + 8 * (b & 1);
      const int raster = 8 * (b >> 1) + 2 * (b & 1);
      IntraPred8x8Table[r->intraPredModes[raster]](block, static_cast<int32_t>(stride),
                                                   Intra8x8Availability(c, b), max);
      // cbfLuma has one bit per 4x4 block in raster order. 0x33 picks bits 0, 1, 4 and 5 above the
      // shift, the four that an 8x8 block covers: for b = 3 these are bits 10, 11, 14 and 15.
      if (withResidual && ((r->cbfLuma >> raster) & 0x33))
        k.dequantIdctAdd8x8(levels + 64 * b, entry.scale8x8, block, stride, max);
    }
  } else {
    // Raster order works here because the left, top and top-right neighbours have smaller raster
    // numbers and are finished first.
    for (int raster = 0; raster < 16; ++raster) {
      uint16_t* block = dst + 4 * (raster >> 2) * stride + 4 * (raster & 3);
      IntraPred4x4Table[r->intraPredModes[raster]](block, static_cast<int32_t>(stride),
                                                   c->intra4x4Avail[raster], max);
      // Levels are stored in coding order, modes and flags in raster order. The H.264 mapping
      // between the two is its own inverse, so the same table serves both directions: raster 4 is
      // block 2, and raster 2 is block 4.
      if (withResidual && ((r->cbfLuma >> raster) & 1))
        k.dequantIdctAdd4x4(levels + 16 * kBlkIdxToRaster[raster], entry.luma4x4, block, stride, max);
    }
  }
}

}  // namespace

namespace {

void PredictIntraChroma(const MacroblockCodingContext* c, const MacroblockRecord* r,
                        const MacroblockSamples& s) {
  const auto& table = Is422(c) ? IntraPredChroma422Table : IntraPredChroma420Table;
  // Each set predicts from its own neighbouring samples, so a mismatch in the neighbours carries
  // over into set B's prediction.
  for (int p = 1; p < 3; ++p) {
    for (uint16_t* dst : {s.a[p], s.b[p]})
      table[r->intraChromaPredMode](dst, static_cast<int32_t>(s.stride[p]), c->mbAvail, MaxOf(c, p));
  }
}

}  // namespace

// Like the inter case, returns the QP of the levels left in the record. It needs the neighbouring
// macroblocks finished in both sets, as their edge samples feed the prediction.
int RecodeIntraMacroblock(MacroblockCodingContext* c, MacroblockRecord* r, int targetQp) {
  const MacroblockSamples s = Locate(c, r);
  const KernelTable& k = c->kernels;
  const uint32_t max = MaxOf(c, 0);
  const int decodedQp = r->qp;
  const ScaleEntry& entry = c->scaleTables->half[kIntraHalf][decodedQp];
  uint16_t prediction[16 * 16 * 3];
  const ptrdiff_t stride = s.stride[0];
  switch (r->mbClass) {
    case kMbINxN4x4:
      for (uint16_t* dst : {s.a[0], s.b[0]})
        IntraNxNLuma<false>(c, r, dst, stride, r->lumaLevels, entry, max, true);
      break;
    case kMbINxN8x8:
      for (uint16_t* dst : {s.a[0], s.b[0]})
        IntraNxNLuma<true>(c, r, dst, stride, r->lumaLevels, entry, max, true);
      break;
    default:  // I_16x16
      for (uint16_t* dst : {s.a[0], s.b[0]})
        IntraPred16x16Table[r->intraPredModes[0]](dst, static_cast<int32_t>(stride), c->mbAvail, max);
      // Taken before the residual is added. I_NxN leaves the luma part of the buffer unset,
      // because its prediction depends on blocks rebuilt within the trial and must be made anew
      // each time.
      k.copy16(s.b[0], stride, prediction, kBufferStride, 16);
      if (r->cbfLuma) {
        for (uint16_t* dst : {s.a[0], s.b[0]})
          AddLumaResidual16x16(c, r->lumaLevels, entry, true, dst, stride, max);
      }
      break;
  }
  PredictIntraChroma(c, r, s);
  // Also has to come before AddChromaBoth; the chroma trials of each class start from this copy.
  k.copy8(s.b[1], s.stride[1], prediction + 256, kBufferStride, ChromaRows(c));
  k.copy8(s.b[2], s.stride[2], prediction + 512, kBufferStride, ChromaRows(c));
  AddChromaBoth(c, r, entry, s);

  const uint32_t drift = Drift(c, s);
  const int32_t half = c->driftThreshold >> 1;
  if (static_cast<int64_t>(drift) <= half &&
      (r->cbfLuma == 0 || (targetQp == decodedQp && c->adaptMode >= 0)))
    return decodedQp;
  // With a threshold of 200 the limit is 100, so a trial needs a distortion of 99 or less, one
  // less than in the inter case. A limit of 0 rejects each trial and the decoded levels stay.
  const uint32_t limit = static_cast<uint32_t>(std::max(half, 0));
  return SearchQp(c, r, s, kIntraHalf, decodedQp, targetQp, drift, limit, prediction,
                  [&](const ScaleEntry& trial, int16_t* levels) {
                    int32_t residual[256];
                    switch (r->mbClass) {
                      case kMbINxN4x4:
                        for (int raster = 0; raster < 16; ++raster) {
                          const ptrdiff_t offset = 4 * (raster >> 2) * stride + 4 * (raster & 3);
                          uint16_t* b = s.b[0] + offset;
                          // Predicts from set B as this trial has rebuilt it so far, so each
                          // block's levels account for the coarser neighbours a decoder would see.
                          IntraPred4x4Table[r->intraPredModes[raster]](b, static_cast<int32_t>(stride),
                                                                       c->intra4x4Avail[raster], max);
                          int16_t* out = levels + 16 * kBlkIdxToRaster[raster];
                          k.residual4x4(s.a[0] + offset, stride, b, stride, residual);
                          k.fdctQuant4x4(residual, trial.luma4x4, out);
                          k.dequantIdctAdd4x4(out, trial.luma4x4, b, stride, max);
                        }
                        break;
                      case kMbINxN8x8:
                        for (int q = 0; q < 4; ++q) {
                          const ptrdiff_t offset = 8 * (q >> 1) * stride + 8 * (q & 1);
                          uint16_t* b = s.b[0] + offset;
                          IntraPred8x8Table[r->intraPredModes[8 * (q >> 1) + 2 * (q & 1)]](
                              b, static_cast<int32_t>(stride), Intra8x8Availability(c, q), max);
                          k.residual8x8(s.a[0] + offset, stride, b, stride, residual);
                          k.fdctQuant8x8(residual, trial.scale8x8, levels + 64 * q);
                          k.dequantIdctAdd8x8(levels + 64 * q, trial.scale8x8, b, stride, max);
                        }
                        break;
                      default: {
                        // Intra_16x16 predicts from outside the macroblock only, so the buffered
                        // prediction holds for all trials.
                        k.copy16(prediction, kBufferStride, s.b[0], stride, 16);
                        k.residual16x16Blocks4x4(s.a[0], stride, s.b[0], stride, residual);
                        k.fdct16x16Blocks4x4(residual);
                        // The DC matrix: entry (x, y) is the DC of the block at raster (x, y).
                        int32_t dc[16];
                        // Collects the DC values from coding order into a 4x4 matrix in picture
                        // order, which the two transform passes below need.
                        for (int raster = 0; raster < 16; ++raster)
                          dc[raster] = residual[16 * kBlkIdxToRaster[raster]];
                        int32_t rows[16];
                        for (int i = 0; i < 4; ++i) {
                          const int32_t x0 = dc[4 * i], x1 = dc[4 * i + 1], x2 = dc[4 * i + 2],
                                        x3 = dc[4 * i + 3];
                          rows[4 * i] = x0 + x1 + x2 + x3;
                          rows[4 * i + 1] = x0 + x1 - x2 - x3;
                          rows[4 * i + 2] = x0 - x1 - x2 + x3;
                          rows[4 * i + 3] = x0 - x1 + x2 - x3;
                        }
                        int32_t dcLevels[16];
                        {
                          // Quantised like the other coefficients, with a quarter of the DC entry.
                          int32_t t[16];
                          for (int j = 0; j < 4; ++j) {
                            const int32_t x0 = rows[j], x1 = rows[4 + j], x2 = rows[8 + j], x3 = rows[12 + j];
                            // The shift by 4 undoes the gain of the 16-term sum: sixteen DC values
                            // of 64 give 64 in the first entry and 0 elsewhere.
                            t[j] = (x0 + x1 + x2 + x3) >> 4;
                            t[4 + j] = (x0 + x1 - x2 - x3) >> 4;
                            t[8 + j] = (x0 - x1 - x2 + x3) >> 4;
                            t[12 + j] = (x0 - x1 + x2 - x3) >> 4;
                          }
                          // From here until the inverse transform, element 0 of slot n is entry n
                          // of the DC matrix and no longer belongs to the AC levels beside it.
                          for (int slot = 0; slot < 16; ++slot) residual[16 * slot] = t[slot];
                        }
                        uint32_t step[16];
                        std::memcpy(step, trial.luma4x4, sizeof(step));
                        // LumaDcValue divides by 64 where 16 stands for a factor of one, hence a
                        // quarter of the entry. The lower bound avoids a zero step, and the copy
                        // leaves the shared table alone.
                        step[0] = std::max<uint32_t>(step[0] >> 2, 1);
                        k.quant16x16Blocks4x4(residual, step, levels);
                        // Back to the inverse-transformed form: entry (x, y) to the block at raster (x, y).
                        for (int slot = 0; slot < 16; ++slot) dcLevels[slot] = levels[16 * slot];
                        // The inverse transform, without scaling, gives each block its own DC
                        // again. This is the form that AddLumaResidual16x16 takes and that
                        // LevelSum compares with the decoded levels.
                        int32_t f[16];
                        for (int i = 0; i < 4; ++i) {
                          const int32_t x0 = dcLevels[4 * i], x1 = dcLevels[4 * i + 1],
                                        x2 = dcLevels[4 * i + 2], x3 = dcLevels[4 * i + 3];
                          rows[4 * i] = x0 + x1 + x2 + x3;
                          rows[4 * i + 1] = x0 + x1 - x2 - x3;
                          rows[4 * i + 2] = x0 - x1 - x2 + x3;
                          rows[4 * i + 3] = x0 - x1 + x2 - x3;
                        }
                        for (int j = 0; j < 4; ++j) {
                          const int32_t x0 = rows[j], x1 = rows[4 + j], x2 = rows[8 + j], x3 = rows[12 + j];
                          f[j] = x0 + x1 + x2 + x3;
                          f[4 + j] = x0 + x1 - x2 - x3;
                          f[8 + j] = x0 - x1 - x2 + x3;
                          f[12 + j] = x0 - x1 + x2 - x3;
                        }
                        for (int raster = 0; raster < 16; ++raster)
                          levels[16 * kBlkIdxToRaster[raster]] = ClampLevel(f[raster]);
                        AddLumaResidual16x16(c, levels, trial, true, s.b[0], stride, max);
                        break;
                      }
                    }
                  });
}

// ----- finishing

int ChromaCbpFromCoefficients(const int16_t* levels) {
  // One AC level settles the answer at 32, the value that covers DC as well; 16 means DC alone.
  // Element 0 must hold the coded DC level by now, so the forward DC transform has to run first.
  bool dc = false;
  for (int b = 0; b < 8; ++b) {
    for (int i = 1; i < 16; ++i) {
      if (levels[16 * b + i]) return 32;
    }
    dc = dc || levels[16 * b] != 0;
  }
  return dc ? 16 : 0;
}

namespace {

// The 4:2:0 form looks at four blocks, because levels beyond the first 64 have no meaning there.
int ChromaCbp420(const int16_t* levels) {
  bool dc = false;
  for (int b = 0; b < 4; ++b) {
    for (int i = 1; i < 16; ++i) {
      if (levels[16 * b + i]) return 32;
    }
    dc = dc || levels[16 * b] != 0;
  }
  return dc ? 16 : 0;
}

bool AnyNonZero(const int16_t* v, int count, int first = 0) {
  for (int i = first; i < count; ++i) {
    if (v[i]) return true;
  }
  return false;
}

// Transform-domain requantisation of a B-slice macroblock from QP `oldQp` to a QP from `qp` down.
int RequantizeLevels(MacroblockCodingContext* c, MacroblockRecord* r, int oldQp, int qp) {
  // Works without samples: the old levels are scaled once to coefficients, and each trial
  // quantises those again. Errors therefore don't add up over trials, though each trial overwrites
  // the levels in the record.
  const KernelTable& k = c->kernels;
  const int half = IsIntraClass(r->mbClass) ? kIntraHalf : kInterHalf;
  const ScaleEntry& old = c->scaleTables->half[half][oldQp];
  const bool is422 = Is422(c);
  const int chromaBlocks = is422 ? 8 : 4;
  const bool luma8x8 = r->transform8x8 != 0;
  int32_t luma[256], chroma[2][128];
  const bool hasLuma = r->cbfLuma != 0, hasCb = r->cbfCb != 0, hasCr = r->cbfCr != 0;
  // Components without coded coefficients are skipped here and in the trials. Their part of the
  // local arrays stays uninitialised and must not be read.
  if (hasLuma) {
    for (int b = 0; b < (luma8x8 ? 4 : 16); ++b) {
      if (luma8x8) {
        k.scaleLevels8x8(r->lumaLevels + 64 * b, old.scale8x8, luma + 64 * b);
      } else {
        k.scaleLevels4x4(r->lumaLevels + 16 * b, old.luma4x4, luma + 16 * b);
      }
    }
  }
  int16_t* planes[2] = {r->cbLevels, r->crLevels};
  const bool hasChroma[2] = {hasCb, hasCr};
  for (int p = 0; p < 2; ++p) {
    if (!hasChroma[p]) continue;
    for (int b = 0; b < chromaBlocks; ++b)
      k.scaleLevels4x4(planes[p] + 16 * b, p == 0 ? old.cb4x4 : old.cr4x4, chroma[p] + 16 * b);
  }
  // The error below is in units of level times table entry, so the threshold is shifted up to
  // compare with it; the 8x8 transform gets twice the value of the 4x4 one.
  const int64_t limit = int64_t{c->driftThreshold} << (luma8x8 ? 12 : 11);
  const auto requantise = [](int32_t value, uint32_t s, int16_t* level) -> int64_t {
    if (value == 0) {
      *level = 0;
      return 0;
    }
    // Adds a quarter step before truncation, so a level rounds up from a fraction of 3/4 on. With
    // s = 100 a value of 170 gives (340 + 50) / 200 = 1 and 175 gives 2. Negative values mirror
    // this, as division truncates towards zero.
    const int64_t two = 2 * int64_t{value}, halfStep = s >> 1;
    const int64_t q = (value > 0 ? two + halfStep : two - halfStep) / (2 * int64_t{s});
    *level = ClampLevel(q);
    const int64_t error = q * s - value;
    return error < 0 ? -error : error;
  };
  for (int trial = qp;; --trial) {
    const ScaleEntry& e = c->scaleTables->half[half][trial];
    int64_t error = 0;
    if (hasLuma) {
      for (int i = 0; i < 256; ++i) {
        const uint32_t s = luma8x8 ? e.scale8x8[i & 63] : e.luma4x4[i & 15];
        error += requantise(luma[i], s, &r->lumaLevels[i]);
      }
    }
    for (int p = 0; p < 2; ++p) {
      if (!hasChroma[p]) continue;
      int64_t chromaError = 0;
      for (int i = 0; i < 16 * chromaBlocks; ++i)
        chromaError += requantise(chroma[p][i], (p == 0 ? e.cb4x4 : e.cr4x4)[i & 15], &planes[p][i]);
      // The same chroma weighting as in Drift, so that luma and chroma errors count alike against
      // the limit.
      error += (is422 ? 2 : 4) * chromaError;
    }
    // Reaching the old QP ends the search whatever the error is, which bounds the loop. If qp is
    // at or below oldQp from the start, a single trial runs. The levels in the record belong to
    // the returned QP.
    if (error < limit || trial <= oldQp) return trial;
  }
}

}  // namespace

// Runs after recoding and turns the record into what gets coded. The order is fixed: DC values
// back to coded form, then the QP, then the coded block pattern, which must be derived from the
// final levels.
void FinishMacroblockLevels(MacroblockCodingContext* c, MacroblockRecord* r, int qpDelta, int sliceType) {
  const int cbpIn = r->cbp;
  if (cbpIn != 0) {
    // Recoding left the DC values inverse-transformed. They go back to coded levels here, once; a
    // second call on the same record would transform them again.
    if ((cbpIn & 15) && r->mbClass == kMbI16x16) LumaDcTransform4x4(r->lumaLevels);
    if (cbpIn >= 16) {
      if (Is422(c)) {
        ChromaDcTransform2x4(r->cbLevels);
        ChromaDcTransform2x4(r->crLevels);
      } else {
        ChromaDcTransform2x2(r->cbLevels);
        ChromaDcTransform2x2(r->crLevels);
      }
    }
    if (qpDelta != 0) {
      int q = r->qp + qpDelta;
      if (q > 51) {
        // The delta shrinks with the clamp: QP 49 with a delta of 4 ends at 51 with a delta of 2.
        // At QP 51 it shrinks to 0, and requantisation is skipped.
        qpDelta -= q - 51;
        q = 51;
      }
      // Requantisation may settle on a lower QP than asked for, so its return value replaces q.
      // For other slice types the levels are taken as they stand and just the QP is recorded.
      if (sliceType == 2 && qpDelta != 0) q = RequantizeLevels(c, r, r->qp, q);
      r->qp = static_cast<uint8_t>(q);
    }
    int luma = 0;
    if (cbpIn & 15) {
      for (int q = 0; q < 4; ++q) {
        bool coded = false;
        if (r->mbClass == kMbI16x16) {
          // Starts at element 1 because the DC levels of Intra_16x16 are coded apart from the luma
          // pattern and mustn't set a bit in it.
          for (int b = 0; b < 4; ++b) coded = coded || AnyNonZero(r->lumaLevels + 64 * q + 16 * b, 16, 1);
        } else {
          coded = AnyNonZero(r->lumaLevels + 64 * q, 64);
        }
        if (coded) luma |= 1 << q;
      }
      if (luma == 0) r->transform8x8 = 0;
    }
    int chroma = 0;
    if (cbpIn >= 16) {
      chroma = Is422(c)
                   ? std::max(ChromaCbpFromCoefficients(r->cbLevels), ChromaCbpFromCoefficients(r->crLevels))
                   : std::max(ChromaCbp420(r->cbLevels), ChromaCbp420(r->crLevels));
    }
    // Bits 0 to 3 are the luma quadrants, with chroma added as 16 or 32: quadrants 0 and 3 plus
    // chroma AC give 1 + 8 + 32 = 41.
    r->cbp = luma + chroma;
  }
  // In H.264 a macroblock with an empty pattern carries no QP delta unless it is Intra_16x16, so
  // its QP must be the running one. A direct macroblock left without residual needs no coding at
  // all.
  if (r->cbp == 0 && r->mbClass != kMbI16x16) {
    r->transform8x8 = 0;
    r->qp = c->qpState;
    if (r->mbClass == kMbBDirect16x16) r->coded = 0;
  }
}

// ----- B slices

namespace {

int BMotionBlocks(const MacroblockRecord* r, MotionBlock* out) {
  const int mbClass = r->mbClass;
  if (mbClass >= 1 && mbClass <= 3) {
    out[0] = {0, 0, 4, 4};
    return 1;
  }
  if (mbClass >= 4 && mbClass <= 21) {
    // In this range odd classes are split into left and right halves, even ones into upper and
    // lower: class 7 gives two 8x16 rectangles, class 8 two 16x8 ones.
    if (mbClass & 1) {
      out[0] = {0, 0, 2, 4};
      out[1] = {2, 0, 2, 4};
    } else {
      out[0] = {0, 0, 4, 2};
      out[1] = {0, 2, 4, 2};
    }
    return 2;
  }
  if (mbClass == kMbB8x8) return MotionBlocks(r, out);          // direct quadrants (code 0) go by 4x4 blocks
  // Direct motion can differ from one 4x4 block to the next, so each is predicted by itself.
  for (int b = 0; b < 16; ++b) out[b] = {b & 3, b >> 2, 1, 1};  // B_Direct_16x16 and B_Skip
  return 16;
}

// Weights and offsets of one block and plane (clause 8.4.2.3), offsets scaled to the bit depth.
struct BlockWeights {
  int32_t w0, w1, o0, o1, logWD;
  bool weighted;
};

BlockWeights WeightsOf(const MacroblockCodingContext* c, const MacroblockRecord* r, int plane, int ref0,
                       int ref1) {
  // The defaults mean plain prediction. An index below 0 marks an unused list, whose weight and
  // offset keep these values.
  BlockWeights b = {1, 1, 0, 0, 0, false};
  // Explicit weights of a field macroblock of an MBAFF frame are those of its frame's index (refIdxLXWP).
  if (c->bipredMode == 1 && c->listKind != 0 && r->fieldFlag) {
    // Two field references share one frame's weights, so the index is halved; -1 has to stay as it
    // is to mark the unused list.
    ref0 = ref0 >= 0 ? ref0 >> 1 : ref0;
    ref1 = ref1 >= 0 ? ref1 >> 1 : ref1;
  }
  const int shift = (plane == 0 ? c->bitDepthLuma : c->bitDepthChroma) - 8;
  if (c->bipredMode == 1) {
    const int16_t* w[2] = {plane == 0   ? c->lumaWeight
                           : plane == 1 ? c->cbWeight
                                        : c->crWeight,
                           plane == 0   ? c->lumaWeightL1
                           : plane == 1 ? c->cbWeightL1
                                        : c->crWeightL1};
    const int16_t* o[2] = {plane == 0   ? c->lumaOffset
                           : plane == 1 ? c->cbOffset
                                        : c->crOffset,
                           plane == 0   ? c->lumaOffsetL1
                           : plane == 1 ? c->cbOffsetL1
                                        : c->crOffsetL1};
    b.logWD = plane == 0 ? c->lumaLog2Denom : c->chromaLog2Denom;
    if (ref0 >= 0) {
      b.w0 = w[0][ref0];
      b.o0 = o[0][ref0] * (1 << shift);
    }
    if (ref1 >= 0) {
      b.w1 = w[1][ref1];
      b.o1 = o[1][ref1] * (1 << shift);
    }
    b.weighted = true;
  } else if (c->bipredMode == 2 && ref0 >= 0 && ref1 >= 0) {
    // Implicit weights add up to 64, matching the shift by logWD + 1 = 6 in CombinePrediction.
    // With w1 = 21, w0 is 43, and samples 100 and 40 give (4300 + 840 + 32) >> 6 = 80. A block
    // with one reference stays unweighted in this mode.
    b.w1 = c->implicitWeight1[c->listKind / 2][ref0 & 31][ref1 & 31];
    b.w0 = 64 - b.w1;
    b.logWD = 5;
    b.weighted = true;
  }
  return b;
}

// Combines the list-0 prediction in `p0` (in place) with `p1` (null for a single list `list`).
void CombinePrediction(uint16_t* p0, const uint16_t* p1, ptrdiff_t stride, int width, int height, int list,
                       const BlockWeights& b, int32_t max) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint16_t& v = p0[y * stride + x];
      int32_t t;
      if (p1 && !b.weighted) {
        // The plain average rounds halves up: 100 and 103 give 102.
        t = (v + p1[y * stride + x] + 1) >> 1;
      } else if (p1) {
        t = ((v * b.w0 + p1[y * stride + x] * b.w1 + (1 << b.logWD)) >> (b.logWD + 1)) +
            ((b.o0 + b.o1 + 1) >> 1);
      } else if (b.weighted) {
        // With one list, p0 holds that list's prediction, which may be list 1, so `list` chooses
        // the matching weight and offset.
        const int32_t w = list ? b.w1 : b.w0, o = list ? b.o1 : b.o0;
        t = b.logWD >= 1 ? ((v * w + (1 << (b.logWD - 1))) >> b.logWD) + o : v * w + o;
      } else {
        // A single unweighted prediction is already in its final place.
        continue;
      }
      v = static_cast<uint16_t>(std::clamp<int32_t>(t, 0, max));
    }
  }
}

// Motion-compensated prediction of one sample set from the same set of the references of both lists.
void PredictBSet(const MacroblockCodingContext* c, const MacroblockRecord* r, const MacroblockSamples& s,
                 int set) {
  const KernelTable& k = c->kernels;
  const bool is422 = Is422(c);
  MotionBlock blocks[16];
  const int count = BMotionBlocks(r, blocks);
  const int lumaX = static_cast<int>(2 * r->posX8), lumaY = static_cast<int>(2 * r->posY8);
  const int chromaX = static_cast<int>(r->posX8), chromaY = static_cast<int>(is422 ? 2 * r->posY8 : r->posY8);
  const int chromaScaleY = is422 ? 2 : 1;
  uint16_t* const* dst = set ? s.b : s.a;
  for (int i = 0; i < count; ++i) {
    const MotionBlock& m = blocks[i];
    const int quadrant = 2 * (m.y4 >> 1) + (m.x4 >> 1);
    const int block = 4 * m.y4 + m.x4;
    const int ref0 = r->motion[0].refs[quadrant].refIdx, ref1 = r->motion[1].refs[quadrant].refIdx;
    // Two predictions need the scratch buffer for the second one. Without it the block is
    // predicted from list 0 alone.
    const bool both = ref0 >= 0 && ref1 >= 0 && c->biPredScratch;
    for (int p = 0; p < 3; ++p) {
      const int x = p == 0 ? 4 * m.x4 : 2 * m.x4;
      const int y = p == 0 ? 4 * m.y4 : 2 * chromaScaleY * m.y4;
      const int w = p == 0 ? 4 * m.w4 : 2 * m.w4;
      const int h = p == 0 ? 4 * m.h4 : 2 * chromaScaleY * m.h4;
      int used = 0;
      int single = 0;
      for (int list = 0; list < 2; ++list) {
        const int refIdx = list ? ref1 : ref0;
        if (refIdx < 0 || (used == 1 && !both)) continue;
        const CodingRefEntry& entry = c->refs[c->listKind + list][refIdx];
        const MotionVector mv = r->motion[list].mv[block];
        PlaneComponent ref = entry.plane->component[p];
        if (set) ref.samples = entry.plane->component[p].samplesB;
        // The first list in use writes straight to the picture, the second to the scratch buffer.
        // The scratch uses the component's own stride, so it needs room for 16 rows of the widest
        // component.
        uint16_t* target = (used ? c->biPredScratch : dst[p]) + y * s.stride[p] + x;
        if (p == 0) {
          McLumaBlock(k, ref, lumaX + x, lumaY + y, w, h, mv, target);
        } else {
          McChromaBlock(k, ref, chromaX + x, chromaY + y, w, h, mv, is422, entry.chromaOffset, target);
        }
        single = list;
        ++used;
      }
      const BlockWeights weights = WeightsOf(c, r, p, ref0, ref1);
      // `single` is the list predicted last, which is the only one when used is 1. Combining comes
      // after both predictions, since it overwrites the first in place.
      CombinePrediction(dst[p] + y * s.stride[p] + x,
                        used == 2 ? c->biPredScratch + y * s.stride[p] + x : nullptr, s.stride[p], w, h,
                        single, weights, static_cast<int32_t>(MaxOf(c, p)));
    }
  }
}

// Prediction and residual of one sample set; `luma`, `cb`, `cr` hold the DC values in inverse-transformed
// form.
void ReconstructSet(MacroblockCodingContext* c, const MacroblockRecord* r, int set, const int16_t* luma,
                    const int16_t* cb, const int16_t* cr, int qp) {
  const MacroblockSamples s = Locate(c, r);
  const KernelTable& k = c->kernels;
  const uint32_t max = MaxOf(c, 0);
  const bool intra = IsIntraClass(r->mbClass);
  const ScaleEntry& entry = c->scaleTables->half[intra ? kIntraHalf : kInterHalf][qp];
  uint16_t* y = set ? s.b[0] : s.a[0];
  const ptrdiff_t stride = s.stride[0];
  if (!intra) {
    PredictBSet(c, r, s, set);
    if (r->transform8x8) {
      for (int q = 0; q < 4; ++q)
        k.dequantIdctAdd8x8(luma + 64 * q, entry.scale8x8, y + 8 * (q >> 1) * stride + 8 * (q & 1), stride,
                            max);
    } else {
      AddLumaResidual16x16(c, luma, entry, false, y, stride, max);
    }
  } else {
    // A shallow copy, so the record keeps its own flags. The recorded cbfLuma may describe the
    // levels before requantisation, so each block is added and zero levels simply add nothing.
    MacroblockRecord view = *r;
    view.cbfLuma = 0xffff;  // every block gets its (possibly zero) residual
    switch (r->mbClass) {
      case kMbINxN4x4:
        IntraNxNLuma<false>(c, &view, y, stride, luma, entry, max, true);
        break;
      case kMbINxN8x8:
        IntraNxNLuma<true>(c, &view, y, stride, luma, entry, max, true);
        break;
      default:
        IntraPred16x16Table[r->intraPredModes[0]](y, static_cast<int32_t>(stride), c->mbAvail, max);
        AddLumaResidual16x16(c, luma, entry, true, y, stride, max);
        break;
    }
    const auto& table = Is422(c) ? IntraPredChroma422Table : IntraPredChroma420Table;
    for (int p = 1; p < 3; ++p)
      table[r->intraChromaPredMode](set ? s.b[p] : s.a[p], static_cast<int32_t>(s.stride[p]), c->mbAvail,
                                    MaxOf(c, p));
  }
  // Both branches above leave the chroma prediction in place, so the residual step is common to
  // them.
  AddChromaResidual(c, cb, entry, 1, set ? s.b[1] : s.a[1], s.stride[1], MaxOf(c, 1));
  AddChromaResidual(c, cr, entry, 2, set ? s.b[2] : s.a[2], s.stride[2], MaxOf(c, 2));
}

}  // namespace

// Must run before FinishMacroblockLevels, while the record still has the decoded QP and the DC
// values in inverse-transformed form; it passes the levels on without a conversion. PCM samples
// aren't rebuilt from levels, so such macroblocks are left as they are.
void ReconstructBSetA(MacroblockCodingContext* c, MacroblockRecord* r) {
  if (r->mbClass == kMbIPcm) return;
  ReconstructSet(c, r, 0, r->lumaLevels, r->cbLevels, r->crLevels, r->qp);
}

// Must run after FinishMacroblockLevels, so that set B shows the effect of the final levels and
// QP.
void ReconstructBSetB(MacroblockCodingContext* c, MacroblockRecord* r) {
  if (r->mbClass == kMbIPcm) return;
  // The finished levels with their DC values back in inverse-transformed form.
  int16_t luma[256], cb[128], cr[128];
  // Works on copies because the record's levels have to stay in coded form. The chroma copies take
  // 128 levels in both formats.
  std::memcpy(luma, r->lumaLevels, sizeof(luma));
  std::memcpy(cb, r->cbLevels, sizeof(cb));
  std::memcpy(cr, r->crLevels, sizeof(cr));
  if (r->mbClass == kMbI16x16) {
    int32_t rows[16], f[16];
    for (int i = 0; i < 4; ++i) {
      // After finishing, element 0 of slot n is entry n of the DC matrix, not the DC of block n,
      // so it is read here in plain slot order.
      const int32_t x0 = luma[16 * (4 * i)], x1 = luma[16 * (4 * i + 1)], x2 = luma[16 * (4 * i + 2)],
                    x3 = luma[16 * (4 * i + 3)];
      rows[4 * i] = x0 + x1 + x2 + x3;
      rows[4 * i + 1] = x0 + x1 - x2 - x3;
      rows[4 * i + 2] = x0 - x1 - x2 + x3;
      rows[4 * i + 3] = x0 - x1 + x2 - x3;
    }
    for (int j = 0; j < 4; ++j) {
      f[j] = rows[j] + rows[4 + j] + rows[8 + j] + rows[12 + j];
      f[4 + j] = rows[j] + rows[4 + j] - rows[8 + j] - rows[12 + j];
      f[8 + j] = rows[j] - rows[4 + j] - rows[8 + j] + rows[12 + j];
      f[12 + j] = rows[j] - rows[4 + j] + rows[8 + j] - rows[12 + j];
    }
    // Writes back through the table, as the transformed values belong to blocks in picture order
    // while the levels are in coding order. `f` is complete by now, so no DC still needed is
    // overwritten.
    for (int raster = 0; raster < 16; ++raster) luma[16 * kBlkIdxToRaster[raster]] = ClampLevel(f[raster]);
  }
  InverseChromaDc(cb, Is422(c));
  InverseChromaDc(cr, Is422(c));
  ReconstructSet(c, r, 1, luma, cb, cr, r->qp);
}

}  // namespace tvh::reencode
