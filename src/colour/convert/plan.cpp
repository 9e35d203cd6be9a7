/*
 * Turns a source and a destination description into an ordered list of conversion stages.
 * PlanConversion first settles which operations are needed, then emits them through PlanWriter,
 * where descriptors[k] is the input of stage k and descriptors[k + 1] its output. Interleaved data
 * is usually unpacked into a planar layout picked by BuildPlanarIntermediate, worked on plane by
 * plane, and packed again at the end. After a stage changes depth or subsampling, the level range
 * and format id of its output are derived anew, because later decisions read the current
 * descriptor rather than the source.
 */
#include "colour/convert/plan.h"

#include <cmath>
#include <cstring>

namespace tvh::colour {

namespace {

// These five tables are indexed by depth minus 8: entry 0 is 8 bits, entry 2 is 10 bits, entry 8
// is 16 bits. Users must have checked or raised the depth to 8 .. 16 first.
constexpr uint32_t kYuvPlanar444[9] = {kI444, kW409, kW410, kW411, kW412, kW413, kW414, kW415, kW416};
constexpr uint32_t kYuvPlanar422[9] = {kI422, kW209, kW210, kW211, kW212, kW213, kW214, kW215, kW216};
constexpr uint32_t kYuvPlanar420[9] = {kI420, kW009, kW010, kW011, kW012, kW013, kW014, kW015, kW016};
constexpr uint32_t kRgbPlanar[9] = {kR24P, kR27P, kR30P, kR33P, kR36P, kR39P, kR42P, kR45P, kR48P};
constexpr uint32_t kXyzPlanar[9] = {kPXY8, kPXY9, kPXY10, kPXY11, kPXY12, kPXY13, kPXY14, kPXY15, kPXY16};

// Codes are compared as well as numbers, so two pictures with equal weights but different matrix
// codes count as different.
bool ColourDescriptionsDiffer(const ConvPicture& a, const ConvPicture& b) {
  return a.primaries != b.primaries ||
         std::memcmp(a.chromaticities, b.chromaticities, sizeof(a.chromaticities)) != 0 ||
         a.transfer != b.transfer || a.matrix != b.matrix || a.kr != b.kr || a.kb != b.kb;
}

bool IsChromaContent(uint32_t c) {
  return c == kCompU || c == kCompV || c == kCompUV || c == kCompVU;
}

// Position of a component within its model: (Y, U, V), (R, G, B), (X, Y, Z).
int ComponentPosition(uint32_t model, uint32_t c) {
  if (model == kModelYuv) return c == kCompY ? 0 : c == kCompU ? 1 : c == kCompV ? 2 : -1;
  if (model == kModelRgb) return c == kCompR ? 0 : c == kCompG ? 1 : c == kCompB ? 2 : -1;
  return c == kCompX ? 0 : c == kCompY ? 1 : c == kCompZ ? 2 : -1;
}

// Rows are selected by the numeric value of the model and there is no bounds check; MapComponent
// keeps out models above 2 and positions below 0.
uint32_t ComponentAt(uint32_t model, int position) {
  static constexpr uint32_t kCodes[3][3] = {
      {kCompY, kCompU, kCompV}, {kCompR, kCompG, kCompB}, {kCompX, kCompY, kCompZ}};
  return kCodes[model][position];
}

// A component code of model `from` mapped to the code in the same position of `to`.
uint32_t MapComponent(uint32_t c, uint32_t from, uint32_t to) {
  // For example kCompV has position 2 in YUV and becomes kCompB in RGB. A code without a position
  // in `from`, such as alpha, is returned unchanged.
  if (from == to || from > 2 || to > 2) return c;
  const int position = ComponentPosition(from, c);
  return position < 0 ? c : ComponentAt(to, position);
}

// The plane slot of a component in a planar layout.
int PlanarSlot(uint32_t model, uint32_t c) {
  // The slots follow the stored plane order Y, V, U / R, G, B / X, Y, Z, which is why V comes
  // before U. Y is the one code whose slot depends on the model. kContents in
  // BuildPlanarIntermediate must keep the same order.
  switch (c) {
    case kCompY:
      return model == kModelXyz ? 1 : 0;
    case kCompV:
    case kCompG:
      return 1;
    case kCompU:
    case kCompB:
    case kCompZ:
      return 2;
    case kCompR:
    case kCompX:
      return 0;
    default:
      return -1;
  }
}

// A negative route marks a free slot; -1 means that all four are taken, which callers test before
// writing.
int NextFree(const int32_t routes[4]) {
  for (int i = 0; i < 4; ++i) {
    if (routes[i] < 0) return i;
  }
  return -1;
}

bool PackedHolds(const FormatDesc& d, uint32_t plane, uint32_t c) {
  return d.planeContent[plane] == kCompPacked && c < 32 && (d.componentMask[plane] >> c & 1);
}

}  // namespace

// A negative slot means every plane in use. The range is computed from bits and planeContent, so
// callers must update those first. Full range at 10 bits gives 0 .. 1023; legal range has a
// different top for chroma than for luma. Planes without bits keep their old levels.
void SetDescriptorLevels(FormatDesc* d, bool fullRange, int slot) {
  const int first = slot < 0 ? 0 : slot;
  const int last = slot < 0 ? int(d->planeCount) - 1 : slot;
  for (int s = first; s <= last && s < 4; ++s) {
    const int b = d->bits[s];
    if (!b) continue;
    const uint32_t top = (1u << b) - 1;
    if (fullRange) {
      d->minLevel[s] = 0, d->maxLevel[s] = top;
      continue;
    }
    const bool chroma = IsChromaContent(d->planeContent[s]);
    d->minLevel[s] = ScaleLevelFrom8(16, b);
    d->maxLevel[s] = LegalTopLevel(chroma ? 15 : 20, b);
  }
}

// Gives the id that matches the descriptor's depth, subsampling and model, or kNoFormat.
// Half-finished plans pass through states without an id: raising 8 bits to 10 plane by plane
// leaves depths 10, 8, 8 after the first stage, which yields kNoFormat until the last plane has
// followed.
uint32_t IdentifyPlanarFormat(const FormatDesc& d) {
  const int b = d.bits[0];
  const bool fiveBit = b == 5;
  if (!fiveBit && (d.bits[1] != b || d.bits[2] != b)) return kNoFormat;
  if (d.subsampling[0].vertical != 1) return kNoFormat;
  // Unequal depths per component are accepted here alone, since 5-bit formats may carry 6 bits in
  // the other slots.
  if (fiveBit) {
    if (d.interleaved && FormatIs444(d)) {
      if (d.bits[1] == 5 && d.bits[2] == 5) return kR555;
      if (d.bits[1] == 6 && d.bits[2] == 5) return kR565;
      if (d.bits[1] == 6 && d.bits[2] == 6) return kCLJR;
    }
    return kNoFormat;
  }
  if (b < 8 || b > 16) return kNoFormat;
  if (b == 8) {
    if (FormatIs420(d)) return kI420;
    if (FormatIs411(d)) return d.interleaved ? kY41P : k411P;
    if (FormatIs410(d)) return d.interleaved ? kNoFormat : k410P;
    if (FormatIs211(d)) return d.interleaved ? kY211 : k211P;
  }
  if (d.interleaved) return kNoFormat;
  const int i = b - 8;
  if (FormatIs420(d)) return kYuvPlanar420[i];
  if (FormatIs422(d)) return kYuvPlanar422[i];
  if (FormatIs444(d)) {
    if (d.colourModel == kModelRgb) return kRgbPlanar[i];
    if (d.colourModel == kModelXyz) return kXyzPlanar[i];
    return kYuvPlanar444[i];
  }
  return kNoFormat;
}

// Describes the planar layout that keeps the input's subsampling and, from 8 bits up, its depth,
// while the colour model may change. Returns 3 and leaves `out` untouched when there is no such
// layout. Sizes are not filled in; callers merge the result with TakeLayout.
int BuildPlanarIntermediate(const ConversionTable& table, FormatDesc* out, const FormatDesc& in,
                            const FormatDesc& destination, uint32_t targetModel, bool force) {
  const int d = in.depthFollowsPeer ? destination.bits[0] : in.bits[0];
  if (in.subsampling[0].vertical != 1) return 3;
  const SlotFactors c1 = in.subsampling[1], c2 = in.subsampling[2];
  const bool sameChroma = c1.vertical == c2.vertical && c1.horizontal == c2.horizontal;
  const int lumaH = in.subsampling[0].horizontal;
  uint32_t id = kNoFormat;
  // Stays YUV unless chroma has full resolution, because RGB and XYZ layouts exist here just for
  // that case.
  uint32_t model = kModelYuv;
  const bool deep = d >= 8 && d <= 16;
  if (sameChroma && lumaH == 1 && c1.vertical == 1 && c1.horizontal == 1 && (d == 5 || d == 6 || deep)) {
    const int depth = d < 8 ? 8 : d;
    const int i = depth - 8;
    // Without force the source's own model is preferred. If the table lacks the preferred pair,
    // another model is used: a YUV source forced to RGB falls back to planar YUV, and the model
    // change is left to a later stage.
    const uint32_t m = force ? targetModel : in.colourModel;
    auto has = [&](uint32_t candidate) { return table.Available(in.formatId, candidate); };
    if (m == kModelRgb) {
      model = has(kRgbPlanar[i]) ? kModelRgb : in.colourModel != kModelYuv ? kModelXyz : kModelYuv;
    } else if (m == kModelXyz) {
      model = has(kXyzPlanar[i]) ? kModelXyz : in.colourModel != kModelYuv ? kModelRgb : kModelYuv;
    } else {
      model = has(kYuvPlanar444[i]) ? kModelYuv : in.colourModel == kModelRgb ? kModelRgb : kModelXyz;
    }
    id = model == kModelRgb ? kRgbPlanar[i] : model == kModelXyz ? kXyzPlanar[i] : kYuvPlanar444[i];
  } else if (sameChroma && lumaH == 1 && c1.vertical == 1 && c1.horizontal == 2 && deep) {
    id = kYuvPlanar422[d - 8];
  } else if (sameChroma && lumaH == 1 && c1.vertical == 2 && c1.horizontal == 2 && deep) {
    id = kYuvPlanar420[d - 8];
  } else if (sameChroma && lumaH == 1 && c1.vertical == 1 && c1.horizontal == 4) {
    id = k411P;
  } else if (sameChroma && lumaH == 1 && c1.vertical == 2 && c1.horizontal == 4) {
    id = k410P;
  } else if (sameChroma && lumaH == 2 && c1.vertical == 1 && c1.horizontal == 4) {
    id = k211P;
  } else {
    return 3;
  }
  // The 4:1:1, 4:1:0 and 2:1:1 layouts are 8 bits whatever the input depth; 5 and 6 bits are
  // widened to 8.
  const int depth = (id == k411P || id == k410P || id == k211P) ? 8 : (d < 8 ? 8 : d);
  FormatDesc r{};
  r.formatId = id;
  r.colourModel = model;
  r.interleaved = 0;
  r.planeCount = 3;
  r.pixelsPerGroup = 0;
  r.depthFollowsPeer = 0;
  static constexpr uint32_t kContents[3][3] = {
      {kCompY, kCompV, kCompU}, {kCompR, kCompG, kCompB}, {kCompX, kCompY, kCompZ}};
  for (int s = 0; s < 3; ++s) {
    r.planeContent[s] = kContents[model][s];
    r.bits[s] = uint8_t(depth);
    r.step[s] = {uint8_t(depth > 8 ? 2 : 1), 1};
    r.subsampling[s] = in.subsampling[s];
    r.maxLevel[s] = (1u << depth) - 1;
  }
  r.planeContent[3] = kCompNone;
  r.step[3] = {0, 1};
  *out = r;
  return 0;
}

// Fills the plane routes of a layout conversion: in[i] is the plane of `a` read as input i, out[i]
// the plane of `b` written as output i, and -1 an unused entry.
void MapStagePlanes(int32_t in[4], int32_t out[4], const FormatDesc& a, const FormatDesc& b) {
  for (int i = 0; i < 4; ++i) in[i] = out[i] = -1;
  // One interleaved layout to another is a single job from plane 0 to plane 0.
  if (a.interleaved > 1 || b.interleaved > 1 || (a.interleaved && b.interleaved)) {
    in[0] = 0, out[0] = 0;
    return;
  }
  if (!a.interleaved && !b.interleaved) {
    for (uint32_t p = 0; p < a.planeCount && p < 4; ++p) {
      const int slot = PlanarSlot(a.colourModel, a.planeContent[p]);
      if (slot >= 0) in[slot] = int32_t(p);
    }
    for (uint32_t q = 0; q < b.planeCount && q < 4; ++q) {
      const int slot = PlanarSlot(b.colourModel, b.planeContent[q]);
      if (slot >= 0) out[slot] = int32_t(q);
    }
    return;
  }
  if (!a.interleaved) {  // planar to interleaved
    for (uint32_t p = 0; p < a.planeCount && p < 4; ++p) {
      const uint32_t c = MapComponent(a.planeContent[p], a.colourModel, b.colourModel);
      for (uint32_t q = 0; q < b.planeCount && q < 4; ++q) {
        const uint32_t content = b.planeContent[q];
        // Inputs are ordered as the bytes lie in the shared chroma plane. With Y, V, U planes and
        // a UV plane 1 in the destination, in becomes {2, 1, -1, -1} and out[0] becomes 1; for VU
        // the inputs are {1, 2, -1, -1}. Luma gets no route in this case.
        if (c == kCompV && content == kCompUV) {
          in[1] = int32_t(p), out[0] = int32_t(q);
        } else if (c == kCompV && content == kCompVU) {
          in[0] = int32_t(p), out[0] = int32_t(q);
        } else if (c == kCompU && content == kCompUV) {
          in[0] = int32_t(p), out[0] = int32_t(q);
        } else if (c == kCompU && content == kCompVU) {
          in[1] = int32_t(p), out[0] = int32_t(q);
        } else if (PackedHolds(b, q, c)) {
          // Packed destinations take their inputs in plane order, so Y, V, U planes fill inputs 0,
          // 1 and 2.
          const int slot = NextFree(in);
          if (slot >= 0) in[slot] = int32_t(p);
          out[0] = int32_t(q);
        }
      }
    }
    return;
  }
  for (uint32_t q = 0; q < b.planeCount && q < 4; ++q) {  // interleaved to planar
    // The mapping runs towards the interleaved side's model, because its component mask is what
    // gets tested. When the source is packed YUV and the target planar RGB, plane R is thus
    // matched through Y.
    const uint32_t c = MapComponent(b.planeContent[q], b.colourModel, a.colourModel);
    for (uint32_t p = 0; p < a.planeCount && p < 4; ++p) {
      const uint32_t content = a.planeContent[p];
      if (c == kCompU && content == kCompUV) {
        in[0] = int32_t(p), out[0] = int32_t(q);
      } else if (c == kCompU && content == kCompVU) {
        // Outputs follow the byte order of the chroma plane: from UV, U is output 0 and V output
        // 1, so a Y, V, U target gets out {2, 1, -1, -1}.
        in[0] = int32_t(p), out[1] = int32_t(q);
      } else if (c == kCompV && content == kCompUV) {
        in[0] = int32_t(p), out[1] = int32_t(q);
      } else if (c == kCompV && content == kCompVU) {
        in[0] = int32_t(p), out[0] = int32_t(q);
      } else if (PackedHolds(a, p, c)) {
        in[0] = int32_t(p);
        const int slot = NextFree(out);
        if (slot >= 0) out[slot] = int32_t(q);
      }
    }
  }
}

namespace {

// Emission state: the plan being written and the descriptor of the current output.
class PlanWriter {
 public:
  // Keeps only the pointer, so the plan must outlive the writer, and expects stageCount to be 0
  // and descriptors[0] to hold the source.
  explicit PlanWriter(ConversionPlan* plan) : plan_(plan) {}

  // Before the first stage this is the source. A reference taken before Emit names the input of
  // the new stage afterwards, not its output, so loops fetch it again.
  FormatDesc& current() { return plan_->descriptors[plan_->stageCount]; }
  bool full() const { return overflow_; }

  // Appends a stage whose output starts as a copy of its input; returns its output.
  FormatDesc* Emit(uint32_t kind, int32_t plane) {
    // When the plan is full, callers get a scratch descriptor to write to, so nothing runs past
    // the arrays. PlanConversion can go on emitting and tests full() once at the end.
    if (plan_->stageCount >= uint32_t(kMaxPlanStages)) {
      overflow_ = true;
      return &scratch_;
    }
    const uint32_t k = plan_->stageCount++;
    plan_->kinds[k] = kind;
    plan_->descriptors[k + 1] = plan_->descriptors[k];
    for (int i = 0; i < 4; ++i) plan_->inputRoutes[k][i] = plan_->outputRoutes[k][i] = -1;
    plan_->inputRoutes[k][0] = plan_->outputRoutes[k][0] = plane;
    return &plan_->descriptors[k + 1];
  }
  // Valid only after a successful Emit, since the index is stageCount - 1.
  int32_t* inputRoutes() { return plan_->inputRoutes[plan_->stageCount - 1]; }
  int32_t* outputRoutes() { return plan_->outputRoutes[plan_->stageCount - 1]; }
  const FormatDesc& inputOfLast() { return plan_->descriptors[plan_->stageCount - 1]; }

 private:
  ConversionPlan* plan_;
  FormatDesc scratch_{};
  bool overflow_ = false;
};

// Sizes, subsampling and levels are left out on purpose: the first two stay as Emit copied them
// from the input, and the caller has to set the levels.
void TakeLayout(FormatDesc* out, const FormatDesc& from) {
  out->formatId = from.formatId;
  out->colourModel = from.colourModel;
  out->interleaved = from.interleaved;
  out->planeCount = from.planeCount;
  out->pixelsPerGroup = from.pixelsPerGroup;
  out->depthFollowsPeer = from.depthFollowsPeer;
  for (int s = 0; s < 4; ++s) {
    out->planeContent[s] = from.planeContent[s];
    out->componentMask[s] = from.componentMask[s];
    out->bits[s] = from.bits[s];
    out->step[s] = from.step[s];
    out->rowAlignMask[s] = from.rowAlignMask[s];
  }
}

// Size after j of the equal shrinking steps, rounded and cut to a multiple of 4. It is computed
// from the original size, so rounding does not add up: 1920 with f = 0.559 and j = 1 gives 1073,
// cut to 1072.
uint32_t DownscaleSize(double sourceSize, double f, int j) {
  return uint32_t(std::trunc(sourceSize * std::pow(f, j) + 0.5)) & ~3u;
}

}  // namespace

// Returns 0, or 3 for an unsupported conversion, in which case the plan may be partly written and
// must not be run. Matching descriptions without options give 0 and no stages.
int PlanConversion(const PlanRequest& q, ConversionPlan* plan) {
  const FormatDesc& S = *q.source;
  const FormatDesc& D = *q.destination;
  const ConvParams& params = *q.params;
  const ConversionTable& table = *q.table;
  const bool srcFull = SourceReadsFullRange(S, D, q.sourcePicture->flags & kPictureFullRange);
  const bool dstFull = q.destinationPicture->flags & kPictureFullRange;

  for (int k = 0; k < kMaxPlanStages; ++k) {
    plan->kinds[k] = KindEmpty;
    for (int i = 0; i < 4; ++i) plan->inputRoutes[k][i] = plan->outputRoutes[k][i] = -1;
  }
  plan->stageCount = 0;
  plan->descriptors[0] = S;

  // Decisions.
  bool colour = ColourDescriptionsDiffer(*q.sourcePicture, *q.destinationPicture) &&
                !(S.colourModel == kModelXyz && D.colourModel == kModelXyz);
  // From here on the flags are requests; a set flag such as chroma may still produce no stage if
  // no plane turns out to need one.
  const bool mode = params.plannerMode != 0;
  const bool brightness = params.brightness != 0;
  const bool detail = params.detail != 0;
  bool overlay = params.overlays != nullptr;
  const bool square = params.squareChroma != 0;
  const bool fieldSwap = params.flags & kParamFieldSwap;
  bool levels = LevelsOrDepthDiffer(S, D);
  const bool scale = S.width[0] != D.width[0] || S.height[0] != D.height[0];
  const bool chroma = SubsamplingDiffers(S, D) || ((colour || brightness || detail) && !FormatIs444(S)) ||
                      (square && !FormatHasSquareFactors(S));
  bool unpack = S.interleaved != 0;
  // If at most the size differs and the destination is interleaved too, unpacking is worth it just
  // for scaling.
  if (!mode && !overlay && !levels && !chroma && !colour && !brightness && !detail && !square &&
      D.interleaved) {
    unpack = scale;
  }
  bool pack = D.interleaved && (!S.interleaved || unpack);
  bool modelChange = false;
  bool direct = false;
  if (!S.interleaved) {
    modelChange = !D.interleaved && S.colourModel != D.colourModel;
  } else {
    direct = !overlay && !scale && !levels && !chroma && !colour && !brightness && !detail && !mode &&
             D.interleaved && (S.formatId != D.formatId || square);
  }
  // A change of model is handled by convert stages, so no matrix stage is emitted beside them.
  if (S.colourModel != D.colourModel) colour = false;
  const bool others =
      modelChange || colour || chroma || scale || mode || brightness || detail || overlay || fieldSwap;
  // Unpacking followed directly by packing is folded into one convert stage if the table has the
  // pair. A set levels flag does not prevent this as long as LevelRangeDiffers is false.
  if (unpack && pack && !direct && !others && table.Available(S.formatId, D.formatId)) {
    if (!levels || !LevelRangeDiffers(S, D)) {
      unpack = pack = levels = false;
      direct = true;
    }
  }
  bool copy = false;
  if (direct && !unpack && !pack && !levels && !modelChange && !colour && !chroma && !scale && !mode &&
      !brightness && !detail && !overlay) {
    // A lone direct conversion is checked against the table: a missing pair goes through a planar
    // layout instead, and a pair marked as a copy becomes plane copies.
    const ConversionRecord& record = table.Pair(S.formatId, D.formatId);
    if (!record.available) {
      direct = false;
      unpack = pack = true;
    } else if (record.isCopy) {
      direct = false;
      copy = true;
    }
  }

  // Emission.
  PlanWriter writer(plan);
  // Brightness, detail and overlays work on planar YUV, so unpacking aims for YUV even when the
  // destination is RGB.
  const bool toYuv = brightness || detail || overlay;
  const bool force = S.colourModel != D.colourModel || toYuv;
  // Marks planes whose vertical chroma resampling already takes care of the field treatment, so
  // that no separate field filter is added for them.
  bool fieldHandled[4] = {};
  // The range the data has at this point of the plan: the source's, until a depth stage moves it
  // to the destination's. A later model change needs it for its output levels.
  bool levelFull = srcFull;

  if (unpack) {
    FormatDesc planar;
    const int r = BuildPlanarIntermediate(table, &planar, writer.current(), D,
                                          toYuv ? kModelYuv : D.colourModel, force);
    if (r) return r;
    FormatDesc* out = writer.Emit(KindConvert, -1);
    TakeLayout(out, planar);
    // Has to follow TakeLayout, which supplies the depth and plane contents the levels are
    // computed from.
    SetDescriptorLevels(out, srcFull, -1);
    MapStagePlanes(writer.inputRoutes(), writer.outputRoutes(), writer.inputOfLast(), *out);
  }
  if (overlay && !writer.current().interleaved) {
    if (writer.current().colourModel != kModelYuv) return 3;
    // Overlay regions are in source coordinates, so these stages come before any scaling.
    for (int p = 0; p < 3; ++p) writer.Emit(KindOverlay, p);
    overlay = false;
  }
  if (levels) {  // raising the depth
    for (int c = 0; c < 4; ++c) {
      const FormatDesc& cur = writer.current();
      if (c >= int(cur.planeCount) || cur.interleaved || !cur.bits[c]) continue;
      if (!(D.bits[c] > S.bits[c] && S.bits[c] >= 8 && D.bits[c] >= 8)) continue;
      if (S.planeContent[c] == kCompA || D.planeContent[c] == kCompA) continue;
      FormatDesc* out = writer.Emit(KindDepthUp, c);
      out->bits[c] = D.bits[c];
      const int bits = D.interleaved ? D.bits[0] : D.bits[c];
      out->step[c] = {uint8_t(bits < 9 ? 1 : 2), 1};
      SetDescriptorLevels(out, dstFull, c);
      out->formatId = IdentifyPlanarFormat(*out);
      // This does not end the loop, which goes on with the other planes; it switches off the level
      // mapping further down, since the output already has the destination's range.
      levels = false;
      levelFull = dstFull;
    }
  }
  if (chroma) {  // up-sampling
    // The matrix needs chroma at full resolution. For 4:2:0 to 4:2:0 with different colour, both
    // chroma planes go from factor 2 to 1 in each direction, through the matrix, and back to 2 in
    // the down-sampling block.
    const bool toFull = (colour && !FormatIs444(S)) || (square && !FormatHasSquareFactors(writer.current()));
    for (int vertical = 1; vertical >= 0; --vertical) {
      for (int c = 0; c < 4; ++c) {
        const FormatDesc& cur = writer.current();
        if (c >= int(cur.planeCount)) continue;
        const SlotFactors f = cur.subsampling[c];
        const int have = vertical ? f.vertical : f.horizontal;
        const SlotFactors df = D.subsampling[c];
        const int want = toFull ? 1 : (vertical ? df.vertical : df.horizontal);
        // A factor of 0 marks a slot without data and is skipped.
        if (!(want < have && want && have)) continue;
        FormatDesc* out = writer.Emit(vertical ? KindChromaUpV : KindChromaUpH, c);
        (vertical ? out->subsampling[c].vertical : out->subsampling[c].horizontal) = uint8_t(want);
        out->formatId = IdentifyPlanarFormat(*out);
        if (mode && vertical) fieldHandled[c] = true;
      }
    }
  }
  if (colour) {
    writer.Emit(KindMatrix, 0);
    // Each matrix output depends on all three components, so the stage takes three planes at once
    // instead of one.
    for (int i = 0; i < 3; ++i) writer.inputRoutes()[i] = writer.outputRoutes()[i] = i;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const bool wanted = pass == 0 ? brightness : detail;
    if (!wanted) continue;
    const FormatDesc& cur = writer.current();
    if (cur.colourModel != kModelYuv || cur.interleaved) return 3;
    for (uint32_t p = 0; p < cur.planeCount; ++p) {
      // Chroma planes are left alone: both operations apply to luma.
      if (writer.current().planeContent[p] == kCompY)
        writer.Emit(pass == 0 ? KindBrightness : KindDetail, int32_t(p));
    }
  }
  // Catches an earlier fallback to another model. If the final convert stage has a table entry
  // from the current format, it makes the change itself and no extra stage is needed.
  if (writer.current().colourModel != D.colourModel &&
      !((pack || direct) && table.Available(writer.current().formatId, D.formatId))) {
    modelChange = true;
  }
  if (modelChange) {
    FormatDesc planar;
    const int r = BuildPlanarIntermediate(table, &planar, writer.current(), D, D.colourModel, force);
    if (r) return r;
    FormatDesc* out = writer.Emit(KindConvert, -1);
    TakeLayout(out, planar);
    SetDescriptorLevels(out, levelFull, -1);
    MapStagePlanes(writer.inputRoutes(), writer.outputRoutes(), writer.inputOfLast(), *out);
  }
  if (overlay) {
    const FormatDesc& cur = writer.current();
    if (cur.colourModel != kModelYuv || cur.interleaved) return 3;
    for (int p = 0; p < 3; ++p) writer.Emit(KindOverlay, p);
  }
  if (chroma) {  // down-sampling
    for (int vertical = 1; vertical >= 0; --vertical) {
      for (int c = 0; c < 4; ++c) {
        const FormatDesc& cur = writer.current();
        if (c >= int(cur.planeCount)) continue;
        const int have = vertical ? cur.subsampling[c].vertical : cur.subsampling[c].horizontal;
        const int want = vertical ? D.subsampling[c].vertical : D.subsampling[c].horizontal;
        // The mirror of the up-sampling test: only planes still finer than the destination are
        // reduced.
        if (!(want > have && want && have)) continue;
        FormatDesc* out = writer.Emit(vertical ? KindChromaDownV : KindChromaDownH, c);
        (vertical ? out->subsampling[c].vertical : out->subsampling[c].horizontal) = uint8_t(want);
        out->formatId = IdentifyPlanarFormat(*out);
        if (mode && vertical) fieldHandled[c] = true;
      }
    }
  }
  if (fieldSwap) {
    const uint32_t planes = writer.current().planeCount;
    for (uint32_t p = 0; p < planes; ++p) writer.Emit(KindFieldSwap, int32_t(p));
  }
  if (mode) {
    const uint32_t planes = writer.current().planeCount;
    for (uint32_t p = 0; p < planes && p < 4; ++p) {
      if (!fieldHandled[p]) writer.Emit(KindFieldFilter, int32_t(p));
    }
  }
  if (scale) {
    // Shrinking height goes first, leaving fewer rows for the horizontal pass; growing height goes
    // last for the same reason.
    const bool verticalFirst = S.height[0] > D.height[0];
    for (int pass = 0; pass < 2; ++pass) {
      const bool vertical = (pass == 0) == verticalFirst;
      const double from = vertical ? S.height[0] : S.width[0];
      const double to = vertical ? D.height[0] : D.width[0];
      if (from == to) continue;
      const double r = to / from;
      int steps = 1;
      double f = r;
      if (r < 1) {
        // The divisor is ln 2, so n is the number of steps in which no step shrinks below half.
        // From 1920 to 600 the ratio is 0.3125 and n is 2; downscaleSteps 0 keeps both steps,
        // while 10 always reduces them to one.
        const int n = int(std::ceil(std::log(1 / r) / 0.6931471805599453));
        steps = n + int(std::trunc(double(params.downscaleSteps) * (1 - n) / 10 - 0.5));
        if (steps < 1) steps = 1;
        f = std::pow(r, 1.0 / steps);
      }
      const uint32_t planes = writer.current().planeCount;
      for (uint32_t p = 0; p < planes && p < 4; ++p) {
        for (int j = 1; j <= steps; ++j) {
          FormatDesc* out = writer.Emit(vertical ? KindScaleV : KindScaleH, int32_t(p));
          uint32_t size = uint32_t(to);
          if (j < steps) {
            // A size masked to 0 or below the target stops at the target size.
            size = DownscaleSize(from, f, j);
            if (size < uint32_t(to)) size = uint32_t(to);
          }
          (vertical ? out->height[p] : out->width[p]) = size;
        }
      }
    }
  }
  if (levels) {  // mapping levels, lowering the depth where needed
    for (int c = 0; c < 4; ++c) {
      const FormatDesc& cur = writer.current();
      if (c >= int(cur.planeCount) || cur.interleaved || !cur.bits[c] || !D.bits[c]) continue;
      // Lowering the depth comes after resampling and scaling, so those stages still work at the
      // higher depth.
      const bool lower = D.bits[c] >= 8 && S.bits[c] && D.bits[c] < S.bits[c] && !S.depthFollowsPeer;
      const bool range = (cur.maxLevel[c] && D.maxLevel[c] && cur.maxLevel[c] != D.maxLevel[c]) ||
                         cur.minLevel[c] != D.minLevel[c];
      if (!lower && !range) continue;
      FormatDesc* out = writer.Emit(KindLevels, c);
      // Planar data stops at 8 bits; for a 5-bit destination the packing stage makes the last
      // reduction.
      out->bits[c] = D.bits[c] < 8 ? 8 : D.bits[c];
      out->step[c] = {uint8_t(D.bits[c] < 9 ? 1 : 2), 1};
      SetDescriptorLevels(out, dstFull, c);
      out->formatId = IdentifyPlanarFormat(*out);
    }
  }
  if (pack) {
    const FormatDesc input = writer.current();
    FormatDesc* out = writer.Emit(KindConvert, -1);
    *out = D;
    // Assigning D replaced the sizes too, so the ones reached by the earlier stages are put back.
    for (int s = 0; s < 4; ++s) out->width[s] = input.width[s], out->height[s] = input.height[s];
    MapStagePlanes(writer.inputRoutes(), writer.outputRoutes(), input, *out);
  }
  if (direct) {
    const FormatDesc input = writer.current();
    FormatDesc* out = writer.Emit(KindConvert, -1);
    TakeLayout(out, D);
    // TakeLayout does not carry levels, so the destination's are set here.
    for (int s = 0; s < 4; ++s) out->minLevel[s] = D.minLevel[s], out->maxLevel[s] = D.maxLevel[s];
    MapStagePlanes(writer.inputRoutes(), writer.outputRoutes(), input, *out);
  }
  if (copy) {
    for (uint32_t p = 0; p < S.planeCount; ++p) writer.Emit(KindPlaneCopy, int32_t(p));
  }
  // Overflow is reported as unsupported, because stages past the limit were dropped.
  if (writer.full()) return 3;
  return 0;
}

}  // namespace tvh::colour
