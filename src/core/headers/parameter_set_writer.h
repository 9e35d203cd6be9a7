// Writers of the parameter-set units and the access unit delimiter (clauses 7.3.2.1, 7.3.2.2, 7.3.2.4,
// E.1). Each unit writer resets the scratch writer, puts the RBSP into it, ends it with
// rbsp_trailing_bits and frames it into the output writer. The records are written as they stand.
#pragma once

#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "h264/parameter_sets.h"

namespace tvh {

void WriteSeqParameterSet(BitWriter* scratch, BitWriter* output, const SeqParameterSetRecord* sps,
                          uint32_t startCode);
// Nothing is written when the record's aux_format_idc is negative.
void WriteSeqParameterSetExtension(BitWriter* scratch, BitWriter* output,
                                   const SeqParameterSetExtensionRecord* extension, uint32_t startCode);
void WritePicParameterSet(BitWriter* scratch, BitWriter* output, const SeqParameterSetRecord* sps,
                          const PicParameterSetRecord* pps, uint32_t startCode);

// vui_parameters() and hrd_parameters(), appended to writer.
void WriteVuiParameters(BitWriter* writer, const VuiParametersRecord* vui);
void WriteHrdParameters(BitWriter* writer, const HrdParametersRecord* hrd);

// scaling_list() of a row-by-row list: the deltas in frame zig-zag order, all of them (the list is never
// ended early), or the single delta -8 that selects the default list.
void WriteScalingList4x4(BitWriter* writer, uint32_t useDefault, const int16_t list[16]);
void WriteScalingList8x8(BitWriter* writer, uint32_t useDefault, const int16_t list[64]);

// access_unit_delimiter_rbsp() with primary_pic_type 0 (I), 1 (P) or 2 (B) by coding type.
void WriteAccessUnitDelimiter(BitWriter* scratch, BitWriter* output, uint32_t codingType, uint32_t startCode);

}  // namespace tvh
