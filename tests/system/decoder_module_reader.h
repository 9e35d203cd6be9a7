// The decoder module loaded as the library loads it, and a stream fed through it one NAL unit at a time:
// per picture and field the macroblocks, partitions, motion and levels it reports.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../src/reencode/decoder/decoder_module.h"

namespace tvh::test::module {

namespace re = tvh::reencode;
using tvh::ExternalDecoder;

// Owns the shared object's handle. RTLD_NOW resolves the module's undefined symbols at load, so
// one that cannot be resolved fails here and not in the middle of a decode. A failed load or a
// missing entry point leaves `open` null, which callers test for.
struct Module {
  void* handle = nullptr;
  re::ExternalOpenFn open = nullptr;
  Module() {
    handle = dlopen((std::string(TV_MODULE_DIR) + "/tq_dec_avc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) open = reinterpret_cast<re::ExternalOpenFn>(dlsym(handle, re::kExternalDecoderEntry));
  }
  ~Module() {
    if (handle) dlclose(handle);
  }
};

// Loads on the first call and keeps the one handle until the process exits, so decoders opened by
// different tests run the same loaded code.
inline Module& TheModule() {
  static Module module;
  return module;
}

// One reported field or frame, copied out of the module's answer.
struct Field {
  // A macroblock's firstPartition and partitionCount select its run in `parts`; a partition's
  // index points to its first vector in `mvs`, list 0 before list 1.
  std::vector<re::MacroblockElement> mbs;
  std::vector<re::PartitionElement> parts;
  std::vector<re::ResidualBlockElement> residuals;
  std::vector<re::MotionVectorElement> mvs;
  std::vector<uint8_t> refs, intraModes;
  std::vector<int16_t> levels;
};

struct Picture {
  std::vector<Field> fields;
  int32_t poc = 0;  // PicOrderCnt of the frame or of its first field
};

// Pictures stand in decoding order. Those taken before a failure stay here when `failed` is set.
struct Result {
  bool failed = false;
  std::vector<Picture> pictures;
};

// `count` is in elements of T, not bytes, so T must be the record that belongs to the entry's tag.
// Null data gives an empty vector whatever the count.
template <typename T>
inline std::vector<T> Copy(const re::DecoderDataEntry& e) {
  const T* p = static_cast<const T*>(e.data);
  return p ? std::vector<T>(p, p + e.count) : std::vector<T>();
}

inline void TakePicture(ExternalDecoder* d, Result* result) {
  uint8_t info[8];
  d->control(d, 0, re::kControlPictureInfo, info, 8);
  re::DecoderListDescriptor list{};
  d->control(d, 0, re::kControlMacroblockData, &list, sizeof(list));
  Picture picture;
  re::ExternalPictureInfo reported{};
  std::memcpy(&reported, info, sizeof(reported));
  picture.poc = reported.picOrderCnt;
  // Starting at 1, the first separator flips the index to 0 and the second to 1: separator,
  // macroblocks, separator, macroblocks fills fields[0], then fields[1].
  int field = 1;
  for (uint32_t i = 0; i < list.count; ++i) {
    const re::DecoderDataEntry& e = list.entries[i];
    if (e.tag == re::kTagFieldSeparator) {
      field ^= 1;
      if (static_cast<int>(picture.fields.size()) <= field) picture.fields.resize(field + 1);
      continue;
    }
    if (picture.fields.empty()) picture.fields.resize(2);
    Field& f = picture.fields[field];
    switch (e.tag) {
      case re::kTagMacroblocks:
        f.mbs = Copy<re::MacroblockElement>(e);
        break;
      case re::kTagPartitions:
        f.parts = Copy<re::PartitionElement>(e);
        break;
      case re::kTagResidualBlocks:
        f.residuals = Copy<re::ResidualBlockElement>(e);
        break;
      case re::kTagMotionVectors:
        f.mvs = Copy<re::MotionVectorElement>(e);
        break;
      case re::kTagReferenceIndices:
        f.refs = Copy<uint8_t>(e);
        break;
      case re::kTagIntraModes:
        f.intraModes = Copy<uint8_t>(e);
        break;
      case re::kTagLevels:
        f.levels = Copy<int16_t>(e);
        break;
      default:
        break;
    }
  }
  result->pictures.push_back(std::move(picture));
}

// Offsets of the start codes of a byte stream.
inline std::vector<size_t> UnitStarts(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A four-byte start code is recorded from its leading zero, which would otherwise be fed as
      // the tail of the unit before: 00 00 00 01 at offset 20 matches at 21 and is recorded as 20.
      starts.push_back(i > 0 && s[i - 1] == 0 && (starts.empty() || starts.back() != i - 1) ? i - 1 : i);
      i += 2;
    }
  }
  return starts;
}

// Feeds the stream one NAL unit per call, as the engine does, then drains.
inline Result FeedAll(ExternalDecoder* d, const std::vector<uint8_t>& stream) {
  Result result;
  const std::vector<size_t> starts = UnitStarts(stream);
  for (size_t u = 0; u < starts.size() && !result.failed; ++u) {
    const size_t end = u + 1 < starts.size() ? starts[u + 1] : stream.size();
    size_t at = starts[u];
    // A call may use part of a unit, and the rest is offered again. The status is read after each
    // call, so a finished picture is copied out before the next decode.
    while (at < end) {
      const int32_t used = d->decode(d, stream.data() + at, static_cast<uint32_t>(end - at));
      if (used < 0 || static_cast<size_t>(used) > end - at) {
        result.failed = true;
        break;
      }
      at += static_cast<size_t>(used);
      const uint32_t status = d->control(d, 0, re::kControlStatus, nullptr, 0);
      if ((status & re::kStatusPictureReady) == re::kStatusPictureReady) TakePicture(d, &result);
    }
  }
  // Null input asks for the pictures still held back, one per round and at most 64. The first
  // round without a picture must report the end of the stream.
  for (int guard = 0; guard < 64 && !result.failed; ++guard) {
    if (d->decode(d, nullptr, 0) < 0) result.failed = true;
    const uint32_t status = d->control(d, 0, re::kControlStatus, nullptr, 0);
    if ((status & re::kStatusPictureReady) == re::kStatusPictureReady) {
      TakePicture(d, &result);
    } else {
      EXPECT_TRUE(status & re::kStatusEndOfStream);
      break;
    }
  }
  return result;
}

// One decoder object for a scope; `d` stays null when the module did not load.
struct Opened {
  ExternalDecoder* d = nullptr;
  Opened() {
    if (TheModule().open) d = TheModule().open(nullptr, nullptr, nullptr);
  }
  ~Opened() {
    if (d) {
      d->close(d, 0);
      d->release(d);
    }
  }
};

}  // namespace tvh::test::module
