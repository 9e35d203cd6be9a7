// Fuzz entry for compressed and pre-coded input. Compressed input: the bytes after a one-byte selector go,
// cut into chunks, through the encoder's compressed-input path as the payloads of successive frames of one
// mode (passed through, read for its SEI user data, or coded again), then the path is stopped; every unit
// put out and every user data item found is read. The decoder module is bound in process. Pre-coded input:
// the bytes after the selector are one access unit, fitted into a stream of the selector's picture format.
//
// Selector bits: 0-2 the chunk size (kChunkSizes); 3 CAVLC instead of CABAC; 4 B pictures between anchors;
// 5 a time scale of 30000/1001 instead of 25 frames a second. Bit 6 for compressed input: every chunk
// after the first changes to the next mode, with the stop that the interface makes between two modes; for
// pre-coded units, interlaced pictures. Bit 7 for pre-coded units: a session that carries time codes.
#ifndef TV_TESTS_ENCODER_COMPRESSED_INPUT_FUZZ_ENTRY_H
#define TV_TESTS_ENCODER_COMPRESSED_INPUT_FUZZ_ENTRY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "encoder/compressed_input.h"
#include "encoder/precoded_unit.h"
#include "reencode/decoder_module_fuzz_entry.h"

namespace tvh::fuzz {

enum class CompressedMode : uint32_t {
  kPassThrough = 1,  // the input's units passed through
  kCaptions = 2,     // read for its SEI user data, beside a raw picture of the session
  kReencode = 3,     // coded again
};

inline constexpr uint32_t kChunkSizes[8] = {0, 1, 7, 64, 188, 1024, 4096, 16384};  // 0: all in one
inline constexpr size_t kMaxChunks = 512;

// Reads every byte of the units put out.
class ReadingOutput : public IVideoCallback {
 public:
  int WritePicture(EncodedPicture* picture) override {
    ++units;
    for (int32_t i = 0; i < picture->size; ++i) sum = sum + picture->data[i];
    bytes += static_cast<size_t>(std::max(picture->size, 0));
    return 0;
  }
  int DeliverPreview(PreviewPicture*) override { return 0; }
  int units = 0;
  size_t bytes = 0;
  volatile uint32_t sum = 0;
};

struct CompressedInputRun {
  int refusedFrames = 0;  // frames whose call failed
  int stopResult = 0;
  int units = 0;  // units put out
  int userDataItems = 0;
};

namespace detail {

inline void ApplySelector(uint32_t selector, WorkingSettings* s) {
  s->EntropyMode = (selector & 8u) != 0 ? 0 : 1;
  s->BFramesCount = (selector & 16u) != 0 ? 2 : 0;
  s->video.TimeScale = (selector & 32u) != 0 ? 60000 : 50;
  s->video.NumUnitsInTick = (selector & 32u) != 0 ? 1001 : 1;
  s->rc.AvgBitrate = 1000000;
}

}  // namespace detail

inline CompressedInputRun FeedCompressedInput(CompressedMode mode, const uint8_t* data, size_t size) {
  CompressedInputRun run;
  if (size == 0) return run;
  const uint32_t selector = data[0];
  ++data;
  --size;
  WorkingSettings settings;
  detail::ApplySelector(selector, &settings);
  ReadingOutput output;
  EncoderStatistics statistics;
  std::mutex mutex;
  CompressedInputSession session;
  session.settings = &settings;
  session.output = &output;
  session.statistics = &statistics;
  session.statisticsMutex = &mutex;
  {
    CompressedInputPath path(&std::malloc, &std::free);
    path.SetModuleHooks(InProcessDecoderModule());
    const size_t chunk =
        kChunkSizes[selector & 7u] == 0 ? std::max<size_t>(size, 1) : kChunkSizes[selector & 7u];
    const bool changeModes = (selector & 64u) != 0;
    uint32_t current = static_cast<uint32_t>(mode);
    size_t chunks = 0;
    volatile uint32_t sum = 0;
    for (size_t at = 0; (at < size || chunks == 0) && chunks < kMaxChunks; at += chunk, ++chunks) {
      if (changeModes && chunks > 0) {
        if (path.Stop(session) != 0) ++run.refusedFrames;
        current = current % 3 + 1;
      }
      CompressedInput input{};
      input.userValue = static_cast<uint32_t>(chunks);
      input.length = static_cast<uint32_t>(std::min(chunk, size - std::min(at, size)));
      input.data = const_cast<uint8_t*>(data + std::min(at, size));
      AuxInfoBlock block{(current << 16) | TV_AUX_KIND_COMPRESSED_INPUT, 0, &input, nullptr};
      EncoderFrame frame;
      frame.auxInfo = &block;
      UserDataItem* found = nullptr;
      const int32_t floor = 2 * static_cast<int32_t>(chunks);
      if (path.PutFrame(frame, session, RawPicturesBefore{floor}, &found) != 0) ++run.refusedFrames;
      for (const UserDataItem* item = found; item != nullptr; item = item->next) {
        ++run.userDataItems;
        for (uint32_t i = 0; i < item->size; ++i) sum = sum + item->data[i];
      }
    }
    run.stopResult = path.Stop(session);
    path.Destroy();
  }
  run.units = output.units;
  return run;
}

// 0 when the unit was passed into the stream, 1 when it was refused.
inline int FeedPrecodedUnit(const uint8_t* data, size_t size) {
  if (size == 0) return 1;
  const uint32_t selector = data[0];
  ++data;
  --size;
  const bool interlaced = (selector & 64u) != 0;
  WorkingSettings settings;
  detail::ApplySelector(selector, &settings);
  settings.InterlaceMode = interlaced ? 1 : 0;
  settings.VideoType = (selector & 128u) != 0 ? 18 : 5;
  SeqParameterSetRecord sps;
  sps.profile_idc = 110;
  sps.level_idc = 40;
  sps.frame_mbs_only_flag = interlaced ? 0 : 1;
  PlaneGeometry luma{1920, 1080, 1920, 1088, 32, 1984, 1920 * 1088, 0};
  PlaneGeometry chroma{960, 540, 960, 544, 16, 992, 960 * 544, 0};
  SequenceContext sequence;
  sequence.settings = &settings;
  sequence.sps = &sps;
  sequence.lumaGeometry = &luma;
  sequence.chromaGeometry = &chroma;
  BitWriter scratch, output;
  BitWriterOpen(&scratch, 1 << 12, nullptr, nullptr);
  BitWriterOpen(&output, 1 << 12, nullptr, nullptr);
  passthrough::PassThroughState state;
  CComposer composer{nullptr, nullptr};
  // The unit as the frame's copy holds it: in a block of its own, so that a read beyond it shows.
  std::vector<uint8_t> unit(data, data + size);
  int refused = 0;
  // Three pictures: the first keeps the unit's parameter sets, the later ones are renumbered against it.
  for (uint32_t picture = 0; picture < 3; ++picture) {
    PictureJob job;
    job.codingType = kCodingI;
    job.structureFlags = kPictureFrame | kPictureIdr;
    job.codingIndex = 2 * picture;
    job.idrPeriod = picture == 0 ? 1 : 4;
    job.inputFieldNumber = 2 * (5 + picture);
    passthrough::PassThroughWriterContext context;
    context.scratch = &scratch;
    context.output = &output;
    context.sequence = &sequence;
    context.state = &state;
    context.unit = unit.data();
    context.unitSize = static_cast<uint32_t>(unit.size());
    refused |= passthrough::PassThroughUnit(&context, &job, &composer);
  }
  BitWriterClose(&scratch, nullptr);
  BitWriterClose(&output, nullptr);
  return refused;
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_ENCODER_COMPRESSED_INPUT_FUZZ_ENTRY_H
