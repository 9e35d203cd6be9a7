// The independent decoder: decodes an H.264 Annex B byte stream with the system's libavcodec, strictly.
// Every error the decoder reports, returns or logs is a failure of the whole decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/picture.h"

namespace tvh::test {

struct DecodedStream {
  bool ok = false;
  std::string error;              // the first error, when !ok
  std::vector<Picture> pictures;  // in output (display) order
  int fieldPictures = 0;          // coded pictures that were single fields
  int framePictures = 0;          // coded pictures that were frames
  int profile = 0;                // profile_idc and level_idc of the active sequence parameter set
  int level = 0;
  // The decoder dropped the stream's sample aspect ratio as beyond its own range (E.2.1 allows any
  // relatively prime terms up to 65535); it then starts afresh at each sequence parameter set and loses
  // its references, so the pictures are those of the stream with square samples in its place.
  bool sarIgnored = false;
};

struct DecodeOptions {
  bool failOnWarnings = false;  // treat logged warnings as errors too
  // Frames that the decoder holds back before its first output, where more than its first SPS asks (0):
  // a decoder that outputs later outputs the same pictures in the same order (C.4.5.3).
  int outputDelay = 0;
};

// True when the tests were built with the decoder; without it DecodeAnnexB always fails.
bool DecoderAvailable();

DecodedStream DecodeAnnexB(const uint8_t* data, size_t size, const DecodeOptions& options = {});
DecodedStream DecodeAnnexB(const std::vector<uint8_t>& stream, const DecodeOptions& options = {});

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace tvh::test
