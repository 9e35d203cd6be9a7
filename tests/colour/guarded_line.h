// A row buffer between inaccessible pages, so that a kernel that reads or writes past
// either end of its row faults.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace tvh::colour {

// A line of up to kLineBytes bytes inside pages that an inaccessible page follows and
// precedes. A row is placed so that it ends at the page after it or starts right after
// the page before it.
class GuardedLine {
 public:
  static constexpr size_t kLineBytes = 2048;  // 100 pixels of 16 bytes
  GuardedLine() {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    body_ = (kLineBytes + 64 + page_ - 1) / page_ * page_;
    void* p = mmap(nullptr, body_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    base_ = static_cast<uint8_t*>(p);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + body_, page_, PROT_NONE);
  }
  ~GuardedLine() { munmap(base_, body_ + 2 * page_); }
  GuardedLine(const GuardedLine&) = delete;
  GuardedLine& operator=(const GuardedLine&) = delete;

  uint8_t* body() const { return base_ + page_; }
  size_t bodyBytes() const { return body_; }
  // The row of `bytes` bytes: against the page after it (as close as `misalign` within a
  // 16-byte unit allows, `misalign` < 0 for exactly at it), or right after the page before
  // it, moved on by `misalign` bytes when that is not negative.
  uint8_t* Place(size_t bytes, bool atEnd, int misalign, size_t unit) const {
    if (!atEnd) return body() + (misalign > 0 ? size_t(misalign) : 0);
    uint8_t* end = body() + body_;
    if (misalign < 0) return end - bytes;
    uintptr_t start = reinterpret_cast<uintptr_t>(end - bytes);
    start = (start - size_t(misalign)) / unit * unit + size_t(misalign);
    return reinterpret_cast<uint8_t*>(start);
  }

 private:
  size_t page_ = 0, body_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace tvh::colour
