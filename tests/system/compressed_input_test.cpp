// Compressed H.264 input in a session: passed through (mode 1), beside the raw pictures it carries user
// data onto (mode 2) or coded again (mode 3), between raw pictures, through the public functions alone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compressed_case_runner.h"
#include "public_session.h"
#include "recoded_pictures.h"
#include "stream_trace.h"
#include "support/decoder.h"
#include "support/host.h"
#include "time_stamp_check.h"

namespace tvh::test {
namespace {

std::vector<uint8_t> ReadData(const std::string& name) {
  return ReadFile(std::string(TV_TEST_DATA) + "/" + name);
}

// One session of the shape's size at constant QP, fed frame by frame.
class Session {
 public:
  explicit Session(TestHost& host, const SessionShape& shape) : shape_(shape) {
    settings_ = SettingsFor(shape, host.getRc());
    handle_ = h264OutVideoNew(host.getRc(), &settings_);
    if (handle_ != nullptr) init_ = h264OutVideoInit(handle_, output_.stream(), 0, nullptr);
    clip_.width = shape.width;
    clip_.height = shape.height;
    clip_.frames = 1000;
    clip_.seed = 3;
  }
  ~Session() {
    if (handle_ != nullptr) h264OutVideoFree(handle_);
  }
  bool ready() const { return handle_ != nullptr && init_ == TV_RESULT_OK; }

  // A raw frame, in mode 2 with `compressed` beside it.
  int32_t PutRaw(const std::vector<uint8_t>* compressed = nullptr) {
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip_, rawIndex_++));
    InputFrame frame{};
    frame.width = static_cast<uint32_t>(shape_.width);
    frame.height = static_cast<uint32_t>(shape_.height);
    frame.fourcc = TV_FOURCC_I420;
    frame.plane0 = bytes.data();
    frame.lineSize0 = static_cast<uint32_t>(shape_.width);
    if (compressed == nullptr) return h264OutVideoPutFrameV(handle_, &frame, 0, nullptr);
    CompressedInput input{0, static_cast<uint32_t>(compressed->size()),
                          const_cast<uint8_t*>(compressed->data())};
    AuxInfoBlock block{(2u << 16) | TV_AUX_KIND_COMPRESSED_INPUT, 0, &input, nullptr};
    void* pointers[1] = {&block};
    return h264OutVideoPutFrameV(handle_, &frame, TV_FRAME_OPT_AUX_INFO, pointers);
  }

  // The stream in calls of `chunk` bytes (0: one call); the first result that is not 0.
  int32_t PutCompressed(const std::vector<uint8_t>& stream, uint32_t mode, size_t chunk = 0) {
    if (chunk == 0) chunk = stream.size();
    for (size_t at = 0; at < stream.size(); at += chunk) {
      CompressedInput input{};
      input.userValue = static_cast<uint32_t>(at);
      input.length = static_cast<uint32_t>(std::min(chunk, stream.size() - at));
      input.data = const_cast<uint8_t*>(stream.data() + at);
      AuxInfoBlock block{};
      block.kindAndMode = (mode << 16) | TV_AUX_KIND_COMPRESSED_INPUT;
      block.payload = &input;
      InputFrame frame{};
      void* pointers[1] = {&block};
      const int32_t result = h264OutVideoPutFrameV(handle_, &frame, TV_FRAME_OPT_AUX_INFO, pointers);
      if (result != TV_RESULT_OK) return result;
    }
    return TV_RESULT_OK;
  }

  int32_t Done() { return h264OutVideoDone(handle_, 0); }
  MemoryOutputStream& output() { return output_; }

 private:
  SessionShape shape_;
  EncoderSettings settings_{};
  EncoderHandle* handle_ = nullptr;
  int32_t init_ = -1;
  MemoryOutputStream output_;
  ClipSpec clip_;
  int rawIndex_ = 0;
};

std::vector<TimeStampInfo> Stamps(const MemoryOutputStream& output) {
  std::vector<TimeStampInfo> stamps;
  for (const auto& record : output.SideRecordsWithId(TV_SIDE_TIME_STAMPS)) {
    stamps.push_back(record.As<TimeStampInfo>());
  }
  return stamps;
}

SessionShape Shape176() {
  SessionShape shape;
  shape.width = 176;
  shape.height = 128;
  shape.idrInterval = 8;
  shape.reorderingDelay = 1;
  return shape;
}

TEST(CompressedInput, PassThroughDecodesToTheInputsPicturesHoweverTheBytesAreCut) {
  if (!DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  for (const char* name : {"baseline.264", "high-pyramid-weighted.264", "high-mbaff.264"}) {
    const std::vector<uint8_t> stream = ReadData(name);
    const DecodedStream expected = DecodeAnnexB(stream);
    ASSERT_TRUE(expected.ok) << name << ": " << expected.error;
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{5}, size_t{97}, size_t{4096}}) {
      TestHost host;
      Session session(host, Shape176());
      ASSERT_TRUE(session.ready());
      ASSERT_EQ(session.PutCompressed(stream, 1, chunk), TV_RESULT_OK) << name << " chunk " << chunk;
      ASSERT_EQ(session.Done(), TV_RESULT_OK);
      const DecodedStream got = DecodeAnnexB(session.output().bytes());
      ASSERT_TRUE(got.ok) << name << " chunk " << chunk << ": " << got.error;
      ASSERT_EQ(got.pictures.size(), expected.pictures.size()) << name << " chunk " << chunk;
      for (size_t i = 0; i < got.pictures.size(); ++i) {
        for (int plane = 0; plane < 3; ++plane) {
          ASSERT_EQ(got.pictures[i].planes[plane].bytes, expected.pictures[i].planes[plane].bytes)
              << name << " chunk " << chunk << " picture " << i << " plane " << plane;
        }
      }
      EXPECT_EQ(Stamps(session.output()).size(), expected.framePictures + expected.fieldPictures / 2u)
          << name << " chunk " << chunk;
    }
  }
}

TEST(CompressedInput, RawPassThroughReencodingAndRawAgainKeepTheFrameCountAndARisingDts) {
  const std::vector<uint8_t> stream = ReadData("baseline.264");  // 16 frames
  TestHost host;
  Session session(host, Shape176());
  ASSERT_TRUE(session.ready());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(session.PutRaw(), TV_RESULT_OK);
  ASSERT_EQ(session.PutCompressed(stream, 1, 1000), TV_RESULT_OK);
  ASSERT_EQ(session.PutCompressed(stream, 3, 1000), TV_RESULT_OK);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(session.PutRaw(), TV_RESULT_OK);
  ASSERT_EQ(session.Done(), TV_RESULT_OK);
  const int frames = 5 + 16 + 16 + 4;

  std::vector<TimeStampInfo> pictures;
  for (const TimeStampInfo& stamp : Stamps(session.output())) {
    if (stamp.bytes > 0 && stamp.codingType != 0) pictures.push_back(stamp);
  }
  ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
  for (size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_GT(pictures[i].dts, pictures[i - 1].dts) << "unit " << i;
  }
  // Each picture's statistics count the frames coded up to it, over every kind of input.
  const auto statistics = session.output().SideRecordsWithId(TV_SIDE_STATISTICS);
  ASSERT_EQ(statistics.size(), static_cast<size_t>(frames));
  for (size_t i = 0; i < statistics.size(); ++i) {
    const auto info = statistics[i].As<EncoderStatisticsInfo>();
    EXPECT_EQ(info.framesCoded, static_cast<uint32_t>(i + 1)) << "picture " << i;
  }
  if (DecoderAvailable()) {
    const DecodedStream decoded = DecodeAnnexB(session.output().bytes());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pictures.size(), static_cast<size_t>(frames));
  }
}

// A stream from the library itself at constant QP: High settings of the size and structure, then `adjust`.
std::vector<uint8_t> OwnStream(TestHost& host, int width, int height, int32_t structure, int frames,
                               const std::function<void(EncoderSettings&)>& adjust) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  h264OutVideoDefaultSettings(TV_PRESET_HIGH, width, height, structure, nullptr, &s, nullptr, 25.0);
  s.bit_rate_mode = TV_RATE_CONST_QP;
  s.quant_pI = 26;
  s.quant_pP = 28;
  s.quant_pB = 30;
  s.interlace_mode = structure;
  adjust(s);
  if (h264OutVideoChkSettings(nullptr, &s, 0) != 0) return {};
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  if (handle == nullptr) return {};
  MemoryOutputStream output;
  std::vector<uint8_t> result;
  if (h264OutVideoInit(handle, output.stream(), 0, nullptr) == 0) {
    ClipSpec clip;
    clip.width = width;
    clip.height = height;
    clip.frames = frames;
    bool ok = true;
    for (int i = 0; i < frames && ok; ++i) {
      std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
      InputFrame frame{};
      frame.width = static_cast<uint32_t>(width);
      frame.height = static_cast<uint32_t>(height);
      frame.fourcc = TV_FOURCC_I420;
      frame.plane0 = bytes.data();
      frame.lineSize0 = static_cast<uint32_t>(width);
      ok = h264OutVideoPutFrameV(handle, &frame, 0, nullptr) == TV_RESULT_OK;
    }
    if (h264OutVideoDone(handle, 0) == 0 && ok) result = output.bytes();
  }
  h264OutVideoFree(handle);
  return result;
}

// A stream of field pairs from the library itself (416x288, constant QP, B pictures).
std::vector<uint8_t> FieldStream(TestHost& host, int frames) {
  return OwnStream(host, 416, 288, TV_PICTURE_INTERLACED, frames, [](EncoderSettings& s) {
    s.idr_interval = 6;
    s.reordering_delay = 2;
  });
}

// Field pairs passed through or coded again go out as one unit per frame, both fields in it. (Beside raw
// pictures, mode 2, the session codes its own pictures in its own structure.)
TEST(CompressedInput, FieldPairsGoOutAsOneUnitPerFrame) {
  if (!DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  TestHost host;
  const std::vector<uint8_t> stream = FieldStream(host, 6);
  ASSERT_FALSE(stream.empty());
  const DecodedStream input = DecodeAnnexB(stream);
  ASSERT_TRUE(input.ok) << input.error;
  ASSERT_EQ(input.fieldPictures, 12);
  for (const uint32_t mode : {1u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    SessionShape shape;
    shape.width = 416;
    shape.height = 288;
    Session session(host, shape);
    ASSERT_TRUE(session.ready());
    ASSERT_EQ(session.PutCompressed(stream, mode, 777), TV_RESULT_OK);
    ASSERT_EQ(session.Done(), TV_RESULT_OK);
    const DecodedStream decoded = DecodeAnnexB(session.output().bytes());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pictures.size(), 6u);
    EXPECT_EQ(decoded.fieldPictures, 12);
    std::vector<TimeStampInfo> units;
    for (const TimeStampInfo& stamp : Stamps(session.output())) {
      if (stamp.codingType != 0) units.push_back(stamp);
    }
    ASSERT_EQ(units.size(), 6u);
    for (size_t i = 1; i < units.size(); ++i) EXPECT_GT(units[i].dts, units[i - 1].dts) << "unit " << i;
  }
}

// The sequence record's average rate counts the fields delivered: one for each field picture a field
// session codes, two for each field pair passed through or coded again, which goes out as one unit. A
// record comes with the session's first raw picture, with the first unit of compressed input and with the
// raw pictures after it.
TEST(CompressedInput, TheSequenceRecordsAverageRateCountsTheFieldsDelivered) {
  TestHost host;
  const std::vector<uint8_t> stream = FieldStream(host, 6);
  ASSERT_FALSE(stream.empty());
  SessionShape shape;
  shape.width = 416;
  shape.height = 288;
  shape.structure = TV_PICTURE_INTERLACED;
  Session session(host, shape);
  ASSERT_TRUE(session.ready());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(session.PutRaw(), TV_RESULT_OK);
  ASSERT_EQ(session.PutCompressed(stream, 1, 777), TV_RESULT_OK);
  ASSERT_EQ(session.PutCompressed(stream, 3, 777), TV_RESULT_OK);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(session.PutRaw(), TV_RESULT_OK);
  ASSERT_EQ(session.Done(), TV_RESULT_OK);
  const auto records = session.output().SideRecordsWithId(TV_SIDE_SEQUENCE_INFO);
  const uint64_t fieldsBefore[] = {0, 8, 32};
  ASSERT_EQ(records.size(), std::size(fieldsBefore));
  for (size_t i = 1; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const double seconds = static_cast<double>(fieldsBefore[i]) / 2.0 / 25.0;
    const double rate = static_cast<double>(records[i].streamPosition) * 8.0 / seconds;
    EXPECT_NEAR(records[i].As<SequenceInfo>().bitRate, rate, 1.0);
  }
}

// The time stamps of pictures coded again keep their order in a session whose own settings have no B
// pictures: none is presented before it is decoded, decoding times rise, and the pictures are shown one
// frame apart. Leading B pictures in a pyramid (the first of them in decoding order is not the first
// shown), a pyramid deeper than the session's reordering, and IDR pictures with more leading pictures
// than the group before them.
TEST(CompressedInput, PicturesCodedAgainKeepTheirTimeStampsInOrder) {
  if (!DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  struct Case {
    const char* name;
    int frames;
    int reorderingDelay;
    int pyramid;
    int leading;
    int idrInterval;  // 0: one IDR picture
  };
  const Case cases[] = {
      {"leading pyramid", 8, 4, 1, 1, 0},
      {"deep pyramid", 8, 5, 1, 0, 0},
      {"groups of leading pictures", 12, 4, 0, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    const std::vector<uint8_t> stream =
        OwnStream(host, 176, 128, TV_PICTURE_PROGRESSIVE, c.frames, [&c](EncoderSettings& s) {
          s.reordering_delay = c.reorderingDelay;
          s.b_slice_pyramid = s.b_slice_reference = c.pyramid;
          s.leading_b_frames = c.leading;
          if (c.idrInterval > 0) s.idr_interval = c.idrInterval;
        });
    ASSERT_FALSE(stream.empty());
    Session session(host, Shape176());
    ASSERT_TRUE(session.ready());
    ASSERT_EQ(session.PutCompressed(stream, 3, 1000), TV_RESULT_OK);
    ASSERT_EQ(session.Done(), TV_RESULT_OK);
    std::vector<TimeStampInfo> units;
    for (const TimeStampInfo& stamp : Stamps(session.output())) {
      if (stamp.codingType != TV_CODING_TYPE_NONE) units.push_back(stamp);
    }
    ASSERT_EQ(units.size(), static_cast<size_t>(c.frames));
    EXPECT_EQ(TimeStampOrderFault(units, 1), "");
    EXPECT_EQ(PresentationGap(units, 27000000 / 25), "");
  }
}

// The structure of a stream of the library's own and of the session that takes it as compressed input.
struct StampCase {
  const char* name;
  int32_t structure;  // of the input
  int frames;
  int reorderingDelay, pyramid, leading, idrInterval;  // of the input; idrInterval 0: one IDR picture
  // The session's own settings over those read from the input's headers (reorderingDelay 0: as read).
  int sessionReorderingDelay = 0, sessionLeading = 0, normalizeDts = 0, timestampOffset = 0;
  bool flushInside = false;     // the host flushes between two pieces of the input
  int rawAround = 0;            // raw frames before and after the input
  bool againAfterRaw = false;   // the input, the raw frames, the input again
  int32_t vuiPresentation = 0;  // of the input (0: the preset's)
};

// The time-stamp records of the pictures of a session set up from the input's headers, as a host would,
// that puts the stream in pieces of 700 bytes in `mode`; the output stream goes to `coded` where given.
std::vector<TimeStampInfo> StampsOfCompressedInput(TestHost& host, const StampCase& c,
                                                   const std::vector<uint8_t>& stream, uint32_t mode,
                                                   std::vector<uint8_t>* coded = nullptr) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  h264OutVideoDefaultSettings(TV_PRESET_HIGH, 176, 128, TV_PICTURE_DEFAULT, nullptr, &s, nullptr, 25.0);
  EXPECT_EQ(
      h264OutVideoConfigureFromHeaders(host.getRc(), stream.data(), static_cast<uint32_t>(stream.size()), &s),
      TV_RESULT_OK);
  s.interlace_mode = TV_PICTURE_PROGRESSIVE;
  if (c.sessionReorderingDelay > 0) {
    s.reordering_delay = c.sessionReorderingDelay;
    s.b_slice_pyramid = s.b_slice_reference = 0;
    s.leading_b_frames = c.sessionLeading;
  }
  s.normalize_dts = c.normalizeDts;
  s.timestamp_offset = c.timestampOffset;
  std::vector<TimeStampInfo> units;
  if (h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST) == 1) return units;
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  MemoryOutputStream output;
  if (handle == nullptr || h264OutVideoInit(handle, output.stream(), 0, nullptr) != TV_RESULT_OK) {
    if (handle != nullptr) h264OutVideoFree(handle);
    return units;
  }
  ClipSpec clip;
  clip.width = 176;
  clip.height = 128;
  clip.frames = 2 * c.rawAround;
  int raw = 0;
  const auto putRaw = [&] {
    for (int i = 0; i < c.rawAround; ++i) {
      std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, raw++));
      InputFrame frame{};
      frame.width = 176;
      frame.height = 128;
      frame.fourcc = TV_FOURCC_I420;
      frame.plane0 = bytes.data();
      frame.lineSize0 = 176;
      EXPECT_EQ(h264OutVideoPutFrameV(handle, &frame, 0, nullptr), TV_RESULT_OK);
    }
  };
  const auto putInput = [&] {
    constexpr size_t kPiece = 700;
    const size_t pieces = (stream.size() + kPiece - 1) / kPiece;
    for (size_t k = 0; k < pieces; ++k) {
      CompressedInput input{};
      input.length = static_cast<uint32_t>(std::min(kPiece, stream.size() - k * kPiece));
      input.data = const_cast<uint8_t*>(stream.data() + k * kPiece);
      AuxInfoBlock block{(mode << 16) | TV_AUX_KIND_COMPRESSED_INPUT, 0, &input, nullptr};
      void* pointers[1] = {&block};
      InputFrame frame{};
      EXPECT_EQ(h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_AUX_INFO, pointers), TV_RESULT_OK);
      if (c.flushInside && k == pieces / 2) {
        EXPECT_EQ(h264OutVideoFlush(handle, 0), TV_RESULT_OK);
      }
    }
  };
  if (!c.againAfterRaw) putRaw();
  putInput();
  putRaw();
  if (c.againAfterRaw) putInput();
  EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
  h264OutVideoFree(handle);
  if (coded != nullptr) *coded = output.bytes();
  for (const TimeStampInfo& stamp : Stamps(output)) {
    if (stamp.codingType != TV_CODING_TYPE_NONE) units.push_back(stamp);
  }
  return units;
}

// Passed through and coded again, the time stamps keep the host guide's rule over every structure that
// the library writes and over sessions that reorder otherwise than their input: no PTS before its DTS,
// DTS rising, the pictures shown one frame apart, and the first picture shown at PTS 0 plus the offset
// (with normalize_dts, the first DTS). The first leading picture of a pyramid in decoding order is not the
// first shown; a later group may lead with other pictures than the first; raw frames before and after
// go on with the same times.
TEST(CompressedInput, TimeStampsKeepTheirOrderOverStructuresAndSessions) {
  const StampCase cases[] = {
      {"pyramid with leading B pictures", TV_PICTURE_PROGRESSIVE, 12, 4, 1, 1, 0},
      {"leading B pictures, groups of 5", TV_PICTURE_PROGRESSIVE, 12, 3, 0, 1, 5},
      {"fields, pyramid with leading B pictures", TV_PICTURE_INTERLACED, 8, 4, 1, 1, 0},
      {"MBAFF pyramid with leading B pictures, groups of 6", TV_PICTURE_MBAFF, 12, 4, 1, 1, 6},
      {"a session without B pictures", TV_PICTURE_PROGRESSIVE, 12, 5, 1, 1, 7, 1},
      {"a session with leading B pictures of its own", TV_PICTURE_PROGRESSIVE, 12, 4, 1, 1, 0, 3, 1},
      {"normalize_dts in a session without B pictures", TV_PICTURE_PROGRESSIVE, 12, 4, 1, 1, 0, 1, 0, 1},
      {"timestamp_offset", TV_PICTURE_PROGRESSIVE, 12, 4, 1, 1, 0, 0, 0, 0, 10},
      {"a flush inside the input", TV_PICTURE_PROGRESSIVE, 12, 4, 1, 1, 6, 0, 0, 0, 0, true},
      {"raw frames before and after", TV_PICTURE_PROGRESSIVE, 12, 4, 1, 1, 6, 0, 0, 0, 0, false, 4},
      {"raw frames around, leading B pictures in both", TV_PICTURE_PROGRESSIVE, 12, 3, 0, 1, 5, 3, 1, 0, 0,
       false, 4},
      // The input after the raw frames reorders deeper than the session: it is shown later by the
      // difference, as its decoding times may not go back behind the raw frames'.
      {"the input, raw frames, the input again", TV_PICTURE_PROGRESSIVE, 12, 4, 1, 1, 0, 1, 0, 0, 0, false, 3,
       true},
      // Without bitstream_restriction_flag (vui_presentation without 0x400) the input may reorder as deep as
      // its DPB holds (E.2.1), not only as deep as the session.
      {"no max_num_reorder_frames, a session without B pictures", TV_PICTURE_PROGRESSIVE, 6, 3, 0, 0, 0, 1, 0,
       0, 0, false, 0, false, 735},
  };
  TestHost host;
  for (const StampCase& c : cases) {
    // Fields and MBAFF at a size of whole field macroblock pairs.
    const bool progressive = c.structure == TV_PICTURE_PROGRESSIVE;
    const std::vector<uint8_t> stream = OwnStream(host, progressive ? 176 : 416, progressive ? 128 : 288,
                                                  c.structure, c.frames, [&c](EncoderSettings& s) {
                                                    s.reordering_delay = c.reorderingDelay;
                                                    s.b_slice_pyramid = s.b_slice_reference = c.pyramid;
                                                    s.leading_b_frames = c.leading;
                                                    if (c.idrInterval > 0) s.idr_interval = c.idrInterval;
                                                    if (c.vuiPresentation > 0)
                                                      s.vui_presentation = c.vuiPresentation;
                                                  });
    ASSERT_FALSE(stream.empty()) << c.name;
    for (uint32_t mode : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      const std::vector<TimeStampInfo> units = StampsOfCompressedInput(host, c, stream, mode);
      const int copies = c.againAfterRaw ? 2 : 1;
      ASSERT_EQ(units.size(), static_cast<size_t>(copies * c.frames + (3 - copies) * c.rawAround));
      EXPECT_EQ(TimeStampOrderFault(units, 1), "");
      if (!c.againAfterRaw) {
        EXPECT_EQ(PresentationGap(units, 27000000 / 25), "");
      }
      const int64_t origin = int64_t{c.timestampOffset} * (27000000 / 25);
      int64_t firstShown = units[0].pts;
      for (const TimeStampInfo& unit : units) firstShown = std::min(firstShown, unit.pts);
      EXPECT_EQ(c.normalizeDts != 0 ? units[0].dts : firstShown, origin);
    }
  }
}

// The time-stamp offset moves both times of every unit by its frames, passed through and coded again, and
// leaves the picture timing of the stream coded again as it is: no output delay counts the offset.
TEST(CompressedInput, TheTimeStampOffsetMovesTheTimesAndNotThePictureTiming) {
  const StampCase base{"pyramid with leading B pictures", TV_PICTURE_PROGRESSIVE, 12, 4, 1, 1, 0};
  StampCase moved = base;
  moved.timestampOffset = 10;
  TestHost host;
  const std::vector<uint8_t> stream =
      OwnStream(host, 176, 128, base.structure, base.frames, [](EncoderSettings& s) {
        s.reordering_delay = 4;
        s.b_slice_pyramid = s.b_slice_reference = s.leading_b_frames = 1;
        // A buffer model, so that the stream coded again carries picture timing.
        s.bit_rate_mode = TV_RATE_VBR;
        s.bit_rate = s.max_bit_rate = 800000;
      });
  ASSERT_FALSE(stream.empty());
  for (uint32_t mode : {1u, 3u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    std::vector<uint8_t> withOffset, without;
    const std::vector<TimeStampInfo> movedUnits =
        StampsOfCompressedInput(host, moved, stream, mode, &withOffset);
    const std::vector<TimeStampInfo> baseUnits = StampsOfCompressedInput(host, base, stream, mode, &without);
    EXPECT_EQ(TimeStampShiftFault(movedUnits, baseUnits, 2 * moved.timestampOffset, 27000000 / 25), "");
    // Passed through, the units keep their bytes.
    if (mode == 1) continue;
    const std::vector<CodedPicture> a = ReadCodedPictures(TraceHeaders(withOffset));
    const std::vector<CodedPicture> b = ReadCodedPictures(TraceHeaders(without));
    ASSERT_EQ(a.size(), static_cast<size_t>(base.frames));
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_GE(b[i].dpbOutputDelay, 0) << "unit " << i;
      EXPECT_EQ(a[i].cpbRemovalDelay, b[i].cpbRemovalDelay) << "unit " << i;
      EXPECT_EQ(a[i].dpbOutputDelay, b[i].dpbOutputDelay) << "unit " << i;
    }
  }
}

// Damaged input in either mode fails its frames or codes what it can, and the session still ends cleanly.
TEST(CompressedInput, TruncatedAndMutatedStreamsEndTheSessionCleanly) {
  const std::vector<uint8_t> stream = ReadData("main-cavlc-temporal-direct.264");
  std::mt19937 random(14);
  for (int round = 0; round < 12; ++round) {
    std::vector<uint8_t> damaged = stream;
    if (round % 3 == 0) {
      damaged.resize(random() % stream.size());
    } else {
      for (int k = 0; k < 1 + round; ++k)
        damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    }
    for (uint32_t mode : {1u, 3u}) {
      TestHost host;
      Session session(host, Shape176());
      ASSERT_TRUE(session.ready());
      const int32_t put = session.PutCompressed(damaged, mode, 1500);
      EXPECT_TRUE(put == TV_RESULT_OK || put == TV_RESULT_ERROR) << put;
      session.Done();
    }
  }
}

// The units of an Annex B stream, each with its start code.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;
    std::vector<uint8_t> unit = {0, 0, 0, 1};
    unit.insert(unit.end(), s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    units.push_back(unit);
  }
  return units;
}

// The raw pictures beside compressed input (mode 2) are coded, and their time stamps keep the host guide's
// order, as the session's own.
TEST(CompressedInput, ModeTwoCodesTheRawPicturesBesideTheirCompressedInput) {
  // Each frame: the raw picture, and an access unit of the stream with an unregistered user data SEI (the
  // engine hands the user data to the frame; the encoder object's own test checks it byte for byte).
  const auto units = Units(ReadData("baseline.264"));
  std::vector<std::vector<uint8_t>> frames(1);
  std::vector<std::string> captions;
  for (const auto& unit : units) {
    const int type = unit[4] & 0x1F;
    if (type == 1 || type == 5) {
      const std::string caption = "caption number " + std::to_string(captions.size());
      std::vector<uint8_t> sei = {0, 0, 0, 1, 0x06, 0x05, static_cast<uint8_t>(16 + caption.size())};
      for (int i = 0; i < 16; ++i) sei.push_back(static_cast<uint8_t>(0x40 + i));
      sei.insert(sei.end(), caption.begin(), caption.end());
      sei.push_back(0x80);
      frames.back().insert(frames.back().end(), sei.begin(), sei.end());
      captions.push_back(caption);
    }
    frames.back().insert(frames.back().end(), unit.begin(), unit.end());
    if (type == 1 || type == 5) frames.emplace_back();
  }
  frames.pop_back();
  ASSERT_EQ(frames.size(), 16u);
  TestHost host;
  Session session(host, Shape176());
  ASSERT_TRUE(session.ready());
  for (const auto& frame : frames) ASSERT_EQ(session.PutRaw(&frame), TV_RESULT_OK);
  ASSERT_EQ(session.Done(), TV_RESULT_OK);
  const std::vector<uint8_t> out = session.output().bytes();
  std::vector<TimeStampInfo> pictures;
  for (const TimeStampInfo& stamp : Stamps(session.output())) {
    if (stamp.codingType != TV_CODING_TYPE_NONE) pictures.push_back(stamp);
  }
  EXPECT_EQ(pictures.size(), frames.size());
  EXPECT_EQ(TimeStampOrderFault(pictures, 1), "");
  EXPECT_EQ(PresentationGap(pictures, 27000000 / 25), "");
  if (DecoderAvailable()) {
    const DecodedStream decoded = DecodeAnnexB(out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pictures.size(), frames.size());
  }
}

// The library's own 4:2:2 MBAFF stream under constrained intra prediction with intra refresh (704x288, three
// frames), coded again as tvenc codes it: the record from its headers, mode 3, by either entropy coder. Its
// field Intra 4x4 macroblocks lie beside frame pairs of an intra and an inter macroblock, whose rows of the
// left column Table 6-4 takes from both macroblocks of the pair, so that a block of the lower half predicts
// its mode from the inter one: DC by rule (8.3.1.1). The output decodes (FFmpeg, one thread) to the pictures
// that the session reconstructed, every plane, but for FFmpeg's reading of 4:2:2 chroma DC beside such pairs
// (decoder_deviations.h), told apart as the compressed sweep tells it.
TEST(CompressedInput, MbaffConstrainedIntraCodedAgainDecodesToTheReconstruction) {
  if (!DecoderAvailable()) GTEST_SKIP() << "no independent decoder";
  const std::vector<uint8_t> stream = ReadData("high422-mbaff-constrained-intra.264");
  const DecodedStream input = DecodeAnnexB(stream);
  ASSERT_TRUE(input.ok) << input.error;
  for (const int32_t entropy : {TV_ENTROPY_CABAC, TV_ENTROPY_CAVLC}) {
    SCOPED_TRACE(entropy == TV_ENTROPY_CABAC ? "to CABAC" : "to CAVLC");
    TestHost host;
    EncoderSettings s;
    std::memset(&s, 0, sizeof(s));
    h264OutVideoDefaultSettings(TV_PRESET_HIGH, -1, -1, TV_PICTURE_DEFAULT, host.getRc(), &s, nullptr, 0);
    ASSERT_EQ(h264OutVideoConfigureFromHeaders(host.getRc(), stream.data(),
                                               static_cast<uint32_t>(stream.size()), &s),
              TV_RESULT_OK);
    const EncoderSettings record = s;
    s.interlace_mode = TV_PICTURE_PROGRESSIVE;  // as tvenc sets it: the pictures keep the input's structure
    s.entropy_coding_mode = entropy;
    ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST), TV_RESULT_ERROR);
    const RecodedPictures recoded;
    MemoryOutputStream session;
    EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(h264OutVideoInit(handle, session.stream(), 0, nullptr), TV_RESULT_OK);
    const int32_t put = compressed_runner_detail::PutPiece(handle, 3, stream.data(), stream.size(), 0);
    const int32_t done = h264OutVideoDone(handle, 0);
    h264OutVideoFree(handle);
    ASSERT_EQ(put, TV_RESULT_OK);
    ASSERT_EQ(done, TV_RESULT_OK);
    std::vector<uint8_t> output = session.bytes();
    size_t prefix = 0;
    ASSERT_TRUE(case_runner_detail::PutHostParameterSets(s, output, &prefix));
    const DecodedStream decoded = DecodeAnnexB(output);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    module::Result parsed;
    if (module::Opened opened; opened.d != nullptr) parsed = module::FeedAll(opened.d, output);
    CompressedOutcome outcome;
    compressed_runner_detail::CheckRecodedPictures(outcome, output, decoded, parsed, recoded.InOutputOrder(),
                                                   record, 0);
    EXPECT_EQ(FaultLines(outcome), "");
  }
}

// A session of the rate `bitRate` whose whole input is `name` coded again, set up as a host would: the
// size and format from the input's headers, the rate checked against the input's level.
struct RecodedSession {
  int32_t targetBitRate = 0;  // the session's bit rate once checked
  std::vector<uint8_t> output;
  std::vector<std::string> information;
};

RecodedSession RecodeAtRate(const std::string& name, int32_t bitRate) {
  const std::vector<uint8_t> stream = ReadData(name);
  TestHost host;
  EncoderSettings settings;
  std::memset(&settings, 0, sizeof(settings));
  h264OutVideoDefaultSettings(TV_PRESET_HIGH, 176, 128, TV_PICTURE_DEFAULT, nullptr, &settings, nullptr,
                              25.0);
  h264OutVideoConfigureFromHeaders(host.getRc(), stream.data(), static_cast<uint32_t>(stream.size()),
                                   &settings);
  settings.interlace_mode = TV_PICTURE_PROGRESSIVE;
  settings.bit_rate_mode = TV_RATE_VBR;
  settings.bit_rate = bitRate;
  settings.max_bit_rate = std::max(settings.max_bit_rate, bitRate);
  RecodedSession run;
  if (h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST) == 1) return run;
  run.targetBitRate = settings.bit_rate;
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &settings);
  if (handle == nullptr) return run;
  MemoryOutputStream output;
  if (h264OutVideoInit(handle, output.stream(), 0, nullptr) == TV_RESULT_OK) {
    CompressedInput input{0, static_cast<uint32_t>(stream.size()), const_cast<uint8_t*>(stream.data())};
    AuxInfoBlock block{(3u << 16) | TV_AUX_KIND_COMPRESSED_INPUT, 0, &input, nullptr};
    void* pointers[1] = {&block};
    InputFrame frame{};
    if (h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_AUX_INFO, pointers) == TV_RESULT_OK &&
        h264OutVideoDone(handle, 0) == 0) {
      run.output = output.bytes();
    }
  }
  h264OutVideoFree(handle);
  run.information = host.Texts(MessageKind::kInformation);
  return run;
}

// I and P pictures are coded again at about their own QP, so the output keeps about the input's rate
// whatever the session asks; B pictures come down towards it. The summary states the target and the rate
// kept, and no peak rate or buffer that the output does not follow.
TEST(CompressedInput, TheSummaryOfARecodedSessionStatesTheRateTheOutputKeeps) {
  struct Case {
    const char* name;  // 16 frames at 25 Hz each
    int32_t bitRate;
  };
  for (const Case& c : {Case{"baseline.264", 100000}, Case{"baseline.264", 10000000},
                        Case{"high-pyramid-weighted.264", 200000}}) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.bitRate));
    const RecodedSession run = RecodeAtRate(c.name, c.bitRate);
    ASSERT_FALSE(run.output.empty());
    const double measured = static_cast<double>(run.output.size()) * 8.0 * 25.0 / 16.0 / 1e6;
    int lines = 0;
    for (const std::string& text : run.information) {
      EXPECT_EQ(text.find("VBR"), std::string::npos) << text;
      double target = 0, kept = 0;
      if (std::sscanf(text.c_str(), "  Bitrate:    re-coded input, target %lf Mbps, kept %lf Mbps", &target,
                      &kept) != 2) {
        continue;
      }
      ++lines;
      EXPECT_NEAR(target, run.targetBitRate / 1e6, 0.005);
      EXPECT_NEAR(kept, measured, 0.006);
    }
    EXPECT_EQ(lines, 1);
  }
}

}  // namespace
}  // namespace tvh::test
