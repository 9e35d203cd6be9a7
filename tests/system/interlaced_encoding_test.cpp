// Interlaced sessions through the public interface: a woven clip in fast motion beside a calm
// progressive one, coded as field pictures (either field first) and as MBAFF frames (also under CBR),
// with and without B pictures, CAVLC and CABAC, 4:2:0 and 4:2:2, one and two slices. Every decoded
// frame must equal a reconstruction the library handed out, and the decoder must see the structure
// asked for.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/clip.h"
#include "support/decoder.h"
#include "support/host.h"
#include "support/picture.h"
#include "tarvenholme/tarvenholme.h"

namespace {

constexpr int kWidth = 416;
constexpr int kHeight = 288;
constexpr int kFrames = 8;

struct InterlacedCase {
  const char* name;
  int32_t structure;  // TV_PICTURE_INTERLACED or TV_PICTURE_MBAFF
  int32_t entropy;
  bool chroma422;
  int32_t slices;
  int32_t fieldOrder;      // TV_FIELD_ORDER_*: 0 top field first
  bool bPictures = false;  // two B pictures between the anchors
  int32_t rateMode = TV_RATE_CONST_QP;
};

int ChromaHeight(const InterlacedCase& c) {
  return c.chroma422 ? kHeight : kHeight / 2;
}

tvh::test::ClipSpec Clip(const InterlacedCase& c) {
  tvh::test::ClipSpec clip;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.chroma = c.chroma422 ? tvh::test::ChromaFormat::k422 : tvh::test::ChromaFormat::k420;
  clip.interlaced = true;
  clip.topFieldFirst = c.fieldOrder == 0;
  clip.panX = 3.5;
  clip.panY = 1.25;
  clip.noise = 3;
  return clip;
}

// Frame `index`: the woven clip, except in every other band of 32 luma columns, which shows a slow
// progressive pan (so that MBAFF frames hold frame pairs beside field pairs).
std::vector<uint8_t> FrameBytes(const InterlacedCase& c, int index) {
  const tvh::test::Picture woven = tvh::test::GenerateFrame(Clip(c), index);
  tvh::test::ClipSpec calm = Clip(c);
  calm.interlaced = false;
  calm.panX = 0.5;
  calm.panY = 0.0;
  const tvh::test::Picture progressive = tvh::test::GenerateFrame(calm, index);
  std::vector<uint8_t> bytes;
  for (int p = 0; p < 3; ++p) {
    const int band = p ? 16 : 32;
    for (int y = 0; y < woven.planes[p].height; ++y) {
      for (int x = 0; x < woven.planes[p].width; ++x) {
        const tvh::test::Picture& from = (x / band) & 1 ? progressive : woven;
        bytes.push_back(static_cast<uint8_t>(from.planes[p].At(x, y)));
      }
    }
  }
  return bytes;
}

// The host side: the output stream and the reconstruction preview of every frame.
struct Host {
  explicit Host(const InterlacedCase& c)
      : c(&c), previewBytes(static_cast<size_t>(kWidth * kHeight + kWidth * ChromaHeight(c))) {
    preview.width = kWidth;
    preview.height = kHeight;
    preview.fourcc = c.chroma422 ? TV_FOURCC_I422 : TV_FOURCC_I420;
    preview.planes[0] = previewBytes.data();
    preview.planes[1] = previewBytes.data() + kWidth * kHeight;
    preview.planes[2] = previewBytes.data() + kWidth * kHeight + kWidth / 2 * ChromaHeight(c);
    preview.lineSizes[0] = kWidth;
    preview.lineSizes[1] = preview.lineSizes[2] = kWidth / 2;
    preview.delivered = &Host::Delivered;
  }
  static void Delivered(PreviewFrame* frame) {
    Host* host = reinterpret_cast<Host*>(reinterpret_cast<uint8_t*>(frame) - offsetof(Host, preview));
    host->reconstructions.push_back(host->previewBytes);
  }

  int32_t Put(EncoderHandle* handle, int index) {
    std::vector<uint8_t> bytes = FrameBytes(*c, index);
    InputFrame frame{};
    frame.plane0 = bytes.data();
    frame.lineSize0 = kWidth;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.fourcc = c->chroma422 ? TV_FOURCC_I422 : TV_FOURCC_I420;
    void* pointers[] = {&preview};
    return h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_RECON_PREVIEW, pointers);
  }

  PreviewFrame preview{};
  const InterlacedCase* c;
  tvh::test::MemoryOutputStream output;
  std::vector<uint8_t> previewBytes;
  std::vector<std::vector<uint8_t>> reconstructions;
};

class InterlacedEncoding : public testing::TestWithParam<InterlacedCase> {};

TEST_P(InterlacedEncoding, DecodesToTheReconstructions) {
  const InterlacedCase& c = GetParam();
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  ASSERT_NE(h264OutVideoDefaultSettings(c.chroma422 ? TV_PRESET_HIGH422 : TV_PRESET_HIGH, kWidth, kHeight,
                                        c.structure, nullptr, &s, nullptr, 25.0),
            TV_RESULT_ERROR);
  s.bit_rate_mode = c.rateMode;
  s.bit_rate = 3000000;
  s.quant_pI = 26;
  s.quant_pP = 28;
  s.quant_pB = 30;
  s.idr_interval = 6;
  s.reordering_delay = c.bPictures ? 3 : 1;
  s.entropy_coding_mode = c.entropy;
  s.slice_arg = c.slices;
  s.field_order = c.fieldOrder;
  s.bit_depth_luma = s.bit_depth_chroma = 8;
  s.interlace_mode = c.structure;
  ASSERT_EQ(h264OutVideoChkSettings(nullptr, &s, 0), 0);

  tvh::test::TestHost testHost;
  EncoderHandle* handle = h264OutVideoNew(testHost.getRc(), &s);
  ASSERT_NE(handle, nullptr);
  Host host(c);
  ASSERT_EQ(h264OutVideoInit(handle, host.output.stream(), 0, nullptr), 0);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(host.Put(handle, i), 0);
  EXPECT_EQ(h264OutVideoDone(handle, 0), 0);
  h264OutVideoFree(handle);

  ASSERT_EQ(host.reconstructions.size(), static_cast<size_t>(kFrames));
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(host.output.bytes());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(kFrames));
  if (c.structure == TV_PICTURE_INTERLACED) {
    EXPECT_EQ(decoded.fieldPictures, 2 * kFrames);
  } else {
    EXPECT_EQ(decoded.framePictures, kFrames);
  }
  // Every decoded frame is one of the reconstructions (they come in coding order, the frames in display
  // order; the moving clip's frames all differ).
  std::vector<bool> used(kFrames, false);
  for (int f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> bytes;
    for (const tvh::test::Plane& plane : decoded.pictures[static_cast<size_t>(f)].planes) {
      for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) bytes.push_back(static_cast<uint8_t>(plane.At(x, y)));
      }
    }
    bool found = false;
    for (size_t r = 0; r < used.size() && !found; ++r) {
      if (!used[r] && host.reconstructions[r] == bytes) used[r] = found = true;
    }
    EXPECT_TRUE(found) << "decoded frame " << f << " is no reconstruction";
  }
}

const InterlacedCase kCases[] = {
    {"fields_cavlc_420", TV_PICTURE_INTERLACED, TV_ENTROPY_CAVLC, false, 1, 0},
    {"fields_cabac_422_two_slices_bottom_first", TV_PICTURE_INTERLACED, TV_ENTROPY_CABAC, true, 2, 1},
    {"fields_cabac_420_b_pictures", TV_PICTURE_INTERLACED, TV_ENTROPY_CABAC, false, 1, 0, true},
    {"fields_cavlc_422_b_pictures_bottom_first", TV_PICTURE_INTERLACED, TV_ENTROPY_CAVLC, true, 2, 1, true},
    {"mbaff_cabac_420_two_slices", TV_PICTURE_MBAFF, TV_ENTROPY_CABAC, false, 2, 0},
    {"mbaff_cavlc_422", TV_PICTURE_MBAFF, TV_ENTROPY_CAVLC, true, 1, 0},
    {"mbaff_cabac_420_b_pictures", TV_PICTURE_MBAFF, TV_ENTROPY_CABAC, false, 1, 0, true},
    {"mbaff_cavlc_422_b_pictures_two_slices", TV_PICTURE_MBAFF, TV_ENTROPY_CAVLC, true, 2, 0, true},
    {"mbaff_cabac_420_b_pictures_cbr", TV_PICTURE_MBAFF, TV_ENTROPY_CABAC, false, 1, 0, true, TV_RATE_CBR},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterlacedEncoding, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<InterlacedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
