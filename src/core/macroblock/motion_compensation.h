// Inter prediction samples of a macroblock from its motion (H.264 clause 8.4.2): the luma of one
// partition from one reference, the whole luma of a skip or direct macroblock from both lists, and
// the chroma of a decided candidate in 4:2:0, 4:2:2 and 4:4:4. Interpolation, averaging and
// weighting are the instance's dispatcher kernels; this code picks kernels, positions, block sizes
// and weights as a decoder does, so the reconstruction matches.
#pragma once

#include <cstdint>

#include "dispatch/dispatcher.h"
#include "model/macroblock_info.h"
#include "model/picture_job.h"
#include "model/picture_record.h"

namespace tvh {

// What compensation reads of the macroblock being coded.
struct MotionCompensationContext {
  int32_t lumaX = 0;      // luma position of the macroblock in the addressed plane
  int32_t lumaRow = 0;    // frame rows, or field rows for a field macroblock
  int32_t fieldFlag = 0;  // field macroblock: every reference plane with its stride doubled
  int32_t mbaffFrame = 0;
  uint32_t mbFlags = 0;     // MB_FIELD of the macroblock
  int32_t fieldParity = 0;  // 2 for a bottom field picture or bottom field macroblock, else 0
  int32_t lumaStride = 0;   // frame strides, in samples
  int32_t chromaStride = 0;
  // Per list the reference pictures by refIdx: the planes of the picture (or field) the macroblock
  // addresses, and whether it is a bottom field.
  const PictureRecord* const* refLists[2] = {};
  // Explicit weights per list; null when the slice has none. Unweighted entries hold 32 and 0 (luma),
  // 1 and 0 (chroma).
  const PredictionWeights* weights[2] = {};
  const CSIMDDispatcher* dispatcher8 = nullptr;
  const CSIMDDispatcher_16bit* dispatcher16 = nullptr;
};

// True when every list has one reference and, where used, one vector for all four quadrants (two
// quadrants that leave a list unused agree in that list).
bool UniformMotion(const MotionRecord (&motion)[2][4]);

// Luma of the block whose top-left 8x8 quadrant is (x8, y8), 8 wide (16 when wide is 2) and 8 x h8
// rows, from reference motion.refIdx of `list`; unweighted into dst (stride 16) at row 8 y8, column 8 x8.
void MotionCompensatePartition(const MotionCompensationContext& c, uint8_t* dst, const MotionRecord& motion,
                               int32_t list, int32_t x8, int32_t y8, int32_t wide, int32_t h8);
void MotionCompensatePartitionHigh(const MotionCompensationContext& c, uint16_t* dst,
                                   const MotionRecord& motion, int32_t list, int32_t x8, int32_t y8,
                                   int32_t wide, int32_t h8);

// The whole luma of a skip or direct macroblock from `motion` into dst[0]; dst[1] receives the second
// list's samples before they are combined.
void MotionCompensateBi(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                        uint8_t* dst[2]);
void MotionCompensateBiHigh(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                            uint16_t* dst[2]);

// Chroma of a candidate: `chroma`[list slot][0 Cb, 1 Cr] are blocks of the chroma macroblock size with a
// row stride of their width (8, or 16 for 4:4:4); the first list used goes to slot 0, which holds the
// final prediction afterwards. quadrantBlocks compensates a candidate whose quadrants differ per 8x8.
void MotionCompensateChroma420(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                               int32_t partitionMode, int32_t quadrantBlocks, uint8_t* chroma[2][2]);
void MotionCompensateChroma422(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                               int32_t partitionMode, int32_t quadrantBlocks, uint8_t* chroma[2][2]);
void MotionCompensateChroma444(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                               int32_t partitionMode, int32_t quadrantBlocks, uint8_t* chroma[2][2]);
void MotionCompensateChroma420High(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                                   int32_t partitionMode, int32_t quadrantBlocks, uint16_t* chroma[2][2]);
void MotionCompensateChroma422High(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                                   int32_t partitionMode, int32_t quadrantBlocks, uint16_t* chroma[2][2]);
void MotionCompensateChroma444High(const MotionCompensationContext& c, const MotionRecord (&motion)[2][4],
                                   int32_t partitionMode, int32_t quadrantBlocks, uint16_t* chroma[2][2]);

// The 4:2:0 (chromaFormat 1) or 4:2:2 (2) chroma of one partition, w8 x h8 quadrants at quadrant (x8, y8)
// (16x16, 16x8, 8x16 or 8x8), with motion m0 in list 0 and m1 in list 1, into blocks laid out as above:
// only the partition's samples are written, equal to those of the whole candidate's compensation.
void MotionCompensateChromaPartition(const MotionCompensationContext& c, int32_t chromaFormat,
                                     const MotionRecord& m0, const MotionRecord& m1, int32_t x8, int32_t y8,
                                     int32_t w8, int32_t h8, uint8_t* chroma[2][2]);
void MotionCompensateChromaPartition(const MotionCompensationContext& c, int32_t chromaFormat,
                                     const MotionRecord& m0, const MotionRecord& m1, int32_t x8, int32_t y8,
                                     int32_t w8, int32_t h8, uint16_t* chroma[2][2]);

}  // namespace tvh
