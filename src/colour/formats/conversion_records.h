// Conversion records: the row kernels of every direct format conversion and of every
// plane operation, at up to four instruction-set levels and three precisions.
//
// Row-kernel contract. Every row kernel, reference or vector, has one signature:
//   kernel(destination line pointers, source line pointers, count, parameter block)
// Line pointers point at the first byte of the pixels to convert; three-plane YUV lines
// come in the converter's plane order Y, V, U. `count` is a pixel count at the resolution
// of the plane the stage works on (a byte count for copies); a reference kernel given 0
// does nothing, a vector kernel is only given positive multiples of its tier's
// granularity and touches no byte outside its rows.
#pragma once

#include <cstdint>

#include "colour/formats/pixel_format.h"

namespace tvh::colour {

using RowKernel = void (*)(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* params);

enum KernelLevel : int { kLevelRef = 0, kLevelSse2 = 1, kLevelSse41 = 2, kLevelAvx2 = 3 };
enum KernelPrecision : int { kPrecisionFixed = 0, kPrecisionFloat = 1, kPrecisionGeneric = 2 };

// Alignment slots: 0 and 1 aligned source and destination (1 for intermediate lines),
// 2 aligned with streaming stores, 3 aligned source, 4 aligned destination, 5 aligned
// destination with streaming stores, 6 neither. Each slot from 1 on holds one alignment
// variant of the kernel, named by its tag; slot 0 holds the SrcAlDstAl variant again.
inline constexpr int kAlignmentSlots = 7;
enum AlignmentSlot : int {
  kSrcAlDstAl = 1,
  kSrcAlDstNt = 2,
  kSrcAlDstUa = 3,
  kSrcUaDstAl = 4,
  kSrcUaDstNt = 5,
  kSrcUaDstUa = 6,
};
// The tags of the slots 1 to 6, by which a kernel's variants are named.
inline constexpr const char* kAlignmentTags[6] = {"SrcAlDstAl", "SrcAlDstNt", "SrcAlDstUa",
                                                  "SrcUaDstAl", "SrcUaDstNt", "SrcUaDstUa"};

class StageArena;

// Builds the parameter block a vector tier reads from the stage's reference block, in
// memory of the stage (null when out of memory). Tiers without one read the reference
// block itself.
using VectorParamsBuilder = const void* (*)(const void* referenceBlock, StageArena* arena);

struct KernelTier {
  RowKernel kernel[kAlignmentSlots];
  uint32_t granularity;
  VectorParamsBuilder buildParams;
  // The name of the tier's kernel, and of a vector kernel's variants in slots 1 to 6 (null
  // for a reference row).
  const char* name;
  const char* const* variantNames;
  bool present() const { return kernel[0] != nullptr; }
  // The name of the function in `slot`: its variant's name, else the kernel's (or null).
  const char* SlotName(int slot) const {
    if (!variantNames) return name;
    return variantNames[slot == 0 ? 0 : slot - 1];
  }
};

inline constexpr int kTierCount = 12;  // levels 0 to 3, three precisions each
constexpr int TierIndex(int level, int precision) {
  return 3 * level + precision;
}

struct ConversionRecord {
  KernelTier tiers[kTierCount];
  uint8_t available;
  uint8_t floatOnly;
  uint8_t isCopy;  // the reference kernel is the plain memory copy
};

// Operation records that follow the format matrix.
inline constexpr int kOperationCount = 149;
enum OperationRecord : int {
  kOpLevelMap = 0,  // + 2 x (output deeper than 8) + 4 x (input deeper than 8)
  kOpScaleV8 = 136,
  kOpScaleV16 = 137,
  kOpScaleH8 = 138,
  kOpScaleH16 = 139,
  kOpPlaneCopy = 140,
  kOpMatrix8 = 141,
  kOpMatrix16 = 142,
  kOpOffset8 = 143,
  kOpOffset16 = 144,
  kOpSharpen8 = 145,
  kOpSharpen16 = 146,
  kOpOverlay8 = 147,
  kOpOverlay16 = 148,
};

// The table of every record that exists, shared read-only by every converter instance
// and built once on first use. Records that do not exist read as not available.
class ConversionTable {
 public:
  static const ConversionTable& Get();

  const ConversionRecord& Pair(uint32_t src, uint32_t dst) const;
  const ConversionRecord& Operation(int index) const;
  bool Available(uint32_t src, uint32_t dst) const { return Pair(src, dst).available; }

  // Entries of the matrix that are filled (for tests and tools).
  int PairCount() const { return pairCount_; }

 private:
  ConversionTable();
  static constexpr int kMaxPairs = 320;
  uint16_t index_[kFormatCount][kFormatCount];  // 0: no record, else 1 + slot in pairs_
  ConversionRecord pairs_[kMaxPairs];
  ConversionRecord operations_[kOperationCount];
  ConversionRecord empty_;
  int pairCount_ = 0;

  friend void FillConvKernelTable(ConversionTable* table);
  friend class VectorTierWriter;
};

// Installs the vector tiers of the records once, while the table is built (the vector
// kernels live beside the reference rows; a build without them installs nothing). A tier
// is present when its slot 0 is set; slot 1 holds the same kernel as slot 0.
class VectorTierWriter {
 public:
  explicit VectorTierWriter(ConversionTable* table) : table_(table) {}
  // The record of a format pair that exists, or null.
  ConversionRecord* Pair(uint32_t src, uint32_t dst);
  ConversionRecord* Operation(int index);

 private:
  ConversionTable* table_;
};
void InstallVectorTiers(VectorTierWriter& writer);

}  // namespace tvh::colour
