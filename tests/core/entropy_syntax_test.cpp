// Every macroblock type through both writers: random I, P and B pictures (all partitions, sub-macroblock
// types, reference indices, vector differences, both transform sizes, I_NxN, Intra16x16, I_PCM, skip and
// direct, random residual) in progressive frames, field pictures and MBAFF frames. The independent
// decoder must parse every picture without an error (a slice that desynchronises fails at its end at the
// latest); the CAVLC count must equal the bits written and the CABAC estimate of each picture must lie
// within 2% of its size. The reconstruction of these pictures is not checked here: that needs the
// encoder's own prediction and lands with the macroblock coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/entropy/cabac_writer.h"
#include "core/entropy/cavlc_writer.h"
#include "core/entropy/macroblock_packing.h"
#include "entropy_stream_support.h"

namespace tvh {
namespace {

using test::StreamCase;
using test::Structure;

// One row of the test's picture list. Pack draws each reference index modulo the count of the list
// it uses, so a list that the slice type can use needs a count of at least 1.
struct PictureSpec {
  uint32_t sliceType;
  bool idr;
  bool reference;
  int frameNum;
  int poc;
  int refCountL0;  // frames; doubled for fields
  int refCountL1;
};

// Makes one random picture per Code call in two stages: Pack turns random decisions into records_
// and per-slice coefficient stores, then WriteSlice codes them. It borrows the case, the headers
// and the generator, which must outlive it. The generator is shared with the caller, so adding,
// removing or reordering a draw changes everything produced after it.
class SyntaxPictureCoder {
 public:
  SyntaxPictureCoder(const StreamCase& streamCase, test::StreamHeaders& headers, std::mt19937& random)
      : case_(streamCase), headers_(headers), random_(random) {}

  // Estimated over written bits of the last Code call, both slices together; stays 1.0 for CAVLC.
  double cabacRatio = 1.0;

  // For field pictures this codes a single field of half the frame's macroblocks. The idr argument
  // is separate from layout.idr because the second field of an IDR frame is sent as non-IDR.
  void Code(const PictureSpec& layout, int parity, bool idr, BitWriter* output) {
    const bool field = case_.structure == Structure::kFieldPictures;
    const bool mbaff = case_.structure == Structure::kMbaff;
    const int widthMbs = case_.widthMbs;
    const int mbCount = widthMbs * (field ? case_.heightMbs / 2 : case_.heightMbs);
    spec_ = layout;
    records_.assign(static_cast<size_t>(mbCount), MacroblockInfo{});
    // The second slice starts mid-row where possible, so that neighbours are cut off by the slice
    // border: 6x4 macroblocks give 24 / 2 + 1 = 13, the second macroblock of the third row. MBAFF
    // needs an even start to keep pairs whole: 30 macroblocks give 2 * 7 = 14.
    const int sliceStarts[2] = {0, mbaff ? 2 * (mbCount / 4) : mbCount / 2 + 1};
    std::vector<int16_t> stores[2];
    for (auto& store : stores) store.assign(static_cast<size_t>(mbCount) * kMaxCoefficientValuesPerMb, 0);
    // One write position per slice; Pack moves it on, leaving the coefficients packed in the order
    // in which WriteSlice reads them back.
    int16_t* positions[2] = {stores[0].data(), stores[1].data()};
    std::vector<int> pairField(static_cast<size_t>(mbCount / 2 + 1), 0);
    int pairKinds[2] = {0, 0};
    for (int address = 0; address < mbCount; ++address) {
      const int slice = address >= sliceStarts[1] ? 1 : 0;
      // Both kinds of a pair are drawn at its top macroblock, since the field flag belongs to the
      // pair and depends on whether both are skipped.
      if (mbaff && (address & 1) == 0) {
        pairKinds[0] = ChooseKind();
        pairKinds[1] = ChooseKind();
        // Independent draws would skip both macroblocks in only about 2% of pairs (0.15 * 0.15),
        // so one pair in six is forced to.
        if (layout.sliceType != kSliceI && random_() % 6 == 0) pairKinds[0] = pairKinds[1] = kSkip;
        const bool whollySkipped = pairKinds[0] == kSkip && pairKinds[1] == kSkip;
        // A wholly skipped pair carries no field flag in the stream, so the decoder infers it. The
        // records must hold that same inferred value, not a random one.
        pairField[address / 2] = whollySkipped
                                     ? test::InferredPairField(records_, address, slice, pairField, widthMbs)
                                     : static_cast<int>(random_() & 1);
      }
      const bool fieldMb = field || (mbaff && pairField[address / 2]);
      // Must run before Pack, which reads the flags and neighbour availability from this record.
      // Going through addresses in order means the earlier neighbours are already filled in.
      test::StartTestMacroblock(records_, address, slice, fieldMb, mbaff, widthMbs);
      const int kind = mbaff ? pairKinds[address & 1] : ChooseKind();
      Pack(kind, records_[static_cast<size_t>(address)], positions[slice]);
    }
    // The totals restart with each call and then add up over both slices.
    estimated_ = 0;
    written_ = 0;
    for (int slice = 0; slice < 2; ++slice) {
      BitWriter writer;
      BitWriterOpen(&writer, 1 << 20, nullptr, nullptr);
      const int sliceQp = 10 + static_cast<int>(random_() % 30);
      const int refMultiplier = field ? 2 : 1;
      // In MBAFF the header counts macroblock pairs, so a slice starting at address 14 is sent as
      // 7. Reference counts are given in frames and doubled for fields, and the bottom field's
      // order count is one above the top's.
      headers_.WriteSliceHeader(&writer, layout.sliceType, field, parity, idr, layout.frameNum,
                                layout.poc + parity, mbaff ? sliceStarts[slice] / 2 : sliceStarts[slice],
                                sliceQp, layout.refCountL0 * refMultiplier, layout.refCountL1 * refMultiplier,
                                layout.reference);
      WriteSlice(&writer, layout.sliceType, sliceQp, stores[slice].data(), sliceStarts[slice],
                 slice == 0 ? sliceStarts[1] : mbCount, field);
      // A nal_ref_idc of 0 marks a picture that nothing refers to, here the B picture; an IDR
      // slice must have a nonzero one.
      NalUnitHeader header{layout.reference ? (idr ? 3u : 2u) : 0u,
                           idr ? uint32_t{kNalSliceIdr} : uint32_t{kNalSliceNonIdr}, 1};
      WriteNalUnit(&writer, output, &header);
      BitWriterClose(&writer, nullptr);
    }
    // The estimate is in 1/65536 bit. CAVLC slices leave written_ at 0, so the division is made
    // for CABAC only.
    if (case_.cabac) cabacRatio = static_cast<double>(estimated_) / 65536.0 / static_cast<double>(written_);
  }

 private:
  enum Kind { kSkip, kDirect, kInter, kInter8x8, kIntraNxN, kIntra16x16, kPcm, kKindCount };

  // Shares in P and B slices: 15% skip, 10% direct, 35% inter, 15% inter 8x8, 12% I_NxN, 10%
  // Intra16x16 and 3% PCM. P slices have no direct type, so that share goes to kInter, making it
  // 45%.
  int ChooseKind() {
    const int roll = static_cast<int>(random_() % 100);
    if (spec_.sliceType == kSliceI) return roll < 45 ? kIntraNxN : roll < 90 ? kIntra16x16 : kPcm;
    if (roll < 15) return kSkip;
    if (roll < 25) return spec_.sliceType == kSliceB ? kDirect : kInter;
    if (roll < 60) return kInter;
    if (roll < 75) return kInter8x8;
    if (roll < 87) return kIntraNxN;
    if (roll < 97) return kIntra16x16;
    return kPcm;
  }

  // Never returns 0, so a written position always counts as coded. Seven in eight magnitudes are 1
  // or 2 and the rest spread up to cap, which reaches both the short codes and the long escape
  // codes.
  int Level(int cap) {
    const int magnitude = random_() % 8 == 0 ? 1 + static_cast<int>(random_() % static_cast<uint32_t>(cap))
                                             : 1 + static_cast<int>(random_() % 2);
    return random_() & 1 ? magnitude : -magnitude;
  }

  // Builds a random decision of the given kind and packs it into the record and the store. The
  // record must already hold its MB_FIELD flag and neighbour availability; store is advanced past
  // the coefficients written.
  void Pack(int kind, MacroblockInfo& record, int16_t*& store) {
    const bool mbaffField = case_.structure == Structure::kMbaff && (record.mbFlags & MB_FIELD);
    // A field macroblock refers to single fields, so two reference frames give it indices 0 to 3.
    const int refCount[2] = {
        spec_.refCountL0 * (mbaffField || case_.structure == Structure::kFieldPictures ? 2 : 1),
        spec_.refCountL1 * (mbaffField || case_.structure == Structure::kFieldPictures ? 2 : 1)};
    MacroblockDecision decision;
    decision.mbFlags = record.mbFlags;
    // Drawn afresh for each macroblock, so neighbouring values may lie up to 51 apart. The
    // syntax's delta covers only -26 to 25, so larger steps can be expressed only modulo 52.
    decision.qp = static_cast<int>(random_() % 52);
    PackingParams params;
    params.sliceType = spec_.sliceType;
    params.chromaFormatIdc = case_.chromaFormat;
    params.entropyCodingModeFlag = case_.cabac;
    const bool transform8x8Mode = headers_.pps.transform_8x8_mode_flag != 0;

    MotionRecord motion[2][4];
    MotionRecord predictors[2][4] = {};
    // Reference index -1 means that the list is unused. partitionMotion overwrites just the lists
    // it uses, so the others, and all lists of intra macroblocks, keep it.
    for (auto& list : motion) {
      for (auto& entry : list) entry = {0, 0, -1, 0};
    }
    for (auto& list : predictors) {
      for (auto& entry : list) entry = {0, 0, -1, 0};
    }
    uint32_t partitionKind = 0;
    auto partitionMotion = [&](int quadrant, int direction) {
      // direction 0 list 0, 1 list 1, 2 both; P slices list 0 only.
      for (int list = 0; list < 2; ++list) {
        // In P slices the direction is ignored, though callers still draw one.
        const bool used = spec_.sliceType == kSliceP ? list == 0 : (direction == 2 || direction == list);
        if (!used) continue;
        MotionRecord m{static_cast<int16_t>(static_cast<int>(random_() % 33) - 16),
                       static_cast<int16_t>(static_cast<int>(random_() % 33) - 16),
                       static_cast<int32_t>(random_() % static_cast<uint32_t>(refCount[list])), 0};
        // Vectors are mostly within -16 to 16; one in ten gets a horizontal part of -200 to 199 to
        // bring in long vector differences.
        if (random_() % 10 == 0) m.mvX = static_cast<int16_t>(static_cast<int>(random_() % 400) - 200);
        motion[list][quadrant] = m;
      }
    };
    // Copies both lists, so an unused list's -1 spreads over the partition too; all quadrants of a
    // partition must agree.
    auto copyQuadrant = [&](int to, int from) {
      for (int list = 0; list < 2; ++list) motion[list][to] = motion[list][from];
    };

    switch (kind) {
      case kSkip:
        decision.mbFlags |= MB_SKIP;
        break;
      case kDirect:
        decision.mbFlags |= MB_DIRECT;
        break;
      case kInter: {
        decision.mbFlags |= MB_INTER;
        // 0 is 16x16, 1 is 16x8 and 2 is 8x16; kInter8x8 uses 3. Quadrants are numbered in raster
        // order, so 16x8 pairs 0 with 1 and 2 with 3, while 8x16 pairs 0 with 2 and 1 with 3.
        partitionKind = random_() % 3;
        partitionMotion(0, static_cast<int>(random_() % 3));
        if (partitionKind == 0) {
          for (int q = 1; q < 4; ++q) copyQuadrant(q, 0);
        } else if (partitionKind == 1) {  // 16x8
          copyQuadrant(1, 0);
          partitionMotion(2, static_cast<int>(random_() % 3));
          copyQuadrant(3, 2);
        } else {  // 8x16
          copyQuadrant(2, 0);
          partitionMotion(1, static_cast<int>(random_() % 3));
          copyQuadrant(3, 1);
        }
        break;
      }
      case kInter8x8:
        decision.mbFlags |= MB_INTER_8X8;
        partitionKind = 3;
        for (int q = 0; q < 4; ++q) partitionMotion(q, static_cast<int>(random_() % 3));
        break;
      case kIntraNxN:
        decision.mbFlags |= MB_INTRA_NXN;
        break;
      case kIntra16x16:
        decision.mbFlags |= MB_INTRA_16X16;
        break;
      case kPcm:
        decision.mbFlags |= MB_PCM;
        break;
    }
    decision.inter.motion = motion;
    decision.inter.predictors = predictors;
    decision.inter.partitionKind = partitionKind;

    // Residual.
    int16_t dcLevels[16] = {};
    int16_t levels[256] = {};
    int16_t chromaDc[2][16] = {};
    int16_t chromaAc[2][256] = {};
    IntraModePair modes[16];
    for (auto& pair : modes) pair = {2, 2};  // DC everywhere, so that every predicted mode is DC too
    uint32_t lumaCbp = random_() % 16;
    // I_NxN always signals its transform size, but inter and direct macroblocks do so only when
    // some luma is coded. With lumaCbp 0 the decoder would assume 4x4, so 8x8 must not be chosen
    // then.
    const bool transform8x8 =
        transform8x8Mode && random_() % 2 &&
        (kind == kIntraNxN || ((kind == kInter || kind == kInter8x8 || kind == kDirect) && lumaCbp));
    if (transform8x8) decision.mbFlags |= MB_TRANSFORM_8X8;
    if (kind == kIntra16x16) {
      // The Intra16x16 type can only say that all luma AC quadrants are coded or none, so the
      // pattern is 15 or 0. The DC levels are sent separately and are drawn either way.
      lumaCbp = random_() % 2 ? 15 : 0;
      decision.intra16x16PredMode = Intra16x16Mode(record);
      for (int i = 0; i < 16; ++i) dcLevels[i] = random_() % 3 == 0 ? static_cast<int16_t>(Level(200)) : 0;
      decision.luma.dcNonzero =
          std::any_of(std::begin(dcLevels), std::end(dcLevels), [](int16_t v) { return v; });
    }
    uint32_t codedMask = 0;
    for (int q = 0; q < 4; ++q) {
      if (!(lumaCbp & (1u << q))) continue;
      if (transform8x8) {
        // 64 levels per quadrant: for CAVLC four groups of 16, one per 4x4 part; for CABAC one block.
        int16_t* values = levels + 64 * q;
        const int count = static_cast<int>(random_() % 12);
        // A position may be drawn twice, in which case the later level replaces the earlier one;
        // count is an upper limit.
        for (int i = 0; i < count; ++i) values[random_() % 64] = static_cast<int16_t>(Level(3000));
        // In these chroma formats a CABAC 8x8 block has no coded_block_flag: a set pattern bit
        // already says that it has a level. An all-zero block could not be expressed, so the last
        // position gets -1.
        if (case_.cabac && std::none_of(values, values + 64, [](int16_t v) { return v; })) values[63] = -1;
        for (int k = 0; k < 4; ++k) {
          // Raster index of the 4x4 block: quadrant 1, part 2 lies in row 1, column 2, so block 6,
          // and its mask bit is 15 - 6 = 9.
          const int block = 4 * (2 * (q >> 1) + (k >> 1)) + 2 * (q & 1) + (k & 1);
          const int16_t* part = case_.cabac ? values : values + 16 * k;
          const int partSize = case_.cabac ? 64 : 16;
          // CABAC marks the whole 8x8 block with the bit of its first part, for instance bit 5
          // (block 10) for quadrant 3; CAVLC marks each part that has a level.
          if ((!case_.cabac || k == 0) && std::any_of(part, part + partSize, [](int16_t v) { return v; })) {
            codedMask |= 1u << (15 - block);
          }
        }
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        const int block = 4 * (2 * (q >> 1) + (k >> 1)) + 2 * (q & 1) + (k & 1);
        // 4x4 blocks are stored by raster index, unlike the 8x8 layout above, which goes by
        // quadrant. A block may stay empty although its quadrant's pattern bit is set, which tests
        // uncoded blocks too.
        int16_t* values = levels + 16 * block;
        const int count = static_cast<int>(random_() % 6);
        for (int i = 0; i < count; ++i) values[random_() % 16] = static_cast<int16_t>(Level(3000));
        // Position 0 is the DC level, which travels in dcLevels. It has to be cleared before the
        // mask is worked out, or a block with only a DC level would count as coded.
        if (kind == kIntra16x16) values[0] = 0;
        if (std::any_of(values, values + 16, [](int16_t v) { return v; })) codedMask |= 1u << (15 - block);
      }
    }
    // The decision holds pointers to this function's local arrays, so both packing calls must be
    // made before it returns.
    decision.luma.dcLevels = dcLevels;
    decision.luma.levels = levels;
    decision.luma.cbpBits = lumaCbp;
    decision.luma.codedMask = codedMask;
    decision.luma.intraModes = modes;

    // 0 codes no chroma, 1 the DC levels only, 2 DC and AC. Each plane has 4 blocks in 4:2:0 and 8
    // in 4:2:2.
    const uint32_t chromaCbp = case_.chromaFormat ? random_() % 3 : 0;
    const int chromaBlocks = case_.chromaFormat == 1 ? 4 : 8;
    for (int c = 0; c < 2; ++c) {
      if (chromaCbp >= 1) {
        for (int i = 0; i < chromaBlocks; ++i)
          chromaDc[c][i] = random_() % 2 ? static_cast<int16_t>(Level(500)) : 0;
        decision.chroma.dcNonzero[c] =
            std::any_of(chromaDc[c], chromaDc[c] + 16, [](int16_t v) { return v; });
      }
      if (chromaCbp == 2) {
        for (int block = 0; block < chromaBlocks; ++block) {
          // At most one level per block, at positions 1 to 15; position 0 belongs to the DC
          // levels.
          if (random_() % 2) chromaAc[c][16 * block + 1 + random_() % 15] = static_cast<int16_t>(Level(100));
          if (std::any_of(chromaAc[c] + 16 * block + 1, chromaAc[c] + 16 * block + 16,
                          [](int16_t v) { return v; })) {
            // The first block takes the highest bit in use: bit 3 with 4 blocks, bit 7 with 8.
            decision.chroma.acMask[c] |= 1u << (chromaBlocks - 1 - block);
          }
        }
      }
      decision.chroma.dcLevels[c] = chromaDc[c];
      decision.chroma.acLevels[c] = chromaAc[c];
    }
    // Placed above the four luma bits: DC and AC together give 2 << 4 = 32.
    decision.chroma.cbpBits = chromaCbp << 4;
    decision.intraChromaPredMode = ChromaMode(record);

    uint8_t pcm[3][256];
    for (auto& plane : pcm) {
      for (auto& sample : plane) sample = static_cast<uint8_t>(1 + random_() % 255);
    }
    decision.pcmSamples[0] = pcm[0];
    decision.pcmSamples[1] = pcm[1];
    decision.pcmSamples[2] = pcm[2];
    // Skipped and PCM macroblocks have no residual syntax, so the patterns drawn above are dropped
    // here.
    if (kind == kSkip || kind == kPcm) {
      decision.luma.cbpBits = 0;
      decision.chroma.cbpBits = 0;
    }
    PackMacroblockInfo(decision, params, record, nullptr);
    store = PackMacroblockCoefficients(decision, params, record, store);
  }

  // An Intra16x16 prediction mode that the neighbours allow: vertical needs the upper macroblock,
  // horizontal the left one; DC always serves.
  uint32_t Intra16x16Mode(const MacroblockInfo& record) {
    const uint32_t candidates[3] = {0, 1, 2};
    // Without any neighbour each try succeeds only on DC, one time in three, so the tries are
    // limited and the fallback is DC.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const uint32_t mode = candidates[random_() % 3];
      if (mode == 0 && !record.upperAvailable) continue;
      if (mode == 1 && !record.leftAvailable) continue;
      return mode;
    }
    return 2;
  }
  // intra_chroma_pred_mode: DC (0), horizontal (1, needs left), vertical (2, needs upper).
  uint32_t ChromaMode(const MacroblockInfo& record) {
    const uint32_t mode = random_() % 3;
    if (mode == 1 && !record.leftAvailable) return 0;
    if (mode == 2 && !record.upperAvailable) return 0;
    return mode;
  }

  // Codes macroblocks firstMb up to but not including endMb, first estimating or counting each one
  // on a copy of the context and then writing it. Store must point to the start of this slice's
  // coefficients.
  void WriteSlice(BitWriter* writer, uint32_t sliceType, int sliceQp, const int16_t* store, int firstMb,
                  int endMb, bool field) {
    SliceStatistics statistics;
    CabacEngine engine;
    CabacContextArray contexts;
    EntropyWriterContext context;
    StartEntropyWriterContext(context, &headers_.sps, &headers_.pps, sliceType, sliceQp, case_.widthMbs,
                              field);
    context.bitWriter = writer;
    context.cabacEngine = &engine;
    context.statistics = &statistics;
    context.coefficientReader = store;
    StartSliceData(context, contexts, sliceQp);
    // Copied after StartSliceData has set the initial states. The estimator then adapts its own
    // set from macroblock to macroblock and leaves the writer's untouched.
    CabacContextArray estimation = contexts;
    const bool mbaff = case_.structure == Structure::kMbaff;
    for (int address = firstMb; address < endMb; ++address) {
      const MacroblockInfo& record = records_[static_cast<size_t>(address)];
      const int multiplier = field || (mbaff && (record.mbFlags & MB_FIELD)) ? 2 : 1;
      context.currentRecord = &record;
      // The end of a slice has syntax of its own: CABAC's end_of_slice_flag, or in CAVLC a skip
      // run that no coded macroblock follows.
      context.lastMbInSlice = address == endMb - 1;
      context.numRefActive[0] = sliceType == kSliceI ? 0 : spec_.refCountL0 * multiplier;
      context.numRefActive[1] = sliceType == kSliceB ? spec_.refCountL1 * multiplier : 0;
      // Taken before the write moves the context on, so both passes start from the same
      // coefficient position and the same previous macroblock.
      EntropyWriterContext twin = context;
      if (case_.cabac) {
        twin.headerContexts = estimation.Header();
        twin.residualContexts = estimation.Residual();
        estimated_ += EstimateMacroblockCostCabac(twin);
        written_ += WriteMacroblockCabac(context);
      } else {
        const int32_t counted = CountMacroblockBitsCavlc(twin);
        const int64_t before = BitWriterBitsWritten(writer);
        const int32_t bits = static_cast<int32_t>(WriteMacroblockCavlc(context));
        // The count leaves out the alignment bits before the PCM samples, as they depend on the
        // position in the stream. If the type ends at bit 13, three bits are added and the
        // difference is 3. The samples are whole bytes, so the macroblock ends on a byte boundary.
        if (record.mbFlags & MB_PCM) {
          EXPECT_EQ((before + bits) % 8, 0);
          EXPECT_LE(bits - counted, 7);
          EXPECT_GE(bits - counted, 0);
        } else {
          EXPECT_EQ(counted, bits) << "address " << address << " type " << int{record.mbTypeCode};
        }
      }
      // Both passes must consume the same coefficients; otherwise the next macroblock would read
      // levels that are not its own.
      ASSERT_EQ(twin.coefficientReader, context.coefficientReader);
      // Points into records_, which must not be resized while a slice is being written.
      context.previousRecord = &record;
      context.previousValid = 1;
    }
    FinishSliceData(context);
  }

  const StreamCase& case_;
  test::StreamHeaders& headers_;
  std::mt19937& random_;
  PictureSpec spec_{};
  std::vector<MacroblockInfo> records_;
  uint64_t estimated_ = 0;
  uint64_t written_ = 0;
};

// Both entropy coders run with each listed format and structure. heightMbs must be even for fields
// and MBAFF, which halve it or pair up its rows.
const StreamCase kSyntaxCases[] = {
    {"cavlc_420_progressive", 0, 1, Structure::kProgressive, 6, 4, 101},
    {"cabac_420_progressive", 1, 1, Structure::kProgressive, 6, 4, 102},
    {"cavlc_422_progressive", 0, 2, Structure::kProgressive, 5, 4, 103},
    {"cabac_422_progressive", 1, 2, Structure::kProgressive, 5, 4, 104},
    {"cavlc_420_fields", 0, 1, Structure::kFieldPictures, 5, 4, 105},
    {"cabac_420_fields", 1, 1, Structure::kFieldPictures, 5, 4, 106},
    {"cavlc_420_mbaff", 0, 1, Structure::kMbaff, 5, 6, 107},
    {"cabac_420_mbaff", 1, 1, Structure::kMbaff, 5, 6, 108},
    {"cavlc_422_mbaff", 0, 2, Structure::kMbaff, 4, 4, 109},
    {"cabac_422_mbaff", 1, 2, Structure::kMbaff, 4, 4, 110},
};

// Codes five pictures per case, once without and once with the 8x8 transform, into one stream and
// decodes it whole. Without ffmpeg the bit-count checks are skipped as well.
TEST(EntropySyntax, EveryMacroblockTypeParsesInAnIndependentDecoder) {
  if (!test::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const StreamCase& streamCase : kSyntaxCases) {
    for (int transform8x8 = 0; transform8x8 < 2; ++transform8x8) {
      SCOPED_TRACE(std::string(streamCase.name) + (transform8x8 ? " 8x8" : " 4x4"));
      // The seeds are fixed, so a failure can be repeated; the offset gives the 8x8 run its own
      // sequence, such as 1101 beside 101.
      std::mt19937 random(streamCase.seed + 1000u * static_cast<uint32_t>(transform8x8));
      test::StreamHeaders headers(streamCase);
      // Must be set before the parameter sets are written: Pack reads the same flag, and the
      // stream has to announce what the macroblocks use.
      headers.pps.transform_8x8_mode_flag = static_cast<uint32_t>(transform8x8);
      BitWriter output;
      BitWriterOpen(&output, 1 << 20, nullptr, nullptr);
      headers.WriteParameterSets(&output);
      // Decoding order I0 P8 P16 B12: the B picture has both references around it.
      const PictureSpec pictures[] = {
          {kSliceI, true, true, 0, 0, 1, 1},   {kSliceP, false, true, 1, 8, 1, 1},
          {kSliceP, false, true, 2, 16, 2, 1}, {kSliceB, false, false, 3, 12, 2, 1},
          {kSliceI, false, true, 3, 24, 1, 1},
      };
      SyntaxPictureCoder coder(streamCase, headers, random);
      for (const PictureSpec& layout : pictures) {
        if (streamCase.structure == Structure::kFieldPictures) {
          // The second field of an I frame may predict from the first; keep it intra here.
          coder.Code(layout, 0, layout.idr, &output);
          // Only the first field of an IDR frame is coded as IDR; the second follows as an
          // ordinary reference field.
          coder.Code(layout, 1, false, &output);
        } else {
          coder.Code(layout, 0, layout.idr, &output);
        }
        if (streamCase.cabac) {
          EXPECT_NEAR(coder.cabacRatio, 1.0, 0.02) << "picture poc " << layout.poc;
        }
        if (getenv("TV_VERBOSE"))
          fprintf(stderr, "%s %d %.4f\n", streamCase.name, layout.poc, coder.cabacRatio);
      }
      ASSERT_FALSE(BitWriterFailed(&output));
      // Copied out before BitWriterClose, as the bytes belong to the writer.
      const std::vector<uint8_t> stream(output.bufferStart, output.bufferStart + BitWriterBytes(&output));
      BitWriterClose(&output, nullptr);
      std::string message;
      const std::vector<uint8_t> decoded = test::DecodeWithFfmpeg(stream, streamCase.chromaFormat, message);
      ASSERT_TRUE(message.empty()) << message;
      // Luma bytes times 3/2 for 4:2:0 and times 2 for 4:2:2: 6x4 macroblocks hold 6144 luma
      // bytes, so 9216 per frame.
      const size_t frameBytes = static_cast<size_t>(256 * streamCase.widthMbs * streamCase.heightMbs) *
                                (streamCase.chromaFormat == 2 ? 2 : 3) /
                                (streamCase.chromaFormat == 2 ? 1 : 2);
      // Two fields decode to one frame, so every structure gives one frame per entry, and a lost
      // picture shows up as missing bytes.
      EXPECT_EQ(decoded.size(), frameBytes * std::size(pictures));
    }
  }
}

}  // namespace
}  // namespace tvh
