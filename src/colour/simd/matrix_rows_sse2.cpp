// SSE2 colour-matrix rows between RGB and Y'CbCr 4:4:4 and between Y32F floats and integer
// Y'CbCr, and the repacking rows of RGB and packed 4:4:4 Y'CbCr: every kernel is one
// instance of the row template over a reader, a core and a writer.
#include <cstdint>

#include "colour/formats/pixel_format.h"
#include "colour/simd/matrix_cores_sse2.h"
#include "colour/simd/pixel_rows_sse2.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace {

using namespace sse2;

// ---------------------------------------------------------------------------------------
// Records and instances.

// Deep planar RGB and Y'CbCr of the same depth, and Y32F with each deep 4:4:4 format.
constexpr KernelRecord kDeepRgbToYuv[] = {{-1, kR27P, kW409}, {-1, kR30P, kW410}, {-1, kR33P, kW411},
                                          {-1, kR36P, kW412}, {-1, kR39P, kW413}, {-1, kR42P, kW414},
                                          {-1, kR45P, kW415}, {-1, kR48P, kW416}};
// The same eight pairs turned round, in the same order. An operation of -1 makes
// InstallVectorTiers look the record up by its source and destination formats instead of by an
// operation number. One instance can serve every depth because the cores take offsets, shifts and
// limits from the parameter block, and Planes<true> names no depth. The float and the fixed kernel
// both point at this array and pass its length as a literal 8, so a pair added or removed here
// needs that number changed in both entries.
constexpr KernelRecord kDeepYuvToRgb[] = {{-1, kW409, kR27P}, {-1, kW410, kR30P}, {-1, kW411, kR33P},
                                          {-1, kW412, kR36P}, {-1, kW413, kR39P}, {-1, kW414, kR42P},
                                          {-1, kW415, kR45P}, {-1, kW416, kR48P}};
// One float source against eight integer destinations. FromY32F reads spans, store offsets and
// bounds from its block, so the pairs differ only in the numbers they bring. I444 has an entry of
// its own in the table because it goes through the Planes<false> writer. The single kernel name,
// with W413 in it, is installed in all eight records, so a name read back from a tier does not
// tell which depth is running.
constexpr KernelRecord kFromY32FDeep[] = {{-1, kY32F, kW409}, {-1, kY32F, kW410}, {-1, kY32F, kW411},
                                          {-1, kY32F, kW412}, {-1, kY32F, kW413}, {-1, kY32F, kW414},
                                          {-1, kY32F, kW415}, {-1, kY32F, kW416}};
// The way back, again one instance for all depths, since the zero points and spans come from the
// block. With a luma zero of 64 and a span of 876, code 940 gives (940 - 64) / 876 = 1.0, while
// code 1023 gives about 1.09 and is bounded to 1.0. As above, the table entry repeats the length 8
// by hand.
constexpr KernelRecord kToY32FDeep[] = {{-1, kW409, kY32F}, {-1, kW410, kY32F}, {-1, kW411, kY32F},
                                        {-1, kW412, kY32F}, {-1, kW413, kY32F}, {-1, kW414, kY32F},
                                        {-1, kW415, kY32F}, {-1, kW416, kY32F}};

// The layout of each format tag.
using FmtBGRA = RgbBGRA;
using FmtARGB = RgbARGB;
using FmtRGBA = RgbRGBA;
using FmtBGR4 = RgbBGR4;
using FmtBGR3 = RgbBGR3;
using FmtRGB3 = RgbRGB3;
using FmtR555 = RgbR555;
using FmtR565 = RgbR565;
using FmtR24P = Planes<false>;
using FmtR30P = Planes<true>;
using FmtAR10 = RgbAR10;
using FmtAB10 = RgbAB10;
using FmtDPX10 = RgbDpx10;
using FmtB32F = RgbB32F<false>;
using FmtI444 = Planes<false>;
using FmtW410 = Planes<true>;
using FmtW416 = Planes<true>;
using FmtAYUV = YuvAYUV;
using FmtVUYA = YuvVUYA;
using FmtY410 = YuvY410;
using FmtY416 = YuvY416;

// NAME must be a string literal, since it is joined to the prefix by literal concatenation, and
// nothing checks it against SRC and DST. PARAMS is the bare enumerator, qualified here. Pair
// supplies the record for a kernel that serves one pair, hence the count of 1; kernels that serve
// several call Kernel directly with an array. An argument must not hold a comma outside
// parentheses, as the preprocessor would split it at the angle brackets' comma; ZeroBGR4 is such a
// type and therefore has an alias.
#define TV_MATRIX(NAME, READER, CORE, WRITER, PRECISION, SRC, DST, PARAMS)                \
  Kernel<READER, CORE, WRITER>("RowConvert_" NAME, PRECISION, Pair<SRC, DST>::kRecord, 1, \
                               KernelParams::PARAMS)
// CORE must be one whose Params is RgbToYuvParams, because its constants are built from that
// block. It takes R, G, B in lanes v[0] to v[2] and leaves Y, Cr, Cb there, which is what lets
// readers and writers combine freely. PRECISION only selects the tier and does not choose the
// arithmetic. In the 8-bit float core a scaled difference of -0.3 becomes 128.2 and is stored as
// 128, and one of 0.6 becomes 129.1 and is stored as 129.
#define TV_RGB_TO_YUV(NAME, READER, CORE, WRITER, PRECISION, SRC, DST) \
  TV_MATRIX(NAME, READER, CORE, WRITER, PRECISION, SRC, DST, kRgbToYuv)
// The counterpart for cores built from YuvToRgbParams: Y, Cr, Cb go in and R, G, B come out in the
// same lanes. With a chroma offset of 128 and a Cr weight of 1.5, Y = 100 and Cr = 148 give 1.5 x
// 20 + 100 + 0.5 = 130.5, truncated to 130. YuvToRgbFloat<true> adds no half and leaves the bits
// of floats in the integer lanes, so it must be paired with a float writer such as RgbB32F.
#define TV_YUV_TO_RGB(NAME, READER, CORE, WRITER, PRECISION, SRC, DST) \
  TV_MATRIX(NAME, READER, CORE, WRITER, PRECISION, SRC, DST, kYuvToRgb)
// Builds everything from two bare tags: BGR3 and R24P give the layouts FmtBGR3 and FmtR24P, the
// formats kBGR3 and kR24P, and the name RowConvert_BGR3_to_R24P_Simd. A new tag therefore needs
// both a Fmt alias above and a format constant. The core is told both layouts, so it can depend on
// the pair, for example where 5-bit and 8-bit components meet. No matrix is involved, hence no
// parameter block and the generic precision.
#define TV_REPACK(F, T, STEP)                                                                              \
  Kernel<Fmt##F, RgbRepack<Fmt##F, Fmt##T, STEP>, Fmt##T>("RowConvert_" #F "_to_" #T "_Simd",              \
                                                          kPrecisionGeneric, Pair<k##F, k##T>::kRecord, 1, \
                                                          KernelParams::kNone)
// Pastes names as TV_REPACK does, but the core is not told the formats; the reader and the writer
// do the reordering. It is used for pairs that keep the sample depth, such as Y410 with W410. A
// change of depth, as from Y410 to W409, takes a shifting core instead.
#define TV_MOVE(F, T, STEP)                                                                       \
  Kernel<Fmt##F, Repack<STEP, -1>, Fmt##T>("RowConvert_" #F "_to_" #T "_Simd", kPrecisionGeneric, \
                                           Pair<k##F, k##T>::kRecord, 1, KernelParams::kNone)

using Y8 = Planes<false>;
using Y16 = Planes<true>;
// Planar Y'CbCr readers fill the fourth lane with 255, which the alpha layouts store.
using Opaque = RgbBGRA;
using OpaqueARGB = RgbARGB;
using OpaqueRGBA = RgbRGBA;
using ZeroBGR4 = FourthLane<RgbBGR4, 0>;
using Fixed8 = RgbToYuvFixed8;
using FloatYuv = RgbToYuvFloat<false>;
using FloatYuvDeep = RgbToYuvFloat<true>;
using ToRgbFixed = YuvToRgbFixed8;
using ToRgbFloat = YuvToRgbFloat<false>;
// InstallVectorTiers combines this value with the set's level to find the tier, which is how one
// format pair can hold a fixed and a float kernel side by side.
constexpr int kFx = kPrecisionFixed, kFl = kPrecisionFloat;

// The position of an entry matters in two ways. InstallVectorTiers numbers the kernels as it walks
// the list and fetches the variant names by that number, and it assigns tiers without looking at
// what they hold, so of two entries with the same pair, level and precision the later one would
// win. Keep one entry for each such combination. The tiers also keep the name pointers, which is
// why the names must be literals or other text that outlives the installation.
constexpr VectorKernelSet kSets[] = {
    // RGB to Y'CbCr.
    TV_RGB_TO_YUV("BGR4_to_I444_Fixed", RgbBGR4, Fixed8, Y8, kFx, kBGR4, kI444),
    TV_RGB_TO_YUV("BGRA_to_I444_Fixed", RgbBGRA, Fixed8, Y8, kFx, kBGRA, kI444),
    TV_RGB_TO_YUV("ARGB_to_I444_Fixed", RgbARGB, Fixed8, Y8, kFx, kARGB, kI444),
    TV_RGB_TO_YUV("R555_to_I444_Fixed", RgbR555, Fixed8, Y8, kFx, kR555, kI444),
    TV_RGB_TO_YUV("R565_to_I444_Fixed", RgbR565, Fixed8, Y8, kFx, kR565, kI444),
    TV_RGB_TO_YUV("BGRA_to_VUYA_Fixed", RgbBGRA, Fixed8, YuvVUYA, kFx, kBGRA, kVUYA),
    TV_RGB_TO_YUV("ARGB_to_VUYA_Fixed", RgbARGB, Fixed8, YuvVUYA, kFx, kARGB, kVUYA),
    TV_RGB_TO_YUV("ARGB_to_AYUV_Fixed", RgbARGB, Fixed8, YuvAYUV, kFx, kARGB, kAYUV),
    TV_RGB_TO_YUV("BGRA_to_AYUV_Fixed", RgbBGRA, Fixed8, YuvAYUV, kFx, kBGRA, kAYUV),
    TV_RGB_TO_YUV("BGRA_to_VUYA_Float", RgbBGRA, FloatYuv, YuvVUYA, kFl, kBGRA, kVUYA),
    TV_RGB_TO_YUV("BGRA_to_AYUV_Float", RgbBGRA, FloatYuv, YuvAYUV, kFl, kBGRA, kAYUV),
    TV_RGB_TO_YUV("ARGB_to_VUYA_Float", RgbARGB, FloatYuv, YuvVUYA, kFl, kARGB, kVUYA),
    TV_RGB_TO_YUV("ARGB_to_AYUV_Float", RgbARGB, FloatYuv, YuvAYUV, kFl, kARGB, kAYUV),
    TV_RGB_TO_YUV("BGR4_to_I444_Float", RgbBGR4, FloatYuv, Y8, kFl, kBGR4, kI444),
    TV_RGB_TO_YUV("BGR3_to_I444_Fixed", RgbBGR3, Fixed8, Y8, kFx, kBGR3, kI444),
    TV_RGB_TO_YUV("BGR3_to_I444_Float", RgbBGR3, FloatYuv, Y8, kFl, kBGR3, kI444),
    TV_RGB_TO_YUV("RGB3_to_I444_Float", RgbRGB3, FloatYuv, Y8, kFl, kRGB3, kI444),
    TV_RGB_TO_YUV("RGBA_to_I444_Float", RgbRGBA, FloatYuv, Y8, kFl, kRGBA, kI444),
    TV_RGB_TO_YUV("R24P_to_I444_Float", Planes<false>, FloatYuv, Y8, kFl, kR24P, kI444),
    TV_RGB_TO_YUV("RGB3_to_I444_Fixed", RgbRGB3, Fixed8, Y8, kFx, kRGB3, kI444),
    TV_RGB_TO_YUV("RGBA_to_I444_Fixed", RgbRGBA, Fixed8, Y8, kFx, kRGBA, kI444),
    TV_RGB_TO_YUV("R24P_to_I444_Fixed", Planes<false>, Fixed8, Y8, kFx, kR24P, kI444),
    TV_RGB_TO_YUV("ARGB_to_I444_Float", RgbARGB, FloatYuv, Y8, kFl, kARGB, kI444),
    TV_RGB_TO_YUV("BGRA_to_I444_Float", RgbBGRA, FloatYuv, Y8, kFl, kBGRA, kI444),
    TV_RGB_TO_YUV("R565_to_I444_Float", RgbR565, FloatYuv, Y8, kFl, kR565, kI444),
    TV_RGB_TO_YUV("R555_to_I444_Float", RgbR555, FloatYuv, Y8, kFl, kR555, kI444),
    // B32F sources are quantised to codes first in both precisions.
    TV_RGB_TO_YUV("B32F_to_I444_Fixed", RgbB32F<true>, FloatYuv, Y8, kFx, kB32F, kI444),
    TV_RGB_TO_YUV("B32F_to_I444_Float", RgbB32F<true>, FloatYuv, Y8, kFl, kB32F, kI444),
    TV_RGB_TO_YUV("DPX10_to_W410_Float", RgbDpx10, FloatYuvDeep, Y16, kFl, kDPX10, kW410),
    Kernel<Planes<true>, FloatYuvDeep, Y16>("RowConvert_R36P_to_W412_Float", kFl, kDeepRgbToYuv, 8,
                                            KernelParams::kRgbToYuv),
    Kernel<Planes<true>, RgbToYuvFixedDeep, Y16>("RowConvert_R27P_to_W409_Fixed", kFx, kDeepRgbToYuv, 8,
                                                 KernelParams::kRgbToYuv),
    TV_RGB_TO_YUV("DPX10_to_W410_Fixed", RgbDpx10, RgbToYuvFixedDeep, Y16, kFx, kDPX10, kW410),

    // Y'CbCr to RGB.
    TV_YUV_TO_RGB("AYUV_to_BGRA_Fixed", YuvAYUV, ToRgbFixed, RgbBGRA, kFx, kAYUV, kBGRA),
    TV_YUV_TO_RGB("AYUV_to_ARGB_Fixed", YuvAYUV, ToRgbFixed, RgbARGB, kFx, kAYUV, kARGB),
    TV_YUV_TO_RGB("VUYA_to_BGRA_Fixed", YuvVUYA, ToRgbFixed, RgbBGRA, kFx, kVUYA, kBGRA),
    TV_YUV_TO_RGB("VUYA_to_ARGB_Fixed", YuvVUYA, ToRgbFixed, RgbARGB, kFx, kVUYA, kARGB),
    TV_YUV_TO_RGB("I444_to_R555_Fixed", Y8, ToRgbFixed, RgbR555, kFx, kI444, kR555),
    TV_YUV_TO_RGB("I444_to_R565_Fixed", Y8, ToRgbFixed, RgbR565, kFx, kI444, kR565),
    TV_YUV_TO_RGB("I444_to_BGRA_Fixed", Y8, ToRgbFixed, Opaque, kFx, kI444, kBGRA),
    TV_YUV_TO_RGB("I444_to_ARGB_Fixed", Y8, ToRgbFixed, OpaqueARGB, kFx, kI444, kARGB),
    TV_YUV_TO_RGB("I444_to_RGB3_Fixed", Y8, ToRgbFixed, RgbRGB3, kFx, kI444, kRGB3),
    TV_YUV_TO_RGB("I444_to_RGBA_Fixed", Y8, ToRgbFixed, OpaqueRGBA, kFx, kI444, kRGBA),
    TV_YUV_TO_RGB("I444_to_BGR3_Fixed", Y8, ToRgbFixed, RgbBGR3, kFx, kI444, kBGR3),
    TV_YUV_TO_RGB("I444_to_BGR4_Fixed", Y8, ToRgbFixed, ZeroBGR4, kFx, kI444, kBGR4),
    TV_YUV_TO_RGB("I444_to_R24P_Fixed", Y8, ToRgbFixed, Planes<false>, kFx, kI444, kR24P),
    TV_YUV_TO_RGB("VUYA_to_ARGB_Float", YuvVUYA, ToRgbFloat, RgbARGB, kFl, kVUYA, kARGB),
    TV_YUV_TO_RGB("VUYA_to_BGRA_Float", YuvVUYA, ToRgbFloat, RgbBGRA, kFl, kVUYA, kBGRA),
    TV_YUV_TO_RGB("AYUV_to_ARGB_Float", YuvAYUV, ToRgbFloat, RgbARGB, kFl, kAYUV, kARGB),
    TV_YUV_TO_RGB("AYUV_to_BGRA_Float", YuvAYUV, ToRgbFloat, RgbBGRA, kFl, kAYUV, kBGRA),
    TV_YUV_TO_RGB("I444_to_BGR4_Float", Y8, ToRgbFloat, ZeroBGR4, kFl, kI444, kBGR4),
    TV_YUV_TO_RGB("I444_to_BGR3_Float", Y8, ToRgbFloat, RgbBGR3, kFl, kI444, kBGR3),
    TV_YUV_TO_RGB("I444_to_RGB3_Float", Y8, ToRgbFloat, RgbRGB3, kFl, kI444, kRGB3),
    TV_YUV_TO_RGB("I444_to_RGBA_Float", Y8, ToRgbFloat, OpaqueRGBA, kFl, kI444, kRGBA),
    TV_YUV_TO_RGB("I444_to_BGRA_Float", Y8, ToRgbFloat, Opaque, kFl, kI444, kBGRA),
    TV_YUV_TO_RGB("I444_to_ARGB_Float", Y8, ToRgbFloat, OpaqueARGB, kFl, kI444, kARGB),
    TV_YUV_TO_RGB("I444_to_R555_Float", Y8, ToRgbFloat, RgbR555, kFl, kI444, kR555),
    TV_YUV_TO_RGB("I444_to_R565_Float", Y8, ToRgbFloat, RgbR565, kFl, kI444, kR565),
    TV_YUV_TO_RGB("I444_to_R24P_Float", Y8, ToRgbFloat, Planes<false>, kFl, kI444, kR24P),
    TV_YUV_TO_RGB("W410_to_DPX10_Float", Y16, ToRgbFloat, RgbDpx10, kFl, kW410, kDPX10),
    TV_YUV_TO_RGB("I444_to_B32F_Fixed", Y8, YuvToRgbFloat<true>, RgbB32F<true>, kFx, kI444, kB32F),
    TV_YUV_TO_RGB("I444_to_B32F_Float", Y8, YuvToRgbFloat<true>, RgbB32F<true>, kFl, kI444, kB32F),
    Kernel<Y16, ToRgbFloat, Planes<true>>("RowConvert_W409_to_R27P_Float", kFl, kDeepYuvToRgb, 8,
                                          KernelParams::kYuvToRgb),
    Kernel<Y16, YuvToRgbFixedDeep, Planes<true>>("RowConvert_W412_to_R36P_Fixed", kFx, kDeepYuvToRgb, 8,
                                                 KernelParams::kYuvToRgb),
    TV_YUV_TO_RGB("W410_to_DPX10_Fixed", Y16, YuvToRgbFixedDeep, RgbDpx10, kFx, kW410, kDPX10),

    // Y32F floats and integer Y'CbCr 4:4:4.
    TV_MATRIX("Y32F_to_I444_Simd", YuvY32F, FromY32F, Y8, kPrecisionGeneric, kY32F, kI444, kYuvToYuv),
    Kernel<YuvY32F, FromY32F, Y16>("RowConvert_Y32F_to_W413_Simd", kPrecisionGeneric, kFromY32FDeep, 8,
                                   KernelParams::kYuvToYuv),
    TV_MATRIX("I444_to_Y32F_Simd", Y8, ToY32F, YuvY32F, kPrecisionGeneric, kI444, kY32F, kYuvToYuv),
    Kernel<Y16, ToY32F, YuvY32F>("RowConvert_W409_to_Y32F_Simd", kPrecisionGeneric, kToY32FDeep, 8,
                                 KernelParams::kYuvToYuv),

    // 8-bit RGB and its planar form.
    TV_REPACK(BGR3, R24P, 8),
    TV_REPACK(RGB3, R24P, 8),
    TV_REPACK(ARGB, R24P, 4),
    TV_REPACK(BGRA, R24P, 4),
    TV_REPACK(BGR4, R24P, 4),
    TV_REPACK(R24P, BGRA, 4),
    TV_REPACK(R24P, ARGB, 4),
    TV_REPACK(R24P, BGR4, 4),
    TV_REPACK(R24P, RGB3, 16),
    TV_REPACK(R24P, BGR3, 16),
    // Reorderings of interleaved 8-bit RGB.
    TV_REPACK(BGR3, RGB3, 4),
    TV_REPACK(RGB3, BGR3, 4),
    TV_REPACK(RGB3, BGRA, 4),
    TV_REPACK(RGB3, ARGB, 4),
    TV_REPACK(BGR3, ARGB, 4),
    TV_REPACK(BGR3, BGRA, 4),
    TV_REPACK(RGB3, BGR4, 4),
    TV_REPACK(BGR3, BGR4, 4),
    TV_REPACK(ARGB, RGB3, 4),
    TV_REPACK(ARGB, BGR3, 4),
    TV_REPACK(BGRA, RGB3, 4),
    TV_REPACK(BGRA, BGR3, 4),
    TV_REPACK(BGR4, ARGB, 4),
    TV_REPACK(BGR4, BGRA, 4),
    TV_REPACK(BGRA, BGR4, 4),
    TV_REPACK(ARGB, BGR4, 4),
    TV_REPACK(BGR4, RGB3, 4),
    TV_REPACK(BGR4, BGR3, 4),
    TV_REPACK(ARGB, BGRA, 4),
    TV_REPACK(BGRA, ARGB, 4),
    // 5-5-5 and 5-6-5 words, widened by a shift and narrowed by truncation.
    TV_REPACK(R555, R24P, 8),
    TV_REPACK(R565, R24P, 8),
    TV_REPACK(R555, BGR3, 8),
    TV_REPACK(R565, BGR3, 8),
    TV_REPACK(R555, RGB3, 8),
    TV_REPACK(R565, RGB3, 8),
    TV_REPACK(R555, BGRA, 8),
    TV_REPACK(R565, BGRA, 8),
    TV_REPACK(R555, ARGB, 8),
    TV_REPACK(R565, ARGB, 8),
    TV_REPACK(R555, BGR4, 8),
    TV_REPACK(R565, BGR4, 8),
    TV_REPACK(R565, R555, 8),
    TV_REPACK(R555, R565, 8),
    TV_REPACK(R24P, R555, 8),
    TV_REPACK(R24P, R565, 8),
    TV_REPACK(RGB3, R555, 8),
    TV_REPACK(RGB3, R565, 8),
    TV_REPACK(BGR3, R555, 4),
    TV_REPACK(BGR3, R565, 4),
    TV_REPACK(ARGB, R555, 8),
    TV_REPACK(ARGB, R565, 8),
    TV_REPACK(BGRA, R555, 8),
    TV_REPACK(BGRA, R565, 8),
    TV_REPACK(BGR4, R555, 4),
    TV_REPACK(BGR4, R565, 4),
    // Float RGB and the 10-bit words, to and from their planes.
    TV_REPACK(R24P, B32F, 4),
    TV_REPACK(B32F, R24P, 4),
    TV_REPACK(R30P, AR10, 4),
    TV_REPACK(AR10, R30P, 4),
    TV_REPACK(R30P, AB10, 4),
    TV_REPACK(AB10, R30P, 4),
    TV_REPACK(R30P, DPX10, 8),
    TV_REPACK(DPX10, R30P, 8),
    // Packed 4:4:4 Y'CbCr.
    TV_MOVE(I444, AYUV, 4),
    TV_MOVE(I444, VUYA, 4),
    TV_MOVE(AYUV, I444, 8),
    TV_MOVE(VUYA, I444, 4),
    TV_MOVE(AYUV, VUYA, 4),
    TV_MOVE(VUYA, AYUV, 4),
    TV_MOVE(Y410, W410, 4),
    TV_MOVE(W410, Y410, 4),
    TV_MOVE(Y416, W416, 4),
    TV_MOVE(W416, Y416, 4),
};

// Rows built though no record holds them: Y410 with W409 and with 16-bit planes moved by a
// shift that the parameter block holds (an int32_t); these write each sample's 10 bits only.
constexpr VectorKernelSet kUnwired[] = {
    Kernel<YuvY410, FixedShift<false, 1>, Planes<true>>("RowConvert_Y410_to_W409_Simd", kPrecisionGeneric,
                                                        nullptr, 0, KernelParams::kNone),
    Kernel<Planes<true>, FixedShift<true, 1>, YuvY410>("RowConvert_W409_to_Y410_Simd", kPrecisionGeneric,
                                                       nullptr, 0, KernelParams::kNone),
    Kernel<YuvY410, ShiftBy<true>, Planes<true>>("RowConvert_Y410_to_W416_Kernel", kPrecisionGeneric, nullptr,
                                                 0, KernelParams::kShift),
    Kernel<Planes<true>, ShiftBy<false>, YuvY410>("RowConvert_W416_to_Y410_Kernel", kPrecisionGeneric,
                                                  nullptr, 0, KernelParams::kShift),
};

#undef TV_MATRIX
#undef TV_RGB_TO_YUV
#undef TV_YUV_TO_RGB
#undef TV_REPACK
#undef TV_MOVE

}  // namespace

// AvailableVectorKernels calls this only after the processor has reported SSE2, and stores the
// pointer and the count under the same group index before it moves on to the next group. The count
// is written unconditionally, so the pointer passed in must not be null.
const VectorKernelSet* Sse2MatrixKernels(int* count) {
  *count = int(sizeof(kSets) / sizeof(kSets[0]));
  // The array decays to a pointer here and loses its length, so the count is the caller's only
  // bound. The table has static storage: the caller does not own it, and it stays valid after the
  // kernel list that refers to it is gone.
  return kSets;
}

// AvailableVectorKernels does not gather this group, so these rows reach no conversion record by
// that path. Their record pointer is null and their record count is 0, so the installing loop
// would pass over them even if the group were listed. Whoever runs one of the two ShiftBy rows has
// to supply the shift's block, while the two FixedShift rows carry their shift in the type and
// need none.
const VectorKernelSet* Sse2UnwiredPackedKernels(int* count) {
  *count = int(sizeof(kUnwired) / sizeof(kUnwired[0]));
  // The same terms hold as for the main table: static storage, not owned by the caller, bounded
  // only by the count, which is 4 here. The FixedShift rows come first and the ShiftBy rows after
  // them, so code that selects by index depends on that order.
  return kUnwired;
}

}  // namespace tvh::colour::simd
