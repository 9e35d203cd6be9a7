// Random coded pictures for the deblocking tests: macroblock records with every type, partition and
// frame/field coding, random reconstructed samples, and one or more slices.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/deblock/boundary_strengths.h"
#include "core/deblock/deblock_picture.h"
#include "core/deblock/macroblock_filters.h"

namespace tvh::deblock::testing {

// The defaults describe a small 8-bit 4:2:0 frame in one slice. For a field picture heightMbs
// counts the rows of one field, and the planes are made twice as high.
struct PictureSpec {
  int widthMbs = 4;
  int heightMbs = 4;  // macroblock rows (even for MBAFF)
  bool mbaff = false;
  bool fieldPicture = false;
  int chromaFormatIdc = 1;
  int bitDepth = 8;
  int sliceType = 0;  // of every slice
  // An upper limit: MakeSlices drops a start that does not lie after the previous one, so a
  // picture can end up with fewer.
  int slices = 1;     // split at pseudo-random macroblocks (pairs in MBAFF)
  int idc = 0;
  int filterOffset = 0;
  uint32_t seed = 1;
};

class TestPicture {
 public:
  static constexpr int kMargin = 16;

  // Samples, records and slices draw from one generator in this order, so a seed repeats its
  // picture and moving a draw changes everything after it. MakeSlices must come last, because
  // FillRecord clears the flags it adds to.
  explicit TestPicture(const PictureSpec& layout) : spec_(layout) {
    const int count = layout.widthMbs * layout.heightMbs;
    std::mt19937 rng(layout.seed);
    mbs_.resize(count);
    chromaWidth_ = layout.chromaFormatIdc == 3 ? 16 : 8;
    chromaHeight_ = layout.chromaFormatIdc == 1 ? 8 : 16;
    lumaStride_ = layout.widthMbs * 16 + 2 * kMargin;
    chromaStride_ = layout.widthMbs * chromaWidth_ + 2 * kMargin;
    // A field picture's rows are interleaved with those of the other field, so the plane needs
    // twice the height: four macroblock rows take 128 lines plus 32 of margin.
    const int lumaRows = layout.heightMbs * 16 * (layout.fieldPicture ? 2 : 1) + 2 * kMargin;
    const int chromaRows = layout.heightMbs * chromaHeight_ * (layout.fieldPicture ? 2 : 1) + 2 * kMargin;
    planes_[0].resize(static_cast<size_t>(lumaStride_) * lumaRows);
    planes_[1].resize(static_cast<size_t>(chromaStride_) * chromaRows);
    planes_[2].resize(planes_[1].size());
    // Smooth samples with steps, so that edges both pass and fail the thresholds.
    const int maxValue = (1 << layout.bitDepth) - 1;
    for (auto& plane : planes_) {
      int value = maxValue / 2;
      for (auto& s : plane) {
        // The cast comes before the subtraction because rng() is unsigned and would wrap. Steps
        // run from -4 to 4, and about one sample in 23 adds a jump of up to 30 either way.
        value += static_cast<int>(rng() % 9) - 4;
        if (rng() % 23 == 0) value += static_cast<int>(rng() % 61) - 30;
        value = value < 0 ? 0 : (value > maxValue ? maxValue : value);
        s = static_cast<uint16_t>(value);
      }
    }
    for (int a = 0; a < count; ++a) FillRecord(a, rng);
    MakeSlices(rng);
  }

  const PictureSpec& layout() const { return spec_; }
  std::vector<MacroblockInfo>& mbs() { return mbs_; }
  std::vector<DeblockSlice>& slices() { return slices_; }
  const std::vector<uint16_t>& plane(int c) const { return planes_[c]; }

  // The picture description over `samples8` or `samples16` (made from the stored samples), with the
  // given kernels in every slice.
  DeblockPictureDesc Describe(const DeblockKernels* kernels) {
    // Fresh working copies are made on every call, so planes_ keeps the unfiltered input and a new
    // pass starts from it. The returned description points into this object, which must outlive
    // it.
    for (int c = 0; c < 3; ++c) {
      samples8_[c].assign(planes_[c].begin(), planes_[c].end());
      samples16_[c] = planes_[c];
    }
    for (DeblockSlice& s : slices_) {
      DeblockContext& x = s.context;
      x.kernels = kernels;
      x.lumaStride = lumaStride_;
      x.chromaStride = chromaStride_;
      // Skips the margin rows and columns, so coordinate 0,0 is the picture's first sample and
      // reads or writes just outside the picture stay inside the buffer.
      const size_t lumaOrigin = static_cast<size_t>(kMargin) * lumaStride_ + kMargin;
      const size_t chromaOrigin = static_cast<size_t>(kMargin) * chromaStride_ + kMargin;
      if (spec_.bitDepth == 8) {
        x.lumaPlane = samples8_[0].data() + lumaOrigin;
        x.cbPlane = samples8_[1].data() + chromaOrigin;
        x.crPlane = samples8_[2].data() + chromaOrigin;
      } else {
        x.lumaPlaneHigh = samples16_[0].data() + lumaOrigin;
        x.cbPlaneHigh = samples16_[1].data() + chromaOrigin;
        x.crPlaneHigh = samples16_[2].data() + chromaOrigin;
      }
    }
    DeblockPictureDesc d;
    d.mbs = mbs_.data();
    d.widthMbs = spec_.widthMbs;
    d.heightMbs = spec_.heightMbs;
    d.mbaff = spec_.mbaff;
    d.chromaFormatIdc = spec_.chromaFormatIdc;
    d.bitDepthLuma = d.bitDepthChroma = spec_.bitDepth;
    d.slices = slices_.data();
    d.sliceCount = static_cast<int>(slices_.size());
    return d;
  }

  // The filtered samples of component c after a pass over the description.
  std::vector<uint16_t> Result(int c) const {
    if (spec_.bitDepth == 8) return std::vector<uint16_t>(samples8_[c].begin(), samples8_[c].end());
    return samples16_[c];
  }

 private:
  void FillRecord(int a, std::mt19937& rng) {
    MacroblockInfo& m = mbs_[a];
    // Clears the slice bits in mbFlags too, which MakeSlices later fills with an OR.
    std::memset(&m, 0, sizeof(m));
    const int W = spec_.widthMbs;
    m.mbAddress = static_cast<uint32_t>(a);
    int mbX, lumaY;
    bool field = spec_.fieldPicture;
    if (spec_.mbaff) {
      const int pair = a / 2;
      mbX = pair % W;
      const int pairY = (pair / W) * 32;
      // Both macroblocks of a pair share the pair's coding.
      field = (a & 1) ? (mbs_[a - 1].mbFlags & MB_FIELD) != 0 : rng() % 2 == 0;
      // A field pair interleaves its lines, so the bottom macroblock starts one line down; in a
      // frame pair it starts 16 down. At width 5, address 13 is in pair 6, giving lumaY 33 or 48.
      lumaY = pairY + ((a & 1) ? (field ? 1 : 16) : 0);
      m.structure = field ? 1 + (a & 1) : 0;
    } else {
      mbX = a % W;
      lumaY = (a / W) * 16 * (spec_.fieldPicture ? 2 : 1);  // frame coordinates from the field's origin
      m.structure = spec_.fieldPicture ? 1 : 0;
    }
    m.lumaX = static_cast<uint16_t>(mbX * 16);
    m.lumaY = static_cast<uint16_t>(lumaY);
    m.chromaX = static_cast<uint16_t>(mbX * chromaWidth_);
    if (spec_.chromaFormatIdc == 1) {
      const int pairChroma = spec_.mbaff ? ((a / 2) / W) * 16 : 0;
      m.chromaY = static_cast<uint16_t>(pairChroma + ((a & 1) ? (field ? 1 : 8) : 0));
    } else {
      m.chromaY = static_cast<uint16_t>(lumaY);
    }
    // Outside MBAFF the 4:2:0 row is half the luma row and replaces the value set above. The third
    // macroblock row has chromaY 16 in a frame and 32 in a field picture.
    if (spec_.chromaFormatIdc == 1 && !spec_.mbaff) m.chromaY = static_cast<uint16_t>(lumaY / 2);
    m.mbFlags = field ? MB_FIELD : 0;
    const int kind = static_cast<int>(rng() % 10);
    // Slice type 2 makes every macroblock intra. Otherwise a kind whose extra condition fails,
    // such as 4 outside slice type 1, falls through to inter.
    if (spec_.sliceType == 2 || kind == 0) {
      m.mbFlags |= MB_INTRA_NXN;
    } else if (kind == 1) {
      m.mbFlags |= MB_INTRA_16X16;
    } else if (kind == 2 && rng() % 4 == 0) {
      m.mbFlags |= MB_PCM;
    } else if (kind == 3) {
      m.mbFlags |= MB_SKIP;
    } else if (kind == 4 && spec_.sliceType == 1) {
      m.mbFlags |= MB_DIRECT;
    } else {
      m.mbFlags |= MB_INTER;
      m.partitionKind = static_cast<uint8_t>(rng() % 4);
    }
    if (rng() % 3 == 0) m.mbFlags |= MB_TRANSFORM_8X8;
    const bool skip = (m.mbFlags & MB_SKIP) != 0;
    // A skipped macroblock has no coefficients, so its cbp is 0, and so are its coded bits below.
    // About a third of the others get 0 as well.
    m.cbp = skip || rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng() % 48);
    m.codedBits[kLuma] = m.cbp ? (static_cast<uint32_t>(rng()) & 0x1fffe) : 0;
    m.mbQp = static_cast<uint8_t>(20 + rng() % 32);
    m.qpPred = (rng() % 2) ? m.mbQp : static_cast<uint8_t>(20 + rng() % 32);
    const int refs = spec_.sliceType == 1 ? 2 : 1;
    for (int list = 0; list < 2; ++list) {
      for (int q = 0; q < 4; ++q) {
        MotionRecord& r = m.motion[list][q];
        // List 0 always gets an index from 0 to 2. List 1 is used just for slice type 1, where
        // about a third of its entries are -1, giving both one-list and two-list prediction.
        r.refIdx = list < refs && (list == 0 || rng() % 3 != 0) ? static_cast<int32_t>(rng() % 3) : -1;
        r.mvX = static_cast<int16_t>(static_cast<int>(rng() % 13) - 6);
        r.mvY = static_cast<int16_t>(static_cast<int>(rng() % 13) - 6);
        // Copies the reference and vector of the previous quarter about half the time, so that
        // some inner edges have equal motion on both sides.
        if (q > 0 && rng() % 2) r = m.motion[list][q - 1];  // partitions sharing motion
      }
      if (spec_.sliceType == 1 && m.motion[0][0].refIdx < 0 && m.motion[1][0].refIdx < 0) {
        m.motion[0][0].refIdx = 0;
      }
    }
  }

  void MakeSlices(std::mt19937& rng) {
    const int count = spec_.widthMbs * spec_.heightMbs;
    const int unit = spec_.mbaff ? 2 : 1;
    std::vector<int> starts = {0};
    for (int s = 1; s < spec_.slices; ++s) {
      // Draws from 1 to the last unit, so no slice starts at 0 again or beyond the end: 16
      // macroblocks in MBAFF give even starts from 2 to 14. More than one slice needs more than
      // one unit, or the modulo would divide by zero.
      const int at = unit * static_cast<int>(1 + rng() % (count / unit - 1));
      if (at > starts.back()) starts.push_back(at);
    }
    for (size_t s = 0; s < starts.size(); ++s) {
      DeblockSlice slice;
      slice.firstMb = starts[s];
      // A slice runs up to the next start and the last one to the end, so every macroblock belongs
      // to exactly one slice.
      slice.mbCount = (s + 1 < starts.size() ? starts[s + 1] : count) - starts[s];
      slice.disableDeblockingFilterIdc = spec_.idc;
      slice.context.sliceType = spec_.sliceType;
      slice.context.filterOffsetA = slice.context.filterOffsetB = spec_.filterOffset;
      slice.chromaQpIndexOffset = static_cast<int>(s % 3) - 1;
      slice.secondChromaQpIndexOffset = static_cast<int>(s % 5) - 2;
      for (int set = 0; set < 3; ++set) {
        for (int list = 0; list < 2; ++list) {
          // In set 0, list 0 begins 10, 11, 12 and list 1 begins 11, 12, 10. The same picture thus
          // appears under different indices, and strengths must compare pictures, not indices.
          for (int i = 0; i < kMaxRefListEntries; ++i) {
            // Index 2 of list 1 names the picture at index 0 of list 0.
            slice.refPicIds[set][list][i] = 10 * (set + 1) + (list == 1 && i == 2 ? 0 : i + list);
          }
        }
      }
      slice.context.sliceType = spec_.sliceType;
      slices_.push_back(slice);
    }
    for (size_t s = 0; s < slices_.size(); ++s) {
      for (int a = slices_[s].firstMb; a < slices_[s].firstMb + slices_[s].mbCount; ++a) {
        mbs_[a].mbFlags |= static_cast<uint32_t>(s) << kMbSliceShift;
      }
    }
  }

  PictureSpec spec_;
  std::vector<MacroblockInfo> mbs_;
  std::vector<DeblockSlice> slices_;
  std::vector<uint16_t> planes_[3];
  std::vector<uint8_t> samples8_[3];
  std::vector<uint16_t> samples16_[3];
  int chromaWidth_ = 8, chromaHeight_ = 8;
  int lumaStride_ = 0, chromaStride_ = 0;
};

// Deblocks every macroblock in address order on the calling thread, as a decoder does.
inline void DeblockInAddressOrder(const DeblockPictureDesc& d, std::vector<DeblockMbEdges>& edges) {
  const bool high = d.bitDepthLuma > 8;
  const int f = d.chromaFormatIdc == 1 ? 0 : (d.chromaFormatIdc == 2 ? 1 : 2);
  // Indexed by MBAFF, high depth and chroma format, in the order used in the calls below.
  const DeblockChromaFilterFn chroma[2][2][3] = {
      {{DeblockChroma420Mb, DeblockChroma422Mb, DeblockChroma444Mb},
       {DeblockChroma420MbHigh, DeblockChroma422MbHigh, DeblockChroma444MbHigh}},
      {{DeblockChroma420MbMbaff, DeblockChroma422MbMbaff, DeblockChroma444MbMbaff},
       {DeblockChroma420MbMbaffHigh, DeblockChroma422MbMbaffHigh, DeblockChroma444MbMbaffHigh}}};
  const DeblockLumaFilterFn luma[2][2] = {{DeblockLumaMb, DeblockLumaMbHigh},
                                          {DeblockLumaMbMbaff, DeblockLumaMbMbaffHigh}};
  const auto maxValue = static_cast<uint16_t>((1 << d.bitDepthLuma) - 1);
  // Clears the records of the whole picture, so nothing from an earlier pass remains, even for
  // macroblocks in slices that are skipped.
  edges.assign(static_cast<size_t>(d.widthMbs) * d.heightMbs, DeblockMbEdges{});
  for (int s = 0; s < d.sliceCount; ++s) {
    const DeblockSlice& slice = d.slices[s];
    if (slice.disableDeblockingFilterIdc == 1) continue;
    for (int a = slice.firstMb; a < slice.firstMb + slice.mbCount; ++a) {
      // Strengths must be computed before the filters run, since they fill the record that
      // filterFlag and the filters read. Address order matters as well, because a macroblock's
      // edges take in samples its neighbours have already filtered.
      DeblockBoundaryStrengths(d, slice, a, edges.data());
      if (!edges[a].filterFlag) continue;
      luma[d.mbaff][high](slice.context, d.mbs[a], edges[a], maxValue);
      chroma[d.mbaff][high][f](slice.context, d.mbs[a], edges[a], 0, maxValue);
      chroma[d.mbaff][high][f](slice.context, d.mbs[a], edges[a], 1, maxValue);
    }
  }
}

}  // namespace tvh::deblock::testing
