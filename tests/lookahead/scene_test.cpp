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

PlaneGeometry Plane(int width, int height, int margin) {
  PlaneGeometry g;
  g.width = width;
  g.height = height;
  g.alignedWidth = (width + 15) & ~15;
  g.alignedHeight = (height + 15) & ~15;
  g.padding = margin;
  g.pitch = g.alignedWidth + 2 * margin;
  g.planeSize = g.alignedWidth * g.alignedHeight;
  g.bufferSize = g.pitch * (g.alignedHeight + 2 * margin);
  return g;
}

struct Decided {
  int32_t type;
  uint32_t hint;
};

// Runs a clip through a queue with scene detection and returns each frame's type and hint.
std::map<int32_t, Decided> Decide(const std::vector<test::Picture>& clip, uint32_t weighted) {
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
  s.weightedAnalysis = weighted;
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
  services.forkJoin = &forkJoin;
  services.kernels8 = &k8;
  services.kernels16 = &k16;
  src_queue_c* queue = CreateSrcQueue(nullptr, nullptr);
  EXPECT_EQ(queue->Init(&s, 0, services), 0);

  std::map<int32_t, Decided> decided;
  std::thread encoder([&] {
    for (size_t i = 0; i < clip.size(); ++i) {
      src_frame_c* frame = nullptr;
      if (queue->GetFrame(&frame, nullptr) != 0) break;
      decided[frame->GetInputIndex()] = {frame->order.type, frame->order.typeHint};
      queue->ReleaseFrame(frame);
    }
  });
  for (const test::Picture& p : clip) {
    EncoderFrame f;
    f.width = static_cast<uint32_t>(w);
    f.height = static_cast<uint32_t>(h);
    f.fourcc = MakeFourcc('I', '4', '2', '0');
    f.chapterDistance = -1;
    for (int c = 0; c < 3; ++c) {
      f.planes[c] = const_cast<uint8_t*>(p.planes[c].bytes.data());
      f.lineSizes[c] = static_cast<int32_t>(p.planes[c].stride);
    }
    EXPECT_EQ(queue->PutFrame(&f), 0);
  }
  queue->Flush();
  encoder.join();
  queue->Abort();
  DestroySrcQueue(queue);
  return decided;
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
  shape.cuts = {14};
  const auto decided = Decide(test::GenerateClip(shape), 0);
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
  clip[10] = test::GenerateFrame(other, 10);
  const auto decided = Decide(clip, 0);
  ASSERT_EQ(decided.size(), 20u);
  EXPECT_NE(decided.at(10).type, kFrameI);
  EXPECT_NE(decided.at(11).type, kFrameI);
}

TEST(SceneRules, FadeIsRecognisedWithWeightedPrediction) {
  test::ClipSpec shape = Shape(16);
  shape.fadeStart = 4;
  shape.fadeFrames = 10;
  const auto decided = Decide(test::GenerateClip(shape), 1);
  int fades = 0;
  for (const auto& [index, d] : decided) fades += d.hint == kTypeHintFade;
  EXPECT_GE(fades, 3);
}

}  // namespace
}  // namespace tvh::__lib_inque__
