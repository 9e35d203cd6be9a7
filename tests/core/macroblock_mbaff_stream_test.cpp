// MBAFF frames through the slice coders: an intra frame and a P frame whose macroblock pairs show combed
// (interlaced, moving) and progressive content side by side, so that frame and field pairs meet in every
// combination. The independent decoder's pictures must equal the reconstruction (deblocking off).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_writer.h"
#include "core/macroblock/motion_search.h"
#include "core/macroblock/slice_coder.h"
#include "macroblock_stream_tools.h"
#include "support/clip.h"
#include "support/decoder.h"

namespace tvh {
namespace {

struct MbaffCase {
  const char* name;
  uint32_t cabac;
  uint32_t chromaFormat;
  int bitDepth;
  int widthMbs;
  int heightMbs;  // even
  int qp;
  int slices;
  bool transform8x8;
  bool constrainedIntra;  // with a scene cut in the P frame, so that intra and inter macroblocks meet
};

// Per-picture counts of what was decided.
struct Decisions {
  int fieldPairs = 0;
  int framePairs = 0;
  int skipped = 0;
  int inter = 0;
  int intra = 0;
  int oppositeParity = 0;  // field macroblocks predicting from the field of the other parity
  int skippedPairs = 0;
  int skippedPairsNotInferred = 0;
};

class MbaffStream {
 public:
  explicit MbaffStream(const MbaffCase& c) : case_(c), tools_(c.bitDepth, 2, 0) {
    sps_.profile_idc = c.chromaFormat == 2 ? 122 : c.bitDepth > 8 ? 110 : 100;
    sps_.level_idc = 40;
    sps_.chroma_format_idc = c.chromaFormat;
    sps_.bit_depth_luma_minus8 = static_cast<uint32_t>(c.bitDepth - 8);
    sps_.bit_depth_chroma_minus8 = static_cast<uint32_t>(c.bitDepth - 8);
    sps_.log2_max_pic_order_cnt_lsb_minus4 = 4;
    sps_.max_num_ref_frames = 2;  // the B picture predicts from both frames
    sps_.pic_width_in_mbs_minus1 = static_cast<uint32_t>(c.widthMbs - 1);
    sps_.frame_mbs_only_flag = 0;
    sps_.mb_adaptive_frame_field_flag = 1;
    sps_.pic_height_in_map_units_minus1 = static_cast<uint32_t>(c.heightMbs / 2 - 1);
    pps_.entropy_coding_mode_flag = c.cabac;
    pps_.chroma_qp_index_offset = -2;
    pps_.second_chroma_qp_index_offset = 1;
    pps_.transform_8x8_mode_flag = c.transform8x8 ? 1 : 0;
    pps_.constrained_intra_pred_flag = c.constrainedIntra ? 1 : 0;
    pps_.deblocking_filter_control_present_flag = 1;
    settings_.decision.RDOMode = 3;
    settings_.decision.HadamardTransform = 1;
    settings_.TransformType = 1;
    for (int comp = 0; comp < 3; ++comp) {
      width_[comp] = comp ? 8 * c.widthMbs : 16 * c.widthMbs;
      height_[comp] = comp && c.chromaFormat == 1 ? 8 * c.heightMbs : 16 * c.heightMbs;
    }
  }

  std::vector<uint8_t> Encode() {
    BitWriter scratch;
    BitWriter output;
    BitWriterOpen(&scratch, 1 << 16, nullptr, nullptr);
    BitWriterOpen(&output, 1 << 20, nullptr, nullptr);
    WriteSeqParameterSet(&scratch, &output, &sps_, 1);
    WritePicParameterSet(&scratch, &output, &sps_, &pps_, 1);
    if (case_.bitDepth > 8)
      Code<uint16_t>(&output);
    else
      Code<uint8_t>(&output);
    std::vector<uint8_t> stream(output.bufferStart, output.bufferStart + BitWriterBytes(&output));
    BitWriterClose(&scratch, nullptr);
    BitWriterClose(&output, nullptr);
    return stream;
  }

  void ExpectDecodedEqualsReconstruction(const std::vector<uint8_t>& stream) const {
    const test::DecodedStream decoded = test::DecodeAnnexB(stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(pictures()));
    // Display order: I, then B, then P.
    const int codingOrder[3] = {0, pictures() == 3 ? 2 : 1, 1};
    for (size_t d = 0; d < static_cast<size_t>(pictures()); ++d) {
      const int p = codingOrder[d];
      int mismatches = 0;
      for (int comp = 0; comp < 3; ++comp)
        for (int y = 0; y < height_[comp] && mismatches < 5; ++y)
          for (int x = 0; x < width_[comp] && mismatches < 5; ++x) {
            const int expected = recon_[p][comp][static_cast<size_t>(y * width_[comp] + x)];
            const int got = decoded.pictures[d].planes[comp].At(x, y);
            if (expected != got) {
              ADD_FAILURE() << "picture " << p << " plane " << comp << " at (" << x << ", " << y
                            << "): decoded " << got << ", reconstructed " << expected;
              ++mismatches;
            }
          }
    }
  }

  // Code a B picture between the I and the P frame (coded after both, predicting from both).
  bool withB = false;
  // With a row here the P frame's macroblocks of that row are forced intra (intra refresh), and the P
  // frame repeats the I frame's source, so that the others are inter.
  int refreshRow = -1;
  // Samples of the P frame's source set before it is coded: component, x, y, value.
  std::vector<std::array<int, 4>> pFrameSamples;
  Decisions decisions[3];

  int Reconstructed(int p, int comp, int x, int y) const {
    return recon_[p][comp][static_cast<size_t>(y * width_[comp] + x)];
  }
  const MacroblockInfo& Record(int p, int address) const { return records_[p][static_cast<size_t>(address)]; }

 private:
  // The source of frame `index`: blocks of 2 x 2 pairs (32 x 64 luma samples) alternate between an
  // interlaced clip in fast motion and a still progressive one, so that pairs meet pairs of their own
  // and of the other coding on every side. With constrained intra prediction the P
  // frame mixes that picture with a new scene by pair columns, so that intra macroblocks border pairs
  // of one intra and one inter macroblock of the other frame/field coding: in columns 3k the lower
  // half is new, in columns 3k + 1 the bottom field, in columns 3k + 2 all of it.
  template <typename Sample>
  void MakeSource(int index, std::vector<Sample> (&out)[3]) const {
    test::ClipSpec clip;
    clip.width = width_[0];
    clip.height = height_[0];
    clip.bitDepth = case_.bitDepth;
    clip.chroma = case_.chromaFormat == 2 ? test::ChromaFormat::k422 : test::ChromaFormat::k420;
    clip.noise = 4;
    clip.seed = 5;
    clip.panX = 0.5;
    clip.panY = 0.25;
    const test::Picture still = test::GenerateFrame(clip, 0);
    clip.cuts = {1};
    const test::Picture cut = test::GenerateFrame(clip, 1);
    clip.cuts.clear();
    clip.interlaced = true;
    clip.panX = 5.0;
    clip.panY = 1.5;
    const bool mixed = case_.constrainedIntra && index == 1 && refreshRow < 0;
    const test::Picture combed = test::GenerateFrame(clip, mixed ? 0 : index);
    const test::Picture combedStart = test::GenerateFrame(clip, 0);
    for (int comp = 0; comp < 3; ++comp) {
      const int pairWidth = comp ? 8 : 16;
      const int pairHeight = 32 * height_[comp] / height_[0];
      out[comp].resize(static_cast<size_t>(width_[comp] * height_[comp]));
      for (int y = 0; y < height_[comp]; ++y)
        for (int x = 0; x < width_[comp]; ++x) {
          const int px = x / pairWidth, py = y / pairHeight;
          const test::Picture* from = (((px >> 1) + (py >> 1)) & 1) ? &combed : &still;
          if (withB) {
            // All in motion but every third pair of the B picture (frame 1), which stays as in frame 0
            // although its neighbours move and the P frame's pair there has moved.
            from = index == 1 && px % 3 == 1 ? &combedStart : &combed;
          }
          if (mixed) {
            const int k = px % 3;
            if ((k == 0 && y % pairHeight >= pairHeight / 2) || (k == 1 && (y & 1)) || k == 2) from = &cut;
          }
          out[comp][static_cast<size_t>(y * width_[comp] + x)] =
              static_cast<Sample>(from->planes[comp].At(x, y));
        }
    }
  }

  // A reference frame store over the reconstruction: the frame padded as a frame, its fields padded as
  // fields, as a decoder pads them for frame and field macroblocks.
  template <typename Sample>
  struct Reference {
    static constexpr int kMargin = 32;
    std::vector<Sample> framePadded[3];
    std::vector<Sample> fieldPadded[3];
    int pitch[3] = {};
    PlaneGeometry luma;
    PlaneGeometry chroma;
    PictureRecord frame, top, bottom;
    FrameStore store;
    // Motion stores of the two field records, which no field picture filled (a picture buffer keeps
    // them beside the frame's).
    std::vector<MacroblockMotionRecord> fieldMotion[2];

    void Build(const std::vector<Sample> (&recon)[3], const int (&width)[3], const int (&height)[3]) {
      for (int comp = 0; comp < 3; ++comp) {
        pitch[comp] = width[comp] + 2 * kMargin;
        const size_t size = static_cast<size_t>(pitch[comp] * (height[comp] + 2 * kMargin));
        framePadded[comp].assign(size, 0);
        fieldPadded[comp].assign(size, 0);
        for (int y = -kMargin; y < height[comp] + kMargin; ++y) {
          const int frameRow = std::clamp(y, 0, height[comp] - 1);
          const int parity = y & 1;
          const int fieldRow = y < 0 ? parity : y >= height[comp] ? height[comp] - 2 + parity : y;
          for (int x = -kMargin; x < width[comp] + kMargin; ++x) {
            const int sx = std::clamp(x, 0, width[comp] - 1);
            const size_t at = static_cast<size_t>((y + kMargin) * pitch[comp] + x + kMargin);
            framePadded[comp][at] = recon[comp][static_cast<size_t>(frameRow * width[comp] + sx)];
            fieldPadded[comp][at] = recon[comp][static_cast<size_t>(fieldRow * width[comp] + sx)];
          }
        }
      }
      luma.pitch = pitch[0];
      chroma.pitch = pitch[1];
      auto bind = [&](PictureRecord& r, std::vector<Sample>(&planes)[3], int line, uint32_t structure) {
        Sample* origin[3];
        for (int comp = 0; comp < 3; ++comp)
          origin[comp] = planes[comp].data() + (kMargin + line) * pitch[comp] + kMargin;
        if constexpr (sizeof(Sample) == 1) {
          r.luma8 = origin[0], r.cb8 = origin[1], r.cr8 = origin[2];
        } else {
          r.luma16 = origin[0], r.cb16 = origin[1], r.cr16 = origin[2];
        }
        r.structureFlags = structure | kPictureReference;
        r.lumaGeometry = &luma;
        r.chromaGeometry = &chroma;
        r.frameStore = &store;
      };
      bind(frame, framePadded, 0, kPictureFrame);
      bind(top, fieldPadded, 0, kPictureTopField);
      bind(bottom, fieldPadded, 1, kPictureBottomField);
      store.frameRecord = &frame;
      store.topFieldRecord = &top;
      store.bottomFieldRecord = &bottom;
    }

    // The motion of the macroblocks coded into the frame.
    void KeepMotion(MacroblockMotionRecord* frameMotion, size_t mbCount) {
      frame.motion = frameMotion;
      for (int parity = 0; parity < 2; ++parity) {
        fieldMotion[parity].assign(mbCount / 2, MacroblockMotionRecord{});
        (parity ? bottom : top).motion = fieldMotion[parity].data();
      }
    }
  };

  template <typename Sample>
  void Code(BitWriter* output) {
    settings_.AIRMode = refreshRow >= 0 ? 1 : 0;
    const int mbCount = case_.widthMbs * case_.heightMbs;
    std::vector<MacroblockInfo> records(static_cast<size_t>(mbCount));
    std::vector<Sample> recon[3][3];
    Reference<Sample> references[2];  // the I and the P frame
    std::vector<MacroblockMotionRecord> pMotion(static_cast<size_t>(mbCount));
    for (int p = 0; p < pictures(); ++p) {
      std::vector<Sample> source[3];
      // With a B picture the P frame is frame 2 of the clip and the B picture frame 1.
      MakeSource<Sample>(withB ? (p == 0 ? 0 : 3 - p) : refreshRow >= 0 ? 0 : p, source);
      if (p == 1)
        for (const std::array<int, 4>& set : pFrameSamples)
          source[set[0]][static_cast<size_t>(set[2] * width_[set[0]] + set[1])] = static_cast<Sample>(set[3]);
      for (int comp = 0; comp < 3; ++comp) recon[p][comp].assign(source[comp].size(), 0);
      // The look-ahead's plane: the source luma with the two lines below the picture that the pair
      // decision reads.
      std::vector<Sample> lookahead(source[0]);
      for (int k = 0; k < 2; ++k)
        lookahead.insert(lookahead.end(), source[0].end() - width_[0], source[0].end());

      std::fill(records.begin(), records.end(), MacroblockInfo{});
      SlicePicture picture;
      picture.sps = &sps_;
      picture.pps = &pps_;
      picture.settings = &settings_;
      picture.intraKernels = &tools_.intra;
      picture.residualKernels = &tools_.residual;
      picture.dispatcher8 = &tools_.dispatcher8;
      picture.dispatcher16 = &tools_.dispatcher16;
      picture.quantTables = &tools_.quant;
      picture.rateLambda = tools_.lambda;
      picture.mbInfo = records.data();
      picture.widthMbs = case_.widthMbs;
      picture.heightMbs = case_.heightMbs;
      picture.referencePicture = p < 2 ? 1 : 0;
      if (p == 1 && refreshRow >= 0) {
        picture.bandStart = refreshRow;
        picture.bandRows = 1;
      }
      if (p == 1) picture.motionStore = pMotion.data();
      PicturePlanes<Sample> planes;
      for (int comp = 0; comp < 3; ++comp) {
        planes.source[comp] = source[comp].data();
        planes.reconstruction[comp] = recon[p][comp].data();
        planes.sourceStride[comp] = planes.reconStride[comp] = width_[comp];
      }
      if constexpr (sizeof(Sample) == 1) {
        picture.planes8 = planes;
        picture.lookaheadLuma8 = lookahead.data();
      } else {
        picture.planes16 = planes;
        picture.lookaheadLuma16 = lookahead.data();
      }
      picture.lookaheadStride = width_[0];
      picture.lookaheadHeight = height_[0];

      // List 0 holds the I frame, list 1 (of the B picture) the P frame; identities 1 and 2 for the
      // frames, 2 x that + parity for their fields.
      const PictureRecord* frameList[2][1] = {{&references[0].frame}, {&references[1].frame}};
      const uint32_t frameIds[2][1] = {{1}, {2}};
      const PictureRecord* fieldLists[2][2][2];
      uint32_t fieldIds[2][2][2];
      for (int list = 0; list < 2; ++list)
        for (int parity = 0; parity < 2; ++parity) {
          fieldLists[list][parity][0] = parity ? &references[list].bottom : &references[list].top;
          fieldLists[list][parity][1] = parity ? &references[list].top : &references[list].bottom;
          fieldIds[list][parity][0] = 2 * frameIds[list][0] + static_cast<uint32_t>(parity);
          fieldIds[list][parity][1] = 2 * frameIds[list][0] + static_cast<uint32_t>(parity ^ 1);
        }
      MotionSearchTables tables;
      if (p >= 1) {
        if (p == 1) references[0].Build(recon[0], width_, height_);
        if (p == 2) {
          references[1].Build(recon[1], width_, height_);
          references[1].KeepMotion(pMotion.data(), pMotion.size());
        }
        for (int list = 0; list < p; ++list) {
          picture.refLists[list] = frameList[list];
          picture.refPicIds[list] = frameIds[list];
          picture.ownSideRefCount[list] = 1;
          for (int parity = 0; parity < 2; ++parity) {
            picture.fieldRefLists[parity][list] = fieldLists[list][parity];
            picture.fieldRefPicIds[parity][list] = fieldIds[list][parity];
          }
        }
        PlaneGeometry geometry;
        geometry.width = width_[0];
        geometry.pitch = references[0].pitch[0];
        ASSERT_EQ(BuildMvCostTables(&tables, geometry, 8191, 0, &malloc), 0);
        picture.searchTables = &tables;
      }

      // Slices start at pairs inside rows.
      const int pairs = mbCount / 2;
      std::vector<SliceCoder> coders(static_cast<size_t>(case_.slices));
      for (int s = 0; s < case_.slices; ++s) {
        const int first = 2 * (pairs * s / case_.slices + (s ? 1 : 0));
        const int end = s + 1 == case_.slices ? mbCount : 2 * (pairs * (s + 1) / case_.slices + 1);
        SliceCoder& coder = coders[static_cast<size_t>(s)];
        ASSERT_TRUE(coder.Init(2, case_.widthMbs, case_.heightMbs, case_.chromaFormat));
        coder.picture = picture;
        coder.firstMbAddr = first;
        coder.mbCount = end - first;
        coder.sliceIndex = static_cast<uint32_t>(s);
        coder.sliceType = p == 2 ? kSliceB : p ? kSliceP : kSliceI;
        coder.sliceQp = case_.qp;
        coder.nal = NalUnitHeader{p == 2 ? 0u : p ? 2u : 3u, p ? kNalSliceNonIdr : kNalSliceIdr, 1};
        SliceHeaderRecord& header = coder.header;
        header.sps = &sps_;
        header.pps = &pps_;
        header.first_mb_in_slice = first / 2;
        header.slice_type = p == 2 ? 1 : p ? 0 : 2;
        header.frame_num = p == 0 ? 0 : p == 1 ? 1 : 2;
        header.frame_mbs_only_flag = 0;
        header.pic_order_cnt_lsb = withB ? (p == 0 ? 0 : p == 1 ? 4 : 2) : 2 * p;
        header.slice_qp_delta = case_.qp - 26 - pps_.pic_init_qp_minus26;
        header.disable_deblocking_filter_idc = 1;
        coder.CodeSliceRows();
        ASSERT_FALSE(BitWriterFailed(&coder.bits));
        WriteNalUnit(&coder.bits, output, &coder.nal);
      }
      if (p >= 1) FreeMvCostTables(&tables, &free);
      Count(records, decisions[p]);
      records_[p] = records;
    }
    for (int p = 0; p < pictures(); ++p)
      for (int comp = 0; comp < 3; ++comp)
        recon_[p][comp].assign(recon[p][comp].begin(), recon[p][comp].end());
  }

  void Count(const std::vector<MacroblockInfo>& records, Decisions& d) const {
    const size_t w = static_cast<size_t>(case_.widthMbs);
    for (size_t a = 0; a < records.size(); ++a) {
      const MacroblockInfo& r = records[a];
      if ((a & 1) == 0 && (r.mbFlags & MB_SKIP) && (records[a + 1].mbFlags & MB_SKIP)) {
        const bool inferred = (r.mbFlags & MB_LEFT_AVAILABLE) ? (records[a - 2].mbFlags & MB_FIELD) != 0
                              : (r.mbFlags & MB_UPPER_AVAILABLE)
                                  ? (records[a - 2 * w].mbFlags & MB_FIELD) != 0
                                  : false;
        ++d.skippedPairs;
        if (((r.mbFlags & MB_FIELD) != 0) != inferred) ++d.skippedPairsNotInferred;
      }
      if ((a & 1) == 0) ((r.mbFlags & MB_FIELD) ? d.fieldPairs : d.framePairs) += 1;
      d.skipped += (r.mbFlags & MB_SKIP) ? 1 : 0;
      d.inter += (r.mbFlags & (MB_INTER | MB_INTER_8X8)) ? 1 : 0;
      d.intra += (r.mbFlags & MB_INTRA_ANY) ? 1 : 0;
      if ((r.mbFlags & MB_FIELD) && (r.mbFlags & (MB_INTER | MB_INTER_8X8 | MB_SKIP)))
        d.oppositeParity += (r.motion[0][0].refIdx & 1) ? 1 : 0;
    }
  }

  int pictures() const { return withB ? 3 : 2; }

  const MbaffCase& case_;
  test::MacroblockTools tools_;
  SeqParameterSetRecord sps_;
  PicParameterSetRecord pps_;
  WorkingSettings settings_;
  int width_[3] = {};
  int height_[3] = {};
  std::vector<int> recon_[3][3];
  std::vector<MacroblockInfo> records_[3];
};

const MbaffCase kCases[] = {
    // name, cabac, chroma, depth, w, h, qp, slices, 8x8, constrained intra
    {"cavlc_420", 0, 1, 8, 6, 6, 26, 1, false, false},
    {"cabac_420_8x8_two_slices", 1, 1, 8, 6, 6, 30, 2, true, false},
    {"cavlc_422_two_slices", 0, 2, 8, 5, 4, 24, 2, false, false},
    {"cabac_422_10bit", 1, 2, 10, 5, 4, 28, 1, true, false},
    {"cabac_420_constrained_intra", 1, 1, 8, 6, 6, 24, 1, false, true},
    {"cavlc_422_constrained_intra_8x8", 0, 2, 8, 6, 4, 30, 1, true, true},
};

class MacroblockMbaffStream : public testing::TestWithParam<MbaffCase> {};

TEST_P(MacroblockMbaffStream, DecodesToTheReconstruction) {
  const MbaffCase& c = GetParam();
  MbaffStream stream(c);
  const std::vector<uint8_t> bytes = stream.Encode();
  for (const Decisions& d : {stream.decisions[0], stream.decisions[1]}) {
    EXPECT_GT(d.fieldPairs, 0);
    EXPECT_GT(d.framePairs, 0);
  }
  EXPECT_GT(stream.decisions[1].skipped + stream.decisions[1].inter, 0);
  if (c.constrainedIntra) {
    EXPECT_GT(stream.decisions[1].intra, 0);
  }
  // A wholly skipped pair carries no field decoding flag: it must be coded as a decoder infers it.
  EXPECT_EQ(stream.decisions[1].skippedPairsNotInferred, 0);
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  stream.ExpectDecodedEqualsReconstruction(bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, MacroblockMbaffStream, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MbaffCase>& info) {
                           return std::string(info.param.name);
                         });

// A B picture of an MBAFF frame between the I and the P frame, all field pairs in motion but one still
// pair in three, whose neighbours move and whose co-located pair in the P frame has moved: the spatial
// direct motion of its field macroblocks depends on that co-located motion (the P frame's own, not a
// field record's), and every picture decodes to the reconstruction.
TEST(MacroblockMbaffStreamTools, BiPredictedFramesTakeTheDirectMotion) {
  for (const MbaffCase& c : {kCases[0], kCases[2], kCases[3]}) {
    SCOPED_TRACE(c.name);
    MbaffStream stream(c);
    stream.withB = true;
    const std::vector<uint8_t> bytes = stream.Encode();
    if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
  }
}

// Field macroblocks in motion find their match in the field of the other parity too (odd indices of
// the field lists).
TEST(MacroblockMbaffStreamTools, FieldMacroblocksPredictFromBothParities) {
  int opposite = 0;
  for (const MbaffCase& c : kCases) {
    MbaffStream stream(c);
    stream.Encode();
    opposite += stream.decisions[1].oppositeParity;
  }
  EXPECT_GT(opposite, 0);
}

// The chroma DC prediction of a bottom field macroblock beside a frame pair whose top macroblock is inter
// and whose bottom one is intra, under constrained intra prediction, 4:2:2 (MbHeightC 16), first pair
// row (no samples above). Table 6-4 with maxH = MbHeightC gives the left samples of rows yN < 8 to the
// frame pair's top macroblock, which may not be used, and those of rows 8 to 15 to its bottom one (at its
// row 2 yN + 1 - 16); 8.3.4.3 then predicts each 4x4 block of rows 0 to 7 with the mid value and each of
// rows 8 to 15 with the mean of its four left samples. The P frame is coded twice: the second time the
// macroblock's chroma source is that prediction, which must leave no chroma residual and reconstruct
// exactly. (A split of the left column at row 4, as for 4:2:0, predicts rows 4 to 7 otherwise.)
TEST(MacroblockMbaffStreamTools, FieldMacroblockBesideAFramePairTakesChromaRows0To7FromItsTopMacroblock) {
  const MbaffCase c{"cabac_422_10bit_refresh", 1, 2, 10, 4, 2, 12, 1, false, true};
  // Pairs 0 and 1 are still (frame pairs), 2 and 3 combed (field pairs); the bottom macroblocks are
  // forced intra, the top ones repeat the I frame.
  constexpr int kCurrent = 5;  // the bottom macroblock of pair 2
  constexpr int kLeftX = 15;   // the chroma column of pair 1 beside it
  MbaffStream first(c);
  first.refreshRow = 1;
  first.Encode();
  const MacroblockInfo& leftTop = first.Record(1, kCurrent - 3);
  const MacroblockInfo& leftBottom = first.Record(1, kCurrent - 2);
  const MacroblockInfo& current = first.Record(1, kCurrent);
  ASSERT_EQ(leftTop.mbFlags & (MB_FIELD | MB_INTRA_ANY), 0u);
  ASSERT_EQ(leftBottom.mbFlags & MB_FIELD, 0u);
  ASSERT_NE(leftBottom.mbFlags & MB_INTRA_ANY, 0u);
  ASSERT_NE(current.mbFlags & MB_FIELD, 0u);
  ASSERT_NE(current.mbFlags & MB_INTRA_ANY, 0u);
  ASSERT_EQ(current.intraChromaPredMode, 0);  // DC: the only mode that this left column and no top allow

  // Row yN of the bottom field macroblock lies in frame row 2 yN + 1 of the pair row.
  int expected[3][16] = {};
  int leftMeans = 0;
  std::vector<std::array<int, 4>> source;
  for (int comp = 1; comp < 3; ++comp) {
    for (int yN = 0; yN < 16; ++yN) {
      const int yO = yN & ~3;
      int value = 512;
      if (yO >= 8) {
        int sum = 0;
        for (int i = 0; i < 4; ++i) sum += first.Reconstructed(1, comp, kLeftX, 2 * (yO + i) + 1);
        value = (sum + 2) >> 2;
        leftMeans += value != 512;
      }
      expected[comp][yN] = value;
      for (int x = 0; x < 8; ++x) source.push_back({comp, kLeftX + 1 + x, 2 * yN + 1, value});
    }
  }
  ASSERT_GT(leftMeans, 0) << "the left samples must differ from the mid value to tell the readings apart";

  MbaffStream second(c);
  second.refreshRow = 1;
  second.pFrameSamples = source;
  second.Encode();
  for (int comp = 1; comp < 3; ++comp)
    for (int y = 1; y < 32; y += 2)
      ASSERT_EQ(second.Reconstructed(1, comp, kLeftX, y), first.Reconstructed(1, comp, kLeftX, y));
  EXPECT_EQ(second.Record(1, kCurrent).cbp >> 4, 0) << "chroma residual where the source is the prediction";
  for (int comp = 1; comp < 3; ++comp)
    for (int yN = 0; yN < 16; ++yN)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(second.Reconstructed(1, comp, kLeftX + 1 + x, 2 * yN + 1), expected[comp][yN])
            << "component " << comp << ", row " << yN << ", column " << x;
}

}  // namespace
}  // namespace tvh
