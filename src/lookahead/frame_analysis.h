// The look-ahead's measurement of each queued picture against one reference: per 16x16 macroblock an
// intra cost and two inter costs (against the reference as it is and against a fade-compensated copy),
// the vectors found, the picture's cost sums, and a recommendation: nothing, a fade for weighted
// prediction, or an intra picture. Normal streams are analysed on every second line. Rows run as a
// wavefront on the pool, each macroblock one column behind the row above.
#ifndef TV_LOOKAHEAD_FRAME_ANALYSIS_H
#define TV_LOOKAHEAD_FRAME_ANALYSIS_H

#include <cstdint>

#include "dispatch/dispatcher.h"
#include "lookahead/la_motion_search.h"
#include "lookahead/la_picture.h"
#include "model/lookahead_settings.h"
#include "platform/allocator.h"
#include "platform/fork_join.h"
#include "platform/wavefront.h"

namespace tvh::__lib_inque__ {

// Analysis results: the hints a call can give.
enum AnalysisHint : int32_t { kAnalysisNone = 0, kAnalysisFade = 2, kAnalysisIntra = 3 };

class frame_analysis_i : public CExtAllacator {
 public:
  using CExtAllacator::CExtAllacator;
  virtual int32_t Init(const LookaheadSettings* settings, ForkJoin* forkJoin, const CSIMDDispatcher* kernels8,
                       const CSIMDDispatcher_16bit* kernels16) = 0;
  virtual void Free() = 0;
  // current against reference (null: intra only); colocated: the picture of another layer, or null.
  virtual int32_t Analyse(LaPicture* current, const LaPicture* reference, const LaPicture* colocated,
                          int32_t referenceIndex, bool weighted) = 0;
};

class avc_frame_analysis_c : public frame_analysis_i {
 public:
  using frame_analysis_i::frame_analysis_i;
  ~avc_frame_analysis_c() override { Free(); }

  int32_t Init(const LookaheadSettings* settings, ForkJoin* forkJoin, const CSIMDDispatcher* kernels8,
               const CSIMDDispatcher_16bit* kernels16) override;
  void Free() override;
  int32_t Analyse(LaPicture* current, const LaPicture* reference, const LaPicture* colocated,
                  int32_t referenceIndex, bool weighted) override;

  int32_t decimationShift() const { return shift_; }

  // The eight sums of one row.
  struct RowSums {
    int64_t intra, bestPlain, bestWeighted, interPlain, interWeighted;
    int32_t intraCount, interCount, staticCount;
  };

 private:
  struct Pass;
  template <typename Sample>
  static void RowWorker(void* pass, int32_t lane, int32_t row);
  // The row tasks of the two sample paths.
  static const WavefrontRowFn LaFrameRowWorker8;
  static const WavefrontRowFn LaFrameRowWorker16;
  template <typename Sample>
  void ComputeComplexity(LaPicture* picture) const;
  // The fade-compensated copy of a reference: weight in 1/32 and offset.
  struct WeightedCopy {
    int32_t weight = 32, offset = 0;
    bool IsPlain() const { return weight == 32 && offset == 0; }
  };
  static WeightedCopy WeightOf(const LaPicture* current, const LaPicture* reference);
  // The origin of the fade-compensated copy of `reference`; its lines are weighted by the rows of the pass
  // that first read them (WeightLines).
  template <typename Sample>
  const void* WeightedOrigin(const LaPicture* reference) const;
  // Weights the lines of the reference's copy that row `row` of the pass reads and no row above it does
  // (the last row: every line left), so that the copy is made across the lanes, each band just before
  // it is searched.
  template <typename Sample>
  void WeightLines(const Pass& pass, int32_t row);
  // The memo of `current` that holds the searches against `reference` with `copy`, or null.
  static LaSearchMemo* FindMemo(LaPicture* current, const LaPicture* reference, WeightedCopy copy);

  const LookaheadSettings* settings_ = nullptr;
  ForkJoin* forkJoin_ = nullptr;
  const CSIMDDispatcher* kernels8_ = nullptr;
  const CSIMDDispatcher_16bit* kernels16_ = nullptr;
  int32_t shift_ = 0;
  int32_t rows_ = 0;
  int32_t lanes_ = 1;
  LaMotionCostTables* costTables_ = nullptr;
  AlignedBuffer<uint8_t> weightedPlane_;
  AlignedBuffer<RowSums> rowSums_;
  Wavefront wavefront_;
};

// Makes the analysis for the settings' analysis kind: 0 with the object in `*analysis`, 3 for an unknown
// kind, -3 when one exists already, 2 when memory ran out, else the result of its Init. The object lives
// in an aligned block: give it back with DestroyFrameAnalysis.
int32_t CreateFrameAnalysis(frame_analysis_i** analysis, const CExtAllacator& allocator,
                            const LookaheadSettings* settings, ForkJoin* forkJoin,
                            const CSIMDDispatcher* kernels8, const CSIMDDispatcher_16bit* kernels16);

void DestroyFrameAnalysis(frame_analysis_i** analysis, const CExtAllacator& allocator);

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_FRAME_ANALYSIS_H
