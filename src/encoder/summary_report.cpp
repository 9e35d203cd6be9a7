/*
 * Turns the settings and statistics of an encoding session into readable text, either through a
 * printf-like callback or into a C file. The name lookups map numeric ids to fixed strings and
 * give a fallback text for unknown ids, so their results can go straight into a format string.
 * Both report functions only read the statistics, whose times must already be in milliseconds, and
 * send their divisions by counts or times through one helper that tolerates zero. The callback
 * report folds the two kinds of B picture into one line, while the file report writes either a
 * text block or one table row.
 */
#include "encoder/summary_report.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "settings/preset_registry.h"

namespace tvh {
namespace {

constexpr int kPresetCount = 136;

// A zero denominator gives 0, so a session without coded frames or measured time prints zeros
// instead of infinity or NaN.
double Ratio(double numerator, double denominator) {
  return denominator != 0 ? numerator / denominator : 0.0;
}

// The break comes first and none follows the dashes; a caller that wants a gap below appends its
// own, as line2 does in PrintSessionSummary.
std::string Separator() {
  return "\n" + std::string(80, '-');
}

// Takes the sum of the QPs, not their average: sum 83 over 3 pictures prints 27.667. With no
// pictures the minimum and maximum are ignored, so they may hold any start value.
std::string QpText(uint32_t sum, uint32_t count, uint32_t minQp, uint32_t maxQp) {
  if (count == 0) return "QP avg = NA       QP min = NA   QP max = NA";
  char text[96];
  std::snprintf(text, sizeof(text), "QP avg = %6.3f   QP min = %2u   QP max = %2u",
                static_cast<double>(static_cast<float>(sum) / static_cast<float>(count)), minQp, maxQp);
  return text;
}

}  // namespace

const char* GetPresetName(int presetId) {
  // Both ends are checked before the registry is asked, so only ids 0 to 135 reach it.
  if (presetId < 0 || presetId >= kPresetCount) return "UNKNOWN video type";
  return settings::PresetName(presetId);
}

const char* GetProfileName(int profileIdc) {
  switch (profileIdc) {
    case 66:
      return "Baseline";
    case 77:
      return "Main";
    case 88:
      return "Extended";
    case 100:
      return "High";
    case 110:
      return "High10";
    case 122:
      return "High422";
    case 144:
      return "High444";
    default:
      return "UnknownP";
  }
}

// The id is ten times the level number, as 41 for 4.1, except for 16 and 100, which stand for the
// special cases 1.0b and Unrestricted.
const char* GetLevelName(int levelIdc) {
  switch (levelIdc) {
    case 10:
      return "1.0";
    case 11:
      return "1.1";
    case 12:
      return "1.2";
    case 13:
      return "1.3";
    case 16:
      return "1.0b";
    case 20:
      return "2.0";
    case 21:
      return "2.1";
    case 22:
      return "2.2";
    case 30:
      return "3.0";
    case 31:
      return "3.1";
    case 32:
      return "3.2";
    case 40:
      return "4.0";
    case 41:
      return "4.1";
    case 42:
      return "4.2";
    case 50:
      return "5.0";
    case 51:
      return "5.1";
    case 52:
      return "5.2";
    case 60:
      return "6.0";
    case 61:
      return "6.1";
    case 62:
      return "6.2";
    case 100:
      return "Unrestricted";
    default:
      return "UnknownL";
  }
}

const char* GetChromaFormatName(int chromaFormatIdc) {
  static constexpr const char* kNames[4] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
  return (chromaFormatIdc >= 0 && chromaFormatIdc <= 3) ? kNames[chromaFormatIdc] : "Unknown";
}

void PrintSessionSummary(TvPrintFunc print, const WorkingSettings& s, const PictureFormat& format,
                         const EncoderStatistics& st, bool aborted) {
  if (print == nullptr) return;
  const std::string line = Separator();
  const std::string line2 = line + "\n";
  print("%s", line.c_str());
  print("  H.264 Encoding %s.", aborted ? "Aborted" : "Done");
  // Field coding shows the field rate: TimeScale 25 with NumUnitsInTick 1 prints 50.00i, where
  // progressive coding prints 25.00p.
  const bool fields = s.InterlaceMode == 1;
  const double timeScale = fields ? 2.0 * s.video.TimeScale : s.video.TimeScale;
  const double rate = Ratio(timeScale, s.video.NumUnitsInTick);
  print("  Format:     %s %s@%s, %dx%d@%.2f%c %d:%d", GetPresetName(s.VideoType), GetProfileName(s.Profile),
        GetLevelName(s.Level), format.Width, format.Height, rate, fields ? 'i' : 'p', s.video.PAR_Width,
        s.video.PAR_Height);
  const double perPicture = Ratio(st.totalBits, st.framesCoded);
  // Uses the undoubled TimeScale even for fields, because the average before it is per coded
  // frame: 1,000,000 bits over 10 frames at 25/1 give 100,000 per frame and 2,500,000 per second.
  // The doubled rate would report twice the real bitrate.
  const double bitsPerSecond = perPicture * Ratio(s.video.TimeScale, s.video.NumUnitsInTick);
  if (st.picturesRecoded > 0) {
    // The re-encode engine keeps the input's I and P pictures at about their own QP and follows no peak
    // rate or buffer of the session: the line gives its target and the rate the output kept.
    print("  Bitrate:    re-coded input, target %.2f Mbps, kept %.2f Mbps", s.rc.AvgBitrate / 1e6,
          bitsPerSecond / 1e6);
  } else if (s.rc.RCMode == 1) {
    print("  Bitrate:    VBR %.2f (max. %.2f) Mbps, CPB %.2f Mbit", s.rc.AvgBitrate / 1e6, s.rc.HssRate / 1e6,
          s.rc.CpbSize / 1e6);
  } else if (s.rc.RCMode == 2) {
    print("  Bitrate:    CBR %.2f Mbps, CPB %.2f Mbit", s.rc.HssRate / 1e6, s.rc.CpbSize / 1e6);
  }
  print("  Chroma:     %s", GetChromaFormatName(s.ChromaFormat));
  print("  Bitdepth:   %d bit", s.BitDepthLuma);
  print("%s", line.c_str());
  print("  Bits/pic:   avg = %9u", static_cast<unsigned>(perPicture));
  print("  Bits/sec:   avg = %9.f", bitsPerSecond);
  // CalcQuality is a bit mask: 1 prints PSNR, 2 SSIM and 3 both. The test for a positive value
  // keeps out negative ones, whose low bits can be set as well.
  if (s.CalcQuality > 0) {
    if ((s.CalcQuality & 1) != 0) {
      // Entry 3 holds the overall value and is printed first; entries 0 to 2 are y, u and v.
      print("  PSNR (dp):  overall = %.4f,   y = %.4f,   u = %.4f,   v = %.4f", st.sequencePsnr[3],
            st.sequencePsnr[0], st.sequencePsnr[1], st.sequencePsnr[2]);
    }
    if ((s.CalcQuality & 2) != 0) {
      print("  SSIM:       overall = %.4f,   y = %.4f,   u = %.4f,   v = %.4f", st.ssimMean[3],
            st.ssimMean[0], st.ssimMean[1], st.ssimMean[2]);
    }
  }
  print("%s", line2.c_str());
  const PictureTypeQp& i = st.perType[0];
  const PictureTypeQp& p = st.perType[1];
  // A copy, unlike its neighbours, because the entry at index 3 is merged into it and the caller's
  // statistics are const.
  PictureTypeQp b = st.perType[2];
  const PictureTypeQp& rb = st.perType[3];
  // An empty entry is replaced whole, so that its meaningless minimum and maximum never enter the
  // comparison. If both are empty, the count stays 0 and the line reads NA.
  if (b.pictures == 0) {
    b = rb;
  } else if (rb.pictures != 0) {
    b.minQp = std::min(b.minQp, rb.minQp);
    b.maxQp = std::max(b.maxQp, rb.maxQp);
    // Adding sums and counts weights the average by pictures: 2 pictures with sum 60 and 1 with
    // sum 24 give 84 / 3 = 28, not the 27 that averaging the two averages would give.
    b.averageQpSum += rb.averageQpSum;
    b.pictures += rb.pictures;
  }
  print("  I frames:       %s", QpText(i.averageQpSum, i.pictures, i.minQp, i.maxQp).c_str());
  print("  P frames:       %s", QpText(p.averageQpSum, p.pictures, p.minQp, p.maxQp).c_str());
  print("  B frames:       %s", QpText(b.averageQpSum, b.pictures, b.minQp, b.maxQp).c_str());
  // The merged B entry already contains index 3; adding that again would count its pictures twice.
  const uint32_t allSum = i.averageQpSum + p.averageQpSum + b.averageQpSum;
  const uint32_t allCount = i.pictures + p.pictures + b.pictures;
  // A type without pictures contributes 52, just above the highest 8-bit H.264 QP of 51, so it
  // cannot win the minimum; the maximum below uses 0 in the same way.
  const uint32_t allMin = std::min(
      {i.pictures != 0 ? i.minQp : 52u, p.pictures != 0 ? p.minQp : 52u, b.pictures != 0 ? b.minQp : 52u});
  const uint32_t allMax = std::max(
      {i.pictures != 0 ? i.maxQp : 0u, p.pictures != 0 ? p.maxQp : 0u, b.pictures != 0 ? b.maxQp : 0u});
  print("All frames:       %s", QpText(allSum, allCount, allMin, allMax).c_str());
  print("%s", line2.c_str());
  const double bytes = st.totalBits * 0.125;
  // The comparisons are strict: exactly 1024 bytes prints as plain bytes, while 1536 adds 1.50 KB.
  if (bytes > 1073741824.0) {
    print("  Total size: %.f bytes (%.2f GB)", bytes, bytes / 1073741824.0);
  } else if (bytes > 1048576.0) {
    print("  Total size: %.f bytes (%.2f MB)", bytes, bytes / 1048576.0);
  } else if (bytes > 1024.0) {
    print("  Total size: %.f bytes (%.2f KB)", bytes, bytes / 1024.0);
  } else {
    print("  Total size: %.f bytes", bytes);
  }
  const double seconds = st.elapsedTime / 1000.0;
  // Whole seconds are split into days, hours, minutes and seconds, and the fraction becomes
  // milliseconds: 93784.5 seconds prints as 01:02:03:04.500.
  const auto whole = static_cast<int64_t>(seconds);
  const int milliseconds = static_cast<int>((seconds - std::floor(seconds)) * 1000.0);
  const double pure = st.encodingTime / 1000.0;
  print("  Total time: %02d:%02d:%02d:%02d.%03d, time per frame: %.3f (%.3f) seconds",
        static_cast<int>(whole / 86400), static_cast<int>(whole / 3600 % 24),
        static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60), milliseconds,
        Ratio(seconds, st.framesCoded), Ratio(pure, st.framesCoded));
  print("%s", line.c_str());
  print("  Frames (incoming/encoding): %d/%d", st.framesPut, st.framesCoded);
  print("  Speed  (incoming/encoding): %.2f/%.2f(%.2f) fps", 0.0, Ratio(st.framesCoded, seconds),
        Ratio(st.framesCoded, pure));
  print("  Load   (average):           %.2f", 0.0);
  print("%s", line.c_str());
}

// Returns 1 for a null file, else 0. The caller keeps ownership of the file, which is neither
// closed nor flushed here. CVideoEncoderAVC::PrintSummary passes the PrintProgress setting as the
// mode, after GetStatistics has divided the times down to milliseconds.
int WriteSummaryReport(FILE* file, const EncoderStatistics& st, int mode, int number) {
  if (file == nullptr) return 1;
  const double totalTime = static_cast<double>(st.elapsedTime);
  if (mode < 2) {
    std::fprintf(file, "\n\nSummary information: %d\n", number);
    std::fprintf(file, "Number of coded frames   %d\n", st.framesCoded);
    std::fprintf(file, "Total encoding time      %llu ms\n", static_cast<unsigned long long>(st.elapsedTime));
    std::fprintf(file, "Pure encoding time       %llu ms\n",
                 static_cast<unsigned long long>(st.encodingTime));
    std::fprintf(file, "Average time per frame   %2.3f ms\n", Ratio(totalTime, st.framesCoded));
    // The factor 1000 turns frames per millisecond into frames per second: 250 frames in 5000 ms
    // give 50.0 fps.
    std::fprintf(file, "Average speed achieved   %.1f fps \n", Ratio(st.framesCoded * 1000.0, totalTime));
    std::fprintf(file, "Average bitrate          %.2f kbit/sec @ %.3f Hz\n", st.bitRate / 1000.0,
                 st.pictureRate);
    // The QP sum counts every picture: both fields of a pair.
    uint32_t pictures = 0;
    for (const PictureTypeQp& type : st.perType) pictures += type.pictures;
    // The larger count divides: 10 frames coded as 20 fields with a QP sum of 560 give 28, where
    // the frame count would give 56. The explicit double lets std::max accept a signed and an
    // unsigned count.
    std::fprintf(file, "Overall Average QP       %.2f\n",
                 Ratio(st.averageQpSum, std::max<double>(st.framesCoded, pictures)));
    // A luma value of 0 leaves out the whole group, as do the similar tests below.
    if (st.sequencePsnr[0] > 0) {
      std::fprintf(file, "\nOverall PSNR (Y)        %6.3f dB\n", st.sequencePsnr[0]);
      std::fprintf(file, "Overall PSNR (U)        %6.3f dB\n", st.sequencePsnr[1]);
      std::fprintf(file, "Overall PSNR (V)        %6.3f dB\n", st.sequencePsnr[2]);
      if (st.sequencePsnr[3] != 0)
        std::fprintf(file, "Overall PSNR (A)        %6.3f dB\n", st.sequencePsnr[3]);
    }
    if (st.psnrMean[0] > 0) {
      std::fprintf(file, "\nAverage PSNR (Y)        %6.3f dB\n", st.psnrMean[0]);
      std::fprintf(file, "Average PSNR (U)        %6.3f dB\n", st.psnrMean[1]);
      std::fprintf(file, "Average PSNR (V)        %6.3f dB\n", st.psnrMean[2]);
    }
    if (st.ssimMean[0] > 0) std::fprintf(file, "\nOverall SSIM (Y)        %6.4f\n", st.ssimMean[0]);
    return 0;
  }
  // The position at the end is the file's size, so rows appended to one file share a single
  // header.
  std::fseek(file, 0, SEEK_END);
  if (std::ftell(file) == 0) {
    std::fprintf(file, "Frames Speed BitRate(Desired)  FRate  YPSNR  UPSNR  VPSNR  OPSNR\n");
  }
  std::fprintf(file, "%6d %5.1f %7.1f %6.3f", st.framesCoded, Ratio(st.framesCoded * 1000.0, totalTime),
               st.bitRate / 1000.0, st.pictureRate);
  // Without a positive overall PSNR the row simply ends after the frame rate, with no
  // placeholders, so a reader of the table must accept rows of four or eight values.
  if (st.sequencePsnr[3] > 0) {
    std::fprintf(file, " %6.3f %6.3f %6.3f %6.3f", st.sequencePsnr[0], st.sequencePsnr[1], st.sequencePsnr[2],
                 st.sequencePsnr[3]);
  }
  std::fprintf(file, "\n");
  return 0;
}

}  // namespace tvh
