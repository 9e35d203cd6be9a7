// Re-coding of one macroblock: prediction from sample sets A and B with the decisions of the input,
// reconstruction with the decoded residual, the drift between the two reconstructions, and, where the
// drift asks for it, a search for new levels against the set-B prediction between the target QP and the
// decoded QP. Then the finishing of the levels of every macroblock: DC levels, the QP delta, B-slice
// requantisation in the transform domain, the recomputed coded_block_pattern and the skip status.
//
// Reconstruction follows the standard's scaling exactly, also for the DC coefficients (clauses 8.5.10 and
// 8.5.11.2, with QP′c + 3 for 4:2:2 chroma DC), so that set A equals the input's pictures and set B
// the output's.
#pragma once

#include <cstdint>

#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

// P_Skip and the P classes 25 to 29; returns the QP to use.
int RecodeInterMacroblock(MacroblockCodingContext* context, MacroblockRecord* record, int targetQp);
// I_NxN and I_16x16; returns the QP to use.
int RecodeIntraMacroblock(MacroblockCodingContext* context, MacroblockRecord* record, int targetQp);

// B slices, which are not re-coded: set A is reconstructed with the decoded levels before the levels are
// finished, set B with the finished levels after. Bi-predicted blocks combine the two lists with the
// default, explicit or implicit weights of the slice; a null `biPredScratch` leaves bi-predicted blocks
// with list 0.
void ReconstructBSetA(MacroblockCodingContext* context, MacroblockRecord* record);
void ReconstructBSetB(MacroblockCodingContext* context, MacroblockRecord* record);

// 32 when any AC level of the 8 blocks of a 4:2:2 chroma component is non-zero, else 16 when a DC level
// is, else 0.
int ChromaCbpFromCoefficients(const int16_t* levels);

// Finishes a macroblock before it is written: `qpDelta` is the chosen QP minus the decoded one (I and P
// slices) or the current QP offset (B slices); `sliceType` 0 I, 1 P, 2 B.
void FinishMacroblockLevels(MacroblockCodingContext* context, MacroblockRecord* record, int qpDelta,
                            int sliceType);

}  // namespace tvh::reencode
