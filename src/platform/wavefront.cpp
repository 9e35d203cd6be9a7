#include "platform/wavefront.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tvh {

namespace {

constexpr int32_t kNobodyWaits = INT32_MAX;
// A row that waits for the row above to finish asks to be woken at this column: no publication reaches
// it, so only Finish wakes the row, and the request stays apart from kNobodyWaits (which equals
// kRowDone), which Finish would take for no request at all.
constexpr int32_t kWakeAtFinish = kNobodyWaits - 1;
static_assert(Wavefront::kRowDone == kNobodyWaits);
// Checks before a row sleeps, each after a pause of some 10 to 40 ns (some 10 us in all for the long
// spin), since a sleep and a wake-up cost more than that. With long cells (a macroblock coded) a row one
// column short waits for the cell the row above is working on and spins; a row further behind (the row
// above started late, or its thread lost the processor) sleeps after a short spin and leaves the
// processor to others. Short cells (a macroblock deblocked) take a microsecond or two, so a row spins
// while it is up to kShortCellColumns behind.
constexpr int kLongSpinChecks = 384;
constexpr int kShortSpinChecks = 32;
constexpr int32_t kShortCellColumns = 8;
// Spin checks between two looks at whether the row waited for sleeps itself.
constexpr int kAsleepCheckPeriod = 16;
// Spin checks of a row woken before its column was reached (some 100 us): the rows above it resume
// together, each a macroblock or two behind the next.
constexpr int kWokenSpinChecks = 4096;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Sleeps while `word` holds `seen` (or returns at once when it no longer does); may return early.
void SleepWhile(std::atomic<int32_t>& word, int32_t seen) {
#if defined(__linux__)
  // A private futex: the word is never shared with another process, so the kernel hashes the address
  // alone and takes no page reference.
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
  word.wait(seen, std::memory_order_acquire);
#endif
}

void WakeAll(std::atomic<int32_t>& word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
#else
  word.notify_all();
#endif
}

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);

}  // namespace

bool Wavefront::Init(const CExtAllacator& alloc, int32_t maxRows, int32_t maxLanes, WavefrontCells cells) {
  rowCount_ = 0;
  spinColumns_ = cells == WavefrontCells::kShort ? kShortCellColumns : 1;
  if (!rows_.Allocate(alloc, static_cast<size_t>(std::max(maxRows, 0)))) return false;
  if (!lanes_.Allocate(alloc, static_cast<size_t>(std::max(maxLanes, 1)))) return false;
  for (RowState& row : rows_) {
    row.progress.store(0, std::memory_order_relaxed);
    row.wakeAt.store(kNobodyWaits, std::memory_order_relaxed);
  }
  return true;
}

void Wavefront::Reset(int32_t rowCount) {
  rowCount_ = std::clamp(rowCount, 0, maxRows());
  for (int32_t r = 0; r < rowCount_; ++r) {
    rows_[r].progress.store(0, std::memory_order_relaxed);
    rows_[r].wakeAt.store(kNobodyWaits, std::memory_order_relaxed);
  }
  nextRow_.store(0, std::memory_order_release);
}

int32_t Wavefront::ClaimRow() {
  // A plain counter: rows are handed out strictly in order, which is what makes every wait finite.
  if (nextRow_.load(std::memory_order_relaxed) >= rowCount_) return -1;
  const int32_t row = nextRow_.fetch_add(1, std::memory_order_acq_rel);
  return row < rowCount_ ? row : -1;
}

void Wavefront::Publish(int32_t row, int32_t progress) {
  RowState& state = rows_[row];
  // A release store and a plain load, without a fence: this may miss a waiter that announced itself at
  // the very moment of the store. Such a waiter is woken by the row's next publication at the latest,
  // and Finish, which is fenced, never misses one, so every wait ends.
  state.progress.store(progress, std::memory_order_release);
  int32_t wakeAt = state.wakeAt.load(std::memory_order_relaxed);
  if (progress < wakeAt) return;
  // The request is withdrawn, so that one sleep costs one wake-up call; only if it is still the one read
  // here, since the waiter may meanwhile have returned and asked for a later column.
  state.wakeAt.compare_exchange_strong(wakeAt, kNobodyWaits, std::memory_order_relaxed);
  WakeAll(state.progress);
}

void Wavefront::Finish(int32_t row) {
  RowState& state = rows_[row];
  // Sequentially consistent store and load, against the waiter's store of wakeAt and load of progress:
  // either the waiter sees the finished row or this sees its wakeAt.
  state.progress.store(kRowDone, std::memory_order_seq_cst);
  if (state.wakeAt.load(std::memory_order_seq_cst) != kNobodyWaits) WakeAll(state.progress);
}

int32_t Wavefront::Progress(int32_t row) const {
  return rows_[row].progress.load(std::memory_order_acquire);
}

void Wavefront::WaitFor(int32_t row, int32_t needed, int32_t wakeSlack) {
  RowState& state = rows_[row];
  int32_t seen = state.progress.load(std::memory_order_acquire);
  if (seen >= needed) return;
  const int spins = needed - seen <= spinColumns_ ? kLongSpinChecks : kShortSpinChecks;
  // The row waited for may itself sleep on the row above it: it cannot move before it is woken, and a
  // wake-up takes longer than the spin, so the spin ends as soon as its request is seen.
  const std::atomic<int32_t>* aboveAsleep = row > 0 ? &rows_[row - 1].wakeAt : nullptr;
  if (SpinUntil(state, needed, spins, aboveAsleep)) return;
  const int32_t slack = std::max(wakeSlack, 0);
  const int32_t wakeAt = needed >= kWakeAtFinish - slack ? kWakeAtFinish : needed + slack;
  bool wokeBelow = false;
  for (;;) {
    // Announced afresh before every sleep: the waker withdraws it, and a wake-up can come early.
    state.wakeAt.store(wakeAt, std::memory_order_seq_cst);
    seen = state.progress.load(std::memory_order_seq_cst);
    if (seen >= needed) break;
    SleepWhile(state.progress, seen);
    // Awake: no request stands while this row spins, so that a row resuming above does not wake it again.
    state.wakeAt.store(kNobodyWaits, std::memory_order_relaxed);
    if (!wokeBelow) {
      // This row moves again soon, and so do the rows that sleep below it, each on the row above: all of
      // them are woken now, so that their wake-ups overlap instead of following one another down the
      // chain, each behind a few macroblocks of the row above it. A row woken too early spins here, then
      // sleeps again.
      wokeBelow = true;
      WakeRowsBelow(row + 1);
    }
    if (SpinUntil(state, needed, kWokenSpinChecks, aboveAsleep)) break;
  }
  state.wakeAt.store(kNobodyWaits, std::memory_order_relaxed);
}

bool Wavefront::SpinUntil(const RowState& state, int32_t needed, int checks,
                          const std::atomic<int32_t>* aboveAsleep) {
  for (int i = 0; i < checks; ++i) {
    if (state.progress.load(std::memory_order_acquire) >= needed) return true;
    if (aboveAsleep != nullptr && i % kAsleepCheckPeriod == 0 &&
        aboveAsleep->load(std::memory_order_relaxed) != kNobodyWaits)
      return false;
    CpuRelax();
  }
  return state.progress.load(std::memory_order_acquire) >= needed;
}

void Wavefront::WakeRowsBelow(int32_t row) {
  // The request stays in place: a sleeper that has announced itself but not yet gone to sleep misses
  // this wake-up, and its request then still brings the publication that wakes it.
  for (int32_t r = row; r < rowCount_ - 1; ++r) {
    RowState& state = rows_[r];
    if (state.wakeAt.load(std::memory_order_relaxed) == kNobodyWaits ||
        state.progress.load(std::memory_order_relaxed) == kRowDone)
      break;
    WakeAll(state.progress);
  }
}

int Wavefront::LaneTask(void* lane) {
  const Lane* self = static_cast<const Lane*>(lane);
  self->wavefront->RunLane(self->index);
  return 0;
}

void Wavefront::RunLane(int32_t lane) {
  for (int32_t row = ClaimRow(); row >= 0; row = ClaimRow()) {
    fn_(context_, lane, row);
    Finish(row);
  }
}

void Wavefront::Run(ForkJoin* forkJoin, int32_t rowCount, int32_t lanes, WavefrontRowFn fn, void* context) {
  Reset(rowCount);
  fn_ = fn;
  context_ = context;
  const int32_t wanted = std::clamp(std::min(lanes, rowCount_), 1, static_cast<int32_t>(lanes_.size()));
  const int32_t forkable = forkJoin != nullptr ? forkJoin->slots() - forkJoin->forked() : 0;
  // The group holds nothing but this pass's lanes, all forked with one key.
  const bool ownGroup = forkJoin != nullptr && forkJoin->forked() == 0;
  const int32_t forkedLanes = std::clamp(wanted - 1, 0, forkable);
  for (int32_t i = 0; i < forkedLanes + 1; ++i) lanes_[i] = Lane{this, i};
  // The lanes are forked before the calling thread starts its own, so that they can start at once; a
  // lane that finds every row claimed simply returns.
  for (int32_t i = 1; i <= forkedLanes; ++i) {
    if (forkJoin->Fork(&Wavefront::LaneTask, &lanes_[i], reinterpret_cast<uint64_t>(this)) == 0) break;
  }
  RunLane(0);
  // Every row is claimed now: a lane still queued finds nothing and is run here, and the lanes that run
  // their last rows elsewhere are waited for without taking other work. Helping with whatever is queued
  // (a lane of the next picture, say) could hold this pass, and what waits for it, long after its rows.
  if (ownGroup)
    forkJoin->JoinKeyed(reinterpret_cast<uint64_t>(this));
  else if (forkJoin != nullptr)
    forkJoin->Join();
}

}  // namespace tvh
