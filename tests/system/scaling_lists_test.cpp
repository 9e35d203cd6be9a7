// Custom scaling lists: the pictures are coded with the lists the parameter sets carry, so the decoder's
// pictures equal the reconstruction, whichever lists are present and whichever fall back.
#include <gtest/gtest.h>

#include <string>

#include "public_session.h"
#include "support/decoder.h"
#include "support/host.h"

namespace tvh::test {
namespace {

TEST(ScalingLists, StreamsDecodeToTheReconstruction) {
  if (!DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  struct Case {
    const char* name;
    int present;  // the one list present, or -1 for all
    int entropy;
    int dcWeight;  // entry 0 of every list, 0 for the pattern's own
    int qp;
  };
  // A large (0, 0) weight makes the Intra_16x16 DC scale large at middle QPs; that case codes its
  // intra macroblocks as Intra_16x16 only.
  const Case cases[] = {
      {"all lists, CABAC", -1, TV_ENTROPY_CABAC, 0, 24}, {"all lists, CAVLC", -1, TV_ENTROPY_CAVLC, 0, 24},
      {"intra luma only", 0, TV_ENTROPY_CABAC, 0, 24},   {"inter luma only", 3, TV_ENTROPY_CAVLC, 0, 24},
      {"intra 8x8 only", 6, TV_ENTROPY_CABAC, 0, 24},    {"large DC weight", 0, TV_ENTROPY_CABAC, 231, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    MemoryOutputStream output(1 << 20);
    SessionShape shape;
    shape.frames = 4;
    shape.idrInterval = 4;
    shape.reorderingDelay = 2;
    shape.entropy = c.entropy;
    shape.qpI = c.qp;
    shape.qpP = c.qp + 2;
    shape.qpB = c.qp + 4;
    EncoderSettings settings = SettingsFor(shape, host.getRc());
    settings.use_scaling_matrix = 1;
    if (c.dcWeight != 0) settings.enable_intra_4x4 = settings.enable_intra_8x8 = 0;  // Intra_16x16 only
    uint8_t* lists[8] = {settings.intra_y_4x4_scaling_list,  settings.intra_cb_4x4_scaling_list,
                         settings.intra_cr_4x4_scaling_list, settings.inter_y_4x4_scaling_list,
                         settings.inter_cb_4x4_scaling_list, settings.inter_cr_4x4_scaling_list,
                         settings.intra_y_8x8_scaling_list,  settings.inter_y_8x8_scaling_list};
    for (int i = 0; i < 8; ++i) {
      settings.scaling_list_present[i] = c.present < 0 || c.present == i;
      for (int j = 0; j < (i < 6 ? 16 : 64); ++j) lists[i][j] = static_cast<uint8_t>(24 + 3 * j + 5 * i);
      if (c.dcWeight != 0) lists[i][0] = static_cast<uint8_t>(c.dcWeight);
    }
    ASSERT_EQ(h264OutVideoChkSettings(host.getRc(), &settings, 0), TV_RESULT_OK);
    const SessionRun run = RunSession(settings, shape, host.getRc(), output.stream());
    ASSERT_EQ(run.done, TV_RESULT_OK);
    ASSERT_EQ(static_cast<int>(run.reconstructions.size()), shape.frames);
    const DecodedStream decoded = DecodeAnnexB(output.bytes());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), run.reconstructions.size());
    for (size_t i = 0; i < decoded.pictures.size(); ++i)
      EXPECT_EQ(ComparePictures(run.reconstructions[i], decoded.pictures[i]), "") << "picture " << i;
  }
}

}  // namespace
}  // namespace tvh::test
