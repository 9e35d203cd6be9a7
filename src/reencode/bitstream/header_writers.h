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

// SEI flags of WriteSei.
inline constexpr uint32_t kSeiWriteBufferingPeriod = 2;

// Writes the SEI RBSP of one access unit into `out` (buffering period when the flags ask, picture timing,
// recovery point, user data, then rbsp_trailing_bits) and marks what it wrote as used. Returns the length
// in bytes, 0 when no message was written or the messages do not fit into `capacity`.
uint32_t WriteSei(BitstreamWriter* writer, const SpsRecord& sps, uint8_t* out, uint32_t capacity,
                  int64_t tickCount, int picStruct, uint32_t flags, SeiRecord* sei);

// The longest SEI unit that WriteSei writes for the output, RBSP bytes.
inline constexpr uint32_t kSeiUnitBytes = 1024;

// Writes the cpb_removal_delay and dpb_output_delay of the picture timing message again, as `sps` gives
// their lengths, in an SEI unit `unit` that WriteSei wrote and the output framed (start code, header byte,
// payload with emulation prevention). The unit framed again goes to `out`: its length, or 0 when the unit
// holds no such delays or does not fit into `capacity`.
size_t RewriteTimingDelays(const SpsRecord& sps, const uint8_t* unit, size_t length, uint32_t cpbRemovalDelay,
                           uint32_t dpbOutputDelay, uint8_t* out, size_t capacity);

// Brings the first clock timestamp up to date for tick count `tickCount` (fields count as ticks): a
// drop-frame time code at 60000/1001 ticks a second, whole seconds otherwise.
void UpdateClockTimestamp(const SpsRecord& sps, int64_t tickCount, ClockTimestamp* clock);

}  // namespace tvh::reencode
