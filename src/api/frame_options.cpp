/*
 * Finds where a frame stands among the chapters and unpacks its option word into the handle.
 * FindChapter and StartKindOf share the 0x120 flag mask and touch only their arguments.
 * ParseFrameOptions walks the pointer array in the order of its take calls, so reordering them
 * changes which pointer each option gets. User data, the picture type request and the aux blocks
 * are reset on every call; the other fields keep their values when their option is absent.
 */
#include "api/frame_options.h"

#include <algorithm>
#include <cstdint>

#include "api/video_callback.h"

namespace tvh::api {

int32_t FindChapter(const ChapterEntry* list, int64_t current, uint32_t* flags, uint32_t* nearFlag,
                    int32_t limit) {
  *flags = 0;
  *nearFlag = 0;
  if (list == nullptr) return -1;
  int32_t best = -1;
  // The entry with frame number -1 ends the list. Entries need not be sorted, because the scan
  // keeps the smallest distance.
  for (const ChapterEntry* e = list; e->frameNumber != -1; ++e) {
    const int64_t distance = int64_t{e->frameNumber} - current;
    // Entries of every kind count here, before or after the frame. With current 100, limit 15 and
    // chapter starts at 90 and 130, the flag is set by 90 and the result is 30.
    if ((distance < 0 ? -distance : distance) < limit) *nearFlag = 1;
    if (e->frameNumber == current) {
      *flags = e->flags & 0x120u;
      return 0;
    }
    if ((e->flags & TV_CHAPTER_START) != 0 && (e->flags & TV_CHAPTER_KIND_B) == 0 && distance > 0 &&
        (best < 0 || distance < best)) {
      best = static_cast<int32_t>(distance);
    }
  }
  return best;
}

uint32_t StartKindOf(uint32_t flags) {
  const uint32_t kind = flags & 0x120u;
  // Both tests compare the whole mask, so flags with both bits set fall through to kStartIntra, as
  // do flags with neither.
  if (kind == 0x100u) return kStartEndBRun;
  if (kind == 0x20u) return kStartIdr;
  return kStartIntra;
}

void ParseFrameOptions(EncoderHandle* h, uint32_t options, void** pointers) {
  size_t next = 0;
  // Each option that takes a value consumes the next pointer, and only when the array is given.
  auto take = [&](uint32_t bit, void** out) {
    if ((options & bit) == 0 || pointers == nullptr) return false;
    *out = pointers[next++];
    return true;
  };
  void* value = nullptr;
  if (take(TV_FRAME_OPT_SOURCE_PREVIEW, &value)) h->sourcePreview = static_cast<PreviewFrame*>(value);
  if (take(TV_FRAME_OPT_RECON_PREVIEW, &value)) {
    h->reconstructedPreview = static_cast<PreviewFrame*>(value);
    const PreviewFrame* f = h->reconstructedPreview;
    if (f != nullptr && !CheckPictureFormat(f->width, f->height, f->fourcc)) {
      h->callbacks->wrn_printf(
          "H.264/AVC Warning: %s color space of preview frame isn't supported for this chroma sampling "
          "and bit depth. Please use one of supported FourCCs. Preview will be disabled.",
          FourccText(f->fourcc).text);
    }
  }
  const bool seiAllowed = h->settings->StreamType > 0 && h->settings->StreamType != 3;
  h->gopUserData = nullptr;
  h->pictureUserData = nullptr;
  // take must stay on the left of the test: it consumes the pointer even when SEI is not allowed,
  // which keeps later options aligned.
  if (take(TV_FRAME_OPT_SEI_GOP, &value) && seiAllowed) h->gopUserData = static_cast<UserDataItem*>(value);
  if (take(TV_FRAME_OPT_SEI_PICTURE, &value) && seiAllowed) {
    h->pictureUserData = static_cast<UserDataItem*>(value);
  }
  if (take(TV_FRAME_OPT_CPB_FULLNESS_TARGET, &value) && value != nullptr) {
    // The host's word is signed; the difference is taken wide and kept in range (the rate control
    // clamps the target to the buffer).
    const int64_t v = static_cast<int32_t>(static_cast<const CpbFullnessTarget*>(value)->value);
    RateControlSettings& rc = h->settings->rc;
    auto store = [&rc](int64_t target) {
      rc.CpbFullnessTarget = static_cast<int32_t>(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX));
    };
    // In units 0 and 1 the host's value is subtracted from the full amount: 30 in unit 0 stores
    // 70.
    if (h->cpbFullnessUnits == 0) {
      store(100 - v);
    } else if (h->cpbFullnessUnits == 1) {
      store(rc.CpbSize - v);
    } else if (h->cpbFullnessUnits == 2) {
      store(v);
    }
  }
  if (take(TV_FRAME_OPT_TIME_STAMP, &value)) h->timeStamp = static_cast<const HostTimeStamp*>(value);
  if (take(TV_FRAME_OPT_FRAME_NUMBER_OFFSET, &value) && value != nullptr) {
    // Offsets add up over calls, with unsigned wraparound.
    h->frameNumberOffset += *static_cast<const uint32_t*>(value);
  }
  h->pictureTypeRequest = 0;
  if (take(TV_FRAME_OPT_PICTURE_TYPE, &value) && value != nullptr) {
    const uint32_t request = *static_cast<const uint32_t*>(value);
    h->pictureTypeRequest = request > 8 ? 0 : request;
  }
  if (take(TV_FRAME_OPT_EXTRA_RECORD, &value)) h->extraRecord = value;
  for (AuxInfoBlock*& block : h->auxBlocks) block = nullptr;
  if (take(TV_FRAME_OPT_AUX_INFO, &value) && value != nullptr) {
    AuxInfoBlock* first = static_cast<AuxInfoBlock*>(value);
    h->auxBlocks[0] = first;
    h->auxBlocks[1] = first->next;
    h->auxBlocks[2] = h->auxBlocks[1] != nullptr ? h->auxBlocks[1]->next : nullptr;
    // The fourth link is read only when a preview option is also set.
    if ((options & (TV_FRAME_OPT_SOURCE_PREVIEW | TV_FRAME_OPT_RECON_PREVIEW)) != 0 &&
        h->auxBlocks[2] != nullptr) {
      h->auxBlocks[3] = h->auxBlocks[2]->next;
    }
  }
}

}  // namespace tvh::api
