// Reference rows that move pixels between the 8-bit RGB layouts without a colour matrix,
// and between the 10-bit and 16-bit RGB layouts and their planar forms. One traits type
// per layout loads and stores a pixel; every repacking row is an instance of one template.
#include "colour/rows/reference_rows.h"
#include "colour/rows/rgb_layouts.h"

namespace tvh::colour {

namespace {

template <typename From, typename To>
void RepackRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  constexpr bool kKeepAlpha = From::kHasAlpha && To::kHasAlpha;
  for (int32_t i = 0; i < count; ++i) {
    Rgba p = From::Load(src, i);
    if (!kKeepAlpha) p.a = To::kDefaultAlpha;
    To::Store(dst, i, p);
  }
}

template <typename From>
ReferenceRows RowsFrom(uint32_t dst) {
  ReferenceRows rows;
  switch (dst) {
    case kBGRA:
      rows.generic = RepackRow<From, LayoutBGRA>;
      break;
    case kARGB:
      rows.generic = RepackRow<From, LayoutARGB>;
      break;
    case kRGBA:
      rows.generic = RepackRow<From, LayoutRGBA>;
      break;
    case kBGR4:
      rows.generic = RepackRow<From, LayoutBGR4>;
      break;
    case kBGR3:
      rows.generic = RepackRow<From, LayoutBGR3>;
      break;
    case kRGB3:
      rows.generic = RepackRow<From, LayoutRGB3>;
      break;
    case kR555:
      rows.generic = RepackRow<From, LayoutR555>;
      break;
    case kR565:
      rows.generic = RepackRow<From, LayoutR565>;
      break;
    case kR24P:
      rows.generic = RepackRow<From, LayoutR24P>;
      break;
    default:
      break;
  }
  return rows;
}

}  // namespace

ReferenceRows FindRgbRepackRows(uint32_t src, uint32_t dst) {
  if (src == dst) return {};
  switch (src) {
    case kBGRA:
      return RowsFrom<LayoutBGRA>(dst);
    case kARGB:
      return RowsFrom<LayoutARGB>(dst);
    case kRGBA:
      return RowsFrom<LayoutRGBA>(dst);
    case kBGR4:
      return RowsFrom<LayoutBGR4>(dst);
    case kBGR3:
      return RowsFrom<LayoutBGR3>(dst);
    case kRGB3:
      return RowsFrom<LayoutRGB3>(dst);
    case kR555:
      return RowsFrom<LayoutR555>(dst);
    case kR565:
      return RowsFrom<LayoutR565>(dst);
    case kR24P:
      if (dst == kB32F) return {nullptr, nullptr, RepackRow<LayoutR24P, LayoutB32F>};
      return RowsFrom<LayoutR24P>(dst);
    case kB32F:
      if (dst == kR24P) return {nullptr, nullptr, RepackRow<LayoutB32F, LayoutR24P>};
      return {};
    case kR30P:
      if (dst == kAR10) return {nullptr, nullptr, RepackRow<LayoutR30P, LayoutAR10>};
      if (dst == kAB10) return {nullptr, nullptr, RepackRow<LayoutR30P, LayoutAB10>};
      if (dst == kDPX10) return {nullptr, nullptr, RepackRow<LayoutR30P, LayoutDPX10>};
      return {};
    case kAR10:
      return dst == kR30P ? ReferenceRows{nullptr, nullptr, RepackRow<LayoutAR10, LayoutR30P>}
                          : ReferenceRows{};
    case kAB10:
      return dst == kR30P ? ReferenceRows{nullptr, nullptr, RepackRow<LayoutAB10, LayoutR30P>}
                          : ReferenceRows{};
    case kDPX10:
      return dst == kR30P ? ReferenceRows{nullptr, nullptr, RepackRow<LayoutDPX10, LayoutR30P>}
                          : ReferenceRows{};
    case kR48P:
      if (dst == kId71) return {nullptr, nullptr, RepackRow<LayoutR48P, LayoutId71>};
      if (dst == kB64A) return {nullptr, nullptr, RepackRow<LayoutR48P, LayoutB64A>};
      return {};
    case kId71:
      return dst == kR48P ? ReferenceRows{nullptr, nullptr, RepackRow<LayoutId71, LayoutR48P>}
                          : ReferenceRows{};
    case kB64A:
      return dst == kR48P ? ReferenceRows{nullptr, nullptr, RepackRow<LayoutB64A, LayoutR48P>}
                          : ReferenceRows{};
    default:
      return {};
  }
}

}  // namespace tvh::colour
