/*
 * Builds, equips and tears down the re-encode engine's context. Creation takes the caller's
 * parameters, allocates the stream buffers, picture slots and helper objects, and opens an
 * external decoder through the caller's module hooks. The arrays that depend on picture size wait
 * until SetupFromSps sees a sequence header in mode 3; they then serve later sequences of the same
 * geometry. Memory comes from the allocator pair kept in the context, and failure at any stage of
 * creation runs the ordinary destroy path, which therefore copes with a half-built context.
 */
#include "reencode/picture/reencode_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "reencode/deblock/deblock.h"
#include "reencode/kernels/kernel_table.h"
#include "reencode/picture/picture_pool.h"

namespace tvh::reencode {

namespace {

// A failed allocation leaves capacity at 0 with null data, so the buffer describes itself
// correctly and FreeBuffer can still be called on it.
bool AllocateBuffer(AllocFn alloc, StreamBuffer* buffer) {
  buffer->data = static_cast<uint8_t*>(alloc(kStreamBufferCapacity));
  buffer->fill = buffer->consumed = 0;
  buffer->capacity = buffer->data ? kStreamBufferCapacity : 0;
  return buffer->data != nullptr;
}

void FreeBuffer(FreeFn free, StreamBuffer* buffer) {
  if (buffer->data) free(buffer->data);
  *buffer = StreamBuffer{};
}

// Clears the flag after unloading, so a second call does nothing: a failed load unloads here, and
// destroying the context comes through here again.
void UnloadModule(ReencodeContext* c) {
  if (c->moduleLoaded && c->modules.unload) c->modules.unload(c->modules.user);
  c->moduleLoaded = 0;
}

// Runs no constructor: the elements start as zero bytes whatever default member values their type
// declares, so a field that must start otherwise is set by the caller, as MakeSequenceParts does
// for the macroblock records.
template <typename T>
T* MakeZeroed(AllocFn alloc, size_t count) {
  void* block = alloc(sizeof(T) * count);
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(T) * count);
  return static_cast<T*>(block);
}

// Mode 3: the record array, the picture pool, the reference store, the coding context and the work areas
// of a sequence. False when memory ran out.
bool MakeSequenceParts(ReencodeContext* c, const SpsRecord& sps) {
  const uint32_t frameMbs = static_cast<uint32_t>(sps.widthMbs) * sps.frameHeightMbs;
  if (!c->writer && !(c->writer = CreateBitstreamWriter(c->alloc))) return false;
  c->records = MakeZeroed<MacroblockRecord>(c->alloc, frameMbs);
  if (!c->records) return false;
  for (uint32_t i = 0; i < frameMbs; ++i) {
    MacroblockRecord& r = c->records[i];
    // Positions count in units of 8 samples' worth per macroblock: in a frame 120 macroblocks
    // wide, record 121 is column 1 of row 1 and gets 8 and 8.
    r.posX8 = 8 * (i % sps.widthMbs);
    r.posY8 = 8 * (i / sps.widthMbs);
    // Mode 2 is DC prediction in H.264, the mode that the standard also infers for a neighbour
    // without a 4x4 or 8x8 mode of its own.
    std::fill(r.intraPredModes, r.intraPredModes + 16, int8_t{2});
    r.sliceNum = 255;
    BindMotion(&r);
  }
  c->recordLayout = 0;
  PoolGeometry g;
  // Whatever is neither 4:2:2 nor 4:4:4 takes the 4:2:0 layout, monochrome (0) included.
  g.fourcc = sps.chromaFormatIdc == 2 ? kFourCcI422 : sps.chromaFormatIdc == 3 ? kFourCcI444 : kFourCcI420;
  g.width = 16u * sps.widthMbs;
  g.height = 16u * sps.frameHeightMbs;
  g.bitDepthLuma = sps.bitDepthLuma;
  g.bitDepthChroma = sps.bitDepthChroma;
  g.maxNumRefFrames = sps.maxNumRefFrames;
  g.mbAdaptiveFrameFieldFlag = sps.mbAdaptiveFrameFieldFlag;
  g.frameMbsOnlyFlag = sps.frameMbsOnlyFlag;
  g.direct8x8InferenceFlag = sps.direct8x8InferenceFlag;
  if (!(c->pool = CreateDecodedPicturePool(c->alloc, g))) return false;
  // The third argument is MaxFrameNum, the modulus at which frame_num wraps: a log2 value of 4
  // gives 16.
  c->store = CreateReferencePictureStore(c->alloc, sps.maxNumRefFrames, 1u << sps.log2MaxFrameNum,
                                         sps.mbAdaptiveFrameFieldFlag);
  if (!c->store) return false;
  // The stream's own timing replaces the rate given at creation. An H.264 tick lasts one field,
  // hence the 2: a time scale of 50 over 1 unit is 25 frames per second. Without timing, or with 0
  // units, which would divide by zero, the earlier rate stays.
  double rate = c->rateControl->frameRate;
  if (sps.vuiParametersPresentFlag && sps.timingInfoPresentFlag && sps.numUnitsInTick)
    rate = static_cast<double>(sps.timeScale) / (2.0 * sps.numUnitsInTick);
  ReencodeRateControlInit(c->rateControl, c->rateControl->bitRate, rate);
  if (!(c->edges = MakeZeroed<DeblockEdgeRecord>(c->alloc, frameMbs))) return false;
  FillDeblockDriverTable(&c->deblockDrivers, c->simd, sps.chromaFormatIdc);
  void* coding = c->alloc(sizeof(MacroblockCodingContext));
  if (!coding) return false;
  // Built by placement new in memory from the caller's allocator, so FreeSequenceParts has to run
  // the destructor itself before it frees the block.
  c->coding = new (coding) MacroblockCodingContext{};
  InitCodingContext(c->coding);
  FillKernelTable(&c->coding->kernels, c->simd);
  c->coding->bitDepthLuma = sps.bitDepthLuma;
  c->coding->bitDepthChroma = sps.bitDepthChroma;
  void* scales = c->alloc(sizeof(ScaleTables));
  if (!scales) return false;
  c->scales = new (scales) ScaleTables{};
  // The coding context only borrows the scale tables and the scratch area below; the
  // ReencodeContext owns both and frees them separately.
  c->coding->scaleTables = c->scales;
  // The second prediction is kept at the picture's own positions and pitch, which a field view (field
  // pictures, MBAFF field macroblocks) doubles.
  c->biPredScratch = MakeZeroed<uint16_t>(c->alloc, 2u * 16u * (16u * sps.widthMbs + 64u));
  if (!c->biPredScratch) return false;
  c->coding->biPredScratch = c->biPredScratch;
  // Recorded last, once every part exists: SetupFromSps compares later sequences with these
  // values.
  c->setupWidthMbs = sps.widthMbs;
  c->setupHeightMbs = sps.frameHeightMbs;
  c->setupChroma = sps.chromaFormatIdc;
  c->setupDepthLuma = sps.bitDepthLuma;
  c->setupDepthChroma = sps.bitDepthChroma;
  c->setupMbaff = sps.mbAdaptiveFrameFieldFlag;
  return true;
}

// Accepts a partly built set, and nulls each pointer so that a later destroy frees nothing twice.
// A null `records` also tells SetupFromSps to build the parts afresh at the next sequence header.
void FreeSequenceParts(ReencodeContext* c) {
  const FreeFn free = c->free;
  if (c->edges) free(c->edges);
  DestroyReferencePictureStore(c->store, free);
  DestroyDecodedPicturePool(c->pool, free);
  if (c->records) free(c->records);
  if (c->coding) {
    c->coding->~MacroblockCodingContext();
    free(c->coding);
  }
  if (c->scales) free(c->scales);
  if (c->biPredScratch) free(c->biPredScratch);
  DestroyBitstreamWriter(c->writer, free);
  c->edges = nullptr;
  c->store = nullptr;
  c->pool = nullptr;
  c->records = nullptr;
  c->coding = nullptr;
  c->scales = nullptr;
  c->biPredScratch = nullptr;
  c->writer = nullptr;
}

// Headers only for reading SEI user data (mode 2); decoded pictures otherwise.
void SetOutputMode(ExternalDecoder* d, uint8_t mode) {
  d->control(d, mode == 2 ? kOutputModeHeaders : kOutputModeDecode, kControlOutputMode, nullptr, 0);
}

// Every macroblock's decisions, which re-encoding (mode 3) codes again.
void RequestMacroblockExport(ExternalDecoder* d) {
  uint8_t request[16];
  std::memset(request, 0xFF, 12);
  std::memset(request + 12, 0, 4);
  d->control(d, 0, kControlMacroblockExport, request, sizeof(request));
}

}  // namespace

// Reports failure through the state word alone, with `decoder` left null. The mode must be set
// beforehand, because it decides what the decoder is asked to deliver. Names are tried in array
// order, and the first one that loads is used even if its entry point then proves missing.
void LoadExternalDecoder(ReencodeContext* c) {
  c->decoder = nullptr;
  if (!c->modules.load || !c->modules.getProc) {
    c->state = kStateError;
    return;
  }
  for (const char* name : kExternalDecoderNames) {
    if (c->modules.load(c->modules.user, name) == 1) {
      c->moduleLoaded = 1;
      break;
    }
  }
  if (!c->moduleLoaded) {
    c->state = kStateError;
    return;
  }
  auto open = reinterpret_cast<ExternalOpenFn>(c->modules.getProc(c->modules.user, kExternalDecoderEntry));
  if (!open) {
    UnloadModule(c);
    c->state = kStateError;
    return;
  }
  ExternalDecoder* d = open(nullptr, nullptr, nullptr);
  // The function pointers that the engine calls must all be there. An incomplete decoder is
  // released, if it can be, before its module goes, since that function lives in the module.
  if (!d || !d->decode || !d->control || !d->close || !d->release) {
    if (d && d->release) d->release(d);
    UnloadModule(c);
    c->state = kStateError;
    return;
  }
  d->control(d, 0, kControlReset, nullptr, 0);
  d->control(d, 0, kControlFlush, nullptr, 0);
  SetOutputMode(d, c->mode);
  d->control(d, 0, kControlThreads, nullptr, 0);
  d->control(d, 1, kControlReorder, nullptr, 0);
  d->control(d, 0, kControlConcealment, nullptr, 0);
  if (c->mode == 3) RequestMacroblockExport(d);
  c->decoder = d;
}

namespace {

struct InstalledObserver {
  ReconstructionObserver observer = nullptr;
  void* user = nullptr;
};

// Per thread, and copied into a context at creation: installing another observer later leaves
// existing contexts with the one they have.
thread_local InstalledObserver installedObserver;

}  // namespace

void ObserveReconstructions(ReconstructionObserver observer, void* user) {
  installedObserver = {observer, observer != nullptr ? user : nullptr};
}

// Normalizes the parameters in place, so the caller's struct shows the time base, offset, entropy
// bit and allocator actually used. Returns null on failure, with everything already released.
ReencodeContext* ReencodeContextCreate(ReencodeCreateParams* p) {
  if (!p) return nullptr;
  p->entropyMode &= 1;
  if (p->timeScale == 0 || p->numUnitsInTick == 0) {
    p->timeScale = 25;
    p->numUnitsInTick = 1;
  }
  if (p->picNumOffset < 0) p->picNumOffset = 0;
  // The two are replaced as a pair: with one missing, a block from one allocator would reach the
  // other's free.
  if (!p->alloc || !p->free) {
    p->alloc = std::malloc;
    p->free = std::free;
  }
  void* block = p->alloc(sizeof(ReencodeContext));
  if (!block) return nullptr;
  auto* c = new (block) ReencodeContext{};
  c->alloc = p->alloc;
  c->free = p->free;
  c->modules = p->modules;
  c->simd = p->simd;
  c->observer = installedObserver.observer;
  c->observerUser = installedObserver.user;
  const uint32_t mode = p->mode & 0xFF;
  // Only the low byte counts: 0x102 selects mode 2, while 0 or 7 falls back to 3.
  c->mode = static_cast<uint8_t>(mode >= 1 && mode <= 3 ? mode : 3);
  void* slots = p->alloc(sizeof(PictureSlot) * kPictureSlots);
  if (slots) {
    c->slots = static_cast<PictureSlot*>(slots);
    for (int i = 0; i < kPictureSlots; ++i) new (&c->slots[i]) PictureSlot{};
  }
  bool ok = c->slots && AllocateBuffer(p->alloc, &c->input[0]) && AllocateBuffer(p->alloc, &c->input[1]) &&
            AllocateBuffer(p->alloc, &c->scratch) && AllocateBuffer(p->alloc, &c->output);
  c->entropyMode = static_cast<uint8_t>(p->entropyMode);
  // The offset counts pictures and the counter fields, so an offset of 10 starts at 20. Negative
  // offsets were raised to 0 above, or the cast would wrap.
  c->fieldCounter = 2 * static_cast<uint32_t>(p->picNumOffset);
  // Doubled because VUI ticks are fields: 25 over 1 is written as 50 over 1, which reads back as
  // 25 frames per second.
  c->vuiTimeScale = 2 * p->timeScale;
  c->vuiNumUnitsInTick = p->numUnitsInTick;
  c->sei.clock[0].clockTimestampFlag = 1;
  if (ok) ok = (c->splitter = CreateNalSplitState(p->alloc)) != nullptr;
  if (ok) {
    const double rate = (2.0 * p->timeScale) / (2.0 * p->numUnitsInTick);
    ok = (c->rateControl = RateControlCreate(p->alloc, p->avgBitrate, rate)) != nullptr;
  }
  if (ok) ok = (c->reader = CreateBitReader(p->alloc)) != nullptr;
  // Must precede the decoder load, whose only sign of failure is kStateError in this word.
  c->state = kStateIdle;
  c->decoderInputPending = 0;
  if (ok) {
    c->previousHalf = &c->slots[0].halves[0];
    // The last slot, so that one step on, modulo the 128 slots, is slot 0.
    c->parseSlot = kPictureSlots - 1;
    if (!c->decoder) LoadExternalDecoder(c);
    ok = c->state != kStateError;
  }
  if (!ok) {
    ReencodeContextDestroy(c);
    return nullptr;
  }
  c->segmentStart = 1;
  return c;
}

void ReencodeContextDestroy(ReencodeContext* c) {
  if (!c) return;
  // Copied out because the context is destroyed before its own block is freed.
  const FreeFn free = c->free;
  FreeSequenceParts(c);
  if (c->preview) free(c->preview);
  // The decoder goes before its module: close and release are code inside it.
  if (c->decoder) {
    c->decoder->close(c->decoder, 0);
    c->decoder->release(c->decoder);
    c->decoder = nullptr;
  }
  UnloadModule(c);
  DestroyBitReader(c->reader, free);
  RateControlDestroy(c->rateControl, free);
  DestroyNalSplitState(c->splitter, free);
  FreeBuffer(free, &c->input[1]);
  FreeBuffer(free, &c->input[0]);
  FreeBuffer(free, &c->output);
  FreeBuffer(free, &c->scratch);
  if (c->slots) free(c->slots);
  c->~ReencodeContext();
  free(c);
}

void ReencodeSetMode(ReencodeContext* c, uint32_t mode) {
  if (mode < 1 || mode > 3 || mode == c->mode) return;
  c->mode = static_cast<uint8_t>(mode);
  if (!c->decoder) return;
  SetOutputMode(c->decoder, c->mode);
  if (c->mode == 3) RequestMacroblockExport(c->decoder);
}

// Also stores the slot's field-pair flag in the context, so this is more than a query. Each output
// pointer may be null, and a half without slices reports kind 255.
void ReencodeGetPictureInfo(ReencodeContext* c, int fieldIndex, uint8_t* idr, uint8_t* sliceKind,
                            uint32_t* displayNumber) {
  const PictureSlot& slot = c->slots[c->codeSlot % kPictureSlots];
  const PictureHalf& half = slot.halves[fieldIndex & 1];
  c->fieldPair = static_cast<uint8_t>(slot.fieldPair);
  if (idr) *idr = half.idr;
  if (sliceKind) *sliceKind = static_cast<uint8_t>(half.sliceCount ? half.slices[0].header.kind : 255);
  if (displayNumber) *displayNumber = slot.displayNumber;
}

int SetupFromSps(ReencodeContext* c, const SpsRecord& sps) {
  const uint32_t frameMbs = static_cast<uint32_t>(sps.widthMbs) * sps.frameHeightMbs;
  // 768 samples per macroblock hold 16x16 luma and two full-size chroma blocks, enough for 4:4:4;
  // above 8 bits each sample takes two bytes. At 120x68 macroblocks and 8 bits that is 8160 x 768
  // + 128 = 6,267,008 bytes.
  const uint32_t bytes = frameMbs * (sps.bitDepthLuma > 8 || sps.bitDepthChroma > 8 ? 1536u : 768u) + 128u;
  if (!c->preview || c->previewBytes < bytes) {
    // A later sequence of a larger size gets a buffer of its size instead of writing past the old one.
    if (c->preview) c->free(c->preview);
    c->preview = static_cast<uint8_t*>(c->alloc(bytes));
    c->previewBytes = c->preview ? bytes : 0;
    if (!c->preview) return -1;
    std::memset(c->preview, 0, bytes);
  }
  // The other modes need only the preview. A switch to mode 3 gets its parts at the next call
  // here.
  if (c->mode != 3) return 0;
  // `records` stands for the whole set, since a failed build frees everything and nulls it.
  if (c->records) {
    // The parts keep the size of the first sequence: a later one of another size, chroma format or
    // depth is refused rather than coded into arrays that do not fit it.
    const bool same = c->setupWidthMbs == sps.widthMbs && c->setupHeightMbs == sps.frameHeightMbs &&
                      c->setupChroma == sps.chromaFormatIdc && c->setupDepthLuma == sps.bitDepthLuma &&
                      c->setupDepthChroma == sps.bitDepthChroma &&
                      c->setupMbaff == sps.mbAdaptiveFrameFieldFlag;
    if (!same) {
      c->refusal = "Re-encoding: a sequence of another size, chroma format or bit depth is not supported.";
      return -1;
    }
    return 0;
  }
  if (!MakeSequenceParts(c, sps)) {
    FreeSequenceParts(c);
    return -1;
  }
  return 0;
}

}  // namespace tvh::reencode
