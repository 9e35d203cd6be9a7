// The compressed-input path of the encoder object without a decoder module: every frame fails cleanly,
// tries the module again, and leaves nothing behind.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/compressed_input.h"
#include "support/counting_allocator.h"

namespace tvh {
namespace {

class NoOutput : public IVideoCallback {
 public:
  int WritePicture(EncodedPicture* /*picture*/) override {
    ++units;
    return 0;
  }
  int DeliverPreview(PreviewPicture* /*preview*/) override { return 0; }
  int units = 0;
};

// A loader that finds a module only when `found` is set, and never its entry.
struct Loader {
  bool found = false;
  int loads = 0, lookups = 0, unloads = 0;
  static int Load(void* user, const char* /*name*/) {
    auto* l = static_cast<Loader*>(user);
    ++l->loads;
    return l->found ? 1 : 0;
  }
  static void* GetProc(void* user, const char* /*symbol*/) {
    ++static_cast<Loader*>(user)->lookups;
    return nullptr;
  }
  static void Unload(void* user) { ++static_cast<Loader*>(user)->unloads; }
};

TEST(CompressedInputPath, WithoutADecoderModuleEveryFrameFailsAndTriesAgain) {
  for (bool found : {false, true}) {
    test::CountingAllocator counting;
    {
      Loader loader;
      loader.found = found;
      WorkingSettings settings;
      NoOutput output;
      EncoderStatistics statistics;
      OsMutex mutex;
      MutexInit(&mutex);
      CompressedInputSession session;
      session.settings = &settings;
      session.output = &output;
      session.statistics = &statistics;
      session.statisticsMutex = &mutex;

      CompressedInputPath path(&test::CountingAllocator::Malloc, &test::CountingAllocator::Free);
      path.SetModuleHooks({&loader, &Loader::Load, &Loader::GetProc, &Loader::Unload});
      std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x09, 0xF0};
      CompressedInput input{7, static_cast<uint32_t>(bytes.size()), bytes.data()};
      for (uint32_t word : {0x00010001u, 0x00030001u, 0x00000001u}) {
        AuxInfoBlock block{word, 0, &input, nullptr};
        EncoderFrame frame;
        frame.auxInfo = &block;
        EXPECT_EQ(path.PutFrame(frame, session, 0, nullptr), -1) << std::hex << word;
        EXPECT_FALSE(path.active());
        EXPECT_NE(path.lastRefusal(), nullptr);
      }
      EXPECT_EQ(path.Stop(session), 0);
      EXPECT_GE(loader.loads, 3);
      EXPECT_EQ(loader.lookups, found ? 3 : 0);
      EXPECT_EQ(loader.unloads, found ? 3 : 0);
      EXPECT_EQ(output.units, 0);
      EXPECT_EQ(statistics.framesPut, 0);
      MutexDestroy(&mutex);
    }
    EXPECT_EQ(counting.live(), 0) << found;
  }
}

TEST(CompressedInputPath, TheModeIsTheHighHalfOnlyForModesOneToThree) {
  const struct {
    uint32_t word, mode;
  } cases[] = {{0x00010001u, 1}, {0x00020001u, 2}, {0x00030001u, 3},
               {0x00000001u, 3}, {0x00040001u, 3}, {0xFFFF0001u, 3}};
  for (const auto& c : cases) EXPECT_EQ(CompressedInputPath::ModeOf(c.word), c.mode) << std::hex << c.word;
}

}  // namespace
}  // namespace tvh
