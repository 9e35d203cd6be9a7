// The intra members named for their tiers against the reference member of the slot their name gives,
// on random edges: the name is read (block size, High, mode), not taken from the tier's own table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/transform/intra_pred.h"
#include "core/transform/intra_pred_members.h"

namespace tvh::transform {
namespace {

template <typename Fn>
struct Named {
  const char* name;
  Fn fn;
};

using DcFn = void (*)(uint8_t*, const uint8_t*, const uint8_t*);
using DcHighFn = void (*)(uint16_t*, const uint16_t*, const uint16_t*);

const Named<IntraPredFn> kPred[] = {
    {"IntraPred16x16Dc_sse2", IntraPred16x16Dc_sse2},
    {"IntraPred16x16Horizontal_sse2", IntraPred16x16Horizontal_sse2},
    {"IntraPred16x16Plane_sse2", IntraPred16x16Plane_sse2},
    {"IntraPred16x16Vertical_sse2", IntraPred16x16Vertical_sse2},
    {"IntraPred4x4Dc_sse2", IntraPred4x4Dc_sse2},
    {"IntraPred4x4DiagDownLeft_sse2", IntraPred4x4DiagDownLeft_sse2},
    {"IntraPred4x4DiagDownRight_sse2", IntraPred4x4DiagDownRight_sse2},
    {"IntraPred4x4HorizontalDown_sse2", IntraPred4x4HorizontalDown_sse2},
    {"IntraPred4x4HorizontalUp_sse2", IntraPred4x4HorizontalUp_sse2},
    {"IntraPred4x4Horizontal_sse2", IntraPred4x4Horizontal_sse2},
    {"IntraPred4x4VerticalLeft_sse2", IntraPred4x4VerticalLeft_sse2},
    {"IntraPred4x4VerticalRight_sse2", IntraPred4x4VerticalRight_sse2},
    {"IntraPred4x4Vertical_sse2", IntraPred4x4Vertical_sse2},
    {"IntraPred8x8Dc_sse2", IntraPred8x8Dc_sse2},
    {"IntraPred8x8DiagDownLeft_sse2", IntraPred8x8DiagDownLeft_sse2},
    {"IntraPred8x8DiagDownRight_sse2", IntraPred8x8DiagDownRight_sse2},
    {"IntraPred8x8HorizontalDown_sse2", IntraPred8x8HorizontalDown_sse2},
    {"IntraPred8x8HorizontalUp_sse2", IntraPred8x8HorizontalUp_sse2},
    {"IntraPred8x8Horizontal_sse2", IntraPred8x8Horizontal_sse2},
    {"IntraPred8x8VerticalLeft_sse2", IntraPred8x8VerticalLeft_sse2},
    {"IntraPred8x8VerticalRight_sse2", IntraPred8x8VerticalRight_sse2},
    {"IntraPred8x8Vertical_sse2", IntraPred8x8Vertical_sse2},
    {"IntraPredChroma420Horizontal_sse2", IntraPredChroma420Horizontal_sse2},
    {"IntraPredChroma420Plane_sse2", IntraPredChroma420Plane_sse2},
    {"IntraPredChroma420Vertical_sse2", IntraPredChroma420Vertical_sse2},
    {"IntraPred16x16Dc_ssse3", IntraPred16x16Dc_ssse3},
    {"IntraPred16x16Horizontal_ssse3", IntraPred16x16Horizontal_ssse3},
    {"IntraPred16x16Plane_ssse3", IntraPred16x16Plane_ssse3},
    {"IntraPred16x16Vertical_ssse3", IntraPred16x16Vertical_ssse3},
    {"IntraPred4x4Dc_ssse3", IntraPred4x4Dc_ssse3},
    {"IntraPred4x4HorizontalDown_ssse3", IntraPred4x4HorizontalDown_ssse3},
    {"IntraPred4x4HorizontalUp_ssse3", IntraPred4x4HorizontalUp_ssse3},
    {"IntraPred4x4VerticalLeft_ssse3", IntraPred4x4VerticalLeft_ssse3},
    {"IntraPred4x4VerticalRight_ssse3", IntraPred4x4VerticalRight_ssse3},
    {"IntraPred8x8Dc_ssse3", IntraPred8x8Dc_ssse3},
    {"IntraPred8x8DiagDownLeft_ssse3", IntraPred8x8DiagDownLeft_ssse3},
    {"IntraPred8x8VerticalLeft_ssse3", IntraPred8x8VerticalLeft_ssse3},
    {"IntraPred16x16Dc_avx", IntraPred16x16Dc_avx},
    {"IntraPred16x16Horizontal_avx", IntraPred16x16Horizontal_avx},
    {"IntraPred16x16Plane_avx", IntraPred16x16Plane_avx},
    {"IntraPred16x16Vertical_avx", IntraPred16x16Vertical_avx},
    {"IntraPred4x4DiagDownRight_avx", IntraPred4x4DiagDownRight_avx},
    {"IntraPred4x4HorizontalUp_avx", IntraPred4x4HorizontalUp_avx},
    {"IntraPred4x4Vertical_avx", IntraPred4x4Vertical_avx},
    {"IntraPred8x8DiagDownLeft_avx", IntraPred8x8DiagDownLeft_avx},
    {"IntraPred8x8DiagDownRight_avx", IntraPred8x8DiagDownRight_avx},
    {"IntraPred8x8HorizontalDown_avx", IntraPred8x8HorizontalDown_avx},
    {"IntraPred8x8HorizontalUp_avx", IntraPred8x8HorizontalUp_avx},
    {"IntraPred8x8VerticalRight_avx", IntraPred8x8VerticalRight_avx},
    {"IntraPred8x8Vertical_avx", IntraPred8x8Vertical_avx},
    {"IntraPredChroma420Horizontal_avx", IntraPredChroma420Horizontal_avx},
    {"IntraPredChroma420Plane_avx", IntraPredChroma420Plane_avx},
    {"IntraPredChroma420Vertical_avx", IntraPredChroma420Vertical_avx},
    {"IntraPredChroma422Horizontal_avx", IntraPredChroma422Horizontal_avx},
    {"IntraPredChroma422Plane_avx", IntraPredChroma422Plane_avx},
    {"IntraPredChroma422Vertical_avx", IntraPredChroma422Vertical_avx},
};
const Named<IntraPredHighFn> kPredHigh[] = {
    {"IntraPred16x16HighDc_sse2", IntraPred16x16HighDc_sse2},
    {"IntraPred16x16HighHorizontal_sse2", IntraPred16x16HighHorizontal_sse2},
    {"IntraPred16x16HighPlane_sse2", IntraPred16x16HighPlane_sse2},
    {"IntraPred16x16HighVertical_sse2", IntraPred16x16HighVertical_sse2},
    {"IntraPred4x4HighHorizontalUp_sse2", IntraPred4x4HighHorizontalUp_sse2},
    {"IntraPred4x4HighVertical_sse2", IntraPred4x4HighVertical_sse2},
    {"IntraPred8x8HighDc_sse2", IntraPred8x8HighDc_sse2},
    {"IntraPred8x8HighHorizontal_sse2", IntraPred8x8HighHorizontal_sse2},
    {"IntraPred8x8HighVerticalLeft_sse2", IntraPred8x8HighVerticalLeft_sse2},
    {"IntraPred8x8HighVertical_sse2", IntraPred8x8HighVertical_sse2},
    {"IntraPredChroma420HighHorizontal_sse2", IntraPredChroma420HighHorizontal_sse2},
    {"IntraPredChroma420HighPlane_sse2", IntraPredChroma420HighPlane_sse2},
    {"IntraPredChroma420HighVertical_sse2", IntraPredChroma420HighVertical_sse2},
    {"IntraPredChroma422HighHorizontal_sse2", IntraPredChroma422HighHorizontal_sse2},
    {"IntraPredChroma422HighPlane_sse2", IntraPredChroma422HighPlane_sse2},
    {"IntraPredChroma422HighVertical_sse2", IntraPredChroma422HighVertical_sse2},
    {"IntraPred16x16HighDc_ssse3", IntraPred16x16HighDc_ssse3},
    {"IntraPred16x16HighHorizontal_ssse3", IntraPred16x16HighHorizontal_ssse3},
    {"IntraPred16x16HighPlane_ssse3", IntraPred16x16HighPlane_ssse3},
    {"IntraPred16x16HighVertical_ssse3", IntraPred16x16HighVertical_ssse3},
    {"IntraPred4x4HighDiagDownLeft_ssse3", IntraPred4x4HighDiagDownLeft_ssse3},
    {"IntraPred4x4HighDiagDownRight_ssse3", IntraPred4x4HighDiagDownRight_ssse3},
    {"IntraPred4x4HighVerticalLeft_ssse3", IntraPred4x4HighVerticalLeft_ssse3},
    {"IntraPred8x8HighDc_ssse3", IntraPred8x8HighDc_ssse3},
    {"IntraPred8x8HighHorizontal_ssse3", IntraPred8x8HighHorizontal_ssse3},
    {"IntraPred8x8HighVerticalLeft_ssse3", IntraPred8x8HighVerticalLeft_ssse3},
    {"IntraPred8x8HighVertical_ssse3", IntraPred8x8HighVertical_ssse3},
    {"IntraPredChroma420HighPlane_ssse3", IntraPredChroma420HighPlane_ssse3},
    {"IntraPredChroma422HighHorizontal_ssse3", IntraPredChroma422HighHorizontal_ssse3},
    {"IntraPredChroma422HighVertical_ssse3", IntraPredChroma422HighVertical_ssse3},
    {"IntraPred16x16HighDc_avx", IntraPred16x16HighDc_avx},
    {"IntraPred16x16HighPlane_avx", IntraPred16x16HighPlane_avx},
    {"IntraPred4x4HighDc_avx", IntraPred4x4HighDc_avx},
    {"IntraPred4x4HighDiagDownRight_avx", IntraPred4x4HighDiagDownRight_avx},
    {"IntraPred4x4HighHorizontalUp_avx", IntraPred4x4HighHorizontalUp_avx},
    {"IntraPred4x4HighVertical_avx", IntraPred4x4HighVertical_avx},
    {"IntraPred8x8HighDc_avx", IntraPred8x8HighDc_avx},
    {"IntraPredChroma420HighPlane_avx", IntraPredChroma420HighPlane_avx},
    {"IntraPredChroma422HighPlane_avx", IntraPredChroma422HighPlane_avx},
};
const Named<DcFn> kDc[] = {
    {"IntraPredChroma420Dc_sse2", IntraPredChroma420Dc_sse2},
    {"IntraPredChroma420Dc_avx", IntraPredChroma420Dc_avx},
    {"IntraPredChroma422Dc_avx", IntraPredChroma422Dc_avx},
};
const Named<DcHighFn> kDcHigh[] = {
    {"IntraPredChroma420HighDc_sse2", IntraPredChroma420HighDc_sse2},
    {"IntraPredChroma422HighDc_sse2", IntraPredChroma422HighDc_sse2},
    {"IntraPredChroma420HighDc_avx", IntraPredChroma420HighDc_avx},
};
const Named<IntraFilterRefsFn> kFilter[] = {
    {"IntraFilterRefs8x8_sse2", IntraFilterRefs8x8_sse2},
    {"IntraFilterRefs8x8_avx", IntraFilterRefs8x8_avx},
};

bool Supported(const std::string& name) {
  const std::string tier = name.substr(name.rfind('_') + 1);
  return tier == "sse2"    ? __builtin_cpu_supports("sse2") != 0
         : tier == "ssse3" ? __builtin_cpu_supports("ssse3") != 0
                           : __builtin_cpu_supports("avx") != 0;
}

// The slot a member's name stands for: "IntraPred" + block + optional "High" + mode + "_" + tier.
struct Slot {
  std::string block, mode;
  bool high = false;
};
Slot ParseName(const std::string& name) {
  Slot s;
  std::string rest = name.substr(9, name.rfind('_') - 9);
  for (const char* block : {"16x16", "8x8", "4x4", "Chroma420", "Chroma422"})
    if (rest.rfind(block, 0) == 0) {
      s.block = block;
      rest = rest.substr(s.block.size());
      break;
    }
  if (rest.rfind("High", 0) == 0) {
    s.high = true;
    rest = rest.substr(4);
  }
  s.mode = rest;
  return s;
}
int Mode16(const std::string& m) {
  return m == "Vertical" ? kI16Vertical : m == "Horizontal" ? kI16Horizontal : m == "Dc" ? kI16Dc : kI16Plane;
}
int ModeNxN(const std::string& m) {
  const char* names[9] = {"Vertical",      "Horizontal",     "Dc",           "DiagDownLeft", "DiagDownRight",
                          "VerticalRight", "HorizontalDown", "VerticalLeft", "HorizontalUp"};
  for (int i = 0; i < 9; ++i)
    if (m == names[i]) return i;
  return -1;
}
int ModeChroma(const std::string& m) {
  return m == "Horizontal" ? kChromaHorizontal : m == "Vertical" ? kChromaVertical : kChromaPlane;
}

template <typename Sample>
struct Edges {
  std::vector<Sample> top, left, a, b;
  Edges(std::mt19937& rng, int maximum) : top(40), left(40), a(16), b(16) {
    for (auto* v : {&top, &left, &a, &b})
      for (Sample& s : *v) s = static_cast<Sample>(rng() % (maximum + 1));
  }
  // The corner sample stands at index -1 of both edges.
  void ShareCorner() { left[0] = top[0]; }
  Sample* Top() { return top.data() + 1; }
  Sample* Left() { return left.data() + 1; }
};

TEST(NamedIntraMembers, EqualTheReferenceOfTheirSlot) {
  IntraPredKernels ref = {};
  InstallIntraPredReference(&ref);
  std::mt19937 rng(11);
  int checked = 0;
  for (int round = 0; round < 8; ++round) {
    const int extreme = round % 4;  // random, all zero, all maximum, alternating
    auto shape = [&](auto& e, int maximum) {
      if (extreme == 0) return;
      for (auto* v : {&e.top, &e.left, &e.a, &e.b})
        for (size_t i = 0; i < v->size(); ++i)
          (*v)[i] = static_cast<typename std::decay_t<decltype(*v)>::value_type>(extreme == 1 ? 0
                                                                                 : extreme == 2
                                                                                     ? maximum
                                                                                     : (i & 1) * maximum);
    };
    Edges<uint8_t> e8(rng, 255);
    shape(e8, 255);
    e8.ShareCorner();
    for (const auto& n : kPred) {
      if (!Supported(n.name)) continue;
      const Slot s = ParseName(n.name);
      const IntraPredFn want = s.block == "16x16"       ? ref.IntraPred16x16[Mode16(s.mode)]
                               : s.block == "8x8"       ? ref.IntraPred8x8[ModeNxN(s.mode)]
                               : s.block == "4x4"       ? ref.IntraPred4x4[ModeNxN(s.mode)]
                               : s.block == "Chroma420" ? ref.IntraPredChroma420.modes[ModeChroma(s.mode)]
                                                        : ref.IntraPredChroma422.modes[ModeChroma(s.mode)];
      ASSERT_NE(want, nullptr) << n.name;
      alignas(32) uint8_t got[256] = {}, expected[256] = {};
      n.fn(got, e8.Top(), e8.Left());
      want(expected, e8.Top(), e8.Left());
      ASSERT_EQ(std::vector<uint8_t>(got, got + 256), std::vector<uint8_t>(expected, expected + 256))
          << n.name;
      ++checked;
    }
    for (const auto& n : kDc) {
      if (!Supported(n.name)) continue;
      const Slot s = ParseName(n.name);
      const DcFn want = s.block == "Chroma420" ? ref.IntraPredChroma420.dc : ref.IntraPredChroma422.dc;
      alignas(32) uint8_t got[256] = {}, expected[256] = {};
      n.fn(got, e8.a.data(), e8.b.data());
      want(expected, e8.a.data(), e8.b.data());
      ASSERT_EQ(std::vector<uint8_t>(got, got + 256), std::vector<uint8_t>(expected, expected + 256))
          << n.name;
      ++checked;
    }
    for (const auto& n : kFilter) {
      if (!Supported(n.name)) continue;
      for (int flags = 0; flags < 8; ++flags) {
        Edges<uint8_t> got = e8, expected = e8;
        n.fn(got.Top(), got.Left(), flags & 1, (flags >> 1) & 1, (flags >> 2) & 1);
        ref.IntraFilterRefs8x8(expected.Top(), expected.Left(), flags & 1, (flags >> 1) & 1,
                               (flags >> 2) & 1);
        ASSERT_EQ(got.top, expected.top) << n.name << " flags " << flags;
        ASSERT_EQ(got.left, expected.left) << n.name << " flags " << flags;
      }
      ++checked;
    }
    for (const int depth : {9, 10}) {
      const int maximum = (1 << depth) - 1;
      Edges<uint16_t> e16(rng, maximum);
      shape(e16, maximum);
      e16.ShareCorner();
      for (const auto& n : kPredHigh) {
        if (!Supported(n.name)) continue;
        const Slot s = ParseName(n.name);
        const IntraPredHighFn want = s.block == "16x16" ? ref.IntraPred16x16High[Mode16(s.mode)]
                                     : s.block == "8x8" ? ref.IntraPred8x8High[ModeNxN(s.mode)]
                                     : s.block == "4x4" ? ref.IntraPred4x4High[ModeNxN(s.mode)]
                                     : s.block == "Chroma420"
                                         ? ref.IntraPredChroma420High.modes[ModeChroma(s.mode)]
                                         : ref.IntraPredChroma422High.modes[ModeChroma(s.mode)];
        ASSERT_NE(want, nullptr) << n.name;
        alignas(32) uint16_t got[256] = {}, expected[256] = {};
        n.fn(got, e16.Top(), e16.Left(), static_cast<uint32_t>(maximum));
        want(expected, e16.Top(), e16.Left(), static_cast<uint32_t>(maximum));
        ASSERT_EQ(std::vector<uint16_t>(got, got + 256), std::vector<uint16_t>(expected, expected + 256))
            << n.name << " depth " << depth;
        ++checked;
      }
      for (const auto& n : kDcHigh) {
        if (!Supported(n.name)) continue;
        const Slot s = ParseName(n.name);
        const DcHighFn want =
            s.block == "Chroma420" ? ref.IntraPredChroma420High.dc : ref.IntraPredChroma422High.dc;
        alignas(32) uint16_t got[256] = {}, expected[256] = {};
        n.fn(got, e16.a.data(), e16.b.data());
        want(expected, e16.a.data(), e16.b.data());
        ASSERT_EQ(std::vector<uint16_t>(got, got + 256), std::vector<uint16_t>(expected, expected + 256))
            << n.name;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// The cores of the 16-bit Plane members write the formula of their rows, clipped at the depth's
// maximum: row starts and steps that run past both ends of 9- and 10-bit ranges.
TEST(NamedIntraMembers, PlaneCoresClipTheirRows) {
  using Fill16 = void (*)(uint16_t*, const int32_t*, int32_t, uint32_t);
  using FillChroma = void (*)(uint16_t*, int32_t, int32_t, int32_t, uint32_t);
  const Named<Fill16> fills16[] = {{"FillPlaneRows16x16High_sse2", FillPlaneRows16x16High_sse2},
                                   {"FillPlaneRows16x16High_ssse3", FillPlaneRows16x16High_ssse3},
                                   {"FillPlaneRows16x16High_avx", FillPlaneRows16x16High_avx}};
  const Named<FillChroma> fillsChroma[] = {
      {"FillPlaneRowsChroma420High_sse2", FillPlaneRowsChroma420High_sse2},
      {"FillPlaneRowsChroma420High_avx", FillPlaneRowsChroma420High_avx}};
  std::mt19937 rng(21);
  for (const uint32_t maximum : {511u, 1023u})
    for (int round = 0; round < 16; ++round) {
      const int32_t c = static_cast<int32_t>(rng() % 4001) - 2000,
                    b = static_cast<int32_t>(rng() % 4001) - 2000;
      alignas(16) int32_t rowStart[16];
      for (int x = 0; x < 16; ++x) rowStart[x] = 16 * 1024 + (x - 7) * b - 7 * c;
      const auto clip = [&](int64_t v) {
        return static_cast<uint16_t>(std::clamp<int64_t>(v >> 5, 0, maximum));
      };
      for (const auto& n : fills16) {
        if (!Supported(n.name)) continue;
        alignas(16) uint16_t got[256];
        n.fn(got, rowStart, c, maximum);
        for (int i = 0; i < 256; ++i)
          ASSERT_EQ(got[i], clip(rowStart[i % 16] + int64_t{i / 16} * c)) << n.name << " sample " << i;
      }
      const int32_t start = 16 * 1024 - 3 * c;
      for (const auto& n : fillsChroma) {
        if (!Supported(n.name)) continue;
        alignas(16) uint16_t got[64];
        n.fn(got, b, start, c, maximum);
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(got[i], clip(start + int64_t{i / 8} * c + int64_t{i % 8 - 3} * b))
              << n.name << " sample " << i;
      }
    }
}

}  // namespace
}  // namespace tvh::transform
