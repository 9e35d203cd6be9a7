// The picture driver: one frame or field of mode 3 coded again from its imported macroblock records.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "reencode/bitstream/header_writers.h"
#include "reencode/deblock/deblock.h"
#include "reencode/macroblock/slice_loop.h"
#include "reencode/picture/picture_pool.h"
#include "reencode/picture/reencode_context.h"

namespace tvh::reencode {

namespace {

// Appends one framed unit to the output buffer; a unit that does not fit marks the picture as failed
// instead of being left out.
void AppendFramed(ReencodeContext* c, uint8_t header, const uint8_t* rbsp, uint32_t length) {
  const size_t written = FrameNalUnit(header, rbsp, length, c->output.data + c->output.fill,
                                      c->output.capacity - c->output.fill);
  if (written == 0) c->outputOverflow = 1;
  c->output.fill += static_cast<uint32_t>(written);
}

// Frames the RBSP that `body` writes into the scratch buffer as one NAL unit of the output buffer.
template <typename Body>
void WriteUnit(ReencodeContext* c, uint8_t header, Body body) {
  BitWriterInit(c->writer, c->scratch.data, c->scratch.capacity);
  body(c->writer);
  const uint32_t length = WriteTrailingBits(c->writer);
  AppendFramed(c, header, c->scratch.data, length);
}

void AppendBytes(ReencodeContext* c, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) {
    if (c->output.fill < c->output.capacity) c->output.data[c->output.fill++] = b;
  }
}

// The HRD parameters that the stream coded again writes for the NAL (`vcl` 0) or VCL set of the input's
// `sps` where the session's buffer model keeps that set: the one schedule that the model keeps, its rate,
// buffer size and cbr_flag, with a delay field long enough for the model's delays. The buffering periods
// and picture timing come from the model, so the set they describe is the model's.
HrdRecord WrittenHrd(const ReencodeContext* c, const SpsRecord& sps, int vcl) {
  const HrdRecord& hrd = vcl ? sps.vclHrd : sps.nalHrd;
  HrdRecord written = hrd;
  const ModelledSchedule& model = c->modelledSchedule[vcl];
  written.cpbCount = 1;
  written.bitRateScale = model.bitRateScale;
  written.cpbSizeScale = model.cpbSizeScale;
  written.bitRateValue[0] = model.bitRateValue;
  written.cpbSizeValue[0] = model.cpbSizeValue;
  written.cbrFlag[0] = model.cbr;
  written.initialCpbRemovalDelayLength =
      std::max(hrd.initialCpbRemovalDelayLength, model.initialCpbRemovalDelayLength);
  return written;
}

// Whether the stream coded again signals the NAL (`vcl` 0) or VCL set of `sps`: where the input does and
// the session's model keeps it. A set that no model keeps is left out, as a session without a buffer model
// (`hrd_maintain` 0, constant QP) signals none: no delays of the stream's would describe it.
bool SignalsSet(const ReencodeContext* c, const SpsRecord& sps, int vcl) {
  const bool present = vcl ? sps.vclHrdParametersPresentFlag : sps.nalHrdParametersPresentFlag;
  const HrdRecord& hrd = vcl ? sps.vclHrd : sps.nalHrd;
  return sps.vuiParametersPresentFlag && present && hrd.cpbCount > 0 && c->modelledSchedule[vcl].present;
}

// Leaves out of `sps` the sets that the stream coded again does not signal; with every picture, so that
// their picture timing has the layout of the sequence header written.
void KeepModelledSets(const ReencodeContext* c, SpsRecord* sps) {
  if (!sps->vuiParametersPresentFlag) return;
  const bool keep[2] = {SignalsSet(c, *sps, 0), SignalsSet(c, *sps, 1)};
  sps->nalHrdParametersPresentFlag = keep[0] ? sps->nalHrdParametersPresentFlag : 0;
  sps->vclHrdParametersPresentFlag = keep[1] ? sps->vclHrdParametersPresentFlag : 0;
}

// Rewrites the HRD parameters of a sequence header as the stream writes them; the input's rate is kept as
// the source rate. Both sets carry the same length words (E.2.2): the SEI messages have one layout for both.
void RewriteHrds(ReencodeContext* c, SpsRecord* sps) {
  if (!sps->vuiParametersPresentFlag) return;
  const bool present[2] = {sps->nalHrdParametersPresentFlag != 0, sps->vclHrdParametersPresentFlag != 0};
  HrdRecord* const sets[2] = {&sps->nalHrd, &sps->vclHrd};
  for (int vcl = 0; vcl < 2; ++vcl) {
    HrdRecord& hrd = *sets[vcl];
    if (!present[vcl] || hrd.cpbCount == 0) continue;
    const int shift = 6 + hrd.bitRateScale;
    const uint64_t source = static_cast<uint64_t>(hrd.bitRateValue[hrd.cpbCount - 1]) << shift;
    c->sourceHrdBitRate = static_cast<uint32_t>(std::min<uint64_t>(source, UINT32_MAX));
    RateControlSeedRatio(c->rateControl, source);
    if (SignalsSet(c, *sps, vcl)) hrd = WrittenHrd(c, *sps, vcl);
  }
  KeepModelledSets(c, sps);
  if (sps->nalHrdParametersPresentFlag && sps->vclHrdParametersPresentFlag) {
    sps->nalHrd.initialCpbRemovalDelayLength = sps->vclHrd.initialCpbRemovalDelayLength =
        std::max(sps->nalHrd.initialCpbRemovalDelayLength, sps->vclHrd.initialCpbRemovalDelayLength);
  }
}

SignalledBuffer SignalledBufferOf(bool present, const HrdRecord& hrd) {
  if (!present || hrd.cpbCount == 0) return {};
  return {uint64_t{hrd.bitRateValue[0]} << (6 + hrd.bitRateScale),
          uint64_t{hrd.cpbSizeValue[0]} << (4 + hrd.cpbSizeScale), hrd.cbrFlag[0]};
}

DecodedPicture* GetPictureBuffer(ReencodeContext* c, const PictureHalf& h) {
  DecodedPicturePool* pool = c->pool;
  const bool reference = h.nalRefIdc != 0;
  DecodedPicture* p;
  if (h.structure == 0) {
    p = AcquirePictureEntry(pool);
    p->poc = std::min(h.topFieldOrderCnt, h.bottomFieldOrderCnt);
    p->viewPoc[0] = p->poc;
    p->viewPoc[1] = h.topFieldOrderCnt;
    p->viewPoc[2] = h.bottomFieldOrderCnt;
    p->frameNum = static_cast<int32_t>(h.frameNum);
    p->parity = 3;
    p->flags = reference ? 1 : 0;
    return p;
  }
  const int32_t count = h.structure == 1 ? h.topFieldOrderCnt : h.bottomFieldOrderCnt;
  p = FindPictureEntry(pool, h.structure, static_cast<int32_t>(h.frameNum));
  if (p) {
    p->flags = reference ? 1 : 0;
  } else {
    p = AcquirePictureEntry(pool);
    p->poc = count;
    p->viewPoc[0] = p->viewPoc[1] = p->viewPoc[2] = count;
    p->flags = 1;
  }
  p->poc = std::min(p->poc, count);
  p->viewPoc[h.structure] = count;
  p->viewPoc[0] = p->poc;
  p->frameNum = static_cast<int32_t>(h.frameNum);
  p->parity = static_cast<uint8_t>(p->parity | h.structure);
  return p;
}

ComponentRecord SetB(const ComponentRecord& c) {
  ComponentRecord b = c;
  b.samples = c.samplesB;
  return b;
}

void ExtendRows(const ComponentRecord& c, int side) {
  auto* base = reinterpret_cast<uint8_t*>(c.samples);
  const size_t width = static_cast<size_t>(c.lastColumn + 1 + 2 * side) * sizeof(uint16_t);
  const uint16_t* first = reinterpret_cast<const uint16_t*>(base) - side;
  const uint16_t* last =
      reinterpret_cast<const uint16_t*>(base + static_cast<ptrdiff_t>(c.lastRow) * c.strideBytes) - side;
  for (int r = 1; r <= c.marginRows; ++r) {
    std::memcpy(
        reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(first)) - static_cast<ptrdiff_t>(r) * c.strideBytes,
        first, width);
    std::memcpy(
        reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(last)) + static_cast<ptrdiff_t>(r) * c.strideBytes,
        last, width);
  }
}

void ExtendEdges(ReencodeContext* c, DecodedPicture* p) {
  const PlaneRecord& frame = p->views[0];
  const int chromaSide = c->pool->fourcc == kFourCcI444 ? 16 : 8;
  for (int comp = 1; comp <= 2; ++comp) {
    for (const ComponentRecord& set : {frame.component[comp], SetB(frame.component[comp])}) {
      PadChromaEdges(set, c->pool->fourcc);
      ExtendRows(set, chromaSide);
    }
  }
  for (const ComponentRecord& set : {frame.component[0], SetB(frame.component[0])}) {
    PadLumaEdges(set);
    ExtendRows(set, 20);
  }
}

// The pool's in-use bits follow the reference marking.
void SyncPoolFlags(ReencodeContext* c, DecodedPicture* current, bool firstFieldPending) {
  bool held[kMaxPoolPictures] = {};
  for (const ReferenceEntry& e : c->store->entries) {
    if (e.structure && e.poolIndex < kMaxPoolPictures) held[e.poolIndex] = true;
  }
  for (int i = 0; i < c->pool->count; ++i) {
    DecodedPicture& p = c->pool->pictures[i];
    p.flags = static_cast<uint8_t>(held[i] || (firstFieldPending && &p == current) ? 1 : 0);
  }
}

// Set B of a finished reference frame, cropped, into the picture's packed copy for the caller's preview.
void PackPreview(const ReencodeContext* c, const SpsRecord& sps, const DecodedPicture* p) {
  const PlaneRecord& frame = p->views[0];
  const bool deep = sps.bitDepthLuma > 8;
  const uint32_t width = 16u * sps.widthMbs - std::min<uint32_t>(sps.cropRight, 16u * sps.widthMbs);
  const uint32_t height =
      16u * sps.frameHeightMbs - std::min<uint32_t>(sps.cropBottom, 16u * sps.frameHeightMbs);
  const bool i444 = c->pool->fourcc == kFourCcI444, i420 = c->pool->fourcc == kFourCcI420;
  uint8_t* out = static_cast<uint8_t*>(p->packed);
  for (int comp = 0; comp < 3; ++comp) {
    const uint32_t w = comp == 0 || i444 ? width : width / 2;
    const uint32_t h = comp == 0 || !i420 ? height : height / 2;
    const ComponentRecord& component = frame.component[comp];
    for (uint32_t y = 0; y < h; ++y) {
      const uint16_t* row =
          reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(component.samplesB) +
                                            static_cast<ptrdiff_t>(y) * component.strideBytes);
      if (deep) {
        std::memcpy(out, row, w * sizeof(uint16_t));
        out += w * sizeof(uint16_t);
      } else {
        for (uint32_t x = 0; x < w; ++x) *out++ = static_cast<uint8_t>(row[x]);
      }
    }
  }
}

// Set B of a finished frame, cropped, to the observer that the context was created with.
void ShowObserver(const ReencodeContext* c, const SpsRecord& sps, const DecodedPicture* p, uint8_t idr,
                  uint32_t displayNumber) {
  if (c->observer == nullptr) return;
  ReconstructedPicture picture;
  picture.displayNumber = static_cast<int32_t>(displayNumber);
  picture.idr = idr;
  picture.chromaFormatIdc = sps.chromaFormatIdc;
  picture.bitDepthLuma = sps.bitDepthLuma;
  picture.bitDepthChroma = sps.bitDepthChroma;
  const uint32_t width = 16u * sps.widthMbs, height = 16u * sps.frameHeightMbs;
  const uint32_t left = std::min<uint32_t>(sps.cropLeft, width),
                 top = std::min<uint32_t>(sps.cropTop, height);
  const uint32_t shownWidth = width - std::min<uint32_t>(left + sps.cropRight, width);
  const uint32_t shownHeight = height - std::min<uint32_t>(top + sps.cropBottom, height);
  const bool i444 = c->pool->fourcc == kFourCcI444, i420 = c->pool->fourcc == kFourCcI420;
  for (int comp = 0; comp < 3; ++comp) {
    const uint32_t sx = comp == 0 || i444 ? 1 : 2, sy = comp == 0 || !i420 ? 1 : 2;
    const ComponentRecord& component = p->views[0].component[comp];
    picture.width[comp] = shownWidth / sx;
    picture.height[comp] = shownHeight / sy;
    picture.strideBytes[comp] = static_cast<uint32_t>(component.strideBytes);
    picture.samples[comp] = reinterpret_cast<const uint16_t*>(
        reinterpret_cast<const uint8_t*>(component.samplesB) +
        static_cast<ptrdiff_t>(top / sy) * component.strideBytes + (left / sx) * sizeof(uint16_t));
  }
  c->observer(c->observerUser, picture);
}

// w1 of implicit bi-prediction (clause 8.4.2.3.1) for every pair of references of lists `block` and
// `block` + 1, for a macroblock of picture order count `current`; w0 is 64 − w1.
void FillImplicitWeights(const RefLists& lists, int block, int32_t current, int16_t (*w1)[32]) {
  const uint32_t n0 = std::min<uint32_t>(lists.counts[block], 32),
                 n1 = std::min<uint32_t>(lists.counts[block + 1], 32);
  for (uint32_t i0 = 0; i0 < n0; ++i0) {
    for (uint32_t i1 = 0; i1 < n1; ++i1) {
      const RefListEntry& a = lists.entries[block][i0];
      const RefListEntry& b = lists.entries[block + 1][i1];
      int weight = 32;
      const int64_t between = int64_t{b.poc} - a.poc;
      if (between != 0 && !a.longTerm && !b.longTerm) {
        const int tb = static_cast<int>(std::clamp<int64_t>(int64_t{current} - a.poc, -128, 127));
        const int td = static_cast<int>(std::clamp<int64_t>(between, -128, 127));
        const int tx = (16384 + std::abs(td / 2)) / td;
        const int scale = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
        if ((scale >> 2) >= -64 && (scale >> 2) <= 128) weight = scale >> 2;
      }
      w1[i0][i1] = static_cast<int16_t>(weight);
    }
  }
}

}  // namespace

uint32_t ReencodeLongestInitialDelay(const ReencodeContext* c, int vcl) {
  const SpsRecord& sps = c->slots[c->codeSlot % kPictureSlots].sps;
  if (!SignalsSet(c, sps, vcl) || c->rateControl == nullptr) return UINT32_MAX;
  const HrdRecord written = WrittenHrd(c, sps, vcl);
  const uint64_t bufferBits = uint64_t{written.cpbSizeValue[0]} << (4 + written.cpbSizeScale);
  const uint64_t rate = uint64_t{written.bitRateValue[0]} << (6 + written.bitRateScale);
  // Up to 2^51 bits: the product with 90,000 needs more than 64 bits.
  const unsigned __int128 ticks = static_cast<unsigned __int128>(bufferBits) * 90000 / rate;
  return static_cast<uint32_t>(std::min<unsigned __int128>(ticks, UINT32_MAX));
}

int ReencodePicture(ReencodeContext* c, int f) {
  PictureSlot& s = c->slots[c->codeSlot % kPictureSlots];
  PictureHalf& h = s.halves[f & 1];
  SliceHeaderRecord& k0 = h.slices[0].header;
  const int kind = k0.kind;
  c->output.fill = 0;
  c->outputOverflow = 0;
  // 1. Access unit delimiter.
  AppendBytes(c, {0, 0, 0, 1, 0x09, static_cast<uint8_t>((kind << 5) | 0x10)});
  // 2. Sequence headers with the first picture and at every IDR picture.
  if (f == 0 && (!c->codedAny || h.idr)) {
    SpsRecord& sps = s.sps;
    if (c->entropyMode && (sps.profileIdc < 77 || sps.profileIdc == 88)) {
      // Baseline and Extended streams coded with CABAC become Main streams; the constraint flags of the
      // profiles they leave go with them.
      sps.profileIdc = 77;
      sps.constraintFlags = static_cast<uint8_t>(sps.constraintFlags & ~0xA0);
    }
    if (c->seiFlags) c->seiFlags |= 2;
    c->sourceHrdBitRate = 0;
    RewriteHrds(c, &sps);
    // Without timing information the sets signal no buffer model: their delays count clock ticks of no
    // known length (C.1.2 times each removal in them).
    const bool timed = sps.vuiParametersPresentFlag && sps.timingInfoPresentFlag;
    c->signalledBuffer[0] = SignalledBufferOf(timed && sps.nalHrdParametersPresentFlag, sps.nalHrd);
    c->signalledBuffer[1] = SignalledBufferOf(timed && sps.vclHrdParametersPresentFlag, sps.vclHrd);
    WriteUnit(c, 0x67, [&](BitstreamWriter* w) { WriteSps(w, sps); });
    sps.writePending = 0;
    h.pps.writePending = 1;  // the picture parameter set follows a new sequence header
  }
  // 3. Picture parameter set when it changed.
  h.pps.entropyCodingModeFlag = c->entropyMode;
  if (h.pps.writePending) {
    WriteUnit(c, 0x68,
              [&](BitstreamWriter* w) { WritePps(w, s.sps.profileIdc > 99, s.sps.chromaFormatIdc, h.pps); });
    h.pps.writePending = 0;
  }
  // 4. SEI: buffering period and picture timing as the caller set them, in the layout of the sets signalled.
  KeepModelledSets(c, &s.sps);
  if (c->seiFlags && c->seiSeen) {
    if (f == 1) c->sei.pictureTimingPresent = 1;
    uint8_t area[kSeiUnitBytes];
    const uint32_t length =
        WriteSei(c->writer, s.sps, area, sizeof(area), s.displayNumber + static_cast<uint32_t>(f),
                 h.structure, c->seiFlags, &c->sei);
    if (length) {
      AppendFramed(c, 0x06, area, length);
      c->seiFlags = static_cast<uint8_t>(c->seiFlags & ~2);
    }
  }
  const uint32_t headerBytes = c->output.fill;
  // 5 to 7. The picture buffer and the rate control.
  DecodedPicture* p = GetPictureBuffer(c, h);
  if (f == 0) {
    const uint64_t estimate = c->sourceHrdBitRate
                                  ? static_cast<uint64_t>(c->sourceHrdBitRate / c->rateControl->frameRate)
                                  : c->rateControl->bitsPerFrame + (c->rateControl->bitsPerFrame >> 6);
    uint64_t sum = 0;
    for (int i = 0; i < kPictureSlots; ++i) {
      const PictureSlot& slot = c->slots[(c->codeSlot + static_cast<uint32_t>(i)) % kPictureSlots];
      const uint64_t bytes = uint64_t{slot.halves[0].inputBytes} + slot.halves[1].inputBytes;
      sum += bytes ? 8 * bytes : estimate;
    }
    RateControlTrackRatio(c->rateControl, sum);
  }
  const int base = RateControlPicture(c->rateControl, kind, s.fieldPair != 0, h.macroblocks,
                                      static_cast<int64_t>(h.inputBytes) - headerBytes);
  // 8. Reference lists of every slice (a slice's own commands may differ from the first's).
  SetReferenceStoreParams(c->store, h.structure, k0.frameNum, h.topFieldOrderCnt, h.bottomFieldOrderCnt);
  // 9. Scale tables of the picture's scaling lists and chroma offsets.
  uint8_t weights[kScalingListCount][64];
  ResolveScalingLists(s.sps, h.pps, weights);
  BuildScaleTables(weights, h.pps.chromaQpIndexOffset, h.pps.secondChromaQpIndexOffset, s.sps.bitDepthLuma,
                   s.sps.bitDepthChroma, c->scales);
  // 10. Slices.
  MacroblockCodingContext* mc = c->coding;
  MacroblockRecord* records = c->records + (f ? c->frameMbs / 2 : 0);
  const int structureView = h.structure;
  const int writerMode = c->entropyMode + 2 * h.pps.constrainedIntraPredFlag;
  uint64_t sliceBytes = 0;
  int32_t offsetSum = 0;
  bool deblock = false;
  uint32_t mbBefore = 0;
  for (int k = 0; k < h.sliceCount; ++k) {
    SliceHeaderRecord& slice = h.slices[k].header;
    const uint32_t first = slice.firstMb;
    const uint32_t end = k + 1 < h.sliceCount ? h.slices[k + 1].header.firstMb : h.macroblocks;
    if (slice.disableDeblockingFilterIdc != 1) deblock = true;
    RefLists lists;
    BuildRefPicLists(c->store, slice.kind, slice.numRefIdxL0Active, slice.listModification[0],
                     slice.numRefIdxL1Active, slice.listModification[1], &lists, p, p->index);
    for (int b = 0; b < kCodingRefBlocks; ++b) {
      const uint32_t count = std::min<uint32_t>(lists.counts[b], kCodingRefEntries);
      for (uint32_t i = 0; i < count; ++i) {
        const RefListEntry& e = lists.entries[b][i];
        const DecodedPicture* ref = e.picture ? e.picture : p;
        mc->refs[b][i] = {e.refPicId, e.chromaOffset, &ref->views[e.parity <= 2 ? e.parity : 0]};
      }
      // A stream that lost reference pictures has indices beyond its lists: like a missing entry, they
      // predict from the picture itself.
      for (uint32_t i = count; i < kCodingRefEntries; ++i)
        mc->refs[b][i] = {kNoRefPicId, 0, &p->views[structureView]};
      mc->numRefActive[b] = static_cast<uint8_t>(count);
    }
    slice.chromaFormatIdc = s.sps.chromaFormatIdc;
    const uint32_t sliceStart = c->output.fill;
    BitWriterInit(c->writer, c->scratch.data, c->scratch.capacity);
    WriteSliceHeader(c->writer, s.sps, h.pps, h.idr != 0, h.nalRefIdc, &slice);
    mc->chromaFormat = s.sps.chromaFormatIdc;
    mc->records = records;
    mc->widthMbs = s.sps.widthMbs;
    mc->cbp8x8Mask = h.pps.transform8x8ModeFlag ? 15 : 0;
    mc->direct8x8Pattern = s.sps.direct8x8InferenceFlag ? 0x04040404 : 0;
    mc->bitTarget = c->rateControl->target;
    mc->qpOffsetMax = c->rateControl->maximumOffset;
    mc->driftThreshold = static_cast<int32_t>(c->rateControl->driftThreshold);
    mc->adaptMode = c->rateControl->adaptationOff;
    mc->qpOffsetBase = base;
    mc->bitStart = static_cast<int32_t>(BitPosition(c->writer) - 8 * sliceBytes);
    mc->mbTotal = static_cast<int32_t>(h.macroblocks);
    mc->mbCount = static_cast<int32_t>(mbBefore);
    mc->writer = c->writer;
    mc->picture = &p->views[structureView];
    mc->fieldViews[0] = &p->views[1];
    mc->fieldViews[1] = &p->views[2];
    mc->fieldPicture = static_cast<uint8_t>(h.structure);
    mc->qpState = static_cast<uint8_t>(slice.sliceQp);
    mc->prevQpDelta = 0;
    mc->weightedPredMode = slice.weightedPredMode;
    mc->lumaLog2Denom = slice.lumaLog2WeightDenom;
    mc->chromaLog2Denom = slice.chromaLog2WeightDenom;
    for (int list = 0; list < 2; ++list) {
      for (int i = 0; i < kMaxRefIdx; ++i) {
        const int at = 32 * list + i;
        mc->lumaWeight[at] = slice.lumaWeightFlag[list][i]
                                 ? slice.lumaWeight[list][i]
                                 : static_cast<int16_t>(1 << slice.lumaLog2WeightDenom);
        mc->lumaOffset[at] = slice.lumaWeightFlag[list][i] ? slice.lumaOffset[list][i] : 0;
        for (int comp = 0; comp < 2; ++comp) {
          const bool flag = slice.chromaWeightFlag[list][i];
          const int16_t weight = flag ? slice.chromaWeight[comp][list][i]
                                      : static_cast<int16_t>(1 << slice.chromaLog2WeightDenom);
          const int16_t offset = flag ? slice.chromaOffset[comp][list][i] : 0;
          (comp == 0 ? mc->cbWeight : mc->crWeight)[at] = weight;
          (comp == 0 ? mc->cbOffset : mc->crOffset)[at] = offset;
        }
      }
    }
    // B slices: the list-1 weights of explicit prediction, the weights of implicit prediction.
    mc->bipredMode = slice.kind == kSliceB ? slice.weightedPredMode : 0;
    if (mc->bipredMode == 1) {
      std::copy(mc->lumaWeight + 32, mc->lumaWeight + 64, mc->lumaWeightL1);
      std::copy(mc->lumaOffset + 32, mc->lumaOffset + 64, mc->lumaOffsetL1);
      std::copy(mc->cbWeight + 32, mc->cbWeight + 64, mc->cbWeightL1);
      std::copy(mc->cbOffset + 32, mc->cbOffset + 64, mc->cbOffsetL1);
      std::copy(mc->crWeight + 32, mc->crWeight + 64, mc->crWeightL1);
      std::copy(mc->crOffset + 32, mc->crOffset + 64, mc->crOffsetL1);
    } else if (mc->bipredMode == 2) {
      const int32_t framePoc = std::min(h.topFieldOrderCnt, h.bottomFieldOrderCnt);
      const int32_t current = h.structure == kTopField      ? h.topFieldOrderCnt
                              : h.structure == kBottomField ? h.bottomFieldOrderCnt
                                                            : framePoc;
      FillImplicitWeights(lists, 0, current, mc->implicitWeight1[0]);
      if (slice.mbaffFrameFlag) {
        FillImplicitWeights(lists, 2, h.topFieldOrderCnt, mc->implicitWeight1[1]);
        FillImplicitWeights(lists, 4, h.bottomFieldOrderCnt, mc->implicitWeight1[2]);
      }
    }
    mc->sliceDeblock = {slice.disableDeblockingFilterIdc, slice.filterOffsetA, slice.filterOffsetB};
    mc->qpOffsetSum = 0;
    if (c->entropyMode) {
      CabacInitContexts(c->writer, slice.kind, slice.sliceQp, slice.cabacInitIdc);
      CabacStart(c->writer);
    }
    CodeSliceMacroblocks(mc, first, end, k, slice.kind, writerMode, slice.mbaffFrameFlag);
    const uint32_t length = WriteTrailingBits(c->writer);
    const uint8_t header = static_cast<uint8_t>(((h.nalRefIdc << 5) & 0x60) | (h.idr ? 5 : 1));
    AppendFramed(c, header, c->scratch.data, length);
    sliceBytes += c->output.fill - sliceStart;
    offsetSum += mc->qpOffsetSum;
    mbBefore += end > first ? end - first : 0;
  }
  // 11. Stuffing, as a filler data unit after the last slice.
  const uint32_t stuffing =
      RateControlEndPicture(c->rateControl, kind, s.fieldPair != 0, 8 * headerBytes,
                            static_cast<uint32_t>(std::min<uint64_t>(8 * sliceBytes, UINT32_MAX)), offsetSum);
  if (stuffing > 0 && c->output.fill + stuffing + 6 <= c->output.capacity) {
    AppendBytes(c, {0, 0, 0, 1, 0x0C});
    std::memset(c->output.data + c->output.fill, 0xFF, stuffing);
    c->output.fill += stuffing;
    AppendBytes(c, {0x80});
  }
  // 12. Deblocking of both sample sets, unless every slice turns it off.
  if (deblock) {
    const int heightMbs = h.structure ? s.sps.frameHeightMbs / 2 : s.sps.frameHeightMbs;
    const int8_t offsets[2] = {h.pps.chromaQpIndexOffset, h.pps.secondChromaQpIndexOffset};
    const int qpBdOffsetC = 6 * (s.sps.bitDepthChroma - 8);
    const PlaneRecord* plane = &p->views[structureView];
    if (k0.mbaffFrameFlag) {
      DeblockStrengthsMbaff(s.sps.widthMbs, heightMbs, 0, records, offsets, qpBdOffsetC, c->edges);
      for (int set = 0; set < 2; ++set) {
        c->deblockDrivers.chromaMbaff(s.sps.widthMbs, heightMbs, c->edges, plane, set,
                                      s.sps.bitDepthChroma - 8);
        c->deblockDrivers.lumaMbaff(s.sps.widthMbs, heightMbs, c->edges, plane, set, s.sps.bitDepthLuma - 8);
      }
    } else {
      DeblockStrengthsFrame(s.sps.widthMbs, heightMbs, h.structure, 0, records, offsets, qpBdOffsetC,
                            c->edges);
      for (int set = 0; set < 2; ++set) {
        c->deblockDrivers.chroma(s.sps.widthMbs, heightMbs, c->edges, plane, set, s.sps.bitDepthChroma - 8);
        c->deblockDrivers.luma(s.sps.widthMbs, heightMbs, c->edges, plane, set, s.sps.bitDepthLuma - 8);
      }
    }
  }
  if (s.fieldPair == static_cast<uint32_t>(f)) ShowObserver(c, s.sps, p, s.halves[0].idr, s.displayNumber);
  // 13, 14. A reference picture is widened for motion compensation and marked.
  if (h.nalRefIdc) ExtendEdges(c, p);
  // The second field of an IDR frame joins its first field instead of emptying the store again.
  MarkReferencePictures(c->store, h.nalRefIdc != 0, h.idr != 0 && f == 0, k0.longTermReferenceFlag != 0,
                        k0.marking, p, p->index);
  SyncPoolFlags(c, p, s.fieldPair && f == 0);
  // 15. Hand-over.
  c->fieldPair = static_cast<uint8_t>(s.fieldPair);
  c->completed.idr = h.idr;
  c->completed.sliceKind = static_cast<uint8_t>(kind);
  c->completed.fieldPair = static_cast<uint8_t>(s.fieldPair);
  c->completed.fieldIndex = static_cast<uint8_t>(f);
  c->completed.bytes = c->output.fill;
  c->completed.fieldCounter = s.fieldCounter;
  c->completed.displayNumber = s.displayNumber;
  c->completed.sliceQp = k0.sliceQp;
  c->completed.preview = c->preview;
  if (h.nalRefIdc) {
    c->completed.preview = static_cast<const uint8_t*>(p->packed);
    if (s.fieldPair == static_cast<uint32_t>(f)) PackPreview(c, s.sps, p);
  }
  c->pictureComplete = 1;
  c->newPicture = 1;
  c->codedAny = 1;
  if (s.fieldPair == static_cast<uint32_t>(f)) c->codeSlot = (c->codeSlot + 1) % kPictureSlots;
  return c->outputOverflow ? -1 : 0;
}

}  // namespace tvh::reencode
