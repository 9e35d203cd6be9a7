// The import of the decoder module's macroblock report into the engine's records.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "reencode/decoder/macroblock_import.h"

namespace tvh::reencode {
namespace {

// A small report of one field built by hand.
struct Report {
  // The other elements refer to these vectors by index, not by pointer, so a copied Report stays
  // consistent and can be altered on its own.
  std::vector<MacroblockElement> mbs;
  std::vector<PartitionElement> parts;
  std::vector<ResidualBlockElement> residuals;
  std::vector<MotionVectorElement> mvs;
  std::vector<uint8_t> refs, modes;
  std::vector<int16_t> levels;
  std::vector<DecoderDataEntry> entries;

  // Adds a macroblock of `partitions` (x, y, w, h, flags) with one vector per list used.
  void Add(std::initializer_list<PartitionElement> partitions, int residualBlocks = 0) {
    MacroblockElement e{};
    e.address = static_cast<uint32_t>(mbs.size());
    e.qp = 30;
    // Both starts are taken before anything is appended. The counts at the end of Add are the
    // growth since then, which keeps each macroblock's elements contiguous.
    e.firstPartition = static_cast<uint32_t>(parts.size());
    e.firstResidual = static_cast<uint32_t>(residuals.size());
    for (PartitionElement p : partitions) {
      // A partition that uses neither list counts as intra, and its index then points into modes
      // instead of mvs.
      const bool intra = !(p.flags & (kPartitionList0 | kPartitionList1));
      p.index = static_cast<uint32_t>(intra ? modes.size() : mvs.size());
      if (intra) {
        // The mode is the partition's ordinal within its macroblock, so a test can tell which
        // partition a value came from: the third partition of a macroblock gets mode 2.
        modes.push_back(static_cast<uint8_t>(parts.size() - e.firstPartition) % 9);
      } else {
        // Vectors and reference indices grow in step, so one index serves both arrays, with list 0
        // first when both lists are used. The vector encodes its origin: a partition at x = 8
        // using both lists gets x = 8 with reference 0, then x = 108 with reference 1.
        for (uint32_t l : {kPartitionList0, kPartitionList1}) {
          if (!(p.flags & l)) continue;
          mvs.push_back(
              {static_cast<int16_t>(p.x + (l == kPartitionList1 ? 100 : 0)), static_cast<int16_t>(p.y)});
          refs.push_back(l == kPartitionList1 ? 1 : 0);
        }
      }
      parts.push_back(p);
    }
    for (int b = 0; b < residualBlocks; ++b) {
      // The first level is read off before the sixteen levels are appended, so block 0 starts at 0
      // and block 1 at 16.
      residuals.push_back({static_cast<uint8_t>(4 * b), 0, 4, 4, 0, static_cast<uint32_t>(levels.size())});
      for (int k = 0; k < 16; ++k) levels.push_back(static_cast<int16_t>(k + 1));
    }
    e.partitionCount = static_cast<uint8_t>(parts.size() - e.firstPartition);
    e.residualCount = static_cast<uint8_t>(residuals.size() - e.firstResidual);
    mbs.push_back(e);
  }

  // The descriptor points into this Report's own vectors. It holds until the next Add or List, or
  // until the Report goes away.
  DecoderListDescriptor List(bool leadingSeparator = true) {
    // Rebuilding from scratch also matters for copies: entries copied from another Report still
    // point at that one's arrays.
    entries.clear();
    auto add = [&](uint32_t tag, const void* data, size_t count) {
      DecoderDataEntry d{};
      d.tag = tag;
      d.data = data;
      d.count = static_cast<uint32_t>(count);
      entries.push_back(d);
    };
    if (leadingSeparator) add(kTagFieldSeparator, nullptr, 0);
    add(kTagMacroblocks, mbs.data(), mbs.size());
    add(kTagPartitions, parts.data(), parts.size());
    add(kTagResidualBlocks, residuals.data(), residuals.size());
    add(kTagMotionVectors, mvs.data(), mvs.size());
    add(kTagReferenceIndices, refs.data(), refs.size());
    add(kTagIntraModes, modes.data(), modes.size());
    add(kTagLevels, levels.data(), levels.size());
    return {entries.data(), static_cast<uint32_t>(entries.size()), 0};
  }
};

constexpr uint32_t kL0 = kPartitionList0, kL1 = kPartitionList1, kInf = kPartitionInferred;

// Runs one field through PickFieldArrays and ImportField, with one record per macroblock and a
// single slice. The tests pass slice kind 0 for intra, 1 for P and 2 for B macroblocks.
std::vector<MacroblockRecord> Import(Report& report, int sliceKind, bool* ok) {
  std::vector<MacroblockRecord> records(report.mbs.size());
  for (MacroblockRecord& r : records) r = MacroblockRecord{};
  FieldArrays fields[2];
  PickFieldArrays(report.List(), fields);
  const uint8_t kinds[1] = {static_cast<uint8_t>(sliceKind)};
  *ok = ImportField(fields[0], kinds, 1, records.data(), static_cast<uint32_t>(records.size())) ==
        ImportResult::kImported;
  return records;
}

TEST(MacroblockImport, InterClassesFollowThePartitions) {
  Report p;
  p.Add({{0, 0, 16, 16, kL0 | kInf, 0}});     // P_Skip
  p.Add({{0, 0, 16, 16, kL0 | kInf, 0}}, 1);  // skipped motion with residual: coded
  p.Add({{0, 0, 8, 16, kL0, 0}, {8, 0, 8, 16, kL0, 0}});
  bool ok;
  const auto pr = Import(p, 1, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(pr[0].mbClass, kMbPSkip);
  EXPECT_EQ(pr[0].coded, 0);
  EXPECT_EQ(pr[1].mbClass, kMbPSkip);
  EXPECT_EQ(pr[1].coded, 1);
  // The single 4x4 block at (0, 0) is expected to set all four luma bits, not just the bit of its
  // own quadrant.
  EXPECT_EQ(pr[1].cbp, 15);
  EXPECT_EQ(pr[2].mbClass, kMbPL0L08x16);
  // Vectors lie in a 4x4 raster, so entry 3 is the right column of the first row and belongs to
  // the partition at x = 8.
  EXPECT_EQ(pr[2].motion[0].mv[3].x, 8);
  EXPECT_EQ(pr[2].motion[1].refs[0].refIdx, kRefUnused);

  Report b;
  // Four direct quadrants: B_Direct_16x16, with the derived vectors in place.
  b.Add({{0, 0, 8, 8, kL0 | kL1 | kInf, 0},
         {8, 0, 8, 8, kL0 | kInf, 0},
         {0, 8, 8, 8, kL1 | kInf, 0},
         {8, 8, 8, 8, kL0 | kL1 | kInf, 0}});
  // 16x8 with list 1 above and both lists below.
  b.Add({{0, 0, 16, 8, kL1, 0}, {0, 8, 16, 8, kL0 | kL1, 0}});
  // B_8x8 with a direct quadrant and 4x8 partitions in quadrant 1.
  b.Add({{0, 0, 8, 8, kL0 | kInf, 0},
         {8, 0, 4, 8, kL1, 0},
         {12, 0, 4, 8, kL1, 0},
         {0, 8, 8, 8, kL0, 0},
         {8, 8, 8, 8, kL0 | kL1, 0}});
  const auto br = Import(b, 2, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(br[0].mbClass, kMbBDirect16x16);
  EXPECT_EQ(br[0].coded, 0);
  EXPECT_EQ(br[0].motion[0].mv[2].x, 8);  // direct quadrant 1 keeps its vector
  // References are kept per quadrant. Quadrant 1 was added with list 0 alone, so its list 1 entry
  // must be marked unused.
  EXPECT_EQ(br[0].motion[1].refs[1].refIdx, kRefUnused);
  // 14 is the H.264 mb_type of B_L1_Bi_16x8, matching the lists of the two halves.
  EXPECT_EQ(br[1].mbClass, 14);
  // One quadrant is inferred and the others are not, so the macroblock becomes B_8x8 and the
  // direct part shows up in partShape alone.
  EXPECT_EQ(br[2].mbClass, kMbB8x8);
  EXPECT_EQ(br[2].partShape[0], kPartDirect);
  EXPECT_EQ(br[2].motion[0].mv[0].x, 0);
  EXPECT_EQ(br[2].motion[0].refs[0].refIdx, 0);  // the direct quadrant's motion arrives
  EXPECT_EQ(br[2].partShape[1], kPart4x8);
  // The value is a mask with 1 for list 0 and 2 for list 1, hence 2 here and 3 for the bipredicted
  // quadrant 3.
  EXPECT_EQ(br[2].predLists[1], 2);
  // 12 from the second 4x8 partition's x plus the 100 that Add puts on list 1 vectors.
  EXPECT_EQ(br[2].motion[1].mv[3].x, 112);
  EXPECT_EQ(br[2].partShape[3], kPart8x8);
  EXPECT_EQ(br[2].predLists[3], 3);
}

TEST(MacroblockImport, IntraClassesAndModes) {
  Report r;
  // The fifth partition, with flags 1, supplies the chroma mode. Its ordinal makes that mode 4.
  r.Add({{0, 0, 8, 8, 0, 0}, {8, 0, 8, 8, 0, 0}, {0, 8, 8, 8, 0, 0}, {8, 8, 8, 8, 0, 0}, {0, 0, 8, 8, 1, 0}});
  r.Add({{0, 0, 16, 16, 0, 0}, {0, 0, 8, 8, 1, 0}});
  bool ok;
  const auto out = Import(r, 0, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out[0].mbClass, kMbINxN8x8);
  EXPECT_EQ(out[0].transform8x8, 1);
  EXPECT_EQ(out[0].intraPredModes[2], 1);  // quadrant 1's mode in its four entries
  EXPECT_EQ(out[0].intraPredModes[7], 1);
  // Entry 10 is row 2, column 2 of the 4x4 raster, inside quadrant 3.
  EXPECT_EQ(out[0].intraPredModes[10], 3);
  EXPECT_EQ(out[0].intraChromaPredMode, 4 & 3);
  EXPECT_EQ(out[1].mbClass, kMbI16x16);
  EXPECT_EQ(out[1].intraPredModes[0], 0);
  EXPECT_EQ(out[1].intraChromaPredMode, 1);
}

TEST(MacroblockImport, IndicesOutsideTheArraysFailTheImport) {
  Report r;
  r.Add({{0, 0, 16, 16, kL0, 0}}, 1);
  bool ok;
  Import(r, 1, &ok);
  // The untouched report has to import first. Otherwise the failures below could come from
  // something other than the one index each copy changes.
  ASSERT_TRUE(ok);
  Report badPartition = r;
  badPartition.mbs[0].firstPartition = 5;
  Import(badPartition, 1, &ok);
  EXPECT_FALSE(ok);
  Report badVector = r;
  badVector.parts[0].index = 9;
  Import(badVector, 1, &ok);
  EXPECT_FALSE(ok);
  Report badLevel = r;
  // The start lies inside the 16 levels, but a 4x4 block needs 16 of them and would end at 26. The
  // whole range has to be checked, not just its first index.
  badLevel.residuals[0].firstLevel = 10;
  Import(badLevel, 1, &ok);
  EXPECT_FALSE(ok);
  Report badSlice = r;
  // Import passes one slice kind, so 0 is the sole valid slice index.
  badSlice.mbs[0].sliceIndex = 1;
  Import(badSlice, 1, &ok);
  EXPECT_FALSE(ok);
}

TEST(MacroblockImport, FieldSeparatorsAndPositions) {
  Report top, bottom;
  top.Add({{0, 0, 16, 16, kL0, 0}});
  bottom.Add({{0, 0, 16, 8, kL0, 0}, {0, 8, 16, 8, kL0, 0}});
  std::vector<DecoderDataEntry> entries;
  const DecoderListDescriptor a = top.List(true), b = bottom.List(true);
  // Only the entries are copied. Their data pointers still lead into top and bottom, which must
  // outlive the pick.
  entries.insert(entries.end(), a.entries, a.entries + a.count);
  entries.insert(entries.end(), b.entries, b.entries + b.count);
  FieldArrays fields[2];
  PickFieldArrays({entries.data(), static_cast<uint32_t>(entries.size()), 0}, fields);
  ASSERT_NE(fields[0].macroblocks, nullptr);
  ASSERT_NE(fields[1].macroblocks, nullptr);
  // Comparing addresses shows that each field was given its own report's array.
  EXPECT_EQ(static_cast<const MacroblockElement*>(fields[0].macroblocks->data), top.mbs.data());
  EXPECT_EQ(static_cast<const MacroblockElement*>(fields[1].macroblocks->data), bottom.mbs.data());

  std::vector<MacroblockRecord> records(12);
  // Twelve macroblocks in rows of three, with eight position units per macroblock. With MBAFF,
  // addresses run down each pair, so record 3 is the bottom of the second pair, at (8, 8), and
  // record 6 opens the second row of pairs.
  SetRecordPositions(records.data(), 12, 3, kLayoutMbaff);
  EXPECT_EQ(records[3].posX8, 8u);
  EXPECT_EQ(records[3].posY8, 8u);
  EXPECT_EQ(records[6].posY8, 16u);
  // Each field now takes six records, so record 6 restarts at the top and record 10 is address 4
  // of the second field, one row down.
  SetRecordPositions(records.data(), 12, 3, kLayoutFieldPair);
  EXPECT_EQ(records[6].posY8, 0u);
  EXPECT_EQ(records[10].posY8, 8u);
  // In plain raster order record 10 falls in row 3, giving 3 * 8 = 24.
  SetRecordPositions(records.data(), 12, 3, kLayoutFrame);
  EXPECT_EQ(records[10].posY8, 24u);
}

}  // namespace
}  // namespace tvh::reencode
