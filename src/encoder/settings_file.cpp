/*
 * Turns encoder settings to and from "Key = value" text through one table that ties each key name
 * to a field in the caller's structures. Loading a file reads it whole, cuts it in place into
 * tokens and hands them to the same one-setting reader that serves a ready-made token list. Saving
 * walks the same table, so a key added there is at once known to both loaders and to the writer.
 * The loaders overwrite just the fields whose keys appear, so defaults have to be filled in before
 * a load, not after it. Values are stored as they are met: a later duplicate wins, and a load that
 * fails halfway leaves the earlier settings changed.
 */
#include "encoder/settings_file.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace tvh {
namespace {

// Inclusive limit: a file of exactly 60000 bytes still loads, while a longer one makes the load
// fail instead of being cut short.
constexpr long kMaxFileBytes = 60000;
// A plain setting takes three tokens, so 333 of them use 999. With more, the last stored token is
// a key without its value, and ReadSetting reports an error.
constexpr int kMaxTokens = 1000;
// Must stay above the length of the longest key. FramePackingArrangementMode has 27 characters,
// which leaves one blank before the equals sign. Without a blank the two would read back as a
// single token that matches no key.
constexpr int kKeyColumn = 28;

enum RowType : int32_t { kInteger = 0, kText = 1 };

struct SettingsKey {
  const char* key;
  // Points into the caller's structures, and the type is lost here, so the compiler cannot check a
  // row. A kInteger row needs a 32-bit integer, a kText row a char buffer of at least
  // kSettingsTextSize bytes.
  void* field;
  int32_t type;  // kInteger, kText, or another value: recognised but never read or written
};

// The rows hold raw pointers into the three structures, so the table may not outlive them. Row
// order is also the order of a saved file. Some fields have two names, such as RCMode and
// MVCRCMode: both are saved with the same value, and on loading the one that comes later in the
// input decides.
std::vector<SettingsKey> BuildKeyTable(WorkingSettings* w, PictureFormat* f, SettingsFileNames* n) {
  RateControlSettings& rc = w->rc;
  MotionSettings& m = w->motion;
  ModeSettings& md = w->modes;
  DeblockSettings& db = w->deblock;
  DecisionSettings& d = w->decision;
  VideoSignalSettings& v = w->video;
  return {
      {"SourceFileName", n->SourceFileName, kText},
      {"TargetFileName", n->TargetFileName, kText},
      {"ReconstFileName", n->ReconstFileName, kText},
      {"ConfigFileName", n->ConfigFileName, kText},
      {"StatFileName", n->StatFileName, kText},
      {"StartFrame", &n->StartFrame, kInteger},
      {"FramesCount", &n->FramesCount, kInteger},
      {"Width", &f->Width, kInteger},
      {"Height", &f->Height, kInteger},
      {"ColorSpace", &f->ColorSpace, 0x32315659},  // the FourCC "YV12" stands in its type word
      {"VideoType", &w->VideoType, kInteger},
      {"Profile", &w->Profile, kInteger},
      {"Level", &w->Level, kInteger},
      {"ChromaFormat", &w->ChromaFormat, kInteger},
      {"EntropyMode", &w->EntropyMode, kInteger},
      {"TransformType", &w->TransformType, kInteger},
      {"LosslessCompression", &w->LosslessCompression, kInteger},
      {"BitDepthLuma", &w->BitDepthLuma, kInteger},
      {"BitDepthChroma", &w->BitDepthChroma, kInteger},
      {"InterlaceMode", &w->InterlaceMode, kInteger},
      {"TopFieldFirst", &w->TopFieldFirst, kInteger},
      {"SliceMode", &w->SliceMode, kInteger},
      {"SliceArgument", &w->SliceArgument, kInteger},
      {"SliceQPDeltaMin", &w->SliceQPDeltaMin, -65535},
      {"SliceQPDeltaMax", &w->SliceQPDeltaMax, 65535},
      {"MaxIntraPeriod", &w->MaxIntraPeriod, kInteger},
      {"MinIntraPeriod", &w->MinIntraPeriod, kInteger},
      {"BFramesCount", &w->BFramesCount, kInteger},
      {"BFramesReference", &w->BFramesReference, kInteger},
      {"PyramidCoding", &w->PyramidCoding, kInteger},
      {"EnableSCD", &w->EnableSCD, kInteger},
      {"AdaptiveB", &w->AdaptiveB, kInteger},
      {"IDRPeriod", &w->IDRPeriod, kInteger},
      {"RCMode", &rc.RCMode, kInteger},
      {"MVCRCMode", &rc.RCMode, kInteger},
      {"QuantI", &rc.QuantI, kInteger},
      {"QuantP", &rc.QuantP, kInteger},
      {"QuantB", &rc.QuantB, kInteger},
      {"QuantMin", &rc.QuantMin, kInteger},
      {"QuantMax", &rc.QuantMax, kInteger},
      {"CbOffset", &rc.CbOffset, kInteger},
      {"CrOffset", &rc.CrOffset, kInteger},
      {"AvgBitrate", &rc.AvgBitrate, kInteger},
      {"MVCAvgBitrate", &rc.AvgBitrate, kInteger},
      {"WriteNalHRD", &rc.WriteNalHRD, kInteger},
      {"MVCWriteNalHRD", &rc.WriteNalHRD, kInteger},
      {"WriteVclHRD", &rc.WriteVclHRD, kInteger},
      {"MVCWriteVclHRD", &rc.WriteVclHRD, kInteger},
      {"HrdMaintain", &rc.HrdMaintain, kInteger},
      {"HssRate", &rc.HssRate, kInteger},
      {"CpbSize", &rc.CpbSize, kInteger},
      {"MVCHssRate", &rc.HssRate, kInteger},
      {"MVCCpbSize", &rc.CpbSize, kInteger},
      {"CpbFullness", &rc.CpbFullness, kInteger},
      {"CpbFullnessTarget", &rc.CpbFullnessTarget, kInteger},
      {"MVCCpbFullness", &rc.CpbFullness, kInteger},
      {"MVCCpbFullnessTarget", &rc.CpbFullnessTarget, kInteger},
      {"CpbFullnessUnits", &rc.CpbFullnessUnits, kInteger},
      {"CpbRemovalDelay", &rc.CpbRemovalDelay, kInteger},
      {"VBVPreview", &rc.VBVPreview, kInteger},
      {"FirstQP", &rc.FirstQP, kInteger},
      {"MaskingStrengthLuma", &rc.MaskingStrengthLuma, kInteger},
      {"MaskingStrengthContr", &rc.MaskingStrengthContr, kInteger},
      {"MaskingStrengthCplx", &rc.MaskingStrengthCplx, kInteger},
      {"StatFile", rc.StatFile, kText},
      {"UpdateStatFile", &rc.UpdateStatFile, kInteger},
      {"Pass", &rc.Pass, kInteger},
      {"SubPelMode", &m.SubPelMode, kInteger},
      {"SubBlockMode", &m.SubBlockMode, kInteger},
      {"WeightedPred", &m.WeightedPred, kInteger},
      {"WeightedBiPred", &m.WeightedBiPred, kInteger},
      {"NumRefFrames", &m.NumRefFrames, kInteger},
      {"SearchPattern", &m.SearchPattern, kInteger},
      {"SearchMode", &m.SearchMode, kInteger},
      {"OutOfPicMVs", &m.OutOfPicMVs, kInteger},
      {"ConstrainedME", &m.ConstrainedME, kInteger},
      {"EnableIntra_16x16", &md.EnableIntra_16x16, kInteger},
      {"EnableIntra_8x8", &md.EnableIntra_8x8, kInteger},
      {"EnableIntra_4x4", &md.EnableIntra_4x4, kInteger},
      {"EnableIntra_PCM", &md.EnableIntra_PCM, kInteger},
      {"EnableInter_16x16", &md.EnableInter_16x16, kInteger},
      {"EnableInter_8x8", &md.EnableInter_8x8, kInteger},
      {"EnableInter_4x4", &md.EnableInter_4x4, kInteger},
      {"EnableInter_PCM", &md.EnableInter_PCM, kInteger},
      {"DeblockMode", &db.DeblockMode, kInteger},
      {"AlphaC0Offset", &db.AlphaC0Offset, kInteger},
      {"BetaOffset", &db.BetaOffset, kInteger},
      {"AdaptiveStrength", &db.AdaptiveStrength, kInteger},
      {"UseScalingMatrix", &w->UseScalingMatrix, kInteger},
      {"RDOMode", &d.RDOMode, kInteger},
      {"HadamardTransform", &d.HadamardTransform, kInteger},
      {"FastIntraDecision", &d.FastIntraDecision, kInteger},
      {"FastInterDecision", &d.FastInterDecision, kInteger},
      {"FastMRME", &d.FastMRME, kInteger},
      {"FastSBME", &d.FastSBME, kInteger},
      {"QuantOptimization", &d.QuantOptimization, kInteger},
      {"GrainOptimization", &d.GrainOptimization, kInteger},
      {"FGOStrength", &d.FGOStrength, kInteger},
      {"Lambda", &d.Lambda, kInteger},
      {"DenoiseStrengthY", &w->DenoiseStrengthY, kInteger},
      {"DenoiseStrengthC", &w->DenoiseStrengthC, kInteger},
      {"BlackLevel", &w->BlackLevel, kInteger},
      {"VUIFlags", &v.VUIFlags, kInteger},
      {"SAR_IDC", &v.SAR_IDC, kInteger},
      {"SAR_Width", &v.SAR_Width, kInteger},
      {"SAR_Height", &v.SAR_Height, kInteger},
      {"PAR_Width", &v.PAR_Width, kInteger},
      {"PAR_Height", &v.PAR_Height, kInteger},
      {"TimeScale", &v.TimeScale, kInteger},
      {"NumUnitsInTick", &v.NumUnitsInTick, kInteger},
      {"ColourPrimaries", &v.ColourPrimaries, kInteger},
      {"MatrixCoefficients", &v.MatrixCoefficients, kInteger},
      {"TransferCharacteristics", &v.TransferCharacteristics, kInteger},
      {"PixelRangeConversion", &w->PixelRangeConversion, kInteger},
      {"Deinterlace source", &w->DeinterlaceSource, kInteger},
      {"AuxFormatIdc", &w->AuxFormatIdc, kInteger},
      {"BitDepthAux", &w->BitDepthAux, kInteger},
      {"AlphaIncrFlag", &w->AlphaIncrFlag, kInteger},
      {"AlphaOpaqueValue", &w->AlphaOpaqueValue, kInteger},
      {"AlphaTransparentValue", &w->AlphaTransparentValue, kInteger},
      {"StreamType", &w->StreamType, kInteger},
      {"AnnexB", &w->AnnexB, kInteger},
      {"WriteAUD", &w->WriteAUD, kInteger},
      {"WriteEOS", &w->WriteEOS, kInteger},
      {"WriteTS", &w->WriteTS, kInteger},
      {"WriteSingleSEI", &w->WriteSingleSEI, kInteger},
      {"WritePicTimingSEI", &w->WritePicTimingSEI, kInteger},
      {"FramePackingArrangementMode", &w->FramePackingArrangementMode, kInteger},
      {"StreamCreationProductInfo", &w->StreamCreationProductInfo, kInteger},
      {"WriteSPS", &w->WriteSPS, kInteger},
      {"WritePPS", &w->WritePPS, kInteger},
      {"Log2MaxPOC", &w->Log2MaxPOC, kInteger},
      {"Log2MaxFrameNum", &w->Log2MaxFrameNum, kInteger},
      {"PicNumOffset", &w->PicNumOffset, kInteger},
      {"AIRMode", &w->AIRMode, kInteger},
      {"AIRQPOffset", &w->AIRQPOffset, kInteger},
      {"CpuOpt", &w->CpuOpt, kInteger},
      {"NumThreads", &w->NumThreads, kInteger},
      {"NumParallelPics", &w->NumParallelPics, kInteger},
      {"DetachThreads", &w->DetachThreads, kInteger},
      {"LiveMode", &w->LiveMode, kInteger},
      {"Buffering", &w->Buffering, kInteger},
      {"EncodingBuffering", &w->EncodingBuffering, kInteger},
      {"CalcQuality", &w->CalcQuality, kInteger},
      {"PrintProgress", &w->PrintProgress, kInteger},
      {"PreciseTimeMeasurement", &w->PreciseTimeMeasurement, kInteger},
      {"AllowedGapsInFrameNum", &w->AllowedGapsInFrameNum, kInteger},
      {"CustomBitFlags", &w->CustomBitFlags, kInteger},
      {"NormalizeDTS", &w->NormalizeDTS, kInteger},
  };
}

// Compares whole tokens without regard to case, so "width" finds Width. The result points into the
// table and is valid only as long as the table is unchanged.
const SettingsKey* FindKey(const std::vector<SettingsKey>& table, const char* token) {
  for (const SettingsKey& row : table) {
    if (strcasecmp(row.key, token) == 0) return &row;
  }
  return nullptr;
}

// One setting at tokens[i]: the next position, or -1 to stop with an error.
int ReadSetting(const std::vector<SettingsKey>& table, char* const* tokens, int count, int i, bool hex) {
  const SettingsKey* row = FindKey(table, tokens[i]);
  // Unknown words are stepped over one at a time, not treated as errors. For "Foo = 3" the name,
  // the equals sign and the 3 are each looked up and passed by.
  if (row == nullptr) return i + 1;
  // Steps past the key and the equals sign only; the value is then looked up like any other word.
  // The result may lie beyond count when the key is among the last tokens, which is why callers
  // loop on i < count.
  if (row->type != kInteger && row->type != kText) return i + 2;
  // A known key must be followed by a separate "=" and a value. With count 3 and i 0 the value at
  // index 2 is still inside; with count 2 the setting is incomplete and loading stops.
  if (i + 2 >= count || std::strcmp(tokens[i + 1], "=") != 0) return -1;
  const char* value = tokens[i + 2];
  if (row->type == kInteger) {
    int parsed = 0;
    unsigned hexValue = 0;
    // Only the file loader allows hexadecimal, and only with a lowercase "0x" prefix: "0x1F" gives
    // 31. Without the flag the same text goes to "%d", which stops at the x and gives 0.
    if (hex && std::strncmp(value, "0x", 2) == 0) {
      if (std::sscanf(value, "0x%x", &hexValue) != 1) return -1;
      parsed = static_cast<int>(hexValue);
    } else if (std::sscanf(value, "%d", &parsed) != 1) {
      return -1;
    }
    *static_cast<int32_t*>(row->field) = parsed;
  } else {
    // Copies the text, so the token buffer can be freed after loading. Longer values are cut to
    // kSettingsTextSize - 1 characters plus the terminator.
    std::snprintf(static_cast<char*>(row->field), kSettingsTextSize, "%s", value);
  }
  return i + 3;
}

// Returns null when the file can't be opened, measured or allocated for, or is too long. An empty
// file is no failure: it yields an empty string, and so a load that changes nothing.
std::unique_ptr<char[]> ReadTextFile(const char* path) {
  FILE* file = std::fopen(path, "rt");
  if (file == nullptr) return nullptr;
  std::unique_ptr<char[]> text;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long length = std::ftell(file);
    if (length >= 0 && length <= kMaxFileBytes && std::fseek(file, 0, SEEK_SET) == 0) {
      text.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
      if (text) {
        const size_t got = std::fread(text.get(), 1, static_cast<size_t>(length), file);
        // Terminates at the count really read, since fread may deliver fewer bytes than the
        // measured length. The extra byte in the allocation leaves room for this when all of them
        // arrive.
        text[got] = '\0';
      }
    }
  }
  std::fclose(file);
  return text;
}

// The equals sign is not a separator, so "Width=1920" stays one token and matches no key, while
// "Width = 1920" gives three.
bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n';
}
// These characters start a comment anywhere, not just at the start of a line; they also end a
// token they touch, even inside quotes.
bool IsComment(char c) {
  return c == '#' || c == ';' || c == '|' || c == '>';
}

}  // namespace

// Works in place: separators, quotes and comments are overwritten with zeros, and the tokens point
// into the text, which must therefore be writable, zero-terminated and kept as long as they are
// used. Tokens beyond capacity are scanned but not stored.
int TokenizeSettingsText(char* text, char** tokens, int capacity) {
  int count = 0;
  char* p = text;
  auto skipComment = [&p] {
    while (*p != '\0' && *p != '\n' && *p != '\r') *p++ = '\0';
  };
  while (*p != '\0') {
    if (IsSeparator(*p)) {
      *p++ = '\0';
    } else if (IsComment(*p)) {
      skipComment();
    } else if (*p == '"') {
      *p++ = '\0';
      // A quoted token, empty or not, is one token: an empty value must not take the next key's place.
      if (count < capacity) tokens[count++] = p;
      while (*p != '\0' && *p != '"' && *p != '\n' && *p != '\r' && !IsComment(*p)) ++p;
      // Nothing else is needed to end the token here: the first character the comment skip wipes
      // is the one right behind it. At the end of the text p must not advance, or the outer loop
      // would read past the terminator.
      if (IsComment(*p)) {
        skipComment();
      } else if (*p != '\0') {
        *p++ = '\0';
      }
    } else {
      // No terminator is written here. The character that stops the scan is a separator, comment
      // mark or quote, and the next round of the loop overwrites it with zero.
      if (count < capacity) tokens[count++] = p;
      while (*p != '\0' && !IsSeparator(*p) && !IsComment(*p) && *p != '"') ++p;
    }
  }
  // Gives the index of the last stored token, not their number: three tokens return 2, and a text
  // without tokens returns -1.
  return count - 1;
}

// Resets both structures except for the CPU name and version string, which are carried across the
// reset. A null argument gives -2, unlike the -1 of the load and save functions.
int DefaultWorkingSettings(WorkingSettings* settings, PictureFormat* format) {
  if (settings == nullptr || format == nullptr) return -2;
  char cpuName[sizeof(settings->cpuName)];
  char version[sizeof(settings->versionString)];
  // Both must be copied out before the assignment below wipes them. Copying all their bytes avoids
  // relying on a terminator.
  std::memcpy(cpuName, settings->cpuName, sizeof(cpuName));
  std::memcpy(version, settings->versionString, sizeof(version));
  *settings = WorkingSettings{};
  std::memcpy(settings->cpuName, cpuName, sizeof(cpuName));
  std::memcpy(settings->versionString, version, sizeof(version));
  *format = PictureFormat{};
  return 0;
}

int LoadSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names) {
  if (path == nullptr || settings == nullptr || format == nullptr || names == nullptr) return -1;
  std::unique_ptr<char[]> text = ReadTextFile(path);
  if (!text) return -1;
  std::vector<char*> tokens(kMaxTokens);
  // Adding 1 turns the last index back into a count, so a file of comments alone gives 0 and the
  // loop below doesn't run.
  const int count = TokenizeSettingsText(text.get(), tokens.data(), kMaxTokens) + 1;
  const std::vector<SettingsKey> table = BuildKeyTable(settings, format, names);
  for (int i = 0; i < count;) {
    i = ReadSetting(table, tokens.data(), count, i, true);
    if (i < 0) return -1;
  }
  return 0;
}

// Takes a null-terminated array in which each entry is already one token, such as "Width", "=",
// "1920". Separators, quotes and comment marks have no special meaning here, and there is no limit
// on the number of tokens.
int LoadSettingsList(const char* const* list, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names) {
  if (list == nullptr || settings == nullptr || format == nullptr || names == nullptr) return -1;
  int count = 0;
  while (list[count] != nullptr) ++count;
  const std::vector<SettingsKey> table = BuildKeyTable(settings, format, names);
  for (int i = 0; i < count;) {
    // The cast only fits the parameter type; ReadSetting reads the tokens and writes none of them.
    i = ReadSetting(table, const_cast<char* const*>(list), count, i, false);
    if (i < 0) return -1;
  }
  return 0;
}

int SaveSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names) {
  if (path == nullptr || path[0] == '\0' || settings == nullptr || format == nullptr || names == nullptr)
    return -1;
  // Opening for writing empties an existing file, so the argument checks have to come first. A
  // failure later on leaves a partial file behind.
  FILE* file = std::fopen(path, "wt");
  if (file == nullptr) return -1;
  const std::string rule(79, '#');
  // The header lines start with '#', so the tokenizer drops them when the file is loaded again.
  std::fprintf(file, "%s\n# Encoder settings and input data\n%s\n", rule.c_str(), rule.c_str());
  for (const SettingsKey& row : BuildKeyTable(settings, format, names)) {
    const int length = static_cast<int>(std::strlen(row.key));
    // Pads with an empty string of variable width: Width has 5 characters and gets 23 blanks,
    // which puts the equals sign at column 28.
    std::fprintf(file, "%s%*s", row.key, length < kKeyColumn ? kKeyColumn - length : 0, "");
    if (row.type == kInteger) {
      std::fprintf(file, "= %d\n", *static_cast<const int32_t*>(row.field));
    } else if (row.type == kText) {
      // Quoted, so that an empty name or one with blanks reads back as the one value it is.
      std::fprintf(file, "= \"%s\"\n", static_cast<const char*>(row.field));
    } else {
      // Reads back without effect: ReadSetting skips the key and the equals sign, and neither
      // "unknown" nor "type" is a key.
      std::fprintf(file, "= unknown type\n");
    }
  }
  // The error flag has to be read while the stream is still open. Closing flushes the remaining
  // output and can itself fail, so both results count; fclose stands first in the condition so
  // that it runs even after a write error.
  const bool written = std::ferror(file) == 0;
  return (std::fclose(file) == 0 && written) ? 0 : -1;
}

}  // namespace tvh
