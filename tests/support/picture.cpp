/*
 * Stores test pictures as tightly packed planes and measures how two of them differ.
 * Picture::Allocate derives the chroma sizes and the sample width, then sizes each plane; after
 * that, samples go through Plane::At and Plane::Set, which hide whether a sample takes one byte or
 * two. Both comparisons read through At, so they work at either width.
 */
#include "support/picture.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace tvh::test {

void Plane::Allocate(int planeWidth, int planeHeight, int sampleBytes) {
  width = planeWidth;
  height = planeHeight;
  bytesPerSample = sampleBytes;
  // No padding between lines: 10 samples of 2 bytes give a stride of 20.
  stride = static_cast<ptrdiff_t>(planeWidth) * sampleBytes;
  bytes.assign(static_cast<size_t>(stride) * planeHeight, 0);
}

uint16_t Plane::At(int x, int y) const {
  const uint8_t* p = Row(y) + static_cast<ptrdiff_t>(x) * bytesPerSample;
  if (bytesPerSample == 1) return *p;
  uint16_t v;
  // Copied rather than read through a uint16_t pointer, which would break the aliasing rules on a
  // byte buffer.
  std::memcpy(&v, p, sizeof(v));
  return v;
}

void Plane::Set(int x, int y, uint16_t value) {
  uint8_t* p = Row(y) + static_cast<ptrdiff_t>(x) * bytesPerSample;
  // A one-byte plane keeps the low 8 bits of the value: 300 is stored as 44.
  if (bytesPerSample == 1) {
    *p = static_cast<uint8_t>(value);
  } else {
    std::memcpy(p, &value, sizeof(value));
  }
}

int Picture::ChromaWidth(int width, ChromaFormat format) {
  switch (format) {
    case ChromaFormat::k400:
      return 0;
    case ChromaFormat::k420:
    case ChromaFormat::k422:
      // Rounded up, so an odd last column still has a chroma sample: width 5 gives 3.
      return (width + 1) / 2;
    case ChromaFormat::k444:
      return width;
  }
  return 0;
}

int Picture::ChromaHeight(int height, ChromaFormat format) {
  switch (format) {
    case ChromaFormat::k400:
      return 0;
    case ChromaFormat::k420:
      return (height + 1) / 2;
    case ChromaFormat::k422:
    case ChromaFormat::k444:
      return height;
  }
  return 0;
}

void Picture::Allocate(int pictureWidth, int pictureHeight, int depth, ChromaFormat format) {
  width = pictureWidth;
  height = pictureHeight;
  bitDepth = depth;
  chroma = format;
  const int sampleBytes = depth > 8 ? 2 : 1;
  planes[0].Allocate(width, height, sampleBytes);
  const int cw = ChromaWidth(width, format);
  const int ch = ChromaHeight(height, format);
  // For 4:0:0 both sizes are 0, which empties chroma planes left from an earlier allocation.
  for (int p = 1; p < 3; ++p) planes[p].Allocate(cw, ch, sampleBytes);
}

std::string ComparePictures(const Picture& expected, const Picture& actual) {
  std::ostringstream out;
  // Size and format must match before samples are compared: the loops below take their bounds from
  // the expected picture alone. The structure field is not compared.
  if (expected.width != actual.width || expected.height != actual.height) {
    out << "size " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
        << expected.height;
    return out.str();
  }
  if (expected.chroma != actual.chroma || expected.bitDepth != actual.bitDepth) {
    out << "format (chroma " << static_cast<int>(actual.chroma) << ", depth " << actual.bitDepth
        << "), expected (chroma " << static_cast<int>(expected.chroma) << ", depth " << expected.bitDepth
        << ")";
    return out.str();
  }
  static const char* const kNames[3] = {"Y", "Cb", "Cr"};
  for (int p = 0; p < expected.planeCount(); ++p) {
    const Plane& a = expected.planes[p];
    const Plane& b = actual.planes[p];
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        if (a.At(x, y) != b.At(x, y)) {
          out << kNames[p] << " sample (" << x << ", " << y << ") is " << b.At(x, y) << ", expected "
              << a.At(x, y);
          return out.str();
        }
      }
    }
  }
  return {};
}

double PlanePsnr(const Plane& a, const Plane& b, int bitDepth) {
  double sse = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const double d = static_cast<double>(a.At(x, y)) - b.At(x, y);
      sse += d * d;
    }
  }
  // Without any error the ratio would divide by zero, so equal or empty planes get the fixed
  // value.
  if (sse == 0 || a.width == 0 || a.height == 0) return 99.0;
  const double peak = static_cast<double>((1 << bitDepth) - 1);
  // The peak squared over the mean squared error. At 8 bits, with each sample off by 1, the mean
  // is 1 and the result is 10 * log10(65025), about 48.1 dB.
  return 10.0 * std::log10(peak * peak * a.width * a.height / sse);
}

}  // namespace tvh::test
