#include "lookahead/frame_analysis.h"

#include "lookahead/aligned_object.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tvh::__lib_inque__ {
namespace {

constexpr int32_t kBlock = 16;
constexpr int32_t kIntraPenalty = 512;  // per analysed macroblock

template <typename Sample>
struct KernelsOf;
template <>
struct KernelsOf<uint8_t> {
  using Type = CSIMDDispatcher;
};
template <>
struct KernelsOf<uint16_t> {
  using Type = CSIMDDispatcher_16bit;
};

template <typename Sample>
Sample* LumaOrigin(const SourcePictureView& view);
template <>
uint8_t* LumaOrigin<uint8_t>(const SourcePictureView& view) {
  return view.luma8;
}
template <>
uint16_t* LumaOrigin<uint16_t>(const SourcePictureView& view) {
  return view.luma16;
}

// Vectors as 16-bit pairs, one a 32-bit lane.
uint32_t PackPoint(SearchPoint v) {
  uint32_t packed;
  std::memcpy(&packed, &v, sizeof(packed));
  return packed;
}

uint32_t PackPoint(int32_t dx, int32_t dy) {
  return PackPoint({static_cast<int16_t>(dx), static_cast<int16_t>(dy)});
}

// Each 16-bit lane clamped as std::clamp does: at least lo, then at most hi.
__m128i ClampLanes(__m128i v, __m128i lo, __m128i hi) {
  return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// Bit 4 i is clear when the vectors of lane i of a and b are at most 2 apart in both components.
inline uint32_t FarLanes(__m128i a, __m128i b) {
  const __m128i distance = _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
  const uint32_t far = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(distance, _mm_set1_epi16(2))));
  return far | far >> 2;
}

// The search's start vectors from the vectors of the left, upper and upper-left neighbours (zero where
// there is none): the neighbours clamped into the window, the predictor as the median of the clamped left,
// upper-left and upper vectors, clamped, and then the candidates after it, each left out when a candidate
// before it lies within 2 in both components: left, upper, upper left and the clamped zero vector. An
// absent upper or upper-left neighbour takes part as the zero vector unclamped. keep: all ones in lane 0
// (left), in lane 1 when there is an upper and in lane 2 when there is an upper-left neighbour, and in
// lane 3.
void StartVectors(LaSearchContext& c, uint32_t left, uint32_t upper, uint32_t upperLeft, __m128i keep,
                  bool hasLeft, bool hasUpper) {
  const __m128i lo = _mm_set1_epi32(static_cast<int32_t>(PackPoint(c.minX, c.minY)));
  const __m128i hi = _mm_set1_epi32(static_cast<int32_t>(PackPoint(c.maxX, c.maxY)));
  const __m128i raw = _mm_setr_epi32(static_cast<int32_t>(left), static_cast<int32_t>(upper),
                                     static_cast<int32_t>(upperLeft), 0);
  // Lanes: left, upper, upper left, zero.
  const __m128i points = _mm_and_si128(ClampLanes(raw, lo, hi), keep);
  const __m128i ul = _mm_shuffle_epi32(points, 0x02);
  const __m128i u = _mm_shuffle_epi32(points, 0x01);
  const __m128i median =
      _mm_max_epi16(_mm_min_epi16(points, ul), _mm_min_epi16(_mm_max_epi16(points, ul), u));
  const __m128i predictor = ClampLanes(median, lo, hi);
  // Far from the predictor: left, upper, upper left, zero; from the left: upper, upper left, zero; from
  // the upper: upper left, zero; from the upper left: zero (bit 8 of farUpper).
  const uint32_t farPredictor = FarLanes(points, _mm_shuffle_epi32(predictor, 0x00));
  const uint32_t farLeft = FarLanes(_mm_shuffle_epi32(points, 0xF9), _mm_shuffle_epi32(points, 0x00));
  const uint32_t farUpper = FarLanes(_mm_shuffle_epi32(points, 0xFE), _mm_shuffle_epi32(points, 0xA5));
  const auto near = [](uint32_t far, int32_t lane) { return (far >> (4 * lane) & 1) == 0; };
  const bool addLeft = hasLeft && !near(farPredictor, 0);
  const bool addUpper = hasUpper && !near(farPredictor, 1) && !(addLeft && near(farLeft, 0));
  const bool addUpperLeft = hasLeft && hasUpper && !near(farPredictor, 2) && !(addLeft && near(farLeft, 1)) &&
                            !(addUpper && near(farUpper, 0));
  const bool addZero = !near(farPredictor, 3) && !(addLeft && near(farLeft, 2)) &&
                       !(addUpper && near(farUpper, 1)) && !(addUpperLeft && near(farUpper, 2));
  uint32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), points);
  const uint32_t start = static_cast<uint32_t>(_mm_cvtsi128_si32(predictor));
  c.predictorX = static_cast<int16_t>(start & 0xFFFF);
  c.predictorY = static_cast<int16_t>(start >> 16);
  std::memcpy(&c.candidates[0], &start, sizeof(start));
  int32_t count = 1;
  std::memcpy(&c.candidates[count], &lanes[0], sizeof(start));
  count += addLeft;
  std::memcpy(&c.candidates[count], &lanes[1], sizeof(start));
  count += addUpper;
  std::memcpy(&c.candidates[count], &lanes[2], sizeof(start));
  count += addUpperLeft;
  std::memcpy(&c.candidates[count], &lanes[3], sizeof(start));
  count += addZero;
  c.candidateCount = count;
}

// StartVectors when the left, upper and upper-left neighbours (all present) share one vector: the clamped
// vector is the predictor and lies within 2 of every neighbour, so only the clamped zero vector can follow
// it. Most searches of a still or evenly moving picture start so.
void UniformStartVectors(LaSearchContext& c, uint32_t vector) {
  const __m128i lo = _mm_set1_epi32(static_cast<int32_t>(PackPoint(c.minX, c.minY)));
  const __m128i hi = _mm_set1_epi32(static_cast<int32_t>(PackPoint(c.maxX, c.maxY)));
  // Lanes: the vector, zero.
  const __m128i points = ClampLanes(_mm_cvtsi32_si128(static_cast<int32_t>(vector)), lo, hi);
  const uint32_t far = FarLanes(points, _mm_shuffle_epi32(points, 0x00));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(c.candidates), points);
  const uint32_t start = static_cast<uint32_t>(_mm_cvtsi128_si32(points));
  c.predictorX = static_cast<int16_t>(start & 0xFFFF);
  c.predictorY = static_cast<int16_t>(start >> 16);
  c.candidateCount = 1 + static_cast<int32_t>(far >> 4 & 1);
}

}  // namespace

// What the row workers share during one call.
struct avc_frame_analysis_c::Pass {
  avc_frame_analysis_c* self;
  LaPicture* current;
  const LaPicture* reference;
  const void* plainPlane;   // the reference's luma origin
  const void* secondPlane;  // the weighted copy's origin, or plainPlane
  SearchPoint* plainField;  // this picture's vectors for the reference's list
  SearchPoint* weightedField;
  uint8_t* intraFlags;
  bool forward;  // the reference is not earlier than the picture
  int32_t kind;
  int32_t searchRange;
  const LaSearchMemo* replay;  // the searches to take instead of searching, or null
  LaSearchMemo* record;        // where this pass's searches are kept, or null
  bool activityKept;           // the picture's activity is measured for its input
  WeightedCopy copy;           // the weighting of secondPlane's lines, when weighted
  bool weighted;               // secondPlane is the fade-compensated copy, weighted row by row
  int32_t rows;                // the rows of the pass
};

namespace {

// Per-lane scratch of the row workers.
template <typename Sample>
struct alignas(64) LaneScratch {
  Sample block[kBlock * kBlock];
  Sample top[32];
  Sample left[32];
  Sample prediction[2][64];
  LaSearchContext search;
};

template <typename Sample>
uint32_t IntraCost(const typename KernelsOf<Sample>::Type& k, LaneScratch<Sample>& s, const uint16_t* weights,
                   int32_t x, int32_t y) {
  uint32_t total = 0;
  int32_t previousMode = 2;
  for (int32_t by = 0; by < 2; ++by) {
    for (int32_t bx = 0; bx < 2; ++bx) {
      const Sample* top = s.top + 16 * by + 8 * bx;
      const Sample* left = s.left + 8 * by + 16 * bx;
      const Sample* source = s.block + 8 * by * kBlock + 8 * bx;
      const bool leftAvailable = bx > 0 || x > 0;
      const bool topAvailable = by > 0 || y > 0;
      int32_t best = -1;
      uint32_t bestSad = 0;
      int32_t bestMode = 2;
      auto tryMode = [&](auto fill, int32_t mode) {
        Sample* buffer = s.prediction[best == 0 ? 1 : 0];
        fill(buffer, top, left);
        const uint32_t sad = k.SadW8(source, buffer, kBlock, 8, 8);
        if (best < 0 || sad <= bestSad) {
          best = buffer == s.prediction[0] ? 0 : 1;
          bestSad = sad;
          bestMode = mode;
        }
      };
      if (leftAvailable) tryMode(k.IntraPredHorizontal8x8, 1);
      if (topAvailable) tryMode(k.IntraPredVertical8x8, 0);
      tryMode(k.IntraPredDc8x8, 2);
      total += k.EstimateResidualBits8x8(source, s.prediction[best], kBlock, 8, weights) +
               static_cast<uint32_t>(std::abs(bestMode - previousMode)) + 1;
      previousMode = bestMode;
    }
  }
  return total;
}

}  // namespace

template <typename Sample>
void avc_frame_analysis_c::RowWorker(void* passPointer, int32_t lane, int32_t y) {
  // A copy, so that the stores of the row do not make the compiler load the fields again.
  const Pass pass = *static_cast<const Pass*>(passPointer);
  avc_frame_analysis_c& self = *pass.self;
  const auto& kernels = *static_cast<const typename KernelsOf<Sample>::Type*>(
      std::is_same_v<Sample, uint8_t> ? static_cast<const void*>(self.kernels8_)
                                      : static_cast<const void*>(self.kernels16_));
  const LookaheadSettings& settings = *self.settings_;
  LaPicture& picture = *pass.current;
  const SourcePictureView& view = picture.view;
  const PlaneGeometry& g = view.lumaGeometry;
  const int32_t shift = self.shift_;
  const int32_t columns = picture.columns;
  (void)lane;
  // Before any block of the row: a row below reads the lines weighted here only after this row's first
  // publication (or its end). The shared pass, so that the copy's address is not taken.
  if (pass.weighted) self.WeightLines<Sample>(*static_cast<const Pass*>(passPointer), y);
  LaneScratch<Sample> s;
  RowSums sums = {};
  if (columns == 0) {
    self.rowSums_[y] = sums;
    return;
  }
  const Sample* luma = LumaOrigin<Sample>(view);
  const int32_t lineStep = g.pitch << shift;
  const Sample defaultSample = static_cast<Sample>(1 << (settings.bitDepthLuma - 1));
  const auto* reference = static_cast<const Sample*>(pass.plainPlane);
  const auto* second = static_cast<const Sample*>(pass.secondPlane);
  const int32_t marginShifted = g.padding >> shift;
  const int32_t heightShifted = g.alignedHeight >> shift;
  const int32_t range = pass.searchRange;
  // The packed block serves the intra costs, the activity and the searches through the kernel table; the
  // 8-bit vector searches, and the activity where the tier measures it, read the block in place when
  // nothing else needs it packed. A replayed search with a kept activity needs neither.
  const LaSearchKernels* tier = sizeof(Sample) == 1 ? self.costTables_->tier : nullptr;
  const bool activityInPlace = tier != nullptr && tier->activity8 != nullptr;
  const bool packed = pass.kind == 3 || (!pass.forward && !pass.activityKept && !activityInPlace) ||
                      (pass.replay == nullptr && tier == nullptr);

  // When the row above has finished already (always so on one thread), its vectors are read without a
  // wait at every block.
  const bool aboveDone = y == 0 || self.wavefront_.Progress(y - 1) == Wavefront::kRowDone;
  // On a single lane the rows run one after another, so no row waits for this one's columns.
  const bool publish = self.lanes_ > 1;
  LaSearchContext& context = s.search;
  context.tables = self.costTables_;
  context.lineStep = lineStep;
  context.blockY = kBlock * y;
  context.minY = std::max(3 - kBlock * y - marginShifted, -range);
  context.maxY = std::min(range, heightShifted + marginShifted - 3 - kBlock * y - kBlock);
  // The start vectors' lanes that are kept: left, upper, upper left, zero.
  const bool hasUpper = y > 0;
  const __m128i keepFirst = _mm_setr_epi32(-1, y > 0 ? -1 : 0, 0, -1);
  const __m128i keepInside = _mm_setr_epi32(-1, y > 0 ? -1 : 0, y > 0 ? -1 : 0, -1);

  for (int32_t x = 0; x < columns; ++x) {
    const Sample* source = luma + static_cast<ptrdiff_t>(kBlock * y) * lineStep + kBlock * x;
    const int32_t mb = y * columns + x;
    if (packed) kernels.CopyW16(s.block, source, kBlock, lineStep, kBlock);

    if (pass.kind == 3) {
      // Neighbours from the source picture; no decimation in this mode.
      for (int32_t i = 0; i < 16; ++i) {
        s.left[i] = x > 0 ? source[static_cast<ptrdiff_t>(i) * g.pitch - 1] : defaultSample;
        s.left[16 + i] = source[static_cast<ptrdiff_t>(i) * g.pitch + 7];
        s.top[i] = y > 0 ? source[i - g.pitch] : defaultSample;
        s.top[16 + i] = source[7 * g.pitch + i];
      }
      const uint32_t cost = IntraCost<Sample>(kernels, s, settings.costTable, x, y);
      picture.costMap[mb] = static_cast<uint16_t>(std::min<uint32_t>(cost, 0xFFFF));
      ++sums.intraCount;
      sums.intra += cost;
      continue;
    }

    // The search window keeps a moved block 3 samples inside the padded plane; its vertical bounds and the
    // rest of the context are the row's.
    LaSearchContext& c = s.search;
    c.blockX = kBlock * x;
    c.minX = std::max(3 - kBlock * x - marginShifted, -range);
    c.maxX = std::min(range, g.alignedWidth + marginShifted - 3 - kBlock * x - kBlock);
    // The row above must have finished column x + 1 (or its last) before its vectors are read.
    if (!aboveDone) self.wavefront_.WaitForRowAbove(y, std::min(x + 2, columns) - 1, 1);

    // Inlined: as a call it cost the setup of its captures and a frame on every search.
    auto interCost = [&](const SearchPoint* field, const Sample* plane, SearchPoint* out)
        __attribute__((always_inline)) {
      const uint32_t left = x > 0 ? PackPoint(field[mb - 1]) : 0;
      const uint32_t upper = y > 0 ? PackPoint(field[mb - columns]) : 0;
      const uint32_t upperLeft = x > 0 && y > 0 ? PackPoint(field[mb - columns - 1]) : 0;
      if (x > 0 && hasUpper && left == upper && upper == upperLeft) {
        UniformStartVectors(c, left);
      } else {
        StartVectors(c, left, upper, upperLeft, x > 0 ? keepInside : keepFirst, x > 0, hasUpper);
      }
      int32_t best;
      if constexpr (sizeof(Sample) == 1) {
        if (tier != nullptr) {
          best = packed ? tier->search8(c, s.block, kBlock, plane, out)
                        : tier->search8(c, source, lineStep, plane, out);
        } else {
          best = LaMotionSearch8Plain(c, kernels, s.block, plane, out);
        }
      } else {
        best = LaMotionSearch16(c, kernels, s.block, plane, out);
      }
      return std::max(best - kLaEarlyExit, 1);
    };

    SearchPoint plainVector = {0, 0}, weightedVector = {0, 0};
    int32_t cost0 = 65535, cost1;
    if (pass.replay != nullptr) {
      cost0 = pass.replay->costs[2 * mb];
      cost1 = pass.replay->costs[2 * mb + 1];
      plainVector = pass.replay->vectors[2 * mb];
      weightedVector = pass.replay->vectors[2 * mb + 1];
    } else {
      if (reference != nullptr) cost0 = interCost(pass.plainField, reference, &plainVector);
      if (second != reference) {
        cost1 = interCost(pass.weightedField, second, &weightedVector);
      } else {
        cost1 = cost0;
        weightedVector = plainVector;
      }
      if (pass.record != nullptr) {
        pass.record->costs[2 * mb] = cost0;
        pass.record->costs[2 * mb + 1] = cost1;
        pass.record->vectors[2 * mb] = plainVector;
        pass.record->vectors[2 * mb + 1] = weightedVector;
      }
    }
    pass.plainField[mb] = plainVector;
    pass.weightedField[mb] = weightedVector;
    if (publish) self.wavefront_.Publish(y, x + 1);

    uint16_t* entry = picture.costMap + 4 * mb;
    uint32_t intra;
    if (!pass.forward) {
      if (pass.activityKept) {
        intra = picture.activity[mb];
      } else {
        if constexpr (sizeof(Sample) == 1) {
          intra = activityInPlace ? tier->activity8(source, lineStep) : kernels.Activity4x4(s.block);
        } else {
          intra = kernels.Activity4x4(s.block);
        }
        if (picture.activity != nullptr) picture.activity[mb] = intra;
      }
      entry[2] = static_cast<uint16_t>(std::min<uint32_t>(intra, 0xFFFF));
    } else {
      intra = entry[2];
    }
    const bool hasReference = reference != nullptr;
    if ((cost0 <= 1 && hasReference && entry[0] > cost0) ||
        (cost1 <= 1 && hasReference && entry[1] > cost1)) {
      if (std::min(entry[0], entry[1]) > 1) ++sums.staticCount;
    }
    const int32_t e0 = std::min(cost0, entry[0] + kIntraPenalty);
    const int32_t e1 = std::min(cost1, entry[1] + kIntraPenalty);
    entry[0] = static_cast<uint16_t>(e0);
    entry[1] = static_cast<uint16_t>(e1);
    const int32_t i = static_cast<int32_t>(intra);
    if (pass.intraFlags != nullptr && hasReference)
      pass.intraFlags[x + y * columns] = i + 32 < std::min(e0, e1);
    sums.bestPlain += std::min(i + kIntraPenalty, e0);
    sums.bestWeighted += std::min(i + kIntraPenalty, e1);
    sums.interPlain += e0;
    sums.interWeighted += e1;
    if (i + 32 < std::min(e0, e1)) ++sums.intraCount;
    sums.intra += i;
  }
  sums.interCount = columns - sums.intraCount;
  self.rowSums_[y] = sums;
}

const WavefrontRowFn avc_frame_analysis_c::LaFrameRowWorker8 = &avc_frame_analysis_c::RowWorker<uint8_t>;
const WavefrontRowFn avc_frame_analysis_c::LaFrameRowWorker16 = &avc_frame_analysis_c::RowWorker<uint16_t>;

int32_t avc_frame_analysis_c::Init(const LookaheadSettings* settings, ForkJoin* forkJoin,
                                   const CSIMDDispatcher* kernels8, const CSIMDDispatcher_16bit* kernels16) {
  settings_ = settings;
  forkJoin_ = forkJoin;
  kernels8_ = kernels8;
  kernels16_ = kernels16;
  const LookaheadLayer& layer = settings->layer;
  shift_ = settings->analysisKind == 0 && layer.kind != 3 ? 1 : 0;
  void* block = Allocate(sizeof(LaMotionCostTables));
  if (block == nullptr) return 2;
  costTables_ = new (block) LaMotionCostTables();
  // The kernel tables' level mask gives the feature word they were chosen by.
  CpuFeatures features;
  cpu_features_init(&features);
  if (kernels8 != nullptr) cpu_features_detect(&features, kernels8->cpuMask());
  LaMotionSearchInit(costTables_, layer.searchMode, layer.luma.pitch << shift_, &features);
  rows_ = ((layer.luma.alignedHeight + kBlock - 1) / kBlock) >> shift_;
  const size_t bytesPerSample = settings->bitDepthLuma > 8 ? 2 : 1;
  // Not cleared: a pass weights every line its searches read before they read it (WeightLines), and
  // without a fade the plane is never touched, so its pages are never mapped.
  if (!weightedPlane_.Allocate(*this, bytesPerSample * static_cast<size_t>(layer.luma.bufferSize) + 64,
                               false))
    return 2;
  if (!rowSums_.Allocate(*this, static_cast<size_t>(std::max(rows_, 1)))) return 2;
  lanes_ = forkJoin != nullptr ? forkJoin->slots() + 1 : 1;
  if (!wavefront_.Init(*this, std::max(rows_, 1), lanes_)) return 2;
  return 0;
}

void avc_frame_analysis_c::Free() {
  if (costTables_ != nullptr) {
    std::destroy_at(costTables_);
    CExtAllacator::Free(costTables_);
    costTables_ = nullptr;
  }
  weightedPlane_.Release();
  rowSums_.Release();
}

template <typename Sample>
void avc_frame_analysis_c::ComputeComplexity(LaPicture* picture) const {
  SourcePictureView& view = picture->view;
  if (view.MeanLevel != 0 || view.MeanDeviation != 0) return;
  const PlaneGeometry& g = view.lumaGeometry;
  const auto& kernels = *static_cast<const typename KernelsOf<Sample>::Type*>(
      std::is_same_v<Sample, uint8_t> ? static_cast<const void*>(kernels8_)
                                      : static_cast<const void*>(kernels16_));
  const Sample* luma = LumaOrigin<Sample>(view);
  const int64_t n = static_cast<int64_t>(g.alignedWidth) * g.alignedHeight;
  const int64_t q = n / 4;
  if (g.alignedHeight < 4 || q == 0 || luma == nullptr) return;
  auto pass = [&](int32_t value) {
    int64_t sum = 0;
    for (int32_t row = 0; row < g.alignedHeight; row += 4) {
      sum += kernels.SumAbsDeviation(luma + static_cast<ptrdiff_t>(row) * g.pitch, value, g.alignedWidth);
    }
    return sum;
  };
  const int64_t mean = (pass(0) + n / 8) / q;
  const int64_t deviation = (pass(static_cast<int32_t>(mean)) + n / 8) / q;
  view.MeanLevel = static_cast<int32_t>(mean);
  view.MeanDeviation = static_cast<int32_t>(deviation);
}

avc_frame_analysis_c::WeightedCopy avc_frame_analysis_c::WeightOf(const LaPicture* current,
                                                                  const LaPicture* reference) {
  const int32_t refDeviation = reference->view.MeanDeviation;
  const int32_t w =
      refDeviation == 0 ? 32 : (refDeviation / 2 + 32 * current->view.MeanDeviation) / refDeviation;
  const double exact =
      (32.0 * current->view.MeanLevel - static_cast<double>(w) * reference->view.MeanLevel) / 32.0;
  const int32_t o = std::clamp(
      static_cast<int32_t>(exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5)), -128, 127);
  return {std::clamp(w, -64, 127), o};
}

template <typename Sample>
const void* avc_frame_analysis_c::WeightedOrigin(const LaPicture* reference) const {
  const PlaneGeometry& g = reference->view.lumaGeometry;
  const ptrdiff_t lead = static_cast<ptrdiff_t>(g.pitch) * g.padding + g.padding;
  return reinterpret_cast<const Sample*>(weightedPlane_.data()) + lead;
}

template <typename Sample>
void avc_frame_analysis_c::WeightLines(const Pass& pass, int32_t row) {
  const PlaneGeometry& g = pass.reference->view.lumaGeometry;
  const PlaneGeometry& current = pass.current->view.lumaGeometry;
  const int32_t lines = g.pitch > 0 ? g.bufferSize / g.pitch : 0;
  // The buffer line after the last that row r reads: its blocks move at most the window's lower bound
  // down, which never decreases from row to row.
  const int32_t heightShifted = current.alignedHeight >> shift_, marginShifted = current.padding >> shift_;
  auto end = [&](int32_t r) {
    if (r >= pass.rows - 1) return lines;
    const int32_t last =
        std::min(kBlock * r + kBlock - 1 + pass.searchRange, heightShifted + marginShifted - 4);
    return std::clamp(g.padding + (last << shift_) + 1, 0, lines);
  };
  // A decimated search reads every second line from the origin's, so only those are weighted.
  const int32_t step = 1 << shift_;
  const int32_t first = shift_ != 0 ? g.padding & 1 : 0;
  const int32_t begin = row == 0 ? 0 : end(row - 1);
  const int32_t stop = end(row);
  const Sample* start =
      LumaOrigin<Sample>(pass.reference->view) - (static_cast<ptrdiff_t>(g.pitch) * g.padding + g.padding);
  Sample* target = reinterpret_cast<Sample*>(weightedPlane_.data());
  const WeightedCopy copy = pass.copy;
  for (int32_t line = begin + ((first - begin) % step + step) % step; line < stop; line += step) {
    const Sample* in = start + static_cast<ptrdiff_t>(line) * g.pitch;
    Sample* out = target + static_cast<ptrdiff_t>(line) * g.pitch;
    if constexpr (std::is_same_v<Sample, uint8_t>) {
      kernels8_->WeightSamples(in, out, copy.weight, copy.offset, 16, 5, g.pitch);
    } else {
      kernels16_->WeightSamples(in, out, copy.weight, copy.offset, 16, 5, g.pitch,
                                (1 << settings_->bitDepthLuma) - 1);
    }
  }
}

LaSearchMemo* avc_frame_analysis_c::FindMemo(LaPicture* current, const LaPicture* reference,
                                             WeightedCopy copy) {
  if (reference == nullptr || current->generation == 0 || reference->generation == 0) return nullptr;
  for (LaSearchMemo& memo : current->memos) {
    if (memo.valid && memo.reference == reference && memo.referenceGeneration == reference->generation &&
        memo.weight == copy.weight && memo.offset == copy.offset) {
      return &memo;
    }
  }
  return nullptr;
}

int32_t avc_frame_analysis_c::Analyse(LaPicture* current, const LaPicture* reference, const LaPicture*,
                                      int32_t referenceIndex, bool weighted) {
  SourcePictureView& view = current->view;
  const bool high = settings_->bitDepthLuma > 8;
  const int32_t kind = settings_->layer.kind;
  const void* plain = nullptr;
  const void* second = nullptr;
  if (reference != nullptr) {
    plain = high ? static_cast<const void*>(reference->view.luma16)
                 : static_cast<const void*>(reference->view.luma8);
    second = plain;
  }
  view.IntraBlockCount = 0;
  view.InterBlockCount = 0;
  if (kind != 3) {
    if (high) {
      ComputeComplexity<uint16_t>(current);
    } else {
      ComputeComplexity<uint8_t>(current);
    }
  }
  WeightedCopy copy;
  if (reference != nullptr && weighted && weightedPlane_.data() != nullptr)
    copy = WeightOf(current, reference);
  const LaSearchMemo* replay = FindMemo(current, reference, copy);
  LaSearchMemo* record = nullptr;
  if (replay == nullptr && reference != nullptr && current->generation != 0 && current->memos[0].costs) {
    record = &current->memos[current->nextMemo];
    current->nextMemo ^= 1;
    record->valid = false;
  }
  const bool weightedCopy = replay == nullptr && !copy.IsPlain();
  if (weightedCopy) second = high ? WeightedOrigin<uint16_t>(reference) : WeightedOrigin<uint8_t>(reference);

  const int32_t list = reference != nullptr && reference->view.displayNumber > view.displayNumber ? 1 : 0;
  (void)referenceIndex;  // one reference per list is analysed
  Pass pass = {this,
               current,
               reference,
               plain,
               second,
               current->vectors[list][0],
               current->vectors[list][1],
               current->intraFlags[list],
               reference != nullptr && reference->view.displayNumber >= view.displayNumber,
               kind,
               settings_->layer.searchPattern,
               replay,
               record,
               current->activity != nullptr && current->generation != 0 &&
                   current->activityGeneration == current->generation,
               copy,
               weightedCopy,
               std::min(current->rows, rows_)};
  const int32_t rows = pass.rows;
  wavefront_.Run(forkJoin_, rows, lanes_, high ? LaFrameRowWorker16 : LaFrameRowWorker8, &pass);
  if (kind != 3 && !pass.forward && current->activity != nullptr)
    current->activityGeneration = current->generation;
  if (record != nullptr) {
    record->reference = reference;
    record->referenceGeneration = reference->generation;
    record->weight = copy.weight;
    record->offset = copy.offset;
    record->valid = true;
  }

  RowSums total = {};
  for (int32_t y = 0; y < rows; ++y) {
    const RowSums& r = rowSums_[y];
    total.intra += r.intra;
    total.bestPlain += r.bestPlain;
    total.bestWeighted += r.bestWeighted;
    total.interPlain += r.interPlain;
    total.interWeighted += r.interWeighted;
    total.intraCount += r.intraCount;
    total.interCount += r.interCount;
    total.staticCount += r.staticCount;
  }
  auto narrow = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); };
  view.IntraCostSum = narrow(total.intra);
  view.BestCostSum0 = narrow(total.bestPlain);
  view.BestCostSum1 = narrow(total.bestWeighted);
  view.InterCostSum0 = narrow(total.interPlain);
  view.InterCostSum1 = narrow(total.interWeighted);
  view.IntraBlockCount = total.intraCount;
  view.InterBlockCount = total.interCount;
  view.staticBlockCount = total.staticCount;

  const int32_t columns = current->columns;
  if (kind == 3) {
    const int64_t m = static_cast<int64_t>(rows) * columns;
    if (m > 0 && current->ratioMap != nullptr) {
      const int64_t mean = total.intra / m;
      int64_t variance = 0, partial = 0;
      for (int64_t i = 0; i < m; ++i) {
        current->ratioMap[i] =
            mean != 0 ? std::clamp(current->costMap[i] / static_cast<double>(mean), 0.3, 2.8) : 1.0;
        const int64_t d = current->costMap[i] - mean;
        partial += d * d;
        if ((i + 1) % 16 == 0) {
          variance += partial / m;
          partial = 0;
        }
      }
      variance += partial / m;
      if (8 * (static_cast<int64_t>(std::sqrt(static_cast<double>(variance))) + 1) < mean) {
        for (int64_t i = 0; i < m; ++i) current->ratioMap[i] = 1.0;
      }
    }
  }
  if (reference == nullptr) {
    view.InterCostSum0 = view.InterCostSum1 = view.BestCostSum0 = view.BestCostSum1 = 0x0fffffff;
    view.staticBlockCount = 0;
  }

  const int64_t penalty = static_cast<int64_t>(kIntraPenalty) * rows * columns;
  view.PictureCost = narrow(std::min<int64_t>(view.BestCostSum0, view.IntraCostSum + penalty));
  view.intraCostPlain = view.IntraCostSum;
  int32_t result = kAnalysisNone;
  if (view.IntraCostSum != 0 && reference != nullptr &&
      view.IntraCostSum + 96LL * rows * columns < std::min(view.InterCostSum0, view.InterCostSum1)) {
    result = kAnalysisIntra;
  }
  if (view.BestCostSum1 < view.BestCostSum0 || view.InterCostSum1 < view.InterCostSum0) {
    if (settings_->weightedAnalysis > 0) {
      view.PictureCost = view.BestCostSum1;
      result = kAnalysisFade;
    } else {
      view.PictureCost = view.BestCostSum0;
      result = kAnalysisIntra;
    }
  }
  if (kind != 3) view.IntraCostSum = narrow(view.IntraCostSum + penalty);
  return result;
}

int32_t CreateFrameAnalysis(frame_analysis_i** analysis, const CExtAllacator& allocator,
                            const LookaheadSettings* settings, ForkJoin* forkJoin,
                            const CSIMDDispatcher* kernels8, const CSIMDDispatcher_16bit* kernels16) {
  if (*analysis != nullptr) return -3;
  if (settings->analysisKind != 0) return 3;
  auto* object = NewAligned<avc_frame_analysis_c>(allocator, allocator.allocFn(), allocator.freeFn());
  *analysis = object;
  if (object == nullptr) return 2;
  return object->Init(settings, forkJoin, kernels8, kernels16);
}

void DestroyFrameAnalysis(frame_analysis_i** analysis, const CExtAllacator& allocator) {
  DeleteAligned(allocator, *analysis);
  *analysis = nullptr;
}

}  // namespace tvh::__lib_inque__
