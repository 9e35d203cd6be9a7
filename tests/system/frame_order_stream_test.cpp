// Picture types, coding order, order counts, pulldown structures and chapter starts as the stream carries
// them, read back by an independent reader; and user data that the host frees as soon as each call returns,
// found in the access unit of its own frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "public_session.h"
#include "stream_trace.h"
#include "support/host.h"

namespace tvh::test {
namespace {

// One session of generated frames at constant QP, with the settings a case asks for.
struct OrderSession {
  TestHost host;
  MemoryOutputStream output;
  EncoderSettings settings{};
  EncoderHandle* handle = nullptr;
  ClipSpec clip;
  std::vector<uint8_t> bytes;

  explicit OrderSession(double frameRate = 25.0) {
    clip.width = 64, clip.height = 48;
    EXPECT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, clip.width, clip.height, TV_PICTURE_PROGRESSIVE,
                                          host.getRc(), &settings, nullptr, frameRate),
              1);
    settings.bit_rate_mode = TV_RATE_CONST_QP;
    settings.quant_pI = 30, settings.quant_pP = 32, settings.quant_pB = 34;
    settings.write_au_delimiters = 1;
    settings.vcsd_mode = 0;  // no scene detection: the types follow the rules alone
    settings.adaptive_b_frames = 0;
    settings.b_slice_reference = 0, settings.b_slice_pyramid = 0;
    settings.idr_frequency = 0;
    settings.num_threads = 1;
  }
  ~OrderSession() { h264OutVideoFree(handle); }

  bool Start(uint32_t initOptions = 0, void** initPointers = nullptr) {
    EXPECT_NE(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), 1);
    handle = h264OutVideoNew(host.getRc(), &settings);
    return handle != nullptr && h264OutVideoInit(handle, output.stream(), initOptions, initPointers) == 0;
  }
  int32_t Put(int index, uint32_t options = 0, void** pointers = nullptr) {
    bytes = PackPlanar(GenerateFrame(clip, index));
    return h264OutVideoPutFrame(handle, bytes.data(), uint32_t(clip.width), uint32_t(clip.width),
                                uint32_t(clip.height), TV_FOURCC_I420, options, pointers);
  }
  // Puts `count` frames, finishes and reads the stream back; empty without FFmpeg.
  std::vector<CodedPicture> Run(int count, uint32_t (*options)(int) = nullptr) {
    for (int i = 0; i < count; ++i) EXPECT_EQ(Put(i, options ? options(i) : 0u), 0) << "frame " << i;
    EXPECT_EQ(h264OutVideoDone(handle, 0), 0);
    return ReadCodedPictures(TraceHeaders(output.bytes()));
  }
};

#define TV_NEED_TRACE(pictures) \
  if ((pictures).empty()) GTEST_SKIP() << "FFmpeg is not installed"

struct OrderCase {
  const char* name;
  int reorderingDelay;  // B pictures between anchors, plus one
  int bReference;
  int pyramid;
  int leadingB;
  int idrInterval;
  int idrFrequency;
  int frames;
  int idrRequestAt;  // a chapter start forced at this frame, or -1
  std::vector<int> codingOrder;
  const char* kinds;  // display order: D IDR, I, P, B reference B, b other B
};

class Orders : public testing::TestWithParam<OrderCase> {};

// The coding orders of the look-ahead's rules, as the stream gives them.
TEST_P(Orders, TheStreamCarriesTheRulesCodingOrder) {
  const OrderCase& c = GetParam();
  OrderSession session;
  session.settings.reordering_delay = c.reorderingDelay;
  session.settings.b_slice_reference = c.bReference;
  session.settings.b_slice_pyramid = c.pyramid;
  session.settings.leading_b_frames = c.leadingB;
  session.settings.idr_interval = c.idrInterval;
  session.settings.idr_frequency = c.idrFrequency;
  ASSERT_TRUE(session.Start());
  for (int i = 0; i < c.frames; ++i) {
    ASSERT_EQ(session.Put(i, i == c.idrRequestAt ? TV_FRAME_OPT_CHAPTER_START : 0u), 0) << i;
  }
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  const std::vector<CodedPicture> pictures = ReadCodedPictures(TraceHeaders(session.output.bytes()));
  TV_NEED_TRACE(pictures);
  ASSERT_EQ(pictures.size(), size_t(c.frames));
  EXPECT_EQ(CodingOrder(pictures), c.codingOrder);
  EXPECT_EQ(KindsInDisplayOrder(pictures), c.kinds);
  // Order counts rise with the display order: two a frame within each IDR period.
  for (size_t i = 1; i < pictures.size(); ++i) {
    const CodedPicture& p = pictures[i];
    if (p.nalType == 5) continue;
    for (const CodedPicture& q : pictures) {
      if (q.display == p.display - 1 && q.nalType != 5 && p.display > 0) {
        EXPECT_EQ(p.poc - q.poc, 2) << "display " << p.display;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    LookAhead, Orders,
    testing::Values(
        // Two B pictures, an intra period of 12: 0 IDR, 3 P coded before 1 and 2, 12 an I.
        OrderCase{"two_b",
                  3,
                  0,
                  0,
                  0,
                  12,
                  0,
                  16,
                  -1,
                  {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 15, 13, 14},
                  "DbbPbbPbbPbbIbbP"},
        // Three B pictures as a pyramid: anchor 4, then 2 (a reference), 1 and 3.
        OrderCase{"pyramid", 4, 1, 1, 0, 16, 0, 9, -1, {0, 4, 2, 1, 3, 8, 6, 5, 7}, "DbBbPbBbP"},
        // An IDR forced while 5 and 6 wait: 6 closes their run as a P before it.
        OrderCase{"idr_closes_run", 4, 0, 0, 0, 32, 0, 8, 7, {0, 4, 1, 2, 3, 6, 5, 7}, "DbbbPbPD"},
        // With leading B pictures the first three frames lead the first IDR (the fourth frame); the three
        // that wait when the IDR is forced stay and follow it, shown before it.
        OrderCase{"leading_b", 4, 0, 0, 1, 32, 0, 8, 7, {3, 0, 1, 2, 7, 4, 5, 6}, "bbbDbbbD"},
        // The end of the input with 5 and 6 waiting: 6 becomes the anchor.
        OrderCase{"end_of_input", 4, 0, 0, 0, 32, 0, 7, -1, {0, 4, 1, 2, 3, 6, 5}, "DbbbPbP"},
        // Every third I picture an IDR, starting with the first.
        OrderCase{"idr_period_3",
                  1,
                  0,
                  0,
                  0,
                  4,
                  3,
                  14,
                  -1,
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                  "DPPPIPPPIPPPDP"}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Pulldown: the picture structures of the picture-timing SEI follow the frames in display order, whatever
// the coding order.
TEST(Pulldown, PictureStructuresFollowTheDisplayOrder) {
  struct Case {
    int mode;
    int fieldOrder;
    const char* structures;  // of displays 0 to 7
  } cases[] = {{1, TV_FIELD_ORDER_TOP_FIRST, "35463546"},
               {2, TV_FIELD_ORDER_TOP_FIRST, "54635463"},
               {1, TV_FIELD_ORDER_BOTTOM_FIRST, "46354635"},
               {4, TV_FIELD_ORDER_TOP_FIRST, "78787878"},
               {7, TV_FIELD_ORDER_TOP_FIRST, "77777777"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pulldown " << c.mode << ", field order " << c.fieldOrder);
    OrderSession session(30000.0 / 1001);
    session.settings.video_pulldown_flag = c.mode;
    session.settings.field_order = c.fieldOrder;
    session.settings.reordering_delay = 3;
    session.settings.idr_interval = 30;
    ASSERT_TRUE(session.Start());
    const std::vector<CodedPicture> pictures = session.Run(8);
    TV_NEED_TRACE(pictures);
    ASSERT_EQ(pictures.size(), 8u);
    std::string structures(8, '?');
    for (const CodedPicture& p : pictures) structures[size_t(p.display)] = char('0' + p.picStruct);
    EXPECT_EQ(structures, c.structures);
    EXPECT_EQ(CodingOrder(pictures), (std::vector<int>{0, 3, 1, 2, 6, 4, 5, 7}));
  }
}

// With the buffer model signalled, every picture is output when the one before it in display order has
// shown all its fields: pulldown durations, and as many B pictures in flight as the structure holds.
TEST(Timing, EachPictureIsOutputWhenThePreviousHasShownItsFields) {
  struct Case {
    const char* name;
    int pulldown;
    int reorderingDelay;
    int bReference;
    int pyramid;
  } cases[] = {{"pulldown 3:2", 1, 3, 0, 0},
               {"doubling and tripling", 4, 3, 0, 0},
               {"three reference B pictures", 0, 4, 1, 0},
               {"five reference B pictures", 0, 6, 1, 0},
               {"pyramid of three", 0, 4, 1, 1},
               {"pyramid of seven", 0, 8, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderSession session(30000.0 / 1001);
    session.settings.bit_rate_mode = TV_RATE_VBR;
    session.settings.bit_rate = 400000, session.settings.max_bit_rate = 600000;
    session.settings.video_pulldown_flag = c.pulldown;
    session.settings.reordering_delay = c.reorderingDelay;
    session.settings.b_slice_reference = c.bReference;
    session.settings.b_slice_pyramid = c.pyramid;
    session.settings.idr_interval = 18;
    ASSERT_TRUE(session.Start());
    const std::vector<CodedPicture> pictures = session.Run(20);
    TV_NEED_TRACE(pictures);
    ASSERT_EQ(pictures.size(), 20u);
    const std::vector<long> times = OutputTimes(pictures);
    ASSERT_EQ(times.size(), 20u) << "the picture-timing SEI carries the delays";
    std::vector<int> structures(20);
    for (const CodedPicture& p : pictures) structures[size_t(p.display)] = p.picStruct;
    for (size_t k = 1; k < times.size(); ++k) {
      EXPECT_EQ(times[k] - times[k - 1], FieldsOf(structures[k - 1])) << "display " << k;
    }
  }
}

// Chapter points from the chapter list: a start becomes an I picture, one of kind A an IDR; the intra
// period is split so that no I picture falls just before a chapter; a chapter start option forces an IDR.
TEST(Chapters, StartsAreIntraPicturesInTheStream) {
  OrderSession session;
  session.settings.reordering_delay = 1;
  session.settings.idr_interval = 12;
  session.settings.min_idr_interval = 2;
  ChapterEntry chapters[] = {{14, TV_CHAPTER_START}, {20, TV_CHAPTER_START | TV_CHAPTER_KIND_A}, {-1, 0}};
  void* init[] = {chapters};
  ASSERT_TRUE(session.Start(TV_INIT_CHAPTERS, init));
  const std::vector<CodedPicture> pictures =
      session.Run(30, [](int i) { return i == 25 ? TV_FRAME_OPT_CHAPTER_START : 0u; });
  TV_NEED_TRACE(pictures);
  ASSERT_EQ(pictures.size(), 30u);
  const std::string kinds = KindsInDisplayOrder(pictures);
  // 0 IDR; 7 an I so that 14 need not follow an I closely; 14 the chapter's I; 20 its IDR; 25 forced.
  EXPECT_EQ(kinds[0], 'D');
  EXPECT_EQ(kinds[7], 'I') << kinds;
  EXPECT_EQ(kinds[14], 'I') << kinds;
  EXPECT_EQ(kinds[20], 'D') << kinds;
  EXPECT_EQ(kinds[25], 'D') << kinds;
  for (int i : {1, 6, 8, 13, 15, 19, 21, 24, 26}) EXPECT_EQ(kinds[size_t(i)], 'P') << i << " in " << kinds;
}

// The host's user data, on the heap and freed as each call returns: every picture's items are in its own
// access unit, the sequence items given on a later frame in the next IDR's unit only.
TEST(UserData, TheHostFreesItsListsAsTheCallReturns) {
  OrderSession session;
  session.settings.reordering_delay = 3;  // pictures wait for their anchor, long after their call
  session.settings.idr_interval = 6;
  session.settings.idr_frequency = 1;
  ASSERT_TRUE(session.Start());
  constexpr int kFrames = 9;
  auto marker = [](int frame, char kind) {
    std::vector<uint8_t> payload(16, 0xA7);  // the UUID
    const std::string text = std::string("tarvenholme ") + kind + " " + std::to_string(100 + frame);
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
  };
  for (int i = 0; i < kFrames; ++i) {
    auto pictureData = std::make_unique<std::vector<uint8_t>>(marker(i, 'p'));
    auto gopData = std::make_unique<std::vector<uint8_t>>(marker(i, 'g'));
    auto second = std::make_unique<UserDataItem>(UserDataItem{
        TV_USER_DATA_UNREGISTERED, uint32_t(pictureData->size()), pictureData->data(), 0, nullptr, 0, 0});
    auto first = std::make_unique<UserDataItem>(
        UserDataItem{TV_USER_DATA_UNREGISTERED, 20, pictureData->data(), 0, second.get(), 0, 0});
    auto gop = std::make_unique<UserDataItem>(UserDataItem{
        TV_USER_DATA_UNREGISTERED, uint32_t(gopData->size()), gopData->data(), 0, nullptr, 0, 0});
    // Sequence items on frame 2, for the IDR at 6.
    void* pointers[] = {gop.get(), first.get()};
    const uint32_t options = (i == 2 ? TV_FRAME_OPT_SEI_GOP : 0u) | TV_FRAME_OPT_SEI_PICTURE;
    ASSERT_EQ(session.Put(i, options, i == 2 ? pointers : pointers + 1), 0);
    EXPECT_EQ(first->state, 0u) << "the list is copied once the call returns";
    // Overwritten, then freed: a reader of the host's memory would find neither.
    std::fill(pictureData->begin(), pictureData->end(), 0x11);
    std::fill(gopData->begin(), gopData->end(), 0x11);
  }
  ASSERT_EQ(h264OutVideoDone(session.handle, 0), 0);
  const std::vector<uint8_t> stream = session.output.bytes();
  const std::vector<CodedPicture> pictures = ReadCodedPictures(TraceHeaders(stream));
  TV_NEED_TRACE(pictures);
  const std::vector<std::vector<uint8_t>> units = SplitAtDelimiters(stream);
  ASSERT_EQ(units.size(), pictures.size());
  ASSERT_EQ(pictures.size(), size_t(kFrames));
  auto holds = [](const std::vector<uint8_t>& unit, const std::vector<uint8_t>& payload) {
    return std::search(unit.begin(), unit.end(), payload.begin() + 16, payload.end()) != unit.end();
  };
  for (size_t k = 0; k < units.size(); ++k) {
    const int display = pictures[k].display;
    SCOPED_TRACE(testing::Message() << "unit " << k << ", display " << display);
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(holds(units[k], marker(i, 'p')), i == display) << "picture items of frame " << i;
      EXPECT_EQ(holds(units[k], marker(i, 'g')), i == 2 && display == 6) << "sequence items of frame " << i;
    }
  }
}

}  // namespace
}  // namespace tvh::test
