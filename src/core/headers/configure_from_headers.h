// Configuration from existing headers: the public settings that make the encoder produce a stream
// compatible with a given sequence and picture parameter set, or a refusal with the reason.
//
// Accepted: Constrained Baseline, Main, High, High 10 and High 4:2:2; pic_order_cnt_type 0 or 2;
// direct_8x8_inference_flag 1; no chroma location; one slice group; weighted_bipred_idc 0 or 1; no
// scaling matrices in the picture parameter set; rates and buffer sizes that the settings can hold.
#pragma once

#include <cstdint>

#include "core/headers/parameter_set_reader.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh {

// The host's error printer (printf-style); may be null.
using HeaderPrinter = void (*)(const char* format, ...);

bool ReadSpsPictureFormat(const Parsets::seq_par_set& sps, uint32_t& profileId, uint32_t& width,
                          uint32_t& height, double& frameRate, uint32_t& pictureStructure,
                          HeaderPrinter print);
bool ApplySeqParSetToSettings(const Parsets::seq_par_set& sps, EncoderSettings* settings,
                              HeaderPrinter print);
bool ApplyPicParSetToSettings(const Parsets::pic_par_set& pps, EncoderSettings* settings,
                              HeaderPrinter print);

// Fills `settings` with the defaults of a generic preset for the picture format; true on success.
using FillPresetDefaults = bool (*)(void* context, int32_t presetCode, uint32_t width, uint32_t height,
                                    uint32_t pictureStructure, double frameRate, EncoderSettings* settings);

// Scans the buffer for the first parameter sets that parse, and configures `out` from them, with what
// they leave unsaid fitted to their profile and level: 0, or 1 with a message (out is then untouched).
int ConfigureFromHeaders(const uint8_t* data, uint64_t size, EncoderSettings* out, HeaderPrinter print,
                         FillPresetDefaults fillDefaults, void* context);

}  // namespace tvh
