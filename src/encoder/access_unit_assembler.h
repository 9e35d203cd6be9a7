// What the session adds around the slices of a picture, and the record that carries the access unit out.
//
// For every picture the encoding loop
//   1. binds the picture's source data to its job (BindPicture): the frame's user data, its VANC record
//      and the sequence user data handed to an IDR frame,
//   2. has the composer write the header units: delimiter, SPS and its extension, early SEI, the PPS
//      list, fixed-layout padding and the picture's SEI units, in the order of clause 7.4.1.2.3,
//   3. appends its slice NAL units,
//   4. has the trailing units written (WriteTrailingUnits): the end of sequence where the input asks for
//      it, behind the filler that the rate control adds,
//   5. fills the EncodedPicture (FillEncodedPicture): numbers, times, the host's time stamp, the
//      side-record switches and blocks, and the statistics block.
// The rate control's values (buffering-period delays, picture-timing words, the random-access flag) travel
// in the job, its figures in PictureFigures.
#pragma once

#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "core/headers/composer.h"
#include "encoder/encoder_interface.h"
#include "model/picture_job.h"
#include "model/sequence_context.h"

namespace tvh {

// The coding figures of the picture, for the statistics block of the unit.
struct PictureFigures {
  int32_t qp = 0;  // the picture QP decided at the start
  int32_t codingPasses = 1;
  int32_t commitAttempts = 1;
  int32_t expectedBits = 0;     // expected size after the last coding pass
  int32_t assembledBits = 0;    // the access unit as written
  uint32_t fullnessBefore = 0;  // CPB fullness of the state when the picture started
  uint32_t fullnessAtCommit = 0;
};

class AccessUnitAssembler {
 public:
  void Init(SequenceContext* sequence, CComposer* composer);

  // Before the header units: the job reads its frame's user data through the assembler until the next
  // picture is bound.
  void BindPicture(PictureJob* job);
  void WriteTrailingUnits(BitWriter* scratch, BitWriter* output, PictureJob* job);
  // The bits that WriteTrailingUnits will write for the job, which the buffer counts with the picture.
  int32_t TrailingUnitBits(const PictureJob& job) const;
  // Fills every field of `out` but the data pointer and size, which stay as the caller set them.
  // `payload` receives a copy of the frame's host time-stamp record (at most `payloadCapacity` bytes).
  void FillEncodedPicture(EncodedPicture* out, const PictureJob& job, const PictureFigures& figures,
                          uint8_t* payload, int32_t payloadCapacity) const;

 private:
  bool BufferingPeriodWritten(const PictureJob& job) const;
  bool EndsSequence(const PictureJob& job) const;

  SequenceContext* sequence_ = nullptr;
  CComposer* composer_ = nullptr;
  SourceUserData userData_;
};

}  // namespace tvh
