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

// Pairs a member with its spelled name. The name is data here: Supported reads the tier from its
// end and ParseName reads the slot, so it must match the function beside it letter for letter. A
// wrong tier in the string would ask the processor about the wrong instruction set, and a wrong
// mode would pick another reference.
template <typename Fn>
struct Named {
  const char* name;
  Fn fn;
};

using DcFn = void (*)(uint8_t*, const uint8_t*, const uint8_t*);
using DcHighFn = void (*)(uint16_t*, const uint16_t*, const uint16_t*);

// 8-bit predictors, called with both edges and their corner. The chroma entries are Horizontal,
// Plane and Vertical; a chroma Dc belongs in kDc, because ModeChroma would turn "Dc" into Plane.
const Named<IntraPredFn> kPred[] = {
    {"IntraPred16x16DcSse2", IntraPred16x16DcSse2},
    {"IntraPred16x16HorizontalSse2", IntraPred16x16HorizontalSse2},
    {"IntraPred16x16PlaneSse2", IntraPred16x16PlaneSse2},
    {"IntraPred16x16VerticalSse2", IntraPred16x16VerticalSse2},
    {"IntraPred4x4DcSse2", IntraPred4x4DcSse2},
    {"IntraPred4x4DiagDownLeftSse2", IntraPred4x4DiagDownLeftSse2},
    {"IntraPred4x4DiagDownRightSse2", IntraPred4x4DiagDownRightSse2},
    {"IntraPred4x4HorizontalDownSse2", IntraPred4x4HorizontalDownSse2},
    {"IntraPred4x4HorizontalUpSse2", IntraPred4x4HorizontalUpSse2},
    {"IntraPred4x4HorizontalSse2", IntraPred4x4HorizontalSse2},
    {"IntraPred4x4VerticalLeftSse2", IntraPred4x4VerticalLeftSse2},
    {"IntraPred4x4VerticalRightSse2", IntraPred4x4VerticalRightSse2},
    {"IntraPred4x4VerticalSse2", IntraPred4x4VerticalSse2},
    {"IntraPred8x8DcSse2", IntraPred8x8DcSse2},
    {"IntraPred8x8DiagDownLeftSse2", IntraPred8x8DiagDownLeftSse2},
    {"IntraPred8x8DiagDownRightSse2", IntraPred8x8DiagDownRightSse2},
    {"IntraPred8x8HorizontalDownSse2", IntraPred8x8HorizontalDownSse2},
    {"IntraPred8x8HorizontalUpSse2", IntraPred8x8HorizontalUpSse2},
    {"IntraPred8x8HorizontalSse2", IntraPred8x8HorizontalSse2},
    {"IntraPred8x8VerticalLeftSse2", IntraPred8x8VerticalLeftSse2},
    {"IntraPred8x8VerticalRightSse2", IntraPred8x8VerticalRightSse2},
    {"IntraPred8x8VerticalSse2", IntraPred8x8VerticalSse2},
    {"IntraPredChroma420HorizontalSse2", IntraPredChroma420HorizontalSse2},
    {"IntraPredChroma420PlaneSse2", IntraPredChroma420PlaneSse2},
    {"IntraPredChroma420VerticalSse2", IntraPredChroma420VerticalSse2},
    {"IntraPred16x16DcSsse3", IntraPred16x16DcSsse3},
    {"IntraPred16x16HorizontalSsse3", IntraPred16x16HorizontalSsse3},
    {"IntraPred16x16PlaneSsse3", IntraPred16x16PlaneSsse3},
    {"IntraPred16x16VerticalSsse3", IntraPred16x16VerticalSsse3},
    {"IntraPred4x4DcSsse3", IntraPred4x4DcSsse3},
    {"IntraPred4x4HorizontalDownSsse3", IntraPred4x4HorizontalDownSsse3},
    {"IntraPred4x4HorizontalUpSsse3", IntraPred4x4HorizontalUpSsse3},
    {"IntraPred4x4VerticalLeftSsse3", IntraPred4x4VerticalLeftSsse3},
    {"IntraPred4x4VerticalRightSsse3", IntraPred4x4VerticalRightSsse3},
    {"IntraPred8x8DcSsse3", IntraPred8x8DcSsse3},
    {"IntraPred8x8DiagDownLeftSsse3", IntraPred8x8DiagDownLeftSsse3},
    {"IntraPred8x8VerticalLeftSsse3", IntraPred8x8VerticalLeftSsse3},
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
// 16-bit predictors, which take the largest sample value as a fourth argument. The table a member
// stands in decides that the High slots of the reference are searched.
const Named<IntraPredHighFn> kPredHigh[] = {
    {"IntraPred4x4HighDcSse2", IntraPred4x4HighDcSse2},
    {"IntraPred4x4HighDiagDownLeftSse2", IntraPred4x4HighDiagDownLeftSse2},
    {"IntraPred4x4HighDiagDownRightSse2", IntraPred4x4HighDiagDownRightSse2},
    {"IntraPred4x4HighHorizontalDownSse2", IntraPred4x4HighHorizontalDownSse2},
    {"IntraPred4x4HighHorizontalSse2", IntraPred4x4HighHorizontalSse2},
    {"IntraPred4x4HighVerticalLeftSse2", IntraPred4x4HighVerticalLeftSse2},
    {"IntraPred4x4HighVerticalRightSse2", IntraPred4x4HighVerticalRightSse2},
    {"IntraPred8x8HighDiagDownLeftSse2", IntraPred8x8HighDiagDownLeftSse2},
    {"IntraPred8x8HighDiagDownRightSse2", IntraPred8x8HighDiagDownRightSse2},
    {"IntraPred8x8HighHorizontalDownSse2", IntraPred8x8HighHorizontalDownSse2},
    {"IntraPred8x8HighHorizontalUpSse2", IntraPred8x8HighHorizontalUpSse2},
    {"IntraPred8x8HighVerticalRightSse2", IntraPred8x8HighVerticalRightSse2},
    {"IntraPred8x8HighDiagDownLeftSsse3", IntraPred8x8HighDiagDownLeftSsse3},
    {"IntraPred8x8HighDiagDownRightSsse3", IntraPred8x8HighDiagDownRightSsse3},
    {"IntraPred8x8HighHorizontalDownSsse3", IntraPred8x8HighHorizontalDownSsse3},
    {"IntraPred8x8HighHorizontalUpSsse3", IntraPred8x8HighHorizontalUpSsse3},
    {"IntraPred8x8HighVerticalRightSsse3", IntraPred8x8HighVerticalRightSsse3},
    {"IntraPred16x16HighDcSse2", IntraPred16x16HighDcSse2},
    {"IntraPred16x16HighHorizontalSse2", IntraPred16x16HighHorizontalSse2},
    {"IntraPred16x16HighPlaneSse2", IntraPred16x16HighPlaneSse2},
    {"IntraPred16x16HighVerticalSse2", IntraPred16x16HighVerticalSse2},
    {"IntraPred4x4HighHorizontalUpSse2", IntraPred4x4HighHorizontalUpSse2},
    {"IntraPred4x4HighVerticalSse2", IntraPred4x4HighVerticalSse2},
    {"IntraPred8x8HighDcSse2", IntraPred8x8HighDcSse2},
    {"IntraPred8x8HighHorizontalSse2", IntraPred8x8HighHorizontalSse2},
    {"IntraPred8x8HighVerticalLeftSse2", IntraPred8x8HighVerticalLeftSse2},
    {"IntraPred8x8HighVerticalSse2", IntraPred8x8HighVerticalSse2},
    {"IntraPredChroma420HighHorizontalSse2", IntraPredChroma420HighHorizontalSse2},
    {"IntraPredChroma420HighPlaneSse2", IntraPredChroma420HighPlaneSse2},
    {"IntraPredChroma420HighVerticalSse2", IntraPredChroma420HighVerticalSse2},
    {"IntraPredChroma422HighHorizontalSse2", IntraPredChroma422HighHorizontalSse2},
    {"IntraPredChroma422HighPlaneSse2", IntraPredChroma422HighPlaneSse2},
    {"IntraPredChroma422HighVerticalSse2", IntraPredChroma422HighVerticalSse2},
    {"IntraPred16x16HighDcSsse3", IntraPred16x16HighDcSsse3},
    {"IntraPred16x16HighHorizontalSsse3", IntraPred16x16HighHorizontalSsse3},
    {"IntraPred16x16HighPlaneSsse3", IntraPred16x16HighPlaneSsse3},
    {"IntraPred16x16HighVerticalSsse3", IntraPred16x16HighVerticalSsse3},
    {"IntraPred4x4HighDiagDownLeftSsse3", IntraPred4x4HighDiagDownLeftSsse3},
    {"IntraPred4x4HighDiagDownRightSsse3", IntraPred4x4HighDiagDownRightSsse3},
    {"IntraPred4x4HighVerticalLeftSsse3", IntraPred4x4HighVerticalLeftSsse3},
    {"IntraPred8x8HighDcSsse3", IntraPred8x8HighDcSsse3},
    {"IntraPred8x8HighHorizontalSsse3", IntraPred8x8HighHorizontalSsse3},
    {"IntraPred8x8HighVerticalLeftSsse3", IntraPred8x8HighVerticalLeftSsse3},
    {"IntraPred8x8HighVerticalSsse3", IntraPred8x8HighVerticalSsse3},
    {"IntraPredChroma420HighPlaneSsse3", IntraPredChroma420HighPlaneSsse3},
    {"IntraPredChroma422HighHorizontalSsse3", IntraPredChroma422HighHorizontalSsse3},
    {"IntraPredChroma422HighVerticalSsse3", IntraPredChroma422HighVerticalSsse3},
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
// Chroma DC members are kept apart because the reference holds them in a dc field beside modes[],
// and because they are fed the plain arrays a and b, not the edges with a corner at index -1.
const Named<DcFn> kDc[] = {
    {"IntraPredChroma420DcSse2", IntraPredChroma420DcSse2},
    {"IntraPredChroma420Dc_avx", IntraPredChroma420Dc_avx},
    {"IntraPredChroma422Dc_avx", IntraPredChroma422Dc_avx},
};
// Unlike the members of kPredHigh, these take no maximum, so they need their own function type.
const Named<DcHighFn> kDcHigh[] = {
    {"IntraPredChroma420HighDcSse2", IntraPredChroma420HighDcSse2},
    {"IntraPredChroma422HighDcSse2", IntraPredChroma422HighDcSse2},
    {"IntraPredChroma420HighDc_avx", IntraPredChroma420HighDc_avx},
};
// These names are passed to Supported but not to ParseName: they do not begin with "IntraPred",
// and there is a single reference, IntraFilterRefs8x8, to compare with.
const Named<IntraFilterRefsFn> kFilter[] = {
    {"IntraFilterRefs8x8Sse2", IntraFilterRefs8x8Sse2},
    {"IntraFilterRefs8x8_avx", IntraFilterRefs8x8_avx},
};

// A member's name ends in its tier: "Sse2", "Ssse3" or "_avx".
size_t TierSuffixLength(const std::string& name) {
  const auto endsWith = [&](const std::string& suffix) {
    // The name must be longer than the suffix, which keeps the unsigned start position below from
    // wrapping.
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // "Sse2" and "_avx" are both four characters long, so just "Ssse3" has to be told apart. A new
  // tier with a suffix of another length needs its own case here.
  return endsWith("Ssse3") ? 5 : 4;
}
// Asks the running processor about the tier in the name. The test loops call this before the
// member, since a vector instruction the processor lacks would end the whole test program. The
// three calls are spelled out because the builtin accepts nothing but a string literal; a suffix
// that is neither Sse2 nor Ssse3 is taken as AVX.
bool Supported(const std::string& name) {
  const std::string tier = name.substr(name.size() - TierSuffixLength(name));
  return tier == "Sse2"    ? __builtin_cpu_supports("sse2") != 0
         : tier == "Ssse3" ? __builtin_cpu_supports("ssse3") != 0
                           : __builtin_cpu_supports("avx") != 0;
}

// The slot a member's name stands for: "IntraPred" + block + optional "High" + mode + tier.
struct Slot {
  // Both hold the text exactly as spelled in the name, for example "8x8" and "DiagDownLeft"; the
  // Mode functions turn the mode into an index.
  std::string block, mode;
  bool high = false;
};
// Cuts the name from the front: prefix, block, optional High, and what is left is the mode.
// "IntraPred8x8HighDcSse2" has 22 characters, so 22 - 4 - 9 = 9 remain as "8x8HighDc", which gives
// block "8x8", high true and mode "Dc".
Slot ParseName(const std::string& name) {
  Slot s;
  // 9 is the length of "IntraPred". The name must be at least as long as prefix and tier together,
  // or the unsigned count wraps.
  std::string rest = name.substr(9, name.size() - TierSuffixLength(name) - 9);
  // rfind with position 0 can match at the start alone, so it is a prefix test. No block here is a
  // prefix of another, so their order does not matter. If none matches, the block stays empty and
  // the test's selection falls through to its last arm, Chroma422.
  for (const char* block : {"16x16", "8x8", "4x4", "Chroma420", "Chroma422"})
    if (rest.rfind(block, 0) == 0) {
      s.block = block;
      rest = rest.substr(s.block.size());
      break;
    }
  // This has to follow the removal of the block, since High stands behind it. No mode begins with
  // "High", so a mode cannot lose letters here.
  if (rest.rfind("High", 0) == 0) {
    s.high = true;
    rest = rest.substr(4);
  }
  s.mode = rest;
  return s;
}
// Plane is the fallback and not a checked case: a misspelt mode is compared with the Plane
// reference and shows up as a sample mismatch.
int Mode16(const std::string& m) {
  return m == "Vertical" ? kI16Vertical : m == "Horizontal" ? kI16Horizontal : m == "Dc" ? kI16Dc : kI16Plane;
}
// Returns the position in the list as the index into the 4x4 and 8x8 tables, so the list must keep
// the order of the kINxN constants. Whole strings are compared, so "Horizontal" does not match
// "HorizontalDown".
int ModeNxN(const std::string& m) {
  const char* names[9] = {"Vertical",      "Horizontal",     "Dc",           "DiagDownLeft", "DiagDownRight",
                          "VerticalRight", "HorizontalDown", "VerticalLeft", "HorizontalUp"};
  for (int i = 0; i < 9; ++i)
    if (m == names[i]) return i;
  // Callers use the result as an array index without a check, so a 4x4 or 8x8 name in the tables
  // must carry one of the nine modes.
  return -1;
}
// There is no case for Dc, which is reached through the dc field. Any text other than Horizontal
// and Vertical gives Plane.
int ModeChroma(const std::string& m) {
  return m == "Horizontal" ? kChromaHorizontal : m == "Vertical" ? kChromaVertical : kChromaPlane;
}

// One set of random inputs. In top and left the first element is the corner and the edge proper
// starts at element 1; a and b have no corner and feed the chroma DC members. The samples live in
// vectors, so copying an Edges gives independent samples, which the filter loop relies on.
template <typename Sample>
struct Edges {
  std::vector<Sample> top, left, a, b;
  Edges(std::mt19937& rng, int maximum) : top(40), left(40), a(16), b(16) {
    // The modulus is maximum + 1 so that the maximum itself can occur: 255 gives rng() % 256,
    // which is 0 to 255.
    for (auto* v : {&top, &left, &a, &b})
      for (Sample& s : *v) s = static_cast<Sample>(rng() % (maximum + 1));
  }
  // The corner sample stands at index -1 of both edges.
  void ShareCorner() { left[0] = top[0]; }
  // Skips the corner, so Top()[-1] is a valid read of top[0] and 39 samples follow from index 0.
  Sample* Top() { return top.data() + 1; }
  Sample* Left() { return left.data() + 1; }
};

// Each round builds one set of edges, lets every supported member and its reference predict from
// it, and compares the outputs. The 8-bit tables run once a round and the 16-bit tables once for
// each depth.
TEST(NamedIntraMembers, EqualTheReferenceOfTheirSlot) {
  // Zeroing first means a slot the installer does not fill stays null, and the ASSERT_NE checks
  // below report it before it is called.
  IntraPredKernels ref = {};
  InstallIntraPredReference(&ref);
  // The fixed seed makes the edges the same on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  int checked = 0;
  for (int round = 0; round < 8; ++round) {
    // Eight rounds visit each shape twice. Rounds 0 and 4 are both random but differ, since the
    // generator runs on between them.
    const int extreme = round % 4;  // random, all zero, all maximum, alternating
    // Overwrites edges that were already drawn at random, so the generator advances equally in
    // each round. The parameter is generic because 8-bit and 16-bit edges both pass through. In
    // the alternating shape even elements are 0 and odd ones the maximum, so the corner is 0 and
    // Top()[0] is the maximum.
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
    // Comes after shaping because the random draws give top[0] and left[0] different values, while
    // a predictor may read the corner through either edge; unequal corners could make two correct
    // members disagree.
    e8.ShareCorner();
    for (const auto& n : kPred) {
      if (!Supported(n.name)) continue;
      const Slot s = ParseName(n.name);
      // The block picks the table and the parsed mode the entry, independent of how the tier's
      // installer places the member. The last arm takes Chroma422.
      const IntraPredFn want = s.block == "16x16"       ? ref.IntraPred16x16[Mode16(s.mode)]
                               : s.block == "8x8"       ? ref.IntraPred8x8[ModeNxN(s.mode)]
                               : s.block == "4x4"       ? ref.IntraPred4x4[ModeNxN(s.mode)]
                               : s.block == "Chroma420" ? ref.IntraPredChroma420.modes[ModeChroma(s.mode)]
                                                        : ref.IntraPredChroma422.modes[ModeChroma(s.mode)];
      ASSERT_NE(want, nullptr) << n.name;
      // Both buffers start at zero and all 256 samples are compared whatever the block size, so a
      // 4x4 member that writes a nonzero value behind its 16 samples fails too.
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
      // With two blocks in the table, a name that is not Chroma420 is compared with the 4:2:2
      // reference.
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
      // Runs through all eight combinations of the three flags, one bit each: 5 is binary 101 and
      // passes 1, 0, 1. Set flags are passed as 1 here, so a member must not depend on a mask of
      // all ones.
      for (int flags = 0; flags < 8; ++flags) {
        // The filter works in place, so each call gets fresh copies and e8 stays unfiltered for
        // the next combination and the next member. Comparing the whole vectors afterwards also
        // covers samples beyond the filtered ones.
        Edges<uint8_t> got = e8, expected = e8;
        n.fn(got.Top(), got.Left(), flags & 1, (flags >> 1) & 1, (flags >> 2) & 1);
        ref.IntraFilterRefs8x8(expected.Top(), expected.Left(), flags & 1, (flags >> 1) & 1,
                               (flags >> 2) & 1);
        ASSERT_EQ(got.top, expected.top) << n.name << " flags " << flags;
        ASSERT_EQ(got.left, expected.left) << n.name << " flags " << flags;
      }
      // Counts a member once, after its eight flag combinations.
      ++checked;
    }
    for (const int depth : {9, 10}) {
      // 511 for 9 bits and 1023 for 10 bits; it bounds the random samples and is also handed to
      // the members.
      const int maximum = (1 << depth) - 1;
      // Drawn anew for each depth, because samples above 511 would be out of range at 9 bits.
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
  // Unsupported members are skipped silently, so without this the test would pass on a processor
  // that ran none of them.
  EXPECT_GT(checked, 0);
}

// The cores of the 16-bit Plane members write the formula of their rows, clipped at the depth's
// maximum: row starts and steps that run past both ends of 9- and 10-bit ranges.
TEST(NamedIntraMembers, PlaneCoresClipTheirRows) {
  using Fill16 = void (*)(uint16_t*, const int32_t*, int32_t, uint32_t);
  using FillChroma = void (*)(uint16_t*, int32_t, int32_t, int32_t, uint32_t);
  // These cores take sixteen ready row starts, one per column, and have to add c for each further
  // row. The chroma cores below take one start value and must work out the columns from b
  // themselves.
  const Named<Fill16> fills16[] = {{"IntraPlaneRows16x16HighSse2", IntraPlaneRows16x16HighSse2},
                                   {"IntraPlaneRows16x16HighSsse3", IntraPlaneRows16x16HighSsse3},
                                   {"FillPlaneRows16x16High_avx", FillPlaneRows16x16High_avx}};
  const Named<FillChroma> fillsChroma[] = {
      {"IntraPlaneRowsChroma420HighSse2", IntraPlaneRowsChroma420HighSse2},
      {"FillPlaneRowsChroma420High_avx", FillPlaneRowsChroma420High_avx}};
  std::mt19937 rng(21);
  for (const uint32_t maximum : {511u, 1023u})
    for (int round = 0; round < 16; ++round) {
      // Both steps lie in -2000 to 2000: 4001 values from 0 to 4000, shifted down by 2000.
      const int32_t c = static_cast<int32_t>(rng() % 4001) - 2000,
                    b = static_cast<int32_t>(rng() % 4001) - 2000;
      alignas(16) int32_t rowStart[16];
      // Row 0 of a plane whose value at column 7, row 7 is 16 * 1024, which is 512 after the shift
      // by 5. With b = c = 2000, column 0 starts at 16384 - 14000 - 14000 = -11616, or -363 after
      // the shift, and is clipped to 0; the last sample is 48384, or 1512, and is clipped to the
      // maximum.
      for (int x = 0; x < 16; ++x) rowStart[x] = 16 * 1024 + (x - 7) * b - 7 * c;
      // The shift comes before the clip and must keep the sign, so that negative sums end at 0 and
      // do not turn into large values.
      const auto clip = [&](int64_t v) {
        return static_cast<uint16_t>(std::clamp<int64_t>(v >> 5, 0, maximum));
      };
      for (const auto& n : fills16) {
        if (!Supported(n.name)) continue;
        alignas(16) uint16_t got[256];
        n.fn(got, rowStart, c, maximum);
        // The block is stored in rows of 16 without gaps. Sample 37 is column 5 of row 2, so it
        // must be rowStart[5] + 2 * c, shifted and clipped.
        for (int i = 0; i < 256; ++i)
          ASSERT_EQ(got[i], clip(rowStart[i % 16] + int64_t{i / 16} * c)) << n.name << " sample " << i;
      }
      // The value at column 3 of row 0; three rows further down the same column reaches 16 * 1024,
      // the centre of the 8x8 plane.
      const int32_t start = 16 * 1024 - 3 * c;
      for (const auto& n : fillsChroma) {
        if (!Supported(n.name)) continue;
        alignas(16) uint16_t got[64];
        n.fn(got, b, start, c, maximum);
        // Columns count from column 3, where start applies. Sample 13 is column 5 of row 1, which
        // gives start + c + 2 * b.
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(got[i], clip(start + int64_t{i / 8} * c + int64_t{i % 8 - 3} * b))
              << n.name << " sample " << i;
      }
    }
}

}  // namespace
}  // namespace tvh::transform
