// Compressed H.264 input in a session: passed through (mode 1) or coded again (mode 3) between raw
// pictures, through the public functions alone.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "public_session.h"
#include "support/decoder.h"
#include "support/host.h"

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

  int32_t PutRaw() {
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip_, rawIndex_++));
    InputFrame frame{};
    frame.width = static_cast<uint32_t>(shape_.width);
    frame.height = static_cast<uint32_t>(shape_.height);
    frame.fourcc = TV_FOURCC_I420;
    frame.plane0 = bytes.data();
    frame.lineSize0 = static_cast<uint32_t>(shape_.width);
    return h264OutVideoPutFrameV(handle_, &frame, 0, nullptr);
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
    TimeStampInfo info{};
    std::memcpy(&info, record.data.data(), std::min(record.data.size(), sizeof(info)));
    stamps.push_back(info);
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
    EncoderStatisticsInfo info{};
    std::memcpy(&info, statistics[i].data.data(), std::min(statistics[i].data.size(), sizeof(info)));
    EXPECT_EQ(info.framesCoded, static_cast<uint32_t>(i + 1)) << "picture " << i;
  }
  if (DecoderAvailable()) {
    const DecodedStream decoded = DecodeAnnexB(session.output().bytes());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pictures.size(), static_cast<size_t>(frames));
  }
}

}  // namespace
}  // namespace tvh::test
