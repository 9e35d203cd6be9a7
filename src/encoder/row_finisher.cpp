/*
 * Turns reports of written rows into filtered, padded and interpolated rows, published through
 * readyRows. Init sizes the row marks once, and Start resets marks and counters for each picture.
 * RowWritten then leads to MarkWritten, where the worker that wins busy_ runs Advance; padded_ and
 * tiles_ need no atomics because only that holder changes them during coding.
 */
#include "encoder/row_finisher.h"

#include <algorithm>
#include <new>

#include "core/refs/dpb_queue.h"
#include "core/refs/half_sample_planes.h"

namespace tvh {

bool RowFinisher::Init(int32_t maxRows) {
  maxRows_ = std::max(maxRows, 1);
  try {
    written_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(maxRows_));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool RowFinisher::Start(const Picture& picture) {
  const int32_t rows = picture.frame->mbGeometry->heightMbs;
  if (rows < 1 || rows > maxRows_) return false;
  if (picture.deblocker != nullptr && !picture.deblocker->BeginRows(*picture.desc)) return false;
  picture_ = picture;
  rows_ = rows;
  // When the planes cannot be attached, tileRows_ becomes 0 and rows are published on padding
  // alone.
  picture_.halfSamples = picture.halfSamples && AttachHalfSamplePlanes(picture.frame);
  picture_.tileBatch = std::max(picture.tileBatch, 1);
  tileRows_ = picture_.halfSamples ? HalfSampleTileRows(*picture.frame) : 0;
  for (int32_t r = 0; r < rows_; ++r) written_[r].store(0, std::memory_order_relaxed);
  deblocked_.store(0, std::memory_order_relaxed);
  padded_ = 0;
  tiles_ = 0;
  busy_.store(false);
  picture.frame->frameStore->readyRows.store(0);
  return true;
}

void RowFinisher::RowWritten(void* finisher, int32_t row) {
  static_cast<RowFinisher*>(finisher)->MarkWritten(row);
}

bool RowFinisher::CanDeblock(int32_t row) const {
  // The bound comes first because deblocked_ equals rows_ after the last row; that row has none
  // below to wait for.
  return row < rows_ && written_[row].load() != 0 && (row + 1 == rows_ || written_[row + 1].load() != 0);
}

void RowFinisher::MarkWritten(int32_t row) {
  written_[row].store(1);
  for (;;) {
    if (busy_.exchange(true)) return;  // the holder sees this row when it looks again
    Advance();
    busy_.store(false);
    // A row marked after Advance last looked had its worker turned away by busy_, so without this
    // second look nobody would finish it.
    if (!CanDeblock(deblocked_.load(std::memory_order_relaxed))) return;
  }
}

void RowFinisher::Advance() {
  int32_t deblocked = deblocked_.load(std::memory_order_relaxed);
  const int32_t before = deblocked;
  while (CanDeblock(deblocked)) {
    if (picture_.deblocker != nullptr) picture_.deblocker->DeblockRow(deblocked);
    ++deblocked;
  }
  if (deblocked == before) return;
  deblocked_.store(deblocked, std::memory_order_relaxed);
  // Filtering row r changes the lowest lines of row r - 1: a row is final once the row below is filtered.
  const bool whole = deblocked == rows_;
  // With 10 rows, 4 filtered gives 3 final rows; all 10 filtered gives 10.
  const int32_t final = whole ? rows_ : std::max(deblocked - 1, 0);
  if (final > padded_) {
    PadPictureRows(picture_.frame, padded_, final);
    padded_ = final;
  }
  const int32_t tiles = whole ? tileRows_ : std::min(final, tileRows_);
  // With a batch of 4, three final rows make nothing and the fourth makes tile rows 0 to 3; the
  // picture's end flushes any remainder.
  if (tiles > tiles_ && (whole || tiles - tiles_ >= picture_.tileBatch)) {
    MakeHalfSampleTileRows(*picture_.frame, *picture_.kernels8, *picture_.kernels16, tiles_, tiles);
    tiles_ = tiles;
  }
  if (whole && picture_.deblocker != nullptr) picture_.deblocker->EndRows();
  // A row is ready with its tile rows; a batch still waiting holds the rows it covers back.
  const int32_t readyRows = picture_.halfSamples ? std::min(final, tiles_) : final;
  std::atomic<int32_t>& ready = picture_.frame->frameStore->readyRows;
  ready.store(whole ? FrameStore::kFrameReady : readyRows, std::memory_order_release);
  ready.notify_all();
}

}  // namespace tvh
