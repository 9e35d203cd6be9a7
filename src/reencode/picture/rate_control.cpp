/*
 * Sets a bit target and a starting offset for each picture, then settles the account with the bits
 * really spent. RateControlPicture works either from the size of the input picture, scaled by
 * ratio, or, when that size is not positive, from a running budget per kind. RateControlEndPicture
 * must follow it, as it divides by the macroblock count stored there. What links one picture to
 * the next is bufferError, a balance in bits that grows when pictures cost less than their share
 * and feeds into the next target.
 */
#include "reencode/picture/rate_control.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace tvh::reencode {

namespace {

// Needs bitRate and frameRate set beforehand. The balance opens with two frames of credit:
// 4,000,000 bit/s at 25 frames gives 160,000 bits per frame and a bufferError of 320,000. The
// averageOffset values are not touched.
void Restart(RateControlState* s) {
  // A rate below the frame rate would leave no bits per frame; one bit keeps every division defined. A
  // stream's timing may give a frame rate so low that the bits of a frame pass 32 bits: they stop there.
  const double perFrame = s->bitRate / s->frameRate;
  s->bitsPerFrame =
      perFrame >= 1.0 ? (perFrame < 4294967295.0 ? static_cast<uint32_t>(perFrame) : UINT32_MAX) : 1;
  s->bufferError = static_cast<int32_t>(std::min<uint64_t>(2ull * s->bitsPerFrame, INT32_MAX));
  s->target = static_cast<int32_t>(std::min<uint32_t>(s->bitsPerFrame, INT32_MAX));
  s->pictureCount = 0;
  for (int k = 0; k < 3; ++k) s->kindCount[k] = s->kindBits[k] = 0;
  s->firstFieldToggle = 1;
  s->adaptationOff = 0;
  s->maximumOffset = 0;
  s->driftThreshold = 128;
  s->ratio = 128;
}

int KindIndex(int kind) {
  return std::clamp(kind, 0, 2);
}

}  // namespace

RateControlState* RateControlCreate(AllocFn alloc, uint32_t bitRate, double frameRate) {
  void* block = alloc(sizeof(RateControlState));
  if (!block) return nullptr;
  auto* s = new (block) RateControlState{};
  s->frameRate = (frameRate < 5.0 || frameRate > 100.0) ? 25.0 : frameRate;
  // Rounds to the nearest multiple of 64, so 1000 becomes 1024.
  s->bitRate = static_cast<uint32_t>((static_cast<uint64_t>(bitRate) + 32) & ~uint64_t{63});
  Restart(s);
  return s;
}

void RateControlDestroy(RateControlState* state, FreeFn free) {
  if (state) free(state);
}

void ReencodeRateControlInit(RateControlState* state, uint32_t bitRate, double frameRate) {
  state->bitRate = bitRate;
  state->frameRate = frameRate > 0.0 ? frameRate : 25.0;
  Restart(state);
}

// Ratio is input rate over output rate, with 128 for equal; the starting value 128 also serves as
// the sign that nothing has been seeded or tracked yet. For 8 Mbit/s in and 4 Mbit/s out the
// result is 255 + 16 = 271.
void RateControlSeedRatio(RateControlState* state, uint64_t inputBitRate) {
  if (inputBitRate == 0 || state->ratio != 128) return;
  // In 64 bits: 128 × the rate passes 32 bits above 33.5 Mbit/s.
  const uint64_t ratio = inputBitRate * 128 / (uint64_t{state->bitRate} + 128) + 16;
  state->ratio = static_cast<uint32_t>(std::min<uint64_t>(ratio, UINT32_MAX));
}

// Moves ratio by at most one per call, so a single odd window cannot make it jump. The quotient is
// on the same scale as ratio when the window spans 128 frames.
void RateControlTrackRatio(RateControlState* state, uint64_t inputBitsOfWindow) {
  const uint64_t q = inputBitsOfWindow / state->bitsPerFrame;
  if (state->ratio < q) {
    state->ratio++;
  } else if (state->ratio > q) {
    state->ratio--;
  }
}

int RateControlPicture(RateControlState* s, int kind, bool fieldPair, uint32_t macroblocks,
                       int64_t inputBytes) {
  s->macroblocks = std::max<uint32_t>(1, macroblocks);
  s->adaptationOff = 0;
  const int k = KindIndex(kind);
  const int64_t frameBits = s->bitsPerFrame;
  if (inputBytes > 0) {
    const int64_t n = inputBytes;
    s->ratio = std::clamp<uint32_t>(s->ratio, 64, 256);
    const int64_t ratio = s->ratio;
    int64_t a = 0, b = 2;
    if (k == 1) {
      b = 4;
      const int64_t limit =
          (static_cast<int64_t>(static_cast<uint32_t>(frameBits * ratio)) >> 6) & ~int64_t{1};
      // A picture of this kind above about twice the mean input frame gets a smaller divisor and
      // so more bits. With 160,000 bits per frame, ratio 192 and 70,000 bytes, the limit is
      // 480,000 bits and the divisor drops by 14 to 178.
      if (8 * n > limit) a = -(32 * n / frameBits);
    } else if (k == 2) {
      b = 6;
      if (ratio > 152) a = ratio - 152;
    }
    int64_t d = ratio + a;
    if (d == 0) d = 1;
    // Bits are 8 × n × 128 / d: 10,000 bytes at d = 256 give 40,000 bits, half the input. A
    // negative d acts like 1.
    int64_t t = d > 0 ? (n * 1024) / d : n * 1024;
    // The balance may shift the target by no more than a 64th either way.
    if (s->bufferError >= 0) {
      t += std::min<int64_t>(t >> 6, s->bufferError);
    } else {
      t -= std::min<int64_t>(t >> 6, -static_cast<int64_t>(s->bufferError));
    }
    t = std::max<int64_t>(t, frameBits >> 5);
    t = std::min<int64_t>(t, INT32_MAX);
    s->target = static_cast<int32_t>(t);
    s->driftThreshold = 128;
    const double share = static_cast<double>(t) / static_cast<double>(8 * n);
    if (k != 2 && share < 1.0) s->driftThreshold = static_cast<uint32_t>(share * 128.0 * 0.73);
    // The smaller the share of input bits kept, the higher the ceiling: kind 0 at one half gives 2
    // + 52 - 26 = 28, which in turn lifts the starting offset to at least 10.
    int o = static_cast<int8_t>(static_cast<uint8_t>(b + 52 - (52 * t) / (8 * n)));
    if (o < 0) o = 0;
    s->maximumOffset = static_cast<int8_t>(o);
    int v = s->averageOffset[k];
    if (o >= 19) v = std::max(v, o - 18);
    // When the target is within a 64th of the input size, or the divisor asks for no reduction,
    // the offset returned is never above 0.
    if (t >= 8 * n - (n >> 3) || d <= 128) {
      s->adaptationOff = 1;
      s->maximumOffset = 0;
      o = 0;
    }
    return std::min(v, o);
  }
  if (fieldPair) {
    // The toggle starts at 1, so the first field of a pair goes on to plan and the second returns
    // here, keeping the target already set.
    const uint8_t before = s->firstFieldToggle;
    s->firstFieldToggle ^= 1;
    if (before == 0) return s->averageOffset[k];
  }
  const int64_t m = frameBits >> 5;
  const int64_t c = s->pictureCount;
  int64_t budget = c * frameBits;
  for (int other = 0; other < 3; ++other) {
    if (other != k) budget -= s->kindBits[other];
  }
  // Counting before the division below keeps the divisor at 1 or more, even after the halving has
  // brought a count down to 0.
  s->kindCount[k]++;
  if (budget < m) {
    budget = m;
    // A kind with almost nothing spent gets a preset budget: 14 frames' worth for kind 0, three
    // quarters of a frame for kind 1, a quarter for kind 2.
    if (s->kindBits[k] < m) budget = k == 0 ? 14 * frameBits : k == 1 ? (3 * frameBits) >> 2 : frameBits >> 2;
  }
  const int64_t u = (static_cast<int64_t>(s->kindBits[k]) + budget) / s->kindCount[k];
  // Halving all totals at 512 pictures keeps their proportions while older pictures lose weight.
  if (s->pictureCount++ >= 511) {
    s->pictureCount >>= 1;
    for (int i = 0; i < 3; ++i) {
      s->kindCount[i] >>= 1;
      s->kindBits[i] >>= 1;
    }
  }
  int64_t t = std::min<int64_t>(std::max<int64_t>((s->bufferError >> 4) + u, u - (u >> 2)), 16 * frameBits);
  if (fieldPair) t >>= 1;
  s->target = static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
  return s->averageOffset[k];
}

uint32_t RateControlEndPicture(RateControlState* s, int kind, bool fieldPair, uint32_t headerBits,
                               uint32_t sliceBits, int32_t offsetSum) {
  const int k = KindIndex(kind);
  const int32_t mean = offsetSum / static_cast<int32_t>(s->macroblocks);
  int64_t e =
      static_cast<int64_t>(s->bitsPerFrame >> (fieldPair ? 1 : 0)) - headerBits - sliceBits + s->bufferError;
  if (e < -(int64_t{1} << 30)) e >>= 1;
  s->averageOffset[k] = static_cast<int8_t>((s->averageOffset[k] + mean) >> 1);
  // Header bits count in the balance only, not in the totals per kind.
  s->kindBits[k] += sliceBits;
  uint32_t stuffing = 0;
  // Credit beyond 16 frames is cut by an eighth and returned as stuffing bytes: at 160,000 bits
  // per frame, a balance of 3,200,000 yields 50,000 bytes and leaves 2,800,000 bits.
  if (e > 16 * static_cast<int64_t>(s->bitsPerFrame)) {
    const int64_t bytes = e >> 6;
    e -= 8 * bytes;
    stuffing = static_cast<uint32_t>(std::min<int64_t>(bytes, UINT32_MAX));
  }
  s->bufferError = static_cast<int32_t>(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX));
  return stuffing;
}

}  // namespace tvh::reencode
