/*
 * Maps external FourCC codes to the converter's format ids, and ids to printable names. Both
 * directions rest on constant tables: LookupPixelFormatId scans a list of pairs from the front,
 * while PixelFormatName indexes an array whose order must follow the PixelFormatId enum. The
 * mapping is many to one, so an id does not tell which code it came from. Unknown input is
 * answered with a marker, kNoFormat or "-", and kNoFormat can itself be passed on to
 * PixelFormatName.
 */
#include "colour/formats/pixel_format.h"

namespace tvh::colour {

namespace {

// The parameter is an array of exactly five characters, four letters and the terminating zero, so
// a literal of another length does not compile. Code("NV12") gives 0x3231564E, since 'N' lands in
// the lowest byte.
constexpr uint32_t Code(const char (&s)[5]) {
  return Fourcc(s[0], s[1], s[2], s[3]);
}
// "DPX", "XYZ" and "PXY" codes end in a byte that is the bit depth.
constexpr uint32_t Deep(const char (&s)[4], int depth) {
  // Deep("PXY", 10) yields 0x0A595850: the depth goes into the top byte as a number, not as a
  // digit.
  return Fourcc(s[0], s[1], s[2], char(depth));
}

}  // namespace

// Codes compare byte for byte, so case and the leading space of " Y16" count, and "argb" and
// "ARGB" need a pair each. "YV12" and "IYUV" both give kI420, so a caller that cares about their
// chroma plane order has to look at the FourCC. A new pair also needs a higher kFourccPairCount; a
// count larger than the list would leave zero entries, which turn FourCC 0 into id 0, kVUYA.
const FourccFormatPair FourccFormatPairs[kFourccPairCount] = {
    {Code("VUYA"), kVUYA},     {Code("AYUV"), kAYUV},     {Code("Y410"), kY410},
    {Code("Y416"), kY416},     {Code("UyVy"), kUYVY},     {Code("UYVY"), kUYVY},
    {Code("YuYv"), kYUY2},     {Code("YUY2"), kYUY2},     {Code("YUYV"), kYUY2},
    {Code("YVYU"), kYVYU},     {Code("VYUY"), kVYUY},     {Code("Y210"), kY210},
    {Code("Y216"), kY216},     {Code("v210"), kV210},     {Code("Y411"), kY41P},
    {Code("Y41P"), kY41P},     {Code("CLJR"), kCLJR},     {Code("Y211"), kY211},
    {Code("I444"), kI444},     {Code("YV24"), kI444},     {Code("X409"), kW409},
    {Code("W409"), kW409},     {Code("X410"), kW410},     {Code("W410"), kW410},
    {Code("X411"), kW411},     {Code("W411"), kW411},     {Code("X412"), kW412},
    {Code("W412"), kW412},     {Code("X416"), kW416},     {Code("W416"), kW416},
    {Code("I422"), kI422},     {Code("YV16"), kI422},     {Code("X209"), kW209},
    {Code("W209"), kW209},     {Code("X210"), kW210},     {Code("W210"), kW210},
    {Code("X211"), kW211},     {Code("W211"), kW211},     {Code("X212"), kW212},
    {Code("W212"), kW212},     {Code("X216"), kW216},     {Code("W216"), kW216},
    {Code("P210"), kP210},     {Code("P216"), kP216},     {Code("IYUV"), kI420},
    {Code("I420"), kI420},     {Code("IMC3"), kI420},     {Code("IMC4"), kI420},
    {Code("YV12"), kI420},     {Code("IMC1"), kI420},     {Code("IMC2"), kI420},
    {Code("NV12"), kNV12},     {Code("NV21"), kNV21},     {Code("NV24"), kNV24},
    {Code("X009"), kW009},     {Code("W009"), kW009},     {Code("X010"), kW010},
    {Code("W010"), kW010},     {Code("X011"), kW011},     {Code("W011"), kW011},
    {Code("X012"), kW012},     {Code("W012"), kW012},     {Code("X016"), kW016},
    {Code("W016"), kW016},     {Code("P010"), kP010},     {Code("P016"), kP016},
    {Code("410P"), k410P},     {Code("411P"), k411P},     {Code("211P"), k211P},
    {Code("YUV9"), kYUV9},     {Code("YVU9"), kYUV9},     {Code("R32C"), kBGRA},
    {Code("BGRA"), kBGRA},     {Code("argb"), kARGB},     {Code("ARGB"), kARGB},
    {Code("R555"), kR555},     {Code("R565"), kR565},     {Code("RGB3"), kRGB3},
    {Code("BGR3"), kBGR3},     {Code("R24C"), kBGR3},     {Code("BGR4"), kBGR4},
    {Code("R24P"), kR24P},     {Code("R48P"), kR48P},     {Code("Y32F"), kY32F},
    {Code("B32F"), kB32F},     {Deep("XYZ", 8), kXYZ8},   {Deep("XYZ", 12), kXYZ12},
    {Deep("PXY", 8), kPXY8},   {Deep("PXY", 10), kPXY10}, {Deep("PXY", 12), kPXY12},
    {Deep("PXY", 16), kPXY16}, {Code("R27P"), kR27P},     {Code("R30P"), kR30P},
    {Code("R33P"), kR33P},     {Code("R36P"), kR36P},     {Code("AR10"), kAR10},
    {Code("AB10"), kAB10},     {Code("RGBA"), kRGBA},     {Deep("PXY", 9), kPXY9},
    {Deep("PXY", 11), kPXY11}, {Deep("DPX", 10), kDPX10}, {Code("b64a"), kB64A},
    {Code("R42P"), kR42P},     {Code("X414"), kW414},     {Code("W414"), kW414},
    {Deep("PXY", 14), kPXY14}, {Code("X014"), kW014},     {Code("W014"), kW014},
    {Code("X214"), kW214},     {Code("W214"), kW214},     {Code("v216"), kV216},
    {Code("GRAY"), kGRAY},     {Code(" Y16"), kY16},      {Code(" Y10"), kY10},
    {Code("X413"), kW413},     {Code("W413"), kW413},     {Code("X213"), kW213},
    {Code("W213"), kW213},     {Code("X013"), kW013},     {Code("W013"), kW013},
    {Deep("PXY", 13), kPXY13}, {Code("R39P"), kR39P},     {Code("X415"), kW415},
    {Code("W415"), kW415},     {Code("X215"), kW215},     {Code("W215"), kW215},
    {Code("X015"), kW015},     {Code("W015"), kW015},     {Deep("PXY", 15), kPXY15},
    {Code("R45P"), kR45P},     {Code(" Y09"), kY09},      {Code(" Y11"), kY11},
    {Code(" Y12"), kY12},      {Code(" Y13"), kY13},      {Code(" Y14"), kY14},
    {Code(" Y15"), kY15},      {Code("010P"), k010P},     {Code("210P"), k210P},
};

uint32_t LookupPixelFormatId(uint32_t fourcc) {
  for (const FourccFormatPair& pair : FourccFormatPairs) {
    if (pair.fourcc == fourcc) return pair.id;
  }
  return kNoFormat;
}

const char* PixelFormatName(uint32_t id) {
  // Names are found by position, so a new id needs its name at the same place; a missing one would
  // be a null pointer, not "-". A name can differ from the FourCC: id 80 is "Y16" here but " Y16"
  // as a code.
  static constexpr const char* kNames[kFormatCount] = {
      "VUYA",  "AYUV",  "Y410", "Y416",  "UYVY", "YUY2", "YVYU",  "VYUY", "Y210",  "Y216",  "v210",  "Y41P",
      "CLJR",  "Y211",  "I444", "W409",  "W410", "W411", "W412",  "W416", "I422",  "W209",  "W210",  "W211",
      "W212",  "W216",  "P210", "P216",  "I420", "NV12", "NV21",  "NV24", "W009",  "W010",  "W011",  "W012",
      "W016",  "P010",  "P016", "410P",  "411P", "211P", "YUV9",  "BGRA", "ARGB",  "R555",  "R565",  "RGB3",
      "BGR3",  "BGR4",  "R24P", "R48P",  "-",    "Y32F", "B32F",  "XYZ8", "XYZ12", "PXY8",  "PXY10", "PXY12",
      "PXY16", "R27P",  "R30P", "R33P",  "R36P", "AR10", "AB10",  "RGBA", "PXY9",  "PXY11", "DPX10", "Id71",
      "b64a",  "R42P",  "W414", "PXY14", "W014", "W214", "v216",  "GRAY", "Y16",   "Y10",   "W413",  "W213",
      "W013",  "PXY13", "R39P", "W415",  "W215", "W015", "PXY15", "R45P", "Y09",   "Y11",   "Y12",   "Y13",
      "Y14",   "Y15",   "010P", "210P",
  };
  // kNoFormat equals kFormatCount, so this bound also catches the result of a failed lookup.
  return id < kFormatCount ? kNames[id] : "-";
}

}  // namespace tvh::colour
