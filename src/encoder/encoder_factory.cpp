// The factories of the encoder object.
//
// The object lives in a block of the instance's own allocation function and goes back to its free
// function, so that a host's allocator pair sees every block it made returned to it.
#include <memory>
#include <new>

#include "encoder/encoder_interface.h"
#include "encoder/video_encoder_avc.h"

namespace tvh {

namespace {

template <typename... Args>
IAVCEncoder* CreateInstance(AllocFn alloc, FreeFn free, const Args&... args) {
  const CExtAllacator pair(alloc, free);  // both or neither: the C library's pair otherwise
  void* block = pair.Allocate(sizeof(CVideoEncoderAVC));
  if (block == nullptr) return nullptr;
  CVideoEncoderAVC* object = nullptr;
  try {
    object = ::new (block) CVideoEncoderAVC(pair.allocFn(), pair.freeFn(), args...);
  } catch (const std::bad_alloc&) {
    pair.Free(block);
    return nullptr;
  }
  if (object->TakeError() != 0) {
    std::destroy_at(object);
    pair.Free(block);
    return nullptr;
  }
  return object;
}

}  // namespace

IAVCEncoder* CreateVideoEncoderAVC(AllocFn alloc, FreeFn free, const HostCallbacks* callbacks) {
  if (callbacks == nullptr) return CreateInstance(alloc, free);
  return CreateInstance(alloc, free, callbacks);
}

IAVCEncoder* CreateEncoderInstance(const HostCallbacks* callbacks) {
  if (callbacks == nullptr) return CreateVideoEncoderAVC(nullptr, nullptr, nullptr);
  return CreateVideoEncoderAVC(callbacks->malloc, callbacks->free, callbacks);
}

IAVCEncoder* CreateEncoderInstancePlain(TvMallocFunc alloc, TvFreeFunc free) {
  return CreateVideoEncoderAVC(alloc, free, nullptr);
}

void DestroyEncoderInstance(IAVCEncoder** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  if (auto* object = dynamic_cast<CVideoEncoderAVC*>(*slot); object != nullptr) {
    const CExtAllacator pair(object->allocFn(), object->freeFn());
    std::destroy_at(object);
    pair.Free(object);
  } else {
    delete *slot;
  }
  *slot = nullptr;
}

}  // namespace tvh
