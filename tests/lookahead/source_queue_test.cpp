// The source queue end to end: raw frames in display order come out in coding order, analysed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "lookahead/source_queue.h"
#include "model/input_format.h"
#include "platform/thread_pool.h"

namespace tvh::__lib_inque__ {
namespace {

// Uses the source queue from both ends: the test thread puts raw frames in display order while
// another thread takes them out in coding order. The Queue fixture prepares settings, kernels and
// a small pool in SetUp; a test then adjusts settings or services before Start, which hands them
// to Init. Tests that flush start their taking thread first, because Flush waits for frames to be
// handed out. TearDown aborts and destroys whatever queue was created.
constexpr int kWidth = 96, kHeight = 64;

PlaneGeometry Plane(int width, int height, int margin) {
  PlaneGeometry g;
  g.width = width;
  g.height = height;
  g.alignedWidth = (width + 15) & ~15;
  g.alignedHeight = (height + 15) & ~15;
  g.padding = margin;
  g.pitch = g.alignedWidth + 2 * margin;
  g.planeSize = g.alignedWidth * g.alignedHeight;
  // The margin also lies above and below. For luma the pitch is 96 + 64 = 160 and the buffer 160 *
  // (64 + 64) = 20480 samples.
  g.bufferSize = g.pitch * (g.alignedHeight + 2 * margin);
  return g;
}

struct Queue : ::testing::Test {
  void SetUp() override {
    settings.layer.luma = Plane(kWidth, kHeight, 32);
    settings.layer.chroma = Plane(kWidth / 2, kHeight / 2, 16);
    // Exact because both sizes are multiples of 16: 6 columns by 4 rows give 24 blocks.
    settings.mbColumns = kWidth / 16;
    settings.mbRows = kHeight / 16;
    settings.mbCount = settings.mbColumns * settings.mbRows;
    settings.maxIntraPeriod = 12;
    settings.idrPeriod = 0;
    settings.bFrames = 2;
    settings.bufferingDepth = 3;
    settings.encodingDepth = 2;
    settings.lumaPitch = settings.layer.luma.pitch;
    for (auto& w : settings.costTable) w = 16;
    kernels8.Init(0, 1);
    kernels16.Init(0, 1, 10);
    pool = std::make_unique<SharedThreadPool>(nullptr, nullptr, 0, 2, 2);
    forkJoin = std::make_unique<ForkJoin>(nullptr, nullptr, pool.get(), 4);
    services.forkJoin = forkJoin.get();
    services.kernels8 = &kernels8;
    services.kernels16 = &kernels16;
    // Room for 4:2:0 at one byte a sample: 6144 for luma and 1536 for each chroma plane.
    frameBytes.resize(kWidth * kHeight * 3 / 2);
  }
  void TearDown() override {
    // Null when a test ends before Start has created a queue.
    if (queue != nullptr) {
      queue->Abort();
      DestroySrcQueue(queue);
    }
  }
  void Start() {
    queue = CreateSrcQueue(nullptr, nullptr);
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->Init(&settings, 0, services), 0);
  }
  // Fills the one shared buffer and returns a frame that points into it. The next call overwrites
  // those samples, so each frame must be put before another is made, and the tests count on
  // PutFrame being done with the buffer when it returns.
  EncoderFrame Frame(int index) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // The pattern moves two samples to the left with each frame, and its values stay within 68
        // to 188, so the cast cannot wrap.
        frameBytes[y * kWidth + x] =
            static_cast<uint8_t>(128 + 60 * std::sin((x + 2 * index) / 7.0) * std::cos(y / 5.0));
      }
    }
    std::fill(frameBytes.begin() + kWidth * kHeight, frameBytes.end(), 128);
    EncoderFrame f;
    f.width = kWidth;
    f.height = kHeight;
    f.fourcc = MakeFourcc('I', '4', '2', '0');
    f.singleBuffer = 1;
    f.planes[0] = frameBytes.data();
    f.chapterDistance = -1;
    return f;
  }
  // The encoder's side: takes `count` frames on a thread of its own, as the encoding loop does, so that
  // a flush can wait for them to be handed out.
  void StartDrain(int count) {
    drainer = std::thread([this, count] { drained = Drain(count); });
  }
  std::vector<int32_t> FinishDrain() {
    // drained is written by the other thread and may be read only after this join.
    drainer.join();
    return drained;
  }
  std::vector<int32_t> Drain(int count) {
    std::vector<int32_t> order;
    for (int i = 0; i < count; ++i) {
      src_frame_c* frame = nullptr;
      // A failed GetFrame ends the loop early, so lost frames show up as a short list.
      if (queue->GetFrame(&frame, nullptr) != 0) break;
      order.push_back(frame->GetInputIndex());
      queue->ReleaseFrame(frame);
    }
    return order;
  }

  LookaheadSettings settings;
  CSIMDDispatcher kernels8;
  CSIMDDispatcher_16bit kernels16;
  // Declared before forkJoin, which holds a pointer to it, so that it is destroyed after it.
  std::unique_ptr<SharedThreadPool> pool;
  std::unique_ptr<ForkJoin> forkJoin;
  SourceQueueServices services;
  std::vector<uint8_t> frameBytes;
  src_queue_c* queue = nullptr;
  std::thread drainer;
  std::vector<int32_t> drained;
};

TEST_F(Queue, FramesComeOutInCodingOrder) {
  Start();
  const int frames = 7;
  StartDrain(frames);
  for (int i = 0; i < frames; ++i) {
    EncoderFrame f = Frame(i);
    ASSERT_EQ(queue->PutFrame(&f), 0);
  }
  queue->Flush();
  // Runs of two B frames make 3 and 6 the anchors, each coded ahead of the two frames before it.
  EXPECT_EQ(FinishDrain(), (std::vector<int32_t>{0, 3, 1, 2, 6, 4, 5}));
}

TEST_F(Queue, SceneDetectionHoldsTheFirstFrame) {
  settings.sceneDetection = 1;
  Start();
  EncoderFrame f = Frame(0);
  ASSERT_EQ(queue->PutFrame(&f), 0);
  EXPECT_EQ(queue->Available(), 1);
  StartDrain(5);
  for (int i = 1; i < 5; ++i) {
    EncoderFrame g = Frame(i);
    ASSERT_EQ(queue->PutFrame(&g), 0);
  }
  // No later frame arrives to release what is still held, so the flush has to bring out the rest.
  queue->Flush();
  const auto order = FinishDrain();
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], 0);
}

TEST_F(Queue, FrameWaitingOnlyWhenGetFrameGivesOneAtOnce) {
  // The encoding loop waits for the intake while this says a frame is there, so it must never be true
  // when GetFrame would wait. Without a pool every frame is committed within PutFrame.
  settings.bFrames = 0;
  settings.numThreads = 1;
  services.forkJoin = nullptr;
  Start();
  auto take = [&] {
    // Taken on another thread so that a GetFrame that waits is reported after ten seconds.
    auto taken = std::async(std::launch::async, [&] {
      src_frame_c* frame = nullptr;
      if (queue->GetFrame(&frame, nullptr) != 0) return -1;
      const int32_t index = frame->GetInputIndex();
      queue->ReleaseFrame(frame);
      return index;
    });
    EXPECT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return taken.get();
  };
  EXPECT_FALSE(queue->FrameWaiting());
  for (int i = 0; i < 4; ++i) {
    EncoderFrame f = Frame(i);
    ASSERT_EQ(queue->PutFrame(&f), 0);
  }
  // Four committed, but the backlog of two is not yet held: the first GetFrame takes three posts.
  EXPECT_FALSE(queue->FrameWaiting());
  EXPECT_EQ(take(), 0);
  // Four posts less three leave one, which the next take uses up; frame 4 then adds one again.
  EXPECT_TRUE(queue->FrameWaiting());
  EXPECT_EQ(take(), 1);
  EXPECT_FALSE(queue->FrameWaiting());  // the two frames left are the backlog
  EncoderFrame f = Frame(4);
  ASSERT_EQ(queue->PutFrame(&f), 0);
  EXPECT_TRUE(queue->FrameWaiting());
  // Frame 2 can be taken at once, while 3 and 4 are now the backlog and need the flush to come
  // out.
  StartDrain(3);
  queue->Flush();
  EXPECT_EQ(FinishDrain(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_FALSE(queue->FrameWaiting());
}

TEST_F(Queue, RefusedFramesGiveTheirSlotBack) {
  Start();
  EncoderFrame bad = Frame(0);
  bad.fourcc = MakeFourcc('N', 'O', 'N', 'E');
  // Far more refusals than the buffering depths of 3 and 2 call for: if each one kept its slot,
  // none would be left for the good frame.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(queue->PutFrame(&bad), -5);
  // Refused frames take no input number, which is why the good frame below comes out as 0.
  EXPECT_EQ(queue->GetInputCount(), 0);
  StartDrain(1);
  EncoderFrame good = Frame(0);
  ASSERT_EQ(queue->PutFrame(&good), 0);
  queue->Flush();
  EXPECT_EQ(FinishDrain(), (std::vector<int32_t>{0}));
}

TEST_F(Queue, SamplesAboveTheDepthAreClampedOnIntake) {
  // W010 is already the coder's 10-bit planar 4:2:0: the frame needs no conversion, yet every sample the
  // coder reads lies within 10 bits.
  settings.bitDepthLuma = settings.bitDepthChroma = 10;
  settings.bFrames = 0;
  Start();
  std::vector<uint16_t> samples(kWidth * kHeight * 3 / 2);
  // Covers the largest 16-bit value, the first value above 10 bits, and 1023, the highest that
  // fits and must stay as it is.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 3 == 0 ? 0xffff : i % 3 == 1 ? 1024 : 1023;
  EncoderFrame f;
  f.width = kWidth;
  f.height = kHeight;
  f.fourcc = MakeFourcc('W', '0', '1', '0');
  f.singleBuffer = 1;
  f.planes[0] = reinterpret_cast<uint8_t*>(samples.data());
  // Line sizes are in bytes, two for each sample, whereas the pitches used below count samples.
  f.lineSizes[0] = kWidth * 2;
  f.chapterDistance = -1;
  // Stays -1 if GetFrame fails, so that case cannot pass for a black picture.
  int highest = -1;
  std::thread taker([&] {
    src_frame_c* frame = nullptr;
    if (queue->GetFrame(&frame, nullptr) != 0) return;
    const SourcePictureView& view = frame->picture()->la.view;
    highest = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        highest = std::max<int>(highest, view.luma16[y * view.lumaGeometry.pitch + x]);
    }
    for (const uint16_t* plane : {view.cb16, view.cr16}) {
      for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
          highest = std::max<int>(highest, plane[y * view.chromaGeometry.pitch + x]);
        }
      }
    }
    queue->ReleaseFrame(frame);
  });
  ASSERT_EQ(queue->PutFrame(&f), 0);
  queue->Flush();
  taker.join();
  // Above 1023 a sample would have escaped the clamp; below it, the clamp would have lowered
  // values that fit.
  EXPECT_EQ(highest, 1023);
}

}  // namespace
}  // namespace tvh::__lib_inque__
