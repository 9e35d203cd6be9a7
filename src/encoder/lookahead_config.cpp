/*
 * Translates the sequence state into the flat settings record that the source queue and look-ahead
 * work from. One pass resets the record, copies or derives each value, and keeps no state between
 * calls. The three depths build on one another, so their order matters: decision, then encoding,
 * then buffering.
 */
#include "encoder/lookahead_config.h"

#include <algorithm>
#include <cstring>

#include "encoder/session_rate_control.h"

namespace tvh {
namespace {

// The depths follow the buffering times, in pictures, up to what is of use: the rate control reads at
// most kRatedLookaheadSpan analysed pictures ahead, and the host may run as far again ahead of those. A
// buffering time at a high frame rate would otherwise make the source queue hold a picture store for
// each of thousands of pictures (3 s at 100,000 frames a second).
constexpr int32_t kMaxEncodingDepth = kRatedLookaheadSpan;
constexpr int32_t kMaxBufferingDepth = 2 * kRatedLookaheadSpan;

// The product is taken in 64 bits because seconds times time scale can overflow 32. The division
// rounds down: 3 s at 30000/1001 gives 89 pictures. A negative time gives 0.
int32_t PicturesIn(int32_t seconds, int32_t timeScale, int32_t tick, int32_t limit) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{seconds} * timeScale / tick, 0, limit));
}

}  // namespace

void ConfigureLookahead(const CAVCState& state, const uint16_t* costTable, uint32_t parallelPictures,
                        LookaheadSettings* out) {
  const WorkingSettings& s = state.settings();
  const SpsRecord& sps = state.sps();
  const MacroblockGeometry& mb = state.mbGeometry();
  LookaheadSettings& la = *out;
  // Clears whatever the caller had in the record, so fields set only under a condition below fall
  // back to their defaults.
  la = LookaheadSettings{};

  const int32_t field = s.InterlaceMode == 1 ? 1 : 0;
  la.analysisKind = 0;
  la.fieldCoding = field;
  la.bitDepthLuma = s.BitDepthLuma;
  la.bitDepthChroma = s.BitDepthChroma;
  la.chromaFormat = s.ChromaFormat;
  la.layerCount = 1;

  LookaheadLayer& layer = la.layer;
  layer.kind = s.rc.RCMode == 4 ? 3 : 2;
  layer.recordCount = 1;
  layer.luma = state.lumaGeometry();
  layer.chroma = state.chromaGeometry();
  layer.searchPattern = s.motion.SearchPattern;
  layer.searchMode = s.motion.SearchMode;
  layer.blockWidth = 16;
  layer.blockHeight = 16;

  la.maxIntraPeriod = s.MaxIntraPeriod;
  la.minIntraPeriod = s.MinIntraPeriod;
  la.gopGrid = s.gopGrid;
  la.idrPeriod = s.IDRPeriod;
  la.sceneDetection = s.EnableSCD;
  // At most one of the two is nonzero: a pyramid setting turns the plain reference-B flag off.
  if (s.BFramesReference != 0) {
    la.referenceB = s.PyramidCoding == 0 ? 1 : 0;
    la.pyramid = s.PyramidCoding;
  }
  la.bFrames = s.BFramesCount;
  la.adaptiveB = s.AdaptiveB;
  la.leadingB = s.leadingBFrames;
  const int32_t refs = s.motion.NumRefFrames;
  // -1 means no limit of its own, and a larger request is cut to the reference count: with 4
  // references, 1 gives 2 and 5 gives 4.
  auto limit = [refs](int32_t minus1) { return (minus1 == -1 || minus1 + 1 > refs) ? refs : minus1 + 1; };
  la.numRefFrames = refs;
  la.list0Limit = limit(s.motion.maxL0ActiveMinus1);
  la.list1Limit = limit(s.motion.maxL1ActiveMinus1);
  la.endOfSequenceMarking = s.WriteEOS == 2 ? 1 : 0;
  la.interlaceMode = s.InterlaceMode;
  la.topFieldFirst = s.TopFieldFirst;

  const int32_t tick = s.video.NumUnitsInTick != 0 ? s.video.NumUnitsInTick : 1;
  // A run of B pictures is decided together with the anchor after it: 2 B pictures give 3, and
  // scene detection set to 1 makes the depth 4.
  const int32_t d = s.BFramesCount != 0 ? s.BFramesCount + 1 : (s.DetachThreads != 0 ? 1 : 0);
  la.decisionDepth = s.EnableSCD + d;
  // The decision depth is applied after the cap, so a short or zero buffering time still leaves
  // enough pictures to decide types.
  la.encodingDepth =
      std::max(PicturesIn(s.EncodingBuffering, s.video.TimeScale, tick, kMaxEncodingDepth), la.decisionDepth);
  la.bufferingDepth =
      std::max(PicturesIn(s.Buffering, s.video.TimeScale, tick, kMaxBufferingDepth), la.encodingDepth);
  la.numThreads = s.NumThreads;
  la.parallelPictures = static_cast<int32_t>(parallelPictures);
  la.attachedMode = s.DetachThreads == 0 ? 1 : 0;
  la.weightedAnalysis = (s.motion.WeightedPred != 0 ? 1u : 0u) + (s.motion.WeightedBiPred != 0 ? 2u : 0u);
  la.pulldownMode = s.pulldownMode;
  la.picNumOffset = s.PicNumOffset;
  la.outputDelayLimit = (s.VideoType == 8 || s.VideoType == 9) ? 4 : 0x7fffffff;
  la.pixelRangeConversion = s.PixelRangeConversion;
  for (auto& colours : la.colourDescription) {
    // Without a colour description in the SPS, all three codes are 2, which H.264 defines as
    // unspecified.
    const bool described = sps.vui.colour_description_present_flag != 0;
    colours[0] = described ? static_cast<int32_t>(sps.vui.colour_primaries) : 2;
    colours[1] = described ? static_cast<int32_t>(sps.vui.transfer_characteristics) : 2;
    colours[2] = described ? static_cast<int32_t>(sps.vui.matrix_coefficients) : 2;
  }
  la.deinterlaceMode = s.DeinterlaceSource;
  if (costTable != nullptr) std::memcpy(la.costTable, costTable, sizeof(la.costTable));
  la.mbColumns = mb.widthMbs;
  // Field coding halves the rows and doubles the pitch, so a step down skips the other field's
  // line: 68 rows become 34. The layer's geometry above stays that of the frame.
  la.mbRows = mb.heightMbs >> field;
  la.mbCount = mb.mbCount >> field;
  la.lumaPitch = state.lumaGeometry().pitch << field;
  la.maskingStrengths[0] = s.rc.MaskingStrengthLuma;
  la.maskingStrengths[1] = s.rc.MaskingStrengthContr;
  la.maskingStrengths[2] = s.rc.MaskingStrengthCplx;
  la.rcMode = s.rc.RCMode;
  la.filmGrainStrength = s.decision.FGOStrength;
}

}  // namespace tvh
