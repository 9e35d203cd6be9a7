// Settings under which streams once decoded to other pictures than the encoder's reconstruction, each
// cut down to the few fields that showed the fault and coded from generated content that still shows
// it. Every row's stream must decode to the reconstruction, picture for picture; the fields a row sets
// must pass the check unchanged, so that the row keeps testing what it names.
#include <gtest/gtest.h>

#include <string>

#include "public_session.h"
#include "support/decoder.h"
#include "support/host.h"

namespace tvh::test {
namespace {

struct Setting {
  int32_t EncoderSettings::*field = nullptr;
  int32_t value = 0;
};

struct Row {
  const char* name;
  uint32_t preset;
  int width, height;
  int structure;  // TV_PICTURE_*
  int frames;
  int performance;  // the performance level applied before the settings, or -1
  bool constantQp;  // QPs 24, 26 and 28; else the preset's rate control
  Setting settings[6];
  // The clip: its seed, pan per frame, noise, and a fade to black over the whole clip.
  uint32_t seed;
  double panX, panY;
  int noise;
  bool fade;
};

using S = EncoderSettings;
constexpr int kFrame = TV_PICTURE_PROGRESSIVE;
constexpr int kField = TV_PICTURE_INTERLACED;
constexpr int kMbaff = TV_PICTURE_MBAFF;

// name, preset, size, structure, frames, performance, constant QP, settings, seed, pan, noise, fade
const Row kRows[] = {
    // Field pictures whose lists reach past 16 fields, where decoders derive the deblocking strengths
    // of ref_idx 16 and above otherwise than the standard.
    {"fields_16_references",
     TV_PRESET_HIGH,
     416,
     288,
     kField,
     14,
     -1,
     true,
     {{&S::num_reference_frames, 16}, {&S::reordering_delay, 1}},
     1,
     0.0,
     0.0,
     6,
     false},
    // Weighted B pictures beside unweighted P pictures in a fade: the PPS flags both slice types, the P
    // slices carry default weights, and their prediction must use them.
    {"weighted_b_without_weighted_p",
     TV_PRESET_HIGH,
     64,
     48,
     kFrame,
     33,
     -1,
     true,
     {{&S::me_weighted_p_mode, 0}, {&S::me_weighted_b_mode, 1}},
     1,
     1.5,
     0.5,
     3,
     true},
    {"weighted_b_without_weighted_p_dash_preset",
     107,
     64,
     48,
     kFrame,
     33,
     -1,
     true,
     {{&S::me_weighted_b_mode, 1}},
     2,
     3.0,
     1.0,
     3,
     true},
    // Intra refresh with scaling lists: the refreshed macroblocks of a P picture that fall back to a
    // plain intra macroblock quantise their chroma with the intra lists.
    {"scaling_lists_intra_refresh_fallback",
     TV_PRESET_HIGH,
     16,
     16,
     kFrame,
     2,
     0,
     true,
     {{&S::use_scaling_matrix, 1}, {&S::air_mode, 1}, {&S::enable_inter_big, 0}},
     1,
     0.75,
     0.25,
     0,
     false},
    // MBAFF, intra refresh bands that split macroblock pairs, and constrained intra prediction: field
    // macroblocks beside a frame pair with one usable macroblock.
    {"mbaff_constrained_intra_refresh",
     TV_PRESET_D1,
     720,
     576,
     kMbaff,
     5,
     -1,
     false,
     {{&S::air_mode, 3}, {&S::constrained_intra_pred, 1}},
     4,
     6.0,
     2.0,
     3,
     false},
};

EncoderSettings SettingsOf(const Row& r, TvGetRcFunc getRc) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  h264OutVideoDefaultSettings(r.preset, r.width, r.height, r.structure, getRc, &s, nullptr, 25.0);
  s.interlace_mode = r.structure;
  if (r.performance >= 0) h264OutVideoPerformance(&s, 0, static_cast<uint32_t>(r.performance), 0);
  if (r.constantQp) {
    s.bit_rate_mode = TV_RATE_CONST_QP;
    s.quant_pI = 24;
    s.quant_pP = 26;
    s.quant_pB = 28;
  }
  for (const Setting& setting : r.settings) {
    if (setting.field != nullptr) s.*setting.field = setting.value;
  }
  h264OutVideoChkSettings(getRc, &s, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL);
  return s;
}

TEST(ReconstructionCases, EveryRowDecodesToTheReconstruction) {
  if (!DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    TestHost host;
    MemoryOutputStream output(1 << 22);
    EncoderSettings settings = SettingsOf(r, host.getRc());
    ASSERT_EQ(h264OutVideoChkSettings(host.getRc(), &settings, 0), TV_RESULT_OK);
    ASSERT_EQ(settings.interlace_mode, r.structure);
    for (const Setting& setting : r.settings) {
      if (setting.field != nullptr) {
        ASSERT_EQ(settings.*setting.field, setting.value);
      }
    }
    SessionShape shape;
    shape.width = r.width;
    shape.height = r.height;
    shape.frames = r.frames;
    shape.structure = r.structure;
    ClipSpec clip = SessionClip(settings, shape);
    clip.seed = r.seed;
    clip.panX = r.panX;
    clip.panY = r.panY;
    clip.noise = r.noise;
    if (r.fade) {
      clip.fadeStart = 1;
      clip.fadeFrames = r.frames - 1;
    }
    const SessionRun run = RunSession(settings, shape, clip, host.getRc(), output.stream());
    ASSERT_EQ(run.init, TV_RESULT_OK);
    ASSERT_EQ(run.firstPutFailure, TV_RESULT_OK);
    ASSERT_EQ(run.done, TV_RESULT_OK);
    ASSERT_EQ(static_cast<int>(run.reconstructions.size()), r.frames);
    const DecodedStream decoded = DecodeAnnexB(output.bytes());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), run.reconstructions.size());
    for (size_t i = 0; i < decoded.pictures.size(); ++i) {
      EXPECT_EQ(ComparePictures(run.reconstructions[i], decoded.pictures[i]), "") << "picture " << i;
    }
  }
}

}  // namespace
}  // namespace tvh::test
