// Macroblocks of known content go through the slice loop and the macroblock writers in CAVLC and CABAC,
// are wrapped in our own parameter sets and slice headers, and are decoded by the independent decoder:
// its pictures must equal sample set B (and set A, since nothing is re-coded) sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "reencode/bitstream/header_writers.h"
#include "reencode/bitstream/nal_splitter.h"
#include "reencode/deblock/deblock.h"
#include "reencode/entropy/cabac_coders.h"
#include "reencode/entropy/mv_prediction.h"
#include "reencode/kernels/kernel_table.h"
#include "reencode/macroblock/macroblock_record.h"
#include "reencode/macroblock/slice_loop.h"
#include "support/decoder.h"

namespace tvh::reencode {
namespace {

// Generates random macroblock records, codes them into an in-memory H.264 stream and compares the
// decoded pictures with the samples that the coding left behind. For each coded picture the
// records are filled in address order, because modes, skip vectors and direct motion depend on
// neighbours already filled. The slice header and the coding context are then given the same
// references, weights and QP, and the slice loop codes two slices. Deblocking and margin extension
// follow, since the next pictures predict from the finished samples. Records, writer and context
// are shared by all pictures of a case, so their per-picture state is set again before each is
// coded.
constexpr int kWidthMbs = 5, kHeightMbs = 4;
// Macroblock 7 is column 2 of row 1, so both slices hold a partial row. Macroblock 11 then has its
// top neighbour 6 in the other slice, while 12 has its top neighbour 7 in its own.
constexpr int kSliceSplit = 7;  // the first macroblock of the second slice
constexpr int kMargin = 48;  // samples left, right, above and below every plane (fields need twice 20 rows)

// One component of a test picture with both sample sets and room for the margins.
struct TestComponent {
  // The stride counts samples, not bytes; the plane records double it because a sample takes two
  // bytes.
  int width = 0, height = 0, stride = 0;
  std::vector<uint16_t> a, b;
  // Both sets start as zeros, margins included. Assigning can move the storage, so pointers
  // obtained from Origin earlier must be taken again afterwards.
  void Allocate(int w, int h) {
    width = w;
    height = h;
    stride = w + 2 * kMargin;
    a.assign(static_cast<size_t>(stride) * (h + 2 * kMargin), 0);
    b = a;
  }
  // Address of sample (0, 0) behind the top and left margins. A luma plane 80 samples wide has
  // stride 80 + 96 = 176, so its origin lies 48 * 176 + 48 = 8496 samples into the vector.
  uint16_t* Origin(std::vector<uint16_t>& set) { return set.data() + kMargin * stride + kMargin; }
  // Copies of the edge samples into the left and right margins of every row.
  void ExtendRows() {
    // Only the sides of the picture rows are filled; the rows above and below keep their zeros.
    // Call this after the last change to the picture's samples, or the margins will differ from
    // the edges they repeat.
    for (auto* set : {&a, &b}) {
      uint16_t* o = Origin(*set);
      for (int y = 0; y < height; ++y) {
        uint16_t* row = o + y * stride;
        for (int x = 1; x <= kMargin; ++x) {
          row[-x] = row[0];
          row[width - 1 + x] = row[width - 1];
        }
      }
    }
  }
};

// Owns the samples of a frame together with the records that point into them. A copied object
// would still point at the samples of its source, so pictures are used in place.
struct TestPicture {
  TestComponent comp[3];
  PlaneRecord plane;
  PlaneRecord fields[2];  // top and bottom field views
  // Sizes the planes and rebuilds every pointer to them. The height is that of the frame, also
  // when its two fields are coded separately.
  void Allocate(int chromaFormat, int bitDepth, int heightMbs) {
    comp[0].Allocate(16 * kWidthMbs, 16 * heightMbs);
    // 4:2:2 keeps the full chroma height and 4:2:0 halves it: four macroblock rows give 64 or 32
    // chroma rows.
    const int ch = chromaFormat == 2 ? 16 * heightMbs : 8 * heightMbs;
    comp[1].Allocate(8 * kWidthMbs, ch);
    comp[2].Allocate(8 * kWidthMbs, ch);
    plane.sampleMax = (1u << bitDepth) - 1;
    for (int p = 0; p < 3; ++p) {
      ComponentRecord& r = plane.component[p];
      r.samples = comp[p].Origin(comp[p].a);
      r.samplesB = comp[p].Origin(comp[p].b);
      r.strideBytes = 2 * comp[p].stride;
      r.lastColumn = comp[p].width - 1;
      r.lastRow = comp[p].height - 1;
      r.sampleMax = plane.sampleMax;
      r.marginRows = p == 0 ? 20 : 16;
    }
    // A field view is the frame's plane with twice the stride, starting one row lower for the
    // bottom field. For 128 luma rows each field has last row 63, and both fields write
    // interleaved into the same storage.
    for (int parity = 0; parity < 2; ++parity) {
      fields[parity] = plane;
      for (int p = 0; p < 3; ++p) {
        ComponentRecord& r = fields[parity].component[p];
        r.samples += parity * comp[p].stride;
        r.samplesB += parity * comp[p].stride;
        r.strideBytes *= 2;
        r.lastRow = comp[p].height / 2 - 1;
      }
    }
  }
};

// The parameter lists below initialise this by position, so a new member belongs at the end with a
// default of 0; elsewhere it would shift the values of the existing cases.
struct Case {
  const char* name;
  int chromaFormat;
  int bitDepth;
  int entropy;  // 0 CAVLC, 1 CABAC
  int cabacInitIdc;
  int deblock;          // 0 off, 1 on, 2 on but not across slice boundaries
  int recode = 0;       // QP offsets: re-coding at higher QPs and requantisation, so set A no longer matches
  int simd = 0;         // the SSE2 kernel set
  int field = 0;        // frames coded as pairs of field pictures, I and P
  int constrained = 0;  // constrained_intra_pred_flag
  int weighted = 0;     // explicit weighted prediction in P slices
  int bipred = 0;       // weighted_bipred_idc of B slices: 1 explicit, 2 implicit
};

class MacroblockCoding : public ::testing::TestWithParam<Case> {};

// The density is a percentage: 6 leaves about 94 of 100 levels at zero, and 0 makes them all zero.
// Nonzero levels are mostly 1 to 3, and one in eight is drawn from 1 to 12 so that longer codes
// occur too.
int RandomLevel(std::mt19937& rng, int density) {
  if (static_cast<int>(rng() % 100) >= density) return 0;
  const int magnitude = rng() % 8 == 0 ? 1 + static_cast<int>(rng() % 12) : 1 + static_cast<int>(rng() % 3);
  return rng() & 1 ? magnitude : -magnitude;
}

// The inverse-transformed form of DC levels, as the decoder feeding hands them over.
void InverseLumaDc(int16_t* levels) {  // slots 4y + x hold entry (x, y); result to raster block (x, y)
  // A 4x4 Hadamard transform, rows first and then columns, with no scaling or rounding. A lone
  // level of 3 in entry (0, 0) becomes 3 in all sixteen blocks.
  int32_t c[16], rows[16], f[16];
  // Each 4x4 block has 16 slots and its DC level is the first, so the sixteen DC levels lie 16
  // apart. They are gathered before anything is written, which makes the in-place result possible.
  for (int k = 0; k < 16; ++k) c[k] = levels[16 * k];
  for (int i = 0; i < 4; ++i) {
    rows[4 * i] = c[4 * i] + c[4 * i + 1] + c[4 * i + 2] + c[4 * i + 3];
    rows[4 * i + 1] = c[4 * i] + c[4 * i + 1] - c[4 * i + 2] - c[4 * i + 3];
    rows[4 * i + 2] = c[4 * i] - c[4 * i + 1] - c[4 * i + 2] + c[4 * i + 3];
    rows[4 * i + 3] = c[4 * i] - c[4 * i + 1] + c[4 * i + 2] - c[4 * i + 3];
  }
  for (int j = 0; j < 4; ++j) {
    f[j] = rows[j] + rows[4 + j] + rows[8 + j] + rows[12 + j];
    f[4 + j] = rows[j] + rows[4 + j] - rows[8 + j] - rows[12 + j];
    f[8 + j] = rows[j] - rows[4 + j] - rows[8 + j] + rows[12 + j];
    f[12 + j] = rows[j] - rows[4 + j] + rows[8 + j] - rows[12 + j];
  }
  // The table maps block index to raster position and is its own inverse: block 2 is raster 4 and
  // block 4 is raster 2. It can therefore also be used here to go from raster to block.
  for (int raster = 0; raster < 16; ++raster)
    levels[16 * kBlkIdxToRaster[raster]] = static_cast<int16_t>(f[raster]);
}

// Transforms the chroma DC levels in place; they sit in the first slot of each 16-slot block. In
// 4:2:0, levels 5, 1, 0, 0 become 6, 4, 6, 4.
void InverseChromaDc(int16_t* levels, bool is422) {
  if (!is422) {
    const int c0 = levels[0], c1 = levels[16], c2 = levels[32], c3 = levels[48];
    levels[0] = static_cast<int16_t>(c0 + c1 + c2 + c3);
    levels[16] = static_cast<int16_t>(c0 - c1 + c2 - c3);
    levels[32] = static_cast<int16_t>(c0 + c1 - c2 - c3);
    levels[48] = static_cast<int16_t>(c0 - c1 - c2 + c3);
    return;
  }
  // 4:2:2 has DC levels two across and four down, in raster order 2 * y + x. This matrix
  // transforms the columns, and the sum and difference below transform the pairs. All of rows is
  // computed before the first level is overwritten.
  constexpr int kA[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int32_t rows[4][2];
  for (int i = 0; i < 4; ++i) {
    for (int x = 0; x < 2; ++x) {
      rows[i][x] = 0;
      for (int y = 0; y < 4; ++y) rows[i][x] += kA[i][y] * levels[16 * (2 * y + x)];
    }
  }
  for (int i = 0; i < 4; ++i) {
    levels[16 * (2 * i)] = static_cast<int16_t>(rows[i][0] + rows[i][1]);
    levels[16 * (2 * i + 1)] = static_cast<int16_t>(rows[i][0] - rows[i][1]);
  }
}

// Fills the record's residual with random levels, as the decoder feeding delivers them.
void FillResidual(std::mt19937& rng, MacroblockRecord* r, bool is422, int bitDepth) {
  // The flags below are only ever added to and blocks without levels are skipped, so levels and
  // flags both have to start from zero.
  std::memset(r->lumaLevels, 0, sizeof(r->lumaLevels));
  std::memset(r->cbLevels, 0, sizeof(r->cbLevels));
  std::memset(r->crLevels, 0, sizeof(r->crLevels));
  r->cbfLuma = r->cbfCb = r->cbfCr = 0;
  // PCM macroblocks carry samples in the level arrays, over the full range of the bit depth, and
  // no coded block flags.
  if (r->mbClass == kMbIPcm) {
    for (int k = 0; k < 256; ++k) r->lumaLevels[k] = static_cast<int16_t>(rng() % (1u << bitDepth));
    for (int k = 0; k < (is422 ? 128 : 64); ++k) {
      // Chroma samples are eight to a row with rows 16 slots apart: sample 9 is the second of row
      // 1 and goes to slot 17.
      const int at = 16 * (k / 8) + k % 8;
      r->cbLevels[at] = static_cast<int16_t>(rng() % (1u << bitDepth));
      r->crLevels[at] = static_cast<int16_t>(rng() % (1u << bitDepth));
    }
    r->cbp = 47;
    return;
  }
  // Gives 0, 6, 12 or 18 percent. At 0 the Intra_16x16 DC and the chroma DC can still receive
  // levels, as they use densities of their own.
  const int density = static_cast<int>(rng() % 4) * 6;  // some macroblocks without any residual
  for (int q = 0; q < 4; ++q) {
    if (rng() % 3 == 0) continue;  // an 8x8 block without levels
    for (int i = 0; i < 64; ++i) {
      // The DC slots of Intra_16x16 stay empty here, since they are filled below and pass through
      // their own transform. They are filled even for quadrants that this loop skips.
      const bool dc = r->mbClass == kMbI16x16 && i % 16 == 0;
      if (!dc) r->lumaLevels[64 * q + i] = static_cast<int16_t>(RandomLevel(rng, density));
    }
  }
  if (r->mbClass == kMbI16x16) {
    for (int k = 0; k < 16; ++k) r->lumaLevels[16 * k] = static_cast<int16_t>(RandomLevel(rng, 30));
    InverseLumaDc(r->lumaLevels);
  }
  const int blocks = is422 ? 8 : 4;
  for (int16_t* plane : {r->cbLevels, r->crLevels}) {
    // With AC levels off only the DC slots are drawn, which gives macroblocks whose chroma
    // residual is DC alone.
    const bool ac = rng() % 2 == 0;
    for (int k = 0; k < 16 * blocks; ++k) {
      if (k % 16 == 0 || ac) plane[k] = static_cast<int16_t>(RandomLevel(rng, k % 16 == 0 ? 40 : density));
    }
    InverseChromaDc(plane, is422);
  }
  // Flags are taken after the DC transforms. Those can be inverted, so a nonzero set of DC levels
  // cannot turn into all zeros, but the blocks that end up nonzero may be others than those drawn.
  bool luma = false, chroma = false;
  for (int k = 0; k < 256; ++k) {
    if (!r->lumaLevels[k]) continue;
    luma = true;
    if (r->transform8x8) {
      // An 8x8 transform block flags all four 4x4 blocks it covers. Quadrant 3 has first = 2 + 8 =
      // 10, and 0x33 << 10 sets raster bits 10, 11, 14 and 15.
      const int q = k / 64, first = 2 * (q & 1) + 8 * (q >> 1);
      r->cbfLuma |= 0x33u << first;
    } else if (r->mbClass == kMbI16x16) {
      r->cbfLuma |= 1u << 16;
    } else {
      r->cbfLuma |= 1u << kBlkIdxToRaster[k / 16];
    }
  }
  for (int k = 0; k < 16 * blocks; ++k) {
    if (r->cbLevels[k]) r->cbfCb |= 1u << (k / 16);
    if (r->crLevels[k]) r->cbfCr |= 1u << (k / 16);
  }
  chroma = r->cbfCb || r->cbfCr;
  // One luma level anywhere sets all four luma bits of cbp, including those of quadrants left
  // empty above. The cbf masks are the finer record.
  r->cbp = (luma ? 15 : 0) + (chroma ? 16 : 0);
}

// An Intra_4x4 macroblock at QP 0 with levels that need the long codes: escapes beyond level_prefix 15 in
// CAVLC and long Exp-Golomb suffixes in CABAC. The large levels sit where the scale is smallest, so that
// the dequantised values stay within the standard's range.
void FillLargeLevels(MacroblockRecord* r, int sign) {
  r->mbClass = kMbINxN4x4;
  r->transform8x8 = 0;
  r->qp = 0;
  // Mode 2 is DC prediction, which works without any neighbour. The macroblock can therefore stand
  // first in a slice, as the one at address 7 does.
  for (auto& m : r->intraPredModes) m = 2;
  r->intraChromaPredMode = 0;
  std::memset(r->lumaLevels, 0, sizeof(r->lumaLevels));
  std::memset(r->cbLevels, 0, sizeof(r->cbLevels));
  std::memset(r->crLevels, 0, sizeof(r->crLevels));
  r->lumaLevels[0] = static_cast<int16_t>(2100 * sign);  // level_prefix 16 after no trailing ones
  // Eleven levels, one large: an escape after suffixLength has started at 1.
  const int16_t many[16] = {-2100, 1, -1, 2, 1, -1, 0, 1, 1, 0, -2, 1, 1, 0, 0, 0};
  // CAVLC starts suffixLength at 1 only with more than ten levels and fewer than three trailing
  // ones, hence the count of eleven. Removing a level would lose this case.
  for (int k = 0; k < 16; ++k) r->lumaLevels[16 * 5 + k] = static_cast<int16_t>(many[k] * sign);
  r->cbfLuma = (1u << kBlkIdxToRaster[0]) | (1u << kBlkIdxToRaster[5]);
  r->cbfCb = r->cbfCr = 0;
  r->cbp = 15;
}

// The neighbours of a macroblock as the decoder of the test stream sees them: inside the picture and in the
// slice, which begins at `sliceStart`.
void SetTestNeighbours(MacroblockCodingContext* c, int address, int sliceStart) {
  // The records at lower addresses must already be filled for this picture. For address 11 in the
  // slice starting at 7, left is 10 and top right is 7, while top 6 and top left 5 are
  // unavailable.
  const int mx = address % kWidthMbs, my = address / kWidthMbs;
  const auto at = [&](bool exists, int n) {
    // A missing neighbour is a real record, not a null pointer, so motion code can read its
    // references directly. Code that needs to know about availability compares the address with
    // c->unavailable.
    return exists && n >= sliceStart ? &c->records[n] : c->unavailable;
  };
  c->nbLeft = at(mx > 0, address - 1);
  c->nbTop = at(my > 0, address - kWidthMbs);
  c->nbTopRight = at(my > 0 && mx + 1 < kWidthMbs, address - kWidthMbs + 1);
  c->nbTopLeft = at(my > 0 && mx > 0, address - kWidthMbs - 1);
}

// Mode 2 (DC) is possible everywhere. Modes 0, 3 and 7 read samples above, 1 and 8 samples to the
// left, and 4, 5 and 6 need both sides and the corner. Missing top right samples do not rule out 3
// and 7, since the standard then repeats the last sample above.
int RandomIntra4x4Mode(std::mt19937& rng, bool left, bool top, bool topLeft) {
  std::vector<int> modes = {2};
  if (top) modes.insert(modes.end(), {0, 3, 7});
  if (left) modes.insert(modes.end(), {1, 8});
  if (top && left && topLeft) modes.insert(modes.end(), {4, 5, 6});
  return modes[rng() % modes.size()];
}

// Modes only from neighbours that the decoder may use: with constrained intra prediction, intra ones.
void FillIntra(std::mt19937& rng, const MacroblockCodingContext* c, MacroblockRecord* r, bool constrained) {
  // Needs SetTestNeighbours to have run for this address. A mode whose samples the decoder
  // considers unavailable would make the stream invalid, so each mode below is offered only
  // together with its neighbours.
  const auto usable = [&](const MacroblockRecord* n) {
    return n != c->unavailable && (!constrained || IsIntraClass(n->mbClass));
  };
  const bool left = usable(c->nbLeft), top = usable(c->nbTop), corner = usable(c->nbTopLeft);
  const bool allow8x8 = true;
  const int kinds[4] = {kMbINxN4x4, kMbINxN8x8, kMbI16x16, kMbIPcm};
  int mbClass = kinds[rng() % 4];
  if (mbClass == kMbINxN8x8 && !allow8x8) mbClass = kMbINxN4x4;
  // One draw in four is PCM and a third of those stay so, about one macroblock in twelve; the rest
  // become Intra_16x16.
  if (mbClass == kMbIPcm && rng() % 3) mbClass = kMbI16x16;  // fewer PCM macroblocks
  r->mbClass = static_cast<uint8_t>(mbClass);
  r->transform8x8 = mbClass == kMbINxN8x8;
  // The standard predicts 4x4 and 8x8 modes from neighbours and counts other classes as DC, so all
  // slots hold mode 2 unless a real mode replaces it.
  for (auto& m : r->intraPredModes) m = 2;
  if (mbClass == kMbINxN4x4 || mbClass == kMbINxN8x8) {
    const int step = mbClass == kMbINxN8x8 ? 2 : 1;
    for (int by = 0; by < 4; by += step) {
      for (int bx = 0; bx < 4; bx += step) {
        // The corner sample lies in this macroblock for inner blocks, in the top neighbour along
        // the first row, in the left neighbour along the first column, and in the top left
        // neighbour only for the block at (0, 0).
        const bool topLeft = bx > 0 && by > 0 ? true : bx > 0 ? top : by > 0 ? left : corner;
        const int mode = RandomIntra4x4Mode(rng, bx > 0 || left, by > 0 || top, topLeft);
        // An 8x8 mode is stored in all four 4x4 slots it covers, so that it can be looked up at
        // 4x4 positions.
        for (int y = 0; y < step; ++y) {
          for (int x = 0; x < step; ++x) r->intraPredModes[4 * (by + y) + bx + x] = static_cast<int8_t>(mode);
        }
      }
    }
  } else if (mbClass == kMbI16x16) {
    std::vector<int> modes = {2};
    if (top) modes.push_back(0);
    if (left) modes.push_back(1);
    if (left && top && corner) modes.push_back(3);
    // Slot 0 takes the 16x16 mode. The right column and bottom row, which border the macroblocks
    // coded later, keep mode 2.
    r->intraPredModes[0] = static_cast<int8_t>(modes[rng() % modes.size()]);
  }
  r->intraChromaPredMode = 0;
  if (mbClass != kMbIPcm) {
    // Chroma modes are numbered differently from the 16x16 luma modes: 0 is DC, 1 horizontal, 2
    // vertical and 3 plane.
    std::vector<int> modes = {0};
    if (left) modes.push_back(1);
    if (top) modes.push_back(2);
    if (left && top && corner) modes.push_back(3);
    r->intraChromaPredMode = static_cast<uint8_t>(modes[rng() % modes.size()]);
  }
  // Later inter macroblocks look at this record when they predict vectors, so an intra macroblock
  // has to show unused references in both lists.
  for (auto& m : r->motion) {
    for (auto& ref : m.refs) ref = {kRefUnused, kNoRefPicId};
    for (auto& v : m.mv) v = {0, 0};
  }
}

// P_Skip motion of clause 8.4.1.1 from the records of the picture so far.
MotionVector PSkipVector(MacroblockCodingContext* c, MacroblockRecord* r) {
  // Reads the 4x4 blocks that touch the top left corner of this macroblock: block 3 in quadrant 1
  // of the left neighbour, and block 12 in quadrant 2 of the top one.
  const MacroblockRecord *a = c->nbLeft, *b = c->nbTop;
  // The vector is zero if either neighbour is missing, or if either uses reference 0 with a zero
  // vector. An intra neighbour does neither, as its reference is kRefUnused, and so leads on to
  // the predictor.
  if (a == c->unavailable || b == c->unavailable) return {0, 0};
  if ((a->motion[0].refs[1].refIdx == 0 && a->motion[0].mv[3].x == 0 && a->motion[0].mv[3].y == 0) ||
      (b->motion[0].refs[2].refIdx == 0 && b->motion[0].mv[12].x == 0 && b->motion[0].mv[12].y == 0))
    return {0, 0};
  r->motion[0].refs[0].refIdx = 0;
  return PredictMotionVector(c, r, 0, 0, 0, 16, kPart16x16, 0);
}

// Picks one of six P classes and writes references per 8x8 quadrant and vectors per 4x4 block. The
// neighbours must be set first, because a skipped macroblock takes its vector from them.
void FillInter(std::mt19937& rng, MacroblockCodingContext* c, MacroblockRecord* r, int address,
               int refCount) {
  const int kinds[6] = {kMbPSkip, kMbPL016x16, kMbPL0L016x8, kMbPL0L08x16, kMbP8x8, kMbP8x8Ref0};
  const int mbClass = kinds[rng() % 6];
  r->mbClass = static_cast<uint8_t>(mbClass);
  // A skipped macroblock has no residual: the caller fills levels only when coded is set, so cbp
  // stays 0.
  r->coded = mbClass != kMbPSkip;
  r->intraChromaPredMode = 0;
  for (auto& m : r->intraPredModes) m = 2;
  for (auto& m : r->motion) {
    for (auto& ref : m.refs) ref = {kRefUnused, kNoRefPicId};
    for (auto& v : m.mv) v = {0, 0};
  }
  // Vectors are in quarter samples: at most 12 luma samples sideways and 8 up or down. Blocks at
  // the picture border therefore also read beyond the edge.
  const auto randomMv = [&] {
    return MotionVector{static_cast<int16_t>(static_cast<int>(rng() % 97) - 48),
                        static_cast<int16_t>(static_cast<int>(rng() % 65) - 32)};
  };
  const auto setQuadrant = [&](int q, int ref) { r->motion[0].refs[q] = {static_cast<int8_t>(ref), 0}; };
  const auto setBlocks = [&](int x4, int y4, int w4, int h4, MotionVector mv) {
    for (int y = y4; y < y4 + h4; ++y) {
      for (int x = x4; x < x4 + w4; ++x) r->motion[0].mv[4 * y + x] = mv;
    }
  };
  for (int q = 0; q < 4; ++q) r->predLists[q] = 1;
  switch (mbClass) {
    case kMbPSkip: {
      for (int q = 0; q < 4; ++q) setQuadrant(q, 0);
      setBlocks(0, 0, 4, 4, PSkipVector(c, r));
      break;
    }
    case kMbPL016x16: {
      const int ref = static_cast<int>(rng() % refCount);
      for (int q = 0; q < 4; ++q) setQuadrant(q, ref);
      setBlocks(0, 0, 4, 4, randomMv());
      break;
    }
    case kMbPL0L016x8:
    case kMbPL0L08x16:
      // Partition 1 of 16x8 is quadrants 2 and 3 with block rows 2 and 3; partition 1 of 8x16 is
      // quadrants 1 and 3 with block columns 2 and 3.
      for (int p = 0; p < 2; ++p) {
        const int ref = static_cast<int>(rng() % refCount);
        const MotionVector mv = randomMv();
        if (mbClass == kMbPL0L016x8) {
          setQuadrant(2 * p, ref);
          setQuadrant(2 * p + 1, ref);
          setBlocks(0, 2 * p, 4, 2, mv);
        } else {
          setQuadrant(p, ref);
          setQuadrant(p + 2, ref);
          setBlocks(2 * p, 0, 2, 4, mv);
        }
      }
      break;
    default:
      for (int q = 0; q < 4; ++q) {
        // Relies on the four sub-partition shapes having consecutive values from kPart8x8 on.
        const int shape = kPart8x8 + static_cast<int>(rng() % 4);
        r->partShape[q] = static_cast<uint8_t>(shape);
        setQuadrant(q, mbClass == kMbP8x8Ref0 ? 0 : static_cast<int>(rng() % refCount));
        const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
        // Sizes count 4x4 blocks: 8x4 gives w4 = 2 and h4 = 1, so the loops below draw two
        // vectors, one for each row of the quadrant.
        const int w4 = shape == kPart8x8 || shape == kPart8x4 ? 2 : 1;
        const int h4 = shape == kPart8x8 || shape == kPart4x8 ? 2 : 1;
        for (int y = 0; y < 2; y += h4) {
          for (int x = 0; x < 2; x += w4) setBlocks(qx + x, qy + y, w4, h4, randomMv());
        }
      }
      break;
  }
}

// A B macroblock of the classes that carry their own motion (no direct prediction).
// Spatial direct motion (clause 8.4.1.2.2) of a macroblock whose co-located picture is intra-coded, so that
// colZeroFlag is 0: each list's reference is the smallest non-negative one of A, B and C, its vector the
// 16x16 predictor; with neither, both lists use reference 0 and zero vectors.
void DirectMotion(MacroblockCodingContext* c, MacroblockRecord* r) {
  // The smaller of two references when both are valid, otherwise the valid one: (0, 1) gives 0,
  // (2, -1) gives 2 and (-1, -1) stays -1.
  const auto minPositive = [](int x, int y) { return x >= 0 && y >= 0 ? std::min(x, y) : std::max(x, y); };
  int refs[2];
  for (int list = 0; list < 2; ++list) {
    // Clamping to -1 makes unused and unavailable references compare alike. The neighbours are
    // read without a check, since a missing one is a record too.
    const int a = std::max<int>(c->nbLeft->motion[list].refs[1].refIdx, -1);
    const int b = std::max<int>(c->nbTop->motion[list].refs[2].refIdx, -1);
    int cc = c->nbTopRight->motion[list].refs[2].refIdx;
    // The top left neighbour stands in only when the top right one is unavailable. One that is
    // present but does not use this list keeps its place and counts as -1.
    if (cc == kRefUnavailable) cc = c->nbTopLeft->motion[list].refs[3].refIdx;
    refs[list] = minPositive(a, minPositive(b, std::max(cc, -1)));
  }
  const bool none = refs[0] < 0 && refs[1] < 0;
  for (int list = 0; list < 2; ++list) {
    // With references 1 and -1, list 0 predicts from reference 1 and list 1 stays unused with zero
    // vectors. With -1 and -1 both lists use reference 0 and zero vectors, and no predictor is
    // computed.
    const int ref = none ? 0 : refs[list];
    MotionVector mv = {0, 0};
    for (auto& q : r->motion[list].refs) q = {static_cast<int8_t>(ref >= 0 ? ref : -1), 0};
    if (ref >= 0 && !none) mv = PredictMotionVector(c, r, list, 0, 0, 16, kPart16x16, 0);
    for (auto& v : r->motion[list].mv) v = ref >= 0 ? mv : MotionVector{0, 0};
  }
}

// Chooses the class, then the lists of each quadrant, then the partitions, and last draws
// references and vectors for them. Direct quadrants get derived motion instead, because the
// decoder works it out from the neighbours and receives none.
void FillInterB(std::mt19937& rng, MacroblockCodingContext* c, MacroblockRecord* r, int address,
                bool direct) {
  if (direct && rng() % 3 == 0) {
    // B_Direct_16x16, or B_Skip without residual.
    r->mbClass = kMbBDirect16x16;
    r->coded = rng() % 2;
    r->intraChromaPredMode = 0;
    for (auto& m : r->intraPredModes) m = 2;
    // Empty list masks mark the quadrants as direct.
    for (int q = 0; q < 4; ++q) r->partShape[q] = r->predLists[q] = 0;
    DirectMotion(c, r);
    return;
  }
  // Classes 1 to 3 have one partition, those between 3 and kMbB8x8 have two, and kMbB8x8 has four
  // quadrants with shapes of their own.
  const int mbClass = 1 + static_cast<int>(rng() % 22);
  r->mbClass = static_cast<uint8_t>(mbClass);
  r->intraChromaPredMode = 0;
  for (auto& m : r->intraPredModes) m = 2;
  for (auto& m : r->motion) {
    for (auto& ref : m.refs) ref = {kRefUnused, kNoRefPicId};
    for (auto& v : m.mv) v = {0, 0};
  }
  uint8_t lists[4];
  if (mbClass <= 3) {
    // For these classes the number is also the list mask: 1 is list 0, 2 is list 1 and 3 is both.
    for (auto& l : lists) l = static_cast<uint8_t>(mbClass);
  } else if (mbClass < kMbB8x8) {
    for (int q = 0; q < 4; ++q) lists[q] = kBPartitionLists[mbClass - 4][q];
  } else {
    for (int q = 0; q < 4; ++q) {
      lists[q] = static_cast<uint8_t>((direct && rng() % 3 == 0) ? 0 : 1 + rng() % 3);
      r->partShape[q] =
          static_cast<uint8_t>(lists[q] ? int{kPart8x8} + static_cast<int>(rng() % 4) : int{kPartDirect});
    }
  }
  for (int q = 0; q < 4; ++q) r->predLists[q] = lists[q];
  // One reference and one vector per partition and list; the partitions as 4x4-block rectangles.
  struct Rect {
    int x4, y4, w4, h4, quadrants;
  };
  std::vector<Rect> parts;
  if (mbClass <= 3) {
    parts.push_back({0, 0, 4, 4, 0xf});
  } else if (mbClass < kMbB8x8) {
    // Odd two-partition classes split into left and right halves, even ones into top and bottom.
    // Mask 0x5 is quadrants 0 and 2, the left half; 0xc is quadrants 2 and 3, the bottom half.
    if (mbClass & 1) {
      parts = {{0, 0, 2, 4, 0x5}, {2, 0, 2, 4, 0xa}};
    } else {
      parts = {{0, 0, 4, 2, 0x3}, {0, 2, 4, 2, 0xc}};
    }
  } else {
    for (int q = 0; q < 4; ++q) parts.push_back({2 * (q & 1), 2 * (q >> 1), 2, 2, 1 << q});
  }
  // DirectMotion writes the whole macroblock, so it works on a copy and only the direct quadrants
  // are taken over. It reads the neighbours and not the other quadrants, so it can run before
  // those have motion.
  if (mbClass == kMbB8x8 && (!lists[0] || !lists[1] || !lists[2] || !lists[3])) {
    MacroblockRecord directMotion = *r;
    BindMotion(&directMotion);
    DirectMotion(c, &directMotion);
    for (int q = 0; q < 4; ++q) {
      if (lists[q]) continue;
      // Quadrant 3 starts at block 2 + 8 = 10, and the offsets 0, 1, 4 and 5 reach blocks 10, 11,
      // 14 and 15.
      const int first = 2 * (q & 1) + 8 * (q >> 1);
      for (int list = 0; list < 2; ++list) {
        r->motion[list].refs[q] = directMotion.motion[list].refs[q];
        for (int k : {0, 1, 4, 5}) r->motion[list].mv[first + k] = directMotion.motion[list].mv[first + k];
      }
    }
  }
  for (const Rect& part : parts) {
    // The lowest quadrant in the mask stands for the partition, as all its quadrants share lists
    // and shape: 0xa gives quadrant 1 and 0xc gives quadrant 2.
    const int q0 = part.quadrants & 1 ? 0 : part.quadrants & 2 ? 1 : part.quadrants & 4 ? 2 : 3;
    for (int list = 0; list < 2; ++list) {
      // An unused list keeps kRefUnused. A direct quadrant has mask 0, so both lists are passed
      // over and the motion copied above survives.
      if (!(lists[q0] & (1 << list))) continue;
      // Reference 1 needs two active references. B pictures come at n = 2 and n = 4, where both
      // lists have two.
      const int8_t ref = static_cast<int8_t>(rng() % 2);
      for (int q = 0; q < 4; ++q) {
        if (part.quadrants & (1 << q)) r->motion[list].refs[q] = {ref, 0};
      }
      const int shape = mbClass == kMbB8x8 ? int{r->partShape[q0]} : int{kPart16x16};
      // Only B_8x8 has sub-partitions. For the other classes the step equals the whole partition,
      // so the loops run once and draw a single vector.
      const int w4 = mbClass == kMbB8x8 ? (shape == kPart8x8 || shape == kPart8x4 ? 2 : 1) : part.w4;
      const int h4 = mbClass == kMbB8x8 ? (shape == kPart8x8 || shape == kPart4x8 ? 2 : 1) : part.h4;
      for (int y = 0; y < part.h4; y += h4) {
        for (int x = 0; x < part.w4; x += w4) {
          const MotionVector mv = {static_cast<int16_t>(static_cast<int>(rng() % 97) - 48),
                                   static_cast<int16_t>(static_cast<int>(rng() % 65) - 32)};
          for (int yy = 0; yy < h4; ++yy) {
            for (int xx = 0; xx < w4; ++xx)
              r->motion[list].mv[4 * (part.y4 + y + yy) + part.x4 + x + xx] = mv;
          }
        }
      }
    }
  }
}

// Builds one complete NAL unit: body writes the payload, then the trailing bits are added and the
// result is framed. The writer is set up anew on each call, so one writer can serve every unit in
// turn.
std::vector<uint8_t> Unit(uint8_t header, BitstreamWriter* w,
                          const std::function<void(BitstreamWriter*)>& body) {
  // Framing inserts at most one escape byte after two payload bytes, so an output buffer of twice
  // the payload size leaves ample room.
  std::vector<uint8_t> rbsp(1 << 20), out(1 << 21);
  BitWriterInit(w, rbsp.data(), static_cast<uint32_t>(rbsp.size()));
  body(w);
  const uint32_t length = WriteTrailingBits(w);
  out.resize(FrameNalUnit(header, rbsp.data(), length, out.data(), out.size()));
  return out;
}

TEST_P(MacroblockCoding, DecodesToSampleSetB) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  const Case& tc = GetParam();
  const bool is422 = tc.chromaFormat == 2;
  const int refCount = 2;

  SpsRecord sps;
  // Profile 100 (High) covers 8-bit 4:2:0, and 122 (High 4:2:2) covers 10 bits and 4:2:2. Both
  // allow the 8x8 transform that the PPS turns on.
  sps.profileIdc = (tc.chromaFormat == 1 && tc.bitDepth == 8) ? 100 : 122;
  sps.levelIdc = 40;
  sps.chromaFormatIdc = static_cast<uint8_t>(tc.chromaFormat);
  sps.bitDepthLuma = sps.bitDepthChroma = static_cast<uint8_t>(tc.bitDepth);
  sps.widthMbs = kWidthMbs;
  // Field cases double the frame height, so each field has kHeightMbs macroblock rows and the
  // record and edge arrays keep one size for all cases.
  sps.frameHeightMbs = static_cast<uint16_t>(tc.field ? 2 * kHeightMbs : kHeightMbs);
  sps.frameMbsOnlyFlag = tc.field ? 0 : 1;
  sps.maxNumRefFrames = refCount;
  sps.log2MaxFrameNum = 4;
  // With type 2 the output order is the decoding order, so decoded picture n can be compared with
  // pictures[n] directly. The order counts also follow from frame_num, which the implicit weights
  // below rely on.
  sps.picOrderCntType = 2;
  // The standard requires this flag to be 1 whenever frameMbsOnlyFlag is 0.
  sps.direct8x8InferenceFlag = 1;
  PpsRecord pps;
  pps.entropyCodingModeFlag = static_cast<uint8_t>(tc.entropy);
  pps.deblockingFilterControlPresentFlag = 1;
  pps.transform8x8ModeFlag = 1;
  pps.constrainedIntraPredFlag = static_cast<uint8_t>(tc.constrained);
  pps.weightedPredFlag = static_cast<uint8_t>(tc.weighted);
  pps.weightedBipredIdc = static_cast<uint8_t>(tc.bipred);
  pps.numRefIdxL0DefaultActive = refCount;
  pps.writePending = 1;
  sps.writePending = 1;

  std::unique_ptr<BitstreamWriter> writer(new BitstreamWriter());
  std::vector<uint8_t> stream;
  const auto append = [&](const std::vector<uint8_t>& unit) {
    stream.insert(stream.end(), unit.begin(), unit.end());
  };
  append(Unit(0x67, writer.get(), [&](BitstreamWriter* w) { WriteSps(w, sps); }));
  append(Unit(0x68, writer.get(), [&](BitstreamWriter* w) { WritePps(w, true, tc.chromaFormat, pps); }));

  std::unique_ptr<ScaleTables> scales(new ScaleTables());
  uint8_t weights[kScalingListCount][64];
  // Flat weights of 16 are those in force when a stream sends no scaling lists.
  std::memset(weights, 16, sizeof(weights));
  BuildScaleTables(weights, 0, 0, tc.bitDepth, tc.bitDepth, scales.get());

  // Frames I P B P B, or three frames of two fields each (I P, P P, P P).
  const int kPictures = tc.field ? 3 : 5;
  const int codedPictures = tc.field ? 2 * kPictures : kPictures;
  // Sized once and never grown, because the reference lists and the context keep pointers to its
  // elements.
  std::vector<TestPicture> pictures(kPictures);
  std::vector<MacroblockRecord> records(kWidthMbs * kHeightMbs);
  std::unique_ptr<MacroblockCodingContext> context(new MacroblockCodingContext());
  MacroblockCodingContext* c = context.get();
  InitCodingContext(c);
  FillKernelTable(&c->kernels, static_cast<uint32_t>(tc.simd));
  c->records = records.data();
  c->writer = writer.get();
  c->scaleTables = scales.get();
  c->widthMbs = kWidthMbs;
  c->chromaFormat = static_cast<uint8_t>(tc.chromaFormat);
  c->bitDepthLuma = c->bitDepthChroma = static_cast<uint8_t>(tc.bitDepth);
  c->cbp8x8Mask = 15;
  c->direct8x8Pattern = 0x04040404;
  // Without recode the drift threshold and QP offsets are zero and every macroblock must keep its
  // QP, which the check after the loop confirms.
  c->adaptMode = tc.recode ? 0 : 1;
  c->driftThreshold = tc.recode ? 4000 : 0;
  c->qpOffsetBase = tc.recode ? 5 : 0;
  c->qpOffsetMax = tc.recode ? 9 : 0;
  c->mbTotal = kWidthMbs * kHeightMbs;
  c->bitTarget = 20000;
  // The header value runs the other way round from the case: 1 switches the filter off and 0
  // switches it on, while 2 means the same in both.
  c->sliceDeblock.disableDeblockingFilterIdc =
      static_cast<uint8_t>(tc.deblock == 2 ? 2
                           : tc.deblock    ? 0
                                           : 1);  // 2: not across slices
  std::vector<uint16_t> scratch(16 * (16 * kWidthMbs + 2 * kMargin));
  c->biPredScratch = scratch.data();
  std::vector<DeblockEdgeRecord> edges(kWidthMbs * kHeightMbs);

  int decodedQp[kWidthMbs * kHeightMbs];
  int changedQps = 0;
  // The generator's sequence is fixed by the C++ standard and numbers are taken with % instead of
  // library distributions, so a failing case repeats. Adding or moving a draw changes all the
  // content after it.
  std::mt19937 rng(1234 + 7 * tc.chromaFormat + tc.bitDepth + 100 * tc.entropy + 11 * tc.cabacInitIdc);
  for (int n = 0; n < codedPictures; ++n) {
    const int frame = tc.field ? n / 2 : n;
    const int parity = tc.field ? 1 + n % 2 : 0;  // 1 top field, 2 bottom field
    TestPicture& picture = pictures[frame];
    // A second field must not allocate: that would clear the first field, which shares the storage
    // and is one of its references.
    if (parity != 2) picture.Allocate(tc.chromaFormat, tc.bitDepth, tc.field ? 2 * kHeightMbs : kHeightMbs);
    // Frame cases give P at odd n and B at even n after the first picture; field cases use P for
    // everything after the first field.
    const int sliceType = n == 0 ? kSliceI : (n % 2 || tc.field) ? kSliceP : kSliceB;
    int refs = std::min(n, refCount);
    if (!tc.field) {
      // List 0 by falling order; list 1 of a B slice without later pictures is list 0 with its first two
      // entries swapped (clause 8.2.4.2.3).
      for (int i = 0; i < refs; ++i) {
        const int picture0 = n - 1 - i, picture1 = n - 2 + i;
        c->refs[0][i] = {static_cast<uint8_t>(2 * picture0), 0, &pictures[picture0].plane};
        c->refs[1][i] = {static_cast<uint8_t>(2 * picture1), 0, &pictures[picture1].plane};
      }
    } else {
      // Fields alternate from the same parity, the most recent frame first (clause 8.2.4.2.5): the first
      // field of the frame for the second field of the first frame, else the field two and one back.
      const int order[2] = {n == 1 ? 0 : n - 2, n - 1};
      // For n = 4, a top field, the order is field 2 (top) and then field 3 (bottom). For n = 3, a
      // bottom field, it is 1 and then 2. At n = 0 refs is 0, so the negative entries of order go
      // unused.
      refs = n == 1 ? 1 : std::min(n, 2);
      for (int i = 0; i < refs; ++i) {
        const int field = order[i];
        const int refParity = 1 + field % 2;
        // Vertical chroma offset of Table 8-10 (4:2:0 only): a bottom field seen from a top field sits
        // a quarter chroma sample lower.
        int offset = 0;
        if (tc.chromaFormat == 1 && refParity != parity) offset = parity == 1 ? -2 : 2;
        // Fields are numbered in coding order: field 5 belongs to frame 5 / 2 = 2 and has parity 1
        // + 5 % 2 = 2, the bottom one.
        c->refs[0][i] = {static_cast<uint8_t>(field), static_cast<int8_t>(offset),
                         &pictures[field / 2].fields[refParity - 1]};
      }
    }
    // Must agree with the counts in the slice header, because the coding of a reference index
    // depends on the number of active references.
    c->numRefActive[0] = c->numRefActive[1] = static_cast<uint8_t>(std::max(refs, 1));
    c->picture = tc.field ? &picture.fields[parity - 1] : &picture.plane;
    c->fieldPicture = static_cast<uint8_t>(parity);
    // Records of the picture, in decoding order so that P_Skip sees its neighbours.
    for (int address = 0; address < kWidthMbs * kHeightMbs; ++address) {
      // BindMotion follows the memset, which would otherwise wipe what it sets up in the record.
      // Slice number 255 matches neither of the two slices, 0 and 1.
      MacroblockRecord* r = &records[address];
      std::memset(r, 0, sizeof(*r));
      BindMotion(r);
      r->posX8 = 8 * (address % kWidthMbs);
      r->posY8 = 8 * (address / kWidthMbs);
      r->coded = 1;
      r->sliceNum = 255;
      SetTestNeighbours(c, address, address < kSliceSplit ? 0 : kSliceSplit);
      r->qp = static_cast<uint8_t>(16 + rng() % 16);
      // P and B pictures contain about one intra macroblock in five, so that intra and inter
      // neighbours meet.
      if (sliceType == kSliceI || rng() % 5 == 0) {
        FillIntra(rng, c, r, tc.constrained);
      } else {
        if (sliceType == kSliceB) {
          // Direct prediction where list 1 begins with the intra picture: no co-located motion.
          FillInterB(rng, c, r, address, n == 2);
        } else {
          FillInter(rng, c, r, address, refs);
        }
        r->transform8x8 = 0;
        bool all8x8 = true;
        // The 8x8 transform may not cross partitions smaller than 8x8. Macroblocks with
        // sub-partitions therefore qualify only if all four shapes are 8x8; a direct quadrant
        // rules it out here.
        for (int q = 0; q < 4; ++q) all8x8 = all8x8 && r->partShape[q] == kPart8x8;
        const bool sub = r->mbClass == kMbP8x8 || r->mbClass == kMbP8x8Ref0 || r->mbClass == kMbB8x8;
        if ((!sub || all8x8) && r->mbClass != kMbPSkip && rng() % 2) r->transform8x8 = 1;
      }
      if (r->coded) FillResidual(rng, r, is422, tc.bitDepth);
      // Addresses 1 and 7 get the large levels, with opposite signs; 7 is also the first
      // macroblock of the second slice. This comes after FillResidual, whose result it replaces.
      if (n == 0 && (address == 1 || address == kWidthMbs + 2)) FillLargeLevels(r, address == 1 ? 1 : -1);
      // Without coded luma levels the transform flag is not sent and a decoder takes it as 0,
      // which also affects which edges it filters. Intra 8x8 is the exception, as its flag is sent
      // ahead of cbp.
      if (r->cbp == 0 && r->mbClass != kMbINxN8x8) r->transform8x8 = 0;
      if ((r->cbp & 15) == 0 && !IsIntraClass(r->mbClass)) r->transform8x8 = 0;
    }
    for (auto& r : records) r.sliceNum = 255;

    SliceHeaderRecord slice;
    slice.kind = static_cast<int8_t>(sliceType);
    slice.frameNum = static_cast<uint32_t>(frame);
    slice.fieldParity = static_cast<uint8_t>(parity);
    slice.sliceQp = 26;
    slice.cabacInitIdc = static_cast<uint8_t>(tc.cabacInitIdc);
    slice.disableDeblockingFilterIdc = c->sliceDeblock.disableDeblockingFilterIdc;
    // The PPS default is two references, but the first P picture has only one, so P and B headers
    // carry their own counts.
    slice.numRefIdxActiveOverrideFlag = sliceType != kSliceI;
    slice.numRefIdxL0Active = slice.numRefIdxL1Active = static_cast<int8_t>(std::max(refs, 1));
    slice.directSpatialMvPredFlag = 1;
    slice.chromaFormatIdc = static_cast<uint8_t>(tc.chromaFormat);
    // Cleared for each picture so that the weights of an earlier P picture do not carry over into
    // a B picture.
    c->weightedPredMode = 0;
    if (tc.weighted && sliceType == kSliceP) {
      // Weights of every reference, offsets in units of 8-bit samples as the slice header carries them.
      slice.lumaLog2WeightDenom = 5;
      slice.chromaLog2WeightDenom = 4;
      c->weightedPredMode = 2;
      c->lumaLog2Denom = 5;
      c->chromaLog2Denom = 4;
      for (int i = 0; i < std::max(refs, 1); ++i) {
        // Reference 0 is weighted in every such slice. Where a flag is 0 no weight is sent and the
        // decoder uses one: 1 << 5 = 32 for luma and 1 << 4 = 16 for chroma, the fallback values
        // below.
        slice.lumaWeightFlag[0][i] = slice.chromaWeightFlag[0][i] = i == 0 || rng() % 2;
        slice.lumaWeight[0][i] = static_cast<int16_t>(slice.lumaWeightFlag[0][i] ? 20 + rng() % 30 : 32);
        slice.lumaOffset[0][i] =
            static_cast<int16_t>(slice.lumaWeightFlag[0][i] ? static_cast<int>(rng() % 21) - 10 : 0);
        for (int cc = 0; cc < 2; ++cc) {
          slice.chromaWeight[cc][0][i] =
              static_cast<int16_t>(slice.chromaWeightFlag[0][i] ? 10 + rng() % 12 : 16);
          slice.chromaOffset[cc][0][i] =
              static_cast<int16_t>(slice.chromaWeightFlag[0][i] ? static_cast<int>(rng() % 11) - 5 : 0);
        }
        // The context needs exactly the values written to the header, or the prediction made here
        // would differ from the decoder's.
        c->lumaWeight[i] = slice.lumaWeight[0][i];
        c->lumaOffset[i] = slice.lumaOffset[0][i];
        c->cbWeight[i] = slice.chromaWeight[0][0][i];
        c->cbOffset[i] = slice.chromaOffset[0][0][i];
        c->crWeight[i] = slice.chromaWeight[1][0][i];
        c->crOffset[i] = slice.chromaOffset[1][0][i];
      }
    }
    c->bipredMode = sliceType == kSliceB ? static_cast<uint8_t>(tc.bipred) : 0;
    if (sliceType == kSliceB && tc.bipred == 1) {
      slice.lumaLog2WeightDenom = 6;
      slice.chromaLog2WeightDenom = 3;
      c->lumaLog2Denom = 6;
      c->chromaLog2Denom = 3;
      // List 0 shares its context arrays and denominators with weighted P slices. A case that uses
      // both kinds depends on each picture writing them before it is coded.
      for (int list = 0; list < 2; ++list) {
        for (int i = 0; i < std::max(refs, 1); ++i) {
          slice.lumaWeightFlag[list][i] = slice.chromaWeightFlag[list][i] = 1;
          slice.lumaWeight[list][i] = static_cast<int16_t>(30 + rng() % 60);
          slice.lumaOffset[list][i] = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
          for (int cc = 0; cc < 2; ++cc) {
            slice.chromaWeight[cc][list][i] = static_cast<int16_t>(4 + rng() % 8);
            slice.chromaOffset[cc][list][i] = static_cast<int16_t>(static_cast<int>(rng() % 11) - 5);
          }
          (list ? c->lumaWeightL1 : c->lumaWeight)[i] = slice.lumaWeight[list][i];
          (list ? c->lumaOffsetL1 : c->lumaOffset)[i] = slice.lumaOffset[list][i];
          (list ? c->cbWeightL1 : c->cbWeight)[i] = slice.chromaWeight[0][list][i];
          (list ? c->cbOffsetL1 : c->cbOffset)[i] = slice.chromaOffset[0][list][i];
          (list ? c->crWeightL1 : c->crWeight)[i] = slice.chromaWeight[1][list][i];
          (list ? c->crOffsetL1 : c->crOffset)[i] = slice.chromaOffset[1][list][i];
        }
      }
    }
    if (sliceType == kSliceB && tc.bipred == 2) {
      // Implicit weights from the picture order counts 2 × frame_num (clause 8.4.2.3.1).
      for (int i0 = 0; i0 < refs; ++i0) {
        for (int i1 = 0; i1 < refs; ++i1) {
          // For n = 2 with i0 = 0 and i1 = 0: poc0 = 2, poc1 = 0, current = 4, so tb = 2 and td =
          // -2. Then tx = -8192, scale = -256 and w1 = -64, just inside the range. With i0 = i1 =
          // 1, w1 is 128.
          const int poc0 = 2 * (n - 1 - i0), poc1 = 2 * (n - 2 + i1), current = 2 * n;
          const int tb = std::clamp(current - poc0, -128, 127), td = std::clamp(poc1 - poc0, -128, 127);
          // Equal weights of 32 apply when both references are the same picture (td = 0) and when
          // the scaled weight falls outside -64 to 128.
          int w1 = 32;
          if (td != 0) {
            const int tx = (16384 + std::abs(td / 2)) / td;
            const int scale = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
            if ((scale >> 2) >= -64 && (scale >> 2) <= 128) w1 = scale >> 2;
          }
          c->implicitWeight1[0][i0][i1] = static_cast<int16_t>(w1);
        }
      }
    }
    // 0x65 is an IDR slice and 0x41 a non-IDR slice with a nonzero nal_ref_idc. B pictures get
    // 0x41 too, since later pictures predict from them.
    const uint8_t header = n == 0 ? 0x65 : 0x41;
    // The slice loop may change the QPs in the records, so the values before coding are kept for
    // counting the changes.
    for (int k = 0; k < kWidthMbs * kHeightMbs; ++k) decodedQp[k] = records[k].qp;
    c->mbCount = c->qpOffsetSum = 0;
    // Two slices, the second starting inside a row.
    for (int sliceIndex = 0; sliceIndex < 2; ++sliceIndex) {
      const int first = sliceIndex ? kSliceSplit : 0, end = sliceIndex ? kWidthMbs * kHeightMbs : kSliceSplit;
      slice.firstMb = static_cast<uint32_t>(first);
      append(Unit(header, writer.get(), [&](BitstreamWriter* w) {
        WriteSliceHeader(w, sps, pps, n == 0, 1, &slice);
        if (tc.entropy) {
          CabacInitContexts(w, sliceType == kSliceI ? 0 : 1, slice.sliceQp, tc.cabacInitIdc);
          CabacStart(w);
        }
        // QPs are coded as differences, and the first of a slice is relative to the slice QP. Both
        // slices therefore start again from the header's value.
        c->qpState = static_cast<uint8_t>(slice.sliceQp);
        c->bitStart = static_cast<int32_t>(BitPosition(w));
        // The variant number has the entropy coder in bit 0 and constrained intra prediction in
        // bit 1.
        CodeSliceMacroblocks(c, static_cast<uint32_t>(first), static_cast<uint32_t>(end), sliceIndex,
                             sliceType, tc.entropy + 2 * tc.constrained, 0);
      }));
    }
    for (int k = 0; k < kWidthMbs * kHeightMbs; ++k) {
      // PCM and skipped macroblocks send no QP of their own, so a difference there would not show
      // re-coding.
      if (records[k].mbClass != kMbIPcm && records[k].coded && records[k].qp != decodedQp[k]) ++changedQps;
    }
    const int8_t offsets[2] = {0, 0};
    // Filtering waits until both slices are coded, because intra prediction uses unfiltered
    // samples of its neighbours. The last number before the edges is the QP range extension, 12 at
    // 10 bits.
    DeblockStrengthsFrame(kWidthMbs, kHeightMbs, parity != 0, 0, records.data(), offsets,
                          6 * (tc.bitDepth - 8), edges.data());
    DeblockDriverTable drivers;
    FillDeblockDriverTable(&drivers, static_cast<uint32_t>(tc.simd), tc.chromaFormat);
    // Both sample sets are filtered with the same edge strengths; if only one were, they could no
    // longer be equal in the cases without recode.
    for (int set = 0; set < 2; ++set) {
      drivers.chroma(kWidthMbs, kHeightMbs, edges.data(), c->picture, set, tc.bitDepth - 8);
      drivers.luma(kWidthMbs, kHeightMbs, edges.data(), c->picture, set, tc.bitDepth - 8);
    }
    if (tc.recode) {
      // Set A stands for the input as coded; moving it away from set B makes the later macroblocks drift,
      // so that they are coded again towards it.
      for (auto& comp : picture.comp) {
        uint16_t* a = comp.Origin(comp.a);
        for (int y = 0; y < comp.height; ++y) {
          for (int x = 0; x < comp.width; ++x) {
            // Shifts each sample by -20 to 20 and clamps it to the sample range. It is done before
            // ExtendRows so that set A's margins repeat the shifted edges.
            const int v = a[y * comp.stride + x] + static_cast<int>(rng() % 41) - 20;
            a[y * comp.stride + x] = static_cast<uint16_t>(std::clamp<int>(v, 0, picture.plane.sampleMax));
          }
        }
      }
    }
    // Later pictures may read beyond the left and right edges, so the margins must hold the final
    // samples before the next picture is coded.
    for (auto& comp : picture.comp) comp.ExtendRows();
  }

  if (tc.recode) {
    // Guards against an empty success: if few macroblocks had changed their QP, matching pictures
    // would say little about the re-coding path.
    EXPECT_GT(changedQps, 10);
  } else {
    EXPECT_EQ(changedQps, 0);
  }
  const test::DecodedStream decoded = test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // Two fields come out as one picture, so the count is in frames for both kinds of case.
  ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(kPictures));
  for (int n = 0; n < kPictures; ++n) {
    const test::Picture& out = decoded.pictures[n];
    for (int p = 0; p < 3; ++p) {
      TestComponent& comp = pictures[n].comp[p];
      const uint16_t* a = comp.Origin(comp.a);
      const uint16_t* b = comp.Origin(comp.b);
      int mismatches = 0;
      // Stops after three mismatches per plane, since an early error tends to spread through
      // prediction and would flood the log.
      for (int y = 0; y < comp.height && mismatches < 3; ++y) {
        for (int x = 0; x < comp.width && mismatches < 3; ++x) {
          const uint16_t expected = b[y * comp.stride + x];
          const uint16_t got = out.planes[p].At(x, y);
          // The decoder must match set B in every case. Set A is compared only without recode, as
          // the recode cases shift it on purpose.
          if (got != expected || (!tc.recode && a[y * comp.stride + x] != expected)) {
            ++mismatches;
            ADD_FAILURE() << "picture " << n << " plane " << p << " (" << x << ", " << y << "): decoded "
                          << got << ", set B " << expected << ", set A " << a[y * comp.stride + x]
                          << ", macroblock "
                          << (p == 0 ? x / 16 + kWidthMbs * (y / 16)
                                     : x / 8 + kWidthMbs * (y / (is422 ? 16 : 8)));
          }
        }
      }
    }
  }
}

// Values follow the member order of Case, and those left out are 0. Cabac422TenFields, for
// example, reads 4:2:2, 10 bits, CABAC, init 1, deblocking on, no recode, SSE2 kernels, fields.
// The first member becomes the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Formats, MacroblockCoding,
    ::testing::Values(
        Case{"Cavlc420", 1, 8, 0, 0, 1}, Case{"Cabac420", 1, 8, 1, 0, 1},
        Case{"Cabac420Init1", 1, 8, 1, 1, 1}, Case{"Cabac420Init2", 1, 8, 1, 2, 1},
        Case{"Cavlc422Ten", 2, 10, 0, 0, 1}, Case{"Cabac422Ten", 2, 10, 1, 0, 1},
        Case{"Cavlc420Ten", 1, 10, 0, 0, 1}, Case{"Cabac422", 2, 8, 1, 1, 1},
        Case{"Cavlc420Unfiltered", 1, 8, 0, 0, 0}, Case{"Cabac422Unfiltered", 2, 8, 1, 0, 0},
        Case{"Cavlc420Recoded", 1, 8, 0, 0, 1, 1}, Case{"Cabac420Recoded", 1, 8, 1, 0, 1, 1},
        Case{"Cabac422TenRecoded", 2, 10, 1, 0, 1, 1}, Case{"Cavlc422Recoded", 2, 8, 0, 0, 1, 1},
        Case{"Cabac420RecodedSse2", 1, 8, 1, 0, 1, 1, 1},
        Case{"Cavlc422TenRecodedSse2", 2, 10, 0, 0, 1, 1, 1}, Case{"Cabac422TenSse2", 2, 10, 1, 2, 1, 0, 1},
        Case{"Cavlc420TenSse2", 1, 10, 0, 0, 1, 0, 1}, Case{"Cavlc420Fields", 1, 8, 0, 0, 1, 0, 0, 1},
        Case{"Cabac420Fields", 1, 8, 1, 0, 1, 0, 0, 1}, Case{"Cabac422TenFields", 2, 10, 1, 1, 1, 0, 1, 1},
        Case{"Cavlc420Constrained", 1, 8, 0, 0, 1, 0, 0, 0, 1},
        Case{"Cabac420ConstrainedRecoded", 1, 8, 1, 0, 1, 1, 0, 0, 1},
        Case{"Cavlc420Weighted", 1, 8, 0, 0, 1, 0, 0, 0, 0, 1},
        Case{"Cabac422TenWeighted", 2, 10, 1, 0, 1, 0, 0, 0, 0, 1},
        Case{"Cabac420TenWeightedFieldsSse2", 1, 10, 1, 0, 1, 0, 1, 1, 0, 1},
        Case{"Cavlc420ExplicitBipred", 1, 8, 0, 0, 1, 0, 0, 0, 0, 0, 1},
        Case{"Cabac422TenExplicitBipred", 2, 10, 1, 0, 1, 0, 0, 0, 0, 1, 1},
        Case{"Cabac420ImplicitBipred", 1, 8, 1, 0, 1, 0, 0, 0, 0, 0, 2},
        // Implicit weights at 8 bits only: with the extrapolating weights (−64, 128) of these pictures the
        // independent decoder's 10-bit output departs from the weighted sum of clause 8.4.2.3.2.
        Case{"Cavlc422ImplicitBipred", 2, 8, 0, 0, 1, 0, 0, 0, 0, 0, 2},
        Case{"Cabac420NotAcrossSlices", 1, 8, 1, 0, 2},
        Case{"Cavlc422TenNotAcrossSlicesSse2", 2, 10, 0, 0, 2, 0, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh::reencode
