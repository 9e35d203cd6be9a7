/*
 * Checks the header units that a CComposer writes in front of a picture by comparing the produced
 * bytes with expected ones. Each test fills a Fixture, hands its context to Init and then either
 * writes whole pictures through Fixture::Write or calls single size and write functions on the
 * composer. SplitUnits cuts the output into NAL units and SeiMessages cuts SEI units into
 * messages, so that tests can compare types, order, sizes and payloads. The composer works on the
 * Fixture's own settings and parameter sets through pointers, so a Fixture has to outlive the
 * composers initialised from it. The last test has ffmpeg parse the result as an independent
 * check.
 */
#include "core/headers/composer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_reader.h"
#include "core/headers/parameter_set_writer.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh {
namespace {

using Bytes = std::vector<uint8_t>;

struct Unit {
  uint32_t type;
  Bytes payload;  // after the header byte, emulation prevention removed
  size_t offset;  // of the start code in the output
};

// Each pass expects FindNextNalUnit to move data and size past the unit it found, which is what
// ends the loop. The unit pointer is at the header byte, behind the start code. Zero bytes at the
// end of a unit are cut off, so zero padding behind a unit does not count as payload and the last
// byte kept is the one with the stop bit.
std::vector<Unit> SplitUnits(const Bytes& stream) {
  std::vector<Unit> units;
  const uint8_t* data = stream.data();
  uint64_t size = stream.size();
  const uint8_t* unit;
  uint64_t length;
  while (FindNextNalUnit(data, size, unit, length)) {
    Unit u;
    // The low five bits of the header byte are the unit type: 0x67 & 31 is 7, a sequence parameter
    // set.
    u.type = unit[0] & 31;
    // Taking off 4 relies on the start code being the four-byte form 00 00 00 01; offsets such as
    // 256 and 512 in the fixed-area tests depend on it.
    u.offset = static_cast<size_t>(unit - stream.data()) - 4;
    int zeros = 0;
    for (uint64_t i = 1; i < length; ++i) {
      // A 3 after two zero bytes was inserted by the writer to avoid a false start code. It is
      // skipped and the zero count restarts, so 00 00 03 01 comes back as 00 00 01.
      if (zeros == 2 && unit[i] == 3) {
        zeros = 0;
        continue;
      }
      u.payload.push_back(unit[i]);
      zeros = unit[i] == 0 ? zeros + 1 : 0;
    }
    while (!u.payload.empty() && u.payload.back() == 0) u.payload.pop_back();
    units.push_back(u);
  }
  return units;
}

struct SeiMessage {
  int type;
  Bytes payload;
};

// Splits the payload of one SEI unit. Type and size are each coded as a run of 0xFF bytes plus one
// final smaller byte, so FF 2D reads as 255 + 45 = 300. A message that claims more bytes than are
// left is cut at the end of the unit, which makes its payload shorter than the signalled size.
std::vector<SeiMessage> SeiMessages(const Unit& unit) {
  std::vector<SeiMessage> messages;
  size_t i = 0;
  const Bytes& p = unit.payload;
  // 0x80 is the trailing stop bit only when it is the very last byte; anywhere else it is read as
  // message data.
  while (i < p.size() && !(p[i] == 0x80 && i + 1 == p.size())) {
    int type = 0, size = 0;
    while (p[i] == 0xFF) type += p[i++];
    type += p[i++];
    while (p[i] == 0xFF) size += p[i++];
    size += p[i++];
    messages.push_back({type, Bytes(p.begin() + i, p.begin() + std::min(p.size(), i + size))});
    i += size;
  }
  return messages;
}

// The messages of every SEI unit in a stream, in order.
std::vector<SeiMessage> SeiMessagesIn(const Bytes& stream) {
  std::vector<SeiMessage> messages;
  for (const Unit& u : SplitUnits(stream))
    if (u.type == 6)
      for (const SeiMessage& m : SeiMessages(u)) messages.push_back(m);
  return messages;
}

// Holds everything a composer needs for a 1920x1080 stream with timing, NAL HRD and pic_struct
// signalled. The context stores addresses of sibling members, so a Fixture must stay where it was
// built: a copy would still point into the original. Tests declare the composer after the Fixture,
// so it is destroyed first.
struct Fixture {
  WorkingSettings settings;
  PictureFormat format;
  SeqParameterSetRecord sps;
  SeqParameterSetExtensionRecord extension;
  PicParameterSetRecord pps;
  // The numbers agree with each other: 1984 is 1920 plus 32 on both sides, and the chroma plane
  // halves each length (992 is 960 plus 16 on both sides).
  PlaneGeometry luma{1920, 1080, 1920, 1088, 32, 1984, 1920 * 1088, 0};
  PlaneGeometry chroma{960, 540, 960, 544, 16, 992, 960 * 544, 0};
  // 120 x 68 macroblocks are 8160, or 1920x1088 samples; the SPS fields in the constructor store
  // the same two counts minus one.
  MacroblockGeometry mbs{120, 68, 8160};
  SequenceContext context;
  BitWriter scratch, output;
  SourceUserData userData;

  Fixture() {
    sps.profile_idc = 100;
    sps.level_idc = 40;
    sps.pic_width_in_mbs_minus1 = 119;
    sps.pic_height_in_map_units_minus1 = 67;
    sps.vui_parameters_present_flag = 1;
    sps.vui.timing_info_present_flag = 1;
    // 60000 / 1001 ticks a second with two ticks to a frame give 29.97 frames a second, the rate
    // the drop-frame cases count on.
    sps.vui.num_units_in_tick = 1001;
    sps.vui.time_scale = 60000;
    sps.vui.nal_hrd_parameters_present_flag = 1;
    sps.vui.nalHrd.bitRateValue[0] = sps.vui.nalHrd.cpbSizeValue[0] = 1000;
    // Stored minus one: both delay fields are 18 bits wide, so values wrap at 262144.
    sps.vui.nalHrd.cpb_removal_delay_length_minus1 = 17;
    sps.vui.nalHrd.dpb_output_delay_length_minus1 = 17;
    sps.vui.pic_struct_present_flag = 1;
    // All message kinds are enabled here, so a test that wants fewer switches them off through its
    // own settings.
    settings.seiEnable = 0xFFFFFFFF;
    settings.writeSettingsInfo = 0;
    context.settings = &settings;
    context.format = &format;
    context.sps = &sps;
    context.spsExtension = &extension;
    context.lumaGeometry = &luma;
    context.chromaGeometry = &chroma;
    context.mbGeometry = &mbs;
    BitWriterOpen(&scratch, 1 << 16, nullptr, nullptr);
    BitWriterOpen(&output, 1 << 16, nullptr, nullptr);
  }
  ~Fixture() {
    BitWriterClose(&scratch, nullptr);
    BitWriterClose(&output, nullptr);
  }

  // Builds a job that points at the Fixture's PPS and user-data list. Changes made to those after
  // this call are therefore still seen when the job is written.
  PictureJob Job(uint32_t type, uint32_t flags, uint32_t codingIndex = 0) {
    PictureJob job;
    job.codingType = type;
    job.structureFlags = flags;
    job.codingIndex = codingIndex;
    job.pps = &pps;
    job.sourceUserData = &userData;
    return job;
  }
  // Empties the output first, so each result holds the units of one call only. The bytes are
  // copied out, which keeps an earlier result valid after the next call reuses the buffer.
  Bytes Write(CComposer& composer, PictureJob& job) {
    BitWriterReset(&output);
    composer.WritePictureHeaderUnits(&scratch, &output, &job);
    return {output.bufferStart, output.writePosition};
  }
};

std::vector<uint32_t> Types(const Bytes& stream) {
  std::vector<uint32_t> types;
  for (const Unit& u : SplitUnits(stream)) types.push_back(u.type);
  return types;
}

// An IDR frame that is also marked as a random-access point. The mark is a flag of its own, and
// the buffering period message depends on it, so jobs built from the picture flags alone do not
// get that message.
constexpr uint32_t kIdrFrame = kPictureFrame | kPictureIdr | kPictureReference | kJobRandomAccessPoint;

TEST(Composer, StreamTypesAndRepeatModes) {
  {
    Fixture f;
    f.settings.StreamType = 0;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob idr = f.Job(kCodingI, kIdrFrame);
    EXPECT_TRUE(f.Write(c, idr).empty());
  }
  {
    Fixture f;
    f.settings.StreamType = 1;  // SEI only
    // The delimiter is asked for, yet this stream type suppresses it along with the parameter
    // sets.
    f.settings.WriteAUD = 1;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob idr = f.Job(kCodingI, kIdrFrame);
    EXPECT_EQ(Types(f.Write(c, idr)), (std::vector<uint32_t>{6}));
  }
  {
    Fixture f;
    f.settings.StreamType = 3;  // parameter sets and delimiters, no SEI
    f.settings.WriteAUD = 1;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob idr = f.Job(kCodingI, kIdrFrame);
    EXPECT_EQ(Types(f.Write(c, idr)), (std::vector<uint32_t>{9, 7, 8}));
  }
  {
    // Defaults: SPS and PPS at IDR pictures only; WritePPS 2 puts the PPS on every picture.
    Fixture f;
    f.settings.WritePicTimingSEI = 0;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob idr = f.Job(kCodingI, kIdrFrame);
    EXPECT_EQ(Types(f.Write(c, idr)), (std::vector<uint32_t>{7, 8, 6}));
    PictureJob i = f.Job(kCodingI, kPictureFrame | kPictureReference, 2);
    EXPECT_EQ(Types(f.Write(c, i)), (std::vector<uint32_t>{}));
    f.settings.WritePPS = 2;
    f.settings.WriteSPS = 1;
    // Init runs a second time on the same composer after the repeat modes were changed.
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob b = f.Job(kCodingB, kPictureFrame, 4);
    EXPECT_EQ(Types(f.Write(c, b)), (std::vector<uint32_t>{8}));
    PictureJob i2 = f.Job(kCodingI, kPictureFrame | kPictureReference, 6);
    std::vector<uint32_t> withSps = Types(f.Write(c, i2));
    EXPECT_EQ(withSps[0], 7u);
  }
  {
    // A field pair: two delimiters, the SPS in front of the first field only.
    Fixture f;
    f.settings.WriteAUD = 1;
    f.settings.WritePicTimingSEI = 0;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob first =
        f.Job(kCodingI, kPictureTopField | kPictureFirstField | kPictureIdr | kPictureReference);
    PictureJob second = f.Job(kCodingP, kPictureBottomField | kPictureReference, 1);
    // The first field is written twice, once for each check; the second writing has to produce the
    // delimiter and SPS again. The second field then gets its delimiter and nothing else.
    EXPECT_EQ(Types(f.Write(c, first))[0], 9u);
    EXPECT_EQ(Types(f.Write(c, first))[1], 7u);
    EXPECT_EQ(Types(f.Write(c, second)), (std::vector<uint32_t>{9}));
  }
}

// The messages have to come out in the same order whether they share one SEI unit or get one each:
// buffering period (0), picture timing (1), then the user data (5) in list order. WriteSingleSEI
// changes only the number of units, from one to four.
TEST(Composer, SeiOrderAndGrouping) {
  for (int single = 0; single < 2; ++single) {
    Fixture f;
    f.settings.WriteSingleSEI = single;
    // Unregistered user data starts with a 16-byte UUID, so lengths of 20 and 24 leave room for it
    // and for content. The list is built from its tail, because each item needs the address of the
    // next.
    std::vector<uint8_t> a(20, 0x11), b(24, 0x22);
    ::UserDataItem second{TV_USER_DATA_UNREGISTERED, 24, b.data(), 1, nullptr, 0, 0};
    ::UserDataItem first{TV_USER_DATA_UNREGISTERED, 20, a.data(), 1, &second, 0, 0};
    // The head and the cursor both start at the first item.
    f.userData.userDataHead = &first;
    f.userData.userDataCursor = &first;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob idr = f.Job(kCodingI, kIdrFrame);
    idr.bpInitialDelay = 45000;
    const Bytes stream = f.Write(c, idr);
    std::vector<int> order;
    for (const SeiMessage& m : SeiMessagesIn(stream)) order.push_back(m.type);
    int seiUnits = 0;
    for (const Unit& u : SplitUnits(stream)) seiUnits += u.type == 6;
    EXPECT_EQ(order, (std::vector<int>{0, 1, 5, 5}));
    EXPECT_EQ(seiUnits, single ? 4 : 1);
  }
}

TEST(Composer, BufferingPeriodOnlyAtRandomAccessPoints) {
  Fixture f;
  f.settings.WritePPS = 1;  // the PPS on every I picture
  std::vector<uint8_t> data(18, 0x33);
  CComposer c(nullptr, nullptr);
  ASSERT_EQ(c.Init(&f.context), 0);
  // Writes the job and returns the payload types of all its SEI messages, across units.
  auto messageTypes = [&](PictureJob& job) {
    std::vector<int> types;
    for (const SeiMessage& m : SeiMessagesIn(f.Write(c, job))) types.push_back(m.type);
    return types;
  };
  // A non-IDR I picture that is no random-access point: recovery point, but no buffering period.
  PictureJob i = f.Job(kCodingI, kPictureFrame | kPictureReference, 8);
  EXPECT_EQ(messageTypes(i), (std::vector<int>{1, 6}));
  // A random-access I picture gets it, first.
  PictureJob rap = f.Job(kCodingI, kPictureFrame | kPictureReference | kJobRandomAccessPoint, 10);
  // Only the first message is pinned, as the buffering period has to lead whatever else is sent.
  EXPECT_EQ(messageTypes(rap)[0], 0);
  // Without HRD parameters there is none.
  f.sps.vui.nal_hrd_parameters_present_flag = 0;
  // The HRD flag was cleared without a new Init, and the composer has to notice: it reads the
  // parameter set through the context for each picture.
  PictureJob idr = f.Job(kCodingI, kIdrFrame);
  std::vector<int> types = messageTypes(idr);
  EXPECT_TRUE(std::find(types.begin(), types.end(), 0) == types.end());
  // With early sequence user data the buffering period still comes first, in the early unit.
  f.sps.vui.nal_hrd_parameters_present_flag = 1;
  ::UserDataItem sequenceItem{TV_USER_DATA_UNREGISTERED, 18, data.data(), 1, nullptr, 0, 0};
  PictureJob idr2 = f.Job(kCodingI, kIdrFrame);
  idr2.sequenceUserData = &sequenceItem;
  std::vector<Unit> units = SplitUnits(f.Write(c, idr2));
  ASSERT_GE(units.size(), 3u);
  // The early unit starts with the buffering period (0), directly followed by the sequence user
  // data (5).
  EXPECT_EQ(units[1].type, 6u);  // between the SPS and the PPS
  EXPECT_EQ(SeiMessages(units[1])[0].type, 0);
  EXPECT_EQ(SeiMessages(units[1])[1].type, 5);
}

// Sequence user data goes out with the frame that it was given to, from that frame on; frame numbers
// are signed, since leading B pictures lie before the first IDR picture.
TEST(Composer, SequenceUserDataFromItsFrameOnNegativeNumbersIncluded) {
  Fixture f;
  std::vector<uint8_t> data(18, 0x44);
  CComposer c(nullptr, nullptr);
  ASSERT_EQ(c.Init(&f.context), 0);
  struct Case {
    int32_t givenTo;
    int32_t frame;
    bool written;
  };
  // An item is written when the picture's frame number is not below the number it was given to: -1
  // is at or after -2, but -2 is before -1. Compared as unsigned numbers the first case would
  // fail, since frame -1 is field number -2, or 0xFFFFFFFE, and half of that is 0x7FFFFFFF, which
  // is below 0xFFFFFFFF.
  constexpr Case kCases[] = {{-1, -1, true}, {-2, -1, true}, {-1, -2, false}, {4, 4, true}, {5, 4, false}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(::testing::Message() << k.givenTo << " at " << k.frame);
    ::UserDataItem item{TV_USER_DATA_UNREGISTERED, 18, data.data(), 1, nullptr, 0, 0};
    PictureJob job = f.Job(kCodingI, kIdrFrame);
    job.sequenceUserData = &item;
    job.sequenceUserDataFrame = static_cast<uint32_t>(k.givenTo);
    // The job counts input fields, two to a frame, so the frame number is doubled before the cast.
    job.inputFieldNumber = static_cast<uint32_t>(2 * k.frame);
    bool found = false;
    for (const SeiMessage& m : SeiMessagesIn(f.Write(c, job)))
      found = found || (m.type == 5 && m.payload.size() == 18);
    EXPECT_EQ(found, k.written);
  }
}

TEST(Composer, ProductAndSettingsInformation) {
  // The first IDR picture as a frame and as the first field of a pair, whose job then describes the
  // second field.
  for (const bool fieldPair : {false, true}) {
    SCOPED_TRACE(fieldPair ? "field pair" : "frame");
    Fixture f;
    f.settings.StreamCreationProductInfo = 1;
    std::snprintf(f.settings.versionString, sizeof f.settings.versionString, "%s", "0.1.0");
    f.settings.writeSettingsInfo = 1;
    f.settings.WritePicTimingSEI = 0;
    // With the HRD parameters and picture timing off, neither the buffering period nor the timing
    // message is sent.
    f.sps.vui.nal_hrd_parameters_present_flag = 0;
    std::vector<uint8_t> block(40, 0x61);
    f.context.settingsInfoBlock = block.data();
    f.context.settingsInfoSize = 40;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    // Keeps only the payloads of unregistered user data, in stream order.
    auto unregistered = [&](PictureJob& job) {
      std::vector<Bytes> payloads;
      for (const SeiMessage& m : SeiMessagesIn(f.Write(c, job)))
        if (m.type == 5) payloads.push_back(m.payload);
      return payloads;
    };
    const uint32_t idr =
        fieldPair ? kPictureTopField | kPictureFirstField | kPictureIdr | kPictureReference : kIdrFrame;
    PictureJob first = f.Job(kCodingI, idr);
    // The first picture's header units written again (as when its buffering period moves) carry both
    // again.
    for (int writing = 0; writing < 2; ++writing) {
      std::vector<Bytes> payloads = unregistered(first);
      ASSERT_EQ(payloads.size(), 2u) << "writing " << writing;
      // The product text is the whole payload: no UUID comes before it and no terminating zero
      // follows it. The settings block comes second, byte for byte as given.
      EXPECT_EQ(std::string(payloads[0].begin(), payloads[0].end()),
                "Tarvenholme H.264 Video Encoder v.0.1.0");
      EXPECT_EQ(payloads[1], block);
      EXPECT_EQ(f.userData.userDataCursor, nullptr);  // the temporary item is gone again
    }
    if (fieldPair) {
      // The same job object, with its coding index still 0, now describes the second field. What
      // tells it apart are the flags and the coding type, so neither the object nor the index
      // alone may decide that this is the first picture.
      first.structureFlags = kPictureBottomField | kPictureReference;
      first.codingType = kCodingP;
      EXPECT_TRUE(unregistered(first).empty());
    }
    // Both belong to the first IDR picture only (settings information mode 1).
    PictureJob second = f.Job(kCodingI, idr, 10);
    EXPECT_TRUE(unregistered(second).empty());
  }
}

// Calls the payload writers directly, so the bytes compared here have no SEI header and no start
// code, apart from the explicit header check with types and sizes above 254.
TEST(Composer, PayloadBytes) {
  Fixture f;
  CComposer c(nullptr, nullptr);
  ASSERT_EQ(c.Init(&f.context), 0);
  BitWriter w;
  BitWriterOpen(&w, 256, nullptr, nullptr);
  // The flush moves bits still held by the writer into the buffer; without it the last bytes would
  // be missing from the range that is compared.
  auto payload = [&](int32_t (*writer)(CComposer*, BitWriter*)) {
    BitWriterReset(&w);
    writer(&c, &w);
    BitWriterFlush(&w, 0);
    return Bytes(w.bufferStart, w.writePosition);
  };
  SizeSeiPanScanRect(&c);
  // Zero in an Exp-Golomb field is a single 1 bit. Here that gives 1, the cancel flag 0, then six
  // more 1 bits, which fill the byte exactly. The recovery point has 1, four zero bits for its
  // flags, then a 1 and two zeros for alignment: 10000100.
  EXPECT_EQ(payload(WriteSeiPanScanRect), (Bytes{0xBF}));
  EXPECT_EQ(payload(WriteSeiRecoveryPoint), (Bytes{0x84}));
  c.hdDvdBdPreset = 1;
  EXPECT_EQ(SizeSeiPanScanRect(&c), 9);
  // The size follows the picture width in the SPS at the time of the call: with the preset on, 120
  // macroblocks give 9 bytes and 34 give 12.
  f.sps.pic_width_in_mbs_minus1 = 33;
  EXPECT_EQ(SizeSeiPanScanRect(&c), 12);

  // Frame packing: side-by-side, and a checkerboard that signals its quincunx sampling.
  c.sei.frame_packing_arrangement_type = 3;
  c.sei.content_interpretation_type = 1;
  c.sei.frame_packing_arrangement_repetition_period = 1;
  EXPECT_EQ(payload(WriteSeiFramePacking), (Bytes{0x81, 0x81, 0x00, 0x00, 0x00, 0x01, 0x20}));
  f.settings.FramePackingArrangementMode = 1;
  f.settings.WritePicTimingSEI = 0;
  PictureJob idr = f.Job(kCodingI, kIdrFrame);
  for (const SeiMessage& m : SeiMessagesIn(f.Write(c, idr))) {
    if (m.type == 45) {
      // Two bytes shorter than the side-by-side message. With the quincunx flag set (the 4 in
      // 0x41) the four grid positions of 4 bits each are left out.
      EXPECT_EQ(m.payload, (Bytes{0x80, 0x41, 0x00, 0x01, 0x20}));
    }
  }

  // sei_message() header bytes for 255 and 300.
  BitWriterReset(&w);
  WriteSeiMessage(&c, &w, 255, 300);
  BitWriterFlush(&w, 0);
  // A value of 255 needs the extra 00, because a byte of FF always says that more follows. 300 is
  // FF plus 2D, or 255 + 45.
  EXPECT_EQ(Bytes(w.bufferStart, w.bufferStart + 4), (Bytes{0xFF, 0x00, 0xFF, 0x2D}));

  // Mastering display and content light level: fixed layouts, low bits of the settings.
  f.settings.hdr = HdrMetadataSettings{
      {13250, 7500, 34000}, {34500, 3000, 16000}, 15635, 16450, 10000000 + (int64_t{1} << 32), 50, 1000, 400};
  // The settings list all x values and then all y values, while the payload alternates them: 33C2
  // is 13250 and 86C4 is 34500. The maximum luminance was raised by 2 to the power of 32, and only
  // its low 32 bits, 00989680 or 10000000, go out.
  EXPECT_EQ(payload(WriteSeiMasteringDisplayColourVolume),
            (Bytes{0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8, 0x84, 0xD0, 0x3E, 0x80,
                   0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32}));
  EXPECT_EQ(payload(WriteSeiContentLightLevel), (Bytes{0x03, 0xE8, 0x01, 0x90}));
  BitWriterClose(&w, nullptr);
}

// Ten bytes cannot hold a 16-byte UUID, and a country code of 0xFF needs an extension byte that
// the one-byte item lacks. Both are skipped and counted, and the walk goes on to the valid item
// behind them.
TEST(Composer, UserDataItemsThatCannotHoldTheirHeaderAreDropped) {
  Fixture f;
  std::vector<uint8_t> shortUuid(10, 0x44), t35{0xFF}, good{0xB5, 0x00, 0x31, 0x47};
  ::UserDataItem registered{TV_USER_DATA_REGISTERED, 4, good.data(), 1, nullptr, 0, 0};
  ::UserDataItem badT35{TV_USER_DATA_REGISTERED, 1, t35.data(), 1, &registered, 0, 0};
  ::UserDataItem tooShort{TV_USER_DATA_UNREGISTERED, 10, shortUuid.data(), 1, &badT35, 0, 0};
  f.userData.userDataHead = f.userData.userDataCursor = &tooShort;
  f.settings.WritePicTimingSEI = 0;
  f.sps.vui.nal_hrd_parameters_present_flag = 0;
  CComposer c(nullptr, nullptr);
  ASSERT_EQ(c.Init(&f.context), 0);
  PictureJob idr = f.Job(kCodingI, kIdrFrame);
  const std::vector<SeiMessage> messages = SeiMessagesIn(f.Write(c, idr));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 4);
  EXPECT_EQ(messages[0].payload, good);
  EXPECT_EQ(c.droppedUserData, 2u);
}

TEST(Composer, PictureTimingDelaysWrapAtTheirWidth) {
  Fixture f;
  // Without pic_struct the message holds just the two delays, with no clock timestamps behind
  // them.
  f.sps.vui.pic_struct_present_flag = 0;
  CComposer c(nullptr, nullptr);
  ASSERT_EQ(c.Init(&f.context), 0);
  PictureJob job = f.Job(kCodingP, kPictureFrame);
  job.timingRecord[kTimingCpbRemovalDelay] = (1u << 18) + 5;  // past 87 minutes at 50 fields a second
  job.timingRecord[kTimingDpbOutputDelay] = 2;
  // The writer below receives no job, so the size call has to come first: it takes the delays from
  // the job and leaves them in the composer.
  SizeSeiPicTiming(&c, &job);
  BitWriter w;
  BitWriterOpen(&w, 64, nullptr, nullptr);
  WriteSeiPicTiming(&c, &w);
  BitWriterFlush(&w, 0);
  // cpb_removal_delay 5 and dpb_output_delay 2 in 18 bits each, then the alignment.
  EXPECT_EQ(Bytes(w.bufferStart, w.writePosition), (Bytes{0x00, 0x01, 0x40, 0x00, 0x28}));
  BitWriterClose(&w, nullptr);
}

TEST(Composer, ClockTimestampsAndTimeCodes) {
  Fixture f;
  CComposer c(nullptr, nullptr);
  ASSERT_EQ(c.Init(&f.context), 0);
  c.sei.pic_struct = 0;
  // The argument counts fields, two to a frame. Frame 1800 is the first of minute 1, where the
  // counts 0 and 1 are skipped, so it is numbered 2.
  FillDropFrameClockTimestamp(&c, 2 * 1800);
  EXPECT_EQ(c.sei.minutes_value, 1u);
  EXPECT_EQ(c.sei.seconds_value, 0u);
  EXPECT_EQ(c.sei.n_frames, 2u);
  EXPECT_EQ(c.sei.cnt_dropped_flag, 1u);
  // Ten minutes hold 10 x 1800 - 9 x 2 = 17982 frames, as every tenth minute skips nothing. This
  // frame therefore opens minute 10 with count 0 and no dropped flag.
  FillDropFrameClockTimestamp(&c, 2 * 17982);
  EXPECT_EQ(c.sei.minutes_value, 10u);
  EXPECT_EQ(c.sei.n_frames, 0u);
  EXPECT_EQ(c.sei.cnt_dropped_flag, 0u);

  // Every non-integral rate drops two counts a minute: 23.976 counts 24 a second.
  f.sps.vui.time_scale = 48000;
  FillDropFrameClockTimestamp(&c, 2 * 1440);
  EXPECT_EQ(c.sei.minutes_value, 1u);
  EXPECT_EQ(c.sei.n_frames, 2u);
  EXPECT_EQ(c.sei.cnt_dropped_flag, 1u);

  f.sps.vui.time_scale = 50;
  f.sps.vui.num_units_in_tick = 1;
  // At 50 ticks a second, 101 fields are 50 whole frames and one field. The frames make 2 seconds
  // at 25 a second, and the odd field is left as a time offset of one tick.
  FillClockTimestamp(&c, 101);
  EXPECT_EQ(c.sei.seconds_value, 2u);
  EXPECT_EQ(c.sei.n_frames, 0u);
  EXPECT_EQ(c.sei.time_offset, 1u);
  EXPECT_EQ(c.sei.minutes_flag, 0u);

  // Elements 1 to 4 take hours, minutes, seconds and frames.
  uint32_t code[5];
  EXPECT_EQ(FrameNumberToTimecode(code, 3600, 1, 59.94), 60u);
  EXPECT_EQ(code[2], 1u);
  EXPECT_EQ(code[4], 0u);
  FrameNumberToDropFrameTimecode(code, 1800, 0, 29.97);
  EXPECT_EQ(code[2], 1u);
  EXPECT_EQ(code[4], 2u);

  // A count before 0 (a leading B picture) is the end of the day before; counts from 0 on keep their time
  // codes.
  FrameNumberToTimecode(code, TimecodeFrameCount(-1, 0, 25, false), 0, 25);
  EXPECT_EQ(std::vector<uint32_t>(code + 1, code + 5), (std::vector<uint32_t>{23, 59, 59, 24}));
  // With the third argument at 1 the frame digits count pairs: two before midnight is frame 48 of
  // the last second and shows as 24.
  FrameNumberToTimecode(code, TimecodeFrameCount(-2, 1, 50, false), 1, 50);
  EXPECT_EQ(std::vector<uint32_t>(code + 1, code + 5), (std::vector<uint32_t>{23, 59, 59, 24}));
  FrameNumberToDropFrameTimecode(code, TimecodeFrameCount(-1, 0, 29.97, true), 0, 29.97);
  EXPECT_EQ(std::vector<uint32_t>(code + 1, code + 5), (std::vector<uint32_t>{23, 59, 59, 29}));
  EXPECT_EQ(TimecodeFrameCount(90061, 0, 25, false), 90061u);
  // Counts of a day or more wrap as well: three full days and 7 frames leave 7.
  EXPECT_EQ(TimecodeFrameCount(3 * 25 * 86400 + 7, 0, 25, false), 7u);
}

TEST(Composer, FixedHeaderAreas) {
  {
    // P2 Intra at 1080 lines: 256 bytes for the SPS part, 256 for the PPS part, then the filler.
    Fixture f;
    f.settings.VideoType = 19;
    f.settings.WriteSPS = f.settings.WritePPS = 1;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob idr = f.Job(kCodingI, kIdrFrame);
    Bytes out = f.Write(c, idr);
    ASSERT_GE(out.size(), 518u);
    // The filler unit starts right after the two areas of 256 bytes. 0x0C is unit type 12, and
    // 0x80 holds just the stop bit.
    EXPECT_EQ(Bytes(out.begin() + 512, out.begin() + 518), (Bytes{0, 0, 0, 1, 0x0C, 0x80}));
    std::vector<Unit> units = SplitUnits(out);
    EXPECT_EQ(units[1].offset, 256u);  // the PPS
    // Two tagged user-data units follow and the area is padded.
    EXPECT_EQ(out.size(), 518u + 8704u + 506u);
  }
  {
    // RP2027: delimiter, parameter sets and padding fill 512 bytes; the SEI area follows, as zeros.
    Fixture f;
    f.settings.VideoType = 33;
    f.settings.WriteAUD = 1;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob idr = f.Job(kCodingI, kIdrFrame);
    Bytes out = f.Write(c, idr);
    EXPECT_EQ(out.size(), 512u + 9216u);
    // One item of 100 bytes: the SEI unit is exactly 512 bytes.
    std::vector<uint8_t> item(100, 0x55);
    ::UserDataItem u{TV_USER_DATA_UNREGISTERED, 100, item.data(), 1, nullptr, 0, 0};
    f.userData.userDataHead = f.userData.userDataCursor = &u;
    // The same picture is written again, now with an item in the list, and the total size has to
    // stay the same.
    Bytes withData = f.Write(c, idr);
    std::vector<Unit> units = SplitUnits(withData);
    // The rest of the area behind this unit is zeros, which SplitUnits drops, so the SEI unit is
    // the last one found.
    const Unit& sei = units.back();
    EXPECT_EQ(sei.type, 6u);
    EXPECT_EQ(sei.offset, 512u);
    std::vector<SeiMessage> m = SeiMessages(sei);
    ASSERT_EQ(m.size(), 1u);
    // The 100 bytes are padded to 503 so that the unit fills its block: 4 for the start code, 1
    // header byte, 1 for the type, 2 for the size (255 + 248), 503 and 1 trailing byte make 512.
    EXPECT_EQ(m[0].payload.size(), 503u);
    EXPECT_EQ(withData.size(), 512u + 9216u);
  }
  {
    // P2 Intra at 720 lines: the VANC payload carries the picture's packet and 0xFF behind it, also
    // after a longer packet of an earlier picture.
    Fixture f;
    f.luma.alignedHeight = 720;
    f.settings.VideoType = 18;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    std::vector<uint8_t> packet{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    AncillaryRecord ancillary;
    ancillary.packetData = packet.data();
    ancillary.packetLength = 10;
    f.userData.ancillary = &ancillary;
    // The packet bytes count up from 1, so the last byte copied equals the length. In the second
    // pass byte 24 must be 0xFF; a 5 there would be left over from the longer packet.
    for (int32_t length : {10, 4}) {
      ancillary.packetLength = length;
      PictureJob idr = f.Job(kCodingI, kIdrFrame);
      const std::vector<SeiMessage> messages = SeiMessagesIn(f.Write(c, idr));
      ASSERT_GE(messages.size(), 2u);
      const Bytes& vanc = messages.back().payload;
      ASSERT_EQ(vanc.size(), 2900u);
      // The first 16 bytes are the UUID, the tag takes the next four, and the packet starts at
      // byte 20.
      EXPECT_EQ(Bytes(vanc.begin() + 16, vanc.begin() + 20), (Bytes{'V', 'A', 'N', 'C'}));
      EXPECT_EQ(vanc[20], 1);
      EXPECT_EQ(vanc[20 + length - 1], length);
      EXPECT_EQ(vanc[20 + length], 0xFF);
    }
  }
  {
    // AVC-LongG Class 50 at an IDR: the UMID payload of 503 bytes with its fixed bytes.
    Fixture f;
    f.settings.VideoType = 78;
    f.settings.frameRateCode = 3;
    f.settings.WritePicTimingSEI = 0;
    CComposer c(nullptr, nullptr);
    ASSERT_EQ(c.Init(&f.context), 0);
    PictureJob idr = f.Job(kCodingI, kIdrFrame);
    const std::vector<SeiMessage> messages = SeiMessagesIn(f.Write(c, idr));
    ASSERT_GE(messages.size(), 2u);
    // The UMID message is the last but one. Its checks are written as 16 + n, where n counts from
    // the end of the UUID.
    const Bytes& umid = messages[messages.size() - 2].payload;
    ASSERT_EQ(umid.size(), 503u);
    EXPECT_EQ(umid[0], 0xF7);
    EXPECT_EQ(Bytes(umid.begin() + 16, umid.begin() + 22), (Bytes{'U', 'M', 'I', 'D', 0x13, 0xFF}));
    EXPECT_EQ(umid[16 + 12], 0x14);
    EXPECT_EQ(umid[16 + 20], 0x60);
    EXPECT_EQ(umid[16 + 23], 0x32);
    EXPECT_EQ(umid[16 + 25], 3);
    EXPECT_EQ(umid[16 + 26], 0x10);
    EXPECT_EQ(umid.back(), 0xFF);
  }
}

// FFmpeg's header trace parses the messages with the values that went in. The access unit is the first
// one of a small stream, its sequence parameter set rewritten by us with timing, HRD and pic_struct.
TEST(Composer, IndependentDecoderParsesEverySei) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  FILE* in = std::fopen(TV_TEST_DATA "/baseline.264", "rb");
  ASSERT_TRUE(in);
  Bytes stream;
  int ch;
  while ((ch = std::fgetc(in)) != EOF) stream.push_back(static_cast<uint8_t>(ch));
  std::fclose(in);
  std::vector<Unit> units = SplitUnits(stream);
  ASSERT_GE(units.size(), 3u);
  // The test relies on the file starting with SPS, PPS and an IDR slice, in that order.
  ASSERT_EQ(units[0].type, 7u);
  ASSERT_EQ(units[2].type, 5u);
  // The original SPS, parsed and carried over field by field.
  Bytes spsUnit{0x67};
  spsUnit.insert(spsUnit.end(), units[0].payload.begin(), units[0].payload.end());
  HeaderBitReader reader;
  ASSERT_TRUE(reader.Load(spsUnit.data(), spsUnit.size()));
  auto parsed = Parsets::CreateParSet(&reader);
  ASSERT_TRUE(parsed->Parse());
  const auto& p = *static_cast<Parsets::seq_par_set*>(parsed.get());
  Fixture f;
  SeqParameterSetRecord& sps = f.sps;
  // The PPS and slice are reused unchanged, so the fields they are parsed with, such as the frame
  // number and picture order count lengths, have to keep their values. The VUI stays that of the
  // Fixture.
  sps.profile_idc = p.profile_idc;
  sps.constraint_set0_flag = p.constraint_set_flag[0];
  sps.constraint_set1_flag = p.constraint_set_flag[1];
  sps.constraint_set2_flag = p.constraint_set_flag[2];
  sps.level_idc = p.level_idc;
  sps.seq_parameter_set_id = p.seq_parameter_set_id;
  sps.log2_max_frame_num_minus4 = p.log2_max_frame_num_minus4;
  sps.pic_order_cnt_type = p.pic_order_cnt_type;
  sps.log2_max_pic_order_cnt_lsb_minus4 = p.log2_max_pic_order_cnt_lsb_minus4;
  sps.max_num_ref_frames = p.max_num_ref_frames;
  sps.pic_width_in_mbs_minus1 = p.pic_width_in_mbs_minus1;
  sps.pic_height_in_map_units_minus1 = p.pic_height_in_map_units_minus1;
  sps.frame_mbs_only_flag = p.frame_mbs_only_flag;
  sps.direct_8x8_inference_flag = p.direct_8x8_inference_flag;
  sps.frame_cropping_flag = p.frame_cropping_flag;
  sps.frame_crop_bottom_offset = p.frame_crop_bottom_offset;
  sps.frame_crop_right_offset = p.frame_crop_right_offset;
  // Makes the initial delay field 24 bits wide, enough for the 12345 set below.
  sps.vui.nalHrd.initial_cpb_removal_delay_length_minus1 = 23;
  sps.vui.nalHrd.time_offset_length = 24;
  sps.vui.fixed_frame_rate_flag = 1;

  f.settings.FramePackingArrangementMode = 4;
  f.settings.WriteTS = 1;
  f.settings.hdr =
      HdrMetadataSettings{{13250, 7500, 34000}, {34500, 3000, 16000}, 15635, 16450, 10000000, 50, 1000, 400};
  std::vector<uint8_t> t35{0xB5, 0x00, 0x31, 0x47, 0x41, 0x39, 0x34};
  std::vector<uint8_t> unregistered(24, 0x5A);
  ::UserDataItem item2{TV_USER_DATA_UNREGISTERED, 24, unregistered.data(), 1, nullptr, 0, 0};
  ::UserDataItem item1{TV_USER_DATA_REGISTERED, 7, t35.data(), 1, &item2, 0, 0};
  f.userData.userDataHead = f.userData.userDataCursor = &item1;
  CComposer c(nullptr, nullptr);
  ASSERT_EQ(c.Init(&f.context), 0);
  PictureJob idr = f.Job(kCodingI, kIdrFrame);
  idr.bpInitialDelay = 12345;
  idr.timingRecord[kTimingDpbOutputDelay] = 4;
  idr.tickCount = 60 + 2;  // one second and one frame: 60000 / 1001 ticks, two per frame
  BitWriterReset(&f.output);
  // The SPS has to come first, since a decoder needs its HRD lengths and pic_struct flag to parse
  // the buffering period and timing messages.
  WriteSeqParameterSet(&f.scratch, &f.output, &sps, 1);
  uint32_t all = kSeiBufferingPeriod | kSeiPictureTiming | kSeiPanScan | kSeiUserDataRegistered |
                 kSeiUserDataUnregistered | kSeiRecoveryPoint | kSeiFramePacking | kSeiMasteringDisplay |
                 kSeiContentLight;
  // Called directly with a full mask, so the choice of messages that normally depends on the
  // picture is bypassed.
  WriteSeiUnits(&c, &f.scratch, &f.output, &idr, all, 1);
  SizeSeiPanScanRect(&c);
  Bytes out(f.output.bufferStart, f.output.writePosition);
  // The original PPS and IDR slice follow unchanged.
  for (int u = 1; u <= 2; ++u) {
    // The bytes come from the stream and not from the split payloads, so start codes and emulation
    // prevention bytes are kept.
    size_t begin = units[u].offset;
    size_t end = u + 1 < static_cast<int>(units.size()) ? units[u + 1].offset : stream.size();
    out.insert(out.end(), stream.begin() + begin, stream.begin() + end);
  }
  std::string path = testing::TempDir() + "tv_sei.264";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(file);
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
  // The trace goes to standard error, so it is redirected into the pipe. Stream copy is enough, as
  // the filter only parses headers.
  std::string command = "ffmpeg -hide_banner -loglevel trace -f h264 -i " + path +
                        " -c:v copy -bsf:v trace_headers -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string log;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) log += line;
  pclose(pipe);
  // Looks for a log line with the given field name that ends in " = " and the expected value, so
  // "4" does not match a line ending in " = 14". A name can occur more than once with other
  // values, so the search goes on until one line fits. The length test keeps the subtraction from
  // going below zero.
  auto value = [&](const std::string& name, const std::string& expected) {
    size_t at = log.find(" " + name + " ");
    while (at != std::string::npos) {
      size_t end = log.find('\n', at);
      std::string text = log.substr(at, end - at);
      if (text.size() > expected.size() + 3 &&
          text.substr(text.size() - expected.size() - 3) == " = " + expected) {
        return true;
      }
      at = log.find(" " + name + " ", at + 1);
    }
    return false;
  };
  EXPECT_TRUE(value("initial_cpb_removal_delay[0]", "12345")) << log;
  EXPECT_TRUE(value("dpb_output_delay", "4"));
  EXPECT_TRUE(value("seconds_value", "1"));
  EXPECT_TRUE(value("n_frames", "1"));
  EXPECT_TRUE(value("pan_scan_rect_id", "0"));
  // 181 is 0xB5, the first byte of the registered item.
  EXPECT_TRUE(value("itu_t_t35_country_code", "181"));
  EXPECT_TRUE(value("recovery_frame_cnt", "0"));
  EXPECT_TRUE(value("last_payload_type_byte", "45"));  // traced without its fields
  EXPECT_TRUE(value("display_primaries_x[0]", "13250"));
  EXPECT_TRUE(value("max_display_mastering_luminance", "10000000"));
  EXPECT_TRUE(value("max_content_light_level", "1000"));
  EXPECT_TRUE(value("max_pic_average_light_level", "400"));
  EXPECT_NE(log.find("uuid_iso_iec_11578"), std::string::npos);
  // No message may be rejected as invalid, including those whose values are not checked above.
  EXPECT_EQ(log.find("Invalid"), std::string::npos);
}

}  // namespace
}  // namespace tvh
