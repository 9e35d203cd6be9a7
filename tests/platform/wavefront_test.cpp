#include "platform/wavefront.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <tuple>
#include <vector>

namespace tvh {
namespace {

// A grid whose every cell depends on its left, top-left, top and top-right neighbours, as a macroblock
// does. Plain memory: the wavefront's ordering alone makes the reads safe.
struct Grid {
  int width;
  int height;
  std::vector<uint64_t> cells;
  std::vector<int> rowsPerLane;  // plain counters: one lane runs its rows one after the other
  Wavefront* wavefront;
  int stallRow = -1;  // this row stops before column stallColumn for stallMs, as a descheduled row would
  int stallColumn = 0;
  int stallMs = 0;

  uint64_t At(int r, int c) const {
    if (r < 0 || c < 0 || c >= width) return 0x9e3779b97f4a7c15ull;
    return cells[static_cast<size_t>(r) * width + c];
  }
  uint64_t Cell(int r, int c) const {
    uint64_t h = At(r, c - 1) * 31 + At(r - 1, c - 1);
    h = h * 131 + At(r - 1, c);
    h = h * 1313 + At(r - 1, c + 1) + static_cast<uint64_t>(r * 1000 + c);
    return h ^ (h >> 29);
  }
  static void Row(void* self, int32_t lane, int32_t row) {
    auto* grid = static_cast<Grid*>(self);
    grid->rowsPerLane[lane] += 1;
    for (int c = 0; c < grid->width; ++c) {
      // Column c reads column c + 1 of the row above, so the row above must have done c + 2 columns.
      grid->wavefront->WaitForRowAbove(row, c, 2);
      if (row == grid->stallRow && c == grid->stallColumn)
        std::this_thread::sleep_for(std::chrono::milliseconds(grid->stallMs));
      grid->cells[static_cast<size_t>(row) * grid->width + c] = grid->Cell(row, c);
      grid->wavefront->Publish(row, c + 1);
    }
  }
  std::vector<uint64_t> Sequential() const {
    Grid copy = *this;
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) copy.cells[static_cast<size_t>(r) * width + c] = copy.Cell(r, c);
    }
    return copy.cells;
  }
};

class WavefrontTest : public testing::TestWithParam<std::tuple<int, int>> {
 protected:
  int32_t workers() const { return std::get<0>(GetParam()); }
  int32_t lanes() const { return std::get<1>(GetParam()); }
};

TEST_P(WavefrontTest, MatchesTheSequentialOrder) {
  SharedThreadPool pool(nullptr, nullptr, 1, workers(), 4, 0);
  ForkJoin forkJoin(nullptr, nullptr, &pool, 16);
  Wavefront wavefront;
  ASSERT_TRUE(wavefront.Init(CExtAllacator(), 40, 16));
  for (const auto& [width, height] :
       {std::pair{23, 17}, std::pair{1, 9}, std::pair{40, 1}, std::pair{2, 40}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    Grid grid{width, height, std::vector<uint64_t>(static_cast<size_t>(width) * height), std::vector<int>(16),
              &wavefront};
    const std::vector<uint64_t> expected = grid.Sequential();
    for (int pass = 0; pass < 3; ++pass) {
      std::fill(grid.cells.begin(), grid.cells.end(), 0);
      std::fill(grid.rowsPerLane.begin(), grid.rowsPerLane.end(), 0);
      wavefront.Run(&forkJoin, height, lanes(), &Grid::Row, &grid);
      ASSERT_EQ(grid.cells, expected);
      int rows = 0;
      for (int n : grid.rowsPerLane) rows += n;
      EXPECT_EQ(rows, height);
      for (int r = 0; r < height; ++r) EXPECT_EQ(wavefront.Progress(r), Wavefront::kRowDone);
    }
  }
  wavefront.Run(&forkJoin, 0, lanes(), &Grid::Row, nullptr);  // no rows: nothing runs
}

// Several wavefronts at once on one pool, each started from a forked task (as slices are).
TEST_P(WavefrontTest, ConcurrentWavefrontsFromForkedTasks) {
  SharedThreadPool pool(nullptr, nullptr, 1, workers(), 4, 0);
  struct Slice {
    SharedThreadPool* pool;
    int32_t lanes;
    Wavefront wavefront;
    Grid grid;
    bool ok = false;
    static int Run(void* p) {
      auto* self = static_cast<Slice*>(p);
      ForkJoin forkJoin(nullptr, nullptr, self->pool, 8);
      const std::vector<uint64_t> expected = self->grid.Sequential();
      self->wavefront.Run(&forkJoin, self->grid.height, self->lanes, &Grid::Row, &self->grid);
      self->ok = self->grid.cells == expected;
      return 0;
    }
  };
  std::vector<Slice> slices(3);
  ForkJoin top(nullptr, nullptr, &pool, 3);
  for (Slice& s : slices) {
    s.pool = &pool;
    s.lanes = lanes();
    ASSERT_TRUE(s.wavefront.Init(CExtAllacator(), 12, 8));
    s.grid = Grid{19, 12, std::vector<uint64_t>(19 * 12), std::vector<int>(8), &s.wavefront};
  }
  for (Slice& s : slices) ASSERT_EQ(top.Fork(&Slice::Run, &s, reinterpret_cast<uint64_t>(&s)), 1);
  top.Join();
  for (const Slice& s : slices) EXPECT_TRUE(s.ok);
}

INSTANTIATE_TEST_SUITE_P(WorkersAndLanes, WavefrontTest,
                         testing::Combine(testing::Values(-2, 1, 2, 8), testing::Values(1, 3, 8)));

// A row stalls long enough for every row below it to go to sleep, one on the other; when it resumes, the
// chain below wakes and runs on in order, whichever row is the first to stall.
TEST(WavefrontStallTest, TheRowsAsleepBelowAStalledRowAllResume) {
  SharedThreadPool pool(nullptr, nullptr, 1, 6, 4, 0);
  ForkJoin forkJoin(nullptr, nullptr, &pool, 8);
  Wavefront wavefront;
  ASSERT_TRUE(wavefront.Init(CExtAllacator(), 16, 7));
  Grid grid{30, 16, std::vector<uint64_t>(30 * 16), std::vector<int>(7), &wavefront};
  const std::vector<uint64_t> expected = grid.Sequential();
  for (const auto& [row, column] : {std::pair{0, 5}, std::pair{3, 0}, std::pair{9, 29}}) {
    SCOPED_TRACE(testing::Message() << "stall at row " << row << " column " << column);
    std::fill(grid.cells.begin(), grid.cells.end(), 0);
    grid.stallRow = row;
    grid.stallColumn = column;
    grid.stallMs = 30;
    auto pass = std::async(std::launch::async, [&] { wavefront.Run(&forkJoin, 16, 7, &Grid::Row, &grid); });
    const bool woken = pass.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!woken) {
      for (int32_t r = 0; r < 16; ++r) wavefront.Publish(r, Wavefront::kRowDone);  // let the lost rows go
    }
    pass.wait();
    ASSERT_TRUE(woken) << "a row never woke";
    EXPECT_EQ(grid.cells, expected);
  }
}

TEST(WavefrontPrimitivesTest, WaitsEndAtTheirTargetOrWhenTheRowFinishes) {
  Wavefront wavefront;
  ASSERT_TRUE(wavefront.Init(CExtAllacator(), 2, 1));
  wavefront.Reset(2);
  EXPECT_EQ(wavefront.ClaimRow(), 0);
  EXPECT_EQ(wavefront.ClaimRow(), 1);
  EXPECT_EQ(wavefront.ClaimRow(), -1);
  wavefront.Publish(0, 3);
  wavefront.WaitFor(0, 3);               // already there: no wait
  wavefront.WaitForRowAbove(0, 100, 2);  // the first row never waits

  for (int32_t last : {8, Wavefront::kRowDone}) {
    wavefront.Reset(2);
    std::atomic<int32_t> seen{-1};
    std::thread waiter([&] {
      wavefront.WaitFor(0, 5, 2);
      seen.store(wavefront.Progress(0));
    });
    for (int32_t p = 1; p <= 4; ++p) {
      wavefront.Publish(0, p);
      std::this_thread::yield();
    }
    wavefront.Publish(0, last == 8 ? 8 : 5);
    if (last != 8) wavefront.Finish(0);
    waiter.join();
    EXPECT_GE(seen.load(), 5);
  }
}

// The row above stalls now and then, long enough for the row below to go to sleep, and runs on at once
// at other times: every wait must end (a lost wake-up hangs here) and see the cells written before the
// publication that ended it. Both spin lengths; many passes reuse the rows' state.
// A row that waits for the row above to finish, and has gone to sleep by the time it does, is woken.
TEST(WavefrontPrimitivesTest, AWaitForTheFinishedRowWakesAtTheFinish) {
  Wavefront wavefront;
  ASSERT_TRUE(wavefront.Init(CExtAllacator(), 2, 1));
  wavefront.Reset(2);
  wavefront.Publish(0, 5);
  auto waiter = std::async(std::launch::async, [&] { wavefront.WaitFor(0, Wavefront::kRowDone); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // long past the spin: the waiter sleeps
  wavefront.Finish(0);
  const bool woken = waiter.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!woken) wavefront.Publish(0, Wavefront::kRowDone);  // let the lost waiter go
  EXPECT_TRUE(woken);
}

TEST(WavefrontPrimitivesTest, SleepingWaitsAlwaysWakeAndSeeTheCells) {
  for (const WavefrontCells cells : {WavefrontCells::kLong, WavefrontCells::kShort}) {
    Wavefront wavefront;
    ASSERT_TRUE(wavefront.Init(CExtAllacator(), 2, 1, cells));
    constexpr int32_t kColumns = 48;
    std::vector<int32_t> written(kColumns);  // plain memory, ordered by the wavefront alone
    for (int pass = 0; pass < 40; ++pass) {
      wavefront.Reset(2);
      std::thread above([&] {
        for (int32_t c = 0; c < kColumns; ++c) {
          if ((c * 7 + pass) % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(60));
          written[static_cast<size_t>(c)] = pass * kColumns + c;
          wavefront.Publish(0, c + 1);
        }
        wavefront.Finish(0);
      });
      bool ordered = true;
      for (int32_t c = 0; c < kColumns; ++c) {
        wavefront.WaitForRowAbove(1, c, 1);
        ordered = ordered && written[static_cast<size_t>(c)] == pass * kColumns + c;
      }
      wavefront.WaitFor(0, Wavefront::kRowDone);
      above.join();
      ASSERT_TRUE(ordered) << "pass " << pass;
    }
  }
}

}  // namespace
}  // namespace tvh
