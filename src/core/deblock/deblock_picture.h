// What the deblocking of one picture reads: the picture's macroblock records, its slices with their
// planes and reference identities, and the kernels of the encoder instance.
//
// Deblocking runs beside the writing of the same picture. It reads the macroblock records as const
// and keeps everything it derives (strengths, QP averages, reference identities) in records of its
// own, one `DeblockMbEdges` per macroblock, so the writers and the deblocking never share a word.
#pragma once

#include <cstdint>

#include "core/deblock/edge_kernels.h"
#include "model/macroblock_info.h"

namespace tvh::deblock {

// The planes and filter values of one slice (clause 8.7.2.2). Plane origins are sample (0, 0) of the
// frame, or of the field for a field picture; strides count samples of the frame. The records' sample
// positions count frame lines from these origins, so a field picture's macroblock row r starts at line
// 32 r (16 r for 4:2:0 chroma) and its macroblocks are filtered with the stride doubled. Only the pointers
// of the picture's sample width are set: 8-bit when both bit depths are 8, else 16-bit.
struct DeblockContext {
  uint8_t* lumaPlane = nullptr;
  uint8_t* cbPlane = nullptr;
  uint8_t* crPlane = nullptr;
  uint16_t* lumaPlaneHigh = nullptr;
  uint16_t* cbPlaneHigh = nullptr;
  uint16_t* crPlaneHigh = nullptr;
  int32_t lumaStride = 0;
  int32_t chromaStride = 0;
  int32_t filterOffsetA = 0;  // 2 x slice_alpha_c0_offset_div2
  int32_t filterOffsetB = 0;  // 2 x slice_beta_offset_div2
  int32_t sliceType = 0;      // 0 P, 1 B, 2 I
  const DeblockKernels* kernels = nullptr;
};

inline constexpr int kMaxRefListEntries = 32;

// One slice of the picture. Slices are consecutive runs of macroblocks (pairs in MBAFF frames) in
// raster order.
struct DeblockSlice {
  DeblockContext context;
  int32_t firstMb = 0;  // address of the first macroblock (MBAFF: 2 x the first pair's address)
  int32_t mbCount = 0;  // macroblocks of the slice (MBAFF: 2 x its pairs)
  int32_t disableDeblockingFilterIdc = 0;
  int32_t chromaQpIndexOffset = 0;
  int32_t secondChromaQpIndexOffset = 0;
  // Identity of the picture at each position of each reference list, by list set (the record's
  // `structure`: 0 frame lists, 1 field lists of a field picture or of a top field macroblock, 2 those
  // of a bottom field macroblock) and list. Non-zero, equal in both lists for one picture, and
  // different for the two fields of a frame.
  uint32_t refPicIds[3][2][kMaxRefListEntries] = {};
};

struct DeblockPictureDesc {
  const MacroblockInfo* mbs = nullptr;  // in macroblock address order
  int32_t widthMbs = 0;                 // PicWidthInMbs
  int32_t heightMbs = 0;                // macroblock rows of the picture (of the field for a field picture)
  bool mbaff = false;
  int32_t chromaFormatIdc = 1;  // 0 monochrome (luma only), 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t bitDepthLuma = 8;
  int32_t bitDepthChroma = 8;
  const DeblockSlice* slices = nullptr;
  int32_t sliceCount = 0;
};

// What deblocking derives for one macroblock. Strengths are 0 to 4 in groups of four per edge.
// The motion of an 8x8 quadrant as the strength tests compare it: the pictures of both lists (0 where a
// list is unused, with a zero vector) and the vectors. Equal motion is equal bits.
struct DeblockQuadrantMotion {
  uint32_t ref[2];
  int16_t mvX[2];
  int16_t mvY[2];
};

struct DeblockMbEdges {
  uint8_t bsInner[6][4];   // V1, V2, V3 (x = 4, 8, 12), H1, H2, H3 (y = 4, 8, 12); entry k: lines 4k..4k+3
  uint8_t bsLeft[16];      // entries 0-3 per 4 rows; in MBAFF frames 0-15, one per row
  uint8_t bsTop[4];        // per 4 columns
  uint8_t bsTopSecond[4];  // MBAFF frame macroblock under a field pair: the bottom-field pass
  // Bit y: row y of the left edge faces the left pair's bottom macroblock where the two macroblocks
  // of the left pair face different rows (MBAFF frames); such rows take QP average 1.
  uint16_t leftFacing;
  uint8_t leftMixed;   // the left pair is coded frame/field differently from this macroblock
  uint8_t filterFlag;  // non-zero when any strength is
  // QP averages (qPp + qPq + 1) >> 1 per facing macroblock and component (luma, Cb, Cr). Index 1 is the
  // second facing macroblock: the left pair's bottom one for rows marked in `leftFacing`, the upper
  // pair's bottom field macroblock for the second pass of the top edge.
  int8_t qpAvgLeft[2][3];
  int8_t qpAvgTop[2][3];
  // The macroblock's own QPs as the filter sees them (I_PCM: QP_Y 0 and its chroma QPs).
  int8_t qp[3];
  // The motion of the quadrants of an inter macroblock, each list with the identity of the picture it
  // refers to (0 and a zero vector for an unused list); left as it was for an intra one, which no
  // strength test reads.
  DeblockQuadrantMotion motion[4];
};

}  // namespace tvh::deblock
