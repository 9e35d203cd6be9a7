#include "core/entropy/cabac_contexts.h"

#include <algorithm>
#include <cstring>

#include "core/entropy/entropy_writer_context.h"
#include "h264/cabac_tables.h"

namespace tvh {
namespace {

constexpr int kDash = -1;

// Residual categories in row order: Intra16x16 DC, Intra16x16 AC, luma 8x8, luma 4x4, chroma DC,
// chroma AC, and the standard's ctxBlockCat of each.
constexpr int kRowBlockCat[6] = {0, 1, 5, 2, 3, 4};

constexpr std::array<int16_t, kCabacContextCount> BuildStandardIndex() {
  std::array<int16_t, kCabacContextCount> map{};
  for (auto& entry : map) entry = kDash;
  auto put = [&map](int index, std::initializer_list<int> ctxIdx) {
    for (int c : ctxIdx) map[index++] = static_cast<int16_t>(c);
  };
  put(0, {3, 4, 5, kDash, 6, 7, 8, 9, 10, kDash, kDash});
  put(11, {11, 12, 13, kDash, 14, 15, 16, 17, 18, 19, 20});
  put(22, {27, 28, 29, kDash, 30, 31, 32, 24, 25, 26, kDash});
  put(33, {kDash, 21, kDash, 22, 23});
  put(42, {36, 37, 38, 39});
  put(51, {40, kDash, 41, 42, kDash, 47, kDash, 48, 49, kDash});
  put(61, {43, 44, 45, 46, kDash, 50, 51, 52, 53, kDash});
  put(71, {54, 55, 56, 57, 58, 59});
  put(83, {70, 71, 72});
  put(87, {399, 400, 401});
  put(90, {60, 61, 62, 63});
  put(94, {68, 69});
  put(96, {64, 65, 66, 67});
  for (int i = 0; i < 12; ++i) map[100 + i] = static_cast<int16_t>(73 + i);

  constexpr int kAbsOffset[5] = {0, 10, 20, 30, 39};  // by ctxBlockCat 0..4
  constexpr int kSigCatOffset[5] = {0, 15, 29, 44, 47};
  for (int row = 0; row < 6; ++row) {
    const int cat = kRowBlockCat[row];
    if (cat != 5) {
      for (int i = 0; i < 4; ++i) map[112 + 4 * row + i] = static_cast<int16_t>(85 + 4 * cat + i);
      for (int i = 0; i < 5; ++i) map[136 + 5 * row + i] = static_cast<int16_t>(227 + kAbsOffset[cat] + i);
      const int restSlots = cat == 3 ? 4 : 5;
      for (int i = 0; i < restSlots; ++i) {
        map[166 + 5 * row + i] = static_cast<int16_t>(227 + kAbsOffset[cat] + 5 + i);
      }
      // Significance and last maps: DC and 4x4 rows use slots 0..14, AC rows slots 1..14, the chroma
      // DC row slots 0..2 (ctxIdxInc by slot, less one for the AC rows).
      const int first = (cat == 1 || cat == 4) ? 1 : 0;
      const int last = cat == 3 ? 2 : 14;
      for (int slot = first; slot <= last; ++slot) {
        const int inc = slot - first;
        map[196 + 15 * row + slot] = static_cast<int16_t>(105 + kSigCatOffset[cat] + inc);
        map[286 + 15 * row + slot] = static_cast<int16_t>(277 + kSigCatOffset[cat] + inc);
        map[376 + 15 * row + slot] = static_cast<int16_t>(166 + kSigCatOffset[cat] + inc);
        map[466 + 15 * row + slot] = static_cast<int16_t>(338 + kSigCatOffset[cat] + inc);
      }
    } else {
      for (int i = 0; i < 5; ++i) {
        map[136 + 5 * row + i] = static_cast<int16_t>(426 + i);
        map[166 + 5 * row + i] = static_cast<int16_t>(431 + i);
      }
      for (int slot = 0; slot < 15; ++slot) {
        map[196 + 15 * row + slot] = static_cast<int16_t>(402 + slot);
        map[286 + 15 * row + slot] = static_cast<int16_t>(436 + slot);
      }
      for (int slot = 0; slot < 9; ++slot) {
        map[376 + 15 * row + slot] = static_cast<int16_t>(417 + slot);
        map[466 + 15 * row + slot] = static_cast<int16_t>(451 + slot);
      }
    }
  }
  return map;
}

}  // namespace

const std::array<int16_t, kCabacContextCount> CabacContextStandardIndex = BuildStandardIndex();

const std::array<std::array<CabacInitPair, kCabacContextCount>, 2> CabacInitTable = [] {
  std::array<std::array<CabacInitPair, kCabacContextCount>, 2> table{};
  constexpr auto kMap = BuildStandardIndex();
  for (int k = 0; k < kCabacContextCount; ++k) {
    const int ctxIdx = kMap[k];
    const h264::CabacInitValue none{0, 64, true};
    const h264::CabacInitValue& i =
        ctxIdx >= 0 && h264::kCabacInitI[ctxIdx].defined ? h264::kCabacInitI[ctxIdx] : none;
    const h264::CabacInitValue& pb =
        ctxIdx >= 0 && h264::kCabacInitPB[0][ctxIdx].defined ? h264::kCabacInitPB[0][ctxIdx] : none;
    table[0][k] = {i.m, i.n};
    table[1][k] = {pb.m, pb.n};
  }
  return table;
}();

namespace {

// The initial states of all indices by table (I, or P and B) and SliceQPY clipped to 0..51, as 9.3.1.1
// derives them: computed once, so that each slice and each row's estimation copy starts with a copy.
using InitialStates = std::array<std::array<std::array<CabacContextState, kCabacContextCount>, 52>, 2>;
const InitialStates kInitialStates = [] {
  InitialStates table{};
  for (int t = 0; t < 2; ++t) {
    for (int qp = 0; qp < 52; ++qp) {
      for (int k = 0; k < kCabacContextCount; ++k) {
        const CabacInitPair pair = CabacInitTable[t][k];
        // Arithmetic shift of a possibly negative product, as the standard's >>.
        const int pre = std::clamp(((pair.m * qp) >> 4) + pair.n, 1, 126);
        table[t][qp][k] = static_cast<CabacContextState>(((pre & 63) << 1) | (pre >> 6));
      }
    }
  }
  return table;
}();

}  // namespace

void InitSliceCabacContexts(CabacContextArray& contexts, uint32_t sliceType, int sliceQp) {
  const auto& states = kInitialStates[sliceType == kSliceI ? 0 : 1][std::clamp(sliceQp, 0, 51)];
  std::memcpy(contexts.states, states.data(), kCabacContextCount);
}

}  // namespace tvh
