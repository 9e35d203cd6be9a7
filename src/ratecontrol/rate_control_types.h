// What the rate control reads of the sequence and of each picture, and the records it keeps per picture
// and per slice. The encoding loop fills the read-only descriptions; fast tests fill them from a synthetic
// coder.
#ifndef TV_RATECONTROL_RATE_CONTROL_TYPES_H
#define TV_RATECONTROL_RATE_CONTROL_TYPES_H

#include <cstddef>
#include <cstdint>

#include "model/working_settings.h"

namespace tvh {

// RCMode values. The public bit_rate_mode 0 is CBR, 1 constant QP and 2 VBR; 3 and 4 keep their numbers.
enum class RateControlMode : int32_t {
  kConstantQp = 0,
  kVbr = 1,
  kCbr = 2,
  kTargetQuality = 3,
  kFixedSizeIntra = 4,
};

// How CPB fullness values are given (CpbFullnessUnits).
enum class CpbFullnessUnit : int32_t { kPercent = 0, kBits = 1, k90kHz = 2 };

// Picture types of the rate control; every per-type array has a fifth entry that no coded picture has.
enum RcPictureType : int32_t {
  kRcTypeI = 0,
  kRcTypeP = 1,
  kRcTypeB = 2,     // B not used for reference
  kRcTypeRefB = 3,  // B used for reference
  kRcTypeSpecial = 4,
};
inline constexpr int kRcTypeCount = 5;

// Bits of the picture flags word.
enum RcPictureFlags : uint32_t {
  kRcFlagFrame = 0x1,
  kRcFlagReference = 0x8,
  kRcFlagIdr = 0x10,
  kRcFlagFirstField = 0x20,
  kRcFlagAuxiliary = 0x100,
  kRcFlagBufferingPeriod = 0x200,
};

// The per-picture statistics record: the unit of the multipass statistics, 17 little-endian words.
struct StatFileRecord {
  uint32_t type;              // 0 to 3
  uint32_t sceneKind;         // 0 to 3, from the look-ahead
  uint32_t picStruct;         // Table D-1 of the standard
  uint32_t flags;             // RcPictureFlags
  uint32_t qp;                // the picture's QP
  uint32_t displayIndex;      // frame number of a frame picture, field number of a field
  uint32_t timePosition;      // ticks of all source frames before this one (+1 for a second field)
  uint32_t duration;          // ticks
  uint32_t removalDelay;      // ticks from the last buffering-period removal to this removal
  uint32_t nextRemovalDelay;  // removalDelay + duration
  uint32_t textureBits;       // A
  uint32_t headerBits;        // B: macroblock header bits
  uint32_t otherBits;         // C: coded bits - A - B
  uint32_t intraMbs;          // intra macroblocks
  uint32_t interCodedMbs;     // inter macroblocks with coded residual
  uint32_t interUncodedMbs;   // inter macroblocks without residual, skipped ones included
  uint32_t analysisValue;     // the look-ahead's texture score, 0 to 100
};
static_assert(sizeof(StatFileRecord) == 68, "the statistics record is stored as 17 words");

// Per-slice statistics of one coding or writing pass.
struct SliceStatRecord {
  uint32_t textureBits;
  uint32_t headerBits;
  uint32_t thirdSum;  // filled by no writer
  uint32_t intraMbs;
  uint32_t interCodedMbs;
  uint32_t interUncodedMbs;
  uint32_t minQp;
  uint32_t maxQp;
  uint32_t qpSum;
};

// What the size checks read of one slice coder.
struct RcSliceInfo {
  int32_t macroblockCount;
  int32_t codedBits;
};

// The look-ahead's results for one picture, as committed when the picture is handed to the rate control.
struct RcLookaheadRecord {
  uint32_t type;        // 0 I, 1 P, 2 B, 3 reference B
  int32_t codingIndex;  // input order number
  int32_t cost;         // positive for an analysed picture
  int32_t intraCount;
  int32_t interCount;
  int32_t thirdCount;  // 0 for intra pictures
  uint32_t sceneKind;
  int32_t userDataBits;  // the most bits that the host's user data adds to the picture's access unit
};

// The masking results of a picture's look-ahead pass, read by the adaptive-quantisation map.
struct RcMasking {
  int32_t meanValue = 0;            // rounded mean masking value
  const int64_t* values = nullptr;  // one per macroblock, raster order
  const double* weights = nullptr;  // one per macroblock, for fixed-size intra coding
};

// The sequence facts the rate control needs, taken from the sequence context at initialisation.
struct RateControlSequence {
  const WorkingSettings* settings = nullptr;
  int32_t pictureHeight = 0;  // luma rows of a frame
  int32_t widthMbs = 0;
  int32_t heightMbs = 0;  // of a frame
  int32_t picSizeInMbs = 0;
  // VUI timing: time_scale is twice the settings' TimeScale, so a frame lasts two ticks.
  uint32_t numUnitsInTick = 1;
  uint32_t timeScale = 50;
  // HRD parameters of SchedSelIdx 0, as signalled (value = value_minus1 + 1).
  uint32_t bitRateScale = 0;
  uint32_t cpbSizeScale = 0;
  uint32_t bitRateValue = 0;
  uint32_t cpbSizeValue = 0;
  uint32_t cbrFlag = 0;
  uint32_t initialDelayBits = 32;    // initial_cpb_removal_delay_length_minus1 + 1
  uint32_t maxBytesPerPicDenom = 0;  // VUI bitstream restriction
  // The least filler-data unit that the stream can carry, in the bytes that the buffer model counts of it:
  // its NAL header and trailing byte, with the start code where the byte stream has one and the model
  // counts it. The model asks for no filler below it.
  uint32_t leastFillerBytes = 6;
  // The end-of-sequence unit that ends the stream behind its last access unit, in the bytes that the
  // buffer model counts of it; 0 when the stream ends without one or the model does not count it. Any
  // access unit may turn out to be the last: the filler leaves room for it.
  uint32_t streamEndBytes = 0;
  // Where warnings go (the host's warning printer); null drops them.
  void (*warn)(void* context, const char* text) = nullptr;
  void* warnContext = nullptr;
};

// The picture record as the rate control reads it; StartPicture clears the last-resort flag and
// nothing else is written.
struct RcPicture {
  int32_t type = kRcTypeI;
  uint32_t sceneKind = 0;
  uint32_t flags = kRcFlagFrame;
  int32_t codingIndex = 0;   // in fields: 2 x frame count, +1 for a second field
  int32_t duration = 2;      // ticks, halved for a field
  int32_t removalDelay = 0;  // ticks since the last buffering-period picture's removal
  int32_t tickPosition = 0;  // cumulative
  uint32_t picStruct = 0;
  int32_t sourceTimePosition = 0;
  uint32_t textureScore = 0;  // 0 to 100
  int32_t complexity[2] = {0, 0};
  int32_t intraCount = 0;
  int32_t interCount = 0;
  int32_t thirdCount = 0;
  uint32_t analysisValue = 0;
  int32_t lookaheadDepth = 0;

  // This picture's look-ahead record followed by the next ones in coding order; null when the picture
  // has none. The span ends at the last committed record.
  const RcLookaheadRecord* lookahead = nullptr;
  int32_t lookaheadCount = 0;

  bool hasSourceFrame = false;
  bool isLastFrame = false;   // the source frame is the last of the input
  bool endsStream = false;    // and of the stream: no input follows it
  int32_t framesWaiting = 0;  // frames waiting in the source queue behind this one
  bool hasSourcePicture = false;
  int32_t sourceMeanLevel = 0;  // mean sample value of the source picture
  RcMasking masking;
  uint8_t* qpMap = nullptr;    // one QP per macroblock of the coded picture
  bool noHeaderUnits = false;  // the first macroblock record's flag: the picture carries no header units

  int32_t sliceDataBits = 0;
  int32_t largestSliceBits = 0;
  // Bits of the checked access unit that the modelled buffer does not take (an auxiliary picture's
  // slices, where the buffer is the VCL set's alone); the limits on the access unit count them.
  int32_t unbufferedBits = 0;
  double callerQp = 0.0;
  double meanMbQp = 0.0;
  int32_t codingCount = 0;
  uint32_t reencodeStopped = 0;  // the one flag that ends re-coding of this picture
  int32_t lastResort = 0;        // coded again after its QP reached 52
};

}  // namespace tvh

#endif  // TV_RATECONTROL_RATE_CONTROL_TYPES_H
