// Sessions of the encoder object: frames in through the source queue, coded pictures out through the
// output object, flushes that return with every frame delivered, and a stream the decoder plays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/precoded_unit.h"
#include "encoder/session_fixture.h"
#include "encoder/video_encoder_avc.h"
#include "model/input_format.h"
#include "model/macroblock_info.h"
#include "support/clip.h"
#include "support/decoder.h"

namespace tvh {
namespace {

// Luma samples of a decoded picture that differ from a reconstruction stored row by row at its width.
int LumaMismatches(const test::Picture& decoded, const std::vector<uint16_t>& reconstruction, int width,
                   int height) {
  int mismatches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      mismatches += decoded.planes[0].At(x, y) != reconstruction[static_cast<size_t>(y * width + x)];
    }
  }
  return mismatches;
}

double Psnr(const test::Picture& a, const test::Picture& b) {
  double sse = 0;
  int64_t n = 0;
  for (int y = 0; y < a.planes[0].height; ++y) {
    for (int x = 0; x < a.planes[0].width; ++x) {
      const double d = a.planes[0].At(x, y) - b.planes[0].At(x, y);
      sse += d * d;
      ++n;
    }
  }
  const double peak = (1 << b.bitDepth) - 1;
  return sse == 0 ? 99.0 : 10 * std::log10(peak * peak * static_cast<double>(n) / sse);
}

TEST(Session, FlushesDeliverEveryFrameAndTheStreamDecodes) {
  Session session(176, 144, 24, 2);
  IAVCEncoder* e = session.encoder;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->PutFrame(nullptr), 4);  // before Init
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  EXPECT_EQ(e->IsInitialised(), 1u);
  EXPECT_EQ(e->Init(&session.output, 0), -1);  // a second Init on a running session

  for (int i = 0; i < 3; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  EXPECT_EQ(e->Flush(), 0);
  EXPECT_EQ(session.output.pictures, 3);
  for (int i = 3; i < 8; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  EXPECT_EQ(e->Flush(), 0);
  EXPECT_EQ(session.output.pictures, 8);
  EncoderStatistics statistics;
  EXPECT_EQ(e->GetStatistics(&statistics), 0);
  EXPECT_EQ(statistics.framesPut, 8);
  EXPECT_EQ(statistics.framesCoded, 8);

  EXPECT_EQ(e->Stop(), 0);
  const size_t before = session.output.stream.size();
  EXPECT_EQ(e->Finish(), 0);
  // Finish hands over the end of the sequence only: 00 00 00 01 0A.
  ASSERT_EQ(session.output.stream.size(), before + 5);
  EXPECT_EQ(session.output.stream.back(), 0x0a);
  EXPECT_EQ(e->Done(), 0);
  EXPECT_EQ(e->IsInitialised(), 2u);

  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(session.output.stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), 8u);
  ASSERT_EQ(session.output.reconstructions.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const test::Picture& picture = decoded.pictures[static_cast<size_t>(i)];
    const test::Picture source = test::GenerateFrame(session.layout, i);
    EXPECT_EQ(picture.width, 176);
    EXPECT_GT(Psnr(picture, source), 36.0) << "picture " << i;
    const std::vector<uint16_t>& recon = session.output.reconstructions[static_cast<size_t>(i)];
    int mismatches = 0;
    for (int y = 0; y < 144; ++y) {
      for (int x = 0; x < 176; ++x)
        mismatches += picture.planes[0].At(x, y) != recon[static_cast<size_t>(y * 176 + x)];
    }
    EXPECT_EQ(mismatches, 0) << "picture " << i;
  }
  // The last picture's luma PSNR is the decoder's against the source.
  const double psnr = Psnr(decoded.pictures[7], test::GenerateFrame(session.layout, 7));
  EXPECT_NEAR(statistics.lastPsnr[0], psnr, 1e-9);
  EXPECT_GT(statistics.sequencePsnr[3], 30.0);
  EXPECT_GT(statistics.bitRate, 0.0);
}

// The summary follows the session's PrintProgress: the text report below 2, one table row from 2 on.
TEST(Session, SummaryFollowsPrintProgress) {
  for (const int progress : {0, 2}) {
    void (*adjust)(WorkingSettings&, PictureFormat&) = nullptr;
    if (progress != 0) adjust = [](WorkingSettings& s, PictureFormat&) { s.PrintProgress = 2; };
    Session session(64, 48, 26, 1, false, 1, 8, adjust);
    IAVCEncoder* e = session.encoder;
    ASSERT_EQ(e->Init(&session.output, 0), 0);
    for (int i = 0; i < 2; ++i) {
      EncoderFrame f = session.Frame(i);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
    ASSERT_EQ(e->Flush(), 0);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(e->PrintSummary(file), 0);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    EXPECT_EQ(text.find("Summary information") != std::string::npos, progress < 2) << text;
    EXPECT_EQ(text.rfind("Frames Speed BitRate", 0) == 0, progress >= 2) << text;
  }
}

TEST(Session, EachFlushReturnsWithEveryFramePutSoFarDelivered) {
  Session session(48, 32, 34, 0);
  IAVCEncoder* e = session.encoder;
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  int put = 0;
  for (const int batch : {10, 200}) {
    for (int i = 0; i < batch; ++i, ++put) {
      EncoderFrame f = session.Frame(put % 8);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
    EXPECT_EQ(e->Flush(), 0);
    EXPECT_EQ(session.output.pictures, put);
  }
  EXPECT_EQ(e->Flush(), 0);  // nothing queued: returns at once
  EXPECT_EQ(session.output.pictures, 210);
  EXPECT_EQ(e->Stop(), 0);
  EXPECT_EQ(e->Done(), 0);
}

TEST(Session, FourTwoTwoStreamDecodesToTheReconstruction) {
  Session session(80, 48, 26, 2, true);
  IAVCEncoder* e = session.encoder;
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  for (int i = 0; i < 3; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  EXPECT_EQ(e->Flush(), 0);
  EXPECT_EQ(e->Stop(), 0);
  EXPECT_EQ(e->Finish(), 0);
  EXPECT_EQ(e->Done(), 0);
  EXPECT_EQ(session.output.pictures, 3);
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(session.output.stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), 3u);
  EXPECT_EQ(decoded.pictures[0].planes[1].height, 48);  // 4:2:2: full-height chroma
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(LumaMismatches(decoded.pictures[i], session.output.reconstructions[i], 80, 48), 0)
        << "picture " << i;
  }
}

// IDR and P pictures over the panning clip: every plane decodes to the reconstruction, the pictures
// after each IDR picture are P pictures in non-IDR slices, and predicting them pays.
struct IntraPeriodCase {
  int width;
  int height;
  int slices;
  bool use422;
  int bitDepth;
  int intraPeriod;
  int frames;
  bool shortCounters;  // frame_num and the POC lsb of 4 bits wrap within the intra period
  int idrPeriod = 1;   // every idrPeriod-th I picture is an IDR picture, the others open a period
};
constexpr IntraPeriodCase kIntraPeriodCases[] = {
    // clang-format off
    {176, 144, 1, false,  8,  8, 12, false},
    { 96,  64, 3, false,  8,  4,  9, false},
    { 80,  48, 2, true,   8,  5,  7, false},
    { 64,  48, 1, false, 10,  4,  6, false},
    { 48,  32, 1, false,  8, 20, 20, true},
    { 64,  48, 2, false,  8,  3, 14, false, 2},
    { 48,  32, 1, false,  8,  3, 26, true,  0},
    // clang-format on
};

TEST(Session, PredictedPicturesDecodeToTheReconstruction) {
  for (const IntraPeriodCase& c : kIntraPeriodCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.use422 ? " 4:2:2" : " 4:2:0") << " "
                                    << c.bitDepth << "-bit period " << c.intraPeriod);
    Session session(c.width, c.height, 28, c.slices, c.use422, c.intraPeriod, c.bitDepth);
    IAVCEncoder* e = session.encoder;
    {
      WorkingSettings s;
      PictureFormat f;
      ASSERT_EQ(e->GetSettings(&s, &f), 0);
      s.IDRPeriod = c.idrPeriod;
      if (c.shortCounters) {
        s.Log2MaxFrameNum = 4;
        s.Log2MaxPOC = 4;
      }
      ASSERT_EQ(e->ApplySettings(&s, &f), 0);
      ASSERT_EQ(e->GetSettings(&s, &f), 0);
      ASSERT_EQ(s.IDRPeriod, c.idrPeriod);
      if (c.shortCounters) {
        ASSERT_EQ(s.Log2MaxFrameNum, 4);
        ASSERT_EQ(s.Log2MaxPOC, 4);
      }
    }
    ASSERT_EQ(e->Init(&session.output, 0), 0);
    for (int i = 0; i < c.frames; ++i) {
      EncoderFrame f = session.Frame(i);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
    EXPECT_EQ(e->Flush(), 0);
    EXPECT_EQ(e->Stop(), 0);
    EXPECT_EQ(e->Finish(), 0);
    EXPECT_EQ(e->Done(), 0);
    ASSERT_EQ(session.output.pictures, c.frames);
    uint64_t intraBytes = 0;
    uint64_t predictedBytes = 0;
    int idrCount = 0;
    for (int i = 0; i < c.frames; ++i) {
      const bool intra = i % c.intraPeriod == 0;
      const int period = i / c.intraPeriod;
      idrCount += intra && (period == 0 || (c.idrPeriod > 0 && period % c.idrPeriod == 0)) ? 1 : 0;
      EXPECT_EQ(session.output.pictureTypes[static_cast<size_t>(i)], intra ? kPictureTypeI : kPictureTypeP)
          << i;
      // Clock timestamps count fields from the first picture.
      EXPECT_EQ(session.output.tickCounts[static_cast<size_t>(i)], static_cast<uint32_t>(2 * i)) << i;
      (intra ? intraBytes : predictedBytes) += session.output.pictureSizes[static_cast<size_t>(i)];
    }
    const int intraCount = (c.frames + c.intraPeriod - 1) / c.intraPeriod;
    EXPECT_LT(predictedBytes / static_cast<uint64_t>(c.frames - intraCount), intraBytes / intraCount);

    // Slice NAL units by type: 5 for the IDR pictures, 1 (with nal_ref_idc set) for the others.
    const std::vector<uint8_t>& stream = session.output.stream;
    int idrSlices = 0;
    int predictedSlices = 0;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
      if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
      const uint8_t header = stream[i + 3];
      if ((header & 0x1f) == 5) ++idrSlices;
      if ((header & 0x1f) == 1) {
        ++predictedSlices;
        EXPECT_NE(header & 0x60, 0);
      }
    }
    EXPECT_EQ(idrSlices, idrCount * c.slices);
    EXPECT_EQ(predictedSlices, (c.frames - idrCount) * c.slices);

    if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
    const test::DecodedStream decoded = test::DecodeAnnexB(session.output.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) {
      const test::Picture& picture = decoded.pictures[static_cast<size_t>(i)];
      const std::vector<uint16_t>& recon = session.output.reconstructions[static_cast<size_t>(i)];
      size_t at = 0;
      int mismatches = 0;
      for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < picture.planes[p].height; ++y) {
          for (int x = 0; x < picture.planes[p].width; ++x)
            mismatches += picture.planes[p].At(x, y) != recon[at++];
        }
      }
      EXPECT_EQ(picture.bitDepth, c.bitDepth);
      EXPECT_EQ(at, recon.size());
      EXPECT_EQ(mismatches, 0) << "picture " << i;
      EXPECT_GT(Psnr(picture, test::GenerateFrame(session.layout, i)), 30.0) << "picture " << i;
    }
  }
}

// Non-reference B pictures between the anchors: the stream decodes in display order to the
// reconstructions, which the encoder hands out in coding order.
struct BPictureCase {
  int width;
  int height;
  int slices;
  int bitDepth;
  int bFrames;
  int intraPeriod;
  int frames;
  int reference = 0;  // 1 reference B pictures, 2 a pyramid
  int leading = 0;    // leading B pictures before each IDR picture
  int idrPeriod = 1;
  int constrainedMe = 0;    // 2: each anchor lets go of the reference B pictures before it (MMCO 1)
  int log2MaxFrameNum = 0;  // 4: frame_num wraps; 0 leaves the default
  int isolatedGops = 0;     // 1: no picture refers across an I picture
};
constexpr BPictureCase kBPictureCases[] = {
    // clang-format off
    {96, 64, 1,  8, 1, 0,  9},
    {96, 64, 2,  8, 2, 0, 10},
    {64, 48, 1, 10, 2, 7, 15},
    {80, 48, 1,  8, 1, 6, 13},
    {64, 48, 1,  8, 3, 0, 13, 1},
    {64, 48, 2,  8, 5, 0, 19, 1},
    {64, 48, 1,  8, 3, 8, 21, 2},
    {64, 48, 1,  8, 7, 0, 25, 2},
    {64, 48, 1,  8, 3, 8, 25, 2, 0, 0},
    {64, 48, 1,  8, 2, 6, 20, 0, 1},
    {64, 48, 1,  8, 3, 8, 26, 2, 1},
    {64, 48, 1, 10, 3, 8, 21, 1, 0, 2},
    {64, 48, 2,  8, 5, 0, 19, 2, 0, 1, 2},
    {64, 48, 1,  8, 3, 0, 44, 2, 0, 1, 0, 4},
    {64, 48, 1,  8, 3, 0, 44, 2, 0, 1, 2, 4},
    {64, 48, 1,  8, 3, 8, 25, 2, 0, 1, 1},
    {64, 48, 1,  8, 3, 8, 25, 1, 0, 0, 1},
    {64, 48, 1,  8, 2, 6, 25, 1, 0, 0, 0, 0, 1},
    {64, 48, 1,  8, 3, 8, 25, 2, 0, 0, 2, 0, 1},
    // clang-format on
};

TEST(Session, BPicturesDecodeToTheReconstructionInDisplayOrder) {
  for (const BPictureCase& c : kBPictureCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.bitDepth << "-bit " << c.bFrames
                                    << " B period " << c.intraPeriod);
    Session session(c.width, c.height, 28, c.slices, false, c.intraPeriod, c.bitDepth);
    IAVCEncoder* e = session.encoder;
    WorkingSettings s;
    PictureFormat f;
    ASSERT_EQ(e->GetSettings(&s, &f), 0);
    s.BFramesCount = c.bFrames;
    s.BFramesReference = c.reference > 0 ? 1 : 0;
    s.PyramidCoding = c.reference > 1 ? 1 : 0;
    s.leadingBFrames = c.leading;
    s.IDRPeriod = c.idrPeriod;
    s.motion.ConstrainedME = c.constrainedMe;
    if (c.log2MaxFrameNum != 0) s.Log2MaxFrameNum = c.log2MaxFrameNum;
    s.isolatedGops = c.isolatedGops;
    s.rc.QuantB = 32;
    ASSERT_EQ(e->ApplySettings(&s, &f), 0);
    ASSERT_EQ(e->GetSettings(&s, &f), 0);
    ASSERT_EQ(s.BFramesCount, c.bFrames);
    ASSERT_EQ(s.BFramesReference, c.reference > 0 ? 1 : 0);
    ASSERT_EQ(s.PyramidCoding, c.reference > 1 ? 1 : 0);
    ASSERT_EQ(s.leadingBFrames, c.leading);
    ASSERT_EQ(s.motion.ConstrainedME, c.constrainedMe);
    ASSERT_EQ(s.isolatedGops, c.isolatedGops);
    if (c.log2MaxFrameNum != 0) {
      ASSERT_EQ(s.Log2MaxFrameNum, c.log2MaxFrameNum);
    }
    ASSERT_EQ(e->Init(&session.output, 0), 0);
    for (int i = 0; i < c.frames; ++i) {
      EncoderFrame frame = session.Frame(i);
      ASSERT_EQ(e->PutFrame(&frame), 0);
    }
    EXPECT_EQ(e->Flush(), 0);
    EXPECT_EQ(e->Stop(), 0);
    EXPECT_EQ(e->Finish(), 0);
    EXPECT_EQ(e->Done(), 0);
    ASSERT_EQ(session.output.pictures, c.frames);
    // The reconstruction of each displayed picture, and the B pictures among them.
    std::vector<int> codedAt(static_cast<size_t>(c.frames), -1);
    int bPictures = 0;
    int referenceBPictures = 0;
    // Leading B pictures of the first IDR picture are displayed before it.
    const int first =
        *std::min_element(session.output.displayNumbers.begin(), session.output.displayNumbers.end());
    for (int i = 0; i < c.frames; ++i) {
      const int display = (session.output.displayNumbers[static_cast<size_t>(i)] - first) / 2;
      ASSERT_GE(display, 0);
      ASSERT_LT(display, c.frames);
      codedAt[static_cast<size_t>(display)] = i;
      bPictures += session.output.pictureTypes[static_cast<size_t>(i)] == kPictureTypeB ? 1 : 0;
      referenceBPictures +=
          session.output.pictureTypes[static_cast<size_t>(i)] == kPictureTypeReferenceB ? 1 : 0;
    }
    EXPECT_GT(bPictures, 0);
    EXPECT_EQ(referenceBPictures > 0, c.reference > 0);
    // B slices are non-reference pictures: nal_unit_type 1 with nal_ref_idc 0.
    const std::vector<uint8_t>& stream = session.output.stream;
    int nonReferenceSlices = 0;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
      if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
      const uint8_t header = stream[i + 3];
      if ((header & 0x1f) == 1 && (header & 0x60) == 0) ++nonReferenceSlices;
    }
    EXPECT_EQ(nonReferenceSlices, bPictures * c.slices);

    if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
    const test::DecodedStream decoded = test::DecodeAnnexB(session.output.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(c.frames));
    for (int d = 0; d < c.frames; ++d) {
      ASSERT_GE(codedAt[static_cast<size_t>(d)], 0) << "picture " << d;
      const test::Picture& picture = decoded.pictures[static_cast<size_t>(d)];
      const std::vector<uint16_t>& recon =
          session.output.reconstructions[static_cast<size_t>(codedAt[static_cast<size_t>(d)])];
      size_t at = 0;
      int mismatches = 0;
      for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < picture.planes[p].height; ++y) {
          for (int x = 0; x < picture.planes[p].width; ++x)
            mismatches += picture.planes[p].At(x, y) != recon[at++];
        }
      }
      EXPECT_EQ(at, recon.size());
      EXPECT_EQ(mismatches, 0) << "picture " << d;
      EXPECT_GT(Psnr(picture, test::GenerateFrame(session.layout, d)), 30.0) << "picture " << d;
    }
  }
}

TEST(Session, AbortAndRestartStartsASecondSequence) {
  // With B pictures parked in the look-ahead the abort also drops frames that were never coded.
  for (const bool pyramid : {false, true}) {
    SCOPED_TRACE(pyramid ? "B pyramid" : "I and P");
    Session session(96, 64, 28, 1);
    IAVCEncoder* e = session.encoder;
    if (pyramid) {
      WorkingSettings s;
      PictureFormat f;
      ASSERT_EQ(e->GetSettings(&s, &f), 0);
      s.BFramesCount = 3;
      s.BFramesReference = 1;
      s.PyramidCoding = 1;
      ASSERT_EQ(e->ApplySettings(&s, &f), 0);
    }
    ASSERT_EQ(e->Init(&session.output, 0), 0);
    for (int i = 0; i < 4; ++i) {
      EncoderFrame f = session.Frame(i);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
    EXPECT_EQ(e->Flush(), 0);
    EXPECT_EQ(session.output.pictures, 4);
    for (int i = 4; i < 7; ++i) {
      EncoderFrame f = session.Frame(i);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
    EXPECT_EQ(e->Stop(), 0);
    EXPECT_EQ(e->Abort(), 0);
    EXPECT_EQ(e->Restart(8), 0);
    const int beforeRestart = session.output.pictures;
    EXPECT_LE(beforeRestart, 7);
    for (int i = 0; i < 5; ++i) {
      EncoderFrame f = session.Frame(i);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
    EXPECT_EQ(e->Flush(), 0);
    EXPECT_EQ(session.output.pictures, beforeRestart + 5);
    EXPECT_EQ(e->Stop(), 0);
    EXPECT_EQ(e->Finish(), 0);
    EXPECT_EQ(e->Done(), 0);
    if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
    const test::DecodedStream decoded = test::DecodeAnnexB(session.output.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pictures.size(), static_cast<size_t>(beforeRestart + 5));
  }
}

TEST(Session, DoneInMidSessionAndUnsupportedSettings) {
  {
    Session session(64, 48, 30, 0);
    ASSERT_EQ(session.encoder->Init(&session.output, 64), 0);
    for (int i = 0; i < 4; ++i) {
      EncoderFrame f = session.Frame(i);
      ASSERT_EQ(session.encoder->PutFrame(&f), 0);
    }
    // Done with frames in flight stops the loop before releasing what it uses.
    EXPECT_EQ(session.encoder->Done(), 0);
    EXPECT_EQ(session.encoder->PutFrame(nullptr), 4);
  }
  {
    // Destroyed with frames in flight and without Done: the loop ends before anything is freed.
    Session session(64, 48, 30, 0);
    ASSERT_EQ(session.encoder->Init(&session.output, 0), 0);
    for (int i = 0; i < 4; ++i) {
      EncoderFrame f = session.Frame(i);
      ASSERT_EQ(session.encoder->PutFrame(&f), 0);
    }
  }
  {
    IAVCEncoder* e = CreateVideoEncoderAVC(nullptr, nullptr, nullptr);
    WorkingSettings s;
    PictureFormat f;
    e->DefaultSettings(&s, &f);
    s.motion.SearchPattern = 255;
    CollectingOutput output;
    // Auxiliary pictures of more than 8 bits are not coded yet.
    s.rc.RCMode = 1;
    s.MaxIntraPeriod = 8;
    s.AuxFormatIdc = 1;
    s.BitDepthAux = 10;
    ASSERT_EQ(e->ApplySettings(&s, &f), 0);
    WorkingSettings applied;
    ASSERT_EQ(e->GetSettings(&applied, &f), 0);
    ASSERT_EQ(applied.AuxFormatIdc, 1);
    EXPECT_EQ(e->Init(&output, 0), kInitNotYet);
    EXPECT_EQ(e->IsInitialised(), 0u);
    DestroyEncoderInstance(&e);
  }
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

TEST(Session, UpdatesTakeEffectAtTheNextPictureWithNewParameterSets) {
  Session session(96, 64, 30, 1);
  IAVCEncoder* e = session.encoder;
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  int put = 0;
  auto putFrames = [&](int n) {
    for (int i = 0; i < n; ++i, ++put) {
      EncoderFrame f = session.Frame(put);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
  };
  putFrames(3);
  WorkingSettings s;
  PictureFormat f;
  ASSERT_EQ(e->GetSettings(&s, &f), 0);
  EXPECT_EQ(e->ApplySettings(&s, &f), -1);  // not in a running session

  // Three frames in flight while the slice count, the QP and the chroma offset change.
  s.SliceArgument = 3;
  s.rc.QuantI = 20;
  s.rc.CbOffset = 2;
  EXPECT_EQ(e->UpdateSettings(&s, &f), 0);
  putFrames(3);
  EXPECT_EQ(e->Flush(), 0);
  EXPECT_EQ(session.output.pictures, 6);

  WorkingSettings other = s;
  other.ChromaFormat = 2;
  other.Profile = 122;
  EXPECT_EQ(e->UpdateSettings(&other, &f), -1);  // needs the source queue rebuilt: refused

  int32_t size = 0;
  EXPECT_EQ(e->GetParSets(nullptr, &size), -2);
  EXPECT_GT(size, 0);
  EXPECT_EQ(e->Stop(), 0);
  EXPECT_EQ(e->Finish(), 0);
  EXPECT_EQ(e->Done(), 0);

  // One slice in each of the first three pictures, three in each of the others; every picture is an
  // IDR picture and carries the parameter sets.
  int slices = 0, parameterSets = 0;
  const std::vector<uint8_t>& bytes = session.output.stream;
  for (size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || bytes[i + 3] != 1) continue;
    const int type = bytes[i + 4] & 0x1f;
    slices += type == 5;
    parameterSets += type == 7;
  }
  EXPECT_EQ(slices, 3 + 9);
  EXPECT_EQ(parameterSets, 6);

  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(session.output.stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), 6u);
  ASSERT_EQ(session.output.reconstructions.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(LumaMismatches(decoded.pictures[i], session.output.reconstructions[i], 96, 64), 0)
        << "picture " << i;
  }
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// Every picture decodes to its reconstruction: the decoder's pictures come in display order, the
// reconstructions in coding order with their display numbers.
void ExpectDecodesToTheReconstructions(const CollectingOutput& output, int frames) {
  ASSERT_EQ(output.pictures, frames);
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const int first = *std::min_element(output.displayNumbers.begin(), output.displayNumbers.end());
  std::vector<int> codedAt(static_cast<size_t>(frames), -1);
  for (int i = 0; i < frames; ++i) {
    const int display = (output.displayNumbers[static_cast<size_t>(i)] - first) / 2;
    ASSERT_GE(display, 0);
    ASSERT_LT(display, frames);
    codedAt[static_cast<size_t>(display)] = i;
  }
  const test::DecodedStream decoded = test::DecodeAnnexB(output.stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(frames));
  for (int d = 0; d < frames; ++d) {
    ASSERT_GE(codedAt[static_cast<size_t>(d)], 0) << "picture " << d;
    const test::Picture& picture = decoded.pictures[static_cast<size_t>(d)];
    const std::vector<uint16_t>& recon =
        output.reconstructions[static_cast<size_t>(codedAt[static_cast<size_t>(d)])];
    size_t at = 0;
    int mismatches = 0;
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < picture.planes[p].height; ++y) {
        for (int x = 0; x < picture.planes[p].width; ++x)
          mismatches += picture.planes[p].At(x, y) != recon[at++];
      }
    }
    EXPECT_EQ(at, recon.size());
    EXPECT_EQ(mismatches, 0) << "picture " << d;
  }
}

// NAL units of a type; for slices only those that start a picture (first_mb_in_slice 0).
int CountNalUnits(const std::vector<uint8_t>& stream, int type) {
  int count = 0;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1 || (stream[i + 3] & 0x1f) != type)
      continue;
    count += type == 7 || (stream[i + 4] & 0x80) != 0 ? 1 : 0;
  }
  return count;
}

// Each field that an update may change, changed with pictures in flight, in sessions with and without B
// pictures: the update waits for the IDR picture of its first frame, and the stream decodes to the
// reconstructions on both sides of it.
struct UpdateCase {
  const char* name;
  void (*change)(WorkingSettings&);
};
constexpr UpdateCase kUpdateCases[] = {
    {"QuantI", [](WorkingSettings& s) { s.rc.QuantI = 22; }},
    {"QuantP", [](WorkingSettings& s) { s.rc.QuantP = 24; }},
    {"QuantB", [](WorkingSettings& s) { s.rc.QuantB = 26; }},
    {"SliceArgument", [](WorkingSettings& s) { s.SliceArgument = 3; }},
    {"CbOffset", [](WorkingSettings& s) { s.rc.CbOffset = 3; }},
    {"NumRefFrames", [](WorkingSettings& s) { s.motion.NumRefFrames = 4; }},
    {"WeightedPred", [](WorkingSettings& s) { s.motion.WeightedPred = 1 - s.motion.WeightedPred; }},
    {"WeightedBiPred", [](WorkingSettings& s) { s.motion.WeightedBiPred = 1 - s.motion.WeightedBiPred; }},
    {"DeblockMode", [](WorkingSettings& s) { s.deblock.DeblockMode = s.deblock.DeblockMode == 0 ? 2 : 0; }},
    {"EntropyMode", [](WorkingSettings& s) { s.EntropyMode = 1 - s.EntropyMode; }},
    {"RDOMode", [](WorkingSettings& s) { s.decision.RDOMode = s.decision.RDOMode == 1 ? 3 : 1; }},
    {"EnableIntra_4x4", [](WorkingSettings& s) { s.modes.EnableIntra_4x4 = 1 - s.modes.EnableIntra_4x4; }},
    {"SearchPattern", [](WorkingSettings& s) { s.motion.SearchPattern = 15; }},
    {"WriteAUD", [](WorkingSettings& s) { s.WriteAUD = 1 - s.WriteAUD; }},
};

TEST(Session, EachUpdatableFieldChangedMidStreamDecodesToTheReconstruction) {
  for (const int bFrames : {0, 2}) {
    for (const UpdateCase& c : kUpdateCases) {
      SCOPED_TRACE(testing::Message() << c.name << " with " << bFrames << " B frames");
      Session session(64, 48, 28, 1, false, 0);
      IAVCEncoder* e = session.encoder;
      WorkingSettings s;
      PictureFormat f;
      ASSERT_EQ(e->GetSettings(&s, &f), 0);
      s.BFramesCount = bFrames;
      s.BFramesReference = bFrames > 0 ? 1 : 0;
      s.rc.QuantB = 30;
      ASSERT_EQ(e->ApplySettings(&s, &f), 0);
      ASSERT_EQ(e->GetSettings(&s, &f), 0);
      ASSERT_EQ(s.BFramesCount, bFrames);
      ASSERT_EQ(e->Init(&session.output, 0), 0);
      constexpr int kFrames = 14;
      for (int i = 0; i < kFrames; ++i) {
        if (i == 6) {
          // The frames put so far are in flight or parked in the look-ahead.
          WorkingSettings update = s;
          c.change(update);
          ASSERT_EQ(e->UpdateSettings(&update, &f), 0);
        }
        EncoderFrame frame = session.Frame(i);
        ASSERT_EQ(e->PutFrame(&frame), 0);
      }
      EXPECT_EQ(e->Flush(), 0);
      WorkingSettings after;
      ASSERT_EQ(e->GetSettings(&after, &f), 0);
      WorkingSettings expected = s;
      c.change(expected);
      EXPECT_TRUE(after == expected || !(after == s)) << "the update was not applied";
      EXPECT_EQ(e->Stop(), 0);
      EXPECT_EQ(e->Finish(), 0);
      EXPECT_EQ(e->Done(), 0);
      // The new parameter sets come with the IDR picture of frame 6.
      EXPECT_EQ(CountNalUnits(session.output.stream, 7), 2);
      EXPECT_EQ(CountNalUnits(session.output.stream, 5), 2);
      ExpectDecodesToTheReconstructions(session.output, kFrames);
    }
  }
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// The stream does not depend on how many threads code it or how many pictures are in flight.
TEST(Session, TheBytesAreTheSameForAnyThreadCountAndPicturesInFlight) {
  for (const int slices : {3, 1}) {
    std::vector<uint8_t> first;
    for (const int threads : {1, 2, 5, 0}) {
      for (const int parallel : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << slices << " slices, " << threads << " threads, " << parallel
                                        << " pictures in flight");
        Session session(slices == 1 ? 176 : 96, slices == 1 ? 144 : 64, 28, slices, false, 8);
        IAVCEncoder* e = session.encoder;
        WorkingSettings s;
        PictureFormat f;
        ASSERT_EQ(e->GetSettings(&s, &f), 0);
        s.NumThreads = threads;
        s.NumParallelPics = parallel;
        s.BFramesCount = 3;
        s.BFramesReference = 1;
        s.PyramidCoding = 1;
        ASSERT_EQ(e->ApplySettings(&s, &f), 0);
        ASSERT_EQ(e->GetSettings(&s, &f), 0);
        ASSERT_EQ(s.NumThreads, threads);
        ASSERT_EQ(s.NumParallelPics, parallel);
        ASSERT_EQ(e->Init(&session.output, 0), 0);
        for (int i = 0; i < 12; ++i) {
          EncoderFrame frame = session.Frame(i);
          ASSERT_EQ(e->PutFrame(&frame), 0);
          if (i == 6) {
            EXPECT_EQ(e->Flush(), 0);
          }
        }
        EXPECT_EQ(e->Flush(), 0);
        EXPECT_EQ(session.output.pictures, 12);
        EXPECT_EQ(e->Stop(), 0);
        EXPECT_EQ(e->Finish(), 0);
        EXPECT_EQ(e->Done(), 0);
        if (first.empty()) {
          first = session.output.stream;
        } else {
          EXPECT_TRUE(session.output.stream == first);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// Fades: the look-ahead flags the pictures of a fade, their lists get explicit weights that are not the
// defaults, and the stream still decodes to the reconstructions; in P-only and in B sessions.
TEST(Session, FadesAreCodedWithExplicitWeights) {
  for (const int bFrames : {0, 2}) {
    for (const bool fadeOut : {true, false}) {
      SCOPED_TRACE(testing::Message() << bFrames << " B frames, fade " << (fadeOut ? "out" : "in"));
      Session session(64, 48, 26, 1, false, 0);
      session.layout.fadeStart = 3;
      session.layout.fadeFrames = 12;
      session.layout.fadeOut = fadeOut;
      IAVCEncoder* e = session.encoder;
      WorkingSettings s;
      PictureFormat f;
      ASSERT_EQ(e->GetSettings(&s, &f), 0);
      s.BFramesCount = bFrames;
      s.motion.WeightedPred = 1;
      s.motion.WeightedBiPred = 1;
      s.EnableSCD = 1;
      ASSERT_EQ(e->ApplySettings(&s, &f), 0);
      ASSERT_EQ(e->GetSettings(&s, &f), 0);
      ASSERT_EQ(s.motion.WeightedPred, 1);
      ASSERT_EQ(e->Init(&session.output, 0), 0);
      constexpr int kFrames = 16;
      for (int i = 0; i < kFrames; ++i) {
        EncoderFrame frame = session.Frame(i);
        ASSERT_EQ(e->PutFrame(&frame), 0);
      }
      EXPECT_EQ(e->Flush(), 0);
      EXPECT_EQ(e->Stop(), 0);
      EXPECT_EQ(e->Finish(), 0);
      EXPECT_EQ(e->Done(), 0);
      EXPECT_GE(session.output.weightedPictures, 3);
      ExpectDecodesToTheReconstructions(session.output, kFrames);
    }
  }
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// Adaptive intra refresh: a band of rows coded intra moves down by its height with every P picture and
// starts again at the top; the stream decodes to the reconstructions.
TEST(Session, TheIntraRefreshBandMovesDownThePictures) {
  Session session(64, 96, 30, 1, false, 0);
  IAVCEncoder* e = session.encoder;
  WorkingSettings s;
  PictureFormat f;
  ASSERT_EQ(e->GetSettings(&s, &f), 0);
  s.AIRMode = 2;
  ASSERT_EQ(e->ApplySettings(&s, &f), 0);
  ASSERT_EQ(e->GetSettings(&s, &f), 0);
  ASSERT_EQ(s.AIRMode, 2);
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  constexpr int kFrames = 9;
  for (int i = 0; i < kFrames; ++i) {
    EncoderFrame frame = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&frame), 0);
  }
  EXPECT_EQ(e->Flush(), 0);
  EXPECT_EQ(e->Stop(), 0);
  EXPECT_EQ(e->Done(), 0);
  ASSERT_EQ(session.output.intraRows.size(), static_cast<size_t>(kFrames));
  // Six rows, a band of two: P pictures 1, 2, 3, 4 ... refresh rows 2-3, 4-5, 0-1, 2-3 ...
  for (int i = 1; i < kFrames; ++i) {
    const int start = (2 * i) % 6;
    EXPECT_EQ(session.output.intraRows[static_cast<size_t>(i)] & (3u << start), 3u << start)
        << "picture " << i;
  }
  ExpectDecodesToTheReconstructions(session.output, kFrames);
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

TEST(Session, APrecodedUnitGoesIntoTheStreamInPlaceOfAPicture) {
  // The unit: the IDR access unit of another session.
  Session other(96, 64, 24, 1);
  ASSERT_EQ(other.encoder->Init(&other.output, 0), 0);
  EncoderFrame first = other.Frame(5);
  ASSERT_EQ(other.encoder->PutFrame(&first), 0);
  EXPECT_EQ(other.encoder->Flush(), 0);
  EXPECT_EQ(other.encoder->Done(), 0);
  ASSERT_EQ(other.output.pictures, 1);
  std::vector<uint8_t> unit(other.output.stream.begin(),
                            other.output.stream.begin() + other.output.pictureSizes[0]);

  Session session(96, 64, 28, 1, false, 8);
  IAVCEncoder* e = session.encoder;
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  auto putPrecoded = [&](std::vector<uint8_t>& bytes) {
    CompressedInput input{0, static_cast<uint32_t>(bytes.size()), bytes.data()};
    AuxInfoBlock block{TV_AUX_KIND_PRECODED_UNIT, 0, &input, nullptr};
    EncoderFrame f;
    f.auxInfo = &block;
    f.noRawPicture = 1;
    return e->PutFrame(&f);
  };
  std::vector<uint8_t> garbage(64, 0x55);
  for (int i = 0; i < 2; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  // The host's buffer may go once the frame is accepted: the queue keeps its own copy.
  std::vector<uint8_t> copy = unit;
  ASSERT_EQ(putPrecoded(copy), 0);
  std::fill(copy.begin(), copy.end(), 0);
  ASSERT_EQ(putPrecoded(garbage), 0);  // accepted, then refused by the loop: no unit for it
  std::vector<uint8_t> huge(1 << 20, 0x55);
  EXPECT_EQ(putPrecoded(huge), -1);  // larger than the picture buffer that would carry it: refused at once
  for (int i = 2; i < 4; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  EXPECT_EQ(e->Flush(), 0);
  EXPECT_EQ(e->Stop(), 0);
  EXPECT_EQ(e->Finish(), 0);
  EXPECT_EQ(e->Done(), 0);
  ASSERT_EQ(session.output.pictures, 5);
  // The unit stands in the stream as it came, behind a delimiter; the picture after it is an IDR picture.
  const std::vector<uint8_t>& stream = session.output.stream;
  const auto at = std::search(stream.begin(), stream.end(), unit.begin(), unit.end());
  ASSERT_NE(at, stream.end());
  EXPECT_EQ(std::vector<uint8_t>(at - 6, at), (std::vector<uint8_t>{0, 0, 0, 1, 0x09, 0x10}));
  EXPECT_EQ(session.output.pictureTypes, (std::vector<int32_t>{kPictureTypeI, kPictureTypeP, kPictureTypeI,
                                                               kPictureTypeI, kPictureTypeP}));
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), 5u);
  const test::DecodedStream alone = test::DecodeAnnexB(unit);
  ASSERT_TRUE(alone.ok) << alone.error;
  EXPECT_EQ(test::ComparePictures(decoded.pictures[2], alone.pictures[0]), "");
  for (size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(LumaMismatches(decoded.pictures[i], session.output.reconstructions[i], 96, 64), 0)
        << "picture " << i;
  }
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// An IDR picture coded right behind a passed-through IDR unit carries another idr_pic_id (clause 7.4.3),
// though the job queue's counter would give it the unit's own.
TEST(Session, AnIdrPictureBehindAPassedThroughOneTakesAnotherIdrPicId) {
  // The unit: the second IDR access unit of an intra-only session, whose idr_pic_id is 1.
  Session other(96, 64, 24, 1, false, 1, 8, [](WorkingSettings& s, PictureFormat&) { s.IDRPeriod = 1; });
  ASSERT_EQ(other.encoder->Init(&other.output, 0), 0);
  for (int i = 0; i < 2; ++i) {
    EncoderFrame f = other.Frame(i);
    ASSERT_EQ(other.encoder->PutFrame(&f), 0);
  }
  EXPECT_EQ(other.encoder->Flush(), 0);
  EXPECT_EQ(other.encoder->Done(), 0);
  ASSERT_EQ(other.output.pictures, 2);
  const auto unitStart = other.output.stream.begin() + other.output.pictureSizes[0];
  std::vector<uint8_t> unit(unitStart, unitStart + other.output.pictureSizes[1]);

  Session session(96, 64, 28, 1, false, 8);
  IAVCEncoder* e = session.encoder;
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  EncoderFrame first = session.Frame(0);
  ASSERT_EQ(e->PutFrame(&first), 0);
  CompressedInput input{0, static_cast<uint32_t>(unit.size()), unit.data()};
  AuxInfoBlock block{TV_AUX_KIND_PRECODED_UNIT, 0, &input, nullptr};
  EncoderFrame precoded;
  precoded.auxInfo = &block;
  precoded.noRawPicture = 1;
  ASSERT_EQ(e->PutFrame(&precoded), 0);
  for (int i = 1; i < 3; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  EXPECT_EQ(e->Flush(), 0);
  const SeqParameterSetRecord sps = session.output.encoder->sequenceState()->sps();
  EXPECT_EQ(e->Done(), 0);
  ASSERT_EQ(session.output.pictures, 4);

  // The idr_pic_id of each access unit's first IDR slice, in stream order.
  const std::vector<uint8_t>& stream = session.output.stream;
  std::vector<int32_t> ids;
  size_t unitEnd = 0;
  for (uint32_t size : session.output.pictureSizes) {
    const size_t unitBegin = unitEnd;
    unitEnd += size;
    for (size_t i = unitBegin; i + 4 < unitEnd; ++i) {
      if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 5) {
        ids.push_back(
            passthrough::ReadIdrPicId(stream.data() + i + 3, static_cast<uint32_t>(unitEnd - i - 3), sps));
        break;
      }
    }
  }
  ASSERT_EQ(ids.size(), 3u);  // the first picture, the unit and the picture behind it
  EXPECT_EQ(ids[1], 1);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.pictures.size(), 4u);
}

// The long-GOP camera format's fixed layout in a session: the header part of each IDR access unit fills
// 2048 bytes, and every access unit carries the UMID and VANC messages, the VANC one with the host's
// packet of its own picture.
TEST(Session, TheLongGopCameraLayoutCarriesEachPicturesVancPacket) {
  Session session(96, 64, 28, 1, false, 4);
  IAVCEncoder* e = session.encoder;
  {
    WorkingSettings s;
    PictureFormat f;
    ASSERT_EQ(e->GetSettings(&s, &f), 0);
    s.VideoType = 80;  // the 4:2:0 class
    s.WriteAUD = 1;
    ASSERT_EQ(e->ApplySettings(&s, &f), 0);
    ASSERT_EQ(e->GetSettings(&s, &f), 0);
    ASSERT_EQ(s.VideoType, 80);
  }
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  constexpr int kFrames = 5;
  for (int i = 0; i < kFrames; ++i) {
    // An unregistered item holds at least 16 bytes: the tag and 16 bytes of packet.
    std::vector<uint8_t> vanc = {'V', 'A', 'N', 'C', 0x41, 0x42, static_cast<uint8_t>(0x60 + i)};
    vanc.resize(20, 0x43);
    ::UserDataItem item{
        TV_USER_DATA_UNREGISTERED, static_cast<uint32_t>(vanc.size()), vanc.data(), 1, nullptr, 0,
        TV_USER_DATA_COPY};
    EncoderFrame f = session.Frame(i);
    f.pictureUserData = &item;
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  EXPECT_EQ(e->Flush(), 0);
  EXPECT_EQ(e->Stop(), 0);
  EXPECT_EQ(e->Finish(), 0);
  EXPECT_EQ(e->Done(), 0);
  ASSERT_EQ(session.output.pictures, kFrames);
  const std::vector<uint8_t>& stream = session.output.stream;
  constexpr uint8_t kUuid[16] = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                                 0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};
  std::vector<size_t> umid, vanc;
  for (size_t i = 0; i + 24 < stream.size(); ++i) {
    if (std::memcmp(stream.data() + i, kUuid, 16) != 0) continue;
    if (std::memcmp(stream.data() + i + 16, "UMID", 4) == 0) umid.push_back(i);
    if (std::memcmp(stream.data() + i + 16, "VANC", 4) == 0) vanc.push_back(i);
  }
  ASSERT_EQ(umid.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(vanc.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t* packet = stream.data() + vanc[static_cast<size_t>(i)] + 20;
    EXPECT_EQ(packet[0], 0x41);
    EXPECT_EQ(packet[2], 0x60 + i) << "picture " << i;
    EXPECT_EQ(packet[15], 0x43);
    EXPECT_EQ(packet[16], 0xFF);  // the rest of the payload
  }
  // The IDR access units: delimiter, parameter sets and zeros fill 2048 bytes before the SEI units.
  EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 6),
            (std::vector<uint8_t>{0, 0, 0, 1, 9, 0x10}));
  EXPECT_EQ(stream[2048], 0);
  EXPECT_EQ(stream[2048 + 3], 1);
  EXPECT_EQ(stream[2048 + 4] & 0x1f, 6);
  EXPECT_EQ(stream[2047], 0);

  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.pictures.size(), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// The four-PPS camera format with the PPS repeated in every picture: each repetition is the whole list,
// also in the P and B pictures, whose own PPS is not the list's first.
TEST(Session, EveryRepetitionOfTheFourPpsListIsWhole) {
  Session session(96, 64, 28, 1, false, 6);
  IAVCEncoder* e = session.encoder;
  {
    WorkingSettings s;
    PictureFormat f;
    ASSERT_EQ(e->GetSettings(&s, &f), 0);
    s.VideoType = 80;
    s.WritePPS = 2;  // every picture
    s.BFramesCount = 2;
    ASSERT_EQ(e->ApplySettings(&s, &f), 0);
    ASSERT_EQ(e->GetSettings(&s, &f), 0);
    ASSERT_EQ(s.VideoType, 80);
  }
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  constexpr int kFrames = 7;
  for (int i = 0; i < kFrames; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  EXPECT_EQ(e->Flush(), 0);
  EXPECT_EQ(e->Done(), 0);
  ASSERT_EQ(session.output.pictures, kFrames);
  const std::vector<uint8_t>& stream = session.output.stream;
  std::vector<int> ppsUnits;  // per access unit
  size_t unitEnd = 0;
  for (uint32_t size : session.output.pictureSizes) {
    const size_t unitBegin = unitEnd;
    unitEnd += size;
    int count = 0;
    for (size_t i = unitBegin; i + 3 < unitEnd; ++i)
      count += stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 8;
    ppsUnits.push_back(count);
  }
  EXPECT_EQ(ppsUnits, std::vector<int>(kFrames, 4));
  EXPECT_NE(std::find(session.output.pictureTypes.begin(), session.output.pictureTypes.end(), kPictureTypeB),
            session.output.pictureTypes.end());
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.pictures.size(), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace tvh
