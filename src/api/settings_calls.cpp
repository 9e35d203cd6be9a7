// The settings calls that need no instance: fill a record from a preset, apply a performance level, check
// a record. Each builds a short-lived preset object for the record's preset, uses it and deletes it.
#include "api/settings_calls.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "settings/performance.h"
#include "settings/preset_registry.h"
#include "settings/presets/factory.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::api {
namespace {

constexpr int kOneSegPresetId = 16;

void DefaultErrorPrinter(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::printf("%s\n", text);
}

TvPrintFunc ErrorPrinterOf(TvGetRcFunc getRc) {
  if (getRc != nullptr) {
    auto printer = reinterpret_cast<TvPrintFunc>(getRc("err_printf"));
    if (printer != nullptr) return printer;
  }
  return DefaultErrorPrinter;
}

void DropMessage(const char*, ...) {}

// As the validator's own lines: printed only when the host gave an information printer.
TvPrintFunc InfoPrinterOf(TvGetRcFunc getRc) {
  if (getRc != nullptr) {
    auto printer = reinterpret_cast<TvPrintFunc>(getRc("inf_printf"));
    if (printer != nullptr) return printer;
  }
  return DropMessage;
}

int32_t ResultOf(int presetResult) {
  if (presetResult == settings::kRefused) return TV_RESULT_ERROR;
  if (presetResult == settings::kAdjusted) return TV_RESULT_ADJUSTED;
  return TV_RESULT_OK;
}

}  // namespace

// The 1seg frame rates: 15000 or 12000 over k x 1001, the nearest to the record's rate.
void SnapOneSegFrameRate(EncoderSettings* s) {
  if (s == nullptr || s->video_type != kOneSegPresetId) return;
  uint32_t bestScale = 15000;
  uint32_t bestUnits = 1001;
  double bestDifference = 1000.0;
  bool found = false;
  for (uint32_t k = 0; k <= 10 && bestDifference >= 0.01; ++k) {
    for (uint32_t scale : {15000u, 12000u}) {
      const uint32_t units = k * 1001;
      if (units == 0) continue;  // an infinite rate never wins
      const double rate = static_cast<double>(scale) / units;
      if (rate <= 1.43) continue;
      const double difference = std::fabs(rate - s->frame_rate);
      if (difference < bestDifference) {
        bestDifference = difference;
        bestScale = scale;
        bestUnits = units;
        found = true;
      }
      if (bestDifference < 0.01) break;
    }
  }
  if (!found) {
    bestScale = 15000;
    bestUnits = 1001;
  }
  s->time_scale = bestScale;
  s->num_units_in_tick = bestUnits;
  s->frame_rate = static_cast<double>(bestScale) / bestUnits;
}

namespace {

// How often an adjusted record that a plain check still refuses is adjusted again before it is refused.
constexpr int kAdjustPasses = 3;

// One run of the validator of the record's preset: kDone, kAdjusted or kRefused.
int CheckOnce(TvGetRcFunc getRc, EncoderSettings* settings, uint32_t options) {
  settings::PresetPtr preset =
      settings::CreatePreset(getRc, settings::PresetCodeToId(settings->video_type), false);
  if (!preset) {
    ErrorPrinterOf(getRc)("%s", "Failed to create validator instance.");
    return settings::kRefused;
  }
  if (preset->presetId() == kOneSegPresetId) SnapOneSegFrameRate(settings);
  return preset->ChkSettings(settings, options);
}

}  // namespace
}  // namespace tvh::api

using tvh::settings::CreatePreset;
using tvh::settings::PresetCodeToId;

extern "C" TV_API int32_t h264OutVideoDefaultSettings(uint32_t presetCode, int32_t width, int32_t height,
                                                      int32_t pictureStructure, TvGetRcFunc get_rc,
                                                      EncoderSettings* settings, char const** presetName,
                                                      double frameRate) {
  const TvPrintFunc error = tvh::api::ErrorPrinterOf(get_rc);
  if (settings == nullptr) {
    error("%s", "Invalid pointer to encoder parameter structure.");
    return TV_RESULT_ERROR;
  }
  tvh::settings::PresetPtr preset = CreatePreset(get_rc, PresetCodeToId(static_cast<int>(presetCode)), true);
  if (!preset) {
    error("%s", "Failed to create default configuration set.");
    return TV_RESULT_ERROR;
  }
  // A rate without a code of its own takes the preset's default, and the record comes back adjusted.
  const bool rateReplaced = !tvh::settings::FrameRateUsable(frameRate);
  if (rateReplaced) {
    error(
        "General restriction E%d(incorrect value %.2f): available range for frame_rate is %.2f..%.2f. "
        "Adjusted to default value.",
        8, frameRate, tvh::settings::kMinFrameRate, tvh::settings::kMaxFrameRate);
  }
  const int filled =
      preset->SetDefaults(settings, width, height, pictureStructure, rateReplaced ? 0.0 : frameRate);
  if (filled == tvh::settings::kRefused) return TV_RESULT_ERROR;
  tvh::settings::ApplyPerformanceLevel(settings, tvh::settings::kDefaultPerformanceLevel);
  int checked = preset->ChkSettings(settings, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL);
  // The filled record must pass a plain check, as the encoder will check it: adjusted again until it
  // does, or refused (see h264OutVideoChkSettings).
  for (int pass = 0; checked != tvh::settings::kRefused; ++pass) {
    EncoderSettings plain = *settings;
    if (tvh::api::CheckOnce(nullptr, &plain, 0) != tvh::settings::kRefused) break;
    if (pass == tvh::api::kAdjustPasses) {
      error("%s", "Some parameters cannot be adjusted.");
      return TV_RESULT_ERROR;
    }
    if (preset->ChkSettings(settings, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL) == tvh::settings::kRefused)
      return TV_RESULT_ERROR;
    checked = tvh::settings::kAdjusted;
  }
  if (checked == tvh::settings::kRefused) return TV_RESULT_ERROR;
  if (presetName != nullptr) *presetName = tvh::settings::PresetName(preset->presetId());
  return rateReplaced || filled == tvh::settings::kAdjusted || checked == tvh::settings::kAdjusted
             ? TV_RESULT_ADJUSTED
             : TV_RESULT_OK;
}

extern "C" TV_API void h264OutVideoPerformance(EncoderSettings* settings, uint32_t unused1, uint32_t level,
                                               uint32_t unused3) {
  if (settings == nullptr) return;
  tvh::settings::PresetPtr preset = CreatePreset(nullptr, PresetCodeToId(settings->video_type), false);
  tvh::settings::ApplyPerformanceLevel(settings, static_cast<int>(level));
  if (preset) preset->ChkSettings(settings, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL);
}

extern "C" TV_API int32_t h264OutVideoChkSettings(TvGetRcFunc get_rc, EncoderSettings* settings,
                                                  uint32_t options) {
  const TvPrintFunc error = tvh::api::ErrorPrinterOf(get_rc);
  if (settings == nullptr) {
    error("%s", "No settings were given.");
    return TV_RESULT_ERROR;
  }
  int result = tvh::api::CheckOnce(get_rc, settings, options);
  if ((options & TV_CHECK_ADJUST) == 0 || result == tvh::settings::kRefused)
    return tvh::api::ResultOf(result);
  // A later rule may change a field that an earlier rule's bounds depend on (a level lowering the
  // references that the reference structure needs, a profile lowering the bit depth that a sample range
  // was checked against). The adjusted record is checked again, quietly and without adjusting, as the
  // encoder will check it; until it passes, the adjusting check runs again on it. A record whose rules
  // keep undoing each other has no consistent adjustment and is refused.
  for (int pass = 0; pass < tvh::api::kAdjustPasses; ++pass) {
    EncoderSettings checked = *settings;
    if (tvh::api::CheckOnce(nullptr, &checked, 0) != tvh::settings::kRefused) {
      return tvh::api::ResultOf(result);
    }
    if (tvh::api::CheckOnce(get_rc, settings, options) == tvh::settings::kRefused) return TV_RESULT_ERROR;
    result = tvh::settings::kAdjusted;
  }
  tvh::api::InfoPrinterOf(get_rc)("%s", "Some parameters cannot be adjusted.");
  return TV_RESULT_ERROR;
}
