// Assembly of one access unit around the slices of a picture, and the record that carries it out.
//
// The assembler owns the session's access-unit composer and the picture job that the composer and the
// SEI writers read. For every picture the session
//   1. describes the picture (BeginPicture), which binds the frame's user data, VANC and time stamps,
//   2. has the header units written (WriteHeaderUnits): delimiter, SPS and its extension, early SEI, the
//      PPS list, fixed-layout padding and the picture's SEI units, in the order of clause 7.4.1.2.3,
//   3. appends its slice NAL units itself,
//   4. has the trailing units written (WriteTrailingUnits): the filler that the rate control asks for
//      (job().fillerBits, 0 without one) and the end of sequence where the input asks for it,
//   5. fills the EncodedPicture (FillEncodedPicture): sizes, numbers, times, the side-record switches and
//      blocks, and the statistics block.
// The rate control's values (buffering-period delays, picture-timing words, CPB fullness) travel in the
// job and in PictureFigures; without rate control they stay 0.
#pragma once

#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "core/headers/composer.h"
#include "encoder/encoder_interface.h"
#include "model/picture_job.h"
#include "model/sequence_context.h"
#include "platform/allocator.h"

namespace tvh {

namespace __lib_inque__ {
class src_frame_c;
}

// What the session decided for the picture it assembles.
struct AccessUnitPicture {
  uint32_t codingType = kCodingI;  // CodingType
  bool idr = false;
  bool reference = true;
  bool randomAccessPoint = false;  // starts a buffering period
  bool newSegment = false;         // first picture after the parameter sets were derived again
  uint32_t codingIndex = 0;        // 2 x pictures coded before this one
  int32_t displayIndex = 0;        // 2 x frames since the last IDR picture
  uint32_t idrPeriod = 0;
  uint32_t frameNum = 0;
};

// The coding figures of the picture, for the statistics block of the unit.
struct PictureFigures {
  int32_t qp = 0;  // the picture QP decided at the start
  int32_t codingPasses = 1;
  int32_t commitAttempts = 1;
  int32_t expectedBits = 0;     // expected size after the last coding pass
  uint32_t fullnessBefore = 0;  // CPB fullness of the state when the picture started
  uint32_t fullnessAtCommit = 0;
};

class AccessUnitAssembler {
 public:
  AccessUnitAssembler(AllocFn alloc, FreeFn free);
  AccessUnitAssembler(const AccessUnitAssembler&) = delete;
  AccessUnitAssembler& operator=(const AccessUnitAssembler&) = delete;

  // Sets the composer up for the sequence (again after new parameter sets). 0, or 2 when out of memory.
  int Init(SequenceContext* sequence, ComposerWarning warning);
  bool ready() const { return ready_; }

  // Binds the picture and its source frame: the job that the composer reads is filled from both.
  void BeginPicture(const AccessUnitPicture& picture, __lib_inque__::src_frame_c* frame,
                    PicParameterSetRecord* pps);
  void WriteHeaderUnits(BitWriter* scratch, BitWriter* output);
  void WriteTrailingUnits(BitWriter* scratch, BitWriter* output);
  // Fills every field of `out` but the data pointer and size, which stay as the caller set them.
  // `payload` receives a copy of the frame's host time-stamp record (at most `payloadCapacity` bytes).
  void FillEncodedPicture(EncodedPicture* out, const PictureFigures& figures, uint8_t* payload,
                          int32_t payloadCapacity) const;

  PictureJob& job() { return job_; }
  const PictureJob& job() const { return job_; }
  CComposer& composer() { return composer_; }

  // Filler bits the rate control asks for after the slices; WriteTrailingUnits writes and clears them.
  int32_t fillerBits = 0;
  int32_t fillerExtraBytes = 0;

 private:
  bool BufferingPeriodWritten() const;

  CComposer composer_;
  SequenceContext* sequence_ = nullptr;
  PictureJob job_;
  SourceUserData userData_;
  __lib_inque__::src_frame_c* frame_ = nullptr;
  int32_t headerBytes_ = 0;  // bytes of the output when the header units were written
  bool ready_ = false;
};

}  // namespace tvh
