// The host's allocator pair, carried into every long-lived object, and the RAII owners built on it.
//
// Every block the library allocates goes through one pair of functions: the host's `malloc` and `free`
// when it gave both, the C library's otherwise. A single given function is never used alone, because a
// block must always go back to the free function that belongs to the allocation function that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tvh {

using AllocFn = void* (*)(size_t size);
using TaggedAllocFn = void* (*)(size_t size, int32_t tag);
using FreeFn = void (*)(void* block);

// Common base of the long-lived classes: the allocation function, the free function and an allocation tag.
// With a tag of 0 or more the allocation function is called as void*(size, tag), else as void*(size).
class CExtAllacator {
 public:
  static constexpr int32_t kNoTag = -1;

  // Both given: they are kept. Either missing: both become the C library's malloc and free.
  CExtAllacator(AllocFn alloc, FreeFn free) noexcept;
  CExtAllacator() noexcept : CExtAllacator(nullptr, nullptr) {}
  // Takes another object's pair and tag.
  CExtAllacator(const CExtAllacator& other) noexcept = default;
  CExtAllacator& operator=(const CExtAllacator& other) noexcept = default;
  virtual ~CExtAllacator() = default;

  // Allocates through the pair; null when the allocation function returns null.
  void* Allocate(size_t size) const noexcept;
  // Allocates and zero-fills.
  void* AllocateZeroed(size_t size) const noexcept;
  // Returns a block to the pair's free function; null is ignored.
  void Free(void* block) const noexcept;

  AllocFn allocFn() const noexcept { return alloc_; }
  FreeFn freeFn() const noexcept { return free_; }
  int32_t tag() const noexcept { return tag_; }
  const CExtAllacator& allocator() const noexcept { return *this; }

 protected:
  void SetTag(int32_t tag) noexcept { tag_ = tag; }

 private:
  AllocFn alloc_;
  FreeFn free_;
  int32_t tag_ = kNoTag;
};

// Container allocator over the pair. Allocation failure raises std::bad_alloc, which the owner catches.
template <typename T>
class StlAllocatorT : public CExtAllacator {
 public:
  using value_type = T;

  StlAllocatorT(AllocFn alloc, FreeFn free) noexcept : CExtAllacator(alloc, free) {}
  explicit StlAllocatorT(const CExtAllacator& base) noexcept : CExtAllacator(base) {}
  template <typename U>
  StlAllocatorT(const StlAllocatorT<U>& other) noexcept : CExtAllacator(other.allocator()) {}

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = Allocate(count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) noexcept { Free(block); }

  template <typename U>
  bool operator==(const StlAllocatorT<U>& other) const noexcept {
    return allocFn() == other.allocFn() && freeFn() == other.freeFn();
  }
};

// ---------------------------------------------------------------------------------------------------
// Aligned blocks: the pair over-allocates, the block is placed on the next 64-byte boundary past the raw
// pointer, and the distance back to the raw pointer (1 to 64) is kept in the byte just before the block.
//
// A block of at least kHugePageSize (a picture plane, a source slot) is placed on a 2 MB boundary instead
// and its whole 2 MB pages are marked for huge pages before anything touches them, so that its first
// writes take one fault for each 2 MB rather than one for each 4 KB. The pages of the over-allocation
// around it are never touched and cost no memory. Its byte before the block is 0, and the distance back
// to the raw pointer is kept in the eight bytes at 16 before the block.

inline constexpr size_t kBlockAlignment = 64;
inline constexpr size_t kHugePageSize = size_t{2} << 20;

// Null when the allocation fails or the size overflows. The block is not cleared unless asked.
void* AllocAligned(const CExtAllacator& alloc, size_t size, bool zeroed = false) noexcept;
// Gives back a block made by AllocAligned with the same pair; null is ignored.
void FreeAligned(const CExtAllacator& alloc, void* block) noexcept;

// Maps the pages of a block that is about to be written whole (a picture's planes on their first use),
// in one call rather than one page fault for each page. Advice only: where the system cannot, the first
// writes map the pages as always.
void PrefaultForWriting(void* block, size_t size) noexcept;

// ---------------------------------------------------------------------------------------------------
// Owning pointer: destroys the object and gives its block back to the free function it came from.
// It remembers the block apart from the object, so an OwnedPtr<Base> to a Derived object frees the right
// address also when Base is not the first base class.
template <typename T>
class OwnedPtr {
 public:
  OwnedPtr() noexcept = default;
  OwnedPtr(std::nullptr_t) noexcept {}
  OwnedPtr(OwnedPtr&& other) noexcept { MoveFrom(other); }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  OwnedPtr(OwnedPtr<U>&& other) noexcept {
    MoveFrom(other);
  }
  OwnedPtr& operator=(OwnedPtr&& other) noexcept {
    if (this != &other) {
      reset();
      MoveFrom(other);
    }
    return *this;
  }
  OwnedPtr(const OwnedPtr&) = delete;
  OwnedPtr& operator=(const OwnedPtr&) = delete;
  ~OwnedPtr() { reset(); }

  // Destroys the object (through its virtual destructor where it has one) and frees its block.
  void reset() noexcept {
    if (object_ != nullptr) {
      std::destroy_at(object_);
      free_(block_);
    }
    object_ = nullptr;
    block_ = nullptr;
    free_ = nullptr;
  }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Takes over an object constructed in `block`, which `free` gives back.
  static OwnedPtr Adopt(T* object, void* block, FreeFn free) noexcept {
    OwnedPtr p;
    p.object_ = object;
    p.block_ = block;
    p.free_ = free;
    return p;
  }

 private:
  template <typename U>
  friend class OwnedPtr;

  template <typename U>
  void MoveFrom(OwnedPtr<U>& other) noexcept {
    object_ = other.object_;
    block_ = other.block_;
    free_ = other.free_;
    other.object_ = nullptr;
    other.block_ = nullptr;
    other.free_ = nullptr;
  }

  T* object_ = nullptr;
  void* block_ = nullptr;
  FreeFn free_ = nullptr;
};

// Factory: allocates the object's block through `alloc` and constructs T in it, with the same allocator
// as its first argument when T takes one (the classes built on CExtAllacator do), then `args`. Null when
// the allocation fails. An exception from the constructor frees the block and passes on.
template <typename T, typename... Args>
OwnedPtr<T> MakeOwned(const CExtAllacator& alloc, Args&&... args) {
  static_assert(alignof(T) <= alignof(std::max_align_t), "use an aligned buffer for over-aligned types");
  void* block = alloc.Allocate(sizeof(T));
  if (block == nullptr) return nullptr;
  T* object;
  try {
    if constexpr (std::is_constructible_v<T, const CExtAllacator&, Args&&...>) {
      object = ::new (block) T(alloc, std::forward<Args>(args)...);
    } else {
      object = ::new (block) T(std::forward<Args>(args)...);
    }
  } catch (...) {
    alloc.Free(block);
    throw;
  }
  return OwnedPtr<T>::Adopt(object, block, alloc.freeFn());
}

// ---------------------------------------------------------------------------------------------------
// A 64-byte-aligned array that remembers its allocator. It holds samples and plain records (their
// destructors are never run).
template <typename T>
class AlignedBuffer {
  static_assert(std::is_trivially_destructible_v<T>, "AlignedBuffer holds samples and plain records");

 public:
  AlignedBuffer() noexcept = default;
  AlignedBuffer(AlignedBuffer&& other) noexcept
      : alloc_(other.alloc_),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      alloc_ = other.alloc_;
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { Release(); }

  // Replaces the contents with `count` elements, value-initialised (zero) when asked. False when memory ran
  // out; the buffer is then empty.
  bool Allocate(const CExtAllacator& alloc, size_t count, bool zeroed = true) noexcept {
    Release();
    alloc_ = alloc;
    if (count == 0) return true;
    if (count > SIZE_MAX / sizeof(T) - kBlockAlignment) return false;
    void* block = AllocAligned(alloc, count * sizeof(T), zeroed);
    if (block == nullptr) return false;
    data_ = static_cast<T*>(block);
    if (zeroed && !std::is_trivially_default_constructible_v<T>) {
      std::uninitialized_value_construct_n(data_, count);
    } else {
      std::uninitialized_default_construct_n(data_, count);
    }
    size_ = count;
    return true;
  }
  void Release() noexcept {
    FreeAligned(alloc_, data_);
    data_ = nullptr;
    size_ = 0;
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }

 private:
  CExtAllacator alloc_;
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tvh
