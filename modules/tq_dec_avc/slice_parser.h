// One slice's data: macroblock layer parsing, motion derivation and the report of each macroblock.
#pragma once

#include "avc_decoder.h"

namespace tvh::avcdec {

struct SliceInput {
  const reencode::SliceHeaderRecord* header;
  const reencode::SpsRecord* sps;
  const reencode::PpsRecord* pps;
  const reencode::RefLists* lists;
  reencode::BitReader* reader;  // positioned at slice_data()
  int sliceNum;
  int structure;  // 0 frame, 1 top field, 2 bottom field
  int storeIndex;
  int32_t topPoc, bottomPoc;
};

// False when the slice data is damaged: a value out of range, a code that does not exist, or data that
// ends early. Macroblocks decoded before the fault keep their state.
bool ParseSliceData(const SliceInput& in, std::vector<MbState>* mbs, FrameStore* stores, FieldReport* report);

}  // namespace tvh::avcdec
