// The rate-control block of the working settings: everything the rate control reads of the encoder's
// configuration, in one place. The rate control keeps a pointer to it and never writes through it.
#ifndef TV_MODEL_RATE_CONTROL_SETTINGS_H
#define TV_MODEL_RATE_CONTROL_SETTINGS_H

#include <cstdint>

namespace tvh {

// RCMode values. The public bit_rate_mode 0 is CBR, 1 constant QP and 2 VBR; 3 and 4 keep their numbers.
enum class RateControlMode : uint32_t {
  kConstantQp = 0,
  kVbr = 1,
  kCbr = 2,
  kTargetQuality = 3,
  kFixedSizeIntra = 4,
};

// Multipass roles of one run.
enum class MultipassRole : int32_t { kSinglePass = 0, kAnalysis = 1, kEncoding = 2 };

// How CPB fullness values are given: CpbFullnessUnits.
enum class CpbFullnessUnit : uint32_t { kPercent = 0, kBits = 1, k90kHz = 2 };

struct RateControlSettings {
  uint32_t rcMode = 0;  // RateControlMode
  int32_t quantI = 26;
  int32_t quantP = 28;
  int32_t quantB = 30;
  int32_t quantMin = 0;
  int32_t quantMax = 51;
  int32_t firstQp = 0;        // QP of the first picture when positive
  int32_t quantSpecial = 28;  // the fifth constant QP, for pictures that carry no header units

  int32_t maxIntraPeriod = 0;
  int32_t bFramesCount = 0;
  int32_t profile = 100;  // profile_idc
  int32_t level = 40;     // ten times the level number; 16 is level 1b, 100 no limit
  int32_t chromaFormat = 1;
  int32_t bitDepthLuma = 8;
  int32_t bitDepthChroma = 8;
  int32_t interlaceMode = 0;  // 0 progressive, 1 field pictures, 2 MBAFF
  int32_t videoType = 0;      // the preset id
  int32_t liveMode = 0;
  int32_t encodingBuffering = 0;
  int32_t vbvPreview = 0;  // enables the look-ahead buffer checks
  uint32_t timeScale = 50;
  uint32_t numUnitsInTick = 1;

  // Buffer model.
  int32_t avgBitrate = 0;
  int32_t hssRate = 0;  // peak rate, bit/s
  int32_t cpbSize = 0;  // bits
  int32_t hrdMaintain = 0;
  int32_t cpbFullness = 0;
  int32_t cpbFullnessTarget = 0;
  uint32_t cpbFullnessUnits = 0;  // CpbFullnessUnit
  int32_t cpbRemovalDelay = 0;    // clock ticks

  // Adaptive quantisation, each within -100..100.
  int32_t maskingStrengthLuma = 0;
  int32_t maskingStrengthContr = 0;
  int32_t maskingStrengthCplx = 0;
  int32_t sliceQpDeltaMin = -51;
  int32_t sliceQpDeltaMax = 51;

  // Size limits in bits, 0 = none; per picture type I, P, B, reference B.
  uint32_t maxSliceSize = 0;
  uint32_t maxFrameSize[4] = {};
  uint32_t minFrameSize[4] = {};
  int32_t pulseReduction = 0;  // 0 to 10

  // Multipass.
  int32_t pass = 0;  // MultipassRole
  char statFile[1024] = {};
  int32_t updateStatFile = 1;
  const uint8_t* statInputBuffer = nullptr;
  uint32_t statInputSize = 0;
  uint8_t* statOutputBuffer = nullptr;  // 1024 bytes
  uint32_t* statOutputSize = nullptr;
  int32_t statRecordCount = 0;
  int32_t statFirstRecord = 0;
  int32_t statRecordLimit = 0;
};

}  // namespace tvh

#endif  // TV_MODEL_RATE_CONTROL_SETTINGS_H
