#include "reencode/context/picture_order.h"

#include <algorithm>

namespace tvh::reencode {

namespace {

// Type 0 (clause 8.2.1.1).
void FromLsb(const SpsRecord& sps, const SliceHeaderRecord& s, bool idr, PocState* state, PictureOrder* out,
             int64_t* msbOut) {
  const int64_t maxLsb = int64_t{1} << sps.log2MaxPicOrderCntLsb;
  const int64_t prevMsb = idr ? 0 : state->prevPicOrderCntMsb;
  const int64_t prevLsb = idr ? 0 : state->prevPicOrderCntLsb;
  const int64_t lsb = s.picOrderCntLsb;
  int64_t msb = prevMsb;
  if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
    msb = prevMsb + maxLsb;
  } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
    msb = prevMsb - maxLsb;
  }
  *msbOut = msb;
  if (s.fieldParity != 2) out->topFieldOrderCnt = msb + lsb;
  if (s.fieldParity == 0) out->bottomFieldOrderCnt = out->topFieldOrderCnt + s.deltaPicOrderCnt1;
  if (s.fieldParity == 2) out->bottomFieldOrderCnt = msb + lsb;
}

int64_t FrameNumOffset(const SpsRecord& sps, const SliceHeaderRecord& s, bool idr, const PocState& state) {
  if (idr) return 0;
  const int64_t maxFrameNum = int64_t{1} << sps.log2MaxFrameNum;
  return state.prevFrameNum > s.frameNum ? state.prevFrameNumOffset + maxFrameNum : state.prevFrameNumOffset;
}

// Type 1 (clause 8.2.1.2).
void FromCycle(const SpsRecord& sps, const SliceHeaderRecord& s, bool idr, int nalRefIdc,
               int64_t frameNumOffset, PictureOrder* out) {
  const int cycle = sps.numRefFramesInPicOrderCntCycle;
  int64_t absFrameNum = cycle != 0 ? frameNumOffset + s.frameNum : 0;
  if (nalRefIdc == 0 && absFrameNum > 0) absFrameNum--;
  int64_t expected = 0;
  if (absFrameNum > 0) {
    int64_t deltaPerCycle = 0;
    for (int i = 0; i < cycle; ++i) deltaPerCycle += sps.offsetForRefFrame[i];
    const int64_t cycleCount = (absFrameNum - 1) / cycle;
    const int64_t inCycle = (absFrameNum - 1) % cycle;
    expected = cycleCount * deltaPerCycle;
    for (int64_t i = 0; i <= inCycle; ++i) expected += sps.offsetForRefFrame[i];
  }
  if (nalRefIdc == 0) expected += sps.offsetForNonRefPic;
  // An IDR picture counts its delta_pic_order_cnt[0] as 0.
  const int64_t delta0 = idr ? 0 : s.deltaPicOrderCnt0;
  if (s.fieldParity == 0) {
    out->topFieldOrderCnt = expected + delta0;
    out->bottomFieldOrderCnt = out->topFieldOrderCnt + sps.offsetForTopToBottomField + s.deltaPicOrderCnt1;
  } else if (s.fieldParity == 1) {
    out->topFieldOrderCnt = expected + delta0;
  } else {
    out->bottomFieldOrderCnt = expected + sps.offsetForTopToBottomField + delta0;
  }
}

// Type 2 (clause 8.2.1.3).
void FromFrameNum(const SliceHeaderRecord& s, bool idr, int nalRefIdc, int64_t frameNumOffset,
                  PictureOrder* out) {
  int64_t count = 0;
  if (!idr) count = 2 * (frameNumOffset + s.frameNum) - (nalRefIdc == 0 ? 1 : 0);
  out->topFieldOrderCnt = out->bottomFieldOrderCnt = count;
}

}  // namespace

bool HasMemoryManagement5(const MarkingCommand* commands) {
  if (!commands) return false;
  for (int i = 0; i < kMaxMarkingCommands && commands[i].operation != 0; ++i) {
    if (commands[i].operation == 5) return true;
  }
  return false;
}

PictureOrder DerivePictureOrder(const SpsRecord& sps, const SliceHeaderRecord& s, bool idr, int nalRefIdc,
                                bool memoryManagement5, PocState* state) {
  PictureOrder out;
  int64_t msb = 0, frameNumOffset = 0;
  if (sps.picOrderCntType == 0) {
    FromLsb(sps, s, idr, state, &out, &msb);
  } else {
    frameNumOffset = FrameNumOffset(sps, s, idr, *state);
    if (sps.picOrderCntType == 1) {
      FromCycle(sps, s, idr, nalRefIdc, frameNumOffset, &out);
    } else {
      FromFrameNum(s, idr, nalRefIdc, frameNumOffset, &out);
    }
  }
  out.picOrderCnt = s.fieldParity == 0   ? std::min(out.topFieldOrderCnt, out.bottomFieldOrderCnt)
                    : s.fieldParity == 1 ? out.topFieldOrderCnt
                                         : out.bottomFieldOrderCnt;

  if (memoryManagement5) {
    // The next picture continues as if this one had frame_num 0 and counts relative to its own.
    const int64_t temp = out.picOrderCnt;
    state->prevFrameNum = 0;
    state->prevFrameNumOffset = 0;
    if (nalRefIdc != 0) {
      state->prevPicOrderCntMsb = 0;
      state->prevPicOrderCntLsb = s.fieldParity == 2 ? 0 : out.topFieldOrderCnt - temp;
    }
    return out;
  }
  state->prevFrameNum = s.frameNum;
  state->prevFrameNumOffset = frameNumOffset;
  if (nalRefIdc != 0) {
    state->prevPicOrderCntMsb = msb;
    state->prevPicOrderCntLsb = s.picOrderCntLsb;
  }
  return out;
}

}  // namespace tvh::reencode
