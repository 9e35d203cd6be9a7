// Objects that hold cache-line-aligned members (wavefront rows) are built in 64-byte-aligned blocks of
// the instance's allocator pair.
#ifndef TV_LOOKAHEAD_ALIGNED_OBJECT_H
#define TV_LOOKAHEAD_ALIGNED_OBJECT_H

#include <memory>
#include <new>
#include <utility>

#include "platform/allocator.h"

namespace tvh::__lib_inque__ {

// Null when memory runs out.
template <typename T, typename... Args>
T* NewAligned(const CExtAllacator& allocator, Args&&... args) {
  void* block = AllocAligned(allocator, sizeof(T));
  if (block == nullptr) return nullptr;
  return ::new (block) T(std::forward<Args>(args)...);
}

template <typename T>
void DeleteAligned(const CExtAllacator& allocator, T* object) {
  if (object == nullptr) return;
  std::destroy_at(object);
  FreeAligned(allocator, object);
}

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_ALIGNED_OBJECT_H
