/*
 * Turns one macroblock record into CAVLC syntax, or into the number of bits that syntax takes. One
 * walk, CodeMacroblock, goes through the skip run, mb_type, prediction, cbp, QP delta and
 * residual, and hands codes to a sink that either puts them into the BitWriter or adds up their
 * lengths, so both results come from the same decisions. Levels and PCM samples are read through
 * the context's coefficientReader, which moves on with each block, so they must be packed in the
 * order of the walk. The skip run, predicted QP and largest level prefix also live in the context,
 * and counting changes them just as writing does. The exported functions wrap the walk or a single
 * piece of it.
 */
#include "core/entropy/cavlc_writer.h"

#include <algorithm>
#include <cstdlib>

#include "core/bitstream/bit_writer.h"
#include "core/entropy/residual_block.h"
#include "h264/cavlc_tables.h"

namespace tvh {
namespace {

// Puts codes into the slice's BitWriter.
struct CavlcWriteSink {
  BitWriter* writer;

  void Put(uint32_t value, int length) { BitWriterPutBits(writer, value, length); }
  void Put(h264::VlcCode code) { BitWriterPutBits(writer, code.bits, code.length); }
  // pcm_alignment_zero_bit up to the byte boundary.
  void AlignWithZeros() { BitWriterFlush(writer, 0); }
  // A running position of the writer, not the size of one macroblock; the walk takes the
  // difference of two readings.
  int64_t Bits() const { return BitWriterBitsWritten(writer); }
};

// Adds the lengths of the same codes.
struct CavlcCountSink {
  int64_t bits = 0;

  void Put(uint32_t, int length) { bits += length; }
  void Put(h264::VlcCode code) { bits += code.length; }
  // The padding depends on the bit position in the real stream, which a counter does not have, so
  // a counted I_PCM macroblock leaves it out.
  void AlignWithZeros() {}
  int64_t Bits() const { return bits; }
};

// ue(v): v + 1 in binary behind one zero fewer than it has bits. For v = 4 the code is 101 and the
// length 5, giving 00101. The sum is formed in 64 bits so that v + 1 cannot wrap.
template <class Sink>
inline void PutUe(Sink& sink, uint32_t v) {
  const int length = UeCodeLength(v);
  const uint64_t code = uint64_t{v} + 1;
  if (length <= 32) {
    sink.Put(static_cast<uint32_t>(code), length);
  } else {
    // Codes of 33 bits and more: their leading zeros first.
    const int zeros = length / 2;
    // Put takes a 32-bit value, so a long code goes out in two parts. For v = 65535 the length is
    // 33: 16 zeros, then the 17 bits of 65536.
    sink.Put(0, zeros);
    sink.Put(static_cast<uint32_t>(code), zeros + 1);
  }
}

// se(v) interleaves the signs onto ue(v): 3 becomes 5, -3 becomes 6 and 0 stays 0. The magnitude
// is negated as unsigned, which avoids signed overflow.
template <class Sink>
inline void PutSe(Sink& sink, int32_t v) {
  const uint32_t magnitude = v > 0 ? static_cast<uint32_t>(v) : 0u - static_cast<uint32_t>(v);
  PutUe(sink, v > 0 ? 2 * magnitude - 1 : 2 * magnitude);
}

// coeff_token table by nC (Table 9-5): 0 for 0 <= nC < 2, 1 for 2..3, 2 for 4..7, 3 (the 6-bit code) from 8.
inline int CoeffTokenTable(int nC) {
  return nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}
constexpr int kCoeffTokenChromaDc420 = 4;  // nC = -1
constexpr int kCoeffTokenChromaDc422 = 5;  // nC = -2

// nC of a block (9.2.1) from the TotalCoeff of its left and upper neighbours in the same component.
// `rows` and `columns` are the component's 4x4 blocks down and across: chroma AC of 4:2:0 has 2 x 2, of
// 4:2:2 4 rows of 2; luma 4 x 4.
int PredictedTotalCoeff(const EntropyWriterContext& context, int component, int x, int y, int rows,
                        int columns) {
  // The walk never fills in totalCoeff, so the record must hold the counts of the whole macroblock
  // before its first block is coded.
  const MacroblockInfo& current = *context.currentRecord;
  int nA = 0;
  int nB = 0;
  bool availableA = true;
  bool availableB = true;
  if (x > 0) {
    // Counts are stored column by column with a stride of 4, also for chroma with two columns, so
    // the left block is 4 entries back and the upper one a single entry back.
    nA = current.totalCoeff[component][4 * (x - 1) + y];
  } else {
    const BlockNeighbour a = LeftBlockNeighbour(context, y, rows);
    availableA = a.record != nullptr;
    if (availableA) nA = a.record->totalCoeff[component][4 * (columns - 1) + a.row];
  }
  if (y > 0) {
    nB = current.totalCoeff[component][4 * x + y - 1];
  } else {
    const BlockNeighbour b = UpperBlockNeighbour(context, rows);
    availableB = b.record != nullptr;
    if (availableB) nB = b.record->totalCoeff[component][4 * x + b.row];
  }
  // The mean rounds up: counts of 3 and 4 give nC 4. A missing neighbour is left out instead of
  // counting as 0, so a lone neighbour with 6 gives 6, not 3.
  if (availableA && availableB) return (nA + nB + 1) >> 1;
  if (availableA) return nA;
  if (availableB) return nB;
  return 0;
}

// One level (9.2.2.1) given its levelCode and suffixLength; returns its level_prefix.
template <class Sink>
int PutLevel(Sink& sink, uint32_t levelCode, int suffixLength) {
  // Without a suffix, the code is levelCode zeros and a one; levelCode 2 gives 001.
  if (suffixLength == 0 && levelCode < 14) {
    sink.Put(1, static_cast<int>(levelCode) + 1);
    return static_cast<int>(levelCode);
  }
  if (suffixLength == 0 && levelCode < 30) {
    sink.Put(1, 15);  // level_prefix 14
    sink.Put(levelCode - 14, 4);
    return 14;
  }
  // The high part goes into the unary prefix and the low suffixLength bits follow as they are.
  // With suffixLength 2, levelCode 13 gives prefix 3 and suffix 01.
  if (suffixLength > 0 && levelCode < (15u << suffixLength)) {
    const int prefix = static_cast<int>(levelCode >> suffixLength);
    sink.Put(1, prefix + 1);
    sink.Put(levelCode & ((1u << suffixLength) - 1), suffixLength);
    return prefix;
  }
  // level_prefix 15 and up: levelCode = (15 << suffixLength) + level_suffix (+ 15 at suffixLength 0),
  // and for level_prefix 16 and up + (1 << (level_prefix - 3)) - 4096, with a level_suffix of
  // level_prefix - 3 bits.
  const uint32_t rest = levelCode - (15u << suffixLength) - (suffixLength == 0 ? 15u : 0u);
  int prefix = 15;
  uint32_t suffix = rest;
  // Prefix 15 has a 12-bit suffix and so ends at rest 4095. Prefix 16 takes rest 4096 to 12287 in
  // 13 bits, prefix 17 starts at 12288, and each further prefix doubles the range. The subtraction
  // makes the suffix start at 0 in each range.
  if (rest >= 4096) {
    prefix = 16;
    while (rest + 4096 >= (1u << (prefix - 2))) ++prefix;
    suffix = rest + 4096 - (1u << (prefix - 3));
  }
  sink.Put(1, prefix + 1);
  sink.Put(suffix, prefix - 3);
  return prefix;
}

// residual_block_cavlc (7.3.5.3.2) of the run at the coefficient reader.
template <class Sink>
void CodeResidualBlock(Sink& sink, EntropyWriterContext& context, int blockClass, int tokenTable,
                       int totalCoeff) {
  // An empty block is just its coeff_token, and the reader stays where it is.
  if (totalCoeff == 0) {
    sink.Put(h264::kCoeffToken[tokenTable][0][0]);
    return;
  }
  const int16_t* run = context.coefficientReader;
  // Nonzero values from the last one back, and the zeros before each.
  int level[64];
  int zerosBefore[64];
  int found = 0;
  int length = 0;
  int zeros = 0;
  int trailingOnes = 0;
  // The run stops at the last nonzero value, so zeros after it must not be packed: they would be
  // taken as the start of the next block. The run must hold at least totalCoeff nonzero values, as
  // nothing else ends the loop. Example: 0, 3, 0, 1, -1 with totalCoeff 3 gives length 5,
  // totalZeros 2 and two trailing ones.
  while (found < totalCoeff) {
    const int value = run[length++];
    if (value == 0) {
      ++zeros;
      continue;
    }
    level[found] = value;
    zerosBefore[found] = zeros;
    zeros = 0;
    ++found;
    // A larger magnitude resets the count, so that only the unbroken series of ±1 at the
    // high-frequency end remains.
    trailingOnes = std::abs(value) == 1 ? trailingOnes + 1 : 0;
  }
  trailingOnes = std::min(trailingOnes, 3);
  const int totalZeros = length - totalCoeff;
  context.coefficientReader += length;

  sink.Put(h264::kCoeffToken[tokenTable][totalCoeff][trailingOnes]);
  int i = totalCoeff - 1;
  // Trailing ones need only a sign bit, sent from the highest frequency down; i is left at the
  // first value that needs a full level code.
  for (int k = 0; k < trailingOnes; ++k, --i) sink.Put(level[i] < 0 ? 1u : 0u, 1);

  int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  for (bool first = true; i >= 0; --i, first = false) {
    const int value = level[i];
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(value));
    uint32_t levelCode = 2 * magnitude - 2 + (value < 0 ? 1 : 0);
    // With fewer than three trailing ones, the next value cannot be ±1, or it would have been
    // counted among them. The two codes of ±1 are therefore free, and the shift cannot go below 0:
    // a value of 3 has levelCode 4 and is sent as 2.
    if (first && trailingOnes < 3) levelCode -= 2;
    context.maxLevelPrefix = std::max(context.maxLevelPrefix, PutLevel(sink, levelCode, suffixLength));
    if (suffixLength == 0) suffixLength = 1;
    // The suffix grows with the magnitudes seen, using the length already raised from 0 to 1. A
    // first level of 4 exceeds 3 and moves straight on to 2; the length stops at 6. A decoder
    // repeats these steps, so their order is part of the format.
    if (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }

  // A full block has no room for zeros, so total_zeros is not sent.
  if (totalCoeff < kBlockClassMaxCoeff[blockClass]) {
    if (blockClass == kBlockChromaDc420) {
      sink.Put(h264::kTotalZerosChromaDc420[totalCoeff - 1][totalZeros]);
    } else if (blockClass == kBlockChromaDc422) {
      sink.Put(h264::kTotalZerosChromaDc422[totalCoeff - 1][totalZeros]);
    } else {
      sink.Put(h264::kTotalZeros4x4[totalCoeff - 1][totalZeros]);
    }
  }
  int zerosLeft = totalZeros;
  // Zeros are handed out from the last coefficient back until none are left. The first coefficient
  // (k = 0) gets no run_before because the remainder must lie in front of it. In the example 0, 3,
  // 0, 1, -1 the runs sent are 0 and 1, and the last zero is implied.
  for (int k = totalCoeff - 1; k > 0 && zerosLeft > 0; --k) {
    const int runBefore = zerosBefore[k];
    // The table's last row serves zerosLeft of 7 and more.
    sink.Put(h264::kRunBefore[std::min(zerosLeft, 7) - 1][runBefore]);
    zerosLeft -= runBefore;
  }
}

// Codes a block whose coeff_token table depends on the neighbours' counts. Chroma counts sit one
// component further on in the record, after luma.
template <class Sink>
void CodeBlockWithPredictedNc(Sink& sink, EntropyWriterContext& context, int blockClass, int x, int y,
                              int component, int totalCoeff) {
  const bool chroma = IsChromaClass(blockClass);
  const int countComponent = chroma ? 1 + component : kLuma;
  const int rows = blockClass == kBlockChromaAc420 ? 2 : 4;
  const int nC = PredictedTotalCoeff(context, countComponent, x, y, rows, chroma ? 2 : 4);
  CodeResidualBlock(sink, context, blockClass, CoeffTokenTable(nC), totalCoeff);
}

// Chroma DC takes its table from the chroma format, not from neighbours, and its count from the
// record.
template <class Sink>
void CodeChromaDc(Sink& sink, EntropyWriterContext& context, int blockClass, int component) {
  const int table = blockClass == kBlockChromaDc420   ? kCoeffTokenChromaDc420
                    : blockClass == kBlockChromaDc422 ? kCoeffTokenChromaDc422
                                                      : 0;
  CodeResidualBlock(sink, context, blockClass, table, context.currentRecord->dcTotalCoeff[1 + component]);
}

template <class Sink>
void CodePcmSamples(Sink& sink, EntropyWriterContext& context, int count, int bitDepth) {
  const int16_t* samples = context.coefficientReader;
  // The cast to 16 bits unsigned keeps a sample with its top bit set from being sign-extended in
  // the 32-bit value.
  for (int i = 0; i < count; ++i) sink.Put(static_cast<uint16_t>(samples[i]), bitDepth);
  context.coefficientReader += count;
}

// Quadrants coded for a partitioning: 16x16 (0), 16x8 (0, 2), 8x16 (0, 1), 8x8 (0..3).
constexpr uint8_t kPartitionQuadrants[4][5] = {{1, 0}, {2, 0, 2}, {2, 0, 1}, {4, 0, 1, 2, 3}};

// z-order of the 4x4 blocks of a 4x4 grid as (x, y).
constexpr uint8_t kZigzagBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
// Each group of four entries covers one 8x8 quadrant, so b >> 2 is the quadrant number and a step
// of 4 visits the first block of each quadrant.
constexpr uint8_t kZigzagBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// Bit counts of one macroblock, with the residual share being total minus header. qpDeltaSent
// tells whether mb_qp_delta was coded.
struct MacroblockBits {
  int64_t total;
  int64_t header;  // everything before the residual
  bool qpDeltaSent;
};

// The macroblock as clause 7.3.4 (mb_skip_run, mb_field_decoding_flag) and 7.3.5 give it.
template <class Sink>
MacroblockBits CodeMacroblock(Sink& sink, EntropyWriterContext& context) {
  const MacroblockInfo& r = *context.currentRecord;
  context.leftRecord = r.leftRecord;
  context.leftAvailable = r.leftAvailable;
  context.upperRecord = r.upperRecord;
  context.upperAvailable = r.upperAvailable;
  const int64_t start = sink.Bits();
  // Restarted for each macroblock and raised by the levels of its residual. The single-block
  // functions do not reset it.
  context.maxLevelPrefix = 0;
  const uint32_t flags = r.mbFlags;
  const SeqParameterSetRecord& sps = *context.settings;
  const uint32_t chromaFormat = sps.chroma_format_idc;

  if (flags & MB_SKIP) {
    // A skipped macroblock only lengthens the run. Three skipped ones cost no bits until the next
    // coded macroblock sends ue(3) in front of its own syntax; at the end of the slice there is no
    // such macroblock, so the run is sent here.
    ++context.skipRun;
    if (context.lastMbInSlice) PutUe(sink, context.skipRun);
    const int64_t bits = sink.Bits() - start;
    context.lastQpDelta = 0;
    return {bits, bits, false};
  }
  if (context.sliceType != kSliceI) {
    PutUe(sink, context.skipRun);
    context.skipRun = 0;
  }
  if (context.mbaffFrame) {
    const MacroblockInfo* previous = context.previousValid ? context.previousRecord : nullptr;
    const bool bottom = (r.mbAddress & 1) != 0;
    // The two macroblocks of a pair share one field flag. The bottom one sends it only if the top
    // one was skipped and so had no chance to.
    if (!bottom || previous == nullptr || (previous->mbFlags & MB_SKIP)) {
      sink.Put((flags & MB_FIELD) ? 1u : 0u, 1);
    }
  }

  const bool pSlice = context.sliceType == kSliceP || context.sliceType == kSliceSP;
  // In P and SP slices the number sent is one below mbTypeCode, which must therefore be at least 1
  // there.
  PutUe(sink, pSlice ? r.mbTypeCode - 1u : r.mbTypeCode);

  if (flags & MB_INTER_8X8) {
    for (int q = 0; q < 4; ++q) {
      if (context.sliceType == kSliceB) {
        // Read as a signed byte, so that a stored 0xFF counts as negative, meaning that the
        // quadrant does not use this list.
        const bool l0 = static_cast<int8_t>(r.motion[0][q].refIdx) >= 0;
        const bool l1 = static_cast<int8_t>(r.motion[1][q].refIdx) >= 0;
        PutUe(sink, !l1 ? 1u : !l0 ? 2u : 3u);  // B_L0_8x8, B_L1_8x8, B_Bi_8x8
      } else {
        sink.Put(1, 1);  // P_L0_8x8
      }
    }
  }

  const bool transform8x8Mode = context.pps->transform_8x8_mode_flag != 0;
  if (flags & (MB_INTRA_NXN | MB_INTRA_16X16)) {
    if (flags & MB_INTRA_NXN) {
      const bool transform8x8 = (flags & MB_TRANSFORM_8X8) != 0;
      if (transform8x8Mode) sink.Put(transform8x8 ? 1u : 0u, 1);
      for (int b = 0; b < 16; b += transform8x8 ? 4 : 1) {
        // intraModes is stored row by row (4 * y + x), unlike totalCoeff, which is stored column
        // by column.
        const IntraModePair& pair = r.intraModes[4 * kZigzagBlockY[b] + kZigzagBlockX[b]];
        if (pair.chosen == pair.predicted) {
          sink.Put(1, 1);
        } else {
          // The chosen mode differs from the predicted one here, so modes above it move down by
          // one and nine modes fit in 3 bits. With predicted 2, mode 5 is sent as 4 and mode 1 as
          // 1.
          sink.Put(pair.chosen - (pair.chosen > pair.predicted ? 1u : 0u), 4);  // flag 0, rem in 3 bits
        }
      }
    }
    if (chromaFormat != 0) PutUe(sink, r.intraChromaPredMode);
  }

  if (flags & (MB_INTER | MB_INTER_8X8)) {
    // Entry 0 is the number of partitions, followed by the quadrant from which each partition's
    // motion is read.
    const uint8_t* quadrants = kPartitionQuadrants[r.partitionKind & 3];
    for (int list = 0; list < 2; ++list) {
      const int active = context.numRefActive[list];
      if (active < 2) continue;
      for (int i = 1; i <= quadrants[0]; ++i) {
        const int refIdx = static_cast<int8_t>(r.motion[list][quadrants[i]].refIdx);
        if (refIdx < 0) continue;
        // te(v): with two references the index is a single inverted bit, so index 0 is sent as 1.
        if (active == 2) {
          sink.Put(refIdx ? 0u : 1u, 1);
        } else {
          PutUe(sink, static_cast<uint32_t>(refIdx));
        }
      }
    }
    // A separate loop, because the reference indices of both lists come before the first mvd in
    // the syntax.
    for (int list = 0; list < 2; ++list) {
      if (context.numRefActive[list] < 1) continue;
      for (int i = 1; i <= quadrants[0]; ++i) {
        const int q = quadrants[i];
        if (static_cast<int8_t>(r.motion[list][q].refIdx) < 0) continue;
        PutSe(sink, r.mvd[list][q].x);
        PutSe(sink, r.mvd[list][q].y);
      }
    }
  }

  // Intra 16x16 carries its cbp inside mb_type, and I_PCM has none.
  if (!(flags & (MB_INTRA_16X16 | MB_PCM))) {
    const bool intra = (flags & MB_INTRA_NXN) != 0;
    const uint8_t codeNum =
        chromaFormat == 0
            ? (intra ? h264::kCbpIntraNoChromaCodeNum : h264::kCbpInterNoChromaCodeNum).codeNum[r.cbp & 15]
            : (intra ? h264::kCbpIntraCodeNum : h264::kCbpInterCodeNum).codeNum[r.cbp];
    PutUe(sink, codeNum);
    // For inter macroblocks the transform flag follows the cbp and is sent only when some luma
    // quadrant is coded; without luma coefficients there is no transform size to tell.
    if (transform8x8Mode && (flags & (MB_INTER | MB_INTER_8X8 | MB_DIRECT)) && (r.cbp & 15)) {
      sink.Put((flags & MB_TRANSFORM_8X8) ? 1u : 0u, 1);
    }
  }

  bool qpDeltaSent = false;
  // Intra 16x16 sends the delta even with a cbp of 0, since its DC block is always coded. When no
  // delta is sent, qpPrev keeps its value, so the next delta is still taken from the QP that a
  // decoder holds.
  if (!(flags & MB_PCM) && (r.cbp != 0 || (flags & MB_INTRA_16X16))) {
    const int delta = MbQpDelta(r.mbQp, context.qpPrev, QpBdOffsetY(sps));
    PutSe(sink, delta);
    context.qpPrev = r.mbQp;
    context.lastQpDelta = delta;
    qpDeltaSent = true;
  } else {
    context.lastQpDelta = 0;
  }

  // Taken before the alignment, so the padding and samples of I_PCM count as residual.
  const int64_t header = sink.Bits() - start;
  if (flags & MB_PCM) {
    sink.AlignWithZeros();
    // Both chroma planes together: 128 samples for 4:2:0, 256 for 4:2:2 and 512 for 4:4:4.
    const int chromaSamples = chromaFormat == 0 ? 0 : 2 * (64 << (chromaFormat - 1));
    CodePcmSamples(sink, context, 256, 8 + static_cast<int>(sps.bit_depth_luma_minus8));
    CodePcmSamples(sink, context, chromaSamples, 8 + static_cast<int>(sps.bit_depth_chroma_minus8));
    return {sink.Bits() - start, header, false};
  }

  // Luma: the Intra16x16 DC block, then the 4x4 blocks (or 4x4 parts of the 8x8 blocks) of each coded
  // quadrant in z-order.
  int lumaClass = kBlockLuma4x4;
  if (flags & MB_INTRA_16X16) {
    CodeBlockWithPredictedNc(sink, context, kBlockIntra16x16Dc, 0, 0, 0, r.dcTotalCoeff[kLuma]);
    lumaClass = kBlockIntra16x16Ac;
  }
  for (int b = 0; b < 16; ++b) {
    // An uncoded quadrant sends nothing and does not move the reader, so no levels may be packed
    // for it. Its counts can still be read as neighbours and must be 0 in the record, as a decoder
    // takes them to be.
    if (!(r.cbp & (1 << (b >> 2)))) continue;
    const int x = kZigzagBlockX[b];
    const int y = kZigzagBlockY[b];
    CodeBlockWithPredictedNc(sink, context, lumaClass, x, y, 0, r.totalCoeff[kLuma][4 * x + y]);
  }

  if (chromaFormat != 0) {
    const int dcClass = chromaFormat == 1   ? kBlockChromaDc420
                        : chromaFormat == 2 ? kBlockChromaDc422
                                            : kBlockChromaDc444;
    // Relies on each chroma AC class directly following its DC class in the enumeration.
    const int acClass = dcClass + 1;
    // Either chroma bit of the cbp brings the DC blocks of both components; the AC blocks need
    // 0x20 and follow after both DC blocks.
    if (r.cbp & 0x30) {
      CodeChromaDc(sink, context, dcClass, 0);
      CodeChromaDc(sink, context, dcClass, 1);
    }
    if (r.cbp & 0x20) {
      const int blocks = 4 << (chromaFormat - 1);
      for (int component = 0; component < 2; ++component) {
        for (int k = 0; k < blocks; ++k) {
          // 4:2:0 and 4:2:2: raster order, two blocks per row; 4:4:4: z-order.
          const int x = chromaFormat == 3 ? kZigzagBlockX[k] : k & 1;
          // In 4:2:2, block k = 5 is x 1, y 2, and its count is at index 6.
          const int y = chromaFormat == 3 ? kZigzagBlockY[k] : k >> 1;
          CodeBlockWithPredictedNc(sink, context, acClass, x, y, component,
                                   r.totalCoeff[1 + component][4 * x + y]);
        }
      }
    }
  }
  return {sink.Bits() - start, header, qpDeltaSent};
}

}  // namespace

uint32_t WriteMacroblockCavlc(EntropyWriterContext& context) {
  CavlcWriteSink sink{context.bitWriter};
  const MacroblockBits bits = CodeMacroblock(sink, context);
  const MacroblockInfo& r = *context.currentRecord;
  if (SliceStatistics* statistics = context.statistics) {
    statistics->AddMacroblock(r, static_cast<uint32_t>(bits.header),
                              static_cast<uint32_t>(bits.total - bits.header));
  }
  return static_cast<uint32_t>(bits.total);
}

// Writes nothing, but moves the reader and updates the skip run and QP state as a write would, so
// a caller that tries several candidates must restore these in between.
int32_t CountMacroblockBitsCavlc(EntropyWriterContext& context) {
  CavlcCountSink sink;
  return static_cast<int32_t>(CodeMacroblock(sink, context).total);
}

void WriteResidualBlockCavlc(EntropyWriterContext& context, int blockClass, int x, int y, int component,
                             int totalCoeff) {
  CavlcWriteSink sink{context.bitWriter};
  CodeBlockWithPredictedNc(sink, context, blockClass, x, y, component, totalCoeff);
}

// The reader moves past the block here too, and has to be set back before the same block is
// written.
int64_t CountResidualBlockCavlc(EntropyWriterContext& context, int blockClass, int x, int y, int component,
                                int totalCoeff) {
  CavlcCountSink sink;
  CodeBlockWithPredictedNc(sink, context, blockClass, x, y, component, totalCoeff);
  return sink.bits;
}

// The reader must stand at this component's DC run, as Cb and Cr are packed one after the other.
void WriteChromaDc420Cavlc(EntropyWriterContext& context, int component) {
  CavlcWriteSink sink{context.bitWriter};
  CodeChromaDc(sink, context, kBlockChromaDc420, component);
}
void WriteChromaDc422Cavlc(EntropyWriterContext& context, int component) {
  CavlcWriteSink sink{context.bitWriter};
  CodeChromaDc(sink, context, kBlockChromaDc422, component);
}
void WriteChromaDc444Cavlc(EntropyWriterContext& context, int component) {
  CavlcWriteSink sink{context.bitWriter};
  CodeChromaDc(sink, context, kBlockChromaDc444, component);
}

int64_t CountChromaDc420Cavlc(EntropyWriterContext& context, int component) {
  CavlcCountSink sink;
  CodeChromaDc(sink, context, kBlockChromaDc420, component);
  return sink.bits;
}
int64_t CountChromaDc422Cavlc(EntropyWriterContext& context, int component) {
  CavlcCountSink sink;
  CodeChromaDc(sink, context, kBlockChromaDc422, component);
  return sink.bits;
}
int64_t CountChromaDc444Cavlc(EntropyWriterContext& context, int component) {
  CavlcCountSink sink;
  CodeChromaDc(sink, context, kBlockChromaDc444, component);
  return sink.bits;
}

// Sends the samples alone; the alignment that precedes them in a macroblock is left to the caller.
void WritePcmSamplesCavlc(EntropyWriterContext& context, int count, int bitDepth) {
  CavlcWriteSink sink{context.bitWriter};
  CodePcmSamples(sink, context, count, bitDepth);
}

}  // namespace tvh
