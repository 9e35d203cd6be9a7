// Frames of an odd size in one buffer: the planes lie where the host's own size puts them, and the coded
// picture is the even part at the top left.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "public_session.h"
#include "support/host.h"

namespace tvh::test {
namespace {

struct OddCase {
  const char* name;
  int chroma;
  uint32_t lineSize;  // 0: the default line of the host's width
};

TEST(OddSizeFrames, OneBufferPlanesFollowTheHostSizeAndAreCropped) {
  constexpr int kHostWidth = 33, kHostHeight = 19, kWidth = 32, kHeight = 18;
  const OddCase cases[] = {
      {"4:2:0", TV_CHROMA_420, 0}, {"4:2:0, line 40", TV_CHROMA_420, 40}, {"4:2:2", TV_CHROMA_422, 0}};
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    MemoryOutputStream output;
    SessionShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    shape.chroma = c.chroma;
    shape.idrInterval = 1;
    const EncoderSettings settings = SettingsFor(shape, host.getRc());
    EncoderHandle* handle = h264OutVideoNew(host.getRc(), &settings);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);

    // The host's picture: every sample tells its plane and position.
    const bool is422 = c.chroma == TV_CHROMA_422;
    const int line = c.lineSize != 0 ? static_cast<int>(c.lineSize) : kHostWidth;
    const int chromaLine = line / 2, chromaRows = is422 ? kHostHeight : kHostHeight / 2;
    std::vector<uint8_t> buffer(static_cast<size_t>(line) * kHostHeight + 2 * chromaLine * chromaRows, 0);
    auto luma = [](int x, int y) { return static_cast<uint8_t>(16 + 7 * x + 3 * y); };
    auto chroma = [](int plane, int x, int y) {
      return static_cast<uint8_t>(40 + 60 * plane + 5 * x + 2 * y);
    };
    for (int y = 0; y < kHostHeight; ++y)
      for (int x = 0; x < kHostWidth; ++x) buffer[static_cast<size_t>(y) * line + x] = luma(x, y);
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < chromaRows; ++y)
        for (int x = 0; x < chromaLine; ++x)
          buffer[static_cast<size_t>(line) * kHostHeight + static_cast<size_t>(p) * chromaLine * chromaRows +
                 static_cast<size_t>(y) * chromaLine + x] = chroma(p, x, y);

    InputFrame frame{};
    frame.width = kHostWidth;
    frame.height = kHostHeight;
    frame.fourcc = PlanarFourcc(c.chroma, 8);
    frame.plane0 = buffer.data();
    frame.lineSize0 = c.lineSize;
    PreviewSlot source(kWidth, kHeight, 8, c.chroma);
    void* pointers[1] = {&source.frame};
    ASSERT_EQ(h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_SOURCE_PREVIEW, pointers), TV_RESULT_OK);
    EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
    h264OutVideoFree(handle);

    ASSERT_TRUE(source.delivered());
    Picture expected = source.shape;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) expected.planes[0].Set(x, y, luma(x, y));
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < expected.planes[1 + p].height; ++y)
        for (int x = 0; x < expected.planes[1 + p].width; ++x)
          expected.planes[1 + p].Set(x, y, chroma(p, x, y));
    EXPECT_EQ(ComparePictures(expected, source.Unpack()), "");
  }
}

}  // namespace
}  // namespace tvh::test
