// The configuration module: answers the library's request for a parameter block with a short text that
// names the settings a stream was made with (the block travels into the stream as settings information).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tarvenholme/tarvenholme.h"

namespace {

constexpr uint32_t kParamSetFunctionId = 0x2010;
constexpr uint32_t kBlockCapacity = 4096;

int32_t GetParamSet(const EncoderSettings* settings, uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return 1;
  *size = 0;
  if (settings == nullptr || buffer == nullptr) return 1;
  char text[kBlockCapacity];
  const int length = std::snprintf(
      text, sizeof(text),
      "tarvenholme settings: preset %d, profile %d, level %d, %dx%d, %s, rate mode %d, bit rate %d, "
      "max %d, GOP %d, anchor distance %d, %s, QP %d/%d/%d",
      settings->video_type, settings->profile_id, settings->level_id, settings->def_horizontal_size,
      settings->def_vertical_size, settings->interlace_mode == 0 ? "progressive" : "interlaced",
      settings->bit_rate_mode, settings->bit_rate, settings->max_bit_rate, settings->idr_interval,
      settings->reordering_delay, settings->entropy_coding_mode != 0 ? "CABAC" : "CAVLC", settings->quant_pI,
      settings->quant_pP, settings->quant_pB);
  if (length <= 0) return 1;
  const auto bytes =
      static_cast<uint32_t>(length) < kBlockCapacity ? static_cast<uint32_t>(length) : kBlockCapacity - 1;
  std::memcpy(buffer, text, bytes);
  *size = bytes;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* AVCConfigGetAPIExt(uint32_t functionId) {
  if (functionId == kParamSetFunctionId) return reinterpret_cast<void*>(&GetParamSet);
  return nullptr;
}
