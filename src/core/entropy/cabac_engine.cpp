#include "core/entropy/cabac_engine.h"

#include <cmath>

namespace tvh {

const std::array<std::array<uint32_t, 128>, 2> CabacBinCostTable = [] {
  std::array<std::array<uint32_t, 128>, 2> table{};
  const double alpha = std::pow(0.01875 / 0.5, 1.0 / 63.0);
  for (int s = 0; s < 128; ++s) {
    const double pLps = 0.5 * std::pow(alpha, CabacStateIndex(static_cast<CabacContextState>(s)));
    const uint32_t lpsCost = static_cast<uint32_t>(std::lround(-std::log2(pLps) * 65536.0));
    const uint32_t mpsCost = static_cast<uint32_t>(std::lround(-std::log2(1.0 - pLps) * 65536.0));
    const int mps = CabacStateMps(static_cast<CabacContextState>(s));
    table[mps][s] = mpsCost;
    table[1 - mps][s] = lpsCost;
  }
  return table;
}();

const std::array<std::array<uint32_t, 2>, 128> CabacBinStepTable = [] {
  std::array<std::array<uint32_t, 2>, 128> table{};
  for (int bin = 0; bin < 2; ++bin) {
    for (int s = 0; s < 128; ++s)
      table[s][bin] = CabacBinCostTable[bin][s] << 8 | CabacTransitionTable[bin][s];
  }
  return table;
}();

namespace {

// Runs of ones in one context by length (0 to kLongest) and state byte: the runs below kLongest closed by
// a zero, the longest one not.
template <int kLongest>
std::array<std::array<uint32_t, 128>, kLongest + 1> RunStepTable() {
  std::array<std::array<uint32_t, 128>, kLongest + 1> table{};
  for (int s = 0; s < 128; ++s) {
    uint32_t cost = 0;
    uint32_t state = static_cast<uint32_t>(s);
    for (int ones = 0; ones <= kLongest; ++ones) {
      // `ones` ones so far.
      const uint32_t zero = CabacBinStepTable[state][0];
      table[ones][s] = ones < kLongest ? (cost + (zero >> 8)) << 8 | (zero & 0xff) : cost << 8 | state;
      const uint32_t one = CabacBinStepTable[state][1];
      cost += one >> 8;
      state = one & 0xff;
    }
  }
  return table;
}

}  // namespace

const std::array<std::array<uint32_t, 128>, 14> CabacLevelRestStepTable = RunStepTable<13>();
const std::array<std::array<uint32_t, 128>, 6> CabacMvdRestStepTable = RunStepTable<5>();

void CabacEngine::DeliverByte(uint32_t byteWithCarry) {
  if (byteWithCarry == 0xff) {
    // A carry from below could still turn it into 0x00 and reach the bytes before it.
    ++pendingFFBytes;
    return;
  }
  const uint32_t carry = byteWithCarry >> 8;
  if (heldByte >= 0) BitWriterPutBits(writer, static_cast<uint32_t>(heldByte) + carry, 8);
  for (; pendingFFBytes > 0; --pendingFFBytes) BitWriterPutBits(writer, (0xffu + carry) & 0xffu, 8);
  heldByte = static_cast<int32_t>(byteWithCarry & 0xff);
}

void CabacEngine::DeliverWord(uint64_t wordWithCarry) {
  const uint32_t first = static_cast<uint32_t>(wordWithCarry >> 24);  // the first byte, its carry above
  // The other three bytes carry nothing in.
  const uint32_t rest = static_cast<uint32_t>(wordWithCarry) & 0xffffffu;
  auto hasFF = [](uint32_t bytes) {
    return (bytes & 0xffu) == 0xffu || (bytes & 0xff00u) == 0xff00u || (bytes & 0xff0000u) == 0xff0000u;
  };
  // With a byte held, none behind it and no 0xff among the four, the held byte takes the carry and goes
  // out with the first three in one put; the last is held.
  const uint32_t heldWithCarry = static_cast<uint32_t>(heldByte) + (first >> 8);
  if (heldByte >= 0 && pendingFFBytes == 0 && heldWithCarry <= 0xffu && first != 0xffu && !hasFF(rest)) {
    BitWriterPutWord(writer, heldWithCarry << 24 | (first & 0xffu) << 16 | rest >> 8);
    heldByte = static_cast<int32_t>(rest & 0xffu);
    return;
  }
  DeliverByte(first);
  // Without 0xff among the other three, the held byte and the first two go out as they are and the last
  // is held.
  if (pendingFFBytes == 0 && !hasFF(rest)) {
    BitWriterPutBits(writer, static_cast<uint32_t>(heldByte) << 16 | rest >> 8, 24);
    heldByte = static_cast<int32_t>(rest & 0xffu);
    return;
  }
  DeliverByte(rest >> 16);
  DeliverByte((rest >> 8) & 0xffu);
  DeliverByte(rest & 0xffu);
}

void CabacEngine::DeliverBytes() {
  // The decided bits occupy bits 10 .. 9 + settledBits; the bit above them is the carry slot of the
  // bytes already out (for the first byte of a code it is the dropped first bit, always 0). Four bytes
  // at a time while there are as many, then byte by byte.
  while (settledBits >= 32) {
    const int shift = settledBits - 22;
    const uint64_t wordWithCarry = low >> shift;
    low &= (uint64_t{1} << shift) - 1;
    settledBits -= 32;
    DeliverWord(wordWithCarry);
  }
  while (settledBits >= 8) {
    const int shift = settledBits + 2;
    const uint32_t byteWithCarry = static_cast<uint32_t>(low >> shift);
    low &= (uint64_t{1} << shift) - 1;
    settledBits -= 8;
    DeliverByte(byteWithCarry);
  }
}

void CabacEngine::EncodeFinalTerminate() {
  range -= 2;
  ++binCount;
  low += range;
  range = 2;
  Renormalise();
  // The standard's flush (9.3.4.5): bits 9 and 8 of codILow, then the stop bit 1. They join the decided
  // bits above a fresh (empty) window; Flush pads and delivers them.
  low = (((low >> 8) << 1) | 1) << 10;
  settledBits += 3;
  bitCount += 2;  // three bits, less the first bit of the code, which is never output
}

void CabacEngine::Flush() {
  const int pad = (8 - (settledBits & 7)) & 7;
  low <<= pad;
  settledBits += pad;
  bitCount += pad;
  DeliverBytes();
  if (heldByte >= 0) BitWriterPutBits(writer, static_cast<uint32_t>(heldByte), 8);
  for (; pendingFFBytes > 0; --pendingFFBytes) BitWriterPutBits(writer, 0xffu, 8);
  heldByte = -1;
  BitWriterTrailingBits(writer, 1);
}

}  // namespace tvh
