// Colour conversions at 1080p on one thread: the argument is 1 for the vector kernels, 0
// for the reference rows only. Build a second tree with
// CMAKE_CXX_FLAGS="-fno-tree-vectorize -fno-tree-slp-vectorize" to measure the reference
// rows without auto-vectorisation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "colour/convert/converter.h"
#include "colour/formats/format_desc.h"
#include "colour/formats/pixel_format.h"

namespace tvh::colour {
namespace {

// The planes come from std::aligned_alloc, whose memory must go back through std::free; the
// default deleter of unique_ptr would call delete on it.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// A progressive legal-range picture in 64-byte aligned planes of random samples.
struct BenchPicture {
  ConvPicture pic{};
  // These own the sample memory, while pic.planes holds plain pointers into it, so pic can be used
  // only as long as this object lives.
  std::unique_ptr<uint8_t, FreeDeleter> planes[4];

  BenchPicture(uint32_t format, uint32_t width, uint32_t height) {
    FormatDesc desc{};
    BuildFormatDescriptor(&desc, format, kRoleSource, false);
    pic.format = format, pic.width = width, pic.height = height;
    for (int i = 0; i < 4; ++i) pic.lumaPosition[i] = pic.chromaPosition[i] = 0.5f;
    pic.flags = kPictureProgressive;
    std::mt19937 rng(7);
    for (uint32_t p = 0; p < desc.planeCount; ++p) {
      uint32_t w = width;
      // The width is rounded up to whole pixel groups: 1000 pixels in groups of 6 become 167
      // groups, or 1002 pixels. A group size of zero skips the step, which would otherwise divide
      // by zero.
      if (desc.pixelsPerGroup) w = (w + desc.pixelsPerGroup - 1) / desc.pixelsPerGroup * desc.pixelsPerGroup;
      // Rounding the row up to 64 bytes aligns the start of each row and also makes the total size
      // a multiple of 64, as std::aligned_alloc requires. A row of 960 bytes gets a stride of
      // 1024.
      const uint32_t bytes = (SlotRowBytes(desc, int(p), w) + 63) / 64 * 64;
      const size_t size = size_t(bytes) * SlotRows(desc, int(p), height);
      planes[p].reset(static_cast<uint8_t*>(std::aligned_alloc(64, size)));
      // Ten-bit samples in the low bits of 16-bit formats keep the picture legal.
      for (size_t i = 0; i < size; ++i) planes[p].get()[i] = uint8_t(i % 2 ? rng() & 3 : rng());
      pic.strides[p] = int32_t(bytes);
      pic.planes[p] = planes[p].get();
    }
  }
};

void RunConversion(benchmark::State& state, uint32_t from, uint32_t to, uint32_t outWidth,
                   uint32_t outHeight) {
  BenchPicture src(from, 1920, 1080), dst(to, outWidth, outHeight);
  ConverterContext* converter = ConverterCreate(nullptr);
  ConvParams params{};
  params.threadCount = 1;
  params.flags = kParamOneSlice;
  // Zero switches off all three vector levels at once; with any other argument the flags stay
  // clear and the converter makes its own choice.
  if (state.range(0) == 0) params.flags |= kParamNoSse2 | kParamNoSse41 | kParamNoAvx2;
  // One conversion runs before the timed loop, so a refused pair of formats is reported as an
  // error instead of being timed. The results inside the loop are not checked again.
  if (ConverterConvert(converter, &dst.pic, &src.pic, &params) != kConvOk) {
    state.SkipWithError("conversion refused");
  } else {
    for (auto _ : state) {
      ConverterConvert(converter, &dst.pic, &src.pic, &params);
      benchmark::ClobberMemory();
    }
    // One item is one converted picture, so the items per second in the output read as pictures
    // per second.
    state.SetItemsProcessed(int64_t(state.iterations()));
  }
  // Both the refused and the measured path arrive here, so the converter is released either way.
  ConverterDestroy(converter);
}

void BM_Colour_UYVY_to_I420(benchmark::State& state) {
  RunConversion(state, kUYVY, kI420, 1920, 1080);
}
void BM_Colour_v210_to_W210(benchmark::State& state) {
  RunConversion(state, kV210, kW210, 1920, 1080);
}
void BM_Colour_BGRA_to_I420(benchmark::State& state) {
  RunConversion(state, kBGRA, kI420, 1920, 1080);
}
void BM_Colour_I420_to_BGRA(benchmark::State& state) {
  RunConversion(state, kI420, kBGRA, 1920, 1080);
}
void BM_Colour_I420_Scale_2to1(benchmark::State& state) {
  RunConversion(state, kI420, kI420, 960, 540);
}

BENCHMARK(BM_Colour_UYVY_to_I420)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colour_v210_to_W210)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colour_BGRA_to_I420)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colour_I420_to_BGRA)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colour_I420_Scale_2to1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvh::colour
