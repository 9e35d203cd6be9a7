// What a host receives from a session through the public interface: the side records of every access
// unit in their order, sizes and values.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "public_session.h"
#include "stream_trace.h"
#include "support/clip.h"
#include "support/decoder.h"
#include "support/host.h"
#include "tarvenholme/tarvenholme.h"

namespace {

using tvh::test::MemoryOutputStream;
using tvh::test::TracedCount;
using tvh::test::TraceHeaders;
using SideRecord = MemoryOutputStream::SideRecord;

// A constant-QP session of generated 4:2:0 frames through the public interface.
struct PublicSession {
  tvh::test::TestHost host;
  MemoryOutputStream output;
  EncoderSettings settings{};
  EncoderHandle* handle = nullptr;
  tvh::test::ClipSpec clip;
  std::vector<uint8_t> bytes;

  PublicSession(int width, int height, int idrInterval) {
    clip.width = width;
    clip.height = height;
    EXPECT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, width, height, TV_PICTURE_PROGRESSIVE, host.getRc(),
                                          &settings, nullptr, 25.0),
              1);
    settings.bit_rate_mode = TV_RATE_CONST_QP;
    settings.quant_pI = 26;
    settings.quant_pP = 28;
    settings.quant_pB = 30;
    settings.reordering_delay = 0;
    settings.idr_interval = idrInterval;
    settings.calc_quality = 1;
  }
  ~PublicSession() { h264OutVideoFree(handle); }

  bool Start() {
    EXPECT_NE(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), 1);
    handle = h264OutVideoNew(host.getRc(), &settings);
    return handle != nullptr && h264OutVideoInit(handle, output.stream(), 0, nullptr) == 0;
  }

  // Frame `index` as one I420 buffer, with the frame options given.
  int32_t Put(int index, uint32_t options = 0, void** pointers = nullptr) {
    const tvh::test::Picture picture = tvh::test::GenerateFrame(clip, index);
    bytes.clear();
    for (const tvh::test::Plane& plane : picture.planes) {
      for (int y = 0; y < plane.height; ++y)
        bytes.insert(bytes.end(), plane.Row(y), plane.Row(y) + plane.width);
    }
    return h264OutVideoPutFrame(handle, bytes.data(), static_cast<uint32_t>(clip.width),
                                static_cast<uint32_t>(clip.width), static_cast<uint32_t>(clip.height),
                                TV_FOURCC_I420, options, pointers);
  }
};

template <typename Record>
Record As(const SideRecord& side) {
  EXPECT_EQ(side.data.size(), sizeof(Record)) << std::hex << side.id;
  return side.template As<Record>();
}

// One unit that the host received, with the side records around it: those before its bytes stand at
// its first byte, the others at the byte after its last, up to its time stamps.
struct Unit {
  std::vector<SideRecord> before, after;
  size_t begin = 0, end = 0;
};

std::vector<Unit> SplitUnits(const std::vector<SideRecord>& records) {
  std::vector<Unit> units;
  size_t position = 0;
  for (size_t r = 0; r < records.size();) {
    Unit unit;
    unit.begin = position;
    while (r < records.size() && records[r].streamPosition == position) unit.before.push_back(records[r++]);
    if (r == records.size()) {
      ADD_FAILURE() << "side records before a unit and none behind it";
      break;
    }
    unit.end = records[r].streamPosition;
    while (r < records.size() && records[r].streamPosition == unit.end &&
           (unit.after.empty() || unit.after.back().id != TV_SIDE_TIME_STAMPS)) {
      unit.after.push_back(records[r++]);
    }
    position = unit.end;
    units.push_back(unit);
  }
  return units;
}

// The unit-statistics record behind a picture's unit: QP, coding passes, commits, expected and assembled
// bits, the buffer fullness before and at the commit.
std::vector<int32_t> UnitStatistics(const Unit& unit) {
  for (const SideRecord& r : unit.after) {
    if (r.id != TV_SIDE_UNIT_STATISTICS) continue;
    std::vector<int32_t> block(r.data.size() / sizeof(int32_t));
    std::memcpy(block.data(), r.data.data(), block.size() * sizeof(int32_t));
    return block;
  }
  return {};
}

TEST(SessionOutput, SideRecordsComeInOrderWithTheirSizesAndValues) {
  PublicSession session(96, 64, 3);
  session.settings.write_seq_end_code = 1;
  ASSERT_TRUE(session.Start());
  constexpr int kFrames = 4;
  for (int i = 0; i < kFrames; ++i) {
    // 100 ns units: frame i at (i + 1) seconds.
    HostTimeStamp stamp{};
    stamp.time = 10000000LL * (i + 1);
    void* pointers[] = {&stamp};
    ASSERT_EQ(session.Put(i, TV_FRAME_OPT_TIME_STAMP, pointers), 0);
  }
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  const std::vector<uint8_t> stream = session.output.bytes();
  const std::vector<SideRecord> records = session.output.sideRecords();

  const std::vector<Unit> units = SplitUnits(records);
  ASSERT_EQ(units.size(), kFrames + 1u);  // the pictures and the end of the sequence
  EXPECT_EQ(units.back().end, stream.size());

  auto ids = [](const std::vector<SideRecord>& list) {
    std::vector<uint32_t> out;
    for (const SideRecord& r : list) out.push_back(r.id);
    return out;
  };
  const std::vector<uint32_t> kAfter = {TV_SIDE_STATISTICS, TV_SIDE_BUFFER_FULLNESS, TV_SIDE_HOST_TIME_STAMP,
                                        TV_SIDE_UNIT_STATISTICS, TV_SIDE_TIME_STAMPS};
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const Unit& unit = units[static_cast<size_t>(i)];
    const bool idr = i % 3 == 0;
    // An IDR picture starts a sequence (with its SPS) and a group (with its PPS); every picture carries
    // a picture-timing message (the preset signals pic_struct), reported in the 72-byte block.
    const std::vector<uint32_t> before =
        idr ? std::vector<uint32_t>{TV_SIDE_SEQUENCE_INFO, TV_SIDE_GROUP_INFO, TV_SIDE_GROUP_BLOCK,
                                    TV_SIDE_PICTURE_INFO, TV_SIDE_PICTURE_BLOCK_72}
            : std::vector<uint32_t>{TV_SIDE_PICTURE_INFO, TV_SIDE_PICTURE_BLOCK_72};
    EXPECT_EQ(ids(unit.before), before);
    EXPECT_EQ(ids(unit.after), kAfter);
    if (ids(unit.before) != before || ids(unit.after) != kAfter) continue;
    const int32_t bytes = static_cast<int32_t>(unit.end - unit.begin);
    if (idr) {
      const SequenceInfo sequence = As<SequenceInfo>(unit.before[0]);
      EXPECT_EQ(sequence.frameRateCode, static_cast<uint32_t>(TV_FRAME_RATE_CODE_25));
      const GroupInfo group = As<GroupInfo>(unit.before[1]);
      EXPECT_EQ(group.recordKind, 16u);
      EXPECT_EQ(group.gopLength, 3u);
      EXPECT_EQ(group.idrPicture, 1u);
      EXPECT_EQ(unit.before[2].data.size(), 32u);
    }
    const PictureInfo picture = As<PictureInfo>(unit.before[unit.before.size() - 2]);
    EXPECT_EQ(unit.before.back().data.size(), 72u);
    EXPECT_EQ(picture.codingType, static_cast<uint32_t>(idr ? TV_CODING_TYPE_I : TV_CODING_TYPE_P));
    EXPECT_EQ(picture.displayFrame, static_cast<uint32_t>(i));
    EXPECT_EQ(picture.notInterlaced, 1u);

    // The statistics record counts the unit's own picture.
    const EncoderStatisticsInfo statistics = As<EncoderStatisticsInfo>(unit.after[0]);
    EXPECT_EQ(statistics.framesCoded, static_cast<uint32_t>(i + 1));
    EXPECT_GE(statistics.framesReceived, statistics.framesCoded);
    EXPECT_NEAR(statistics.lastMinQp, idr ? 26 : 28, 0);
    EXPECT_GT(statistics.lastPsnr[0], 30.0);
    EXPECT_NEAR(statistics.kilobits * 1000, 8.0 * static_cast<double>(unit.end), 1e-6);
    EXPECT_EQ(unit.after[1].data.size(), 48u);
    const HostTimeStamp host = As<HostTimeStamp>(unit.after[2]);
    EXPECT_EQ(host.time, 10000000LL * (i + 1));
    ASSERT_EQ(unit.after[3].data.size(), 36u);
    const std::vector<int32_t> block = UnitStatistics(unit);
    EXPECT_EQ(block[0], idr ? 26 : 28);  // the picture QP
    EXPECT_EQ(block[1], 1);              // one coding pass
    EXPECT_EQ(block[4], bytes * 8);      // the assembled bits
    EXPECT_GT(block[3], 0);              // the expected size
    const TimeStampInfo stamps = As<TimeStampInfo>(unit.after[4]);
    EXPECT_EQ(stamps.bytes, bytes);
    EXPECT_EQ(stamps.codingType, picture.codingType);
    EXPECT_EQ(stamps.sequenceStart, idr ? 3 : 0);
    EXPECT_EQ(stamps.pts, 27000000LL * (i + 1));  // the host's time in 27 MHz units
    EXPECT_EQ(stamps.dts, stamps.pts);            // no reordering
  }
  // The end of the sequence: its bytes, then only the unit statistics and the time stamps.
  const Unit& end = units.back();
  EXPECT_TRUE(end.before.empty());
  EXPECT_EQ(ids(end.after), (std::vector<uint32_t>{TV_SIDE_UNIT_STATISTICS, TV_SIDE_TIME_STAMPS}));
  ASSERT_EQ(end.end - end.begin, 5u);
  EXPECT_EQ(stream[end.begin + 4], 0x0a);
  if (end.after.size() == 2) {
    const TimeStampInfo stamps = As<TimeStampInfo>(end.after[1]);
    EXPECT_EQ(stamps.codingType, TV_CODING_TYPE_NONE);
    EXPECT_EQ(stamps.bytes, 5);
  }
}

// Where an end of sequence ends a picture's unit (before each IDR picture), the size that the buffer model
// checked the picture at is the unit as written, end of sequence and all.
TEST(SessionOutput, TheAssembledSizeCountsTheEndOfSequenceBehindThePicture) {
  PublicSession session(96, 64, 3);
  session.settings.write_seq_end_code = 2;
  ASSERT_TRUE(session.Start());
  constexpr int kFrames = 4;
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(session.Put(i), 0);
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  const std::vector<uint8_t> stream = session.output.bytes();
  const std::vector<Unit> units = SplitUnits(session.output.sideRecords());
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const Unit& unit = units[static_cast<size_t>(i)];
    const bool endsSequence = i == 2;
    EXPECT_EQ(stream[unit.end - 1] == 0x0a && stream[unit.end - 2] == 0x01, endsSequence);
    const std::vector<int32_t> block = UnitStatistics(unit);
    ASSERT_EQ(block.size(), 9u);
    EXPECT_EQ(block[4], static_cast<int32_t>(8 * (unit.end - unit.begin)));
  }
}

}  // namespace

namespace {

// NAL unit types of an Annex B stream, in order.
std::vector<int> NalTypes(const std::vector<uint8_t>& stream) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) types.push_back(stream[i + 3] & 0x1f);
  }
  return types;
}

TEST(SessionOutput, SeiMessagesAndUnitsStandWhereTheSettingsAskInTheStandardsOrder) {
  PublicSession session(96, 64, 2);
  EncoderSettings& s = session.settings;
  s.write_au_delimiters = 1;
  s.write_seq_par_set = 1;               // the SPS with every I picture
  s.write_pic_par_set = 2;               // the PPS with every picture
  s.write_seq_end_code = 2;              // also in front of each new sequence
  s.frame_packing_arrangement_mode = 4;  // side by side
  const int32_t primariesX[3] = {13250, 7500, 34000};
  const int32_t primariesY[3] = {34500, 3000, 16000};
  for (int c = 0; c < 3; ++c) {
    s.display_primaries_x[c] = primariesX[c];
    s.display_primaries_y[c] = primariesY[c];
  }
  s.white_point_x = 15635;
  s.white_point_y = 16450;
  s.max_display_mastering_luminance = 10000000;
  s.min_display_mastering_luminance = 50;
  s.max_content_light_level = 1000;
  s.max_pic_average_light_level = 400;
  ASSERT_TRUE(session.Start());

  // Picture user data on every frame: a T.35 item and an unregistered one; sequence user data once.
  std::vector<uint8_t> t35 = {0xB5, 0x00, 0x31, 0x47, 0x41, 0x39, 0x34};
  std::vector<uint8_t> unregistered(24, 0x5A);
  std::vector<uint8_t> sequence(20, 0x3C);
  constexpr int kFrames = 4;
  for (int i = 0; i < kFrames; ++i) {
    // The host sets no flag: the library copies every list it takes.
    UserDataItem second{TV_USER_DATA_UNREGISTERED, 24, unregistered.data(), 0, nullptr, 0, 0};
    UserDataItem first{TV_USER_DATA_REGISTERED, 7, t35.data(), 0, &second, 0, 0};
    UserDataItem gop{TV_USER_DATA_UNREGISTERED, 20, sequence.data(), 0, nullptr, 0, 0};
    void* pointers[] = {&gop, &first};
    const uint32_t options = (i == 0 ? TV_FRAME_OPT_SEI_GOP : 0u) | TV_FRAME_OPT_SEI_PICTURE;
    ASSERT_EQ(session.Put(i, options, i == 0 ? pointers : pointers + 1), 0);
  }
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  const std::vector<uint8_t> stream = session.output.bytes();

  // IDR pictures: delimiter, SPS, the sequence user data ahead of the PPS (first picture only), PPS, the
  // picture's SEI, slice. P pictures: delimiter, PPS, SEI, slice. An end of sequence after the last
  // picture of each sequence that another follows.
  const std::vector<int> expected = {9, 7, 6, 8, 6, 5, 9, 8, 6, 1, 10, 9, 7, 8, 6, 5, 9, 8, 6, 1};
  EXPECT_EQ(NalTypes(stream), expected);

  const std::string log = TraceHeaders(stream);
  if (log.empty()) GTEST_SKIP() << "FFmpeg is not installed";
  EXPECT_EQ(log.find("Invalid"), std::string::npos) << log;
  // The host's items on every picture, the HDR metadata and the frame packing on both IDR pictures.
  EXPECT_EQ(TracedCount(log, "itu_t_t35_country_code", "181"), kFrames);
  // Unregistered: the picture items, the sequence item and the product information of the first IDR.
  EXPECT_EQ(TracedCount(log, "last_payload_type_byte", "5"), kFrames + 2);
  // 16 UUID bytes and 8 of the picture items; the mastering display colour volume has 24 bytes too.
  EXPECT_EQ(TracedCount(log, "last_payload_size_byte", "24"), kFrames + 2);
  EXPECT_EQ(TracedCount(log, "last_payload_size_byte", "20"), 1);
  EXPECT_EQ(TracedCount(log, "last_payload_type_byte", "45"), 2);
  EXPECT_EQ(TracedCount(log, "display_primaries_x[0]", "13250"), 2);
  EXPECT_EQ(TracedCount(log, "white_point_y", "16450"), 2);
  EXPECT_EQ(TracedCount(log, "max_display_mastering_luminance", "10000000"), 2);
  EXPECT_EQ(TracedCount(log, "max_content_light_level", "1000"), 2);
  EXPECT_EQ(TracedCount(log, "max_pic_average_light_level", "400"), 2);
  EXPECT_EQ(TracedCount(log, "primary_pic_type", "0"), 2);
  EXPECT_EQ(TracedCount(log, "primary_pic_type", "1"), 2);
}

}  // namespace

namespace {

// The numbers after "name = " in a summary line.
double SummaryValue(const std::string& line, const std::string& name) {
  const size_t at = line.find(name + " = ");
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + name.size() + 3);
}

// PSNR over the whole clip, from the summed squared error of each plane and of all three together.
struct ClipPsnr {
  double y = 0, u = 0, v = 0, overall = 0;
};
ClipPsnr MeasureClip(const std::vector<tvh::test::Picture>& decoded, const tvh::test::ClipSpec& clip) {
  double sse[3] = {}, samples[3] = {};
  for (size_t i = 0; i < decoded.size(); ++i) {
    const tvh::test::Picture source = tvh::test::GenerateFrame(clip, static_cast<int>(i));
    for (int p = 0; p < 3; ++p) {
      const tvh::test::Plane& a = source.planes[p];
      for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
          const double d = a.At(x, y) - decoded[i].planes[p].At(x, y);
          sse[p] += d * d;
        }
      }
      samples[p] += static_cast<double>(a.width) * a.height;
    }
  }
  auto psnr = [](double error, double count) { return 10 * std::log10(255.0 * 255.0 * count / error); };
  return {psnr(sse[0], samples[0]), psnr(sse[1], samples[1]), psnr(sse[2], samples[2]),
          psnr(sse[0] + sse[1] + sse[2], samples[0] + samples[1] + samples[2])};
}

void ExpectSummaryQualityOfDecodedStream(int width, int height) {
  PublicSession session(width, height, 4);
  session.settings.calc_quality = 3;  // PSNR and SSIM
  ASSERT_TRUE(session.Start());
  constexpr int kFrames = 6;
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(session.Put(i), 0);
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  std::string psnrLine, ssimLine;
  for (const std::string& text : session.host.Texts(tvh::test::MessageKind::kInformation)) {
    if (text.find("PSNR (dp):") != std::string::npos) psnrLine = text;
    if (text.find("SSIM:") != std::string::npos) ssimLine = text;
  }
  ASSERT_FALSE(psnrLine.empty());
  ASSERT_FALSE(ssimLine.empty());
  // Only the luma plane has an SSIM.
  EXPECT_GT(SummaryValue(ssimLine, "y"), 0.9);
  EXPECT_LE(SummaryValue(ssimLine, "y"), 1.0);
  EXPECT_EQ(SummaryValue(ssimLine, "u"), 0.0);
  EXPECT_EQ(SummaryValue(ssimLine, "overall"), 0.0);

  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const std::vector<uint8_t> stream = session.output.bytes();
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(kFrames));
  const ClipPsnr measured = MeasureClip(decoded.pictures, session.clip);
  // The summary prints four decimals.
  EXPECT_NEAR(SummaryValue(psnrLine, "y"), measured.y, 5e-5) << psnrLine;
  EXPECT_NEAR(SummaryValue(psnrLine, "u"), measured.u, 5e-5);
  EXPECT_NEAR(SummaryValue(psnrLine, "v"), measured.v, 5e-5);
  EXPECT_NEAR(SummaryValue(psnrLine, "overall"), measured.overall, 5e-5);

  // And FFmpeg's own measurement of the stream against the source agrees to its two decimals.
  if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) return;
  const std::string base = testing::TempDir() + "tv_summary_psnr_" + std::to_string(getpid());
  FILE* file = std::fopen((base + ".264").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(stream.data(), 1, stream.size(), file);
  std::fclose(file);
  file = std::fopen((base + ".y4m").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fprintf(file, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", session.clip.width, session.clip.height);
  for (int i = 0; i < kFrames; ++i) {
    std::fputs("FRAME\n", file);
    const tvh::test::Picture source = tvh::test::GenerateFrame(session.clip, i);
    for (const tvh::test::Plane& plane : source.planes) {
      for (int y = 0; y < plane.height; ++y)
        std::fwrite(plane.Row(y), 1, static_cast<size_t>(plane.width), file);
    }
  }
  std::fclose(file);
  const std::string command =
      "ffmpeg -hide_banner -f h264 -i " + base + ".264 -i " + base + ".y4m -lavfi psnr -f null - 2>&1";
  std::string log;
  if (FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) log += line;
    pclose(pipe);
  }
  std::remove((base + ".264").c_str());
  std::remove((base + ".y4m").c_str());
  const size_t at = log.find("PSNR y:");
  ASSERT_NE(at, std::string::npos) << log;
  auto field = [&](const char* name) {
    const size_t f = log.find(name, at);
    return f == std::string::npos ? -1.0 : std::atof(log.c_str() + f + std::strlen(name));
  };
  EXPECT_NEAR(field("y:"), SummaryValue(psnrLine, "y"), 0.006) << log.substr(at, 120);
  EXPECT_NEAR(field("u:"), SummaryValue(psnrLine, "u"), 0.006);
  EXPECT_NEAR(field("v:"), SummaryValue(psnrLine, "v"), 0.006);
  EXPECT_NEAR(field("average:"), SummaryValue(psnrLine, "overall"), 0.006);
}

TEST(SessionOutput, TheSummarysQualityIsThatOfTheDecodedStream) {
  // 100 x 70: the planes end in columns beside the last 8-wide one, and the chroma planes in an odd row.
  for (const auto& [width, height] : {std::pair{96, 64}, std::pair{100, 70}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ExpectSummaryQualityOfDecodedStream(width, height);
  }
}

// Above 8 bits the planes' squared errors come from the 16-bit kernel table: the summary's PSNR is that of
// the reconstructed pictures (the previews) against the source, at the depth's peak value.
TEST(SessionOutput, TheSummarysQualityAtTenBitsIsThatOfTheReconstruction) {
  struct Case {
    int chroma, width, height;
  };
  // 4:2:0 at 100 x 70: partial columns and odd chroma rows; 4:2:2 at 96 x 64: whole columns.
  for (const Case& c : {Case{TV_CHROMA_420, 100, 70}, Case{TV_CHROMA_422, 96, 64}}) {
    SCOPED_TRACE(std::to_string(c.chroma) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    tvh::test::TestHost host;
    MemoryOutputStream output;
    tvh::test::SessionShape shape;
    shape.width = c.width;
    shape.height = c.height;
    shape.chroma = c.chroma;
    shape.bitDepth = 10;
    EncoderSettings settings = tvh::test::SettingsFor(shape, host.getRc());
    settings.calc_quality = 1;
    const tvh::test::ClipSpec clip = tvh::test::SessionClip(settings, shape);
    const tvh::test::SessionRun run =
        tvh::test::RunSession(settings, shape, clip, host.getRc(), output.stream());
    ASSERT_EQ(run.done, TV_RESULT_OK);
    ASSERT_EQ(static_cast<int>(run.reconstructions.size()), shape.frames);
    std::string psnrLine;
    for (const std::string& text : host.Texts(tvh::test::MessageKind::kInformation)) {
      if (text.find("PSNR (dp):") != std::string::npos) psnrLine = text;
    }
    ASSERT_FALSE(psnrLine.empty());
    double sse[3] = {}, samples[3] = {};
    for (int i = 0; i < shape.frames; ++i) {
      const tvh::test::Picture source = tvh::test::GenerateFrame(clip, i);
      for (int p = 0; p < 3; ++p) {
        const tvh::test::Plane& a = source.planes[p];
        const tvh::test::Plane& b = run.reconstructions[static_cast<size_t>(i)].planes[p];
        for (int y = 0; y < a.height; ++y) {
          for (int x = 0; x < a.width; ++x) {
            const double d = a.At(x, y) - b.At(x, y);
            sse[p] += d * d;
          }
        }
        samples[p] += static_cast<double>(a.width) * a.height;
      }
    }
    const auto psnr = [](double error, double count) {
      return 10 * std::log10(1023.0 * 1023.0 * count / error);
    };
    EXPECT_NEAR(SummaryValue(psnrLine, "y"), psnr(sse[0], samples[0]), 5e-5) << psnrLine;
    EXPECT_NEAR(SummaryValue(psnrLine, "u"), psnr(sse[1], samples[1]), 5e-5);
    EXPECT_NEAR(SummaryValue(psnrLine, "v"), psnr(sse[2], samples[2]), 5e-5);
    EXPECT_NEAR(SummaryValue(psnrLine, "overall"),
                psnr(sse[0] + sse[1] + sse[2], samples[0] + samples[1] + samples[2]), 5e-5);
  }
}

}  // namespace

namespace {

// An I420 host buffer for one preview.
struct PreviewTarget {
  std::vector<uint8_t> bytes;
  PreviewFrame frame{};
  PreviewTarget(int width, int height) : bytes(static_cast<size_t>(width * height * 3 / 2), 0) {
    frame.width = static_cast<uint32_t>(width);
    frame.height = static_cast<uint32_t>(height);
    frame.fourcc = TV_FOURCC_I420;
    frame.planes[0] = bytes.data();
    frame.planes[1] = bytes.data() + width * height;
    frame.planes[2] = frame.planes[1] + width * height / 4;
    frame.lineSizes[0] = static_cast<uint32_t>(width);
    frame.lineSizes[1] = frame.lineSizes[2] = static_cast<uint32_t>(width / 2);
  }
  // Differences against a picture of the same size.
  int Mismatches(const tvh::test::Picture& picture) const {
    int count = 0;
    for (int p = 0; p < 3; ++p) {
      const tvh::test::Plane& plane = picture.planes[p];
      for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x)
          count += frame.planes[p][y * static_cast<int>(frame.lineSizes[p]) + x] != plane.At(x, y);
      }
    }
    return count;
  }
};

TEST(SessionOutput, BothPreviewsShowTheirOwnFrameWithBPictures) {
  PublicSession session(96, 64, 8);
  session.settings.reordering_delay = 3;  // two B pictures between the anchors
  session.settings.b_slice_reference = 0;
  session.settings.b_slice_pyramid = 0;
  session.settings.leading_b_frames = 0;
  session.settings.adaptive_b_frames = 0;
  ASSERT_TRUE(session.Start());
  constexpr int kFrames = 8;
  std::vector<PreviewTarget> sources, reconstructions;
  sources.reserve(kFrames);
  reconstructions.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    sources.emplace_back(96, 64);
    reconstructions.emplace_back(96, 64);
    void* pointers[] = {&sources.back().frame, &reconstructions.back().frame};
    ASSERT_EQ(session.Put(i, TV_FRAME_OPT_SOURCE_PREVIEW | TV_FRAME_OPT_RECON_PREVIEW, pointers), 0);
  }
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  int bPictures = 0;
  for (const SideRecord& record : session.output.SideRecordsWithId(TV_SIDE_PICTURE_INFO))
    bPictures += As<PictureInfo>(record).codingType == TV_CODING_TYPE_B;
  ASSERT_GT(bPictures, 0);
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(session.output.bytes());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const size_t k = static_cast<size_t>(i);
    EXPECT_EQ(sources[k].frame.status & TV_PREVIEW_DELIVERED, TV_PREVIEW_DELIVERED) << i;
    EXPECT_EQ(reconstructions[k].frame.status & TV_PREVIEW_DELIVERED, TV_PREVIEW_DELIVERED) << i;
    EXPECT_EQ(sources[k].Mismatches(tvh::test::GenerateFrame(session.clip, i)), 0) << "source " << i;
    EXPECT_EQ(reconstructions[k].Mismatches(decoded.pictures[k]), 0) << "reconstruction " << i;
  }
}

}  // namespace

namespace {

TEST(SessionOutput, GetParSetsGivesTheStreamsOwnParameterSets) {
  for (const int32_t entropy : {TV_ENTROPY_CABAC, TV_ENTROPY_CAVLC}) {
    PublicSession session(96, 64, 2);
    session.settings.entropy_coding_mode = entropy;
    ASSERT_TRUE(session.Start());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(session.Put(i), 0);
    ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
    const std::vector<uint8_t> stream = session.output.bytes();
    // The stream's first SPS and the PPS behind it, start codes included.
    size_t begin = 0, end = 0;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
      if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 0 || stream[i + 3] != 1) continue;
      const int type = stream[i + 4] & 0x1f;
      if (type == 7 && begin == 0 && end == 0) begin = i, end = 1;
      if (end == 1 && type != 7 && type != 8) {
        end = i;
        break;
      }
    }
    ASSERT_GT(end, begin + 8);
    std::vector<uint8_t> buffer(4096);
    int32_t size = static_cast<int32_t>(buffer.size());
    ASSERT_EQ(h264OutVideoGetParSets(nullptr, &session.settings, buffer.data(), &size), 0);
    buffer.resize(static_cast<size_t>(size));
    EXPECT_EQ(buffer, std::vector<uint8_t>(stream.begin() + static_cast<ptrdiff_t>(begin),
                                           stream.begin() + static_cast<ptrdiff_t>(end)))
        << "entropy mode " << entropy;
  }
}

}  // namespace

namespace {

TEST(SessionOutput, APrecodedAccessUnitPassesThroughThePublicInterface) {
  // The unit: the first access unit of another session (one test host at a time).
  std::vector<uint8_t> unit;
  {
    PublicSession other(96, 64, 1);
    ASSERT_TRUE(other.Start());
    ASSERT_EQ(other.Put(7), 0);
    ASSERT_EQ(h264OutVideoDone(other.handle, 0), 0);
    const std::vector<SideRecord> stamps = other.output.SideRecordsWithId(TV_SIDE_TIME_STAMPS);
    ASSERT_FALSE(stamps.empty());
    unit = other.output.bytes();
    unit.resize(static_cast<size_t>(As<TimeStampInfo>(stamps[0]).bytes));
  }

  // With scene detection and B pictures, so that raw frames wait in the analysis window and in a B run
  // when the unit arrives: they go out first.
  PublicSession session(96, 64, 8);
  session.settings.write_seq_end_code = 0;
  session.settings.vcsd_mode = 1;
  session.settings.reordering_delay = 2;
  session.settings.b_slice_reference = 0;
  session.settings.b_slice_pyramid = 0;
  session.settings.leading_b_frames = 0;
  session.settings.adaptive_b_frames = 0;
  ASSERT_TRUE(session.Start());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(session.Put(i), 0);
  CompressedInput input{0, static_cast<uint32_t>(unit.size()), unit.data()};
  AuxInfoBlock block{TV_AUX_KIND_PRECODED_UNIT, 0, &input, nullptr};
  InputFrame frame{};
  void* pointers[] = {&block};
  ASSERT_EQ(h264OutVideoPutFrameV(session.handle, &frame, TV_FRAME_OPT_AUX_INFO, pointers), 0);
  for (int i = 4; i < 7; ++i) ASSERT_EQ(session.Put(i), 0);
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  const std::vector<uint8_t> stream = session.output.bytes();
  EXPECT_NE(std::search(stream.begin(), stream.end(), unit.begin(), unit.end()), stream.end());
  EXPECT_EQ(session.output.SideRecordsWithId(TV_SIDE_PICTURE_INFO).size(), 8u);
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), 8u);
  // In display order: the four raw frames, the unit's picture, the three raw frames after it.
  const tvh::test::DecodedStream alone = tvh::test::DecodeAnnexB(unit);
  ASSERT_TRUE(alone.ok) << alone.error;
  EXPECT_EQ(tvh::test::ComparePictures(decoded.pictures[4], alone.pictures.at(0)), "");
  const ClipPsnr near = MeasureClip(
      {decoded.pictures[0], decoded.pictures[1], decoded.pictures[2], decoded.pictures[3]}, session.clip);
  EXPECT_GT(near.y, 30.0);
}

}  // namespace

namespace {

// With a buffer model the random-access pictures carry a buffering period; the 56-byte block reports its
// delays as the stream's message has them.
TEST(SessionOutput, TheBufferingBlockReportsTheBufferingPeriodOfItsUnit) {
  PublicSession session(96, 64, 4);
  session.settings.bit_rate_mode = TV_RATE_CBR;
  session.settings.bit_rate = 400000;
  session.settings.max_bit_rate = 400000;
  session.settings.hrd_maintain = 1;
  ASSERT_TRUE(session.Start());
  constexpr int kFrames = 6;
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(session.Put(i), 0);
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  const std::vector<SideRecord> blocks = session.output.SideRecordsWithId(TV_SIDE_PICTURE_BLOCK_56);
  ASSERT_EQ(blocks.size(), 2u);  // the IDR pictures 0 and 4
  const std::string log = TraceHeaders(session.output.bytes());
  for (const SideRecord& block : blocks) {
    ASSERT_EQ(block.data.size(), 56u);
    uint32_t words[3];
    std::memcpy(words, block.data.data(), sizeof(words));
    EXPECT_EQ(words[0], 0u);  // seq_parameter_set_id
    EXPECT_GT(words[1], 0u);  // initial_cpb_removal_delay
    if (!log.empty()) {
      EXPECT_GE(TracedCount(log, "initial_cpb_removal_delay[0]", std::to_string(words[1])), 1) << words[1];
    }
  }
}

// cpb_removal_delay places the buffering period before the stream's first picture: the first removal
// still waits for the start fullness alone.
TEST(SessionOutput, ARemovalDelayBeforeTheStreamKeepsTheFirstInitialDelay) {
  auto firstInitialDelay = [](int32_t removalDelay) {
    PublicSession session(96, 64, 2);
    session.settings.bit_rate_mode = TV_RATE_CBR;
    session.settings.bit_rate = 400000;
    session.settings.max_bit_rate = 400000;
    session.settings.hrd_maintain = 1;
    session.settings.cpb_removal_delay = removalDelay;
    EXPECT_TRUE(session.Start());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(session.Put(i), 0);
    EXPECT_EQ(h264OutVideoDone(session.handle, 0), 0);
    const std::vector<SideRecord> blocks = session.output.SideRecordsWithId(TV_SIDE_PICTURE_BLOCK_56);
    uint32_t words[2] = {};
    if (!blocks.empty() && blocks.front().data.size() >= sizeof(words))
      std::memcpy(words, blocks.front().data.data(), sizeof(words));
    return words[1];
  };
  const uint32_t plain = firstInitialDelay(0);
  EXPECT_GT(plain, 0u);
  EXPECT_EQ(firstInitialDelay(20), plain);
}

// At constant QP no picture is planned from the size of one still in flight: the loop puts the oldest
// out as soon as it is coded, without waiting for the next frame, so a host that pauses after each
// frame receives its first byte after as many frames as the look-ahead and the pictures in flight take:
// none has come before the last of them, and it comes with no frame after that one.
TEST(SessionOutput, AtConstantQpTheFirstByteComesAfterTheFramesInFlight) {
  struct Row {
    uint32_t preset;
    int32_t parallel;
    int framesBeforeOutput;
  };
  for (const Row& row : {Row{TV_PRESET_HIGH, 4, 8}, Row{TV_PRESET_BASELINE, 2, 4}}) {
    SCOPED_TRACE(testing::Message() << "preset " << row.preset << ", " << row.parallel
                                    << " pictures in flight");
    tvh::test::TestHost host;
    MemoryOutputStream output;
    EncoderSettings s{};
    ASSERT_NE(h264OutVideoDefaultSettings(row.preset, 176, 144, TV_PICTURE_PROGRESSIVE, host.getRc(), &s,
                                          nullptr, 25.0),
              TV_RESULT_ERROR);
    s.bit_rate_mode = TV_RATE_CONST_QP;
    s.detach_thread = 1;
    s.num_threads = 4;
    s.num_parallel_pics = row.parallel;
    ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST), TV_RESULT_ERROR);
    ASSERT_EQ(s.num_parallel_pics, row.parallel);
    EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
    tvh::test::ClipSpec clip;
    clip.width = 176;
    clip.height = 144;
    for (int put = 0; put < row.framesBeforeOutput; ++put) {
      EXPECT_EQ(output.requests(), 0) << "before frame " << put;
      std::vector<uint8_t> bytes = tvh::test::PackPlanar(tvh::test::GenerateFrame(clip, put));
      ASSERT_EQ(h264OutVideoPutFrame(handle, bytes.data(), 176, 176, 144, TV_FOURCC_I420, 0, nullptr), 0);
    }
    EXPECT_TRUE(output.AwaitFirstRequest(std::chrono::seconds(60)));
    EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
    h264OutVideoFree(handle);
  }
}

}  // namespace
