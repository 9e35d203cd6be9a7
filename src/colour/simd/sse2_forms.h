// Load and store forms of the SSE2 kernels, and the seven slots of one kernel template.
// Included only by files built for SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd::sse2 {

// These values are the kStore argument of the kernel templates, and Slots pairs them with the
// source alignment.
enum StoreForm : int { kStoreAligned, kStoreStreaming, kStoreUnaligned };

template <bool kAligned>
inline __m128i Load16(const uint8_t* p) {
  // The aligned form faults on an address that is not a multiple of 16.
  if constexpr (kAligned) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

template <int kForm>
inline void Store16(uint8_t* p, __m128i v) {
  // The aligned and streaming forms both need a 16-byte aligned p. Streaming stores are weakly
  // ordered, so another thread may rely on the bytes only after a store fence, which is not issued
  // here.
  if constexpr (kForm == kStoreAligned) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (kForm == kStoreStreaming) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// The upper eight bytes of the result are zero, and p needs no alignment.
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// The seven slots of one kernel template K<kSrcAligned, kStoreForm>.
template <template <bool, int> class K>
constexpr VectorKernelSet Slots(const char* name, uint32_t granularity, uint8_t srcLines, uint8_t dstLines,
                                uint8_t srcBytes, uint8_t dstBytes, KernelParams params,
                                const KernelRecord* records, int recordCount, uint8_t halvedLines = 0,
                                uint8_t quarteredLines = 0) {
  // The initialisers are positional and must follow the field order of VectorKernelSet. Four slots
  // take an aligned source, the first two being the same function, and three an unaligned one, so
  // seven slots hold six instantiations.
  return VectorKernelSet{
      name,
      kLevelSse2,
      kPrecisionGeneric,
      granularity,
      {K<true, kStoreAligned>::Row, K<true, kStoreAligned>::Row, K<true, kStoreStreaming>::Row,
       K<true, kStoreUnaligned>::Row, K<false, kStoreAligned>::Row, K<false, kStoreStreaming>::Row,
       K<false, kStoreUnaligned>::Row},
      srcLines,
      dstLines,
      srcBytes,
      dstBytes,
      params,
      records,
      recordCount,
      halvedLines,
      quarteredLines};
}

}  // namespace tvh::colour::simd::sse2
