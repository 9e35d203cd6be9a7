// The rows of a picture finished while its later rows are still being coded, so that the next picture
// can predict from them: deblocking (row r once rows r and r + 1 are written, so that no intra prediction
// reads a filtered sample), then the border padding and the half-sample planes of the rows that no later
// deblocking changes, and last the frame store's ready rows, which the next picture's rows wait for.
//
// Nothing waits here: whichever slice worker writes a row and finds the finisher free does everything
// that has become possible, and looks again after letting go, so that a row written meanwhile is never
// left behind. When the coding pass has joined its slices, the picture is finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/deblock/row_driver.h"
#include "dispatch/dispatcher.h"
#include "model/picture_record.h"

namespace tvh {

class RowFinisher {
 public:
  // The picture to finish: a progressive frame of `rows` macroblock rows.
  struct Picture {
    PictureRecord* frame = nullptr;
    deblock::PictureDeblocker* deblocker = nullptr;  // null: the picture is not filtered
    const deblock::DeblockPictureDesc* desc = nullptr;
    bool halfSamples = false;  // a reference frame: its half-sample planes are made
    // Half-sample tile rows made together until the last: each call restarts the filters' line window.
    // 1 wherever another picture may be coded beside this one and wait for its rows.
    int32_t tileBatch = 1;
    const CSIMDDispatcher* kernels8 = nullptr;
    const CSIMDDispatcher_16bit* kernels16 = nullptr;
  };

  // Room for pictures of up to `maxRows` rows. False when memory ran out.
  bool Init(int32_t maxRows);
  // Before the first row is coded: the frame store's ready rows drop to 0. False when the deblocker
  // cannot take the picture; nothing is started then.
  bool Start(const Picture& picture);
  // The slice coders' report of a written row (SlicePicture::rowWritten).
  static void RowWritten(void* finisher, int32_t row);

 private:
  void MarkWritten(int32_t row);
  // Everything the written rows allow; by the worker that holds the finisher.
  void Advance();
  bool CanDeblock(int32_t row) const;

  Picture picture_;
  int32_t rows_ = 0;
  int32_t maxRows_ = 0;
  int32_t tileRows_ = 0;
  std::unique_ptr<std::atomic<uint8_t>[]> written_;
  // Sequentially consistent with the marks, like the slice writer (see SliceCoder).
  std::atomic<bool> busy_{false};
  std::atomic<int32_t> deblocked_{0};  // rows filtered, from the top
  int32_t padded_ = 0;                 // rows padded
  int32_t tiles_ = 0;                  // half-sample tile rows made
};

}  // namespace tvh
