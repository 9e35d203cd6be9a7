// Quantisation tables and parameter views for the transform tests.
#pragma once

#include <cstdint>

#include "core/transform/quant_tables.h"

namespace tvh::transform::testing {

// Owns a filled QuantTables: flat, or built from `lists` when given.
class TestQuantTables {
 public:
  // The order of calls matters: storage is allocated first, then the multipliers are filled, and
  // the rounding tables are filled last, whichever source was chosen.
  explicit TestQuantTables(const ScalingLists* lists = nullptr, uint32_t quantOptimization = 0) {
    AllocQuantTables(&tables_, nullptr);
    if (lists)
      BuildQuantTablesFromLists(&tables_, *lists, true);
    else
      FillFlatQuantTables(&tables_, true, true);
    FillQuantRoundingTables(&tables_, quantOptimization);
  }
  ~TestQuantTables() { FreeQuantTables(&tables_, nullptr); }
  // Copying is disabled because the destructor frees what tables_ holds, and a second owner would
  // free it again. Views from Params point into the same storage and must not outlive this object.
  TestQuantTables(const TestQuantTables&) = delete;
  TestQuantTables& operator=(const TestQuantTables&) = delete;

  const QuantTables& tables() const { return tables_; }

  // plane 0 luma 4x4, 1 luma 8x8, 2 Cb, 3 Cr. qpPrime includes 6 x bit_depth_minus8; the rounding
  // row is that of `qp` (0..51) and `roundingClass`.
  QuantParams Params(int plane, int qpPrime, int qp, int roundingClass, uint32_t tableSet = 0,
                     uint32_t fieldScan = 0, uint32_t entropyCodingMode = 1) const {
    QuantParams p = {};
    p.qpPer = qpPrime / 6;
    p.entropyCodingMode = entropyCodingMode;
    p.tableSet = tableSet;
    p.fieldScan = fieldScan;
    // The remainder selects a table row and the quotient a shift. For qpPrime 28, qpPer is 4 and m
    // is 4, so the 4x4 row starts at entry 128.
    const int m = qpPrime % 6;
    // Chroma DC works three steps higher. For qpPrime 28 it uses 31, which gives row 1 and dcQpPer
    // 5, while AC stays at row 4 and qpPer 4.
    const int dcQp = qpPrime + 3;
    for (int set = 0; set < 2; ++set) {
      if (plane == 0) {
        p.quant[set] = tables_.LumaQuant4x4[set] + 32 * m;
        p.dequant[set] = tables_.LumaDequant4x4[set] + 32 * m;
        // Set 0 is intra and set 1 inter. Rounding has 16 entries per QP and no repeated half, so
        // qp 28 starts at 448.
        p.rounding[set] = (set ? tables_.InterRound4x4 : tables_.IntraRound4x4)[roundingClass] + 16 * qp;
      } else if (plane == 1) {
        p.quant[set] = tables_.LumaQuant8x8[set] + 64 * m;
        p.dequant[set] = tables_.LumaDequant8x8[set] + 64 * m;
        p.rounding[set] = (set ? tables_.InterRound8x8 : tables_.IntraRound8x8)[roundingClass] + 64 * qp;
      } else {
        const int comp = plane - 2;
        p.quant[set] = tables_.ChromaQuant4x4[set][comp] + 32 * m;
        p.dequant[set] = tables_.ChromaDequant4x4[set][comp] + 32 * m;
        p.rounding[set] =
            (set ? tables_.InterRoundChroma : tables_.IntraRoundChroma)[roundingClass][comp] + 16 * qp;
        p.dcQuant[set] = tables_.ChromaQuant4x4[set][comp] + 32 * (dcQp % 6);
        p.dcDequant[set] = tables_.ChromaDequant4x4[set][comp] + 32 * (dcQp % 6);
        // DC shares the AC rounding row; only its multiplier row and shift follow dcQp.
        p.dcRounding[set] = p.rounding[set];
      }
    }
    p.dcQpPer = dcQp / 6;
    if (plane >= 2) SetChromaZeroBounds(&p);
    if (plane < 2) SetLumaZeroBounds(&p, plane ? 8 : 4);
    SetSplitRounding(&p, plane == 1 ? 8 : 4);
    return p;
  }

 private:
  QuantTables tables_ = {};
};

}  // namespace tvh::transform::testing
