/*
 * Brings an input frame into the encoder's look-ahead picture and prepares it for analysis. A
 * frame is checked, its planes are located from its FourCC or taken as given, and the converter
 * writes it into the picture's own planes in the coded format. AnalyseSourcePicture then pads
 * those planes and runs the masking pass, which reads the padded area. The converter context and
 * its parameters live in LookaheadConverter, which must be initialised before SourceAnalyser::Init
 * adds the worker pool and thread count to them.
 */
#include "lookahead/source_analyser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "colour/formats/format_desc.h"
#include "lookahead/aligned_object.h"
#include "lookahead/plane_padding.h"
#include "model/input_format.h"

namespace tvh::__lib_inque__ {
namespace {

using colour::ConvFrameDesc;
using colour::ConvFrameLayout;
using colour::ConvPicture;

// Colour-description codes of the standard mapped to the converter's codes (0 where none is listed).
uint32_t MapCode(const int32_t (&from)[15], const uint8_t (&to)[15], int32_t code) {
  for (int i = 0; i < 15; ++i) {
    if (from[i] == code) return to[i];
  }
  // An unlisted code gives the same 0 as a listed code whose table entry is 0, so callers cannot
  // tell the two apart.
  return 0;
}
// The four tables are parallel and must keep the same order and length. Code 5 is at index 1, so
// it maps to primaries 2, transfer 2 and matrix 1.
constexpr int32_t kCodes[15] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 22};
constexpr uint8_t kPrimaries[15] = {1, 2, 3, 3, 0, 5, 0, 6, 7, 0, 0, 0, 0, 0, 8};
constexpr uint8_t kTransfer[15] = {1, 2, 0, 3, 4, 0, 0, 0, 0, 5, 5, 7, 8, 9, 0};
constexpr uint8_t kMatrix[15] = {6, 1, 1, 2, 0, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0};

// The converter's planar format for a chroma format and a bit depth of 8 to 12.
uint32_t DestinationFormat(int32_t chromaFormat, int32_t bitDepth) {
  // Depths outside 8 to 12 take the nearest end, which keeps the index in 0..4. A depth of 10
  // gives index 2, hence 33 in 4:2:0; every chroma format other than 2 and 3 uses that 4:2:0
  // table.
  const int32_t depth = std::clamp(bitDepth, 8, 12) - 8;
  static constexpr uint32_t k420[5] = {28, 32, 33, 34, 35};
  static constexpr uint32_t k422[5] = {20, 21, 22, 23, 24};
  static constexpr uint32_t k444[5] = {14, 15, 16, 17, 18};
  if (chromaFormat == 2) return k422[depth];
  if (chromaFormat == 3) return k444[depth];
  return k420[depth];
}

// Each name must have at least four characters, since exactly the first four are read.
bool FourccIs(uint32_t fourcc, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (fourcc == MakeFourcc(n[0], n[1], n[2], n[3])) return true;
  }
  return false;
}

// The range of the source's samples. An RGB layout keeps what its FourCC means to the converter, which
// has just described it: full range, or legal range for the aliases R24C, R32C and argb. A YUV layout is
// coded with the levels it carries, so its picture is described as legal range like the destination; UyVy
// and YuYv are then UYVY and YUY2. X'Y'Z' carries no range (the converter reads it as full range).
uint8_t SourceRangeFlags(uint32_t fourcc, uint8_t describedFlags) {
  // A FourCC whose descriptor cannot be built counts as not RGB, so its full-range flag is
  // cleared.
  colour::FormatDesc format{};
  const bool rgb = colour::BuildFormatDescriptor(&format, colour::LookupPixelFormatId(fourcc),
                                                 colour::kRoleSource, true) == 0 &&
                   format.colourModel == colour::kModelRgb;
  return static_cast<uint8_t>(rgb ? describedFlags : describedFlags & ~colour::kPictureFullRange);
}

// Plane layout of a one-buffer frame; false for a FourCC without one, or for a line size whose planes'
// lines do not fit the converter's 32 bits.
bool OneBufferLayout(uint32_t fourcc, uint32_t w, uint32_t h, int32_t lineSize, ConvFrameLayout* out) {
  *out = {};
  out->width = w;
  out->height = h;
  out->fourcc = fourcc;
  // A line size of 0 means tightly packed lines of the default length; any other value is taken as
  // given.
  auto packed = [&](int32_t defaultLine) {
    const int32_t s = lineSize != 0 ? lineSize : defaultLine;
    out->planeCount = 1;
    out->strides[0] = s;
    return true;
  };
  // Each plane's line is the first plane's line shifted right, or doubled per step for a negative
  // shift: a line of 1920 gives 960 for shift 1 and 3840 for shift -1. Offsets are listed from
  // plane 1 on, as plane 0 stays at the 0 set by the reset above.
  auto planes = [&](int32_t defaultLine, int count, std::initializer_list<int32_t> strideShifts,
                    std::initializer_list<int64_t> offsets) {
    const int32_t s = lineSize != 0 ? lineSize : defaultLine;
    out->planeCount = static_cast<uint32_t>(count);
    bool linesFit = true;
    int i = 0;
    for (int32_t shift : strideShifts) {
      // Worked out in 64 bits, so that a doubled line beyond INT32_MAX is detected instead of
      // overflowing.
      const int64_t line = shift >= 0 ? int64_t{s} >> shift : int64_t{s} * (int64_t{1} << -shift);
      linesFit = linesFit && line <= INT32_MAX;
      out->strides[i++] = static_cast<int32_t>(line);
    }
    i = 1;
    for (int64_t offset : offsets) out->offsets[i++] = offset;
    return linesFit;
  };
  const int32_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
  const uint32_t three = fourcc & 0x00FFFFFF;
  const uint32_t last = fourcc >> 24;
  if (FourccIs(fourcc, {"UyVy", "YuYv", "UYVY", "VYUY", "YUYV", "YVYU", "YUY2", "R565", "R555"})) {
    return packed(2 * W);
  }
  if ((fourcc & 0xFFFF) == 0x5920 && FindInputFormat(fourcc) != nullptr)
    return packed(2 * W);  // " Y09" .. " Y16"
  if (FourccIs(fourcc, {"argb", "ARGB", "BGRA", "RGBA", "BGR4", "AYUV", "VUYA", "R32C", "AR10", "AB10",
                        "Y410", "Y210", "Y216", "v216"}) ||
      fourcc == 0x0a585044) {
    return packed(4 * W);
  }
  if (FourccIs(fourcc, {"b64a", "Y416"})) return packed(8 * W);
  if (FourccIs(fourcc, {"B32F", "Y32F"})) return packed(16 * W);
  if (FourccIs(fourcc, {"GRAY", "CLJR", "Y211"})) return packed(W);
  if (FourccIs(fourcc, {"BGR3", "RGB3", "R24C"}) || fourcc == 0x085a5958) return packed(3 * W);
  if (fourcc == 0x0c5a5958) return packed(6 * W);
  // The width is rounded up to 8 pixels at 12 bits each: 100 becomes 104, which takes 156 bytes.
  if (FourccIs(fourcc, {"Y41P", "Y411"})) return packed(((W + 7) & ~7) * 3 / 2);
  // Groups of 48 pixels take 128 bytes and lines end on a 128-byte boundary: a width of 1280 gives
  // 3413, rounded up to 3456.
  if (FourccIs(fourcc, {"v210"})) return packed((128 * W / 48 + 127) & ~127);
  // Plane sizes use the magnitude of the line size, so offsets stay positive for a negative one.
  // The 64-bit type keeps line times height from overflowing.
  auto sizeOf = [&](int32_t s) { return std::abs(static_cast<int64_t>(s)); };
  if (FourccIs(fourcc, {"I444", "YV24", "R24P"}) || fourcc == 0x08595850) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    return planes(W, 3, {0, 0, 0}, {sizeOf(s) * H, 2 * sizeOf(s) * H});
  }
  // These codes share their low three bytes and carry a number from 9 to 16 in the top byte; their
  // samples take two bytes, hence the default line of 2 * W.
  const bool pxyDeep = three == 0x595850 && last >= 9 && last <= 16;
  if (pxyDeep || FourccIs(fourcc, {"R27P", "R30P", "R33P", "R36P", "R39P", "R42P", "R45P", "R48P"})) {
    const int32_t s = lineSize != 0 ? lineSize : 2 * W;
    return planes(2 * W, 3, {0, 0, 0}, {sizeOf(s) * H, 2 * sizeOf(s) * H});
  }
  if (FourccIs(fourcc, {"YV12", "I420", "IYUV"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    // The third plane follows a quarter-size second one: at 1920x1080 the offsets are 2073600 and
    // 2073600 + 960 * 540 = 2592000.
    return planes(W, 3, {0, 1, 1}, {sizeOf(s) * H, sizeOf(s) * H + sizeOf(s / 2) * (H / 2)});
  }
  // W009 .. W416 and X009 .. X416: 16-bit samples, planar by their sampling.
  const bool deep = (static_cast<char>(fourcc) == 'W' || static_cast<char>(fourcc) == 'X') &&
                    FindInputFormat(fourcc) != nullptr;
  if (deep) {
    // The input format table decides the chroma shape here: 4:2:0 halves both directions, 4:2:2
    // only the line, and any other sampling gets three full-size planes.
    const InputFormat* f = FindInputFormat(fourcc);
    const int32_t s = lineSize != 0 ? lineSize : 2 * W;
    if (f->sampling == Sampling::k420)
      return planes(2 * W, 3, {0, 1, 1}, {sizeOf(s) * H, sizeOf(s) * H + sizeOf(s / 2) * (H / 2)});
    if (f->sampling == Sampling::k422)
      return planes(2 * W, 3, {0, 1, 1}, {sizeOf(s) * H, (sizeOf(s) + sizeOf(s / 2)) * H});
    return planes(2 * W, 3, {0, 0, 0}, {sizeOf(s) * H, 2 * sizeOf(s) * H});
  }
  if (FourccIs(fourcc, {"YV16", "I422"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    return planes(W, 3, {0, 1, 1}, {sizeOf(s) * H, (sizeOf(s) + sizeOf(s / 2)) * H});
  }
  if (FourccIs(fourcc, {"YUV9", "YVU9"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    return planes(W, 3, {0, 2, 2}, {sizeOf(s) * H, sizeOf(s) * H + sizeOf(s / 4) * (H / 4)});
  }
  if (FourccIs(fourcc, {"411P"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    return planes(W, 3, {0, 2, 2}, {sizeOf(s) * H, (sizeOf(s) + sizeOf(s / 4)) * H});
  }
  if (FourccIs(fourcc, {"211P"})) {
    // The default luma line is half the width, so the chroma lines, half of that again, come to a
    // quarter of it.
    const int32_t s = lineSize != 0 ? lineSize : W / 2;
    return planes(W / 2, 3, {0, 1, 1}, {sizeOf(s) * H, (sizeOf(s) + sizeOf(s / 2)) * H});
  }
  if (FourccIs(fourcc, {"410P"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    return planes(W, 3, {0, 2, 2}, {sizeOf(s) * H, sizeOf(s) * H + sizeOf(s / 4) * (H / 2)});
  }
  if (FourccIs(fourcc, {"IMC1", "IMC3"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    // Chroma planes keep the full line size and start on rows that are multiples of 16. For a
    // height of 1080 the second plane starts at row 1088 and the third at row 1632.
    const int64_t rowsUp = (H + 15) & ~15;
    const int64_t v = (H / 2 + rowsUp + 15) & ~15;
    return planes(W, 3, {0, 0, 0}, {sizeOf(s) * rowsUp, sizeOf(s) * v});
  }
  if (FourccIs(fourcc, {"IMC2", "IMC4"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    // The two chroma planes share their lines, the third starting half a line after the second:
    // offsets 2073600 and 2074560 at 1920x1080.
    return planes(W, 3, {0, 0, 0}, {sizeOf(s) * H, sizeOf(s) * H + sizeOf(s) / 2});
  }
  if (FourccIs(fourcc, {"NV12", "NV21"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    return planes(W, 2, {0, 0}, {sizeOf(s) * H});
  }
  if (FourccIs(fourcc, {"NV24"})) {
    const int32_t s = lineSize != 0 ? lineSize : W;
    // Full-resolution chroma pairs need two bytes per pixel, so the chroma line is twice the luma
    // line.
    return planes(W, 2, {0, -1}, {sizeOf(s) * H});
  }
  // "010P" and "210P" are laid out as P010 and P210.
  if (FourccIs(fourcc, {"P010", "P016", "010P"})) {
    const int32_t s = lineSize != 0 ? lineSize : 2 * W;
    return planes(2 * W, 2, {0, 0}, {sizeOf(s) * H});
  }
  if (FourccIs(fourcc, {"P210", "P216", "210P"})) {
    const int32_t s = lineSize != 0 ? lineSize : 2 * W;
    return planes(2 * W, 2, {0, 0}, {sizeOf(s) * H});
  }
  return false;
}

// The frame checks of the conversion: -5 for a frame that cannot be described.
int32_t CheckFrame(const EncoderFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return -5;
  const InputFormat* f = FindInputFormat(frame.fourcc);
  if (f == nullptr) return -5;
  // Vertically subsampled formats need whole chroma rows, so the height must be a multiple of 2,
  // or of 4 for kQuarter.
  if ((f->sampling == Sampling::k420 || f->sampling == Sampling::k410) && frame.height % 2 != 0) return -5;
  if (f->sampling == Sampling::kQuarter && frame.height % 4 != 0) return -5;
  // v210 needs only an even width; every other format follows the multiple in its table entry.
  if (frame.fourcc == MakeFourcc('v', '2', '1', '0') ? frame.width % 2 != 0
                                                     : frame.width % f->widthMultiple != 0) {
    return -5;
  }
  // The converter does not know the planar AYUV format with alpha.
  if (frame.fourcc == 0x10594150) return -5;
  return 0;
}

// Holds every sample of a plane at or below the largest value of `depth` bits.
void ClampSamples(uint16_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t depth) {
  // A 16-bit sample cannot exceed a depth of 16, so there is nothing to hold back. For a depth of
  // 10 the limit is 1023.
  if (plane == nullptr || depth >= 16) return;
  const uint16_t top = static_cast<uint16_t>((1u << depth) - 1);
  for (int32_t y = 0; y < height; ++y) {
    uint16_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    for (int32_t x = 0; x < width; ++x) row[x] = std::min(row[x], top);
  }
}

}  // namespace

// Creates the converter context and picks the planner mode from the deinterlace mode: 3, 2 and 1
// become 1, 3 and 2, anything else 0. It resets all parameters, so running it after
// SourceAnalyser::Init would lose the worker pool and thread count. Returns 2 if no context can be
// made.
int32_t LookaheadConverter::Init(const LookaheadSettings& settings, colour::ConvLookup lookup) {
  context_ = colour::ConverterCreate(lookup);
  if (context_ == nullptr) return 2;
  params_ = {};
  switch (settings.deinterlaceMode) {
    case 3:
      params_.plannerMode = 1;
      break;
    case 2:
      params_.plannerMode = 3;
      break;
    case 1:
      params_.plannerMode = 2;
      break;
    default:
      params_.plannerMode = 0;
  }
  return 0;
}

// Clearing the pointer makes a second call do nothing.
void LookaheadConverter::Destroy() {
  if (context_ != nullptr) colour::ConverterDestroy(context_);
  context_ = nullptr;
}

// Keeps a copy of the allocator, because Done needs it to free the masking object. The converter
// and the settings are only pointed to and must outlive the analyser. Returns 2 if the masking
// object cannot be made.
int32_t SourceAnalyser::Init(const CExtAllacator& allocator, const LookaheadSettings* settings,
                             ForkJoin* forkJoin, colour::ConvWorkerPool* converterPool,
                             LookaheadConverter* converter, const CSIMDDispatcher* kernels8,
                             const CSIMDDispatcher_16bit* kernels16) {
  converter_ = converter;
  converter->params().workerPool = converterPool;
  converter->params().threadCount = std::max(settings->numThreads, 0);
  settings_ = settings;
  allocator_ = allocator;
  masking_ = NewAligned<CMasking>(allocator, allocator.allocFn(), allocator.freeFn(), settings, forkJoin,
                                  kernels8, kernels16);
  return masking_ != nullptr ? 0 : 2;
}

// Frees only what Init allocated; the converter is left to its owner. The cleared pointer makes
// AnalyseSourcePicture skip masking.
void SourceAnalyser::Done() {
  DeleteAligned(allocator_, masking_);
  masking_ = nullptr;
}

// Describes the frame as the converter's source and the picture's planes as its destination,
// settles range and scan flags on both, then converts. Returns -5 for a frame that cannot be
// described and -1 when the converter is absent or fails.
int32_t SourceAnalyser::ConvertLookaheadPicture(src_picture_c* picture, const EncoderFrame& frame) {
  const LookaheadSettings& s = *settings_;
  ConvPicture destination = {};
  destination.primaries = MapCode(kCodes, kPrimaries, s.colourDescription[1][0]);
  destination.transfer = MapCode(kCodes, kTransfer, s.colourDescription[1][1]);
  destination.matrix = MapCode(kCodes, kMatrix, s.colourDescription[1][2]);
  ConvPicture source = destination;
  destination.flags = 0;

  if (CheckFrame(frame) != 0) return -5;
  int described;
  if (frame.singleBuffer) {
    ConvFrameLayout layout;
    // Planes lie where the host's own size puts them; the picture is the even part at the top left.
    const uint32_t w = frame.hostWidth != 0 ? frame.hostWidth : frame.width;
    const uint32_t h = frame.hostHeight != 0 ? frame.hostHeight : frame.height;
    // The picture is cut out of the host's frame, so a host size smaller than the picture is
    // refused.
    if (w < frame.width || h < frame.height) return -5;
    if (!OneBufferLayout(frame.fourcc, w, h, frame.lineSizes[0], &layout)) return -5;
    // The size is narrowed only after the offsets are known. An NV12 host frame of 1920x1088
    // holding a 1920x1080 picture keeps its chroma at 1920 * 1088 = 2088960; the picture's own
    // height would point into luma.
    layout.width = frame.width;
    layout.height = frame.height;
    described = colour::DescribePictureFromLayout(&source, frame.planes[0], &layout);
  } else {
    ConvFrameDesc desc = {};
    desc.width = frame.width;
    desc.height = frame.height;
    desc.fourcc = frame.fourcc;
    for (int i = 0; i < 3; ++i) {
      desc.planes[i] = frame.planes[i];
      desc.strides[i] = frame.lineSizes[i];
    }
    described = colour::DescribePictureFromFourcc(&source, &desc);
  }
  if (described != 0) return -5;
  // Set again after the description calls, so that source and destination carry the same colour
  // codes whatever those calls filled in.
  source.primaries = destination.primaries;
  source.transfer = destination.transfer;
  source.matrix = destination.matrix;
  source.flags = SourceRangeFlags(frame.fourcc, source.flags);

  const SourcePictureView& view = picture->la.view;
  const int32_t bytes = s.bitDepthLuma > 8 || s.bitDepthChroma > 8 ? 2 : 1;
  destination.format = DestinationFormat(s.chromaFormat, s.bitDepthLuma);
  // Clearing the low bit keeps the converted size even: a width of 1919 becomes 1918.
  destination.width = static_cast<uint32_t>(view.lumaGeometry.width) & ~1u;
  destination.height = static_cast<uint32_t>(view.lumaGeometry.height) & ~1u;
  // Pitches count samples while the converter's strides count bytes, so 16-bit planes double them.
  destination.strides[0] = view.lumaGeometry.pitch * bytes;
  destination.strides[1] = destination.strides[2] = view.chromaGeometry.pitch * bytes;
  uint8_t* y = bytes == 1 ? view.luma8 : reinterpret_cast<uint8_t*>(view.luma16);
  uint8_t* cb = bytes == 1 ? view.cb8 : reinterpret_cast<uint8_t*>(view.cb16);
  uint8_t* cr = bytes == 1 ? view.cr8 : reinterpret_cast<uint8_t*>(view.cr16);
  destination.planes[0] = y;
  // Cr goes into the second plane and Cb into the third; exchanging these two lines would swap the
  // chroma of every picture.
  destination.planes[1] = cr;
  destination.planes[2] = cb;

  uint8_t& sourceFlags = source.flags;
  uint8_t& destinationFlags = destination.flags;
  // Modes 1 and 2 give the two sides opposite ranges, full to legal and legal to full. Modes 3 and
  // 4 give both the same range, which leaves no range change to make. Otherwise the source keeps
  // its described range and the destination, whose flags started at 0, is legal.
  switch (s.pixelRangeConversion) {
    case 1:
      sourceFlags |= colour::kPictureFullRange;
      destinationFlags &= ~colour::kPictureFullRange;
      break;
    case 2:
      sourceFlags &= ~colour::kPictureFullRange;
      destinationFlags |= colour::kPictureFullRange;
      break;
    case 3:
      sourceFlags &= ~colour::kPictureFullRange;
      destinationFlags &= ~colour::kPictureFullRange;
      break;
    case 4:
      sourceFlags |= colour::kPictureFullRange;
      destinationFlags |= colour::kPictureFullRange;
      break;
    default:
      break;
  }
  const bool field = view.fieldPicture != 0;
  auto setProgressive = [](uint8_t& flags, bool on) {
    flags =
        static_cast<uint8_t>(on ? flags | colour::kPictureProgressive : flags & ~colour::kPictureProgressive);
  };
  setProgressive(sourceFlags, !field);
  setProgressive(destinationFlags, !field);
  // The destination takes over the source's described bit, whichever way it is set, and keeps its
  // other flags.
  destinationFlags = static_cast<uint8_t>((destinationFlags & ~colour::kPictureDescribed) |
                                          (sourceFlags & colour::kPictureDescribed));
  for (float& p : destination.lumaPosition) p = 0.5f;
  for (float& p : destination.chromaPosition) p = 0.5f;
  if (converter_ == nullptr || converter_->context() == nullptr) return -1;
  // With a planner mode set, a field picture keeps an interlaced source but gets a progressive
  // destination; this difference is what marks it for deinterlacing.
  if (converter_->params().plannerMode != 0 && field) setProgressive(destinationFlags, true);
  if (colour::ConverterConvert(converter_->context(), &destination, &source, &converter_->params()) != 0) {
    return -1;
  }
  // A 16-bit input that needs no conversion (or only a plane reorder) is copied as it stands, bits above
  // the depth included; the coder must never see a sample beyond its range.
  if (bytes == 2) {
    const PlaneGeometry& chroma = view.chromaGeometry;
    // Without chroma the row count is 0, so the chroma calls below touch no samples.
    const int32_t chromaRows = s.chromaFormat == 0 ? 0 : chroma.height;
    ClampSamples(view.luma16, view.lumaGeometry.pitch, view.lumaGeometry.width, view.lumaGeometry.height,
                 s.bitDepthLuma);
    ClampSamples(view.cb16, chroma.pitch, chroma.width, chromaRows, s.bitDepthChroma);
    ClampSamples(view.cr16, chroma.pitch, chroma.width, chromaRows, s.bitDepthChroma);
  }
  return 0;
}

// Order matters: conversion clamps the visible samples, padding repeats them outwards, and masking
// then reads whole macroblocks. At a height of 1080 aligned to 1088, the last eight rows that
// masking reads exist only through padding. A failed conversion returns its code before any
// padding or masking.
int32_t SourceAnalyser::AnalyseSourcePicture(src_picture_c* picture, const EncoderFrame& frame) {
  const int32_t result = ConvertLookaheadPicture(picture, frame);
  if (result != 0) return result;
  SourcePictureView& v = picture->la.view;
  if (settings_->bitDepthLuma < 9) {
    PadLookaheadPlane8(v.luma8, v.lumaGeometry);
    PadLookaheadPlane8(v.cb8, v.chromaGeometry);
    PadLookaheadPlane8(v.cr8, v.chromaGeometry);
  } else {
    PadLookaheadPlane16(v.luma16, v.lumaGeometry);
    PadLookaheadPlane16(v.cb16, v.chromaGeometry);
    PadLookaheadPlane16(v.cr16, v.chromaGeometry);
  }
  if (masking_ != nullptr) masking_->RunMaskingPass(&picture->la);
  return 0;
}

}  // namespace tvh::__lib_inque__
