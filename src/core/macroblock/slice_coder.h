// Slice coding and writing.
//
// A `SliceCoder` codes one slice of a picture. Its row workers run the slice's macroblock rows as a
// wavefront (each row two macroblocks behind the row above), decide every macroblock and pack the syntax
// into the picture's MacroblockInfo records and the residual into the slice's coefficient store, one
// region per row. The writing trails the wavefront: whichever worker finishes a row and finds the writer
// free turns every finished row in order into bits (slice header and slice data through the CABAC or
// CAVLC macroblock writer), so that only the rows still being coded are left when the last row ends.
//
// Everything a pass needs is allocated when the coder is made; coding a picture allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/entropy/cabac_contexts.h"
#include "core/entropy/cabac_engine.h"
#include "core/entropy/entropy_writer_context.h"
#include "core/macroblock/macroblock_encoder.h"
#include "core/macroblock/slice_header.h"
#include "model/picture_job.h"
#include "platform/fork_join.h"
#include "platform/wavefront.h"

namespace tvh {

// What the coding pass of a slice works on: the coding tools and the picture. The pointers are set per
// picture by the caller.
struct SlicePicture : SliceCodingTools {
  MacroblockInfo* mbInfo = nullptr;  // the picture's records
  MacroblockMotionRecord* motionStore = nullptr;
  const int8_t* qpMap = nullptr;  // one QP per macroblock of the picture; null: the slice QP everywhere
  int32_t widthMbs = 0;
  int32_t heightMbs = 0;  // of the picture: half the frame's rows for a field picture
  uint32_t fieldPicture = 0;
  uint32_t bottomField = 0;  // of a field picture
  // A frame picture of a stream with mb_adaptive_frame_field_flag is an MBAFF frame: macroblocks are
  // addressed in pairs, each pair coded as two frame or two field macroblocks as the look-ahead's luma
  // plane suggests (null: every pair frame coded). Field macroblocks predict from the field lists below,
  // which hold the two fields of each frame reference, the field of the macroblock's parity first.
  const uint8_t* lookaheadLuma8 = nullptr;
  const uint16_t* lookaheadLuma16 = nullptr;
  int32_t lookaheadStride = 0;  // samples
  int32_t lookaheadHeight = 0;
  const PictureRecord* const* fieldRefLists[2][2] = {};  // [parity][list]
  const uint32_t* fieldRefPicIds[2][2] = {};
  uint32_t referencePicture = 0;
  // The rate control's last resort: QP 51 throughout, chroma from the halved table.
  uint32_t overRangeChroma = 0;
  // Reference pictures of the slice's structure by refIdx, their identities and explicit weights.
  const PictureRecord* const* refLists[2] = {};
  const uint32_t* refPicIds[2] = {};
  const PredictionWeights* weights[2] = {};
  // Per list the leading references with search start points of their own (the references before and
  // after the picture in display order), and the sequence's motion-search tables (null: no search).
  int32_t ownSideRefCount[2] = {};
  uint32_t list1Swapped = 0;  // the first two entries of list 1 were exchanged
  uint32_t pictureClass = 0;  // the picture's weighting class (weightMode); 2 takes no grain terms
  const MotionSearchTables* searchTables = nullptr;
  const MotionSearchKernels* searchKernels = nullptr;  // the integer search's vector tier (null: plain)
  // chroma multipliers from the halved table (QP limit reached)
  // The intra-refresh band of this picture (rows coded intra, with the settings' AIRQPOffset): rows
  // bandStart .. bandStart + bandRows - 1, or with AIRMode 4 every row whose index modulo bandPeriod is
  // bandStart. Applied to reference pictures only.
  int32_t bandStart = 0;
  int32_t bandRows = 0;
  int32_t bandPeriod = 0;
  PicturePlanes<uint8_t> planes8;
  PicturePlanes<uint16_t> planes16;
  // A picture coded while its references are still being finished: before a row, every reference in
  // the lists must have this many rows ready below it (FrameStore::readyRows), and each row is reported
  // to `rowWritten` once written, its QPs collected. 0 and null: references are ready, nothing is told.
  int32_t referenceReachRows = 0;
  void (*rowWritten)(void* context, int32_t pictureRow) = nullptr;
  void* rowWrittenContext = nullptr;
  std::atomic<int32_t>* slicesStarted = nullptr;  // counts the slices that started coding; null: none
  // The lanes that the slice's rows run on, at most the coder's; 0: all of them.
  int32_t rowLanes = 0;
};

class SliceCoder {
 public:
  // `workers` row workers (at least 1) for pictures of up to `maxMbs` macroblocks in rows of `widthMbs`.
  // False when memory ran out.
  bool Init(int32_t workers, int32_t widthMbs, int32_t maxRows, uint32_t chromaFormatIdc);

  // ---- Set per slice by the caller. ----
  SlicePicture picture;
  int32_t firstMbAddr = 0;
  int32_t mbCount = 0;  // macroblocks in the slice
  uint32_t sliceIndex = 0;
  uint32_t sliceType = kSliceI;
  int32_t sliceQp = 26;
  uint32_t skipPicture = 0;
  int64_t mbBitLimit = kNoCost;
  SliceHeaderRecord header;
  NalUnitHeader nal;
  ForkJoin* forkJoin = nullptr;  // the rows' pool; null runs every row on the calling thread
  PictureJob* job = nullptr;     // the picture of the current pass

  // ---- Results. ----
  BitWriter bits;  // the slice's header and data after WriteSlice
  SliceStatistics writeStats;
  uint32_t cabacBins = 0;  // bins of the slice data written with CABAC (clause 7.4.2.10)
  int64_t qpSum = 0;       // sum of the QPs set from the QP map before each macroblock

  // Every macroblock of the slice decided, reconstructed and packed, and the slice header and slice
  // data written into `bits` behind the rows.
  void CodeSliceRows();

  ~SliceCoder();

 private:
  struct Worker;
  static void RowTask(void* context, int32_t lane, int32_t row);
  void CodeRow(int32_t lane, int32_t row);
  void PrepareWorker(MacroblockEncoder& enc) const;
  // QP_Y as a decoder derives it, for deblocking, of the slice's macroblocks [begin, end) in order.
  void CollectQps(int32_t begin, int32_t end);
  // Returns once every reference of the lists has the rows ready that `pictureRow` can reach.
  void WaitForReferences(int32_t pictureRow) const;
  void CodeMbaffRow(MacroblockEncoder& e, int32_t row, int32_t pictureRow);
  bool InRefreshBand(int32_t mbRow) const;
  // The QP of the macroblock at `raster` (frame raster order) from the QP map or the slice QP.
  int MacroblockQp(int32_t raster, bool inBand) const;
  bool Mbaff() const;
  // The writer: the slice header and the entropy state, then one row after the other, then the end.
  void StartWriting();
  void WriteRow(int32_t row);
  void FinishWriting();
  // Writes the finished rows in order when no other worker is writing; the caller's row is finished.
  // The writer is held for one row at a time, and each row is reported after it is let go.
  void WriteFinishedRows(int32_t row);
  // Tells `picture.rowWritten` that a row is written.
  void ReportRowWritten(int32_t row) const;

  int32_t widthMbs_ = 0;
  uint32_t chromaFormat_ = 1;
  int32_t firstRow_ = 0;
  std::vector<std::unique_ptr<MacroblockEncoder>> workers_;
  std::unique_ptr<int16_t[]> store_;  // not cleared: a row's readers take only what its coder wrote
  std::vector<int64_t> rowQpSums_;
  int32_t rowCount_ = 0;   // wavefront rows of the slice being coded
  int32_t laneCount_ = 1;  // lanes its rows run on
  // Per row, set once the row is coded; the next row to write; held by the worker that is writing.
  // Sequentially consistent, so that a writer that lets go never misses a row finished meanwhile.
  std::unique_ptr<std::atomic<uint8_t>[]> rowCoded_;
  std::atomic<int32_t> nextWriteRow_{0};
  std::atomic<bool> writerBusy_{false};
  EntropyWriterContext writer_;
  int qpPred_ = 26;  // QP_Y,PRED of the next macroblock that CollectQps takes
  Wavefront wavefront_;
  CabacEngine engine_;
  CabacContextArray contexts_;
};

// Deblocking offsets of a slice: with `AdaptiveStrength` the offsets follow the slice QP. Returns the
// values of FilterOffsetA and FilterOffsetB (twice the slice header's _div2 fields).
void SliceFilterOffsets(const WorkingSettings& settings, int sliceQp, int32_t* offsetA, int32_t* offsetB);

// The bound on the bits of one macroblock: 0x0fffffff without a max_bits_per_mb_denom; otherwise the
// standard's bound, raised by 3% unless exact rate-distortion optimisation applies.
int64_t MacroblockBitLimit(const SeqParameterSetRecord& sps, int32_t rdoMode, bool referencePicture);

// The rate lambda per QP: T x 1088 / 10000 for 8-bit luma, T x 10880 / 10000 otherwise, T = 100 up to QP
// 12 and 100 x 2^((QP - 12) / 3) rounded up above.
void FillRateLambdas(uint32_t lambda[52], int bitDepthLuma);

}  // namespace tvh
