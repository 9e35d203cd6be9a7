// Auxiliary (alpha) pictures: a session with an alpha plane gives access units of a primary and an
// auxiliary coded picture. The primary pictures decode as if the auxiliary ones were not there; the
// auxiliary pictures, moved into a monochrome stream of their own, decode to their reconstruction.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitstream/bit_writer.h"
#include "core/headers/parameter_set_writer.h"
#include "encoder/buffer_check.h"
#include "encoder/session_fixture.h"
#include "encoder/video_encoder_avc.h"
#include "support/decoder.h"

namespace tvh {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 64;              // whole macroblock pairs for the interlaced cases
constexpr int kAlphaPitch = kWidth + 8;  // the host's line size, wider than the picture

// A soft-edged disc moving right over a faint ramp, with fields of their own: intra, inter and field
// detail for the alpha plane.
std::vector<uint8_t> AlphaFrame(int index) {
  std::vector<uint8_t> plane(static_cast<size_t>(kAlphaPitch * kHeight), 0xee);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double dx = x - (20 + 3 * index);
      const double dy = y - 24;
      const double edge = std::clamp(14.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      // Odd lines lighter: the two fields differ.
      plane[static_cast<size_t>(y * kAlphaPitch + x)] =
          static_cast<uint8_t>(8 + x / 4 + 16 * (y & 1) + 214 * edge);
    }
  }
  return plane;
}

// The collecting output, keeping besides the visible samples of each frame's primary and auxiliary
// reconstruction by display position (a field pair's second delivery holds the whole frame).
class AlphaOutput : public CollectingOutput {
 public:
  int WritePicture(EncodedPicture* picture) override {
    const bool withPicture =
        picture->pictureType != kPictureTypeNone && encoder != nullptr && encoder->reconstructedPicture();
    // A field pair shares its frame's position; a flush starts the count again.
    const int32_t display = (picture->displayNumber >> 1) + displayOffset;
    std::vector<uint8_t> samples;
    if (withPicture) {
      const PlaneGeometry& luma = encoder->sequenceState()->lumaGeometry();
      const uint8_t* aux = encoder->reconstructedPicture()->aux8;
      for (int y = 0; y < luma.height; ++y)
        samples.insert(samples.end(), aux + y * luma.pitch, aux + y * luma.pitch + luma.width);
    }
    const int result = CollectingOutput::WritePicture(picture);
    if (withPicture) {
      alphaByDisplay[display] = std::move(samples);
      primaryByDisplay[display] = reconstructions.back();
    }
    return result;
  }
  int32_t displayOffset = 0;  // frames put before the last flush
  std::map<int32_t, std::vector<uint8_t>> alphaByDisplay;
  std::map<int32_t, std::vector<uint16_t>> primaryByDisplay;
};

struct NalUnit {
  uint32_t refIdc = 0;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;  // start code and header included
};

std::vector<NalUnit> SplitNalUnits(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<NalUnit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;  // the next unit's zero_byte
    NalUnit unit;
    unit.refIdc = (stream[starts[k]] >> 5) & 3;
    unit.type = stream[starts[k]] & 31;
    unit.bytes = {0, 0, 0, 1};
    unit.bytes.insert(unit.bytes.end(), stream.begin() + static_cast<ptrdiff_t>(starts[k]),
                      stream.begin() + static_cast<ptrdiff_t>(end));
    units.push_back(std::move(unit));
  }
  return units;
}

// Exp-Golomb and fixed-length reads over an RBSP (emulation prevention removed).
class RbspReader {
 public:
  explicit RbspReader(const std::vector<uint8_t>& payload) {
    for (size_t i = 0; i < payload.size(); ++i) {
      if (i >= 2 && payload[i] == 3 && payload[i - 1] == 0 && payload[i - 2] == 0) continue;
      rbsp_.push_back(payload[i]);
    }
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++position_) {
      const size_t byte = position_ / 8;
      const uint32_t bit = byte < rbsp_.size() ? (rbsp_[byte] >> (7 - position_ % 8)) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bits(1) == 0 && zeros < 32) ++zeros;
    return (1u << zeros) - 1 + Bits(zeros);
  }

 private:
  std::vector<uint8_t> rbsp_;
  size_t position_ = 0;
};

bool IsSlice(uint32_t type) {
  return type == 1 || type == 5;
}

// The stream signals a buffer model and keeps it.
void ExpectBufferKept(const std::vector<uint8_t>& stream) {
  const testing::BufferCheck check = testing::CheckBuffer(stream);
  EXPECT_TRUE(check.hrd);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
}

// The auxiliary pictures as a stream of their own: a monochrome SPS, the PPS, and the auxiliary slices
// as the slices of their primary pictures' types. They decode to the auxiliary reconstruction of each
// frame, in display order.
void ExpectAuxiliaryPicturesDecode(SeqParameterSetRecord sps, const std::vector<NalUnit>& units,
                                   const AlphaOutput& output) {
  std::vector<uint8_t> alphaStream;
  sps.chroma_format_idc = 0;
  if (sps.profile_idc < 100) {
    sps.profile_idc = 100;
    sps.constraint_set0_flag = sps.constraint_set1_flag = sps.constraint_set2_flag =
        sps.constraint_set3_flag = 0;
  }
  BitWriter scratch;
  BitWriter out;
  BitWriterOpen(&scratch, 4096, nullptr, nullptr);
  BitWriterOpen(&out, 4096, nullptr, nullptr);
  WriteSeqParameterSet(&scratch, &out, &sps, 1);
  alphaStream.assign(out.bufferStart, out.bufferStart + BitWriterBytes(&out));
  BitWriterClose(&scratch, nullptr);
  BitWriterClose(&out, nullptr);
  bool idrPicture = false;
  for (NalUnit unit : units) {
    if (IsSlice(unit.type)) idrPicture = unit.type == 5;
    if (unit.type == 8) alphaStream.insert(alphaStream.end(), unit.bytes.begin(), unit.bytes.end());
    if (unit.type != 19) continue;
    unit.bytes[4] = static_cast<uint8_t>((unit.refIdc << 5) | (idrPicture ? 5 : 1));
    alphaStream.insert(alphaStream.end(), unit.bytes.begin(), unit.bytes.end());
  }
  const test::DecodedStream decoded = test::DecodeAnnexB(alphaStream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), output.alphaByDisplay.size());
  size_t d = 0;
  for (const auto& [display, recon] : output.alphaByDisplay) {
    const test::Plane& luma = decoded.pictures[d++].planes[0];
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        mismatches += luma.At(x, y) != recon[static_cast<size_t>(y * kWidth + x)];
    }
    EXPECT_EQ(mismatches, 0) << "auxiliary picture " << display;
  }
}

struct AlphaCase {
  const char* name;
  int entropyMode;    // 0 CAVLC, 1 CABAC
  int interlaceMode;  // 0 frames, 1 field pairs, 2 MBAFF frames
};

class AuxiliaryPictures : public ::testing::TestWithParam<AlphaCase> {};

// I, P and B pictures in two slices: the SPS extension, the slices of both pictures of each access unit,
// both decodes and the auxiliary plane's statistics.
TEST_P(AuxiliaryPictures, AccessUnitsCarryBothPicturesAndBothDecode) {
  constexpr int kFrames = 6;
  const AlphaCase c = GetParam();
  Session session(kWidth, kHeight, 30, 2, false, 30, 8, [](WorkingSettings& s, PictureFormat&) {
    s.BFramesCount = 1;
    s.MaxIntraPeriod = 4;  // a second IDR picture: the auxiliary pictures start again with it
    s.IDRPeriod = 1;
    s.AuxFormatIdc = 1;
    s.AlphaOpaqueValue = 255;
    s.AlphaTransparentValue = 0;
    s.CalcQuality = 2;
  });
  WorkingSettings applied;
  PictureFormat format;
  ASSERT_EQ(session.encoder->GetSettings(&applied, &format), 0);
  applied.EntropyMode = c.entropyMode;
  applied.InterlaceMode = c.interlaceMode;
  ASSERT_EQ(session.encoder->ApplySettings(&applied, &format), 0);
  AlphaOutput output;
  output.encoder = session.output.encoder;
  ASSERT_EQ(session.encoder->Init(&output, 0), 0);
  std::vector<std::vector<uint8_t>> alpha;
  for (int i = 0; i < kFrames; ++i) {
    EncoderFrame f = session.Frame(i);
    if (i < kFrames - 1) {
      alpha.push_back(AlphaFrame(i));
      f.planes[3] = alpha.back().data();
      f.lineSizes[3] = kAlphaPitch;
    } else {
      // A frame without an alpha plane is opaque throughout.
      alpha.emplace_back(static_cast<size_t>(kAlphaPitch * kHeight), 255);
    }
    ASSERT_EQ(session.encoder->PutFrame(&f), 0);
    if (i == 2) {
      // A flush in between: the frames after it are numbered from 0 again.
      ASSERT_EQ(session.encoder->Flush(), 0);
      output.displayOffset = 3;
    }
  }
  ASSERT_EQ(session.encoder->Flush(), 0);
  EncoderStatistics statistics;
  ASSERT_EQ(session.encoder->GetStatistics(&statistics), 0);
  ASSERT_EQ(session.encoder->Done(), 0);
  ASSERT_EQ(output.alphaByDisplay.size(), static_cast<size_t>(kFrames));
  // Display positions in frames from 0, in the order of the maps.
  std::vector<int32_t> displays;
  for (const auto& entry : output.alphaByDisplay) displays.push_back(entry.first);

  // The SPS extension with the settings' values; each primary picture's slices, then as many auxiliary
  // slices with its nal_ref_idc, type 19 for an IDR picture's too.
  const std::vector<NalUnit> units = SplitNalUnits(output.stream);
  int extensions = 0;
  std::vector<bool> idrPictures;  // per primary picture (frame or field) in stream order
  for (size_t i = 0; i < units.size(); ++i) {
    const NalUnit& unit = units[i];
    if (unit.type == 13) {
      ++extensions;
      RbspReader r(std::vector<uint8_t>(unit.bytes.begin() + 5, unit.bytes.end()));
      EXPECT_EQ(r.Ue(), 0u);     // seq_parameter_set_id
      EXPECT_EQ(r.Ue(), 1u);     // aux_format_idc
      EXPECT_EQ(r.Ue(), 0u);     // bit_depth_aux_minus8
      EXPECT_EQ(r.Bits(1), 0u);  // alpha_incr_flag
      EXPECT_EQ(r.Bits(9), 255u);
      EXPECT_EQ(r.Bits(9), 0u);
      EXPECT_EQ(r.Bits(1), 0u);  // additional_extension_flag
      EXPECT_EQ(units[i - 1].type, 7u) << "the extension follows the SPS";
    }
    if (!IsSlice(unit.type) || (i > 0 && IsSlice(units[i - 1].type))) continue;
    size_t primary = 0;
    while (i + primary < units.size() && IsSlice(units[i + primary].type)) ++primary;
    size_t auxiliary = 0;
    while (i + primary + auxiliary < units.size() && units[i + primary + auxiliary].type == 19) {
      EXPECT_EQ(units[i + primary + auxiliary].refIdc, unit.refIdc);
      ++auxiliary;
    }
    EXPECT_EQ(primary, 2u);
    EXPECT_EQ(auxiliary, 2u);
    idrPictures.push_back(unit.type == 5);
  }
  EXPECT_EQ(extensions, 2);  // with the SPS of each IDR picture
  ASSERT_EQ(idrPictures.size(), static_cast<size_t>(kFrames * (c.interlaceMode == 1 ? 2 : 1)));
  EXPECT_TRUE(idrPictures[0]);
  EXPECT_EQ(std::count(idrPictures.begin(), idrPictures.end(), true), 2);
  EXPECT_GT(std::count(output.pictureTypes.begin(), output.pictureTypes.end(), kCodingB), 0);

  // Statistics: the auxiliary plane's PSNR over the whole sequence, from the summed error.
  double sse = 0;
  for (int d = 0; d < kFrames; ++d) {
    const std::vector<uint8_t>& recon = output.alphaByDisplay[displays[static_cast<size_t>(d)]];
    double frameSse = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double e = alpha[static_cast<size_t>(d)][static_cast<size_t>(y * kAlphaPitch + x)] -
                         recon[static_cast<size_t>(y * kWidth + x)];
        frameSse += e * e;
      }
    }
    // Each auxiliary picture codes its own frame's alpha plane (its own field's lines).
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * kWidth * kHeight / std::max(frameSse, 1.0)), 30) << d;
    sse += frameSse;
  }
  ASSERT_GT(sse, 0);
  EXPECT_NEAR(statistics.sequencePsnr[4], 10 * std::log10(255.0 * 255.0 * kWidth * kHeight * kFrames / sse),
              1e-9);
  EXPECT_GT(statistics.lastPsnr[4], 25);
  EXPECT_GT(statistics.ssimMean[4], 0.5);
  EXPECT_LE(statistics.ssimMean[4], 1.0);
  EXPECT_EQ(statistics.lastSsim[1], 0);

  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  // The primary pictures as a decoder of them sees the stream.
  {
    const test::DecodedStream decoded = test::DecodeAnnexB(output.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(kFrames));
    for (int d = 0; d < kFrames; ++d) {
      const test::Picture& picture = decoded.pictures[static_cast<size_t>(d)];
      const std::vector<uint16_t>& recon = output.primaryByDisplay[displays[static_cast<size_t>(d)]];
      size_t k = 0;
      int mismatches = 0;
      for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < picture.planes[p].height; ++y) {
          for (int x = 0; x < picture.planes[p].width; ++x)
            mismatches += picture.planes[p].At(x, y) != recon[k++];
        }
      }
      EXPECT_EQ(k, recon.size());
      EXPECT_EQ(mismatches, 0) << "primary picture " << d;
    }
  }
  ExpectAuxiliaryPicturesDecode(session.output.encoder->sequenceState()->sps(), units, output);
}

INSTANTIATE_TEST_SUITE_P(Cases, AuxiliaryPictures,
                         ::testing::Values(AlphaCase{"cavlc_frames", 0, 0}, AlphaCase{"cabac_frames", 1, 0},
                                           AlphaCase{"cabac_field_pairs", 1, 1},
                                           AlphaCase{"cavlc_mbaff", 0, 2}),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) { return info.param.name; });

// Under a buffer too small for the pictures, they are coded again at their commit and, at the last
// resort, as all skips: each new coding of a primary picture codes its auxiliary picture anew behind it,
// the buffer counts it with the primary's slices, and the auxiliary pictures still decode to their
// reconstruction.
class AuxiliaryPictureBuffer : public ::testing::TestWithParam<int> {};  // the interlace mode

TEST_P(AuxiliaryPictureBuffer, EachAttemptCodesItsAuxiliaryPictureAnew) {
  constexpr int kFrames = 8;
  static int interlaceMode;
  interlaceMode = GetParam();
  Session session(kWidth, kHeight, 30, 1, false, 30, 8, [](WorkingSettings& s, PictureFormat&) {
    s.InterlaceMode = interlaceMode;
    s.AuxFormatIdc = 2;
    s.rc.RCMode = 2;
    s.rc.HrdMaintain = 1;
    s.rc.WriteNalHRD = 1;
    // 400 bits a frame: P pictures at QP 51, some of them skipped; fields take more headers.
    s.rc.AvgBitrate = s.rc.HssRate = interlaceMode == 0 ? 12000 : 30000;
    s.rc.CpbSize = 6000;
    s.rc.CpbFullnessUnits = 0;
    s.rc.CpbFullness = 90;
  });
  session.layout.panX = 2.5;
  session.layout.noise = 24;
  session.alphaFromLuma = true;
  AlphaOutput output;
  output.encoder = session.output.encoder;
  ASSERT_EQ(session.encoder->Init(&output, 0), 0);
  for (int i = 0; i < kFrames; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(session.encoder->PutFrame(&f), 0);
  }
  ASSERT_EQ(session.encoder->Flush(), 0);
  EXPECT_EQ(session.encoder->Done(), 0);
  ExpectBufferKept(output.stream);
  EXPECT_GT(*std::max_element(output.commitAttempts.begin(), output.commitAttempts.end()), 1);
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  ExpectAuxiliaryPicturesDecode(session.output.encoder->sequenceState()->sps(), SplitNalUnits(output.stream),
                                output);
}

INSTANTIATE_TEST_SUITE_P(Structures, AuxiliaryPictureBuffer, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0   ? "frames"
                                              : info.param == 1 ? "field_pairs"
                                                                : "mbaff");
                         });

// An alpha plane of fresh noise in every frame costs far more than its moving primary picture: at the
// coarsest QP the auxiliary picture gives way first, coded as all skips (a copy of the one before) while
// its primary picture is still coded, and the buffer holds.
TEST(AuxiliaryPictureBuffer, AlphaGivesWayBeforeItsPrimaryPicture) {
  constexpr int kFrames = 8;
  Session session(kWidth, kHeight, 30, 1, false, 30, 8, [](WorkingSettings& s, PictureFormat&) {
    s.AuxFormatIdc = 2;
    s.rc.RCMode = 2;
    s.rc.HrdMaintain = 1;
    s.rc.WriteNalHRD = 1;
    s.rc.AvgBitrate = s.rc.HssRate = 12000;
    s.rc.CpbSize = 8000;
    s.rc.CpbFullnessUnits = 0;
    s.rc.CpbFullness = 90;
  });
  session.layout.panX = 2.5;
  AlphaOutput output;
  output.encoder = session.output.encoder;
  ASSERT_EQ(session.encoder->Init(&output, 0), 0);
  std::vector<uint8_t> noise(static_cast<size_t>(kWidth * kHeight));
  uint32_t state = 12345;
  for (int i = 0; i < kFrames; ++i) {
    for (uint8_t& sample : noise) {
      state = state * 1664525u + 1013904223u;
      sample = static_cast<uint8_t>(state >> 24);
    }
    EncoderFrame f = session.Frame(i);
    f.planes[3] = noise.data();
    f.lineSizes[3] = kWidth;
    ASSERT_EQ(session.encoder->PutFrame(&f), 0);
  }
  ASSERT_EQ(session.encoder->Flush(), 0);
  EXPECT_EQ(session.encoder->Done(), 0);
  ExpectBufferKept(output.stream);
  int alphaSkipped = 0;
  for (int d = 1; d < kFrames; ++d) {
    const bool alphaRepeated = output.alphaByDisplay[d] == output.alphaByDisplay[d - 1];
    const bool primaryRepeated = output.primaryByDisplay[d] == output.primaryByDisplay[d - 1];
    EXPECT_TRUE(alphaRepeated || !primaryRepeated) << "a skipped primary picture skips its alpha, " << d;
    alphaSkipped += alphaRepeated && !primaryRepeated ? 1 : 0;
  }
  EXPECT_GT(alphaSkipped, 0);
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  ExpectAuxiliaryPicturesDecode(session.output.encoder->sequenceState()->sps(), SplitNalUnits(output.stream),
                                output);
}

// alpha_opaque_value and alpha_transparent_value take bit_depth_aux + 1 bits in the SPS extension: a value
// beyond them is refused rather than written as another.
TEST(AuxiliaryPictureSettings, AlphaValuesMustFitTheirField) {
  for (const int opaque : {511, 512}) {
    Session session(kWidth, kHeight, 30, 1);
    WorkingSettings s;
    PictureFormat f;
    ASSERT_EQ(session.encoder->GetSettings(&s, &f), 0);
    s.AuxFormatIdc = 2;
    s.AlphaOpaqueValue = opaque;
    ASSERT_EQ(session.encoder->ApplySettings(&s, &f), 0);
    EXPECT_EQ(session.encoder->Init(&session.output, 0), opaque == 511 ? 0 : -1) << opaque;
    EXPECT_EQ(session.encoder->Done(), 0);
  }
}

}  // namespace
}  // namespace tvh
