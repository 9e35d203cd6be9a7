/*
 * Builds the process-wide table of conversion records from two constant lists. The pair list is
 * parsed as text, and each entry takes the next slot of pairs_, reached through index_; the
 * operation list fills fixed positions of operations_. Both receive only their reference rows
 * here. InstallVectorTiers adds the vector tiers afterwards and has to run last, because the
 * writer hands out only records that already exist. Lookups return a stored record or the zeroed
 * empty_, so an unknown pair still yields a valid reference.
 */
#include "colour/formats/conversion_records.h"

#include <cstdlib>
#include <cstring>

#include "colour/rows/reference_rows.h"

namespace tvh::colour {

namespace {

// Every direct conversion, by source: destination and tier code.
//   S g / S r/g   Ref (granularity 1 or r) and Simd (g)      +A g   also Avx2 (g)
//   F a/b         RefFixed, RefFloat, Fixed (a), Float (b)   *      float only
//   R, R2         Ref only (granularity 1 or 2)              copy   the plain memory copy
constexpr const char* kPairList[] = {
    "VUYA: AYUV S4, I444 S4, BGRA F16/4, ARGB F16/4, XYZ8 F16/4, PXY8 F16/4",
    "AYUV: VUYA S4, I444 S8, BGRA F16/4, ARGB F16/4, PXY8 F16/4",
    "Y410: W410 S4",
    "Y416: W416 S4",
    "UYVY: YUY2 S2/8, YVYU S2/8, VYUY S2/8, I422 S2/8",
    "YUY2: UYVY S2/8, YVYU S2/8, VYUY S2/8, I422 S2/8",
    "YVYU: UYVY S2/8, YUY2 S2/8, VYUY S2/8, I422 S2/8",
    "VYUY: UYVY S2/8, YUY2 S2/8, YVYU S2/8, I422 S2/8",
    "Y210: W210 S2/8",
    "Y216: Y210 copy, W216 S2/8",
    "v210: W210 S2/6+A24",
    "Y41P: CLJR S8/16, 411P S8/16",
    "CLJR: Y41P S8/16, 411P S8/16",
    "Y211: 211P S4/8",
    "I444: VUYA S4, AYUV S4, NV24 S8, BGRA F16/4, ARGB F16/4, R555 F16/4, R565 F16/4, "
    "RGB3 F16/4, BGR3 F16/4, BGR4 F16/4, R24P F16/4, Y32F S4, B32F F4/4*, XYZ8 F16/4, "
    "PXY8 F16/4, RGBA F16/4",
    "W409: Y32F S4, R27P F4/4, PXY9 F4/4*",
    "W410: Y410 S4, Y32F S4, PXY10 F4/4*, R30P F4/4, DPX10 F8/4",
    "W411: Y32F S4, R33P F4/4, PXY11 F4/4*",
    "W412: Y32F S4, PXY12 F4/4*, R36P F4/4",
    "W416: Y416 S4, R48P F4/4, Y32F S4, PXY16 F4/4*",
    "I422: UYVY S2/8, YUY2 S2/8, YVYU S2/8, VYUY S2/8, GRAY R2",
    "W209: Y09 R2",
    "W210: Y210 S2/8, v210 S2/48, Y10 R2, 210P S4",
    "W211: Y11 R2",
    "W212: Y12 R2",
    "W216: Y216 S2/8, P210 S4, P216 S4, v216 S2/8, Y16 R2",
    "P210: W216 S4",
    "P216: W216 S4, P210 copy",
    "I420: NV12 S8, NV21 S8",
    "NV12: I420 S8",
    "NV21: I420 S8",
    "NV24: I444 S8",
    "W010: 010P S4",
    "W016: P010 S4, P016 S4",
    "P010: W016 S4",
    "P016: W016 S4, P010 copy",
    "411P: Y41P S8/16, CLJR S8/16",
    "211P: Y211 S4/16",
    "BGRA: VUYA F16/4, AYUV F16/4, I444 F16/4, ARGB S4, R555 S8, R565 S8, RGB3 S4, BGR3 S4, "
    "BGR4 S4, R24P S4, PXY8 F4/4, RGBA R",
    "ARGB: VUYA F16/4, AYUV F16/4, I444 F16/4, BGRA S4, R555 S8, R565 S8, RGB3 S4, BGR3 S4, "
    "BGR4 S4, R24P S4, PXY8 F4/4, RGBA R",
    "R555: I444 F16/4, BGRA S8, ARGB S8, R565 S8, RGB3 S8, BGR3 S8, BGR4 S8, R24P S8, "
    "PXY8 F4/4, RGBA R",
    "R565: I444 F16/4, BGRA S8, ARGB S8, R555 S8, RGB3 S8, BGR3 S8, BGR4 S8, R24P S8, "
    "PXY8 F4/4, RGBA R",
    "RGB3: I444 F16/4, BGRA S4, ARGB S4, R555 S8, R565 S8, BGR3 S4, BGR4 S4, R24P S4, "
    "PXY8 F4/4, RGBA R",
    "BGR3: I444 F16/4, BGRA S4, ARGB S4, R555 S4, R565 S4, RGB3 S4, BGR4 S4, R24P S4, "
    "XYZ8 F4/4, PXY8 F4/4, RGBA R",
    "BGR4: I444 F16/4, BGRA S4, ARGB S4, R555 S4, R565 S4, RGB3 S4, BGR3 S4, R24P S4, "
    "PXY8 F4/4, RGBA R",
    "R24P: I444 F16/4, BGRA S4, ARGB S4, R555 S8, R565 S8, RGB3 S16, BGR3 S16, BGR4 S4, "
    "B32F S4, XYZ8 F4/4, PXY8 F4/4, RGBA R",
    "R48P: W416 F4/4, PXY16 F4/4, Id71 R, b64a R",
    "Y32F: I444 S4, W409 S8, W410 S8, W411 S8, W412 S8, W416 S8, PXY8 F16/4, W414 S8, "
    "W413 S8, W415 S8",
    "B32F: I444 F4/4*, R24P S4, PXY8 F4/4",
    "XYZ8: I444 F4/4, BGRA F4/4*, BGR3 F4/4*, BGR4 F4/4*, R24P F4/4*, PXY8 S8",
    "XYZ12: PXY12 S4",
    "PXY8: VUYA F16/4, AYUV F16/4, I444 F16/4, BGRA F4/4*, ARGB F4/4*, R555 F4/4*, "
    "R565 F4/4*, BGR3 F4/4*, BGR4 F4/4*, R24P F4/4*, Y32F F16/4, B32F F4/4*, XYZ8 S16",
    "PXY10: W410 F4/4*, R30P F4/4*, DPX10 F4/4*",
    "PXY12: W412 F4/4*, XYZ12 S4, R36P F4/4*",
    "PXY16: W416 F4/4*, R48P F4/4*",
    "R27P: W409 F4/4, PXY9 F4/4",
    "R30P: W410 F4/4, PXY10 F4/4, AR10 S4, AB10 S4, DPX10 S8",
    "R33P: W411 F4/4, PXY11 F4/4",
    "R36P: W412 F4/4, PXY12 F4/4",
    "AR10: R30P S4",
    "AB10: R30P S4",
    "RGBA: I444 F16/4, BGRA R, ARGB R, R555 R, R565 R, RGB3 R, BGR3 R, BGR4 R, R24P R",
    "PXY9: W409 F4/4*, R27P F4/4*",
    "PXY11: W411 F4/4*, R33P F4/4*",
    "DPX10: W410 F4/4, R30P S8",
    "Id71: R48P R",
    "b64a: R48P R",
    "R42P: W414 F4/4, PXY14 F4/4",
    "W414: Y32F S4, R42P F4/4, PXY14 F4/4*",
    "PXY14: R42P F4/4*, W414 F4/4*",
    "W214: Y14 R2",
    "v216: W216 S2/8",
    "GRAY: I422 R2",
    "Y16: W216 R2",
    "Y10: W210 R2",
    "W413: Y32F S4, PXY13 F4/4*, R39P F4/4",
    "W213: Y13 R2",
    "PXY13: W413 F4/4*, R39P F4/4*",
    "R39P: W413 F4/4, PXY13 F4/4",
    "W415: Y32F S4, PXY15 F4/4*, R45P F4/4",
    "W215: Y15 R2",
    "PXY15: W415 F4/4*, R45P F4/4*",
    "R45P: W415 F4/4, PXY15 F4/4",
    "Y09: W209 R2",
    "Y11: W211 R2",
    "Y12: W212 R2",
    "Y13: W213 R2",
    "Y14: W214 R2",
    "Y15: W215 R2",
    "010P: W010 S4",
    "210P: W210 S4",
};

// Operation records that exist, with the granularity of their vector tiers.
struct OperationEntry {
  // Position in operations_, equal to the OperationRecord value, as 141 is for kOpMatrix8. It is
  // used without a range check, so it has to stay below kOperationCount.
  uint8_t index;
  uint8_t simd;
  uint8_t avx2;
  uint8_t matrix;  // RefFixed and RefFloat in place of Ref
};
// An index that is not listed keeps its zeroed record and reads as not available.
constexpr OperationEntry kOperations[] = {
    {0, 8, 0, 0},   {1, 8, 0, 0},   {2, 8, 0, 0},   {3, 4, 0, 0},    {4, 8, 0, 0},    {5, 8, 16, 0},
    {6, 8, 0, 0},   {7, 8, 0, 0},   {16, 64, 0, 0}, {24, 64, 0, 0},  {48, 64, 0, 0},  {56, 64, 0, 0},
    {17, 16, 0, 0}, {25, 16, 0, 0}, {49, 16, 0, 0}, {57, 16, 0, 0},  {40, 8, 0, 0},   {41, 8, 0, 0},
    {42, 8, 0, 0},  {43, 8, 0, 0},  {44, 4, 0, 0},  {45, 4, 0, 0},   {46, 4, 0, 0},   {47, 4, 0, 0},
    {19, 16, 0, 0}, {27, 16, 0, 0}, {51, 16, 0, 0}, {59, 16, 0, 0},  {23, 4, 32, 0},  {31, 4, 32, 0},
    {55, 4, 0, 0},  {63, 4, 0, 0},  {80, 32, 0, 0}, {81, 32, 0, 0},  {88, 32, 0, 0},  {89, 32, 0, 0},
    {83, 1, 0, 0},  {87, 1, 0, 0},  {91, 1, 0, 0},  {95, 1, 0, 0},   {112, 32, 0, 0}, {120, 16, 0, 0},
    {115, 1, 0, 0}, {119, 1, 0, 0}, {123, 1, 0, 0}, {127, 1, 0, 0},  {136, 16, 0, 0}, {137, 8, 0, 0},
    {138, 1, 0, 0}, {139, 1, 0, 0}, {140, 0, 0, 0}, {141, 16, 0, 1}, {142, 8, 0, 1},  {143, 8, 0, 0},
    {144, 4, 0, 0}, {145, 1, 0, 0}, {146, 1, 0, 0}, {147, 0, 0, 0},  {148, 0, 0, 0},
};

// Scans the format names linearly. The name is a slice of a list line without a terminator, so the
// lengths must agree before the bytes are compared; a mere prefix of a format name does not match.
uint32_t FormatByName(const char* name, size_t length) {
  for (uint32_t id = 0; id < kFormatCount; ++id) {
    const char* candidate = PixelFormatName(id);
    if (std::strlen(candidate) == length && std::memcmp(candidate, name, length) == 0) return id;
  }
  std::abort();  // the list names a format that does not exist: a defect of this file
}

// Writes slot 0 only, the one KernelTier::present() tests. A null kernel leaves the tier absent
// and nameless, although its granularity is still stored.
void SetReferenceTier(KernelTier* tier, RowKernel kernel, const char* name, uint32_t granularity) {
  tier->kernel[0] = kernel;
  tier->granularity = granularity;
  tier->name = kernel ? name : nullptr;
}

// Fills one record from its tier code and the reference rows that exist for the pair.
void FillPairRecord(ConversionRecord* record, uint32_t src, uint32_t dst, const char* code) {
  // Means that the pair is listed, not that a row was found: a row that comes back null only
  // leaves its own tier absent.
  record->available = 1;
  const ReferenceRows rows = FindReferenceRows(src, dst);
  // Codes with F get a fixed and a float row, both with granularity 1, and no generic one. The
  // numbers in the code concern the vector tiers and are not read here.
  if (code[0] == 'F') {
    SetReferenceTier(&record->tiers[TierIndex(kLevelRef, kPrecisionFixed)], rows.fixed, rows.fixedName, 1);
    SetReferenceTier(&record->tiers[TierIndex(kLevelRef, kPrecisionFloat)], rows.floating, rows.floatName, 1);
    record->floatOnly = std::strchr(code, '*') != nullptr;
    return;
  }
  uint32_t granularity = 1;
  if (code[0] == 'c') {
    record->isCopy = 1;
  } else if (code[0] == 'R' && code[1] == '2') {
    granularity = 2;
  } else if (code[0] == 'S' && std::strchr(code, '/') != nullptr) {
    // Only a code with a slash states a reference granularity. atoi stops at the slash, so S8/16
    // gives 8 and S2/6+A24 gives 2, while plain S4 keeps 1.
    granularity = uint32_t(std::atoi(code + 1));
  }
  SetReferenceTier(&record->tiers[TierIndex(kLevelRef, kPrecisionGeneric)], rows.generic, rows.genericName,
                   granularity);
}

}  // namespace

// Expects zeroed arrays. The line "Y216: Y210 copy, W216 S2/8" yields two records, Y216 to Y210
// with code "copy" and Y216 to W216 with code "S2/8". The list has to stay within kMaxPairs
// entries, because slots are taken without a check.
void FillConvKernelTable(ConversionTable* table) {
  for (const char* line : kPairList) {
    const char* colon = std::strchr(line, ':');
    const uint32_t src = FormatByName(line, size_t(colon - line));
    const char* p = colon + 1;
    while (*p) {
      while (*p == ' ' || *p == ',') ++p;
      // The name ends at the next space, so each entry needs a space and a code after it;
      // otherwise the scan would leave the line.
      const char* name = p;
      while (*p != ' ') ++p;
      const uint32_t dst = FormatByName(name, size_t(p - name));
      ++p;
      // Zeroed and filled with at most 15 characters, so the code stays terminated for strchr and
      // atoi.
      char code[16] = {};
      size_t n = 0;
      while (*p && *p != ',' && n < sizeof(code) - 1) code[n++] = *p++;
      ConversionRecord* record = &table->pairs_[table->pairCount_];
      // The record uses the old count and the index stores the incremented one: the first pair
      // sits in slot 0 with index 1, which leaves 0 free to mean no record.
      table->index_[src][dst] = uint16_t(++table->pairCount_);
      FillPairRecord(record, src, dst, code);
    }
  }
  for (const OperationEntry& entry : kOperations) {
    ConversionRecord* record = &table->operations_[entry.index];
    record->available = 1;
    const ReferenceRows rows = FindOperationRows(entry.index);
    // Operations 141 and 142 fill the fixed and float tiers and leave the generic one empty; the
    // other entries do the reverse.
    if (entry.matrix) {
      SetReferenceTier(&record->tiers[TierIndex(kLevelRef, kPrecisionFixed)], rows.fixed, rows.fixedName, 1);
      SetReferenceTier(&record->tiers[TierIndex(kLevelRef, kPrecisionFloat)], rows.floating, rows.floatName,
                       1);
    } else {
      SetReferenceTier(&record->tiers[TierIndex(kLevelRef, kPrecisionGeneric)], rows.generic,
                       rows.genericName, 1);
    }
  }
}

// Returns null for a pair that is not listed, where the table's own lookup returns empty_, so an
// installer cannot write into that shared record.
ConversionRecord* VectorTierWriter::Pair(uint32_t src, uint32_t dst) {
  if (src >= kFormatCount || dst >= kFormatCount || table_->index_[src][dst] == 0) return nullptr;
  return &table_->pairs_[table_->index_[src][dst] - 1];
}

ConversionRecord* VectorTierWriter::Operation(int index) {
  if (index < 0 || index >= kOperationCount || !table_->operations_[index].available) return nullptr;
  return &table_->operations_[index];
}

ConversionTable::ConversionTable() {
  // Zero is the absent state throughout: no index, null kernels, not available. The arrays have no
  // initialisers, so they must be cleared before the lists are read.
  std::memset(index_, 0, sizeof(index_));
  std::memset(pairs_, 0, sizeof(pairs_));
  std::memset(operations_, 0, sizeof(operations_));
  std::memset(&empty_, 0, sizeof(empty_));
  FillConvKernelTable(this);
  VectorTierWriter writer(this);
  InstallVectorTiers(writer);
}

const ConversionTable& ConversionTable::Get() {
  // A local static is initialised once even when threads race for the first call. The table is not
  // freed, so references to its records stay valid during static destruction.
  static const ConversionTable* const table = new ConversionTable();
  return *table;
}

const ConversionRecord& ConversionTable::Pair(uint32_t src, uint32_t dst) const {
  if (src >= kFormatCount || dst >= kFormatCount || index_[src][dst] == 0) return empty_;
  return pairs_[index_[src][dst] - 1];
}

// An index in range that kOperations leaves out returns its own zeroed record, which reads like
// empty_.
const ConversionRecord& ConversionTable::Operation(int index) const {
  if (index < 0 || index >= kOperationCount) return empty_;
  return operations_[index];
}

}  // namespace tvh::colour
