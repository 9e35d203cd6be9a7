/*
 * Fills a ConvPicture from either raw-frame form and turns coded colour values into numbers. Both
 * describe functions reset the record, look up the format id, take over pointers and strides, and
 * put three-plane YUV into the order Y, V, U. They leave matrix, transfer and primaries at 0, so a
 * caller that knows these sets them afterwards and then runs NormalisePictureColour, which edits
 * the record in place. Pixel memory is referenced, not copied, and must outlive the use of the
 * record.
 */
#include "colour/convert/picture.h"

#include <cstring>

#include "colour/formats/pixel_format.h"

namespace tvh::colour {

namespace {

// The array reference takes a four-character literal with its terminator and rejects other lengths
// at compile time.
bool IsCode(uint32_t fourcc, const char (&s)[5]) {
  return fourcc == Fourcc(s[0], s[1], s[2], s[3]);
}

// Codes that deliver their planes as Y, U, V and are swapped into Y, V, U.
bool DeliversYuv(uint32_t fourcc) {
  if (IsCode(fourcc, "I420") || IsCode(fourcc, "IYUV") || IsCode(fourcc, "I422") || IsCode(fourcc, "I444") ||
      IsCode(fourcc, "IMC3") || IsCode(fourcc, "IMC4") || IsCode(fourcc, "YUV9")) {
    return true;
  }
  // An X code counts only when the table knows it, so an arbitrary code with that low byte causes
  // no swap.
  return (fourcc & 0xFF) == 'X' && LookupPixelFormatId(fourcc) != kNoFormat;
}

bool IsLegalRangeAlias(uint32_t fourcc) {
  return IsCode(fourcc, "UyVy") || IsCode(fourcc, "YuYv") || IsCode(fourcc, "argb") ||
         IsCode(fourcc, "R24C") || IsCode(fourcc, "R32C");
}

// Ids not listed count as one plane. A new planar id has to be added here, or
// DescribePictureFromFourcc would take over plane 0 alone and leave the others null.
int PlaneCountOf(uint32_t id) {
  switch (id) {
    case kNV12:
    case kNV21:
    case kNV24:
    case kP010:
    case kP016:
    case kP210:
    case kP216:
    case k010P:
    case k210P:
      return 2;
    default:
      break;
  }
  switch (id) {
    case kI444:
    case kW409:
    case kW410:
    case kW411:
    case kW412:
    case kW413:
    case kW414:
    case kW415:
    case kW416:
    case kI422:
    case kW209:
    case kW210:
    case kW211:
    case kW212:
    case kW213:
    case kW214:
    case kW215:
    case kW216:
    case kI420:
    case kW009:
    case kW010:
    case kW011:
    case kW012:
    case kW013:
    case kW014:
    case kW015:
    case kW016:
    case k410P:
    case k411P:
    case k211P:
    case kYUV9:
    case kR24P:
    case kR27P:
    case kR30P:
    case kR33P:
    case kR36P:
    case kR39P:
    case kR42P:
    case kR45P:
    case kR48P:
    case kPXY8:
    case kPXY9:
    case kPXY10:
    case kPXY11:
    case kPXY12:
    case kPXY13:
    case kPXY14:
    case kPXY15:
    case kPXY16:
      return 3;
    default:
      return 1;
  }
}

// Clearing the whole record keeps planes that a format does not use at null with stride 0.
void SetDefaults(ConvPicture* out, uint32_t width, uint32_t height) {
  std::memset(out, 0, sizeof(*out));
  out->width = width;
  out->height = height;
  for (int i = 0; i < 4; ++i) out->lumaPosition[i] = out->chromaPosition[i] = 0.5f;
  out->flags = kPictureProgressive | kPictureDescribed | kPictureFullRange;
}

}  // namespace

int DescribePictureFromFourcc(ConvPicture* out, const ConvFrameDesc* frame) {
  if (!out || !frame) return 2;
  SetDefaults(out, frame->width, frame->height);
  out->format = LookupPixelFormatId(frame->fourcc);
  // On an unknown code the record has already been reset and its planes are still null.
  if (out->format == kNoFormat) return 2;
  const int planes = PlaneCountOf(out->format);
  for (int i = 0; i < planes; ++i) {
    out->planes[i] = frame->planes[i];
    out->strides[i] = frame->strides[i];
  }
  if (planes == 3 && DeliversYuv(frame->fourcc)) {
    // Reading from frame rather than from out makes a temporary unnecessary: frame planes 0, 1, 2
    // end up in slots 0, 2, 1.
    out->planes[1] = frame->planes[2], out->strides[1] = frame->strides[2];
    out->planes[2] = frame->planes[1], out->strides[2] = frame->strides[1];
  }
  if (IsLegalRangeAlias(frame->fourcc)) out->flags &= ~(kPictureFullRange | kPictureReserved3);
  return 0;
}

int DescribePictureFromLayout(ConvPicture* out, uint8_t* base, const ConvFrameLayout* layout) {
  if (!out || !base || !layout) return 2;
  SetDefaults(out, layout->width, layout->height);
  for (uint32_t i = 0; i < layout->planeCount && i < 4; ++i) {
    out->strides[i] = layout->strides[i];
    out->planes[i] = base + layout->offsets[i];
  }
  out->format = LookupPixelFormatId(layout->fourcc);
  if (out->format == kNoFormat) return 2;
  if (IsLegalRangeAlias(layout->fourcc)) out->flags &= ~kPictureFullRange;
  if (DeliversYuv(layout->fourcc)) {
    uint8_t* plane = out->planes[1];
    out->planes[1] = out->planes[2], out->planes[2] = plane;
    const int32_t stride = out->strides[1];
    out->strides[1] = out->strides[2], out->strides[2] = stride;
  }
  return 0;
}

void NormalisePictureColour(ConvPicture* p) {
  struct Weights {
    float kr, kb;
  };
  static constexpr Weights kBt709{0.2126f, 0.0722f};
  switch (p->matrix) {
    case 1:
      p->kr = 0.2991f, p->kb = 0.1145f;
      break;
    case 2:
      p->kr = 0.2124f, p->kb = 0.0866f;
      break;
    // Custom weights: kr and kb stay as the caller set them.
    case 3:
      break;
    case 4:
      p->kr = 0.2627f, p->kb = 0.0593f;
      break;
    case 6:
      p->kr = 0.30f, p->kb = 0.11f;
      break;
    default:
      p->kr = kBt709.kr, p->kb = kBt709.kb;
      break;
  }
  // Codes without support collapse to 0, so 6 and 12 give the same transfer afterwards.
  if (p->transfer > 9 || p->transfer == 6) p->transfer = 0;
  static constexpr float kPrimaries[9][8] = {
      {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},       // BT.709
      {0.67f, 0.33f, 0.21f, 0.71f, 0.14f, 0.08f, 0.3101f, 0.3161f},       // BT.470 M
      {0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},       // BT.470 B, G
      {0.63f, 0.34f, 0.31f, 0.595f, 0.155f, 0.07f, 0.3127f, 0.3290f},     // SMPTE 170M
      {0, 0, 0, 0, 0, 0, 0, 0},                                           // custom
      {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f},  // BT.2020
      {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.314f, 0.351f},        // RP 431-2
      {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.3290f},      // EG 432-1
      {0.63f, 0.34f, 0.295f, 0.605f, 0.155f, 0.077f, 0.3127f, 0.3290f},   // EBU 3213-E
  };
  // Custom chromaticities stay untouched; row 4 of the table just keeps the row number equal to
  // the code. Codes above 8 use row 0, as 0 does.
  if (p->primaries == 4) return;
  const int row = p->primaries >= 1 && p->primaries <= 8 ? int(p->primaries) : 0;
  std::memcpy(p->chromaticities, kPrimaries[row], sizeof(p->chromaticities));
}

}  // namespace tvh::colour
