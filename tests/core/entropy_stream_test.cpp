// Streams of synthetic macroblocks through both entropy writers and an independent decoder.
//
// The macroblocks are the kinds whose reconstruction the test can compute on its own: I_PCM, Intra16x16
// with DC prediction (luma DC and AC residual, 4:2:0 chroma DC and AC residual), P_Skip and P_L0_16x16
// with a zero vector (luma residual with the 4x4 or the 8x8 transform, 4:2:0 chroma residual), at QPs from
// 0 to 51, with deblocking off. The pictures are packed with the encoder's packers and written with its
// writers behind a minimal header writer of the test; the decoded pictures must equal the test's
// reconstruction sample for sample. Progressive frames, field pictures and MBAFF frames (wholly skipped
// pairs among them), 4:2:0 and 4:2:2 (whose chroma carries no residual here), two slices per picture.
//
// Still to come once the encoder's own headers and reconstruction land: motion other than the zero
// vector, I_NxN, B pictures and 4:2:2 chroma residual checked against the reconstruction (their syntax
// is covered by the parse test in entropy_syntax_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/entropy/cabac_writer.h"
#include "core/entropy/cavlc_writer.h"
#include "core/entropy/macroblock_packing.h"
#include "entropy_stream_support.h"
#include "h264/scaling_tables.h"
#include "h264/scan_tables.h"

namespace tvh {
namespace {

using test::Frame;
using test::StreamCase;
using test::Structure;

// Dequantisation of the residual (8.5.12.1, 8.5.13.1) with flat scaling lists.
int LevelScale(int qp, int row, int column) {
  // The table row repeats every six QPs; the position picks the column: both indices even, both
  // odd, or mixed. At qp 24, m is 0, so position (0, 0) takes the standard's 10 and the function
  // returns 160.
  const int m = qp % 6;
  const int v = (row % 2 == 0 && column % 2 == 0)   ? h264::kNormAdjust4x4[m][0]
                : (row % 2 == 1 && column % 2 == 1) ? h264::kNormAdjust4x4[m][1]
                                                    : h264::kNormAdjust4x4[m][2];
  // The 16 is the flat scaling list weight. The callers' shifts take it out again, so dropping it
  // here would make the dequantised values 16 times too small.
  return 16 * v;
}
int Dequant8x8(int level, int qp, int row, int column) {
  // The position classes of the 8x8 table repeat every four rows and columns, hence the index
  // modulo 4.
  const int scaled = level * 16 * h264::kNormAdjust8x8[qp % 6][row % 4][column % 4];
  // The scale doubles every six QPs and the two branches meet at 36, where the shift is zero.
  // Below it the right shift rounds: at qp 0 the result is (scaled + 32) >> 6.
  if (qp >= 36) return scaled * (1 << (qp / 6 - 6));
  return (scaled + (1 << (5 - qp / 6))) >> (6 - qp / 6);
}

// 8.5.13.2 on an 8x8 block of scaled coefficients; returns the residual.
void InverseTransform8x8(const int d[8][8], int r[8][8]) {
  // The strides let one butterfly serve both passes: step 1 walks a row, step 8 walks a column.
  // Input and output are separate arrays, so no value is overwritten before it is read.
  auto transform = [](const int* in, int stride, int* out, int outStride) {
    const int d0 = in[0], d1 = in[stride], d2 = in[2 * stride], d3 = in[3 * stride];
    const int d4 = in[4 * stride], d5 = in[5 * stride], d6 = in[6 * stride], d7 = in[7 * stride];
    // The even-indexed inputs give b0 to b6 here, the odd-indexed ones give b1 to b7 below, and
    // the output mirrors their sums and differences around the middle.
    const int a0 = d0 + d4, a4 = d0 - d4, a2 = (d2 >> 1) - d6, a6 = d2 + (d6 >> 1);
    const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int a1 = -d3 + d5 - d7 - (d7 >> 1), a3 = d1 + d7 - d3 - (d3 >> 1);
    const int a5 = -d1 + d7 + d5 + (d5 >> 1), a7 = d3 + d5 + d1 + (d1 >> 1);
    const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    const int values[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
    for (int i = 0; i < 8; ++i) out[i * outStride] = values[i];
  };
  int f[8][8];
  int g[8][8];
  // Rows must go before columns. The >> 1 and >> 2 steps drop low bits, so the swapped order could
  // differ from a decoder by one in some samples.
  for (int i = 0; i < 8; ++i) transform(&d[i][0], 1, &f[i][0], 1);  // rows
  for (int j = 0; j < 8; ++j) transform(&f[0][j], 8, &g[0][j], 8);  // columns
  for (int i = 0; i < 8; ++i) {
    // Rounding happens once, after both passes. A lone DC of 64 spreads as 64 to every position,
    // and (64 + 32) >> 6 gives a residual of 1 everywhere.
    for (int j = 0; j < 8; ++j) r[i][j] = (g[i][j] + 32) >> 6;
  }
}
int DequantAc(int level, int qp, int row, int column) {
  const int scaled = level * LevelScale(qp, row, column);
  // The branches meet at qp 24, where the shift is zero. Level 1 at position (0, 0) gives 160 at
  // qp 24, and (160 + 8) >> 4 = 10 at qp 0.
  if (qp >= 24) return scaled * (1 << (qp / 6 - 4));
  return (scaled + (1 << (3 - qp / 6))) >> (4 - qp / 6);
}

// 8.5.12.2 on a 4x4 block of scaled coefficients d[row][column]; returns the residual.
void InverseTransform4x4(const int d[4][4], int r[4][4]) {
  int f[4][4];
  // Rows first, as in the 8x8 transform, because the halving shifts truncate and the result
  // depends on the order of the passes.
  for (int i = 0; i < 4; ++i) {
    const int e0 = d[i][0] + d[i][2];
    const int e1 = d[i][0] - d[i][2];
    const int e2 = (d[i][1] >> 1) - d[i][3];
    const int e3 = d[i][1] + (d[i][3] >> 1);
    f[i][0] = e0 + e3;
    f[i][1] = e1 + e2;
    f[i][2] = e1 - e2;
    f[i][3] = e0 - e3;
  }
  for (int j = 0; j < 4; ++j) {
    const int g0 = f[0][j] + f[2][j];
    const int g1 = f[0][j] - f[2][j];
    const int g2 = (f[1][j] >> 1) - f[3][j];
    const int g3 = f[1][j] + (f[3][j] >> 1);
    // The rounding by 32 and the shift by 6 belong to the second pass only; f keeps its full
    // precision until here.
    r[0][j] = (g0 + g3 + 32) >> 6;
    r[1][j] = (g1 + g2 + 32) >> 6;
    r[2][j] = (g1 - g2 + 32) >> 6;
    r[3][j] = (g0 - g3 + 32) >> 6;
  }
}

// Where a macroblock's samples lie in the frame: first line and line step per plane.
struct MacroblockPlace {
  // Index 0 is luma, 1 and 2 are the chroma planes. Coordinates are in frame samples, even when
  // the macroblock belongs to a field.
  int x[3];
  int y[3];
  // Distance in frame lines between two consecutive lines of the macroblock: 2 when it covers one
  // field, 1 otherwise. It applies to the three planes alike.
  int step;
};

// One coded picture (a frame or a field) of the stream under construction.
class PictureCoder {
 public:
  // The case, headers and generator are held by reference and must outlive the coder. The
  // generator is shared by successive pictures, so adding or removing a single draw changes
  // everything that follows for that seed.
  PictureCoder(const StreamCase& streamCase, test::StreamHeaders& headers, std::mt19937& random)
      : case_(streamCase), headers_(headers), random_(random) {}

  // Codes the picture into `output`, updating `recon` (the expected decoded frame) from `reference`.
  void Code(uint32_t sliceType, int parity, bool idr, int frameNum, int poc, const Frame* reference,
            Frame& recon, BitWriter* output, std::vector<double>* cabacRatios) {
    const int widthMbs = case_.widthMbs;
    const bool field = case_.structure == Structure::kFieldPictures;
    const bool mbaff = case_.structure == Structure::kMbaff;
    // A field picture covers half of the macroblock rows, so a frame takes two calls, one per
    // parity, which fill alternate lines of the same `recon`.
    const int heightMbs = field ? case_.heightMbs / 2 : case_.heightMbs;
    const int mbCount = widthMbs * heightMbs;
    // Fresh records for each picture keep the flags of the previous picture out of the neighbour
    // derivation.
    records_.assign(static_cast<size_t>(mbCount), MacroblockInfo{});
    // Two slices; in MBAFF frames the second starts at a pair.
    const int sliceStarts[2] = {0, mbaff ? 2 * (mbCount / 4) : mbCount / 2};
    // Kept in a member because CodeMacroblock passes it on in the packing parameters.
    sliceType_ = sliceType;
    estimatedCost_ = 0;
    writtenBits_ = 0;

    // Decide and reconstruct in decoding order, packing each macroblock into its slice's store.
    std::vector<int16_t> stores[2];
    // Each store has room for the whole picture at the largest size per macroblock, so no split
    // between the slices can overrun it.
    for (auto& store : stores) store.assign(static_cast<size_t>(mbCount) * kMaxCoefficientValuesPerMb, 0);
    // These pointers are passed by reference and move forward with each packed macroblock.
    // WriteSlice later reads the store from its start in the same address order.
    int16_t* writePositions[2] = {stores[0].data(), stores[1].data()};
    std::vector<int> pairField(static_cast<size_t>(mbCount / 2 + 1), 0);
    int pairKinds[2] = {kPcm, kPcm};
    for (int address = 0; address < mbCount; ++address) {
      // With 3 by 4 macroblocks in MBAFF the second slice starts at 2 * (12 / 4) = 6, the top
      // macroblock of pair 3, so no pair is split between slices.
      const int slice = address >= sliceStarts[1] ? 1 : 0;
      MacroblockInfo& record = records_[static_cast<size_t>(address)];
      // Both kinds are drawn at the top macroblock because the pair shares one field decoding
      // flag, which depends on whether both are skipped.
      if (mbaff && (address & 1) == 0) {
        // A decoder infers the field decoding flag of a wholly skipped pair, so such a pair must be in
        // the inferred structure.
        const int pair = address / 2;
        const bool forceSkip = sliceType == kSliceP && random_() % 5 == 0;
        pairKinds[0] = forceSkip ? kSkip : ChooseKind(sliceType);
        pairKinds[1] = forceSkip ? kSkip : ChooseKind(sliceType);
        const bool whollySkipped = pairKinds[0] == kSkip && pairKinds[1] == kSkip;
        pairField[pair] =
            whollySkipped ? InferredField(address, slice, pairField) : static_cast<int>(random_() & 1);
      }
      const bool fieldMb = field || (mbaff && pairField[address / 2]);
      // Must come before CodeMacroblock, which reads the field flag and the neighbour availability
      // from the record that was cleared above.
      StartMacroblock(address, slice, fieldMb, mbaff, widthMbs);
      const int kind = mbaff ? pairKinds[address & 1] : ChooseKind(sliceType);
      MacroblockPlace place = PlaceOf(address, parity, fieldMb, mbaff, widthMbs);
      CodeMacroblock(kind, record, place, reference, recon, writePositions[slice]);
    }

    // Write the two slices.
    for (int slice = 0; slice < 2; ++slice) {
      BitWriter sliceWriter;
      BitWriterOpen(&sliceWriter, 1 << 20, nullptr, nullptr);
      // The slice QP lies in 20 to 31 and is drawn apart from the macroblock QPs of 0 to 51, so
      // the first coded QP of a slice usually differs from it.
      const int sliceQp = 20 + static_cast<int>(random_() % 12);
      // In MBAFF frames the slice header counts the first macroblock in pairs, hence the halving:
      // address 12 is sent as 6.
      headers_.WriteSliceHeader(&sliceWriter, sliceType, field, parity, idr, frameNum, poc,
                                mbaff ? sliceStarts[slice] / 2 : sliceStarts[slice], sliceQp);
      const int firstMb = sliceStarts[slice];
      const int endMb = slice == 0 ? sliceStarts[1] : mbCount;
      WriteSlice(&sliceWriter, sliceType, sliceQp, stores[slice].data(), firstMb, endMb, field, mbaff,
                 cabacRatios);
      NalUnitHeader header{idr ? 3u : 2u, idr ? uint32_t{kNalSliceIdr} : uint32_t{kNalSliceNonIdr}, 1};
      // The slice is gathered in a writer of its own and then appended to the stream as one NAL
      // unit, so this must happen before the slice writer is closed.
      WriteNalUnit(&sliceWriter, output, &header);
      BitWriterClose(&sliceWriter, nullptr);
    }
    if (case_.cabac && cabacRatios) {
      // One ratio per coded picture, with both slices pooled. An estimate of 65536000 units is
      // 1000 bits, so 1000 written bits would give exactly 1.0.
      cabacRatios->push_back(static_cast<double>(estimatedCost_) / 65536.0 /
                             static_cast<double>(writtenBits_));
    }
  }

 private:
  enum Kind { kPcm, kIntra16x16, kSkip, kInter };

  int ChooseKind(uint32_t sliceType) {
    const int roll = static_cast<int>(random_() % 100);
    if (sliceType == kSliceP && roll < 30) return kSkip;
    if (sliceType == kSliceP && roll < 60) return kInter;
    return roll % 4 == 0 ? kPcm : kIntra16x16;
  }

  int InferredField(int address, int slice, const std::vector<int>& pairField) const {
    return test::InferredPairField(records_, address, slice, pairField, case_.widthMbs);
  }
  void StartMacroblock(int address, int slice, bool fieldMb, bool mbaff, int widthMbs) {
    test::StartTestMacroblock(records_, address, slice, fieldMb, mbaff, widthMbs);
  }

  MacroblockPlace PlaceOf(int address, int parity, bool fieldMb, bool mbaff, int widthMbs) const {
    MacroblockPlace place{};
    const int chromaHeight = case_.chromaFormat == 1 ? 8 : 16;
    int column;
    int lumaY;
    int chromaY;
    if (mbaff) {
      // Addresses run through a pair before moving on: the pair number gives column and pair row,
      // the low bit tells top from bottom.
      const int pair = address / 2;
      column = pair % widthMbs;
      const int pairRow = pair / widthMbs;
      const int bottom = address & 1;
      lumaY = 32 * pairRow + (fieldMb ? bottom : 16 * bottom);
      chromaY = 2 * chromaHeight * pairRow + (fieldMb ? bottom : chromaHeight * bottom);
      place.step = fieldMb ? 2 : 1;
    } else {
      column = address % widthMbs;
      const int row = address / widthMbs;
      if (case_.structure == Structure::kFieldPictures) {
        lumaY = 32 * row + parity;
        chromaY = 2 * chromaHeight * row + parity;
        place.step = 2;
      } else {
        lumaY = 16 * row;
        chromaY = chromaHeight * row;
        place.step = 1;
      }
    }
    place.x[0] = 16 * column;
    place.y[0] = lumaY;
    for (int c = 1; c < 3; ++c) {
      place.x[c] = 8 * column;
      place.y[c] = chromaY;
    }
    return place;
  }

  void CodeMacroblock(int kind, MacroblockInfo& record, const MacroblockPlace& place, const Frame* reference,
                      Frame& recon, int16_t*& store) {
    const int chromaHeight = case_.chromaFormat == 1 ? 8 : 16;
    const int heights[3] = {16, chromaHeight, chromaHeight};
    const int widths[3] = {16, 8, 8};
    MacroblockDecision decision;
    // The flags set by StartMacroblock, such as the field flag, are carried into the decision; the
    // branches below only add the macroblock type to them.
    decision.mbFlags = record.mbFlags;
    decision.qp = static_cast<int>(random_() % 52);
    PackingParams params;
    params.sliceType = sliceType_;
    params.chromaFormatIdc = case_.chromaFormat;
    params.entropyCodingModeFlag = case_.cabac;
    // Both chroma components get the same offset. MakeChroma relies on this when it derives a
    // single chroma QP for the two.
    params.chromaQpIndexOffset = test::kChromaQpOffset;
    params.secondChromaQpIndexOffset = test::kChromaQpOffset;
    MotionRecord zeroMotion[2][4];
    for (int q = 0; q < 4; ++q) {
      zeroMotion[0][q] = {0, 0, 0, 0};
      // The -1 in list 1, against 0 in list 0, marks that list as unused, in line with prediction
      // from list 0 alone.
      zeroMotion[1][q] = {0, 0, -1, 0};
    }
    // Motion and predictors point to the same array, so their difference is zero. The array is a
    // local and has to stay alive until the macroblock is packed, which happens before this
    // function returns.
    decision.inter.motion = zeroMotion;
    decision.inter.predictors = zeroMotion;

    if (kind == kSkip) {
      decision.mbFlags |= MB_SKIP;
      for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < heights[c]; ++y) {
          for (int x = 0; x < widths[c]; ++x) {
            const int fx = place.x[c] + x;
            const int fy = place.y[c] + place.step * y;
            // Reading the same lines as are written means that a field macroblock predicts from
            // the field of its own parity.
            recon.At(c, fx, fy) = reference->At(c, fx, fy);
          }
        }
      }
      Pack(decision, params, record, store);
      return;
    }
    if (kind == kPcm) {
      decision.mbFlags |= MB_PCM;
      std::vector<uint8_t> samples[3];
      for (int c = 0; c < 3; ++c) {
        samples[c].resize(static_cast<size_t>(widths[c] * heights[c]));
        for (int y = 0; y < heights[c]; ++y) {
          for (int x = 0; x < widths[c]; ++x) {
            // Samples lie in 1 to 255, so zero does not occur. The same value goes to the packer
            // and to the reconstruction, since I_PCM involves neither prediction nor transform.
            const uint8_t value = static_cast<uint8_t>(1 + random_() % 255);
            samples[c][static_cast<size_t>(y * widths[c] + x)] = value;
            recon.At(c, place.x[c] + x, place.y[c] + place.step * y) = value;
          }
        }
        // The decision only holds a pointer, so the vector is sized before this line and must live
        // until Pack below.
        decision.pcmSamples[c] = samples[c].data();
      }
      Pack(decision, params, record, store);
      return;
    }

    if (kind == kInter) {
      CodeInter(decision, params, record, place, reference, recon, store);
      return;
    }

    // Intra16x16, DC prediction for luma and chroma.
    decision.mbFlags |= MB_INTRA_16X16;
    // Mode 2 is DC for Intra16x16 luma, while for chroma DC is mode 0; the two numberings differ
    // in the standard.
    decision.intra16x16PredMode = 2;
    decision.intraChromaPredMode = 0;
    const int qp = decision.qp;
    const bool fieldScan = (record.mbFlags & MB_FIELD) != 0;
    const uint8_t* scan = fieldScan ? h264::kField4x4 : h264::kZigzag4x4;
    // Dequantisation doubles every six QPs, so the caps halve at the same pace to keep residuals
    // moderate. At qp 30 the AC cap is 68 >> 5 = 2; at qp 51 the shift gives 0 and the lower bound
    // of 1 applies.
    const int lumaCap = std::max(1, 68 >> (qp / 6));
    const int dcCap = std::max(1, 148 >> (qp / 6));

    int16_t dcLevels[16] = {};
    int16_t lumaLevels[256] = {};
    const int dcNonzero = static_cast<int>(random_() % 4);
    // Positions may repeat and the later level then replaces the earlier one, so the draw count is
    // only an upper bound on the nonzero levels.
    for (int i = 0; i < dcNonzero; ++i) dcLevels[random_() % 16] = static_cast<int16_t>(RandomLevel(dcCap));
    // Large levels are used only at low QP and alone, to keep the residual in sample range. At qp
    // 0, 3000 scales to (3000 * 160 + 32) >> 6 = 7500, and (7500 + 32) >> 6 gives 117 or its
    // negative at each sample.
    if (qp < 6 && random_() % 3 == 0) {
      std::fill(std::begin(dcLevels), std::end(dcLevels), 0);
      dcLevels[random_() % 16] =
          static_cast<int16_t>(random_() & 1 ? 3000 : -2100);  // level_prefix 16 and up
    }
    // Intra16x16 codes luma AC for all four quadrants or for none, so one draw decides and the
    // coded block pattern below is 15 or 0.
    const bool lumaAc = random_() % 2 == 0;
    uint32_t codedMask = 0;
    if (lumaAc) {
      for (int block = 0; block < 16; ++block) {
        const int count = static_cast<int>(random_() % 4);
        for (int i = 0; i < count; ++i) {
          // The index starts at 1 because slot 0 of each block belongs to the DC coefficient,
          // which travels in dcLevels.
          lumaLevels[16 * block + 1 + random_() % 15] = static_cast<int16_t>(RandomLevel(lumaCap));
        }
        for (int i = 1; i < 16; ++i) {
          // Block 0 maps to bit 15 and block 15 to bit 0, with blocks numbered in raster order. A
          // block that drew no levels keeps its bit clear even though the pattern is 15.
          if (lumaLevels[16 * block + i]) codedMask |= 1u << (15 - block);
        }
      }
    }
    decision.luma.dcLevels = dcLevels;
    decision.luma.levels = lumaLevels;
    decision.luma.cbpBits = lumaAc ? 15 : 0;
    decision.luma.dcNonzero =
        std::any_of(std::begin(dcLevels), std::end(dcLevels), [](int16_t v) { return v != 0; });
    decision.luma.codedMask = codedMask;

    // Luma reconstruction: DC prediction, the DC transform (8.5.10) and each block's residual.
    const int lumaPrediction = DcPrediction(record, recon, place, 0, 0, 0, 16, 16);
    int c[4][4];
    // The DC levels follow the same scan as a 4x4 block, and the matrix position is then the
    // block's row and column in the macroblock.
    for (int k = 0; k < 16; ++k) c[scan[k] / 4][scan[k] % 4] = dcLevels[k];
    int dcY[4][4];
    Hadamard4x4(c, dcY);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        const int scaled = dcY[i][j] * LevelScale(qp, 0, 0);
        // The DC path shifts by two bits more than DequantAc, which offsets the gain of the
        // Hadamard transform, so the branches meet at qp 36 instead of 24.
        dcY[i][j] = qp >= 36 ? scaled << (qp / 6 - 6) : (scaled + (1 << (5 - qp / 6))) >> (6 - qp / 6);
      }
    }
    for (int block = 0; block < 16; ++block) {
      const int by = block / 4;
      const int bx = block % 4;
      int d[4][4] = {};
      // The DC has already been scaled above, so it goes in as it is and the loop below starts at
      // 1. Dequantising it again would scale it twice.
      d[0][0] = dcY[by][bx];
      for (int k = 1; k < 16; ++k) {
        const int level = lumaLevels[16 * block + k];
        const int row = scan[k] / 4;
        const int column = scan[k] % 4;
        d[row][column] = DequantAc(level, qp, row, column);
      }
      int r[4][4];
      InverseTransform4x4(d, r);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          recon.At(0, place.x[0] + 4 * bx + x, place.y[0] + place.step * (4 * by + y)) =
              static_cast<uint8_t>(std::clamp(lumaPrediction + r[y][x], 0, 255));
        }
      }
    }

    // Chroma: DC prediction per 4x4 block (8.3.4) and the residual.
    MakeChroma(decision, qp, fieldScan, chroma_);
    for (int comp = 0; comp < 2; ++comp) {
      const int plane = 1 + comp;
      for (int by = 0; by < chromaHeight / 4; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
          // The prediction reads only samples outside the macroblock, so the blocks written
          // earlier in this loop do not affect it.
          const int prediction = DcPrediction(record, recon, place, plane, 4 * bx, 4 * by, 8, chromaHeight);
          for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
              recon.At(plane, place.x[plane] + 4 * bx + x, place.y[plane] + place.step * (4 * by + y)) =
                  static_cast<uint8_t>(
                      std::clamp(prediction + chroma_.residual[comp][4 * by + y][4 * bx + x], 0, 255));
            }
          }
        }
      }
    }
    // Packing comes last, when the decision is complete and the local level arrays it points to
    // are still alive.
    Pack(decision, params, record, store);
  }

  // P_L0_16x16 with reference index 0 and a zero vector: all neighbours have zero vectors too, so the
  // predictor and the mvd are zero and the prediction is the co-located block of the reference. The
  // residual uses the 4x4 or the 8x8 transform.
  void CodeInter(MacroblockDecision& decision, const PackingParams& params, MacroblockInfo& record,
                 const MacroblockPlace& place, const Frame* reference, Frame& recon, int16_t*& store) {
    decision.mbFlags |= MB_INTER;
    const int qp = decision.qp;
    const bool field = (record.mbFlags & MB_FIELD) != 0;
    const uint32_t lumaCbp = random_() % 16;
    // The 8x8 transform is chosen only with some coded luma, because the stream carries the
    // transform flag only then. With the PPS flag off no extra random draw is made.
    const bool transform8x8 = headers_.pps.transform_8x8_mode_flag && lumaCbp && random_() % 2;
    if (transform8x8) decision.mbFlags |= MB_TRANSFORM_8X8;
    int16_t levels[256] = {};
    uint32_t codedMask = 0;
    int residual[16][16] = {};
    const uint8_t* scan4 = field ? h264::kField4x4 : h264::kZigzag4x4;
    const uint8_t* scan8 = field ? h264::kField8x8 : h264::kZigzag8x8;
    for (int q = 0; q < 4; ++q) {
      // Bit q stands for one 8x8 quadrant: q & 1 selects the right half and q >> 1 the lower half.
      // A clear bit leaves its residual zero.
      if (!(lumaCbp & (1u << q))) continue;
      if (transform8x8) {
        int16_t scanLevels[64] = {};
        // At least one draw, and RandomLevel does not return zero, so a quadrant on this path has
        // a nonzero level.
        const int count = 1 + static_cast<int>(random_() % 4);
        for (int i = 0; i < count; ++i)
          scanLevels[random_() % 64] = static_cast<int16_t>(RandomLevel(std::max(1, 128 >> (qp / 6))));
        int d[8][8] = {};
        for (int k = 0; k < 64; ++k) {
          const int row = scan8[k] / 8;
          const int column = scan8[k] % 8;
          // Reconstruction uses the levels in scan order for both entropy coders; only the storage
          // order differs. With CAVLC, scan position 9 goes to part 1, index 2, which is slot 18
          // of the quadrant.
          d[row][column] = Dequant8x8(scanLevels[k], qp, row, column);
          // CAVLC takes the 8x8 block as four interleaved 4x4 parts: part k holds scan positions 4i + k.
          levels[64 * q + (case_.cabac ? k : 16 * (k % 4) + k / 4)] = scanLevels[k];
        }
        // CABAC codes the quadrant as one block of 64 levels and marks just its first 4x4 block,
        // while CAVLC marks each nonempty part. For q = 3 and k = 0 the block is 4 * 2 + 2 = 10,
        // which is bit 5.
        for (int k = 0; k < 4; ++k) {
          const int block = 4 * (2 * (q >> 1) + (k >> 1)) + 2 * (q & 1) + (k & 1);
          const int16_t* part = case_.cabac ? levels + 64 * q : levels + 64 * q + 16 * k;
          const int partSize = case_.cabac ? 64 : 16;
          if ((!case_.cabac || k == 0) &&
              std::any_of(part, part + partSize, [](int16_t v) { return v != 0; })) {
            codedMask |= 1u << (15 - block);
          }
        }
        int r[8][8];
        InverseTransform8x8(d, r);
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) residual[8 * (q >> 1) + y][8 * (q & 1) + x] = r[y][x];
        }
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        const int by = 2 * (q >> 1) + (k >> 1);
        const int bx = 2 * (q & 1) + (k & 1);
        const int block = 4 * by + bx;
        // The count may be 0 for all four blocks, so a quadrant can be flagged as coded without
        // any level. The coded mask then tells the packer which blocks are empty.
        const int count = static_cast<int>(random_() % 4);
        for (int i = 0; i < count; ++i)
          levels[16 * block + random_() % 16] =
              static_cast<int16_t>(RandomLevel(std::max(1, 68 >> (qp / 6))));
        int d[4][4] = {};
        for (int k2 = 0; k2 < 16; ++k2) {
          const int row = scan4[k2] / 4;
          const int column = scan4[k2] % 4;
          d[row][column] = DequantAc(levels[16 * block + k2], qp, row, column);
          // The mask follows the final levels, not the draws, so repeated positions need no
          // special care.
          if (levels[16 * block + k2]) codedMask |= 1u << (15 - block);
        }
        int r[4][4];
        InverseTransform4x4(d, r);
        for (int y = 0; y < 4; ++y) {
          for (int x = 0; x < 4; ++x) residual[4 * by + y][4 * bx + x] = r[y][x];
        }
      }
    }
    decision.luma.levels = levels;
    decision.luma.cbpBits = lumaCbp;
    decision.luma.codedMask = codedMask;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int fx = place.x[0] + x;
        const int fy = place.y[0] + place.step * y;
        // The sum is clamped after the residual is added, as a decoder does; the residual itself
        // keeps its sign and full range.
        recon.At(0, fx, fy) =
            static_cast<uint8_t>(std::clamp(reference->At(0, fx, fy) + residual[y][x], 0, 255));
      }
    }

    // Chroma: the residual on the co-located prediction.
    const int chromaHeight = case_.chromaFormat == 1 ? 8 : 16;
    MakeChroma(decision, qp, field, chroma_);
    for (int comp = 0; comp < 2; ++comp) {
      const int plane = 1 + comp;
      for (int y = 0; y < chromaHeight; ++y) {
        for (int x = 0; x < 8; ++x) {
          const int fx = place.x[plane] + x;
          const int fy = place.y[plane] + place.step * y;
          recon.At(plane, fx, fy) = static_cast<uint8_t>(
              std::clamp(reference->At(plane, fx, fy) + chroma_.residual[comp][y][x], 0, 255));
        }
      }
    }
    Pack(decision, params, record, store);
  }

  // Random chroma levels for the decision and the residual they give: the DC transform of 4:2:0 (2x2) or
  // 4:2:2 (2x4, with QP'c + 3, 8.5.11.2), then each 4x4 block (8.5.12).
  struct ChromaLevels {
    // Indexed by component first. Eight slots fit the 2x4 DC of 4:2:2; 4:2:0 uses the first four.
    int16_t dc[2][8];
    // Eight blocks of 16 levels per component, with slot 0 of each block left at zero because the
    // DC is kept apart.
    int16_t ac[2][128];
    int residual[2][16][8];
  };
  void MakeChroma(MacroblockDecision& decision, int qp, bool fieldScan, ChromaLevels& out) {
    // The target is reused from macroblock to macroblock. Clearing it is needed because the code
    // below writes only the nonzero levels it draws.
    out = {};
    const bool is422 = case_.chromaFormat == 2;
    const int blocks = is422 ? 8 : 4;
    // 0 means no chroma residual, 1 DC only, 2 DC and AC. Both components share the value.
    const uint32_t cbp = random_() % 3;
    const int qpc = ChromaQpFromLumaQp(qp, test::kChromaQpOffset, 0);
    const int qpDc = is422 ? qpc + 3 : qpc;
    const uint8_t* scan = fieldScan ? h264::kField4x4 : h264::kZigzag4x4;
    for (int comp = 0; comp < 2; ++comp) {
      // The DC matrix, 2 columns by 2 or 4 rows; the kernels hand it over column by column.
      int matrix[4][2] = {};
      // Every DC entry may still come out zero, which is why dcNonzero is worked out from the
      // levels instead of from the pattern.
      if (cbp >= 1) {
        for (int row = 0; row < blocks / 2; ++row) {
          for (int column = 0; column < 2; ++column) {
            if (random_() % 2)
              matrix[row][column] = RandomLevel(std::max(1, (is422 ? 27 : 55) >> (qpDc / 6)));
          }
        }
      }
      for (int i = 0; i < blocks; ++i) {
        // In 4:2:2, index 5 is row 1 of the right column; in 4:2:0, index 2 is row 1 of the left
        // column, so the small matrix goes row by row.
        out.dc[comp][i] = static_cast<int16_t>(is422 ? matrix[i % 4][i / 4] : matrix[i / 2][i % 2]);
      }
      if (cbp == 2) {
        for (int block = 0; block < blocks; ++block) {
          if (random_() % 2) {
            out.ac[comp][16 * block + 1 + random_() % 15] =
                static_cast<int16_t>(RandomLevel(std::max(1, 68 >> (qpc / 6))));
          }
          if (std::any_of(out.ac[comp] + 16 * block + 1, out.ac[comp] + 16 * block + 16,
                          [](int16_t v) { return v != 0; })) {
            // Block 0 takes the highest bit in use: bit 3 of four blocks in 4:2:0, bit 7 of eight
            // in 4:2:2.
            decision.chroma.acMask[comp] |= 1u << (blocks - 1 - block);
          }
        }
      }
      // These pointers refer to `out`, which the callers pass as the member chroma_. They stay
      // usable after this function returns, until the next call overwrites the contents.
      decision.chroma.dcLevels[comp] = out.dc[comp];
      decision.chroma.acLevels[comp] = out.ac[comp];
      decision.chroma.dcNonzero[comp] =
          std::any_of(out.dc[comp], out.dc[comp] + 8, [](int16_t v) { return v != 0; });

      int dcValues[4][2] = {};
      for (int row = 0; row < blocks / 2; ++row) {
        for (int column = 0; column < 2; ++column) {
          // The two loops compute one entry of the product row matrix * DC matrix * column matrix
          // directly, without an intermediate result.
          int f = 0;
          for (int r = 0; r < blocks / 2; ++r) {
            // Rows of the 4-point (4:2:2) or 2-point (4:2:0) Hadamard matrix, then the 2-point one.
            static constexpr int kH4[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
            static constexpr int kH2[2][2] = {{1, 1}, {1, -1}};
            const int rowWeight = is422 ? kH4[row][r] : kH2[row][r];
            for (int c = 0; c < 2; ++c) f += rowWeight * matrix[r][c] * kH2[column][c];
          }
          const int scaled = f * LevelScale(qpDc, 0, 0);
          if (is422) {
            dcValues[row][column] =
                qpDc >= 36 ? scaled << (qpDc / 6 - 6) : (scaled + (1 << (5 - qpDc / 6))) >> (6 - qpDc / 6);
          } else {
            // 4:2:0 shifts up first and then drops five bits without rounding. A sum of 1 at QP 24
            // gives (160 << 4) >> 5 = 80, hence a residual of (80 + 32) >> 6 = 1.
            dcValues[row][column] = (scaled << (qpDc / 6)) >> 5;
          }
        }
      }
      for (int block = 0; block < blocks; ++block) {
        const int bx = block % 2;
        const int by = block / 2;
        int d[4][4] = {};
        d[0][0] = dcValues[by][bx];
        for (int k = 1; k < 16; ++k) {
          const int row = scan[k] / 4;
          const int column = scan[k] % 4;
          // AC uses the plain chroma QP; the increase by 3 in 4:2:2 applies to the DC levels
          // alone.
          d[row][column] = DequantAc(out.ac[comp][16 * block + k], qpc, row, column);
        }
        int r[4][4];
        InverseTransform4x4(d, r);
        for (int y = 0; y < 4; ++y) {
          for (int x = 0; x < 4; ++x) out.residual[comp][4 * by + y][4 * bx + x] = r[y][x];
        }
      }
    }
    // Yields 0, 16 or 32, above the four luma bits of the coded block pattern.
    decision.chroma.cbpBits = cbp << 4;
  }

  static void Hadamard4x4(const int c[4][4], int f[4][4]) {
    int t[4][4];
    for (int i = 0; i < 4; ++i) {
      // Rows and then columns, with sums and differences only, so nothing is rounded. The outputs
      // have the sign patterns ++++, ++--, +--+ and +-+-, the order of kH4 in MakeChroma.
      const int a = c[i][0] + c[i][1], b = c[i][0] - c[i][1], e = c[i][2] + c[i][3], g = c[i][2] - c[i][3];
      t[i][0] = a + e;
      t[i][1] = a - e;
      t[i][2] = b - g;
      t[i][3] = b + g;
    }
    for (int j = 0; j < 4; ++j) {
      const int a = t[0][j] + t[1][j], b = t[0][j] - t[1][j], e = t[2][j] + t[3][j], g = t[2][j] - t[3][j];
      f[0][j] = a + e;
      f[1][j] = a - e;
      f[2][j] = b - g;
      f[3][j] = b + g;
    }
  }

  int RandomLevel(int cap) {
    // The cap must be at least 1, or the modulo would divide by zero. One draw in four covers 1 to
    // cap and the others 1 to at most 3, so small levels dominate. The result is nonzero.
    const int magnitude = random_() % 4 == 0
                              ? 1 + static_cast<int>(random_() % static_cast<uint32_t>(cap))
                              : 1 + static_cast<int>(random_() % static_cast<uint32_t>(std::min(cap, 3)));
    return random_() & 1 ? magnitude : -magnitude;
  }

  // DC prediction of a block at (bx, by) of a plane (8.3.3.3 for 16x16 luma, 8.3.4.1-3 for chroma
  // blocks). In MBAFF frames and field pictures the neighbouring samples lie one line step away.
  int DcPrediction(const MacroblockInfo& record, const Frame& recon, const MacroblockPlace& place, int plane,
                   int bx, int by, int width, int height) const {
    const bool left = record.leftAvailable != 0;
    const bool top = record.upperAvailable != 0;
    // Luma averages over the full 16 sample edge, chroma over the 4 samples next to the block
    // being predicted.
    const int size = plane == 0 ? 16 : 4;
    int sumTop = 0;
    int sumLeft = 0;
    if (top) {
      for (int x = 0; x < size; ++x)
        sumTop += recon.At(plane, place.x[plane] + bx + x, place.y[plane] - place.step);
    }
    if (left) {
      for (int y = 0; y < size; ++y) {
        sumLeft += recon.At(plane, place.x[plane] - 1, place.y[plane] + place.step * (by + y));
      }
    }
    (void)width;
    (void)height;
    if (plane == 0) {
      // With both edges 32 samples are averaged, hence the shift by 5; one edge has 16. Without
      // neighbours the mid value 128 stands in.
      if (top && left) return (sumTop + sumLeft + 16) >> 5;
      if (left) return (sumLeft + 8) >> 4;
      if (top) return (sumTop + 8) >> 4;
      return 128;
    }
    // Of the chroma blocks, the top left one and those in the right column below the first row
    // average both edges. The others prefer a single edge: the block at (4, 0) uses only the four
    // samples above it if they are available.
    const bool useBoth = (bx == 0 && by == 0) || (bx > 0 && by > 0);
    if (useBoth) {
      if (top && left) return (sumTop + sumLeft + 4) >> 3;
      if (left) return (sumLeft + 2) >> 2;
      if (top) return (sumTop + 2) >> 2;
      return 128;
    }
    if (bx > 0) {  // top row, right block: the upper samples first
      if (top) return (sumTop + 2) >> 2;
      if (left) return (sumLeft + 2) >> 2;
      return 128;
    }
    if (left) return (sumLeft + 2) >> 2;  // left column below the first block
    if (top) return (sumTop + 2) >> 2;
    return 128;
  }

  void Pack(const MacroblockDecision& decision, const PackingParams& params, MacroblockInfo& record,
            int16_t*& store) {
    // The record is filled first and then handed to the coefficient packer. The returned pointer
    // is where the next macroblock of the slice continues.
    PackMacroblockInfo(decision, params, record, nullptr);
    store = PackMacroblockCoefficients(decision, params, record, store);
  }

  void WriteSlice(BitWriter* writer, uint32_t sliceType, int sliceQp, const int16_t* store, int firstMb,
                  int endMb, bool field, bool mbaff, std::vector<double>* cabacRatios) {
    SliceStatistics statistics;
    CabacEngine engine;
    CabacContextArray contexts;
    EntropyWriterContext context;
    StartEntropyWriterContext(context, &headers_.sps, &headers_.pps, sliceType, sliceQp, case_.widthMbs,
                              field);
    context.bitWriter = writer;
    context.cabacEngine = &engine;
    context.statistics = &statistics;
    context.coefficientReader = store;
    // Taken after the slice header has been written, so the overhead check at the end covers the
    // slice data alone.
    const int64_t startBits = BitWriterBitsWritten(writer);
    StartSliceData(context, contexts, sliceQp);
    // The estimator runs on its own copy of the contexts, which adapt exactly as the writer's do.
    CabacContextArray estimationContexts = contexts;
    uint64_t estimatedCost = 0;
    uint64_t writtenBits = 0;
    for (int address = firstMb; address < endMb; ++address) {
      const MacroblockInfo& record = records_[static_cast<size_t>(address)];
      context.currentRecord = &record;
      context.lastMbInSlice = address == endMb - 1;
      // A field macroblock in an MBAFF frame sees the one reference frame as two fields, so it has
      // two active references. In frame macroblocks and field pictures there is one.
      context.numRefActive[0] = mbaff && (record.mbFlags & MB_FIELD) ? 2 : 1;
      context.numRefActive[1] = 0;
      // The copy is made anew for each macroblock, after the fields above are set and before the
      // writer runs, so that both start from the same reader position and previous QP. With CABAC
      // the twin needs separate contexts, or estimating would disturb the writer's adaptation.
      EntropyWriterContext twin = context;
      if (case_.cabac) {
        twin.headerContexts = estimationContexts.Header();
        twin.residualContexts = estimationContexts.Residual();
        estimatedCost += EstimateMacroblockCostCabac(twin);
        writtenBits += WriteMacroblockCabac(context);
      } else {
        const int32_t counted = CountMacroblockBitsCavlc(twin);
        const int64_t before = BitWriterBitsWritten(writer);
        const uint32_t bits = WriteMacroblockCavlc(context);
        // The returned count must match the growth of the bit writer, since it is compared with
        // the counter's prediction next.
        EXPECT_EQ(static_cast<int64_t>(bits), BitWriterBitsWritten(writer) - before);
        if (record.mbFlags & MB_PCM) {
          // The counter leaves out the pcm_alignment_zero_bits, which end on a byte boundary.
          EXPECT_EQ((before + bits) % 8, 0) << "address " << address;
          EXPECT_GE(static_cast<int32_t>(bits) - counted, 0) << "address " << address;
          EXPECT_LE(static_cast<int32_t>(bits) - counted, 7) << "address " << address;
        } else {
          EXPECT_EQ(counted, static_cast<int32_t>(bits)) << "address " << address;
        }
      }
      // Estimator or counter and writer must consume the same levels and leave the same QP; a
      // drift here would corrupt the comparison for later macroblocks.
      EXPECT_EQ(twin.coefficientReader, context.coefficientReader);
      EXPECT_EQ(twin.qpPrev, context.qpPrev);
      // Set only after the macroblock is written, so the first one of a slice sees the state from
      // the slice start and not a record of the other slice. The pointer stays valid because
      // records_ is not resized while writing.
      context.previousRecord = &record;
      context.previousValid = 1;
    }
    FinishSliceData(context);
    if (case_.cabac) {
      // Every bit of the slice data but the final end_of_slice_flag and its flush belongs to a macroblock.
      EXPECT_LE(BitWriterBitsWritten(writer) - startBits - static_cast<int64_t>(writtenBits), 16);
      // Added up over both slices; Code resets the totals at the start of each picture.
      estimatedCost_ += estimatedCost;
      writtenBits_ += writtenBits;
    }
  }

  uint32_t sliceType_ = kSliceI;
  ChromaLevels chroma_;
  uint64_t estimatedCost_ = 0;  // of the picture, in 1/65536 bit
  uint64_t writtenBits_ = 0;    // of the picture's macroblocks
  const StreamCase& case_;
  test::StreamHeaders& headers_;
  std::mt19937& random_;
  std::vector<MacroblockInfo> records_;
};

// Sizes are in macroblocks. The height is even for field pictures and MBAFF frames, because Code
// halves the rows for a field and pairs two rows in MBAFF. Each case has its own seed.
const StreamCase kStreamCases[] = {
    {"cavlc_420_progressive", 0, 1, Structure::kProgressive, 5, 4, 11},
    {"cabac_420_progressive", 1, 1, Structure::kProgressive, 5, 4, 12},
    {"cavlc_422_progressive", 0, 2, Structure::kProgressive, 4, 3, 13},
    {"cabac_422_progressive", 1, 2, Structure::kProgressive, 4, 3, 14},
    {"cavlc_420_fields", 0, 1, Structure::kFieldPictures, 4, 4, 15},
    {"cabac_420_fields", 1, 1, Structure::kFieldPictures, 4, 4, 16},
    {"cavlc_420_mbaff", 0, 1, Structure::kMbaff, 4, 6, 17},
    {"cabac_420_mbaff", 1, 1, Structure::kMbaff, 4, 6, 18},
    {"cavlc_422_mbaff", 0, 2, Structure::kMbaff, 3, 4, 19},
    {"cabac_422_mbaff", 1, 2, Structure::kMbaff, 3, 4, 20},
};

TEST(EntropyStreams, DecodeToTheReconstructionInAnIndependentDecoder) {
  if (!test::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const StreamCase& streamCase : kStreamCases) {
    for (int transform8x8 = 0; transform8x8 < 2; ++transform8x8) {
      SCOPED_TRACE(std::string(streamCase.name) + (transform8x8 ? " 8x8" : " 4x4"));
      // Adding 100 for the 8x8 run keeps its seeds, 111 to 120, apart from the 4x4 seeds, 11 to
      // 20.
      std::mt19937 random(streamCase.seed + 100u * static_cast<uint32_t>(transform8x8));
      test::StreamHeaders headers(streamCase);
      // Must be set before the parameter sets are written. CodeInter reads the same flag, so the
      // stream and the macroblocks agree on whether the 8x8 transform may occur.
      headers.pps.transform_8x8_mode_flag = static_cast<uint32_t>(transform8x8);
      BitWriter output;
      BitWriterOpen(&output, 1 << 20, nullptr, nullptr);
      headers.WriteParameterSets(&output);
      const int width = 16 * streamCase.widthMbs;
      const int height = 16 * streamCase.heightMbs;
      constexpr int kFrames = 4;
      // Sized once up front, so that the reference pointers into the vector stay valid while later
      // frames are built.
      std::vector<Frame> frames(kFrames);
      std::vector<double> cabacRatios;
      PictureCoder coder(streamCase, headers, random);
      for (int n = 0; n < kFrames; ++n) {
        frames[n].Allocate(width, height, streamCase.chromaFormat);
        const uint32_t sliceType = n == 0 ? kSliceI : kSliceP;
        // P pictures predict from the test's own reconstruction of the frame before, so an error
        // in one frame can carry on into the following ones.
        const Frame* reference = n == 0 ? nullptr : &frames[n - 1];
        if (streamCase.structure == Structure::kFieldPictures) {
          coder.Code(sliceType, 0, n == 0, n, 4 * n, reference, frames[n], &output, &cabacRatios);
          coder.Code(sliceType, 1, false, n, 4 * n + 1, reference, frames[n], &output, &cabacRatios);
        } else {
          coder.Code(sliceType, 0, n == 0, n, 4 * n, reference, frames[n], &output, &cabacRatios);
        }
      }
      ASSERT_FALSE(BitWriterFailed(&output));
      // The bytes are copied out while the writer still holds its buffer, and only after the check
      // that no write failed.
      const std::vector<uint8_t> stream(output.bufferStart, output.bufferStart + BitWriterBytes(&output));
      BitWriterClose(&output, nullptr);

      std::string message;
      const std::vector<uint8_t> decoded = test::DecodeWithFfmpeg(stream, streamCase.chromaFormat, message);
      ASSERT_TRUE(message.empty()) << message;
      const size_t frameBytes = frames[0].Bytes();
      // Checked before comparing, since std::mismatch takes its length from the expected plane and
      // would read past a shorter decoded buffer.
      ASSERT_EQ(decoded.size(), frameBytes * kFrames);
      for (int n = 0; n < kFrames; ++n) {
        // The decoder output is read as whole frames in sequence, each with its luma plane
        // followed by the two chroma planes.
        size_t offset = frameBytes * static_cast<size_t>(n);
        for (int c = 0; c < 3; ++c) {
          const std::vector<uint8_t>& expected = frames[n].planes[c];
          const auto mismatch = std::mismatch(expected.begin(), expected.end(),
                                              decoded.begin() + static_cast<ptrdiff_t>(offset));
          if (mismatch.first != expected.end()) {
            const size_t index = static_cast<size_t>(mismatch.first - expected.begin());
            const int planeWidth = c ? frames[n].chromaWidth : frames[n].width;
            FAIL() << "frame " << n << " plane " << c << " differs at (" << index % planeWidth << ", "
                   << index / planeWidth << "): expected " << int{*mismatch.first} << ", decoded "
                   << int{*mismatch.second};
          }
          offset += expected.size();
        }
      }
      // The CABAC estimate of each picture lies within 2% of the bits its macroblocks took.
      for (double ratio : cabacRatios) EXPECT_NEAR(ratio, 1.0, 0.02);
      // Prints the measured ratios when the variable is set; for CAVLC cases the list is empty and
      // nothing appears.
      if (getenv("TV_VERBOSE")) {
        for (double ratio : cabacRatios)
          fprintf(stderr, "%s estimate/written %.4f\n", streamCase.name, ratio);
      }
    }
  }
}

}  // namespace
}  // namespace tvh
