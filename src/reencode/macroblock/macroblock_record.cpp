#include "reencode/macroblock/macroblock_record.h"

#include <algorithm>
#include <cstring>

#include "h264/scaling_tables.h"

namespace tvh::reencode {

namespace {

// QPc of Table 8-15 for qPI 30 to 51.
constexpr uint8_t kChromaQpHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                       36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// The result can be negative at higher bit depths until the caller adds qpBdOffsetC. For qpY 40
// and offset 2, qPI 42 selects entry 12, which is 37.
int ChromaQp(int qpY, int offset, int qpBdOffsetC) {
  const int qpi = std::clamp(qpY + offset, -qpBdOffsetC, 51);
  return qpi < 30 ? qpi : kChromaQpHigh[qpi - 30];
}

// normAdjust4x4 of clause 8.5.9 at raster position k.
int NormAdjust4x4(int m, int k) {
  const int i = k >> 2, j = k & 3;
  if ((i & 1) == 0 && (j & 1) == 0) return h264::kNormAdjust4x4[m][0];
  if ((i & 1) == 1 && (j & 1) == 1) return h264::kNormAdjust4x4[m][1];
  return h264::kNormAdjust4x4[m][2];
}

// A qP′ of 28 uses row 4 of the factors and a left shift of 4.
void Fill4x4(const uint8_t* weights, int qpPrime, uint32_t* out) {
  for (int k = 0; k < 16; ++k)
    out[k] = static_cast<uint32_t>(weights[k] * NormAdjust4x4(qpPrime % 6, k)) << (qpPrime / 6);
}

}  // namespace

void InitCodingContext(MacroblockCodingContext* c) {
  MacroblockRecord& u = c->unavailableImage;
  std::memset(&u, 0, sizeof(u));
  u.cbp = 15;
  u.sliceNum = 255;
  for (int k = 0; k < 16; ++k) u.intraPredModes[k] = -1;
  for (auto& motion : u.motion) {
    for (auto& ref : motion.refs) ref = {kRefUnavailable, kNoRefPicId};
  }
  // The clearing above also nulled the motion pointers, so binding must follow it. These pointers
  // lead into the context itself, so a bytewise copy would still refer to the original.
  BindMotion(&u);
  c->unavailable = &u;
  for (auto& s : c->substitute) {
    std::memset(&s, 0, sizeof(s));
    BindMotion(&s);
  }
  c->nbLeft = c->nbTop = c->nbTopRight = c->nbTopLeft = &u;
}

void BuildScaleTables(const uint8_t weights[][64], int chromaQpIndexOffset, int secondChromaQpIndexOffset,
                      int bitDepthLuma, int bitDepthChroma, ScaleTables* tables) {
  const int qpBdOffsetY = 6 * (bitDepthLuma - 8), qpBdOffsetC = 6 * (bitDepthChroma - 8);
  for (int half = 0; half < 2; ++half) {
    const uint8_t* luma = weights[3 * half];
    const uint8_t* cb = weights[3 * half + 1];
    const uint8_t* cr = weights[3 * half + 2];
    const uint8_t* luma8x8 = weights[6 + half];
    for (int qp = 0; qp < 52; ++qp) {
      ScaleEntry& e = tables->half[half][qp];
      // Tables are indexed by QP without the bit-depth offset; at 10 bits, QP 26 is computed as
      // qP′ 38.
      const int qpY = qp + qpBdOffsetY;
      const int qpCb = ChromaQp(qp, chromaQpIndexOffset, qpBdOffsetC) + qpBdOffsetC;
      const int qpCr = ChromaQp(qp, secondChromaQpIndexOffset, qpBdOffsetC) + qpBdOffsetC;
      Fill4x4(luma, qpY, e.luma4x4);
      Fill4x4(cb, qpCb, e.cb4x4);
      Fill4x4(cr, qpCr, e.cr4x4);
      for (int k = 0; k < 64; ++k) {
        // The 8x8 factors repeat every four rows and columns.
        const int i = k >> 3, j = k & 7;
        e.scale8x8[k] = static_cast<uint32_t>(luma8x8[k] * h264::kNormAdjust8x8[qpY % 6][i & 3][j & 3])
                        << (qpY / 6);
      }
      e.qpPrime[0] = static_cast<uint8_t>(qpY);
      e.qpPrime[1] = static_cast<uint8_t>(qpCb);
      e.qpPrime[2] = static_cast<uint8_t>(qpCr);
      e.dcWeight[0] = luma[0];
      e.dcWeight[1] = cb[0];
      e.dcWeight[2] = cr[0];
    }
  }
}

}  // namespace tvh::reencode
