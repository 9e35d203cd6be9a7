/*
 * Replaces explicit sample aspect ratios in an Annex B H.264 stream with 1:1. SquareSampleAspect
 * walks the NAL units by their start codes, and each sequence parameter set is unescaped, parsed
 * up to its ratio, patched in place and escaped again. All other bytes are copied unchanged.
 * Parsing must follow the syntax order exactly, since the ratio's bit position depends on every
 * field before it.
 */
#include "support/sample_aspect.h"

#include <cstddef>

namespace tvh::test {
namespace {

constexpr int kExtendedSar = 255;  // aspect_ratio_idc of an explicit sar_width:sar_height (Table E-1)

// Reads an RBSP bit by bit; reading past its end gives zero bits and sets `overrun`.
class RbspReader {
 public:
  explicit RbspReader(const std::vector<uint8_t>& rbsp) : rbsp_(rbsp) {}

  uint32_t Bits(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t bit = 0;
      if (position_ < rbsp_.size() * 8) {
        // Most significant bit first: position 10 is byte 1, shifted right by 5.
        bit = (rbsp_[position_ >> 3] >> (7 - (position_ & 7))) & 1;
      } else {
        overrun = true;
      }
      value = (value << 1) | bit;
      ++position_;
    }
    return value;
  }
  // Exp-Golomb: n zeros, a one, then n more bits. 00101 has two zeros and the trailing bits 01, so
  // it gives 3 + 1 = 4.
  uint32_t Ue() {
    int zeros = 0;
    while (Bits(1) == 0 && !overrun && zeros < 32) ++zeros;
    return zeros == 0 ? 0 : (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
    return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  size_t position() const { return position_; }
  bool overrun = false;

 private:
  const std::vector<uint8_t>& rbsp_;
  size_t position_ = 0;
};

bool HasChromaFormat(uint32_t profile) {
  for (uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
    if (profile == p) return true;
  }
  return false;
}

void SkipScalingList(RbspReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // Once next is 0, the list has no more coded deltas, and reading on would lose the position.
    // Adding 256 keeps a negative sum in range: 8 with a delta of -10 wraps to 254.
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// The bit position of sar_width in a sequence parameter set's RBSP (7.3.2.1.1, E.1.1), or 0 when it has
// no extended ratio. The RBSP starts with the NAL unit header byte.
size_t SarPosition(const std::vector<uint8_t>& rbsp) {
  RbspReader r(rbsp);
  r.Bits(8);
  const uint32_t profile = r.Bits(8);
  r.Bits(16);
  r.Ue();
  // Only these profiles carry the chroma format, bit depths and scaling lists; reading them for
  // another profile would shift everything after.
  if (HasChromaFormat(profile)) {
    const uint32_t chroma = r.Ue();
    if (chroma == 3) r.Bits(1);
    r.Ue();
    r.Ue();
    r.Bits(1);
    if (r.Bits(1) != 0) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
        if (r.Bits(1) != 0) SkipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  r.Ue();
  const uint32_t pocType = r.Ue();
  if (pocType == 0) {
    r.Ue();
  } else if (pocType == 1) {
    r.Bits(1);
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    // The overrun test ends the loop early when a damaged count exceeds the data.
    for (uint32_t i = 0; i < cycle && !r.overrun; ++i) r.Se();
  }
  r.Ue();
  r.Bits(1);
  r.Ue();
  r.Ue();
  if (r.Bits(1) == 0) r.Bits(1);
  r.Bits(1);
  if (r.Bits(1) != 0) {
    for (int i = 0; i < 4; ++i) r.Ue();
  }
  // The order matters, as each operand consumes bits: the VUI flag, the aspect ratio flag, then
  // the ratio's code.
  if (r.Bits(1) == 0 || r.Bits(1) == 0 || r.Bits(8) != kExtendedSar) return 0;
  // Both 16-bit fields must lie inside the data, because WriteBits does not check bounds. 0 is
  // free to mean "none", as the fields read above always move the position past it.
  return r.overrun || r.position() + 32 > rbsp.size() * 8 ? 0 : r.position();
}

std::vector<uint8_t> Unescape(const uint8_t* begin, const uint8_t* end) {
  std::vector<uint8_t> rbsp;
  int zeros = 0;
  for (const uint8_t* p = begin; p != end; ++p) {
    // A 3 after two zeros is an escape byte, not payload: 00 00 03 01 becomes 00 00 01.
    if (zeros >= 2 && *p == 3) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(*p);
    zeros = *p == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

void AppendEscaped(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>* out) {
  int zeros = 0;
  for (uint8_t byte : rbsp) {
    // Escapes are placed afresh, since the patched bits can create or remove patterns that need
    // one. The unit may therefore change in length.
    if (zeros >= 2 && byte <= 3) {
      out->push_back(3);
      zeros = 0;
    }
    out->push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

// Writes the lowest n bits of the value, highest first, and leaves neighbouring bits alone, as the
// ratio need not start on a byte boundary.
void WriteBits(std::vector<uint8_t>& rbsp, size_t position, int n, uint32_t value) {
  for (int i = 0; i < n; ++i, ++position) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (position & 7));
    if (((value >> (n - 1 - i)) & 1) != 0) {
      rbsp[position >> 3] |= mask;
    } else {
      rbsp[position >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}

}  // namespace

bool SquareSampleAspect(std::vector<uint8_t>* stream) {
  const std::vector<uint8_t>& in = *stream;
  std::vector<uint8_t> out;
  out.reserve(in.size() + 16);
  bool changed = false;
  size_t copied = 0;
  for (size_t i = 0; i + 3 < in.size(); ++i) {
    if (in[i] != 0 || in[i + 1] != 0 || in[i + 2] != 1) continue;
    const size_t begin = i + 3;
    size_t end = begin;
    while (end + 2 < in.size() && !(in[end] == 0 && in[end + 1] == 0 && in[end + 2] <= 1)) ++end;
    // No further start code was found, so the unit runs to the end of the stream.
    if (end + 2 >= in.size()) end = in.size();
    if ((in[begin] & 31) == 7) {
      std::vector<uint8_t> rbsp = Unescape(in.data() + begin, in.data() + end);
      if (const size_t sar = SarPosition(rbsp); sar != 0) {
        WriteBits(rbsp, sar, 16, 1);
        WriteBits(rbsp, sar + 16, 16, 1);
        // Copies everything since the last rewritten unit, including this one's start code, which
        // must not be escaped.
        out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(copied),
                   in.begin() + static_cast<ptrdiff_t>(begin));
        AppendEscaped(rbsp, &out);
        copied = end;
        changed = true;
      }
    }
    // The loop's increment then lands on end, where the next start code or its leading zeros
    // begin.
    i = end - 1;
  }
  if (!changed) return false;
  // The input is still read here through a reference to the stream, so the result replaces it only
  // afterwards.
  out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(copied), in.end());
  *stream = std::move(out);
  return true;
}

}  // namespace tvh::test
