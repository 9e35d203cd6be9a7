// Row wavefront: the rows of a grid (macroblock rows, deblocking runs, look-ahead rows) are processed left
// to right in parallel, each row a fixed number of columns behind the row above.
//
// Each row has one atomic progress counter. A row publishes its progress with one release store and no
// fence; the row below checks it with one load, spins briefly when it is behind (not at all once the row
// it waits for sleeps itself) and then sleeps on the counter itself (a futex on Linux), so there is no
// lock and no system call per macroblock. A sleeping row asks to be woken a little later than it strictly
// needs, so that it does not sleep again at once. A row that wakes wakes the rows asleep below it at once,
// so that a stalled row does not hold the rows below it up for one wake-up after the other.
//
// Rows are claimed in order by whichever lane (task) runs first, and a lane finishes every row it has
// claimed before it claims another. A row can therefore only ever wait on a row that a running lane is
// working on, and the wavefront completes with any number of pool workers, one or none included.
//
// Progress values are column positions chosen by the user (the next column to be done, say) and must
// not decrease within a pass; kRowDone marks a finished row and satisfies every wait.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/fork_join.h"

namespace tvh {

// Processes one row: publishes its progress as it goes. `lane` (0 to lanes - 1) names the task that runs
// it; rows of one lane run one after the other, so per-lane state needs no lock.
using WavefrontRowFn = void (*)(void* context, int32_t lane, int32_t row);

// How long one column of a row takes: it sets how long a waiting row spins before it sleeps.
enum class WavefrontCells {
  kLong,   // many microseconds (a macroblock coded)
  kShort,  // a microsecond or two (a macroblock deblocked)
};

class Wavefront {
 public:
  static constexpr int32_t kRowDone = INT32_MAX;
  // Default extra columns a sleeping row waits for beyond what it needs.
  static constexpr int32_t kDefaultWakeSlack = 1;

  Wavefront() = default;
  Wavefront(const Wavefront&) = delete;
  Wavefront& operator=(const Wavefront&) = delete;

  // Room for up to `maxRows` rows and `maxLanes` lanes. False when memory ran out.
  bool Init(const CExtAllacator& alloc, int32_t maxRows, int32_t maxLanes,
            WavefrontCells cells = WavefrontCells::kLong);
  int32_t maxRows() const { return static_cast<int32_t>(rows_.size()); }

  // Starts a pass over `rowCount` rows (at most maxRows): every progress is 0 and no row is claimed.
  // Called while no lane runs.
  void Reset(int32_t rowCount);
  int32_t rowCount() const { return rowCount_; }

  // The next unclaimed row, in row order, or -1 when every row is claimed.
  int32_t ClaimRow();

  // Publishes a row's progress and wakes the row below when it waits for this value.
  void Publish(int32_t row, int32_t progress);
  // Marks a row finished: the row below never waits on it again.
  void Finish(int32_t row);
  int32_t Progress(int32_t row) const;

  // Returns once the progress of `row` is at least `needed`. When it has to sleep, it sleeps until the
  // progress reaches needed + wakeSlack or the row finishes. Only one thread waits on a row at a time:
  // the one processing the row below.
  void WaitFor(int32_t row, int32_t needed, int32_t wakeSlack = kDefaultWakeSlack);
  // Before column `column` of `row`: waits until the row above has published column + lead (row 0 never
  // waits).
  void WaitForRowAbove(int32_t row, int32_t column, int32_t lead, int32_t wakeSlack = kDefaultWakeSlack) {
    if (row > 0) WaitFor(row - 1, column + lead, wakeSlack);
  }

  // Runs a whole pass: resets `rowCount` rows, forks lanes - 1 lanes on `forkJoin` (as many as it has
  // free slots), runs one lane on the calling thread, and joins. Every row is passed to `fn` exactly once
  // and marked finished after it returns. `fn` must not join work of the same pool while it holds a row.
  // Once every row is claimed the caller runs no other work of the pool: it only waits for the lanes
  // that still run their last rows (and runs those still queued).
  void Run(ForkJoin* forkJoin, int32_t rowCount, int32_t lanes, WavefrontRowFn fn, void* context);

 private:
  // The waiting row below reads `progress` over and over while the row writes it; `wakeAt`, which the
  // row reads at every publication and the waiter writes only before it sleeps, lies on a cache line of
  // its own, so that reading it does not wait for the line that the waiter keeps taking.
  struct RowState {
    alignas(kBlockAlignment) std::atomic<int32_t> progress;
    // The progress at which the sleeping row below wants a wake-up.
    alignas(kBlockAlignment) std::atomic<int32_t> wakeAt;
  };
  struct Lane {
    Wavefront* wavefront;
    int32_t index;
  };
  // Spins up to `checks` times until the progress reaches `needed`; gives up early once the row above
  // the one waited for sleeps. True when the progress was reached.
  static bool SpinUntil(const RowState& state, int32_t needed, int checks,
                        const std::atomic<int32_t>* aboveAsleep);
  // Wakes the sleeper below `row` and every sleeper below that one, down to the first row that is awake.
  void WakeRowsBelow(int32_t row);
  static int LaneTask(void* lane);
  void RunLane(int32_t lane);

  AlignedBuffer<RowState> rows_;
  AlignedBuffer<Lane> lanes_;
  int32_t rowCount_ = 0;
  int32_t spinColumns_ = 1;  // a waiting row spins long while at most this many columns short
  alignas(kBlockAlignment) std::atomic<int32_t> nextRow_{0};
  WavefrontRowFn fn_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace tvh
