// Scene cuts, flashes and fades as the source queue sees them in synthetic clips.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "lookahead/source_queue.h"
#include "model/input_format.h"
#include "platform/thread_pool.h"
#include "support/clip.h"

namespace tvh::__lib_inque__ {
namespace {

// Runs synthetic clips through a real source queue with scene detection on and checks which frames
// become intra pictures or carry the fade hint. Decide builds the settings, kernels and pool, puts
// the clip from the calling thread while a second thread takes frames out and copies their
// decisions, then flushes, joins and destroys the queue. Decisions arrive in coding order. ByInput
// keys them by input index for tests that ask about certain frames, while the threading test
// compares the sequences as they came.
PlaneGeometry Plane(int width, int height, int margin) {
  PlaneGeometry g;
  g.width = width;
  g.height = height;
  // Rounds up to whole blocks of 16: a chroma width of 88 becomes 96, and a margin of 16 on both
  // sides makes the pitch 128.
  g.alignedWidth = (width + 15) & ~15;
  g.alignedHeight = (height + 15) & ~15;
  g.padding = margin;
  g.pitch = g.alignedWidth + 2 * margin;
  g.planeSize = g.alignedWidth * g.alignedHeight;
  g.bufferSize = g.pitch * (g.alignedHeight + 2 * margin);
  return g;
}

// A copy of one frame's results that outlives the frame. The three analysis values are -1 when the
// frame has no record. The defaulted comparison covers every member, so a field added here is also
// compared between threaded and unthreaded runs.
struct Decided {
  int32_t input;
  int32_t type;
  uint32_t hint;
  int32_t codingIndex = 0, relativeNumber = 0;
  int32_t cost = 0, intraBlocks = 0, staticBlocks = 0;
  bool operator==(const Decided&) const = default;
};

struct QueueRun {
  uint32_t weighted = 0;
  int32_t bFrames = 0;
  bool pool = true;      // a pool, so that a detached queue analyses on its own thread
  int32_t flushAt = -1;  // the input is flushed before this frame, and goes on after it
};

// Runs a clip through a queue with scene detection and returns each frame's decision, in coding order.
std::vector<Decided> Decide(const std::vector<test::Picture>& clip, const QueueRun& run) {
  const int w = clip[0].width, h = clip[0].height;
  LookaheadSettings s;
  s.layer.luma = Plane(w, h, 32);
  s.layer.chroma = Plane(w / 2, h / 2, 16);
  s.mbColumns = s.layer.luma.alignedWidth / 16;
  s.mbRows = s.layer.luma.alignedHeight / 16;
  s.mbCount = s.mbColumns * s.mbRows;
  s.maxIntraPeriod = 100;
  s.minIntraPeriod = 5;
  s.idrPeriod = 0;
  s.sceneDetection = 1;
  s.weightedAnalysis = run.weighted;
  s.bFrames = run.bFrames;
  // Without a pool one thread is asked for and forkJoin stays null below, which keeps the analysis
  // on the host's thread.
  s.numThreads = run.pool ? 0 : 1;
  s.bufferingDepth = 3;
  s.encodingDepth = 2;
  for (auto& c : s.costTable) c = 16;
  CSIMDDispatcher k8;
  CSIMDDispatcher_16bit k16;
  k8.Init(0, 1);
  k16.Init(0, 1, 10);
  SharedThreadPool pool(nullptr, nullptr, 0, 2, 2);
  ForkJoin forkJoin(nullptr, nullptr, &pool, 4);
  SourceQueueServices services;
  services.forkJoin = run.pool ? &forkJoin : nullptr;
  services.kernels8 = &k8;
  services.kernels16 = &k16;
  src_queue_c* queue = CreateSrcQueue(nullptr, nullptr);
  EXPECT_EQ(queue->Init(&s, 0, services), 0);

  std::vector<Decided> decided;
  // Must run before the first flush, which waits for frames to be handed out; one thread doing
  // both would block itself.
  std::thread encoder([&] {
    for (size_t i = 0; i < clip.size(); ++i) {
      src_frame_c* frame = nullptr;
      if (queue->GetFrame(&frame, nullptr) != 0) break;
      const LookaheadPictureRecord* r = frame->record;
      // Everything is copied out before ReleaseFrame gives the frame back to the queue.
      decided.push_back({frame->GetInputIndex(), frame->order.type, frame->order.typeHint,
                         frame->order.codingIndex, frame->order.relativeNumber, r ? r->pictureCost : -1,
                         r ? r->intraBlockCount : -1, r ? r->staticBlockCount : -1});
      queue->ReleaseFrame(frame);
    }
  });
  for (size_t i = 0; i < clip.size(); ++i) {
    const test::Picture& p = clip[i];
    if (static_cast<int32_t>(i) == run.flushAt) queue->Flush();
    EncoderFrame f;
    f.width = static_cast<uint32_t>(w);
    f.height = static_cast<uint32_t>(h);
    f.fourcc = MakeFourcc('I', '4', '2', '0');
    f.chapterDistance = -1;
    for (int c = 0; c < 3; ++c) {
      // The cast only fits the field's type. The threading test runs the same clip twice, so the
      // samples must not be written through it.
      f.planes[c] = const_cast<uint8_t*>(p.planes[c].bytes.data());
      f.lineSizes[c] = static_cast<int32_t>(p.planes[c].stride);
    }
    EXPECT_EQ(queue->PutFrame(&f), 0);
  }
  queue->Flush();
  // Joining first completes decided and ensures that no thread is still in GetFrame when the queue
  // is aborted and destroyed.
  encoder.join();
  queue->Abort();
  DestroySrcQueue(queue);
  return decided;
}

std::map<int32_t, Decided> ByInput(const std::vector<Decided>& decided) {
  std::map<int32_t, Decided> byInput;
  // emplace keeps the first entry for an index, so a frame delivered twice leaves the map smaller
  // than the clip and fails the size checks.
  for (const Decided& d : decided) byInput.emplace(d.input, d);
  return byInput;
}

test::ClipSpec Shape(int frames) {
  test::ClipSpec shape;
  shape.width = 176;
  shape.height = 144;
  shape.frames = frames;
  shape.panX = 1.0;
  shape.panY = 0.5;
  return shape;
}

TEST(SceneRules, CutBecomesAnIntraPicture) {
  test::ClipSpec shape = Shape(24);
  // Frame 14 lies past the minimum period of 5 and far short of the maximum of 100, so only scene
  // detection can make it intra.
  shape.cuts = {14};
  const auto decided = ByInput(Decide(test::GenerateClip(shape), {}));
  ASSERT_EQ(decided.size(), 24u);
  EXPECT_EQ(decided.at(14).type, kFrameI);
  for (int i = 1; i < 24; ++i) {
    if (i != 14) {
      EXPECT_NE(decided.at(i).type, kFrameI) << i;
    }
  }
}

TEST(SceneRules, OneFrameFlashIsNoCut) {
  test::ClipSpec shape = Shape(20);
  auto clip = test::GenerateClip(shape);
  test::ClipSpec other = shape;
  other.cuts = {0};
  other.seed = 77;
  // Only frame 10 comes from the other clip. The content changes on the way in and again on the
  // way back, so both 10 and 11 are checked.
  clip[10] = test::GenerateFrame(other, 10);
  const auto decided = ByInput(Decide(clip, {}));
  ASSERT_EQ(decided.size(), 20u);
  EXPECT_NE(decided.at(10).type, kFrameI);
  EXPECT_NE(decided.at(11).type, kFrameI);
}

TEST(SceneRules, FadeIsRecognisedWithWeightedPrediction) {
  test::ClipSpec shape = Shape(16);
  shape.fadeStart = 4;
  shape.fadeFrames = 10;
  const auto decided = ByInput(Decide(test::GenerateClip(shape), {.weighted = 1}));
  int fades = 0;
  for (const auto& [index, d] : decided) fades += d.hint == kTypeHintFade;
  // The fade is ten frames long; the bound leaves room for some of them to go without the hint.
  EXPECT_GE(fades, 3);
}

TEST(SceneRules, AnalysisThreadDecidesAsTheHostsThread) {
  // The same frames decided on the queue's analysis thread and on the host's thread alone: every type,
  // hint, place in coding order and analysis record agrees, across cuts, a flash, a fade, B runs and a
  // flush in the middle.
  test::ClipSpec shape = Shape(40);
  shape.cuts = {9, 20};
  shape.fadeStart = 28;
  shape.fadeFrames = 8;
  auto clip = test::GenerateClip(shape);
  test::ClipSpec other = shape;
  other.cuts = {0};
  other.seed = 77;
  clip[14] = test::GenerateFrame(other, 14);
  // The flushes fall at different places: 21 is just after the cut at 20, and 5 is before any cut.
  for (const QueueRun& run :
       {QueueRun{.weighted = 3, .bFrames = 2}, QueueRun{.weighted = 1, .bFrames = 3, .flushAt = 21},
        QueueRun{.weighted = 0, .bFrames = 0, .flushAt = 5}}) {
    QueueRun alone = run;
    alone.pool = false;
    const auto threaded = Decide(clip, run);
    EXPECT_EQ(threaded.size(), clip.size());
    // Vector equality also compares order and length, so a frame that changes place in coding
    // order fails even if its own decision agrees.
    EXPECT_TRUE(threaded == Decide(clip, alone)) << run.weighted << " " << run.bFrames;
    int32_t intra = 0;
    for (const Decided& d : threaded) intra += d.type == kFrameI;
    EXPECT_GE(intra, 3);  // the first frame and the cuts
  }
}

}  // namespace
}  // namespace tvh::__lib_inque__
