// The last frame of the input: a flush, and the flush that finishes a session, mark the last frame put
// before it, in time for the rate control to plan that frame's picture as the one that closes the input;
// the frames put after a flush start a new input. Only the finish's marks the last frame of the stream.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/session_fixture.h"
#include "lookahead/source_frame.h"
#include "ratecontrol/abr_rc.h"

namespace tvh {

// What the average-bit-rate control keeps of the closing picture and of the P pictures before it.
class AbrTestAccess {
 public:
  static int32_t ClosingPicture(const ABR_RC& rc) { return rc.closingPicture_; }
  static int32_t LookaheadBCount(const ABR_RC& rc) { return rc.lookaheadBCount_; }
  static double PQpMean(const ABR_RC& rc) { return rc.pQpMean_; }
  static int32_t PQpCount(const ABR_RC& rc) { return rc.pQpCount_; }
  static double LastPScale(const ABR_RC& rc) { return rc.lastPScale_; }
  static double PictureScale(const ABR_RC& rc, int type) { return rc.lastScale_[type]; }
};

namespace {

// What the output saw of each picture: its frame (in put order over the whole session), whether the frame
// was marked as the last of its input, and its type.
struct DeliveredPicture {
  int frame = 0;
  bool marked = false;
  bool endsStream = false;
  int32_t type = 0;
  // The control as the picture left it.
  int32_t closing = 0;
  int32_t bCount = 0;
  double pQpMean = 0;
  int32_t pQpCount = 0;
  double lastPScale = 0;
  double scale = 0;
};

class MarkRecordingOutput : public CollectingOutput {
 public:
  int WritePicture(EncodedPicture* picture) override {
    if (picture->pictureType != kPictureTypeNone && encoder != nullptr &&
        encoder->deliveredJob() != nullptr) {
      const PictureJob& job = *encoder->deliveredJob();
      DeliveredPicture d;
      // Display numbers restart with every input; the frames put before it count on top.
      d.frame = inputStart + job.sourceFrame->GetInputIndex();
      d.marked = job.sourceFrame->IsLastFrame() != 0;
      d.endsStream = job.sourceFrame->EndsStream();
      d.type = picture->pictureType;
      if (const auto* abr = dynamic_cast<const ABR_RC*>(encoder->mainRateControl()); abr != nullptr) {
        d.closing = AbrTestAccess::ClosingPicture(*abr);
        d.bCount = AbrTestAccess::LookaheadBCount(*abr);
        d.pQpMean = AbrTestAccess::PQpMean(*abr);
        d.pQpCount = AbrTestAccess::PQpCount(*abr);
        d.lastPScale = AbrTestAccess::LastPScale(*abr);
        d.scale = AbrTestAccess::PictureScale(*abr, kRcTypeP);
      }
      delivered.push_back(d);
    }
    return CollectingOutput::WritePicture(picture);
  }
  int inputStart = 0;
  std::vector<DeliveredPicture> delivered;
};

struct MarkCase {
  const char* name;
  std::vector<int> inputs;  // frames put before each flush; the last input ends with the session's finish
  int rcMode;               // 1 VBR, 2 CBR
  int bFrames;
  int interlace;  // 1 field pictures
  int detach;     // DetachThreads
  int parallel;   // NumParallelPics
  int sceneDetection;
};

const MarkCase kMarkCases[] = {
    {"OneInputVbr", {9}, 1, 0, 0, 1, 0, 1},
    {"FramesBeforeAndAfterAFlushCbr", {6, 5}, 2, 0, 0, 1, 0, 1},
    {"ThreeInputsVbr", {4, 1, 6}, 1, 0, 0, 1, 0, 1},
    {"BPicturesPending", {8, 7}, 1, 2, 0, 1, 0, 1},
    {"ReferenceBPending", {7, 6}, 2, 3, 0, 1, 0, 1},
    {"FieldPictures", {6, 5}, 1, 0, 1, 1, 0, 1},
    {"FieldPicturesWithB", {7, 6}, 2, 2, 1, 1, 0, 1},
    {"ParallelPictures", {8, 6}, 1, 0, 0, 1, 3, 1},
    {"ParallelPicturesWithB", {8, 6}, 2, 2, 0, 1, 4, 1},
    {"AttachedWithSceneDetection", {6, 5}, 1, 0, 0, 0, 0, 1},
    {"AttachedWithBPending", {8, 6}, 2, 2, 0, 0, 0, 0},
    {"DetachedWithoutSceneDetection", {6, 5}, 1, 0, 0, 1, 0, 0},
};

class LastFrameMark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(LastFrameMark, FlushAndFinishMarkTheLastFramePut) {
  static MarkCase c;
  c = GetParam();
  Session session(96, 64, 30, 1, false, 30, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = c.rcMode;
    s.rc.AvgBitrate = 400000;
    s.rc.HssRate = c.rcMode == 2 ? 400000 : 800000;
    s.rc.CpbSize = 800000;
    s.rc.CpbFullnessUnits = 1;
    s.rc.CpbFullness = 400000;
    s.BFramesCount = c.bFrames;
    s.BFramesReference = c.bFrames > 2 ? 1 : 0;
    s.InterlaceMode = c.interlace;
    s.DetachThreads = c.detach;
    s.NumParallelPics = c.parallel;
    s.EnableSCD = c.sceneDetection;
  });
  MarkRecordingOutput output;
  output.encoder = session.output.encoder;
  session.layout.panX = 1.5;
  session.layout.noise = 6;
  session.layout.interlaced = c.interlace != 0;
  IAVCEncoder* e = session.encoder;
  ASSERT_EQ(e->Init(&output, 0), 0);
  std::vector<int> lastFrames;
  int put = 0;
  for (const int frames : c.inputs) {
    output.inputStart = put;
    for (int i = 0; i < frames; ++i, ++put) {
      EncoderFrame f = session.Frame(put);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
    lastFrames.push_back(put - 1);
    // The session's finish flushes as h264OutVideoDone does: no input follows.
    ASSERT_EQ(lastFrames.size() == c.inputs.size() ? e->FlushToEnd() : e->Flush(), 0);
  }
  ASSERT_EQ(e->Stop(), 0);
  ASSERT_EQ(e->Finish(), 0);
  ASSERT_EQ(e->Done(), 0);
  const int unitsPerFrame = c.interlace == 1 ? 2 : 1;
  ASSERT_EQ(static_cast<int>(output.delivered.size()), put * unitsPerFrame);
  DeliveredPicture before;  // the control as the picture before left it
  for (const DeliveredPicture& d : output.delivered) {
    SCOPED_TRACE("frame " + std::to_string(d.frame) + " of type " + std::to_string(d.type));
    const bool last = std::find(lastFrames.begin(), lastFrames.end(), d.frame) != lastFrames.end();
    EXPECT_EQ(d.marked, last);
    EXPECT_EQ(d.endsStream, d.frame == put - 1);
    // The rate control plans it as the picture that closes the input (no I picture follows within one).
    EXPECT_EQ(d.closing != 0, last);
    if (d.type == kPictureTypeP) {
      if (last) {
        // The mean P QP leaves the last frame out.
        EXPECT_EQ(d.pQpCount, before.pQpCount);
        EXPECT_EQ(d.pQpMean, before.pQpMean);
      }
      if (last && d.bCount == 0) {
        // With no B picture behind it, it is coded no finer than the last P picture, whose scale stays
        // the last P scale.
        EXPECT_GE(d.scale, before.lastPScale);
        EXPECT_EQ(d.lastPScale, before.lastPScale);
      } else {
        EXPECT_EQ(d.lastPScale, d.scale);
      }
    }
    before = d;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, LastFrameMark, ::testing::ValuesIn(kMarkCases),
                         [](const ::testing::TestParamInfo<MarkCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh
