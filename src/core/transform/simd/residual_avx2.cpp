// Supplies the AVX2 members of the residual kernel table and a set of separately callable building
// blocks. A table call enters a member, which for 8-bit samples first asks SplitQuant which form
// of the quantiser suits the parameters and then runs a driver compiled for that form; the High
// members go straight to one driver. The installer overlays these members on a table that a lower
// tier has filled. The building blocks are thin entry points over avx2::blocks that fix template
// arguments and flags, and the scan tables at the end pick an 8x8 scan by index.
#define TV_SIMD_TIER avx2
#include "core/transform/residual_blocks.h"
#include "core/transform/simd/residual_drivers_avx2.h"

namespace tvh::transform {

namespace {

// The 8-bit drivers in both forms of the quantiser, each form a function of its own, flattened: with
// two callers each, the building blocks would no longer be inlined as blocks called once.
template <bool kSplit>
[[gnu::noinline, gnu::flatten]] uint32_t Intra16x16(LumaResidualRecord* j, const QuantParams* p) {
  // kSplit is a template argument, so the driver is compiled once per quantiser form and the
  // choice costs one test per call instead of one per row.
  return avx2::drivers::CodeIntra16x16<kSplit>(j, p);
}
template <bool kSplit>
[[gnu::noinline, gnu::flatten]] uint32_t Inter4x4(LumaResidualRecord* j, const QuantParams* p) {
  return avx2::drivers::CodeInter4x4<kSplit>(j, p);
}
template <bool kSplit>
[[gnu::noinline, gnu::flatten]] uint32_t Intra8x8(LumaResidualRecord* j, const QuantParams* p) {
  return avx2::drivers::CodeIntra8x8<kSplit>(j, p);
}
template <bool kSplit>
[[gnu::noinline, gnu::flatten]] uint32_t Inter8x8(LumaResidualRecord* j, const QuantParams* p) {
  return avx2::drivers::CodeInter8x8<kSplit>(j, p);
}
// kStrips counts strips of four 4x4 blocks: an 8x8 chroma block holds 4 of them and takes 1 strip,
// an 8x16 block holds 8 and takes 2.
template <int kStrips, bool kSplit>
[[gnu::noinline, gnu::flatten]] uint32_t Chroma(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  return avx2::drivers::CodeChroma<kStrips, kSplit>(j, p, c);
}

}  // namespace

// The members of the AVX2 tier; the intra 4x4 slots keep the members of the tiers below.
uint32_t CodeIntra16x16Residual_avx2(LumaResidualRecord* j, const QuantParams* p) {
  // The second argument selects the table set to test: the intra luma members pass 0, the inter
  // ones 1. It has to agree with the kind of block, since the answer decides which quantiser form
  // the entire driver uses.
  return avx2::SplitQuant(p, 0) ? Intra16x16<true>(j, p) : Intra16x16<false>(j, p);
}
uint32_t CodeInter4x4Residual_avx2(LumaResidualRecord* j, const QuantParams* p) {
  return avx2::SplitQuant(p, 1) ? Inter4x4<true>(j, p) : Inter4x4<false>(j, p);
}
uint32_t CodeIntra8x8Residual_avx2(LumaResidualRecord* j, const QuantParams* p) {
  return avx2::SplitQuant(p, 0) ? Intra8x8<true>(j, p) : Intra8x8<false>(j, p);
}
uint32_t CodeInter8x8Residual_avx2(LumaResidualRecord* j, const QuantParams* p) {
  return avx2::SplitQuant(p, 1) ? Inter8x8<true>(j, p) : Inter8x8<false>(j, p);
}
uint32_t CodeChroma420Residual_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  // Chroma has one member for intra and inter blocks alike, so the set comes from the parameters
  // instead of a constant.
  return avx2::SplitQuant(p, static_cast<int>(p->tableSet)) ? Chroma<1, true>(j, p, c)
                                                            : Chroma<1, false>(j, p, c);
}
uint32_t CodeChroma422Residual_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  return avx2::SplitQuant(p, static_cast<int>(p->tableSet)) ? Chroma<2, true>(j, p, c)
                                                            : Chroma<2, false>(j, p, c);
}
uint32_t CodeIntra16x16ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  // No SplitQuant test here: the High drivers have a single quantiser form, and m is handed
  // through unchanged.
  return avx2::drivers::CodeIntra16x16High(j, p, m);
}
uint32_t CodeInter4x4ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx2::drivers::CodeInter4x4High(j, p, m);
}
uint32_t CodeIntra8x8ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx2::drivers::CodeIntra8x8High(j, p, m);
}
uint32_t CodeInter8x8ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx2::drivers::CodeInter8x8High(j, p, m);
}
uint32_t CodeChroma420ResidualHigh_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c,
                                        uint32_t m) {
  return avx2::drivers::CodeChromaHigh<1>(j, p, c, m);
}
uint32_t CodeChroma422ResidualHigh_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c,
                                        uint32_t m) {
  return avx2::drivers::CodeChromaHigh<2>(j, p, c, m);
}

// Writes 12 of the 14 slots and leaves CodeIntra4x4Residual and CodeIntra4x4ResidualHigh as they
// are. A lower tier must therefore have filled the table before, or those two would hold whatever
// the memory held. The order matters the other way too: InstallResidualAvx run afterwards would
// overwrite all of these.
void InstallResidualAvx2(ResidualKernels* k) {
  k->CodeIntra16x16Residual = CodeIntra16x16Residual_avx2;
  k->CodeInter4x4Residual = CodeInter4x4Residual_avx2;
  k->CodeIntra8x8Residual = CodeIntra8x8Residual_avx2;
  k->CodeInter8x8Residual = CodeInter8x8Residual_avx2;
  k->CodeChroma420Residual = CodeChroma420Residual_avx2;
  k->CodeChroma422Residual = CodeChroma422Residual_avx2;
  k->CodeIntra16x16ResidualHigh = CodeIntra16x16ResidualHigh_avx2;
  k->CodeInter4x4ResidualHigh = CodeInter4x4ResidualHigh_avx2;
  k->CodeIntra8x8ResidualHigh = CodeIntra8x8ResidualHigh_avx2;
  k->CodeInter8x8ResidualHigh = CodeInter8x8ResidualHigh_avx2;
  k->CodeChroma420ResidualHigh = CodeChroma420ResidualHigh_avx2;
  k->CodeChroma422ResidualHigh = CodeChroma422ResidualHigh_avx2;
}

// Named building blocks.
namespace ab = avx2::blocks;

uint32_t TransformQuantizeStrip4x4_avx2(const uint8_t* src, const uint8_t* pred, int16_t* dst,
                                        const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  // The false form goes with Quantiser::Wide, which is built from the caller's plain multiplier
  // and rounding tables; the two must be changed together.
  return ab::TransformQuantizeStrip4x4<false>(src, pred, dst, avx2::Quantiser::Wide(mul, rounding, qbits),
                                              nullptr, nullptr);
}
void ReconstructStrip4x4_avx2(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                              const uint16_t* scale, uint32_t qpPer) {
  // The closing false is the one difference from DequantIdctAddStrip_avx2, which passes true to
  // the same block.
  ab::ReconstructStrip4x4(levels, pred, recon, scale, qpPer, false);
}
uint32_t TransformQuantizeStrip4x4High_avx2(const uint16_t* src, const uint16_t* pred, int16_t* dst,
                                            const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  return ab::TransformQuantizeStrip4x4High(src, pred, dst, mul, rounding, qbits);
}
void ReconstructStrip4x4High_avx2(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                                  const uint16_t* scale, uint32_t qpPer, uint32_t maximum) {
  ab::ReconstructStrip4x4High(levels, pred, recon, scale, qpPer, maximum);
}
// Both scans reorder the strip in place, so the raster order is gone afterwards; anything that
// needs raster levels, such as reconstruction, has to read them before.
void ZigzagScan4x4Blocks_avx2(int16_t* strip) {
  ab::ScanStrip<false>(strip);
}
void FieldScan4x4Blocks_avx2(int16_t* strip) {
  ab::ScanStrip<true>(strip);
}

// A 16x16 block has 16 blocks of 4x4, hence 4 strips. With 8-bit samples a coefficient stays
// within 36 x 255 = 9180, which fits the int16_t output.
void SubFdct16x16_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out) {
  ab::SubFdctStrips<4>(src, pred, out);
}
void SubFdctChroma8x8_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out) {
  ab::SubFdctChroma<1>(src, pred, out);
}
void SubFdctChroma8x16_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out) {
  ab::SubFdctChroma<2>(src, pred, out);
}
// Coefficients are 32 bits wide here because higher sample depths outgrow 16 bits: a 10-bit
// residual can reach 36 x 1023 = 36828, beyond 32767. The last argument matches the width of the
// block, 16 for luma and 8 for chroma.
void SubFdct16x16High_avx2(const uint16_t* src, const uint16_t* pred, int32_t* out) {
  ab::SubFdctStripsHigh<4>(src, pred, out, 16);
}
void SubFdctChroma8x8High_avx2(const uint16_t* src, const uint16_t* pred, int32_t* out) {
  ab::SubFdctStripsHigh<1>(src, pred, out, 8);
}
void SubFdctChroma8x16High_avx2(const uint16_t* src, const uint16_t* pred, int32_t* out) {
  ab::SubFdctStripsHigh<2>(src, pred, out, 8);
}
// Works in place on transform output. The strip count has to match that of the transform that
// filled the buffer: 4 for 16x16, 1 for chroma 8x8, 2 for chroma 8x16.
uint32_t QuantAc16x16_avx2(int16_t* levels, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  return ab::QuantAcStrips<4>(levels, mul, rounding, qbits);
}
uint32_t QuantAcChroma8x8_avx2(int16_t* levels, const uint16_t* mul, const uint32_t* rounding,
                               uint32_t qbits) {
  return ab::QuantAcStrips<1>(levels, mul, rounding, qbits);
}
uint32_t QuantAcChroma8x16_avx2(int16_t* levels, const uint16_t* mul, const uint32_t* rounding,
                                uint32_t qbits) {
  return ab::QuantAcStrips<2>(levels, mul, rounding, qbits);
}
uint32_t QuantAc16x16High_avx2(int32_t* levels, const uint16_t* mul, const uint32_t* rounding,
                               uint32_t qbits) {
  return ab::QuantAcStripsHigh<4>(levels, mul, rounding, qbits);
}
uint32_t QuantAcChroma8x8High_avx2(int32_t* levels, const uint16_t* mul, const uint32_t* rounding,
                                   uint32_t qbits) {
  return ab::QuantAcStripsHigh<1>(levels, mul, rounding, qbits);
}
uint32_t QuantAcChroma8x16High_avx2(int32_t* levels, const uint16_t* mul, const uint32_t* rounding,
                                    uint32_t qbits) {
  return ab::QuantAcStripsHigh<2>(levels, mul, rounding, qbits);
}
// Takes single values for the multiplier and the scale, not tables, since every DC coefficient
// sits at position (0, 0) of its block. The strips are writable, and the levels go out separately
// through dcLevels.
uint32_t QuantLumaDc_avx2(int16_t* strips, int16_t* dcLevels, uint32_t mul00, uint32_t round2, uint32_t qbits,
                          uint32_t scale00, uint32_t qpPer) {
  return ab::QuantLumaDcStrips(strips, dcLevels, mul00, round2, qbits, scale00, qpPer);
}
// Calls the same block name as the 8-bit form; the element type of strips selects the 32-bit
// version. The DC levels remain int16_t.
uint32_t QuantLumaDcHigh_avx2(int32_t* strips, int16_t* dcLevels, uint32_t mul00, uint32_t round2,
                              uint32_t qbits, uint32_t scale00, uint32_t qpPer) {
  return ab::QuantLumaDcStrips(strips, dcLevels, mul00, round2, qbits, scale00, qpPer);
}
void DequantIdctAddStrip_avx2(const int16_t* strip, const uint8_t* pred, uint8_t* recon,
                              const uint16_t* scale, uint32_t qpPer) {
  ab::ReconstructStrip4x4(strip, pred, recon, scale, qpPer, true);
}
void DequantIdctAddChroma8x8_avx2(const int16_t* strip, const uint8_t* pred, uint8_t* recon,
                                  const uint16_t* scale, uint32_t qpPer) {
  ab::DequantIdctAddChroma8x8(strip, pred, recon, scale, qpPer);
}
void DequantIdctAddStripHigh_avx2(const int32_t* strip, const uint16_t* pred, uint16_t* recon,
                                  const uint16_t* scale, uint32_t qpPer, uint32_t maximum) {
  // Four 4x4 blocks make up a 16x4 luma strip as well as an 8x8 chroma block, so one body serves
  // both; the final flag is false for the strip and true for chroma.
  ab::DequantIdctAddStripHigh(strip, pred, recon, scale, qpPer, maximum, false);
}
void DequantIdctAddChroma8x8High_avx2(const int32_t* strip, const uint16_t* pred, uint16_t* recon,
                                      const uint16_t* scale, uint32_t qpPer, uint32_t maximum) {
  ab::DequantIdctAddStripHigh(strip, pred, recon, scale, qpPer, maximum, true);
}
// The DC values are reached through an array of pointers: the pointers are constant, but the
// values behind them are writable. Quantiser settings come from params, not as separate tables.
int32_t QuantChromaDc2x2High_avx2(int32_t* const* dc, int16_t* levels, const QuantParams* params) {
  return avx2::ChromaDc2x2(dc, levels, params);
}
int32_t QuantChromaDc2x4High_avx2(int32_t* const* dc, int16_t* levels, const QuantParams* params) {
  return avx2::ChromaDc2x4(dc, levels, params);
}

void TransformPair8x8_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out) {
  ab::TransformPair8x8(src, pred, out);
}
// Quantises two 8x8 blocks in place, so the coefficients are lost once this returns.
uint32_t QuantizePair8x8_avx2(int16_t* pair, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  return ab::QuantizePair8x8(pair, mul, rounding, qbits);
}
void DequantizePair8x8_avx2(int16_t* half, const uint16_t* scale, uint32_t qpPer) {
  ab::DequantizePair8x8(half, scale, qpPer);
}
void ReconstructPair8x8_avx2(uint8_t* recon, const uint8_t* pred, const int16_t* coef) {
  ab::ReconstructPair8x8(recon, pred, coef);
}
void TransformPair8x8High_avx2(const uint16_t* src, const uint16_t* pred, int32_t* out) {
  ab::TransformPair8x8High(src, pred, out);
}
uint32_t QuantizePair8x8High_avx2(int32_t* blocks, const uint16_t* mul, const uint32_t* rounding,
                                  uint32_t qbits) {
  return ab::QuantizePair8x8High(blocks, mul, rounding, qbits);
}
// Quantisation at high depth takes two blocks per call, but this step and Reconstruct8x8High_avx2
// take one, so a pair needs two calls of each.
void Dequantize8x8High_avx2(int32_t* block, const uint16_t* scale, uint32_t qpPer) {
  ab::DequantizeWide8x8(block, scale, qpPer);
}
void Reconstruct8x8High_avx2(uint16_t* recon, const uint16_t* pred, const int32_t* coef, uint32_t maximum) {
  // Passes 16 after pred where ReconstructIntra8x8High_avx2 passes 8. Nothing else differs, and
  // the signatures are identical, so calling the wrong one compiles without complaint.
  ab::Reconstruct8x8High(recon, pred, 16, coef, maximum);
}
void ReconstructIntra8x8High_avx2(uint16_t* recon, const uint16_t* pred, const int32_t* coef,
                                  uint32_t maximum) {
  ab::Reconstruct8x8High(recon, pred, 8, coef, maximum);
}
uint32_t TransformQuantizeIntra8x8_avx2(int16_t* levels, const uint8_t* src, const uint8_t* pred,
                                        const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  // Transform and quantisation run in one step for a single block, straight from samples to
  // levels, with no coefficient buffer for the caller to provide.
  return ab::TransformQuantizeIntra8x8<false>(levels, src, pred, avx2::Quantiser::Wide(mul, rounding, qbits));
}
// levels is not const, so a caller that still needs the levels should scan or copy them before
// this call.
void ReconstructIntra8x8_avx2(int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,
                              uint32_t qpPer) {
  ab::ReconstructIntra8x8(levels, pred, recon, scale, qpPer);
}
uint32_t TransformQuantizeIntra8x8High_avx2(int16_t* levels, const uint16_t* src, const uint16_t* pred,
                                            const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  return ab::TransformQuantizeIntra8x8High(levels, src, pred, mul, rounding, qbits);
}

// Stamps out one plain function per scan so that its address can go in a table. stride is the
// distance between rows in elements: at 16, as in a pair of blocks side by side, row 3 starts at
// src + 48; at 8, as in a lone block, at src + 24. Source and destination are separate, and levels
// are written as int16_t even when read as int32_t.
#define TV_SCAN_8X8(name, Level, stride, field, cavlc)  \
  void name(int16_t* dst, const Level* src) {           \
    ab::Scan8x8<Level, stride, field, cavlc>(dst, src); \
  }
// Twelve scans follow: three source layouts, each in zigzag and field order, with and without the
// CAVLC arrangement.
TV_SCAN_8X8(ScanPair8x8ZigzagCavlc_avx2, int16_t, 16, false, true)
TV_SCAN_8X8(ScanPair8x8FieldCavlc_avx2, int16_t, 16, true, true)
TV_SCAN_8X8(ScanPair8x8Zigzag_avx2, int16_t, 16, false, false)
TV_SCAN_8X8(ScanPair8x8Field_avx2, int16_t, 16, true, false)
TV_SCAN_8X8(ScanRaster8x8ZigzagCavlc_avx2, int16_t, 8, false, true)
TV_SCAN_8X8(ScanRaster8x8FieldCavlc_avx2, int16_t, 8, true, true)
TV_SCAN_8X8(ScanRaster8x8Zigzag_avx2, int16_t, 8, false, false)
TV_SCAN_8X8(ScanRaster8x8Field_avx2, int16_t, 8, true, false)
TV_SCAN_8X8(ScanWide8x8ZigzagCavlc_avx2, int32_t, 8, false, true)
TV_SCAN_8X8(ScanWide8x8FieldCavlc_avx2, int32_t, 8, true, true)
TV_SCAN_8X8(ScanWide8x8Zigzag_avx2, int32_t, 8, false, false)
TV_SCAN_8X8(ScanWide8x8Field_avx2, int32_t, 8, true, false)
#undef TV_SCAN_8X8

const Scan8x8Fn InterScan8x8Kernels[4] = {ScanPair8x8ZigzagCavlc_avx2, ScanPair8x8FieldCavlc_avx2,
                                          ScanPair8x8Zigzag_avx2, ScanPair8x8Field_avx2};
// All four tables share one index order: bit 0 selects field over zigzag, and bit 1 is set when
// the arrangement is not CAVLC. Index 1 is thus field with CAVLC, index 2 zigzag without. A change
// of order in one table must be made in the others and in the code that computes the index.
const Scan8x8WideFn InterScan8x8KernelsHigh[4] = {ScanWide8x8ZigzagCavlc_avx2, ScanWide8x8FieldCavlc_avx2,
                                                  ScanWide8x8Zigzag_avx2, ScanWide8x8Field_avx2};
// Intra 8x8 blocks are coded one at a time, so their 8-bit levels lie in rows of 8, unlike the
// inter table's rows of 16. Swapping the two tables would read the wrong rows.
const Scan8x8Fn IntraScan8x8Kernels[4] = {ScanRaster8x8ZigzagCavlc_avx2, ScanRaster8x8FieldCavlc_avx2,
                                          ScanRaster8x8Zigzag_avx2, ScanRaster8x8Field_avx2};
// Holds the same functions as InterScan8x8KernelsHigh, since 32-bit levels are scanned with rows
// of 8 for inter blocks too.
const Scan8x8WideFn IntraScan8x8KernelsHigh[4] = {ScanWide8x8ZigzagCavlc_avx2, ScanWide8x8FieldCavlc_avx2,
                                                  ScanWide8x8Zigzag_avx2, ScanWide8x8Field_avx2};

}  // namespace tvh::transform
