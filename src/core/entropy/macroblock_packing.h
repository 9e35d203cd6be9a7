// Packing of a decided (or candidate) macroblock into the records that the entropy coders read.
//
// Mode decision leaves its choice spread over its candidate records; before anything is written or
// counted it is packed into two places:
//   - the macroblock's MacroblockInfo: every syntax value of the macroblock layer except the residual
//     levels, plus the per-block coefficient counts and coded-block bits that later macroblocks need;
//   - the CoefficientStore: the residual blocks (or I_PCM samples) appended in the order in which the
//     writers consume them. A packed block is the run of its levels in scan order from its first
//     position through its last nonzero level.
// The packers read the decision through `MacroblockDecision`, a plain view that the macroblock coder
// points at its chosen candidates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "model/macroblock_info.h"

namespace tvh {

// The chosen luma candidate.
struct LumaDecision {
  const int16_t* dcLevels = nullptr;  // 16 Intra16x16 DC levels in scan order
  // Levels in scan order: 16 per 4x4 block in raster block order, or with the 8x8 transform 64 per 8x8
  // block in quadrant order (for CAVLC interleaved as four groups of 16, one per 4x4 part).
  const int16_t* levels = nullptr;
  uint32_t cbpBits = 0;                       // luma coded_block_pattern bits 0-3
  uint32_t dcNonzero = 0;                     // the Intra16x16 DC block has a nonzero level
  uint32_t codedMask = 0;                     // 4x4 block (raster index i) has a nonzero level at bit 15 - i
  const IntraModePair* intraModes = nullptr;  // 16 pairs in raster block order (I_NxN)
};

// The chosen chroma candidate, per component (0 Cb, 1 Cr).
struct ChromaDecision {
  // DC levels: 4 (4:2:0), 8 (4:2:2, in the order of the residual kernels: the 2x4 DC matrix column by
  // column) or 16 (4:4:4).
  const int16_t* dcLevels[2] = {nullptr, nullptr};
  // AC levels: 16 values per 4x4 block (position 0 unused), blocks in raster order of the component.
  const int16_t* acLevels[2] = {nullptr, nullptr};
  uint32_t cbpBits = 0;            // 0x10 or 0x20 (or 0)
  uint32_t dcNonzero[2] = {0, 0};  // the component's DC block has a nonzero level
  uint32_t acMask[2] = {0, 0};     // AC block k of n at bit n - 1 - k
};

// The chosen inter candidate.
struct InterDecision {
  const MotionRecord (*motion)[4] = nullptr;      // [2 lists][4 quadrants]
  const MotionRecord (*predictors)[4] = nullptr;  // the vectors each quadrant is coded against
  uint32_t partitionKind = 0;                     // 0 16x16, 1 16x8, 2 8x16, 3 8x8
};

struct MacroblockDecision {
  uint32_t mbFlags = 0;  // the decided MB_* bits with the field, availability and slice bits
  int32_t qp = 0;        // QP_Y, 0..51
  uint32_t intraChromaPredMode = 0;
  uint32_t intra16x16PredMode = 0;
  LumaDecision luma;
  ChromaDecision chroma;
  InterDecision inter;
  // The macroblock's contiguous source copies, read for I_PCM: 16 samples per luma row, 8, 8 or 16 per
  // chroma row for 4:2:0, 4:2:2 and 4:4:4; uint8_t on the 8-bit path, uint16_t on the 16-bit path.
  const void* pcmSamples[3] = {nullptr, nullptr, nullptr};
};

// Stream and slice values the packers need.
struct PackingParams {
  uint32_t sliceType = 2;  // 0 P, 1 B, 2 I
  uint32_t chromaFormatIdc = 1;
  uint32_t entropyCodingModeFlag = 0;
  int32_t chromaQpIndexOffset = 0;
  int32_t secondChromaQpIndexOffset = 0;
  int32_t qpBdOffsetC = 0;  // 6 x bit_depth_chroma_minus8
};

// Raster index of each of the 16 blocks of a 4x4 grid in z-order (8x8 quadrant by quadrant).
inline constexpr uint8_t kZOrderRasterBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// A coded mask of 4x4 luma blocks (raster block i at bit 15 - i) as a mask in z-order (z-order block z
// at bit z), by byte.
inline constexpr auto kZOrderOfCodedMask = [] {
  std::array<std::array<uint16_t, 256>, 2> table{};
  for (int half = 0; half < 2; ++half) {
    for (int byte = 0; byte < 256; ++byte) {
      for (int z = 0; z < 16; ++z) {
        const int bit = 15 - kZOrderRasterBlock[z] - 8 * half;
        if (bit >= 0 && bit < 8 && ((byte >> bit) & 1)) table[half][byte] |= static_cast<uint16_t>(1u << z);
      }
    }
  }
  return table;
}();

// The z-order blocks of the 8x8 quadrants set in bits 0-3 of a coded_block_pattern.
inline constexpr auto kQuadrantBlocks = [] {
  std::array<uint16_t, 16> table{};
  for (int cbp = 0; cbp < 16; ++cbp) {
    for (int q = 0; q < 4; ++q) {
      if ((cbp >> q) & 1) table[cbp] |= static_cast<uint16_t>(0xfu << (4 * q));
    }
  }
  return table;
}();

// The blocks of a coded mask that lie in the coded quadrants of `cbp`, in z-order; a bit scan visits
// them in the order in which they are packed and coded.
inline uint32_t CodedBlocksInZOrder(uint32_t codedMask, uint32_t cbp) {
  return static_cast<uint32_t>(kZOrderOfCodedMask[0][codedMask & 0xff] |
                               kZOrderOfCodedMask[1][(codedMask >> 8) & 0xff]) &
         kQuadrantBlocks[cbp & 15];
}

// mb_type as the record codes it: the standard's value in I and B slices, + 1 in P slices (0 = skip).
uint8_t MacroblockTypeCode(const MacroblockDecision& decision, uint32_t sliceType, uint32_t cbp);

// Fills the record from the decision and writes the flags word and motion into the motion store entry
// (when given). Leaves the fields of StartMacroblock, the coding pass and deblocking alone, but clears
// the deblocking word. Coefficient counts are 16 for I_PCM and 0 otherwise until the coefficients are
// packed.
void PackMacroblockInfo(const MacroblockDecision& decision, const PackingParams& params,
                        MacroblockInfo& record, MacroblockMotionRecord* motionRecord);
// PackMacroblockInfo for a candidate that is only counted: the fields that the writers read of the
// macroblock being coded. The record's QP_C values, deblocking word and, unless the candidate is I_NxN,
// intra modes are left as they were; the decided macroblock's PackMacroblockInfo sets them.
void PackCandidateInfo(const MacroblockDecision& decision, const PackingParams& params,
                       MacroblockInfo& record);

// Appends the residual (or, for I_PCM, the samples) to the store at `store` and sets the record's counts
// and coded-block bits; returns the position after the last value written. The 8-bit form reads 8-bit
// I_PCM samples, the High form 16-bit ones; otherwise they are the same.
int16_t* PackMacroblockCoefficients(const MacroblockDecision& decision, const PackingParams& params,
                                    MacroblockInfo& record, int16_t* store);
int16_t* PackMacroblockCoefficientsHigh(const MacroblockDecision& decision, const PackingParams& params,
                                        MacroblockInfo& record, int16_t* store);
// The same for a store with kPackingOverrun values of room past the end of what is packed (the estimators'
// scratch store): blocks are copied at full width, so values past the packed end are undefined.
inline constexpr int kPackingOverrun = 64;
int16_t* PackCandidateCoefficients(const MacroblockDecision& decision, const PackingParams& params,
                                   MacroblockInfo& record, int16_t* store);
int16_t* PackCandidateCoefficientsHigh(const MacroblockDecision& decision, const PackingParams& params,
                                       MacroblockInfo& record, int16_t* store);

// Values that one macroblock can append at most: 4:4:4 I_PCM (768); a row region of the store holds
// kCoefficientStoreValuesPerMb per macroblock (twice that per pair in MBAFF frames). The CABAC coders
// read every block at the full length of its class (4 to 64 values), also past its last nonzero level;
// as no block is packed longer than its class, those reads stay within a region that holds this much
// per macroblock.
inline constexpr int kMaxCoefficientValuesPerMb = 768;
// Room per macroblock in the store's row regions: 512 values cover every macroblock up to 4:2:2; 4:4:4
// needs 768.
constexpr int CoefficientStoreValuesPerMb(uint32_t chromaFormatIdc) {
  return chromaFormatIdc == 3 ? 768 : 512;
}
// The region of macroblock row `row` (pair row in MBAFF frames) of a slice's store.
inline int16_t* CoefficientStoreRow(int16_t* store, int row, int mbsPerRow, bool mbaffFrame,
                                    uint32_t chromaFormatIdc) {
  return store + static_cast<ptrdiff_t>(row) * mbsPerRow * CoefficientStoreValuesPerMb(chromaFormatIdc) *
                     (mbaffFrame ? 2 : 1);
}

}  // namespace tvh
