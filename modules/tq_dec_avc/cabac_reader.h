// The arithmetic decoding engine of CABAC (H.264 clause 9.3.1.2 and 9.3.3.2) over one slice's RBSP.
#pragma once

#include <cstdint>

#include "h264/cabac_tables.h"
#include "reencode/bitstream/bit_reader.h"

namespace tvh::avcdec {

struct CabacContext {
  uint8_t state;
  uint8_t mps;
};

struct CabacReader {
  reencode::BitReader* bits = nullptr;
  uint32_t range = 510;
  uint32_t offset = 0;
  CabacContext contexts[h264::kCabacContextCount] = {};
};

// Initialises the contexts for a slice (clause 9.3.1.1): `cabacInitIdc` -1 for I slices.
void InitCabacContexts(CabacReader* cabac, int cabacInitIdc, int sliceQp);
// Starts the engine at the reader's position, which must be byte-aligned.
void StartCabac(CabacReader* cabac, reencode::BitReader* bits);

inline uint32_t DecodeDecision(CabacReader* c, int ctxIdx) {
  CabacContext& ctx = c->contexts[ctxIdx];
  const uint32_t lps = h264::kRangeTabLps[ctx.state][(c->range >> 6) & 3];
  c->range -= lps;
  uint32_t bin;
  if (c->offset >= c->range) {
    bin = 1u - ctx.mps;
    c->offset -= c->range;
    c->range = lps;
    if (ctx.state == 0) ctx.mps = static_cast<uint8_t>(1 - ctx.mps);
    ctx.state = h264::kTransIdxLps[ctx.state];
  } else {
    bin = ctx.mps;
    ctx.state = h264::kTransIdxMps[ctx.state];
  }
  while (c->range < 256) {
    c->range <<= 1;
    c->offset = (c->offset << 1) | reencode::ReadBit(c->bits);
  }
  return bin;
}

inline uint32_t DecodeBypass(CabacReader* c) {
  c->offset = (c->offset << 1) | reencode::ReadBit(c->bits);
  if (c->offset >= c->range) {
    c->offset -= c->range;
    return 1;
  }
  return 0;
}

inline uint32_t DecodeTerminate(CabacReader* c) {
  c->range -= 2;
  if (c->offset >= c->range) return 1;
  while (c->range < 256) {
    c->range <<= 1;
    c->offset = (c->offset << 1) | reencode::ReadBit(c->bits);
  }
  return 0;
}

}  // namespace tvh::avcdec
