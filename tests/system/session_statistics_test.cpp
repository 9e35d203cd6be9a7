// What a session reports of its pictures through the public interface: the QPs of the macroblocks, the
// quality of every field of a field pair, and time stamps that run on over flushes and take the settings'
// offset.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "public_session.h"
#include "support/clip.h"
#include "support/host.h"
#include "support/picture.h"
#include "tarvenholme/tarvenholme.h"

namespace {

using tvh::test::MemoryOutputStream;
using tvh::test::MessageKind;
using tvh::test::SessionShape;
using tvh::test::TestHost;

template <typename Record>
std::vector<Record> RecordsOf(const MemoryOutputStream& output, uint32_t id) {
  std::vector<Record> records;
  for (const MemoryOutputStream::SideRecord& side : output.SideRecordsWithId(id)) {
    EXPECT_EQ(side.data.size(), sizeof(Record)) << std::hex << id;
    records.push_back(side.template As<Record>());
  }
  return records;
}

// The session's frames, with a flush that does not abort after `flushAfter` of them (0: none), and
// the reconstruction of every frame put out.
struct FlushedRun {
  int32_t done = -1;
  std::vector<tvh::test::Picture> reconstructions;
};

FlushedRun RunFlushed(const EncoderSettings& settings, const SessionShape& shape, TestHost& host,
                      MemoryOutputStream& output, int flushAfter) {
  FlushedRun run;
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &settings);
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return run;
  EXPECT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
  const tvh::test::ClipSpec clip = tvh::test::SessionClip(settings, shape);
  std::vector<std::unique_ptr<tvh::test::PreviewSlot>> slots;
  for (int i = 0; i < clip.frames; ++i) {
    if (flushAfter > 0 && i == flushAfter) {
      EXPECT_EQ(h264OutVideoFlush(handle, 0), TV_RESULT_OK);
    }
    std::vector<uint8_t> bytes = tvh::test::PackPlanar(tvh::test::GenerateFrame(clip, i));
    InputFrame frame{};
    frame.width = static_cast<uint32_t>(clip.width);
    frame.height = static_cast<uint32_t>(clip.height);
    frame.fourcc = TV_FOURCC_I420;
    frame.plane0 = bytes.data();
    frame.lineSize0 = static_cast<uint32_t>(clip.width);
    slots.push_back(std::make_unique<tvh::test::PreviewSlot>(clip.width, clip.height, 8, TV_CHROMA_420));
    void* pointers[1] = {&slots.back()->frame};
    EXPECT_EQ(h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_RECON_PREVIEW, pointers), TV_RESULT_OK);
  }
  run.done = h264OutVideoDone(handle, 0);
  h264OutVideoFree(handle);
  for (const auto& slot : slots) {
    if (slot->delivered()) run.reconstructions.push_back(slot->Unpack());
  }
  return run;
}

// The numbers of a summary line "  I frames:       QP avg = 26.000   QP min = 23   QP max = 31"; false
// for "NA".
struct SummaryQp {
  double average = 0;
  int smallest = 0;
  int largest = 0;
};
bool ReadSummaryQp(const TestHost& host, const std::string& label, SummaryQp* out) {
  for (const std::string& text : host.Texts(MessageKind::kInformation)) {
    const size_t at = text.find(label);
    if (at == std::string::npos) continue;
    return std::sscanf(text.c_str() + at + label.size(), " QP avg = %lf QP min = %d QP max = %d",
                       &out->average, &out->smallest, &out->largest) == 3;
  }
  return false;
}

// With adaptive quantisation the macroblocks of a picture have QPs of their own: the statistics record
// of every picture and the summary give their smallest, largest and mean, not the slice QP.
TEST(SessionStatistics, TheQpFiguresAreThoseOfTheMacroblocks) {
  struct Case {
    const char* name;
    int32_t strength;  // adaptive_quant_strength[0]
    int32_t entropy;
  };
  for (const Case& c : {Case{"constant", 0, TV_ENTROPY_CABAC}, Case{"adaptive, CABAC", 60, TV_ENTROPY_CABAC},
                        Case{"adaptive, CAVLC", 60, TV_ENTROPY_CAVLC}}) {
    SCOPED_TRACE(c.name);
    TestHost host;
    MemoryOutputStream output;
    SessionShape shape;
    shape.width = 128;
    shape.height = 96;
    shape.frames = 3;
    shape.idrInterval = 1;  // I pictures only: the summary's I line covers every record
    shape.qpI = 30;
    shape.entropy = c.entropy;
    EncoderSettings settings = tvh::test::SettingsFor(shape, host.getRc());
    settings.adaptive_quant_strength[0] = c.strength;
    ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), TV_RESULT_ERROR);
    const tvh::test::SessionRun run = tvh::test::RunSession(settings, shape, host.getRc(), output.stream());
    ASSERT_EQ(run.done, TV_RESULT_OK);

    const auto records = RecordsOf<EncoderStatisticsInfo>(output, TV_SIDE_STATISTICS);
    ASSERT_EQ(records.size(), static_cast<size_t>(shape.frames));
    double smallest = 52, largest = 0, wholeSum = 0;
    bool spread = false;
    for (const EncoderStatisticsInfo& r : records) {
      EXPECT_LE(r.lastMinQp, r.lastAverageQp);
      EXPECT_LE(r.lastAverageQp, r.lastMaxQp);
      spread = spread || r.lastMinQp < r.lastMaxQp;
      smallest = std::min(smallest, r.lastMinQp);
      largest = std::max(largest, r.lastMaxQp);
      wholeSum += std::floor(r.lastAverageQp);
    }
    if (c.strength == 0) {
      EXPECT_EQ(smallest, shape.qpI);
      EXPECT_EQ(largest, shape.qpI);
    } else {
      EXPECT_TRUE(spread) << "every picture's macroblocks at one QP";
      EXPECT_LT(smallest, shape.qpI);
      EXPECT_GT(largest, shape.qpI);
    }
    SummaryQp summary;
    ASSERT_TRUE(ReadSummaryQp(host, "I frames:", &summary));
    EXPECT_EQ(summary.smallest, smallest);
    EXPECT_EQ(summary.largest, largest);
    EXPECT_NEAR(summary.average, wholeSum / shape.frames, 5e-4);
  }
}

// The pure encoding time shares each picture's time among the pictures in flight with it: at most P of
// them stand in the session's time at once, so the pure time never exceeds the session's.
TEST(SessionStatistics, ThePureSpeedIsNeverBelowTheSessionsSpeed) {
  for (const int32_t parallel : {1, 4}) {
    SCOPED_TRACE(std::to_string(parallel) + " pictures in flight");
    TestHost host;
    MemoryOutputStream output;
    SessionShape shape;
    shape.width = 176;
    shape.height = 144;
    shape.frames = 16;
    shape.reorderingDelay = 3;
    shape.threads = 4;
    EncoderSettings settings = tvh::test::SettingsFor(shape, host.getRc());
    settings.num_parallel_pics = parallel;
    ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), TV_RESULT_ERROR);
    ASSERT_EQ(tvh::test::RunSession(settings, shape, host.getRc(), output.stream()).done, TV_RESULT_OK);
    double total = -1, pure = -1;
    for (const std::string& text : host.Texts(MessageKind::kInformation)) {
      const size_t at = text.find("Speed  (incoming/encoding):");
      if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "Speed  (incoming/encoding): %*f/%lf(%lf)", &total, &pure);
    }
    ASSERT_GE(total, 0);
    EXPECT_GE(pure, total);
  }
}

double FieldPsnr(const tvh::test::Picture& a, const tvh::test::Picture& b, int parity) {
  double sse = 0;
  double samples = 0;
  for (int y = parity; y < a.planes[0].height; y += 2) {
    for (int x = 0; x < a.planes[0].width; ++x) {
      const double d = a.planes[0].At(x, y) - b.planes[0].At(x, y);
      sse += d * d;
    }
    samples += a.planes[0].width;
  }
  return sse > 0.1 ? 10 * std::log10(255.0 * 255.0 * samples / sse) : 120.0;
}

// Field pairs: each field is a picture of the statistics. The first field, an I field when its frame is
// an I frame, reaches the QP figures; each field's record gives that field's quality, on its own lines.
TEST(SessionStatistics, BothFieldsOfAPairReachTheStatistics) {
  TestHost host;
  MemoryOutputStream output;
  SessionShape shape;
  // Field coding starts at level 2.1 frame sizes.
  shape.width = 416;
  shape.height = 288;
  shape.frames = 3;
  shape.structure = TV_PICTURE_INTERLACED;
  shape.reorderingDelay = 1;  // no B pictures: the fields come in display order
  shape.qpI = 24;
  shape.qpP = 30;
  EncoderSettings settings = tvh::test::SettingsFor(shape, host.getRc());
  settings.field_order = TV_FIELD_ORDER_TOP_FIRST;
  settings.calc_quality = 3;  // PSNR and SSIM, each on the field's lines
  ASSERT_EQ(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), TV_RESULT_OK);
  ASSERT_EQ(settings.interlace_mode, TV_PICTURE_INTERLACED);
  const FlushedRun run = RunFlushed(settings, shape, host, output, 0);
  ASSERT_EQ(run.done, TV_RESULT_OK);
  ASSERT_EQ(run.reconstructions.size(), static_cast<size_t>(shape.frames));

  // The first frame's first field is the only I field; every other field is a P field.
  SummaryQp i, p;
  ASSERT_TRUE(ReadSummaryQp(host, "I frames:", &i));
  ASSERT_TRUE(ReadSummaryQp(host, "P frames:", &p));
  EXPECT_EQ(i.smallest, shape.qpI);
  EXPECT_EQ(i.largest, shape.qpI);
  EXPECT_EQ(p.smallest, shape.qpP);

  const auto records = RecordsOf<EncoderStatisticsInfo>(output, TV_SIDE_STATISTICS);
  ASSERT_EQ(records.size(), 2u * shape.frames);
  const tvh::test::ClipSpec clip = tvh::test::SessionClip(settings, shape);
  for (size_t n = 0; n < records.size(); ++n) {
    SCOPED_TRACE("field " + std::to_string(n));
    const int frame = static_cast<int>(n / 2);
    const int parity = static_cast<int>(n % 2);  // top field first
    EXPECT_EQ(records[n].framesCoded, static_cast<uint32_t>(frame + parity));
    EXPECT_EQ(records[n].lastMinQp, n == 0 ? shape.qpI : shape.qpP);
    const tvh::test::Picture source = tvh::test::GenerateFrame(clip, frame);
    EXPECT_NEAR(records[n].lastPsnr[0],
                FieldPsnr(source, run.reconstructions[static_cast<size_t>(frame)], parity), 1e-9);
  }
}

// Presentation and decoding times (27 MHz) of the picture units, in output order.
struct Stamp {
  int64_t dts, pts;
};
std::vector<Stamp> PictureStamps(const MemoryOutputStream& output) {
  std::vector<Stamp> stamps;
  for (const TimeStampInfo& t : RecordsOf<TimeStampInfo>(output, TV_SIDE_TIME_STAMPS)) {
    if (t.codingType != TV_CODING_TYPE_NONE) stamps.push_back({t.dts, t.pts});
  }
  return stamps;
}

// Timing runs on over a flush that does not abort: the frames after it are presented after those before
// it, never before they are decoded. `timestamp_offset` moves every time stamp by that many frames.
TEST(SessionStatistics, TimeStampsRunOnOverFlushesAndTakeTheOffset) {
  struct Case {
    const char* name;
    int flushAfter;
    int32_t offset;  // timestamp_offset, frames
  };
  constexpr int64_t kTick = 27000000 / 25;
  std::vector<Stamp> plain;
  for (const Case& c : {Case{"one sequence", 0, 0}, Case{"flushed", 4, 0}, Case{"offset", 0, 3},
                        Case{"flushed with offset", 4, 3}}) {
    SCOPED_TRACE(c.name);
    TestHost host;
    MemoryOutputStream output;
    SessionShape shape;
    shape.frames = 9;
    shape.reorderingDelay = 2;  // a B picture between anchors
    EncoderSettings settings = tvh::test::SettingsFor(shape, host.getRc());
    settings.timestamp_offset = c.offset;
    ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), TV_RESULT_ERROR);
    ASSERT_EQ(RunFlushed(settings, shape, host, output, c.flushAfter).done, TV_RESULT_OK);
    const std::vector<Stamp> stamps = PictureStamps(output);
    ASSERT_EQ(stamps.size(), static_cast<size_t>(shape.frames));
    EXPECT_FALSE(host.Saw(MessageKind::kInformation, "PTS happens before DTS"));
    std::vector<int64_t> presented;
    for (size_t n = 0; n < stamps.size(); ++n) {
      EXPECT_GE(stamps[n].pts, stamps[n].dts) << "unit " << n;
      if (n > 0) {
        EXPECT_GT(stamps[n].dts, stamps[n - 1].dts) << "unit " << n;
      }
      presented.push_back(stamps[n].pts);
    }
    // One frame after the other, from the offset on.
    std::sort(presented.begin(), presented.end());
    for (size_t n = 0; n < presented.size(); ++n) EXPECT_EQ(presented[n], (c.offset + int64_t(n)) * kTick);
    if (c.flushAfter == 0 && c.offset == 0) plain = stamps;
    if (c.flushAfter == 0 && c.offset != 0) {
      ASSERT_EQ(plain.size(), stamps.size());
      for (size_t n = 0; n < stamps.size(); ++n) EXPECT_EQ(stamps[n].dts, plain[n].dts + c.offset * kTick);
    }
  }
}

}  // namespace

namespace {

// Where the parameter sets of a byte stream begin (start codes 00 00 00 01 or 00 00 01): SPS and PPS.
std::vector<uint8_t> UnitsOfType(const std::vector<uint8_t>& stream, int type) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    if ((stream[i + 3] & 0x1f) != type) continue;
    size_t end = i + 3;
    while (end + 2 < stream.size() && !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] == 1))
      ++end;
    if (end + 2 >= stream.size()) end = stream.size();
    out.insert(out.end(), stream.begin() + static_cast<ptrdiff_t>(i),
               stream.begin() + static_cast<ptrdiff_t>(end));
  }
  return out;
}

// The texts the library prints are its own, whole, with no line feed of their own at the end: the host's
// printer ends the line.
TEST(SessionMessages, RefusalsOfHeadersAndColoursSayTheirOwnTexts) {
  TestHost host;
  EncoderSettings high{};
  ASSERT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, 176, 144, TV_PICTURE_PROGRESSIVE, host.getRc(), &high,
                                        nullptr, 25.0),
            TV_RESULT_ERROR);
  std::vector<uint8_t> parameterSets(4096);
  int32_t size = static_cast<int32_t>(parameterSets.size());
  ASSERT_EQ(h264OutVideoGetParSets(nullptr, &high, parameterSets.data(), &size), TV_RESULT_OK);
  parameterSets.resize(static_cast<size_t>(size));
  const std::vector<uint8_t> sps = UnitsOfType(parameterSets, 7);
  const std::vector<uint8_t> pps = UnitsOfType(parameterSets, 8);
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  const std::vector<uint8_t> delimiter = {0, 0, 1, 0x09, 0x10};

  struct Case {
    const std::vector<uint8_t>* data;
    const char* text;
  };
  for (const Case& c :
       {Case{&delimiter, "H.264/AVC Error: SPS and PPS weren't read."},
        Case{&pps, "H.264/AVC Error: SPS wasn't read."}, Case{&sps, "H.264/AVC Error: PPS wasn't read."}}) {
    host.ClearMessages();
    EncoderSettings settings{};
    EXPECT_EQ(h264OutVideoConfigureFromHeaders(host.getRc(), c.data->data(),
                                               static_cast<uint32_t>(c.data->size()), &settings),
              TV_RESULT_ERROR);
    EXPECT_EQ(host.Texts(MessageKind::kError), std::vector<std::string>{c.text});
  }

  // An XAVC intra preset with a colour triple outside its list, adjusted to BT.709.
  constexpr uint32_t kXavcIntra = 88;
  EncoderSettings xavc{};
  ASSERT_NE(h264OutVideoDefaultSettings(kXavcIntra, 1920, 1080, TV_PICTURE_PROGRESSIVE, host.getRc(), &xavc,
                                        nullptr, 25.0),
            TV_RESULT_ERROR);
  xavc.colour_primaries = 9;
  xavc.transfer_characteristics = 3;
  xavc.matrix_coefficients = 9;
  host.ClearMessages();
  h264OutVideoChkSettings(host.getRc(), &xavc, TV_CHECK_ADJUST);
  EXPECT_TRUE(
      host.Saw(MessageKind::kError,
               "XAVC restriction (colour_primaries = 9, transfer_characteristics = 3, matrix_coefficients = "
               "9): invalid colour parameters combination. Adjusted to BT.709 usage."))
      << testing::PrintToString(host.Texts(MessageKind::kError));
  EXPECT_EQ(xavc.colour_primaries, 1);
  for (const std::string& text : host.Texts(MessageKind::kError)) EXPECT_NE(text.back(), '\n') << text;
}

}  // namespace
