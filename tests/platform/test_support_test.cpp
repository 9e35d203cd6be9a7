// The shared test support itself: the independent decoder, the clip generator and the counting allocator.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/clip.h"
#include "support/counting_allocator.h"
#include "support/decoder.h"
#include "support/host.h"

namespace tvh::test {
namespace {

// An empty result only records a non-fatal failure and is still returned, so a caller that indexes
// into the bytes has to check the size first.
std::vector<uint8_t> Stream(const char* name) {
  std::vector<uint8_t> bytes = ReadFile(std::string(TV_TEST_DATA) + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// FNV-1a over every sample, as the planes lie (16-bit samples little-endian).
uint64_t HashPictures(const std::vector<Picture>& pictures) {
  // Only the sample bytes enter the hash, in picture and plane order. Dimensions, bit depth and
  // chroma format do not, so a caller has to check those separately. The multiplication relies on
  // unsigned 64-bit wrap-around.
  uint64_t h = 0xcbf29ce484222325ull;
  for (const Picture& picture : pictures) {
    for (int p = 0; p < picture.planeCount(); ++p) {
      for (uint8_t b : picture.planes[p].bytes) h = (h ^ b) * 0x100000001b3ull;
    }
  }
  return h;
}

class DecoderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a build without the decoder reports
    // these tests as skipped, not failed.
    if (!DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  }
};

// Hashes of the raw pictures that the same decoder's command-line tool writes for these streams.
TEST_F(DecoderTest, DecodesTheSampleStreams) {
  struct Case {
    const char* name;
    int bitDepth;
    ChromaFormat chroma;
    PictureStructure structure;
    uint64_t hash;
  };
  const Case cases[] = {
      {"baseline.264", 8, ChromaFormat::k420, PictureStructure::kProgressive, 0xd8e4ba7f93a27a5dull},
      {"high-mbaff.264", 8, ChromaFormat::k420, PictureStructure::kInterlacedBottomFirst,
       0x504656885bd1cedfull},
      {"high422-10bit.264", 10, ChromaFormat::k422, PictureStructure::kProgressive, 0xed20fce2bf3f4d01ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedStream decoded = DecodeAnnexB(Stream(c.name));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Fatal, because pictures[0] is read below. A fatal failure leaves the whole test, so the
    // streams after the failing one are not checked.
    ASSERT_EQ(decoded.pictures.size(), 16u);
    // This holds for the interlaced stream too: its pictures are bottom field first, yet each is
    // coded as a frame and none as a separate field.
    EXPECT_EQ(decoded.framePictures, 16);
    EXPECT_EQ(decoded.fieldPictures, 0);
    const Picture& first = decoded.pictures[0];
    EXPECT_EQ(first.width, 176);
    EXPECT_EQ(first.height, 128);
    EXPECT_EQ(first.bitDepth, c.bitDepth);
    EXPECT_EQ(first.chroma, c.chroma);
    EXPECT_EQ(first.structure, c.structure);
    // 4:2:2 halves chroma only horizontally and keeps all 128 rows; 4:2:0 halves it both ways,
    // giving 64.
    EXPECT_EQ(first.planes[1].height, c.chroma == ChromaFormat::k422 ? 128 : 64);
    EXPECT_EQ(HashPictures(decoded.pictures), c.hash);
  }
}

// Whatever the decoder notices is a failure of the whole decode, and no picture is handed out.
TEST_F(DecoderTest, EveryDecoderErrorFails) {
  const std::vector<uint8_t> good = Stream("baseline.264");
  // Keeps the edits below in range: with 1001 bytes the damage starts at 333 and stays below 533,
  // and the cut falls at 517.
  ASSERT_GT(good.size(), 1000u);

  std::vector<uint8_t> damaged = good;
  // XOR with a non-zero constant changes each byte it touches, so the 29 bytes hit here, one in
  // seven, are sure to differ from the good stream.
  for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 200; i += 7) damaged[i] ^= 0x5a;

  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2 + 17));

  std::vector<uint8_t> garbage(4000);
  uint32_t x = 12345;
  // A linear congruential generator with a fixed seed, so each run sees the same noise. The top
  // byte is used because the low bits of such a generator repeat after short periods.
  for (uint8_t& b : garbage) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  // An Annex B start code, 0 0 0 1, in front gives the decoder a unit to parse, so this case does
  // not depend on one turning up by chance in the noise.
  garbage[0] = garbage[1] = garbage[2] = 0;
  garbage[3] = 1;

  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
  };
  const std::vector<uint8_t> empty;
  for (const Case& c : {Case{"damaged slice data", &damaged}, Case{"cut inside a picture", &truncated},
                        Case{"noise", &garbage}, Case{"nothing", &empty}}) {
    SCOPED_TRACE(c.name);
    const DecodedStream decoded = DecodeAnnexB(*c.bytes);
    EXPECT_FALSE(decoded.ok);
    EXPECT_FALSE(decoded.error.empty());
    EXPECT_TRUE(decoded.pictures.empty());
  }
  // A failed decode leaves nothing behind for the next one.
  EXPECT_TRUE(DecodeAnnexB(good).ok);
}

TEST(ClipTest, GeometryAndDepth) {
  struct Case {
    int bitDepth;
    ChromaFormat chroma;
    int chromaHeight;
  };
  for (const Case& c : {Case{8, ChromaFormat::k420, 36}, Case{10, ChromaFormat::k422, 72},
                        Case{16, ChromaFormat::k420, 36}}) {
    // At 96x72 both chroma formats are 48 samples wide; the height is 36 for 4:2:0 and stays 72
    // for 4:2:2.
    ClipSpec shape;
    shape.width = 96;
    shape.height = 72;
    shape.frames = 3;
    shape.bitDepth = c.bitDepth;
    shape.chroma = c.chroma;
    const std::vector<Picture> clip = GenerateClip(shape);
    ASSERT_EQ(clip.size(), 3u);
    const Picture& p = clip[2];
    EXPECT_EQ(p.planes[0].bytesPerSample, c.bitDepth > 8 ? 2 : 1);
    EXPECT_EQ(p.planes[1].width, 48);
    EXPECT_EQ(p.planes[2].height, c.chromaHeight);
    // The starting values are inverted so that the first sample replaces both. At 8 bits the
    // checks below then need a maximum of at most 255 and a spread above 64.
    uint16_t low = 0xffff, high = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        low = std::min(low, p.planes[0].At(x, y));
        high = std::max(high, p.planes[0].At(x, y));
      }
    }
    EXPECT_LE(high, (1 << c.bitDepth) - 1);
    EXPECT_GT(high - low, (1 << c.bitDepth) / 4);                      // real texture, not a flat field
    EXPECT_TRUE(ComparePictures(p, GenerateFrame(shape, 2)).empty());  // deterministic, any order
  }
}

// An integral pan moves the scene exactly; half a period of an interlaced frame is half the pan.
TEST(ClipTest, MotionIsExact) {
  ClipSpec shape;
  shape.width = 64;
  shape.height = 32;
  shape.panX = 2.0;
  shape.panY = 0.0;
  const Picture f0 = GenerateFrame(shape, 0);
  const Picture f1 = GenerateFrame(shape, 1);
  for (int y = 0; y < 32; ++y) {
    // Stops at 62 because the pan reads two samples to the right: x = 61 compares with column 63,
    // the last one.
    for (int x = 0; x < 62; ++x) ASSERT_EQ(f1.planes[0].At(x, y), f0.planes[0].At(x + 2, y));
  }
  shape.interlaced = true;
  const Picture woven = GenerateFrame(shape, 0);
  EXPECT_EQ(woven.structure, PictureStructure::kInterlacedTopFirst);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 62; ++x) {
      // Odd rows belong to the second field, half a frame period later, so a pan of 2 has moved
      // them by 1: row 5 at x = 10 equals f0 at x = 11. Even rows equal f0 unshifted.
      ASSERT_EQ(woven.planes[0].At(x, y), f0.planes[0].At(x + (y & 1), y)) << x << "," << y;
    }
  }
  // Sub-sample pan: neither still nor a whole-sample shift.
  shape.interlaced = false;
  shape.panX = 0.25;
  EXPECT_FALSE(ComparePictures(GenerateFrame(shape, 0), GenerateFrame(shape, 1)).empty());
}

TEST(ClipTest, CutFadeAndNoise) {
  ClipSpec shape;
  shape.width = 64;
  shape.height = 48;
  // Frame 3 is the first of the new scene, so frames 1 and 2 share a scene while 2 and 3 straddle
  // the cut. The fade covers frames 5 to 7, and the last of them is fully black.
  shape.cuts = {3};
  shape.fadeStart = 5;
  shape.fadeFrames = 3;
  shape.frames = 8;
  const std::vector<Picture> frames = GenerateClip(shape);
  const double steady = PlanePsnr(frames[1].planes[0], frames[2].planes[0], 8);
  const double cut = PlanePsnr(frames[2].planes[0], frames[3].planes[0], 8);
  EXPECT_GT(steady, cut + 6) << "a cut shows a different scene";
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(frames[7].planes[0].At(x, y), 0);  // faded out to black
  }
  EXPECT_EQ(frames[7].planes[1].At(5, 5), 128);  // chroma goes to grey
  EXPECT_GT(PlanePsnr(frames[5].planes[0], frames[7].planes[0], 8), 0);

  // Copied before shape becomes 10-bit, so the depth is set on both. Noise is then the only
  // difference, and frame 1 lies before the cut and the fade.
  ClipSpec noisy = shape;
  noisy.noise = 3;
  noisy.bitDepth = 10;
  shape.bitDepth = 10;
  const Picture clean = GenerateFrame(shape, 1);
  const Picture dirty = GenerateFrame(noisy, 1);
  int changed = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const int d = std::abs(clean.planes[0].At(x, y) - dirty.planes[0].At(x, y));
      // The noise amplitude counts in 8-bit steps; at 10 bits a step is worth 4, so 3 allows a
      // change of 12, plus 1 of slack.
      ASSERT_LE(d, 3 * 4 + 1);
      changed += d != 0;
    }
  }
  EXPECT_GT(changed, 48 * 64 / 2);
}

TEST(CountingAllocatorTest, CountsAndFails) {
  CountingAllocator host;
  void* a = CountingAllocator::Malloc(10);
  // The count starts at this call, not at construction: the 20-byte block is the first, the
  // 30-byte one is the second and fails, and the 40-byte one succeeds again.
  host.FailNthAllocation(2);
  void* b = CountingAllocator::Malloc(20);
  EXPECT_EQ(CountingAllocator::Malloc(30), nullptr);
  void* c = CountingAllocator::Malloc(40);
  ASSERT_TRUE(a && b && c);
  // The refused request counts as an allocation too, but adds nothing to the live figures: 10 + 20
  // + 40 = 70 bytes in three blocks.
  EXPECT_EQ(host.allocations(), 4);
  EXPECT_EQ(host.failures(), 1);
  EXPECT_EQ(host.live(), 3);
  EXPECT_EQ(host.liveBytes(), 70);
  // Unlike the one-shot form above, this fails each request from the nth onwards until
  // FailNthAllocation(0) switches failing off.
  host.FailFromNthAllocation(1);
  EXPECT_EQ(CountingAllocator::Malloc(1), nullptr);
  EXPECT_EQ(CountingAllocator::Malloc(1), nullptr);
  host.FailNthAllocation(0);
  void* d = CountingAllocator::Malloc(1);
  EXPECT_NE(d, nullptr);
  for (void* p : {a, b, c, d}) CountingAllocator::Free(p);
  CountingAllocator::Free(a);  // a second time
  void* foreign = std::malloc(32);
  // Free must only count a block it did not hand out and leave it allocated, because std::free
  // releases it next. The repeated free of a is counted the same way, which makes two foreign
  // frees.
  CountingAllocator::Free(foreign);
  std::free(foreign);
  CountingAllocator::Free(nullptr);
  EXPECT_EQ(host.live(), 0);
  EXPECT_EQ(host.frees(), 4);
  EXPECT_EQ(host.foreignFrees(), 2);
  EXPECT_EQ(host.nullFrees(), 1);
  EXPECT_EQ(CountingAllocator::GetResource("malloc"), reinterpret_cast<void*>(&CountingAllocator::Malloc));
  EXPECT_EQ(CountingAllocator::GetResource("err_printf"), nullptr);
}

// The output stream and printers, called the way the library calls them: through the C records.
TEST(TestHostTest, StreamAndPrintersThroughTheirCRecords) {
  MemoryOutputStream output(4);
  OutputStream* stream = output.stream();
  EXPECT_EQ(stream->usableSize(stream), 4);
  uint8_t* chunk = stream->request(stream, 4);
  ASSERT_NE(chunk, nullptr);
  std::memcpy(chunk, "\0\0\0\1", 4);
  stream->confirm(stream, 4);
  uint32_t info[6] = {1, 2, 3, 4, 5, 6};
  // Four bytes are confirmed by now, so the record is stored with stream position 4. Its payload
  // is six 32-bit words, 24 bytes.
  stream->sideRecord(stream, 0, TV_SIDE_PICTURE_INFO, info, sizeof(info));
  chunk = stream->request(stream, 3);
  std::memcpy(chunk, "\x67\x42\x00", 3);
  // Only the confirmed part of a chunk joins the output, so 0x00 is dropped and the total is six
  // bytes. The second confirm adds no bytes and becomes the single protocol error checked below.
  stream->confirm(stream, 2);  // fewer than requested is allowed
  stream->confirm(stream, 1);  // a confirm without request is not
  EXPECT_EQ(output.bytes(), (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42}));
  ASSERT_EQ(output.SideRecordsWithId(TV_SIDE_PICTURE_INFO).size(), 1u);
  EXPECT_EQ(output.sideRecords()[0].streamPosition, 4u);
  EXPECT_EQ(output.sideRecords()[0].data.size(), sizeof(info));
  // A record is read as the struct it carries; one shorter than its struct fails the test.
  EXPECT_EQ(output.sideRecords()[0].As<PictureInfo>().codingType, 1u);
  struct Longer {
    uint32_t words[7];
  };
  // The record holds 24 bytes and Longer needs 28. The macro absorbs the expected failure, and
  // itself fails if none is raised.
  EXPECT_NONFATAL_FAILURE(output.sideRecords()[0].As<Longer>(), "holds 24 bytes");
  EXPECT_EQ(output.protocolErrors().size(), 1u);
  // The limit is on output bytes: six are confirmed, so three more would reach 9 and the request
  // returns null. The refused request still counts, making three.
  output.FailRequestsBeyond(8);
  EXPECT_EQ(stream->request(stream, 3), nullptr);
  EXPECT_EQ(output.requests(), 3);

  TestHost host;
  const TvGetRcFunc getRc = host.getRc();
  reinterpret_cast<TvPrintFunc>(getRc("err_printf"))("H.264/AVC Error: %s %d", "value", 7);
  reinterpret_cast<TvPrintFunc>(getRc("inf_printf"))("H.264/AVC: %s", "hello");
  reinterpret_cast<TvDebugPrintFunc>(getRc("dbg_printf"))(&host, 3, "scene %d", 12);
  EXPECT_TRUE(host.Saw(MessageKind::kError, "Error: value 7"));
  EXPECT_TRUE(host.Saw(MessageKind::kInformation, "hello"));
  EXPECT_FALSE(host.Saw(MessageKind::kWarning, "hello"));
  ASSERT_EQ(host.Count(MessageKind::kDebug), 1);
  // Messages of all kinds share one list in call order, so the debug message follows the error and
  // the information at index 2.
  EXPECT_EQ(host.messages()[2].level, 3);
  EXPECT_EQ(host.messages()[2].context, &host);
  auto* alloc = reinterpret_cast<TvMallocFunc>(getRc("malloc"));
  void* block = alloc(10);
  reinterpret_cast<TvFreeFunc>(getRc("free"))(block);
  EXPECT_EQ(host.allocator().allocations(), 1);
  EXPECT_EQ(host.allocator().live(), 0);
  EXPECT_EQ(getRc("unknown"), nullptr);
}

TEST(TestHostTest, OffersOnlyWhatItIsAskedTo) {
  // With only the first flag set, malloc is the one name that resolves here; a withheld name gives
  // null, just as an unknown one does.
  TestHost host(TestHost::Offer{true, false, false});
  EXPECT_NE(host.getRc()("malloc"), nullptr);
  EXPECT_EQ(host.getRc()("free"), nullptr);
  EXPECT_EQ(host.getRc()("err_printf"), nullptr);
}

}  // namespace
}  // namespace tvh::test
