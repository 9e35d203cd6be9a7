// The vector row kernels of the colour converter and where they are installed.
//
// Each kernel exists in seven alignment slots (see KernelTier): the slots differ only in
// the form of their vector loads from source lines (aligned or unaligned) and vector
// stores to destination lines (aligned, streaming or unaligned); the arithmetic is the
// same in all of them, so every slot gives the same bytes. A kernel supplies its own
// granularity: the number of pixels it handles per step, so that a call with any positive
// multiple of it stays inside the rows.
#pragma once

#include <cstdint>

#include "colour/formats/conversion_records.h"

namespace tvh::colour::simd {

// The parameter block a kernel reads (always the stage's reference block).
enum class KernelParams : uint8_t {
  kNone,
  kLevelMap,         // LevelMapParams
  kVerticalFilter3,  // VerticalResampleFilter over three lines
  kVerticalFilter4,  // VerticalResampleFilter over four lines
  kVerticalScale,    // VerticalFilter over up to eight lines
  kHorizontalScale,  // PolyphaseFilter: count outputs from cycleAdvance x count / phaseCount inputs
  kChromaDown2,      // ResampleFilter: count inputs, count / 2 outputs
  kChromaDown4,      // count / 4 outputs
  kChromaUp2,        // 2 x count outputs
  kChromaUp4,        // 4 x count outputs
  kV210Source,       // no block; the source row holds 16 bytes per six pixels
  kV210Destination,  // no block; the destination row holds 16 bytes per six pixels
  kY41PSource,       // no block; the source row holds 12 bytes per eight pixels
  kY41PDestination,  // no block; the destination row holds 12 bytes per eight pixels
  kRgbToYuv,         // RgbToYuvParams, for the sample depth of the destination
  kYuvToRgb,         // YuvToRgbParams, for the sample depth of the source
  kYuvToYuv,         // YuvToYuvParams between Y32F and integer Y'CbCr
  kStage,            // the block the matrix stage builds for the record (X'Y'Z' rows)
  kXyzToRgbFixed,    // the fixed form of XyzToRgbParams: truncated products and 16-bit tables,
                     // an arithmetic of its own that the reference rows do not share
  kShift,            // an int32_t shift count
  kPlaneOffset,      // PlaneOffsetParams
  kSharpen,          // SharpenParams over lines 0 to 2, written to destination line 0
  kPlaneMatrix,      // ComponentMatrixParams, three planes in and out
  kHalve,            // no block; count inputs, count / 2 outputs
  kQuarter,          // no block; count / 4 outputs
  kDouble,           // no block; 2 x count outputs
  kQuadruple,        // no block; 4 x count outputs
};

// Where one kernel goes: a format pair (operation < 0) or an operation record.
struct KernelRecord {
  int operation;
  uint32_t src;
  uint32_t dst;
};

// One vector kernel: its slots, its tier and the records that hold it, and the shape of
// its lines, by which the kernel tests call it beside the reference rows.
struct VectorKernelSet {
  // The kernel's name, unique among all kernels: RowConvert_<source>_to_<destination>_<block>
  // for a row of one format pair (by one of the pairs it serves; the block is Simd, Avx2 or
  // Kernel for a repacking row, Fixed or Float for a colour matrix), else what it does. The
  // installer names each alignment variant by it and the slot's tag, as in
  // RowConvert_UYVY_to_I422_Simd_SrcAlDstNt.
  const char* name;
  int level;
  int precision;
  uint32_t granularity;
  RowKernel slot[kAlignmentSlots];
  uint8_t srcLines;
  uint8_t dstLines;
  uint8_t srcBytes;  // bytes per pixel of every source line
  uint8_t dstBytes;  // bytes per pixel of every destination line
  KernelParams params;
  const KernelRecord* records;
  int recordCount;
  // Lines holding one sample per two pixels (4:2:2 chroma): bit k for destination line k,
  // bit 4 + k for source line k.
  uint8_t halvedLines;
  // Lines holding one sample per four pixels (4:1:1 chroma), bits as for halvedLines.
  uint8_t quarteredLines = 0;
};

// The SSE2 plane kernels (interleave and split, level maps, vertical and horizontal filters).
const VectorKernelSet* Sse2PlaneKernels(int* count);

// Every vector kernel this build has for the running processor.
struct VectorKernelList {
  const VectorKernelSet* sets[8];
  int counts[8];
  int groups;
};
// The SSE2 packed 4:1:1 and 2:1:1 kernels (Y41P, CLJR, Y211 and their planes).
const VectorKernelSet* Sse2Packed411Kernels(int* count);

// The SSE2 packed 4:2:2 kernels (unpack, pack, reorder).
const VectorKernelSet* Sse2Packed422Kernels(int* count);

// The SSE2 colour-matrix rows between RGB and Y'CbCr 4:4:4 and between Y32F and Y'CbCr.
const VectorKernelSet* Sse2MatrixKernels(int* count);

// The SSE2 rows into and out of X'Y'Z'.
const VectorKernelSet* Sse2XyzKernels(int* count);

// X'Y'Z' rows that no record holds (DPX10 to PXY10, fixed and float); not installed.
const VectorKernelSet* Sse2UnwiredXyzKernels(int* count);

// 4:4:4 Y'CbCr of 16-bit planes straight to packed XYZ12, fixed and float, with the block of
// the W412 to PXY12 stage; no record holds them, not installed.
const VectorKernelSet* Sse2UnwiredXyz12Kernels(int* count);

// Packed Y'CbCr rows that no record holds, not installed: Y410 with W409 and with shifted 16-bit
// planes, and Y216 and Y210 with P216 and P210.
const VectorKernelSet* Sse2UnwiredPackedKernels(int* count);
const VectorKernelSet* Sse2UnwiredPacked422Kernels(int* count);

// The AVX2 plane kernels (the four-line vertical chroma filter of 16-bit samples).
const VectorKernelSet* Avx2PlaneKernels(int* count);

// The AVX2 v210 unpacking row.
const VectorKernelSet* Avx2V210Kernels(int* count);

VectorKernelList AvailableVectorKernels();

}  // namespace tvh::colour::simd
