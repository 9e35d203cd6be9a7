// Worked values of the quantisation tables, the reference residual kernels and the denoiser.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "core/transform/denoise.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "core/transform/residual_ref.h"
#include "transform_fixture.h"

namespace tvh::transform {
namespace {

using testing::TestQuantTables;

// A feature mask with no vector bits makes BuildDenoiseThresholds pick the plain C++ kernels, so
// the tests that pass it give the same results on every CPU.
constexpr CpuFeatures kNoVector = {0, 1};

// Each remainder QP % 6 owns 32 multipliers: four rows of four, each row stored twice to fill
// eight lanes. That is why row0 and row1 repeat with period four, and why the byte counts in the
// next test are 6 * 32 * 2.
TEST(QuantTables, FlatMultipliersAndScales) {
  TestQuantTables t;
  const uint16_t* q = t.tables().LumaQuant4x4[0];
  const uint16_t* d = t.tables().LumaDequant4x4[0];
  const uint16_t row0[8] = {13107, 8066, 13107, 8066, 13107, 8066, 13107, 8066};
  const uint16_t row1[8] = {8066, 5243, 8066, 5243, 8066, 5243, 8066, 5243};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(q[c], row0[c]);
    EXPECT_EQ(q[8 + c], row1[c]);
    EXPECT_EQ(q[16 + c], row0[c]);
    EXPECT_EQ(q[24 + c], row1[c]);
    // A dequantisation entry is the standard's factor times the weight, and a flat weight is 16:
    // 10 * 16 = 160, 13 * 16 = 208, 16 * 16 = 256.
    EXPECT_EQ(d[c], c % 2 ? 208 : 160);
    EXPECT_EQ(d[8 + c], c % 2 ? 256 : 208);
  }
  // Half of the ordinary multiplier, rounded down: 13107 >> 1 = 6553. Index 32 * 5 + 9 is
  // remainder 5, row 1, lane 1, where 2893 >> 1 = 1446.
  EXPECT_EQ(t.tables().ChromaQuantHalf[0], 6553);
  EXPECT_EQ(t.tables().ChromaQuantHalf[32 * 5 + 9], 1446);
}

TEST(QuantTables, ListWeightsScaleMultipliers) {
  ScalingLists flat16, doubled;
  for (auto& l : flat16.list4x4) std::fill(std::begin(l), std::end(l), 16);
  for (auto& l : flat16.list8x8) std::fill(std::begin(l), std::end(l), 16);
  doubled = flat16;
  // List entries are in raster order here, so index 5 is row 1, column 1. In the eight-lane tables
  // it shows up at 8 + 1 = 9 and again in the repeated half at 13.
  doubled.list4x4[0][5] = 32;
  TestQuantTables flat, sixteen(&flat16), withDouble(&doubled);
  EXPECT_EQ(0, std::memcmp(flat.tables().LumaQuant4x4[0], sixteen.tables().LumaQuant4x4[0], 6 * 32 * 2));
  EXPECT_EQ(0, std::memcmp(flat.tables().LumaDequant8x8[1], sixteen.tables().LumaDequant8x8[1], 6 * 64 * 2));
  EXPECT_EQ(
      0, std::memcmp(flat.tables().ChromaQuant4x4[1][1], sixteen.tables().ChromaQuant4x4[1][1], 6 * 32 * 2));
  // (1, 1) of m = 0: MF 5243 halves to 2621, the scale 16 x 16 doubles.
  EXPECT_EQ(withDouble.tables().LumaQuant4x4[0][9], 2621);
  EXPECT_EQ(withDouble.tables().LumaQuant4x4[0][13], 2621);
  EXPECT_EQ(withDouble.tables().LumaDequant4x4[0][9], 512);
  EXPECT_EQ(withDouble.tables().LumaQuant4x4[1][9], 5243);  // the inter list is untouched
}

// Offsets are stored as 16 entries per QP, so 16 * 51 + i is QP 51. The 4x4 shift is 15 + QP / 6,
// and the offset is a fraction of 2 to that shift: 341 << 5 = 10912 is about a third of 2^15 and
// 341 << 4 = 5456 about a sixth. At QP 51 the shift is 23, giving 341 << 13 = 2793472.
TEST(QuantTables, RoundingOffsets) {
  TestQuantTables plain;
  const QuantTables& t = plain.tables();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t.IntraRound4x4[0][i], 10912u);
    EXPECT_EQ(t.IntraRound4x4[1][i], 5456u);
    EXPECT_EQ(t.InterRound4x4[0][i], 5456u);
    EXPECT_EQ(t.InterRound4x4[1][i], 5456u);
    EXPECT_EQ(t.IntraRoundChroma[0][1][i], 10912u);
    EXPECT_EQ(t.InterRoundChroma[1][0][i], 5456u);
    EXPECT_EQ(t.IntraRound4x4[0][16 * 51 + i], 2793472u);
    EXPECT_EQ(t.InterRound4x4[0][16 * 51 + i], 1396736u);
  }
  // The 8x8 shift is one larger than the 4x4 one, so the same fractions double: 341 << 6 = 21824
  // and 341 << 5 = 10912.
  EXPECT_EQ(t.IntraRound8x8[0][63], 21824u);
  EXPECT_EQ(t.InterRound8x8[1][0], 10912u);

  // With the second argument at 2 the fractions depend on the rounding class. At QP 26 the shift
  // is 19: intra gets about a third (341 << 9) or a quarter (131072), inter a quarter or an eighth
  // (65536).
  TestQuantTables optimised(nullptr, 2);
  const QuantTables& o = optimised.tables();
  EXPECT_EQ(o.IntraRound4x4[0][16 * 26], 341u << 9);
  EXPECT_EQ(o.IntraRound4x4[1][16 * 26], 131072u);
  EXPECT_EQ(o.InterRound4x4[0][16 * 26], 131072u);
  EXPECT_EQ(o.InterRound4x4[1][16 * 26], 65536u);
}

TEST(QuantTables, FailedAllocationKeepsEarlierBlocks) {
  // The allocator callback must convert to a plain function pointer, so its lambda cannot capture.
  // Static counters are reachable without a capture, and they need the reset below because they
  // keep their values if the test runs again in one process.
  static int calls, freed;
  calls = freed = 0;
  QuantTables t = {};
  auto failFifth = [](size_t bytes) -> void* { return ++calls == 5 ? nullptr : std::calloc(1, bytes); };
  // Four allocations succeed before the fifth returns null. The luma pointers from the earlier
  // blocks stay set and the first chroma pointer stays null, so the caller can still release what
  // was obtained.
  EXPECT_EQ(AllocQuantTables(&t, failFifth), 2);
  EXPECT_NE(t.LumaDequant8x8[0], nullptr);
  EXPECT_EQ(t.ChromaQuant4x4[0][0], nullptr);
  FreeQuantTables(&t, [](void* p) {
    ++freed;
    std::free(p);
  });
  // The release callback runs once for each of the four blocks that exist, not for the failed one,
  // and the pointers are cleared so that they cannot be used afterwards.
  EXPECT_EQ(freed, 4);
  EXPECT_EQ(t.LumaQuant4x4[0], nullptr);
}

// A custom intra luma list with chroma lists absent: a decoder takes the chroma lists from the luma
// one (fall-back rule A), and so must the tables.
TEST(QuantTables, AbsentListsFallBackLikeADecoder) {
  SpsRecord sps;
  PpsRecord pps;
  sps.seq_scaling_matrix_present_flag = 1;
  pps.transform_8x8_mode_flag = 1;
  WorkingSettings settings;
  // The custom list is given in the settings only; the SPS record merely says that a matrix is
  // present.
  settings.scalingLists.CustomScalingListFlags[0] = 1;
  for (int k = 0; k < 16; ++k) settings.scalingLists.CustomScalingList4x4[0][k] = static_cast<uint8_t>(8 + k);
  QuantTables t = {};
  ASSERT_EQ(AllocQuantTables(&t, nullptr), 0);
  // The defaults go in first, then the sequence-wide fill, then the picture fill, which resolves
  // the lists for one PPS. A later PPS needs only the last step again.
  SetDefaultScalingLists(&t, &sps, &pps);
  FillQuantTables(&t, &sps, &pps, &settings);
  FillPictureQuantTables(&t, &sps, &pps, &settings);
  // The flag was set in the settings alone, so finding it in the SPS record shows that a fill
  // wrote the custom list back there. What is signalled then agrees with what the tables use.
  EXPECT_EQ(sps.seq_scaling_list_present_flag[0], 1u);
  EXPECT_EQ(0, std::memcmp(t.ChromaQuant4x4[0][0], t.LumaQuant4x4[0], 6 * 32 * 2));
  EXPECT_EQ(0, std::memcmp(t.ChromaDequant4x4[0][1], t.LumaDequant4x4[0], 6 * 32 * 2));
  EXPECT_EQ(t.LumaDequant4x4[0][1], 9 * 13);  // (0, 1): weight 9, class c
  // The inter set keeps Default_4x4_Inter: (0, 0) weight 10.
  EXPECT_EQ(t.LumaDequant4x4[1][0], 10 * 10);
  EXPECT_EQ(t.ChromaDequant4x4[1][1][0], 10 * 10);

  // A PPS over the sequence lists (rule B): its own luma list, chroma following it.
  pps.pic_scaling_matrix_present_flag = 1;
  // List 3 is inter luma. The inter chroma lists 4 and 5 stay absent, so they take its weight 20:
  // row 1, column 1 becomes 16 * 20 = 320. The intra lists are absent too and go back to the
  // sequence's list 0.
  pps.pic_scaling_list_present_flag[3] = 1;
  for (int k = 0; k < 16; ++k) pps.ScalingList4x4[3][k] = 20;
  FillPictureQuantTables(&t, &sps, &pps, &settings);
  EXPECT_EQ(t.ChromaDequant4x4[1][0][9], 16 * 20);
  EXPECT_EQ(t.LumaDequant4x4[0][1], 9 * 13);  // list 0 absent in the PPS: the SPS's list 0
  EXPECT_EQ(t.ChromaDequant4x4[0][1][1], 9 * 13);
  FreeQuantTables(&t, nullptr);
}

TEST(QuantTables, LastFillingPpsDecides) {
  SpsRecord sps;
  PpsRecord first, second;
  first.next = &second;
  first.pic_scaling_matrix_present_flag = 1;
  first.pic_scaling_list_present_flag[0] = 1;
  // Default_4x4_Intra starts with weight 6, so the DC factor is 10 * 6 = 60 for this PPS, against
  // 10 * 16 = 160 for the second one, which carries no matrix.
  first.UseDefaultScalingMatrixFlag[0] = 1;
  WorkingSettings settings;
  QuantTables t = {};
  ASSERT_EQ(AllocQuantTables(&t, nullptr), 0);
  SetDefaultScalingLists(&t, &sps, &first);
  FillQuantTables(&t, &sps, &first, &settings);
  FillPictureQuantTables(&t, &sps, &first, &settings);
  EXPECT_EQ(t.LumaDequant4x4[0][0], 10 * 6);
  // Both PPS records share one set of tables, so this fill overwrites the first one's values. It
  // must be repeated whenever the active PPS changes.
  FillPictureQuantTables(&t, &sps, &second, &settings);
  EXPECT_EQ(t.LumaDequant4x4[0][0], 10 * 16);
  FreeQuantTables(&t, nullptr);
}

TEST(TransformBlocks, FlatResidualsRoundTrip) {
  alignas(64) int16_t c4[16], c8[64];
  // The third block is 32 bits wide because its DC reaches 1000 * 64 = 64000, beyond int16_t. The
  // gain of a flat block is 16 for 4x4 (-7 * 16 = -112) and 64 for 8x8 (9 * 64 = 576).
  alignas(64) int32_t w8[64];
  std::fill(std::begin(c4), std::end(c4), int16_t{-7});
  std::fill(std::begin(c8), std::end(c8), int16_t{9});
  std::fill(std::begin(w8), std::end(w8), 1000);
  ref::ForwardCore4x4(c4, 1);
  ref::ForwardCore8x8(c8, 1);
  ref::ForwardCore8x8(w8, 1);
  EXPECT_EQ(c4[0], -112);
  EXPECT_EQ(c8[0], 576);
  EXPECT_EQ(w8[0], 64000);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(c4[i], 0);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c8[i] | w8[i], 0);
  // Scaled as the dequantisation leaves them (x4), the inverse and (x + 32) >> 6 give r back.
  c4[0] = -112 * 4;
  ref::InverseCore4x4(c4, 1);
  // The lone DC spreads unchanged to all 16 entries, and (-448 + 32) >> 6 = -416 >> 6, where the
  // arithmetic shift floors -6.5 to -7.
  for (int16_t v : c4) EXPECT_EQ(ref::ResidualOf(v), -7);
}

TEST(TransformBlocks, QuantiserMasksAndPositions) {
  TestQuantTables t;
  const QuantParams p = t.Params(0, 48, 48, 0);
  alignas(64) int16_t coef[256] = {};
  alignas(64) int16_t levels[256];
  // The filler 77 tells a level that was written from one that was left alone.
  std::fill(std::begin(levels), std::end(levels), int16_t{77});
  coef[0] = 600;  // block 0's DC alone
  // Block 0 owns the top bit of the mask. The level is (600 * 13107 + 2793472) >> 23 = 1, with the
  // shift 15 + 48 / 6 = 23.
  EXPECT_EQ(ref::QuantizeBlocks4x4(coef, levels, &p, 0, 0, 16), 0x8000u);
  EXPECT_EQ(levels[0], 1);
  EXPECT_EQ(coef[0], 2560);  // ((160 << 8) + 8) >> 4 at QP 48
  // From scan position 1 the DC entries and levels[16b] stay as they were.
  coef[0] = 6000;
  levels[0] = 77;
  // 6000 would quantise to 9 at this QP, so a zero mask shows that the DC is skipped altogether
  // and not just found to be zero.
  EXPECT_EQ(ref::QuantizeBlocks4x4(coef, levels, &p, 0, 1, 16), 0u);
  EXPECT_EQ(coef[0], 6000);
  EXPECT_EQ(levels[0], 77);

  // CAVLC interleave: 8x8 scan position 5 goes to group 1, position 1.
  const QuantParams p8 = t.Params(1, 0, 0, 0, 0, 0, 0);
  alignas(64) int16_t c8[64] = {};
  alignas(64) int16_t l8[64];
  c8[h264::kZigzag8x8[5]] = 2000;
  EXPECT_EQ(ref::QuantizeBlocks8x8(c8, l8, &p8, 0, 1), 1u);
  // Scan position n goes to group n & 3, place n >> 2, each group holding 16 levels, so 5 lands at
  // 16 + 1 = 17. The level buffer starts uninitialised, so the 63 zeros must have been written by
  // the call.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(l8[i] != 0, i == 16 * 1 + 1) << i;
}

TEST(TransformBlocks, DcTransforms) {
  alignas(64) int16_t coef[256] = {};
  for (int b = 0; b < 16; ++b) coef[16 * b] = 50;  // halved to 25 each
  ref::ForwardLumaDcHadamard(coef);
  EXPECT_EQ(coef[0], 16 * 25);
  for (int b = 1; b < 16; ++b) EXPECT_EQ(coef[16 * b], 0);

  // All chroma DC levels zero: every DC entry becomes 0 even from nonzero inputs.
  TestQuantTables t;
  const QuantParams p = t.Params(2, 51, 51, 0);
  alignas(64) int16_t chroma[128] = {};
  int16_t* dc[8];
  for (int b = 0; b < 8; ++b) dc[b] = chroma + 16 * b, chroma[16 * b] = static_cast<int16_t>(b & 1 ? 3 : -3);
  alignas(16) int16_t levels[8];
  EXPECT_EQ(ref::QuantChromaDc2x2(dc, levels, &p), 0);
  // The 2x2 form handles four DC entries and this one all eight, so the check on eight zeros below
  // depends on this call.
  EXPECT_EQ(ref::QuantChromaDc2x4(dc, levels, &p), 0);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(chroma[16 * b], 0);
}

// Storage for one macroblock, aligned for the vector members. The record from Job points into this
// object, so the buffers must outlive it, and a copied object needs a Job of its own.
struct LumaBuffers {
  alignas(64) uint8_t source[256];
  alignas(64) uint8_t prediction[256];
  alignas(64) uint8_t reconstruction[256];
  alignas(64) int16_t levels[768];
  alignas(64) int16_t dcLevels[16];
  LumaResidualRecord Job() {
    LumaResidualRecord j;
    j.source = source;
    j.prediction = prediction;
    j.reconstruction = reconstruction;
    j.levels = levels;
    j.dcLevels = dcLevels;
    return j;
  }
};

TEST(ResidualReference, FlatResidualOfOneGivesIntra16x16DcLevel25) {
  TestQuantTables t;
  const QuantParams p = t.Params(0, 0, 0, 0);
  LumaBuffers b;
  std::fill(std::begin(b.source), std::end(b.source), 101);
  std::fill(std::begin(b.prediction), std::end(b.prediction), 100);
  ResidualKernels k;
  InstallResidualReference(&k);
  LumaResidualRecord job = b.Job();
  // Each 4x4 block has DC 16, halved to 8, and the 16 blocks sum to 128. The DC stage shifts one
  // bit further with a doubled offset: (128 * 13107 + 2 * 10912) >> 16 = 25. The returned mask
  // covers AC levels only, hence 0.
  EXPECT_EQ(k.CodeIntra16x16Residual(&job, &p), 0u);
  // The DC flag is -1 when set, not 1, so callers should test it against zero.
  EXPECT_EQ(job.dcNonzero, -1);
  EXPECT_EQ(b.dcLevels[0], 25);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(b.dcLevels[i], 0);
  EXPECT_EQ(job.nonzeroMap, 0u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b.reconstruction[i], 101);
}

TEST(ResidualReference, PerfectPredictionCodesNothing) {
  TestQuantTables t;
  ResidualKernels k;
  InstallResidualReference(&k);
  for (int qp : {0, 30, 51}) {
    const QuantParams luma = t.Params(0, qp, qp, 0), luma8 = t.Params(1, qp, qp, 0);
    LumaBuffers b;
    for (int i = 0; i < 256; ++i) b.source[i] = b.prediction[i] = static_cast<uint8_t>(i * 7);
    // Stale levels must be replaced by zeros even though nothing is coded. The fill with 99 would
    // show through if the kernels skipped the write.
    std::fill(std::begin(b.levels), std::end(b.levels), 99);
    LumaResidualRecord job = b.Job();
    EXPECT_EQ(k.CodeIntra16x16Residual(&job, &luma), 0u);
    EXPECT_EQ(job.dcNonzero, 0);
    EXPECT_EQ(k.CodeInter4x4Residual(&job, &luma), 0u);
    EXPECT_EQ(job.nonzeroMap, 0u);
    EXPECT_EQ(k.CodeInter8x8Residual(&job, &luma8), 0u);
    EXPECT_EQ(0, std::memcmp(b.reconstruction, b.prediction, 256));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(b.levels[i], 0);
  }
}

TEST(ResidualReference, Inter8x8MapsCodedBlocksForCabacOnly) {
  TestQuantTables t;
  ResidualKernels k;
  InstallResidualReference(&k);
  LumaBuffers b;
  std::fill(std::begin(b.prediction), std::end(b.prediction), 100);
  std::memcpy(b.source, b.prediction, 256);
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) b.source[16 * y + x] = 140;
  for (uint32_t cabac : {1u, 0u}) {
    const QuantParams p = t.Params(1, 20, 20, 0, 1, 0, cabac);
    LumaResidualRecord job = b.Job();
    // Only the bottom-right 8x8 block has a residual. In the return value 8x8 block b is bit b
    // from the bottom, so block 3 gives 8.
    EXPECT_EQ(k.CodeInter8x8Residual(&job, &p), 8u);
    // The map counts 4x4 blocks in raster order from the top bit. With CABAC an 8x8 block is
    // marked at its top-left 4x4 block, here number 10: 0x8000 >> 10 = 0x20.
    EXPECT_EQ(job.nonzeroMap, cabac ? 0x20u : 0u);
  }
}

TEST(ResidualReference, ChromaDcAloneReportsOne) {
  TestQuantTables t;
  ResidualKernels k;
  InstallResidualReference(&k);
  alignas(64) uint8_t src[128], pred[128], recon[128];
  alignas(64) int16_t levels[256], dcLevels[8];
  std::fill(std::begin(pred), std::end(pred), 90);
  std::fill(std::begin(src), std::end(src), 110);
  ChromaResidualRecord job;
  // The last argument of the chroma members picks the component, so only the pointers at index 1
  // are filled in.
  job.source[1] = src;
  job.prediction[1] = pred;
  job.reconstruction[1] = recon;
  job.levels[1] = levels;
  job.dcLevels[1] = dcLevels;
  const QuantParams p = t.Params(3, 24, 24, 0);
  EXPECT_EQ(k.CodeChroma420Residual(&job, &p, 1), 1u);
  EXPECT_EQ(job.dcNonzero[1], -1);
  EXPECT_EQ(job.acNonzero[1], 0u);
  // 4:2:2 writes all 128 samples where 4:2:0 writes the first 64, so the reconstruction check that
  // follows has to come after this call.
  EXPECT_EQ(k.CodeChroma422Residual(&job, &p, 1), 1u);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(recon[i], 110);
  // A single outlying sample gives its block AC levels beside the DC, which raises the result from
  // 1 to 3.
  src[5] = 200;
  EXPECT_EQ(k.CodeChroma420Residual(&job, &p, 1), 3u);
}

TEST(ResidualReference, FieldScanOnlyReordersLevels) {
  TestQuantTables t;
  ResidualKernels k;
  InstallResidualReference(&k);
  LumaBuffers frame, field;
  for (int i = 0; i < 256; ++i) {
    frame.source[i] = field.source[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    frame.prediction[i] = field.prediction[i] = 128;
  }
  const QuantParams pFrame = t.Params(0, 10, 10, 0, 1, 0), pField = t.Params(0, 10, 10, 0, 1, 1);
  LumaResidualRecord a = frame.Job(), b = field.Job();
  // The scan is applied after quantisation, so the coded blocks and the reconstruction must agree
  // between the two.
  EXPECT_EQ(k.CodeInter4x4Residual(&a, &pFrame), k.CodeInter4x4Residual(&b, &pField));
  EXPECT_EQ(0, std::memcmp(frame.reconstruction, field.reconstruction, 256));
  for (int blk = 0; blk < 16; ++blk)
    for (int i = 0; i < 16; ++i) {
      const int16_t* lf = frame.levels + 16 * blk;
      const int16_t* ld = field.levels + 16 * blk;
      // Finds where the zigzag scan visits the raster position of field entry i. The search ends
      // because both scans visit each of the 16 positions once. For example, field entry 1 is row
      // 1, column 0, which zigzag reaches at index 2, so ld[1] equals lf[2].
      int at = 0;
      while (h264::kZigzag4x4[at] != h264::kField4x4[i]) ++at;
      ASSERT_EQ(ld[i], lf[at]);
    }
}

// Dequantised values beyond 16 bits clamp in the 8-bit path instead of wrapping.
TEST(ResidualReference, EightBitDequantisationSaturates) {
  TestQuantTables t;
  const QuantParams p = t.Params(0, 50, 50, 0);
  alignas(64) int16_t coef[16] = {};
  alignas(64) int16_t levels[16];
  coef[5] = 30000;
  coef[6] = -30000;
  ref::QuantizeBlocks4x4(coef, levels, &p, 0, 0, 1);
  // Raster 5 is zigzag position 4, and (30000 * 4194 + 2793472) >> 23 = 15. Scaling back gives 15
  // * 320 * 256 / 16 = 76800, far above the 16-bit limit, hence 32767 below.
  EXPECT_EQ(levels[4], 15);
  EXPECT_EQ(coef[5], 32767);
  EXPECT_EQ(coef[6], -32768);
  alignas(64) int16_t big[16] = {32767, 0, 32767, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ref::InverseCore4x4(big, 1);
  EXPECT_EQ(big[0], 32767);  // d0 + d2 held at the top, not wrapped below zero
}

// The counterpart of LumaBuffers for depths above 8: samples take 16 bits and Job fills the
// pointers with the 16 suffix, which the High members read.
struct HighBuffers {
  alignas(64) uint16_t source[256];
  alignas(64) uint16_t prediction[256];
  alignas(64) uint16_t reconstruction[256];
  alignas(64) int16_t levels[768];
  alignas(64) int16_t dcLevels[16];
  LumaResidualRecord Job() {
    LumaResidualRecord j;
    j.source16 = source;
    j.prediction16 = prediction;
    j.reconstruction16 = reconstruction;
    j.levels = levels;
    j.dcLevels = dcLevels;
    return j;
  }
};

// A flat 10-bit residual of 1023 under the default intra 8x8 list: the DC product passes 2^31.
TEST(ResidualReference, TenBitQuantisationProductIsWide) {
  ScalingLists lists;
  DefaultScalingLists(&lists);
  TestQuantTables t(&lists);
  // The second argument carries the depth offset of 6 per extra bit: QP 0 at 10 bits is passed as
  // 12.
  const QuantParams p = t.Params(1, 12, 0, 0);
  HighBuffers b;
  std::fill(std::begin(b.source), std::end(b.source), 1023);
  std::fill(std::begin(b.prediction), std::end(b.prediction), 0);
  ResidualKernels k;
  InstallResidualReference(&k);
  LumaResidualRecord job = b.Job();
  // The DC is 1023 * 64 = 65472 and its multiplier 13107 * 16 / 6 = 34952. The product 2288377344
  // exceeds 2^31, so signed 32-bit arithmetic would turn the level negative.
  EXPECT_EQ(k.CodeIntra8x8ResidualHigh(&job, &p, 1023), 1u);
  EXPECT_GT(b.levels[0], 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(b.reconstruction[16 * y + x], 1023, 2);
}

TEST(ResidualReference, NineBitReconstructionStaysInRange) {
  TestQuantTables t;
  ResidualKernels k;
  InstallResidualReference(&k);
  HighBuffers b;
  for (int i = 0; i < 256; ++i) {
    b.source[i] = (i & 1) ? 511 : 0;
    // A prediction just under the 9-bit maximum lets quantisation error push the sum past 511.
    b.prediction[i] = 500;
  }
  // Steps of 7 go through all six QP remainders while the shift grows as well.
  for (int qp = 6; qp < 58; qp += 7) {
    const QuantParams p = t.Params(0, qp, qp - 6, 0);
    LumaResidualRecord job = b.Job();
    k.CodeInter4x4ResidualHigh(&job, &p, 511);
    // The samples are unsigned, so a sum below zero that was stored without clipping would also
    // show up as a value over 511.
    for (int i = 0; i < 256; ++i) ASSERT_LE(b.reconstruction[i], 511);
  }
}

TEST(Denoiser, FlatBlockGivesDc711AndComesBackUnchanged) {
  alignas(64) uint8_t block[64];
  alignas(64) int16_t coefficients[64];
  std::fill(std::begin(block), std::end(block), 100);
  DenoiseForwardDct8x8(block, coefficients, 8);
  EXPECT_EQ(coefficients[0], 711);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(coefficients[i], 0) << i;
  Denoiser d;
  // This has to run before DenoiseBlock8x8: it stores the thresholds for the strength and depth
  // and selects the kernels in the Denoiser.
  BuildDenoiseThresholds(&d, 30, 8, &kNoVector);
  DenoiseBlock8x8(d, block, 8, 30);
  for (uint8_t v : block) EXPECT_EQ(v, 100);
}

TEST(Denoiser, ThresholdTables) {
  DenoiseThresholdTable t;
  ComputeDenoiseThresholds(&t, 4, 8);
  // A row holds eight low limits followed by eight high ones. The DC has zero for both, which
  // exempts it from filtering.
  const uint16_t low[8] = {0, 0, 1, 1, 2, 2, 2, 2}, high[8] = {0, 2, 5, 7, 10, 10, 12, 12};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(t.rows[0][k], low[k]);
    EXPECT_EQ(t.rows[0][8 + k], high[k]);
  }
  ComputeDenoiseThresholds(&t, 4, 10);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(t.rows[7][k], 11);
    EXPECT_EQ(t.rows[7][8 + k], 57);
  }
}

// Below the low limit a coefficient becomes 0, from the high limit on it is kept, and in between
// its magnitude shrinks by a quarter of its distance to the high limit: (20 - 8) / 4 = 3 and (20 -
// 12) / 4 = 2. The sign is preserved.
TEST(Denoiser, ThresholdRule) {
  alignas(64) int16_t c[64] = {};
  uint16_t table[128] = {};
  for (int u = 0; u < 8; ++u)
    for (int k = 0; k < 8; ++k) table[16 * u + k] = 8, table[16 * u + 8 + k] = 20;
  // With both limits at zero every magnitude counts as at or above the high one, so the DC of -5
  // survives.
  table[0] = table[8] = 0;
  c[0] = -5;
  c[1] = 20;   // at high: kept
  c[2] = -8;   // at low: -(8 - 3)
  c[3] = 7;    // below low: removed
  c[4] = -21;  // above high
  c[5] = 12;   // 12 - 2
  DenoiseThresholdCoefs(c, table);
  EXPECT_EQ(c[0], -5);
  EXPECT_EQ(c[1], 20);
  EXPECT_EQ(c[2], -5);
  EXPECT_EQ(c[3], 0);
  EXPECT_EQ(c[4], -21);
  EXPECT_EQ(c[5], 10);
}

TEST(Denoiser, CacheEntries) {
  Denoiser d;
  EXPECT_EQ(BuildDenoiseThresholds(&d, 0, 8, &kNoVector), 0u);
  EXPECT_EQ(d.cache.entries[0].strength, 0u);
  EXPECT_EQ(BuildDenoiseThresholds(&d, 10, 8, &kNoVector), 0u);
  EXPECT_EQ(BuildDenoiseThresholds(&d, 20, 10, &kNoVector), 1u);
  // Entries 0 and 1 are both taken, so a new strength starts again at entry 0 and empties entry 1.
  // Strength 0 marks a free entry, which the next build then uses. An index from an earlier build
  // may therefore stand for another strength later.
  EXPECT_EQ(BuildDenoiseThresholds(&d, 30, 8, &kNoVector), 0u);
  EXPECT_EQ(d.cache.entries[1].strength, 0u);
  EXPECT_EQ(BuildDenoiseThresholds(&d, 40, 8, &kNoVector), 1u);
}

// 9-bit planes: thresholds of depth 9 and samples clipped at 511.
TEST(Denoiser, NineBitPlanesUseTheirOwnDepth) {
  Denoiser d;
  BuildDenoiseThresholds(&d, 100, 9, &kNoVector);
  alignas(64) uint16_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = (i % 3) ? 511 : 420;
  // The depth given here has to match the one the thresholds were built for.
  DenoiseBlock8x8High(d, block, 8, 100, 9);
  for (uint16_t v : block) EXPECT_LE(v, 511);
}

// The SSE2 members against the reference on random, flat and full-scale blocks.
TEST(Denoiser, Sse2MembersEqualTheReference) {
  if (!__builtin_cpu_supports("sse2")) GTEST_SKIP();
  // The first set is used as constructed, since its default members are the reference functions;
  // only the second gets an install call.
  DenoiseKernels ref, sse2;
  InstallDenoiseSse2(&sse2);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(0, 255), bit(0, 1);
  for (int iter = 0; iter < 2000; ++iter) {
    // Eight rows at stride 12 leave four bytes between rows. The whole buffer is compared after
    // the inverse, so a vector store that spills past the eighth column is caught.
    alignas(64) uint8_t block[8 * 12];
    for (int i = 0; i < 8 * 12; ++i) {
      const int pattern = iter % 4;
      block[i] = static_cast<uint8_t>(pattern == 0   ? sample(rng)
                                      : pattern == 1 ? 255 * bit(rng)
                                      : pattern == 2 ? 255
                                                     : iter & 255);
    }
    alignas(64) int16_t a[64], b[64];
    ref.forward(block, a, 12);
    sse2.forward(block, b, 12);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << iter;
    DenoiseThresholdTable table;
    ComputeDenoiseThresholds(&table, 1 + iter % 100, 8);
    ref.threshold(a, &table.rows[0][0]);
    sse2.threshold(b, &table.rows[0][0]);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << iter;
    // Every third round replaces the coefficients with random ones from -2000 to 2000, to try the
    // inverse on input the forward pass need not produce. The unsigned subtraction may wrap, and
    // the cast to int16_t restores the negative value. Both arrays get the same number.
    for (int i = 0; i < 64; ++i)
      a[i] = b[i] = static_cast<int16_t>(iter % 3 == 0 ? (rng() % 4001) - 2000 : a[i]);
    alignas(64) uint8_t outA[8 * 12], outB[8 * 12];
    std::memcpy(outA, block, sizeof(block));
    std::memcpy(outB, block, sizeof(block));
    ref.inverse(outA, a, 12);
    sse2.inverse(outB, b, 12);
    ASSERT_EQ(0, std::memcmp(outA, outB, sizeof(outA))) << iter;
  }
  alignas(64) int16_t extreme[64], copy[64];
  uint16_t table[128] = {};
  // -32768 has no positive counterpart in 16 bits, so this checks that the vector code forms
  // magnitudes at the limit as the reference does.
  for (int i = 0; i < 64; ++i) extreme[i] = copy[i] = static_cast<int16_t>(i & 1 ? -32768 : 32767);
  DenoiseThresholdCoefs(extreme, table);
  sse2.threshold(copy, table);
  EXPECT_EQ(0, std::memcmp(extreme, copy, sizeof(copy)));
}

TEST(Denoiser, KernelChoiceFollowsTheFeatureWord) {
  Denoiser plain, vector;
  const CpuFeatures sse2 = {CPU_SSE2, 1};
  // Strength 0 still selects the kernels although it has no thresholds to store. The pointers are
  // only compared, never called, so the CPU need not support SSE2.
  BuildDenoiseThresholds(&plain, 0, 8, &kNoVector);
  BuildDenoiseThresholds(&vector, 0, 8, &sse2);
  EXPECT_EQ(plain.kernels.forward, DenoiseForwardDct8x8);
  EXPECT_NE(vector.kernels.forward, DenoiseForwardDct8x8);
  EXPECT_TRUE(vector.cache.kernelsChosen);
}

}  // namespace
}  // namespace tvh::transform
