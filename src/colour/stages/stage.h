// Stage records of a conversion chain and their builders.
//
// Every output row of a stage is a function of the whole input plane: a filter sees the
// plane's rows with its edges replicated (per field when the picture is interlaced).
// A slice runs the chain over the bands of rows it needs, so the bytes a stage writes
// do not depend on how the destination is cut into slices.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "colour/convert/plan.h"
#include "colour/formats/conversion_records.h"

namespace tvh::colour {

// A plane, or the band of its rows from firstRow on that one slice holds.
struct PlaneView {
  uint8_t* base = nullptr;  // row firstRow
  ptrdiff_t stride = 0;
  uint32_t width = 0;  // samples per row
  uint32_t rows = 0;   // rows of the whole plane
  uint32_t firstRow = 0;
  // A destination plane keeps only the rows [keepFirst, keepEnd) of the slice that writes
  // them; the rows a slice computes beyond its own go to a scratch line.
  uint8_t* scratch = nullptr;
  uint32_t keepFirst = 0;
  uint32_t keepEnd = UINT32_MAX;
  uint8_t* Row(uint32_t y) const {
    if (scratch && (y < keepFirst || y >= keepEnd)) return scratch;
    return base + (ptrdiff_t(y) - ptrdiff_t(firstRow)) * stride;
  }
};

// Which input rows an output row reads: window line k of output row y starts at
// Base(y) + windowStart[k], clamped to the plane (or to its field).
enum class RowMapping : uint8_t {
  kSame,       // row y
  kDown,       // factor x y
  kUp,         // (y + factor / 2) / factor, phase y mod factor
  kPolyphase,  // cycle x advance + firstRow[phase]
};

struct ConvStage;
using StageRun = void (*)(const ConvStage& stage, uint32_t begin, uint32_t end);

inline constexpr int kMaxWindowLines = 8;
inline constexpr int kMaxPhases = 64;

struct ConvStage {
  uint32_t kind = KindEmpty;
  int32_t plane = -1;
  int inputCount = 0;
  int outputCount = 0;
  PlaneView in[4];
  PlaneView out[4];
  uint32_t rows = 0;  // output rows

  // Row kernels: the main pass over the leading multiple of the granularity, the
  // reference tail over the rest, starting at the byte offsets below.
  RowKernel mainKernel = nullptr;
  RowKernel tailKernel = nullptr;
  int32_t mainCount = 0;
  int32_t tailCount = 0;
  int32_t srcTailOffset[4] = {};
  int32_t dstTailOffset[4] = {};
  const KernelTier* mainTier = nullptr;  // the vector tier of the main pass, if any
  // The names of the two kernels, where their record names them: the main pass's names the
  // alignment variant taken.
  const char* mainKernelName = nullptr;
  const char* tailKernelName = nullptr;
  const void* mainParams = nullptr;
  const void* tailParams = nullptr;
  uint32_t paramsStride = 0;  // bytes between the blocks of two phases

  // Vertical window.
  RowMapping mapping = RowMapping::kSame;
  int windowLines = 1;
  int32_t windowStart[kMaxWindowLines] = {};
  int32_t factor = 1;
  int32_t phaseCount = 1;
  int32_t cycleAdvance = 0;
  const int32_t* firstRow = nullptr;  // per phase (polyphase)
  bool fieldSeparated = false;        // each field filtered from its own rows, rows alternating
  int8_t pairedField = -1;            // 0 or 1: every output row is filtered from that field only

  bool writesIntermediate = false;
  // The picture plane each view is bound to (-1 for an intermediate plane), so that a
  // later call with the same set-up only swaps the plane pointers.
  int8_t sourcePlane[4] = {-1, -1, -1, -1};
  int8_t destinationPlane[4] = {-1, -1, -1, -1};
  // The intermediate plane behind each view (-1 for a picture plane).
  int16_t inBuffer[4] = {-1, -1, -1, -1};
  int16_t outBuffer[4] = {-1, -1, -1, -1};  // no output is a plane of the destination picture

  StageRun run = nullptr;
};

// Allocation of the blocks a stage owns; the converter frees them with the plan.
class StageArena {
 public:
  virtual ~StageArena() = default;
  virtual void* Allocate(size_t bytes) = 0;  // 32-byte aligned, null when out of memory
};

// What a stage builder needs beyond the plan entry.
struct StageSetup {
  const ConversionPlan* plan;
  int index;                // plan stage
  const FormatDesc* input;  // descriptors of the stage
  const FormatDesc* output;
  const ConvPicture* sourcePicture;
  const ConvPicture* destinationPicture;
  const ConvParams* params;
  const ConversionTable* table;
  uint32_t cpuNoTiers;  // ConvParams flags of tiers the call may not use
  StageArena* arena;
};

// Builds the stage (its kernels, blocks and run function) once the views are bound.
// Returns 0, 1 when out of memory, or 3 when the stage cannot be built.
int BuildStage(ConvStage* stage, const StageSetup& setup);

// Chooses the main and tail kernels of a record for a row of `width` pixels.
void SelectStageKernel(ConvStage* stage, const ConversionRecord& record, int preferredPrecision,
                       uint32_t noTiers, int32_t width, const uint8_t srcBytesPerPixel[4],
                       const uint8_t dstBytesPerPixel[4], bool byteCounts);

// Parameter blocks of the colour-conversion stage (matrix_stage.cpp); 0 or 1.
int BuildMatrixParams(ConvStage* stage, const StageSetup& setup);

// Component-matrix, brightness, detail and overlay stages (effect_stages.cpp).
int InitComponentMatrixStage(ConvStage* stage, const StageSetup& setup);
int InitBrightnessStage(ConvStage* stage, const StageSetup& setup);
int InitDetailStage(ConvStage* stage, const StageSetup& setup);
int InitOverlayStage(ConvStage* stage, const StageSetup& setup);

// Parameter blocks and tables of the conversions with X'Y'Z' (xyz_stage.cpp); 0 or 1.
int BuildXyzParams(ConvStage* stage, const StageSetup& setup);
// The same at a given precision, whatever the record's restriction; on the fixed-point path
// an X'Y'Z'-to-RGB block also carries its fixed form.
int BuildXyzParamsAt(ConvStage* stage, const StageSetup& setup, bool useFloat);

// Scaling stages (scale_stage.cpp).
int InitScaleStage(ConvStage* stage, const StageSetup& setup);

// Row runs shared by the stage kinds: every input and output at the same row, and a
// vertical window of input rows per output row.
void RunSameRows(const ConvStage& stage, uint32_t begin, uint32_t end);
void RunWindowRows(const ConvStage& stage, uint32_t begin, uint32_t end);

// The first and last input row that output row y reads.
void StageInputRows(const ConvStage& stage, uint32_t y, uint32_t* first, uint32_t* last);

// Runs the stage over output rows [begin, end).
inline void RunStageRows(const ConvStage& stage, uint32_t begin, uint32_t end) {
  stage.run(stage, begin, end);
}

}  // namespace tvh::colour
