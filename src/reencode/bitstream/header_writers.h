// Writers of the parameter sets and slice headers of the engine's output (H.264 clauses 7.3.2.1, 7.3.2.2,
// 7.3.3, Annex E), from the records that the parsers fill. Each writes the syntax fields of one RBSP;
// the caller attaches the writer before and ends a parameter set with WriteTrailingBits.
#pragma once

#include "reencode/bitstream/bitstream_writer.h"
#include "reencode/bitstream/slice_header.h"

namespace tvh::reencode {

void WriteSps(BitstreamWriter* writer, const SpsRecord& sps);
// Writes nothing when the record's write-pending flag is 0. False for a map of slice group type 6,
// whose slice_group_id values the record does not keep.
bool WritePps(BitstreamWriter* writer, bool highProfile, int chromaFormatIdc, const PpsRecord& pps);
// Takes the weighted prediction mode again from the PPS and stores it into the record.
void WriteSliceHeader(BitstreamWriter* writer, const SpsRecord& sps, const PpsRecord& pps, bool idr,
                      int nalRefIdc, SliceHeaderRecord* slice);

}  // namespace tvh::reencode
