// The access-unit composer: which non-VCL units stand in front of each coded picture (delimiter,
// parameter sets, SEI messages) and, for the professional intra and long-GOP formats, the zero padding
// and filler that give the header part of every access unit a fixed size. It also holds the SEI builder's
// state between sizing and writing a message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "model/picture_job.h"
#include "model/sequence_context.h"
#include "platform/allocator.h"

struct UserDataItem;

namespace tvh {

// The values of the SEI messages of one picture, set by the sizing steps and read by the payload writers.
struct SeiState {
  uint32_t spsId = 0;
  // Per SchedSelIdx, of the NAL set and of the VCL set.
  uint32_t initialCpbRemovalDelay[32] = {};
  uint32_t initialCpbRemovalDelayOffset[32] = {};
  uint32_t vclInitialCpbRemovalDelay[32] = {};
  uint32_t vclInitialCpbRemovalDelayOffset[32] = {};
  int32_t bufferingPeriodSize = 0;

  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  uint32_t pic_struct = 0;
  uint32_t clock_timestamp_flag[3] = {};
  // The one clock timestamp that every clock_timestamp_flag set to 1 repeats.
  uint32_t ct_type = 0;
  uint32_t nuit_field_based_flag = 0;
  uint32_t counting_type = 0;
  uint32_t full_timestamp_flag = 0;
  uint32_t discontinuity_flag = 0;
  uint32_t cnt_dropped_flag = 0;
  uint32_t n_frames = 0;
  uint32_t seconds_flag = 0;
  uint32_t seconds_value = 0;
  uint32_t minutes_flag = 0;
  uint32_t minutes_value = 0;
  uint32_t hours_flag = 0;
  uint32_t hours_value = 0;
  uint32_t time_offset = 0;
  int32_t picTimingSize = 0;

  uint32_t pan_scan_rect_id = 0;
  uint32_t pan_scan_rect_cancel_flag = 0;
  uint32_t pan_scan_cnt_minus1 = 0;
  int32_t pan_scan_rect_left_offset[3] = {};
  int32_t pan_scan_rect_right_offset[3] = {};
  int32_t pan_scan_rect_top_offset[3] = {};
  int32_t pan_scan_rect_bottom_offset[3] = {};
  uint32_t pan_scan_rect_repetition_period = 0;
  int32_t panScanSize = 0;

  uint32_t recovery_frame_cnt = 0;  // never set: always 0
  uint32_t exact_match_flag = 0;
  uint32_t broken_link_flag = 0;
  uint32_t changing_slice_group_idc = 0;
  int32_t recoveryPointSize = 0;

  uint8_t itu_t_t35_country_code = 0;
  uint8_t itu_t_t35_country_code_extension_byte = 0;
  const uint8_t* t35Payload = nullptr;
  int32_t t35PayloadSize = 0;

  uint8_t uuid[16] = {};
  const uint8_t* payload = nullptr;  // user_data_payload_byte after the UUID
  int32_t payloadSize = 0;           // the message's payload size, the 16 UUID bytes included

  uint32_t frame_packing_arrangement_id = 0;
  uint32_t frame_packing_arrangement_cancel_flag = 0;
  uint32_t frame_packing_arrangement_type = 0;
  uint32_t quincunx_sampling_flag = 0;
  uint32_t content_interpretation_type = 0;
  uint32_t spatial_flipping_flag = 0;
  uint32_t frame0_flipped_flag = 0;
  uint32_t field_views_flag = 0;
  uint32_t current_frame_is_frame0_flag = 0;
  uint32_t frame0_self_contained_flag = 0;
  uint32_t frame1_self_contained_flag = 0;
  uint32_t frame0_grid_position_x = 0;
  uint32_t frame0_grid_position_y = 0;
  uint32_t frame1_grid_position_x = 0;
  uint32_t frame1_grid_position_y = 0;
  uint32_t frame_packing_arrangement_reserved_byte = 0;
  uint32_t frame_packing_arrangement_repetition_period = 0;
  uint32_t frame_packing_arrangement_extension_flag = 0;
  int32_t framePackingSize = 0;
};

// Warnings of the composer (user data it had to drop), printf-style; may be null.
using ComposerWarning = void (*)(const char* format, ...);

class CComposer : public CExtAllacator {
 public:
  // Both functions or neither (then malloc and free).
  CComposer(AllocFn alloc, FreeFn free);
  ~CComposer() override;
  CComposer(const CComposer&) = delete;
  CComposer& operator=(const CComposer&) = delete;

  // Switches from the settings, fixed areas and payload buffers. 0, or 2 when out of memory.
  int Init(SequenceContext* sequence);

  // Writes the delimiter, parameter sets, SEI units and fixed-layout padding of the job's picture into
  // output (scratch is the unit writer). Returns 0.
  int WritePictureHeaderUnits(BitWriter* scratch, BitWriter* output, PictureJob* job);

  // Appends the filler-data unit after a picture's slices: fillerBits / 8 + extraBytes bytes in all.
  void WritePictureFiller(BitWriter* scratch, BitWriter* output, PictureJob* job, int32_t fillerBits,
                          int32_t extraBytes);

  void SetWarning(ComposerWarning warning) { warning_ = warning; }
  // The sequence's whole PPS list, which every repetition writes; without one, the list from the job's
  // own PPS on. The output formats with four PPS give each picture type its own record, so a P or B
  // picture's PPS is not the list's first.
  void SetPpsList(const PicParameterSetRecord* list) { ppsList_ = list; }

  // ---- Switches (read by the SEI builder).
  SequenceContext* sequence = nullptr;
  uint32_t videoType = 0;
  uint32_t p2IntraLayout = 0;   // VideoType 18, 19, 82
  uint32_t intra422Layout = 0;  // 104..106
  uint32_t rp2027Layout = 0;    // 33, 34, 72
  uint32_t xavcIntraCbg = 0;    // 87..92
  uint32_t xavcIntraVbr4k = 0;  // 93..95
  uint32_t xavcIntraVbrHd = 0;  // 86
  uint32_t longGLayout = 0;     // 78..81
  uint32_t xavcLongGop = 0;     // 83, 84, 85, 131
  uint32_t hdDvdBdPreset = 0;   // 64
  uint32_t iptvPreset = 0;      // 30..32
  uint32_t startCode = 1;
  uint32_t writeParameterSets = 0;
  uint32_t writeAud = 0;
  uint32_t ppsRepeatMode = 0;
  uint32_t spsRepeatMode = 0;
  uint32_t writeSei = 0;
  uint32_t singleSeiPerUnit = 0;
  uint32_t settingsInfoMode = 0;    // 0 never, 1 first IDR picture only, 2 every IDR picture
  uint32_t productInfoPending = 0;  // the product information is still to be written
  int32_t spsAreaBytes = 0;
  int32_t ppsAreaBytes = 0;
  int32_t headerAreaBytes = 0;
  SeiState sei;
  int32_t fixedSeiUnitBytes = 0;
  int32_t fixedSeiPayloadBytes = 0;
  uint8_t* fixedSeiPayload = nullptr;  // filled with 0xFF
  int32_t fixedSeiAreaBytes = 0;
  int32_t fixedSeiPayloadBytes2 = 0;
  uint8_t* fixedSeiPayload2 = nullptr;

  // The writer that measures each payload before it is written behind its header.
  BitWriter sizer;
  uint32_t droppedUserData = 0;  // items that could not hold their header

  void Warn(const char* message) const;
  bool IsIntraClass() const;

 private:
  int InitUnitSizes();
  uint8_t* AllocatePayload(int32_t bytes);
  void FreePayload(uint8_t* payload);
  bool SpsDue(const PictureJob* job, bool auStart) const;
  bool PpsDue(const PictureJob* job, bool auStart) const;

  ComposerWarning warning_ = nullptr;
  const PicParameterSetRecord* ppsList_ = nullptr;
  uint32_t firstPictureDone_ = 0;
};

// ---- SEI builder and payloads.

// Writes the SEI units that the mask selects (ANDed with the settings' seiEnable) for one picture.
void WriteSeiUnits(CComposer* composer, BitWriter* scratch, BitWriter* output, PictureJob* picture,
                   uint32_t mask, uint32_t auStart);
// sei_message(): payloadType and payloadSize bytes, then the payload of that type from the SEI state.
void WriteSeiMessage(CComposer* composer, BitWriter* writer, int32_t payloadType, int32_t payloadSize);

// Payload writers; each returns the bits it wrote.
int32_t WriteSeiBufferingPeriod(CComposer* composer, BitWriter* writer);
int32_t WriteSeiPicTiming(CComposer* composer, BitWriter* writer);
int32_t WriteSeiPanScanRect(CComposer* composer, BitWriter* writer);
int32_t WriteSeiFillerPayload(BitWriter* writer, int32_t size);
int32_t WriteSeiUserDataRegistered(CComposer* composer, BitWriter* writer);
int32_t WriteSeiUserDataUnregistered(CComposer* composer, BitWriter* writer);
int32_t WriteSeiRecoveryPoint(CComposer* composer, BitWriter* writer);
int32_t WriteSeiFramePacking(CComposer* composer, BitWriter* writer);
int32_t WriteSeiMasteringDisplayColourVolume(CComposer* composer, BitWriter* writer);
int32_t WriteSeiContentLightLevel(CComposer* composer, BitWriter* writer);

// Sizers: fill the SEI state for a message and return its payload size in bytes.
int32_t SizeSeiPicTiming(CComposer* composer, PictureJob* picture);
int32_t SizeSeiPanScanRect(CComposer* composer);
int32_t SizeSeiUserDataRegistered(CComposer* composer, const ::UserDataItem* item);
int32_t WriteSeiUserDataTagged(CComposer* composer, PictureJob* picture, const ::UserDataItem* item,
                               uint32_t vancFlag);
// The most bits that the SEI messages of a host's user-data list add to an access unit: each item a
// message in a unit of its own (start code, NAL header, trailing byte), with its type and size bytes, its
// payload, the emulation-prevention bytes that framing puts into the payload and one more where the
// payload begins behind zero bytes.
int64_t UserDataBitsBound(const ::UserDataItem* list);

void FillClockTimestamp(CComposer* composer, uint32_t ticks);
void FillDropFrameClockTimestamp(CComposer* composer, uint32_t ticks);

// Time code records: drop flag, hours, minutes, seconds, frames.
void FrameNumberToDropFrameTimecode(uint32_t* out, uint32_t count, int32_t fieldFlag, double rate);
uint32_t FrameNumberToTimecode(uint32_t* out, uint32_t count, int32_t fieldFlag, double rate);
// The count that the two functions above take for `frames`, wrapped into one day: a count before 0 (a
// leading B picture shown before the first IDR picture) reads as the end of the day before, as a time
// code does; counts from 0 on give the time codes they gave.
uint32_t TimecodeFrameCount(int64_t frames, int32_t fieldFlag, double rate, bool dropFrame);

}  // namespace tvh
