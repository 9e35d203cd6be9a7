// Fuzz entry for the decoder module: a byte stream goes through the module's own entry and operations as
// the re-encode engine drives them (decode from where the last call stopped, read every ready picture's
// information and macroblock list, drain at the end), and every element the lists point at is read. The
// module is linked in process: its entry is bound here in place of a loaded shared object, so that the
// fuzzer sees its coverage and the replay needs no module folder.
#ifndef TV_TESTS_REENCODE_DECODER_MODULE_FUZZ_ENTRY_H
#define TV_TESTS_REENCODE_DECODER_MODULE_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reencode/decoder/decoder_module.h"
#include "reencode/picture/reencode_context.h"

extern "C" tvh::ExternalDecoder* open_h264in_Video_stream_ex(void*, void*, void*);

namespace tvh::fuzz {

// Module hooks that find the decoder module under any of its names and resolve its entry in this process.
inline DecoderModuleHooks InProcessDecoderModule() {
  DecoderModuleHooks hooks;
  hooks.user = nullptr;
  hooks.load = [](void*, const char* name) {
    return name != nullptr && std::strcmp(name, "tq_dec_avc") == 0 ? 1 : 0;
  };
  hooks.getProc = [](void*, const char* symbol) -> void* {
    if (symbol == nullptr || std::strcmp(symbol, reencode::kExternalDecoderEntry) != 0) return nullptr;
    return reinterpret_cast<void*>(&open_h264in_Video_stream_ex);
  };
  hooks.unload = [](void*) {};
  return hooks;
}

struct DecoderModuleRun {
  int pictures = 0;     // pictures reported
  bool failed = false;  // the module refused the input
};

namespace detail {

// Reads every byte of every element that a picture's macroblock list points at, so that a count or a
// stride beyond its array shows under AddressSanitizer.
inline uint32_t TouchPictureData(ExternalDecoder* decoder) {
  uint32_t sum = 0;
  reencode::ExternalPictureInfo info{};
  decoder->control(decoder, 0, reencode::kControlPictureInfo, &info, sizeof info);
  sum += info.fieldCount;
  reencode::DecoderListDescriptor list{};
  decoder->control(decoder, 0, reencode::kControlMacroblockData, &list, sizeof list);
  for (uint32_t e = 0; e < list.count && list.entries != nullptr; ++e) {
    const reencode::DecoderDataEntry& entry = list.entries[e];
    if (entry.data == nullptr || entry.count == 0) continue;
    const uint32_t stride = entry.stridePresent != 0 ? entry.stride : entry.elementSize;
    const auto* bytes = static_cast<const uint8_t*>(entry.data);
    for (uint32_t i = 0; i < entry.count; ++i) {
      for (uint32_t b = 0; b < entry.elementSize; ++b) sum += bytes[static_cast<size_t>(i) * stride + b];
    }
  }
  return sum;
}

inline bool PictureReady(ExternalDecoder* decoder) {
  const uint32_t status = decoder->control(decoder, 0, reencode::kControlStatus, nullptr, 0);
  return (status & reencode::kStatusPictureReady) == reencode::kStatusPictureReady;
}

}  // namespace detail

inline DecoderModuleRun FeedDecoderModule(const uint8_t* data, size_t size) {
  DecoderModuleRun run;
  ExternalDecoder* decoder = open_h264in_Video_stream_ex(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return run;
  volatile uint32_t sink = 0;
  const uint32_t length = static_cast<uint32_t>(size);
  uint32_t position = 0;
  // Each call consumes at least one unit or reports a picture; the guard only bounds a faulty module.
  for (uint32_t guard = 0; position < length && guard <= length; ++guard) {
    const int32_t used = decoder->decode(decoder, data + position, length - position);
    if (used < 0) {
      run.failed = true;
      break;
    }
    position += static_cast<uint32_t>(used);
    if (detail::PictureReady(decoder)) {
      ++run.pictures;
      sink = sink + detail::TouchPictureData(decoder);
    }
  }
  // The end of the stream gives out what the module still holds, one picture a call.
  for (int guard = 0; guard < 64; ++guard) {
    decoder->decode(decoder, nullptr, 0);
    if (!detail::PictureReady(decoder)) break;
    ++run.pictures;
    sink = sink + detail::TouchPictureData(decoder);
  }
  decoder->close(decoder, 0);
  decoder->release(decoder);
  return run;
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_REENCODE_DECODER_MODULE_FUZZ_ENTRY_H
