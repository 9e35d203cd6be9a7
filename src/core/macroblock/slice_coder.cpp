#include "core/macroblock/slice_coder.h"

#include <algorithm>
#include <cmath>

#include "core/entropy/cabac_writer.h"
#include "core/macroblock/entropy_estimates.h"

namespace tvh {

namespace {

// Macroblocks a row stays behind the row above: its above-right neighbour must be finished.
constexpr int32_t kRowLag = 2;
// Columns beyond its need that a sleeping row asks to be woken at, so that one sleep is followed by a run
// of macroblocks rather than by the next sleep.
constexpr int32_t kRowWakeSlack = 3;

// Before column `column` of row `row` of `width` columns: waits until the row above has finished the
// above-right neighbour. The wake-up request never reaches past the row's last column, which the row
// above publishes as it codes it; beyond it only the row's Finish would wake the sleeper, and that comes
// after the row above has been written and finished.
inline void WaitForMacroblockAbove(Wavefront& wavefront, int32_t row, int32_t column, int32_t width) {
  const int32_t needed = std::min(column + kRowLag, width);
  wavefront.WaitForRowAbove(row, needed - kRowLag, kRowLag, std::clamp(width - needed, 0, kRowWakeSlack));
}

constexpr int8_t kAdaptiveOffset[52] = {
    -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -5,
    -5, -4, -4, -3, -3, -3, -2, -2, -2, -1, -1, -1, -1, -1, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1};

}  // namespace

void SliceFilterOffsets(const WorkingSettings& settings, int sliceQp, int32_t* offsetA, int32_t* offsetB) {
  const DeblockSettings& d = settings.deblock;
  if (!d.AdaptiveStrength) {
    *offsetA = 2 * d.AlphaC0Offset;
    *offsetB = 2 * d.BetaOffset;
    return;
  }
  const int t = kAdaptiveOffset[std::clamp(sliceQp, 0, 51)];
  auto limit = [](int v) { return v < -6 ? -12 : v > 6 ? 12 : 2 * v; };
  *offsetA = limit(d.AlphaC0Offset + t);
  *offsetB = limit(d.BetaOffset + t);
}

int64_t MacroblockBitLimit(const SeqParameterSetRecord& sps, int32_t rdoMode, bool referencePicture) {
  const uint32_t denom = sps.vui.max_bits_per_mb_denom;
  if (denom == 0) return kNoCost;
  static constexpr uint32_t kChromaSize[4][2] = {{0, 0}, {8, 8}, {8, 16}, {16, 16}};
  const uint32_t* c = kChromaSize[sps.chroma_format_idc & 3];
  uint32_t limit = (256 * sps.BitDepthLuma() + 2 * sps.BitDepthChroma() * c[0] * c[1] + 128) / denom;
  const bool exact = rdoMode == 3 || (rdoMode == 2 && referencePicture);
  if (!exact) limit = limit * 103 / 100;
  return limit;
}

void FillRateLambdas(uint32_t lambda[52], int bitDepthLuma) {
  const uint32_t m = bitDepthLuma == 8 ? 1088 : 10880;
  for (int qp = 0; qp < 52; ++qp) {
    const uint64_t t = qp <= 12 ? 100 : static_cast<uint64_t>(std::ceil(100.0 * std::exp2((qp - 12) / 3.0)));
    lambda[qp] = static_cast<uint32_t>(t * m / 10000);
  }
}

bool SliceCoder::Mbaff() const {
  return picture.sps->mb_adaptive_frame_field_flag && !picture.fieldPicture;
}

bool SliceCoder::Init(int32_t workers, int32_t widthMbs, int32_t maxRows, uint32_t chromaFormatIdc) {
  widthMbs_ = widthMbs;
  chromaFormat_ = chromaFormatIdc;
  workers_.clear();
  for (int i = 0; i < std::max(workers, 1); ++i) {
    workers_.push_back(std::make_unique<MacroblockEncoder>());
    InitMacroblockEncoder(workers_.back().get());
  }
  store_ = std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(maxRows) * widthMbs *
                                                         CoefficientStoreValuesPerMb(chromaFormatIdc) +
                                                     kMaxCoefficientValuesPerMb);
  rowQpSums_.assign(static_cast<size_t>(maxRows), 0);
  rowCoded_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(std::max(maxRows, 1)));
  BitWriterOpen(&bits, 1 << 16, nullptr, nullptr);
  return wavefront_.Init(CExtAllacator(), maxRows, static_cast<int32_t>(workers_.size())) &&
         !BitWriterFailed(&bits);
}

SliceCoder::~SliceCoder() {
  BitWriterClose(&bits, nullptr);
}

void SliceCoder::PrepareWorker(MacroblockEncoder& e) const {
  const SlicePicture& p = picture;
  static_cast<SliceCodingTools&>(e) = p;
  e.chromaFormat = p.sps->chroma_format_idc;
  e.lumaMax = (1 << p.sps->BitDepthLuma()) - 1;
  e.chromaMax = (1 << p.sps->BitDepthChroma()) - 1;
  e.qpBdOffsetY = 6 * static_cast<int32_t>(p.sps->bit_depth_luma_minus8);
  e.qpBdOffsetC = 6 * static_cast<int32_t>(p.sps->bit_depth_chroma_minus8);
  e.mbInfo = p.mbInfo;
  e.motionStore = p.motionStore;
  e.widthMbs = p.widthMbs;
  e.heightMbs = p.heightMbs;
  e.sliceType = sliceType;
  e.interSlice = sliceType != kSliceI;
  e.bSlice = sliceType == kSliceB;
  e.sliceIndex = sliceIndex;
  e.firstMbAddr = firstMbAddr;
  e.referencePicture = p.referencePicture;
  e.overRangeChroma = p.overRangeChroma;
  e.refCount[0] = header.num_ref_idx_l0_active_minus1 + 1;
  e.refCount[1] = sliceType == kSliceB ? header.num_ref_idx_l1_active_minus1 + 1 : 0;
  for (int list = 0; list < 2; ++list) {
    e.refLists[list] = p.refLists[list];
    e.refPicIds[list] = p.refPicIds[list];
    e.weights[list] = p.weights[list];
  }
  e.ownSideRefCount[0] = p.ownSideRefCount[0];
  e.ownSideRefCount[1] = p.ownSideRefCount[1];
  e.list1Swapped = p.list1Swapped;
  e.pictureClass = p.pictureClass;
  e.searchTables = p.searchTables;
  if (p.searchTables)
    InitMotionSearch(&e.motionSearch, p.searchTables, p.dispatcher8, p.dispatcher16, 0, p.searchKernels);
  e.fieldPicture = p.fieldPicture;
  e.bottomFieldPicture = p.fieldPicture ? p.bottomField : 0;
  e.deltaPicOrderCntBottom = header.delta_pic_order_cnt_bottom;
  e.fieldFlag = p.fieldPicture;
  e.mbaffFrame = Mbaff() ? 1 : 0;
  e.planes8 = e.framePlanes8 = p.planes8;
  e.planes16 = e.framePlanes16 = p.planes16;
  e.lookaheadLuma8 = p.lookaheadLuma8;
  e.lookaheadLuma16 = p.lookaheadLuma16;
  e.lookaheadStride = p.lookaheadStride;
  e.lookaheadHeight = p.lookaheadHeight;
  for (int list = 0; list < 2; ++list) {
    e.frameRefLists[list] = p.refLists[list];
    e.frameRefPicIds[list] = p.refPicIds[list];
    e.frameRefCount[list] = e.refCount[list];
    for (int parity = 0; parity < 2; ++parity) {
      e.fieldRefLists[parity][list] = p.fieldRefLists[parity][list];
      e.fieldRefPicIds[parity][list] = p.fieldRefPicIds[parity][list];
    }
  }
  e.skipPicture = skipPicture;
  e.forcedIntra = 0;
  if (const WorkingSettings* s = p.settings) {
    const ModeSettings& m = s->modes;
    e.modeMask = e.interSlice ? BuildModeMask(m.EnableInter_16x16, m.EnableInter_8x8, m.EnableInter_4x4, 0)
                              : BuildModeMask(m.EnableIntra_16x16, m.EnableIntra_8x8, m.EnableIntra_4x4, 0);
    // A value of 2 switches a fast decision on in non-reference pictures only.
    const int fastIntra = s->decision.FastIntraDecision;
    e.fastIntraDecision = fastIntra == 1 || (fastIntra == 2 && !p.referencePicture);
    const int hadamard = s->decision.HadamardTransform;
    e.useSatdMetric = hadamard == 1 || (hadamard == 2 && !p.referencePicture) ? 1 : 0;
    e.satdChroma = e.useSatdMetric && p.sps->chroma_format_idc != 0 ? 1 : 0;
    const int fastMrme = s->decision.FastMRME;
    e.fastMrme = fastMrme == 1 || (fastMrme == 2 && !p.referencePicture);
    // The long-GOP class formats keep their partitions to 16x8 and 8x16.
    const bool longGopClass = s->VideoType >= 78 && s->VideoType <= 81;
    e.subBlockMode = longGopClass ? 1u : static_cast<uint32_t>(std::max(s->motion.SubBlockMode, 0));
    const int fastInter = s->decision.FastInterDecision;
    e.fastInterDecision = fastInter == 1 || (fastInter == 2 && !p.referencePicture);
    const int fastSbme = s->decision.FastSBME;
    e.fastSbme = fastSbme == 1 || (fastSbme == 2 && !p.referencePicture);
    const int rdo = s->decision.RDOMode;
    e.exactRdo = rdo == 3 || (rdo == 2 && p.referencePicture);
  }
  e.packing.sliceType = sliceType;
  e.packing.chromaFormatIdc = p.sps->chroma_format_idc;
  e.packing.entropyCodingModeFlag = p.pps->entropy_coding_mode_flag;
  e.packing.chromaQpIndexOffset = p.pps->chroma_qp_index_offset;
  e.packing.secondChromaQpIndexOffset = p.pps->second_chroma_qp_index_offset;
  e.packing.qpBdOffsetC = e.qpBdOffsetC;
  e.qp = -1;  // the first SetMacroblockQp derives everything afresh
}

void SliceCoder::RowTask(void* context, int32_t lane, int32_t row) {
  static_cast<SliceCoder*>(context)->CodeRow(lane, row);
}

void SliceCoder::CodeRow(int32_t lane, int32_t row) {
  MacroblockEncoder& e = *workers_[static_cast<size_t>(lane)];
  const int32_t w = picture.widthMbs;
  const int32_t end = firstMbAddr + mbCount;
  const int32_t pictureRow = firstRow_ + row;
  const int32_t begin = std::max(firstMbAddr, pictureRow * w);
  const int32_t stop = std::min(end, (pictureRow + 1) * w);
  e.coeffOut = CoefficientStoreRow(store_.get(), row, w, Mbaff(), chromaFormat_);

  // Bit estimates of a row start from the slice's initial entropy state.
  StartEntropyWriterContext(e.estWriter, picture.sps, picture.pps, sliceType, sliceQp, w,
                            picture.fieldPicture != 0);
  e.estWriter.numRefActive[0] = header.num_ref_idx_l0_active_minus1 + 1;
  e.estWriter.numRefActive[1] = sliceType == kSliceB ? header.num_ref_idx_l1_active_minus1 + 1 : 0;
  if (picture.pps->entropy_coding_mode_flag) InitSliceCabacContexts(e.runningContexts, sliceType, sliceQp);

  WaitForReferences(pictureRow);
  if (Mbaff()) {
    CodeMbaffRow(e, row, pictureRow);
    WriteFinishedRows(row);
    return;
  }
  const bool inBand = InRefreshBand(pictureRow);
  e.forcedIntra = inBand ? 1 : 0;

  // With rows on several lanes the row above was most likely coded on another processor: its
  // above-right macroblock, finished once the wait returns, is asked for before the macroblock first
  // reads it (at the row's start the upper one too).
  const bool fetchAbove = row > 0 && laneCount_ > 1;
  int64_t qpSum = 0;
  for (int32_t a = begin; a < stop; ++a) {
    const int32_t column = a - pictureRow * w;
    WaitForMacroblockAbove(wavefront_, row, column, w);
    if (fetchAbove) {
      if (a == begin) PrefetchUpperMacroblock(e, pictureRow, column);
      if (column + 1 < w) PrefetchUpperMacroblock(e, pictureRow, column + 1);
    }
    SetMacroblockQp(&e, MacroblockQp(a, inBand));
    qpSum += e.qp;
    if (picture.sps->HighBitDepth())
      CodeMacroblockHigh(&e, a, mbBitLimit);
    else
      CodeMacroblock(&e, a, mbBitLimit);
    // Progress counts finished macroblocks only, so a row never runs ahead of a row that started late.
    wavefront_.Publish(row, column + 1);
  }
  rowQpSums_[static_cast<size_t>(row)] = qpSum;
  WriteFinishedRows(row);
}

// A row of macroblock pairs: each pair decides frame or field coding, then codes its top and bottom
// macroblock; progress counts finished pairs.
void SliceCoder::CodeMbaffRow(MacroblockEncoder& e, int32_t row, int32_t pictureRow) {
  const int32_t w = picture.widthMbs;
  const int32_t end = firstMbAddr + mbCount;
  const int32_t begin = std::max(firstMbAddr, 2 * pictureRow * w);
  const int32_t stop = std::min(end, 2 * (pictureRow + 1) * w);
  const bool high = picture.sps->HighBitDepth();
  int64_t qpSum = 0;
  for (int32_t top = begin; top < stop; top += 2) {
    const int32_t column = top / 2 - pictureRow * w;
    WaitForMacroblockAbove(wavefront_, row, column, w);
    DecidePairFieldCoding(&e, top);
    for (int32_t a = top; a < top + 2; ++a) {
      // The QP map and the refresh band count the frame's macroblocks in raster order.
      const int32_t mbRow = 2 * pictureRow + (a & 1);
      const bool inBand = InRefreshBand(mbRow);
      e.forcedIntra = inBand ? 1 : 0;
      SetMacroblockQp(&e, MacroblockQp(mbRow * w + column, inBand));
      qpSum += e.qp;
      if (high)
        CodeMacroblockHigh(&e, a, mbBitLimit);
      else
        CodeMacroblock(&e, a, mbBitLimit);
    }
    wavefront_.Publish(row, column + 1);
  }
  rowQpSums_[static_cast<size_t>(row)] = qpSum;
}

// Intra refresh: the band's macroblocks are forced intra at their own QP offset. Outside the band (and
// in every picture that is not refreshed) nothing is forced, so no earlier picture's state lingers.
bool SliceCoder::InRefreshBand(int32_t mbRow) const {
  const int airMode = picture.settings ? picture.settings->AIRMode : 0;
  if (airMode == 0 || !picture.referencePicture) return false;
  return (mbRow >= picture.bandStart && mbRow < picture.bandStart + picture.bandRows) ||
         (airMode == 4 && picture.bandPeriod > 0 && mbRow % picture.bandPeriod == picture.bandStart);
}

int SliceCoder::MacroblockQp(int32_t raster, bool inBand) const {
  const int qp = picture.qpMap ? picture.qpMap[raster] : sliceQp;
  // The last resort is the coarsest coding there is: the band keeps no finer QP there.
  if (!inBand || picture.overRangeChroma) return qp;
  const WorkingSettings& s = *picture.settings;
  return std::clamp(qp + s.AIRQPOffset, s.rc.QuantMin, s.rc.QuantMax);
}

void SliceCoder::CodeSliceRows() {
  if (picture.slicesStarted != nullptr) {
    picture.slicesStarted->fetch_add(1);
    picture.slicesStarted->notify_all();
  }
  // Rows of macroblocks, or of pairs in MBAFF frames.
  const int32_t w = picture.widthMbs * (Mbaff() ? 2 : 1);
  firstRow_ = firstMbAddr / w;
  const int32_t lastRow = (firstMbAddr + mbCount - 1) / w;
  rowCount_ = lastRow - firstRow_ + 1;
  for (auto& worker : workers_) PrepareWorker(*worker);
  for (int32_t r = 0; r < rowCount_; ++r) rowCoded_[r].store(0, std::memory_order_relaxed);
  nextWriteRow_.store(0, std::memory_order_relaxed);
  writerBusy_.store(false, std::memory_order_relaxed);
  StartWriting();
  const int32_t lanes = static_cast<int32_t>(workers_.size());
  laneCount_ = picture.rowLanes > 0 ? std::min(picture.rowLanes, lanes) : lanes;
  wavefront_.Run(forkJoin, rowCount_, laneCount_, &SliceCoder::RowTask, this);
  // Every worker has let go of the writer: what is left of the slice is written here.
  for (int32_t r = nextWriteRow_.load(); r < rowCount_; ++r) {
    WriteRow(r);
    ReportRowWritten(r);
  }
  FinishWriting();
  qpSum = 0;
  for (int32_t r = 0; r < rowCount_; ++r) qpSum += rowQpSums_[static_cast<size_t>(r)];
}

void SliceCoder::WaitForReferences(int32_t pictureRow) const {
  if (picture.referenceReachRows <= 0 || sliceType == kSliceI) return;
  const int32_t end = pictureRow + 1 + picture.referenceReachRows;
  const int32_t needed = end >= picture.heightMbs ? FrameStore::kFrameReady : end;
  const int32_t counts[2] = {header.num_ref_idx_l0_active_minus1 + 1,
                             sliceType == kSliceB ? header.num_ref_idx_l1_active_minus1 + 1 : 0};
  for (int list = 0; list < 2; ++list) {
    for (int32_t i = 0; i < counts[list]; ++i) {
      const PictureRecord* reference = picture.refLists[list] ? picture.refLists[list][i] : nullptr;
      if (reference == nullptr || reference->frameStore == nullptr) continue;
      std::atomic<int32_t>& ready = reference->frameStore->readyRows;
      for (int32_t seen = ready.load(std::memory_order_acquire); seen < needed;
           seen = ready.load(std::memory_order_acquire))
        ready.wait(seen, std::memory_order_acquire);
    }
  }
}

void SliceCoder::WriteFinishedRows(int32_t row) {
  rowCoded_[row].store(1);
  for (;;) {
    if (writerBusy_.exchange(true)) return;  // the worker that holds the writer sees this row too
    int32_t next = nextWriteRow_.load(std::memory_order_relaxed);
    const bool ready = next < rowCount_ && rowCoded_[next].load() != 0;
    if (ready) {
      WriteRow(next);
      nextWriteRow_.store(next + 1, std::memory_order_relaxed);
    }
    writerBusy_.store(false);
    // The written row is reported with the writer let go: its finishing (deblocking, padding, the
    // half-sample planes) runs beside the writing of the next row, by whichever worker takes it.
    if (ready) ReportRowWritten(next++);
    // A row finished after the last look but before the release found the writer busy: take it now.
    if (next >= rowCount_ || rowCoded_[next].load() == 0) return;
  }
}

void SliceCoder::ReportRowWritten(int32_t row) const {
  if (picture.rowWritten != nullptr) picture.rowWritten(picture.rowWrittenContext, firstRow_ + row);
}

// A macroblock without mb_qp_delta keeps QP_Y,PRED.
void SliceCoder::CollectQps(int32_t begin, int32_t end) {
  for (int32_t a = begin; a < end; ++a) {
    MacroblockInfo& r = picture.mbInfo[a];
    const bool sendsDelta = !(r.mbFlags & (MB_SKIP | MB_PCM)) && ((r.mbFlags & MB_INTRA_16X16) || r.cbp != 0);
    r.qpNotCoded = sendsDelta ? 0 : 1;
    if (sendsDelta) qpPred_ = r.mbQp;
    r.qpPred = static_cast<uint8_t>(qpPred_);
  }
}

void SliceCoder::StartWriting() {
  PutSliceHeader(&bits, &header, &nal, picture.settings);
  writeStats = SliceStatistics{};
  EntropyWriterContext& context = writer_;
  context = EntropyWriterContext{};
  StartEntropyWriterContext(context, picture.sps, picture.pps, sliceType, sliceQp, picture.widthMbs,
                            picture.fieldPicture != 0);
  context.bitWriter = &bits;
  context.cabacEngine = &engine_;
  context.statistics = &writeStats;
  context.numRefActive[0] = header.num_ref_idx_l0_active_minus1 + 1;
  context.numRefActive[1] = sliceType == kSliceB ? header.num_ref_idx_l1_active_minus1 + 1 : 0;
  StartSliceData(context, contexts_, sliceQp);
  qpPred_ = sliceQp;
}

void SliceCoder::WriteRow(int32_t row) {
  EntropyWriterContext& context = writer_;
  const bool cabac = picture.pps->entropy_coding_mode_flag != 0;
  const bool mbaff = Mbaff();
  const int32_t w = picture.widthMbs;
  const int32_t rowMbs = mbaff ? 2 * w : w;
  const int32_t end = firstMbAddr + mbCount;
  const int32_t begin = std::max(firstMbAddr, (firstRow_ + row) * rowMbs);
  const int32_t stop = std::min(end, (firstRow_ + row + 1) * rowMbs);
  context.coefficientReader = CoefficientStoreRow(store_.get(), row, w, mbaff, chromaFormat_);
  for (int32_t a = begin; a < stop; ++a) {
    if (mbaff) {
      // Field macroblocks index the field lists, twice as long.
      const int shift = (picture.mbInfo[a].mbFlags & MB_FIELD) ? 1 : 0;
      context.numRefActive[0] = (header.num_ref_idx_l0_active_minus1 + 1) << shift;
      context.numRefActive[1] = sliceType == kSliceB ? (header.num_ref_idx_l1_active_minus1 + 1) << shift : 0;
    }
    context.currentRecord = &picture.mbInfo[a];
    context.lastMbInSlice = a == end - 1 ? 1 : 0;
    if (cabac)
      WriteMacroblockCabac(context);
    else
      WriteCavlcMacroblock(context);
    context.previousRecord = &picture.mbInfo[a];
    context.previousValid = 1;
  }
  CollectQps(begin, stop);
}

void SliceCoder::FinishWriting() {
  FinishSliceData(writer_);
  cabacBins = picture.pps->entropy_coding_mode_flag != 0 ? engine_.binCount : 0;
}

}  // namespace tvh
