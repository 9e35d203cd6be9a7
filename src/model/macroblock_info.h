// The per-macroblock record of a coded picture.
//
// One `MacroblockInfo` per macroblock, one array per picture in macroblock address order. In MBAFF
// frames the two macroblocks of a pair are adjacent records (bottom = top + 1), so the left pair's top
// record lies 2 records before the current pair's top record and the upper pair's top record
// 2 x PicWidthInMbs records before it.
//
// Who writes what, and when:
//   - StartMacroblock (coding pass): `mbAddress`, the field, availability and slice bits of `mbFlags`,
//     `leftRecord`/`upperRecord` with their flags, `structure` and the sample positions.
//   - The packers (coding pass, core/entropy/macroblock_packing.h): every entropy field. Candidate
//     packing during mode decision rewrites the record; the decided packing leaves the final values.
//   - The coding pass after a row is collected: `qpPred` and `qpNotCoded`.
//   - The writing pass (CABAC and CAVLC writers) only reads records: it writes no field at all.
//   - Deblocking runs beside the writing pass and writes only the fields of its own group below (and the
//     `refPicId` word of each motion entry, which no writer reads).
// No field written in the writing or deblocking pass is read by the other one. The array is not cleared
// between pictures: a record holds the earlier picture's values until the fields above are written, and
// nothing reads a record of the current picture before its macroblock is started.
#pragma once

#include <array>
#include <cstdint>

namespace tvh {

// Bits of MacroblockInfo::mbFlags.
inline constexpr uint32_t MB_INTRA_NXN = 0x1;    // I_NxN: Intra 4x4, or Intra 8x8 with MB_TRANSFORM_8X8
inline constexpr uint32_t MB_INTRA_16X16 = 0x2;  // I_16x16
inline constexpr uint32_t MB_PCM = 0x4;          // I_PCM
inline constexpr uint32_t MB_INTER = 0x8;        // inter with a 16x16, 16x8 or 8x16 partitioning
inline constexpr uint32_t MB_INTER_8X8 = 0x10;   // P_8x8 or B_8x8, each sub-macroblock one 8x8 partition
inline constexpr uint32_t MB_SKIP = 0x20;        // P_Skip or B_Skip
inline constexpr uint32_t MB_DIRECT = 0x40;      // B_Direct_16x16 (coded with residual syntax)
inline constexpr uint32_t MB_FIELD = 0x100;      // field macroblock (field pictures, field pairs of MBAFF)
inline constexpr uint32_t MB_TRANSFORM_8X8 = 0x200;  // transform_size_8x8_flag
// Neighbour availability: the neighbour (in MBAFF frames the neighbouring pair) exists, is already coded
// and lies in the same slice. Equal in both records of an MBAFF pair.
inline constexpr uint32_t MB_LEFT_AVAILABLE = 0x1000;
inline constexpr uint32_t MB_UPPER_AVAILABLE = 0x2000;
inline constexpr uint32_t MB_UPPER_RIGHT_AVAILABLE = 0x4000;
inline constexpr uint32_t MB_UPPER_LEFT_AVAILABLE = 0x8000;
inline constexpr uint32_t MB_INTRA_ANY = MB_INTRA_NXN | MB_INTRA_16X16 | MB_PCM;
// Bits 24-31 hold the slice number.
inline constexpr int kMbSliceShift = 24;

inline constexpr uint32_t MbSliceNumber(uint32_t mbFlags) {
  return mbFlags >> kMbSliceShift;
}

// Motion of one list and one 8x8 quadrant. Vectors in quarter samples (mvY in field rows for a field
// macroblock); refIdx -1 when the quadrant does not use the list.
struct MotionRecord {
  int16_t mvX;
  int16_t mvY;
  int32_t refIdx;
  uint32_t refPicId;  // identity of the referenced picture; 0 when refIdx < 0
};

struct MotionVectorDelta {
  int16_t x;
  int16_t y;
};

// Intra 4x4 / 8x8 prediction mode of one 4x4 block with the mode it is predicted from
// (predIntra4x4PredMode or predIntra8x8PredMode, 8.3.1.1 and 8.3.2.1).
struct IntraModePair {
  uint8_t chosen;
  uint8_t predicted;
};

// Components of the per-block counts and coded-block words.
enum ColourComponent : int { kLuma = 0, kCb = 1, kCr = 2 };

struct MacroblockInfo {
  // ---- Entropy record: written by the packers, read by the writers and bit counters. ----

  // coded_block_pattern: bits 0-3 the luma 8x8 quadrants in z-order, bits 4-5 CodedBlockPatternChroma.
  uint8_t cbp;
  // mb_type as coded: the standard's value in I and B slices, the standard's value + 1 in P slices
  // (0 = P_Skip). Intra types in P slices start at 6, in B slices at 23.
  uint8_t mbTypeCode;
  // Inter partitioning: 0 16x16, 1 16x8, 2 8x16, 3 8x8 (four single-partition sub-macroblocks).
  uint8_t partitionKind;
  // intra_chroma_pred_mode of I_NxN and I_16x16 macroblocks, 0 for every other type.
  uint8_t intraChromaPredMode;
  // Per 4x4 block in raster order (4 x row + column). With the 8x8 transform only blocks 0, 2, 8 and 10
  // are used. Every byte is 2 when the macroblock is not I_NxN.
  IntraModePair intraModes[16];

  uint32_t mbAddress;  // bit 0 set: bottom macroblock of an MBAFF pair
  uint32_t mbFlags;    // MB_* bits above

  // Per component (kLuma, kCb, kCr): bit 0 the DC block was packed, bit 1 + i block i was packed (luma:
  // i = 4 x row + column; chroma: i = AC block index, raster order of the component's block grid). With
  // the 8x8 transform all four 4x4 positions of a coded 8x8 block are set, so codedBits[kLuma] is also
  // the luma coded-coefficient mask that deblocking reads.
  uint32_t codedBits[3];
  // TotalCoeff per 4x4 block, column-major: index 4 x column + row. An I_PCM macroblock holds 16 in
  // every entry, a skipped one 0.
  uint8_t totalCoeff[3][16];
  uint8_t dcTotalCoeff[3];  // Intra16x16 DC block (luma) and chroma DC blocks

  uint8_t mbQp;        // QP_Y as decided (0..51)
  int8_t chromaQp[2];  // QP_C of Cb and Cr; negative down to -QpBdOffsetC above 8 bits

  // Quadrants in raster order: top-left, top-right, bottom-left, bottom-right. A 16x16 partition fills
  // all four alike, 16x8 quadrants 0-1 and 2-3, 8x16 quadrants 0/2 and 1/3.
  MotionRecord motion[2][4];
  // mv - predictor; zero where the quadrant does not use the list and for skipped, direct and intra
  // macroblocks.
  MotionVectorDelta mvd[2][4];

  // Neighbour links of the entropy coders (and of mode decision), set by StartMacroblock:
  //   left:  the record covering the luma sample left of the top-left sample. MBAFF: the record at the
  //          same position in the left pair when both pairs have the same frame/field coding, else the
  //          left pair's top record.
  //   upper: the record covering the luma sample above. MBAFF: top frame macroblock -> bottom record of
  //          the upper pair; bottom frame macroblock -> top record of its own pair (always available);
  //          top field macroblock -> the upper pair's top record when it is a field pair, else its
  //          bottom record; bottom field macroblock -> the upper pair's bottom record.
  // The flags are 1 when the neighbour exists in the same slice (MB_LEFT_AVAILABLE, MB_UPPER_AVAILABLE;
  // always 1 for the upper link of a bottom frame macroblock).
  const MacroblockInfo* leftRecord;
  const MacroblockInfo* upperRecord;
  uint8_t leftAvailable;
  uint8_t upperAvailable;

  // ---- Coding-pass fields. ----

  // 1 when the macroblock sends no mb_qp_delta (skipped, I_PCM, or no coded residual outside I_16x16).
  uint8_t qpNotCoded;
  // QP_Y as a decoder derives it: the macroblock's own QP when it sends mb_qp_delta, otherwise the QP of
  // the last earlier macroblock of the slice that sent one (the slice QP before the first). Set by the
  // row collector of the coding pass; the QP that deblocking filters with. The writers keep their own
  // QP_Y,PRED and do not read it.
  uint8_t qpPred;
  // Reference list set: 0 frame lists, 1 the field lists of a field picture or of a top field macroblock,
  // 2 those of a bottom field macroblock of an MBAFF pair.
  uint32_t structure;
  // Position of the first luma and chroma sample in frame coordinates (for a bottom macroblock of a pair:
  // +16 or +1 luma lines for a frame or field pair).
  uint16_t lumaX, lumaY, chromaX, chromaY;
  int16_t mv16x16[2][2];  // per list the vector of the 16x16 search (start candidate of later macroblocks)
  int32_t interCost;      // best inter metric cost

  // ---- Deblocking: written only by the deblocking of the picture. ----

  // Non-zero when any boundary strength of the macroblock is non-zero; cleared by packing.
  uint32_t deblockWord;
  // Deblocking's own neighbour links (it derives them itself, so it never writes the entropy links).
  const MacroblockInfo* leftMb;
  const MacroblockInfo* topMb;
  uint8_t leftAvail;
  uint8_t topAvail;
  uint8_t bsInner[6][4];   // V1, V2, V3, H1, H2, H3; entry k covers lines 4k..4k+3
  uint8_t bsLeft[16];      // left edge: entries 0-3 per 4 rows, in MBAFF frames 0-15 per row
  uint8_t bsTop[4];        // top edge per 4 columns
  uint8_t bsTopSecond[4];  // MBAFF frame macroblock under a field pair: the second (bottom field) pass
  // QP averages of the two macroblock edges, (qP + neighbour qP + 1) >> 1. Index 0: the facing
  // macroblock; index 1: in MBAFF frames the second facing macroblock (rows of the left edge that face
  // the other macroblock of the left pair, the second pass of the top edge).
  uint8_t qpAvgLeft[2];
  uint8_t qpAvgTop[2];
  int8_t cbQpAvgLeft[2];
  int8_t cbQpAvgTop[2];
  int8_t crQpAvgLeft[2];
  int8_t crQpAvgTop[2];
};

// The motion store entry of one macroblock, kept with each reconstructed picture and read as co-located
// motion by later pictures: the flags word, then list 0 quadrants in raster order, then list 1.
struct MacroblockMotionRecord {
  uint32_t mbFlags;
  MotionRecord motion[2][4];
  uint32_t reserved[3];  // keeps the entry at 112 bytes, a multiple of 16
};
static_assert(sizeof(MacroblockMotionRecord) == 112);

// QP_C as a function of qPI for qPI 0..51 (Table 8-15). Below 30 QP_C equals qPI.
inline constexpr std::array<uint8_t, 52> ChromaQpTable = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// QP_C of a component for luma QP_Y (8.5.8): qPI = Clip3(-QpBdOffsetC, 51, QP_Y + offset); QP_C = qPI
// below 30, else Table 8-15. Negative results occur only above 8 bits.
inline constexpr int ChromaQpFromLumaQp(int qpY, int chromaQpIndexOffset, int qpBdOffsetC) {
  int qpi = qpY + chromaQpIndexOffset;
  qpi = qpi < -qpBdOffsetC ? -qpBdOffsetC : (qpi > 51 ? 51 : qpi);
  return qpi < 30 ? qpi : ChromaQpTable[qpi];
}

}  // namespace tvh
