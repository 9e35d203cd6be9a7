// The primary checks: picture size, picture structure and frame rate against a preset's defaults or its
// format table, before anything else is filled or checked.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "h264/level_limits.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

// Largest width or height in luma samples. It is a multiple of both 16 and 32, so rounding a value
// within the limit up to either step cannot pass it.
constexpr int kMaxDimension = 16384;
constexpr int kE1Structure = 1;
constexpr int kE2Resolution = 2;
constexpr int kE3FrameRate = 3;

// Rounds a non-negative value up to the next multiple: 1081 with 16 gives 1096 / 16 = 68, hence
// 1088. An exact multiple is unchanged and 0 stays 0, which is why callers that need a minimum
// clamp as well.
int RoundUp(int64_t value, int multiple) {
  return static_cast<int>((value + multiple - 1) / multiple * multiple);
}

}  // namespace

// Ids 0 and 2 share a name, so the text cannot be turned back into an id. Ids outside 0..6 get
// "Baseline" instead of reading past the table. The string is static and needs no freeing.
const char* GetValidatorProfileName(int profileId) {
  static constexpr const char* kNames[] = {"Baseline", "Main",    "Baseline", "High",
                                           "High10",   "High422", "High444"};
  if (profileId < 0 || profileId > 6) return "Baseline";
  return kNames[profileId];
}

// Shrinks a size to about the budget, counted in 16x16 macroblocks, while keeping its shape. The
// width comes from the aspect ratio and the height from what the budget leaves at that width. With
// a budget of 36864, 8192x4320 gives 264 macroblocks across, so 4224, then 69 row pairs, so 2208:
// 36432 macroblocks in all.
void ReduceResolutionToMbs(int budget, int* width, int* height) {
  const int64_t w = *width;
  // A height of 0 would divide by zero in the ratio below.
  const int64_t h = std::max<int64_t>(*height, 1);
  // The cast drops the fraction, so the width lands on a whole macroblock at or below the ideal
  // one: 264.4 becomes 264.
  int64_t newWidth = 16 * static_cast<int64_t>(std::sqrt(static_cast<double>(budget) * w / h));
  newWidth = std::clamp<int64_t>(newWidth, 16, kMaxDimension);
  // Counts pairs of macroblock rows, 32 luma rows each, so the height also suits field and MBAFF
  // coding. In the example, 16 * 36864 / (2 * 4224) is 69.8 and is cut to 69.
  const uint64_t pairs = (16ull * static_cast<uint64_t>(std::max(budget, 0))) / (2ull * newWidth);
  int64_t newHeight = std::clamp<int64_t>(32 * static_cast<int64_t>(pairs), 32, kMaxDimension);
  if (newHeight == kMaxDimension) newWidth = std::max<int64_t>(w * kMaxDimension / h, 16);
  *width = RoundUp(newWidth, 16);
  *height = static_cast<int>(newHeight);
}

// Checks and completes the caller's values in place: frame rate, then structure, then size, then
// structure against the final size. Filling an unset value with a default leaves the result at
// kDone; kAdjusted means a given value was replaced. After kRefused, defaults filled in earlier
// steps remain in the caller's variables.
int CheckFrameRatePrimary(Presets& preset, int* width, int* height, int* structure, int* frameRateCode,
                          int defaultWidth, int defaultHeight, int defaultStructure, int defaultFrameRateCode,
                          int levelId) {
  Reporter& report = preset.report();
  int result = kDone;

  // The code is in hundredths of a frame per second, so 2997 is 29.97. A negative rate is refused
  // even when adjustment is on.
  if (*frameRateCode < 0) {
    report.Error(
        Mute::kUnmuted,
        "Primary check restriction E%d(incorrect frame rate %.2f): frame rate cannot be less than  %.2f "
        "fps. No adjustment available.",
        kE3FrameRate, *frameRateCode / 100.0, 0.01);
    return kRefused;
  }
  if (*frameRateCode == 0) {
    *frameRateCode = defaultFrameRateCode;
    report.Info("Frame rate was set to %.2f.", defaultFrameRateCode / 100.0);
  }

  if (*structure < kProgressive || *structure > kMbaff) {
    // -1 asks for the default and is not an error. Any other value outside the range counts as one
    // and is replaced only when adjusting.
    if (*structure == -1) {
      *structure = defaultStructure;
      report.Info("Picture structure was set to %s.", StructureName(defaultStructure));
    } else {
      report.Count();
      if (!report.adjust()) {
        report.ErrorNote(
            Mute::kUnmuted,
            "Primary check restriction E%d(incorrect picture structure %d): picture structure in "
            "H.264/AVC encoding can be only progressive, interlaced or MBAFF.",
            kE1Structure, *structure);
        return kRefused;
      }
      report.ErrorNote(Mute::kUnmuted,
                       "Primary check restriction E%d(incorrect picture structure %d): picture structure in "
                       "H.264/AVC encoding can be only progressive, interlaced or MBAFF. Adjusted to %s.",
                       kE1Structure, *structure, StructureName(defaultStructure));
      *structure = defaultStructure;
      result = kAdjusted;
    }
  }

  // Comes after the default is filled in, so a default that is not progressive is caught here as
  // well.
  if (preset.progressiveOnly() && *structure != kProgressive) {
    report.Count();
    if (!report.adjust()) {
      report.ErrorNote(
          Mute::kUnmuted,
          "Primary check restriction E%d(incorrect picture structure %d): picture structure for %s "
          "can be only progressive.",
          kE1Structure, *structure, preset.name());
      return kRefused;
    }
    report.ErrorNote(
        Mute::kUnmuted,
        "Primary check restriction E%d(incorrect picture structure %d): picture structure for %s can "
        "be only progressive. Adjusted to %s.",
        kE1Structure, *structure, preset.name(), StructureName(defaultStructure));
    *structure = kProgressive;
    result = kAdjusted;
  }

  // A manual crop rectangle is measured against the given size, so resizing the picture would
  // leave its offsets meaningless. The structure checks go by adjust() alone, as they do not
  // resize.
  const bool adjustable = report.adjust() && !preset.cropGiven();
  // Copies of the input size, needed because the messages print it after *width and *height have
  // been overwritten.
  const int w = *width;
  const int h = *height;
  if (w < 16 || h < 16) {
    // Only 0x0 asks for the default size. With one side zero, as in 0x1080, the size counts as too
    // small and becomes 16x16 or is refused.
    if (w == 0 && h == 0) {
      *width = defaultWidth;
      *height = defaultHeight;
      report.Info("Resolution was set to %dx%d.", defaultWidth, defaultHeight);
    } else {
      report.Count();
      if (!adjustable) {
        report.ErrorNote(Mute::kUnmuted,
                         "Primary check restriction E%d(incorrect resolution %dx%d): minimum resolution is "
                         "16x16(one MB).",
                         kE2Resolution, w, h);
        return kRefused;
      }
      report.ErrorNote(Mute::kUnmuted,
                       "Primary check restriction E%d(incorrect resolution %dx%d): minimum resolution is "
                       "16x16(one MB). Adjusted to 16 x 16.",
                       kE2Resolution, w, h);
      *width = 16;
      *height = 16;
      result = kAdjusted;
    }
  } else if (w > kMaxDimension || h > kMaxDimension) {
    report.Count();
    if (!adjustable) {
      report.ErrorNote(
          Mute::kUnmuted,
          "Primary check restriction E%d(incorrect resolution %dx%d): resolution is too wide and does "
          "not fit encoder internal limitations and H.264/AVC standard.",
          kE2Resolution, w, h);
      return kRefused;
    }
    // Keeps the shape when one side is too long: 20000x10000 has ratio 2, so the width is set to
    // 16384 and the height to 16384 / 2 = 8192. The result is then rounded up to whole macroblocks
    // across and whole row pairs down.
    const double ratio = static_cast<double>(w) / h;
    const int64_t newWidth =
        w > kMaxDimension - 1 ? kMaxDimension : static_cast<int64_t>(kMaxDimension * ratio);
    const int64_t newHeight =
        h > kMaxDimension - 1 ? kMaxDimension : static_cast<int64_t>(kMaxDimension / ratio);
    *width = std::max(RoundUp(newWidth, 16), 16);
    *height = std::max(RoundUp(newHeight, 32), 32);
    report.ErrorNote(
        Mute::kUnmuted,
        "Primary check restriction E%d(incorrect resolution %dx%d): resolution is too wide and does not "
        "fit encoder internal limitations and H.264/AVC standard. Resolution adjusted to %dx%d.",
        kE2Resolution, w, h, *width, *height);
    // Reached only when both sides are within limits on their own. Dividing the area by 256 turns
    // luma samples into macroblocks: 8192x4320 is 138240, to be compared with the largest frame of
    // the level.
    result = kAdjusted;
  } else if (static_cast<int64_t>(w) * h / 256 > h264::GetMaxFS(levelId)) {
    report.Count();
    if (!adjustable) {
      report.ErrorNote(Mute::kUnmuted,
                       "Primary check restriction E%d(incorrect resolution %dx%d): resolution is too wide.",
                       kE2Resolution, w, h);
      return kRefused;
    }
    ReduceResolutionToMbs(h264::GetMaxFS(levelId), width, height);
    // The reduction is the same in both cases; just the reason given in the message differs.
    if (levelId == h264::kLevelIdUnlimited) {
      report.ErrorNote(
          Mute::kUnmuted,
          "Primary check restriction E%d(incorrect resolution %dx%d): frame size does not fit internal "
          "encoder limitations and H.264/AVC standard. Resolution adjusted to %dx%d.",
          kE2Resolution, w, h, *width, *height);
    } else {
      report.ErrorNote(
          Mute::kUnmuted,
          "Primary check restriction E%d(incorrect resolution %dx%d): frame size does not fit the "
          "highest level (Level 5.2) restrictions. Resolution adjusted to %dx%d.",
          kE2Resolution, w, h, *width, *height);
    }
    result = kAdjusted;
  }

  // Has to follow the size step, since it judges the size that will be encoded: a frame reduced
  // above may fall into another level. H.264 allows field and MBAFF coding only from level 2.1 to
  // 4.1, written here as 21 to 41.
  if (*structure != kProgressive) {
    const int level = h264::GetLevelForFS(static_cast<int64_t>(*width) * *height / 256);
    if (level < 21 || level > 41) {
      // With a progressive default the switch is just information: it happens whether or not
      // adjust() is on, and the result is left as it was.
      if (defaultStructure == kProgressive) {
        report.Info("Picture structure was set to progressive.");
        *structure = kProgressive;
      } else {
        report.Count();
        if (report.adjust()) {
          report.ErrorNote(
              Mute::kUnmuted,
              "Primary check restriction E%d(incorrect picture structure %d): picture mode can be "
              "progressive only for such an input. Adjusted to progressive.",
              kE1Structure, *structure);
          *structure = kProgressive;
          result = kAdjusted;
        } else {
          report.ErrorNote(
              Mute::kUnmuted,
              "Primary check restriction E%d(incorrect picture structure %d): picture mode can be "
              "progressive only for such an input.",
              kE1Structure, *structure);
          // Overrides a kAdjusted from an earlier step, so the caller sees the refusal even though
          // some values were already changed.
          result = kRefused;
        }
      }
    }
  }
  return result;
}

// Finds the table row nearest to the input, fills unset values from it, then accepts, adjusts or
// refuses. Columns 0 to 3 hold width, height, structure and frame rate. chosenRow may be null, and
// it is written only on kDone or kAdjusted, so its content means nothing new after a refusal.
int CheckFrameRatePreset(Presets& preset, int* width, int* height, int* structure, int* frameRateCode,
                         std::span<const PresetFormat> table, int* chosenRow) {
  Reporter& report = preset.report();
  const int f = *frameRateCode;
  if (f < 0) {
    report.Error(
        Mute::kUnmuted,
        "Primary check restriction E%d(incorrect frame rate %.2f): stream cannot be encoded with frame rate "
        "less than  %.2f fps. No adjustment available.",
        kE3FrameRate, f / 100.0, 0.01);
    return kRefused;
  }
  // -1 is let through as unset. When adjusting, any other bad structure goes on too: it matches no
  // valid row value, so it earns no points and is replaced by the row's at the end.
  if ((*structure < -1 || *structure > kMbaff) && !report.adjust()) {
    report.Error(
        Mute::kUnmuted,
        "Primary check restriction E%d(incorrect picture structure %d): picture structure in H.264/AVC "
        "encoding can be only progressive, interlaced or MBAFF.",
        kE1Structure, *structure);
    return kRefused;
  }

  const bool crop = preset.cropGiven();
  // Without manual cropping only the row's visible width matches. With it, the full width matches
  // too, if it equals both the visible width plus its two crop amounts and the row's own full
  // width.
  const auto widthMatches = [&](const PresetFormat& row, int w) {
    if (w == row.column[0]) return true;
    return crop && w == row.column[0] + row.column[17] + row.column[18] && w == row.column[15];
  };
  // The same rule for rows. If a row held 1080, crop amounts 0 and 8 and a full height of 1088,
  // then 1088 would match with manual cropping and fail without it.
  const auto heightMatches = [&](const PresetFormat& row, int h) {
    if (h == row.column[1]) return true;
    return crop && h == row.column[1] + row.column[19] + row.column[20] && h == row.column[16];
  };

  const int64_t area = static_cast<int64_t>(*width) * *height;
  int best = 0;
  // Starting below 0 lets the first row win even with no match at all, so best refers to a
  // compared row whenever the table has one.
  int bestScore = -1;
  int64_t bestDistance = INT64_MAX;
  for (int i = 0; i < static_cast<int>(table.size()); ++i) {
    const PresetFormat& row = table[i];
    int score = 0;
    // Each weight exceeds the sum of those below it, so frame rate outranks structure, then
    // height, then width. A row matching just the frame rate scores 0x1000 and beats one matching
    // everything else, 0x111.
    if (f == row.column[3]) score += 0x1000;
    if (*structure == row.column[2]) score += 0x100;
    if (widthMatches(row, *width)) score += 1;
    if (heightMatches(row, *height)) score += 0x10;
    // Distance is the difference in pixel area and settles equal scores. If either side is 0 there
    // is no area to compare, so the earliest row with the best score stays.
    const int64_t distance =
        area > 0 ? std::llabs(static_cast<int64_t>(row.column[0]) * row.column[1] - area) : int64_t{0};
    if (score > bestScore || (score == bestScore && area > 0 && distance < bestDistance)) {
      best = i;
      bestScore = score;
      bestDistance = distance;
    }
  }
  if (bestScore < 0) bestScore = 0;

  // A given frame rate must be in the table and is never replaced, even when adjusting. As it
  // outweighs everything else, a best score under 0x1000 proves that no row has it. A rate of 0 is
  // unset and passes.
  if (bestScore < 0x1000 && f != 0) {
    report.ErrorNote(
        Mute::kUnmuted,
        "Primary check restriction E%d(incorrect frame rate %.2f): current frame rate does not fit "
        "preset restrictions. No adjustment available.",
        kE3FrameRate, f / 100.0);
    return kRefused;
  }
  // An empty table gets this far when the frame rate is 0; indexing it on the next line would be
  // undefined.
  if (table.empty()) return kRefused;
  const PresetFormat& row = table[best];
  // All four values match, so nothing is written to them and no message is sent.
  if (bestScore == 0x1111) {
    if (chosenRow != nullptr) *chosenRow = best;
    return kDone;
  }

  // Must be worked out before the next four lines, which overwrite the very zeros and -1 it looks
  // for.
  const bool noticeDue = f == 0 || *structure == -1 || *width == 0 || *height == 0;
  if (f == 0) *frameRateCode = row.column[3];
  if (*structure == -1) *structure = row.column[2];
  if (*width == 0) *width = row.column[0];
  if (*height == 0) *height = row.column[1];

  // Matched again because the width and height may just have been filled from the row.
  const bool widthOk = widthMatches(row, *width);
  const bool heightOk = heightMatches(row, *height);
  // The frame rate needs no test here: it either matched the row or was just taken from it. An
  // input of 0x0, structure -1 and a listed rate therefore ends as kDone with one information
  // line.
  if (*structure == row.column[2] && widthOk && heightOk) {
    if (noticeDue) {
      report.Info("Encoder will use %dx%d%s @ %5.2f.", *width, *height, StructureSuffix(*structure),
                  *frameRateCode / 100.0);
    }
    if (chosenRow != nullptr) *chosenRow = best;
    return kDone;
  }

  report.Error(
      Mute::kUnmuted,
      "Incorrect value(s) (%dx%d%s @ %5.2f): %s does not allow such combination of input parameters. Valid "
      "combination is %dx%d%s@%5.2f%s",
      *width, *height, StructureSuffix(*structure), *frameRateCode / 100.0, preset.name(),
      widthOk ? *width : row.column[0], heightOk ? *height : row.column[1], StructureSuffix(row.column[2]),
      *frameRateCode / 100.0, report.End(". Adjusted to valid."));
  // On refusal the values filled in above stay filled, while given ones that do not fit are left
  // as they were.
  if (!report.adjust()) return kRefused;
  *width = row.column[0];
  *height = row.column[1];
  *structure = row.column[2];
  if (chosenRow != nullptr) *chosenRow = best;
  return kAdjusted;
}

}  // namespace tvh::settings
