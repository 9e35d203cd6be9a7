// Intra prediction on 16-bit samples (H.264 clause 8.3) for 4x4, 8x8 (with reference-sample filtering) and
// 16x16 luma blocks and 4:2:0 and 4:2:2 chroma blocks. A predictor writes its block in place at `destination`
// and reads the neighbours from the same plane: p[x, −1] at destination[x − stride], p[−1, y] at
// destination[y × stride − 1]. Wherever a neighbour is missing, h = (max + 1) >> 1 stands for it.
#pragma once

#include <array>
#include <cstdint>

namespace tvh::reencode {

// Availability bits.
enum IntraAvailability : uint32_t {
  kIntraLeft = 1,  // for chroma DC: the left neighbours of the upper half (rows 0 to 3, 4:2:2 0 to 7)
  kIntraTop = 2,
  kIntraTopRight = 4,
  kIntraTopLeft = 8,
  kIntraLeftLower = 16,  // the left neighbours of a chroma block's lower half (rows 4 to 7, 4:2:2 8 to 15)
};

using IntraPredictor = void (*)(uint16_t* destination, int32_t stride, uint32_t availability, uint32_t max);

// Indexed by the mode numbers of the standard; the 4x4 and 8x8 tables end with a null entry.
extern const std::array<IntraPredictor, 10> IntraPred4x4Table;
extern const std::array<IntraPredictor, 10> IntraPred8x8Table;
extern const std::array<IntraPredictor, 4> IntraPred16x16Table;
extern const std::array<IntraPredictor, 4> IntraPredChroma420Table;
extern const std::array<IntraPredictor, 4> IntraPredChroma422Table;

}  // namespace tvh::reencode
