// The re-encode engine's context: the whole state of turning compressed input back into the library's
// output stream, in one of three modes per frame:
//   1 pass-through: the input's NAL units are handed on with 4-byte start codes;
//   2 SEI extraction: the input is parsed, its SEI user data is offered to the caller, nothing is output;
//   3 re-encode: the input is fed to the decoder module and every picture is coded again.
//
// The caller drives it: ParseInputAccessUnit consumes the input one NAL unit per call and leaves its answer
// in the state word (kStateIdle, kStateCode, kStateDeliver, kStateEnd or kStateError).
#pragma once

#include <algorithm>
#include <cstdint>

#include "h264/level_limits.h"
#include "platform/allocator.h"
#include "reencode/bitstream/bit_reader.h"
#include "reencode/bitstream/bitstream_writer.h"
#include "reencode/bitstream/nal_splitter.h"
#include "reencode/bitstream/parameter_sets.h"
#include "reencode/bitstream/reference_store.h"
#include "reencode/bitstream/slice_header.h"
#include "reencode/deblock/deblock.h"
#include "reencode/decoder/decoder_module.h"
#include "reencode/macroblock/macroblock_record.h"
#include "reencode/picture/rate_control.h"
#include "reencode/picture/reconstruction_observer.h"

namespace tvh {

// How the engine reaches the decoder module: the caller's module loader (the library's own lives above
// the engine). `load` answers 1 when a module of that name was loaded.
struct DecoderModuleHooks {
  void* user = nullptr;
  int (*load)(void* user, const char* name) = nullptr;
  void* (*getProc)(void* user, const char* symbol) = nullptr;
  void (*unload)(void* user) = nullptr;
};

struct ReencodeCreateParams {
  AllocFn alloc = nullptr;
  FreeFn free = nullptr;
  uint32_t simd = 0;
  uint32_t mode = 3;  // low byte 1, 2 or 3; anything else is 3
  uint32_t avgBitrate = 0;
  uint32_t entropyMode = 0;  // bit 0: CABAC
  int32_t picNumOffset = 0;
  uint32_t timeScale = 0;
  uint32_t numUnitsInTick = 0;
  DecoderModuleHooks modules;
};

namespace reencode {

enum ContextState : int32_t {
  kStateError = -1,
  kStateIdle = 0,
  kStateCode = 3,     // mode 3: a decoded picture's macroblock data is in place
  kStateDeliver = 4,  // bytes are ready in the buffer named by the output selector
  kStateEnd = 5,
};

inline constexpr uint32_t kStreamBufferCapacity = 0xD80000;
inline constexpr int kPictureSlots = 128;
inline constexpr int kSlicesPerHalf = 16;

struct StreamBuffer {
  uint8_t* data = nullptr;
  uint32_t fill = 0;
  uint32_t consumed = 0;  // bytes already handed to the decoder
  uint32_t capacity = 0;
};

struct SliceBlock {
  SliceHeaderRecord header;
};

struct PictureHalf {
  PpsRecord pps;
  SliceBlock slices[kSlicesPerHalf];
  uint32_t macroblocks = 0;
  uint32_t inputBytes = 0;
  uint8_t structure = 0;  // 0 frame, 1 top field, 2 bottom field
  uint8_t sliceCount = 0;
  uint8_t idr = 0;
  uint8_t nalRefIdc = 0;
  int32_t picOrderCnt = 0, topFieldOrderCnt = 0, bottomFieldOrderCnt = 0;
  uint32_t frameNum = 0;
  int64_t frameNumOffset = 0;
  int64_t prevPicOrderCntMsb = 0, prevPicOrderCntLsb = 0;
  uint32_t prevFrameNum = 0;
};

struct PictureSlot {
  SpsRecord sps;
  uint32_t fieldPair = 0;
  uint32_t displayNumber = 0;
  uint32_t fieldCounter = 0;
  PictureHalf halves[2];
};

// The first schedule of a set of HRD parameters that the stream signals: bits per second and buffer bits
// (a rate of 0 where it signals no such set).
struct SignalledBuffer {
  uint64_t rate = 0;
  uint64_t size = 0;
  uint8_t cbr = 0;
};

// The first schedule of a set of HRD parameters that the session's buffer model keeps, in the terms an
// SPS writes it in (`present` 0 where no model keeps the set).
struct ModelledSchedule {
  uint8_t present = 0;
  uint8_t bitRateScale = 0;
  uint8_t cpbSizeScale = 0;
  uint8_t cbr = 0;
  uint8_t initialCpbRemovalDelayLength = 0;
  uint32_t bitRateValue = 0;  // bit_rate_value_minus1 + 1
  uint32_t cpbSizeValue = 0;  // cpb_size_value_minus1 + 1
};

struct PictureInfo {
  uint8_t idr = 0;
  uint8_t sliceKind = 255;  // 0 I, 1 P, 2 B; 255 no picture
  uint8_t fieldPair = 0;
  uint8_t fieldIndex = 0;
  uint32_t bytes = 0;
  uint32_t fieldCounter = 0;
  uint32_t displayNumber = 0;
  int32_t sliceQp = 0;
  uint32_t userValue = 0;
  const uint8_t* preview = nullptr;
  uint16_t reorderFrames = 0;  // the most frames the SPS lets precede a frame and follow it in output
};

// The most frames that may precede a frame in decoding order and follow it in output order in a stream of
// `sps`: its max_num_reorder_frames, or where it signals none the value inferred for it (E.2.1): 0 for the
// intra profiles, else MaxDpbFrames (A.3.1).
inline uint16_t ReorderBoundFrames(const SpsRecord& sps) {
  if (sps.vuiParametersPresentFlag && sps.bitstreamRestrictionFlag) return sps.maxNumReorderFrames;
  const bool set3 = (sps.constraintFlags & 0x10) != 0;
  switch (sps.profileIdc) {
    case 44:
    case 86:
    case 100:
    case 110:
    case 122:
    case 244:
      if (set3) return 0;
      break;
    default:
      break;
  }
  const int64_t frameMbs = std::max<int64_t>(int64_t{sps.widthMbs} * sps.frameHeightMbs, 1);
  const int64_t frames =
      h264::GetMaxDpbMbs(h264::LevelIdOfSps(sps.profileIdc, sps.levelIdc, set3)) / frameMbs;
  return static_cast<uint16_t>(std::clamp<int64_t>(frames, 0, 16));
}

// The reorder depth that the picture timing of a stream of `sps` keeps when it is coded again: its
// max_num_reorder_frames, or where it signals none the bound inferred for it short of a frame. Its pictures
// may reorder that deep, and a picture that waited for output as many frames as the DPB holds would leave no
// frame for the one being decoded.
inline uint16_t TimedReorderFrames(const SpsRecord& sps) {
  if (sps.vuiParametersPresentFlag && sps.bitstreamRestrictionFlag) return sps.maxNumReorderFrames;
  const uint16_t bound = ReorderBoundFrames(sps);
  return bound > 0 ? static_cast<uint16_t>(bound - 1) : 0;
}

}  // namespace reencode

namespace reencode {
struct DecodedPicturePool;
}  // namespace reencode

struct ReencodeContext {
  AllocFn alloc = nullptr;
  FreeFn free = nullptr;
  int32_t state = reencode::kStateIdle;
  uint32_t segmentStart = 1;
  reencode::StreamBuffer input[2];
  reencode::StreamBuffer scratch;
  reencode::StreamBuffer output;
  reencode::StreamBuffer* selected = nullptr;
  uint32_t simd = 0;
  uint8_t currentInput = 0;
  uint8_t switchInput = 0;
  uint8_t mode = 3;
  uint8_t decoderInputPending = 0;
  uint32_t nalStart = 0;

  DecoderModuleHooks modules;
  uint8_t moduleLoaded = 0;
  ExternalDecoder* decoder = nullptr;
  reencode::NalSplitState* splitter = nullptr;
  reencode::RateControlState* rateControl = nullptr;

  uint8_t entropyMode = 0;
  uint8_t seiFlags = 0;  // bit 0: SEI with each picture; bit 1: a buffering period is due
  uint8_t seiSeen = 0;
  uint32_t displayBase = 0;
  uint32_t fieldCounter = 0;
  uint32_t sourceHrdBitRate = 0;
  // The NAL [0] and VCL [1] sets of the last sequence header written, where it signals a buffer model
  // with them (timing information beside them).
  reencode::SignalledBuffer signalledBuffer[2];
  // The schedules that the session's buffer model keeps for the NAL [0] and VCL [1] sets.
  reencode::ModelledSchedule modelledSchedule[2];
  uint32_t vuiTimeScale = 0;
  uint32_t vuiNumUnitsInTick = 0;
  uint8_t newPicture = 0;
  uint8_t fieldPair = 0;
  uint8_t displayShift = 0;
  uint8_t pictureComplete = 0;
  const char* refusal = nullptr;  // the message of the last refused unit

  reencode::SeiRecord sei;
  reencode::BitReader* reader = nullptr;
  reencode::SpsRecord activeSps;
  uint8_t haveSps = 0;
  reencode::PpsRecord pps[16];

  uint32_t frameMbs = 0;
  reencode::PictureInfo completed;
  reencode::PictureInfo current;
  reencode::PictureHalf* previousHalf = nullptr;
  reencode::PictureSlot* slots = nullptr;  // kPictureSlots
  uint32_t parseSlot = reencode::kPictureSlots - 1;
  uint32_t codeSlot = 0;
  uint32_t userValue = 0;
  uint8_t* preview = nullptr;
  uint32_t previewBytes = 0;
  uint64_t callerPreview[3] = {};

  // Mode 3: the parts sized by the first sequence.
  reencode::BitstreamWriter* writer = nullptr;
  reencode::MacroblockRecord* records = nullptr;  // one per macroblock of the frame
  uint32_t recordLayout = 0;
  reencode::DecodedPicturePool* pool = nullptr;
  reencode::ReferencePictureStore* store = nullptr;
  reencode::MacroblockCodingContext* coding = nullptr;  // one context serves every slice in turn
  reencode::ScaleTables* scales = nullptr;
  reencode::DeblockEdgeRecord* edges = nullptr;
  reencode::DeblockDriverTable deblockDrivers{};  // the reference drivers, or SSE2 with the SIMD flag
  uint16_t* biPredScratch = nullptr;
  uint8_t codedAny = 0;
  uint8_t outputOverflow = 0;  // a unit of the picture did not fit into the output buffer
  uint16_t setupWidthMbs = 0, setupHeightMbs = 0;
  uint8_t setupChroma = 0, setupDepthLuma = 0, setupDepthChroma = 0, setupMbaff = 0;

  // What the thread that created the context installed to see each finished picture (none in the product).
  reencode::ReconstructionObserver observer = nullptr;
  void* observerUser = nullptr;
};

namespace reencode {

ReencodeContext* ReencodeContextCreate(ReencodeCreateParams* params);
void ReencodeContextDestroy(ReencodeContext* context);

// Consumes input up to the end of the next NAL unit (n may be 0: the end of the stream); returns the bytes
// used (0 when it only fed the decoder).
uint32_t ParseInputAccessUnit(ReencodeContext* context, const uint8_t* data, uint32_t n);

// Changes the mode (1 to 3; other values change nothing) and tells the decoder module what to deliver for
// it: headers only in mode 2, decoded pictures otherwise, with their macroblock data in mode 3.
void ReencodeSetMode(ReencodeContext* context, uint32_t mode);

void ReencodeGetPictureInfo(ReencodeContext* context, int fieldIndex, uint8_t* idr, uint8_t* sliceKind,
                            uint32_t* displayNumber);

// Loads the decoder module and opens a decoder; the state word becomes -1 when none is found.
void LoadExternalDecoder(ReencodeContext* context);

// Mode 3: passes the current input buffer's units on to the decoder and takes a finished picture.
void FeedDecoder(ReencodeContext* context);

// Mode 3: codes the frame or field `fieldIndex` of the picture slot being coded into the output buffer.
// 0, or -1 when the picture's units did not fit into the output buffer.
int ReencodePicture(ReencodeContext* context, int fieldIndex);

// The longest initial_cpb_removal_delay, in 90 kHz units, that the first schedule of the picture being
// coded allows in its NAL (vcl 0) or VCL (vcl 1) HRD parameters as the stream writes them: the buffer over
// the rate (C.1.1). UINT32_MAX where its sequence signals no such parameters.
uint32_t ReencodeLongestInitialDelay(const ReencodeContext* context, int vcl);

// Sizes the engine to a new sequence: 0, or -1 when memory ran out or the sequence cannot be coded.
int SetupFromSps(ReencodeContext* context, const SpsRecord& sps);

}  // namespace reencode
}  // namespace tvh
