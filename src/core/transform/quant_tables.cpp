/*
 * Owns the memory of the quantiser, dequantiser and rounding tables, fills them, and derives
 * bounds below which a block is known to quantise to zero. AllocQuantTables must come first and
 * FreeQuantTables last, with the matching release function. Scaling lists are resolved from the
 * sequence and picture records, with custom lists from the settings written into the records
 * beforehand, and then turned into multipliers; without lists a flat weight of 16 is used. The
 * bound setters at the end work on a QuantParams whose pointers select the multipliers and
 * rounding offsets, so they have to run again whenever those change.
 */
#include "core/transform/quant_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "h264/scaling_tables.h"
#include "h264/scan_tables.h"

namespace tvh::transform {
namespace {

// Six groups of multipliers, one per QP remainder modulo 6. A 4x4 group has 32 entries rather than
// 16 because Build4x4 stores the columns of a row twice.
constexpr size_t kPerQp4x4Bytes = 6 * 32 * sizeof(uint16_t);
constexpr size_t kPerQp8x8Bytes = 6 * 64 * sizeof(uint16_t);
// The rounding tables have a group for every QP and store a 4x4 block once, 16 entries, so their
// indices differ from those of the multipliers.
constexpr size_t kRound4x4Bytes = kQuantQpCount * 16 * sizeof(uint32_t);
constexpr size_t kRound8x8Bytes = kQuantQpCount * 64 * sizeof(uint32_t);

// A block 64-byte aligned strictly above its raw address; the byte before it holds the distance.
template <typename T>
bool AllocBlock(T** field, size_t bytes, QuantAllocFn alloc) {
  // The extra 64 bytes cover the largest possible distance. Zeroed memory is assured here only on
  // the calloc path.
  uint8_t* raw = static_cast<uint8_t*>(alloc ? alloc(bytes + 64) : std::calloc(1, bytes + 64));
  if (!raw) {
    *field = nullptr;
    return false;
  }
  // Ranges from 1 to 64, so there is room for the distance byte and its value fits in it. A raw
  // address ending in 16 modulo 64 moves up by 48; one already aligned moves up by 64.
  const size_t distance = 64 - (reinterpret_cast<uintptr_t>(raw) & 63);
  uint8_t* aligned = raw + distance;
  aligned[-1] = static_cast<uint8_t>(distance);
  *field = reinterpret_cast<T*>(aligned);
  return true;
}

// Takes the distance back from the byte below the block to recover the address the allocator
// returned. A null field is skipped and a freed one is nulled, so partly allocated tables and
// repeated calls are handled.
template <typename T>
void FreeBlock(T** field, QuantFreeFn release) {
  if (!*field) return;
  uint8_t* aligned = reinterpret_cast<uint8_t*>(*field);
  uint8_t* raw = aligned - aligned[-1];
  if (release)
    release(raw);
  else
    std::free(raw);
  *field = nullptr;
}

// Groups positions that share a multiplier: both indices even, both odd, or mixed. The result is
// the column index into kQuantMul4x4 and kNormAdjust4x4.
int Class4x4(int r, int c) {
  if ((r & 1) == 0 && (c & 1) == 0) return 0;
  if ((r & 1) == 1 && (c & 1) == 1) return 1;
  return 2;
}

// The six groups of the 8x8 transform, repeating every four rows and columns. Row 2, column 5
// reduces to (2, 1), matches none of the tests and falls into class 5.
int Class8x8(int r, int c) {
  const int r4 = r & 3, c4 = c & 3;
  if (r4 == 0 && c4 == 0) return 0;
  if ((r & 1) && (c & 1)) return 1;
  if (r4 == 2 && c4 == 2) return 2;
  if ((r4 == 0 && (c & 1)) || (c4 == 0 && (r & 1))) return 3;
  if ((r4 == 0 && c4 == 2) || (r4 == 2 && c4 == 0)) return 4;
  return 5;
}

// Weight 16 leaves mf unchanged. Small weights can exceed 16 bits and saturate: 13107 with weight
// 4 gives 52428, with weight 3 it would be 69904 and becomes 65535. A weight of 0 is treated as 1
// to avoid dividing by zero.
uint16_t Multiplier(int mf, int weight) {
  return static_cast<uint16_t>(std::min(65535, 16 * mf / std::max(weight, 1)));
}

// Lists are read in raster order, and a null list means weight 16 throughout. A larger weight
// lowers the quantiser multiplier and raises the dequantiser one, so both must be built from the
// same list.
void Build4x4(uint16_t* quant, uint16_t* dequant, const uint16_t* list) {
  for (int m = 0; m < 6; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const int cls = Class4x4(r, c);
        const int w = list ? list[4 * r + c] : 16;
        const uint16_t q = Multiplier(kQuantMul4x4[m][cls], w);
        const uint16_t d = static_cast<uint16_t>(h264::kNormAdjust4x4[m][cls] * w);
        // Remainder 1, row 2, column 3 lands at 32 + 16 + 3 = 51 and again at 55, so a row of
        // eight serves two neighbouring blocks.
        const int at = 32 * m + 8 * r + c;
        quant[at] = quant[at + 4] = q;
        dequant[at] = dequant[at + 4] = d;
      }
}

void Build8x8(uint16_t* quant, uint16_t* dequant, const uint16_t* list) {
  for (int m = 0; m < 6; ++m)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const int w = list ? list[8 * r + c] : 16;
        quant[64 * m + 8 * r + c] = Multiplier(kQuantMul8x8[m][Class8x8(r, c)], w);
        // The dequantiser factors are looked up by position modulo 4, while the quantiser ones go
        // through Class8x8.
        dequant[64 * m + 8 * r + c] = static_cast<uint16_t>(h264::kNormAdjust8x8[m][r & 3][c & 3] * w);
      }
}

}  // namespace

// Returns 0 on success and 2 at the first failed allocation. Earlier blocks stay allocated and
// later fields are not touched, so the pointers must be null on entry if FreeQuantTables is to
// clean up after a failure.
int AllocQuantTables(QuantTables* t, QuantAllocFn alloc) {
  for (int set = 0; set < 2; ++set) {
    if (!AllocBlock(&t->LumaQuant4x4[set], kPerQp4x4Bytes, alloc) ||
        !AllocBlock(&t->LumaDequant4x4[set], kPerQp4x4Bytes, alloc) ||
        !AllocBlock(&t->LumaQuant8x8[set], kPerQp8x8Bytes, alloc) ||
        !AllocBlock(&t->LumaDequant8x8[set], kPerQp8x8Bytes, alloc))
      return 2;
    for (int comp = 0; comp < 2; ++comp)
      if (!AllocBlock(&t->ChromaQuant4x4[set][comp], kPerQp4x4Bytes, alloc) ||
          !AllocBlock(&t->ChromaDequant4x4[set][comp], kPerQp4x4Bytes, alloc))
        return 2;
  }
  for (int cls = 0; cls < 2; ++cls) {
    if (!AllocBlock(&t->IntraRound4x4[cls], kRound4x4Bytes, alloc) ||
        !AllocBlock(&t->InterRound4x4[cls], kRound4x4Bytes, alloc) ||
        !AllocBlock(&t->IntraRound8x8[cls], kRound8x8Bytes, alloc) ||
        !AllocBlock(&t->InterRound8x8[cls], kRound8x8Bytes, alloc))
      return 2;
    for (int comp = 0; comp < 2; ++comp)
      if (!AllocBlock(&t->IntraRoundChroma[cls][comp], kRound4x4Bytes, alloc) ||
          !AllocBlock(&t->InterRoundChroma[cls][comp], kRound4x4Bytes, alloc))
        return 2;
  }
  if (!AllocBlock(&t->ChromaQuantHalf, kPerQp4x4Bytes, alloc)) return 2;
  // This table is filled once, here, with halved flat multipliers; the list and flat builders
  // below do not write it.
  for (int m = 0; m < 6; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 8; ++c)
        t->ChromaQuantHalf[32 * m + 8 * r + c] = kQuantMul4x4[m][Class4x4(r, c & 3)] / 2;
  return 0;
}

// The release function must match the allocator given to AllocQuantTables, null going with null,
// because calloc memory is returned through std::free.
void FreeQuantTables(QuantTables* t, QuantFreeFn release) {
  for (int set = 0; set < 2; ++set) {
    FreeBlock(&t->LumaQuant4x4[set], release);
    FreeBlock(&t->LumaDequant4x4[set], release);
    FreeBlock(&t->LumaQuant8x8[set], release);
    FreeBlock(&t->LumaDequant8x8[set], release);
    for (int comp = 0; comp < 2; ++comp) {
      FreeBlock(&t->ChromaQuant4x4[set][comp], release);
      FreeBlock(&t->ChromaDequant4x4[set][comp], release);
    }
  }
  for (int cls = 0; cls < 2; ++cls) {
    FreeBlock(&t->IntraRound4x4[cls], release);
    FreeBlock(&t->InterRound4x4[cls], release);
    FreeBlock(&t->IntraRound8x8[cls], release);
    FreeBlock(&t->InterRound8x8[cls], release);
    for (int comp = 0; comp < 2; ++comp) {
      FreeBlock(&t->IntraRoundChroma[cls][comp], release);
      FreeBlock(&t->InterRoundChroma[cls][comp], release);
    }
  }
  FreeBlock(&t->ChromaQuantHalf, release);
}

// The defaults are stored in scan order, so the zigzag tables place entry i at its raster
// position, the order the builders expect. 4x4 lists 0 to 2 are intra and 3 to 5 inter.
void DefaultScalingLists(ScalingLists* lists) {
  for (int i = 0; i < 16; ++i) {
    for (int l = 0; l < 3; ++l) lists->list4x4[l][h264::kZigzag4x4[i]] = h264::kDefault4x4Intra[i];
    for (int l = 3; l < 6; ++l) lists->list4x4[l][h264::kZigzag4x4[i]] = h264::kDefault4x4Inter[i];
  }
  for (int i = 0; i < 64; ++i) {
    lists->list8x8[0][h264::kZigzag8x8[i]] = h264::kDefault8x8Intra[i];
    lists->list8x8[1][h264::kZigzag8x8[i]] = h264::kDefault8x8Inter[i];
  }
}

// Set 0 takes 4x4 lists 0, 1 and 2, set 1 takes 3, 4 and 5: the first for luma, the other two for
// chroma. Without with8x8 the 8x8 tables keep their previous contents.
void BuildQuantTablesFromLists(QuantTables* t, const ScalingLists& lists, bool with8x8) {
  for (int set = 0; set < 2; ++set) {
    Build4x4(t->LumaQuant4x4[set], t->LumaDequant4x4[set], lists.list4x4[3 * set]);
    for (int comp = 0; comp < 2; ++comp)
      Build4x4(t->ChromaQuant4x4[set][comp], t->ChromaDequant4x4[set][comp],
               lists.list4x4[3 * set + 1 + comp]);
    if (with8x8) Build8x8(t->LumaQuant8x8[set], t->LumaDequant8x8[set], lists.list8x8[set]);
  }
}

// Passes null lists, which the builders read as weight 16. Tables switched off by either flag are
// left as they were.
void FillFlatQuantTables(QuantTables* t, bool withChroma, bool with8x8) {
  for (int set = 0; set < 2; ++set) {
    Build4x4(t->LumaQuant4x4[set], t->LumaDequant4x4[set], nullptr);
    if (withChroma)
      for (int comp = 0; comp < 2; ++comp)
        Build4x4(t->ChromaQuant4x4[set][comp], t->ChromaDequant4x4[set][comp], nullptr);
    if (with8x8) Build8x8(t->LumaQuant8x8[set], t->LumaDequant8x8[set], nullptr);
  }
}

// Offsets are relative to a shift of q + 15 for 4x4 and q + 16 for 8x8. Unless the option is 2,
// class 0 intra gets about one third of a step and the rest about one sixth: at QP 26, q is 4 and
// base is 174592, against 2^19 = 524288.
void FillQuantRoundingTables(QuantTables* t, uint32_t quantOptimization) {
  const bool opt = quantOptimization == 2;
  for (int qp = 0; qp < kQuantQpCount; ++qp) {
    const int q = qp / 6;
    const int s1 = opt ? qp / 24 + 1 : 1;
    const int s2 = opt ? qp / 24 + 2 : 2;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const int64_t base = int64_t{341} << (q + 5);
        const int64_t a = opt ? qp + 38 : 1;
        // The divisor grows with r + c, so high frequencies get smaller offsets. At QP 24 it is 24
        // for position (0, 0) and 48 * 6 / 5 + 24 = 81 for (3, 3).
        const int64_t b = opt ? (2 * qp * (r + c)) / 5 + 24 : 1;
        const int64_t f = a * (base >> 1) / b;
        const int at = 16 * qp + 4 * r + c;
        // Intra classes 0 and 1, then inter classes 0 and 1. The caps matter only with the option
        // on: at QP 24, position (0, 0), f is 225514 and the last three become 131072, 131072 and
        // 65536.
        const uint32_t values[4] = {static_cast<uint32_t>(base),
                                    static_cast<uint32_t>(std::min(f, int64_t{1} << (q + 13))),
                                    static_cast<uint32_t>(std::min(f, int64_t{1} << (q + 15 - s1))),
                                    static_cast<uint32_t>(std::min(f, int64_t{1} << (q + 15 - s2)))};
        for (int cls = 0; cls < 2; ++cls) {
          t->IntraRound4x4[cls][at] = values[cls];
          t->InterRound4x4[cls][at] = values[2 + cls];
          for (int comp = 0; comp < 2; ++comp) {
            t->IntraRoundChroma[cls][comp][at] = values[cls];
            t->InterRoundChroma[cls][comp][at] = values[2 + cls];
          }
        }
      }
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        // One bit more than in the 4x4 case, for base and caps alike, matching the 8x8 shift that
        // is larger by one.
        const int64_t base = int64_t{341} << (q + 6);
        const int64_t a = opt ? qp + 100 : 1;
        const int64_t b = opt ? (2 * qp * (r + c)) / 5 + 24 : 1;
        const int64_t f = a * (base >> 1) / b;
        const int at = 64 * qp + 8 * r + c;
        t->IntraRound8x8[0][at] = static_cast<uint32_t>(base);
        t->IntraRound8x8[1][at] = static_cast<uint32_t>(std::min(f, int64_t{1} << (q + 14)));
        t->InterRound8x8[0][at] = static_cast<uint32_t>(std::min(f, int64_t{1} << (q + 16 - s1)));
        t->InterRound8x8[1][at] = static_cast<uint32_t>(std::min(f, int64_t{1} << (q + 16 - s2)));
      }
  }
}

namespace {

// Index convention of the helpers below: 0 to 5 are the 4x4 lists, 6 and up the 8x8 lists counted
// from 6.
const uint16_t* DefaultList(const ScalingLists& defaults, int i) {
  return i < 6 ? defaults.list4x4[i] : defaults.list8x8[i - 6];
}
uint16_t* ListOf(ScalingLists* lists, int i) {
  return i < 6 ? lists->list4x4[i] : lists->list8x8[i - 6];
}
const uint16_t* ListOf(const ScalingLists* lists, int i) {
  return i < 6 ? lists->list4x4[i] : lists->list8x8[i - 6];
}
int ListSize(int i) {
  return i < 6 ? 16 : 64;
}

// `present`, `useDefault`, the record's lists; `fallback` holds the lists of rule B's level above,
// or null for rule A.
template <typename Record>
void Resolve(const Record& rec, const uint32_t* present, const ScalingLists* fallback, ScalingLists* out) {
  ScalingLists defaults;
  DefaultScalingLists(&defaults);
  // Ascending order is required, since an absent list 1, 2, 4 or 5 copies its predecessor in out,
  // which must already be resolved. If lists 1 and 2 are both absent, both end up equal to list 0.
  for (int i = 0; i < kScalingListCount; ++i) {
    uint16_t* dst = ListOf(out, i);
    const int n = ListSize(i);
    if (present[i]) {
      if (rec.UseDefaultScalingMatrixFlag[i]) {
        std::memcpy(dst, DefaultList(defaults, i), n * sizeof(uint16_t));
      } else {
        const int16_t* src = i < 6 ? rec.ScalingList4x4[i] : rec.ScalingList8x8[i - 6];
        for (int k = 0; k < n; ++k) dst[k] = static_cast<uint16_t>(src[k]);
      }
    } else if (i == 0 || i == 3 || i >= 6) {
      // These lists start a chain and have no predecessor to copy, so they come from the level
      // above or from the defaults.
      std::memcpy(dst, fallback ? ListOf(fallback, i) : DefaultList(defaults, i), n * sizeof(uint16_t));
    } else {
      std::memcpy(dst, ListOf(out, i - 1), n * sizeof(uint16_t));
    }
  }
}

// The settings' custom lists into a record: each supplied list becomes present, as its default when
// the record's use-default flag is set. The 8x8 lists only with the 8x8 transform.
template <typename Record>
void TakeSettingsLists(Record* rec, uint32_t* present, const CustomScalingLists& custom, bool with8x8) {
  ScalingLists defaults;
  DefaultScalingLists(&defaults);
  for (int i = 0; i < kScalingListCount; ++i) {
    // A skipped list keeps its present flag and contents, so what the record already held still
    // takes part in Resolve.
    if (!custom.CustomScalingListFlags[i] || (i >= 6 && !with8x8)) continue;
    present[i] = 1;
    int16_t* dst = i < 6 ? rec->ScalingList4x4[i] : rec->ScalingList8x8[i - 6];
    const uint8_t* src = i < 6 ? custom.CustomScalingList4x4[i] : custom.CustomScalingList8x8[i - 6];
    const uint16_t* def = DefaultList(defaults, i);
    // Storing the defaults, and not just leaving the flag, keeps the record's values equal to what
    // Resolve will use.
    for (int k = 0; k < ListSize(i); ++k)
      dst[k] = static_cast<int16_t>(rec->UseDefaultScalingMatrixFlag[i] ? def[k] : src[k]);
  }
}

// Changes list contents only; the present and use-default flags stay as they are.
template <typename Record>
void WriteDefaults(Record* rec, const ScalingLists& defaults) {
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 16; ++k) rec->ScalingList4x4[i][k] = static_cast<int16_t>(defaults.list4x4[i][k]);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 64; ++k) rec->ScalingList8x8[i][k] = static_cast<int16_t>(defaults.list8x8[i][k]);
}

}  // namespace

// Does not look at seq_scaling_matrix_present_flag, so callers have to test it first.
void EffectiveSequenceLists(const SpsRecord& sps, ScalingLists* lists) {
  Resolve(sps, sps.seq_scaling_list_present_flag, nullptr, lists);
}

void EffectivePictureLists(const SpsRecord& sps, const PpsRecord& pps, ScalingLists* lists) {
  if (!sps.seq_scaling_matrix_present_flag) {
    Resolve(pps, pps.pic_scaling_list_present_flag, nullptr, lists);
    return;
  }
  ScalingLists sequence;
  // Resolved into a local, because the picture level needs the finished sequence lists as its
  // fallback while it writes its own result.
  EffectiveSequenceLists(sps, &sequence);
  Resolve(pps, pps.pic_scaling_list_present_flag, &sequence, lists);
}

// The picture's matrix wins over the sequence's, and with neither every weight is 16. A null pps
// counts as having no matrix.
void EffectiveListsInUse(const SpsRecord& sps, const PpsRecord* pps, ScalingLists* lists) {
  if (pps != nullptr && pps->pic_scaling_matrix_present_flag) {
    EffectivePictureLists(sps, *pps, lists);
  } else if (sps.seq_scaling_matrix_present_flag) {
    EffectiveSequenceLists(sps, lists);
  } else {
    for (auto& list : lists->list4x4) std::fill(std::begin(list), std::end(list), uint16_t{16});
    for (auto& list : lists->list8x8) std::fill(std::begin(list), std::end(list), uint16_t{16});
  }
}

// Walks the whole chain of picture records through next. The quantiser tables are not rebuilt
// here.
void SetDefaultScalingLists(QuantTables*, SpsRecord* sps, PpsRecord* firstPps) {
  ScalingLists defaults;
  DefaultScalingLists(&defaults);
  WriteDefaults(sps, defaults);
  for (PpsRecord* pps = firstPps; pps; pps = pps->next) WriteDefaults(pps, defaults);
}

// Fills the tables at sequence level. Whether the 8x8 tables are built depends on the first
// picture record alone, and a null firstPps means they are not.
void FillQuantTables(QuantTables* tables, SpsRecord* sps, PpsRecord* firstPps,
                     const WorkingSettings* settings) {
  const bool with8x8 = firstPps && firstPps->transform_8x8_mode_flag;
  if (!sps->seq_scaling_matrix_present_flag) {
    // The picture has its own matrix, so the filling is left to FillPictureQuantTables.
    if (firstPps && firstPps->pic_scaling_matrix_present_flag) return;
    FillFlatQuantTables(tables, sps->chroma_format_idc != 0, with8x8);
    return;
  }
  // This modifies sps, and must precede EffectiveSequenceLists, which reads the lists back from
  // the record.
  TakeSettingsLists(sps, sps->seq_scaling_list_present_flag, settings->scalingLists, with8x8);
  ScalingLists lists;
  EffectiveSequenceLists(*sps, &lists);
  BuildQuantTablesFromLists(tables, lists, with8x8);
}

void FillPictureQuantTables(QuantTables* tables, SpsRecord* sps, PpsRecord* pps,
                            const WorkingSettings* settings) {
  const bool with8x8 = pps->transform_8x8_mode_flag != 0;
  if (!pps->pic_scaling_matrix_present_flag) {
    // The tables built from the sequence lists remain in force, so FillQuantTables has to have run
    // on them before this point.
    if (sps->seq_scaling_matrix_present_flag) return;
    FillFlatQuantTables(tables, sps->chroma_format_idc != 0, with8x8);
    return;
  }
  TakeSettingsLists(pps, pps->pic_scaling_list_present_flag, settings->scalingLists, with8x8);
  ScalingLists lists;
  EffectivePictureLists(*sps, *pps, &lists);
  BuildQuantTablesFromLists(tables, lists, with8x8);
}

void FillQuantRoundingTables(QuantTables* tables, const WorkingSettings* settings) {
  FillQuantRoundingTables(tables, static_cast<uint32_t>(settings->decision.QuantOptimization));
}

namespace {

// The largest 4x4 block SAD that keeps every level from position `first` (0 or 1, raster) zero:
// (w(u) w(v) SAD x M + f) >> qbits stays 0, the multipliers of both blocks of a register row taken.
int64_t ZeroSad4x4(const uint16_t* quant, const uint32_t* rounding, uint32_t qbits, int first) {
  // The largest absolute factor in each row of the 4x4 transform. It bounds a coefficient at (u,
  // v) by w(u) * w(v) * SAD.
  constexpr int64_t kWeight[4] = {1, 2, 1, 2};
  const int64_t limit = int64_t{1} << qbits;
  int64_t sad = INT32_MAX;
  for (int i = first; i < 16; ++i) {
    const int v = i / 4, u = i % 4;
    const int64_t m = std::max(quant[8 * v + u], quant[8 * v + 4 + u]);
    const int64_t f = rounding[4 * v + u];
    // With such an offset even a zero coefficient gives a non-zero level, so no SAD qualifies; -1
    // says so to the caller.
    if (f >= limit) return -1;
    // With shift 15, M 5243 and f 5456 at position (1, 1), 27311 / (4 * 5243) gives 1. A SAD of 2
    // would allow |c| = 8, and 8 * 5243 + 5456 = 47400 exceeds 32767.
    if (m > 0) sad = std::min(sad, (limit - 1 - f) / (kWeight[u] * kWeight[v] * m));
  }
  return sad;
}

// The same for an 8x8 block, by the gains and additions of SetLumaZeroBounds in eighths.
int64_t ZeroSad8x8(const uint16_t* quant, const uint32_t* rounding, uint32_t qbits) {
  constexpr int64_t kGain[8] = {8, 12, 8, 12, 8, 12, 8, 12};
  constexpr int64_t kAdded[8] = {0, 11, 4, 11, 0, 11, 4, 11};
  const int64_t limit = int64_t{1} << qbits;
  int64_t sad = INT32_MAX;
  for (int i = 0; i < 64; ++i) {
    const int v = i / 8, u = i % 8;
    const int64_t m = quant[i];
    const int64_t f = rounding[i];
    if (f >= limit) return -1;
    // A zero multiplier yields level 0 for any coefficient, so it sets no bound; the offset test
    // above still has to pass first.
    if (m == 0) continue;
    // |c| x M + f < 2^qbits for |c| up to `largest`; in 1/64: gain x SAD + added <= 64 x largest.
    const int64_t largest = (limit - 1 - f) / m;
    // The expression is evaluated with u and v exchanged as well, and the larger value taken. At
    // (1, 1) it is 8 * (132 + 88) = 1760, so a largest of 100 leaves 4640 and a SAD of 4640 / 144
    // = 32.
    const int64_t added =
        8 * std::max(kGain[v] * kAdded[u] + 8 * kAdded[v], kGain[u] * kAdded[v] + 8 * kAdded[u]);
    const int64_t room = 64 * largest - added;
    if (room < 0) return -1;
    sad = std::min(sad, room / (kGain[u] * kGain[v]));
  }
  return sad;
}

// The largest |c| of a DC transform's output (at most the component's SAD) whose level
// (|c| x M + 2 f) >> qbits is zero, M and f those of position (0, 0).
int32_t ZeroDcSad(const uint16_t* quant, const uint32_t* rounding, uint32_t qbits) {
  const int64_t limit = int64_t{1} << qbits;
  const int64_t m = quant[0];
  // The offset is doubled because callers pass a shift one larger than for AC levels. With M
  // 13107, f 5456 and shift 16 the result is (65535 - 10912) / 13107 = 4.
  const int64_t f = 2 * static_cast<int64_t>(rounding[0]);
  const int64_t dc = f >= limit ? -1 : m > 0 ? std::min<int64_t>((limit - 1 - f) / m, INT32_MAX) : INT32_MAX;
  return static_cast<int32_t>(dc);
}

// The per-position limits of zeroLevel for one table set from the 4x4 multipliers (rows of 8, both
// copies of a row's columns read) and rounding offsets; false when some position can never be zero.
bool FillZeroLevels4x4(uint16_t* out, const uint16_t* quant, const uint32_t* rounding, uint32_t qbits,
                       bool skipDc) {
  for (int v = 0; v < 4; ++v)
    for (int lane = 0; lane < 16; ++lane) {
      const int u = lane % 4;
      // The offset check applies even to a DC position that skipDc then overrides. On false, out
      // may be partly written, so its contents count only when the function returned true.
      const int32_t largest = LargestZeroCoefficient(quant[8 * v + lane % 8], rounding[4 * v + u], qbits);
      if (largest < 0) return false;
      out[16 * v + lane] = static_cast<uint16_t>(skipDc && u == 0 && v == 0 ? 65535 : largest);
    }
  return true;
}

// The same for the 8x8 multipliers and offsets (raster), each row's 8 positions for both blocks of a pair.
bool FillZeroLevels8x8(uint16_t* out, const uint16_t* quant, const uint32_t* rounding, uint32_t qbits) {
  for (int i = 0; i < 128; ++i) {
    // Each row of 16 entries repeats the same 8 columns: i = 27 is row 1, column 3, and reads
    // entry 11.
    const int at = 8 * (i / 16) + i % 8;
    const int32_t largest = LargestZeroCoefficient(quant[at], rounding[at], qbits);
    if (largest < 0) return false;
    out[i] = static_cast<uint16_t>(largest);
  }
  return true;
}

}  // namespace

// Returns -1 if even a zero coefficient would round up, otherwise a limit capped at 65535 to fit
// the 16-bit tables. With m 13107, f 5456 and shift 15 it is 2: 2 * 13107 + 5456 = 31670 stays
// below 32768, while 3 gives 44777.
int32_t LargestZeroCoefficient(uint32_t m, uint32_t f, uint32_t qbits) {
  const int64_t limit = int64_t{1} << qbits;
  if (f >= limit) return -1;
  if (m == 0) return 65535;
  return static_cast<int32_t>(std::min<int64_t>((limit - 1 - f) / m, 65535));
}

void SetChromaZeroBounds(QuantParams* p) {
  for (int set = 0; set < 2; ++set) {
    // The "nothing is known" values go in first, so a set with null pointers or a failed bound
    // never keeps results of an earlier call.
    p->zeroAcSad[set] = p->zeroDcSad[set] = p->zeroDc422Sad[set] = -1;
    p->zeroLevelKnown[set] = false;
    if (p->quant[set] == nullptr || p->rounding[set] == nullptr) continue;
    p->zeroLevelKnown[set] =
        FillZeroLevels4x4(p->zeroLevel[set], p->quant[set], p->rounding[set], p->qpPer + 15, true);
    // AC levels: (|c| x M + f) >> (qpPer + 15); DC levels (2x2): (|c| x M + 2 f) >> (qpPer + 16).
    p->zeroAcSad[set] = static_cast<int32_t>(ZeroSad4x4(p->quant[set], p->rounding[set], p->qpPer + 15, 1));
    p->zeroDcSad[set] = ZeroDcSad(p->quant[set], p->rounding[set], p->qpPer + 16);
    // 4:2:2 DC levels (2x4): the same with the DC quantiser, QP'c + 3.
    if (p->dcQuant[set] != nullptr && p->dcRounding[set] != nullptr)
      p->zeroDc422Sad[set] = ZeroDcSad(p->dcQuant[set], p->dcRounding[set], p->dcQpPer + 16);
    // The DC positions' limits of 65535 leave the DC coefficients out of the AC line sums.
    if (p->zeroLevelKnown[set]) LineZeroSums(p->zeroLineSum[set], p->zeroLevel[set]);
  }
}

// Turns coefficient limits into a limit on a line's absolute sum. Odd columns are halved, as a
// factor of 2 can double the sum there: limits 2, 5, 2, 5 give 2. Only the first four lanes of a
// row are read.
void LineZeroSums(int32_t* out, const uint16_t* limits) {
  for (int v = 0; v < 4; ++v) {
    int32_t sum = INT32_MAX;
    for (int u = 0; u < 4; ++u) sum = std::min<int32_t>(sum, limits[16 * v + u] / (u % 2 ? 2 : 1));
    // Scatters each row's sum over four of the 16 entries: row 0 fills 0, 1, 4, 5 and row 1 fills
    // 2, 3, 6, 7; rows 2 and 3 do the same from 8.
    for (int k = 0; k < 4; ++k) out[8 * (v / 2) + 2 * (v % 2) + (k % 2) + 4 * (k / 2)] = sum;
  }
}

// Prepares offsets for adding to a 32-bit product held as two 16-bit halves. The low halves carry
// exactly when the product's low half is greater than roundingNotLow.
void SetSplitRounding(QuantParams* p, int blockSize) {
  const uint32_t qbits = p->qpPer + (blockSize == 8 ? 16 : 15);
  const int count = blockSize == 8 ? 64 : 48;
  for (int set = 0; set < 2; ++set) {
    p->roundingSplitKnown[set] = false;
    const uint32_t* rounding = p->rounding[set];
    // From 17 up, at least one bit of shift is left after the low half is dropped; 31 is the most
    // that 1u << qbits below can hold.
    if (rounding == nullptr || qbits < 17 || qbits > 31) continue;
    // The offsets in the layout of the halves: 4x4 rows of 8 entries, columns 0..3 twice, as the
    // multipliers, then one block's 16 in raster order.
    uint32_t f[64];
    if (blockSize == 8) {
      std::copy_n(rounding, 64, f);
    } else {
      for (int i = 0; i < 32; ++i) f[i] = rounding[4 * (i / 8) + i % 4];
      std::copy_n(rounding, 16, f + 32);
    }
    uint32_t largest = 0;
    // For 4x4 only 48 entries of f are set, so the loop must stop at count.
    for (int i = 0; i < count; ++i) {
      largest = std::max(largest, f[i]);
      p->roundingNotLow[set][i] = static_cast<uint16_t>(~f[i] & 0xffff);
      // Stored one too high, which leaves 1 to take off when the low halves do not carry. An
      // offset of 87296 is 65536 + 21760, giving 43775 for the low part and 2 here.
      p->roundingHighUp[set][i] = static_cast<uint16_t>((f[i] >> 16) + 1);
    }
    // Set last, and only when no offset reaches a full step, so the halves may be used only while
    // this is true.
    p->roundingSplitKnown[set] = largest < (1u << qbits);
  }
}

void SetLumaZeroBounds(QuantParams* p, int blockSize) {
  for (int set = 0; set < 2; ++set) {
    p->zeroBlockSad[set] = p->zeroAcSad[set] = -1;
    p->zeroLevelKnown[set] = false;
    if (p->quant[set] == nullptr || p->rounding[set] == nullptr) continue;
    // For 4x4 two tables of 64 limits are written, the second with the DC positions open; both
    // must succeed before the set counts as known.
    p->zeroLevelKnown[set] =
        blockSize == 8
            ? FillZeroLevels8x8(p->zeroLevel[set], p->quant[set], p->rounding[set], p->qpPer + 16)
            : FillZeroLevels4x4(p->zeroLevel[set], p->quant[set], p->rounding[set], p->qpPer + 15, false) &&
                  FillZeroLevels4x4(p->zeroLevel[set] + 64, p->quant[set], p->rounding[set], p->qpPer + 15,
                                    true);
    p->zeroBlockSad[set] =
        static_cast<int32_t>(blockSize == 8 ? ZeroSad8x8(p->quant[set], p->rounding[set], p->qpPer + 16)
                                            : ZeroSad4x4(p->quant[set], p->rounding[set], p->qpPer + 15, 0));
    // Intra 16x16 AC levels take the 4x4 quantiser from position 1.
    if (blockSize == 4)
      p->zeroAcSad[set] = static_cast<int32_t>(ZeroSad4x4(p->quant[set], p->rounding[set], p->qpPer + 15, 1));
    // The line sums are derived from zeroLevel and are not reset on failure, so they mean
    // something only while zeroLevelKnown is true.
    if (!p->zeroLevelKnown[set]) continue;
    if (blockSize != 4) continue;
    LineZeroSums(p->zeroLineSum[set], p->zeroLevel[set]);
    // There is a single AC line-sum table, not one per set, and it is taken from set 0, the one
    // built from the intra lists.
    if (set == 0) LineZeroSums(p->zeroAcLineSum, p->zeroLevel[set] + 64);
  }
}

}  // namespace tvh::transform
