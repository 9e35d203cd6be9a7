// Pass-through of pre-coded access units: a unit that the host hands over already coded (an aux-info
// block of kind 9) goes into the stream in place of a coded picture. It is fitted into the stream the
// session writes: the access-unit delimiter and the parameter-set block are added or removed, the
// idr_pic_id of IDR slices is renumbered so that consecutive IDR pictures differ (clause 7.4.3), and the
// time code of a metadata SEI message is rewritten for the picture's place in the stream.
//
// The units this serves have a fixed layout: a 6-byte delimiter, a 250-byte SPS unit, a 256-byte PPS unit
// and a 6-byte filler unit (518 bytes together), then SEI messages and slices, each NAL unit behind the
// start code 00 00 00 01. Parameter sets laid out otherwise are kept as they stand; no read or write goes
// beyond the unit.
#pragma once

#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "core/headers/composer.h"
#include "model/picture_job.h"
#include "model/sequence_context.h"

namespace tvh::passthrough {

// Reads bits of a byte string, most significant first; a read beyond the end sets `error` and returns 1.
struct BitReader {
  const uint8_t* data = nullptr;
  uint32_t length = 0;    // bytes
  uint64_t position = 0;  // bits read
  bool error = false;
};
void BitReaderInit(BitReader* reader, const uint8_t* data, uint32_t length);
uint32_t PeekBits(BitReader* reader, int n);  // n 1..32
void SkipBits(BitReader* reader, int n);
uint32_t ReadBits(BitReader* reader, int n);
uint32_t ReadUe(BitReader* reader);  // more than 31 leading zeros is an error
int32_t ReadSe(BitReader* reader);

// Writes bits into existing bytes, leaving the other bits of each byte as they are.
struct BitWriterSmall {
  uint8_t* data = nullptr;
  uint32_t length = 0;  // bytes
  uint32_t byteIndex = 0;
  uint32_t bitIndex = 0;  // 0 = the most significant bit of the byte
};
void BitWriterSmallInit(BitWriterSmall* writer, uint8_t* data, uint32_t length);
void BitWriterSmallReset(BitWriterSmall* writer);
// The n low bits of value, highest first; bits beyond the end are dropped.
void WriteBitsInPlace(BitWriterSmall* writer, uint32_t value, int n);

// What the renumbering keeps between pictures.
struct PassThroughState {
  uint32_t renumbering = 0;     // 0 at the start, 1 once a cycle runs
  uint32_t nextIdrPicId = 0;    // the idr_pic_id expected next
  uint32_t picturesPassed = 0;  // units copied so far
  // The idr_pic_id that the last unit copied carries (after renumbering), or -1 when it has no IDR slice
  // or the value could not be read: the next IDR picture coded must carry another (clause 7.4.3).
  int32_t lastIdrPicId = -1;
};

// The writers and records one pass-through works with.
struct PassThroughWriterContext {
  BitWriter* scratch = nullptr;
  BitWriter* output = nullptr;
  SequenceContext* sequence = nullptr;
  PassThroughState* state = nullptr;
  const uint8_t* unit = nullptr;  // the frame's copy of the unit
  uint32_t unitSize = 0;
};

// Copies the unit into the output writer (reset first), fitted into the stream. 0 when the unit was
// copied, 1 when it was refused: no start code where one is required, a delimiter inside the unit, a
// metadata message of 497 bytes with another UUID or tag, or an IDR slice whose NAL header has its
// forbidden bit set. A refused unit leaves the output empty.
int PassThroughUnit(PassThroughWriterContext* context, PictureJob* job, CComposer* composer);

// The renumbering of one IDR slice NAL unit (header byte first) of a picture's `sliceIndex`th slice.
void RenumberIdrPicId(uint8_t* nal, uint32_t size, const PassThroughWriterContext& context,
                      const PictureJob& job, uint32_t sliceIndex, bool firstPicture);
// idr_pic_id of an IDR slice NAL unit (header byte first) under `sps`, or -1 when it cannot be read.
int32_t ReadIdrPicId(const uint8_t* nal, uint32_t size, const SeqParameterSetRecord& sps);
// The time-code rewriting of one SEI NAL unit (header byte first): 0, or 1 for a metadata message of 497
// bytes with another UUID or tag.
int RewriteMetadataTimecode(uint8_t* nal, uint32_t size, const WorkingSettings& settings,
                            const PictureJob& job);

}  // namespace tvh::passthrough
