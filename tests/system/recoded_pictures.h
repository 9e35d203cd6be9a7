// What compressed input coded again reconstructs, as the test watches it (the library that the system
// tests link exports the observer's call), and where its MBAFF frames place an intra macroblock beside a
// pair of the other structure whose two macroblocks are one intra and one inter: the arrangement under
// which the neighbours of a block's rows lie in different macroblocks of the pair (Table 6-4).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "../../src/reencode/picture/reconstruction_observer.h"
#include "decoder_deviations.h"
#include "decoder_module_reader.h"
#include "support/picture.h"

namespace tvh::test {

// Every picture that a session of this thread codes again while the watch lives, in output order.
class RecodedPictures {
 public:
  RecodedPictures() { reencode::ObserveReconstructions(&Take, this); }
  ~RecodedPictures() { reencode::ObserveReconstructions(nullptr, nullptr); }
  RecodedPictures(const RecodedPictures&) = delete;
  RecodedPictures& operator=(const RecodedPictures&) = delete;

  // By IDR period, then by display number.
  std::vector<Picture> InOutputOrder() const {
    std::vector<size_t> order(taken_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const Taken &x = taken_[a], &y = taken_[b];
      return x.period != y.period ? x.period < y.period : x.display < y.display;
    });
    std::vector<Picture> pictures;
    for (const size_t i : order) pictures.push_back(taken_[i].picture);
    return pictures;
  }

 private:
  struct Taken {
    int period = 0;
    int32_t display = 0;
    Picture picture;
  };

  static void Take(void* user, const reencode::ReconstructedPicture& r) {
    auto* self = static_cast<RecodedPictures*>(user);
    self->periods_ += r.idr != 0 ? 1 : 0;
    Taken taken;
    taken.period = self->periods_;
    taken.display = r.displayNumber;
    Picture& p = taken.picture;
    p.Allocate(static_cast<int>(r.width[0]), static_cast<int>(r.height[0]),
               std::max(r.bitDepthLuma, r.bitDepthChroma), static_cast<ChromaFormat>(r.chromaFormatIdc));
    for (int c = 0; c < p.planeCount(); ++c) {
      Plane& plane = p.planes[c];
      for (int y = 0; y < plane.height; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(r.samples[c]) +
                                                            static_cast<ptrdiff_t>(y) * r.strideBytes[c]);
        for (int x = 0; x < plane.width; ++x) plane.Set(x, y, row[x]);
      }
    }
    self->taken_.push_back(std::move(taken));
  }

  int periods_ = 0;
  std::vector<Taken> taken_;
};

// Intra macroblocks of the stream's MBAFF frames beside a left pair of the other structure that holds one
// intra and one inter macroblock: beside a frame pair where the macroblock is a field one, beside a field
// pair where it is a frame one.
struct MixedPairNeighbours {
  int fieldBesideFramePair = 0;
  int frameBesideFieldPair = 0;
};

// `parsed`: the stream as the decoder module reads it; `widthMbs`: the pictures' width in macroblocks.
inline MixedPairNeighbours CountMixedPairNeighbours(const module::Result& parsed, int widthMbs) {
  using decoder_deviations_detail::IntraType;
  MixedPairNeighbours count;
  if (widthMbs <= 0) return count;
  for (const module::Picture& picture : parsed.pictures) {
    const std::vector<const reencode::MacroblockElement*> at =
        decoder_deviations_detail::FrameMacroblocks(picture);
    for (size_t a = 2; a < at.size(); ++a) {
      const reencode::MacroblockElement* mb = at[a];
      const size_t pair = a / 2;
      if (mb == nullptr || pair % static_cast<size_t>(widthMbs) == 0 || IntraType(*mb) < 0) continue;
      const reencode::MacroblockElement* top = at[2 * (pair - 1)];
      const reencode::MacroblockElement* bottom = at[2 * (pair - 1) + 1];
      if (top == nullptr || bottom == nullptr || top->sliceIndex != mb->sliceIndex ||
          (top->fieldFlag & 1) == (mb->fieldFlag & 1) || (IntraType(*top) < 0) == (IntraType(*bottom) < 0))
        continue;
      ++((mb->fieldFlag & 1) ? count.fieldBesideFramePair : count.frameBesideFieldPair);
    }
  }
  return count;
}

}  // namespace tvh::test
