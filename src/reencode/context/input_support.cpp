#include "reencode/context/input_support.h"

namespace tvh::reencode {

const char* SpsRefusal(const SpsRecord& sps) {
  if (sps.chromaFormatIdc == 0) return "Re-encoding: monochrome (4:0:0) input is not supported.";
  if (sps.chromaFormatIdc == 3) return "Re-encoding: 4:4:4 input is not supported.";
  if (sps.qpprimeYZeroTransformBypassFlag) return "Re-encoding: lossless input is not supported.";
  if (sps.bitDepthLuma > 10 || sps.bitDepthChroma > 10) {
    return "Re-encoding: input of more than 10 bits per sample is not supported.";
  }
  return nullptr;
}

const char* PpsRefusal(const PpsRecord& pps) {
  if (pps.sliceGroupCount > 1) return "Re-encoding: input with slice groups is not supported.";
  if (pps.redundantPicCntPresentFlag) return "Re-encoding: input with redundant pictures is not supported.";
  return nullptr;
}

const char* SliceRefusal(const SliceHeaderRecord& slice) {
  if (slice.kind == kSliceSp || slice.kind == kSliceSi)
    return "Re-encoding: SP and SI slices are not supported.";
  if (slice.redundantPicCnt > 0) return "Re-encoding: redundant slices are not supported.";
  if (slice.sliceQp < 0) return NegativeQpRefusal();
  return nullptr;
}

const char* NegativeQpRefusal() {
  return "Re-encoding: input with a negative QP is not supported.";
}

const char* NalTypeRefusal(int nalUnitType) {
  switch (nalUnitType) {
    case 2:
    case 3:
    case 4:
      return "Re-encoding: input with data partitioning is not supported.";
    default:
      return nullptr;
  }
}

}  // namespace tvh::reencode
