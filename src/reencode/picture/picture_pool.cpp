/*
 * Builds a pool from two allocations: the pool record, and one zeroed sample block cut into equal
 * slices, one per picture. Within a slice the planes of sets A and B, the macroblock data and the
 * packed copy lie back to back, and the three views are just pointers into them, so a write
 * through a field view changes the frame too. AcquirePictureEntry hands out a slot and records it
 * in lastIndex, the one slot FindPictureEntry later looks at. The padding functions write into the
 * side margins laid out at creation, so their widths must stay within those margins.
 */
#include "reencode/picture/picture_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tvh::reencode {

namespace {

// Values already on a multiple stay put: 0 gives 0, 1 and 128 give 128, 129 gives 256.
uint64_t RoundUp128(uint64_t v) {
  return (v + 127) & ~uint64_t{127};
}

void SetComponent(ComponentRecord* c, uint16_t* a, uint16_t* b, uint32_t strideBytes, uint32_t width,
                  uint32_t height, uint32_t sampleMax, int32_t marginRows) {
  c->samples = a;
  c->samplesB = b;
  c->strideBytes = static_cast<int32_t>(strideBytes);
  c->lastColumn = static_cast<int32_t>(width) - 1;
  c->lastRow = static_cast<int32_t>(height) - 1;
  c->sampleMax = sampleMax;
  c->marginRows = marginRows;
}

// Repeats the first and last sample of each row outwards, in set A only. The stride counts bytes,
// hence the byte pointer; with a field view's doubled stride the rows of the other field are left
// alone. Rows above and below the plane are not filled.
void PadRows(const ComponentRecord& c, int margin) {
  auto* base = reinterpret_cast<uint8_t*>(c.samples);
  for (int32_t y = 0; y <= c.lastRow; ++y) {
    uint16_t* row = reinterpret_cast<uint16_t*>(base + static_cast<ptrdiff_t>(y) * c.strideBytes);
    std::fill(row - margin, row, row[0]);
    std::fill(row + c.lastColumn + 1, row + c.lastColumn + 1 + margin, row[c.lastColumn]);
  }
}

}  // namespace

DecodedPicturePool* CreateDecodedPicturePool(AllocFn alloc, const PoolGeometry& g) {
  // Samples are stored in 16 bits, so deeper ones would not fit.
  if (g.width == 0 || g.height == 0 || g.bitDepthLuma > 16 || g.bitDepthChroma > 16) return nullptr;
  void* block = alloc(sizeof(DecodedPicturePool));
  if (!block) return nullptr;
  auto* pool = new (block) DecodedPicturePool{};
  pool->referenceCount = static_cast<uint8_t>(std::clamp<int>(g.maxNumRefFrames, 1, 16));
  pool->mbAdaptiveFrameFieldFlag = g.mbAdaptiveFrameFieldFlag;
  pool->frameMbsOnlyFlag = g.frameMbsOnlyFlag;
  pool->direct8x8InferenceFlag = g.direct8x8InferenceFlag;
  pool->bitDepthLuma = g.bitDepthLuma;
  pool->bitDepthChroma = g.bitDepthChroma;
  // One reference gives 5 pictures and four give 11; sixteen would give 35 and are held to the 34
  // slots of the array. Starting lastIndex at the end makes the first search begin at slot 0.
  pool->count = static_cast<uint8_t>(std::min(2 * pool->referenceCount + 3, kMaxPoolPictures));
  pool->lastIndex = static_cast<uint8_t>(pool->count - 1);
  pool->width = g.width;
  pool->height = g.height;
  pool->fourcc = g.fourcc;
  const bool i444 = g.fourcc == kFourCcI444, i420 = g.fourcc == kFourCcI420;
  // Strides are in bytes: 32 spare samples on either side at 2 bytes each, so a width of 1920
  // gives 3968.
  pool->lumaStride = (g.width + 64) * 2;
  pool->chromaWidth = i444 ? g.width : g.width / 2;
  pool->chromaHeight = i420 ? g.height / 2 : g.height;
  pool->chromaStride = i444 ? (g.width + 32) * 2 : (pool->chromaWidth + 16) * 2;
  pool->widthMbs = g.width / 16;
  pool->mbCount = pool->widthMbs * (g.height / 16);
  // Interlaced streams get twice the margin rows, because each field view owns only every second
  // one: 40 luma rows leave 20 per field.
  const uint32_t frameOnly = g.frameMbsOnlyFlag ? 1 : 2;
  const uint32_t lumaMargin = 20 * frameOnly;
  const uint32_t chromaMargin = (i420 ? 8 : 16) * frameOnly;
  const uint32_t chromaSide = i444 ? 16 : 8;
  const uint64_t lumaPlane = static_cast<uint64_t>(pool->lumaStride) * (g.height + 2 * lumaMargin);
  const uint64_t chromaPlane =
      static_cast<uint64_t>(pool->chromaStride) * (pool->chromaHeight + 2 * chromaMargin);
  const bool deep = g.bitDepthLuma > 8 || g.bitDepthChroma > 8;
  const uint64_t packedBytes =
      (static_cast<uint64_t>(g.width) * g.height + 2ull * pool->chromaWidth * pool->chromaHeight) *
      (deep ? 2 : 1);
  const uint64_t mbBytes = static_cast<uint64_t>(pool->mbCount) * kMbDataBytes;
  // Rounding the slice size keeps the start of each picture on a 128-byte boundary once the first
  // one is; the 128 bytes added to the total leave room to move that first one up.
  const uint64_t pictureBytes = RoundUp128(2 * lumaPlane + 4 * chromaPlane + mbBytes + packedBytes);
  const uint64_t total = pictureBytes * pool->count + 128;
  if (total > (uint64_t{1} << 40)) {
    pool->~DecodedPicturePool();
    return nullptr;
  }
  pool->samples = static_cast<uint8_t*>(alloc(static_cast<size_t>(total)));
  if (!pool->samples) {
    DestroyDecodedPicturePool(pool, nullptr);
    return nullptr;
  }
  std::memset(pool->samples, 0, static_cast<size_t>(total));
  // The aligned start is kept apart from pool->samples, which must stay the address the allocator
  // returned, since that is what gets freed.
  uint8_t* first = reinterpret_cast<uint8_t*>(RoundUp128(reinterpret_cast<uintptr_t>(pool->samples)));
  const uint32_t lumaMax = (1u << g.bitDepthLuma) - 1, chromaMax = (1u << g.bitDepthChroma) - 1;
  for (int i = 0; i < pool->count; ++i) {
    DecodedPicture& p = pool->pictures[i];
    p.index = static_cast<uint8_t>(i);
    uint8_t* at = first + pictureBytes * static_cast<uint64_t>(i);
    // Returns the address of the plane's sample at column 0, row 0, past the top margin (in bytes)
    // and the left margin (in samples), then moves the cursor on. The order of the calls below is
    // therefore the memory layout.
    auto plane = [&](uint64_t bytes, uint32_t stride, uint32_t margin, uint32_t side) {
      uint16_t* origin = reinterpret_cast<uint16_t*>(at + static_cast<uint64_t>(stride) * margin) + side;
      at += bytes;
      return origin;
    };
    uint16_t* lumaA = plane(lumaPlane, pool->lumaStride, lumaMargin, 32);
    uint16_t* lumaB = plane(lumaPlane, pool->lumaStride, lumaMargin, 32);
    uint16_t* cbA = plane(chromaPlane, pool->chromaStride, chromaMargin, chromaSide);
    uint16_t* cbB = plane(chromaPlane, pool->chromaStride, chromaMargin, chromaSide);
    uint16_t* crA = plane(chromaPlane, pool->chromaStride, chromaMargin, chromaSide);
    uint16_t* crB = plane(chromaPlane, pool->chromaStride, chromaMargin, chromaSide);
    uint8_t* mbData = at;
    at += mbBytes;
    p.packed = at;
    for (int v = 0; v < 3; ++v) {
      const bool field = v != 0;
      const uint32_t lumaStride = pool->lumaStride * (field ? 2 : 1);
      const uint32_t chromaStride = pool->chromaStride * (field ? 2 : 1);
      const uint32_t lumaRows = field ? g.height / 2 : g.height;
      const uint32_t chromaRows = field ? pool->chromaHeight / 2 : pool->chromaHeight;
      // The bottom field starts one frame row down. The offset is added to a 16-bit pointer, so
      // the byte stride is halved: 3968 bytes are 1984 samples.
      const size_t lumaOff = v == 2 ? pool->lumaStride / 2 : 0,
                   chromaOff = v == 2 ? pool->chromaStride / 2 : 0;
      PlaneRecord& r = p.views[v];
      SetComponent(&r.component[0], lumaA + lumaOff, lumaB + lumaOff, lumaStride, g.width, lumaRows, lumaMax,
                   static_cast<int32_t>(field ? lumaMargin / 2 : lumaMargin));
      SetComponent(&r.component[1], cbA + chromaOff, cbB + chromaOff, chromaStride, pool->chromaWidth,
                   chromaRows, chromaMax, static_cast<int32_t>(field ? chromaMargin / 2 : chromaMargin));
      SetComponent(&r.component[2], crA + chromaOff, crB + chromaOff, chromaStride, pool->chromaWidth,
                   chromaRows, chromaMax, static_cast<int32_t>(field ? chromaMargin / 2 : chromaMargin));
      r.sampleMax = lumaMax;
      // The top field view shares the frame's start, while the bottom one begins one kMbDataBytes
      // step later.
      p.mbData[v] = mbData + (v == 2 ? kMbDataBytes : 0);
    }
  }
  return pool;
}

void DestroyDecodedPicturePool(DecodedPicturePool* pool, FreeFn free) {
  if (!pool) return;
  if (!free) free = std::free;
  // The samples go first, because their address is held in the pool record released below.
  if (pool->samples) free(pool->samples);
  pool->~DecodedPicturePool();
  free(pool);
}

// Searches round-robin from the slot after the last one handed out, so that slot is tried last.
// The entry comes back with flags still 0 and its old poc and frameNum: until the caller sets
// flags, it counts as free.
DecodedPicture* AcquirePictureEntry(DecodedPicturePool* pool) {
  const int n = pool->count;
  for (int k = 1; k <= n; ++k) {
    const int i = (pool->lastIndex + k) % n;
    DecodedPicture& p = pool->pictures[i];
    if (p.flags == 0) {
      p.parity = 0;
      p.longTerm = 0;
      pool->lastIndex = static_cast<uint8_t>(i);
      return &p;
    }
  }
  // With no slot free, the picture with the lowest poc is given up even though it is in use. On a
  // tie the higher index wins: pocs 8, 4, 4 pick slot 2.
  int pick = 0;
  for (int i = 0; i < n; ++i) {
    if (pool->pictures[i].poc <= pool->pictures[pick].poc) pick = i;
  }
  DecodedPicture& p = pool->pictures[pick];
  p.flags = 0;
  p.parity = 0;
  p.longTerm = 0;
  pool->lastIndex = static_cast<uint8_t>(pick);
  return &p;
}

// Finds the frame that a second field completes: in use, same frameNum, and this parity not yet
// held. Only the latest acquired slot is checked, so an acquire between the two fields makes the
// match fail.
DecodedPicture* FindPictureEntry(DecodedPicturePool* pool, int parityBit, int32_t frameNum) {
  DecodedPicture& p = pool->pictures[pool->lastIndex];
  if ((p.flags & 1) && !(p.parity & parityBit) && p.frameNum == frameNum) return &p;
  return nullptr;
}

void PadLumaEdges(const ComponentRecord& component) {
  PadRows(component, 20);
}

void PadChromaEdges(const ComponentRecord& component, uint32_t fourcc) {
  PadRows(component, fourcc == kFourCcI444 ? 16 : 8);
}

}  // namespace tvh::reencode
