// The encoder object: its factories and allocator pair, the settings operations, the parameter sets on
// request and the state and error words.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/encoder_interface.h"
#include "encoder/video_encoder_avc.h"
#include "support/counting_allocator.h"

namespace tvh {
namespace {

using test::CountingAllocator;

// Drives an encoder through its interface pointer, from the factory to the release, and checks
// return codes, settings and counts. Instance owns the pointer that CreateVideoEncoderAVC returns
// and hands its address to DestroyEncoderInstance in the destructor, so the encoder is released
// also when an ASSERT leaves a test early. Settings go through ApplySettings, which may change
// them in place, before GetParSets or Init uses them. Where allocations are counted, the
// CountingAllocator is declared ahead of the Instance and so outlives the release that it has to
// observe.
struct Instance {
  IAVCEncoder* encoder = nullptr;
  explicit Instance(IAVCEncoder* e) : encoder(e) {}
  ~Instance() { DestroyEncoderInstance(&encoder); }
  IAVCEncoder* operator->() const { return encoder; }
};

TEST(VideoEncoder, FactoriesUseTheHostPairAndFailCleanly) {
  CountingAllocator counting;
  {
    HostCallbacks callbacks;
    callbacks.malloc = &CountingAllocator::Malloc;
    callbacks.free = &CountingAllocator::Free;
    Instance instance(CreateVideoEncoderAVC(callbacks.malloc, callbacks.free, &callbacks));
    ASSERT_NE(instance.encoder, nullptr);
    EXPECT_GT(counting.allocations(), 0);
    EXPECT_EQ(instance->IsInitialised(), 0u);
  }
  // The inner scope has ended, so the Instance has already released its encoder; while it lived,
  // this count would not be zero.
  EXPECT_EQ(counting.live(), 0);
  EXPECT_EQ(counting.foreignFrees(), 0);

  // Every early allocation that fails gives no instance and leaves nothing behind.
  for (int n = 1; n <= 3; ++n) {
    // n = 1 makes the first allocation fail, n = 3 the third. Whatever the factory returns goes to
    // DestroyEncoderInstance, and only then is the count read.
    counting.FailNthAllocation(n);
    IAVCEncoder* e = CreateVideoEncoderAVC(&CountingAllocator::Malloc, &CountingAllocator::Free, nullptr);
    DestroyEncoderInstance(&e);
    EXPECT_EQ(counting.live(), 0) << n;
  }
  counting.FailNthAllocation(0);

  // A lone free function is not used with the C library's allocation function.
  {
    HostCallbacks callbacks;
    callbacks.free = &CountingAllocator::Free;
    // Taken before the creation, so that one call of the counting free anywhere in the instance's
    // life shows as a difference.
    const int64_t before = counting.frees();
    Instance instance(CreateVideoEncoderAVC(callbacks.malloc, callbacks.free, &callbacks));
    ASSERT_NE(instance.encoder, nullptr);
    // Released by hand so that the counts below include it. The destructor passes the same pointer
    // variable again at the end of the scope.
    DestroyEncoderInstance(&instance.encoder);
    EXPECT_EQ(counting.frees(), before);
    EXPECT_EQ(counting.foreignFrees(), 0);
  }
}

TEST(VideoEncoder, SettingsRoundTripAndErrorWord) {
  Instance e(CreateVideoEncoderAVC(nullptr, nullptr, nullptr));
  ASSERT_NE(e.encoder, nullptr);
  WorkingSettings s;
  PictureFormat f;
  EXPECT_EQ(e->DefaultSettings(&s, &f), 0);
  EXPECT_EQ(e->DefaultSettings(nullptr, &f), -2);
  // 144 does not survive: ApplySettings writes its correction into the caller's struct, which then
  // reads 77. The corrected struct is what GetSettings has to return.
  s.Profile = 144;
  s.CpuOpt = 1;
  EXPECT_EQ(e->ApplySettings(&s, &f), 0);
  EXPECT_EQ(s.Profile, 77);
  EXPECT_STREQ(s.cpuName, "Plain-C");
  WorkingSettings back;
  PictureFormat backFormat;
  EXPECT_EQ(e->GetSettings(&back, &backFormat), 0);
  EXPECT_TRUE(back == s);
  EXPECT_EQ(e->ImportSettings(&back, &backFormat), 0);

  e->SetError(7);
  EXPECT_EQ(e->TakeError(), 7u);
  EXPECT_EQ(e->TakeError(), 0u);
  EXPECT_EQ(e->ReturnOne(), 1);
  EXPECT_EQ(e->PutFrame(nullptr), 4);
}

TEST(VideoEncoder, PerformanceLevelAndParameterBlock) {
  Instance e(CreateVideoEncoderAVC(nullptr, nullptr, nullptr));
  WorkingSettings s;
  PictureFormat f;
  f.Width = 1920;
  f.Height = 1080;
  struct Case {
    int level, interlace, width, height, profile;
    // A negative searchPattern makes no claim about the pattern; the level 8 row uses it and
    // checks only the return value and the entropy mode.
    int32_t searchPattern, entropy;
  };
  const Case cases[] = {
      {9, 0, 1920, 1080, 77, 127, 1},
      {1, 0, 1920, 1080, 77, 3, 0},
      {15, 1, 720, 576, 100, 255, 1},
      {8, 0, 1920, 1080, 66, -1, 0},
  };
  for (const Case& c : cases) {
    WorkingSettings w;
    w.performanceLevel = c.level;
    w.InterlaceMode = c.interlace;
    w.Profile = c.profile;
    PictureFormat pf;
    pf.Width = c.width;
    pf.Height = c.height;
    EXPECT_EQ(e->ApplyPerformanceLevel(&w, &pf), 0);
    if (c.searchPattern >= 0) {
      EXPECT_EQ(w.motion.SearchPattern, c.searchPattern) << c.level;
    }
    EXPECT_EQ(w.EntropyMode, c.entropy) << c.level;
  }
  s.performanceLevel = 16;
  // Level 16 lies past the highest level accepted above. The copy shows that a refusal leaves the
  // settings as they were.
  const WorkingSettings untouched = s;
  EXPECT_EQ(e->ApplyPerformanceLevel(&s, &f), 1);
  EXPECT_TRUE(s == untouched);
  s.performanceLevel = 5;
  // Level 5 lies between the accepted levels 1 and 15, so the refusal expected here comes from the
  // lock and not from the range.
  s.performanceLock = 1;
  EXPECT_EQ(e->ApplyPerformanceLevel(&s, &f), 1);
  EXPECT_EQ(e->ApplyPerformanceLevel(nullptr, &f), -2);

  std::vector<uint8_t> block(4097, 0x5a);
  EXPECT_EQ(e->SetParamSet(block.data(), 4097), -1);
  EXPECT_EQ(e->SetParamSet(block.data(), 4096), 0);
  EXPECT_EQ(e->SetParamSet(nullptr, 10), -1);
  EXPECT_EQ(e->SetParamSet(block.data(), 0), -1);
}

TEST(VideoEncoder, ParameterSetsOnRequest) {
  Instance e(CreateVideoEncoderAVC(nullptr, nullptr, nullptr));
  WorkingSettings s;
  PictureFormat f;
  e->DefaultSettings(&s, &f);
  s.VideoType = 79;  // four PPS
  s.motion.SearchPattern = 255;
  ASSERT_EQ(e->ApplySettings(&s, &f), 0);

  int32_t size = 0;
  // A null buffer asks for the size: the call returns -2 but still stores the byte count. A buffer
  // one byte short returns 2 and stores the full count too, so a caller can grow its buffer and
  // repeat.
  EXPECT_EQ(e->GetParSets(nullptr, &size), -2);
  ASSERT_GT(size, 8);
  const int32_t needed = size;
  std::vector<uint8_t> buffer(static_cast<size_t>(needed));
  size = needed - 1;
  EXPECT_EQ(e->GetParSets(buffer.data(), &size), 2);
  EXPECT_EQ(size, needed);
  size = needed;
  ASSERT_EQ(e->GetParSets(buffer.data(), &size), 0);
  EXPECT_EQ(size, needed);
  const uint8_t startCode[4] = {0, 0, 0, 1};
  ASSERT_EQ(std::memcmp(buffer.data(), startCode, 4), 0);
  EXPECT_EQ(buffer[4] & 0x1f, 7);
  int sps = 0, pps = 0;
  // The bound i + 4 < size keeps the compare and the type byte behind the start code inside the
  // buffer. The low five bits of that byte are nal_unit_type, 7 for an SPS and 8 for a PPS.
  for (int32_t i = 0; i + 4 < size; ++i) {
    if (std::memcmp(&buffer[static_cast<size_t>(i)], startCode, 4) != 0) continue;
    const int type = buffer[static_cast<size_t>(i) + 4] & 0x1f;
    sps += type == 7;
    pps += type == 8;
  }
  EXPECT_EQ(sps, 1);
  EXPECT_EQ(pps, 4);
}

TEST(VideoEncoder, InitWithoutSessionPartsFailsCleanly) {
  CountingAllocator counting;
  Instance e(CreateVideoEncoderAVC(&CountingAllocator::Malloc, &CountingAllocator::Free, nullptr));
  WorkingSettings s;
  PictureFormat f;
  e->DefaultSettings(&s, &f);
  s.motion.SearchPattern = 255;
  // Auxiliary pictures of more than 8 bits are not coded yet.
  s.MaxIntraPeriod = 8;
  s.AuxFormatIdc = 1;
  s.BitDepthAux = 10;
  ASSERT_EQ(e->ApplySettings(&s, &f), 0);
  // Counted after ApplySettings has accepted the settings, so the comparison at the end sees only
  // what the refused Init and Done leave behind.
  const int64_t live = counting.live();
  EXPECT_EQ(e->Init(nullptr, 256), kInitNotYet);
  EXPECT_EQ(e->IsInitialised(), 0u);
  EXPECT_EQ(e->Done(), 0);
  EXPECT_EQ(e->IsInitialised(), 2u);
  EXPECT_EQ(counting.live(), live);
}

}  // namespace
}  // namespace tvh
