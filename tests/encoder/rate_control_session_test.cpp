// Sessions under rate control: the stream keeps the buffer model it signals (checked from its bytes
// alone), CBR streams carry filler and meet their rate, starved pictures fall back to all skips,
// fixed-size intra pictures have one exact size, and the bytes do not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitstream/nal_unit.h"
#include "encoder/buffer_check.h"
#include "encoder/module_folder.h"
#include "encoder/session_fixture.h"
#include "ratecontrol/abr_rc.h"
#include "support/counting_allocator.h"
#include "support/decoder.h"

namespace tvh {
namespace {

// The frames of a session, from the fixture's clip or flat black. The session ends well unless
// `doneResult` is given to receive the result.
void EncodeFrames(Session& session, int frames, bool black = false, int* doneResult = nullptr) {
  ASSERT_EQ(session.encoder->Init(&session.output, 0), 0);
  for (int i = 0; i < frames; ++i) {
    EncoderFrame f = session.Frame(i);
    if (black) {
      const size_t luma = static_cast<size_t>(session.layout.width) * session.layout.height;
      std::memset(session.frameBytes.data(), 16, luma);
      std::memset(session.frameBytes.data() + luma, 128, session.frameBytes.size() - luma);
    }
    ASSERT_EQ(session.encoder->PutFrame(&f), 0);
  }
  ASSERT_EQ(session.encoder->Flush(), 0);
  const int done = session.encoder->Done();
  if (doneResult != nullptr) {
    *doneResult = done;
  } else {
    ASSERT_EQ(done, 0);
  }
}

void ExpectDecodesToReconstruction(const CollectingOutput& output) {
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(output.stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), output.reconstructions.size());
  // Reconstructions come in coding order; the decoder gives display order.
  std::vector<size_t> byDisplay(output.reconstructions.size());
  for (size_t i = 0; i < byDisplay.size(); ++i) byDisplay[i] = i;
  std::sort(byDisplay.begin(), byDisplay.end(),
            [&](size_t a, size_t b) { return output.displayNumbers[a] < output.displayNumbers[b]; });
  for (size_t d = 0; d < byDisplay.size(); ++d) {
    const std::vector<uint16_t>& recon = output.reconstructions[byDisplay[d]];
    const test::Picture& picture = decoded.pictures[d];
    size_t k = 0;
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < picture.planes[p].height; ++y) {
        for (int x = 0; x < picture.planes[p].width; ++x, ++k) {
          ASSERT_EQ(picture.planes[p].At(x, y), recon[k]) << "picture " << d << " plane " << p;
        }
      }
    }
  }
}

struct BufferCase {
  const char* name;
  int rcMode;  // RCMode: 1 VBR, 2 CBR
  int bFrames;
  int intraPeriod;
  int writeSps;
  int writePps;
  int entropyMode;
  int vclHrd;
  int cpbUnits;   // CpbFullnessUnits: 0 percent, 1 bits, 2 units of 90 kHz
  int parallel;   // pictures in flight
  int idrPeriod;  // IDRPeriod: intra periods from one IDR picture to the next
  int leadingB;   // B pictures ahead of each intra period's first anchor
  int interlace;  // InterlaceMode: 0 frames, 1 field pictures, 2 MBAFF frames
};

constexpr BufferCase kBufferCases[] = {
    {"CbrCabac", 2, 0, 12, 0, 0, 1, 0, 2, 1, 1, 0, 0},
    {"VbrCabac", 1, 0, 12, 0, 0, 1, 0, 2, 1, 1, 0, 0},
    {"CbrInFlight", 2, 0, 12, 0, 0, 1, 0, 2, 3, 1, 0, 0},
    {"VbrInFlight", 1, 0, 12, 0, 0, 1, 0, 2, 2, 1, 0, 0},
    {"CbrBFrames", 2, 2, 9, 0, 0, 1, 0, 0, 2, 1, 0, 0},
    {"VbrBFrames", 1, 2, 9, 0, 0, 1, 0, 1, 1, 1, 0, 0},
    {"CbrCavlc", 2, 0, 12, 0, 0, 0, 1, 2, 1, 1, 0, 0},
    {"VbrVclHrd", 1, 0, 12, 0, 0, 1, 1, 2, 2, 1, 0, 0},
    {"IdrEvery3", 2, 0, 4, 0, 0, 1, 0, 2, 1, 3, 0, 0},
    {"IdrEvery3Sps", 1, 0, 4, 1, 0, 1, 0, 2, 2, 3, 0, 0},
    {"IdrEvery3Pps", 2, 0, 4, 0, 1, 1, 0, 2, 1, 3, 0, 0},
    {"IdrEvery3Both", 1, 0, 4, 1, 2, 1, 0, 2, 2, 3, 0, 0},
    {"CbrLeadingB", 2, 2, 9, 0, 0, 1, 0, 2, 2, 1, 1, 0},
    {"VbrLeadingB", 1, 2, 9, 0, 0, 1, 0, 2, 1, 1, 1, 0},
    {"CbrFields", 2, 0, 12, 0, 0, 1, 0, 2, 1, 1, 0, 1},
    {"VbrFieldsInFlight", 1, 2, 9, 0, 0, 1, 0, 2, 2, 1, 0, 1},
    {"CbrMbaff", 2, 0, 12, 0, 0, 1, 0, 2, 2, 1, 0, 2},
    {"VbrMbaffCavlc", 1, 0, 12, 0, 0, 0, 0, 2, 1, 1, 0, 2},
};

class SessionBuffer : public ::testing::TestWithParam<BufferCase> {};

// Every stream keeps the buffer it signals: a buffering period at each IDR picture, picture timing on
// every picture, no underflow or overflow, and a decode equal to the reconstruction.
TEST_P(SessionBuffer, StreamKeepsItsSignalledBuffer) {
  static BufferCase c;
  c = GetParam();
  Session session(176, 144, 30, 1, false, c.intraPeriod, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = c.rcMode;
    s.rc.AvgBitrate = 150000;
    s.rc.HssRate = c.rcMode == 2 ? 150000 : 300000;
    s.rc.CpbSize = 150000;
    s.rc.CpbFullnessUnits = c.cpbUnits;
    s.rc.CpbFullness = c.cpbUnits == 0 ? 50 : c.cpbUnits == 1 ? 75000 : 45000;
    s.rc.WriteVclHRD = c.vclHrd;
    s.rc.WriteNalHRD = c.vclHrd != 0 && c.rcMode == 1 ? 0 : 1;
    s.BFramesCount = c.bFrames;
    s.WriteSPS = c.writeSps;
    s.WritePPS = c.writePps;
    s.EntropyMode = c.entropyMode;
    s.NumParallelPics = c.parallel;
    s.IDRPeriod = c.idrPeriod;
    s.leadingBFrames = c.leadingB;
    s.InterlaceMode = c.interlace;
  });
  session.layout.panX = 2.5;
  session.layout.noise = 12;
  session.layout.interlaced = c.interlace != 0;
  EncodeFrames(session, 30);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  ASSERT_TRUE(check.hrd);
  EXPECT_EQ(check.cbr, c.rcMode == 2);
  // A field picture is an access unit of its own.
  const int units = c.interlace == 1 ? 60 : 30;
  EXPECT_EQ(check.accessUnits, units);
  EXPECT_EQ(check.timedPictures, units);
  // Buffering periods start at IDR pictures, and at every I picture when the SPS is repeated.
  const int period = c.writeSps != 0 ? c.intraPeriod : c.intraPeriod * c.idrPeriod;
  EXPECT_EQ(check.bufferingPeriods, (30 + period - 1) / period);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  if (c.interlace != 1) {
    ExpectDecodesToReconstruction(session.output);
  } else if (test::DecoderAvailable()) {
    // The fields decode into frames (their reconstructions are compared in the interlaced sessions).
    const test::DecodedStream decoded = test::DecodeAnnexB(session.output.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pictures.size(), 30u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionBuffer, ::testing::ValuesIn(kBufferCases),
                         [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

// Streams whose signalled buffer once broke where settings combine: each keeps the HRD sets that it
// signals (the NAL set counting every byte, the VCL set its VCL and filler units alone, later buffering
// periods on the arrival schedule of C.3) or signals none, and decodes to its reconstruction.
struct SignalledBufferCase {
  const char* name;
  int width;
  int height;
  int frames;
  bool signalsHrd;
  void (*adjust)(WorkingSettings&, PictureFormat&);
};

void ConstantRate(WorkingSettings& s, int32_t rate) {
  s.rc.RCMode = 2;
  s.rc.AvgBitrate = s.rc.HssRate = rate;
  s.rc.CpbSize = 4 * rate;
  s.rc.CpbFullnessUnits = 0;
  s.rc.CpbFullness = 50;
}

constexpr SignalledBufferCase kSignalledBufferCases[] = {
    // Intra rate control on a format without intra classes codes at constant QP: no buffer to signal
    // (it used to signal an initial delay of 45000 whatever the buffer, and then underflow).
    {"IntraRateControlOnGeneralFormat", 270, 116, 12, false,
     [](WorkingSettings& s, PictureFormat&) {
       s.rc.RCMode = 4;
       s.rc.HrdMaintain = 1;
       s.rc.AvgBitrate = s.rc.HssRate = 91850;
       s.rc.CpbSize = 200000;
     }},
    // CBR with both sets and a buffer of four frames: the VCL set is not the NAL set's buffer.
    {"CbrBothSetsSmallBuffer", 176, 144, 33, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 600000);
       s.rc.CpbSize = 96000;
       s.rc.WriteVclHRD = 1;
     }},
    // CBR with the VCL set alone and IDR pictures every 15 frames: the buffer counts the VCL units.
    {"CbrVclSetAloneBaseline", 176, 144, 40, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 150000);
       s.Profile = 66;
       s.EntropyMode = 0;
       s.MaxIntraPeriod = 15;
       s.rc.WriteNalHRD = 0;
       s.rc.WriteVclHRD = 1;
     }},
    // An end of sequence in front of the next IDR picture arrives with the picture before it.
    {"CbrEndOfSequenceBeforeIdr", 176, 144, 16, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 150000);
       s.MaxIntraPeriod = 15;
       s.WriteEOS = 2;
     }},
    {"CbrBothSetsLaterIdr", 176, 144, 16, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 150000);
       s.MaxIntraPeriod = 15;
       s.rc.WriteVclHRD = 1;
     }},
    {"VbrBothSetsEndOfSequence", 176, 144, 16, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 150000);
       s.rc.RCMode = 1;
       s.rc.HssRate = 300000;
       s.MaxIntraPeriod = 15;
       s.WriteEOS = 2;
       s.rc.WriteVclHRD = 1;
     }},
    // The four-PPS camera formats write both sets with one set of length words, which the picture
    // timing follows (a decoder reads it with either set's).
    {"FourPpsFormatBothSets", 176, 144, 2, true,
     [](WorkingSettings& s, PictureFormat&) {
       s.VideoType = 78;
       s.video.VUIFlags = 0x180;  // both sets, with the default presence flags (pic_struct among them)
       s.rc.RCMode = 1;
       s.rc.AvgBitrate = 600000;
       s.rc.HssRate = 1200000;
       s.rc.CpbSize = 1200000;
       s.rc.WriteVclHRD = 1;
     }},
    // An auxiliary picture in each access unit arrives with its primary picture: the NAL set counts it,
    // the VCL set does not (its slices are no VCL units). Frames and MBAFF frames.
    {"CbrAlphaSmallBuffer", 176, 144, 16, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 400000);
       s.rc.CpbSize = 48000;
       s.AuxFormatIdc = 2;
     }},
    {"CbrAlphaBothSetsMbaff", 176, 144, 12, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 400000);
       s.rc.CpbSize = 48000;
       s.rc.WriteVclHRD = 1;
       s.InterlaceMode = 2;
       s.AuxFormatIdc = 3;
     }},
    {"CbrAlphaVclSetAlone", 176, 144, 12, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 400000);
       s.rc.CpbSize = 48000;
       s.rc.WriteNalHRD = 0;
       s.rc.WriteVclHRD = 1;
       s.AuxFormatIdc = 2;
     }},
    {"VbrAlphaSmallBuffer", 176, 144, 16, true,
     [](WorkingSettings& s, PictureFormat&) {
       ConstantRate(s, 300000);
       s.rc.RCMode = 1;
       s.rc.HssRate = 450000;
       s.rc.CpbSize = 40000;
       s.AuxFormatIdc = 2;
     }},
};

class SignalledBuffer : public ::testing::TestWithParam<SignalledBufferCase> {};

TEST_P(SignalledBuffer, StreamKeepsEverySetItSignals) {
  static SignalledBufferCase c;
  c = GetParam();
  Session session(c.width, c.height, 30, 1, false, 1, 8, [](WorkingSettings& s, PictureFormat& f) {
    s.MaxIntraPeriod = 12;
    s.rc.HrdMaintain = 1;
    s.rc.WriteNalHRD = 1;
    s.WriteEOS = 0;
    c.adjust(s, f);
  });
  session.layout.panX = 2.5;
  session.layout.noise = 12;
  session.alphaFromLuma = true;  // for the cases with auxiliary pictures
  EncodeFrames(session, c.frames);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  EXPECT_EQ(check.hrd, c.signalsHrd);
  EXPECT_EQ(check.accessUnits, c.frames);
  if (c.signalsHrd) {
    EXPECT_EQ(check.timedPictures, c.frames);
  }
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  ExpectDecodesToReconstruction(session.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalledBuffer, ::testing::ValuesIn(kSignalledBufferCases),
                         [](const ::testing::TestParamInfo<SignalledBufferCase>& info) {
                           return info.param.name;
                         });

// A settings update that changes the rate-control mode takes effect at the next IDR picture with a new
// SPS; the new control starts from the old buffer's course, and the stream still decodes.
TEST(SessionRateControl, AnUpdateChangesTheModeAtTheNextIdrPicture) {
  Session session(176, 144, 30, 1, false, 6, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = 1;
    s.rc.AvgBitrate = s.rc.HssRate = 150000;
    s.rc.CpbSize = 300000;
  });
  IAVCEncoder* e = session.encoder;
  ASSERT_EQ(e->Init(&session.output, 0), 0);
  for (int i = 0; i < 6; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  WorkingSettings s;
  PictureFormat f;
  ASSERT_EQ(e->GetSettings(&s, &f), 0);
  s.rc.RCMode = 2;
  ASSERT_EQ(e->UpdateSettings(&s, &f), 0);
  for (int i = 6; i < 12; ++i) {
    EncoderFrame frame = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&frame), 0);
  }
  ASSERT_EQ(e->Flush(), 0);
  ASSERT_EQ(e->Done(), 0);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  EXPECT_EQ(check.accessUnits, 12);
  EXPECT_EQ(check.spsCbrFlags, (std::vector<bool>{false, true}));
  ExpectDecodesToReconstruction(session.output);
}

// A black CBR stream is far below its rate: once the buffer is full, filler units make up the rate.
TEST(SessionRateControl, BlackCbrCarriesFillerAndMeetsItsRate) {
  Session session(176, 144, 30, 1, false, 25, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = 2;
    s.rc.AvgBitrate = s.rc.HssRate = 200000;
    s.rc.CpbSize = 100000;
  });
  constexpr int kFrames = 75;  // three seconds
  EncodeFrames(session, kFrames, true);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  EXPECT_GT(check.fillerUnits, kFrames / 2);
  int64_t steady = 0;
  for (int n = kFrames - 25; n < kFrames; ++n) steady += check.unitBits[static_cast<size_t>(n)];
  // From the first filled picture on, every second carries the rate: 8000 bits a picture, give or take
  // a byte where the filler's rounding moves from one picture to the next.
  EXPECT_NEAR(steady, 200000, 16);
  // The statistics report the buffer around the last picture in units of 90 kHz: at most the half
  // second that the buffer holds.
  EncoderStatistics statistics;
  ASSERT_EQ(session.encoder->GetStatistics(&statistics), 0);
  EXPECT_GT(statistics.cpbFullnessEnd, 0u);
  EXPECT_LE(statistics.cpbFullnessStart, 45000u);
  EXPECT_LE(statistics.cpbFullnessEnd, statistics.cpbFullnessStart);
  ExpectDecodesToReconstruction(session.output);
}

// A CBR buffer that starts at its target fullness is steered back to it over the frames still waiting
// in the source queue: the first picture may draw on the buffer instead of having to leave the whole
// target behind it, and the stream keeps its model.
TEST(SessionRateControl, TargetFullnessIsSharedOverTheWaitingFrames) {
  Session session(176, 144, 30, 1, false, 25, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = 2;
    s.rc.AvgBitrate = s.rc.HssRate = 400000;
    s.rc.CpbSize = 400000;
    s.rc.CpbFullnessUnits = 0;
    s.rc.CpbFullness = s.rc.CpbFullnessTarget = 50;
  });
  session.layout.noise = 12;
  EncodeFrames(session, 20);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  ASSERT_EQ(check.unitBits.size(), 20u);
  const int64_t frameShare = 400000 / 25;
  EXPECT_GT(check.unitBits[0], 2 * frameShare) << "the I picture";
  ExpectDecodesToReconstruction(session.output);
}

// Noise at a rate far below what QP 51 needs: the session finishes, P pictures are coded as all skips,
// and the stream decodes to the reconstruction; the session's end reports the buffer that it broke.
TEST(SessionRateControl, StarvedNoiseFinishesWithAllSkipPicturesAndReportsTheBrokenBuffer) {
  Session session(176, 144, 30, 1, false, 0, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = 2;
    s.rc.AvgBitrate = s.rc.HssRate = 8000;
    s.rc.CpbSize = 16000;
  });
  session.layout.noise = 255;
  int done = 0;
  EncodeFrames(session, 12, false, &done);
  const CollectingOutput& out = session.output;
  ASSERT_EQ(out.pictures, 12);
  EXPECT_GE(std::count(out.allSkip.begin(), out.allSkip.end(), true), 5);
  // Each only after its coarsest coding was written and checked: never on an estimate or a prediction.
  for (size_t i = 0; i < out.allSkip.size(); ++i) {
    if (out.allSkip[i]) {
      EXPECT_GE(out.commitAttempts[i], 2) << "picture " << i;
    }
  }
  // Where even that breaks the buffer, the session says so.
  const testing::BufferCheck check = testing::CheckBuffer(out.stream);
  EXPECT_EQ(done != 0, !check.faults.empty());
  ExpectDecodesToReconstruction(session.output);
}

// A picture is coded as all skips only where its coarsest coding, written and checked, does not fit:
// never on a prediction or on the clone's estimate. Noise at CBR rates that QP 51 can barely carry, over a
// buffer of a second: P pictures alone, B pictures behind P pictures that the ceiling check finds short,
// and with an I picture every four frames (where the P picture before each closes a run). Each all-skip
// picture had an attempt written before it, and the buffer holds.
struct CondemnedCase {
  const char* name;
  int32_t rate;
  int bFrames;
  int intraPeriod;
};

constexpr CondemnedCase kCondemnedCases[] = {
    {"PPictures", 40000, 0, 300},
    {"BPictures", 160000, 2, 300},
    {"BPicturesAndAnIPictureEveryFourFrames", 160000, 2, 4},
};

TEST(SessionRateControl, PicturesAreCodedAsAllSkipsOnlyWhereTheirCoarsestCodingDoesNotFit) {
  for (const CondemnedCase& c : kCondemnedCases) {
    SCOPED_TRACE(c.name);
    static CondemnedCase row;
    row = c;
    Session session(176, 144, 30, 1, false, 0, 8, [](WorkingSettings& s, PictureFormat&) {
      ConstantRate(s, row.rate);
      s.rc.CpbSize = row.rate;
      s.BFramesCount = row.bFrames;
      s.MaxIntraPeriod = row.intraPeriod;
    });
    session.layout.panX = 2.5;
    session.layout.noise = 120;
    EncodeFrames(session, 16);
    const CollectingOutput& out = session.output;
    ASSERT_EQ(out.pictures, 16);
    for (size_t i = 0; i < out.codedAsSkips.size(); ++i) {
      if (out.codedAsSkips[i]) {
        EXPECT_GE(out.commitAttempts[i], 2) << "picture " << i;
      }
    }
    const testing::BufferCheck check = testing::CheckBuffer(out.stream);
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  }
}

struct LimitCase {
  const char* name;
  int rcMode;
  int averageRate;  // AvgBitrate; the peak rate is twice as high, but equal in the slice cases
  int maxPBits;     // max_frame_size of P pictures, bits
  int minPBits;     // min_frame_size of P pictures
  int maxSliceBits;
};

// The settings raise a slice limit to 1.25 times a slice's share of a peak-rate picture, so the slice
// cases keep the peak at the average rate and the limit binds on the larger pictures.
constexpr LimitCase kLimitCases[] = {
    {"ConstantQpFrame", 0, 100000, 24000, 0, 0},   {"ConstantQpSlice", 0, 100000, 0, 0, 12000},
    {"ConstantQpMinimum", 0, 100000, 0, 40000, 0}, {"VbrFrame", 1, 2000000, 24000, 0, 0},
    {"VbrSlice", 1, 1000000, 0, 0, 26000},         {"VbrMinimum", 1, 100000, 0, 40000, 0},
};

class SessionLimits : public ::testing::TestWithParam<LimitCase> {};

// Frame-size and slice-size limits hold, with and without a buffer model, where the QP alone would
// break them; a minimum size is met by a finer QP or with filler.
TEST_P(SessionLimits, EveryPictureKeepsItsLimits) {
  static LimitCase c;
  c = GetParam();
  Session session(176, 144, 20, 2, false, 0, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = c.rcMode;
    s.rc.QuantP = c.minPBits > 0 ? 40 : 16;
    s.rc.AvgBitrate = c.averageRate;
    s.rc.HssRate = c.maxSliceBits > 0 ? c.averageRate : 2 * c.averageRate;
    s.rc.CpbSize = 4000000;
    s.rc.WriteNalHRD = c.rcMode != 0 ? 1 : 0;
    s.rc.maxFrameSize[kRcTypeP] = c.maxPBits;
    s.rc.minFrameSize[kRcTypeP] = c.minPBits;
    s.rc.maxSliceSize = c.maxSliceBits;
  });
  session.layout.panX = 3.5;
  session.layout.noise = 24;
  EncodeFrames(session, 10);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  ASSERT_EQ(check.unitBits.size(), 10u);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  for (size_t n = 0; n < check.unitBits.size(); ++n) {
    SCOPED_TRACE(n);
    const bool p = session.output.pictureTypes[n] == kPictureTypeP;
    if (c.maxPBits > 0 && p) {
      EXPECT_LE(check.unitBits[n], c.maxPBits);
    }
    if (c.minPBits > 0 && p) {
      EXPECT_GE(check.unitBits[n], c.minPBits);
    }
    if (c.maxSliceBits > 0) {
      EXPECT_LE(check.largestSliceBytes[n] * 8, c.maxSliceBits);
    }
  }
  ExpectDecodesToReconstruction(session.output);
}

INSTANTIATE_TEST_SUITE_P(Limits, SessionLimits, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

struct IntraClass {
  int videoType;
  int32_t bytes;  // at 25 frames a second and a height other than 720
};
constexpr IntraClass kIntraClasses[] = {{18, 271360}, {19, 559104}, {72, 1134592}};

// The constant-size intra classes pad every access unit to the class's size, whatever the picture.
TEST(SessionRateControl, FixedSizeIntraClassesGiveOneExactSize) {
  for (const IntraClass& intraClass : kIntraClasses) {
    for (const bool black : {true, false}) {
      static int videoType;
      videoType = intraClass.videoType;
      Session session(176, 144, 30, 1, false, 1, 8, [](WorkingSettings& s, PictureFormat&) {
        s.VideoType = videoType;
        s.rc.RCMode = 4;
      });
      session.layout.noise = black ? 0 : 255;
      EncodeFrames(session, 4, black);
      SCOPED_TRACE(::testing::Message() << "class " << videoType << (black ? " black" : " noise"));
      ASSERT_EQ(session.output.pictures, 4);
      for (uint32_t size : session.output.pictureSizes)
        EXPECT_EQ(size, static_cast<uint32_t>(intraClass.bytes));
      ExpectDecodesToReconstruction(session.output);
    }
  }
}

// With one picture in flight the bytes depend on nothing but the input and the settings.
TEST(SessionRateControl, BytesAreTheSameForAnyThreadCount) {
  std::vector<uint8_t> streams[2];
  for (int run = 0; run < 2; ++run) {
    static int threads;
    threads = run == 0 ? 1 : 4;
    Session session(176, 144, 30, 1, false, 12, 8, [](WorkingSettings& s, PictureFormat&) {
      s.rc.RCMode = 2;
      s.rc.AvgBitrate = s.rc.HssRate = 150000;
      s.NumThreads = threads;
      s.NumParallelPics = 1;
    });
    session.layout.noise = 12;
    EncodeFrames(session, 20);
    streams[run] = session.output.stream;
  }
  EXPECT_EQ(streams[0], streams[1]);
}

struct AheadCase {
  const char* name;
  int bFrames;
  int32_t maxPBits;  // the P pictures' size limit, which the clone's check enforces; 0: none
  // Whether runs are compared byte for byte. Where the clone codes nearly every reference again, the
  // loop at times finds no next job and puts the oldest picture out before the next one is decided,
  // so the decisions follow the timing of the look-ahead; that case checks the reconstruction only.
  bool sameBytes;
};

constexpr AheadCase kAheadCases[] = {
    {"BesideAndBehind", 2, 0, true},
    {"ReferenceCodedAgainUnderItsReader", 0, 12000, false},
};

class SessionCodedAhead : public ::testing::TestWithParam<AheadCase> {};

// With two pictures in flight a picture is coded before its QP is decided, at the QP the rate control
// is expected to decide: beside the picture before when it does not predict from it (a B picture that
// is no reference, and the picture after it), else behind that picture's rows. A picture sent back by
// the clone's check is coded again only once the picture reading its rows has been joined, and that
// one is coded again behind it. The stream decodes to the reconstruction and, where the decisions do
// not wait on the look-ahead, is the same on every run however the codings meet.
TEST_P(SessionCodedAhead, DecodesToTheReconstructionAndRepeatsItsBytes) {
  static AheadCase c;
  c = GetParam();
  std::vector<uint8_t> streams[3];
  for (int run = 0; run < (c.sameBytes ? 3 : 1); ++run) {
    std::vector<uint8_t>& stream = streams[run];
    Session session(176, 144, 30, 1, false, 24, 8, [](WorkingSettings& s, PictureFormat&) {
      s.rc.RCMode = 2;
      s.rc.AvgBitrate = s.rc.HssRate = 150000;
      if (c.maxPBits > 0) s.rc.maxFrameSize[kRcTypeP] = c.maxPBits;
      s.BFramesCount = c.bFrames;
      s.NumThreads = 4;
      s.NumParallelPics = 2;
    });
    session.layout.panX = 1.5;
    session.layout.noise = 12;
    EncodeFrames(session, 24);
    stream = session.output.stream;
    if (run > 0) continue;
    ExpectDecodesToReconstruction(session.output);
    if (c.maxPBits > 0) {
      int codedAgainOnClone = 0;
      for (size_t n = 0; n < session.output.codingPasses.size(); ++n)
        codedAgainOnClone += session.output.codingPasses[n] > session.output.commitAttempts[n] ? 1 : 0;
      EXPECT_GT(codedAgainOnClone, 0);
    }
  }
  if (!c.sameBytes) return;
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(streams[0], streams[2]);
}

INSTANTIATE_TEST_SUITE_P(InFlight, SessionCodedAhead, ::testing::ValuesIn(kAheadCases),
                         [](const ::testing::TestParamInfo<AheadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// The session's rate control over a sequence state, driven with figures instead of coded pictures.
struct RatedSequence {
  CAVCState state{nullptr, nullptr};
  SequenceContext context;
  SessionRateControl rc;

  // The control allocates through `alloc` and `free` (the defaults without).
  explicit RatedSequence(int rcMode, int videoType = 2,
                         const std::function<void(WorkingSettings&)>& adjust = {}, AllocFn alloc = nullptr,
                         FreeFn free = nullptr)
      : rc(alloc, free) {
    WorkingSettings s;
    PictureFormat f;
    f.Width = 352;
    f.Height = 288;
    s.VideoType = videoType;
    s.rc.RCMode = rcMode;
    s.rc.AvgBitrate = s.rc.HssRate = 1000000;
    s.rc.CpbSize = 1000000;
    s.MaxIntraPeriod = 25;
    s.BFramesCount = 0;
    if (adjust) adjust(s);
    state.ImportSettings(&s, &f);
    state.SetSettings(&s, &f);
    state.ComputeGeometry();
    state.BuildSps();
    state.BuildSpsExtension();
    EXPECT_EQ(state.BuildPpsList(), 0);
    EXPECT_EQ(state.BuildSequenceContext(&context), 0);
    EXPECT_EQ(rc.Init(&context, nullptr, 0), 0);
  }
  ~RatedSequence() { state.ReleaseSequenceContext(&context); }

  void Describe(RatedPicture& picture, int index) {
    SessionPicture facts;
    facts.type = index == 0 ? kRcTypeI : kRcTypeP;
    facts.idr = facts.bufferingPeriod = index == 0;
    facts.displayNumber = index;
    rc.Describe(picture, facts);
  }
  // Statistics of a picture of `bits` over its 396 macroblocks.
  static SliceStatRecord Stats(int32_t bits, int32_t qp) {
    return SliceStatRecord{static_cast<uint32_t>(bits * 3 / 4),
                           static_cast<uint32_t>(bits / 4),
                           0,
                           40,
                           300,
                           56,
                           static_cast<uint32_t>(qp),
                           static_cast<uint32_t>(qp),
                           static_cast<uint32_t>(qp * 396)};
  }
  // Writes and commits the picture at `bits`; the verdict of the main control.
  RecodeVerdict Commit(RatedPicture& picture, int32_t bits) {
    const SliceStatRecord stats = Stats(bits, picture.qp);
    const RcSliceInfo size{396, bits};
    const RecodeVerdict verdict = rc.Decide(picture, 0, bits, bits, bits, &stats, &size, 1, false);
    if (verdict == RecodeVerdict::kAccept) {
      rc.EndPicture(picture, AccessUnitBits{bits, bits});
    } else {
      rc.RollBack(picture);
    }
    return verdict;
  }
};

// A picture decided while an older one is still in flight is decided as if that one had been written
// at its estimate: the clone replays it. Without the replay the decision ignores the spent bits.
TEST(SessionRateControlReplay, PicturesInFlightAreReplayedOnTheClone) {
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    RatedSequence sequence(mode);
    RatedPicture first, second, third;
    sequence.Describe(first, 0);
    sequence.rc.StartPicture(first);
    ASSERT_EQ(sequence.Commit(first, 150000), RecodeVerdict::kAccept);

    // The second picture is coded far above its share and still in flight.
    sequence.Describe(second, 1);
    sequence.rc.StartPicture(second);
    const SliceStatRecord stats = RatedSequence::Stats(300000, second.qp);
    const RcSliceInfo size{396, 300000};
    ASSERT_EQ(sequence.rc.TrialCheck(second, 300000, 300000, &stats, &size, 1), RecodeVerdict::kAccept);

    sequence.Describe(third, 2);
    const int32_t ignoring = sequence.rc.StartPicture(third);
    const RatedPicture* inFlight[] = {&second};
    const int32_t replayed = sequence.rc.StartPicture(third, inFlight, 1);
    EXPECT_GT(replayed, ignoring);

    // Once the second picture is written as estimated, the third is decided as the replay did.
    ASSERT_EQ(sequence.Commit(second, 300000), RecodeVerdict::kAccept);
    EXPECT_NEAR(sequence.rc.StartPicture(third), replayed, 1);
  }
}

// A picture that the main control sends back is coded again at a higher QP with its estimate dropped,
// until it stands.
TEST(SessionRateControlReplay, ACodingAgainRaisesTheQpUntilThePictureStands) {
  RatedSequence sequence(2);
  RatedPicture first, second;
  sequence.Describe(first, 0);
  sequence.rc.StartPicture(first);
  const SliceStatRecord stats = RatedSequence::Stats(60000, first.qp);
  const RcSliceInfo size{396, 60000};
  ASSERT_EQ(sequence.rc.TrialCheck(first, 60000, 60000, &stats, &size, 1), RecodeVerdict::kAccept);
  sequence.Describe(second, 1);
  const RatedPicture* inFlight[] = {&first};
  sequence.rc.StartPicture(second, inFlight, 1);
  // Written at twice the buffer, the first picture cannot stand.
  const int32_t before = first.qp;
  ASSERT_EQ(sequence.Commit(first, 2000000), RecodeVerdict::kCodeAgain);
  EXPECT_GT(first.qp, before);
  EXPECT_FALSE(first.estimated);
  int guard = 0;
  while (sequence.Commit(first, 2000000 >> std::min(first.qp - before, 8)) == RecodeVerdict::kCodeAgain) {
    ASSERT_LT(++guard, 60);
  }
}

// A unit the session did not code (passed through, or compressed input) is taken by the main control as
// written: the buffer holds its bits, the budget counts them, and the next picture sits one frame later.
TEST(SessionRateControlReplay, AUnitNotCodedHereCountsInTheBufferAndTheTiming) {
  RatedSequence with(2), without(2);
  RatedPicture first[2], next[2];
  RatedSequence* sequences[2] = {&with, &without};
  for (int k = 0; k < 2; ++k) {
    sequences[k]->Describe(first[k], 0);
    sequences[k]->rc.StartPicture(first[k]);
    ASSERT_EQ(sequences[k]->Commit(first[k], 100000), RecodeVerdict::kAccept);
  }
  const uint32_t before = with.rc.FullnessAtCommit();
  SessionPicture unit;
  unit.type = kRcTypeP;
  unit.displayNumber = 1;
  EXPECT_EQ(with.rc.ReportUnit(unit, {400000, 400000}, 30, true), 0);  // no filler for a buffer being drained
  // At one frame's arrival of 40000 bits, the buffer is 360000 bits lower.
  EXPECT_NEAR(static_cast<double>(before) - with.rc.FullnessAtCommit(), 360000, 8);
  with.Describe(next[0], 2);
  without.Describe(next[1], 1);
  EXPECT_EQ(next[0].record.tickPosition, next[1].record.tickPosition + 2);
  EXPECT_GT(with.rc.StartPicture(next[0]), without.rc.StartPicture(next[1]));
}

// The session's rate control over a synthetic coder: a picture of cost c at QP q takes c / scale(q) + 200
// bits, as all skips a bit a macroblock, and is coded again as the main control asks until it is taken.
class SyntheticSession {
 public:
  struct Ahead {
    int32_t type;
    int32_t cost;
    int32_t userDataBits = 0;  // the host's user data on that picture
  };
  struct Coded {
    int32_t qp;
    int32_t bits;
    bool allSkips;
  };
  explicit SyntheticSession(RatedSequence& sequence) : sequence_(sequence) {}

  // A picture of `type` and `cost`, the input's last frame where `last`; the look-ahead shows `ahead`
  // behind it (none: the picture has only its own record, and no look-ahead is read).
  Coded Code(int32_t type, int32_t cost, bool last, const std::vector<Ahead>& ahead = {}) {
    const int index = next_++;
    std::vector<LookaheadPictureRecord> records(1 + ahead.size());
    for (size_t k = 0; k < records.size(); ++k) {
      LookaheadPictureRecord& l = records[k];
      l.pictureType = static_cast<uint32_t>(k == 0 ? type : ahead[k - 1].type);
      l.displayNumber = l.codingIndex = index + static_cast<int32_t>(k);
      l.pictureCost = k == 0 ? cost : ahead[k - 1].cost;
      l.userDataBits = k == 0 ? 0 : ahead[k - 1].userDataBits;
      l.intraBlockCount = l.pictureType == kRcTypeI ? 396 : 99;
      l.interBlockCount = 396 - l.intraBlockCount;
    }
    SessionPicture facts;
    facts.type = type;
    facts.idr = facts.bufferingPeriod = type == kRcTypeI;
    facts.reference = type != kRcTypeB;
    facts.displayNumber = index;
    facts.lastFrame = last;
    facts.framesWaiting = last ? 0 : framesWaiting;
    facts.lookahead = records.data();
    facts.lookaheadCount = static_cast<int32_t>(records.size());
    facts.lookaheadDepth = static_cast<int32_t>(ahead.size());
    facts.meanLevel = ahead.empty() ? -1 : 128;
    RatedPicture picture;
    sequence_.rc.Describe(picture, facts);
    sequence_.rc.StartPicture(picture);
    Coded coded{};
    for (int coding = 0; coding < 20; ++coding) {
      coded.qp = picture.qp;
      coded.allSkips = picture.SkipPicture();
      const double scale = 0.65 * std::exp2((std::min(picture.qp, 51) - 12) / 6.0);
      coded.bits = coded.allSkips ? 396 : static_cast<int32_t>(std::min(1e9, cost / scale) + 200);
      if (sequence_.Commit(picture, coded.bits) == RecodeVerdict::kAccept) break;
    }
    return coded;
  }

  // The cost of a picture that takes `bits` at QP 51.
  static int32_t CostAtQp51(double bits) {
    return static_cast<int32_t>((bits - 200) * 0.65 * std::exp2(39 / 6.0));
  }

  // The frames waiting behind each picture but the input's last.
  int32_t framesWaiting = 2;

 private:
  RatedSequence& sequence_;
  int next_ = 0;
};

// CBR toward a fullness target of 1,000 bits from a start at 500,000, with an I picture every `intraPeriod`
// frames that takes `coarsestIntraBits` at its coarsest coding, a skipped picture 1,000.
void TowardATarget(WorkingSettings& s, int32_t intraPeriod, int32_t coarsestIntraBits) {
  s.MaxIntraPeriod = intraPeriod;
  s.rc.CpbFullnessUnits = 1;
  s.rc.CpbFullness = 500000;
  s.rc.CpbFullnessTarget = 1000;
  s.rc.coarsestIntraBits = coarsestIntraBits;
  s.rc.coarsestSkippedBits = 1000;
}

// CBR toward a fullness target of 1,000 bits, with a frame behind each picture (where the filler steers
// the buffer to the target): the filler behind a picture leaves the room of the host's user data on the
// next one, which no coarser coding makes smaller, so that the next picture arrives by its removal even
// as all skips. At 40,000 bits a frame, 60,000 bits of user data beside a skipped picture of 1,000 need
// 21,000 bits in the buffer (and its margin); without user data in sight the filler goes to the target.
TEST(SessionRateControl, TheFillerTowardATargetLeavesTheRoomOfUserDataInSight) {
  for (const int32_t userData : {0, 60000}) {
    SCOPED_TRACE(userData);
    RatedSequence sequence(2, 2, [](WorkingSettings& s) { TowardATarget(s, 1000, 20000); });
    SyntheticSession coder(sequence);
    coder.framesWaiting = 1;
    const int32_t light = 20000;  // pictures far below the 40,000 bits that a frame brings
    coder.Code(kRcTypeI, light, false, {{kRcTypeP, light}});
    for (int i = 0; i < 3; ++i) coder.Code(kRcTypeP, light, false, {{kRcTypeP, light}});
    coder.Code(kRcTypeP, light, false, {{kRcTypeP, light, userData}});
    const int32_t fullness = sequence.rc.mainControl()->GetHrdState()->GetBufferFullness();
    if (userData == 0) {
      EXPECT_LT(fullness, 2000);
    } else {
      EXPECT_GE(fullness, 1000 + userData - 40000 + HRD_State::kMarginBits);
    }
  }
}

// The same filler before an I picture that the intra period places 12 frames after the first in display
// order, which the look-ahead shows one picture ahead or not at all: the filler behind each P picture
// leaves the room that the I picture at its coarsest coding (200,000 bits, five frames' arrival) needs, so
// that it arrives by its removal. With two B frames between references it is coded two pictures sooner,
// ahead of the B frames before it. Taken to the target at every P picture, the buffer held too little for
// it even one picture ahead.
struct PeriodicIntraRow {
  const char* name;
  int32_t bFrames;
  bool shown;
};

TEST(SessionRateControl, TheFillerTowardATargetLeavesTheRoomOfThePeriodicIntraPicture) {
  const PeriodicIntraRow rows[] = {
      {"P pictures, not shown", 0, false},
      {"P pictures, shown one picture ahead", 0, true},
      {"two B frames between references, not shown", 2, false},
  };
  for (const PeriodicIntraRow& row : rows) {
    SCOPED_TRACE(row.name);
    RatedSequence sequence(2, 2, [&](WorkingSettings& s) {
      TowardATarget(s, 12, 200000);
      s.BFramesCount = row.bFrames;
    });
    // In coding order: the I picture, then each reference followed by the B frames before it.
    std::vector<int32_t> types = {kRcTypeI};
    for (int frame = 1 + row.bFrames; frame < 12; frame += 1 + row.bFrames) {
      types.push_back(kRcTypeP);
      types.insert(types.end(), row.bFrames, kRcTypeB);
    }
    types.push_back(kRcTypeI);
    SyntheticSession coder(sequence);
    coder.framesWaiting = 1;
    const int32_t light = 20000;
    const int32_t heavy = SyntheticSession::CostAtQp51(200000);
    for (size_t i = 0; i < types.size(); ++i) {
      const int32_t next = i + 1 < types.size() ? types[i + 1] : kRcTypeP;
      std::vector<SyntheticSession::Ahead> ahead;
      if (row.shown) ahead.push_back({next, light});
      coder.Code(types[i], types[i] == kRcTypeI ? heavy : light, false, ahead);
    }
    EXPECT_GE(sequence.rc.mainControl()->GetHrdState()->GetBufferFullness(), 0);
  }
}

// The input's last frame ends its sequence: no I picture follows it at the intra period's place, so it
// keeps no room for one. Two frames before that place, where an I picture of 120,000 bits would need
// 41,160 bits in the buffer behind it, the last frame (5,000 bits at QP 51, behind a buffer of 2,160 bits
// that the filler left) was coded as all skips.
TEST(SessionRateControl, TheInputsLastFrameKeepsNoRoomForAPeriodicIntraPictureBeyondIt) {
  RatedSequence sequence(2, 2, [](WorkingSettings& s) { TowardATarget(s, 12, 120000); });
  SyntheticSession coder(sequence);
  coder.framesWaiting = 1;
  const int32_t light = 20000;
  coder.Code(kRcTypeI, light, false);
  for (int i = 1; i < 10; ++i) coder.Code(kRcTypeP, light, false);
  const int32_t last = SyntheticSession::CostAtQp51(5000);
  EXPECT_FALSE(coder.Code(kRcTypeP, last, true).allSkips);
}

// A picture that the planning predicts to break the buffer even at QP 51 is coded all the same, and as all
// skips only where its coarsest coding does not fit. Each row drains the buffer with pictures that QP 51
// leaves above the rate of 40,000 bits a frame, then codes pictures that fit at QP 51 (within `share` of
// what the buffer holds at their removal) where a prediction condemns them: the input's last picture under
// the end-of-stream test (its own size and 1.2 times it again) in CBR and, without the look-ahead's buffer
// check, in VBR; the picture before an I picture, whose room the ceiling check counts with the I picture's
// bits and no arrival (a frame lasts less than the second that it counts in); the B pictures behind a P
// picture that the ceiling check finds short with the next P picture. The last row does not fit at QP 51:
// it is coded as all skips, after its coarsest coding.
struct CondemnedRow {
  const char* name;
  int rcMode;
  int32_t vbvPreview;
  std::vector<SyntheticSession::Ahead> ahead;  // what the look-ahead shows behind the P picture
  double share;
  bool fits;
};

TEST(SessionRateControl, PicturesPredictedToUnderflowAreCodedWhereTheyFitAtTheCoarsestQp) {
  const int32_t heavy = 3000000;  // 51,000 bits at QP 51
  const CondemnedRow rows[] = {
      {"last picture, CBR", 2, 1, {}, 0.6, true},
      {"last picture, VBR", 1, 0, {}, 0.6, true},
      {"before an I picture, VBR", 1, 1, {{kRcTypeI, 8 * heavy}}, 0.6, true},
      {"before an I picture, CBR", 2, 1, {{kRcTypeI, 8 * heavy}}, 0.6, true},
      {"B pictures behind a short P picture",
       1,
       1,
       {{kRcTypeB, heavy}, {kRcTypeB, heavy}, {kRcTypeP, 8 * heavy}},
       0.2,
       true},
      {"last picture beyond the buffer, CBR", 2, 1, {}, 1.2, false},
  };
  for (const CondemnedRow& row : rows) {
    SCOPED_TRACE(row.name);
    RatedSequence sequence(row.rcMode, 2, [&](WorkingSettings& s) {
      s.MaxIntraPeriod = 1000;
      s.rc.VBVPreview = row.vbvPreview;
    });
    SyntheticSession coder(sequence);
    coder.Code(kRcTypeI, heavy, false, {{kRcTypeP, heavy}});
    for (int i = 0; i < 8; ++i) coder.Code(kRcTypeP, heavy, false, {{kRcTypeP, heavy}});
    const HRD_State& hrd = *sequence.rc.mainControl()->GetHrdState();
    // What the buffer holds at the next removal: a frame's arrival on top.
    const double held = hrd.GetBufferFullness() + 40000.0;
    const int32_t cost = SyntheticSession::CostAtQp51(row.share * held);
    const bool bBehind = row.ahead.size() > 1;
    std::vector<SyntheticSession::Coded> condemned;
    if (bBehind) {
      coder.Code(kRcTypeP, heavy, false, row.ahead);
      for (int k = 0; k < 2; ++k) condemned.push_back(coder.Code(kRcTypeB, cost, false));
    } else {
      condemned.push_back(coder.Code(kRcTypeP, cost, row.ahead.empty(), row.ahead));
    }
    for (const SyntheticSession::Coded& p : condemned) {
      EXPECT_EQ(p.allSkips, !row.fits);
    }
    EXPECT_GE(hrd.GetBufferFullness(), 0);
  }
}

// In the second pass a P picture whose plan leaves the buffer short at the QP ceiling condemns the B
// pictures behind it, also under a ceiling below 51 (30 here), where the size check would code them
// coarser up to QP 51. These B pictures fit as planned, and are coded so, not as all skips.
TEST(SessionRateControl, BPicturesBehindAPlanShortAtTheQpCeilingAreCoded) {
  const auto typeOf = [](int i) { return i == 0 ? kRcTypeI : i % 3 == 1 ? kRcTypeP : kRcTypeB; };
  std::vector<uint8_t> image(8 + 68 * 30);
  const uint32_t magic = kStatFileMagic;
  const uint16_t version = kStatFileVersion, size = 68;
  std::memcpy(image.data(), &magic, 4);
  std::memcpy(image.data() + 4, &version, 2);
  std::memcpy(image.data() + 6, &size, 2);
  for (int i = 0; i < 30; ++i) {
    StatFileRecord r{};
    r.type = static_cast<uint32_t>(typeOf(i));
    r.flags = kRcFlagFrame | (typeOf(i) == kRcTypeB ? 0u : kRcFlagReference);
    r.qp = 30;
    r.displayIndex = static_cast<uint32_t>(i);
    r.duration = 2;
    r.removalDelay = 2 * i;
    r.nextRemovalDelay = r.removalDelay + 2;
    r.textureBits = typeOf(i) == kRcTypeB ? 20000 : 600000;
    r.headerBits = 2000;
    r.otherBits = 500;
    r.intraMbs = typeOf(i) == kRcTypeI ? 396 : 50;
    std::memcpy(image.data() + 8 + 68 * i, &r, 68);
  }
  RatedSequence sequence(1, 2, [&](WorkingSettings& s) {
    s.MaxIntraPeriod = 1000;
    s.rc.QuantMax = 30;
    s.rc.Pass = 2;
    s.rc.StatInputBuffer = image.data();
    s.rc.StatInputSize = static_cast<uint32_t>(image.size());
    s.rc.UpdateStatFile = 0;
  });
  ASSERT_EQ(sequence.rc.mainControl()->GetPassNumber(), 2u);
  SyntheticSession coder(sequence);
  for (int i = 0; i < 30; ++i) {
    const SyntheticSession::Coded p =
        coder.Code(typeOf(i), typeOf(i) == kRcTypeB ? 100000 : 1500000, i == 29, {{typeOf(i + 1), 1}});
    if (typeOf(i) == kRcTypeB) {
      EXPECT_FALSE(p.allSkips) << "picture " << i;
    }
    EXPECT_GE(sequence.rc.mainControl()->GetHrdState()->GetBufferFullness(), 0) << "picture " << i;
  }
}

// The end of sequence behind the stream's last access unit arrives with it (7.4.1.2.3): the buffer model
// takes its 40 bits at the stream's end, and where the last picture left less room than that, the session
// reports the broken buffer. The last picture here is one coded as all skips, which the control takes at
// any size.
TEST(SessionRateControl, TheEndOfSequenceArrivesWithTheLastAccessUnit) {
  struct Ending {
    int32_t before = 0;  // the buffer after the last picture's removal, before the end of sequence
    int32_t after = 0;
    bool broken = false;
  };
  const auto endAfter = [](int32_t lastBits) {
    RatedSequence sequence(2, 2, [](WorkingSettings& s) { s.WriteEOS = 1; });
    RatedPicture first, last;
    sequence.Describe(first, 0);
    sequence.rc.StartPicture(first);
    EXPECT_EQ(sequence.Commit(first, 100000), RecodeVerdict::kAccept);
    sequence.Describe(last, 1);
    sequence.rc.StartPicture(last);
    last.record.reencodeStopped = 1;
    EXPECT_EQ(sequence.Commit(last, lastBits), RecodeVerdict::kAccept);
    const HRD_State& hrd = *sequence.rc.mainControl()->GetHrdState();
    Ending ending;
    ending.before = hrd.GetBufferFullness();
    sequence.rc.EndStream();
    ending.after = hrd.GetBufferFullness();
    ending.broken = sequence.rc.BufferModelBroken();
    return ending;
  };
  const Ending roomy = endAfter(500000);
  ASSERT_GT(roomy.before, 1000);
  EXPECT_EQ(roomy.before - roomy.after, 40);
  EXPECT_FALSE(roomy.broken);
  const Ending tight = endAfter(500000 + roomy.before - 20);
  EXPECT_EQ(tight.before, 20);
  EXPECT_EQ(tight.after, -20);
  EXPECT_TRUE(tight.broken);
}

// A second session on the instance starts the buffer model's clock again: the units that waited in the
// first session's buffer are not counted among the bits held before a new sequence of the second.
TEST(SessionRateControl, AnInitForgetsTheUnitsWaitingFromTheSessionBefore) {
  RatedSequence sequence(2);
  for (int i = 0; i < 5; ++i) {
    RatedPicture picture;
    sequence.Describe(picture, i);
    sequence.rc.StartPicture(picture);
    ASSERT_EQ(sequence.Commit(picture, 150000), RecodeVerdict::kAccept);
  }
  const double rate = 1000000;
  const double seconds = 0.1;
  const int64_t arriving = 100000;  // the bits that arrive in the 0.1 s at the rate
  ASSERT_GT(sequence.rc.MostBitsHeld(rate, seconds), arriving + 150000);
  ASSERT_EQ(sequence.rc.Init(&sequence.context, nullptr, 0), 0);
  EXPECT_EQ(sequence.rc.MostBitsHeld(rate, seconds), arriving);
}

// The filler that the buffer model takes out behind a picture is the filler that the stream carries: each
// amount that the model asks for, down to a floor or to the one bit it keeps, makes one filler unit of
// exactly those bytes, with and without start codes, counted in the NAL set or in the VCL set (which
// counts the unit without its start code, written on top); an amount below the least unit is not asked
// for. A unit that the session did not code (passed through) carries the filler unit so counted too.
TEST(SessionRateControl, TheModelCountsOnlyFillerThatTheStreamCarries) {
  struct Layout {
    const char* name;
    int annexB, nalHrd, vclHrd;
  };
  struct Row {
    int32_t fullness, target, floor;
    int32_t bytes;  // the filler that the model asks for without the least unit
  };
  struct Writer {
    BitWriter w;
    Writer() { BitWriterOpen(&w, 256, nullptr, nullptr); }
    ~Writer() { BitWriterClose(&w, nullptr); }
  };
  // Filler of 125, 10, 6, 5, 3 and 2 bytes, of 1 byte under a floor and under the bit that the model keeps,
  // and none, as the model would ask for it without the least unit.
  const Row rows[] = {{501000, 500000, 0, 125},    {500003, 500000, 0, 10}, {500050, 500000, 500000, 6},
                      {500047, 500000, 500000, 5}, {30, 4, 0, 3},           {500020, 500000, 500000, 2},
                      {500003, 500000, 499990, 1}, {14, 4, 0, 1},           {7, 4, 0, 0}};
  for (const Layout& layout : {Layout{"start codes", 1, 1, 0}, Layout{"bare units", 0, 1, 0},
                               Layout{"VCL set", 1, 0, 1}, Layout{"VCL set, bare units", 0, 0, 1}}) {
    SCOPED_TRACE(layout.name);
    RatedSequence sequence(2, 2, [&](WorkingSettings& s) {
      s.AnnexB = layout.annexB;
      s.rc.WriteNalHRD = layout.nalHrd;
      s.rc.WriteVclHRD = layout.vclHrd;
    });
    const int32_t leastBits = sequence.rc.main()->GetHrdState()->GetLeastFillerBits();
    for (const Row& row : rows) {
      // A CBR buffer of 1,000,000 bits at 1,000,000 bit/s, its fullness and target in bits.
      WorkingSettings settings;
      settings.rc.HrdMaintain = 1;
      settings.rc.CpbFullnessUnits = 1;
      settings.rc.CpbFullness = row.fullness;
      settings.rc.CpbFullnessTarget = row.target;
      RateControlSequence buffer;
      buffer.settings = &settings;
      buffer.bitRateValue = 1000000 >> 6;
      buffer.cpbSizeValue = 1000000 >> 4;
      buffer.cbrFlag = 1;
      buffer.leastFillerBytes = static_cast<uint32_t>(leastBits / 8);
      HRD_State h;
      h.Init(buffer, settings);
      h.ComputeFiller(row.floor);
      ASSERT_EQ(h.GetFillerBits() % 8, 0);
      const int32_t counted = h.GetFillerBits() / 8;
      EXPECT_EQ(counted, 8 * row.bytes >= leastBits ? row.bytes : 0) << row.fullness << " " << row.floor;
      const int32_t unit = counted > 0 && layout.vclHrd ? counted + 4 * layout.annexB : counted;
      Writer scratch, out;
      WriteFillerNalUnit(&scratch.w, &out.w, unit, static_cast<uint32_t>(layout.annexB));
      EXPECT_EQ(BitWriterBytes(&out.w), unit) << row.fullness << " " << row.floor;
    }
    int32_t filler = 0;
    for (int i = 0; i < 60 && filler == 0; ++i) {
      SessionPicture unit;
      unit.type = kRcTypeI;
      unit.idr = unit.bufferingPeriod = i == 0;
      unit.displayNumber = i;
      filler = sequence.rc.ReportUnit(unit, {1000, 1000}, 30, true);
    }
    ASSERT_GT(filler, 0);
    EXPECT_EQ(filler, sequence.rc.main()->GetFillerBytes() + 4 * layout.annexB * layout.vclHrd);
  }
}

// Filler that a minimum frame size asks for below the least filler unit goes out in the filler unit that
// the model asks for behind the picture, or as a least unit where it asks for none: the stream carries all
// the filler that the buffer takes, and the picture its minimum size. Finding that out allocates nothing:
// the picture's end is on the output path.
TEST(SessionRateControl, SmallFillerForAMinimumSizeGoesOutWhole) {
  test::CountingAllocator allocator;
  struct Writer {
    BitWriter w;
    Writer() { BitWriterOpen(&w, 256, nullptr, nullptr); }
    ~Writer() { BitWriterClose(&w, nullptr); }
  };
  // At 1,000,000 bit/s the buffer asks for filler behind a picture of 1,000 bits, not behind one of 120,000.
  for (const int32_t bits : {1000, 120000}) {
    for (const uint32_t pendingBits : {8u, 24u, 40u}) {
      SCOPED_TRACE(::testing::Message() << bits << " bits, " << pendingBits << " bits of filler");
      RatedSequence sequence(2, 2, {}, &test::CountingAllocator::Malloc, &test::CountingAllocator::Free);
      RatedPicture picture;
      sequence.Describe(picture, 0);
      sequence.rc.StartPicture(picture);
      const SliceStatRecord stats = RatedSequence::Stats(bits, picture.qp);
      const RcSliceInfo size{396, bits};
      int guard = 0;
      while (sequence.rc.Decide(picture, 0, bits, bits, bits, &stats, &size, 1, false) !=
             RecodeVerdict::kAccept) {
        ASSERT_LT(++guard, 60);
      }
      picture.fillerAccumulator = pendingBits;
      const int64_t allocations = allocator.allocations();
      sequence.rc.EndPicture(picture, AccessUnitBits{bits, bits});
      EXPECT_EQ(allocator.allocations(), allocations);
      Writer scratch, out;
      WriteFillerNalUnit(&scratch.w, &out.w, picture.fillerBytes, 1);
      EXPECT_EQ(BitWriterBytes(&out.w), picture.fillerBytes);
      EXPECT_GE(8 * BitWriterBytes(&out.w), pendingBits);
    }
  }
}

// A fixed-size intra class sizes the whole access unit: slices within the class's size that the header
// units push over it are coded again at a coarser QP.
TEST(SessionRateControl, HeaderUnitsCountInAFixedSizeClass) {
  RatedSequence sequence(4, 18);
  RatedPicture picture;
  sequence.Describe(picture, 0);
  sequence.rc.StartPicture(picture);
  const int32_t classBits = static_cast<int32_t>(sequence.rc.main()->GetTargetFrameBits(kRcTypeI));
  ASSERT_GT(classBits, 80000);
  const int32_t headerBits = 80000;
  const int32_t sliceBits = classBits - 40000;
  const SliceStatRecord stats = RatedSequence::Stats(sliceBits, picture.qp);
  const RcSliceInfo size{396, sliceBits};
  const int32_t before = picture.qp;
  EXPECT_EQ(sequence.rc.Decide(picture, headerBits, headerBits + sliceBits, sliceBits, sliceBits, &stats,
                               &size, 1, false),
            RecodeVerdict::kCodeAgain);
  EXPECT_GT(picture.qp, before);
}

// An I picture of a class that does not fit even from its predictions alone is accepted above the class's
// size, and the session reports it (its warning, and Done's failure); one that fits so is no failure.
TEST(SessionRateControl, APictureAboveItsClassSizeFailsTheSession) {
  for (const bool predictionsFit : {true, false}) {
    SCOPED_TRACE(predictionsFit ? "fits from its predictions" : "too large from its predictions");
    RatedSequence sequence(4, 90);
    RatedPicture picture;
    sequence.Describe(picture, 0);
    sequence.rc.StartPicture(picture);
    const int32_t over = 2 * static_cast<int32_t>(sequence.rc.main()->GetTargetFrameBits(kRcTypeI));
    int codings = 1;
    while (sequence.Commit(picture, picture.SkipPicture() && predictionsFit ? 100000 : over) ==
           RecodeVerdict::kCodeAgain) {
      ASSERT_LT(++codings, 20);
    }
    EXPECT_TRUE(picture.SkipPicture());
    EXPECT_EQ(sequence.rc.ClassSizeBroken(), !predictionsFit);
    EXPECT_FALSE(sequence.rc.BufferModelBroken());
  }
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

struct RollBackCase {
  const char* name;
  int parallel;
  int bFrames;
  int entropyMode;
};

constexpr RollBackCase kRollBackCases[] = {
    {"TwoInFlight", 2, 0, 1},
    {"ThreeInFlightCavlc", 3, 0, 0},
    {"BFramesInFlight", 3, 2, 1},
};

class SessionRollBack : public ::testing::TestWithParam<RollBackCase> {};

// A small buffer, a frame-size limit on P pictures and a large user-data message on every third frame,
// which the coding pass's estimate (header units as large as the last picture's) does not foresee: the
// main control sends such pictures back at their commit, after the next picture was already coded
// against them. That one is rolled back and coded again behind them, so no unit breaks the buffer or
// the limit, and the stream decodes to the reconstruction.
TEST_P(SessionRollBack, APictureCodedAgainAtItsCommitRollsBackTheNext) {
  static RollBackCase c;
  c = GetParam();
  constexpr int32_t kMaxPBits = 12000;
  Session session(176, 144, 26, 1, false, 10, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = 2;
    s.rc.AvgBitrate = s.rc.HssRate = 200000;
    s.rc.CpbSize = 40000;
    s.rc.maxFrameSize[kRcTypeP] = kMaxPBits;
    s.NumParallelPics = c.parallel;
    s.BFramesCount = c.bFrames;
    s.EntropyMode = c.entropyMode;
  });
  session.layout.panX = 2.5;
  session.layout.noise = 12;
  std::vector<uint8_t> payload(750, 0x5a);
  ::UserDataItem item{
      TV_USER_DATA_UNREGISTERED, static_cast<uint32_t>(payload.size()), payload.data(), 1, nullptr, 0,
      TV_USER_DATA_COPY};
  constexpr int kFrames = 28;
  ASSERT_EQ(session.encoder->Init(&session.output, 0), 0);
  for (int i = 0; i < kFrames; ++i) {
    EncoderFrame f = session.Frame(i);
    item.state = 1;
    item.flags = TV_USER_DATA_COPY;
    if (i % 3 == 0 && i > 0) f.pictureUserData = &item;
    ASSERT_EQ(session.encoder->PutFrame(&f), 0);
  }
  ASSERT_EQ(session.encoder->Flush(), 0);
  ASSERT_EQ(session.encoder->Done(), 0);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  ASSERT_TRUE(check.hrd);
  ASSERT_EQ(check.accessUnits, kFrames);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  const CollectingOutput& out = session.output;
  int codedAgain = 0;
  for (size_t n = 0; n < check.unitBits.size(); ++n) {
    codedAgain += out.commitAttempts[n] > 1 ? 1 : 0;
    if (out.pictureTypes[n] == kPictureTypeP) {
      EXPECT_LE(check.unitBits[n], kMaxPBits) << "picture " << n;
    }
  }
  EXPECT_GT(codedAgain, 0);
  ExpectDecodesToReconstruction(session.output);
}

INSTANTIATE_TEST_SUITE_P(InFlight, SessionRollBack, ::testing::ValuesIn(kRollBackCases),
                         [](const ::testing::TestParamInfo<RollBackCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// A frame that carries compressed input in place of a raw picture, handled in `mode` (1 passes it through,
// 3 codes it again). The encoder reads the bytes through the frame until it has taken the input in, so the
// frame stays where it was built (neither copied nor moved) while the session runs.
struct CompressedFrame {
  CompressedFrame(std::vector<uint8_t>& bytes, uint32_t mode)
      : input{0, static_cast<uint32_t>(bytes.size()), bytes.data()},
        block{(mode << 16) | TV_AUX_KIND_COMPRESSED_INPUT, 0, &input, nullptr} {
    frame.auxInfo = &block;
    frame.noRawPicture = 1;
  }
  CompressedFrame(const CompressedFrame&) = delete;
  CompressedFrame& operator=(const CompressedFrame&) = delete;
  CompressedInput input;
  AuxInfoBlock block;
  EncoderFrame frame;
};

// Starts the session's encoder with the decoder module that compressed input needs.
void InitWithDecoderModule(Session& session, ModuleFolder& folder) {
  IAVCEncoder* e = session.encoder;
  e->SetDecoderModuleHooks({&folder, &ModuleFolder::Load, &ModuleFolder::GetProc, &ModuleFolder::Unload});
  ASSERT_EQ(e->Init(&session.output, 0), 0);
}

// Compressed input coded again between raw pictures, under a constant rate: the session's buffer model
// takes every compressed picture as written (with the filler a full buffer asks for), so the raw
// pictures after them start their buffering period from the buffer as it stands, and the whole stream
// keeps the buffer it signals.
TEST(SessionRateControl, CompressedPicturesBetweenRawOnesCountInTheBuffer) {
  std::ifstream file(std::string(TV_TEST_DATA) + "/baseline.264", std::ios::binary);
  std::vector<uint8_t> compressed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(compressed.empty());
  Session session(176, 128, 30, 1, false, 8, 8, [](WorkingSettings& s, PictureFormat&) {
    s.rc.RCMode = 2;
    s.rc.AvgBitrate = s.rc.HssRate = 1000000;
    s.rc.CpbSize = 300000;
  });
  session.layout.noise = 12;
  ModuleFolder folder;
  ASSERT_NO_FATAL_FAILURE(InitWithDecoderModule(session, folder));
  IAVCEncoder* e = session.encoder;
  auto putRaw = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      EncoderFrame f = session.Frame(i);
      ASSERT_EQ(e->PutFrame(&f), 0);
    }
    ASSERT_EQ(e->Flush(), 0);
    ASSERT_EQ(e->Stop(), 0);
  };
  putRaw(0, 6);
  // As the interface does around compressed input: the raw sequence is finished first, and a new one
  // starts behind the compressed pictures.
  CompressedFrame frame(compressed, 3);
  ASSERT_EQ(e->PutFrame(&frame.frame), 0);
  ASSERT_EQ(e->Stop(), 0);
  e->NewSegment();
  ASSERT_EQ(e->Restart(0), 0);
  putRaw(6, 12);
  ASSERT_EQ(e->Done(), 0);

  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  ASSERT_TRUE(check.hrd);
  EXPECT_EQ(check.accessUnits, 6 + 16 + 6);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  if (!test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const test::DecodedStream decoded = test::DecodeAnnexB(session.output.stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.pictures.size(), 28u);
}

// Compressed input passed through keeps the buffer that its own parameter sets signal, which need not be
// the session's: the session's model takes each unit at the rate and delays of that buffer, and adds no
// filler behind it (the stream carries only its own), so that the raw pictures after it start their
// buffering period from the buffer as the stream fills it.
struct PassedThroughCase {
  const char* name;
  void (*input)(WorkingSettings&, PictureFormat&);  // the settings the input was coded with
  void (*session)(WorkingSettings&, PictureFormat&);
};

template <int kMode, int kRate, int kCpb, int kInterlace = 0>
void Rates(WorkingSettings& s, PictureFormat&) {
  s.InterlaceMode = kInterlace;
  s.rc.RCMode = kMode;
  s.rc.AvgBitrate = kMode == 2 ? kRate : kRate / 2;
  s.rc.HssRate = kRate;
  s.rc.CpbSize = kCpb;
}

const PassedThroughCase kPassedThroughCases[] = {
    {"CbrInputThenAFasterBuffer", Rates<2, 2000000, 400000>, Rates<2, 4000000, 900000>},
    {"InputWithFillerThenALargerBuffer", Rates<2, 6000000, 1000000>, Rates<2, 8000000, 1500000>},
    {"VbrInputThenALongerBuffer", Rates<1, 600000, 400000>, Rates<2, 2000000, 2000000>},
    {"TheSessionsOwnBuffer", Rates<2, 2000000, 600000>, Rates<2, 2000000, 600000>},
    // Field pairs go out as one unit each, and the model takes each field on its own.
    {"FieldPairsThenAFasterBuffer", Rates<2, 2000000, 400000, 1>, Rates<2, 4000000, 900000, 1>},
    // The input leaves more bits waiting than the session's buffer holds: the raw sequence signals a buffer
    // raised to hold them (the asked one comes back at an IDR picture that it carries).
    {"CbrInputThenASmallerBuffer", Rates<2, 2000000, 400000>, Rates<2, 1000000, 300000>},
    {"InputWithFillerThenASmallerBuffer", Rates<2, 6000000, 1000000>, Rates<2, 2000000, 600000>},
};

// The input that a session passes through: 16 frames of 176x128 coded by the library under `settings`,
// keeping the buffer it signals.
void CodeInput(void (*settings)(WorkingSettings&, PictureFormat&), std::vector<uint8_t>* bytes) {
  Session in(176, 128, 30, 1, false, 8, 8, settings);
  in.layout.noise = 4;
  EncodeFrames(in, 16);
  *bytes = in.output.stream;
  ASSERT_TRUE(testing::CheckBuffer(*bytes).faults.empty());
}

class PassedThroughThenRaw : public ::testing::TestWithParam<PassedThroughCase> {};

void IgnoreMessage(const char*, ...) {}

TEST_P(PassedThroughThenRaw, TheRawPicturesKeepTheBufferTheStreamFills) {
  const PassedThroughCase& c = GetParam();
  std::vector<uint8_t> compressed;
  ASSERT_NO_FATAL_FAILURE(CodeInput(c.input, &compressed));

  HostCallbacks callbacks;
  callbacks.wrn_printf = IgnoreMessage;
  Session session(&callbacks, 176, 128, 30, 1, false, 8, 8, c.session);
  session.layout.noise = 12;
  ModuleFolder folder;
  ASSERT_NO_FATAL_FAILURE(InitWithDecoderModule(session, folder));
  IAVCEncoder* e = session.encoder;
  CompressedFrame frame(compressed, 1);
  ASSERT_EQ(e->PutFrame(&frame.frame), 0);
  // As the interface does before raw frames that follow compressed input.
  ASSERT_EQ(e->Flush(), 0);
  ASSERT_EQ(e->Stop(), 0);
  e->NewSegment();
  ASSERT_EQ(e->Restart(0), 0);
  for (int i = 0; i < 12; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  ASSERT_EQ(e->Flush(), 0);
  ASSERT_EQ(e->Done(), 0);

  WorkingSettings asked;
  PictureFormat format;
  c.session(asked, format);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  ASSERT_TRUE(check.hrd);
  // The buffer takes the fields of a pair as two access units.
  EXPECT_EQ(check.accessUnits, (16 + 12) * (asked.InterlaceMode == 1 ? 2 : 1));
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  // The input's parameter sets, then the session's, at the asked rate and at least the asked buffer.
  ASSERT_FALSE(check.spsBitRates.empty());
  EXPECT_EQ(check.spsBitRates.back(), asked.rc.HssRate);
  EXPECT_GE(check.spsCpbSizes.back(), asked.rc.CpbSize);
}

INSTANTIATE_TEST_SUITE_P(Buffers, PassedThroughThenRaw, ::testing::ValuesIn(kPassedThroughCases),
                         [](const ::testing::TestParamInfo<PassedThroughCase>& info) {
                           return info.param.name;
                         });

// Compressed input passed through after raw pictures goes out as its own stream wrote it: its first
// picture's cpb_removal_delay and its output delays count from its own start, not from the buffering
// period of the raw pictures before it (C.1.2), so the stream cannot keep the buffer it signals. The
// session says so, as of any buffer break it cannot avoid: a warning, and Done fails.
// Each row names the input's settings first, then the session's raw pictures' before it.
const PassedThroughCase kRawThenPassedThroughCases[] = {
    {"CbrThenTheSameBuffer", Rates<2, 2000000, 600000>, Rates<2, 2000000, 600000>},
    {"CbrThenASlowerBuffer", Rates<2, 2000000, 400000>, Rates<2, 4000000, 900000>},
    {"VbrThenTheSameBuffer", Rates<1, 2000000, 1000000>, Rates<1, 2000000, 1000000>},
    {"VbrThenACbrBuffer", Rates<2, 2000000, 400000>, Rates<1, 1000000, 600000>},
    {"FieldPairsThenTheSameBuffer", Rates<2, 2000000, 600000, 1>, Rates<2, 2000000, 600000, 1>},
    {"FieldPairsThenAFasterBuffer", Rates<2, 4000000, 900000, 1>, Rates<2, 2000000, 600000, 1>},
};

std::vector<std::string>& KeptWarnings() {
  static std::vector<std::string> warnings;
  return warnings;
}

void KeepWarning(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  KeptWarnings().emplace_back(text);
}

class RawThenPassedThrough : public ::testing::TestWithParam<PassedThroughCase> {};

TEST_P(RawThenPassedThrough, AStreamThatBreaksItsBufferIsReported) {
  const PassedThroughCase& c = GetParam();
  std::vector<uint8_t> compressed;
  ASSERT_NO_FATAL_FAILURE(CodeInput(c.input, &compressed));

  KeptWarnings().clear();
  HostCallbacks callbacks;
  callbacks.wrn_printf = KeepWarning;
  Session session(&callbacks, 176, 128, 30, 1, false, 8, 8, c.session);
  session.layout.noise = 12;
  ModuleFolder folder;
  ASSERT_NO_FATAL_FAILURE(InitWithDecoderModule(session, folder));
  IAVCEncoder* e = session.encoder;
  for (int i = 0; i < 12; ++i) {
    EncoderFrame f = session.Frame(i);
    ASSERT_EQ(e->PutFrame(&f), 0);
  }
  // As the interface does before compressed input that follows raw frames.
  ASSERT_EQ(e->Flush(), 0);
  ASSERT_EQ(e->Stop(), 0);
  CompressedFrame frame(compressed, 1);
  ASSERT_EQ(e->PutFrame(&frame.frame), 0);
  ASSERT_EQ(e->FlushToEnd(), 0);
  ASSERT_EQ(e->Stop(), 0);
  const int done = e->Done();

  WorkingSettings asked;
  PictureFormat format;
  c.session(asked, format);
  const testing::BufferCheck check = testing::CheckBuffer(session.output.stream);
  ASSERT_TRUE(check.hrd);
  EXPECT_EQ(check.accessUnits, (12 + 16) * (asked.InterlaceMode == 1 ? 2 : 1));
  std::string faults;
  for (const std::string& fault : check.faults) faults += fault + "\n";
  const bool warned = std::any_of(KeptWarnings().begin(), KeptWarnings().end(), [](const std::string& w) {
    return w.find("breaks the signalled buffer model") != std::string::npos;
  });
  EXPECT_EQ(done, check.faults.empty() ? 0 : 1) << faults;
  EXPECT_EQ(warned, !check.faults.empty()) << faults;
}

INSTANTIATE_TEST_SUITE_P(Buffers, RawThenPassedThrough, ::testing::ValuesIn(kRawThenPassedThroughCases),
                         [](const ::testing::TestParamInfo<PassedThroughCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tvh
