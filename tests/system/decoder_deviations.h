// Where FFmpeg decodes a conforming stream of the library otherwise than the standard, and how a check
// tells such a picture apart from a fault of the library.
//
// Chroma DC beside a frame pair: in an MBAFF frame of 4:2:2 video under constrained intra prediction, a
// field macroblock whose left pair is a frame pair of one intra and one inter macroblock takes the left
// samples of its chroma rows 0 to 7 from the pair's top macroblock and those of rows 8 to 15 from its
// bottom one (Table 6-4 with maxH = MbHeightC = 16), so that only one of the halves may be used (8.3.4:
// samples of an inter macroblock are not available). FFmpeg (5.1) splits the first eight rows at row 4,
// as 4:2:0 does, rows 0 to 3 going by the top macroblock and 4 to 7 by the bottom one, and so predicts
// the DC values of the 4x4 blocks of rows 4 to 7 otherwise (8.3.4.3). Beside an intra top and an inter
// bottom macroblock, where the macroblock above may not be used either, it also predicts the blocks of
// rows 8 to 15 from their left samples, which lie in the inter macroblock, where the standard gives them
// the mid value: left samples of rows 0 to 15 of 528 702 624 516, 469 452 476 620, 365 474 458 412, 293
// 437 324 291 (10 bits) give the four bands 593, 504, 512, 512 by the standard, 593, 512, 427, 336 by
// FFmpeg. Where the macroblock above may be used, FFmpeg predicts rows 8 to 15 as the standard does. The
// library codes such macroblocks only where it must (intra refresh, no inter candidate), and then with
// chroma DC only; coding compressed input again, it keeps them wherever the input holds them.
//
// An output delay raised by a later SPS: a coded video sequence may reorder deeper than the one before it,
// its SPS (sent with its IDR picture) raising max_num_reorder_frames. Every picture is still output, those
// before the IDR picture first (C.4.4, C.4.5.3, where no_output_of_prior_pics_flag is 0 and the picture
// size and max_dec_frame_buffering stay). FFmpeg (5.1) takes up the deeper delay there and then drops the
// new sequence's pictures whose order count lies below that of the last picture it output before the
// IDR picture (a single IDR picture behind P pictures is lost whole). Decoded with the deepest delay from
// the start, it outputs every picture, in the order that the standard gives: a decoder that holds its
// pictures longer outputs the same ones in the same order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "core/headers/parameter_set_reader.h"
#include "decoder_module_reader.h"
#include "support/picture.h"

namespace tvh::test {

namespace decoder_deviations_detail {

// A field macroblock of an MBAFF frame that FFmpeg predicts otherwise: its pair and parity, and the last
// of its chroma rows that FFmpeg's reading moves: 15 beside an intra top macroblock where the macroblock
// above may not be used, else 7.
struct ChromaBesideFramePair {
  int column = 0, pairRow = 0, bottom = 0, lastRow = 7;
};

// The intra mb_type of a macroblock counted from I_NxN (25 for I_PCM), or -1 for an inter one.
inline int IntraType(const reencode::MacroblockElement& mb) {
  if (mb.mbType == reencode::kSkippedMbType) return -1;
  const int first = mb.sliceKind == 0 ? 0 : mb.sliceKind == 1 ? 5 : 23;
  return mb.mbType >= first ? mb.mbType - first : -1;
}

// The macroblocks of a frame by address (null where the module read none), or none for a field pair.
inline std::vector<const reencode::MacroblockElement*> FrameMacroblocks(const module::Picture& picture) {
  const module::Field* frame = nullptr;
  for (const module::Field& f : picture.fields)
    if (!f.mbs.empty()) frame = frame ? nullptr : &f;  // a field pair has two
  if (frame == nullptr) return {};
  std::vector<const reencode::MacroblockElement*> at(frame->mbs.size(), nullptr);
  for (const reencode::MacroblockElement& mb : frame->mbs)
    if (mb.address < at.size()) at[mb.address] = &mb;
  return at;
}

// The macroblocks of a frame (in address order) of that kind, where the frame's pairs are `widthMbs` wide.
inline std::vector<ChromaBesideFramePair> ChromaBesideFramePairs(const module::Picture& picture,
                                                                 int widthMbs) {
  std::vector<ChromaBesideFramePair> found;
  const std::vector<const reencode::MacroblockElement*> at = FrameMacroblocks(picture);
  for (size_t a = 0; a < at.size(); ++a) {
    const reencode::MacroblockElement* mb = at[a];
    const int pair = static_cast<int>(a / 2), column = pair % widthMbs;
    if (mb == nullptr || column == 0 || !(mb->fieldFlag & 1) || IntraType(*mb) < 0 || IntraType(*mb) == 25 ||
        mb->intraChromaMode != 0)
      continue;
    const reencode::MacroblockElement* top = at[2 * (pair - 1)];
    const reencode::MacroblockElement* bottom = at[2 * (pair - 1) + 1];
    if (top == nullptr || bottom == nullptr || top->sliceIndex != mb->sliceIndex || (top->fieldFlag & 1))
      continue;
    if ((IntraType(*top) < 0) == (IntraType(*bottom) < 0)) continue;
    // Neighbour B (Table 6-4): the bottom macroblock of the pair above, or its top one where that pair
    // is a field pair and this macroblock the top one.
    bool above = false;
    if (pair >= widthMbs) {
      const reencode::MacroblockElement* aboveTop = at[2 * (pair - widthMbs)];
      const reencode::MacroblockElement* b = at[2 * (pair - widthMbs) + 1];
      if ((a & 1) == 0 && aboveTop != nullptr && (aboveTop->fieldFlag & 1)) b = aboveTop;
      above = b != nullptr && b->sliceIndex == mb->sliceIndex && IntraType(*b) >= 0;
    }
    found.push_back(
        {column, pair / widthMbs, static_cast<int>(a & 1), IntraType(*top) >= 0 && !above ? 15 : 7});
  }
  return found;
}

// Whether each coded picture of the stream, in decoding order, is an IDR picture (its first slice's type).
inline std::vector<bool> IdrPictures(const std::vector<uint8_t>& stream) {
  std::vector<bool> idr;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const int type = stream[i + 3] & 31;
    if ((type == 1 || type == 5) && (stream[i + 4] & 0x80) != 0) idr.push_back(type == 5);
    i += 3;
  }
  return idr;
}

}  // namespace decoder_deviations_detail

// What explains the decoded pictures' differences from the reconstructions as FFmpeg's reading of chroma
// DC beside frame pairs, or empty where that reading does not explain them. It does when the first
// picture in decoding order that decodes otherwise holds such macroblocks, decodes its luma alike, shows
// a difference in the rows that FFmpeg's reading moves (4 to 7, or 4 to 15) of one of them, and differs in
// its chroma nowhere before the first of them (counted by pairs in decoding order, with the last column of
// the pair to its left and the two lines above its pair row, which deblocking of their edges moves, counted
// after it: a field macroblock's top edge below a frame pair filters the line two above) and in that first
// one only in those rows and where deblocking moves samples beside them or beside the macroblocks after it.
// Later pictures predict from that one and may differ anywhere. `decoded` and `recons` are in output order.
inline std::string ChromaBesideFramePairsExplain(const std::vector<uint8_t>& stream,
                                                 const std::vector<Picture>& recons,
                                                 const std::vector<Picture>& decoded) {
  using namespace decoder_deviations_detail;
  if (recons.empty() || recons.size() != decoded.size() || recons[0].chroma != ChromaFormat::k422) return "";
  module::Opened opened;
  if (opened.d == nullptr) return "";
  const module::Result parsed = module::FeedAll(opened.d, stream);
  const std::vector<bool> idr = IdrPictures(stream);
  if (parsed.failed || parsed.pictures.size() != decoded.size() || idr.size() != decoded.size()) return "";
  // Output order: by IDR period, then by picture order count.
  std::vector<size_t> byOutput(decoded.size());
  std::vector<int> period(decoded.size());
  for (size_t d = 0, p = 0; d < decoded.size(); ++d) period[d] = static_cast<int>(p += idr[d] ? 1 : 0);
  std::iota(byOutput.begin(), byOutput.end(), size_t{0});
  std::stable_sort(byOutput.begin(), byOutput.end(), [&](size_t a, size_t b) {
    return period[a] != period[b] ? period[a] < period[b] : parsed.pictures[a].poc < parsed.pictures[b].poc;
  });
  std::vector<size_t> outputOf(decoded.size());
  for (size_t o = 0; o < byOutput.size(); ++o) outputOf[byOutput[o]] = o;

  for (size_t d = 0; d < decoded.size(); ++d) {
    const Picture& expected = recons[outputOf[d]];
    const Picture& got = decoded[outputOf[d]];
    if (ComparePictures(expected, got).empty()) continue;
    const int widthMbs = (expected.width + 15) / 16;
    const std::vector<ChromaBesideFramePair> found = ChromaBesideFramePairs(parsed.pictures[d], widthMbs);
    if (found.empty()) return "";
    const ChromaBesideFramePair& first = found.front();
    const Plane& luma = expected.planes[0];
    for (int y = 0; y < luma.height; ++y)
      for (int x = 0; x < luma.width; ++x)
        if (luma.At(x, y) != got.planes[0].At(x, y)) return "";
    // Chroma samples are 8 wide and 32 high per pair.
    auto allowed = [&](int x, int y) {
      const int pairRow = y / 32;
      if (pairRow > first.pairRow) return true;
      if (pairRow < first.pairRow && y < 32 * first.pairRow - 2) return false;
      return x >= 8 * first.column - 1;
    };
    // The row of a sample in macroblock m, or -1 where it lies in none of its rows.
    auto rowIn = [](const ChromaBesideFramePair& m, int x, int y) {
      const int row = y - 32 * m.pairRow - m.bottom;
      return x / 8 == m.column && row >= 0 && row < 32 && row % 2 == 0 ? row / 2 : -1;
    };
    auto inMovedRows = [&](int x, int y) {
      return std::any_of(found.begin(), found.end(), [&](const ChromaBesideFramePair& m) {
        const int row = rowIn(m, x, y);
        return row >= 4 && row <= m.lastRow;
      });
    };
    // Nothing before the first macroblock moves it: it differs in the rows that FFmpeg's reading moves
    // and where deblocking moves the samples beside them (row 3, and 8 after rows 4 to 7), and beside
    // the macroblocks after it (the last column and row).
    auto inFirst = [&](int x, int y) {
      const int row = rowIn(first, x, y);
      return row < 0 || (row >= 3 && row <= first.lastRow + 1) || row == 15 || x % 8 == 7;
    };
    int differing = 0;
    bool shown = false;
    for (int c = 1; c < 3; ++c) {
      const Plane& a = expected.planes[c];
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          if (a.At(x, y) == got.planes[c].At(x, y)) continue;
          if (!allowed(x, y) || !inFirst(x, y)) return "";
          shown = shown || inMovedRows(x, y);
          ++differing;
        }
    }
    if (!shown) return "";
    return "picture " + std::to_string(d) + " in decoding order differs in " + std::to_string(differing) +
           " chroma samples from pair " + std::to_string(first.column) + " of pair row " +
           std::to_string(first.pairRow) + " on, with " + std::to_string(found.size()) +
           " field macroblocks beside frame pairs of an intra and an inter macroblock";
  }
  return "";
}

// The deepest reordering (max_num_reorder_frames) that an SPS of `stream` signals, where one after the first
// signals a deeper reordering than the first; else 0.
inline int RaisedReorderDepth(const std::vector<uint8_t>& stream) {
  int first = -1, deepest = 0;
  const uint8_t* data = stream.data();
  uint64_t size = stream.size();
  const uint8_t* start = nullptr;
  uint64_t unitSize = 0;
  while (FindNextNalUnit(data, size, start, unitSize)) {
    if (unitSize < 2 || (start[0] & 31u) != 7) continue;
    HeaderBitReader r;
    if (!r.Load(start, unitSize)) continue;
    const auto set = Parsets::CreateParSet(&r);
    if (!set || !set->Parse()) continue;
    const auto& sps = static_cast<const Parsets::seq_par_set&>(*set);
    // Without a bitstream restriction the decoder delays by the picture buffer: not such a stream.
    if (sps.vui_parameters_present_flag == 0 || sps.vui.bitstream_restriction_flag == 0) return 0;
    const int depth = sps.vui.max_num_reorder_frames;
    if (first < 0) first = depth;
    deepest = std::max(deepest, depth);
  }
  return deepest > first ? deepest : 0;
}

}  // namespace tvh::test
