/*
 * Reads and writes encoder settings as "key = value" text, driven by one table that binds each key
 * name to a field in the caller's settings, format or file-name structures. Loading a file reads
 * it whole, cuts it into tokens in place and walks the tokens against the table; loading a list
 * hands ready-made tokens to the same walk. Saving runs over the same table in row order, so a row
 * added there becomes both readable and writable. Nothing is kept between calls, as each load or
 * save builds its own table on the stack.
 */
#include "model/settings_file.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tvh {
namespace {

constexpr int32_t kColorSpaceRowType = 0x32315659;  // the FourCC "YV12": the row is never read or written

// Linear search that ignores case, so "width" finds "Width". The null key of the closing row ends
// it, and the first of two equal names would win. `token` must not be null.
int TableIndex(SettingsKey (&table)[kSettingsKeyCount + 1], const char* token) {
  for (int i = 0; table[i].key; ++i) {
    if (strcasecmp(table[i].key, token) == 0) return i;
  }
  return -1;
}

// Sets the value of row `row` from token `value`; false when an integer does not scan.
bool Store(const SettingsKey& row, const char* value, bool allowHex) {
  if (row.type == kSettingsKeyInteger) {
    int v = 0;
    unsigned hex = 0;
    // "%d" would stop at the x and scan "0x10" as 0, so the prefix has to be tested first; here it
    // gives 16. Values above INT32_MAX wrap to negative ones: 0xFFFFFFFF is stored as -1.
    if (allowHex && std::strncmp(value, "0x", 2) == 0) {
      if (std::sscanf(value, "0x%x", &hex) != 1) return false;
      v = static_cast<int>(hex);
    } else if (std::sscanf(value, "%d", &v) != 1) {
      return false;
    }
    *static_cast<int32_t*>(row.field) = v;
  } else {
    char* text = static_cast<char*>(row.field);
    // Longer text is cut to kSettingsTextSize - 1 characters. strncpy leaves no terminator when it
    // cuts, hence the next line, and it zero-fills the rest after a short value, so every text
    // field bound in the table must really have kSettingsTextSize bytes.
    std::strncpy(text, value, kSettingsTextSize - 1);
    text[kSettingsTextSize - 1] = '\0';
  }
  return true;
}

// Walks the tokens: key, "=", value. A row of another type skips only its key and "=".
template <typename TokenAt>
int ReadSettings(SettingsKey (&table)[kSettingsKeyCount + 1], TokenAt token, bool allowHex) {
  // "Width", "=", "1920" moves i from 0 to 3. The equals sign must be a token of its own:
  // "Width=1920" is a single token that matches no key and is passed over. A key that occurs twice
  // takes its last value. On a -1 return, the fields stored before the bad entry keep their new
  // values.
  for (int i = 0; token(i);) {
    int row = TableIndex(table, token(i));
    // An unknown word is passed over alone, without its "=" and value, which are then tried as
    // keys themselves. An unknown key whose value happens to be a key name therefore fails at the
    // "=" check below.
    if (row < 0) {
      ++i;
      continue;
    }
    if (!token(i + 1) || std::strcmp(token(i + 1), "=") != 0) return -1;
    const SettingsKey& key = table[row];
    // The value stays in the stream and is dropped as unknown words on the following rounds. This
    // lets the "= unknown type" that SaveSettingsFile writes load again without an error.
    if (key.type != kSettingsKeyInteger && key.type != kSettingsKeyText) {
      i += 2;
      continue;
    }
    if (!token(i + 2) || !Store(key, token(i + 2), allowHex)) return -1;
    i += 3;
  }
  return 0;
}

// Returns the whole file with a terminator, or null when opening, seeking or allocating fails or
// the file exceeds kSettingsFileMaxBytes. An empty file is no failure: it gives an empty string,
// and so no tokens.
std::unique_ptr<char[]> ReadTextFile(const char* path) {
  FILE* file = std::fopen(path, "rt");
  if (!file) return nullptr;
  std::unique_ptr<char[]> text;
  // Starts at -1 so that a failed seek is turned away by the same range check as a failed ftell.
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length >= 0 && length <= kSettingsFileMaxBytes && std::fseek(file, 0, SEEK_SET) == 0) {
    text.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    // The terminator goes where fread stopped, not at `length`: text mode may turn CR LF into LF
    // on some platforms and deliver fewer characters than ftell counted.
    if (text) text[std::fread(text.get(), 1, static_cast<size_t>(length), file)] = '\0';
  }
  std::fclose(file);
  return text;
}

// Cuts the text in place into at most kSettingsFileMaxTokens tokens (the rest is ignored).
int TokenizeSettingsText(char* text, const char* (&tokens)[kSettingsFileMaxTokens + 1]) {
  // The tokens point into `text`, which must outlive them. Separators are overwritten with '\0',
  // and these zeros are what end the tokens.
  int count = 0;
  char* p = text;
  while (*p && count < kSettingsFileMaxTokens) {
    char c = *p;
    // Any of the four characters starts a comment that runs to the end of the line. The line end
    // itself is left for the separator branch.
    if (c == '#' || c == ';' || c == '|' || c == '>') {
      while (*p && *p != '\n' && *p != '\r') *p++ = '\0';
      continue;
    }
    if (c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r') {
      *p++ = '\0';
      continue;
    }
    // Quotes keep spaces and commas inside one token, and "" yields an empty token, which is how a
    // text setting is cleared. A missing closing quote ends the token at the line end.
    if (c == '"') {
      *p++ = '\0';
      tokens[count++] = p;
      while (*p && *p != '"' && *p != '\n' && *p != '\r') {
        // Comment characters count inside quotes too: "a#b" gives the token a, and the rest of the
        // line is wiped, closing quote included.
        if (*p == '#' || *p == ';' || *p == '|' || *p == '>') {
          while (*p && *p != '\n' && *p != '\r') *p++ = '\0';
          break;
        }
        ++p;
      }
      // Overwrites the closing quote or line end. At the end of the text p must stay put, or the
      // outer loop would read past the terminator.
      if (*p) *p++ = '\0';
      continue;
    }
    // A bare token ends before its separator, which the next round overwrites. The equals sign is
    // not a separator, so it needs a space on both sides.
    tokens[count++] = p;
    while (*p && !std::strchr(" \t,\n\r\"#;|>", *p)) ++p;
  }
  // The array has one slot more than the token limit to make room for this null.
  tokens[count] = nullptr;
  return count;
}

}  // namespace

// Resets both structures to their member defaults but carries the CPU name and version string
// across, since the assignment would wipe them. A null argument gives -2, whereas the load and
// save functions return -1.
int DefaultSettings(WorkingSettings* settings, PictureFormat* format) {
  if (!settings || !format) return -2;
  char cpuName[sizeof settings->cpuName];
  char version[sizeof settings->versionString];
  std::memcpy(cpuName, settings->cpuName, sizeof cpuName);
  std::memcpy(version, settings->versionString, sizeof version);
  *settings = WorkingSettings{};
  std::memcpy(settings->cpuName, cpuName, sizeof cpuName);
  std::memcpy(settings->versionString, version, sizeof version);
  *format = PictureFormat{};
  return 0;
}

// The rows hold raw addresses inside the three structures, so the table is usable only while these
// live. The pointers are not checked here; the callers do that first.
void BuildSettingsKeyTable(WorkingSettings* s, PictureFormat* f, SettingsFileNames* n,
                           SettingsKey (&table)[kSettingsKeyCount + 1]) {
  constexpr int32_t I = kSettingsKeyInteger, T = kSettingsKeyText;
  RateControlSettings& rc = s->rc;
  MotionSettings& m = s->motion;
  // Row order is the line order of a saved file. Several MVC keys share the field of their plain
  // counterpart, and the later line wins on loading: after a change to HssRate alone in a saved
  // file, the MVCHssRate line further down puts the old value back. A new row needs
  // kSettingsKeyCount raised with it, or the initialiser does not compile.
  const SettingsKey rows[kSettingsKeyCount] = {
      {"SourceFileName", n->SourceFileName, T},
      {"TargetFileName", n->TargetFileName, T},
      {"ReconstFileName", n->ReconstFileName, T},
      {"ConfigFileName", n->ConfigFileName, T},
      {"StatFileName", n->StatFileName, T},
      {"StartFrame", &n->StartFrame, I},
      {"FramesCount", &n->FramesCount, I},
      {"Width", &f->Width, I},
      {"Height", &f->Height, I},
      {"ColorSpace", &f->ColorSpace, kColorSpaceRowType},
      {"VideoType", &s->VideoType, I},
      {"Profile", &s->Profile, I},
      {"Level", &s->Level, I},
      {"ChromaFormat", &s->ChromaFormat, I},
      {"EntropyMode", &s->EntropyMode, I},
      {"TransformType", &s->TransformType, I},
      {"LosslessCompression", &s->LosslessCompression, I},
      {"BitDepthLuma", &s->BitDepthLuma, I},
      {"BitDepthChroma", &s->BitDepthChroma, I},
      {"InterlaceMode", &s->InterlaceMode, I},
      {"TopFieldFirst", &s->TopFieldFirst, I},
      {"SliceMode", &s->SliceMode, I},
      {"SliceArgument", &s->SliceArgument, I},
      {"SliceQPDeltaMin", &s->SliceQPDeltaMin, -65535},
      {"SliceQPDeltaMax", &s->SliceQPDeltaMax, 65535},
      {"MaxIntraPeriod", &s->MaxIntraPeriod, I},
      {"MinIntraPeriod", &s->MinIntraPeriod, I},
      {"BFramesCount", &s->BFramesCount, I},
      {"BFramesReference", &s->BFramesReference, I},
      {"PyramidCoding", &s->PyramidCoding, I},
      {"EnableSCD", &s->EnableSCD, I},
      {"AdaptiveB", &s->AdaptiveB, I},
      {"IDRPeriod", &s->IDRPeriod, I},
      {"RCMode", &rc.RCMode, I},
      {"MVCRCMode", &rc.RCMode, I},
      {"QuantI", &rc.QuantI, I},
      {"QuantP", &rc.QuantP, I},
      {"QuantB", &rc.QuantB, I},
      {"QuantMin", &rc.QuantMin, I},
      {"QuantMax", &rc.QuantMax, I},
      {"CbOffset", &rc.CbOffset, I},
      {"CrOffset", &rc.CrOffset, I},
      {"AvgBitrate", &rc.AvgBitrate, I},
      {"MVCAvgBitrate", &rc.AvgBitrate, I},
      {"WriteNalHRD", &rc.WriteNalHRD, I},
      {"MVCWriteNalHRD", &rc.WriteNalHRD, I},
      {"WriteVclHRD", &rc.WriteVclHRD, I},
      {"MVCWriteVclHRD", &rc.WriteVclHRD, I},
      {"HrdMaintain", &rc.HrdMaintain, I},
      {"HssRate", &rc.HssRate, I},
      {"CpbSize", &rc.CpbSize, I},
      {"MVCHssRate", &rc.HssRate, I},
      {"MVCCpbSize", &rc.CpbSize, I},
      {"CpbFullness", &rc.CpbFullness, I},
      {"CpbFullnessTarget", &rc.CpbFullnessTarget, I},
      {"MVCCpbFullness", &rc.CpbFullness, I},
      {"MVCCpbFullnessTarget", &rc.CpbFullnessTarget, I},
      {"CpbFullnessUnits", &rc.CpbFullnessUnits, I},
      {"CpbRemovalDelay", &rc.CpbRemovalDelay, I},
      {"VBVPreview", &rc.VBVPreview, I},
      {"FirstQP", &rc.FirstQP, I},
      {"MaskingStrengthLuma", &rc.MaskingStrengthLuma, I},
      {"MaskingStrengthContr", &rc.MaskingStrengthContr, I},
      {"MaskingStrengthCplx", &rc.MaskingStrengthCplx, I},
      {"StatFile", rc.StatFile, T},
      {"UpdateStatFile", &rc.UpdateStatFile, I},
      {"Pass", &rc.Pass, I},
      {"SubPelMode", &m.SubPelMode, I},
      {"SubBlockMode", &m.SubBlockMode, I},
      {"WeightedPred", &m.WeightedPred, I},
      {"WeightedBiPred", &m.WeightedBiPred, I},
      {"NumRefFrames", &m.NumRefFrames, I},
      {"SearchPattern", &m.SearchPattern, I},
      {"SearchMode", &m.SearchMode, I},
      {"OutOfPicMVs", &m.OutOfPicMVs, I},
      {"ConstrainedME", &m.ConstrainedME, I},
      {"EnableIntra_16x16", &s->modes.EnableIntra_16x16, I},
      {"EnableIntra_8x8", &s->modes.EnableIntra_8x8, I},
      {"EnableIntra_4x4", &s->modes.EnableIntra_4x4, I},
      {"EnableIntra_PCM", &s->modes.EnableIntra_PCM, I},
      {"EnableInter_16x16", &s->modes.EnableInter_16x16, I},
      {"EnableInter_8x8", &s->modes.EnableInter_8x8, I},
      {"EnableInter_4x4", &s->modes.EnableInter_4x4, I},
      {"EnableInter_PCM", &s->modes.EnableInter_PCM, I},
      {"DeblockMode", &s->deblock.DeblockMode, I},
      {"AlphaC0Offset", &s->deblock.AlphaC0Offset, I},
      {"BetaOffset", &s->deblock.BetaOffset, I},
      {"AdaptiveStrength", &s->deblock.AdaptiveStrength, I},
      {"UseScalingMatrix", &s->UseScalingMatrix, I},
      {"RDOMode", &s->decision.RDOMode, I},
      {"HadamardTransform", &s->decision.HadamardTransform, I},
      {"FastIntraDecision", &s->decision.FastIntraDecision, I},
      {"FastInterDecision", &s->decision.FastInterDecision, I},
      {"FastMRME", &s->decision.FastMRME, I},
      {"FastSBME", &s->decision.FastSBME, I},
      {"QuantOptimization", &s->decision.QuantOptimization, I},
      {"GrainOptimization", &s->decision.GrainOptimization, I},
      {"FGOStrength", &s->decision.FGOStrength, I},
      {"Lambda", &s->decision.Lambda, I},
      {"DenoiseStrengthY", &s->DenoiseStrengthY, I},
      {"DenoiseStrengthC", &s->DenoiseStrengthC, I},
      {"BlackLevel", &s->BlackLevel, I},
      {"VUIFlags", &s->video.VUIFlags, I},
      {"SAR_IDC", &s->video.SAR_IDC, I},
      {"SAR_Width", &s->video.SAR_Width, I},
      {"SAR_Height", &s->video.SAR_Height, I},
      {"PAR_Width", &s->video.PAR_Width, I},
      {"PAR_Height", &s->video.PAR_Height, I},
      {"TimeScale", &s->video.TimeScale, I},
      {"NumUnitsInTick", &s->video.NumUnitsInTick, I},
      {"ColourPrimaries", &s->video.ColourPrimaries, I},
      {"MatrixCoefficients", &s->video.MatrixCoefficients, I},
      {"TransferCharacteristics", &s->video.TransferCharacteristics, I},
      {"PixelRangeConversion", &s->PixelRangeConversion, I},
      {"Deinterlace source", &s->DeinterlaceSource, I},
      {"AuxFormatIdc", &s->AuxFormatIdc, I},
      {"BitDepthAux", &s->BitDepthAux, I},
      {"AlphaIncrFlag", &s->AlphaIncrFlag, I},
      {"AlphaOpaqueValue", &s->AlphaOpaqueValue, I},
      {"AlphaTransparentValue", &s->AlphaTransparentValue, I},
      {"StreamType", &s->StreamType, I},
      {"AnnexB", &s->AnnexB, I},
      {"WriteAUD", &s->WriteAUD, I},
      {"WriteEOS", &s->WriteEOS, I},
      {"WriteTS", &s->WriteTS, I},
      {"WriteSingleSEI", &s->WriteSingleSEI, I},
      {"WritePicTimingSEI", &s->WritePicTimingSEI, I},
      {"FramePackingArrangementMode", &s->FramePackingArrangementMode, I},
      {"StreamCreationProductInfo", &s->StreamCreationProductInfo, I},
      {"WriteSPS", &s->WriteSPS, I},
      {"WritePPS", &s->WritePPS, I},
      {"Log2MaxPOC", &s->Log2MaxPOC, I},
      {"Log2MaxFrameNum", &s->Log2MaxFrameNum, I},
      {"PicNumOffset", &s->PicNumOffset, I},
      {"AIRMode", &s->AIRMode, I},
      {"AIRQPOffset", &s->AIRQPOffset, I},
      {"CpuOpt", &s->CpuOpt, I},
      {"NumThreads", &s->NumThreads, I},
      {"NumParallelPics", &s->NumParallelPics, I},
      {"DetachThreads", &s->DetachThreads, I},
      {"LiveMode", &s->LiveMode, I},
      {"Buffering", &s->Buffering, I},
      {"EncodingBuffering", &s->EncodingBuffering, I},
      {"CalcQuality", &s->CalcQuality, I},
      {"PrintProgress", &s->PrintProgress, I},
      {"PreciseTimeMeasurement", &s->PreciseTimeMeasurement, I},
      {"AllowedGapsInFrameNum", &s->AllowedGapsInFrameNum, I},
      {"CustomBitFlags", &s->CustomBitFlags, I},
      {"NormalizeDTS", &s->NormalizeDTS, I},
  };
  for (int i = 0; i < kSettingsKeyCount; ++i) table[i] = rows[i];
  // The null key stops the loops of TableIndex and SaveSettingsFile, which take no row count.
  table[kSettingsKeyCount] = SettingsKey{nullptr, nullptr, 0};
}

// Returns 0, or -1 for a null argument, an unreadable file or a malformed entry. Keys absent from
// the file leave their fields as they were, so defaults have to be set before the call.
int LoadSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names) {
  if (!path || !settings || !format || !names) return -1;
  std::unique_ptr<char[]> text = ReadTextFile(path);
  if (!text) return -1;
  const char* tokens[kSettingsFileMaxTokens + 1];
  int count = TokenizeSettingsText(text.get(), tokens);
  SettingsKey table[kSettingsKeyCount + 1];
  BuildSettingsKeyTable(settings, format, names, table);
  // From `count` on the lambda answers null, which tells the walk that the input has ended.
  // Hexadecimal integers are accepted here, unlike in LoadSettingsList.
  return ReadSettings(
      table, [&](int i) { return i < count ? tokens[i] : nullptr; }, true);
}

// Takes a null-terminated list with key, "=" and value as separate entries, such as "Width", "=",
// "1280". The strings are not tokenized, so a value may contain spaces, quotes or '#' and is taken
// as it stands.
int LoadSettingsList(const char* const* list, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names) {
  if (!list || !settings || !format || !names) return -1;
  int count = 0;
  while (list[count]) ++count;
  SettingsKey table[kSettingsKeyCount + 1];
  BuildSettingsKeyTable(settings, format, names, table);
  return ReadSettings(
      table, [&](int i) { return i < count ? list[i] : nullptr; }, false);
}

int SaveSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names) {
  // An empty path is refused as well. Opening truncates an existing file, so a write that fails
  // later does not leave the old contents behind.
  if (!path || !*path || !settings || !format || !names) return -1;
  FILE* file = std::fopen(path, "wt");
  if (!file) return -1;
  SettingsKey table[kSettingsKeyCount + 1];
  BuildSettingsKeyTable(settings, format, names, table);
  static const char kRule[] =
      "###############################################################################";
  // Each header line starts with '#', so loading skips it as a comment.
  std::fprintf(file, "%s\n# Encoder settings and input data\n%s\n", kRule, kRule);
  for (int i = 0; table[i].key; ++i) {
    // The padding also supplies the space that must separate key and "=". The longest key,
    // FramePackingArrangementMode, has 27 characters and keeps one space; a key of 28 or more
    // would fuse with the "=" and not be recognised on loading.
    std::fprintf(file, "%-28s", table[i].key);
    if (table[i].type == kSettingsKeyInteger) {
      std::fprintf(file, "= %d\n", *static_cast<const int32_t*>(table[i].field));
    } else if (table[i].type == kSettingsKeyText) {
      // The quotes keep text with spaces, or empty text, as one token when it is read back.
      std::fprintf(file, "= \"%s\"\n", static_cast<const char*>(table[i].field));
    } else {
      std::fprintf(file, "= unknown type\n");
    }
  }
  bool ok = std::ferror(file) == 0;
  // Closing flushes the buffered output, so a full disk may show up only here. fclose stands left
  // of && so that it runs even after an earlier error.
  ok = std::fclose(file) == 0 && ok;
  return ok ? 0 : -1;
}

}  // namespace tvh
