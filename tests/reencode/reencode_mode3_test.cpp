// Mode 3 end to end: compressed input decoded through the decoder module and coded again by the engine;
// the independent decoder reads the engine's output.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "reencode/bitstream/parameter_sets.h"
#include "reencode/picture/reencode_context.h"
#include "stream_units.h"
#include "support/decoder.h"

namespace tvh::reencode {
namespace {

std::vector<uint8_t> ReadStream(const std::string& name) {
  std::ifstream in(std::string(TV_TEST_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decoder module built beside the tests: bin/ holds the tests, lib/ the modules.
struct ModuleFolder {
  void* handle = nullptr;
  static int Load(void* user, const char* name) {
    auto* m = static_cast<ModuleFolder*>(user);
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return 0;
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    m->handle = dlopen((dir + "/../lib/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    return m->handle ? 1 : 0;
  }
  static void* GetProc(void* user, const char* symbol) {
    return dlsym(static_cast<ModuleFolder*>(user)->handle, symbol);
  }
  static void Unload(void* user) {
    auto* m = static_cast<ModuleFolder*>(user);
    if (m->handle) dlclose(m->handle);
    m->handle = nullptr;
  }
};

struct Outcome {
  bool failed = false;
  const char* message = nullptr;
  std::vector<uint8_t> output;
  int pictures = 0;
  std::vector<std::vector<uint8_t>> setB;        // the packed copy of set B of each reference frame coded
  std::vector<uint32_t> setBDisplay;             // and its display number
  std::vector<uint32_t> display;                 // the display number of every frame coded
  std::vector<std::vector<uint8_t>> fieldFlags;  // the decoded field decoding flag of every macroblock
};

void Deliver(ReencodeContext* c, Outcome* run) {
  run->output.insert(run->output.end(), c->selected->data, c->selected->data + c->selected->fill);
  c->selected->fill = 0;
  if (c->pictureComplete && !(c->completed.fieldPair && c->completed.fieldIndex == 0)) {
    run->pictures++;
    c->pictureComplete = 0;
    c->completed = PictureInfo{};
  }
}

// The encoder object's side of the protocol, without timing SEI.
void Act(ReencodeContext* c, Outcome* run) {
  if (c->state == kStateCode) {
    run->fieldFlags.emplace_back();
    for (uint32_t i = 0; i < c->frameMbs; ++i) run->fieldFlags.back().push_back(c->records[i].fieldFlag);
    c->state = kStateIdle;
    uint8_t idr, kind;
    uint32_t display;
    ReencodeGetPictureInfo(c, 0, &idr, &kind, &display);
    ReencodePicture(c, 0);
    if (c->fieldPair) {
      c->selected = &c->output;
      Deliver(c, run);
      ReencodeGetPictureInfo(c, 1, &idr, &kind, &display);
      ReencodePicture(c, 1);
    }
    c->selected = &c->output;
    c->state = kStateDeliver;
    run->display.push_back(c->completed.displayNumber);
    if (c->completed.preview && c->completed.preview != c->preview && c->haveSps) {
      const SpsRecord& sps = c->activeSps;
      const size_t luma = size_t{16} * sps.widthMbs * 16 * sps.frameHeightMbs;
      const size_t chroma = sps.chromaFormatIdc == 2 ? luma : luma / 2;
      const size_t bytes = (luma + chroma) * (sps.bitDepthLuma > 8 ? 2 : 1);
      run->setB.emplace_back(c->completed.preview, c->completed.preview + bytes);
      run->setBDisplay.push_back(c->completed.displayNumber);
    }
  }
  if (c->state == kStateDeliver) Deliver(c, run);
}

// `model`: the schedule that the session's buffer model keeps for the NAL set (none where null).
Outcome Reencode(const std::vector<uint8_t>& stream, uint32_t bitRate, uint32_t entropy, uint32_t simd = 0,
                 const ModelledSchedule* model = nullptr) {
  ModuleFolder folder;
  ReencodeCreateParams p;
  p.mode = 3;
  p.avgBitrate = bitRate;
  p.entropyMode = entropy;
  p.simd = simd;
  p.timeScale = 25;
  p.numUnitsInTick = 1;
  p.modules = {&folder, &ModuleFolder::Load, &ModuleFolder::GetProc, &ModuleFolder::Unload};
  Outcome run;
  ReencodeContext* c = ReencodeContextCreate(&p);
  if (!c) {
    run.failed = true;
    return run;
  }
  if (model != nullptr) c->modelledSchedule[0] = *model;
  size_t pos = 0;
  while (pos < stream.size() && !run.failed) {
    const uint32_t used =
        ParseInputAccessUnit(c, stream.data() + pos, static_cast<uint32_t>(stream.size() - pos));
    if (c->state == kStateError) {
      run.failed = true;
      run.message = c->refusal;
      break;
    }
    Act(c, &run);
    pos += used;
  }
  for (int guard = 0; guard < 256 && c->state != kStateEnd && !run.failed; ++guard) {
    ParseInputAccessUnit(c, nullptr, 0);
    if (c->state == kStateError) {
      run.failed = true;
      run.message = c->refusal;
      break;
    }
    Act(c, &run);
  }
  ReencodeContextDestroy(c);
  return run;
}

bool SamePictures(const test::DecodedStream& a, const test::DecodedStream& b, std::string* why) {
  if (a.pictures.size() != b.pictures.size()) {
    *why = "picture count " + std::to_string(a.pictures.size()) + " against " +
           std::to_string(b.pictures.size());
    return false;
  }
  for (size_t i = 0; i < a.pictures.size(); ++i) {
    for (int plane = 0; plane < 3; ++plane) {
      if (a.pictures[i].planes[plane].bytes != b.pictures[i].planes[plane].bytes) {
        *why = "picture " + std::to_string(i) + " plane " + std::to_string(plane);
        return false;
      }
    }
  }
  return true;
}

TEST(ReencodeMode3, AtTwiceTheRateTheOutputDecodesToTheInputsPicturesAndAtHalfItDecodes) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  for (const char* name :
       {"baseline.264", "main-cavlc-temporal-direct.264", "high-cabac-init-1.264",
        "high-pyramid-weighted.264", "high422-10bit.264", "high-pcm.264", "mbaff-cabac.264",
        "mbaff-cavlc.264", "high-mbaff.264", "high422-10bit-mbaff-cavlc.264"}) {
    for (uint32_t entropy : {0u, 1u}) {
      SCOPED_TRACE(std::string(name) + (entropy ? " to CABAC" : " to CAVLC"));
      const std::vector<uint8_t> stream = ReadStream(name);
      const test::DecodedStream input = test::DecodeAnnexB(stream);
      ASSERT_TRUE(input.ok) << input.error;
      const uint32_t inputRate = static_cast<uint32_t>(stream.size() * 8 * 25 / input.pictures.size());
      const Outcome run = Reencode(stream, 2 * inputRate, entropy);
      ASSERT_FALSE(run.failed) << (run.message ? run.message : "");
      const test::DecodedStream output = test::DecodeAnnexB(run.output);
      ASSERT_TRUE(output.ok) << output.error;
      std::string why;
      EXPECT_TRUE(SamePictures(input, output, &why)) << why;
      // At half the rate the levels are quantised again; the output still decodes.
      const Outcome half = Reencode(stream, inputRate / 2, entropy);
      ASSERT_FALSE(half.failed);
      const test::DecodedStream halfOutput = test::DecodeAnnexB(half.output);
      ASSERT_TRUE(halfOutput.ok) << halfOutput.error;
      EXPECT_EQ(halfOutput.pictures.size(), input.pictures.size());
    }
  }
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

TEST(ReencodeMode3, OtherSizesAndSliceOrderAreRefusedWithAMessage) {
  // A second sequence of another size after the first.
  std::vector<uint8_t> two = ReadStream("high-pcm.264");
  const std::vector<uint8_t> other = ReadStream("baseline.264");
  two.insert(two.end(), other.begin(), other.end());
  const Outcome mixed = Reencode(two, 1000000, 0);
  EXPECT_TRUE(mixed.failed);
  ASSERT_NE(mixed.message, nullptr);
  EXPECT_NE(std::string(mixed.message).find("another size"), std::string::npos);
  // The second and third slices of the first picture swapped.
  std::vector<uint8_t> slices = ReadStream("high-cabac-init-2-slices.264");
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < slices.size(); ++i) {
    if (slices[i] == 0 && slices[i + 1] == 0 && slices[i + 2] == 1) starts.push_back(i);
  }
  ASSERT_GT(starts.size(), 6u);
  const std::vector<uint8_t> second(slices.begin() + static_cast<long>(starts[3]),
                                    slices.begin() + static_cast<long>(starts[4]));
  const std::vector<uint8_t> third(slices.begin() + static_cast<long>(starts[4]),
                                   slices.begin() + static_cast<long>(starts[5]));
  std::vector<uint8_t> swapped(slices.begin(), slices.begin() + static_cast<long>(starts[3]));
  swapped.insert(swapped.end(), third.begin(), third.end());
  swapped.insert(swapped.end(), second.begin(), second.end());
  swapped.insert(swapped.end(), slices.begin() + static_cast<long>(starts[5]), slices.end());
  const Outcome aso = Reencode(swapped, 1000000, 0);
  EXPECT_TRUE(aso.failed);
  ASSERT_NE(aso.message, nullptr);
  EXPECT_NE(std::string(aso.message).find("slice order"), std::string::npos);
}

// A 32x32 High 10 picture of four I_16x16 macroblocks at slice QP 0; in the fuzz seed the first one's
// mb_qp_delta is -12, so its QP_Y is -12, which 10-bit samples allow and the engine cannot code.
TEST(ReencodeMode3, ANegativeMacroblockQpIsRefusedWithAMessage) {
  const Outcome atZero = Reencode(ReadStream("high10-intra-qp0.264"), 1000000, 0);
  EXPECT_FALSE(atZero.failed);
  EXPECT_EQ(atZero.pictures, 1);
  std::ifstream in(std::string(TV_FUZZ_DATA) + "/corpus/compressed/high10-negative-mb-qp.bin",
                   std::ios::binary);
  std::vector<uint8_t> seed(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(seed.size(), 1u);
  seed.erase(seed.begin());  // the fuzz entry's selector byte
  const Outcome negative = Reencode(seed, 1000000, 0);
  EXPECT_TRUE(negative.failed);
  ASSERT_NE(negative.message, nullptr);
  EXPECT_STREQ(negative.message, "Re-encoding: input with a negative QP is not supported.");
  EXPECT_EQ(negative.pictures, 0);
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

// NAL unit types of each access unit of the output, split at the delimiters.
std::vector<std::vector<int>> AccessUnits(const std::vector<uint8_t>& s, std::vector<size_t>* spsAt) {
  std::vector<std::vector<int>> units;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      const int type = s[i + 3] & 0x1F;
      if (type == 9 || units.empty()) units.emplace_back();
      units.back().push_back(type);
      if (type == 7) spsAt->push_back(i + 4);
      i += 2;
    }
  }
  return units;
}

TEST(ReencodeMode3, AccessUnitsCarryTheirDelimiterAndTheSequenceHeadersOnlyAtTheStart) {
  const std::vector<uint8_t> stream = ReadStream("baseline.264");  // two IDR pictures, profile 66
  const Outcome run = Reencode(stream, 4000000, 1);
  ASSERT_FALSE(run.failed);
  std::vector<size_t> spsAt;
  const auto units = AccessUnits(run.output, &spsAt);
  ASSERT_EQ(units.size(), 16u);
  EXPECT_EQ(units[0], (std::vector<int>{9, 7, 8, 5}));
  EXPECT_EQ(units[1], (std::vector<int>{9, 1}));
  int idrWithSps = 0;
  for (const auto& unit : units) {
    if (unit.size() > 1 && unit.back() == 5) idrWithSps += unit[1] == 7;
  }
  EXPECT_EQ(idrWithSps, 2);
  // CABAC needs a profile that has it: Baseline becomes Main without its Baseline constraint flag.
  ASSERT_FALSE(spsAt.empty());
  EXPECT_EQ(run.output[spsAt[0]], 77);
  EXPECT_EQ(run.output[spsAt[0] + 1] & 0x80, 0);
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

TEST(ReencodeMode3, TruncatedMutatedAndUnsupportedStreamsEndCleanly) {
  std::mt19937 random(3);
  for (const char* name : {"baseline.264", "high-cabac-init-1.264", "high422-10bit.264", "mbaff-cabac.264"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = ReadStream(name);
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<uint8_t> damaged = stream;
      if (trial < 4) {
        damaged.resize(damaged.size() * static_cast<size_t>(trial + 1) / 5);
      } else {
        for (int k = 0; k < trial; ++k)
          damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
      const Outcome run = Reencode(damaged, 500000, trial & 1);
      if (!run.failed) {
        EXPECT_FALSE(run.output.empty());
      }
    }
  }
  for (const char* name : {"unsupported-444.264", "unsupported-lossless.264"}) {
    const Outcome run = Reencode(ReadStream(name), 500000, 1);
    EXPECT_TRUE(run.failed) << name;
    ASSERT_NE(run.message, nullptr) << name;
    EXPECT_NE(std::string(run.message).find("not supported"), std::string::npos) << run.message;
  }
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

// Feeds `stream` to a context already made, acting on each state as the encoder object does.
void Feed(ReencodeContext* c, const std::vector<uint8_t>& stream, Outcome* run) {
  for (size_t pos = 0; pos < stream.size() && !run->failed;) {
    const uint32_t used =
        ParseInputAccessUnit(c, stream.data() + pos, static_cast<uint32_t>(stream.size() - pos));
    if (c->state == kStateError) {
      run->failed = true;
      run->message = c->refusal;
      return;
    }
    Act(c, run);
    pos += used;
  }
  for (int guard = 0; guard < 256 && c->state != kStateEnd && !run->failed; ++guard) {
    ParseInputAccessUnit(c, nullptr, 0);
    if (c->state == kStateError) {
      run->failed = true;
      run->message = c->refusal;
      return;
    }
    Act(c, run);
  }
  // The stop delivers a finished picture that still waits.
  if (c->pictureComplete) {
    run->pictures++;
    c->pictureComplete = 0;
  }
}

TEST(ReencodeMode3, PassThroughOrUserDataThenReencodingWithTheSameSequenceCodesEveryPicture) {
  const std::vector<uint8_t> stream = ReadStream("baseline.264");  // its second IDR repeats the SPS
  size_t second = 0;
  for (size_t i = 1, seen = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 7 &&
        ++seen == 2) {
      second = stream[i - 1] == 0 ? i - 1 : i;
      break;
    }
  }
  ASSERT_GT(second, 0u);
  // Passed through (mode 1) or read for its user data (mode 2, in which the module hands out headers
  // only) first: the change to mode 3 has the module deliver macroblock data again.
  for (const uint32_t first : {1u, 2u}) {
    SCOPED_TRACE(first);
    ModuleFolder folder;
    ReencodeCreateParams p;
    p.mode = first;
    p.avgBitrate = 4000000;
    p.modules = {&folder, &ModuleFolder::Load, &ModuleFolder::GetProc, &ModuleFolder::Unload};
    ReencodeContext* c = ReencodeContextCreate(&p);
    ASSERT_NE(c, nullptr);
    Outcome passed;
    Feed(c, std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<long>(second)), &passed);
    ASSERT_FALSE(passed.failed);
    // The caller's stop between the modes, then the rest of the stream in mode 3.
    ResetNalSplitState(c->splitter);
    c->segmentStart = 1;
    ReencodeSetMode(c, 3);
    c->state = kStateIdle;
    Outcome coded;
    Feed(c, std::vector<uint8_t>(stream.begin() + static_cast<long>(second), stream.end()), &coded);
    ReencodeContextDestroy(c);
    ASSERT_FALSE(coded.failed) << (coded.message ? coded.message : "");
    if (first == 1) {
      EXPECT_EQ(passed.pictures + coded.pictures, 16);
    }
    EXPECT_GT(coded.pictures, 0);
    if (test::DecoderAvailable()) {
      const test::DecodedStream tail = test::DecodeAnnexB(coded.output);
      EXPECT_TRUE(tail.ok) << tail.error;
      EXPECT_EQ(tail.pictures.size(), static_cast<size_t>(coded.pictures));
    }
  }
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

TEST(ReencodeMode3, AtALowerRateTheIndependentDecoderSeesSampleSetB) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  // I and P reference frames, in order: progressive, and an MBAFF stream with frame and field pairs side
  // by side whose declared rate (4 Mbit/s) sets the ratio from the start, also with the SSE2 kernels and
  // drivers.
  struct Case {
    const char* name;
    uint32_t rate, simd;
  };
  for (const Case& c : {Case{"baseline.264", 100000, 0}, Case{"mbaff-cavlc-hrd.264", 300000, 0},
                        Case{"mbaff-cavlc-hrd.264", 300000, 1}}) {
    for (uint32_t entropy : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + (entropy ? " to CABAC" : " to CAVLC") + (c.simd ? ", SSE2" : ""));
      const std::vector<uint8_t> stream = ReadStream(c.name);
      const Outcome run = Reencode(stream, c.rate, entropy, c.simd);
      ASSERT_FALSE(run.failed);
      const test::DecodedStream output = test::DecodeAnnexB(run.output);
      ASSERT_TRUE(output.ok) << output.error;
      // The levels were quantised again: the pictures are not the input's.
      std::string why;
      EXPECT_FALSE(SamePictures(test::DecodeAnnexB(stream), output, &why));
      ASSERT_EQ(run.setB.size(), output.pictures.size());
      for (size_t i = 0; i < output.pictures.size(); ++i) {
        std::vector<uint8_t> decoded;
        for (const test::Plane& plane : output.pictures[i].planes) {
          for (int y = 0; y < plane.height; ++y) {
            for (int x = 0; x < plane.width; ++x) decoded.push_back(static_cast<uint8_t>(plane.At(x, y)));
          }
        }
        EXPECT_EQ(decoded, run.setB[i]) << "picture " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

TEST(ReencodeMode3, TheSse2KernelsAndDriversKeepTheInputsPicturesAtTwiceTheRate) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  for (const char* name :
       {"main-cavlc-temporal-direct.264", "high-pyramid-weighted.264", "high422-10bit.264"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = ReadStream(name);
    const test::DecodedStream input = test::DecodeAnnexB(stream);
    ASSERT_TRUE(input.ok);
    const Outcome run = Reencode(stream, 4000000, 1, 1);
    ASSERT_FALSE(run.failed);
    const test::DecodedStream output = test::DecodeAnnexB(run.output);
    ASSERT_TRUE(output.ok) << output.error;
    std::string why;
    EXPECT_TRUE(SamePictures(input, output, &why)) << why;
  }
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

// The first reference picture of `run` whose first `planes` planes the independent decoder shows otherwise
// than set B, with the plane and the first sample that differs; empty where each one equals it.
std::string ReferencePictureOtherThanSetB(const Outcome& run, int planes = 3) {
  const test::DecodedStream output = test::DecodeAnnexB(run.output);
  if (!output.ok) return "the output does not decode: " + output.error;
  if (output.pictures.size() != run.display.size()) return "the output decodes to another picture count";
  std::vector<uint32_t> order = run.display;
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i < run.setB.size(); ++i) {
    const test::Picture& shown = output.pictures[static_cast<size_t>(
        std::lower_bound(order.begin(), order.end(), run.setBDisplay[i]) - order.begin())];
    // The packed copy holds 16-bit samples (little-endian) above 8 bits.
    size_t samples = 0;
    for (const test::Plane& plane : shown.planes) samples += size_t(plane.width) * plane.height;
    const bool wide = run.setB[i].size() == 2 * samples;
    if (run.setB[i].size() != samples && !wide)
      return "reference picture " + std::to_string(i) + ": its size";
    const uint8_t* packed = run.setB[i].data();
    for (int p = 0; p < planes; ++p) {
      const test::Plane& plane = shown.planes[p];
      for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x, packed += wide ? 2 : 1) {
          const int expected = wide ? packed[0] | packed[1] << 8 : packed[0];
          if (plane.At(x, y) != expected)
            return "reference picture " + std::to_string(i) + ", plane " + std::to_string(p) + " at " +
                   std::to_string(x) + "," + std::to_string(y);
        }
      }
    }
  }
  return "";
}

// At a third of the input's rate every reference picture the independent decoder shows equals set B:
// reference B pictures of a pyramid with implicit weights, MBAFF frames with B pictures, I_PCM, and 4:2:2
// at 10 bits, whose DC values pass 16 bits at high QP.
TEST(ReencodeMode3, AtAThirdOfTheRateEveryReferencePictureEqualsSampleSetB) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  for (const char* name :
       {"high-pyramid-weighted.264", "main-cavlc-temporal-direct.264", "high-pcm.264", "high422-10bit.264",
        "high-mbaff.264", "mbaff-cabac.264", "high422-10bit-mbaff-cavlc.264"}) {
    for (uint32_t entropy : {0u, 1u}) {
      SCOPED_TRACE(std::string(name) + (entropy ? " to CABAC" : " to CAVLC"));
      const std::vector<uint8_t> stream = ReadStream(name);
      const test::DecodedStream input = test::DecodeAnnexB(stream);
      ASSERT_TRUE(input.ok);
      const auto rate = static_cast<uint32_t>(stream.size() * 8 * 25 / input.pictures.size() / 3);
      const Outcome run = Reencode(stream, rate, entropy);
      ASSERT_FALSE(run.failed);
      EXPECT_EQ(ReferencePictureOtherThanSetB(run), "");
    }
  }
}

// MBAFF frames under constrained intra prediction with field macroblocks beside frame pairs of an intra and
// an inter macroblock: Table 6-4 puts the rows of such a macroblock's left column in both macroblocks of the
// pair, so that the blocks of its upper and its lower half predict their intra modes from different ones,
// and the inter one offers DC by rule. Every reference picture decodes to set B, in both entropy coders.
// Of the 4:2:2 stream only luma is compared: its chroma holds FFmpeg's reading of chroma DC beside such
// pairs (decoder_deviations.h), which luma never predicts from.
TEST(ReencodeMode3, IntraModesBesideAPairOfTheOtherFieldDecodingFlagDecodeToSampleSetB) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  struct Case {
    const char* name;
    int planes;
  };
  for (const Case& c : {Case{"high422-mbaff-constrained-intra.264", 1}}) {
    for (uint32_t entropy : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + (entropy ? " to CABAC" : " to CAVLC"));
      const std::vector<uint8_t> stream = ReadStream(c.name);
      const test::DecodedStream input = test::DecodeAnnexB(stream);
      ASSERT_TRUE(input.ok) << input.error;
      const auto rate = static_cast<uint32_t>(stream.size() * 8 * 25 / input.pictures.size());
      const Outcome run = Reencode(stream, rate, entropy);
      ASSERT_FALSE(run.failed);
      EXPECT_EQ(ReferencePictureOtherThanSetB(run, c.planes), "");
    }
  }
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

// At lower rates direct macroblocks of MBAFF frames lose their residual and become B_Skip; a pair whose two
// macroblocks would end skipped takes the inferred field decoding flag, so one of them stays coded where
// that flag differs from the pair's: the output carries every pair's flag as the input did.
TEST(ReencodeMode3, MbaffPairsKeepTheirFieldDecodingFlagsWhenDirectMacroblocksBecomeSkipped) {
  const std::vector<uint8_t> stream = ReadStream("mbaff-cabac.264");
  const Outcome input = Reencode(stream, 100000000, 1);
  ASSERT_FALSE(input.failed);
  for (uint32_t entropy : {0u, 1u}) {
    const Outcome low = Reencode(stream, static_cast<uint32_t>(stream.size() * 8 * 25 / 8 / 4), entropy);
    ASSERT_FALSE(low.failed);
    const Outcome output = Reencode(low.output, 100000000, 1);
    ASSERT_FALSE(output.failed);
    EXPECT_EQ(output.fieldFlags, input.fieldFlags) << (entropy ? "CABAC" : "CAVLC");
  }
}

}  // namespace
}  // namespace tvh::reencode

namespace tvh::reencode {
namespace {

// The buffering periods and picture timing of the stream coded again come from the session's buffer
// model, so its sequence header declares the schedule that the model keeps, whatever the input declared
// and the target asks; where no model keeps a buffer it declares none, as a session without one does.
TEST(ReencodeMode3, TheSequenceHeaderDeclaresTheBufferTheModelKeepsOrNone) {
  const std::vector<uint8_t> stream = ReadStream("mbaff-cavlc-hrd.264");  // 8 frames, 8 Mbit/s declared
  ModelledSchedule vbr;
  vbr.present = 1;
  vbr.bitRateScale = 0;
  vbr.cpbSizeScale = 2;
  vbr.initialCpbRemovalDelayLength = 24;
  vbr.bitRateValue = 3000000 >> 6;
  vbr.cpbSizeValue = 2000000 >> 6;
  ModelledSchedule cbr = vbr;
  cbr.cbr = 1;
  struct Case {
    uint32_t rate;
    const ModelledSchedule* model;
  };
  for (const Case& c : {Case{100000, nullptr}, Case{20000000, nullptr}, Case{100000, &vbr},
                        Case{20000000, &vbr}, Case{2000000, &cbr}}) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.model == nullptr ? " without a model" : " with a model"));
    const Outcome run = Reencode(stream, c.rate, 0, 0, c.model);
    ASSERT_FALSE(run.failed);
    ASSERT_EQ(run.pictures, 8);
    int headers = 0;
    for (const testing::NalUnit& unit : testing::UnitsOf(run.output)) {
      if (unit.type() != 7) continue;
      ++headers;
      BitReader r;
      BitReaderInit(&r, unit.rbsp.data(), unit.rbsp.size());
      SpsRecord sps;
      ASSERT_TRUE(ParseSps(&r, &sps));
      EXPECT_FALSE(sps.vclHrdParametersPresentFlag);
      ASSERT_EQ(sps.nalHrdParametersPresentFlag, c.model != nullptr);
      if (c.model == nullptr) continue;
      const HrdRecord& hrd = sps.nalHrd;
      EXPECT_EQ(hrd.cpbCount, 1);
      EXPECT_EQ(uint64_t{hrd.bitRateValue[0]} << (6 + hrd.bitRateScale), 3000000u >> 6 << 6);
      EXPECT_EQ(uint64_t{hrd.cpbSizeValue[0]} << (4 + hrd.cpbSizeScale), 2000000u >> 6 << 6);
      EXPECT_EQ(hrd.cbrFlag[0], c.model->cbr);
    }
    EXPECT_GT(headers, 0);
  }
}

// The longest initial delay that the stream coded again can signal is the time its buffer takes to fill at
// the rate it writes, in 90 kHz ticks, and at most what the delay's 32 bits hold. The largest buffers
// (cpb_size_value up to 2^32 at cpb_size_scale 15: about 2^51 bits) times 90,000 need more than 64 bits.
TEST(ReencodeMode3, TheLongestInitialDelayOfTheLargestBuffersIsTheirFillingTime) {
  struct Case {
    uint32_t cpbSizeValue;
    uint8_t cpbSizeScale;
    uint32_t bitRateValue;
    uint8_t bitRateScale;
    uint32_t ticks;
  };
  const Case cases[] = {
      {62500, 0, 15625, 0, 90000},               // 1,000,000 bits at 1,000,000 bit/s: a second
      {1u << 31, 15, 1u << 31, 15, 22500},       // 2^50 bits at 2^52 bit/s: a quarter of a second
      {UINT32_MAX, 15, 1u << 20, 15, 92159999},  // (2^32 - 1) 2^19 bits at 2^41 bit/s
      {UINT32_MAX, 15, 15625, 0, UINT32_MAX},    // beyond the delay's 32 bits at 1,000,000 bit/s
  };
  ModuleFolder folder;
  ReencodeCreateParams p;
  p.mode = 3;
  p.avgBitrate = 1000000;
  p.timeScale = 25;
  p.numUnitsInTick = 1;
  p.modules = {&folder, &ModuleFolder::Load, &ModuleFolder::GetProc, &ModuleFolder::Unload};
  ReencodeContext* c = ReencodeContextCreate(&p);
  ASSERT_NE(c, nullptr);
  for (const Case& row : cases) {
    SCOPED_TRACE(::testing::Message() << row.cpbSizeValue << " at scale " << int{row.cpbSizeScale});
    SpsRecord& sps = c->slots[c->codeSlot % kPictureSlots].sps;
    sps.vuiParametersPresentFlag = 1;
    sps.nalHrdParametersPresentFlag = 1;
    sps.nalHrd.cpbCount = 1;
    sps.nalHrd.cpbSizeValue[0] = row.cpbSizeValue;
    sps.nalHrd.cpbSizeScale = row.cpbSizeScale;
    sps.nalHrd.bitRateValue[0] = row.bitRateValue;
    sps.nalHrd.bitRateScale = row.bitRateScale;
    // The stream writes the schedule that the session's buffer model keeps.
    ModelledSchedule& model = c->modelledSchedule[0];
    model.present = 1;
    model.cpbSizeValue = row.cpbSizeValue;
    model.cpbSizeScale = row.cpbSizeScale;
    model.bitRateValue = row.bitRateValue;
    model.bitRateScale = row.bitRateScale;
    EXPECT_EQ(ReencodeLongestInitialDelay(c, 0), row.ticks);
  }
  ReencodeContextDestroy(c);
}

}  // namespace
}  // namespace tvh::reencode
