// The factories of the encoder object.
//
// Not yet: the encoder object is not built, so both factories report failure and an instance cannot be
// created; the interface layer then fails cleanly with its own message.
#include "encoder/encoder_interface.h"

namespace tvh {

IAVCEncoder* CreateEncoderInstance(const HostCallbacks* /*callbacks*/) {
  return nullptr;
}

IAVCEncoder* CreateEncoderInstancePlain(TvMallocFunc /*alloc*/, TvFreeFunc /*free*/) {
  return nullptr;
}

void DestroyEncoderInstance(IAVCEncoder** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  delete *slot;
  *slot = nullptr;
}

}  // namespace tvh
