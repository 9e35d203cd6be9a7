// Turns the decoder module's macroblock report into the engine's macroblock records.
//
// The module's list is outside input: every index it holds is checked against the array it points into,
// and an element that leaves its arrays makes the whole import fail instead of reading past them.
#pragma once

#include <cstdint>

#include "reencode/decoder/decoder_module.h"
#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

// The arrays of one field (or of the frame) picked from the list by their tags.
struct FieldArrays {
  const DecoderDataEntry* macroblocks = nullptr;
  const DecoderDataEntry* partitions = nullptr;
  const DecoderDataEntry* residuals = nullptr;
  const DecoderDataEntry* vectors = nullptr;
  const DecoderDataEntry* refs = nullptr;
  const DecoderDataEntry* intraModes = nullptr;  // may be absent
  const DecoderDataEntry* levels = nullptr;
};

// Entries before the first field separator count for field 1; each separator switches the field.
void PickFieldArrays(const DecoderListDescriptor& list, FieldArrays fields[2]);

// Layout codes of a record array: 0 frame, 1 field pair (one field per half), 2 MBAFF frame (pairs).
enum RecordLayout : uint32_t { kLayoutFrame = 0, kLayoutFieldPair = 1, kLayoutMbaff = 2 };

// Gives every record of a frame's array its position for `layout`.
void SetRecordPositions(MacroblockRecord* records, uint32_t frameMbs, uint32_t widthMbs, uint32_t layout);

enum class ImportResult {
  kImported,
  kDoesNotFit,  // no macroblock array, more elements than records, an index outside the arrays, QP above 51
  kNegativeQp,  // a macroblock's QP_Y below 0 (deep samples allow down to -QpBdOffsetY); the engine codes
                // 0..51
};

// Imports every macroblock element of `field` into `records` (the picture half's first record, `count`
// records). `sliceKinds[i]` is the kind (0 I, 1 P, 2 B) of slice i of the half.
ImportResult ImportField(const FieldArrays& field, const uint8_t* sliceKinds, uint32_t sliceCount,
                         MacroblockRecord* records, uint32_t count);

}  // namespace tvh::reencode
