// NAL units of a test stream, cut by the engine's splitter and freed of emulation prevention.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reencode/bitstream/nal_splitter.h"

namespace tvh::reencode::testing {

// The header byte packs both fields: 0x67 gives type 7 from its low five bits and refIdc 3 from
// the two bits above them.
struct NalUnit {
  uint8_t header;
  std::vector<uint8_t> rbsp;  // after the header byte
  int type() const { return header & 31; }
  int refIdc() const { return header >> 5 & 3; }
};

// A file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream file(std::string(TV_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::vector<NalUnit> UnitsOf(const std::vector<uint8_t>& stream) {
  NalSplitState state;
  std::vector<uint8_t> buffer(1 << 20);
  std::vector<NalUnit> units;
  uint32_t length = 0;
  size_t at = 0;
  // Header and length both zero mean that nothing was collected, so no unit is added. The payload
  // starts at the escaped length because removing prevention bytes can only shorten it.
  auto take = [&] {
    if (state.currentHeader != 0 || length != 0) {
      NalUnit unit{static_cast<uint8_t>(state.currentHeader), std::vector<uint8_t>(length)};
      unit.rbsp.resize(RemoveEmulationPrevention(buffer.data(), length, unit.rbsp.data()));
      units.push_back(std::move(unit));
    }
    length = 0;
  };
  while (at < stream.size()) {
    at += SplitNalUnit(&state, stream.data() + at, stream.size() - at, buffer.data(), &length,
                       static_cast<uint32_t>(buffer.size()));
    if (state.phase == kNalBoundary) take();
  }
  // No start code follows the last unit, so an empty input ends it and take runs without asking
  // for a boundary.
  SplitNalUnit(&state, nullptr, 0, buffer.data(), &length, static_cast<uint32_t>(buffer.size()));
  take();
  return units;
}

inline std::vector<NalUnit> StreamUnits(const std::string& name) {
  return UnitsOf(ReadFile(name));
}

}  // namespace tvh::reencode::testing
