// What the coded streams hold, read back by the decoder module's parser: over a moving clip every
// partitioning, both transform sizes and reference indices above 0; in MBAFF frames both kinds of
// macroblock pair; a quarter-sample pan coded with its vector; a still clip coded as skips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_module_reader.h"
#include "public_session.h"
#include "support/host.h"

namespace tvh::test {
namespace {

namespace mod = tvh::test::module;

struct Tools {
  int inter = 0;            // macroblocks of P and B slices that are neither skipped nor intra
  int skipped = 0;          // skipped macroblocks of P and B slices
  int predicted = 0;        // all macroblocks of P and B slices
  int shapes[4] = {};       // inter macroblocks by partitioning: 16x16, 16x8, 8x16, 8x8
  int transforms[2] = {};   // inter macroblocks with coded luma by transform: 4x4, 8x8
  int laterReferences = 0;  // partitions predicted from a reference index above 0
  int fieldPairs = 0, framePairs = 0;
  int panned = 0;  // macroblocks of P slices predicted as a whole with the pan's vector
};

// Counts what the stream holds. `panX`, `panY`: the vector (quarter samples) a pan should yield.
Tools Read(const std::vector<uint8_t>& stream, bool mbaff, int panX = 0x7fff, int panY = 0) {
  Tools t;
  mod::Opened o;
  EXPECT_NE(o.d, nullptr);
  if (o.d == nullptr) return t;
  const mod::Result r = mod::FeedAll(o.d, stream);
  EXPECT_FALSE(r.failed);
  for (const mod::Picture& p : r.pictures) {
    for (const mod::Field& f : p.fields) {
      for (const reencode::MacroblockElement& mb : f.mbs) {
        if (mbaff && (mb.address & 1) == 0) ((mb.fieldFlag & 1) ? t.fieldPairs : t.framePairs) += 1;
        if (mb.sliceKind == 0) continue;
        ++t.predicted;
        const bool skip = mb.mbType == reencode::kSkippedMbType;
        t.skipped += skip ? 1 : 0;
        if (mb.partitionCount == 0) continue;
        const reencode::PartitionElement& first = f.parts[mb.firstPartition];
        const uint32_t lists = reencode::kPartitionList0 | reencode::kPartitionList1;
        if (!(first.flags & lists)) continue;  // intra
        if (!skip && !(first.flags & reencode::kPartitionInferred)) {
          ++t.inter;
          const int shape = first.width == 16 && first.height == 16 ? 0
                            : first.width == 16                     ? 1
                            : first.height == 16                    ? 2
                                                                    : 3;
          ++t.shapes[shape];
          if (mb.cbp & 15) ++t.transforms[mb.transform8x8 ? 1 : 0];
        }
        for (uint32_t k = 0; k < mb.partitionCount; ++k) {
          const reencode::PartitionElement& part = f.parts[mb.firstPartition + k];
          uint32_t index = part.index;
          for (const uint32_t list : {reencode::kPartitionList0, reencode::kPartitionList1})
            if ((part.flags & list) && f.refs[index++] > 0) ++t.laterReferences;
        }
        if (mb.sliceKind == 1 && (first.flags & reencode::kPartitionList0) && first.width == 16 &&
            first.height == 16 && f.mvs[first.index].x == panX && f.mvs[first.index].y == panY)
          ++t.panned;
      }
    }
  }
  return t;
}

// The stream of a constant-QP session at a performance level over `clip` (sized to the settings).
std::vector<uint8_t> Code(const SessionShape& shape, ClipSpec clip, int level, int maxReferences = 1) {
  TestHost host;
  MemoryOutputStream output(1 << 21);
  EncoderSettings settings = SettingsFor(shape, host.getRc());
  h264OutVideoPerformance(&settings, 0, static_cast<uint32_t>(level), 0);
  settings.max_l0_active = maxReferences;
  EXPECT_EQ(h264OutVideoChkSettings(host.getRc(), &settings, 0), TV_RESULT_OK);
  clip.width = settings.def_horizontal_size;
  clip.height = settings.def_vertical_size;
  clip.frames = shape.frames;
  EXPECT_EQ(RunSession(settings, shape, clip, host.getRc(), output.stream()).done, TV_RESULT_OK);
  return output.bytes();
}

SessionShape ShapeOf(int width, int height, int structure, int reorderingDelay, int frames) {
  SessionShape shape;
  shape.width = width;
  shape.height = height;
  shape.structure = structure;
  shape.frames = frames;
  shape.reorderingDelay = reorderingDelay;
  shape.references = 3;
  shape.qpI = shape.qpP = 22;
  shape.qpB = 24;
  shape.idrInterval = 12;
  return shape;
}

ClipSpec ClipOf(const SessionShape& shape, double panX, double panY, int noise) {
  ClipSpec clip = SessionClip(SettingsFor(shape, nullptr), shape);
  clip.panX = panX;
  clip.panY = panY;
  clip.noise = noise;
  return clip;
}

// A pan with a scene cut in P and B pictures: every partitioning, both transform sizes; field pictures
// of a slow pan predict from the field of the same parity, at a reference index above 0.
TEST(StreamTools, PartitionsTransformsAndLaterReferences) {
  for (const int level : {9, 15}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const SessionShape shape = ShapeOf(176, 144, TV_PICTURE_PROGRESSIVE, 3, 7);
    ClipSpec clip = ClipOf(shape, 1.75, -0.5, 3);
    clip.cuts = {4};
    const Tools t = Read(Code(shape, clip, level, 3), false);
    for (int k = 0; k < 4; ++k) EXPECT_GT(t.shapes[k], 0) << "partitioning " << k;
    EXPECT_GT(t.transforms[0], 0);
    EXPECT_GT(t.transforms[1], 0);
    const SessionShape fields = ShapeOf(416, 288, TV_PICTURE_INTERLACED, 1, 4);
    EXPECT_GT(Read(Code(fields, ClipOf(fields, 0.5, 0, 2), level, 3), false).laterReferences, 0);
  }
}

// A woven clip in fast motion codes its pairs as fields, a slow one as frames; both kinds in one frame
// where the motion allows.
TEST(StreamTools, MbaffFramesHoldFieldAndFramePairs) {
  const SessionShape shape = ShapeOf(416, 288, TV_PICTURE_MBAFF, 1, 3);
  const Tools fast = Read(Code(shape, ClipOf(shape, 3.5, 0, 2), 9), true);
  EXPECT_GT(fast.fieldPairs, fast.framePairs);
  EXPECT_GT(fast.framePairs, 0);
  const Tools slow = Read(Code(shape, ClipOf(shape, 1.0, 0, 2), 9), true);
  EXPECT_GT(slow.framePairs, slow.fieldPairs);
}

// A pan by (1.25, -0.75) samples a picture: nearly every macroblock of the P pictures carries the vector
// (5, -3) in quarter samples.
TEST(StreamTools, QuarterSamplePanCodesItsVector) {
  for (const int level : {9, 15}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const SessionShape shape = ShapeOf(176, 144, TV_PICTURE_PROGRESSIVE, 1, 3);
    const Tools t = Read(Code(shape, ClipOf(shape, 1.25, -0.75, 0), level), false, 5, -3);
    EXPECT_GE(10 * t.panned, 9 * t.predicted) << t.panned << " of " << t.predicted;
  }
}

// A still clip: nearly every macroblock of the P and B pictures is skipped.
TEST(StreamTools, StillClipIsNearlyAllSkips) {
  for (const int level : {9, 15}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const SessionShape shape = ShapeOf(176, 144, TV_PICTURE_PROGRESSIVE, 3, 7);
    const Tools t = Read(Code(shape, ClipOf(shape, 0, 0, 0), level), false);
    EXPECT_GT(t.predicted, 0);
    EXPECT_GE(6 * t.skipped, 5 * t.predicted) << t.skipped << " of " << t.predicted;
  }
}

}  // namespace
}  // namespace tvh::test
