// A host that pushes the public interface to its edges: streams released early, line sizes at the ends of
// their word, host words at their extremes, settings the encoder cannot code, failed allocations, updates
// and frame rates out of range. Each case gives a true result and a message, never a stray access (the
// suite runs under AddressSanitizer with UBSan as well).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "public_session.h"
#include "support/clip.h"
#include "support/host.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {
namespace {

SessionShape SmallShape() {
  SessionShape shape;
  shape.frames = 3;
  shape.idrInterval = 8;
  return shape;
}

// One instance of the shape's settings, fed with the frames of its clip.
struct Instance {
  TestHost host;
  MemoryOutputStream output;
  SessionShape shape = SmallShape();
  EncoderSettings settings{};
  EncoderHandle* handle = nullptr;
  ClipSpec clip;

  Instance() : Instance([](EncoderSettings&) {}) {}
  template <typename Edit>
  explicit Instance(Edit edit) {
    settings = SettingsFor(shape, host.getRc());
    edit(settings);
    clip = SessionClip(settings, shape);
    clip.frames = 100;
  }
  ~Instance() { h264OutVideoFree(handle); }

  bool Start() {
    handle = h264OutVideoNew(host.getRc(), &settings);
    return handle != nullptr && h264OutVideoInit(handle, output.stream(), 0, nullptr) == TV_RESULT_OK;
  }
  std::vector<uint8_t> FrameBytes(int index) const { return PackPlanar(GenerateFrame(clip, index)); }
  int32_t Put(int index, uint32_t options = 0, void** pointers = nullptr) {
    std::vector<uint8_t> bytes = FrameBytes(index);
    return h264OutVideoPutFrame(handle, bytes.data(), static_cast<uint32_t>(clip.width),
                                static_cast<uint32_t>(clip.width), static_cast<uint32_t>(clip.height),
                                TV_FOURCC_I420, options, pointers);
  }
};

// An output stream that counts what reaches it once the host has closed it.
struct ClosableStream {
  struct Record {
    OutputStream stream;
    ClosableStream* owner;
  };
  Record record{};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
  bool closed = false;
  int callsAfterClose = 0;

  ClosableStream() {
    record.owner = this;
    record.stream.request = [](OutputStream* s, uint32_t) {
      return Of(s).Count() ? Of(s).buffer.data() : nullptr;
    };
    record.stream.confirm = [](OutputStream* s, uint32_t) { Of(s).Count(); };
    record.stream.usableSize = [](OutputStream* s) {
      Of(s).Count();
      return static_cast<int32_t>(Of(s).buffer.size());
    };
    record.stream.sideRecord = [](OutputStream* s, uint32_t, uint32_t, void*, uint32_t) {
      Of(s).Count();
      return int32_t{0};
    };
  }
  OutputStream* stream() { return &record.stream; }
  static ClosableStream& Of(OutputStream* s) { return *reinterpret_cast<Record*>(s)->owner; }
  bool Count() {
    if (closed) ++callsAfterClose;
    return true;
  }
};

// h264OutVideoFree of a session the host did not finish delivers nothing more: the host may have let its
// stream go. A session of compressed input keeps its last passed-through picture until its input ends.
TEST(HostMisuse, FreeNeverCallsTheStreamOfAnUnfinishedSession) {
  std::vector<uint8_t> coded;
  {
    Instance source;
    ASSERT_TRUE(source.Start());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(source.Put(i), TV_RESULT_OK);
    ASSERT_EQ(h264OutVideoDone(source.handle, 0), TV_RESULT_OK);
    coded = source.output.bytes();
  }
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed input" : "raw frames");
    Instance session;
    ClosableStream stream;
    session.handle = h264OutVideoNew(session.host.getRc(), &session.settings);
    ASSERT_NE(session.handle, nullptr);
    ASSERT_EQ(h264OutVideoInit(session.handle, stream.stream(), 0, nullptr), TV_RESULT_OK);
    if (compressed) {
      CompressedInput input{0, static_cast<uint32_t>(coded.size()), coded.data()};
      AuxInfoBlock block{(1u << 16) | TV_AUX_KIND_COMPRESSED_INPUT, 0, &input, nullptr};
      InputFrame frame{};
      void* pointers[1] = {&block};
      ASSERT_EQ(h264OutVideoPutFrameV(session.handle, &frame, TV_FRAME_OPT_AUX_INFO, pointers), TV_RESULT_OK);
    } else {
      for (int i = 0; i < 3; ++i) ASSERT_EQ(session.Put(i), TV_RESULT_OK);
    }
    stream.closed = true;
    h264OutVideoFree(session.handle);
    session.handle = nullptr;
    EXPECT_EQ(stream.callsAfterClose, 0);
  }
}

// Puts a frame of up to three planes through h264OutVideoPutFrame (plane 0 and its line alone) when
// `oneCall`, else as an InputFrame.
int32_t PutPlanes(EncoderHandle* handle, bool oneCall, uint32_t fourcc, uint32_t width, uint32_t height,
                  uint8_t* const (&planes)[3], const uint32_t (&lines)[3]) {
  if (oneCall) return h264OutVideoPutFrame(handle, planes[0], lines[0], width, height, fourcc, 0, nullptr);
  InputFrame frame{};
  frame.width = width;
  frame.height = height;
  frame.fourcc = fourcc;
  frame.plane0 = planes[0];
  frame.plane1 = planes[1];
  frame.plane2 = planes[2];
  frame.lineSize0 = lines[0];
  frame.lineSize1 = lines[1];
  frame.lineSize2 = lines[2];
  return h264OutVideoPutFrameV(handle, &frame, 0, nullptr);
}

// One rule for the line sizes of both calls and every FourCC: signed, bottom-up where a plane has its own
// pointer, top-down where planes share a buffer, and never -2^31.
TEST(HostMisuse, LineSizesFollowOneSignedRule) {
  Instance session;
  ASSERT_TRUE(session.Start());
  const int w = session.clip.width, h = session.clip.height;
  std::vector<uint8_t> bytes = session.FrameBytes(0);
  uint8_t* luma = bytes.data();
  uint8_t* cb = luma + w * h;
  uint8_t* cr = cb + w * h / 4;
  std::vector<uint8_t> packed(static_cast<size_t>(2 * w * h), 0x80);
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  struct Case {
    const char* name;
    bool oneCall;  // h264OutVideoPutFrame
    uint32_t fourcc;
    uint8_t* planes[3];
    uint32_t lines[3];
    int32_t expected;
  };
  const Case cases[] = {
      {"one buffer, top-down", true, TV_FOURCC_I420, {luma}, {u(w)}, TV_RESULT_OK},
      {"one buffer, -2^31", true, TV_FOURCC_I420, {luma}, {0x80000000u}, TV_RESULT_ERROR},
      {"one buffer, negative", true, TV_FOURCC_I420, {luma + (h - 1) * w}, {u(-w)}, TV_RESULT_ERROR},
      {"packed, bottom-up",
       true,
       TV_FOURCC_UYVY,
       {packed.data() + (h - 1) * 2 * w},
       {u(-2 * w)},
       TV_RESULT_OK},
      {"packed, -2^31", true, TV_FOURCC_UYVY, {packed.data()}, {0x80000000u}, TV_RESULT_ERROR},
      {"planes, top-down", false, TV_FOURCC_I420, {luma, cb, cr}, {u(w), u(w / 2), u(w / 2)}, TV_RESULT_OK},
      {"planes, chroma -2^31",
       false,
       TV_FOURCC_I420,
       {luma, cb, cr},
       {u(w), 0x80000000u, u(w / 2)},
       TV_RESULT_ERROR},
      {"planes, bottom-up",
       false,
       TV_FOURCC_I420,
       {luma + (h - 1) * w, cb + (h / 2 - 1) * (w / 2), cr + (h / 2 - 1) * (w / 2)},
       {u(-w), u(-w / 2), u(-w / 2)},
       TV_RESULT_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.host.ClearMessages();
    const int32_t result = PutPlanes(session.handle, c.oneCall, c.fourcc, u(w), u(h), c.planes, c.lines);
    EXPECT_EQ(result, c.expected);
    if (c.expected == TV_RESULT_ERROR) {
      EXPECT_TRUE(session.host.Saw(MessageKind::kError, "line size"));
    }
  }
  EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
}

// A line size that holds less than a row of its plane refuses the frame with a message that names the
// plane, its line size and the row it must hold (whole groups of pixels for v210); the session goes on.
TEST(HostMisuse, LineSizesShorterThanTheRowNameThePlane) {
  Instance session;
  ASSERT_TRUE(session.Start());
  const int w = session.clip.width, h = session.clip.height;
  ASSERT_EQ(w, 64);
  // Room for every case: the longest frame is the 4:2:2 one of 16-bit samples.
  std::vector<uint8_t> bytes(static_cast<size_t>(4 * w * h), 0x80);
  uint8_t* luma = bytes.data();
  uint8_t* cb = luma + w * h;
  uint8_t* cr = cb + w * h / 4;
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  struct Case {
    const char* name;
    uint32_t fourcc;
    uint8_t* planes[3];  // plane0 alone: h264OutVideoPutFrame
    uint32_t lines[3];
    const char* message;
  };
  const Case cases[] = {
      {"one buffer, luma",
       TV_FOURCC_I420,
       {luma},
       {u(w - 1)},
       "line size 63 of plane 0 cannot be used for I420 in one buffer: its rows take 64 bytes."},
      {"planes, Cb",
       TV_FOURCC_I420,
       {luma, cb, cr},
       {u(w), u(w / 2 - 1), u(w / 2)},
       "line size 31 of plane 1 cannot be used for I420: its rows take 32 bytes."},
      {"planes, Cr of 0",
       TV_FOURCC_I420,
       {luma, cb, cr},
       {u(w), u(w / 2), 0},
       "line size 0 of plane 2 cannot be used for I420: its rows take 32 bytes."},
      {"planes, bottom-up luma",
       TV_FOURCC_I420,
       {luma + (h - 1) * w, cb, cr},
       {u(-(w - 2)), u(w / 2), u(w / 2)},
       "line size -62 of plane 0 cannot be used for I420: its rows take 64 bytes."},
      {"NV12 planes, chroma",
       TV_FOURCC_NV12,
       {luma, cb},
       {u(w), u(w - 2)},
       "line size 62 of plane 1 cannot be used for NV12: its rows take 64 bytes."},
      {"UYVY",
       TV_FOURCC_UYVY,
       {luma},
       {u(2 * w - 2)},
       "line size 126 of plane 0 cannot be used for UYVY in one buffer: its rows take 128 bytes."},
      {"v210, a group short",
       TV_FOURCC_V210,
       {luma},
       {u(128 * w / 48)},
       "line size 170 of plane 0 cannot be used for v210 in one buffer: its rows take 176 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.host.ClearMessages();
    EXPECT_EQ(PutPlanes(session.handle, c.planes[1] == nullptr, c.fourcc, u(w), u(h), c.planes, c.lines),
              TV_RESULT_ERROR);
    EXPECT_TRUE(session.host.Saw(MessageKind::kError, std::string("H.264/AVC Error: ") + c.message));
    EXPECT_EQ(session.host.Count(MessageKind::kError), 1);
  }
  EXPECT_EQ(session.Put(0), TV_RESULT_OK);
  EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
}

// The alpha plane is read only where the session codes auxiliary pictures: there a line size whose
// magnitude holds less than the width refuses the frame as the other planes' do, and 0 is the width;
// elsewhere plane 3 is not read and any line size of it passes.
TEST(HostMisuse, ShortAlphaLinesRefuseOnlyWhereTheAlphaIsRead) {
  for (const bool auxiliary : {true, false}) {
    SCOPED_TRACE(auxiliary ? "auxiliary pictures" : "no auxiliary pictures");
    Instance session([auxiliary](EncoderSettings& s) {
      if (!auxiliary) return;
      s.aux_format_idc = 1;
      s.alpha_opaque_value = 255;
    });
    ASSERT_TRUE(session.Start());
    const int w = session.clip.width, h = session.clip.height;
    std::vector<uint8_t> bytes = session.FrameBytes(0);
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    struct Case {
      const char* name;
      uint32_t lineSize3;
      bool bottomUp;
      const char* message;  // with auxiliary pictures; null: the frame passes
    };
    const Case cases[] = {
        {"a byte short", u(w - 1), false,
         "line size 63 of plane 3 cannot be used for I420: its rows take 64 bytes."},
        {"bottom-up, two bytes short", u(-(w - 2)), true,
         "line size -62 of plane 3 cannot be used for I420: its rows take 64 bytes."},
        {"one", 1, false, "line size 1 of plane 3 cannot be used for I420: its rows take 64 bytes."},
        {"the width", u(w), false, nullptr},
        {"0, the width", 0, false, nullptr},
        {"bottom-up, the width", u(-w), true, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      session.host.ClearMessages();
      InputFrame frame{};
      frame.width = u(w);
      frame.height = u(h);
      frame.fourcc = TV_FOURCC_I420;
      frame.plane0 = bytes.data();
      frame.plane1 = frame.plane0 + w * h;
      frame.plane2 = frame.plane1 + w * h / 4;
      frame.lineSize0 = u(w);
      frame.lineSize1 = frame.lineSize2 = u(w / 2);
      // The plane holds its line size by the height, as the host's would: a read past it shows under
      // AddressSanitizer.
      const auto line = static_cast<int32_t>(c.lineSize3);
      const size_t lineBytes = line == 0 ? static_cast<size_t>(w) : static_cast<size_t>(std::abs(line));
      std::vector<uint8_t> alpha(lineBytes * static_cast<size_t>(h), 0xFF);
      frame.plane3 = alpha.data() + (c.bottomUp ? static_cast<size_t>(h - 1) * lineBytes : 0);
      frame.lineSize3 = c.lineSize3;
      const bool refused = auxiliary && c.message != nullptr;
      EXPECT_EQ(h264OutVideoPutFrameV(session.handle, &frame, 0, nullptr),
                refused ? TV_RESULT_ERROR : TV_RESULT_OK);
      if (refused) {
        EXPECT_TRUE(session.host.Saw(MessageKind::kError, std::string("H.264/AVC Error: ") + c.message));
      }
      EXPECT_EQ(session.host.Count(MessageKind::kError), refused ? 1 : 0);
    }
    EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
  }
}

// Lays an 8-bit 4:2:0 picture out in one buffer as I420 or NV12 with line size `line`, its chroma where the
// FourCC puts it: after the luma's rows, each chroma line of I420 half the luma's.
void LayOutOneBuffer(const Picture& p, uint32_t fourcc, size_t line, uint8_t* base) {
  const size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
  for (size_t y = 0; y < h; ++y) std::memcpy(base + y * line, p.planes[0].Row(static_cast<int>(y)), w);
  uint8_t* chroma = base + line * h;
  for (size_t y = 0; y < h / 2; ++y) {
    const uint8_t* cb = p.planes[1].Row(static_cast<int>(y));
    const uint8_t* cr = p.planes[2].Row(static_cast<int>(y));
    if (fourcc == TV_FOURCC_NV12) {
      for (size_t x = 0; x < w / 2; ++x) {
        chroma[y * line + 2 * x] = cb[x];
        chroma[y * line + 2 * x + 1] = cr[x];
      }
    } else {
      std::memcpy(chroma + y * (line / 2), cb, w / 2);
      std::memcpy(chroma + (line / 2) * (h / 2) + y * (line / 2), cr, w / 2);
    }
  }
}

// A frame in one buffer whose chroma lies 2 GiB or more after its luma (a line size of 2^26 over 48 rows:
// 3 GiB) codes the stream of the same picture in a compact buffer. The buffer is address space reserved
// without memory, of which only the rows are touched; it reaches 1 GiB before the frame too, so that
// offsets cut to 32 bits read reserved zeros, never memory outside it.
TEST(HostMisuse, OneBufferChromaBeyondTwoGibibytesIsFound) {
  constexpr size_t kLine = size_t{1} << 26;
  constexpr size_t kBefore = size_t{1} << 30;
  for (const uint32_t fourcc : {TV_FOURCC_I420, TV_FOURCC_NV12}) {
    SCOPED_TRACE(fourcc == TV_FOURCC_NV12 ? "NV12" : "I420");
    std::vector<uint8_t> streams[2];
    for (const bool far : {false, true}) {
      Instance session;
      ASSERT_TRUE(session.Start());
      const size_t w = static_cast<size_t>(session.clip.width), h = static_cast<size_t>(session.clip.height);
      const size_t line = far ? kLine : w;
      const size_t span = kBefore + line * h * 3 / 2 + w;
      void* reserved =
          mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (reserved == MAP_FAILED) GTEST_SKIP() << "no address space for the frame";
      uint8_t* base = static_cast<uint8_t*>(reserved) + kBefore;
      for (int i = 0; i < 2; ++i) {
        LayOutOneBuffer(GenerateFrame(session.clip, i), fourcc, line, base);
        EXPECT_EQ(
            h264OutVideoPutFrame(session.handle, base, static_cast<uint32_t>(line), static_cast<uint32_t>(w),
                                 static_cast<uint32_t>(h), fourcc, 0, nullptr),
            TV_RESULT_OK);
      }
      munmap(reserved, span);
      EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
      streams[far ? 1 : 0] = session.output.bytes();
    }
    ASSERT_FALSE(streams[0].empty());
    EXPECT_TRUE(streams[0] == streams[1]) << "the far chroma was read from elsewhere";
  }
}

// In one buffer the chroma line of NV24 is twice the luma's: a line size of 2^30 gives one that 32 bits do
// not hold, and the frame is refused rather than read with a line cut to -2^31, upwards from its chroma.
// The buffer is the frame as that line size lays it out (144 GiB), and 96 GiB before it, as address space
// reserved without memory.
TEST(HostMisuse, OneBufferChromaLineBeyond32BitsIsRefused) {
  Instance session;
  ASSERT_TRUE(session.Start());
  const size_t w = static_cast<size_t>(session.clip.width), h = static_cast<size_t>(session.clip.height);
  constexpr size_t kLine = size_t{1} << 30;
  const size_t before = 2 * kLine * h, span = before + 3 * kLine * h;
  void* reserved =
      mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) GTEST_SKIP() << "no address space for the frame";
  uint8_t* base = static_cast<uint8_t*>(reserved) + before;
  EXPECT_EQ(h264OutVideoPutFrame(session.handle, base, static_cast<uint32_t>(kLine), static_cast<uint32_t>(w),
                                 static_cast<uint32_t>(h), TV_FOURCC_NV24, 0, nullptr),
            TV_RESULT_ERROR);
  munmap(reserved, span);
  EXPECT_TRUE(session.host.Saw(MessageKind::kError, "NV24"));
  EXPECT_EQ(session.Put(0), TV_RESULT_OK);
  EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
}

// Bottom-up planes are the same picture as top-down ones: the two streams are equal.
TEST(HostMisuse, BottomUpPlanesCodeTheSameStreamAsTopDownOnes) {
  std::vector<uint8_t> streams[2];
  for (const bool bottomUp : {false, true}) {
    Instance session;
    ASSERT_TRUE(session.Start());
    const int w = session.clip.width, h = session.clip.height;
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> bytes = session.FrameBytes(i);
      InputFrame frame{};
      frame.width = static_cast<uint32_t>(w);
      frame.height = static_cast<uint32_t>(h);
      frame.fourcc = TV_FOURCC_I420;
      uint8_t* planes[3] = {bytes.data(), bytes.data() + w * h, bytes.data() + w * h + w * h / 4};
      const int lines[3] = {w, w / 2, w / 2};
      const int rows[3] = {h, h / 2, h / 2};
      uint8_t** out[3] = {&frame.plane0, &frame.plane1, &frame.plane2};
      uint32_t* sizes[3] = {&frame.lineSize0, &frame.lineSize1, &frame.lineSize2};
      std::vector<uint8_t> flipped(bytes.size());
      for (int c = 0; c < 3; ++c) {
        if (!bottomUp) {
          *out[c] = planes[c];
          *sizes[c] = static_cast<uint32_t>(lines[c]);
          continue;
        }
        // The rows stored last to first; the plane pointer gives the top row, at the end.
        uint8_t* base = flipped.data() + (planes[c] - bytes.data());
        for (int y = 0; y < rows[c]; ++y)
          std::memcpy(base + (rows[c] - 1 - y) * lines[c], planes[c] + y * lines[c],
                      static_cast<size_t>(lines[c]));
        *out[c] = base + (rows[c] - 1) * lines[c];
        *sizes[c] = static_cast<uint32_t>(-lines[c]);
      }
      ASSERT_EQ(h264OutVideoPutFrameV(session.handle, &frame, 0, nullptr), TV_RESULT_OK);
    }
    ASSERT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
    streams[bottomUp ? 1 : 0] = session.output.bytes();
  }
  ASSERT_FALSE(streams[0].empty());
  EXPECT_EQ(streams[0], streams[1]);
}

// The source queue holds what the look-ahead needs, whatever the frame rate: a buffering time of seconds
// at 100,000 frames a second is no reason for gigabytes.
TEST(HostMisuse, AFrameRateAtTheTopOfTheRangeKeepsTheSourceQueueSmall) {
  for (const double rate : {100000.0, 1000000.0}) {
    SCOPED_TRACE(rate);
    Instance session;
    std::memset(&session.settings, 0, sizeof(session.settings));
    ASSERT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE,
                                          session.host.getRc(), &session.settings, nullptr, rate),
              TV_RESULT_ERROR);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.Start());
    EXPECT_LT(session.host.allocator().liveBytes(), int64_t{256} << 20);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(session.Put(i), TV_RESULT_OK);
    EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

// Host words at the ends of their range: the library's arithmetic on them stays defined (UBSan halts on
// the first overflow), and a time that no time stamp can carry refuses its frame.
TEST(HostMisuse, HostWordsAtTheirExtremesStayInRange) {
  struct Case {
    const char* name;
    uint32_t option;
    int32_t units;  // vbv_buffer_units
    uint32_t word;
    int64_t time;
    uint32_t timeUnit;
    int32_t expected;
  };
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {"frame-number offset 0xfffffffe", TV_FRAME_OPT_FRAME_NUMBER_OFFSET, 0, 0xfffffffeu, 0, 0,
       TV_RESULT_OK},
      {"frame-number offset 0x7fffffff", TV_FRAME_OPT_FRAME_NUMBER_OFFSET, 0, 0x7fffffffu, 0, 0,
       TV_RESULT_OK},
      {"CPB fullness target, percent", TV_FRAME_OPT_CPB_FULLNESS_TARGET, 0, 0x80000000u, 0, 0, TV_RESULT_OK},
      {"CPB fullness target, bits left", TV_FRAME_OPT_CPB_FULLNESS_TARGET, 1, 0x80000000u, 0, 0,
       TV_RESULT_OK},
      {"CPB fullness target, bits", TV_FRAME_OPT_CPB_FULLNESS_TARGET, 2, 0x80000000u, 0, 0, TV_RESULT_OK},
      {"time 4e17 x 100 ns", TV_FRAME_OPT_TIME_STAMP, 0, 0, 400000000000000000, 0, TV_RESULT_OK},
      {"time -4e17 x 100 ns", TV_FRAME_OPT_TIME_STAMP, 0, 0, -400000000000000000, 0, TV_RESULT_OK},
      {"time INT64_MIN x 100 ns", TV_FRAME_OPT_TIME_STAMP, 0, 0, kMin, 0, TV_RESULT_ERROR},
      {"time INT64_MAX x 100 ns", TV_FRAME_OPT_TIME_STAMP, 0, 0, kMax, 0, TV_RESULT_ERROR},
      {"time INT64_MAX at 27 MHz", TV_FRAME_OPT_TIME_STAMP, 0, 0, kMax, TV_TIME_UNIT_27MHZ, TV_RESULT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance session([&c](EncoderSettings& s) { s.vbv_buffer_units = c.units; });
    ASSERT_TRUE(session.Start());
    uint32_t word = c.word;
    CpbFullnessTarget target{0, c.word};
    HostTimeStamp stamp{};
    stamp.time = c.time;
    stamp.unit = c.timeUnit;
    void* pointer = c.option == TV_FRAME_OPT_CPB_FULLNESS_TARGET ? static_cast<void*>(&target)
                    : c.option == TV_FRAME_OPT_TIME_STAMP        ? static_cast<void*>(&stamp)
                                                                 : static_cast<void*>(&word);
    for (int i = 0; i < 3; ++i) {
      void* pointers[1] = {pointer};
      ASSERT_EQ(session.Put(i, c.option, pointers), c.expected);
    }
    EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
    if (c.expected == TV_RESULT_ERROR) {
      EXPECT_TRUE(session.host.Saw(MessageKind::kError, "out of range"));
    } else if (c.option == TV_FRAME_OPT_TIME_STAMP) {
      const auto records = session.output.SideRecordsWithId(TV_SIDE_TIME_STAMPS);
      ASSERT_FALSE(records.empty());
      const auto first = records[0].As<TimeStampInfo>();
      EXPECT_EQ(first.pts, c.time / 10 * 27);
    }
  }
}

// A pre-coded unit that cannot go into the stream fails the session, as a failed transfer does; the frames
// around it are still coded.
TEST(HostMisuse, ARefusedPrecodedUnitFailsTheSession) {
  Instance session;
  ASSERT_TRUE(session.Start());
  ASSERT_EQ(session.Put(0), TV_RESULT_OK);
  std::vector<uint8_t> garbage(64, 0x55);
  CompressedInput input{0, static_cast<uint32_t>(garbage.size()), garbage.data()};
  AuxInfoBlock block{TV_AUX_KIND_PRECODED_UNIT, 0, &input, nullptr};
  InputFrame frame{};
  void* pointers[1] = {&block};
  ASSERT_EQ(h264OutVideoPutFrameV(session.handle, &frame, TV_FRAME_OPT_AUX_INFO, pointers), TV_RESULT_OK);
  ASSERT_EQ(session.Put(1), TV_RESULT_OK);
  EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_ERROR);
  EXPECT_TRUE(session.host.Saw(MessageKind::kError, "the pre-coded access unit of frame 1 was refused."));
  EXPECT_EQ(session.output.SideRecordsWithId(TV_SIDE_PICTURE_INFO).size(), 2u);
}

// What Init cannot code, the check refuses already, on the error printer; adjusting gives a record that
// codes.
TEST(HostMisuse, SettingsTheEncoderCannotCodeAreRefusedByTheCheck) {
  struct Case {
    const char* name;
    int bitDepth;
    void (*edit)(EncoderSettings&);
    const char* message;
  };
  const Case cases[] = {
      {"alpha beside 10-bit samples", 10, [](EncoderSettings& s) { s.aux_format_idc = 1; }, "E137"},
      {"10-bit alpha", 8,
       [](EncoderSettings& s) {
         s.aux_format_idc = 1;
         s.bit_depth_aux = 10;
       },
       "E137"},
      {"alpha value beyond 9 bits", 8,
       [](EncoderSettings& s) {
         s.aux_format_idc = 1;
         s.alpha_opaque_value = 512;
       },
       "alpha_opaque_value"},
      {"luma 10, chroma 9", 10, [](EncoderSettings& s) { s.bit_depth_chroma = 9; }, "E55"},
      {"luma 9, chroma 10", 9, [](EncoderSettings& s) { s.bit_depth_chroma = 10; }, "E55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    SessionShape shape = SmallShape();
    shape.bitDepth = c.bitDepth;
    EncoderSettings settings = SettingsFor(shape, host.getRc());
    c.edit(settings);
    host.ClearMessages();
    EncoderSettings plain = settings;
    EXPECT_EQ(h264OutVideoChkSettings(host.getRc(), &plain, 0), TV_RESULT_ERROR);
    EXPECT_TRUE(host.Saw(MessageKind::kError, c.message));
    EXPECT_EQ(h264OutVideoNew(host.getRc(), &settings), nullptr);
    ASSERT_EQ(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), TV_RESULT_ADJUSTED);
    EncoderHandle* handle = h264OutVideoNew(host.getRc(), &settings);
    ASSERT_NE(handle, nullptr);
    MemoryOutputStream output;
    EXPECT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
    EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
    h264OutVideoFree(handle);
  }
}

// Every allocation of creation and start-up that fails either fails its call (null from New, the
// out-of-memory result from Init with a message) or leaves the stream as it would have been: the settings
// information the stream carries is not dropped for want of its block.
TEST(HostMisuse, EachFailedAllocationFailsItsCallOrChangesNothing) {
  struct Outcome {
    int64_t allocations = 0;  // of the call that was failed into
    bool created = false;
    int32_t init = -1;
    bool said = false;
    std::vector<uint8_t> stream;
  };
  // failAt 0 fails nothing; otherwise the failAt-th allocation of New or of Init.
  auto run = [](bool duringInit, int64_t failAt) {
    Outcome o;
    Instance session([](EncoderSettings& s) { s.write_settings_info = 1; });
    CountingAllocator& allocator = session.host.allocator();
    int64_t before = allocator.allocations();
    if (!duringInit) allocator.FailNthAllocation(failAt);
    session.handle = h264OutVideoNew(session.host.getRc(), &session.settings);
    allocator.FailNthAllocation(0);
    if (!duringInit) o.allocations = allocator.allocations() - before;
    o.created = session.handle != nullptr;
    if (!o.created) return o;
    before = allocator.allocations();
    if (duringInit) allocator.FailNthAllocation(failAt);
    o.init = h264OutVideoInit(session.handle, session.output.stream(), 0, nullptr);
    allocator.FailNthAllocation(0);
    if (duringInit) o.allocations = allocator.allocations() - before;
    o.said = session.host.Count(MessageKind::kError) > 0;
    if (o.init != TV_RESULT_OK) return o;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(session.Put(i), TV_RESULT_OK);
    EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
    o.stream = session.output.bytes();
    return o;
  };
  const Outcome reference = run(false, 0);
  ASSERT_TRUE(reference.created);
  ASSERT_EQ(reference.init, TV_RESULT_OK);
  for (const bool duringInit : {false, true}) {
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(duringInit ? "Init" : "New") + ", allocation " + std::to_string(n));
      const Outcome o = run(duringInit, n);
      if (n > o.allocations) break;  // none failed
      if (!o.created) continue;
      if (o.init != TV_RESULT_OK) {
        EXPECT_TRUE(duringInit);
        EXPECT_EQ(o.init, TV_RESULT_NO_MEMORY);
        EXPECT_TRUE(o.said);
        continue;
      }
      EXPECT_EQ(o.stream, reference.stream);
    }
  }
}

// A failure of the encoding loop ends the session with the out-of-memory result and a message that names
// what failed: the new sequence that an update starts, or the count of the access units still waiting in
// the buffer model, whose list grows on the output path once more wait than it first had room for (a CBR
// buffer of 19 seconds at 25 frames a second). The pictures put out before the failure stay delivered.
TEST(HostMisuse, ALoopFailureEndsTheSessionAndSaysWhatFailed) {
  struct Case {
    const char* name;
    bool update;
    int frames;
    const char* message;
  };
  const Case cases[] = {
      {"new sequence", true, 40, "a new sequence could not start: out of memory."},
      {"units waiting in the buffer", false, 600, "the buffer model could not count an access unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance session([](EncoderSettings& s) {
      s.bit_rate_mode = TV_RATE_CBR;
      s.bit_rate = s.max_bit_rate = 60000;
      s.vbv_buffer_units = TV_VBV_UNITS_BITS;
      s.bit_rate_buffer_size = 1200000;
      s.vbv_buffer_fullness = 60000;  // the part left empty
    });
    ASSERT_NE(h264OutVideoChkSettings(session.host.getRc(), &session.settings, TV_CHECK_ADJUST),
              TV_RESULT_ERROR);
    ASSERT_TRUE(session.Start());
    for (int i = 0; i < 2; ++i) ASSERT_EQ(session.Put(i), TV_RESULT_OK);
    if (c.update) {
      EncoderSettings update = session.settings;
      update.bit_rate = update.max_bit_rate = 80000;
      ASSERT_EQ(h264OutVideoUpdateSettings(session.handle, &update), TV_RESULT_OK);
    }
    const size_t delivered = session.output.bytes().size();
    session.host.allocator().FailFromNthAllocation(1);
    int32_t result = TV_RESULT_OK;
    for (int i = 2; i < c.frames && result == TV_RESULT_OK; ++i) result = session.Put(i);
    if (result == TV_RESULT_OK) result = h264OutVideoDone(session.handle, 0);
    session.host.allocator().FailNthAllocation(0);
    EXPECT_EQ(result, TV_RESULT_NO_MEMORY);
    EXPECT_TRUE(session.host.Saw(MessageKind::kError, c.message));
    EXPECT_FALSE(!c.update && session.host.Saw(MessageKind::kError, "new sequence"));
    EXPECT_GE(session.output.bytes().size(), delivered);
    EXPECT_EQ(h264OutVideoPutFrame(session.handle, nullptr, 0, 0, 0, 0, 0, nullptr), TV_RESULT_ERROR);
  }
}

// An update takes only records that pass the check, with the check's messages; one that changes nothing
// leaves the stream as it is (no IDR picture of its own).
TEST(HostMisuse, UpdateSettingsChecksItsRecordAndKeepsAnUnchangedOne) {
  struct Case {
    const char* name;
    void (*edit)(EncoderSettings&);
    int32_t expected;
  };
  const Case cases[] = {
      {"unchanged", [](EncoderSettings&) {}, TV_RESULT_OK},
      {"quant_pI 200", [](EncoderSettings& s) { s.quant_pI = 200; }, TV_RESULT_ERROR},
      {"bit_rate -5",
       [](EncoderSettings& s) {
         s.bit_rate_mode = TV_RATE_CBR;
         s.bit_rate = -5;
       },
       TV_RESULT_ERROR},
      {"entropy_coding_mode 7", [](EncoderSettings& s) { s.entropy_coding_mode = 7; }, TV_RESULT_ERROR},
      {"frame_rate NaN", [](EncoderSettings& s) { s.frame_rate = std::nan(""); }, TV_RESULT_ERROR},
  };
  std::vector<uint8_t> reference;
  {
    Instance session;
    ASSERT_TRUE(session.Start());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(session.Put(i), TV_RESULT_OK);
    ASSERT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
    reference = session.output.bytes();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance session;
    ASSERT_TRUE(session.Start());
    for (int i = 0; i < 2; ++i) ASSERT_EQ(session.Put(i), TV_RESULT_OK);
    EncoderSettings update = session.settings;
    c.edit(update);
    session.host.ClearMessages();
    EXPECT_EQ(h264OutVideoUpdateSettings(session.handle, &update), c.expected);
    if (c.expected == TV_RESULT_ERROR) {
      EXPECT_GT(session.host.Count(MessageKind::kError), 0);
    }
    for (int i = 2; i < 4; ++i) ASSERT_EQ(session.Put(i), TV_RESULT_OK);
    ASSERT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
    // A refused update changes nothing either.
    EXPECT_EQ(session.output.bytes(), reference);
  }
}

// Frame rates: every rate of the range gets a time base that the check accepts, and a record that
// DefaultSettings fills without error passes the check and makes an instance; a rate without a code of its
// own is replaced by the default and reported as an adjustment, never taken silently.
TEST(HostMisuse, FrameRatesOutsideTheRangeAreReportedAndInsideItCode) {
  struct Case {
    double rate;
    bool inRange;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{0.01, true},          {0.05, true}, {0.07, true},  {0.1, true},     {0.5, true},
                        {std::nan(""), false}, {inf, false}, {-inf, false}, {1e-300, false}, {0.001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    TestHost host;
    EncoderSettings s;
    std::memset(&s, 0, sizeof(s));
    const int32_t filled = h264OutVideoDefaultSettings(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE,
                                                       host.getRc(), &s, nullptr, c.rate);
    EXPECT_LE(s.num_units_in_tick, 270000000u);
    if (c.inRange) {
      EXPECT_NEAR(s.frame_rate, c.rate, c.rate * 1e-6);
    } else {
      EXPECT_EQ(filled, TV_RESULT_ADJUSTED);
      EXPECT_TRUE(host.Saw(MessageKind::kError, "frame_rate"));
    }
    // A rate of a hundredth of a frame a second may ask more of the buffer model than the preset's bit
    // rate allows: then the filling says so. At constant QP every rate of the range codes.
    if (filled == TV_RESULT_ERROR) {
      EXPECT_TRUE(host.Saw(MessageKind::kError, "Some parameters cannot be adjusted."));
      s.bit_rate_mode = TV_RATE_CONST_QP;
    }
    EXPECT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST), TV_RESULT_ERROR);
    EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
    EXPECT_NE(handle, nullptr);
    h264OutVideoFree(handle);
  }
  // A record whose rate is not a number is refused by a plain check and adjusted by an adjusting one.
  TestHost host;
  EncoderSettings s = SettingsFor(SmallShape(), host.getRc());
  s.frame_rate = std::nan("");
  EncoderSettings plain = s;
  EXPECT_EQ(h264OutVideoChkSettings(host.getRc(), &plain, 0), TV_RESULT_ERROR);
  EXPECT_EQ(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST), TV_RESULT_ADJUSTED);
  EXPECT_TRUE(std::isfinite(s.frame_rate));
  // An adjusting check that changes stream_type says so in its result.
  EncoderSettings e = SettingsFor(SmallShape(), host.getRc());
  e.write_seq_end_code = 1;
  e.stream_type = 0;
  EXPECT_EQ(h264OutVideoChkSettings(host.getRc(), &e, TV_CHECK_ADJUST), TV_RESULT_ADJUSTED);
  EXPECT_EQ(e.stream_type, 2);
}

// A FourCC whose bytes are not all printable is shown as a number: a NUL would end the message.
TEST(HostMisuse, AnUnprintableFourccIsShownAsANumber) {
  Instance session;
  ASSERT_TRUE(session.Start());
  std::vector<uint8_t> bytes = session.FrameBytes(0);
  for (const uint32_t fourcc : {0u, 0x0a0b0c0du}) {
    session.host.ClearMessages();
    EXPECT_EQ(h264OutVideoPutFrame(session.handle, bytes.data(), 64, 64, 48, fourcc, 0, nullptr),
              TV_RESULT_ERROR);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "H.264/AVC Error: 0x%08x color space isn't supported", fourcc);
    EXPECT_EQ(session.host.Texts(MessageKind::kError), std::vector<std::string>{expected});
  }
  EXPECT_EQ(h264OutVideoDone(session.handle, 0), TV_RESULT_OK);
}

}  // namespace
}  // namespace tvh::test
