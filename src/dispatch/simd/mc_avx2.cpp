// AVX2 chroma interpolation: two rows of eight per register.
#include "dispatch/simd/mc_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {
namespace {

template <typename P>
void McChromaW8Avx2(P* dst, const P* src, int32_t rows, int32_t stride, int32_t dx, int32_t dy) {
  using V = V256;
  using T = V::T;
  const T wa = V::Set16((8 - dx) * (8 - dy)), wb = V::Set16(dx * (8 - dy));
  const T wc = V::Set16((8 - dx) * dy), wd = V::Set16(dx * dy), round = V::Set16(32);
  for (int y = 0; y < rows; y += 2, dst += 16, src += 2 * stride) {
    const P* s0 = src;
    const P* s1 = src + stride;
    const P* s2 = src + 2 * stride;
    const T a = V::LoadPair(s0, s1), b = V::LoadPair(s0 + 1, s1 + 1);
    const T c = V::LoadPair(s1, s2), d = V::LoadPair(s1 + 1, s2 + 1);
    const T sum = V::Add(V::Add(V::Mullo(a, wa), V::Mullo(b, wb)), V::Add(V::Mullo(c, wc), V::Mullo(d, wd)));
    V::StorePair(dst, dst + 8, _mm256_srli_epi16(V::Add(sum, round), 6));
  }
}

}  // namespace

void InstallMcAvx2(Slots8& s) {
  s.McChromaW8 = &McChromaW8Avx2<uint8_t>;
}
void InstallMcAvx2(Slots16& s, int) {
  s.McChromaW8 = &McChromaW8Avx2<uint16_t>;
}

}  // namespace tvh::dispatch::simd
