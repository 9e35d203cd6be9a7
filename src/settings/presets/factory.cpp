/*
 * Creates the preset object for an id and hands out format tables without creating one.
 * CreatePreset builds an allocator from the host's callback, lets the family of the id select the
 * class, and sets the silent flag on the finished object. Failures come back as a null pointer, so
 * callers have to test the result. Both entry points expect ids, so a public code must be
 * converted beforehand.
 */
#include "settings/presets/factory.h"

#include <utility>

#include "settings/presets/families.h"

namespace tvh::settings {

// Declared outside the unnamed namespace, so that other headers can refer to it by name.
class PresetFactory {
 public:
  static void SetSilent(Presets& preset, bool silent) { preset.SetSilent(silent); }
};

namespace {

// The host's pair only when it gives both (the allocator base's rule).
CExtAllacator AllocatorOf(TvGetRcFunc getRc) {
  // Without a callback there is nothing to ask for functions, so the default allocator is used.
  if (getRc == nullptr) return CExtAllacator();
  return CExtAllacator(reinterpret_cast<AllocFn>(getRc("malloc")), reinterpret_cast<FreeFn>(getRc("free")));
}

// Gives every class the same return type, so the switch below can return any of them. The
// allocator provides for the object; the remaining arguments go to its constructor.
template <typename Preset, typename... Args>
PresetPtr Make(const CExtAllacator& allocator, Args&&... args) {
  return MakeOwned<Preset>(allocator, std::forward<Args>(args)...);
}

// The classes up to DVD_Preset take their parameters from GenericParamsOf, while the others
// receive only the callback and the id. The switch has no default, so a compiler can warn when a
// new family lacks a case.
PresetPtr MakeForId(const CExtAllacator& a, TvGetRcFunc getRc, int id) {
  using F = PresetFamily;
  switch (FamilyOf(id)) {
    case F::kValid:
      return Make<Valid_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kMain:
      return Make<Main_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kHigh:
      return Make<High_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kHdtv:
      return Make<HDTV_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kOneSeg:
      return Make<OneSEG_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kIntraHigh10:
      return Make<IntraHigh10_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kThreeGp:
      return Make<ThreeGP_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kDvb:
      return Make<DVB_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kIptv:
      return Make<IPTV_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kDvd:
      return Make<DVD_Preset>(a, getRc, id, GenericParamsOf(id));
    case F::kBd:
      return Make<BD_Preset>(a, getRc, id);
    case F::kIntra:
      return Make<Intra_Preset>(a, getRc, id);
    case F::kXavcIntra:
      return Make<XAVC_Intra_Preset>(a, getRc, id);
    case F::kSmoothStreaming:
      return Make<SS_Preset>(a, getRc, id);
    case F::kDash:
      return Make<DASH_Preset>(a, getRc, id);
    case F::kLadderDash:
      return Make<Ladder_DASH_Preset>(a, getRc, id);
    case F::kLongP2:
      return Make<LongP2_Preset>(a, getRc, id);
    case F::kLongXavc:
      return Make<LongXAVC_Preset>(a, getRc, id);
    case F::kHls:
      return Make<HLS_Preset>(a, getRc, id);
    case F::kCablelabs:
      return Make<Cablelabs_Preset>(a, getRc, id);
    case F::kNone:
      break;
  }
  return nullptr;
}

}  // namespace

PresetPtr CreatePreset(TvGetRcFunc getRc, int presetId, bool silent) {
  const CExtAllacator allocator = AllocatorOf(getRc);
  PresetPtr preset;
  try {
    if (FamilyOf(presetId) != PresetFamily::kNone) {
      preset = MakeForId(allocator, getRc, presetId);
    } else {
      Reporter report(getRc);
      // The flag decides more than the messages: for id 96, which has no family, a call that is
      // not silent reports an error and returns null, while a silent one gets preset 0 instead.
      if (!silent) {
        report.ErrorNote(Mute::kUnmuted,
                         "Chosen preset either unknown or not available in this encoder version.");
        return preset;
      }
      report.Info("Chosen preset either unknown or not available in this encoder version. %s is set.",
                  PresetName(0));
      preset = Make<Valid_Preset>(allocator, getRc, 0, GenericParamsOf(0));
    }
  } catch (...) {
    return nullptr;
  }
  // Runs after construction, so the constructor itself has not yet seen the flag.
  if (preset) PresetFactory::SetSilent(*preset, silent);
  return preset;
}

// Returns the table that the class itself uses: 29 rows for id 8, 6 for id 75. Families without a
// case, and unknown ids, give an empty span.
std::span<const PresetFormat> PresetFormatTable(int presetId) {
  switch (FamilyOf(presetId)) {
    case PresetFamily::kBd:
      return BD_Preset::FormatTable(presetId);
    case PresetFamily::kIntra:
      return Intra_Preset::FormatTable(presetId);
    case PresetFamily::kXavcIntra:
      return XAVC_Intra_Preset::FormatTable(presetId);
    case PresetFamily::kLongP2:
      return LongP2_Preset::FormatTable(presetId);
    case PresetFamily::kLongXavc:
      return LongXAVC_Preset::FormatTable(presetId);
    case PresetFamily::kCablelabs:
      return Cablelabs_Preset::FormatTable(presetId);
    default:
      return {};
  }
}

}  // namespace tvh::settings
