// The classes of the preset family, one per kind of delivery format. The factory makes the object for a
// preset id; the classes' own rules live in one file per family.
#pragma once

#include <span>

#include "settings/preset_registry.h"
#include "settings/presets/presets.h"

namespace tvh::settings {

// Generic presets: ten parameters per id, the generic primary check against them.
struct GenericPresetParams {
  // Hundredths of a frame per second, which lets rates be compared as integers: 2500 is 25 fps and
  // 2997 is 29.97 fps.
  int frameRateCode;
  int profileId;
  int searchRange;
  int referenceFrames;
  // Handed to SetBitrate as its mode, together with the two rates below, which are in bits per
  // second.
  int bitRateMode;
  int bitRate;
  int maxBitRate;
  // Width, height, structure and the rate code above form the reference format that both the
  // defaults and the check begin with.
  int width;
  int height;
  int structure;
};

// The parameters of a generic preset id (ids 0, 1, 2, 4, 5, 6, 7, 11, 12, 16, 17, 25, 27, 28, 30, 31, 32,
// 64); preset 0's for any other id.
const GenericPresetParams& GenericParamsOf(int presetId);

// Keeps its own copy of the parameter row, so the reference given to the constructor need not
// outlive that call. SetDefaults and ChkSettings both work from this copy, which keeps the values
// filled in and the format checked against in step.
class Valid_Preset : public Presets {
 public:
  Valid_Preset(TvGetRcFunc getRc, int presetId, const GenericPresetParams& params)
      : Presets(getRc, presetId), params_(params) {}
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;

 protected:
  GenericPresetParams params_;
};

// The generic subclasses: Valid_Preset's filling, then a few fields of their own.
#define TV_GENERIC_PRESET(Name)                                                      \
  class Name : public Valid_Preset {                                                 \
   public:                                                                           \
    using Valid_Preset::Valid_Preset;                                                \
    int SetDefaults(EncoderSettings* settings, int width, int height, int structure, \
                    double frameRate) override;                                      \
  };
// Each class made by the macro takes over Valid_Preset's constructor and ChkSettings unchanged.
// Only SetDefaults is declared anew, so a name added to this list also needs its own definition of
// that method.
TV_GENERIC_PRESET(Main_Preset)
TV_GENERIC_PRESET(High_Preset)
TV_GENERIC_PRESET(HDTV_Preset)
TV_GENERIC_PRESET(OneSEG_Preset)
TV_GENERIC_PRESET(IntraHigh10_Preset)
TV_GENERIC_PRESET(ThreeGP_Preset)
TV_GENERIC_PRESET(DVB_Preset)
TV_GENERIC_PRESET(IPTV_Preset)
TV_GENERIC_PRESET(DVD_Preset)
#undef TV_GENERIC_PRESET

// Blu-ray and AVCHD: 8, 9, 14, 75.
class BD_Preset : public Presets {
 public:
  BD_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;
  void SetBitrate(EncoderSettings* settings, int mode, int bitRate, int maxBitRate) override;
  static std::span<const PresetFormat> FormatTable(int presetId);

 private:
  void CheckRestrictions(EncoderSettings* settings);

  int subType_;
  std::span<const PresetFormat> table_;
  int chosenRow_ = -1;
};

// Intra-only classes: 18, 19, 33, 34, 72, 82, 87, 88, 89, 104, 105, 106.
class Intra_Preset : public Presets {
 public:
  // The order carries meaning. The value indexes the slice-count table, `subType_ <= kXavc`
  // selects full-range video in the defaults, and `subType_ >= kAvcIntraHd` forces limited range
  // in the check. A new entry in the middle would shift all three.
  enum SubType { kRp2027, kP2, kXavc, kAvcIntraHd, kAvcIntra2k, kAvcIntra4k };

  Intra_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;
  // The last family rule that ChkSettings applies before the shared finish. It is virtual because
  // the XAVC subclass looks up the level in a different table and accepts several levels for some
  // widths.
  virtual void AdjustLevel(EncoderSettings* settings);
  static std::span<const PresetFormat> FormatTable(int presetId);

 protected:
  // The block of fields common to the intra classes. Both SetBasicSettings versions call it right
  // after Presets::SetBasicSettings and then overwrite some of its values, so it must not run
  // later than that.
  void SetIntraDefaults(EncoderSettings* settings);
  void CheckRestrictions(EncoderSettings* settings);
  void CheckIntraColour(EncoderSettings* settings);
  // Takes the settings as const: a list that differs from the default is reported as a warning and
  // left as the caller set it.
  void CheckScalingLists(const EncoderSettings& settings);
  // Falls back to row 0 while no row has been chosen, and needs a table that is not empty. For the
  // ids of XAVC_Intra_Preset the table here is empty, so that class must not call it and reads its
  // own table instead.
  const PresetFormat& ChosenRow() const;

  // Set from the preset id, then set again by the XAVC subclass in its constructor, so it cannot
  // be const.
  int subType_;
  // True for ids 18, 33 and 87. It selects 4:2:0 chroma, CABAC, the High 10 profile and 4:3
  // samples where the other ids use 4:2:2, CAVLC, High 4:2:2 and square samples.
  bool classFifty_;
  std::span<const PresetFormat> table_;
  // Row index handed by address to the table defaults and the table check; -1 means no row has
  // been chosen yet.
  int chosenRow_ = -1;
};

// XAVC intra: 86, 90 to 95.
class XAVC_Intra_Preset : public Intra_Preset {
 public:
  XAVC_Intra_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;
  void AdjustLevel(EncoderSettings* settings) override;
  // Hides the base class's static function of the same name. The base constructor still calls its
  // own version, so an object of this class holds two tables, and only the one below has rows.
  static std::span<const PresetFormat> FormatTable(int presetId);

 private:
  std::span<const PresetFormat> xavcTable_;
  int xavcChosenRow_ = -1;
};

// Smooth Streaming: 26, 37.
class SS_Preset : public Presets {
 public:
  SS_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;

 private:
  void CheckRestrictions(EncoderSettings* settings);
};

// DASH264: 76.
class DASH_Preset : public Presets {
 public:
  using Presets::Presets;
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;

 private:
  void CheckRestrictions(EncoderSettings* settings);
};

// The DASH bit-rate ladder: 107 to 118.
class Ladder_DASH_Preset : public Presets {
 public:
  Ladder_DASH_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;
  void SetBitrate(EncoderSettings* settings, int mode, int bitRate, int maxBitRate) override;

 private:
  int rung_;
};

// AVC-LongG: 78 to 81.
class LongP2_Preset : public Presets {
 public:
  LongP2_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;
  void SetBitrate(EncoderSettings* settings, int mode, int bitRate, int maxBitRate) override;
  static std::span<const PresetFormat> FormatTable(int presetId);

 private:
  void CheckRestrictions(EncoderSettings* settings);
  // Both conditions must hold, and the height test is strict: 5000 at 1080 lines gives true, 5994
  // at 720 lines gives false, and so does 2997 at 1080 lines.
  void NoteHighRate(int frameRateCode, int height) { highRate_ = frameRateCode >= 5000 && height > 720; }
  const PresetFormat& ChosenRow() const;

  int subType_;
  std::span<const PresetFormat> table_;
  int chosenRow_ = -1;
  bool highRate_ = false;
};

// XAVC long GOP: 83, 84, 85, 131.
class LongXAVC_Preset : public Presets {
 public:
  LongXAVC_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;
  static std::span<const PresetFormat> FormatTable(int presetId);

 private:
  void CheckRestrictions(EncoderSettings* settings);
  void CheckXavcColour(EncoderSettings* settings);
  void CheckBitRateClass(EncoderSettings* settings);
  const PresetFormat& ChosenRow() const;

  std::span<const PresetFormat> table_;
  int chosenRow_ = -1;
};

// HLS ladder: 119 to 127.
class HLS_Preset : public Presets {
 public:
  HLS_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;
  // Overridden because HLS sizes its buffer from the maximum rate, at 0.8 seconds, as part of
  // setting the rates.
  void SetBitrate(EncoderSettings* settings, int mode, int bitRate, int maxBitRate) override;
  // The colour, profile and level rules of the check as one routine.
  void CheckProfileLevel(EncoderSettings* settings);

 private:
  void CheckColour(EncoderSettings* settings);
  // Indexes the ladder without a range check, so the object must be built with an id from 119 to
  // 127.
  const PresetFormat& Step() const;

  int ladderIndex_;
  // Highest rate code accepted: 3000 for ids 119 to 122 and 6000 for ids 123 to 127. A rate equal
  // to the ceiling passes.
  int frameRateCeiling_;
};

// CableLabs: 132 to 135.
class Cablelabs_Preset : public Presets {
 public:
  Cablelabs_Preset(TvGetRcFunc getRc, int presetId);
  int SetDefaults(EncoderSettings* settings, int width, int height, int structure, double frameRate) override;
  int ChkSettings(EncoderSettings* settings, unsigned options) override;
  void SetBasicSettings(EncoderSettings* settings, int profileId, int levelId, int searchRange,
                        int referenceFrames, int width, int height, int structure) override;
  // Ids 132, 133 and 134 have their own tables, and any other id gets the one for 135.
  static std::span<const PresetFormat> FormatTable(int presetId);

 private:
  void CheckRestrictions(EncoderSettings* settings);

  std::span<const PresetFormat> table_;
  // True for id 132 alone. The level, reference count, rate limit, colour and sample aspect ratio
  // are all chosen by this flag and not by the table row.
  bool sd_;
};

// The XAVC colour-combination rule: ten allowed (primaries, transfer, matrix) triples; any other is adjusted
// to BT.709, and an allowed triple other than BT.709 sets bits 3 and 4 of vui_presentation.
void CheckXavcColourTriple(Presets& preset, EncoderSettings* settings);

// A PresetFormat row from its named columns; every other column 0.
struct RowSpec {
  int width;
  int height;
  int structure;
  int frameRateCode;
  int codedHeight = 0;  // 0: the height itself
  // Lines cut from the bottom of the coded picture to get the visible height: 1088 coded lines
  // with a crop of 8 show 1080.
  int bottomCrop = 0;
};
// Starts from a zeroed row, so a column not named here reads as 0 until a family writes it. For
// {1920, 1080, kInterlaced, 2997, 1088, 8}, columns 15 and 16 become 1920 and 1088 and column 20
// becomes 8. For {720, 480, kInterlaced, 2997} the coded height is left at 0 and column 16 takes
// 480.
constexpr PresetFormat MakeRow(const RowSpec& r) {
  PresetFormat row{};
  row.column[0] = r.width;
  row.column[1] = r.height;
  row.column[2] = r.structure;
  row.column[3] = r.frameRateCode;
  // The coded width equals the visible width, because RowSpec has no horizontal crop.
  row.column[15] = r.width;
  row.column[16] = r.codedHeight != 0 ? r.codedHeight : r.height;
  row.column[20] = r.bottomCrop;
  return row;
}

// Columns of PresetFormat that the families read.
enum FormatColumn {
  // These values are plain array indexes into PresetFormat::column. Columns 0 to 3, 15, 16 and 20
  // are written by number in MakeRow and have no name here, so a new name must not reuse one of
  // them for something else.
  kColProfile = 4,
  kColLevel = 5,
  kColSearchRange = 6,
  kColBitRate = 7,
  kColBitRateScale = 8,
  kColMaxBitRate = 9,
  kColCpbSize = 10,
  kColCpbScale = 11,
  // Size of one coded picture in bytes, from which the bit rate is computed as bytes times frame
  // rate times 8. It is 0 in rows that give their two rates directly.
  kColBytesPerFrame = 12,
  kColSarWidth = 13,
  kColSarHeight = 14,
  kColGopLength = 21,
};

}  // namespace tvh::settings
