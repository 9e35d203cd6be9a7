/*
 * Converts a raw picture from one pixel format, size and colour description to another.
 * ConverterConvert checks the call, has a plan made, binds the plan's stages to source,
 * intermediate and destination planes, and cuts the destination into slices that run on worker
 * threads. The plan, stages, bands and worker pool stay in the ConverterContext, so a following
 * call with the same set-up merely swaps plane pointers before running. Results are 0 for success,
 * 1 when memory runs out, 2 for a refused call and 3 when the plan's routes cannot be wired,
 * besides codes passed on from the planning and stage builders. A context has no lock around this
 * state and so serves one call at a time.
 */
#include "colour/convert/converter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour/convert/fpu_state.h"
#include "colour/convert/plan.h"
#include "colour/formats/format_desc.h"
#include "colour/stages/insets.h"
#include "colour/stages/stage.h"

namespace tvh::colour {

namespace {

using AllocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

// Aligned block: the raw pointer, the requested size and the alignment sit in the 16
// bytes before the returned pointer. Sizes are summed in 64 bits.
void* AlignedAllocCb(AllocFn alloc, size_t size, uint32_t alignment) {
  // An alignment of 0 would divide by zero in the rounding below, so it counts as 1.
  if (alignment == 0) alignment = 1;
  uint8_t* raw = static_cast<uint8_t*>(alloc(size_t(alignment) + size + 16));
  if (!raw) return nullptr;
  // The start is placed so that rounding down still leaves 16 bytes in front. With raw at 1000 and
  // alignment 32, start is 1047 and the block lands on 1024, 24 bytes past raw; the extra
  // alignment + 16 bytes requested above cover the shift.
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + 16 + alignment - 1;
  uint8_t* block = reinterpret_cast<uint8_t*>(start - start % alignment);
  void* rawCopy = raw;
  std::memcpy(block - 16, &rawCopy, sizeof(rawCopy));
  const uint32_t size32 = uint32_t(size);
  std::memcpy(block - 8, &size32, 4);
  std::memcpy(block - 4, &alignment, 4);
  return block;
}

// The block must come from AlignedAllocCb and must not be null, because the raw pointer is read
// from the 16 bytes before it. The free function has to be the partner of the one that allocated.
void AlignedFreeCb(FreeFn free, void* block) {
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - 16, sizeof(raw));
  free(raw);
}

// Bounds both the slice table and the pool's thread table; SliceCount clamps to it before either
// is indexed.
constexpr int kMaxSlices = 128;
// The four extra entries hold the plane copies that BuildConversionPipeline appends, at most one
// per destination plane.
constexpr int kMaxStages = kMaxPlanStages + 4;
// A stage has at most four outputs, and in the worst case each of them needs an intermediate
// plane.
constexpr int kMaxIntermediates = 4 * kMaxStages;

// The instance's own worker threads: task 0 runs on the caller, tasks 1 .. n-1 on
// workers; Run returns when all have finished.
class OwnWorkerPool final : public ConvWorkerPool {
 public:
  // Starts up to `workers` threads; tasks without a thread of their own run on the caller.
  explicit OwnWorkerPool(int workers) : requested_(workers) {
    // Thread i serves task i + 1, since task 0 belongs to the caller. If a thread cannot be
    // started the loop stops, so count_ threads serve tasks 1 to count_ without a gap and Run
    // takes over the rest.
    for (int i = 0; i < workers; ++i) {
      try {
        threads_[count_] = new std::thread([this, i] { Loop(i + 1); });
      } catch (...) {
        break;
      }
      ++count_;
    }
  }
  // Must not overlap a Run. The stop flag is set under the mutex so that a worker about to wait
  // cannot miss it, and joining comes before the members the threads use are destroyed.
  ~OwnWorkerPool() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (int i = 0; i < count_; ++i) {
      threads_[i]->join();
      delete threads_[i];
    }
  }
  // The number asked for, not the number started: ProcessConversion compares it, so a pool that
  // came up short of threads is kept instead of being rebuilt at each call.
  int requested() const { return requested_; }
  // Expects a count of at least 1 and one caller at a time. With 2 threads and a count of 4, the
  // workers take tasks 1 and 2 and the caller runs 0 and then 3; pending_ starts at 3 because task
  // 0 is not counted.
  void Run(int count, Task task, void* context) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = task, context_ = context, tasks_ = count;
      pending_ = count - 1;
      // The new generation is what tells a worker that there is work. Without it, a spurious
      // wake-up or a quick return to the wait could run the same task twice.
      ++generation_;
    }
    wake_.notify_all();
    task(context, 0);
    // Tasks beyond the workers run here.
    for (int i = count_ + 1; i < count; ++i) {
      task(context, i);
      std::lock_guard<std::mutex> lock(mutex_);
      // No notification is needed here, as the thread that waits for pending_ is this one.
      --pending_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Loop(int index) {
    // Starting from 0 lets a thread that reaches its wait late still see the first Run, which has
    // already moved generation_ to 1.
    uint64_t seen = 0;
    for (;;) {
      Task task;
      void* context;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        // A worker without a task in this round has noted the generation and goes back to waiting.
        // It must leave pending_ alone, because Run counted just the tasks.
        if (index >= tasks_) continue;
        // Copied under the lock so that the task itself can run without holding it.
        task = task_, context = context_;
      }
      task(context, index);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_all();
    }
  }
  std::thread* threads_[kMaxSlices] = {};
  int requested_;
  int count_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  Task task_ = nullptr;
  void* context_ = nullptr;
  int tasks_ = 0;
  int pending_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

}  // namespace

// The instruction sets of the processor, detected once per instance.
struct CpuTiers {
  // On other processors the flags stay false, and PrepareConversion then switches these tiers off
  // in the parameters.
  bool sse2 = false, sse41 = false, avx2 = false;
  static CpuTiers Detect() {
    CpuTiers t;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    t.sse2 = __builtin_cpu_supports("sse2");
    t.sse41 = __builtin_cpu_supports("sse4.1");
    t.avx2 = __builtin_cpu_supports("avx2");
#endif
    return t;
  }
};

// Holds what outlives a call. It also acts as the arena handed to the stage builders, so memory
// they take from it lives until ReleaseStages. The object itself lies in memory from the caller's
// allocator, hence the explicit destruction in ConverterDestroy.
struct ConverterContext final : StageArena {
  AllocFn alloc = nullptr;
  FreeFn free = nullptr;
  uint32_t threadCount = 1;
  CpuTiers cpu;
  // The result of the previous call; anything but 0 rules out reuse of the plan.
  int lastResult = 0;
  // Set once planning, binding and slicing have all succeeded, so a half-built plan is never
  // reused.
  bool planned = false;

  // Copies of the last planned call. The stages are built from these and not from the caller's
  // objects, and IsSameConversion compares the next call with them.
  ConvParams storedParams;
  ConvPicture storedSource;
  ConvPicture storedDestination;
  FormatDesc sourceDesc;
  FormatDesc destinationDesc;

  ConversionPlan plan;
  ConvStage stages[kMaxStages];  // the stages of the plan, over whole planes
  int stageCount = 0;

  // Intermediate planes between stages; each slice holds the band of rows it needs.
  struct Intermediate {
    size_t rowBytes;
  };
  Intermediate intermediates[kMaxIntermediates];
  int intermediateCount = 0;

  // Per slice: its copy of the stages and the output rows each one writes.
  struct SliceRun {
    ConvStage* stages;  // the slice's own copy, pointing at its bands
    int chunkCount;
    // Per chunk: the first and the end output row of each stage, the destination rows it
    // keeps, then the first row of each intermediate band.
    uint32_t* ranges;
  };
  SliceRun slices[kMaxSlices];
  int sliceCount = 0;

  // Blocks of the plan, chained through a header before each block.
  void* firstBlock = nullptr;

  OwnWorkerPool* ownPool = nullptr;

  // The link to the previous block takes the front of a 32-byte header; a full 32 bytes are
  // reserved so that the returned address keeps the 32-byte alignment. Blocks are not freed
  // singly.
  void* Allocate(size_t bytes) override {
    uint8_t* block = static_cast<uint8_t*>(AlignedAllocCb(alloc, bytes + 32, 32));
    if (!block) return nullptr;
    std::memcpy(block, &firstBlock, sizeof(firstBlock));
    firstBlock = block;
    return block + 32;
  }
  // Frees the chain and resets the counts with it, because the slices' stage copies, row ranges
  // and bands live in these blocks. The next link must be read before its block is freed. The
  // worker pool is not part of the chain and survives.
  void ReleaseStages() {
    while (firstBlock) {
      void* next;
      std::memcpy(&next, firstBlock, sizeof(next));
      AlignedFreeCb(free, firstBlock);
      firstBlock = next;
    }
    stageCount = 0;
    intermediateCount = 0;
    sliceCount = 0;
    planned = false;
  }
};

namespace {

// Returns 2 for a picture that cannot be converted, else 0. Negative strides are accepted, for
// pictures stored bottom row first, and are judged by their magnitude.
int CheckPicture(const ConvPicture& p, const FormatDesc& d) {
  if (p.width == 0 || p.height == 0) return 2;
  for (uint32_t i = 0; i < d.planeCount; ++i) {
    if (p.strides[i] == 0 || p.planes[i] == nullptr) return 2;
    // Every plane must hold a whole row in its stride.
    const int64_t stride = p.strides[i] < 0 ? -int64_t(p.strides[i]) : p.strides[i];
    if (stride < int64_t(StoredRowBytes(d, int(i), p.width))) return 2;
  }
  // Sizes must divide evenly by the subsampling: with a horizontal factor of 2, a width of 1919 is
  // refused. A factor of 0 skips the test.
  for (int s = 0; s < 4; ++s) {
    const SlotFactors f = d.subsampling[s];
    if (f.horizontal && p.width % f.horizontal) return 2;
    if (f.vertical && p.height % f.vertical) return 2;
  }
  for (int i = 0; i < 8; ++i) {
    const float v = i < 4 ? p.lumaPosition[i] : p.chromaPosition[i - 4];
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The tests below use the same form.
    if (!(v >= -0.5f && v <= 0.5f)) return 2;
  }
  if (p.primaries == 4) {
    for (float c : p.chromaticities) {
      if (!(c >= 0.0f && c <= 1.0f)) return 2;
    }
  }
  if (p.matrix == 3 && !(p.kr >= 0 && p.kr <= 1 && p.kb >= 0 && p.kb <= 1)) return 2;
  return 0;
}

// Besides checking, this moves the caller's overlay nodes to positions inside the source, so the
// list is written to even when a later node makes the call fail.
int CheckConversionSetup(const ConvPicture& dst, const ConvPicture& src, const ConvParams& params,
                         const FormatDesc& dd, const FormatDesc& sd) {
  if ((src.flags & kPictureProgressive) && !(dst.flags & kPictureProgressive)) return 2;
  if (int r = CheckPicture(src, sd)) return r;
  if (int r = CheckPicture(dst, dd)) return r;
  if (params.xyzLuminanceMode == 1 || params.downscaleSteps > 10) return 2;
  if (params.insets[0] | params.insets[1] | params.insets[2] | params.insets[3]) {
    if (int r = CheckDestinationInsets(dst, dd, params)) return r;
  }
  for (ConvOverlay* node = params.overlays; node; node = node->next) {
    if (node->x < 0) node->x = 0;
    if (node->y < 0) node->y = 0;
    // The size test must precede the position clamps: with an overlay larger than the source, the
    // unsigned subtractions below would wrap around.
    if (!node->mask || node->mode > 1 || node->width > src.width || node->height > src.height) return 2;
    // Pulls an overlay back from the right edge: 200 wide at x = 1800 in a source of 1920 moves to
    // 1720.
    if (uint32_t(node->x) > src.width - node->width) node->x = int32_t(src.width - node->width);
    if (uint32_t(node->y) > src.height - node->height) node->y = int32_t(src.height - node->height);
  }
  return 0;
}

// Slots get the full picture size, also the subsampled ones; users of the descriptor divide by the
// slot's factors themselves.
void SetSizes(FormatDesc* d, uint32_t width, uint32_t height) {
  for (int s = 0; s < 4; ++s) d->width[s] = width, d->height[s] = height;
}

// Decides whether the stored plan fits this call. The comparison is by bytes, so any difference
// leads to a new plan. Plane addresses may change as long as their offset within 32 bytes does
// not: a plane moving from 0x1000 to 0x1040 keeps the plan, one moving to 0x1010 does not.
bool IsSameConversion(const ConverterContext& c, const ConvPicture& dst, const ConvPicture& src,
                      const ConvParams& params) {
  if (!c.planned || c.lastResult != 0) return false;
  if (std::memcmp(&params, &c.storedParams, sizeof(params)) != 0) return false;
  auto same = [](const ConvPicture& a, const ConvPicture& b) {
    if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
    if (std::memcmp(a.strides, b.strides, sizeof(a.strides)) != 0) return false;
    for (int i = 0; i < 4; ++i) {
      // Kernels of every level may rely on the alignment of the plan: compare it to 32 bytes.
      if ((reinterpret_cast<uintptr_t>(a.planes[i]) & 31) != (reinterpret_cast<uintptr_t>(b.planes[i]) & 31))
        return false;
    }
    // Covers everything from primaries to the end of the structure, so a member declared from
    // there on is compared without a change here.
    const size_t from = offsetof(ConvPicture, primaries);
    return std::memcmp(reinterpret_cast<const uint8_t*>(&a) + from,
                       reinterpret_cast<const uint8_t*>(&b) + from, sizeof(ConvPicture) - from) == 0;
  };
  return same(dst, c.storedDestination) && same(src, c.storedSource);
}

// Describes a caller's plane in its own samples and rows, for the destination as well as the
// source. A horizontal factor of 0 counts as 1 to keep the division valid.
PlaneView SourceView(const ConvPicture& p, const FormatDesc& d, int slot) {
  PlaneView v;
  v.base = p.planes[slot];
  v.stride = p.strides[slot];
  const uint32_t h = d.subsampling[slot].horizontal ? d.subsampling[slot].horizontal : 1;
  v.width = p.width / h;
  v.rows = SlotRows(d, slot, p.height);
  return v;
}

// Binds every stage's planes and builds it. Intermediate planes are owned blocks; the
// last writer of each destination plane writes the destination directly.
int BuildConversionPipeline(ConverterContext& c) {
  const ConversionTable& table = ConversionTable::Get();
  ConversionPlan& plan = c.plan;
  const int count = int(plan.stageCount);
  // A first pass over the routes finds the last stage that writes each slot. This must be known
  // before binding, since an earlier writer of the same slot has to go to an intermediate plane.
  int lastWriter[4] = {-1, -1, -1, -1};
  for (int k = 0; k < count; ++k) {
    const int outputs = plan.kinds[k] == KindMatrix ? 3 : 4;
    for (int j = 0; j < outputs; ++j) {
      const int32_t slot = plan.outputRoutes[k][j];
      if (slot >= 0 && slot < 4) lastWriter[slot] = k;
      // Stages other than convert and matrix handle a single plane, so just their first route
      // counts.
      if (plan.kinds[k] != KindConvert && plan.kinds[k] != KindMatrix) break;
    }
  }
  PlaneView views[4];
  int8_t bound[4] = {-1, -1, -1, -1};    // source plane behind each view
  int16_t buffer[4] = {-1, -1, -1, -1};  // intermediate plane behind each view
  bool final[4] = {};                    // the view is a plane of the destination
  bool present[4] = {};
  for (uint32_t s = 0; s < c.sourceDesc.planeCount && s < 4; ++s) {
    views[s] = SourceView(c.storedSource, c.sourceDesc, int(s));
    bound[s] = int8_t(s);
    present[s] = true;
  }
  const ConvPicture& dst = c.storedDestination;
  const FormatDesc& dd = c.destinationDesc;
  c.stageCount = 0;
  for (int k = 0; k < count; ++k) {
    ConvStage& s = c.stages[c.stageCount++];
    s = ConvStage{};
    s.kind = plan.kinds[k];
    s.plane = plan.inputRoutes[k][0];
    const bool multi = s.kind == KindConvert || s.kind == KindMatrix;
    const FormatDesc& out = plan.descriptors[k + 1];
    for (int j = 0; j < (multi ? 4 : 1); ++j) {
      const int32_t slot = plan.inputRoutes[k][j];
      // Unused routes are skipped and the inputs packed, so input j of a stage need not be route
      // j.
      if (slot < 0) continue;
      if (slot >= 4 || !present[slot]) return 3;
      // Slices write disjoint rows of the destination; no stage reads them back.
      if (final[slot]) return 3;
      s.sourcePlane[s.inputCount] = bound[slot];
      s.inBuffer[s.inputCount] = buffer[slot];
      s.in[s.inputCount++] = views[slot];
    }
    PlaneView produced[4];
    int producedSlot[4];
    int16_t producedBuffer[4];
    for (int j = 0; j < (multi ? 4 : 1); ++j) {
      const int32_t slot = plan.outputRoutes[k][j];
      if (slot < 0) continue;
      if (slot >= 4) return 3;
      PlaneView v;
      const uint32_t h = out.subsampling[slot].horizontal ? out.subsampling[slot].horizontal : 1;
      v.width = out.width[slot] / h;
      v.rows = SlotRows(out, slot, out.height[slot]);
      if (lastWriter[slot] == k && uint32_t(slot) < dd.planeCount) {
        v.base = dst.planes[slot];
        v.stride = dst.strides[slot];
        s.destinationPlane[s.outputCount] = int8_t(slot);
      } else {
        // Rows of intermediate planes are 32-byte aligned with room to spare after each.
        if (c.intermediateCount >= kMaxIntermediates) return 3;
        // Rounds up to a multiple of 32 with at least 32 bytes over: 1920 becomes 1952 and 1921
        // becomes 1984. The base is left open here, because the memory is allocated per slice in
        // BuildSlicePipelines.
        const size_t rowBytes = (size_t(SlotRowBytes(out, slot, out.width[slot])) + 63) & ~size_t(31);
        v.stride = ptrdiff_t(rowBytes);
        c.intermediates[c.intermediateCount] = {rowBytes};
        s.outBuffer[s.outputCount] = int16_t(c.intermediateCount++);
      }
      producedSlot[s.outputCount] = slot;
      produced[s.outputCount] = v;
      producedBuffer[s.outputCount] = s.outBuffer[s.outputCount];
      s.out[s.outputCount++] = v;
    }
    StageSetup setup{
        &plan,           k,      &plan.descriptors[k], &out, &c.storedSource, &c.storedDestination,
        &c.storedParams, &table, c.storedParams.flags, &c};
    if (int r = BuildStage(&s, setup)) return r;
    // From here on the slot stands for this stage's output. An output without an intermediate
    // buffer went to the destination, so its slot becomes final and a later stage that routes from
    // it fails with 3.
    for (int j = 0; j < s.outputCount; ++j) {
      views[producedSlot[j]] = produced[j];
      bound[producedSlot[j]] = -1;
      buffer[producedSlot[j]] = producedBuffer[j];
      final[producedSlot[j]] = producedBuffer[j] < 0;
      present[producedSlot[j]] = true;
    }
  }
  // Destination planes that no stage writes are copied from the source.
  for (uint32_t b = 0; b < dd.planeCount && b < 4; ++b) {
    if (lastWriter[b] >= 0) continue;
    // A copy needs the same plane in the source; a destination plane that neither a stage nor the
    // source can supply fails the set-up.
    if (b >= c.sourceDesc.planeCount || c.stageCount >= kMaxStages) return 3;
    ConvStage& s = c.stages[c.stageCount++];
    s = ConvStage{};
    s.kind = KindPlaneCopy;
    s.plane = int32_t(b);
    s.in[0] = SourceView(c.storedSource, c.sourceDesc, int(b));
    s.out[0] = SourceView(dst, dd, int(b));
    s.sourcePlane[0] = int8_t(b);
    s.destinationPlane[0] = int8_t(b);
    s.inputCount = s.outputCount = 1;
    StageSetup setup{
        &plan,           0,      &c.sourceDesc,        &dd, &c.storedSource, &c.storedDestination,
        &c.storedParams, &table, c.storedParams.flags, &c};
    if (int r = BuildStage(&s, setup)) return r;
  }
  return 0;
}

// The rows every stage writes, and the rows of every intermediate plane it reads, for the
// destination rows [a, b). Works from the last stage back to the first.
void RowRanges(const ConverterContext& c, uint32_t a, uint32_t b, uint32_t* begin, uint32_t* end,
               uint32_t* keepFirst, uint32_t* keepEnd, int64_t* lo, int64_t* hi) {
  // begin and end are half-open row ranges per stage, while lo and hi are inclusive ranges per
  // intermediate plane.
  const uint32_t H = c.storedDestination.height;
  const FormatDesc& dd = c.destinationDesc;
  // Empty ranges, chosen so that the first min and max replace both ends.
  for (int id = 0; id < c.intermediateCount; ++id) lo[id] = INT64_MAX, hi[id] = -1;
  // Going backwards, the stages that read a buffer have already widened its range when the stage
  // that writes it is reached.
  for (int k = c.stageCount - 1; k >= 0; --k) {
    const ConvStage& t = c.stages[k];
    int64_t first = INT64_MAX, last = -1;
    keepFirst[k] = 0, keepEnd[k] = 0;
    for (int j = 0; j < t.outputCount; ++j) {
      if (t.destinationPlane[j] >= 0) {
        const int p = t.destinationPlane[j];
        const uint32_t v = dd.subsampling[p].vertical ? dd.subsampling[p].vertical : 1;
        const uint32_t planeRows = t.out[j].rows;
        // Converts picture rows to plane rows: with a vertical factor of 2, rows 64 to 128 become
        // 32 to 64. The last range runs to the end of the plane, so the division cannot drop a
        // remainder.
        const uint32_t r0 = a / v, r1 = b >= H ? planeRows : std::min(planeRows, b / v);
        // A stage that also feeds an intermediate plane may compute more rows than this range owns
        // in the destination. The keep range marks the destination rows that belong to it.
        keepFirst[k] = r0, keepEnd[k] = r1;
        if (r1 > r0) first = std::min<int64_t>(first, r0), last = std::max<int64_t>(last, r1 - 1);
      } else if (t.outBuffer[j] >= 0 && hi[t.outBuffer[j]] >= 0) {
        first = std::min(first, lo[t.outBuffer[j]]), last = std::max(last, hi[t.outBuffer[j]]);
      }
    }
    // Nothing downstream needs this stage for these rows; the equal bounds make RunSliceTask skip
    // it.
    if (last < first) {
      begin[k] = end[k] = 0;
      continue;
    }
    begin[k] = uint32_t(first), end[k] = uint32_t(last + 1);
    // Every output band holds all the rows the stage writes.
    for (int j = 0; j < t.outputCount; ++j) {
      const int id = t.outBuffer[j];
      if (id >= 0) lo[id] = std::min(lo[id], first), hi[id] = std::max(hi[id], last);
    }
    uint32_t inFirst = UINT32_MAX, inLast = 0;
    // Asks for every row and keeps the extremes, so the first and last output rows need not be the
    // ones that reach furthest. If a stage reported y - 2 to y + 2, rows 64 to 127 would need
    // input rows 62 to 129.
    for (uint32_t y = uint32_t(first); y <= uint32_t(last); ++y) {
      uint32_t f, l;
      StageInputRows(t, y, &f, &l);
      inFirst = std::min(inFirst, f), inLast = std::max(inLast, l);
    }
    for (int j = 0; j < t.inputCount; ++j) {
      const int id = t.inBuffer[j];
      if (id < 0) continue;
      lo[id] = std::min<int64_t>(lo[id], inFirst), hi[id] = std::max<int64_t>(hi[id], inLast);
    }
  }
}

// Cuts the destination into slices of a multiple of 8 rows (the last takes the rest) and
// each slice into chunks of kChunkRows rows. A chunk runs the whole chain over the bands
// of intermediate rows it needs, which stay in the processor's caches; rows that two
// chunks both need are computed by both, from the same inputs, so every cut gives the
// same bytes.
constexpr uint32_t kChunkRows = 64;

// Works out the row ranges, bands and stage copies of n slices. On failure it returns 1 and leaves
// the blocks made so far in the context's chain, which ConverterConvert then releases.
int BuildSlicePipelines(ConverterContext& c, int n) {
  const uint32_t H = c.storedDestination.height;
  const int stages = c.stageCount, buffers = c.intermediateCount;
  uint32_t given = 0;
  for (int i = 0; i < n; ++i) {
    // Shares out the remaining rows, rounded to the nearest multiple of 8. A height of 1080 in 4
    // slices gives 272, 272, 272 and 264.
    uint32_t rows = i == n - 1 ? H - given : ((H - given) / uint32_t(n - i) + 4) & ~7u;
    if (rows > H - given) rows = H - given;
    const uint32_t a = given, b = given + rows;
    given = b;
    ConverterContext::SliceRun& run = c.slices[i];
    run.chunkCount = int((rows + kChunkRows - 1) / kChunkRows);
    // Keeps the range table from being empty.
    if (run.chunkCount < 1) run.chunkCount = 1;
    // Four rows of stage values, then one value per buffer: 3 stages and 2 buffers take 14 values
    // a chunk. RunSliceTask walks the same layout, so both must change together.
    const size_t perChunk = 4 * size_t(stages) + size_t(buffers);
    run.stages = static_cast<ConvStage*>(c.Allocate(sizeof(ConvStage) * size_t(stages)));
    run.ranges = static_cast<uint32_t*>(c.Allocate(sizeof(uint32_t) * perChunk * size_t(run.chunkCount)));
    if (!run.stages || !run.ranges) return 1;
    int64_t lo[kMaxIntermediates], hi[kMaxIntermediates];
    size_t bandRows[kMaxIntermediates] = {};
    for (int chunk = 0; chunk < run.chunkCount; ++chunk) {
      uint32_t* begin = run.ranges + perChunk * size_t(chunk);
      const uint32_t ca = a + uint32_t(chunk) * kChunkRows;
      const uint32_t cb = std::min(b, ca + kChunkRows);
      RowRanges(c, ca, cb, begin, begin + stages, begin + 2 * stages, begin + 3 * stages, lo, hi);
      uint32_t* first = begin + 4 * stages;
      for (int id = 0; id < buffers; ++id) {
        first[id] = hi[id] >= lo[id] ? uint32_t(lo[id]) : 0;
        // A band is shared by the slice's chunks, one after the other, and so needs the height of
        // the largest.
        if (hi[id] >= lo[id]) bandRows[id] = std::max(bandRows[id], size_t(hi[id] - lo[id] + 1));
      }
    }
    uint8_t* bands[kMaxIntermediates] = {};
    for (int id = 0; id < buffers; ++id) {
      // No stage that runs touches this buffer in the slice, so it gets no memory.
      if (!bandRows[id]) continue;
      bands[id] = static_cast<uint8_t*>(c.Allocate(c.intermediates[id].rowBytes * bandRows[id]));
      if (!bands[id]) return 1;
    }
    // One scratch line per destination plane for the rows beyond the slice.
    uint8_t* scratch[4] = {};
    const FormatDesc& dd = c.destinationDesc;
    for (uint32_t p = 0; p < dd.planeCount && p < 4; ++p) {
      const int32_t stride = c.storedDestination.strides[p];
      const size_t bytes = size_t(stride < 0 ? -int64_t(stride) : stride) +
                           SlotRowBytes(dd, int(p), c.storedDestination.width) + 64;
      scratch[p] = static_cast<uint8_t*>(c.Allocate(bytes));
      if (!scratch[p]) return 1;
    }
    for (int k = 0; k < stages; ++k) {
      ConvStage& s = run.stages[k];
      // Slices run at the same time and move their views from chunk to chunk, so each works on its
      // own copy. Tables that the stage points to remain shared.
      s = c.stages[k];
      for (int j = 0; j < 4; ++j) {
        if (s.inBuffer[j] >= 0) s.in[j].base = bands[s.inBuffer[j]];
        if (s.outBuffer[j] >= 0) s.out[j].base = bands[s.outBuffer[j]];
        if (s.destinationPlane[j] >= 0) s.out[j].scratch = scratch[s.destinationPlane[j]];
      }
    }
  }
  c.sliceCount = n;
  return 0;
}

// One slice: its stages in order over its rows, with round-to-nearest set for its own
// thread and its streaming stores fenced before it reports done.
void RunSliceTask(void* context, int index) {
  // Touches the slice's own stage copies and bands, and reads the rest of the context, which is
  // why slices need no lock among themselves.
  ConverterContext& c = *static_cast<ConverterContext*>(context);
  ConverterContext::SliceRun& run = c.slices[index];
  const int stages = c.stageCount, buffers = c.intermediateCount;
  const size_t perChunk = 4 * size_t(stages) + size_t(buffers);
  uint32_t saved;
  // The rounding mode belongs to the thread, so the setting made in ConverterConvert does not
  // reach the workers.
  SaveMxcsrRoundNearest(&saved);
  for (int chunk = 0; chunk < run.chunkCount; ++chunk) {
    const uint32_t* begin = run.ranges + perChunk * size_t(chunk);
    const uint32_t* end = begin + stages;
    const uint32_t* keepFirst = end + stages;
    const uint32_t* keepEnd = keepFirst + stages;
    const uint32_t* first = keepEnd + stages;
    // Stage order matters: a stage reads bands that earlier stages filled for this same chunk.
    for (int k = 0; k < stages; ++k) {
      if (end[k] <= begin[k]) continue;
      ConvStage& s = run.stages[k];
      for (int j = 0; j < 4; ++j) {
        // The band memory stays put while the picture row that its first line stands for changes
        // with the chunk.
        if (s.inBuffer[j] >= 0) s.in[j].firstRow = first[s.inBuffer[j]];
        if (s.outBuffer[j] >= 0) s.out[j].firstRow = first[s.outBuffer[j]];
        if (s.destinationPlane[j] >= 0) s.out[j].keepFirst = keepFirst[k], s.out[j].keepEnd = keepEnd[k];
      }
      RunStageRows(s, begin[k], end[k]);
    }
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
  RestoreMxcsr(&saved);
  std::atomic_thread_fence(std::memory_order_release);
}

// Chooses between 1 and kMaxSlices slices. The caller's thread count wins over the processor count
// when it is at least 1. A slice should have 8 rows or more, so a height of 64 allows at most 8
// slices.
int SliceCount(const ConverterContext& c) {
  const ConvParams& params = c.storedParams;
  if (params.flags & kParamOneSlice) return 1;
  int n = params.threadCount >= 1 ? params.threadCount : int(c.threadCount);
  const int byRows = int(c.storedDestination.height / 8) ? int(c.storedDestination.height / 8) : 1;
  if (n > kMaxSlices) n = kMaxSlices;
  if (n > byRows) n = byRows;
  // When enlarging vertically the source height limits the count as well: 480 source rows allow 59
  // slices, and fewer than 16 allow one.
  if (c.storedSource.height < c.storedDestination.height) {
    const int limit = c.storedSource.height >= 16 ? int(c.storedSource.height / 8) - 1 : 1;
    if (n > limit) n = limit;
  }
  return n < 1 ? 1 : n;
}

// Checks the call and builds the two descriptors; 0, or the code of the first failure.
int PrepareConversion(const ConverterContext& c, ConvPicture* dst, ConvPicture* src, ConvParams* params,
                      FormatDesc* sd, FormatDesc* dd) {
  if (!dst || !src || !params) return 2;
  // Tiers the processor cannot run are refused; bits the caller set stay set.
  params->flags |= kParamForced7;
  if (!c.cpu.sse2) params->flags |= kParamNoSse2;
  if (!c.cpu.sse41) params->flags |= kParamNoSse41;
  if (!c.cpu.avx2) params->flags |= kParamNoAvx2;
  NormalisePictureColour(src);
  NormalisePictureColour(dst);
  if (int r = BuildFormatDescriptor(sd, src->format, kRoleSource, src->flags & kPictureFullRange)) return r;
  if (int r = BuildFormatDescriptor(dd, dst->format, kRoleDestination, dst->flags & kPictureFullRange))
    return r;
  // The choice depends on both descriptors, so the source descriptor is built first and then
  // rebuilt when it is to be read as full range.
  if (SourceReadsFullRange(*sd, *dd, src->flags & kPictureFullRange)) {
    BuildFormatDescriptor(sd, src->format, kRoleSource, true);
  }
  // Margins lie outside the visible picture, which is what the stages read.
  return CheckConversionSetup(*dst, *src, *params, *dd, *sd);
}

int ProcessConversion(ConverterContext& c, ConvPicture* dst, ConvPicture* src, ConvParams* params) {
  FormatDesc sd, dd;
  if (int r = PrepareConversion(c, dst, src, params, &sd, &dd)) return r;
  // Insets and flip are applied to a copy, which leaves the caller's destination description as it
  // was.
  ConvPicture adjusted = *dst;
  if (params->insets[0] | params->insets[1] | params->insets[2] | params->insets[3]) {
    ApplyDestinationRect(*params, dd, &adjusted);
  }
  SetSizes(&sd, src->width, src->height);
  SetSizes(&dd, adjusted.width, adjusted.height);

  if (params->verticalFlip) {
    for (uint32_t i = 0; i < dd.planeCount; ++i) {
      // Points at the bottom row and walks upwards. With 1080 rows and a stride of 1920, the base
      // moves on by 1079 * 1920 bytes. This follows the insets because it uses the adjusted
      // height.
      adjusted.planes[i] += ptrdiff_t(SlotRows(dd, int(i), adjusted.height) - 1) * dst->strides[i];
      adjusted.strides[i] = -dst->strides[i];
    }
  }
  // A flipped call is planned anew even if it repeats the previous one.
  if (!IsSameConversion(c, adjusted, *src, *params) || params->verticalFlip) {
    // The old blocks go first, and the stored copies are set before planning because the pipeline
    // builders read them from the context.
    c.ReleaseStages();
    c.storedParams = *params;
    c.storedSource = *src;
    c.storedDestination = adjusted;
    c.sourceDesc = sd;
    c.destinationDesc = dd;
    PlanRequest request{&sd, &dd, src, &adjusted, params, &ConversionTable::Get()};
    if (int r = PlanConversion(request, &c.plan)) return r;
    if (int r = BuildConversionPipeline(c)) return r;
    if (int r = BuildSlicePipelines(c, SliceCount(c))) return r;
    c.planned = true;
  } else {
    // Same set-up: only the plane pointers move.
    c.storedSource = *src;
    c.storedDestination = adjusted;
    // Index -1 stands for the context's whole-plane stages, which are kept in step with the
    // slices' copies. Intermediate bands keep their addresses, so views without a source or
    // destination plane are left alone.
    for (int slice = -1; slice < c.sliceCount; ++slice) {
      ConvStage* stages = slice < 0 ? c.stages : c.slices[slice].stages;
      for (int k = 0; k < c.stageCount; ++k) {
        ConvStage& s = stages[k];
        for (int i = 0; i < 4; ++i) {
          if (s.sourcePlane[i] >= 0) s.in[i].base = src->planes[s.sourcePlane[i]];
          if (s.destinationPlane[i] >= 0) s.out[i].base = adjusted.planes[s.destinationPlane[i]];
        }
      }
    }
  }

  const int slices = c.sliceCount;
  ConvWorkerPool* pool = params->workerPool;
  if (pool && c.ownPool) {  // a caller's pool replaces the instance's own
    // The pool was built in memory from the caller's allocator, so it is destroyed and freed in
    // two steps. The destructor joins the threads before the memory goes.
    c.ownPool->~OwnWorkerPool();
    AlignedFreeCb(c.free, c.ownPool);
    c.ownPool = nullptr;
  }
  if (slices > 1 && !pool) {
    // One worker fewer than there are slices, as the calling thread runs slice 0.
    if (c.ownPool && c.ownPool->requested() != slices - 1) {
      c.ownPool->~OwnWorkerPool();
      AlignedFreeCb(c.free, c.ownPool);
      c.ownPool = nullptr;
    }
    if (!c.ownPool) {
      void* memory = AlignedAllocCb(c.alloc, sizeof(OwnWorkerPool), 64);
      if (!memory) return 1;
      c.ownPool = new (memory) OwnWorkerPool(slices - 1);
    }
    pool = c.ownPool;
  }
  if (slices > 1) {
    pool->Run(slices, RunSliceTask, &c);
  } else {
    RunSliceTask(&c, 0);
  }
  return 0;
}

void* DefaultAlloc(size_t n) {
  return std::malloc(n);
}
void DefaultFree(void* p) {
  std::free(p);
}

}  // namespace

ConverterContext* ConverterCreate(ConvLookup lookup) {
  AllocFn alloc = DefaultAlloc;
  FreeFn free = DefaultFree;
  if (lookup) {
    auto a = reinterpret_cast<AllocFn>(lookup("malloc"));
    auto f = reinterpret_cast<FreeFn>(lookup("free"));
    // The caller's functions are taken as a pair or not at all; mixing one with a default would
    // free memory with the wrong allocator.
    if (a && f) alloc = a, free = f;
  }
  void* memory = AlignedAllocCb(alloc, sizeof(ConverterContext), 32);
  if (!memory) return nullptr;
  auto* c = new (memory) ConverterContext();
  c->alloc = alloc;
  c->free = free;
  const unsigned cpus = std::thread::hardware_concurrency();
  // A count of 0 means that the library could not tell, and is taken as 1. Larger counts stop at
  // 128, the size of the slice table.
  c->threadCount = cpus == 0 ? 1 : cpus > 127 ? 128 : cpus;
  c->cpu = CpuTiers::Detect();
  (void)ConversionTable::Get();
  return c;
}

// Planning and a single slice run on the calling thread, so its rounding mode is set for the call
// and restored afterwards.
int ConverterConvert(ConverterContext* c, ConvPicture* dst, ConvPicture* src, ConvParams* params) {
  if (!c) return 2;
  ClearMmxState();
  uint32_t saved;
  SaveMxcsrRoundNearest(&saved);
  const int result = ProcessConversion(*c, dst, src, params);
  RestoreMxcsr(&saved);
  // Any failure drops the plan, a refused argument included, so the next valid call plans from
  // scratch.
  if (result != 0) c->ReleaseStages();
  c->lastResult = result;
  return result;
}

void ConverterDestroy(ConverterContext* c) {
  if (!c) return;
  c->ReleaseStages();
  if (c->ownPool) {
    c->ownPool->~OwnWorkerPool();
    AlignedFreeCb(c->free, c->ownPool);
  }
  // The free function is copied out first, because it is stored in the very object that is
  // destroyed and freed here. Stage blocks and pool must already be gone, as they are released
  // through the context.
  FreeFn free = c->free;
  c->~ConverterContext();
  AlignedFreeCb(free, c);
}

}  // namespace tvh::colour
