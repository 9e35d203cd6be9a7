// The map between the public settings record and the encoder's working settings, and the two code lookups
// that the map and the output records share.
#pragma once

#include "model/working_settings.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::api {

// Writes the working fields that the public record decides; every other field keeps its value.
void TranslateSettings(const EncoderSettings* source, WorkingSettings* target);

// Builds a public record back from working settings (the caller zeroes `target` first).
void ReverseTranslateSettings(const WorkingSettings* source, EncoderSettings* target);

// Frame-rate code 1..8 of the common rates (23.976, 24, 25, 29.97, 30, 50, 59.94, 60 Hz), else 0.
int GetFrameRateCode(double frameRate);

// VUI video_format: `videoFormat` unless it is -1; otherwise derived from the frame rate and the height.
int GetVideoFormatCode(int videoFormat, int height, double frameRate);

}  // namespace tvh::api
