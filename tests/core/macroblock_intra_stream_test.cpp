// Intra pictures through the whole slice coder: a synthetic picture is decided, reconstructed, packed and
// written by the slice coders, framed with parameter sets, and decoded by the independent decoder, whose
// samples must equal the encoder's reconstruction exactly (deblocking off).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_writer.h"
#include "core/macroblock/motion_search.h"
#include "core/macroblock/picture_passes.h"
#include "core/macroblock/slice_coder.h"
#include "core/transform/intra_pred.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "macroblock_stream_tools.h"
#include "motion_interpolation.h"
#include "platform/cpu_features.h"
#include "platform/fork_join.h"
#include "platform/thread_pool.h"
#include "support/clip.h"
#include "support/decoder.h"

namespace tvh {
namespace {

struct IntraCase {
  const char* name;
  uint32_t cabac;
  uint32_t chromaFormat;
  int bitDepth;
  bool fields;  // two field pictures in place of one frame
  int widthMbs;
  int heightMbs;
  int qp;
  int slices;
  bool transform8x8;
  int rdoMode;
  int hadamard;
  int denoise = 0;  // DenoiseStrengthY and DenoiseStrengthC
  int blackLevel = 0;
  bool noIntraModes = false;  // every intra kind disabled
  bool fastIntra = false;
};

template <typename Sample>
struct Planes {
  int width[3] = {};
  int height[3] = {};
  std::vector<Sample> source[3];
  std::vector<Sample> recon[3];
};

class IntraStream {
 public:
  explicit IntraStream(const IntraCase& c) : case_(c), tools_(c.bitDepth, 2, c.denoise) {
    sps_.profile_idc = c.chromaFormat == 2 ? 122 : c.bitDepth > 8 ? 110 : 100;
    sps_.level_idc = 40;
    sps_.chroma_format_idc = c.chromaFormat;
    sps_.bit_depth_luma_minus8 = static_cast<uint32_t>(c.bitDepth - 8);
    sps_.bit_depth_chroma_minus8 = static_cast<uint32_t>(c.bitDepth - 8);
    sps_.log2_max_frame_num_minus4 = 0;
    sps_.pic_order_cnt_type = 0;
    sps_.log2_max_pic_order_cnt_lsb_minus4 = 4;
    sps_.max_num_ref_frames = 1;
    sps_.pic_width_in_mbs_minus1 = static_cast<uint32_t>(c.widthMbs - 1);
    sps_.frame_mbs_only_flag = c.fields ? 0 : 1;
    sps_.fieldPictures = c.fields ? 1 : 0;
    sps_.pic_height_in_map_units_minus1 =
        static_cast<uint32_t>((c.fields ? c.heightMbs / 2 : c.heightMbs) - 1);
    pps_.entropy_coding_mode_flag = c.cabac;
    pps_.chroma_qp_index_offset = -2;
    pps_.second_chroma_qp_index_offset = 1;
    pps_.transform_8x8_mode_flag = c.transform8x8 ? 1 : 0;
    pps_.deblocking_filter_control_present_flag = 1;
    settings_.decision.RDOMode = c.rdoMode;
    settings_.decision.HadamardTransform = c.hadamard;
    settings_.MaxIntraPeriod = 1;
    settings_.DenoiseStrengthY = c.denoise;
    settings_.DenoiseStrengthC = c.denoise;
    settings_.BlackLevel = c.blackLevel;
    settings_.decision.FastIntraDecision = c.fastIntra ? 1 : 0;
    if (c.noIntraModes)
      settings_.modes.EnableIntra_16x16 = settings_.modes.EnableIntra_8x8 = settings_.modes.EnableIntra_4x4 =
          0;
  }

  // Codes the picture with `workers` row workers per slice; returns the Annex B stream.
  std::vector<uint8_t> Encode(int workers) {
    const int w = 16 * case_.widthMbs;
    const int h = 16 * case_.heightMbs;
    test::ClipSpec layout;
    layout.width = w;
    layout.height = h;
    layout.bitDepth = case_.bitDepth;
    layout.chroma = case_.chromaFormat == 2 ? test::ChromaFormat::k422 : test::ChromaFormat::k420;
    layout.noise = noise;
    layout.seed = 7;
    source_ = test::GenerateFrame(layout, 0);
    if (profileIdc) sps_.profile_idc = profileIdc;
    pps_.constrained_intra_pred_flag = constrainedIntra ? 1 : 0;
    pps_.weighted_pred_flag = fadeOffset ? 1 : 0;
    // Below the High profiles the PPS has no second offset: Cr uses the first.
    if (sps_.profile_idc < 100) pps_.second_chroma_qp_index_offset = pps_.chroma_qp_index_offset;
    if (flatMaximum) {
      const int maximum = (1 << case_.bitDepth) - 1;
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < source_.planes[c].height; ++y)
          for (int x = 0; x < source_.planes[c].width; ++x)
            source_.planes[c].Set(x, y, static_cast<uint16_t>(maximum));
    }

    BitWriter scratch;
    BitWriter output;
    BitWriterOpen(&scratch, 1 << 16, nullptr, nullptr);
    BitWriterOpen(&output, 1 << 20, nullptr, nullptr);
    WriteSeqParameterSet(&scratch, &output, &sps_, 1);
    WritePicParameterSet(&scratch, &output, &sps_, &pps_, 1);
    if (case_.bitDepth > 8)
      Code<uint16_t>(workers, &output);
    else
      Code<uint8_t>(workers, &output);
    std::vector<uint8_t> stream(output.bufferStart, output.bufferStart + BitWriterBytes(&output));
    BitWriterClose(&scratch, nullptr);
    BitWriterClose(&output, nullptr);
    return stream;
  }

  // Compares the decoded frame with the reconstruction.
  void ExpectDecodedEqualsReconstruction(const std::vector<uint8_t>& stream) {
    const test::DecodedStream decoded = test::DecodeAnnexB(stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), skippedPicture || pictureP >= 0 ? 2u : 1u);
    for (size_t p = 0; p < decoded.pictures.size(); ++p)
      ExpectPicture(decoded.pictures[p], p ? skipRecon_ : recon_);
  }

  void ExpectPicture(const test::Picture& picture, const std::vector<int>* recon) {
    int mismatches = 0;
    for (int c = 0; c < 3; ++c) {
      for (int y = 0; y < height_[c] && mismatches < 5; ++y) {
        for (int x = 0; x < width_[c] && mismatches < 5; ++x) {
          const int expected = recon[c][static_cast<size_t>(y * width_[c] + x)];
          const int got = picture.planes[c].At(x, y);
          if (expected != got) {
            ADD_FAILURE() << "plane " << c << " at (" << x << ", " << y << "): decoded " << got
                          << ", reconstructed " << expected;
            ++mismatches;
          }
        }
      }
    }
  }

  WorkingSettings& settings() { return settings_; }
  transform::IntraPredKernels& intraKernels() { return tools_.intra; }
  const std::vector<int>& reconstruction(int plane) const { return recon_[plane]; }
  int bandStart = 0;
  int bandRows = 0;
  bool referencePicture = true;
  bool usePicturePasses = false;
  bool skippedPicture = false;  // follow the intra frame with a skipped P picture (frames only)
  int pictureP = -1;            // or with a P picture of this clip frame (frames only)
  bool constrainedIntra = false;
  bool sceneCut = false;     // the P picture shows another scene
  bool skippedB = false;     // the skipped picture is a non-reference B picture
  bool bPicture = false;     // the predicted picture is a non-reference B picture with both lists
  uint32_t profileIdc = 0;   // 0: the profile the case needs
  bool flatMaximum = false;  // every sample at the maximum: the first macroblock's DC is as large as it gets
  int noise = 6;             // of the sources, in 8-bit steps (ClipSpec::noise)
  // The P picture is the intra frame's source moved by this quarter-sample vector (luma; chroma follows
  // at the same displacement), so that a reference at the vector predicts it.
  bool pan = false;
  int panX = 0;
  int panY = 0;
  bool motionSearch = true;  // P pictures search vectors; off: the skip candidate only
  int fadeOffset = 0;        // P pictures: the luma brightened by this much, and a weighted second list entry
  bool twoWayPan = false;    // the picture is the average of the pan and its opposite
  std::vector<MacroblockInfo> lastRecords;  // of the last picture coded
  std::vector<MacroblockInfo> pRecords;     // of the P picture

  // Counts of the decided macroblock kinds over the picture(s).
  int intra16x16 = 0;
  int intra4x4 = 0;
  int intra8x8 = 0;
  int codedChroma = 0;
  int skipped = 0;
  int interCoded = 0;
  int intraInP = 0;
  int direct = 0;              // B_Direct_16x16
  int partitionKinds[4] = {};  // searched inter macroblocks by partitioning: 16x16, 16x8, 8x16, 8x8
  int fromList0 = 0;           // inter macroblocks predicted from list 0 only, list 1 only, or both
  int fromList1 = 0;
  int biPredicted = 0;
  int interTransforms[2] = {};  // inter macroblocks with coded luma by transform: 4x4, 8x8
  std::vector<int> skipRecon_[3];

 private:
  template <typename Sample>
  void Code(int workers, BitWriter* output) {
    const int chromaShiftY = case_.chromaFormat == 1 ? 1 : 0;
    for (int c = 0; c < 3; ++c) {
      width_[c] = c ? 8 * case_.widthMbs : 16 * case_.widthMbs;
      height_[c] = c ? (16 * case_.heightMbs) >> chromaShiftY : 16 * case_.heightMbs;
    }
    std::vector<Sample> source[3];
    for (int c = 0; c < 3; ++c) {
      source[c].resize(static_cast<size_t>(width_[c] * height_[c]));
      recon_[c].assign(source[c].size(), 0);
      for (int y = 0; y < height_[c]; ++y)
        for (int x = 0; x < width_[c]; ++x)
          source[c][static_cast<size_t>(y * width_[c] + x)] = static_cast<Sample>(source_.planes[c].At(x, y));
    }
    std::vector<Sample> recon[3];
    for (int c = 0; c < 3; ++c) recon[c].assign(source[c].size(), 0);

    const int pictures = case_.fields ? 2 : 1;
    const int pictureRows = case_.fields ? case_.heightMbs / 2 : case_.heightMbs;
    const int mbCount = case_.widthMbs * pictureRows;
    std::vector<MacroblockInfo> records(static_cast<size_t>(mbCount));
    std::unique_ptr<SharedThreadPool> pool;
    std::unique_ptr<ForkJoin> forkJoin;
    if (workers > 1) {
      pool = std::make_unique<SharedThreadPool>(nullptr, nullptr, 1, workers, workers, 0);
      forkJoin = std::make_unique<ForkJoin>(nullptr, nullptr, pool.get(), 16);
    }
    for (int field = 0; field < pictures; ++field) {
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
      picture.denoiser = case_.denoise ? &tools_.denoiser : nullptr;
      picture.rateLambda = tools_.lambda;
      picture.mbInfo = records.data();
      picture.widthMbs = case_.widthMbs;
      picture.heightMbs = pictureRows;
      picture.fieldPicture = case_.fields ? 1 : 0;
      picture.referencePicture = referencePicture ? 1 : 0;
      picture.bandStart = bandStart;
      picture.bandRows = bandRows;
      PicturePlanes<Sample> planes;
      for (int c = 0; c < 3; ++c) {
        const int step = case_.fields ? 2 : 1;
        planes.source[c] = source[c].data() + field * width_[c];
        planes.reconstruction[c] = recon[c].data() + field * width_[c];
        planes.sourceStride[c] = step * width_[c];
        planes.reconStride[c] = step * width_[c];
      }
      if constexpr (sizeof(Sample) == 1)
        picture.planes8 = planes;
      else
        picture.planes16 = planes;
      // QP map with a gentle pattern so that mb_qp_delta is exercised.
      std::vector<int8_t> qpMap(static_cast<size_t>(mbCount));
      for (int a = 0; a < mbCount; ++a)
        qpMap[static_cast<size_t>(a)] = static_cast<int8_t>(std::clamp(case_.qp + (a % 5) - 2, 0, 51));
      picture.qpMap = qpMap.data();

      // Slices of unequal length, starting inside rows.
      std::vector<SliceCoder> coders(static_cast<size_t>(case_.slices));
      for (int s = 0; s < case_.slices; ++s) {
        const int first = mbCount * s / case_.slices + (s ? 1 : 0);
        const int end = s + 1 == case_.slices ? mbCount : mbCount * (s + 1) / case_.slices + 1;
        SliceCoder& coder = coders[static_cast<size_t>(s)];
        ASSERT_TRUE(coder.Init(workers, case_.widthMbs, pictureRows, case_.chromaFormat));
        coder.picture = picture;
        coder.firstMbAddr = first;
        coder.mbCount = end - first;
        coder.sliceIndex = static_cast<uint32_t>(s);
        coder.forkJoin = forkJoin.get();
      }
      if (usePicturePasses) {
        // Through the picture passes, with the headers derived from the picture job.
        PictureJob job;
        MacroblockGeometry geometry{case_.widthMbs, pictureRows, mbCount};
        job.mbGeometry = &geometry;
        job.codingType = kCodingI;
        job.structureFlags =
            (case_.fields ? (field ? kPictureBottomField : kPictureTopField) : kPictureFrame) |
            (referencePicture ? kPictureReference : 0u) | (field == 0 && referencePicture ? kPictureIdr : 0u);
        job.displayIndex = field;
        job.qp = case_.qp;
        settings_.deblock.DeblockMode = 1;
        PicturePass pass;
        pass.job = &job;
        pass.slices = coders.data();
        pass.sliceCount = case_.slices;
        pass.settings = &settings_;
        ASSERT_EQ(CodePictureSlices(&pass), 0);
        EXPECT_EQ(job.state, kJobWritten);
        EXPECT_EQ(job.slicesCoded, case_.slices);
        EXPECT_EQ(job.slicesWritten, case_.slices);
      } else {
        for (SliceCoder& coder : coders) {
          coder.sliceType = kSliceI;
          coder.sliceQp = case_.qp;
          const bool idr = field == 0 && referencePicture;
          coder.nal = NalUnitHeader{idr                ? 3u
                                    : referencePicture ? 2u
                                                       : 0u,
                                    idr ? kNalSliceIdr : kNalSliceNonIdr, 1};
          SliceHeaderRecord& header = coder.header;
          header.sps = &sps_;
          header.pps = &pps_;
          header.first_mb_in_slice = coder.firstMbAddr;
          header.slice_type = 2;
          header.field_pic_flag = case_.fields ? 1 : 0;
          header.bottom_field_flag = field;
          header.pic_order_cnt_lsb = field;
          header.slice_qp_delta = case_.qp - 26 - pps_.pic_init_qp_minus26;
          header.disable_deblocking_filter_idc = 1;
          coder.CodeSliceRows();
        }
      }
      for (SliceCoder& coder : coders) {
        ASSERT_FALSE(BitWriterFailed(&coder.bits));
        WriteNalUnit(&coder.bits, output, &coder.nal);
      }
      lastRecords = records;
      for (const MacroblockInfo& r : records) {
        if (r.mbFlags & MB_INTRA_16X16) ++intra16x16;
        if ((r.mbFlags & MB_INTRA_NXN) && (r.mbFlags & MB_TRANSFORM_8X8)) ++intra8x8;
        if ((r.mbFlags & MB_INTRA_NXN) && !(r.mbFlags & MB_TRANSFORM_8X8)) ++intra4x4;
        if (r.cbp & 0x30) ++codedChroma;
      }
    }
    if (skippedPicture || pictureP >= 0) {
      if (pictureP >= 0) {
        test::ClipSpec layout;
        layout.width = width_[0];
        layout.height = height_[0];
        layout.bitDepth = case_.bitDepth;
        layout.chroma = case_.chromaFormat == 2 ? test::ChromaFormat::k422 : test::ChromaFormat::k420;
        layout.noise = noise;
        layout.seed = 7;
        if (sceneCut) layout.cuts = {pictureP};
        const test::Picture next = pan ? source_ : test::GenerateFrame(layout, pictureP);
        // With a cut, only every other macroblock (a checkerboard) shows the new scene.
        for (int c = 0; c < 3; ++c) {
          const int mbWidth = c ? 8 : 16;
          const int mbHeight = c ? 16 * height_[c] / height_[0] : 16;
          for (int y = 0; y < height_[c]; ++y)
            for (int x = 0; x < width_[c]; ++x) {
              if (sceneCut && ((x / mbWidth + y / mbHeight) & 1)) continue;
              source[c][static_cast<size_t>(y * width_[c] + x)] =
                  static_cast<Sample>(next.planes[c].At(x, y));
            }
        }
      }
      if (pan) PanSource(source);
      if (fadeOffset)
        for (Sample& v : source[0])
          v = static_cast<Sample>(std::min(v + fadeOffset, (1 << case_.bitDepth) - 1));
      if (pan && twoWayPan) {
        // The average of the picture moved both ways: a bi-prediction at (v, -v) matches it.
        std::vector<Sample> other[3];
        for (int c = 0; c < 3; ++c) other[c] = source[c];
        panX = -panX, panY = -panY;
        PanSource(other);
        panX = -panX, panY = -panY;
        for (int c = 0; c < 3; ++c)
          for (size_t i = 0; i < source[c].size(); ++i)
            source[c][i] = static_cast<Sample>((source[c][i] + other[c][i] + 1) >> 1);
      }
      // The reference: the intra frame's reconstruction in planes with a margin, as the picture buffer
      // keeps them.
      constexpr int kMargin = 32;
      std::vector<Sample> padded[3];
      int pitch[3];
      PictureRecord reference;
      for (int c = 0; c < 3; ++c) {
        pitch[c] = width_[c] + 2 * kMargin;
        padded[c].assign(static_cast<size_t>(pitch[c] * (height_[c] + 2 * kMargin)), 0);
        for (int y = -kMargin; y < height_[c] + kMargin; ++y)
          for (int x = -kMargin; x < width_[c] + kMargin; ++x) {
            const int sy = std::clamp(y, 0, height_[c] - 1);
            const int sx = std::clamp(x, 0, width_[c] - 1);
            padded[c][static_cast<size_t>((y + kMargin) * pitch[c] + x + kMargin)] =
                recon[c][static_cast<size_t>(sy * width_[c] + sx)];
          }
      }
      Sample* origin[3];
      for (int c = 0; c < 3; ++c) origin[c] = padded[c].data() + kMargin * pitch[c] + kMargin;
      if constexpr (sizeof(Sample) == 1) {
        reference.luma8 = origin[0], reference.cb8 = origin[1], reference.cr8 = origin[2];
      } else {
        reference.luma16 = origin[0], reference.cb16 = origin[1], reference.cr16 = origin[2];
      }
      reference.structureFlags = kPictureFrame | kPictureReference;
      PlaneGeometry lumaGeometry;
      PlaneGeometry chromaGeometry;
      lumaGeometry.pitch = pitch[0];
      chromaGeometry.pitch = pitch[1];
      reference.lumaGeometry = &lumaGeometry;
      reference.chromaGeometry = &chromaGeometry;
      // With a fade the picture is listed twice: plainly at index 0 and with the fade's offset at 1.
      const PictureRecord* list0[2] = {&reference, &reference};
      const uint32_t ids[2] = {1, 1};
      std::vector<Sample> faded;
      PredictionWeights weights;
      if (fadeOffset) {
        faded = padded[0];
        for (Sample& v : faded) v = static_cast<Sample>(std::min(v + fadeOffset, (1 << case_.bitDepth) - 1));
        Sample* fadedOrigin = faded.data() + kMargin * pitch[0] + kMargin;
        if constexpr (sizeof(Sample) == 1)
          reference.weightedLuma8 = fadedOrigin;
        else
          reference.weightedLuma16 = fadedOrigin;
        for (int i = 0; i < 2; ++i) {
          weights.lumaWeight[i] = 32;
          weights.cbWeight[i] = weights.crWeight[i] = 1;
        }
        weights.lumaOffset[1] = fadeOffset;
      }
      std::vector<Sample> skipRecon[3];
      for (int c = 0; c < 3; ++c) skipRecon[c].assign(recon[c].size(), 0);
      std::fill(records.begin(), records.end(), MacroblockInfo{});
      SliceCoder coder;
      ASSERT_TRUE(coder.Init(workers, case_.widthMbs, pictureRows, case_.chromaFormat));
      SlicePicture& picture = coder.picture;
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
      picture.heightMbs = pictureRows;
      picture.referencePicture = 1;
      picture.refLists[0] = list0;
      picture.refPicIds[0] = ids;
      picture.ownSideRefCount[0] = fadeOffset ? 2 : 1;
      if (fadeOffset) picture.weights[0] = &weights;
      MotionSearchTables tables;
      if (motionSearch) {
        PlaneGeometry geometry;
        geometry.width = width_[0];
        geometry.pitch = pitch[0];
        ASSERT_EQ(BuildMvCostTables(&tables, geometry, 8191, 0, &malloc), 0);
        picture.searchTables = &tables;
      }
      const bool b = skippedB || bPicture;
      if (b) {
        picture.refLists[1] = list0;
        picture.refPicIds[1] = ids;
        picture.referencePicture = 0;
      }
      PicturePlanes<Sample> planes;
      for (int c = 0; c < 3; ++c) {
        planes.source[c] = source[c].data();
        planes.reconstruction[c] = skipRecon[c].data();
        planes.sourceStride[c] = width_[c];
        planes.reconStride[c] = width_[c];
      }
      if constexpr (sizeof(Sample) == 1)
        picture.planes8 = planes;
      else
        picture.planes16 = planes;
      coder.firstMbAddr = 0;
      coder.mbCount = mbCount;
      coder.sliceType = b ? kSliceB : kSliceP;
      coder.sliceQp = case_.qp;
      coder.skipPicture = skippedPicture ? 1 : 0;
      coder.forkJoin = forkJoin.get();
      coder.nal = NalUnitHeader{b ? 0u : 2u, kNalSliceNonIdr, 1};
      SliceHeaderRecord& header = coder.header;
      header.sps = &sps_;
      header.pps = &pps_;
      header.slice_type = b ? 1 : 0;
      header.frame_num = 1;
      header.pic_order_cnt_lsb = 2;
      header.slice_qp_delta = case_.qp - 26 - pps_.pic_init_qp_minus26;
      if (fadeOffset) {
        // Both entries name the intra picture (picture number 0 from frame_num 1, then once around).
        header.num_ref_idx_active_override_flag = 1;
        header.num_ref_idx_l0_active_minus1 = 1;
        header.ref_pic_list_modification_flag_l0 = 1;
        header.modification_of_pic_nums_idc_l0[0] = 0;
        header.abs_diff_pic_num_minus1_l0[0] = 0;
        header.modification_of_pic_nums_idc_l0[1] = 0;
        header.abs_diff_pic_num_minus1_l0[1] = 15;
        header.modification_of_pic_nums_idc_l0[2] = 3;
        header.luma_log2_weight_denom = 5;
        header.luma_weight_flag[0][1] = 1;
        header.luma_weight[0][1] = 32;
        header.luma_offset[0][1] = fadeOffset;
      }
      header.disable_deblocking_filter_idc = 1;
      coder.CodeSliceRows();
      WriteNalUnit(&coder.bits, output, &coder.nal);
      for (const MacroblockInfo& r : records) {
        direct += (r.mbFlags & MB_DIRECT) ? 1 : 0;
        if (r.mbFlags & (MB_INTER | MB_INTER_8X8)) ++partitionKinds[r.partitionKind & 3];
        if ((r.mbFlags & (MB_INTER | MB_INTER_8X8 | MB_DIRECT)) && (r.cbp & 15))
          ++interTransforms[(r.mbFlags & MB_TRANSFORM_8X8) ? 1 : 0];
        if (r.mbFlags & MB_INTER) {
          const bool l0 = r.motion[0][0].refIdx >= 0;
          const bool l1 = r.motion[1][0].refIdx >= 0;
          (l0 && l1 ? biPredicted : l1 ? fromList1 : fromList0) += 1;
        }
        skipped += (r.mbFlags & MB_SKIP) ? 1 : 0;
        interCoded += (r.mbFlags & MB_INTER) ? 1 : 0;
        intraInP += (r.mbFlags & MB_INTRA_ANY) ? 1 : 0;
      }
      for (int c = 0; c < 3; ++c) skipRecon_[c].assign(skipRecon[c].begin(), skipRecon[c].end());
      if (motionSearch) FreeMvCostTables(&tables, &free);

      pRecords = records;
    }
    for (int c = 0; c < 3; ++c) recon_[c].assign(recon[c].begin(), recon[c].end());
  }

  // Moves the P picture's source by (panX, panY) quarter samples with the standard's interpolation:
  // luma by the 6-tap filter, chroma bilinearly in eighths (clause 8.4.2.2), edges repeated.
  template <typename Sample>
  void PanSource(std::vector<Sample> (&source)[3]) {
    constexpr int kPad = 8;
    const int maximum = (1 << case_.bitDepth) - 1;
    for (int c = 0; c < 3; ++c) {
      const int w = width_[c];
      const int h = height_[c];
      const int pitch = w + 2 * kPad;
      std::vector<int> padded(static_cast<size_t>(pitch * (h + 2 * kPad)));
      for (int y = -kPad; y < h + kPad; ++y)
        for (int x = -kPad; x < w + kPad; ++x)
          padded[static_cast<size_t>((y + kPad) * pitch + x + kPad)] =
              source_.planes[c].At(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
      const int* origin = padded.data() + kPad * pitch + kPad;
      const int ex = panX;  // chroma eighths: half the luma resolution horizontally
      const int ey = case_.chromaFormat == 1 ? panY : 2 * panY;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int v;
          if (c == 0) {
            v = LumaAt(origin, pitch, x + (panX >> 2), y + (panY >> 2), panX & 3, panY & 3, maximum);
          } else {
            const int* a = origin + (y + (ey >> 3)) * pitch + x + (ex >> 3);
            const int fx = ex & 7;
            const int fy = ey & 7;
            v = ((8 - fx) * (8 - fy) * a[0] + fx * (8 - fy) * a[1] + (8 - fx) * fy * a[pitch] +
                 fx * fy * a[pitch + 1] + 32) >>
                6;
          }
          source[c][static_cast<size_t>(y * w + x)] = static_cast<Sample>(v);
        }
    }
  }

  const IntraCase& case_;
  test::MacroblockTools tools_;
  SeqParameterSetRecord sps_;
  PicParameterSetRecord pps_;
  WorkingSettings settings_;
  test::Picture source_;
  int width_[3] = {};
  int height_[3] = {};
  std::vector<int> recon_[3];
};

const IntraCase kCases[] = {
    // name, cabac, chroma, depth, fields, w, h, qp, slices, 8x8, rdo, hadamard
    {"cavlc_420_8bit", 0, 1, 8, false, 6, 4, 24, 1, false, 3, 1},
    {"cabac_420_8bit_8x8", 1, 1, 8, false, 6, 4, 30, 2, true, 3, 1},
    {"cavlc_422_8bit_8x8_fast_bits", 0, 2, 8, false, 5, 3, 18, 3, true, 1, 0},
    {"cabac_422_8bit", 1, 2, 8, false, 5, 3, 36, 1, false, 1, 1},
    {"cabac_420_10bit", 1, 1, 10, false, 4, 3, 28, 2, true, 3, 1},
    {"cavlc_422_10bit", 0, 2, 10, false, 4, 3, 12, 1, false, 3, 0},
    {"cabac_420_fields", 1, 1, 8, true, 4, 4, 26, 2, false, 3, 1},
    {"cavlc_420_fields_8x8", 0, 1, 8, true, 4, 4, 40, 1, true, 1, 1},
    {"cabac_420_qp0", 1, 1, 8, false, 3, 2, 0, 1, true, 3, 1},
    {"cavlc_420_qp51", 0, 1, 8, false, 3, 2, 51, 1, false, 3, 1},
    // Distortions of 10-bit macroblocks at QP 51 pass 32 bits once weighted by 16.
    {"cabac_420_10bit_qp51", 1, 1, 10, false, 3, 2, 51, 1, true, 3, 1},
    {"cabac_420_denoised_black_level", 1, 1, 8, false, 4, 3, 26, 1, true, 3, 1, 3, 40},
    {"cavlc_420_10bit_denoised", 0, 1, 10, false, 4, 3, 26, 2, false, 1, 1, 2, 70},
    {"cabac_422_fast_intra", 1, 2, 8, false, 4, 3, 32, 2, true, 3, 0, 0, 0, false, true},
    // Nothing enabled: every macroblock falls back to Intra 16x16 rather than packing stale records.
    {"cavlc_420_no_intra_kind_enabled", 0, 1, 8, false, 4, 2, 30, 1, false, 3, 1, 0, 0, true},
};

class MacroblockIntraStream : public testing::TestWithParam<IntraCase> {};

TEST_P(MacroblockIntraStream, DecodesToTheReconstruction) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const IntraCase& c = GetParam();
  IntraStream stream(c);
  const std::vector<uint8_t> bytes = stream.Encode(1);
  stream.ExpectDecodedEqualsReconstruction(bytes);
  const int total = c.widthMbs * c.heightMbs;
  EXPECT_EQ(stream.intra16x16 + stream.intra4x4 + stream.intra8x8, total);
  if (c.noIntraModes) {
    EXPECT_EQ(stream.intra16x16, total);
  }
}

TEST_P(MacroblockIntraStream, SameBytesWithParallelRows) {
  const IntraCase& c = GetParam();
  IntraStream one(c);
  IntraStream three(c);
  EXPECT_EQ(one.Encode(1), three.Encode(3));
}

// The picture passes derive the same slice headers from the picture job and code the same slices.
TEST_P(MacroblockIntraStream, PicturePassesWriteTheSameStream) {
  const IntraCase& c = GetParam();
  IntraStream direct(c);
  IntraStream passes(c);
  passes.usePicturePasses = true;
  EXPECT_EQ(direct.Encode(1), passes.Encode(2));
}

INSTANTIATE_TEST_SUITE_P(Cases, MacroblockIntraStream, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IntraCase>& info) {
                           return std::string(info.param.name);
                         });

// The decision really chooses between the intra kinds: without the 8x8 transform both Intra 16x16 and
// Intra 4x4 occur; with it, Intra 8x8 occurs.
TEST(MacroblockIntraStreamTools, EveryIntraKindIsChosen) {
  const IntraCase without8x8 = {"mixed", 1, 1, 8, false, 8, 6, 30, 1, false, 3, 1};
  IntraStream first(without8x8);
  first.Encode(1);
  EXPECT_GT(first.intra16x16, 0);
  EXPECT_GT(first.intra4x4, 0);
  EXPECT_GT(first.codedChroma, 0);
  const IntraCase with8x8 = {"mixed8x8", 0, 1, 8, false, 8, 6, 22, 1, true, 3, 1};
  IntraStream second(with8x8);
  second.Encode(1);
  EXPECT_GT(second.intra8x8, 0);
}

// On full-range noise at QP 51 the exact decision weighs each chroma residual against its bits, as the
// fast one does, rather than keeping every one: it spends about the fast decision's bits, not far more.
TEST(MacroblockIntraStreamTools, ExactDecisionOnNoiseSpendsAboutTheFastBits) {
  for (IntraCase c : {IntraCase{"noise_cavlc", 0, 1, 8, false, 8, 6, 51, 1, true, 3, 1},
                      IntraCase{"noise_cabac", 1, 1, 8, false, 8, 6, 51, 1, true, 3, 1}}) {
    size_t bytes[2] = {};  // fast, exact
    for (const int rdo : {1, 3}) {
      c.rdoMode = rdo;
      IntraStream stream(c);
      stream.noise = 128;
      bytes[rdo >> 1] = stream.Encode(1).size();
    }
    EXPECT_LT(bytes[1], bytes[0] + bytes[0] / 4) << c.name << ": exact " << bytes[1] << ", fast " << bytes[0];
  }
}

// The fused 4x4, 8x8 and 4:2:0 chroma searches, in either set and by either metric (SAD, SATD), choose
// the modes, levels and reconstruction of the general route: the same bytes and samples. Noise, flat
// pictures at the maximum (every mode ties), several slices and fields (neighbours unavailable inside
// the picture), the picture's edges and right column (no upper right) and the fast-intra abandon. The
// 8x8 runs leave Intra 4x4 out, so that Intra 8x8 is chosen often; the 4:2:2 case keeps the general
// chroma route in both.
TEST(MacroblockIntraStreamTools, FusedIntraSearchesMatchTheGeneralRoute) {
  CpuFeatures features{};
  cpu_features_detect(&features, 0xffffffffu);
  if (!cpu_features_has(&features, CPU_SSSE3)) GTEST_SKIP() << "no SSSE3";
  const IntraCase cases[] = {
      {"cavlc_qp12", 0, 1, 8, false, 6, 4, 12, 1, false, 3, 0},
      {"cabac_qp28_slices", 1, 1, 8, false, 5, 4, 28, 3, false, 1, 0},
      {"cavlc_422_qp32", 0, 2, 8, false, 5, 3, 32, 2, false, 3, 0},
      {"cabac_fields_qp20", 1, 1, 8, true, 4, 4, 20, 2, false, 3, 0},
      {"cabac_fast_intra_qp34", 1, 1, 8, false, 4, 3, 34, 1, false, 3, 0, 0, 0, false, true},
  };
  enum Search { kLuma4x4, kLuma8x8, kChroma420 };
  const bool avx = cpu_features_has(&features, CPU_AVX);
  const bool avx2 = cpu_features_has(&features, CPU_AVX2);
  // By set: 0 the general route, then the SSE, AVX and AVX2 sets.
  const transform::IntraSad4x4Search* sets4x4[] = {nullptr, &transform::IntraSad4x4SearchSse(),
                                                   &transform::IntraSad4x4SearchAvx(),
                                                   &transform::IntraSad4x4SearchAvx2()};
  const transform::IntraSearch8x8* sets8x8[] = {nullptr, &transform::IntraSearch8x8Sse(),
                                                &transform::IntraSearch8x8Avx(),
                                                &transform::IntraSearch8x8Avx2()};
  const transform::IntraChromaSearch420* setsChroma[] = {nullptr, &transform::IntraChromaSearch420Sse(),
                                                         &transform::IntraChromaSearch420Avx(),
                                                         &transform::IntraChromaSearch420Avx2()};
  for (const Search search : {kLuma4x4, kLuma8x8, kChroma420}) {
    for (const int hadamard : {0, 1}) {
      for (IntraCase c : cases) {
        c.hadamard = hadamard;
        c.transform8x8 = search == kLuma8x8;
        // Every mode, and a subset without DiagDownLeft and HorizontalDown.
        for (const int modes : {0x3ff, 0x36f}) {
          for (const bool flat : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (flat ? " flat " : " ") + std::to_string(modes) +
                         (hadamard ? " satd " : " sad ") + std::to_string(search));
            const auto configure = [&](IntraStream& s, size_t set) {
              s.flatMaximum = flat;
              transform::IntraPredKernels& k = s.intraKernels();
              if (search == kLuma8x8) {
                s.settings().modes.EnableIntra_8x8 = modes;
                s.settings().modes.EnableIntra_4x4 = 0;
                k.search8x8 = sets8x8[set];
              } else {
                s.settings().modes.EnableIntra_4x4 = modes;
              }
              if (search == kLuma4x4) k.sad4x4Search = sets4x4[set];
              if (search == kChroma420) k.chroma420Search = setsChroma[set];
            };
            IntraStream general(c);
            configure(general, 0);
            const std::vector<uint8_t> expected = general.Encode(1);
            if (!flat) {
              EXPECT_GT(search == kLuma8x8 ? general.intra8x8 : general.intra4x4, 0);
            }
            const size_t sets = !avx ? 1 : !avx2 ? 2 : 3;
            for (size_t set = 1; set <= sets; ++set) {
              IntraStream fused(c);
              configure(fused, set);
              EXPECT_EQ(fused.Encode(1), expected);
              EXPECT_EQ(fused.intra4x4, general.intra4x4);
              EXPECT_EQ(fused.intra8x8, general.intra8x8);
              for (int plane = 0; plane < 3; ++plane)
                EXPECT_EQ(fused.reconstruction(plane), general.reconstruction(plane));
            }
          }
        }
      }
    }
  }
}

// The intra-refresh band codes its rows at the refresh QP offset, in reference pictures only.
TEST(MacroblockIntraStreamTools, IntraRefreshBandTakesItsQpOffset) {
  const IntraCase c = {"refresh", 1, 1, 8, false, 4, 4, 30, 1, false, 3, 1};
  for (const bool reference : {true, false}) {
    IntraStream stream(c);
    stream.settings().AIRMode = 1;
    stream.settings().AIRQPOffset = -5;
    stream.bandStart = 1;
    stream.bandRows = 2;
    stream.referencePicture = reference;
    stream.Encode(2);
    for (int a = 0; a < 16; ++a) {
      const int mapQp = std::clamp(c.qp + (a % 5) - 2, 0, 51);
      const bool band = reference && a / 4 >= 1 && a / 4 < 3;
      EXPECT_EQ(stream.lastRecords[static_cast<size_t>(a)].mbQp, band ? mapQp - 5 : mapQp) << a << reference;
    }
  }
}

// Below the High profiles CAVLC cannot code a level_prefix above 15: such macroblocks are decided again at
// a higher QP, and the stream stays decodable. The High profile keeps the map's QP. With only Intra 16x16
// enabled, the first macroblock of a white picture has an Intra16x16 DC level far beyond that code.
TEST(MacroblockIntraStreamTools, LongLevelCodesBelowHighProfileRaiseTheQp) {
  const IntraCase c = {"extremes", 0, 1, 8, false, 2, 2, 2, 1, false, 3, 1};
  for (const uint32_t profile : {77u, 100u}) {
    IntraStream stream(c);
    stream.profileIdc = profile;
    stream.flatMaximum = true;
    stream.settings().modes.EnableIntra_4x4 = 0;
    stream.settings().modes.EnableIntra_8x8 = 0;
    const std::vector<uint8_t> bytes = stream.Encode(1);
    int raised = 0;
    for (int a = 0; a < 4; ++a) {
      const int mapQp = std::clamp(c.qp + (a % 5) - 2, 0, 51);
      raised += stream.lastRecords[static_cast<size_t>(a)].mbQp > mapQp ? 1 : 0;
    }
    if (profile == 77) {
      EXPECT_GT(raised, 0);
    } else {
      EXPECT_EQ(raised, 0);
    }
    if (test::DecoderAvailable()) {
      SCOPED_TRACE(profile);
      stream.ExpectDecodedEqualsReconstruction(bytes);
    }
  }
}

// A skipped P picture after the intra frame: every macroblock P_Skip with zero motion, decoded to the
// intra frame's samples.
TEST(MacroblockIntraStreamTools, SkippedPictureIsAllSkips) {
  for (const IntraCase& c : {IntraCase{"skip_cavlc", 0, 1, 8, false, 4, 3, 30, 1, false, 3, 1},
                             IntraCase{"skip_cabac_422_10bit", 1, 2, 10, false, 3, 2, 30, 1, false, 3, 1}}) {
    for (const bool b : {false, true}) {
      IntraStream stream(c);
      stream.skippedPicture = true;
      stream.skippedB = b;
      const std::vector<uint8_t> bytes = stream.Encode(2);
      EXPECT_EQ(stream.skipped, c.widthMbs * c.heightMbs) << c.name << b;
      if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
    }
  }
}

// P pictures with the skip candidate: a still picture is nearly all P_Skip; a moving one, with the
// searched 16x16 candidate too, mixes P_Skip, P_L0_16x16 and intra macroblocks. Both decode to the
// reconstruction.
TEST(MacroblockIntraStreamTools, PredictedPicturesWithTheSkipCandidate) {
  const IntraCase cases[] = {{"p_cavlc", 0, 1, 8, false, 5, 4, 28, 2, false, 3, 1},
                             {"p_cabac_8x8", 1, 1, 8, false, 5, 4, 24, 1, true, 3, 1},
                             {"p_cabac_422_10bit", 1, 2, 10, false, 4, 3, 30, 1, false, 1, 1}};
  for (const IntraCase& c : cases) {
    for (const int frame : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (frame ? " moving" : " still"));
      IntraStream stream(c);
      stream.pictureP = frame;
      stream.motionSearch = frame == 1;
      // Intra macroblocks among inter ones predict from intra neighbours only.
      stream.constrainedIntra = frame == 1 && c.cabac;
      stream.settings().TransformType = 1;
      const std::vector<uint8_t> bytes = stream.Encode(2);
      const int total = c.widthMbs * c.heightMbs;
      if (frame == 0) {
        EXPECT_GE(stream.skipped, total / 2);
      } else {
        EXPECT_GT(stream.skipped + stream.interCoded, 0);
      }
      if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
    }
  }
}

// A fade over a pan: the P picture lists the intra picture twice, the second entry with the fade's
// weighted offset. The searched candidates take reference index 1 and the pan's vector, and the stream
// decodes to the reconstruction.
TEST(MacroblockIntraStreamTools, FadeTakesTheWeightedSecondReference) {
  const IntraCase cases[] = {{"fade_cavlc", 0, 1, 8, false, 6, 4, 24, 1, false, 3, 1},
                             {"fade_cabac_10bit_fast", 1, 1, 10, false, 5, 4, 26, 1, true, 1, 0}};
  for (const IntraCase& c : cases) {
    for (const bool fast : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fast ? " fast" : ""));
      IntraStream stream(c);
      stream.pictureP = 1;
      stream.pan = true;
      stream.panX = 6;
      stream.panY = 2;
      stream.fadeOffset = c.bitDepth > 8 ? 48 : 12;
      stream.settings().decision.FastInterDecision = fast ? 1 : 0;
      stream.settings().decision.FastMRME = fast ? 1 : 0;
      const std::vector<uint8_t> bytes = stream.Encode(2);
      int second = 0;
      for (const MacroblockInfo& r : stream.pRecords)
        if ((r.mbFlags & (MB_INTER | MB_INTER_8X8)) && r.motion[0][0].refIdx == 1) ++second;
      EXPECT_GE(2 * second, c.widthMbs * c.heightMbs) << second;
      if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
    }
  }
}

// A sub-sample pan: the P picture is the intra picture moved by a quarter-sample vector. The searched
// 16x16 candidate finds the vector, so the inner macroblocks (where the search window leaves room for
// refinement) are predicted with it, and the stream decodes to the reconstruction.
TEST(MacroblockIntraStreamTools, SubSamplePanYieldsItsVector) {
  struct Pan {
    IntraCase c;
    int x, y;
  };
  const Pan pans[] = {{{"pan_cavlc", 0, 1, 8, false, 8, 5, 22, 1, false, 3, 1}, 6, -3},
                      {{"pan_cabac_8x8_sad", 1, 1, 8, false, 7, 5, 26, 2, true, 3, 0}, -5, 2},
                      {{"pan_cabac_422_10bit", 1, 2, 10, false, 6, 5, 24, 1, false, 1, 1}, 3, 5}};
  for (const Pan& p : pans) {
    SCOPED_TRACE(p.c.name);
    IntraStream stream(p.c);
    stream.pictureP = 1;
    stream.pan = true;
    stream.panX = p.x;
    stream.panY = p.y;
    const std::vector<uint8_t> bytes = stream.Encode(2);
    int inner = 0;
    int carried = 0;
    for (int my = 1; my + 1 < p.c.heightMbs; ++my)
      for (int mx = 1; mx + 1 < p.c.widthMbs; ++mx) {
        const MacroblockInfo& r = stream.pRecords[static_cast<size_t>(my * p.c.widthMbs + mx)];
        ++inner;
        const MotionRecord& m = r.motion[0][0];
        if ((r.mbFlags & (MB_INTER | MB_SKIP)) && m.refIdx == 0 && m.mvX == p.x && m.mvY == p.y) ++carried;
      }
    EXPECT_GE(4 * carried, 3 * inner) << carried << " of " << inner;
    if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
  }
}

// B pictures over one reference in both lists: over still, moving and two-way panned pictures the
// decisions cover B_Skip, B_Direct_16x16 and the searched list-0, list-1 and bi-predicted 16x16
// candidates, and every picture decodes to the reconstruction.
TEST(MacroblockIntraStreamTools, BiPredictedPicturesWithSearchedAndDirectCandidates) {
  const IntraCase cases[] = {{"b_cavlc", 0, 1, 8, false, 6, 4, 26, 2, false, 3, 1},
                             {"b_cabac_8x8_sad", 1, 1, 8, false, 6, 4, 30, 1, true, 3, 0},
                             {"b_cabac_422_10bit_fast_bits", 1, 2, 10, false, 5, 3, 28, 1, false, 1, 1}};
  int kinds[5] = {};
  for (const IntraCase& c : cases) {
    for (const int frame : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (frame ? " moving" : " still"));
      IntraStream stream(c);
      stream.pictureP = frame;
      stream.bPicture = true;
      stream.settings().TransformType = 1;
      const std::vector<uint8_t> bytes = stream.Encode(2);
      kinds[0] += stream.skipped;
      kinds[1] += stream.direct;
      kinds[2] += stream.fromList0;
      kinds[3] += stream.fromList1;
      kinds[4] += stream.biPredicted;
      if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
    }
  }
  // A picture that is the average of two displacements.
  for (const IntraCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " two-way pan");
    IntraStream stream(c);
    stream.pictureP = 1;
    stream.bPicture = true;
    stream.pan = true;
    stream.twoWayPan = true;
    stream.panX = 8;
    stream.panY = -4;
    const std::vector<uint8_t> bytes = stream.Encode(1);
    kinds[4] += stream.biPredicted;
    if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
  }
  for (int k = 0; k < 5; ++k) EXPECT_GT(kinds[k], 0) << "kind " << k;
  // Grain preservation raises the costs of averaged predictions; the streams still decode.
  for (const IntraCase& c : cases) {
    for (const bool fast : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + " grain" + (fast ? " fast" : ""));
      IntraStream stream(c);
      stream.pictureP = 1;
      stream.bPicture = true;
      stream.settings().decision.FGOStrength = 24;
      stream.settings().decision.FastInterDecision = fast ? 1 : 0;
      const std::vector<uint8_t> bytes = stream.Encode(2);
      EXPECT_GT(stream.skipped + stream.direct + stream.fromList0 + stream.fromList1 + stream.biPredicted, 0);
      if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
    }
  }
}

// Partitioned candidates: over P and B pictures of a moving clip, each partitioning (16x8, 8x16, 8x8)
// is decided somewhere, on the full and on the fast inter decision, inter residuals are coded with both
// transforms, every picture decodes to the reconstruction, and one row worker writes the same stream as
// two.
TEST(MacroblockIntraStreamTools, EveryPartitioningIsChosen) {
  const IntraCase cases[] = {{"parts_cavlc", 0, 1, 8, false, 8, 6, 22, 1, false, 3, 1},
                             {"parts_cabac_8x8_sad", 1, 1, 8, false, 8, 6, 26, 2, true, 3, 0},
                             {"parts_cabac_422_10bit_fast_bits", 1, 2, 10, false, 6, 4, 24, 1, false, 1, 1}};
  int kinds[2][4] = {};
  int transforms[2] = {};
  for (const IntraCase& c : cases) {
    for (const bool fast : {false, true}) {
      for (const bool b : {false, true}) {
        for (const bool cut : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + (b ? " B" : " P") + (cut ? " cut" : "") + (fast ? " fast" : ""));
          auto configure = [&](IntraStream& stream) {
            stream.pictureP = 2;
            stream.bPicture = b;
            stream.sceneCut = cut;
            stream.settings().TransformType = 1;
            // The fast decision: one 16x16 and one partitioned candidate by metric cost, bounded
            // partition searches and the fast reference loop.
            stream.settings().decision.FastInterDecision = fast ? 1 : 0;
            stream.settings().decision.FastSBME = fast ? 1 : 0;
            stream.settings().decision.FastMRME = fast ? 1 : 0;
          };
          IntraStream stream(c);
          configure(stream);
          const std::vector<uint8_t> bytes = stream.Encode(2);
          for (int k = 0; k < 4; ++k) kinds[fast][k] += stream.partitionKinds[k];
          for (int t = 0; t < 2; ++t) transforms[t] += stream.interTransforms[t];
          if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
          // The decisions depend on nothing a row worker kept from other macroblocks.
          IntraStream single(c);
          configure(single);
          EXPECT_TRUE(single.Encode(1) == bytes);
        }
      }
    }
  }
  for (int fast = 0; fast < 2; ++fast)
    for (int k = 1; k < 4; ++k) EXPECT_GT(kinds[fast][k], 0) << "partitioning " << k << (fast ? " fast" : "");
  EXPECT_GT(transforms[0], 0) << "inter residual in 4x4 transforms";
  EXPECT_GT(transforms[1], 0) << "inter residual in 8x8 transforms";
}

// After a scene cut a P picture mixes intra and inter macroblocks; with constrained_intra_pred_flag the
// intra ones predict from intra neighbours only, and the stream still decodes to the reconstruction.
TEST(MacroblockIntraStreamTools, ConstrainedIntraAmongInterMacroblocks) {
  for (const IntraCase& c : {IntraCase{"cut_cabac", 1, 1, 8, false, 6, 4, 26, 1, true, 3, 1},
                             IntraCase{"cut_cavlc_422", 0, 2, 8, false, 1, 4, 30, 1, false, 3, 0}}) {
    for (const bool constrained : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (constrained ? " constrained" : ""));
      IntraStream stream(c);
      stream.pictureP = 1;
      stream.sceneCut = true;
      stream.constrainedIntra = constrained;
      const std::vector<uint8_t> bytes = stream.Encode(1);
      EXPECT_GT(stream.intraInP, 0);
      EXPECT_GT(stream.skipped + stream.interCoded, 0);
      if (test::DecoderAvailable()) stream.ExpectDecodedEqualsReconstruction(bytes);
    }
  }
}

}  // namespace
}  // namespace tvh
