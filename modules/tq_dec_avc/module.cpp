// The decoder module's entry and its decoder object.
#include <cstdlib>
#include <cstring>
#include <new>

#include "avc_decoder.h"

namespace {

using tvh::ExternalDecoder;
using tvh::avcdec::Decoder;
namespace re = tvh::reencode;

constexpr uint64_t kMagic = 0x5456484445434156ull;

struct ModuleDecoder {
  ExternalDecoder object;  // first, so that the object's address is the module's
  Decoder* decoder;
  re::DecoderListDescriptor list;
  bool headersOnly;  // output mode "headers only": pictures are decoded, their macroblock data not handed out
};

// Leads from the caller's pointer back to the module's own object. The cast works because object
// is the first member. Null or a different magic gives null, which the four entry functions below
// test before anything else.
ModuleDecoder* From(ExternalDecoder* object) {
  if (object == nullptr || object->magic != kMagic) return nullptr;
  return reinterpret_cast<ModuleDecoder*>(object);
}

int32_t Decode(ExternalDecoder* object, const uint8_t* data, uint32_t length) {
  ModuleDecoder* m = From(object);
  if (m == nullptr || m->decoder == nullptr) return -1;
  // A null buffer counts as a flush whatever its length.
  if (data == nullptr) length = 0;
  return m->decoder->Decode(data, length);
}

uint32_t Control(ExternalDecoder* object, uint32_t value, uint32_t id, void* pointer, uint32_t size) {
  ModuleDecoder* m = From(object);
  if (m == nullptr || m->decoder == nullptr) return 0;
  const tvh::avcdec::PictureReport* ready = m->decoder->Ready();
  switch (id) {
    case re::kControlStatus:
      return m->decoder->Status();
    case re::kControlPictureInfo: {
      // The information exists only between the Decode call that reported a picture and the next
      // Decode call.
      if (pointer == nullptr || size < sizeof(re::ExternalPictureInfo) || ready == nullptr) return 0;
      re::ExternalPictureInfo info{};
      info.pictureNumber = m->decoder->pictureCount();
      info.fieldCount = static_cast<uint8_t>(ready->fields == 2 || ready->structure != 0 ? ready->fields : 1);
      info.structure = static_cast<uint8_t>(ready->structure);
      info.picOrderCnt = ready->poc;
      std::memcpy(pointer, &info, sizeof(info));
      return 1;
    }
    case re::kControlOutputMode:
      m->headersOnly = value == re::kOutputModeHeaders;
      return 1;
    case re::kControlMacroblockData: {
      if (pointer == nullptr || size < sizeof(re::DecoderListDescriptor)) return 0;
      // The caller's descriptor is overwritten even when no picture is ready or only headers are
      // wanted; it is then empty and the result is 0. The entries point into the decoder's ready
      // report and live no longer than that.
      re::DecoderListDescriptor list{};
      if (ready != nullptr && !m->headersOnly) {
        list.entries = ready->entries.data();
        list.count = static_cast<uint32_t>(ready->entries.size());
      }
      std::memcpy(pointer, &list, sizeof(list));
      return list.count;
    }
    default:
      return 0;
  }
}

// Frees the decoder but keeps the object, so later Decode calls return -1 and Release still has to
// follow.
void Close(ExternalDecoder* object, uint32_t) {
  ModuleDecoder* m = From(object);
  if (m == nullptr) return;
  delete m->decoder;
  m->decoder = nullptr;
}

void Release(ExternalDecoder* object) {
  ModuleDecoder* m = From(object);
  if (m == nullptr) return;
  // After Close the pointer is null, and deleting null does nothing.
  delete m->decoder;
  m->object.magic = 0;
  std::free(m);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ExternalDecoder* open_h264in_Video_stream_ex(void*, void*,
                                                                                               void*) {
  void* block = std::malloc(sizeof(ModuleDecoder));
  if (block == nullptr) return nullptr;
  // The object is built inside a malloc block, which is why Release returns it with std::free and
  // not with delete.
  auto* m = new (block) ModuleDecoder{};
  m->decoder = new (std::nothrow) Decoder();
  if (m->decoder == nullptr) {
    std::free(block);
    return nullptr;
  }
  m->object.moduleState = m;
  m->object.magic = kMagic;
  m->object.decode = Decode;
  m->object.control = Control;
  m->object.close = Close;
  m->object.release = Release;
  return &m->object;
}
