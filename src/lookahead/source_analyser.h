// The per-picture driver of the look-ahead: the host's frame is converted into the queue's internal
// picture through the look-ahead's own colour converter, its edges are replicated into the margins, and
// the masking pass runs on it.
#ifndef TV_LOOKAHEAD_SOURCE_ANALYSER_H
#define TV_LOOKAHEAD_SOURCE_ANALYSER_H

#include <cstdint>

#include "colour/convert/converter.h"
#include "lookahead/masking.h"
#include "lookahead/source_frame.h"
#include "model/encoder_frame.h"
#include "platform/allocator.h"

namespace tvh::__lib_inque__ {

class LookaheadConverter {
 public:
  ~LookaheadConverter() { Destroy(); }
  // 0, or 2 when the converter cannot be made. `lookup` is the host's resource lookup.
  int32_t Init(const LookaheadSettings& settings, colour::ConvLookup lookup);
  void Destroy();
  colour::ConverterContext* context() const { return context_; }
  colour::ConvParams& params() { return params_; }

 private:
  colour::ConverterContext* context_ = nullptr;
  colour::ConvParams params_ = {};
};

class SourceAnalyser {
 public:
  ~SourceAnalyser() { Done(); }
  int32_t Init(const CExtAllacator& allocator, const LookaheadSettings* settings, ForkJoin* forkJoin,
               colour::ConvWorkerPool* converterPool, LookaheadConverter* converter,
               const CSIMDDispatcher* kernels8, const CSIMDDispatcher_16bit* kernels16);
  void Done();

  // Converts, pads and masks one raw frame into `picture`: 0, -1 (no converter or a converter error) or
  // -5 (the frame fails its checks).
  int32_t AnalyseSourcePicture(src_picture_c* picture, const EncoderFrame& frame);
  int32_t ConvertLookaheadPicture(src_picture_c* picture, const EncoderFrame& frame);

 private:
  const LookaheadSettings* settings_ = nullptr;
  LookaheadConverter* converter_ = nullptr;
  CExtAllacator allocator_;
  CMasking* masking_ = nullptr;
};

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_SOURCE_ANALYSER_H
