// Reference rows that move YUV samples between packed, semi-planar and planar layouts.
// Planar lines come in the order Y, V (Cr), U (Cb).
#include <cstring>

#include "colour/rows/reference_rows.h"
#include "colour/rows/sample_io.h"
#include "colour/rows/yuv_layouts.h"

namespace tvh::colour {

namespace {

// Rewrites each 4-byte macropixel in another byte order. The layouts are template arguments of
// class type (C++20), so the byte positions are compile-time constants and one body serves all
// twelve pairings in kRows. Source and destination must not overlap: going from YUY2 to UYVY, the
// first store writes d[1] = s[0], which in place would destroy Cb in s[1] before it is read.
template <Packed422 kFrom, Packed422 kTo>
void Reorder422Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  const uint8_t* s = src[0];
  uint8_t* d = dst[0];
  // One pass covers two pixels, so count is taken in pairs: count 7 gives three passes, and the
  // seventh pixel is left unwritten.
  for (int32_t k = 0; k < count / 2; ++k, s += 4, d += 4) {
    d[kTo.y0] = s[kFrom.y0], d[kTo.cb] = s[kFrom.cb];
    d[kTo.y1] = s[kFrom.y1], d[kTo.cr] = s[kFrom.cr];
  }
}

// Splits packed 4:2:2 into a full-width luma line and two half-width chroma lines. Macropixel k
// supplies luma 2k and 2k + 1 and chroma sample k, so count 8 reads 16 bytes and writes 8 luma, 4
// Cr and 4 Cb bytes.
template <Packed422 kFrom>
void Unpack422Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  const uint8_t* s = src[0];
  for (int32_t k = 0; k < count / 2; ++k, s += 4) {
    dst[0][2 * k] = s[kFrom.y0], dst[0][2 * k + 1] = s[kFrom.y1];
    // Cr goes to plane 1 and Cb to plane 2; Pack422Row reads the planes in the same order, so
    // changing one without the other would swap the colours on a round trip.
    dst[1][k] = s[kFrom.cr], dst[2][k] = s[kFrom.cb];
  }
}

// Inverse of Unpack422Row for the same layout: two luma bytes and one byte from each chroma plane
// are gathered into every 4-byte macropixel.
template <Packed422 kTo>
void Pack422Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  uint8_t* d = dst[0];
  for (int32_t k = 0; k < count / 2; ++k, d += 4) {
    d[kTo.y0] = src[0][2 * k], d[kTo.y1] = src[0][2 * k + 1];
    d[kTo.cr] = src[1][k], d[kTo.cb] = src[2][k];
  }
}

// One line of chroma pairs split into two lines, and joined back (8 or 16 bits).
template <typename T>
void SplitPairsRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // Here count is the number of chroma pairs, not of pixels: count 4 reads 8 samples and writes 4
  // to each line. The first sample of a pair goes to dst[0] and the second to dst[1], with no
  // notion of which is Cb. NV12 and NV21 share this row, so the meaning of the two lines rests on
  // the order of the pointers passed in.
  for (int32_t i = 0; i < count; ++i) {
    Store<T>(dst[0], i, Load<T>(src[0], 2 * i));
    Store<T>(dst[1], i, Load<T>(src[0], 2 * i + 1));
  }
}

// Inverse of SplitPairsRow: src[0] fills the even positions and src[1] the odd ones. Samples are
// copied without a shift, so any alignment of the significant bits within a 16-bit word is kept.
template <typename T>
void JoinPairsRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) {
    Store<T>(dst[0], 2 * i, Load<T>(src[0], i));
    Store<T>(dst[0], 2 * i + 1, Load<T>(src[1], i));
  }
}

// Luma only to planar 4:2:2 with neutral chroma, and back.
template <typename T, int kBits>
void GrayToPlanarRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // A negative count converted to size_t would become a huge length for memcpy, so it has to leave
  // before the copy.
  if (count < 1) return;
  std::memcpy(dst[0], src[0], size_t(count) * sizeof(T));
  // Neutral chroma is half the code range, 1 << (kBits - 1): 128 for 8 bits, 512 for 10 bits and
  // 32768 for 16 bits. Both chroma lines get the same value, at half the luma width, so their
  // order doesn't matter here.
  for (int32_t i = 0; i < count / 2; ++i) {
    Store<T>(dst[2], i, T(1u << (kBits - 1)));
    Store<T>(dst[1], i, T(1u << (kBits - 1)));
  }
}

// Keeps the luma line and never reads the chroma lines. Since the samples are copied whole, only
// their size matters, and one 16-bit instance serves every depth from 9 to 16.
template <typename T>
void PlanarToGrayRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // The test keeps a negative count from turning into a huge unsigned length.
  if (count > 0) std::memcpy(dst[0], src[0], size_t(count) * sizeof(T));
}

// Interleaves three full-width planes into 4-byte pixels. The planar source has no alpha, so every
// pixel is written as opaque, 255.
template <Packed444 kTo>
void PlanarToPacked444Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* d = dst[0] + 4 * i;
    d[kTo.y] = src[0][i], d[kTo.cr] = src[1][i], d[kTo.cb] = src[2][i], d[kTo.a] = 255;
  }
}

// Splits 4-byte pixels into three full-width planes. The alpha byte is not read, so a round trip
// through the planar form replaces it with 255.
template <Packed444 kFrom>
void Packed444ToPlanarRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* s = src[0] + 4 * i;
    dst[0][i] = s[kFrom.y], dst[1][i] = s[kFrom.cr], dst[2][i] = s[kFrom.cb];
  }
}

// Serves both AYUV to VUYA and the way back, because the two layouts mirror each other: A, Y, Cb,
// Cr at bytes 0 to 3 become bytes 3 to 0. Alpha is kept. The lines must not overlap, since d[0] is
// written before s[0] is read for d[3].
void ReverseBytesRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* s = src[0] + 4 * i;
    uint8_t* d = dst[0] + 4 * i;
    d[0] = s[3], d[1] = s[2], d[2] = s[1], d[3] = s[0];
  }
}

// Splits 4:2:2 macropixels of four 16-bit words, 8 bytes, into planes and right-aligns the
// samples. With the shift of 6 in kLayoutY210, the word 0x8000 becomes 512 and 0xFFC0 becomes
// 1023; with a shift of 0 the words pass unchanged.
template <Packed422Words kFrom>
void UnpackWords422Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t k = 0; k < count / 2; ++k) {
    const uint8_t* s = src[0] + 8 * k;
    Store<uint16_t>(dst[0], 2 * k, uint16_t(Load<uint16_t>(s, kFrom.y0) >> kFrom.shift));
    Store<uint16_t>(dst[0], 2 * k + 1, uint16_t(Load<uint16_t>(s, kFrom.y1) >> kFrom.shift));
    Store<uint16_t>(dst[1], k, uint16_t(Load<uint16_t>(s, kFrom.cr) >> kFrom.shift));
    Store<uint16_t>(dst[2], k, uint16_t(Load<uint16_t>(s, kFrom.cb) >> kFrom.shift));
  }
}

// Inverse of UnpackWords422Row, moving right-aligned samples back up to the top of the word: with
// a shift of 6, 512 becomes 0x8000. The low bits are filled with zeros.
template <Packed422Words kTo>
void PackWords422Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t k = 0; k < count / 2; ++k) {
    uint8_t* d = dst[0] + 8 * k;
    // The shift is done in int and the cast keeps the low 16 bits, so with a shift of 6 the
    // samples have to lie in 0 to 1023: 1024 << 6 is 65536, which would be stored as 0.
    Store<uint16_t>(d, kTo.y0, uint16_t(Load<uint16_t>(src[0], 2 * k) << kTo.shift));
    Store<uint16_t>(d, kTo.y1, uint16_t(Load<uint16_t>(src[0], 2 * k + 1) << kTo.shift));
    Store<uint16_t>(d, kTo.cr, uint16_t(Load<uint16_t>(src[1], k) << kTo.shift));
    Store<uint16_t>(d, kTo.cb, uint16_t(Load<uint16_t>(src[2], k) << kTo.shift));
  }
}

// Each pixel is four 16-bit words in the order Cb, Y, Cr, alpha. The words go to the planes at
// full 16-bit range, and word 3, the alpha, is not read.
void Y416ToW416Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* s = src[0] + 8 * i;
    Store<uint16_t>(dst[0], i, Load<uint16_t>(s, 1));
    Store<uint16_t>(dst[1], i, Load<uint16_t>(s, 2));
    Store<uint16_t>(dst[2], i, Load<uint16_t>(s, 0));
  }
}

// Inverse of Y416ToW416Row, with the same word order; alpha is not carried by the planes, so word
// 3 is set to its maximum, fully opaque.
void W416ToY416Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* d = dst[0] + 8 * i;
    Store<uint16_t>(d, 0, Load<uint16_t>(src[2], i));
    Store<uint16_t>(d, 1, Load<uint16_t>(src[0], i));
    Store<uint16_t>(d, 2, Load<uint16_t>(src[1], i));
    Store<uint16_t>(d, 3, 0xFFFF);
  }
}

// Each pixel is one 32-bit word with Cb in bits 0 to 9, Y in bits 10 to 19 and Cr in bits 20 to
// 29. The mask after each shift removes the fields above, and the two alpha bits at the top are
// dropped.
void Y410ToW410Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t w = Load<uint32_t>(src[0], i);
    Store<uint16_t>(dst[0], i, uint16_t(w >> 10 & 0x3FF));
    Store<uint16_t>(dst[1], i, uint16_t(w >> 20 & 0x3FF));
    Store<uint16_t>(dst[2], i, uint16_t(w & 0x3FF));
  }
}

// Inverse of Y410ToW410Row, building each word from the same three fields.
void W410ToY410Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) {
    // Each sample's low 10 bits: a larger sample must not reach the next field.
    auto field = [&](int plane) { return uint32_t(Load<uint16_t>(src[plane], i)) & 0x3FF; };
    // The last term sets both alpha bits, for opaque. With Y, Cb and Cr all 512 the word is 0x200
    // | 0x80000 | 0x20000000 | 0xC0000000 = 0xE0080200. The lambda returns uint32_t, so the shifts
    // are unsigned.
    const uint32_t w = field(2) | field(0) << 10 | field(1) << 20 | 0xC0000000u;
    Store<uint32_t>(dst[0], i, w);
  }
}

// v210: six pixels in four words; word 0 Cb0 Y0 Cr0, word 1 Y1 Cb1 Y2, word 2 Cr1 Y3 Cb2,
// word 3 Y4 Cr2 Y5, each field 10 bits at bits 0, 10 and 20.
void V210ToW210Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // Extracts field f, 0 to 2, of a word; the top two bits of the word belong to no field and are
  // ignored.
  auto field = [](uint32_t w, int f) { return uint16_t(w >> (10 * f) & 0x3FF); };
  const int32_t groups = count / 6;
  const int32_t rest = count % 6;
  // The loop runs one pass beyond the whole groups to take the partial one. For count 10, pass 0
  // handles six pixels and pass 1 the remaining four; for count 12, pass 2 finds no pixels and
  // breaks.
  for (int32_t g = 0; g <= groups; ++g) {
    const int32_t pixels = g < groups ? 6 : (rest >= 4 ? 4 : rest >= 2 ? 2 : 0);
    if (!pixels) break;
    uint32_t w[4];
    // Only the words that hold wanted samples are loaded, so a partial group doesn't read past its
    // data: four pixels end with Y3 and Cr1 in word 2 and need three words, two pixels end with Y1
    // in word 1 and need two. The rest are zero, so the field extraction below can run
    // unconditionally.
    for (int k = 0; k < 4; ++k)
      w[k] = k < (pixels == 6 ? 4 : pixels == 4 ? 3 : 2) ? Load<uint32_t>(src[0], 4 * g + k) : 0;
    // The three arrays undo the rotating field order: luma, Cb and Cr take turns at the three
    // positions, and the pattern repeats only after four words.
    const uint16_t y[6] = {field(w[0], 1), field(w[1], 0), field(w[1], 2),
                           field(w[2], 1), field(w[3], 0), field(w[3], 2)};
    const uint16_t cb[3] = {field(w[0], 0), field(w[1], 1), field(w[2], 2)};
    const uint16_t cr[3] = {field(w[0], 2), field(w[2], 0), field(w[3], 1)};
    // Only the samples of real pixels are stored, so a partial group doesn't write beyond the
    // planes. Group g starts at luma 6g and chroma 3g.
    for (int i = 0; i < pixels; ++i) Store<uint16_t>(dst[0], 6 * g + i, y[i]);
    for (int i = 0; i < pixels / 2; ++i) {
      Store<uint16_t>(dst[1], 3 * g + i, cr[i]);
      Store<uint16_t>(dst[2], 3 * g + i, cb[i]);
    }
  }
}

// Inverse of V210ToW210Row, with the same grouping of six pixels into four words and the same
// extra pass for a partial group.
void W210ToV210Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  const int32_t groups = count / 6;
  const int32_t rest = count % 6;
  for (int32_t g = 0; g <= groups; ++g) {
    const int32_t pixels = g < groups ? 6 : (rest == 4 || rest == 2 ? rest : 0);
    if (!pixels) break;
    // Zeroed on every pass, so that in a partial group the fields without a pixel are packed as 0
    // rather than as leftovers.
    uint32_t y[6] = {}, cb[3] = {}, cr[3] = {};
    for (int i = 0; i < pixels; ++i) y[i] = Load<uint16_t>(src[0], 6 * g + i);
    for (int i = 0; i < pixels / 2; ++i) {
      cr[i] = Load<uint16_t>(src[1], 3 * g + i);
      cb[i] = Load<uint16_t>(src[2], 3 * g + i);
    }
    // Fields sit at bits 0, 10 and 20. With Cb0 and Cr0 at 512 and Y0 at 64, word 0 is 0x200 |
    // 0x10000 | 0x20000000 = 0x20010200.
    uint32_t w[4] = {cb[0] | y[0] << 10 | cr[0] << 20, y[1] | cb[1] << 10 | y[2] << 20,
                     cr[1] | y[3] << 10 | cb[2] << 20, y[4] | cr[2] << 10 | y[5] << 20};
    // All four words are written even for a partial group, so the destination line needs room for
    // a whole 16 bytes there, though only two or four pixels remain.
    for (int k = 0; k < 4; ++k) Store<uint32_t>(dst[0], 4 * g + k, w[k]);
  }
}

// 4:1:1 and 2:1:1 layouts.
uint32_t MakeCljr(const uint8_t y[4], uint8_t cb, uint8_t cr) {
  // Packs four pixels into one word: Cr in bits 0 to 5, Cb in bits 6 to 11, then Y0 to Y3 in five
  // bits each from bit 12 up. Each shift lines up the top bits of a sample with its field and the
  // mask cuts off the lower ones, so luma loses three bits and chroma two, by truncation.
  return (uint32_t(y[0]) << 9 & 0x1F000) | (uint32_t(y[1]) << 14 & 0x3E0000) |
         (uint32_t(y[2]) << 19 & 0x7C00000) | (uint32_t(y[3]) >> 3 << 27) | (uint32_t(cb) << 4 & 0xFC0) |
         (uint32_t(cr) >> 2);
}
// Inverse of MakeCljr, putting each field back at the top of its byte. The lost low bits come back
// as 0, not as a replica of the high ones: luma 203 returns as 200, 255 as 248, and chroma 131 as
// 128.
void SplitCljr(uint32_t w, uint8_t y[4], uint8_t* cb, uint8_t* cr) {
  y[0] = uint8_t(w >> 9 & 0xF8), y[1] = uint8_t(w >> 14 & 0xF8);
  y[2] = uint8_t(w >> 19 & 0xF8), y[3] = uint8_t(w >> 24 & 0xF8);
  *cb = uint8_t(w >> 4 & 0xFC), *cr = uint8_t(w << 2 & 0xFC);
}

// One word takes four luma bytes and one byte from each chroma plane; pixels beyond a multiple of
// four are not converted. MakeCljr takes Cb before Cr, while the planes hold Cr first, hence
// src[2] before src[1].
void P411ToCljrRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t k = 0; k < count / 4; ++k)
    Store<uint32_t>(dst[0], k, MakeCljr(src[0] + 4 * k, src[2][k], src[1][k]));
}

// Expands each word into four luma bytes and one sample per chroma plane. The pointers are passed
// with plane 2 first, because SplitCljr returns Cb before Cr.
void CljrTo411PRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t k = 0; k < count / 4; ++k)
    SplitCljr(Load<uint32_t>(src[0], k), dst[0] + 4 * k, &dst[2][k], &dst[1][k]);
}

// Y41P: 12 bytes per 8 pixels: Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Y4 Y5 Y6 Y7.
void Y41PTo411PRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // Declared outside the loop because the tail below uses its final value as the index of the half
  // group. Count 12 converts one whole group, then the tail starts at source byte 12, luma 8 and
  // chroma 2.
  int32_t k = 0;
  for (; k < count / 8; ++k) {
    const uint8_t* s = src[0] + 12 * k;
    uint8_t* y = dst[0] + 8 * k;
    y[0] = s[1], y[1] = s[3], y[2] = s[5], y[3] = s[7];
    y[4] = s[8], y[5] = s[9], y[6] = s[10], y[7] = s[11];
    // A group carries two chroma pairs, one for every four pixels, so group k owns chroma samples
    // 2k and 2k + 1. The first pair lies in bytes 0 and 2, the second in bytes 4 and 6.
    dst[2][2 * k] = s[0], dst[2][2 * k + 1] = s[4];
    dst[1][2 * k] = s[2], dst[1][2 * k + 1] = s[6];
  }
  // Half a group holds four pixels and one chroma pair. Their luma lies within the first eight
  // bytes, interleaved with the second pair's chroma, which is skipped.
  if (count % 8 == 4) {
    const uint8_t* s = src[0] + 12 * k;
    uint8_t* y = dst[0] + 8 * k;
    y[0] = s[1], y[1] = s[3], y[2] = s[5], y[3] = s[7];
    dst[2][2 * k] = s[0], dst[1][2 * k] = s[2];
  }
}

// Inverse of Y41PTo411PRow: interleaves the first four luma bytes with both chroma pairs and
// appends the other four luma bytes as a run.
void P411ToY41PRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  int32_t k = 0;
  for (; k < count / 8; ++k) {
    uint8_t* d = dst[0] + 12 * k;
    const uint8_t* y = src[0] + 8 * k;
    d[0] = src[2][2 * k], d[1] = y[0], d[2] = src[1][2 * k], d[3] = y[1];
    d[4] = src[2][2 * k + 1], d[5] = y[2], d[6] = src[1][2 * k + 1], d[7] = y[3];
    d[8] = y[4], d[9] = y[5], d[10] = y[6], d[11] = y[7];
  }
  if (count % 8 == 4) {
    uint8_t* d = dst[0] + 12 * k;
    const uint8_t* y = src[0] + 8 * k;
    // The half group still fills 12 bytes. Positions 4 and 6, the second chroma pair, and 8 to 11,
    // the last four luma samples, have no source pixels and are set to 0, so the destination needs
    // room for a whole group.
    const uint8_t group[12] = {src[2][2 * k], y[0], src[1][2 * k], y[1], 0, y[2], 0, y[3], 0, 0, 0, 0};
    std::memcpy(d, group, sizeof(group));
  }
}

// Converts directly, without a planar step: each 12-byte group becomes two CLJR words, with the
// precision loss of MakeCljr.
void Y41PToCljrRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  int32_t k = 0;
  for (; k < count / 8; ++k) {
    const uint8_t* s = src[0] + 12 * k;
    // The first four luma bytes are interleaved with chroma and must be gathered into an array
    // first. The last four are already adjacent, so s + 8 can be passed as it is.
    const uint8_t y0[4] = {s[1], s[3], s[5], s[7]};
    Store<uint32_t>(dst[0], 2 * k, MakeCljr(y0, s[0], s[2]));
    Store<uint32_t>(dst[0], 2 * k + 1, MakeCljr(s + 8, s[4], s[6]));
  }
  // A remaining half group gives just one word, built from the first chroma pair.
  if (count % 8 == 4) {
    const uint8_t* s = src[0] + 12 * k;
    const uint8_t y0[4] = {s[1], s[3], s[5], s[7]};
    Store<uint32_t>(dst[0], 2 * k, MakeCljr(y0, s[0], s[2]));
  }
}

// Inverse of Y41PToCljrRow: two words make one 12-byte group. Samples come out of SplitCljr with
// their low bits at 0.
void CljrToY41PRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  int32_t k = 0;
  for (; k < count / 8; ++k) {
    uint8_t y0[4], y1[4], cb0, cr0, cb1, cr1;
    SplitCljr(Load<uint32_t>(src[0], 2 * k), y0, &cb0, &cr0);
    SplitCljr(Load<uint32_t>(src[0], 2 * k + 1), y1, &cb1, &cr1);
    const uint8_t group[12] = {cb0, y0[0], cr0, y0[1], cb1, y0[2], cr1, y0[3], y1[0], y1[1], y1[2], y1[3]};
    std::memcpy(dst[0] + 12 * k, group, sizeof(group));
  }
  // A single word is left, so only that one is loaded; the places of the absent second word are
  // filled with zeros and all 12 bytes are written.
  if (count % 8 == 4) {
    uint8_t y0[4], cb0, cr0;
    SplitCljr(Load<uint32_t>(src[0], 2 * k), y0, &cb0, &cr0);
    const uint8_t group[12] = {cb0, y0[0], cr0, y0[1], 0, y0[2], 0, y0[3], 0, 0, 0, 0};
    std::memcpy(dst[0] + 12 * k, group, sizeof(group));
  }
}

// Y211: 4 bytes per 4 pixels, Y0 Cb Y1 Cr, luma at half width.
void Y211To211PRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // Here count is the number of stored luma samples, which is half the picture width. Each pass
  // takes two of them and one chroma pair from 4 bytes, so count 4 reads 8 bytes.
  for (int32_t k = 0; k < count / 2; ++k) {
    const uint8_t* s = src[0] + 4 * k;
    dst[0][2 * k] = s[0], dst[0][2 * k + 1] = s[2], dst[2][k] = s[1], dst[1][k] = s[3];
  }
}

// Inverse of Y211To211PRow, with count again in stored luma samples; nothing is interpolated or
// averaged in either direction.
void P211ToY211Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t k = 0; k < count / 2; ++k) {
    uint8_t* d = dst[0] + 4 * k;
    d[0] = src[0][2 * k], d[2] = src[0][2 * k + 1], d[1] = src[2][k], d[3] = src[1][k];
  }
}

// One table entry: a source and destination format code, the row that converts between them and
// its name. A pair has a direction, so the way back needs an entry of its own.
struct PairRows {
  uint32_t src, dst;
  const char* name;
  RowKernel row;
};

// Indexed by depth minus 9, so 10 bits is entry 1. Each depth needs its own instance because the
// neutral chroma value depends on it. The order must match kGray and kPlanar in FindYuvRepackRows.
constexpr RowKernel kGrayToPlanar16[8] = {GrayToPlanarRow<uint16_t, 9>,  GrayToPlanarRow<uint16_t, 10>,
                                          GrayToPlanarRow<uint16_t, 11>, GrayToPlanarRow<uint16_t, 12>,
                                          GrayToPlanarRow<uint16_t, 13>, GrayToPlanarRow<uint16_t, 14>,
                                          GrayToPlanarRow<uint16_t, 15>, GrayToPlanarRow<uint16_t, 16>};

// Several pairs share one instance where the sample movement is identical: P210 and P216 both
// split into W216, as the 16-bit words are copied without a shift. Y210, by contrast, goes to W210
// and needs the shift in its layout.
const PairRows kRows[] = {
    {kYUY2, kUYVY, "RowConvert_YUY2_to_UYVY_Ref", Reorder422Row<kLayoutYUY2, kLayoutUYVY>},
    {kYUY2, kYVYU, "RowConvert_YUY2_to_YVYU_Ref", Reorder422Row<kLayoutYUY2, kLayoutYVYU>},
    {kYUY2, kVYUY, "RowConvert_YUY2_to_VYUY_Ref", Reorder422Row<kLayoutYUY2, kLayoutVYUY>},
    {kUYVY, kYUY2, "RowConvert_UYVY_to_YUY2_Ref", Reorder422Row<kLayoutUYVY, kLayoutYUY2>},
    {kUYVY, kYVYU, "RowConvert_UYVY_to_YVYU_Ref", Reorder422Row<kLayoutUYVY, kLayoutYVYU>},
    {kUYVY, kVYUY, "RowConvert_UYVY_to_VYUY_Ref", Reorder422Row<kLayoutUYVY, kLayoutVYUY>},
    {kYVYU, kYUY2, "RowConvert_YVYU_to_YUY2_Ref", Reorder422Row<kLayoutYVYU, kLayoutYUY2>},
    {kYVYU, kUYVY, "RowConvert_YVYU_to_UYVY_Ref", Reorder422Row<kLayoutYVYU, kLayoutUYVY>},
    {kYVYU, kVYUY, "RowConvert_YVYU_to_VYUY_Ref", Reorder422Row<kLayoutYVYU, kLayoutVYUY>},
    {kVYUY, kYUY2, "RowConvert_VYUY_to_YUY2_Ref", Reorder422Row<kLayoutVYUY, kLayoutYUY2>},
    {kVYUY, kUYVY, "RowConvert_VYUY_to_UYVY_Ref", Reorder422Row<kLayoutVYUY, kLayoutUYVY>},
    {kVYUY, kYVYU, "RowConvert_VYUY_to_YVYU_Ref", Reorder422Row<kLayoutVYUY, kLayoutYVYU>},
    {kYUY2, kI422, "RowConvert_YUY2_to_I422_Ref", Unpack422Row<kLayoutYUY2>},
    {kUYVY, kI422, "RowConvert_UYVY_to_I422_Ref", Unpack422Row<kLayoutUYVY>},
    {kYVYU, kI422, "RowConvert_YVYU_to_I422_Ref", Unpack422Row<kLayoutYVYU>},
    {kVYUY, kI422, "RowConvert_VYUY_to_I422_Ref", Unpack422Row<kLayoutVYUY>},
    {kI422, kYUY2, "RowConvert_I422_to_YUY2_Ref", Pack422Row<kLayoutYUY2>},
    {kI422, kUYVY, "RowConvert_I422_to_UYVY_Ref", Pack422Row<kLayoutUYVY>},
    {kI422, kYVYU, "RowConvert_I422_to_YVYU_Ref", Pack422Row<kLayoutYVYU>},
    {kI422, kVYUY, "RowConvert_I422_to_VYUY_Ref", Pack422Row<kLayoutVYUY>},
    {kNV12, kI420, "RowConvert_NV12_to_I420_Ref", SplitPairsRow<uint8_t>},
    {kNV21, kI420, "RowConvert_NV21_to_I420_Ref", SplitPairsRow<uint8_t>},
    {kNV24, kI444, "RowConvert_NV24_to_I444_Ref", SplitPairsRow<uint8_t>},
    {kP210, kW216, "RowConvert_P210_to_W216_Ref", SplitPairsRow<uint16_t>},
    {kP216, kW216, "RowConvert_P216_to_W216_Ref", SplitPairsRow<uint16_t>},
    {kP010, kW016, "RowConvert_P010_to_W016_Ref", SplitPairsRow<uint16_t>},
    {kP016, kW016, "RowConvert_P016_to_W016_Ref", SplitPairsRow<uint16_t>},
    {k010P, kW010, "RowConvert_010P_to_W010_Ref", SplitPairsRow<uint16_t>},
    {k210P, kW210, "RowConvert_210P_to_W210_Ref", SplitPairsRow<uint16_t>},
    {kI444, kNV24, "RowConvert_I444_to_NV24_Ref", JoinPairsRow<uint8_t>},
    {kI420, kNV12, "RowConvert_I420_to_NV12_Ref", JoinPairsRow<uint8_t>},
    {kI420, kNV21, "RowConvert_I420_to_NV21_Ref", JoinPairsRow<uint8_t>},
    {kW210, k210P, "RowConvert_W210_to_210P_Ref", JoinPairsRow<uint16_t>},
    {kW216, kP210, "RowConvert_W216_to_P210_Ref", JoinPairsRow<uint16_t>},
    {kW216, kP216, "RowConvert_W216_to_P216_Ref", JoinPairsRow<uint16_t>},
    {kW010, k010P, "RowConvert_W010_to_010P_Ref", JoinPairsRow<uint16_t>},
    {kW016, kP010, "RowConvert_W016_to_P010_Ref", JoinPairsRow<uint16_t>},
    {kW016, kP016, "RowConvert_W016_to_P016_Ref", JoinPairsRow<uint16_t>},
    {kGRAY, kI422, "RowConvert_GRAY_to_I422_Ref", GrayToPlanarRow<uint8_t, 8>},
    {kI422, kGRAY, "RowConvert_I422_to_GRAY_Ref", PlanarToGrayRow<uint8_t>},
    {kI444, kAYUV, "RowConvert_I444_to_AYUV_Ref", PlanarToPacked444Row<kLayoutAYUV>},
    {kI444, kVUYA, "RowConvert_I444_to_VUYA_Ref", PlanarToPacked444Row<kLayoutVUYA>},
    {kAYUV, kI444, "RowConvert_AYUV_to_I444_Ref", Packed444ToPlanarRow<kLayoutAYUV>},
    {kVUYA, kI444, "RowConvert_VUYA_to_I444_Ref", Packed444ToPlanarRow<kLayoutVUYA>},
    {kAYUV, kVUYA, "RowConvert_AYUV_to_VUYA_Ref", ReverseBytesRow},
    {kVUYA, kAYUV, "RowConvert_VUYA_to_AYUV_Ref", ReverseBytesRow},
    {kY210, kW210, "RowConvert_Y210_to_W210_Ref", UnpackWords422Row<kLayoutY210>},
    {kY216, kW216, "RowConvert_Y216_to_W216_Ref", UnpackWords422Row<kLayoutY216>},
    {kV216, kW216, "RowConvert_v216_to_W216_Ref", UnpackWords422Row<kLayoutV216>},
    {kW210, kY210, "RowConvert_W210_to_Y210_Ref", PackWords422Row<kLayoutY210>},
    {kW216, kY216, "RowConvert_W216_to_Y216_Ref", PackWords422Row<kLayoutY216>},
    {kW216, kV216, "RowConvert_W216_to_v216_Ref", PackWords422Row<kLayoutV216>},
    {kY416, kW416, "RowConvert_Y416_to_W416_Ref", Y416ToW416Row},
    {kW416, kY416, "RowConvert_W416_to_Y416_Ref", W416ToY416Row},
    {kY410, kW410, "RowConvert_Y410_to_W410_Ref", Y410ToW410Row},
    {kW410, kY410, "RowConvert_W410_to_Y410_Ref", W410ToY410Row},
    {kV210, kW210, "RowConvert_v210_to_W210_Ref", V210ToW210Row},
    {kW210, kV210, "RowConvert_W210_to_v210_Ref", W210ToV210Row},
    {k411P, kCLJR, "RowConvert_411P_to_CLJR_Ref", P411ToCljrRow},
    {kCLJR, k411P, "RowConvert_CLJR_to_411P_Ref", CljrTo411PRow},
    {kY41P, k411P, "RowConvert_Y41P_to_411P_Ref", Y41PTo411PRow},
    {k411P, kY41P, "RowConvert_411P_to_Y41P_Ref", P411ToY41PRow},
    {kY41P, kCLJR, "RowConvert_Y41P_to_CLJR_Ref", Y41PToCljrRow},
    {kCLJR, kY41P, "RowConvert_CLJR_to_Y41P_Ref", CljrToY41PRow},
    {kY211, k211P, "RowConvert_Y211_to_211P_Ref", Y211To211PRow},
    {k211P, kY211, "RowConvert_211P_to_Y211_Ref", P211ToY211Row},
};

}  // namespace

// Looks up the row for an exact pair of format codes. A pair that matches nothing returns the
// default-constructed ReferenceRows, so callers have to handle that result.
ReferenceRows FindYuvRepackRows(uint32_t src, uint32_t dst) {
  ReferenceRows rows;
  // The scan goes through the whole table without stopping at a match, so a pair entered twice
  // would resolve to its last entry.
  for (const PairRows& pair : kRows) {
    if (pair.src == src && pair.dst == dst) rows.generic = pair.row, rows.genericName = pair.name;
  }
  // Luma only, 9 to 16 bits, with planar 4:2:2 of the same depth.
  static constexpr uint32_t kGray[8] = {kY09, kY10, kY11, kY12, kY13, kY14, kY15, kY16};
  static constexpr uint32_t kPlanar[8] = {kW209, kW210, kW211, kW212, kW213, kW214, kW215, kW216};
  // The same index is used for both arrays, so only equal depths match: kY10 with kW210 is found
  // at index 1, while kY10 with kW212 is not found. The way back needs no table by depth, as
  // PlanarToGrayRow only copies words.
  for (int i = 0; i < 8; ++i) {
    if (src == kGray[i] && dst == kPlanar[i]) rows.generic = kGrayToPlanar16[i];
    if (src == kPlanar[i] && dst == kGray[i]) rows.generic = PlanarToGrayRow<uint16_t>;
  }
  return rows;
}

}  // namespace tvh::colour
