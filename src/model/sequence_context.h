// The bundle that every coding stage receives in place of the whole sequence state: the settings, the
// parameter sets, the geometry and the per-sequence tables. Filled by the sequence set-up; read-only while
// coding, except the intra-refresh band, which the encoding loop moves between pictures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "h264/parameter_sets.h"
#include "model/motion_search_tables.h"
#include "model/plane_geometry.h"
#include "model/working_settings.h"

namespace tvh {

inline constexpr int kQpCount = 52;

struct SequenceContext {
  WorkingSettings* settings = nullptr;
  PictureFormat* format = nullptr;
  SeqParameterSetRecord* sps = nullptr;
  SeqParameterSetExtensionRecord* spsExtension = nullptr;
  const PlaneGeometry* lumaGeometry = nullptr;
  const PlaneGeometry* chromaGeometry = nullptr;
  const MacroblockGeometry* mbGeometry = nullptr;

  // Rate lambda per QP: floor(L[q] * m / 10000), m = 1088 for 8-bit luma, 10880 otherwise.
  uint32_t lambda[kQpCount] = {};
  MotionSearchTables motionSearch;
  // Centre of a byte table over every signed coefficient value v the quantiser can produce: the cost of
  // v in half bits, 2 * len(se(v)) + 1 (1 for 0).
  const uint8_t* levelCostTable = nullptr;
  int32_t levelCostHalfRange = 0;  // the table spans -levelCostHalfRange..levelCostHalfRange

  uint32_t noAdaptiveQuant = 0;  // all masking strengths are 0
  uint32_t noRefreshOffset = 0;  // AIRMode 0 or AIRQPOffset 0

  // Adaptive intra refresh: the band of macroblock rows coded intra in this picture.
  int32_t airRows = 0;      // band height in rows
  int32_t airPosition = 0;  // first row of the band; in AIRMode 4 the row phase
  int32_t airPeriod = 0;    // AIRMode 4: distance between refreshed rows; 0 otherwise

  // The configuration module's parameter block (null until stored), written as an unregistered SEI
  // message whose first 16 bytes serve as its UUID.
  const uint8_t* settingsInfoBlock = nullptr;
  uint32_t settingsInfoSize = 0;

  void* (*allocate)(size_t size) = nullptr;  // never null once filled
  void (*release)(void* block) = nullptr;
};

}  // namespace tvh
