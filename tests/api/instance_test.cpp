// The exported functions of an instance over a recording encoder: creation and its callbacks, sessions,
// frame checks and option pointers, the output adapter's side records, flush and finish results.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/frame_options.h"
#include "api/handle.h"
#include "api/video_callback.h"
#include "fake_encoder.h"
#include "support/host.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {

// Drives the exported functions over a fake encoder and checks three things: results given to the
// host, calls reaching the encoder, and records arriving at the output stream. Most tests open a
// session through one fixture, which joins a recording host, a memory stream, a handle and its
// fake. Tests of the output adapter skip the frame input and hand finished units straight to the
// callback that Init gave the fake. Since Init reads the encoder's settings, tests of its
// decisions write them first. The fake's state must be set back to 0 between sessions on one
// handle.
FakeEncoder* FakeEncoder::last = nullptr;

namespace {

using api::CreateHandle;

// Gives the tests a valid 352x288 progressive record at 25 frames a second to vary. Writing of the
// settings info is switched off; the module test switches it on to have the configuration module
// loaded.
EncoderSettings DefaultRecord(TvGetRcFunc getRc) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  EXPECT_NE(
      h264OutVideoDefaultSettings(TV_PRESET_HIGH, 352, 288, TV_PICTURE_PROGRESSIVE, getRc, &s, nullptr, 25.0),
      TV_RESULT_ERROR);
  s.write_settings_info = 0;
  return s;
}

// A handle over a fake encoder with a started session.
struct Session {
  TestHost host;
  // The stream hands out 4096 bytes at a time, so larger units must be split by the adapter.
  MemoryOutputStream output{4096};
  EncoderHandle* handle = nullptr;
  FakeEncoder* encoder = nullptr;

  // With start false the handle exists but Init has not run, which leaves room to prepare the
  // fake's settings or results first.
  explicit Session(bool start = true) {
    EncoderSettings s = DefaultRecord(host.getRc());
    handle = CreateHandle(host.getRc(), &s, FakeEncoder::Factory);
    // The factory has just set this during CreateHandle. It is a borrowed pointer, dead once the
    // handle is freed.
    encoder = FakeEncoder::last;
    if (start && handle != nullptr) {
      EXPECT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), 0);
    }
  }
  // Runs before the members are destroyed, so the host's callbacks and the output stream still
  // exist while the handle shuts its session down.
  ~Session() { h264OutVideoFree(handle); }
};

int releases = 0;
void CountRelease(InputFrame*) {
  ++releases;
}

// A frame in one buffer at the format's own line size (0), which holds its rows whatever the FourCC.
InputFrame Frame(uint32_t width, uint32_t height, uint32_t fourcc, std::vector<uint8_t>& storage) {
  // Four bytes a pixel and 64 spare: 352x288 takes 405,568 bytes. Assigning may move the buffer,
  // so a frame made earlier from the same storage must not be used again.
  storage.assign(size_t{width} * height * 4 + 64, 0);
  InputFrame f{};
  f.plane0 = storage.data();
  f.lineSize0 = 0;
  f.width = width;
  f.height = height;
  f.fourcc = fourcc;
  // Lets the tests see that a frame is given back exactly once, also when it is refused.
  f.release = CountRelease;
  return f;
}

TEST(Instance, CreationFailsCleanlyWithoutAnEncoderObject) {
  TestHost host;
  EncoderSettings s = DefaultRecord(host.getRc());
  // The factory yields no object, so creation has to undo what it had already allocated; live() at
  // 0 below shows that it did.
  const auto noEncoder = [](const HostCallbacks*) -> IAVCEncoder* { return nullptr; };
  EXPECT_EQ(CreateHandle(host.getRc(), &s, noEncoder), nullptr);
  EXPECT_TRUE(host.Saw(MessageKind::kInformation, "H.264/AVC video encoder ..."));
  EXPECT_TRUE(host.Saw(MessageKind::kDebug, "H.264/AVC: \t \t failed to create encoder engine."));
  EXPECT_EQ(host.allocator().live(), 0);
  EXPECT_EQ(h264OutVideoNew(host.getRc(), nullptr), nullptr);
  EXPECT_EQ(host.allocator().live(), 0);
}

TEST(Instance, ACallbackRecordUsesTheHostsAllocatorOnlyWhenItGaveBoth) {
  {
    // This host offers one of the two allocator functions without the other. A block from one
    // allocator must not go to the free of another, so both have to come from the same place.
    TestHost host(TestHost::Offer{true, false, true});
    HostCallbacks c;
    api::FillHostCallbacks(host.getRc(), &c);
    void* block = c.malloc(16);
    c.free(block);
    EXPECT_EQ(host.allocator().allocations(), 0);  // the pair is the C library's
    EncoderSettings s = DefaultRecord(host.getRc());
    EncoderHandle* h = CreateHandle(host.getRc(), &s, FakeEncoder::Factory);
    ASSERT_NE(h, nullptr);
    h264OutVideoFree(h);
    EXPECT_EQ(host.allocator().allocations(), 0);
  }
  {
    TestHost host;
    EncoderSettings s = DefaultRecord(host.getRc());
    EncoderHandle* h = CreateHandle(host.getRc(), &s, FakeEncoder::Factory);
    ASSERT_NE(h, nullptr);
    // While the handle exists its memory comes from the host, and after the free not one block is
    // left.
    EXPECT_GT(host.allocator().live(), 0);
    h264OutVideoFree(h);
    EXPECT_EQ(host.allocator().live(), 0);
  }
  HostCallbacks none;
  api::FillHostCallbacks(nullptr, &none);
  EXPECT_EQ(none.err_printf, &api::DefaultErrorPrinter);
  EXPECT_EQ(none.dbg_printf, &api::DefaultDebugPrinter);
}

TEST(Instance, ASecondInitOnARunningSessionIsRefusedAndDoneAllowsANewSession) {
  Session s;
  ASSERT_NE(s.handle, nullptr);
  // The fake's state is 1 after the first Init, which is what makes this call fail.
  EXPECT_EQ(h264OutVideoInit(s.handle, s.output.stream(), 0, nullptr), TV_RESULT_ERROR);
  EXPECT_EQ(h264OutVideoDone(s.handle, 0), 0);
  // The fake stays at 2 after Done; 0 presents it as ready for another session.
  s.encoder->state = 0;
  EXPECT_EQ(h264OutVideoInit(s.handle, s.output.stream(), 0, nullptr), 0);
  EXPECT_EQ(s.encoder->calls.back(), "Init");
  EXPECT_EQ(h264OutVideoInit(nullptr, s.output.stream(), 0, nullptr), TV_RESULT_ERROR);
}

TEST(Instance, FreeInMidSessionStopsTheLoopBeforeTheEncoderGoes) {
  std::vector<std::string> trail;
  {
    Session s;
    // Set after creation and Init, so the trail holds just what freeing the handle causes. It is
    // declared outside the block because the fake writes to it while being destroyed.
    s.encoder->trail = &trail;
  }
  // The loop is stopped and its work dropped before Done, and the object is deleted last; deleting
  // it sooner would leave a loop working on a dead encoder.
  const std::vector<std::string> expected = {"Stop", "Abort", "Done", "~"};
  EXPECT_EQ(trail, expected);
}

TEST(Instance, InitStartFailureMapsMemoryTo6AndMarksTheSessionFlushed) {
  Session s(false);
  s.encoder->initResult = 2;
  EXPECT_EQ(h264OutVideoInit(s.handle, s.output.stream(), 0, nullptr), TV_RESULT_NO_MEMORY);
  EXPECT_TRUE(s.host.Saw(MessageKind::kDebug, "H.264/AVC: \t \t failed."));
  EXPECT_EQ(s.handle->flushed, 1u);
  // No Done is needed in between: the failed start left the fake's state at 0. Encoder result 2
  // means lack of memory, while -1 becomes the general error.
  s.encoder->initResult = -1;
  EXPECT_EQ(h264OutVideoInit(s.handle, s.output.stream(), 0, nullptr), TV_RESULT_ERROR);
}

// Leading B pictures add their fields: they follow their I picture in decoding order and precede it in
// display order (none in isolated groups).
TEST(Instance, ReorderDelayFollowsTheBStructurePulldownAndLeadingBPictures) {
  struct Case {
    int b, reference, pyramid, pulldown, leading, isolated;
    uint32_t delay;
  };
  // The delay counts fields. Leading B pictures add two for each B picture: with two of them 2
  // becomes 6 and, under pulldown mode 1, 9 becomes 13; with three, 4 becomes 10. Without B
  // pictures, or in isolated groups, nothing is added.
  const Case cases[] = {{3, 1, 1, 0, 0, 0, 4},  {3, 1, 1, 7, 0, 0, 8}, {3, 1, 0, 0, 0, 0, 4},
                        {2, 0, 0, 0, 0, 0, 2},  {0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 1, 0, 0, 9},
                        {2, 0, 0, 3, 0, 0, 6},  {2, 0, 0, 0, 1, 0, 6}, {3, 1, 1, 0, 1, 0, 10},
                        {2, 0, 0, 1, 1, 0, 13}, {0, 0, 0, 0, 1, 0, 0}, {2, 0, 0, 0, 1, 1, 2}};
  for (const Case& c : cases) {
    Session s(false);
    // Written before Init, because Init works out the delay from the settings the encoder reports.
    s.encoder->settings.BFramesCount = c.b;
    s.encoder->settings.BFramesReference = c.reference;
    s.encoder->settings.PyramidCoding = c.pyramid;
    s.encoder->settings.pulldownMode = c.pulldown;
    s.encoder->settings.leadingBFrames = c.leading;
    s.encoder->settings.isolatedGops = c.isolated;
    ASSERT_EQ(h264OutVideoInit(s.handle, s.output.stream(), 0, nullptr), 0);
    EXPECT_EQ(s.handle->reorderDelay, c.delay)
        << c.b << " " << c.reference << c.pyramid << " " << c.pulldown << " " << c.leading << c.isolated;
  }
}

TEST(Instance, InitOptionPointersAreConsumedInOrderAlsoUnderConstantQp) {
  Session s(false);
  s.encoder->settings.rc.RCMode = 0;
  MemoryOutputStream statistics;
  MultipassValues values{7, 9};
  ChapterEntry chapters[] = {{100, TV_CHAPTER_START}, {-1, 0}};
  // One pointer for each option set, without gaps. The statistics stream has no use under constant
  // QP, but its place must still be consumed, or the chapters would be read from the wrong
  // pointer.
  void* pointers[] = {statistics.stream(), chapters};
  ASSERT_EQ(h264OutVideoInit(s.handle, s.output.stream(), TV_INIT_STATS_OBJECT | TV_INIT_CHAPTERS, pointers),
            0);
  EXPECT_EQ(s.handle->chapters, chapters);
  EXPECT_EQ(s.handle->statisticsObject, nullptr);
  ASSERT_EQ(h264OutVideoDone(s.handle, 1), 0);

  s.encoder->state = 0;
  s.encoder->settings.rc.RCMode = 1;
  // Now the multipass values take the first place: 7 becomes the first record and 9 the record
  // limit, and the chapters again come second.
  void* second[] = {&values, chapters};
  ASSERT_EQ(
      h264OutVideoInit(s.handle, s.output.stream(), TV_INIT_MULTIPASS_VALUES | TV_INIT_CHAPTERS, second), 0);
  EXPECT_EQ(s.handle->chapters, chapters);
  EXPECT_EQ(s.handle->settings->rc.StatFirstRecord, 7);
  EXPECT_EQ(s.handle->settings->rc.StatRecordLimit, 9);
}

TEST(Instance, UpdateSettingsTakesRateAndModeFieldsAndKeepsTheStructure) {
  Session s;
  EncoderSettings update = DefaultRecord(s.host.getRc());
  // The size differs from the running session on purpose; the format checked below must still be
  // 352 wide.
  update.def_horizontal_size = 1280;
  update.def_vertical_size = 720;
  update.bit_rate = 777000;
  update.quant_pI = 33;
  // Concerns the picture structure, which a running session cannot change, so the B picture count
  // read below must come out the same.
  update.reordering_delay = 4;
  s.encoder->format.Width = 352;
  s.encoder->format.Height = 288;
  // The pass belongs to the session and not to the host's record, so the update must carry it
  // over.
  s.encoder->settings.rc.Pass = 2;
  const int32_t bFrames = s.encoder->settings.BFramesCount;
  ASSERT_EQ(h264OutVideoUpdateSettings(s.handle, &update), 0);
  EXPECT_EQ(s.encoder->calls.back(), "UpdateSettings");
  EXPECT_EQ(s.encoder->format.Width, 352);
  EXPECT_EQ(s.encoder->settings.rc.AvgBitrate, 777000);
  EXPECT_EQ(s.encoder->settings.rc.QuantI, 33);
  EXPECT_EQ(s.encoder->settings.rc.Pass, 2);
  EXPECT_EQ(s.encoder->settings.BFramesCount, bFrames);
  EXPECT_NE(bFrames, 3);
  EXPECT_EQ(h264OutVideoUpdateSettings(s.handle, nullptr), TV_RESULT_ERROR);
}

// The configuration module is found in the user's module folder and its block reaches the encoder.
TEST(Instance, ADefaultInstanceLoadsTheConfigurationModuleWithoutWarning) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/tv_home_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const std::string folder = home + "/.local/lib/tarvenholme-modules";
  ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
  char self[4096];
  // readlink adds no terminator; one byte is held back for the one set below.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  std::string lib(self);
  // Cuts the file name, and the next statement cuts the folder: /b/bin/t becomes /b/bin, then /b,
  // which gives /b/lib/tq_config_avc.so.
  lib.resize(lib.rfind('/'));
  lib = lib.substr(0, lib.rfind('/')) + "/lib/tq_config_avc.so";
  ASSERT_EQ(symlink(lib.c_str(), (folder + "/tq_config_avc.so").c_str()), 0);
  const char* oldHome = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may not survive the setenv that follows.
  const std::string saved = oldHome != nullptr ? oldHome : "";
  // Must come before the handle is created, as the user's module folder is found through HOME. The
  // variable belongs to the whole process, hence its return at the end.
  setenv("HOME", home.c_str(), 1);
  {
    TestHost host;
    EncoderSettings settings = DefaultRecord(host.getRc());
    settings.write_settings_info = 1;
    EncoderHandle* h = CreateHandle(host.getRc(), &settings, FakeEncoder::Factory);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(host.Count(MessageKind::kWarning), 0);
    // The module's block arrives through SetParamSet, so a filled paramSet proves the whole way
    // from file to encoder.
    EXPECT_FALSE(FakeEncoder::last->paramSet.empty());
    EXPECT_EQ(h->settings->writeSettingsInfo, 1);
    h264OutVideoFree(h);
  }
  setenv("HOME", "/nonexistent", 1);
  {
    TestHost host;
    EncoderSettings settings = DefaultRecord(host.getRc());
    settings.write_settings_info = 1;
    EncoderHandle* h = CreateHandle(host.getRc(), &settings, FakeEncoder::Factory);
    ASSERT_NE(h, nullptr);
    if (h->module == nullptr) {  // unless the machine has the module installed
      EXPECT_TRUE(host.Saw(MessageKind::kWarning, "Failed to load config library."));
      // A missing module does not prevent creation; the handle just gives up writing the settings
      // info.
      EXPECT_EQ(h->settings->writeSettingsInfo, 0);
    }
    h264OutVideoFree(h);
  }
  setenv("HOME", saved.c_str(), 1);
  // Removes the link in the temporary folder, not the library it points to.
  std::system(("rm -rf " + home).c_str());
}

TEST(Instance, MultipassThroughAHostObjectAndTheStatisticsFile) {
  Session s(false);
  s.encoder->settings.rc.RCMode = 1;
  MemoryOutputStream statistics;
  void* pointers[] = {statistics.stream()};
  // The host asks for the encoding pass, but its object holds no statistics yet, so the session
  // falls back to pass 1 and collects them.
  ASSERT_EQ(h264OutVideoInit(s.handle, s.output.stream(), TV_INIT_STATS_ENCODING_PASS, pointers), 0);
  EXPECT_TRUE(
      s.host.Saw(MessageKind::kError, "No meta data found for multipass. Starting analyzer pass ..."));
  EXPECT_EQ(s.handle->settings->rc.Pass, 1);
  EXPECT_NE(s.handle->settings->rc.StatOutputBuffer, nullptr);
  // The encoder reports the size of its statistics through this pointer into the handle, so the
  // handle must stay alive as long as the encoder may write there.
  EXPECT_EQ(s.handle->settings->rc.StatOutputSize, &s.handle->statisticsBytes);
  ASSERT_EQ(h264OutVideoDone(s.handle, 0), 0);
  EXPECT_EQ(statistics.sideRecords().back().id, TV_STATS_READ_END);

  // The statistics file: an analysis pass without it, an encoding pass with it, which leaves it empty;
  // an emptied or foreign file starts an analysis pass again.
  char folder[] = "/tmp/tv_pass_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // The statistics file has a fixed relative name, so the test moves to an empty folder of its own
  // to start without one. It moves back before it deletes the folder.
  ASSERT_EQ(chdir(folder), 0);
  s.encoder->state = 0;
  ASSERT_EQ(h264OutVideoInit(s.handle, s.output.stream(), TV_INIT_STATS_FILE, nullptr), 0);
  EXPECT_EQ(s.handle->settings->rc.Pass, 1);
  EXPECT_STREQ(s.handle->settings->rc.StatFile, "avcstat.log");
  ASSERT_EQ(h264OutVideoDone(s.handle, 0), 0);
  if (FILE* f = std::fopen("avcstat.log", "w"); f != nullptr) {
    std::fputs("statistics, but not of this encoder", f);
    std::fclose(f);
  }
  s.encoder->state = 0;
  ASSERT_EQ(h264OutVideoInit(s.handle, s.output.stream(), TV_INIT_STATS_FILE, nullptr), 0);
  EXPECT_EQ(s.handle->settings->rc.Pass, 1);
  ASSERT_EQ(h264OutVideoDone(s.handle, 0), 0);
  if (FILE* f = std::fopen("avcstat.log", "wb"); f != nullptr) {
    // The header ("AVCS", version 7, records of 68 bytes) and one record.
    const uint8_t header[8] = {'A', 'V', 'C', 'S', 7, 0, 68, 0};
    // With the header this makes a file of 76 bytes. One whole record, even of zeros, is enough
    // for the encoding pass to be chosen.
    const uint8_t record[68] = {};
    std::fwrite(header, 1, sizeof(header), f);
    std::fwrite(record, 1, sizeof(record), f);
    std::fclose(f);
  }
  s.encoder->state = 0;
  ASSERT_EQ(h264OutVideoInit(s.handle, s.output.stream(), TV_INIT_STATS_FILE, nullptr), 0);
  EXPECT_EQ(s.handle->settings->rc.Pass, 2);
  // Gives the fake the settings Init settled on, pass 2 included, so that it answers with them
  // while the session is finished.
  s.encoder->settings = *s.handle->settings;
  ASSERT_EQ(h264OutVideoDone(s.handle, 0), 0);
  FILE* f = std::fopen("avcstat.log", "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  // The file still exists but is empty, so used statistics cannot start a second encoding pass by
  // accident.
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
  s.encoder->state = 0;
  ASSERT_EQ(h264OutVideoInit(s.handle, s.output.stream(), TV_INIT_STATS_FILE, nullptr), 0);
  EXPECT_EQ(s.handle->settings->rc.Pass, 1);
  ASSERT_EQ(h264OutVideoDone(s.handle, 0), 0);
  std::remove("avcstat.log");
  ASSERT_EQ(chdir(previous), 0);
  rmdir(folder);
}

TEST(Frames, FormatChecksRoundOddSizesAndKeepWidthMultiples) {
  struct Case {
    uint32_t width, height, fourcc;
    int32_t result;
  };
  // Odd sizes are rounded down to even, 1919x1081 to 1918x1080, and a width of 1 to nothing, which
  // is refused. Multiples of a FourCC are not rounded: Y41P refuses a width of 1918, and YUV9
  // refuses a height of 1082 but takes 1080, which is 4 times 270.
  const Case cases[] = {
      {1919, 1081, TV_FOURCC_I420, 0}, {1918, 1080, TV_FOURCC_Y41P, 1},
      {1918, 1080, TV_FOURCC_V210, 0}, {1920, 1082, TV_FOURCC_YUV9, 1},
      {1920, 1080, TV_FOURCC_YUV9, 0}, {1920, 1080, TV_FOURCC('Q', 'Q', 'Q', 'Q'), 1},
      {1, 1080, TV_FOURCC_I420, 1},
  };
  Session s;
  std::vector<uint8_t> storage;
  for (const Case& c : cases) {
    releases = 0;
    InputFrame f = Frame(c.width, c.height, c.fourcc, storage);
    EXPECT_EQ(h264OutVideoPutFrameV(s.handle, &f, 0, nullptr), c.result) << c.width << "x" << c.height;
    // A frame goes back to the host once, whether it was accepted or not.
    EXPECT_EQ(releases, 1);
  }
  ASSERT_FALSE(s.encoder->frames.empty());
  EXPECT_EQ(s.encoder->frames[0].width, 1918u);
  EXPECT_EQ(s.encoder->frames[0].height, 1080u);
  EXPECT_TRUE(s.host.Saw(MessageKind::kError, "H.264/AVC Error: QQQQ color space isn't supported"));
}

TEST(Frames, EncoderResultsBecomeTheirCodesAndMessages) {
  Session s;
  std::vector<uint8_t> storage;
  InputFrame f = Frame(352, 288, TV_FOURCC_I420, storage);
  // Result -6 tells the host that the frame was skipped, which is no error. Both -5 and 4 end as
  // TV_RESULT_ERROR and differ in the message: a failed conversion or a failed attachment.
  s.encoder->putResult = -6;
  EXPECT_EQ(h264OutVideoPutFrameV(s.handle, &f, 0, nullptr), TV_RESULT_SKIPPED);
  s.encoder->putResult = -5;
  EXPECT_EQ(h264OutVideoPutFrameV(s.handle, &f, 0, nullptr), TV_RESULT_ERROR);
  EXPECT_TRUE(s.host.Saw(MessageKind::kError, "H.264/AVC Error: failed to convert I420 to 8bit I420."));
  s.encoder->putResult = 4;
  EXPECT_EQ(h264OutVideoPutFrameV(s.handle, &f, 0, nullptr), TV_RESULT_ERROR);
  EXPECT_TRUE(s.host.Saw(MessageKind::kError, "H.264/AVC Error: failed to attach video data."));
  EXPECT_EQ(h264OutVideoPutFrameV(nullptr, &f, 0, nullptr), TV_RESULT_ERROR);
}

TEST(Frames, OptionPointersAreTakenInTheirOrder) {
  Session s;
  std::vector<uint8_t> storage;
  InputFrame f = Frame(352, 288, TV_FOURCC_I420, storage);
  std::vector<uint8_t> previewStorage(352 * 288 * 2);
  PreviewFrame preview{352,
                       288,
                       TV_FOURCC_I420,
                       0,
                       {previewStorage.data(), previewStorage.data(), previewStorage.data(), nullptr},
                       {352, 176, 176},
                       0,
                       nullptr};
  uint32_t request = 2;
  // The preview comes before the picture type. Swapped entries would not be noticed by the
  // compiler, as the array is untyped.
  void* both[] = {&preview, &request};
  ASSERT_EQ(
      h264OutVideoPutFrameV(s.handle, &f, TV_FRAME_OPT_SOURCE_PREVIEW | TV_FRAME_OPT_PICTURE_TYPE, both), 0);
  EXPECT_EQ(s.encoder->frames.back().sourcePreview, &preview);
  EXPECT_EQ(s.encoder->frames.back().pictureTypeRequest, 2u);

  // 9 is no valid picture type; the frame is still accepted, with the request set to 0.
  uint32_t tooLarge = 9;
  void* one[] = {&tooLarge};
  ASSERT_EQ(h264OutVideoPutFrameV(s.handle, &f, TV_FRAME_OPT_PICTURE_TYPE, one), 0);
  EXPECT_EQ(s.encoder->frames.back().pictureTypeRequest, 0u);
  EXPECT_EQ(s.encoder->frames.back().sourcePreview, &preview);  // kept until replaced

  HostTimeStamp stamp{};
  uint32_t offset = 4;
  // The lower 16 bits hold the kind and the upper ones the mode. Because this mode comes with a
  // raw picture, noRawPicture stays 0 below.
  AuxInfoBlock block{TV_AUX_KIND_PRECODED_UNIT | (TV_AUX_MODE_WITH_RAW_PICTURE << 16), 0, nullptr, nullptr};
  void* all[] = {&stamp, &offset, &request, &block};
  ASSERT_EQ(h264OutVideoPutFrameV(s.handle, &f,
                                  TV_FRAME_OPT_TIME_STAMP | TV_FRAME_OPT_FRAME_NUMBER_OFFSET |
                                      TV_FRAME_OPT_PICTURE_TYPE | TV_FRAME_OPT_AUX_INFO,
                                  all),
            0);
  const EncoderFrame& last = s.encoder->frames.back();
  EXPECT_EQ(last.timeStamp, &stamp);
  EXPECT_EQ(last.timeStampSize, 24u);
  EXPECT_EQ(last.frameNumberOffset, 4u);
  EXPECT_EQ(last.pictureTypeRequest, 2u);
  EXPECT_EQ(last.auxInfo, &block);
  EXPECT_EQ(last.noRawPicture, 0u);
  ASSERT_EQ(h264OutVideoPutFrameV(s.handle, &f, 0, nullptr), 0);
  EXPECT_EQ(s.encoder->frames.back().pictureTypeRequest, 0u);  // reset every frame
}

TEST(Frames, LeavingCompressedInputStartsANewSegment) {
  Session s;
  std::vector<uint8_t> storage;
  InputFrame f = Frame(0, 0, 0, storage);  // no raw picture: the chain carries the unit
  AuxInfoBlock block{TV_AUX_KIND_COMPRESSED_INPUT | (1u << 16), 0, nullptr, nullptr};
  void* pointers[] = {&block};
  ASSERT_EQ(h264OutVideoPutFrameV(s.handle, &f, TV_FRAME_OPT_AUX_INFO, pointers), 0);
  EXPECT_EQ(s.encoder->frames.back().noRawPicture, 1u);
  // Forgets the calls so far, so the list below holds just what the change back to raw input
  // causes.
  s.encoder->calls.clear();
  InputFrame raw = Frame(352, 288, TV_FOURCC_I420, storage);
  ASSERT_EQ(h264OutVideoPutFrameV(s.handle, &raw, 0, nullptr), 0);
  // Pending pictures are flushed and the loop is stopped before the segment changes, and the loop
  // runs again before the raw frame is put.
  const std::vector<std::string> expected = {"Flush", "Stop", "NewSegment", "Restart", "PutFrame"};
  EXPECT_EQ(s.encoder->calls, expected);
}

TEST(Frames, ChapterSearch) {
  const ChapterEntry list[] = {{100, TV_CHAPTER_START}, {200, TV_CHAPTER_START}, {-1, 0}};
  uint32_t flags = 0;
  uint32_t nearFlag = 0;
  // The result is the distance to the next chapter, 100 - 50 = 50. The last argument is the reach
  // for nearFlag: a reach of 1 leaves it at 0, a reach of 60 covers the 50 and sets it.
  EXPECT_EQ(api::FindChapter(list, 50, &flags, &nearFlag, 1), 50);
  EXPECT_EQ(nearFlag, 0u);
  EXPECT_EQ(api::FindChapter(list, 50, &flags, &nearFlag, 60), 50);
  EXPECT_EQ(nearFlag, 1u);
  EXPECT_EQ(api::FindChapter(list, 100, &flags, &nearFlag, 1), 0);
  EXPECT_EQ(api::StartKindOf(flags), uint32_t{kStartIntra});
  // Past the last chapter, or without a list, the answer is -1; 0 is taken, as it means that a
  // chapter begins at this very picture.
  EXPECT_EQ(api::FindChapter(list, 250, &flags, &nearFlag, 1), -1);
  EXPECT_EQ(api::FindChapter(nullptr, 0, &flags, &nearFlag, 1), -1);
  const ChapterEntry kinds[] = {{5, 0x120}, {6, 0x20}, {7, TV_CHAPTER_START | TV_CHAPTER_KIND_B}, {-1, 0}};
  EXPECT_EQ(api::FindChapter(kinds, 6, &flags, &nearFlag, 1), 0);
  EXPECT_EQ(api::StartKindOf(flags), uint32_t{kStartIdr});
  EXPECT_EQ(api::FindChapter(kinds, 6, &flags, &nearFlag, 1), 0);
  EXPECT_EQ(api::FindChapter(kinds, 0, &flags, &nearFlag, 1), -1);  // 0x100 entries are no next chapter
}

// A unit as the encoding loop hands it over.
EncodedPicture Unit(std::vector<uint8_t>& bytes, int32_t type) {
  EncodedPicture p{};
  // Points into the caller's vector, which must stay alive and unchanged until the unit is
  // written.
  p.data = bytes.data();
  p.size = static_cast<int32_t>(bytes.size());
  p.pictureType = type;
  return p;
}

std::vector<uint32_t> Ids(const MemoryOutputStream& out) {
  std::vector<uint32_t> ids;
  for (const auto& r : out.sideRecords()) ids.push_back(r.id);
  return ids;
}

TEST(Adapter, APictureSendsItsSideRecordsInOrderAroundTheBytes) {
  Session s;
  std::vector<uint8_t> bytes(10000, 0x5a);
  HostTimeStamp stamp{10000000, {}, 0};
  EncodedPicture p = Unit(bytes, kPictureTypeI);
  p.sequenceStart = 1;
  p.groupBlockPresent = 1;
  p.blockSelect = kSelectTimingBlock | kSelectBufferingBlock;
  p.idr = 1;
  // The host's time stamp travels with the unit as its payload and comes out again as a side
  // record of 24 bytes.
  p.payload = reinterpret_cast<uint8_t*>(&stamp);
  p.payloadSize = sizeof(stamp);
  ASSERT_EQ(s.encoder->output->WritePicture(&p), 0);
  // A size of 0 marks the unit as delivered; a failed transfer leaves the size as it was.
  EXPECT_EQ(p.size, 0);
  const std::vector<uint32_t> expected = {
      TV_SIDE_SEQUENCE_INFO,    TV_SIDE_GROUP_INFO,       TV_SIDE_GROUP_BLOCK, TV_SIDE_PICTURE_INFO,
      TV_SIDE_PICTURE_BLOCK_72, TV_SIDE_PICTURE_BLOCK_56, TV_SIDE_STATISTICS,  TV_SIDE_BUFFER_FULLNESS,
      TV_SIDE_HOST_TIME_STAMP,  TV_SIDE_UNIT_STATISTICS,  TV_SIDE_TIME_STAMPS};
  EXPECT_EQ(Ids(s.output), expected);
  const auto records = s.output.sideRecords();
  // In the order of the expected ids. Hosts read these records as plain memory, so a changed size
  // breaks them even if the fields still look right.
  const size_t sizes[] = {24, 148, 32, 24, 72, 56, 152, 48, 24, 36, 32};
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].data.size(), sizes[i]) << i;
  // The first six records are sent ahead of the picture's bytes and carry position 0; the
  // statistics and all later ones follow the bytes and carry 10000.
  EXPECT_EQ(records[5].streamPosition, 0u);
  EXPECT_EQ(records[6].streamPosition, 10000u);
  EXPECT_EQ(s.output.bytes().size(), 10000u);
  EXPECT_EQ(s.output.requests(), 3);  // 4096, 4096 and 1808 bytes
  GroupInfo group;
  std::memcpy(&group, records[1].data.data(), sizeof(group));
  EXPECT_EQ(group.recordKind, 16u);
  EXPECT_EQ(group.idrPicture, 1u);
  TimeStampInfo times;
  std::memcpy(&times, records.back().data.data(), sizeof(times));
  // The stamp of 10,000,000 comes out 2.7 times as large: one second in units of 100 ns is
  // 27,000,000 ticks of a 27 MHz clock.
  EXPECT_EQ(times.pts, 27000000);
  EXPECT_EQ(times.codingType, TV_CODING_TYPE_I);
  EXPECT_EQ(times.sequenceStart, 3);
  EXPECT_EQ(s.handle->deliveredBytes.load(), 10000u);
}

TEST(Adapter, AUnitWithoutPictureSendsOnlyItsBytesAndTwoRecords) {
  Session s;
  std::vector<uint8_t> bytes(5, 1);
  // Without a picture there is no sequence, group or picture to describe, so just the two records
  // about the unit itself remain.
  EncodedPicture p = Unit(bytes, kPictureTypeNone);
  ASSERT_EQ(s.encoder->output->WritePicture(&p), 0);
  const std::vector<uint32_t> expected = {TV_SIDE_UNIT_STATISTICS, TV_SIDE_TIME_STAMPS};
  EXPECT_EQ(Ids(s.output), expected);
  TimeStampInfo times;
  std::memcpy(&times, s.output.sideRecords().back().data.data(), sizeof(times));
  EXPECT_EQ(times.codingType, TV_CODING_TYPE_NONE);
  EncodedPicture empty = Unit(bytes, kPictureTypeI);
  // A unit without bytes is refused with 1 even though it names a picture type.
  empty.size = 0;
  EXPECT_EQ(s.encoder->output->WritePicture(&empty), 1);
}

TEST(Adapter, ARefusedTransferStopsTheSessionAndFlushAndDoneReportIt) {
  Session s;
  s.output.FailRequestsBeyond(100);
  std::vector<uint8_t> bytes(5000, 2);
  EncodedPicture p = Unit(bytes, kPictureTypeP);
  EXPECT_EQ(s.encoder->output->WritePicture(&p), 1);
  EXPECT_EQ(p.size, 5000);
  EXPECT_TRUE(
      s.host.Saw(MessageKind::kError, "H.264/AVC Error: Unable to transfer data to the output stream."));
  // The picture's statistics belong after its bytes, so they must be missing when the bytes did
  // not get through.
  for (const auto& r : s.output.sideRecords()) EXPECT_NE(r.id, TV_SIDE_STATISTICS);
  std::vector<uint8_t> storage;
  releases = 0;
  InputFrame f = Frame(352, 288, TV_FOURCC_I420, storage);
  // The failure is remembered: later frames are refused, yet still released to the host.
  EXPECT_EQ(h264OutVideoPutFrameV(s.handle, &f, 0, nullptr), TV_RESULT_ERROR);
  EXPECT_EQ(releases, 1);
  s.encoder->calls.clear();
  // Although a plain flush is asked for, the pending pictures are dropped, since there is nowhere
  // left to write them.
  EXPECT_EQ(h264OutVideoFlush(s.handle, 0), TV_RESULT_ERROR);
  EXPECT_TRUE(s.host.Saw(MessageKind::kInformation, "H.264/AVC: Abort"));
  const std::vector<std::string> stopped = {"Stop", "Abort"};
  EXPECT_EQ(s.encoder->calls, stopped);  // no restart after a failed output
  EXPECT_EQ(h264OutVideoDone(s.handle, 0), TV_RESULT_ERROR);
}

TEST(Adapter, FlushAbortAndDone) {
  Session s;
  EXPECT_EQ(h264OutVideoFlush(s.handle, 0), 0);
  EXPECT_TRUE(s.host.Saw(MessageKind::kInformation, "H.264/AVC: Flush"));
  s.encoder->calls.clear();
  // The value 1 drops the pending pictures instead of coding them. The output still works here, so
  // the loop is started again for further frames.
  EXPECT_EQ(h264OutVideoFlush(s.handle, 1), 0);
  const std::vector<std::string> restarted = {"Stop", "Abort", "Restart"};
  EXPECT_EQ(s.encoder->calls, restarted);
  s.encoder->calls.clear();
  EXPECT_EQ(h264OutVideoDone(s.handle, 1), 0);
  // Stop comes ahead of Finish when the session is aborted.
  const std::vector<std::string> aborted = {"Stop", "Finish", "Done"};
  EXPECT_EQ(s.encoder->calls, aborted);
  EXPECT_TRUE(s.host.Saw(MessageKind::kInformation, "  H.264 Encoding Aborted."));
  EXPECT_EQ(h264OutVideoFlush(s.handle, 0), TV_RESULT_ERROR);  // no longer initialised
}

TEST(Adapter, RecordBuildersAndTimeStamps) {
  WorkingSettings w;
  w.video.TimeScale = 30000;
  w.video.NumUnitsInTick = 1001;
  // 30000/1001 is 29.97 pictures a second, code 4. Film at 24000/1001 reaches the same rate under
  // pulldown mode 1, as 23.976 times 5/4 is 29.97; mode 4 gives 59.94, code 7.
  EXPECT_EQ(api::BuildSequenceInfo(w, {}).frameRateCode, 4u);
  w.video.TimeScale = 24000;
  w.pulldownMode = 1;
  EXPECT_EQ(api::BuildSequenceInfo(w, {}).frameRateCode, 4u);
  w.pulldownMode = 4;
  EXPECT_EQ(api::BuildSequenceInfo(w, {}).frameRateCode, 7u);

  // The average rate: the configured one before any picture, then that of everything delivered, over as
  // many GOPs as the session has coded and past 2^32 bits.
  WorkingSettings r;
  r.video.TimeScale = 25;
  r.video.NumUnitsInTick = 1;
  r.MaxIntraPeriod = 25;
  r.rc.AvgBitrate = 123'456;
  struct Row {
    api::DeliveredUnits delivered;
    uint32_t bitRate;
  };
  // At 25 frames a second 50 fields last one second: 10,000 bytes are 80,000 bits a second. 30,000
  // bytes over 300 fields, or six seconds, give 40,000. The last row has 8,000,000,000 bits in 100
  // seconds, which a 32-bit sum could not hold. Without fields there is no duration to divide by,
  // so the configured rate stands.
  for (const Row& row :
       {Row{{0, 0}, 123'456}, Row{{40, 0}, 123'456}, Row{{10'000, 50}, 80'000}, Row{{30'000, 150}, 80'000},
        Row{{30'000, 300}, 40'000}, Row{{1'000'000'000, 5'000}, 80'000'000}}) {
    EXPECT_EQ(api::BuildSequenceInfo(r, row.delivered).bitRate, row.bitRate)
        << row.delivered.bytes << " bytes in " << row.delivered.fields << " fields";
  }
  r.MaxIntraPeriod = 0;  // no GOP length: the same average
  EXPECT_EQ(api::BuildSequenceInfo(r, {10'000, 50}).bitRate, 80'000u);

  WorkingSettings t;
  t.video.TimeScale = 25;
  t.video.NumUnitsInTick = 1;
  TimeStampInfo out;
  std::atomic<uint32_t> anchor{0};
  api::ComputeTimestamps(&out, t, kPictureTypeP, false, 10, 2, 4, nullptr, &anchor, 2, nullptr);
  // A field at 25 frames a second lasts 540,000 ticks of 27 MHz, so four fields make 2,160,000.
  // The P picture also leaves its 4 in anchor for the pictures that follow.
  EXPECT_EQ(out.pts, 2160000);
  EXPECT_EQ(out.dts, 0);
  EXPECT_EQ(anchor.load(), 4u);
  api::ComputeTimestamps(&out, t, kPictureTypeB, false, 10, 4, 2, nullptr, &anchor, 2, nullptr);
  EXPECT_EQ(anchor.load(), 4u);  // B pictures are no anchors
  EXPECT_EQ(out.codingType, TV_CODING_TYPE_B);
  // With this flag set a reference B picture is reported under a coding type of its own.
  t.CustomBitFlags = 1;
  api::ComputeTimestamps(&out, t, kPictureTypeReferenceB, false, 10, 4, 2, nullptr, &anchor, 2, nullptr);
  EXPECT_EQ(out.codingType, TV_CODING_TYPE_REFERENCE_B);
}

}  // namespace
}  // namespace tvh::test
