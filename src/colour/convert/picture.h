// The records through which a caller talks to the colour converter: a picture, the
// options of one conversion, overlay regions, and the two raw-frame forms that the
// encoder and its host hand over.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvh::colour {

// Picture flag bits.
inline constexpr uint8_t kPictureProgressive = 1 << 0;  // clear: two fields, rows alternating
inline constexpr uint8_t kPictureDescribed = 1 << 1;
inline constexpr uint8_t kPictureFullRange = 1 << 2;  // clear: legal (studio) range
inline constexpr uint8_t kPictureReserved3 = 1 << 3;

struct ConvPicture {
  uint32_t format;  // PixelFormatId; 100 for a FourCC that was not recognised
  uint32_t width;
  uint32_t height;
  int32_t strides[4];  // negative for a plane stored bottom-up
  uint8_t* planes[4];  // row 0 of each plane; three-plane YUV in the order Y, V, U
  uint32_t leftMargin;
  uint32_t rightMargin;
  uint32_t primaries;       // 0 unspecified, 4 custom
  float chromaticities[8];  // xR, yR, xG, yG, xB, yB, xW, yW
  uint32_t transfer;
  uint32_t matrix;  // 3 custom
  float kr;
  float kb;
  float lumaPosition[4];  // [0] vertical, [1] horizontal, in -0.5 .. 0.5
  float chromaPosition[4];
  uint8_t flags;
  uint8_t reserved[3];  // compared together with flags
};

// Overlay region in source coordinates.
struct ConvOverlay {
  ConvOverlay* next;
  uint32_t mode;  // 0 blend the mask into luma, 1 replace luma by the non-zero mask bytes
  const uint8_t* mask;
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
};

// Runs `count` tasks; task 0 on the calling thread, the others on workers, and returns
// when all have finished. A caller may hand its own pool in ConvParams.
class ConvWorkerPool {
 public:
  using Task = void (*)(void* context, int index);
  virtual ~ConvWorkerPool() = default;
  virtual void Run(int count, Task task, void* context) = 0;
};

// ConvParams flag bits.
inline constexpr uint16_t kParamFloat = 1 << 0;
inline constexpr uint16_t kParamFieldSwap = 1 << 1;
inline constexpr uint16_t kParamNoSse2 = 1 << 2;
inline constexpr uint16_t kParamNoSse41 = 1 << 3;
inline constexpr uint16_t kParamOneSlice = 1 << 4;
inline constexpr uint16_t kParamKeepPositions = 1 << 6;
inline constexpr uint16_t kParamForced7 = 1 << 7;
inline constexpr uint16_t kParamNoAvx2 = 1 << 8;

// Options of one conversion. Callers zero the whole record before filling it; the
// converter copies and compares it whole.
struct ConvParams {
  uint16_t flags;
  uint16_t reserved0;
  uint32_t window;       // 1 Lanczos2, 2 Mitchell, 3 quadratic, 4 Gaussian 2, 5 Gaussian 0.5625, else cubic
  uint32_t plannerMode;  // 0 none; 1, 2, 3 vertical field treatment
  int32_t brightness;    // percent, clamped to -100 .. 100
  uint32_t squareChroma;
  uint32_t reserved1;
  uint32_t verticalFlip;
  int32_t threadCount;        // 1 or more: limit on the number of slices
  int32_t detail;             // percent
  uint32_t xyzLinearisation;  // 0 sRGB, 1 power 2.2
  uint32_t xyzLuminanceMode;  // 0: 48; 1: refused; other: xyzLuminance
  float xyzLuminance;
  uint32_t insets[4];       // left, top, right, bottom
  uint32_t downscaleSteps;  // 0 .. 10
  ConvWorkerPool* workerPool;
  ConvOverlay* overlays;
};

struct ConvFrameDesc {
  uint32_t width;
  uint32_t height;
  uint32_t fourcc;
  uint8_t* planes[3];
  int32_t strides[3];
};

// The planes of a frame in one buffer. A plane's offset from the buffer is as wide as an address: a line
// size times the rows before the plane reaches beyond 32 bits.
struct ConvFrameLayout {
  uint32_t width;
  uint32_t height;
  uint32_t fourcc;
  uint32_t planeCount;
  int32_t strides[4];
  int64_t offsets[4];
};

// Both return 0, or 2 for a null pointer or a FourCC outside the table (format 100).
int DescribePictureFromFourcc(ConvPicture* out, const ConvFrameDesc* frame);
int DescribePictureFromLayout(ConvPicture* out, uint8_t* base, const ConvFrameLayout* layout);

// Replaces coded colour values by the table values (matrix weights, transfer, primaries).
void NormalisePictureColour(ConvPicture* picture);

}  // namespace tvh::colour
