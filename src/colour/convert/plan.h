// The conversion planner: turns one request into a chain of stages, each with the
// descriptor of its output and the routes of the planes it reads and writes.
#pragma once

#include <cstdint>

#include "colour/convert/picture.h"
#include "colour/formats/conversion_records.h"
#include "colour/formats/format_desc.h"

namespace tvh::colour {

enum ConvStageKind : uint32_t {
  KindConvert = 0,
  KindMatrix,
  KindBrightness,
  KindDetail,
  KindOverlay,
  KindChromaUpV,
  KindChromaDownV,
  KindChromaUpH,
  KindChromaDownH,
  KindScaleH,
  KindScaleV,
  KindDepthUp,
  KindLevels,
  KindFieldFilter,
  KindPlaneCopy,
  KindFieldSwap,
  KindEmpty = 16,
};

inline constexpr int kMaxPlanStages = 84;

struct ConversionPlan {
  uint32_t kinds[kMaxPlanStages];
  FormatDesc descriptors[kMaxPlanStages + 1];  // k: input of stage k, k + 1: its output
  int32_t inputRoutes[kMaxPlanStages][4];
  int32_t outputRoutes[kMaxPlanStages][4];
  uint32_t stageCount;
};

// What the planner reads: the full-size descriptors and pictures of the call.
struct PlanRequest {
  const FormatDesc* source;
  const FormatDesc* destination;
  const ConvPicture* sourcePicture;
  const ConvPicture* destinationPicture;
  const ConvParams* params;
  const ConversionTable* table;
};

// Returns 0, or 3 when no chain of stages performs the request.
int PlanConversion(const PlanRequest& request, ConversionPlan* plan);

int BuildPlanarIntermediate(const ConversionTable& table, FormatDesc* out, const FormatDesc& in,
                            const FormatDesc& destination, uint32_t targetModel, bool force);
uint32_t IdentifyPlanarFormat(const FormatDesc& desc);
void MapStagePlanes(int32_t inputRoutes[4], int32_t outputRoutes[4], const FormatDesc& in,
                    const FormatDesc& out);
void SetDescriptorLevels(FormatDesc* desc, bool fullRange, int slot);

}  // namespace tvh::colour
