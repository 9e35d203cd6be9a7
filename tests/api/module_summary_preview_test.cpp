// The module loader with the configuration module, the extension entry, the summary lines and preview
// delivery through the colour converter.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/module_loader.h"
#include "api/video_callback.h"
#include "colour/convert/converter.h"
#include "encoder/summary_report.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {
namespace {

// The library folder of the build, beside this test's bin folder.
std::string BuildLibraryFolder() {
  char path[4096];
  // readlink writes no terminating zero, so one byte of the buffer is held back for the one added
  // below. A failed or empty read gives an empty folder.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  path[length] = '\0';
  std::string folder(path);
  // Two cuts at the last slash: /b/bin/test becomes /b/bin, then /b, and the result is /b/lib.
  folder.resize(folder.rfind('/'));
  return folder.substr(0, folder.rfind('/')) + "/lib";
}

TEST(ModuleLoader, FindsTheConfigurationModuleOnAbsolutePathsOnly) {
  api::ModuleLoader loader;
  ASSERT_EQ(api::ModuleLoaderInit(&loader), 1);
  // All three folders are relative, so the load must give 0 and leave the loader unloaded,
  // whatever the working folder holds.
  EXPECT_EQ(api::ModuleLoaderLoadFrom(&loader, api::kConfigModuleName, nullptr, {"lib", "../lib", "."}), 0);
  EXPECT_EQ(loader.loaded, 0u);
  // The first folder does not exist: a miss there must not end the search before the build's own
  // folder is tried.
  ASSERT_EQ(api::ModuleLoaderLoadFrom(&loader, api::kConfigModuleName, nullptr,
                                      {"/nonexistent", BuildLibraryFolder()}),
            1);
  EXPECT_STREQ(loader.fileName, "tq_config_avc.so");
  // A missing entry gives null and leaves -1 as the loader's error, but the module stays loaded
  // and the next lookup works.
  EXPECT_EQ(api::ModuleLoaderGetProc(&loader, "NoSuchEntry"), nullptr);
  EXPECT_EQ(api::ModuleLoaderGetError(&loader), -1);
  // The getter is reached in two steps: the module exports one entry by name, and that entry hands
  // out functions by id, with null for an id it does not know.
  auto entry = reinterpret_cast<api::ConfigApiFunc>(api::ModuleLoaderGetProc(&loader, "AVCConfigGetAPIExt"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(0x2011), nullptr);
  auto getter = reinterpret_cast<api::ConfigParamSetFunc>(entry(api::kConfigParamSetId));
  ASSERT_NE(getter, nullptr);
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  s.profile_id = TV_PROFILE_HIGH;
  // The getter is given no capacity, only a place to report its size, so the block must be large
  // enough beforehand. The checks below hold the reported size to 1 to 4096 bytes.
  std::vector<uint8_t> block(4096, 0);
  uint32_t size = 0;
  EXPECT_EQ(getter(&s, block.data(), &size), 0);
  EXPECT_GT(size, 0u);
  EXPECT_LE(size, 4096u);
  EXPECT_EQ(api::ModuleLoaderUnload(&loader), 1);
  EXPECT_EQ(loader.loaded, 0u);
  // The folder is the one that worked above, but the name now steps out of it with "../", and the
  // load must give 0.
  EXPECT_EQ(api::ModuleLoaderLoadFrom(&loader, "../tq_config_avc", nullptr, {BuildLibraryFolder()}), 0);

  const std::vector<std::string> folders = api::ModuleSearchFolders();
  ASSERT_GE(folders.size(), 3u);
  // An empty folder name fails here too: index 0 of an empty std::string reads as a zero
  // character, which is not a slash.
  for (const std::string& folder : folders) EXPECT_EQ(folder[0], '/') << folder;
}

TEST(ModuleLoader, UnloadingAnEmptySlotAndTheExtensionEntry) {
  api::ModuleLoader* module = nullptr;
  api::ConfigApiFunc entry = nullptr;
  // The two results differ: no slot at all gives 1, while a slot that holds no module gives 0.
  EXPECT_EQ(api::UnloadConfigModule(nullptr, &entry), 1);
  EXPECT_EQ(api::UnloadConfigModule(&module, &entry), 0);
  EXPECT_EQ(h264OutVideoGetAPIExt(0), nullptr);
  EXPECT_EQ(h264OutVideoGetAPIExt(2), nullptr);
  auto info = reinterpret_cast<TvEncoderInfoFunc>(h264OutVideoGetAPIExt(TV_API_EXT_ENCODER_INFO));
  ASSERT_NE(info, nullptr);
  uint32_t value = 0;
  EXPECT_EQ(info(TV_INFO_VALUE_4, &value), 0);
  EXPECT_EQ(value, 4u);
  // The 77 is a marker: a query with an unknown id must return 1 and leave the caller's value as
  // it was.
  value = 77;
  EXPECT_EQ(info(6, &value), 1);
  EXPECT_EQ(value, 77u);
  char version[32] = {};
  EXPECT_EQ(info(TV_INFO_VERSION, version), 0);
  EXPECT_EQ(std::strlen(version), 12u);
  char platform[32] = {};
  EXPECT_EQ(info(TV_INFO_PLATFORM, platform), 0);
  EXPECT_EQ(std::strlen(platform), 14u);
  EXPECT_EQ(info(TV_INFO_PRODUCT, nullptr), 1);
  EXPECT_EQ(h264OutVideoGetMaxBitrate(), 0u);
  EXPECT_EQ(h264OutVideoGetVBVState(nullptr), TV_VBV_STATE_NONE);
}

// The printer callback has no context argument, so its lines are collected in a global. Each
// session printed below is preceded by a clear, or lines of an earlier one could satisfy a check.
std::vector<std::string> gLines;
void Capture(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a line at 1023 characters and still terminates it.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  gLines.emplace_back(text);
}
bool HasLine(const std::string& text) {
  for (const std::string& line : gLines) {
    // A match anywhere in a line is enough, so the expected texts below may leave out the start or
    // the end of a line.
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(Summary, LinesOfASession) {
  WorkingSettings w;
  w.rc.RCMode = 0;
  // With interlace on, the printed rate counts fields: 25 / 1 frames per second are shown as
  // 50.00i.
  w.InterlaceMode = 1;
  w.video.TimeScale = 25;
  w.video.NumUnitsInTick = 1;
  PictureFormat f;
  f.Width = 1920;
  f.Height = 1080;
  EncoderStatistics st;
  st.framesCoded = 100;
  st.framesPut = 100;
  // Milliseconds: 4000 over 100 frames gives the 0.040 seconds per frame and the 25.00 fps
  // expected below.
  st.elapsedTime = 4000;
  // 24000000 bits are 3000000 bytes, and divided by 1048576 that is the 2.86 MB of the size line.
  st.totalBits = 24000000.0;
  st.perType[0] = {20, 24, 66, 3};
  st.perType[1] = {25, 30, 270, 10};
  gLines.clear();
  PrintSessionSummary(Capture, w, f, st, false);
  EXPECT_EQ(gLines[0], "\n" + std::string(80, '-'));
  EXPECT_EQ(gLines[1], "  H.264 Encoding Done.");
  EXPECT_TRUE(HasLine("1920x1080@50.00i"));
  // Rate mode 0 prints no bitrate line, unlike mode 1 further down.
  EXPECT_FALSE(HasLine("Bitrate:"));
  EXPECT_TRUE(HasLine("  Total time: 00:00:00:04.000, time per frame: 0.040 (0.000) seconds"));
  EXPECT_TRUE(HasLine("  Total size: 3000000 bytes (2.86 MB)"));
  EXPECT_TRUE(HasLine("  B frames:       QP avg = NA       QP min = NA   QP max = NA"));
  EXPECT_TRUE(HasLine("  I frames:       QP avg = 22.000   QP min = 20   QP max = 24"));
  EXPECT_TRUE(HasLine("All frames:       QP avg = 25.846   QP min = 20   QP max = 30"));
  EXPECT_TRUE(HasLine("  Speed  (incoming/encoding): 0.00/25.00(0.00) fps"));

  EncoderStatistics empty;
  gLines.clear();
  w.rc.RCMode = 1;
  PrintSessionSummary(Capture, w, f, empty, true);  // nothing coded: no division by zero
  EXPECT_TRUE(HasLine("  H.264 Encoding Aborted."));
  // The test sets none of these three figures; they come from the values a new WorkingSettings
  // starts with.
  EXPECT_TRUE(HasLine("  Bitrate:    VBR 0.50 (max. 1.50) Mbps, CPB 1.00 Mbit"));
  EXPECT_TRUE(HasLine("  Bits/pic:   avg =         0"));

  // Pictures coded again by the re-encode engine follow its target only as far as it reaches: the line
  // gives the target and the rate kept, in any rate mode, and no peak rate or buffer.
  for (int32_t mode : {0, 1, 2}) {
    w.rc.RCMode = mode;
    gLines.clear();
    // One re-coded picture among the 100 is enough to switch the line. The kept rate is 24000000
    // bits over 4 seconds, 6.00 Mbps.
    st.picturesRecoded = 1;
    PrintSessionSummary(Capture, w, f, st, false);
    EXPECT_TRUE(HasLine("  Bitrate:    re-coded input, target 0.50 Mbps, kept 6.00 Mbps")) << mode;
    EXPECT_FALSE(HasLine("CPB")) << mode;
  }
}

TEST(Summary, ReportFileTextAndTableRows) {
  EncoderStatistics st;
  st.framesCoded = 50;
  // The speed comes from the elapsed time, 50 frames in 2 seconds = 25.0 fps; the encoding time of
  // 1500 would give 33.3.
  st.elapsedTime = 2000;
  st.encodingTime = 1500;
  st.bitRate = 2500000;
  st.pictureRate = 25;
  // A sum over the coded frames: 1300 / 50 gives the average QP of 26.00.
  st.averageQpSum = 1300;
  st.sequencePsnr[0] = 40;
  st.sequencePsnr[3] = 41;
  FILE* text = std::tmpfile();
  // The third argument picks the layout, 0 for the text and 2 for the table row; the fourth is the
  // number printed in the text's heading.
  ASSERT_EQ(WriteSummaryReport(text, st, 0, 3), 0);
  std::rewind(text);
  char buffer[2048] = {};
  const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, text);
  std::fclose(text);
  const std::string report(buffer, got);
  // rfind with position 0 can match only at the start, so this tests a prefix without searching
  // the whole report.
  EXPECT_EQ(report.rfind("\n\nSummary information: 3\nNumber of coded frames   50\n", 0), 0u);
  EXPECT_NE(report.find("Average speed achieved   25.0 fps \n"), std::string::npos);
  EXPECT_NE(report.find("Average bitrate          2500.00 kbit/sec @ 25.000 Hz\n"), std::string::npos);
  EXPECT_NE(report.find("Overall Average QP       26.00\n"), std::string::npos);
  EXPECT_NE(report.find("Overall PSNR (A)        41.000 dB\n"), std::string::npos);
  EXPECT_EQ(report.find("Average PSNR"), std::string::npos);

  FILE* table = std::tmpfile();
  ASSERT_EQ(WriteSummaryReport(table, st, 2, 0), 0);
  // Written twice to one stream: the second call must add a row but no second header.
  ASSERT_EQ(WriteSummaryReport(table, st, 2, 0), 0);
  std::rewind(table);
  std::memset(buffer, 0, sizeof(buffer));
  // Both arguments are evaluated before the constructor runs, so the string copies what fread has
  // just put in the buffer.
  const std::string rows(buffer, std::fread(buffer, 1, sizeof(buffer) - 1, table));
  std::fclose(table);
  EXPECT_EQ(rows.rfind("Frames Speed BitRate(Desired)  FRate  YPSNR  UPSNR  VPSNR  OPSNR\n", 0), 0u);
  EXPECT_EQ(rows.find("Frames", 1), std::string::npos);  // the header once
  EXPECT_NE(rows.find("    50  25.0  2500.0 25.000 40.000  0.000  0.000 41.000\n"), std::string::npos);
  EXPECT_EQ(WriteSummaryReport(nullptr, st, 0, 0), 1);
}

TEST(Summary, NameLookups) {
  EXPECT_STREQ(GetProfileName(122), "High422");
  // A code outside the tables still yields a printable text and not null, so callers can pass the
  // result straight to a printer.
  EXPECT_STREQ(GetProfileName(1), "UnknownP");
  EXPECT_STREQ(GetLevelName(16), "1.0b");
  EXPECT_STREQ(GetLevelName(100), "Unrestricted");
  EXPECT_STREQ(GetLevelName(7), "UnknownL");
  EXPECT_STREQ(GetChromaFormatName(2), "4:2:2");
  EXPECT_STREQ(GetPresetName(136), "UNKNOWN video type");
}

// A preview adapter over a minimal handle.
struct PreviewFixture {
  std::vector<std::string> warnings;
  HostCallbacks callbacks{};
  // Declared before the adapter, which takes its address: members are built in the order of
  // declaration.
  EncoderHandle handle;
  api::StdVideoCallback adapter{&handle};
  colour::ConverterContext* converter = colour::ConverterCreate(nullptr);

  // Warn gets no context argument and finds its fixture through this pointer. The fixture built
  // last receives the warnings, so a test should hold one at a time.
  static PreviewFixture* active;
  static void Warn(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    active->warnings.emplace_back(text);
  }
  PreviewFixture() {
    active = this;
    api::FillHostCallbacks(nullptr, &callbacks);
    // Set after the table is filled, so that the fill cannot overwrite it.
    callbacks.wrn_printf = Warn;
    // The handle points into this object, so a fixture must not be copied or moved.
    handle.callbacks = &callbacks;
  }
  ~PreviewFixture() { colour::ConverterDestroy(converter); }
};
PreviewFixture* PreviewFixture::active = nullptr;

TEST(Preview, RecordChecks) {
  PreviewFixture p;
  std::vector<uint8_t> a(64 * 64 * 4);
  PreviewFrame nv12{64,          64, TV_FOURCC_NV12, 0, {a.data(), a.data(), nullptr, nullptr},
                    {64, 64, 0}, 0,  nullptr};
  PreviewPicture picture;
  picture.target = &nv12;
  picture.ready = 0;
  // A stale flag from an earlier delivery: the call must clear it even when there is no picture to
  // deliver.
  nv12.status = TV_PREVIEW_DELIVERED;
  EXPECT_EQ(p.adapter.DeliverPreview(&picture), 0);  // nothing to deliver
  EXPECT_EQ(nv12.status, 0u);
  // NV12 needs its second plane. The picture is still not ready, yet the result changes from 0 to
  // -1, so the target record is checked before readiness.
  nv12.planes[1] = nullptr;
  EXPECT_EQ(p.adapter.DeliverPreview(&picture), -1);
  EXPECT_EQ(p.warnings.back(), "Invalid preview frame.");

  std::vector<uint8_t> big(1920 * 1080 * 3);
  // The planes point at only 16384 bytes, far less than a 1280x720 picture. The call must refuse
  // the size mismatch before it writes anything.
  PreviewFrame small{
      1280, 720, TV_FOURCC_I420, 0, {a.data(), a.data(), a.data(), nullptr}, {1280, 640, 640}, 0, nullptr};
  PreviewPicture large;
  large.ready = 1;
  large.samples8 = big.data();
  large.width = 1920;
  large.height = 1080;
  large.target = &small;
  large.converter = p.converter;
  EXPECT_EQ(p.adapter.DeliverPreview(&large), -1);
  EXPECT_EQ(p.warnings.back(),
            "Target buffer is bigger than preview buffer. Check the sizes of preview frame.");
  EXPECT_EQ(p.adapter.DeliverPreview(nullptr), -1);
}

int gDelivered = 0;
void OnDelivered(PreviewFrame*) {
  ++gDelivered;
}

// Above 8 bits the preview buffer holds Y, U, V of the real depth: the target must get U as U and V as V.
TEST(Preview, DeepPreviewsKeepTheirPlanesAndDepth) {
  PreviewFixture p;
  constexpr uint32_t kW = 32;
  constexpr uint32_t kH = 16;
  std::vector<uint16_t> samples(kW * kH * 3 / 2);
  uint16_t* y = samples.data();
  uint16_t* u = y + kW * kH;
  uint16_t* v = u + kW * kH / 4;
  // The luma runs from 64 to 575, so a path that keeps only 8 bits would change it.
  for (uint32_t i = 0; i < kW * kH; ++i) y[i] = static_cast<uint16_t>(64 + (i % 800));
  for (uint32_t i = 0; i < kW * kH / 4; ++i) {
    // Each chroma plane has one constant, far from the other's, so swapped planes show up in the
    // final comparison.
    u[i] = 100;
    v[i] = 900;
  }
  std::vector<uint16_t> target(samples.size(), 0);
  PreviewFrame frame{
      kW,
      kH,
      TV_FOURCC_X0(10),
      0,
      {reinterpret_cast<uint8_t*>(target.data()), reinterpret_cast<uint8_t*>(target.data() + kW * kH),
       reinterpret_cast<uint8_t*>(target.data() + kW * kH * 5 / 4), nullptr},
      {kW * 2, kW, kW},
      0,
      OnDelivered};
  PreviewPicture picture;
  picture.ready = 1;
  picture.samples16 = samples.data();
  picture.width = kW;
  picture.height = kH;
  // This pitch counts samples, 32, while the target's line sizes count bytes, 64 for the same luma
  // row.
  picture.pitch = kW;
  picture.chroma = kPreviewChroma420;
  picture.bitDepth = 10;
  picture.target = &frame;
  picture.converter = p.converter;
  gDelivered = 0;
  // The guard is needed because back() on an empty vector is undefined, and a failure need not
  // have left a warning.
  ASSERT_EQ(p.adapter.DeliverPreview(&picture), 0) << (p.warnings.empty() ? "" : p.warnings.back());
  EXPECT_EQ(gDelivered, 1);
  EXPECT_EQ(frame.status & TV_PREVIEW_DELIVERED, TV_PREVIEW_DELIVERED);
  EXPECT_EQ(target, samples);
}

TEST(Preview, EightBitPreviewIntoI420) {
  PreviewFixture p;
  constexpr uint32_t kW = 32;
  constexpr uint32_t kH = 16;
  std::vector<uint8_t> samples(kW * kH * 3 / 2);
  // The pattern repeats every 200 samples and the planes start at 0, 512 and 640, so they begin
  // with 16, 128 and 56 and a misplaced plane is noticed.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(16 + i % 200);
  std::vector<uint8_t> target(samples.size(), 0);
  PreviewFrame frame{kW,
                     kH,
                     TV_FOURCC_I420,
                     0,
                     {target.data(), target.data() + kW * kH, target.data() + kW * kH * 5 / 4, nullptr},
                     {kW, kW / 2, kW / 2},
                     0,
                     nullptr};
  PreviewPicture picture;
  picture.ready = 1;
  picture.samples8 = samples.data();
  picture.width = kW;
  picture.height = kH;
  picture.chroma = kPreviewChroma420;
  picture.target = &frame;
  picture.converter = p.converter;
  ASSERT_EQ(p.adapter.DeliverPreview(&picture), 0) << (p.warnings.empty() ? "" : p.warnings.back());
  EXPECT_EQ(target, samples);
  // The same picture and target that just passed: only the missing converter can cause the
  // refusal.
  picture.converter = nullptr;
  EXPECT_EQ(p.adapter.DeliverPreview(&picture), -1);
  EXPECT_EQ(p.warnings.back(), "No encoder preview possible for I420 colorspace.");
}

}  // namespace
}  // namespace tvh::test
