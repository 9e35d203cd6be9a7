// The engine's in-loop deblocking filter (H.264 clause 8.7) for frames and field pictures: a first pass
// derives every decision of a macroblock (bS of each 4-sample luma segment, the edges to filter, the
// alpha/tC0 row and beta of each edge and plane) into an edge record; a second pass filters the samples
// of one sample set from these records only. MBAFF frames have their own derivation and drivers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

// Tables indexed with an offset of 16 (index −16 to 67), the clamps of the standard built in.
extern const std::array<uint8_t, 84> DeblockBetaTable;
extern const std::array<std::array<uint8_t, 4>, 84> DeblockAlphaTc0Table;  // α′, tC0′ for bS 1, 2, 3

// Edge-mask bits.
enum DeblockEdgeBits : uint16_t {
  kEdgeLeft = 1,
  kEdgeInnerVertical = 0xe,  // x = 4, 8, 12
  kEdgeTop = 0x10,
  kEdgeInnerHorizontal = 0xe0,  // y = 4, 8, 12
  kEdgeTransform8x8 = 0x1000,
};

// Parameter rows and betas: per plane (luma, Cb, Cr) the left, top and inner edges, then the second left
// and second top edges of MBAFF frames.
enum DeblockParamSlot { kParamLeft = 0, kParamTop = 1, kParamInner = 2 };
inline constexpr int kParamsPerPlane = 5;

struct DeblockEdgeRecord {
  // bS: left edge (4 segments), inner vertical edges x = 4, 8, 12, top edge, inner horizontal y = 4, 8, 12.
  uint8_t strength[32];
  uint8_t mbaffLeft[16];
  const uint8_t* rows[15];
  uint8_t beta[15];
  uint8_t mbaffFlags;
  uint16_t edgeMask;
};

// Fills one edge record per macroblock in raster order. `chromaQpOffsets`: chroma_qp_index_offset and
// second_chroma_qp_index_offset; `qpBdOffsetC`: QpBdOffsetC, the depth to which QPc goes below 0. I_PCM
// records get QP 0.
void DeblockStrengthsFrame(int widthMbs, int heightMbs, int fieldPicture, int intraEdges,
                           MacroblockRecord* records, const int8_t chromaQpOffsets[2], int qpBdOffsetC,
                           DeblockEdgeRecord* edges);

// MBAFF frames (records in pairs, `heightMbs` the frame's height): the left edge gets a bS per luma row in
// `mbaffLeft` (the left pair may have the other field decoding flag), a frame macroblock under a field pair
// a second top edge in the first four strengths, with the parameters of the second left and top slots.
void DeblockStrengthsMbaff(int widthMbs, int heightMbs, int intraEdges, MacroblockRecord* records,
                           const int8_t chromaQpOffsets[2], int qpBdOffsetC, DeblockEdgeRecord* edges);

// What an edge filter needs: α and β scaled to the bit depth, the alpha/tC0 row, shift and largest value.
struct DeblockEdgeParams {
  int alpha, beta;
  const uint8_t* row;
  int shift, max;
};
// Filters `lines` lines of one edge, line k with bS strengths[k / linesPerStrength]; the lines lie
// `lineStep` samples apart and cross the edge in steps of `across`; `at` points at q0 of the first line.
using DeblockEdgeFilter = void (*)(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across,
                                   const uint8_t* strengths, int lines, int linesPerStrength,
                                   const DeblockEdgeParams& params);
struct DeblockEdgeFilters {
  DeblockEdgeFilter luma, chroma;
};
// The SSE2 edge filters, equal to the reference filters for every sample depth: eight lines at a time in
// 16-bit lanes up to 12 bits, four lines in 32-bit lanes above.
void DeblockLumaEdge_sse2(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths,
                          int lines, int linesPerStrength, const DeblockEdgeParams& params);
void DeblockChromaEdge_sse2(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths,
                            int lines, int linesPerStrength, const DeblockEdgeParams& params);

// The edge kernels of the SSE2 wrappers, on samples of up to 13 bits: `pixel` is q0 of the first line, the
// stride counts bytes. Segment kernels: 4 luma or 2 chroma lines with alpha, beta, tc0 (scaled to the depth)
// and the largest sample value; whole-edge kernels: 8 chroma lines, with the bS of each two-line segment
// (0 to 3), the alpha/tC0 row, the unscaled beta and the shift, or scaled alpha and beta where every line
// has bS 4.
void DeblockLumaVerEdgeStrong16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta);
void DeblockLumaVerEdge16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                               int32_t max);
void DeblockLumaHorEdgeStrong16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta);
void DeblockLumaHorEdge16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                               int32_t max);
void DeblockChromaVerEdgeStrong16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta);
void DeblockChromaVerEdge16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                 int32_t max);
void DeblockChromaHorEdgeStrong16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta);
void DeblockChromaHorEdge16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                 int32_t max);
void DeblockChromaVerEdgeWhole16_sse2(const uint8_t* bS, const uint8_t* row, int32_t beta, uint16_t* pixel,
                                      int32_t stride, int32_t shift);
void DeblockChromaVerEdgeWholeStrong16_sse2(int32_t alpha, int32_t beta, uint16_t* pixel, int32_t stride);
void DeblockChromaHorEdgeWhole16_sse2(const uint8_t* bS, const uint8_t* row, int32_t beta, uint16_t* pixel,
                                      int32_t stride, int32_t shift);
void DeblockChromaHorEdgeWholeStrong16_sse2(int32_t alpha, int32_t beta, uint16_t* pixel, int32_t stride);

// The reference edge filters (the formulas in 32-bit integers), line by line.
void DeblockLumaEdges_c(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths,
                        int lines, int linesPerStrength, const DeblockEdgeParams& params);
void DeblockChromaEdges_c(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths,
                          int lines, int linesPerStrength, const DeblockEdgeParams& params);

// The SSE2 wrappers as the drivers take them.
extern const DeblockEdgeFilters DeblockEdgeWrappers_sse2;

// The traversal of the drivers with a set of edge filters.
void DeblockLumaPicture(const DeblockEdgeFilters& filters, int widthMbs, int heightMbs,
                        const DeblockEdgeRecord* edges, const PlaneRecord* plane, int sampleSet, int shift);
template <bool kIs422>
void DeblockChromaPicture(const DeblockEdgeFilters& filters, int widthMbs, int heightMbs,
                          const DeblockEdgeRecord* edges, const PlaneRecord* plane, int sampleSet, int shift);

// Drivers over one sample set (0 A, 1 B) of a picture; `shift` = bit depth − 8.
using DeblockDriver = void (*)(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                               const PlaneRecord* plane, int sampleSet, int shift);
void DeblockLumaMb_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges, const PlaneRecord* plane,
                     int sampleSet, int shift);
void DeblockChromaMb420_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                          const PlaneRecord* plane, int sampleSet, int shift);
void DeblockChromaMb422_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                          const PlaneRecord* plane, int sampleSet, int shift);
void DeblockLumaMb_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges, const PlaneRecord* plane,
                        int sampleSet, int shift);
void DeblockChromaMb420_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                             const PlaneRecord* plane, int sampleSet, int shift);

// MBAFF drivers over the reference edge filters and over the SSE2 wrappers (a left edge beside a pair of the
// other kind goes line by line through the reference filters in both).
void DeblockLumaMbField_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                             const PlaneRecord* plane, int sampleSet, int shift);
void DeblockChromaMbField420_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                                  const PlaneRecord* plane, int sampleSet, int shift);
void DeblockLumaMbField_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                          const PlaneRecord* plane, int sampleSet, int shift);
void DeblockChromaMbField420_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                               const PlaneRecord* plane, int sampleSet, int shift);
void DeblockChromaMbField422_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                               const PlaneRecord* plane, int sampleSet, int shift);

// The drivers in force: luma and chroma of frames and field pictures, and of MBAFF frames. 4:2:2 pictures
// take the reference chroma driver whatever the set.
struct DeblockDriverTable {
  DeblockDriver luma, lumaMbaff, chroma, chromaMbaff;
};
void FillDeblockDriverTable(DeblockDriverTable* table, uint32_t simd, int chromaFormat);

}  // namespace tvh::reencode
