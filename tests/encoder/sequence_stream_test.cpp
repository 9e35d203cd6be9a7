// The sequence set-up against the independent decoder: parameter sets built by the sequence state, with
// its lambdas and code-length table driving the slice coder, frame an intra picture that decodes to the
// coder's reconstruction (deblocking off), at the size, profile and chroma format the SPS promises.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_writer.h"
#include "core/macroblock/slice_coder.h"
#include "core/transform/intra_pred.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "encoder/avc_state.h"
#include "platform/cpu_features.h"
#include "support/clip.h"
#include "support/decoder.h"

namespace tvh {
namespace {

// Codes one intra picture per table row and checks that a decoder returns exactly the samples the
// coder reconstructed. The test body turns a row into settings, from which the sequence state
// derives geometry, SPS, PPS list and a context of lambda and level costs, in that order. Both
// parameter sets go to the output writer first, then CodeIdrPicture appends the slices to that
// same writer. Its reconstruction, cut to the visible size, is what the decoded planes are
// compared with.
struct StreamCase {
  const char* name;
  int32_t profile, chromaFormat, bitDepth, entropy, transform, width, height, slices, qp;
};

// Every slice coder's picture holds pointers into this object, so it must outlive the coding; hand
// it on by reference, since the destructor frees the quantiser tables.
struct Kernels {
  CpuFeatures features{};
  transform::IntraPredKernels intra{};
  transform::ResidualKernels residual{};
  CSIMDDispatcher dispatcher8;
  CSIMDDispatcher_16bit dispatcher16;
  transform::QuantTables quant{};

  explicit Kernels(int bitDepth) {
    cpu_features_detect(&features, 0xffffffffu);
    transform::InitIntraPredKernels(&intra, &features);
    transform::InitResidualKernels(&residual, &features);
    dispatcher8.Init(features.flags, 9);
    // An 8-bit case passes 10 here, and its samples travel through planes8 instead.
    dispatcher16.Init(features.flags, 9, bitDepth > 8 ? bitDepth : 10);
    transform::AllocQuantTables(&quant, nullptr);
    transform::FillFlatQuantTables(&quant, true, true);
    transform::FillQuantRoundingTables(&quant, 2);
  }
  ~Kernels() { transform::FreeQuantTables(&quant, nullptr); }
};

// Sample must be uint8_t for 8-bit cases and uint16_t for deeper ones. The return type stays void
// because the ASSERT macros need it.
template <typename Sample>
void CodeIdrPicture(const StreamCase& c, CAVCState& state, const SequenceContext& context, const Kernels& k,
                    const test::Picture& source, std::vector<int> recon[3], BitWriter* output) {
  const PlaneGeometry* geometry[3] = {&state.lumaGeometry(), &state.chromaGeometry(),
                                      &state.chromaGeometry()};
  std::vector<Sample> src[3];
  std::vector<Sample> rec[3];
  PicturePlanes<Sample> planes;
  for (int p = 0; p < 3; ++p) {
    const int w = geometry[p]->alignedWidth;
    const int h = geometry[p]->alignedHeight;
    src[p].resize(static_cast<size_t>(w * h));
    rec[p].assign(src[p].size(), 0);
    // The coded area beyond the picture repeats its last column and row.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // At a width of 168 the coded width is 176, so columns 168 to 175 all read source column
        // 167.
        const int sx = std::min(x, source.planes[p].width - 1);
        const int sy = std::min(y, source.planes[p].height - 1);
        src[p][static_cast<size_t>(y * w + x)] = static_cast<Sample>(source.planes[p].At(sx, sy));
      }
    }
    planes.source[p] = src[p].data();
    planes.reconstruction[p] = rec[p].data();
    planes.sourceStride[p] = w;
    planes.reconStride[p] = w;
  }
  const SpsRecord& sps = state.sps();
  const PpsRecord& pps = *state.ppsList();
  const MacroblockGeometry& mb = state.mbGeometry();
  // One record per macroblock of the whole picture, shared by all slices: each coder copies the
  // picture description, but the copies point at this one array.
  std::vector<MacroblockInfo> records(static_cast<size_t>(mb.mbCount));
  SlicePicture picture;
  picture.sps = &sps;
  picture.pps = &pps;
  picture.settings = &state.settings();
  picture.intraKernels = &k.intra;
  picture.residualKernels = &k.residual;
  picture.dispatcher8 = &k.dispatcher8;
  picture.dispatcher16 = &k.dispatcher16;
  picture.quantTables = &k.quant;
  picture.rateLambda = context.lambda;
  picture.levelCostTable = context.levelCostTable;
  picture.levelCostHalfRange = context.levelCostHalfRange;
  picture.mbInfo = records.data();
  picture.widthMbs = mb.widthMbs;
  picture.heightMbs = mb.heightMbs;
  picture.referencePicture = 1;
  // The branch has to be resolved at compile time, because planes of one sample type do not assign
  // to the other member.
  if constexpr (sizeof(Sample) == 1) {
    picture.planes8 = planes;
  } else {
    picture.planes16 = planes;
  }
  // A slice count of 0 means one slice.
  const int slices = std::max(state.settings().SliceArgument, 1);
  std::vector<SliceCoder> coders(static_cast<size_t>(slices));
  for (int s = 0; s < slices; ++s) {
    SliceCoder& coder = coders[static_cast<size_t>(s)];
    ASSERT_TRUE(coder.Init(1, mb.widthMbs, mb.heightMbs, sps.chroma_format_idc));
    coder.picture = picture;
    // Taking both bounds from the same rounded-down product leaves no gap or overlap. With 91
    // macroblocks (13 by 7) and 3 slices, the slices start at 0, 30 and 60 and hold 30, 30 and 31,
    // so a slice may begin in the middle of a row.
    coder.firstMbAddr = mb.mbCount * s / slices;
    coder.mbCount = mb.mbCount * (s + 1) / slices - coder.firstMbAddr;
    coder.sliceIndex = static_cast<uint32_t>(s);
    coder.sliceType = kSliceI;
    coder.sliceQp = c.qp;
    coder.nal = NalUnitHeader{3u, kNalSliceIdr, 1};
    SliceHeaderRecord& header = coder.header;
    header.sps = &sps;
    header.pps = &pps;
    header.first_mb_in_slice = coder.firstMbAddr;
    header.slice_type = 2;
    // The decoder computes the QP as 26 + pic_init_qp_minus26 + slice_qp_delta, which must come
    // back to sliceQp or it would scale the coefficients differently. For QP 30 and a
    // pic_init_qp_minus26 of 0, the delta is 4.
    header.slice_qp_delta = c.qp - 26 - pps.pic_init_qp_minus26;
    // The value 1 turns the filter off for the whole slice, so the decoder's output is comparable
    // with the unfiltered reconstruction.
    header.disable_deblocking_filter_idc = 1;
    coder.CodeSliceRows();
    ASSERT_FALSE(BitWriterFailed(&coder.bits));
    WriteNalUnit(&coder.bits, output, &coder.nal);
  }
  // The reconstruction has the coded width as its stride, while the result is packed at the
  // visible width.
  for (int p = 0; p < 3; ++p) {
    const int w = geometry[p]->alignedWidth;
    recon[p].resize(static_cast<size_t>(source.planes[p].width * source.planes[p].height));
    for (int y = 0; y < source.planes[p].height; ++y) {
      for (int x = 0; x < source.planes[p].width; ++x) {
        recon[p][static_cast<size_t>(y * source.planes[p].width + x)] =
            rec[p][static_cast<size_t>(y * w + x)];
      }
    }
  }
}

class SequenceStream : public testing::TestWithParam<StreamCase> {};

TEST_P(SequenceStream, DecodesAtThePromisedFormat) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const StreamCase& c = GetParam();
  WorkingSettings s;
  s.Profile = c.profile;
  s.ChromaFormat = c.chromaFormat;
  s.BitDepthLuma = c.bitDepth;
  s.BitDepthChroma = c.bitDepth;
  s.EntropyMode = c.entropy;
  s.TransformType = c.transform;
  s.SliceArgument = c.slices;
  s.MaxIntraPeriod = 1;
  s.motion.SearchPattern = 255;
  s.deblock.DeblockMode = 1;
  // Unequal offsets give Cb and Cr different QPs where the profile can signal both, so mixing them
  // up on one side would show as chroma mismatches.
  s.rc.CbOffset = -2;
  s.rc.CrOffset = 1;
  PictureFormat f;
  f.Width = c.width;
  f.Height = c.height;
  CAVCState state(nullptr, nullptr);
  ASSERT_GE(state.ImportSettings(&s, &f), 0);
  // The import works on the settings in place; a changed profile would mean the row no longer
  // tests what it names.
  ASSERT_EQ(s.Profile, c.profile);
  state.SetSettings(&s, &f);
  state.ComputeGeometry();
  state.BuildSps();
  state.BuildSpsExtension();
  ASSERT_EQ(state.BuildPpsList(), 0);
  SequenceContext context;
  ASSERT_EQ(state.BuildSequenceContext(&context), 0);

  test::ClipSpec layout;
  layout.width = c.width;
  layout.height = c.height;
  layout.bitDepth = c.bitDepth;
  layout.chroma = c.chromaFormat == 2 ? test::ChromaFormat::k422 : test::ChromaFormat::k420;
  const test::Picture source = test::GenerateFrame(layout, 0);

  Kernels kernels(c.bitDepth);
  BitWriter scratch;
  BitWriter output;
  BitWriterOpen(&scratch, 1 << 16, nullptr, nullptr);
  BitWriterOpen(&output, 1 << 22, nullptr, nullptr);
  // The SPS goes before the PPS that refers to it, and both go before the slices, which cannot be
  // parsed without them.
  WriteSeqParameterSet(&scratch, &output, &state.sps(), 1);
  WritePicParameterSet(&scratch, &output, &state.sps(), state.ppsList(), 1);
  std::vector<int> recon[3];
  if (c.bitDepth > 8) {
    CodeIdrPicture<uint16_t>(c, state, context, kernels, source, recon, &output);
  } else {
    CodeIdrPicture<uint8_t>(c, state, context, kernels, source, recon, &output);
  }
  // The bytes are copied out before the writer is closed, as the decoder runs only afterwards.
  const std::vector<uint8_t> stream(output.bufferStart, output.bufferStart + BitWriterBytes(&output));
  BitWriterClose(&scratch, nullptr);
  BitWriterClose(&output, nullptr);
  // The coders read the level cost table through the context, so it is released only after coding.
  state.ReleaseSequenceContext(&context);

  const test::DecodedStream decoded = test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // Several slices must still join into a single picture.
  ASSERT_EQ(decoded.pictures.size(), 1u);
  const test::Picture& picture = decoded.pictures[0];
  // These are the visible sizes: a 200x110 picture is coded as 208x112, and SPS cropping has to
  // bring it back.
  EXPECT_EQ(picture.width, c.width);
  EXPECT_EQ(picture.height, c.height);
  int mismatches = 0;
  // All three loops stop after five mismatches, which keeps the log of a broken picture short.
  for (int p = 0; p < 3 && mismatches < 5; ++p) {
    // Sizes are checked first because the loops below index the decoded plane by the source's
    // dimensions.
    ASSERT_EQ(picture.planes[p].width, source.planes[p].width);
    ASSERT_EQ(picture.planes[p].height, source.planes[p].height);
    for (int y = 0; y < source.planes[p].height && mismatches < 5; ++y) {
      for (int x = 0; x < source.planes[p].width && mismatches < 5; ++x) {
        const int expected = recon[p][static_cast<size_t>(y * source.planes[p].width + x)];
        if (picture.planes[p].At(x, y) != expected) {
          ADD_FAILURE() << "plane " << p << " (" << x << ", " << y << "): " << picture.planes[p].At(x, y)
                        << " decoded, " << expected << " reconstructed";
          ++mismatches;
        }
      }
    }
  }
}

// Baseline has neither CABAC nor the 8x8 transform, so its row keeps both at 0.
const StreamCase kStreamCases[] = {
    // name, profile, chroma, depth, CABAC, transform, width, height, slices, QP
    {"main_cabac", 77, 1, 8, 1, 0, 176, 144, 0, 26},
    {"baseline_cavlc_cropped", 66, 1, 8, 0, 0, 168, 120, 2, 30},
    {"high_8x8_cropped", 100, 1, 8, 1, 1, 200, 110, 3, 24},
    {"high10", 110, 1, 10, 1, 1, 96, 64, 1, 28},
    {"high422_cabac", 122, 2, 10, 1, 1, 80, 56, 0, 32},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SequenceStream, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh
