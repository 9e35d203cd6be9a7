// The sequence state of an encoder instance: the working settings and picture format in force, the
// parameter sets derived from them, and the geometry of the planes and of the macroblock grid.
//
// The state normalises a settings record before use (ImportSettings), derives the SPS, its extension and
// the PPS list, and fills the SequenceContext that the coding stages receive. While encoding, a settings
// update is parked as pending and applied at the first IDR picture at or after its start index, so that
// new parameter sets always begin a new coded video sequence.
#pragma once

#include <cstdint>

#include "h264/parameter_sets.h"
#include "model/plane_geometry.h"
#include "model/sequence_context.h"
#include "model/working_settings.h"
#include "platform/allocator.h"

namespace tvh {

// Results of ImportSettings and CheckSettings.
inline constexpr int kImportUnchanged = 0;
inline constexpr int kImportAdjusted = 1;
inline constexpr int kImportNullRecord = -2;
inline constexpr int kImportLevelUnreachable = -3;

// The smallest n >= 0 with (value >> (baseShift + n)) at most bits / 2 bits long: the HRD scale exponent
// that keeps a rate or buffer size within the 16 significant bits of the HRD syntax when bits is 32.
int32_t ScaleShiftForBits(int32_t value, int32_t bits, int32_t baseShift);

class CAVCState : public CExtAllacator {
 public:
  CAVCState(AllocFn alloc, FreeFn free);
  ~CAVCState() override;
  CAVCState(const CAVCState&) = delete;
  CAVCState& operator=(const CAVCState&) = delete;

  // Copies out or in the record in force; a null pointer skips that part. 0.
  int GetSettings(WorkingSettings* settings, PictureFormat* format) const;
  int SetSettings(const WorkingSettings* settings, const PictureFormat* format);

  // Parks a settings change to be applied at the first IDR picture from input index `startIndex` on.
  int SetPendingSettings(const WorkingSettings* settings, int32_t unused, int32_t startIndex);
  // Called for every IDR picture: 1 when pending settings were taken and new parameter sets built, -1 when
  // they were taken but memory ran out for the picture parameter sets. With
  // `signalled`, the new sequence signals its bit rates and buffer size in place of the pending ones,
  // which stay the asked rates (askedRates()).
  int ApplyPendingSettings(int32_t inputIndex, const RateControlSettings* signalled = nullptr);
  // At an IDR picture without pending settings due: the sequence that it starts signals the bit rates and
  // buffer size of `signalled` in place of those in force, the asked rates staying as they are. 1 when
  // they differ and new parameter sets were built, -1 when memory ran out for them, else 0.
  int ApplySignalledRates(const RateControlSettings& signalled);
  // While the IDR picture that starts a sequence is being coded: its SPS signals the bit rates and buffer
  // size of `signalled` instead, the asked rates staying as they are. The picture parameter sets, which
  // no rate enters, stay as they are, and so do the pictures' references to them.
  void RaiseSignalledRates(const RateControlSettings& signalled);
  // Copies the groups that may change without a new sequence from the pending settings; 0.
  int ApplyRuntimeChanges(SequenceContext* context);

  void ComputeGeometry();

  // Normalises `settings` in place for a picture of `format`'s size: 1 when anything was adjusted, 0
  // when nothing was, -2 for a null pointer, -3 when the record cannot meet its level.
  int ImportSettings(WorkingSettings* settings, const PictureFormat* format) const;
  // -2 for a null pointer, -3 when ImportSettings would adjust the record, 0 otherwise; no change.
  int CheckSettings(const WorkingSettings* settings, const PictureFormat* format) const;
  // The lowest level id whose limits the record meets; 100 when its Level is 100.
  int MinimumLevel(const WorkingSettings* settings, const PictureFormat* format) const;
  // Lowers the record to the limits of its Level: 1, or -3 when that is impossible.
  int LimitToLevel(WorkingSettings* settings, const PictureFormat* format) const;
  int ApplyProfileLimits(WorkingSettings* settings) const;
  int FitLevel(WorkingSettings* settings, const PictureFormat* format) const;

  void BuildSps();
  // aspect_ratio_idc (0..16 or 255) with the sample aspect ratio for 255.
  uint32_t ComputeAspectRatio(uint32_t* sarWidth, uint32_t* sarHeight) const;
  void BuildSpsExtension();
  // 0, or 2 when a record cannot be allocated (the records made so far stay in the list).
  int BuildPpsList();
  void FreePpsList();
  // 0, 2 when a table cannot be allocated, or the code of the motion-vector cost tables.
  int BuildSequenceContext(SequenceContext* context);
  void ReleaseSequenceContext(SequenceContext* context);

  const WorkingSettings& settings() const { return settings_; }
  WorkingSettings& settings() { return settings_; }
  const PictureFormat& format() const { return format_; }
  const SpsRecord& sps() const { return sps_; }
  SpsRecord& sps() { return sps_; }
  const SpsExtensionRecord& spsExtension() const { return spsExtension_; }
  PpsRecord* ppsList() const { return ppsList_; }
  int32_t ppsCount() const;
  const PlaneGeometry& lumaGeometry() const { return luma_; }
  const PlaneGeometry& chromaGeometry() const { return chroma_; }
  const MacroblockGeometry& mbGeometry() const { return mbGeometry_; }

  // The rate-control settings that the host asked for the sequence in force: its own, except where the
  // sequence signals bit rates and a buffer size raised above the asked ones.
  RateControlSettings askedRates() const;
  bool ratesRaised() const { return asked_.raised; }

  bool pending() const { return pending_ != 0; }
  const WorkingSettings& pendingSettings() const { return pendingSettings_; }
  WorkingSettings& pendingSettings() { return pendingSettings_; }
  bool runtimeChangePending() const { return runtimeChange_ != 0; }
  bool rateControlChanged() const { return rateControlChange_ != 0; }
  void ClearRateControlChange() { rateControlChange_ = 0; }
  int32_t pendingStart() const { return pendingStart_; }

 private:
  // One pass of the import rules over the record: kImportUnchanged, kImportAdjusted or
  // kImportLevelUnreachable.
  int ImportPass(WorkingSettings* settings, const PictureFormat* format) const;
  // The level walk of MinimumLevel without the shortcut for Level 100.
  int LowestFittingLevel(const WorkingSettings& s, const PictureFormat& format) const;

  WorkingSettings settings_;
  PictureFormat format_;
  SpsRecord sps_;
  PpsRecord* ppsList_ = nullptr;
  SpsExtensionRecord spsExtension_;
  WorkingSettings pendingSettings_;
  PictureFormat pendingFormat_;
  int32_t pending_ = 0;
  int32_t runtimeChange_ = 0;
  int32_t rateControlChange_ = 0;
  int32_t pendingStart_ = 0;
  // The asked rates where the sequence in force signals raised ones.
  struct AskedRates {
    bool raised = false;
    int32_t average = 0;
    int32_t peak = 0;
    int32_t cpb = 0;
  };
  AskedRates asked_;
  PlaneGeometry luma_;
  PlaneGeometry chroma_;
  MacroblockGeometry mbGeometry_;
  int32_t levelCostHalfRange_ = 0;
};

}  // namespace tvh
