// Sessions whose new sequence starts behind the bits still waiting from the sequence before: after a flush,
// the IDR picture of hard content (a cut at every frame) cannot arrive by its removal at the asked rate, and
// the sequence signals a raised one. The side records say what the stream signals, the raise lasts until
// the asked rates carry an IDR picture again (and no longer than the session), and an update that gives
// the record of the session's start again changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/buffer_check.h"
#include "public_session.h"
#include "side_record_check.h"
#include "support/host.h"

namespace tvh::test {
namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;

EncoderSettings CbrSettings(TestHost& host, int32_t rate, int32_t bufferBits) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  h264OutVideoDefaultSettings(TV_PRESET_HIGH, kWidth, kHeight, TV_PICTURE_PROGRESSIVE, host.getRc(), &s,
                              nullptr, 25.0);
  s.bit_rate_mode = TV_RATE_CBR;
  s.bit_rate = s.max_bit_rate = rate;
  s.bit_rate_buffer_size = bufferBits;
  s.vbv_buffer_units = TV_VBV_UNITS_BITS;
  EXPECT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST), TV_RESULT_ERROR);
  return s;
}

struct Update {
  int frame;
  EncoderSettings settings;
};

struct RaisedSession {
  std::vector<uint8_t> stream;
  std::vector<SequenceInfo> sequenceRecords;
  std::vector<MemoryOutputStream::SideRecord> records;
  std::vector<EncoderSettings> asked;  // the session's settings, then each update's
  std::vector<std::string> warnings;
  std::vector<std::string> information;
  int32_t done = -1;
};

// Codes `frames` frames of noisy content with a cut at every frame, flushed before each of `flushes`; the
// updates follow the flush before their frame. The instance codes `sessions` such sessions one after the
// other; the result is the last one's.
RaisedSession RunFlushed(TestHost& host, const EncoderSettings& s, int frames,
                         const std::vector<int>& flushes, const std::vector<Update>& updates = {},
                         int sessions = 1) {
  RaisedSession run;
  EncoderHandle* h = h264OutVideoNew(host.getRc(), &s);
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return run;
  ClipSpec clip;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.frames = frames;
  clip.noise = 20;
  for (int i = 0; i < frames; ++i) clip.cuts.push_back(i);
  std::unique_ptr<MemoryOutputStream> output;
  for (int session = 0; session < sessions; ++session) {
    output = std::make_unique<MemoryOutputStream>(1 << 20);
    EXPECT_EQ(h264OutVideoInit(h, output->stream(), 0, nullptr), TV_RESULT_OK);
    host.ClearMessages();
    for (int i = 0; i < frames; ++i) {
      if (std::find(flushes.begin(), flushes.end(), i) != flushes.end()) {
        EXPECT_EQ(h264OutVideoFlush(h, 0), TV_RESULT_OK);
      }
      for (const Update& u : updates) {
        if (u.frame == i) {
          EXPECT_EQ(h264OutVideoUpdateSettings(h, &u.settings), TV_RESULT_OK);
        }
      }
      std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
      InputFrame frame = PlanarFrame(bytes, kWidth, kHeight, TV_CHROMA_420, 8);
      EXPECT_EQ(h264OutVideoPutFrameV(h, &frame, 0, nullptr), TV_RESULT_OK);
    }
    run.done = h264OutVideoDone(h, 0);
  }
  h264OutVideoFree(h);
  run.stream = output->bytes();
  for (const auto& record : output->SideRecordsWithId(TV_SIDE_SEQUENCE_INFO))
    run.sequenceRecords.push_back(record.As<SequenceInfo>());
  run.records = output->sideRecords();
  run.asked.push_back(s);
  for (const Update& u : updates) run.asked.push_back(u.settings);
  for (const std::string& text : host.Texts(MessageKind::kWarning)) {
    if (!text.empty()) run.warnings.push_back(text);
  }
  run.information = host.Texts(MessageKind::kInformation);
  return run;
}

bool Warned(const RaisedSession& run, const std::string& text) {
  for (const std::string& warning : run.warnings) {
    if (warning.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each sequence record states the peak rate and the buffer size of the SPS that its picture brings, and
// the other records what the stream and the settings say.
void ExpectRecordsSayWhatTheStreamSignals(const RaisedSession& run) {
  ASSERT_FALSE(run.sequenceRecords.empty());
  const std::vector<std::string> faults = SideRecordFaults(run.stream, 0, run.records, run.asked);
  EXPECT_TRUE(faults.empty()) << faults.front() << " (of " << faults.size() << ")";
}

TEST(SequenceRateRaise, LastsUntilTheAskedRatesCarryAnIdrPictureAgain) {
  TestHost host;
  const EncoderSettings s = CbrSettings(host, 62'500, 50'000);
  const RaisedSession run = RunFlushed(host, s, 60, {15});
  EXPECT_EQ(run.done, TV_RESULT_OK);
  EXPECT_TRUE(Warned(run, "bit rate raised from 62464 to"));
  EXPECT_TRUE(Warned(run, "bit rate back from")) << (run.warnings.empty() ? "" : run.warnings.back());
  const testing::BufferCheck buffer = testing::CheckBuffer(run.stream);
  EXPECT_TRUE(buffer.faults.empty()) << buffer.faults.front();
  ASSERT_GE(buffer.spsBitRates.size(), 3u);
  // The asked rates, the raised ones after the flush, and the asked ones again from a later IDR picture.
  // The bits still waiting at the flush and the IDR picture's initial delay fit the asked buffer: only
  // the rate is raised.
  EXPECT_EQ(buffer.spsBitRates.front(), 62'464.0);
  EXPECT_GT(buffer.spsBitRates[1], 62'464.0);
  EXPECT_EQ(buffer.spsCpbSizes[1], 49'920.0);
  EXPECT_EQ(buffer.spsBitRates.back(), 62'464.0);
  EXPECT_NEAR(buffer.spsCpbSizes.back(), 49'920.0, 100.0);
  ExpectRecordsSayWhatTheStreamSignals(run);
  // The summary gives the rates of the last sequence.
  EXPECT_NE(
      std::find(run.information.begin(), run.information.end(), "  Bitrate:    CBR 0.06 Mbps, CPB 0.05 Mbit"),
      run.information.end());
}

TEST(SequenceRateRaise, AnUpdateWithTheRecordGivenBeforeChangesNothing) {
  TestHost host;
  // The asked rates carry none of the later IDR pictures: each flush raises them, and the raise holds to
  // the end. The update follows the second flush, once the raise is in force.
  const EncoderSettings s = CbrSettings(host, 62'500, 40'000);
  const RaisedSession plain = RunFlushed(host, s, 60, {15, 30});
  ASSERT_TRUE(Warned(plain, "bit rate raised from 62464 to"));
  ASSERT_FALSE(Warned(plain, "bit rate back from"));
  const testing::BufferCheck buffer = testing::CheckBuffer(plain.stream);
  EXPECT_TRUE(buffer.faults.empty()) << buffer.faults.front();
  ExpectRecordsSayWhatTheStreamSignals(plain);
  // Each raise is what its own IDR picture needs, from the asked rates and the bits the model has waiting:
  // here those fit the asked buffer at both flushes, which each sequence keeps. (Bounded by the buffer in
  // force instead, the second raise was built on the first, 70,722 bits and then 101,475.)
  ASSERT_EQ(buffer.spsCpbSizes.size(), 3u);
  EXPECT_EQ(buffer.spsCpbSizes, std::vector<double>(3, 39'936.0));

  const RaisedSession again = RunFlushed(host, s, 60, {15, 30}, {{30, s}});
  EXPECT_EQ(again.done, plain.done);
  EXPECT_EQ(again.warnings, plain.warnings);
  EXPECT_TRUE(again.stream == plain.stream) << again.stream.size() << " bytes for " << plain.stream.size();

  // An update of other fields with the same rates starts its sequence from the buffer in force, raised no
  // further than the flush before it needs: the rates of the session without it.
  EncoderSettings colours = s;
  colours.colour_description_present = 1;
  colours.colour_primaries = 1;
  colours.transfer_characteristics = 1;
  colours.matrix_coefficients = 1;
  const RaisedSession changed = RunFlushed(host, s, 60, {15, 30}, {{30, colours}});
  EXPECT_EQ(changed.done, TV_RESULT_OK);
  EXPECT_EQ(changed.warnings, plain.warnings);
  const testing::BufferCheck after = testing::CheckBuffer(changed.stream);
  EXPECT_TRUE(after.faults.empty()) << after.faults.front();
  EXPECT_EQ(after.spsBitRates, buffer.spsBitRates);
  EXPECT_EQ(after.spsCpbSizes, buffer.spsCpbSizes);
  EXPECT_FALSE(changed.stream == plain.stream);
  ExpectRecordsSayWhatTheStreamSignals(changed);
}

TEST(SequenceRateRaise, TheNextSessionStartsAtTheAskedRates) {
  TestHost host;
  const EncoderSettings s = CbrSettings(host, 62'500, 40'000);
  // The first session ends under the rates raised after its flush.
  const RaisedSession second = RunFlushed(host, s, 20, {15}, {}, 2);
  EXPECT_EQ(second.done, TV_RESULT_OK);
  const testing::BufferCheck buffer = testing::CheckBuffer(second.stream);
  EXPECT_TRUE(buffer.faults.empty()) << buffer.faults.front();
  ASSERT_FALSE(buffer.spsBitRates.empty());
  EXPECT_EQ(buffer.spsBitRates.front(), 62'464.0);
  EXPECT_EQ(buffer.spsCpbSizes.front(), 39'936.0);
  ExpectRecordsSayWhatTheStreamSignals(second);
}

}  // namespace
}  // namespace tvh::test
