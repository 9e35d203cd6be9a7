// Pictures of the tests: three planes of 8-bit or 16-bit samples, 4:2:0, 4:2:2 or 4:4:4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvh::test {

// chroma_format_idc values.
enum class ChromaFormat { k400 = 0, k420 = 1, k422 = 2, k444 = 3 };

// How a picture was sampled or coded.
enum class PictureStructure {
  kProgressive,
  kInterlacedTopFirst,     // two fields woven into one frame, the top field earlier in time
  kInterlacedBottomFirst,  // the same, the bottom field earlier
};

// One plane. Samples take one byte at bit depths up to 8, two (host byte order) above.
struct Plane {
  int width = 0;
  int height = 0;
  int bytesPerSample = 1;
  ptrdiff_t stride = 0;  // bytes per line
  std::vector<uint8_t> bytes;

  void Allocate(int planeWidth, int planeHeight, int sampleBytes);
  uint16_t At(int x, int y) const;
  void Set(int x, int y, uint16_t value);
  uint8_t* Row(int y) { return bytes.data() + y * stride; }
  const uint8_t* Row(int y) const { return bytes.data() + y * stride; }
};

struct Picture {
  int width = 0;
  int height = 0;
  int bitDepth = 8;  // luma and chroma alike
  ChromaFormat chroma = ChromaFormat::k420;
  PictureStructure structure = PictureStructure::kProgressive;
  Plane planes[3];  // Y, Cb, Cr; chroma planes are empty for 4:0:0

  // Sizes the planes for the geometry above.
  void Allocate(int pictureWidth, int pictureHeight, int depth, ChromaFormat format);
  int planeCount() const { return chroma == ChromaFormat::k400 ? 1 : 3; }
  static int ChromaWidth(int width, ChromaFormat format);
  static int ChromaHeight(int height, ChromaFormat format);
};

// Sample-exact comparison. Empty when the pictures are equal, else a description of the first difference
// (geometry, format or the plane and position of the first differing sample).
std::string ComparePictures(const Picture& expected, const Picture& actual);

// Peak signal-to-noise ratio of one plane in dB (99 for identical planes).
double PlanePsnr(const Plane& a, const Plane& b, int bitDepth);

}  // namespace tvh::test
