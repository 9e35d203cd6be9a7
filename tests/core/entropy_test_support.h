// Helpers of the entropy tests: a CABAC decoding engine (9.3.1.2, 9.3.3.2) and a bit reader, written
// from the standard so that the encoder's engine is checked against an independent model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "h264/cabac_tables.h"

namespace tvh::test {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int Bit() {
    const size_t byte = position_ >> 3;
    const int bit = byte < size_ ? (data_[byte] >> (7 - (position_ & 7))) & 1 : 0;
    ++position_;
    return bit;
  }
  uint32_t Bits(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 1) | static_cast<uint32_t>(Bit());
    return value;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) ++zeros;
    return (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t code = Ue();
    return (code & 1) ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
  }
  void AlignToByte() { position_ = (position_ + 7) & ~size_t{7}; }
  size_t Position() const { return position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Context state of the decoder in the standard's form.
struct DecoderContext {
  int pStateIdx = 0;
  int valMps = 0;
};

class CabacDecoder {
 public:
  explicit CabacDecoder(BitReader& reader) : reader_(reader) { Init(); }

  void Init() {
    range_ = 510;
    offset_ = reader_.Bits(9);
  }
  int Decision(DecoderContext& context) {
    const uint32_t rLps = h264::kRangeTabLps[context.pStateIdx][(range_ >> 6) & 3];
    range_ -= rLps;
    int bin;
    if (offset_ >= range_) {
      bin = 1 - context.valMps;
      offset_ -= range_;
      range_ = rLps;
      if (context.pStateIdx == 0) context.valMps = 1 - context.valMps;
      context.pStateIdx = h264::kTransIdxLps[context.pStateIdx];
    } else {
      bin = context.valMps;
      context.pStateIdx = h264::kTransIdxMps[context.pStateIdx];
    }
    Renormalise();
    return bin;
  }
  int Bypass() {
    offset_ = (offset_ << 1) | static_cast<uint32_t>(reader_.Bit());
    if (offset_ >= range_) {
      offset_ -= range_;
      return 1;
    }
    return 0;
  }
  // After a terminate bin 1 the reader stands right after the arithmetic code's last bit.
  int Terminate() {
    range_ -= 2;
    if (offset_ >= range_) return 1;
    Renormalise();
    return 0;
  }

 private:
  void Renormalise() {
    while (range_ < 256) {
      range_ <<= 1;
      offset_ = (offset_ << 1) | static_cast<uint32_t>(reader_.Bit());
    }
  }

  BitReader& reader_;
  uint32_t range_ = 510;
  uint32_t offset_ = 0;
};

}  // namespace tvh::test
