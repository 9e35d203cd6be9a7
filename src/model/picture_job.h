// One picture to code: the record that the job queue sets up from an analysed frame, that the encoding
// loop, the rate control, the reference management, the header units and the coding passes read and
// update, and that goes back to the queue when the access unit has been output.
//
// The record is the meeting point of several stages, so its fields are grouped by who fills them. A job
// is a frame or one field of a frame; field jobs of one frame carry the same frameNum.
#pragma once

#include <cstdint>

#include "h264/parameter_sets.h"
#include "model/lookahead_record.h"
#include "model/picture_record.h"
#include "model/plane_geometry.h"

namespace tvh {

struct MacroblockInfo;  // model/macroblock_info.h
struct OsMutex;         // platform/thread.h
struct OsSemaphore;

namespace __lib_inque__ {
class src_frame_c;  // the look-ahead's source frame that the job was made from
}

inline constexpr int kMaxListEntries = 32;
// Active entries of a field picture's lists. ref_idx 16 to 31 are legal there (7.4.3), but a decoder in
// wide use compares the reference fields of such indices wrongly when it derives the deblocking
// strengths (8.7.2.1), and filters edges that the standard leaves alone. Field lists therefore stop at
// 16 fields (8 frames).
inline constexpr int kMaxFieldListEntries = 16;
inline constexpr int kMaxMarkingCommands = 33;  // at most 32 commands and the end mark

// Bits of PictureJob::structureFlags beyond the structure bits shared with picture records.
inline constexpr uint32_t kJobReturned = 0x40;  // handed back to the queue
inline constexpr uint32_t kJobInUse = 0x80;     // still in use: no new job may be made on it
// An auxiliary coded picture, continuing the access unit of its primary picture.
inline constexpr uint32_t kJobAuxiliary = 0x100;
// Starts a buffering period: IDR pictures, and I frames or first I fields when the parameter sets are
// repeated (WriteSPS).
inline constexpr uint32_t kJobRandomAccessPoint = 0x200;

// Reference structures of the lists: a frame, a field picture or the top-field macroblocks of an MBAFF
// frame, and the bottom-field macroblocks of an MBAFF frame.
enum ListStructure : int { kListFrame = 0, kListField = 1, kListMbaffBottom = 2, kListStructureCount = 3 };

// pic_struct, counting_type, hours, minutes, seconds, n_frames, cpb_removal_delay, dpb_output_delay.
enum TimingRecordEntry : int {
  kTimingPicStruct = 0,
  kTimingCountingType = 1,
  kTimingHours = 2,
  kTimingMinutes = 3,
  kTimingSeconds = 4,
  kTimingFrames = 5,
  kTimingCpbRemovalDelay = 6,
  kTimingDpbOutputDelay = 7,
  kTimingRecordSize = 8,
};

// Source planes of the job's picture; for a bottom field each origin is one line down, and the field's
// rows are every second line.
struct SourcePlanes {
  const uint8_t* luma8 = nullptr;
  const uint8_t* cb8 = nullptr;
  const uint8_t* cr8 = nullptr;
  const uint8_t* aux8 = nullptr;  // the auxiliary (alpha) picture, coded as a second luma plane
  const uint16_t* luma16 = nullptr;
  const uint16_t* cb16 = nullptr;
  const uint16_t* cr16 = nullptr;
  int32_t lumaPitch = 0;
  int32_t chromaPitch = 0;
};

// Statistics of the current picture for the weight estimation, computed once per source picture.
struct PlaneStatistics {
  int32_t lumaMean = -1;  // negative: not yet computed
  int32_t lumaDeviation = 0;
  int32_t cbMean = 0;
  int32_t crMean = 0;
  int32_t cbDeviation = 0;
  int32_t crDeviation = 0;
};

// Explicit weighted prediction of one list (pred_weight_table, luma denominator 5, chroma 0).
struct PredictionWeights {
  int32_t lumaWeight[kMaxListEntries] = {};
  int32_t lumaOffset[kMaxListEntries] = {};  // in sample units of the luma bit depth
  int32_t cbWeight[kMaxListEntries] = {};
  int32_t cbOffset[kMaxListEntries] = {};  // in sample units of the chroma bit depth
  int32_t crWeight[kMaxListEntries] = {};
  int32_t crOffset[kMaxListEntries] = {};
};

struct MarkingCommand {
  uint32_t operation = 0;  // memory_management_control_operation; 0 ends the list
  uint32_t argument = 0;   // difference_of_pic_nums_minus1 for operation 1
};

struct PictureJob {
  // ---- Identity, set by the job queue.
  uint32_t codingType = kCodingI;  // CodingType; a B picture of a reference frame is kCodingBReference
  // The look-ahead's classification of the picture (its picture class): the mode decision and the weight
  // estimation act on kTypeHintFade.
  uint32_t typeHint = kTypeHintNone;
  uint32_t sceneKind = 0;       // 0..3, for the rate control
  uint32_t structureFlags = 0;  // kPicture* and kJob* bits
  // 2 x the frame's display position since the sequence start, + 1 for a second field; 0 at an IDR.
  int32_t displayIndex = 0;
  // Cleared at each IDR and advanced after every reference frame, never wrapped: frame_num is this
  // modulo MaxFrameNum, and picture-number differences are taken on the counter.
  uint32_t frameNum = 0;
  uint32_t idrPeriod = 0;         // counter of IDR pictures; idr_pic_id of the slice headers
  uint32_t codingIndex = 0;       // 2 x frames made so far, + 1 for a second field; 0 only at the start
  uint32_t inputFieldNumber = 0;  // 2 x the input order number of the frame, + 1 for a second field
  uint32_t durationFields = 0;    // the frame's field count, halved for a field job
  int32_t outputTime = 0;         // field periods of all earlier jobs
  // Fields beyond two a frame that the frames before this one last, in display and in coding order: what
  // a pulldown adds to the field numbers of the time stamps.
  int32_t presentationRepeats = 0;
  int32_t decodingRepeats = 0;
  int32_t cpbRemovalDelay = 0;  // field periods since the last buffering-period picture
  uint32_t newSegment = 0;      // first picture after the parameter sets were derived again

  // ---- Source, set by the job queue.
  SourcePlanes source;
  const PlaneGeometry* lumaGeometry = nullptr;
  const PlaneGeometry* chromaGeometry = nullptr;
  const MacroblockGeometry* mbGeometry = nullptr;
  __lib_inque__::src_frame_c* sourceFrame = nullptr;
  LookaheadPictureRecord* lookahead = nullptr;
  const SourcePictureView* sourcePicture = nullptr;
  SourceUserData* sourceUserData = nullptr;
  // The sequence user data that the host attached to an earlier frame, and that frame's input number.
  ::UserDataItem* sequenceUserData = nullptr;
  uint32_t sequenceUserDataFrame = 0;
  PlaneStatistics* statisticsCache = nullptr;  // statistics of the source picture, computed once
  // Look-ahead figures copied for the rate control.
  int32_t pictureCost = 0;
  int32_t complexity[2] = {};  // the second equals the first when the look-ahead gives none
  int32_t intraBlockCount = 0;
  int32_t interBlockCount = 0;
  int32_t staticBlockCount = 0;
  int32_t textureScore = 0;   // 0..100
  int32_t analysisValue = 0;  // a percentage
  int32_t lookaheadDepth = 0;
  // Frames still waiting in the source queue when the job was made: the pictures over which the rate
  // control steers the buffer toward its target fullness.
  int32_t framesWaiting = 0;
  int32_t reorderDepth = 0;
  int32_t delayWord = 0;

  // ---- Timing, set by the job queue and the encoding loop; read by the SEI writers.
  uint32_t timingRecord[kTimingRecordSize] = {};
  uint32_t tickCount = 0;       // running position in clock ticks (+ 1 for a second field)
  uint32_t baseTickCount = 0;   // the host's tick count of the source frame (0 when none)
  uint32_t framePicStruct = 0;  // pic_struct 0..8 of the input frame
  uint32_t bpInitialDelay = 0;  // initial_cpb_removal_delay of a buffering-period picture
  uint32_t bpInitialDelayOffset = 0;
  // The same for the VCL set: its own buffer, which the header units do not pass through.
  uint32_t bpVclInitialDelay = 0;
  uint32_t bpVclInitialDelayOffset = 0;

  // ---- Reference lists, marking and weights (the reference management).
  PictureRecord* currentRecord = nullptr;  // the reconstruction
  PictureRecord* refList[kListStructureCount][2][kMaxListEntries] = {};
  uint32_t activeCount[kListStructureCount][2] = {};  // entries of refList in use
  uint32_t sideCount[kListStructureCount][2] = {};    // references before [0] and after [1] in display order
  uint32_t listModified[2] = {};                      // the slice headers carry ref_pic_list_modification()
  uint32_t list1Swapped = 0;                          // the first two entries of list 1 were exchanged
  PlaneStatistics current;                            // the statistics of this picture used by the estimation
  PredictionWeights weights[2];                       // per list
  uint32_t weightsPresent = 0;                        // some entry has a non-default weight or offset
  uint32_t adaptiveMarking = 0;                       // adaptive_ref_pic_marking_mode_flag
  MarkingCommand markingCommands[kMaxMarkingCommands];
  PicParameterSetRecord* pps = nullptr;

  // ---- Rate control and re-coding, set by the encoding loop.
  int32_t qp = 0;  // picture QP from the rate control; may lie outside 0..51
  double callerQp = 0;
  double sizeFactor = 1.0;  // scales a coding pass's bits into the expected access-unit size
  int32_t codingCount = 0;  // coding passes so far
  // The rate control allows no further coding pass: the next pass codes every macroblock without a
  // decision (skipped, or intra in I slices). The "re-encode stopped" state of the rate control and the
  // encoding loop's "no more re-coding" word are this one flag.
  uint32_t skipPicture = 0;
  // The rate control's last resort: the picture must be coded again after its QP reached 52. The
  // encoding loop's limit word and the quantiser's chroma over-range flag (halved chroma multipliers)
  // are this one flag; the rate control's StartPicture clears it.
  uint32_t qpLimitReached = 0;
  int8_t* qpMap = nullptr;  // one QP offset per macroblock, raster order

  // ---- Results of the coding and writing passes.
  MacroblockInfo* macroblocks = nullptr;
  int32_t sliceCount = 0;
  int32_t slicesCoded = 0;
  int32_t slicesWritten = 0;
  int32_t sliceDataBits = 0;  // slice-data bits of the last coding pass
  int32_t maxSliceBits = 0;
  int64_t totalBits = 0;
  int32_t minQp = 51;
  int32_t maxQp = 0;
  int64_t qpSum = 0;
  double avgQp = 0;
  int64_t writtenBits = 0;

  // ---- Header units, written by the access-unit composer.
  uint8_t spsWritten = 0;
  uint8_t ppsWritten = 0;
  int32_t ppsOffset = 0;
  uint32_t seiMask = 0;
  // The messages of the first IDR picture only that this picture took; handed back to the composer when
  // its header units are written again.
  uint8_t tookSettingsInfo = 0;
  uint8_t tookProductInfo = 0;
  uint32_t fillerBytes = 0;
  uint32_t suppressHeaderUnits = 0;

  // ---- Synchronisation and progress.
  OsMutex* mutex = nullptr;              // the slice tasks take it around the picture's totals
  OsSemaphore* doneSemaphore = nullptr;  // posted once per finished pass (the loop's wake semaphore)
  uint32_t state = 0;                    // JobState
  int64_t startTimeUs = 0;
  int64_t endTimeUs = 0;

  bool IsFrame() const { return (structureFlags & kPictureFrame) != 0; }
  bool IsIdr() const { return (structureFlags & kPictureIdr) != 0; }
  bool IsReference() const { return (structureFlags & kPictureReference) != 0; }
  bool IsFirstField() const { return (structureFlags & kPictureFirstField) != 0; }
  bool IsSecondField() const { return !IsFrame() && !IsFirstField(); }
  bool IsRandomAccessPoint() const { return (structureFlags & kJobRandomAccessPoint) != 0; }
};

// The encoding loop's states of a job.
enum JobState : uint32_t {
  kJobIdle = 0,   // finished or not started
  kJobTaken = 3,  // picture record started
  kJobListsBuilt = 4,
  kJobQpDecided = 5,  // ready to code, also after a decision to code again
  kJobCoding = 6,
  kJobCoded = 7,       // all slices coded
  kJobAccepted = 8,    // coded size accepted
  kJobWriting = 9,     // writing pass and deblocking running
  kJobDeblocked = 10,  // deblocked, writing still running
  kJobWritten = 13,    // written, deblocking still running
  kJobComplete = 14,   // written and deblocked, or a passed-through unit
};

}  // namespace tvh
