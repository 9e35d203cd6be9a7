// The preset family: one short-lived object per preset id fills a settings record with the preset's
// defaults (SetDefaults) or checks and adjusts a record against the preset's rules (ChkSettings).
#pragma once

#include <cstdint>
#include <span>

#include "platform/allocator.h"
#include "settings/preset_registry.h"
#include "settings/reporter.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::settings {

// Results of the preset operations and the validator.
inline constexpr int kDone = 0;
inline constexpr int kAdjusted = -3;
inline constexpr int kRefused = 1;

// Picture structures.
inline constexpr int kProgressive = 0;
inline constexpr int kInterlaced = 1;
inline constexpr int kMbaff = 2;

// The frame-rate code of a frame rate: frames per second times 100, truncated (2997 for 29.97). A rate that
// is not finite gives 0; one too large for the code gives the largest code.
int FrameRateCode(double frameRate);
// The frame rates a record may ask for: 0.01 to kMaxFrameRate frames per second, whose code, time base and
// macroblock rates stay in range. 0 asks for the preset's default.
inline constexpr double kMinFrameRate = 0.01;
inline constexpr double kMaxFrameRate = 1000000.0;
// False for a rate that is not a number, infinite, above the largest or positive below the smallest. A
// negative rate is refused by the checks of its own.
bool FrameRateUsable(double frameRate);
// The record's picture-structure suffix: "p", "i", " mbaff" or " unrecognized picture structure".
const char* StructureSuffix(int structure);
// The primary check's structure names: "progressive", "interlaced", " mbaff", ...
const char* StructureName(int structure);

// Derives from the allocator base: the object's block and anything it allocates go through the host's pair.
class Presets : public CExtAllacator {
 public:
  // A request for a size, picture structure and frame-rate code, and a preset's defaults for them.
  struct Request {
    int width;
    int height;
    int structure;
    int frameRateCode;
  };
  struct Defaults {
    int width;
    int height;
    int structure;
    int frameRateCode;
  };

  Presets(TvGetRcFunc getRc, int presetId);
  ~Presets() override = default;
  Presets(const Presets&) = delete;
  Presets& operator=(const Presets&) = delete;

  // Fills the whole record for the requested size, picture structure and frame rate: kDone, kAdjusted when
  // a request was replaced by an allowed value, kRefused when the record is not usable.
  virtual int SetDefaults(EncoderSettings* settings, int width, int height, int structure,
                          double frameRate) = 0;
  // Checks the record, adjusting it with option bit 0 (TV_CHECK_ADJUST); option bit 1 derives the level.
  virtual int ChkSettings(EncoderSettings* settings, unsigned options);
  virtual void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                                int referenceFrames, int width, int height, int structure);
  virtual void SetFrameRate(EncoderSettings* settings, int frameRateCode);
  virtual void SetBitrate(EncoderSettings* settings, int mode, int bitRate, int maxBitRate);

  int presetId() const { return presetId_; }
  const char* name() const { return PresetName(presetId_); }
  Reporter& report() { return report_; }
  bool levelAuto() const { return levelAuto_; }
  bool progressiveOnly() const { return progressiveOnly_; }
  bool cropGiven() const { return cropGiven_; }
  void SetCropGiven(bool given) { cropGiven_ = given; }
  // Sets the crop-given flag from the record: any crop offset other than -1.
  void NoteCrop(const EncoderSettings& settings);
  // A preset with a format table fixes the picture size: the level check does not shrink it.
  bool fixedPictureSize() const { return fixedPictureSize_; }
  bool holdsHdrSei() const { return holdHdrSei_; }
  bool holdsSettingsInfo() const { return holdSettingsInfo_; }

 protected:
  // The common check driver: the eight check groups in order.
  int RunCommonChecks(EncoderSettings* settings, unsigned options);
  // The end of a family check (steps 7 and 8 of the family flow): refuses when the family's rules counted
  // errors without the adjust flag, else runs the common driver. A non-silent object whose own rules or
  // primary check adjusted the record reports kAdjusted even when the driver finds nothing more.
  int FinishFamilyCheck(EncoderSettings* settings, unsigned options, bool familyAdjusted);

  void SetProgressiveOnly() { progressiveOnly_ = true; }
  void HoldHdrSei(bool hold) { holdHdrSei_ = hold; }
  void HoldSettingsInfo(bool hold) { holdSettingsInfo_ = hold; }

  // The family flow of SetDefaults up to the family's own fields: clears the record, runs the primary check
  // (the table form when a table is given, else the generic form with the defaults) on the request and sets
  // the frame rate. Returns the primary check's result; the request holds what it left.
  int BeginTableDefaults(EncoderSettings* settings, Request* request, std::span<const PresetFormat> table,
                         int* chosenRow);
  int BeginGenericDefaults(EncoderSettings* settings, Request* request, const Defaults& defaults);
  // The family flow of ChkSettings up to the family's own rules: the adjust and crop flags, the primary
  // check on the record in place, the frame rate.
  int BeginTableCheck(EncoderSettings* settings, unsigned options, std::span<const PresetFormat> table,
                      int* chosenRow);
  int BeginGenericCheck(EncoderSettings* settings, unsigned options, const Defaults& defaults);
  // The code of the record's frame rate, or 0 (the default) with an error for a rate that has none.
  int RequestedFrameRateCode(EncoderSettings* settings);

  // An equality rule: `field` must hold `expected`; muted rules heed the silent flag for the message and
  // the count, and every rule adjusts with the adjust flag.
  void RequireEqual(int32_t& field, int32_t expected, int eNumber, const char* fieldName,
                    Mute mute = Mute::kMuted, const char* adjustedEnding = ". Adjusted.");
  // The same rule with the picture named by size, structure and frame rate.
  void RequireEqualSized(const EncoderSettings& settings, int32_t& field, int32_t expected, int eNumber,
                         const char* fieldName);
  // "Level was adjusted to %.1f." for level 100, else the sized level rule.
  void RequireLevel(EncoderSettings* settings, int requiredLevel, bool sized);

  Reporter report_;

 private:
  friend class PresetFactory;
  void SetSilent(bool silent) { report_.SetSilent(silent); }

  int presetId_;
  bool levelAuto_ = false;
  bool progressiveOnly_ = false;
  bool cropGiven_ = false;
  bool fixedPictureSize_ = false;
  bool holdHdrSei_ = false;
  bool holdSettingsInfo_ = false;
};

// Makes a value representable in the HRD syntax (Annex E): m x 2^(base + scale) with m of at most 16
// significant bits where possible. A scale of 0 is chosen here; a given scale is kept.
int32_t AlignHrdValue(int32_t value, int baseShift, int32_t* scale);
// The smallest k of 0 and up for which value >> (base + k) has at most 16 significant bits.
int ScaleShiftForBits(int64_t value, int baseShift);

}  // namespace tvh::settings
