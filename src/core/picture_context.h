// A picture being coded: one of the job queue's ring of contexts, each holding one job at a time with the
// writers, fork-joins and slice coders that coding it needs. Made once per encoder initialisation.
#pragma once

#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "model/picture_job.h"
#include "model/picture_record.h"

namespace tvh {

class CEncQueue;
class ForkJoin;
struct SliceCoder;

inline constexpr int32_t kScratchWriterBytes = 1 << 20;
inline constexpr int kRowStateBytes = 384;

struct PictureContext {
  PictureJob* job = nullptr;            // null while the context is free
  PictureRecord* reconFrame = nullptr;  // the decoded-picture-buffer record of the reconstruction
  uint8_t* rowStates = nullptr;         // kRowStateBytes per macroblock row, 64-byte aligned
  BitWriter scratch;                    // unit writer of the header units (kScratchWriterBytes)
  BitWriter output;                     // the access unit: header units, slices, padding, filler
  CEncQueue* queue = nullptr;
  ForkJoin* writeForkJoin = nullptr;  // 2 slots: the writing pass and the deblocking task
  ForkJoin* forkJoin = nullptr;       // one slot per slice (at least 2): the coding pass
  SliceCoder* slices = nullptr;
  int32_t sliceCount = 0;
  int32_t qp = 0;
  PictureContext* previous = nullptr;  // the contexts form a ring in index order
  PictureContext* next = nullptr;
  int32_t index = 0;

  // The encoding loop's bookkeeping.
  int32_t startTokens = 0;  // pictures that may start behind the previous one
  uint32_t restartPending = 0;
  uint32_t referencesMarked = 0;
  uint32_t committed = 0;
  int64_t codedBits = 0;  // of the coding pass, before scaling
  int64_t scaledBits = 0;
  int64_t assembledBits = 0;
  int64_t carriedBits = 0;
  double codedBitsTotal = 0;
};

}  // namespace tvh
