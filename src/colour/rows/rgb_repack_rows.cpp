// Reference rows that move pixels between the 8-bit RGB layouts without a colour matrix,
// and between the 10-bit and 16-bit RGB layouts and their planar forms. One traits type
// per layout loads and stores a pixel; every repacking row is an instance of one template.
#include "colour/rows/reference_rows.h"
#include "colour/rows/rgb_layouts.h"

namespace tvh::colour {

namespace {

// Moves pixels from one memory layout to another by way of a common Rgba value, and finds the
// kernel for a pair of format codes. FindRgbRepackRows scans kRows, whose entries tie a source and
// a destination code to one instance of RepackRow, and returns that kernel for the caller to run
// on count pixels. No value is rescaled between From::Load and To::Store, so the two layouts of an
// entry must agree on the range that Rgba carries. Calls share nothing but the constant table.
template <typename From, typename To>
void RepackRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // Alpha survives only when both layouts declare it. The flag is a compile-time constant of the
  // instance, so the test inside the loop has the same outcome for all pixels of a row.
  constexpr bool kKeepAlpha = From::kHasAlpha && To::kHasAlpha;
  // A count of zero or less writes nothing. The index is handed on as a pixel number, not a byte
  // offset: the layouts turn it into addresses themselves, which lets interleaved and planar
  // formats share this loop.
  for (int32_t i = 0; i < count; ++i) {
    // The pixel is copied whole into a local before the store, so a destination with another
    // channel order cannot overwrite a channel of this pixel that is still to be read.
    Rgba p = From::Load(src, i);
    // This is a plain if, so the line is compiled for every instance, and each destination layout
    // needs a kDefaultAlpha even where alpha is kept. It has to follow the load, which fills p as
    // a whole.
    if (!kKeepAlpha) p.a = To::kDefaultAlpha;
    // To::Store alone decides on channel order and width. A change of precision, such as from
    // 8-bit to 5-bit channels, therefore belongs in the layouts and not in this loop.
    To::Store(dst, i, p);
  }
}

// One directed conversion. The table fills it by position, so the order of the fields is part of
// the table's format.
struct PairRows {
  // Both codes have the same type, so an entry with the two swapped still compiles. The name and
  // the template arguments of an entry follow the same order, source first.
  uint32_t src, dst;
  // Points to a string literal, which lives as long as the program, so the lookup can hand out the
  // pointer itself.
  const char* name;
  // From must be the layout of src and To the layout of dst; the compiler cannot check that the
  // codes and the types of an entry belong together.
  RowKernel row;
};

// Every pair of the interleaved 8-bit layouts, 5-5-5, 5-6-5 and R24P, and the float, 10-bit and
// 16-bit layouts with their planes.
constexpr PairRows kRows[] = {
    {kBGRA, kARGB, "RowConvert_BGRA_to_ARGB_Ref", RepackRow<LayoutBGRA, LayoutARGB>},
    {kBGRA, kRGBA, "RowConvert_BGRA_to_RGBA_Ref", RepackRow<LayoutBGRA, LayoutRGBA>},
    {kBGRA, kBGR4, "RowConvert_BGRA_to_BGR4_Ref", RepackRow<LayoutBGRA, LayoutBGR4>},
    {kBGRA, kBGR3, "RowConvert_BGRA_to_BGR3_Ref", RepackRow<LayoutBGRA, LayoutBGR3>},
    {kBGRA, kRGB3, "RowConvert_BGRA_to_RGB3_Ref", RepackRow<LayoutBGRA, LayoutRGB3>},
    {kBGRA, kR555, "RowConvert_BGRA_to_R555_Ref", RepackRow<LayoutBGRA, LayoutR555>},
    {kBGRA, kR565, "RowConvert_BGRA_to_R565_Ref", RepackRow<LayoutBGRA, LayoutR565>},
    {kBGRA, kR24P, "RowConvert_BGRA_to_R24P_Ref", RepackRow<LayoutBGRA, LayoutR24P>},
    {kARGB, kBGRA, "RowConvert_ARGB_to_BGRA_Ref", RepackRow<LayoutARGB, LayoutBGRA>},
    {kARGB, kRGBA, "RowConvert_ARGB_to_RGBA_Ref", RepackRow<LayoutARGB, LayoutRGBA>},
    {kARGB, kBGR4, "RowConvert_ARGB_to_BGR4_Ref", RepackRow<LayoutARGB, LayoutBGR4>},
    {kARGB, kBGR3, "RowConvert_ARGB_to_BGR3_Ref", RepackRow<LayoutARGB, LayoutBGR3>},
    {kARGB, kRGB3, "RowConvert_ARGB_to_RGB3_Ref", RepackRow<LayoutARGB, LayoutRGB3>},
    {kARGB, kR555, "RowConvert_ARGB_to_R555_Ref", RepackRow<LayoutARGB, LayoutR555>},
    {kARGB, kR565, "RowConvert_ARGB_to_R565_Ref", RepackRow<LayoutARGB, LayoutR565>},
    {kARGB, kR24P, "RowConvert_ARGB_to_R24P_Ref", RepackRow<LayoutARGB, LayoutR24P>},
    {kRGBA, kBGRA, "RowConvert_RGBA_to_BGRA_Ref", RepackRow<LayoutRGBA, LayoutBGRA>},
    {kRGBA, kARGB, "RowConvert_RGBA_to_ARGB_Ref", RepackRow<LayoutRGBA, LayoutARGB>},
    {kRGBA, kBGR4, "RowConvert_RGBA_to_BGR4_Ref", RepackRow<LayoutRGBA, LayoutBGR4>},
    {kRGBA, kBGR3, "RowConvert_RGBA_to_BGR3_Ref", RepackRow<LayoutRGBA, LayoutBGR3>},
    {kRGBA, kRGB3, "RowConvert_RGBA_to_RGB3_Ref", RepackRow<LayoutRGBA, LayoutRGB3>},
    {kRGBA, kR555, "RowConvert_RGBA_to_R555_Ref", RepackRow<LayoutRGBA, LayoutR555>},
    {kRGBA, kR565, "RowConvert_RGBA_to_R565_Ref", RepackRow<LayoutRGBA, LayoutR565>},
    {kRGBA, kR24P, "RowConvert_RGBA_to_R24P_Ref", RepackRow<LayoutRGBA, LayoutR24P>},
    {kBGR4, kBGRA, "RowConvert_BGR4_to_BGRA_Ref", RepackRow<LayoutBGR4, LayoutBGRA>},
    {kBGR4, kARGB, "RowConvert_BGR4_to_ARGB_Ref", RepackRow<LayoutBGR4, LayoutARGB>},
    {kBGR4, kRGBA, "RowConvert_BGR4_to_RGBA_Ref", RepackRow<LayoutBGR4, LayoutRGBA>},
    {kBGR4, kBGR3, "RowConvert_BGR4_to_BGR3_Ref", RepackRow<LayoutBGR4, LayoutBGR3>},
    {kBGR4, kRGB3, "RowConvert_BGR4_to_RGB3_Ref", RepackRow<LayoutBGR4, LayoutRGB3>},
    {kBGR4, kR555, "RowConvert_BGR4_to_R555_Ref", RepackRow<LayoutBGR4, LayoutR555>},
    {kBGR4, kR565, "RowConvert_BGR4_to_R565_Ref", RepackRow<LayoutBGR4, LayoutR565>},
    {kBGR4, kR24P, "RowConvert_BGR4_to_R24P_Ref", RepackRow<LayoutBGR4, LayoutR24P>},
    {kBGR3, kBGRA, "RowConvert_BGR3_to_BGRA_Ref", RepackRow<LayoutBGR3, LayoutBGRA>},
    {kBGR3, kARGB, "RowConvert_BGR3_to_ARGB_Ref", RepackRow<LayoutBGR3, LayoutARGB>},
    {kBGR3, kRGBA, "RowConvert_BGR3_to_RGBA_Ref", RepackRow<LayoutBGR3, LayoutRGBA>},
    {kBGR3, kBGR4, "RowConvert_BGR3_to_BGR4_Ref", RepackRow<LayoutBGR3, LayoutBGR4>},
    {kBGR3, kRGB3, "RowConvert_BGR3_to_RGB3_Ref", RepackRow<LayoutBGR3, LayoutRGB3>},
    {kBGR3, kR555, "RowConvert_BGR3_to_R555_Ref", RepackRow<LayoutBGR3, LayoutR555>},
    {kBGR3, kR565, "RowConvert_BGR3_to_R565_Ref", RepackRow<LayoutBGR3, LayoutR565>},
    {kBGR3, kR24P, "RowConvert_BGR3_to_R24P_Ref", RepackRow<LayoutBGR3, LayoutR24P>},
    {kRGB3, kBGRA, "RowConvert_RGB3_to_BGRA_Ref", RepackRow<LayoutRGB3, LayoutBGRA>},
    {kRGB3, kARGB, "RowConvert_RGB3_to_ARGB_Ref", RepackRow<LayoutRGB3, LayoutARGB>},
    {kRGB3, kRGBA, "RowConvert_RGB3_to_RGBA_Ref", RepackRow<LayoutRGB3, LayoutRGBA>},
    {kRGB3, kBGR4, "RowConvert_RGB3_to_BGR4_Ref", RepackRow<LayoutRGB3, LayoutBGR4>},
    {kRGB3, kBGR3, "RowConvert_RGB3_to_BGR3_Ref", RepackRow<LayoutRGB3, LayoutBGR3>},
    {kRGB3, kR555, "RowConvert_RGB3_to_R555_Ref", RepackRow<LayoutRGB3, LayoutR555>},
    {kRGB3, kR565, "RowConvert_RGB3_to_R565_Ref", RepackRow<LayoutRGB3, LayoutR565>},
    {kRGB3, kR24P, "RowConvert_RGB3_to_R24P_Ref", RepackRow<LayoutRGB3, LayoutR24P>},
    {kR555, kBGRA, "RowConvert_R555_to_BGRA_Ref", RepackRow<LayoutR555, LayoutBGRA>},
    {kR555, kARGB, "RowConvert_R555_to_ARGB_Ref", RepackRow<LayoutR555, LayoutARGB>},
    {kR555, kRGBA, "RowConvert_R555_to_RGBA_Ref", RepackRow<LayoutR555, LayoutRGBA>},
    {kR555, kBGR4, "RowConvert_R555_to_BGR4_Ref", RepackRow<LayoutR555, LayoutBGR4>},
    {kR555, kBGR3, "RowConvert_R555_to_BGR3_Ref", RepackRow<LayoutR555, LayoutBGR3>},
    {kR555, kRGB3, "RowConvert_R555_to_RGB3_Ref", RepackRow<LayoutR555, LayoutRGB3>},
    {kR555, kR565, "RowConvert_R555_to_R565_Ref", RepackRow<LayoutR555, LayoutR565>},
    {kR555, kR24P, "RowConvert_R555_to_R24P_Ref", RepackRow<LayoutR555, LayoutR24P>},
    {kR565, kBGRA, "RowConvert_R565_to_BGRA_Ref", RepackRow<LayoutR565, LayoutBGRA>},
    {kR565, kARGB, "RowConvert_R565_to_ARGB_Ref", RepackRow<LayoutR565, LayoutARGB>},
    {kR565, kRGBA, "RowConvert_R565_to_RGBA_Ref", RepackRow<LayoutR565, LayoutRGBA>},
    {kR565, kBGR4, "RowConvert_R565_to_BGR4_Ref", RepackRow<LayoutR565, LayoutBGR4>},
    {kR565, kBGR3, "RowConvert_R565_to_BGR3_Ref", RepackRow<LayoutR565, LayoutBGR3>},
    {kR565, kRGB3, "RowConvert_R565_to_RGB3_Ref", RepackRow<LayoutR565, LayoutRGB3>},
    {kR565, kR555, "RowConvert_R565_to_R555_Ref", RepackRow<LayoutR565, LayoutR555>},
    {kR565, kR24P, "RowConvert_R565_to_R24P_Ref", RepackRow<LayoutR565, LayoutR24P>},
    {kR24P, kBGRA, "RowConvert_R24P_to_BGRA_Ref", RepackRow<LayoutR24P, LayoutBGRA>},
    {kR24P, kARGB, "RowConvert_R24P_to_ARGB_Ref", RepackRow<LayoutR24P, LayoutARGB>},
    {kR24P, kRGBA, "RowConvert_R24P_to_RGBA_Ref", RepackRow<LayoutR24P, LayoutRGBA>},
    {kR24P, kBGR4, "RowConvert_R24P_to_BGR4_Ref", RepackRow<LayoutR24P, LayoutBGR4>},
    {kR24P, kBGR3, "RowConvert_R24P_to_BGR3_Ref", RepackRow<LayoutR24P, LayoutBGR3>},
    {kR24P, kRGB3, "RowConvert_R24P_to_RGB3_Ref", RepackRow<LayoutR24P, LayoutRGB3>},
    {kR24P, kR555, "RowConvert_R24P_to_R555_Ref", RepackRow<LayoutR24P, LayoutR555>},
    {kR24P, kR565, "RowConvert_R24P_to_R565_Ref", RepackRow<LayoutR24P, LayoutR565>},
    {kR24P, kB32F, "RowConvert_R24P_to_B32F_Ref", RepackRow<LayoutR24P, LayoutB32F>},
    {kB32F, kR24P, "RowConvert_B32F_to_R24P_Ref", RepackRow<LayoutB32F, LayoutR24P>},
    {kR30P, kAR10, "RowConvert_R30P_to_AR10_Ref", RepackRow<LayoutR30P, LayoutAR10>},
    {kAR10, kR30P, "RowConvert_AR10_to_R30P_Ref", RepackRow<LayoutAR10, LayoutR30P>},
    {kR30P, kAB10, "RowConvert_R30P_to_AB10_Ref", RepackRow<LayoutR30P, LayoutAB10>},
    {kAB10, kR30P, "RowConvert_AB10_to_R30P_Ref", RepackRow<LayoutAB10, LayoutR30P>},
    {kR30P, kDPX10, "RowConvert_R30P_to_DPX10_Ref", RepackRow<LayoutR30P, LayoutDPX10>},
    {kDPX10, kR30P, "RowConvert_DPX10_to_R30P_Ref", RepackRow<LayoutDPX10, LayoutR30P>},
    {kR48P, kId71, "RowConvert_R48P_to_Id71_Ref", RepackRow<LayoutR48P, LayoutId71>},
    {kId71, kR48P, "RowConvert_Id71_to_R48P_Ref", RepackRow<LayoutId71, LayoutR48P>},
    {kR48P, kB64A, "RowConvert_R48P_to_b64a_Ref", RepackRow<LayoutR48P, LayoutB64A>},
    {kB64A, kR48P, "RowConvert_b64a_to_R48P_Ref", RepackRow<LayoutB64A, LayoutR48P>},
};

}  // namespace

// Pairs are directional and must match exactly: kR30P to kAR10 is found, while kAR10 to kAB10 has
// no entry, although both convert to and from kR30P. A format paired with itself has no entry
// either.
ReferenceRows FindRgbRepackRows(uint32_t src, uint32_t dst) {
  // Stays default-constructed when no pair matches. Only the generic slot and its name are filled
  // here, since a repacking has no separate fixed-point and float arithmetic.
  ReferenceRows rows;
  // The scan does not stop at a match. Each pair occurs once in the table, so order does not
  // matter; with a duplicate, the later entry would win.
  for (const PairRows& pair : kRows) {
    // The comma makes one statement of the two assignments, so both depend on the condition
    // without braces.
    if (pair.src == src && pair.dst == dst) rows.generic = pair.row, rows.genericName = pair.name;
  }
  return rows;
}

}  // namespace tvh::colour
