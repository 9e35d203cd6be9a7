// The compressed-input path of the encoder object without a decoder module: every frame fails cleanly,
// tries the module again, and leaves nothing behind.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/compressed_input.h"
#include "encoder/module_folder.h"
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

// The session's pieces that the path reads: settings, statistics with their mutex, and the output.
struct SessionPieces {
  explicit SessionPieces(IVideoCallback* output) {
    session.settings = &settings;
    session.output = output;
    session.statistics = &statistics;
    session.statisticsMutex = &mutex;
  }
  SessionPieces(const SessionPieces&) = delete;
  SessionPieces& operator=(const SessionPieces&) = delete;

  WorkingSettings settings;
  EncoderStatistics statistics;
  std::mutex mutex;
  CompressedInputSession session;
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
      NoOutput output;
      SessionPieces pieces(&output);
      CompressedInputSession& session = pieces.session;

      CompressedInputPath path(&test::CountingAllocator::Malloc, &test::CountingAllocator::Free);
      path.SetModuleHooks({&loader, &Loader::Load, &Loader::GetProc, &Loader::Unload});
      std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x09, 0xF0};
      CompressedInput input{7, static_cast<uint32_t>(bytes.size()), bytes.data()};
      for (uint32_t word : {0x00010001u, 0x00030001u, 0x00000001u}) {
        AuxInfoBlock block{word, 0, &input, nullptr};
        EncoderFrame frame;
        frame.auxInfo = &block;
        EXPECT_EQ(path.PutFrame(frame, session, {}, nullptr), -1) << std::hex << word;
        EXPECT_FALSE(path.active());
        EXPECT_NE(path.lastRefusal(), nullptr);
      }
      EXPECT_EQ(path.Stop(session), 0);
      EXPECT_GE(loader.loads, 3);
      EXPECT_EQ(loader.lookups, found ? 3 : 0);
      EXPECT_EQ(loader.unloads, found ? 3 : 0);
      EXPECT_EQ(output.units, 0);
      EXPECT_EQ(pieces.statistics.framesPut, 0);
    }
    EXPECT_EQ(counting.live(), 0) << found;
  }
}

// Mode 2 puts nothing out and leaves each frame's user data, registered and unregistered, as the list of
// items of that frame, byte for byte.
TEST(CompressedInputPath, ModeTwoListsEachFramesUserDataByteForByte) {
  test::CountingAllocator counting;
  {
    ModuleFolder folder;
    NoOutput output;
    SessionPieces pieces(&output);
    CompressedInputSession& session = pieces.session;
    CompressedInputPath path(&test::CountingAllocator::Malloc, &test::CountingAllocator::Free);
    path.SetModuleHooks({&folder, &ModuleFolder::Load, &ModuleFolder::GetProc, &ModuleFolder::Unload});
    for (int i = 0; i < 3; ++i) {
      // An unregistered payload (16-byte uuid and text) and a registered one (country code 0xB5 and text),
      // then the next access unit's delimiter, which closes the second.
      const std::string text = "caption " + std::to_string(i);
      std::vector<uint8_t> unregistered;
      for (int k = 0; k < 16; ++k) unregistered.push_back(static_cast<uint8_t>(0x40 + k));
      unregistered.insert(unregistered.end(), text.begin(), text.end());
      std::vector<uint8_t> registered = {0xB5};
      registered.insert(registered.end(), text.begin(), text.end());
      std::vector<uint8_t> bytes;
      for (const auto& [type, payload] : {std::pair{5, unregistered}, std::pair{4, registered}}) {
        const uint8_t head[] = {
            0, 0, 0, 1, 0x06, static_cast<uint8_t>(type), static_cast<uint8_t>(payload.size())};
        bytes.insert(bytes.end(), std::begin(head), std::end(head));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        bytes.push_back(0x80);
      }
      const uint8_t delimiter[] = {0, 0, 0, 1, 0x09, 0xF0};
      bytes.insert(bytes.end(), std::begin(delimiter), std::end(delimiter));
      CompressedInput input{0, static_cast<uint32_t>(bytes.size()), bytes.data()};
      AuxInfoBlock block{0x00020001u, 0, &input, nullptr};
      EncoderFrame frame;
      frame.auxInfo = &block;
      UserDataItem* found = nullptr;
      ASSERT_EQ(path.PutFrame(frame, session, {}, &found), 0);
      ASSERT_NE(found, nullptr);
      ASSERT_NE(found->next, nullptr);
      EXPECT_EQ(found->next->next, nullptr);
      EXPECT_EQ(found->type, TV_USER_DATA_UNREGISTERED);
      EXPECT_EQ(std::vector<uint8_t>(found->data, found->data + found->size), unregistered);
      EXPECT_EQ(found->next->type, TV_USER_DATA_REGISTERED);
      EXPECT_EQ(std::vector<uint8_t>(found->next->data, found->next->data + found->next->size), registered);
    }
    EXPECT_EQ(path.Stop(session), 0);
    EXPECT_EQ(output.units, 0);
    path.Destroy();
  }
  EXPECT_EQ(counting.live(), 0);
}

class PreviewOutput : public IVideoCallback {
 public:
  int WritePicture(EncodedPicture* /*picture*/) override { return 0; }
  int DeliverPreview(PreviewPicture* preview) override {
    delivered.push_back(*preview);
    return 0;
  }
  std::vector<PreviewPicture> delivered;
};

// The host's record of decoded pictures beside compressed input goes to the frame's preview targets: its
// first buffer to the source target, its second to the reconstructed one; mode 2, which codes a raw
// picture with its own previews, and a missing target or buffer deliver nothing.
TEST(CompressedInputPath, TheDecodedPicturesOfTheHostsRecordGoToThePreviewTargets) {
  ModuleFolder folder;
  std::vector<uint8_t> first(64 * 48 * 3 / 2), second(64 * 48 * 3 / 2);
  PreviewFrame record{};
  record.width = 64;
  record.height = 48;
  record.lineSizes[0] = 64;
  record.planes[0] = first.data();
  record.planes[1] = second.data();
  PreviewFrame source{}, reconstructed{};
  const struct {
    uint32_t word;
    bool withSource, withSecondBuffer;
    size_t expected;
  } cases[] = {{0x00030001u, true, true, 2},
               {0x00010001u, true, true, 2},
               {0x00020001u, true, true, 0},
               {0x00030001u, false, true, 1},
               {0x00030001u, true, false, 1}};
  for (const auto& c : cases) {
    PreviewOutput output;
    SessionPieces pieces(&output);
    CompressedInputSession& session = pieces.session;
    CompressedInputPath path(&malloc, &free);
    path.SetModuleHooks({&folder, &ModuleFolder::Load, &ModuleFolder::GetProc, &ModuleFolder::Unload});
    std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x09, 0xF0};
    CompressedInput input{0, static_cast<uint32_t>(bytes.size()), bytes.data()};
    AuxInfoBlock block{c.word, 0, &input, nullptr};
    record.fourcc = 0;
    record.planes[1] = c.withSecondBuffer ? second.data() : nullptr;
    EncoderFrame frame;
    frame.auxInfo = &block;
    frame.sourcePreview = c.withSource ? &source : nullptr;
    frame.reconstructedPreview = &reconstructed;
    frame.reencodePreview = &record;
    ASSERT_EQ(path.PutFrame(frame, session, {}, nullptr), 0) << std::hex << c.word;
    ASSERT_EQ(output.delivered.size(), c.expected) << std::hex << c.word;
    if (c.expected == 2) {
      EXPECT_EQ(record.fourcc, TV_FOURCC_I420);
      EXPECT_EQ(output.delivered[0].target, &source);
      EXPECT_EQ(output.delivered[0].samples8, first.data());
      EXPECT_EQ(output.delivered[1].target, &reconstructed);
      EXPECT_EQ(output.delivered[1].samples8, second.data());
      for (const PreviewPicture& p : output.delivered) {
        EXPECT_EQ(p.ready, 1u);
        EXPECT_EQ(p.width, 64u);
        EXPECT_EQ(p.height, 48u);
        EXPECT_EQ(p.pitch, 64u);
        EXPECT_EQ(p.chroma, kPreviewChroma420);
      }
    }
    path.Stop(session);
    path.Destroy();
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
