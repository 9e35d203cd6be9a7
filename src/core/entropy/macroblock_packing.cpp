#include "core/entropy/macroblock_packing.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

namespace tvh {
namespace {

// Code of I_NxN by slice type (P, B, I, SP): intra types follow the inter ones in P and B slices.
constexpr uint8_t kMbTypeIntraOffsetTable[4] = {6, 23, 0, 6};
// B_X_Y_16x8 / B_X_Y_8x16 by the directions of the two partitions (L0, L1, Bi), less the shape.
constexpr uint8_t kBPartitionMbTypeTable[3][3] = {{0, 4, 8}, {6, 2, 10}, {12, 14, 16}};

// Prediction direction of a quadrant: 0 list 0 only, 1 list 1 only, 2 both.
int Direction(const InterDecision& inter, int quadrant) {
  if (inter.motion[0][quadrant].refIdx < 0) return 1;
  if (inter.motion[1][quadrant].refIdx < 0) return 0;
  return 2;
}

// Appends source[first..last] up to its last nonzero value; returns the number of nonzero values.
int AppendBlock(const int16_t* source, int first, int last, int16_t*& store) {
  int end = last;
  while (end >= first && source[end] == 0) --end;
  int count = 0;
  for (int i = first; i <= end; ++i) {
    *store++ = source[i];
    count += source[i] != 0;
  }
  return count;
}

// Number of set bits of a byte (a popcount instruction is not in the baseline set).
constexpr auto kBitCount = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 1; i < 256; ++i) table[i] = static_cast<uint8_t>(table[i >> 1] + (i & 1));
  return table;
}();

// Number of set bits of a 64-bit word, summed in fields of 2, 4 and 8 bits; fewer steps than a table
// read per byte.
inline int BitCount64(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// Bit i set for a nonzero source[i], i < 16.
inline uint32_t NonzeroMask16(const int16_t* source) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 8));
  const auto zeros = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))));
  return ~zeros & 0xffffu;
}

// AppendBlock for a block of 16 x kGroups values, which may all be read: the last nonzero value and the
// count come from a mask of the nonzero values. kWide: the store has room for a whole block past the
// packed end, so the block is copied at its full width (from `first`, 0 or 1 for one group, 0 for four)
// and the store moves on past its last nonzero value; the values beyond are overwritten by the next
// block or left unread.
template <int kGroups, bool kWide>
[[gnu::always_inline]] inline int AppendWholeBlock(const int16_t* source, int first, int16_t*& store) {
  static_assert(kGroups == 1 || kGroups == 4);
  uint64_t mask = 0;
  for (int g = 0; g < kGroups; ++g) mask |= static_cast<uint64_t>(NonzeroMask16(source + 16 * g)) << (16 * g);
  mask &= ~uint64_t{0} << first;
  if (mask == 0) return 0;
  const int end = 63 - __builtin_clzll(mask);
  int count = 0;
  if constexpr (kGroups == 1) {
    count = kBitCount[mask & 0xff] + kBitCount[(mask >> 8) & 0xff];
  } else {
    count = BitCount64(mask);
  }
  if constexpr (kWide) {
    if constexpr (kGroups == 1) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 8));
      if (first != 0) {
        a = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14));
        b = _mm_srli_si128(b, 2);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(store), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(store + 8), b);
    } else {
      for (int g = 0; g < 8; ++g) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(store + 8 * g),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 8 * g)));
      }
    }
    store += end - first + 1;
  } else {
    for (int i = first; i <= end; ++i) *store++ = source[i];
  }
  return count;
}

template <bool kWide>
void PackMacroblockLuma(const MacroblockDecision& decision, const PackingParams& params,
                        MacroblockInfo& record, int16_t*& store) {
  const LumaDecision& luma = decision.luma;
  const uint32_t flags = decision.mbFlags;
  const bool intra16x16 = (flags & MB_INTRA_16X16) != 0;
  if (intra16x16 && luma.dcNonzero) {
    record.dcTotalCoeff[kLuma] = static_cast<uint8_t>(AppendWholeBlock<1, kWide>(luma.dcLevels, 0, store));
    if (record.dcTotalCoeff[kLuma]) record.codedBits[kLuma] |= 1;
  }
  const bool transform8x8 = (flags & MB_TRANSFORM_8X8) != 0;
  const bool cabac = params.entropyCodingModeFlag != 0;
  if (transform8x8 && cabac) {
    // In locals as below.
    const int16_t* levels = luma.levels;
    const uint32_t cbp = record.cbp;
    const uint32_t codedMask = luma.codedMask;
    int16_t* out = store;
    uint32_t coded = record.codedBits[kLuma];
    for (int q = 0; q < 4; ++q) {
      if (!(cbp & (1 << q))) continue;
      const int row0 = 2 * (q >> 1);
      const int column0 = 2 * (q & 1);
      const int first = 4 * row0 + column0;
      if ((codedMask >> (15 - first)) & 1) {
        const int count = AppendWholeBlock<4, kWide>(levels + 64 * q, 0, out);
        record.totalCoeff[kLuma][4 * column0 + row0] = static_cast<uint8_t>(count);
        if (count) coded |= (0x3u << (1 + first)) | (0x3u << (5 + first));
      }
    }
    record.codedBits[kLuma] = coded;
    store = out;
    return;
  }
  // The coded 4x4 blocks of the coded quadrants in z-order, found by a bit scan. The store position, the
  // level pointer and the coded bits stay in locals: a count is a byte store, which may alias them.
  const int16_t* levels = luma.levels;
  const int first = intra16x16 ? 1 : 0;
  uint8_t* counts = record.totalCoeff[kLuma];
  int16_t* out = store;
  uint32_t coded = record.codedBits[kLuma];
  uint32_t pending = CodedBlocksInZOrder(luma.codedMask, record.cbp);
  uint32_t codedQuadrants = 0;
  while (pending != 0) {
    const int z = __builtin_ctz(pending);
    pending &= pending - 1;
    const int block = kZOrderRasterBlock[z];
    // With the 8x8 transform and CAVLC the four 4x4 parts of the 8x8 block are the four groups of 16.
    const int16_t* source = transform8x8 ? levels + 16 * z : levels + 16 * block;
    const int count = AppendWholeBlock<1, kWide>(source, first, out);
    counts[4 * (block & 3) + (block >> 2)] = static_cast<uint8_t>(count);
    if (count == 0) continue;
    codedQuadrants |= 1u << (z >> 2);
    if (!transform8x8) coded |= 1u << (1 + block);
  }
  if (transform8x8) {
    for (int q = 0; q < 4; ++q) {
      if (!((codedQuadrants >> q) & 1)) continue;
      const int corner = 4 * (2 * (q >> 1)) + 2 * (q & 1);
      coded |= (0x3u << (1 + corner)) | (0x3u << (5 + corner));
    }
  }
  record.codedBits[kLuma] = coded;
  store = out;
}

// The standard's order of the eight 4:2:2 chroma DC levels (8.5.11.1) from the kernels' column-by-column
// order of the 2x4 DC matrix.
constexpr uint8_t kChromaDc422Order[8] = {0, 1, 4, 2, 3, 5, 6, 7};

// kFormat: chroma_format_idc 1 to 3.
template <uint32_t kFormat, bool kWide>
void PackMacroblockChroma(const MacroblockDecision& decision, MacroblockInfo& record, int16_t*& store) {
  const ChromaDecision& chroma = decision.chroma;
  constexpr uint32_t format = kFormat;
  const int dcCount = format == 1 ? 4 : format == 2 ? 8 : 16;
  const int blocks = dcCount;  // AC blocks per component: 4, 8 or 16
  if (record.cbp & 0x30) {
    for (int c = 0; c < 2; ++c) {
      if (!chroma.dcNonzero[c]) continue;
      int16_t ordered[16];
      const int16_t* source = chroma.dcLevels[c];
      if (format == 2) {
        for (int i = 0; i < 8; ++i) ordered[i] = source[kChromaDc422Order[i]];
        source = ordered;
      }
      const int count = AppendBlock(source, 0, dcCount - 1, store);
      record.dcTotalCoeff[1 + c] = static_cast<uint8_t>(count);
      if (count) record.codedBits[1 + c] |= 1;
    }
  }
  if (!(record.cbp & 0x20)) return;
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < blocks; ++k) {
      // 4:2:0 and 4:2:2 in raster order (two blocks per row); 4:4:4 in z-order over its 4x4 grid.
      const int block = format == 3 ? kZOrderRasterBlock[k] : k;
      const int columns = format == 3 ? 4 : 2;
      if (!((chroma.acMask[c] >> (blocks - 1 - block)) & 1)) continue;
      const int x = block % columns;
      const int y = block / columns;
      const int count = AppendWholeBlock<1, kWide>(chroma.acLevels[c] + 16 * block, 1, store);
      record.totalCoeff[1 + c][4 * x + y] = static_cast<uint8_t>(count);
      if (count) record.codedBits[1 + c] |= 1u << (1 + block);
    }
  }
}

template <typename Sample, bool kWide = false>
int16_t* PackCoefficients(const MacroblockDecision& decision, const PackingParams& params,
                          MacroblockInfo& record, int16_t* store) {
  const uint32_t flags = decision.mbFlags;
  if (flags & MB_SKIP) return store;
  if (flags & MB_PCM) {
    const int chromaCount = params.chromaFormatIdc == 0 ? 0 : 64 << (params.chromaFormatIdc - 1);
    const int counts[3] = {256, chromaCount, chromaCount};
    for (int component = 0; component < 3; ++component) {
      const Sample* samples = static_cast<const Sample*>(decision.pcmSamples[component]);
      for (int i = 0; i < counts[component]; ++i) *store++ = static_cast<int16_t>(samples[i]);
    }
    return store;
  }
  PackMacroblockLuma<kWide>(decision, params, record, store);
  switch (params.chromaFormatIdc) {
    case 1:
      PackMacroblockChroma<1, kWide>(decision, record, store);
      break;
    case 2:
      PackMacroblockChroma<2, kWide>(decision, record, store);
      break;
    case 3:
      PackMacroblockChroma<3, kWide>(decision, record, store);
      break;
    default:  // monochrome: no chroma
      break;
  }
  return store;
}

// The motion and vector differences of the record, and with kStore the motion store entry. The record and
// the store each take the decision's motion in one block copy: copying the record's entries after they
// were written would read them before those stores have drained.
template <bool kStore>
[[gnu::always_inline]] inline void PackMotion(const MacroblockDecision& decision, MacroblockInfo& record,
                                              MacroblockMotionRecord* store) {
  const uint32_t flags = decision.mbFlags;
  const bool intra = (flags & MB_INTRA_ANY) != 0;
  const bool noMvd = intra || (flags & (MB_SKIP | MB_DIRECT));
  if (intra || decision.inter.motion == nullptr) {
    static constexpr MotionRecord kNoMotion[2][4] = {
        {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}},
        {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}}};
    std::memcpy(record.motion, kNoMotion, sizeof(record.motion));
    if constexpr (kStore) std::memcpy(store->motion, kNoMotion, sizeof(store->motion));
    std::memset(record.mvd, 0, sizeof(record.mvd));
    return;
  }
  // The differences read the decision too.
  std::memcpy(record.motion, decision.inter.motion, sizeof(record.motion));
  if constexpr (kStore) std::memcpy(store->motion, decision.inter.motion, sizeof(store->motion));
  if (noMvd || decision.inter.predictors == nullptr) {
    std::memset(record.mvd, 0, sizeof(record.mvd));
    return;
  }
  // The eight entries of both lists in one run, free of the checks above.
  const MotionRecord* motion = &decision.inter.motion[0][0];
  const MotionRecord* predictor = &decision.inter.predictors[0][0];
  MotionVectorDelta* mvd = &record.mvd[0][0];
  for (int i = 0; i < 8; ++i) {
    const MotionRecord m = motion[i];
    const MotionRecord p = predictor[i];
    mvd[i] = m.refIdx < 0
                 ? MotionVectorDelta{0, 0}
                 : MotionVectorDelta{
                       static_cast<int16_t>(static_cast<uint16_t>(m.mvX) - static_cast<uint16_t>(p.mvX)),
                       static_cast<int16_t>(static_cast<uint16_t>(m.mvY) - static_cast<uint16_t>(p.mvY))};
  }
}

}  // namespace

uint8_t MacroblockTypeCode(const MacroblockDecision& decision, uint32_t sliceType, uint32_t cbp) {
  const uint32_t flags = decision.mbFlags;
  const int intraOffset = kMbTypeIntraOffsetTable[sliceType & 3];
  if (flags & MB_INTRA_NXN) return static_cast<uint8_t>(intraOffset);
  if (flags & MB_INTRA_16X16) {
    return static_cast<uint8_t>(intraOffset + 1 + decision.intra16x16PredMode + 4 * (cbp >> 4) +
                                ((cbp & 15) ? 12 : 0));
  }
  if (flags & MB_PCM) return static_cast<uint8_t>(intraOffset + 25);
  const uint32_t kind = decision.inter.partitionKind;
  if (sliceType != 1) {  // P and SP slices
    if (flags & MB_INTER) return static_cast<uint8_t>(kind + 1);
    if (flags & MB_INTER_8X8) return 4;
    return 0;
  }
  if (flags & MB_INTER_8X8) return 22;
  if (!(flags & MB_INTER)) return 0;  // B_Skip and B_Direct_16x16
  const int d0 = Direction(decision.inter, 0);
  if (kind == 0) return static_cast<uint8_t>(d0 + 1);
  const int d1 = Direction(decision.inter, kind == 2 ? 1 : 2);
  return static_cast<uint8_t>(kind + 3 + kBPartitionMbTypeTable[d0][d1]);
}

namespace {

// kCandidate: the fields that the estimators read, for a candidate whose record the decided packing
// rewrites in full; the QP_C values, the deblocking word and the intra modes of a macroblock that is not
// I_NxN stay as they were.
template <bool kCandidate>
void PackInfo(const MacroblockDecision& decision, const PackingParams& params, MacroblockInfo& record,
              MacroblockMotionRecord* motionRecord) {
  const uint32_t flags = decision.mbFlags;
  // A skipped macroblock has no residual, whatever its candidates hold.
  record.cbp = (flags & MB_SKIP) ? 0 : static_cast<uint8_t>(decision.luma.cbpBits | decision.chroma.cbpBits);
  record.codedBits[0] = record.codedBits[1] = record.codedBits[2] = 0;
  record.mbFlags = flags;
  record.mbQp = static_cast<uint8_t>(decision.qp);
  if constexpr (!kCandidate) {
    record.chromaQp[0] =
        static_cast<int8_t>(ChromaQpFromLumaQp(decision.qp, params.chromaQpIndexOffset, params.qpBdOffsetC));
    record.chromaQp[1] = static_cast<int8_t>(
        ChromaQpFromLumaQp(decision.qp, params.secondChromaQpIndexOffset, params.qpBdOffsetC));
  }
  record.partitionKind = static_cast<uint8_t>(decision.inter.partitionKind);
  record.mbTypeCode = MacroblockTypeCode(decision, params.sliceType, record.cbp);
  if ((flags & MB_INTRA_NXN) && decision.luma.intraModes) {
    std::memcpy(record.intraModes, decision.luma.intraModes, sizeof(record.intraModes));
  } else if constexpr (!kCandidate) {
    std::memset(record.intraModes, 2, sizeof(record.intraModes));
  }
  record.intraChromaPredMode =
      (flags & (MB_INTRA_NXN | MB_INTRA_16X16)) ? static_cast<uint8_t>(decision.intraChromaPredMode) : 0;

  if (motionRecord != nullptr) {
    PackMotion<true>(decision, record, motionRecord);
    motionRecord->mbFlags = flags;
  } else {
    PackMotion<false>(decision, record, nullptr);
  }

  // CAVLC neighbours count 16 for every block of an I_PCM macroblock.
  const uint8_t count = (flags & MB_PCM) ? 16 : 0;
  std::memset(record.totalCoeff, count, sizeof(record.totalCoeff));
  std::memset(record.dcTotalCoeff, count, sizeof(record.dcTotalCoeff));
  if constexpr (!kCandidate) record.deblockWord = 0;
}

}  // namespace

void PackMacroblockInfo(const MacroblockDecision& decision, const PackingParams& params,
                        MacroblockInfo& record, MacroblockMotionRecord* motionRecord) {
  PackInfo<false>(decision, params, record, motionRecord);
}

void PackCandidateInfo(const MacroblockDecision& decision, const PackingParams& params,
                       MacroblockInfo& record) {
  PackInfo<true>(decision, params, record, nullptr);
}

int16_t* PackMacroblockCoefficients(const MacroblockDecision& decision, const PackingParams& params,
                                    MacroblockInfo& record, int16_t* store) {
  return PackCoefficients<uint8_t>(decision, params, record, store);
}

int16_t* PackMacroblockCoefficientsHigh(const MacroblockDecision& decision, const PackingParams& params,
                                        MacroblockInfo& record, int16_t* store) {
  return PackCoefficients<uint16_t>(decision, params, record, store);
}

int16_t* PackCandidateCoefficients(const MacroblockDecision& decision, const PackingParams& params,
                                   MacroblockInfo& record, int16_t* store) {
  return PackCoefficients<uint8_t, true>(decision, params, record, store);
}

int16_t* PackCandidateCoefficientsHigh(const MacroblockDecision& decision, const PackingParams& params,
                                       MacroblockInfo& record, int16_t* store) {
  return PackCoefficients<uint16_t, true>(decision, params, record, store);
}

}  // namespace tvh
