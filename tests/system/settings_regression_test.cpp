// Settings that once broke a stream, each shrunk to the fewest fields away from its preset's defaults,
// with the nearest settings that held beside them. Every row runs through the checks of the settings
// sweep: no hang, a strict decode equal to the reconstruction at the size put in, the buffer model kept.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "case_runner.h"
#include "compressed_case_runner.h"
#include "settings_sweep.h"

namespace tvh::test {
namespace {

struct RegressionRow {
  const char* name;
  CaseSpec settings;
};

CaseSpec Case(uint32_t preset, int width, int height, int structure, int frames,
              std::vector<Assignment> fields, bool noisy = false) {
  CaseSpec c;
  c.preset = preset;
  c.width = width;
  c.height = height;
  c.structure = structure;
  c.frames = frames;
  c.fields = std::move(fields);
  c.noisy = noisy;
  return c;
}

// A case at the frame rate and on the clip (its seed) of the sweep's case that found it.
CaseSpec AsDrawn(CaseSpec c, uint32_t seed, double frameRate) {
  c.seed = seed;
  c.frameRate = frameRate;
  return c;
}

// The case with the host's UpdateSettings to a new bit rate before the given frame, as the sweep draws it.
CaseSpec Updated(CaseSpec c, int frame, int32_t bitRate) {
  c.events.push_back({frame, FrameEvent::kUpdateSettings, bitRate});
  return c;
}

// The case with the host's UpdateSettings to a new bit rate and buffer size before the given frame.
CaseSpec Updated(CaseSpec c, int frame, int32_t bitRate, int32_t bufferSize) {
  c.events.push_back({frame, FrameEvent::kUpdateSettings, bitRate, bufferSize});
  return c;
}

// A case whose host flushes the encoder, not aborting, before it puts frame `frame`.
CaseSpec FlushedBefore(CaseSpec c, int frame) {
  c.events.push_back({frame, FrameEvent::kFlush});
  return c;
}

// A case whose host flushes the encoder after its last frame, before Done.
CaseSpec FlushedAtEnd(CaseSpec c) {
  c.flushAtEnd = true;
  return c;
}

// The case on hard content of the sweep's kinds.
CaseSpec OnContent(CaseSpec c, HardContent content) {
  c.hard = content;
  return c;
}

// The case with the host's user data of `bytes` on frame `frame`.
CaseSpec UserDataAt(CaseSpec c, int frame, int32_t bytes) {
  c.events.push_back({frame, FrameEvent::kUserData, bytes});
  return c;
}

// The case with the host's picture-structure request `request` on frame `frame`.
CaseSpec RequestAt(CaseSpec c, int frame, int32_t request) {
  c.events.push_back({frame, FrameEvent::kPictureType, request});
  return c;
}

// The case with the host's CPB fullness target, in the units of its vbv_buffer_units, from frame `frame`.
CaseSpec TargetAt(CaseSpec c, int frame, int32_t target) {
  c.events.push_back({frame, FrameEvent::kFullnessTarget, target});
  return c;
}

// A case whose host puts a frame that the conversion refuses before it puts frame `frame`.
CaseSpec RefusedBefore(CaseSpec c, int frame) {
  c.events.push_back({frame, FrameEvent::kRefusedFrame});
  return c;
}

// A case whose host marks frame `frame` as a chapter start, which makes it an IDR picture.
CaseSpec ChapterAt(CaseSpec c, int frame) {
  c.events.push_back({frame, FrameEvent::kChapterStart});
  return c;
}

// A CBR session whose detached look-ahead of one frame shows its chapter point one frame before its I
// picture, too late for the room of its coarsest coding below the default target of 100 ticks: the
// buffer breaks there (ForcedBreakRegression), with `more` fields beside.
CaseSpec LateChapter(std::vector<Assignment> more = {}) {
  std::vector<Assignment> fields = {{"reordering_delay", 1}, {"bit_rate_mode", TV_RATE_CBR},
                                    {"bit_rate", 121654},    {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                    {"detach_thread", 1},    {"vcsd_mode", 0},
                                    {"hrd_preview", 0}};
  fields.insert(fields.end(), more.begin(), more.end());
  return AsDrawn(ChapterAt(Case(TV_PRESET_HIGH, 582, 541, TV_PICTURE_DEFAULT, 4, std::move(fields)), 2),
                 13003676, 0);
}

// Seed 50002951's noise at a CBR rate of 79,180 bit/s, `frames` frames of 200x34, flushed before frame 1.
CaseSpec FlushBeforeTheSecondFrameOfNoise(int frames = 2) {
  return FlushedBefore(AsDrawn(OnContent(Case(107, 200, 34, TV_PICTURE_PROGRESSIVE, frames,
                                              {{"cb_offset", -36},
                                               {"bit_rate_mode", TV_RATE_CBR},
                                               {"bit_rate", 79180},
                                               {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}},
                                              true),
                                         HardContent::kNoise),
                               50002951, 0),
                       1);
}

// Seed 40005771's MBAFF frames of preset 123 at its CBR of 130,863 bit/s under mode 6, the host asking for
// tripling on frame 4, before which it flushes (after an update to `updatedRate` where given).
CaseSpec FlushBeforeATripledFrame(int32_t updatedRate = 0) {
  CaseSpec c = RequestAt(AsDrawn(Case(123, 0, 0, TV_PICTURE_MBAFF, 5,
                                      {{"bit_rate", 130863},
                                       {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                       {"video_pulldown_flag", 6}},
                                      true),
                                 40005771, 0),
                         4, TV_PICTURE_TYPE_REQUEST_FRAME_TRIPLING);
  if (updatedRate != 0) c = Updated(c, 4, updatedRate);
  return FlushedBefore(c, 4);
}

const std::vector<RegressionRow>& Rows() {
  static const std::vector<RegressionRow> rows = {
      // A new rate mid-session: the new sequence's first buffering period carries the arrivals on, in CBR
      // with a buffer of the old duration at the new rate. Rate up and down, MBAFF, fields, both sets.
      {"CbrRateUpMbaff", Updated(Case(20, 35, 131, TV_PICTURE_MBAFF, 2,
                                      {{"bit_rate_mode", TV_RATE_CBR},
                                       {"bit_rate", 140235},
                                       {"max_bit_rate", 140235},
                                       {"bit_rate_buffer_size", 17038}},
                                      true),
                                 1, 633445)},
      {"CbrRateUpFieldsBothSets",
       Updated(Case(TV_PRESET_HIGH, 42, 17, TV_PICTURE_INTERLACED, 4,
                    {{"bit_rate_mode", TV_RATE_CBR}, {"bit_rate", 818933}, {"vui_presentation", 384}}, true),
               2, 5221131)},
      {"CbrRateDown", Updated(Case(TV_PRESET_HIGH, 178, 51, TV_PICTURE_PROGRESSIVE, 6,
                                   {{"bit_rate_mode", TV_RATE_CBR}, {"bit_rate", 2714349}}, true),
                              3, 766323)},
      {"VbrRateUp",
       Updated(Case(TV_PRESET_HIGH, 176, 144, TV_PICTURE_PROGRESSIVE, 6,
                    {{"bit_rate_mode", TV_RATE_VBR}, {"bit_rate", 300000}, {"max_bit_rate", 400000}}, true),
               3, 2000000)},
      // A higher CBR rate with a buffer of 76 s that the level's largest cannot keep at it, the size counted
      // in units of 2^19 bits (cpb_size_scale 15): the rate is lowered to what the whole units within the
      // level's buffer hold for the old duration, which the new sequence's first initial delay spans. At
      // what the level's size would hold the delay was clipped 1.2 s short of its arrivals. Coded without
      // the settings-information message, as the sweep that found it ran.
      {"CbrRateUpLargeCoarseBufferFields", AsDrawn(Updated(Case(30, 130, 139, TV_PICTURE_INTERLACED, 9,
                                                                {{"bit_rate_mode", TV_RATE_CBR},
                                                                 {"bit_rate", 297133},
                                                                 {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                                 {"bit_rate_buffer_size", 22642960},
                                                                 {"cpb_size_scale", 15},
                                                                 {"write_settings_info", 0}}),
                                                           6, 854195),
                                                   8305806, 0)},
      // The same at finer units: 2^13 bits (cpb_size_scale 9) at a preset's own CBR rate, and 2^15 bits
      // with a new buffer size asked beside a rate 27 times the old one.
      {"CbrRateUpLevelBufferFineUnits", AsDrawn(Updated(Case(122, 120, 160, TV_PICTURE_PROGRESSIVE, 6,
                                                             {{"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                              {"bit_rate_buffer_size", 6303531},
                                                              {"vui_presentation", 962},
                                                              {"reordering_delay", 1},
                                                              {"cpb_size_scale", 9},
                                                              {"write_settings_info", 0}}),
                                                        3, 13304519),
                                                710235, 0)},
      {"CbrRateAndBufferUpLevelBuffer", AsDrawn(Updated(Case(5, 37, 90, TV_PICTURE_DEFAULT, 8,
                                                             {{"bit_rate_mode", TV_RATE_CBR},
                                                              {"bit_rate", 65349},
                                                              {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                              {"bit_rate_buffer_size", 9852687},
                                                              {"cpb_size_scale", 11},
                                                              {"write_settings_info", 0}}),
                                                        7, 1787960, 9183358),
                                                710004, 0)},
      // A lower rate in the QP model, whose check then takes a smaller buffer: the new sequence begins to
      // arrive while the old buffer's pictures still wait, so its buffer holds at least as many bits.
      {"QpModelRateDown", AsDrawn(Updated(Case(10, 0, 0, TV_PICTURE_DEFAULT, 5,
                                               {{"bit_rate_mode", TV_RATE_QP_MODEL},
                                                {"bit_rate", 7214355},
                                                {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                {"bit_rate_buffer_size", 149176}},
                                               true),
                                          4, 55088),
                                  4002664, 0)},
      // A higher rate above the QP model's peak, which the encoder raises to it: the buffer keeps its
      // duration at the raised peak.
      {"QpModelRateAbovePeakMbaff", AsDrawn(Updated(Case(TV_PRESET_HIGH, 177, 66, TV_PICTURE_MBAFF, 2,
                                                         {{"bit_rate_mode", TV_RATE_QP_MODEL},
                                                          {"bit_rate", 52346},
                                                          {"max_bit_rate", 52346},
                                                          {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                          {"bit_rate_buffer_size", 54374},
                                                          {"vbv_buffer_fullness", 1119589}},
                                                         true),
                                                    1, 262120),
                                            4003917, 0)},
      // A lower rate and a smaller buffer from a full one, the old pictures still waiting as the new
      // sequence begins to arrive, in CBR, with fields, and at a variable rate with MBAFF.
      {"CbrRateAndBufferDown", Updated(Case(TV_PRESET_HIGH, 704, 576, TV_PICTURE_PROGRESSIVE, 8,
                                            {{"bit_rate_mode", TV_RATE_CBR},
                                             {"bit_rate", 3000000},
                                             {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                             {"bit_rate_buffer_size", 3000000},
                                             {"vbv_buffer_fullness", 0}},
                                            true),
                                       4, 1000000, 400000)},
      {"CbrRateAndBufferDownFields", Updated(Case(TV_PRESET_HIGH, 704, 576, TV_PICTURE_INTERLACED, 8,
                                                  {{"bit_rate_mode", TV_RATE_CBR},
                                                   {"bit_rate", 3000000},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                   {"bit_rate_buffer_size", 3000000},
                                                   {"vbv_buffer_fullness", 0}},
                                                  true),
                                             4, 1000000, 1000000)},
      {"VbrRateAndBufferDownMbaff", Updated(Case(TV_PRESET_HIGH, 704, 576, TV_PICTURE_MBAFF, 8,
                                                 {{"bit_rate_mode", TV_RATE_VBR},
                                                  {"bit_rate", 6000000},
                                                  {"max_bit_rate", 8000000},
                                                  {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                  {"bit_rate_buffer_size", 8000000},
                                                  {"vbv_buffer_fullness", 0}},
                                                 true),
                                            4, 1000000, 1000000)},
      // An update whose IDR picture comes right behind the old sequence's last bits: the time left to its
      // removal is what the old pictures left waiting, and the new rate is raised to carry the picture
      // at its coarsest coding in it. A far lower rate (CBR, MBAFF and frames, from a buffer left
      // nearly empty), the same rate an I picture or two after the first one (fields, a variable rate,
      // a preset's own size), and a higher rate that still falls short.
      {"CbrFarLowerRateMbaff",
       AsDrawn(Updated(Case(TV_PRESET_HIGH, 509, 422, TV_PICTURE_MBAFF, 4,
                            {{"bit_rate_mode", TV_RATE_CBR}, {"vbv_buffer_fullness", 4867}}),
                       2, 106041),
               1349, 0)},
      {"CbrFarLowerRateEmptyBuffer",
       AsDrawn(Updated(Case(TV_PRESET_HIGH, 616, 518, TV_PICTURE_PROGRESSIVE, 4,
                            {{"bit_rate_mode", TV_RATE_CBR}, {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}),
                       2, 73027),
               600690, 0)},
      {"CbrLowerRateAtItsPresetSize",
       AsDrawn(Updated(Case(129, 0, 0, TV_PICTURE_DEFAULT, 6,
                            {{"bit_rate_mode", TV_RATE_CBR}, {"vbv_buffer_fullness", 189}}),
                       5, 51855),
               16896, 0)},
      {"UpdateAfterTheFirstPictureFields",
       AsDrawn(
           Updated(Case(127, 428, 375, TV_PICTURE_INTERLACED, 2, {{"vbv_buffer_fullness", 5134}}), 1, 89029),
           17546, 0)},
      {"UpdateAfterTwoPictures",
       AsDrawn(Updated(Case(111, 0, 0, TV_PICTURE_DEFAULT, 4,
                            {{"vbv_buffer_fullness", 100}, {"adaptive_quant_strength[1]", 100}}),
                       2, 899092),
               1417, 0)},
      {"VbrUpdateAtItsOwnPeak",
       AsDrawn(Updated(Case(TV_PRESET_HIGH, 519, 296, TV_PICTURE_PROGRESSIVE, 6,
                            {{"max_bit_rate", 122659}, {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}, true),
                       5, 629976),
               17531, 59.94)},
      {"HigherRateStillShort",
       AsDrawn(Updated(Case(125, 0, 0, TV_PICTURE_PROGRESSIVE, 2, {{"vbv_buffer_fullness", 13229591}}), 1,
                       1334235),
               601046, 0)},
      {"VbrUpdateRightAfterTheFirstPicture",
       AsDrawn(Updated(Case(TV_PRESET_HIGH, 546, 491, TV_PICTURE_DEFAULT, 2,
                            {{"max_bit_rate", 95493}, {"vbv_buffer_fullness", 56450659}}),
                       1, 52624),
               600440, 0)},
      // The IDR picture after a flush starts a sequence at the rate in force, behind the old bits in the
      // same way: a frame or a few after the first I picture (frames, fields, MBAFF, a preset's own size,
      // CBR and VBR), and after an update that lowered the rate.
      {"FlushAfterTheFirstPictureMbaff",
       AsDrawn(FlushedBefore(Case(76, 709, 406, TV_PICTURE_MBAFF, 4,
                                  {{"bit_rate", 39242}, {"bit_rate_buffer_size", 7586}}, true),
                             2),
               4307, 0)},
      {"FlushAfterTheFirstPictureLargeBuffer",
       AsDrawn(FlushedBefore(Case(97, 615, 450, TV_PICTURE_DEFAULT, 3,
                                  {{"bit_rate_mode", TV_RATE_CBR},
                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                   {"convert_pixel_range", 2}}),
                             2),
               4380, 0)},
      {"FlushAfterPFieldsSmallPicture",
       AsDrawn(FlushedBefore(Case(36, 121, 161, TV_PICTURE_INTERLACED, 7,
                                  {{"max_bit_rate", 51341},
                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                   {"fast_rd_optimization", 2}},
                                  true),
                             6),
               6942, 0)},
      {"FlushAfterOnePicture",
       AsDrawn(FlushedBefore(Case(TV_PRESET_HIGH, 467, 333, TV_PICTURE_PROGRESSIVE, 2,
                                  {{"max_bit_rate", 36589}, {"bit_rate_buffer_size", 6166}}),
                             1),
               7488, 0)},
      {"FlushAfterOnePictureMbaff",
       AsDrawn(FlushedBefore(Case(50, 699, 441, TV_PICTURE_MBAFF, 2,
                                  {{"max_bit_rate", 75717}, {"vbv_buffer_fullness", 85}}, true),
                             1),
               15064, 0)},
      {"FlushAfterNinePictures",
       AsDrawn(FlushedBefore(
                   Case(TV_PRESET_HIGH, 688, 390, TV_PICTURE_DEFAULT, 12,
                        {{"max_bit_rate", 152212}, {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}, true),
                   9),
               17920, 0)},
      {"UpdateThenFlushFields",
       AsDrawn(FlushedBefore(Updated(Case(29, 0, 0, TV_PICTURE_INTERLACED, 22,
                                          {{"bit_rate_mode", TV_RATE_CBR},
                                           {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}),
                                     6, 99884),
                             11),
               242, 0)},
      // A flush before a frame shown for six fields (tripling, at the host's request), alone and with an
      // update to another rate: the CBR rate raised for the IDR picture after it needs a buffer that takes
      // what arrives until the next removal, three frame periods, which the buffer in force held less of at
      // the raised rate. The filler that kept it from overflowing could not arrive by the picture's removal.
      {"FlushBeforeATripledFrameRaisesTheBufferWithTheRate", FlushBeforeATripledFrame()},
      {"UpdateAndFlushBeforeATripledFrameRaiseTheBufferWithTheRate", FlushBeforeATripledFrame(300000)},
      // A flush before the second of two frames: the IDR picture after it has one frame period behind the
      // bits of the first, and the CBR rate raised for it from the bound of its coarsest coding did not
      // carry what it wrote. Full-range noise takes more than the bound (8,600 bits, its end of sequence
      // included, where the rate was raised for 7,872; 8,128 at QP 51 throughout); alpha pictures beside a
      // refresh band that max_quant holds at QP 0 took far less (503,096 bits of 1,430,528), but the bound
      // asked for more than the level's 30 Mbit/s, so nothing was raised. Its coding at the coarsest QP
      // arrived after its removal, and the session reported a break that a rate within the level avoids:
      // the rate is now raised again for the written picture, which is coded again under it.
      {"FlushBeforeTheSecondFrameOfNoise", FlushBeforeTheSecondFrameOfNoise()},
      // And with an update to another rate before the third frame: the IDR picture after the flush still
      // waits in flight for the next job when the update's IDR picture comes, which finishes it before
      // its own sequence starts, and the session reported a break.
      {"FlushAndUpdateBeforeFramesOfNoise", Updated(FlushBeforeTheSecondFrameOfNoise(3), 2, 90000)},
      // A flush before the second of noisy MBAFF frames that each last three frame periods: the CBR rate
      // raised for the IDR picture after it (585,728 bit/s) brings 58,632 bits while a tripled frame
      // lasts, and the buffer raised for the bits still waiting signalled 58,640. That took the arrivals
      // but not the rate control's margins at both ends, so the filler that kept it below its size took
      // it below empty: pictures coded as all skips arrived 154 and 195 bits after their removal, and the
      // session reported a break. The buffer now takes the margins too (four frames at the rate).
      {"FlushBeforeTheSecondFrameOfTripledFrames",
       FlushedBefore(AsDrawn(Case(5, 506, 407, TV_PICTURE_MBAFF, 5,
                                  {{"video_pulldown_flag", 4},
                                   {"bit_rate_mode", TV_RATE_CBR},
                                   {"bit_rate", 81966},
                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                   {"bit_rate_buffer_size", 33968}},
                                  true),
                             60001839, 29.97),
                     1)},
      {"FlushBeforeTheSecondFrameWithAlphaBesideABandAtQp0",
       FlushedBefore(AsDrawn(Case(80, 96, 519, TV_PICTURE_PROGRESSIVE, 2,
                                  {{"bit_rate_mode", TV_RATE_CBR},
                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                   {"max_quant", 0},
                                   {"air_mode", 1},
                                   {"aux_format_idc", 3}},
                                  true),
                             49003166, 0),
                     1)},
      // An update to a lower CBR rate before frame 8 of noisy MBAFF frames under 3:2 pulldown, with alpha
      // pictures: the rate raised for the update's IDR picture from the bound of its coarsest coding
      // (290,048 bit/s) did not carry what it wrote (151,464 bits), and the raise again for the written
      // picture took the time to the removal after the picture's own, 0.034 s where 0.284 s were left. Its
      // rate of 4,454,656 bit/s came with a buffer that holds less than that delay at it: the initial
      // delay was clipped, and the session reported a break of its own making.
      {"UpdateBeforeAnIdrPictureOfNoiseRaisedAgainForItsOwnRemoval",
       Updated(AsDrawn(OnContent(Case(5, 480, 297, TV_PICTURE_MBAFF, 15,
                                      {{"bit_rate_mode", TV_RATE_CBR},
                                       {"bit_rate", 655733},
                                       {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                       {"video_pulldown_flag", TV_PULLDOWN_3_2_LONG_FIRST},
                                       {"reordering_delay", 1},
                                       {"aux_format_idc", 1}},
                                      true),
                                 HardContent::kNoise),
                       62004094, 29.97),
               8, 172003)},
      // And without alpha pictures, frames tripled and doubled in turn, a flush before frame 4 and an update
      // before frame 14: the bound of the coarsest coding asked for no raise, the written picture
      // (160,744 bits) for one, which the time to the removal after its own (0.09 s of 0.76 s) took to
      // 1,807,744 bit/s where 212,608 carry it.
      {"FlushAndUpdateBeforeAnIdrPictureOfNoiseRaisedForItsOwnRemoval",
       Updated(FlushedBefore(AsDrawn(OnContent(Case(5, 501, 314, TV_PICTURE_MBAFF, 20,
                                                    {{"bit_rate_mode", TV_RATE_CBR},
                                                     {"bit_rate", 422770},
                                                     {"vbv_buffer_units", 1},
                                                     {"video_pulldown_flag", TV_PULLDOWN_TRIPLE_DOUBLE}}),
                                               HardContent::kNoise),
                                     64201223, 29.97),
                             4),
               14, 173647)},
      // A chapter's I picture, and the first one, whose last resort (QP 51 without the map, the chroma
      // multipliers halved) came out larger than QP 51 stood at QP 51 with the map of adaptive
      // quantisation, which kept macroblocks at QP 48: the chapter's picture arrived 1,835 bits after its
      // removal, and the session reported a break that QP 51 throughout avoids.
      // A flush before frame 8 of noise under VBR with alpha pictures. The primary picture of the new
      // sequence's IDR access unit, written at its last resort (203,440 bits), asked for a raise that
      // carried it over the unrounded time to its removal with nothing left: the buffering period's
      // initial delay, rounded to the 90 kHz clock, brought 6 bits too few, and the session reported a
      // break. The raise for the whole access unit, its alpha picture beside it, then made the stream sound.
      {"FlushBeforeAnIdrPictureWithAlphaRaisedToTheBit",
       FlushedBefore(AsDrawn(OnContent(Case(38, 329, 521, TV_PICTURE_PROGRESSIVE, 11,
                                            {{"vui_presentation", 1348},
                                             {"max_frame_size[0]", 840},
                                             {"air_mode", 4},
                                             {"vbv_buffer_units", 2},
                                             {"aux_format_idc", 3}},
                                            true),
                                       HardContent::kNoise),
                             68005772, 30),
                     8)},
      {"ChapterBackFromTheLastResortAtQp51Throughout",
       AsDrawn(ChapterAt(Case(1, 468, 570, TV_PICTURE_DEFAULT, 5,
                              {{"convert_pixel_range", 2},
                               {"adaptive_quant_strength[2]", 92},
                               {"bit_rate_mode", TV_RATE_CBR},
                               {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                               {"vcsd_mode", 0},
                               {"hrd_preview", 0}},
                              true),
                         2),
               53100533, 0)},
      // A fullness target of a few bits in ticks, and on the next frame 200 bytes of the host's user data,
      // more than a frame's arrival at the rate brings beside the picture coded as all skips: the filler
      // toward the target leaves the room of the user data in sight. The filler emptied the buffer, and the
      // picture with the user data arrived after its removal.
      {"CbrUserDataBehindAFullnessTarget",
       UserDataAt(TargetAt(Case(39, 181, 30, TV_PICTURE_DEFAULT, 4,
                                {{"bit_rate_mode", TV_RATE_CBR},
                                 {"bit_rate", 37058},
                                 {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}),
                           2, 51),
                  3, 200)},
      // CBR toward the default target fullness of 100 ticks, at the least rate that carries an I picture at
      // its coarsest coding every 33 frames, without B pictures: the filler behind each P picture leaves the
      // room of the periodic I picture that the look-ahead does not show yet. It took the buffer down to
      // the target at every P picture, and the I picture at frame 33 broke it at QP 51.
      {"CbrTargetBeforeAPeriodicIntra", Case(76, 82, 720, TV_PICTURE_DEFAULT, 40,
                                             {{"profile_id", TV_PROFILE_BASELINE},
                                              {"bit_rate", 66883},
                                              {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                              {"idr_interval", 33}})},
      // An attached host without B pictures, whose last frame is coded as it is put, before the flush
      // that ends the input: the stream's last picture keeps the room of the I picture that the intra
      // period would place after it, and goes to all skips for it.
      {"AttachedHostsLastPictureBeforeAPeriodicIntra",
       AsDrawn(Case(8, 367, 530, TV_PICTURE_PROGRESSIVE, 14,
                    {{"bit_rate_mode", TV_RATE_CBR},
                     {"bit_rate", 45008},
                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                     {"reordering_delay", 1},
                     {"detach_thread", 0},
                     {"vcsd_mode", 0}},
                    true),
               40001508, 25)},
      // A fullness target of a few bits: the filler leaves the buffer above empty.
      {"CbrLowRateTargetInTicks", AsDrawn(Case(25, 0, 0, TV_PICTURE_DEFAULT, 2,
                                               {{"bit_rate_mode", TV_RATE_CBR},
                                                {"bit_rate", 34612},
                                                {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                {"vbv_buffer_fullness_trg", 11},
                                                {"adaptive_quant_strength[1]", -24},
                                                {"denoise_strength_c", 78}}),
                                          3721, 0)},
      // Interlaced heights of 2 mod 4: 4:2:2 keeps its size.
      {"Fields422Height290",
       Case(TV_PRESET_HIGH422, 352, 290, TV_PICTURE_INTERLACED, 1, {{"chroma_format", 3}})},
      {"Mbaff422Height290", Case(TV_PRESET_HIGH422, 352, 290, TV_PICTURE_MBAFF, 1, {{"chroma_format", 3}})},
      // Field coding with nine references, the most that held.
      {"FieldsNineReferences",
       Case(TV_PRESET_HIGH, 704, 480, TV_PICTURE_INTERLACED, 21,
            {{"bit_rate_mode", TV_RATE_CONST_QP}, {"reordering_delay", 1}, {"num_reference_frames", 9}})},
      // Fullness in 90 kHz ticks that covers the first picture.
      {"FullnessInTicks",
       Case(TV_PRESET_HIGH, 176, 144, TV_PICTURE_DEFAULT, 8,
            {{"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}, {"vbv_buffer_fullness", 14400}})},
      // Picture timing with the VCL set on the general High preset.
      {"HighVclTiming", Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_DEFAULT, 2, {{"vui_presentation", 384}})},
      // Settings that broke streams of real footage, each with its fewest fields.
      {"FieldsTenReferences",
       Case(TV_PRESET_HIGH, 704, 480, TV_PICTURE_INTERLACED, 21,
            {{"bit_rate_mode", 1}, {"reordering_delay", 1}, {"num_reference_frames", 10}})},
      {"ScalingListsWithIntraRefresh",
       Case(TV_PRESET_HIGH, 16, 16, TV_PICTURE_DEFAULT, 2,
            {{"use_scaling_matrix", 1}, {"air_mode", 1}, {"enable_inter_big", 0}})},
      {"MbaffIntraRefreshConstrainedIntra",
       Case(4, 0, 0, TV_PICTURE_MBAFF, 4, {{"air_mode", 3}, {"constrained_intra_pred", 1}}, true)},
      {"CbrSmallBufferNalAndVcl",
       Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_DEFAULT, 33,
            {{"bit_rate_mode", 0}, {"bit_rate_buffer_size", 2662}, {"vui_presentation", 384}})},
      {"IdrIntervalWithSequenceEnds",
       Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_DEFAULT, 16, {{"idr_interval", 15}, {"write_seq_end_code", 2}})},
      // Low rates and small buffers: a format whose SEI units outweigh the rate and whose initial delay
      // field is too short for its buffer, and target quality with a buffer smaller than an I picture.
      {"LongGop420AtLowRate", Case(80, 0, 0, TV_PICTURE_DEFAULT, 8, {{"max_bit_rate", 94148}}, true)},
      {"LongGop422AtLowRate", Case(78, 0, 0, TV_PICTURE_DEFAULT, 10, {{"max_bit_rate", 1525583}}, true)},
      {"QpModelSmallBuffer", Case(TV_PRESET_HIGH, 112, 1076, TV_PICTURE_DEFAULT, 6,
                                  {{"bit_rate_mode", TV_RATE_QP_MODEL},
                                   {"bit_rate", 135087},
                                   {"bit_rate_buffer_size", 13681},
                                   {"max_bit_rate", 285270}},
                                  true)},
      // Live mode keeps the buffering period of the HRD that its SPS signals.
      {"LiveModeBufferingPeriod", Case(TV_PRESET_HIGH, 156, 61, TV_PICTURE_DEFAULT, 1, {{"live_mode", 1}})},
      {"LiveModeMbaffBufferingPeriod", Case(129, 0, 0, TV_PICTURE_MBAFF, 2, {{"live_mode", 1}})},
      // A stream type without SEI signals no HRD either.
      {"StreamTypeWithoutSei", Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_DEFAULT, 4, {{"stream_type", 3}})},
      {"StreamTypeWithoutSeiMbaff", Case(56, 68, 82, TV_PICTURE_MBAFF, 2, {{"stream_type", 3}})},
      {"StreamTypeBareSlices",
       Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_INTERLACED, 2, {{"stream_type", 0}, {"write_seq_end_code", 0}})},
      {"StreamTypeWithoutSeiPreset66", Case(66, 19, 30, TV_PICTURE_DEFAULT, 1, {{"stream_type", 3}})},
      // The default HRD keeps its picture timing.
      {"DefaultHrdPictureTiming",
       Case(TV_PRESET_HIGH, 725, 464, TV_PICTURE_DEFAULT, 1, {{"write_pic_timing_sei", 0}})},
      {"Preset112DefaultHrdPictureTiming",
       Case(112, 0, 0, TV_PICTURE_DEFAULT, 2, {{"write_pic_timing_sei", 0}})},
      // Doubled ticks cannot time single fields: field coding keeps the plain tick, MBAFF frames hold.
      {"TickDoublingFields", Case(14, 637, 297, TV_PICTURE_DEFAULT, 1, {{"tick_doubling", 1}})},
      {"TickDoublingMbaff", Case(14, 637, 297, TV_PICTURE_MBAFF, 4, {{"tick_doubling", 1}})},
      // Weighted prediction in B pictures alone, on a noisy texture.
      {"WeightedBWithoutWeightedP", Case(TV_PRESET_HIGH, 64, 48, TV_PICTURE_DEFAULT, 33,
                                         {{"me_weighted_p_mode", 0}, {"me_weighted_b_mode", 1}}, true)},
      // Rates and buffers that once underflowed or left later buffering periods off their schedule.
      {"IntraRateControlLowPeak", Case(TV_PRESET_HIGH, 271, 117, TV_PICTURE_DEFAULT, 8,
                                       {{"bit_rate_mode", TV_RATE_INTRA}, {"max_bit_rate", 91850}}, true)},
      {"Preset80LowPeak", Case(80, 0, 0, TV_PICTURE_DEFAULT, 3, {{"max_bit_rate", 94148}})},
      {"QpModelSmallBufferTallPicture", Case(TV_PRESET_HIGH, 112, 1076, TV_PICTURE_DEFAULT, 3,
                                             {{"bit_rate_mode", TV_RATE_QP_MODEL},
                                              {"bit_rate", 135087},
                                              {"bit_rate_buffer_size", 13681},
                                              {"max_bit_rate", 285270}})},
      {"QpModelFieldsLowFullness",
       Case(130, 0, 0, TV_PICTURE_INTERLACED, 1,
            {{"bit_rate_mode", TV_RATE_QP_MODEL}, {"vbv_buffer_fullness", 39385}})},
      {"QpModelPQuantZero",
       Case(48, 0, 0, TV_PICTURE_DEFAULT, 9, {{"bit_rate_mode", TV_RATE_QP_MODEL}, {"quant_pP", 0}}, true)},
      {"MbaffSmallBufferLowFullness", Case(TV_PRESET_HIGH, 568, 300, TV_PICTURE_MBAFF, 1,
                                           {{"bit_rate_buffer_size", 16952}, {"vbv_buffer_fullness", 622}})},
      // A first access unit of 1832 bits at its coarsest coding, as large as the start fullness: the
      // initial delay of 3598 units of 90 kHz delivers 1831.94 bits, which the model counted as 1832, so
      // the picture went out late without a word instead of holding the start.
      {"CbrFirstPictureFillsTheStartToTheBit", AsDrawn(Case(5, 52, 118, TV_PICTURE_PROGRESSIVE, 1,
                                                            {{"bit_rate_mode", TV_RATE_CBR},
                                                             {"bit_rate", 45837},
                                                             {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                             {"vbv_buffer_fullness", 1372358},
                                                             {"video_pulldown_flag", 7},
                                                             {"write_settings_info", 0},
                                                             {"write_seq_end_code", 0},
                                                             {"pic_init_qp", 36}}),
                                                       8202237, 0)},
      // Buffers and rates that cannot carry a picture of the size even at its coarsest coding, raised by
      // the settings check: 1080 lines in CBR with a buffer of 31124 bits at 100 kbit/s, and with one of
      // 24333 bytes.
      {"Cbr1080TinyBufferLowRate", Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_DEFAULT, 1,
                                        {{"bit_rate_mode", TV_RATE_CBR},
                                         {"bit_rate", 100695},
                                         {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                         {"bit_rate_buffer_size", 31124}})},
      {"Cbr1080ProgressiveTinyBuffer", AsDrawn(Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_INTERLACED, 1,
                                                    {{"bit_rate_mode", TV_RATE_CBR},
                                                     {"bit_rate", 1166553},
                                                     {"bit_rate_buffer_size", 24333},
                                                     {"interlace_mode", TV_PICTURE_PROGRESSIVE}}),
                                               806909, 0)},
      // Preset 78's fields with an intra refresh band that max_quant holds at QP 0 in the coarsest I field.
      {"Preset78RefreshBandAtQpZero",
       AsDrawn(
           Case(
               78, 0, 0, TV_PICTURE_INTERLACED, 1,
               {{"max_bit_rate", 65669}, {"bit_rate_buffer_size", 14047}, {"max_quant", 0}, {"air_mode", 2}}),
           11093, 0)},
      // A new rate mid-session whose IDR picture must arrive behind the bits waiting from the sequence
      // before, with a refresh band that max_quant holds at QP 0: the bound of that picture counts the band
      // at the session's bit depths.
      {"RateDownRefreshBandAtQpZero",
       AsDrawn(
           Updated(Case(96, 705, 327, TV_PICTURE_DEFAULT, 7, {{"max_quant", 0}, {"air_mode", 4}}), 4, 136628),
           2766, 0)},
      // Alpha pictures behind B pictures that the rate control codes as all skips, at QP 10 under
      // max_quant: the auxiliary picture is skipped with its primary, not coded in full behind it.
      {"SkippedPictureSkipsItsAuxiliaryPicture",
       AsDrawn(Case(8, 183, 166, TV_PICTURE_DEFAULT, 4,
                    {{"vbv_buffer_fullness", 712099}, {"max_quant", 10}, {"aux_format_idc", 3}}),
               21594, 0)},
      // A scene cut in the noisy clip sooner than the peak rate carries an I picture at its coarsest
      // coding: the cut is coded as an inter picture. Fields in CBR, VBR, MBAFF in CBR at 60 frames.
      {"SceneCutSoonerThanTheRateCarriesFields",
       AsDrawn(Case(98, 615, 446, TV_PICTURE_DEFAULT, 12,
                    {{"bit_rate_mode", TV_RATE_CBR}, {"bit_rate", 35696}, {"vbv_buffer_units", 2}}, true),
               10530, 0)},
      {"SceneCutSoonerThanTheRateCarries",
       AsDrawn(Case(TV_PRESET_HIGH, 452, 510, TV_PICTURE_DEFAULT, 9,
                    {{"max_bit_rate", 77644}, {"vbv_buffer_fullness", 3575}}, true),
               14296, 0)},
      {"SceneCutSoonerThanTheRateCarriesMbaff", AsDrawn(Case(TV_PRESET_HIGH, 664, 326, TV_PICTURE_MBAFF, 10,
                                                             {{"bit_rate_mode", TV_RATE_CBR},
                                                              {"bit_rate", 116060},
                                                              {"bit_rate_buffer_size", 2395267},
                                                              {"vbv_buffer_fullness", 18889393}},
                                                             true),
                                                        6767, 60)},
      // An IDR picture at a chapter point that the host marks with its frame: the pictures before it leave
      // the room of its coarsest coding, and so does the CBR filler toward a fullness target in ticks.
      // CBR and VBR; frames, fields and MBAFF; two chapter points three frames apart.
      {"ChapterIdrCbrMbaff", AsDrawn(ChapterAt(Case(TV_PRESET_HIGH, 715, 396, TV_PICTURE_MBAFF, 8,
                                                    {{"bit_rate_mode", TV_RATE_CBR},
                                                     {"bit_rate", 1861008},
                                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                     {"use_scaling_matrix", 1}}),
                                               7),
                                     1265, 59.94)},
      {"ChapterIdrCbrFields", AsDrawn(ChapterAt(Case(TV_PRESET_HIGH, 715, 396, TV_PICTURE_INTERLACED, 8,
                                                     {{"bit_rate_mode", TV_RATE_CBR},
                                                      {"bit_rate", 1861008},
                                                      {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                      {"use_scaling_matrix", 1}}),
                                                7),
                                      1265, 59.94)},
      {"ChapterIdrFieldsSecondFrame", AsDrawn(ChapterAt(Case(16, 635, 436, TV_PICTURE_INTERLACED, 2,
                                                             {{"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}),
                                                        1),
                                              600241, 0)},
      {"ChapterIdrPreset110Cbr", AsDrawn(ChapterAt(Case(110, 0, 0, TV_PICTURE_DEFAULT, 4,
                                                        {{"bit_rate_mode", TV_RATE_CBR},
                                                         {"bit_rate", 45844},
                                                         {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}),
                                                   2),
                                         17687, 0)},
      {"ChapterIdrPreset110Progressive",
       AsDrawn(ChapterAt(Case(110, 0, 0, TV_PICTURE_PROGRESSIVE, 5,
                              {{"max_bit_rate", 200134}, {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}),
                         3),
               1844, 0)},
      {"ChapterIdrPreset14MbaffNoisy",
       AsDrawn(
           ChapterAt(Case(14, 628, 308, TV_PICTURE_MBAFF, 8,
                          {{"max_bit_rate", 363736}, {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}, true),
                     7),
           18411, 0)},
      {"ChapterIdrPreset47Twice",
       AsDrawn(ChapterAt(ChapterAt(Case(47, 0, 0, TV_PICTURE_DEFAULT, 34,
                                        {{"max_bit_rate", 61333},
                                         {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                         {"adaptive_quant_strength[2]", 20}}),
                                   20),
                         23),
               7166, 0)},
      // A chapter point on the second frame: the first picture cannot leave the room, and the buffer
      // starts fuller.
      {"ChapterIdrSecondFramePreset44",
       AsDrawn(ChapterAt(Case(44, 527, 300, TV_PICTURE_MBAFF, 2,
                              {{"max_bit_rate", 71839}, {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}),
                         1),
               11005, 0)},
      {"ChapterIdrSecondFramePreset16",
       AsDrawn(
           ChapterAt(
               Case(16, 635, 436, TV_PICTURE_DEFAULT, 2, {{"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}}), 1),
           600241, 0)},
      // A scene cut that the look-ahead shows as an I picture: the inter pictures before it leave its room.
      {"SceneCutSeenOneFrameAhead",
       AsDrawn(Case(28, 663, 298, TV_PICTURE_MBAFF, 12,
                    {{"bit_rate", 291747}, {"vbv_buffer_fullness", 95}, {"fast_rd_optimization", 0}}, true),
               7154, 0)},
      // Start fullness and initial delays that could not hold the first picture of a large frame.
      {"Preset108FullnessInTicks", Case(108, 0, 0, TV_PICTURE_PROGRESSIVE, 1, {{"vbv_buffer_units", 2}})},
      {"Preset112FullnessInTicksLowPeak",
       Case(112, 0, 0, TV_PICTURE_DEFAULT, 1, {{"max_bit_rate", 156241}, {"vbv_buffer_units", 2}})},
      {"FieldsFullnessInTicksLowPeak", Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_INTERLACED, 1,
                                            {{"max_bit_rate", 478485}, {"vbv_buffer_units", 2}})},
      {"MbaffFullnessAboveTheBuffer", Case(TV_PRESET_HIGH, 81, 158, TV_PICTURE_MBAFF, 1,
                                           {{"max_bit_rate", 58013},
                                            {"vbv_buffer_units", 1},
                                            {"bit_rate_buffer_size", 54489},
                                            {"vbv_buffer_fullness", 58348}})},
      {"ShortCpbRemovalDelay", Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_PROGRESSIVE, 1,
                                    {{"cpb_removal_delay", 44}, {"adaptive_quant_strength[2]", -4}})},
      {"Preset79MbaffLowFullnessShortDelay",
       Case(79, 56, 183, TV_PICTURE_MBAFF, 1, {{"vbv_buffer_fullness", 207}, {"cpb_removal_delay", 41}})},
      {"Preset0CbrVclLaterBufferingPeriods",
       Case(0, 0, 0, TV_PICTURE_DEFAULT, 40, {{"bit_rate_mode", TV_RATE_CBR}, {"vui_presentation", 256}})},
      // Picture timing with both HRD sets on preset 78.
      {"Preset78NalAndVclTiming", Case(78, 0, 0, TV_PICTURE_DEFAULT, 2, {{"vui_presentation", 384}})},
      // The coding thread kept on the host's thread, with and without B pictures.
      {"HostThreadWithoutB",
       Case(TV_PRESET_HIGH, 16, 16, TV_PICTURE_DEFAULT, 1, {{"detach_thread", 0}, {"reordering_delay", 1}})},
      {"HostThreadPreset103", Case(103, 625, 434, TV_PICTURE_DEFAULT, 28, {{"detach_thread", 0}})},
      // Interlaced 4:2:0 at a height of 2 mod 4 decodes at the size that the settings check leaves.
      {"Fields420Height290", Case(TV_PRESET_HIGH, 352, 290, TV_PICTURE_INTERLACED, 1, {})},
      {"Mbaff420Height290", Case(TV_PRESET_HIGH, 352, 290, TV_PICTURE_MBAFF, 1, {})},
      // The preset's fullness read in 90 kHz ticks.
      {"FullnessUnitsTicks", Case(TV_PRESET_HIGH, 176, 144, TV_PICTURE_DEFAULT, 8,
                                  {{"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}})},
      // A first picture larger than the start fullness in ticks lets at its coarsest QP: its removal waits
      // for it, here for an I field pair of 1080 lines at a low peak and for preset 108's buffer read in
      // bits.
      {"FieldsFirstPictureBeyondStartFullness",
       Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_INTERLACED, 1,
            {{"max_bit_rate", 478485}, {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}})},
      {"Preset108FirstPictureBeyondStartFullness",
       Case(108, 0, 0, TV_PICTURE_PROGRESSIVE, 1, {{"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS}})},
      // A removal delay before the stream starts the buffer's clock and the first removal delay alike.
      {"RemovalDelayBeforeTheStream", Case(TV_PRESET_HIGH, 0, 0, TV_PICTURE_PROGRESSIVE, 1,
                                           {{"cpb_removal_delay", 44}, {"adaptive_quant_strength[2]", -4}})},
      // An IDR at a scene cut behind parked B frames: the end of sequence follows the last of them.
      {"SequenceEndBeforeSceneCutIdr",
       AsDrawn(Case(TV_PRESET_HIGH, 167, 78, TV_PICTURE_DEFAULT, 12, {{"write_seq_end_code", 2}}, true), 76,
               29.97)},
      // A flush codes every frame put, and the IDR after it finds the frame before it already coded: the
      // end of sequence cannot follow that frame, nor the IDR itself.
      {"SequenceEndAfterFlushPreset54",
       FlushedBefore(Case(54, 40, 80, TV_PICTURE_DEFAULT, 5, {{"write_seq_end_code", 2}}), 1)},
      {"SequenceEndAfterFlushPreset61",
       FlushedBefore(Case(61, 74, 73, TV_PICTURE_DEFAULT, 5, {{"write_seq_end_code", 2}}), 2)},
      // A flush behind the first frame raises the next sequence's rate for its IDR picture: the buffer holds
      // the first picture still waiting beside the arrivals at that rate in the VCL set too, whose final
      // arrival of it comes sooner.
      {"TargetQualityFlushAfterFirstFrame", FlushedBefore(AsDrawn(Case(73, 0, 0, TV_PICTURE_PROGRESSIVE, 7,
                                                                       {{"bit_rate_mode", 3},
                                                                        {"bit_rate", 71916},
                                                                        {"max_bit_rate", 105781},
                                                                        {"vbv_buffer_units", 1},
                                                                        {"vui_presentation", 1924}},
                                                                       true),
                                                                  9721516, 25),
                                                          1)},
      // Sample aspect ratios that decoders drop, which the settings check adjusts.
      {"WideSampleAspectRatio", Case(TV_PRESET_HIGH, 167, 78, TV_PICTURE_DEFAULT, 2, {{"sar_width", 8486}})},
      {"TallSampleAspectRatioPreset20", Case(20, 0, 0, TV_PICTURE_DEFAULT, 2, {{"sar_height", 1303}})},
      // Auxiliary pictures, whose slices the buffer takes with the primary picture's.
      {"AuxiliaryPicturesSmallBufferMbaff",
       AsDrawn(
           Case(130, 732, 370, TV_PICTURE_MBAFF, 1, {{"bit_rate_buffer_size", 8759}, {"aux_format_idc", 1}}),
           7324, 0)},
      // Auxiliary pictures that the preset's format cannot carry.
      {"Preset106AuxFormat3", Case(106, 0, 0, TV_PICTURE_DEFAULT, 1, {{"aux_format_idc", 3}})},
      // Frame tripling behind leading B pictures: each shown before the first I picture lasts six ticks.
      {"TriplingLeadingBPreset80", Case(80, 83, 177, TV_PICTURE_DEFAULT, 3, {{"video_pulldown_flag", 8}})},
      {"TriplingLeadingBPreset81", Case(81, 486, 344, TV_PICTURE_DEFAULT, 3, {{"video_pulldown_flag", 8}})},
      {"DoublingLeadingBMbaff",
       Case(TV_PRESET_HIGH, 352, 288, TV_PICTURE_PROGRESSIVE, 7,
            {{"video_pulldown_flag", 7}, {"interlace_mode", TV_PICTURE_MBAFF}, {"leading_b_frames", 1}})},
      // 3:2 pulldown under the HRD keeps the plain tick, which counts its three-field frames.
      {"PulldownTickDoubling", Case(TV_PRESET_HIGH, 352, 288, TV_PICTURE_PROGRESSIVE, 13,
                                    {{"frame_rate", 29.97},
                                     {"video_pulldown_flag", 2},
                                     {"reordering_delay", 2},
                                     {"tick_doubling", 1}})},
      {"PulldownTickDoublingReferenceB", Case(TV_PRESET_HIGH, 352, 288, TV_PICTURE_PROGRESSIVE, 13,
                                              {{"frame_rate", 29.97},
                                               {"video_pulldown_flag", 1},
                                               {"reordering_delay", 4},
                                               {"b_slice_reference", 1},
                                               {"tick_doubling", 1},
                                               {"idr_interval", 2}},
                                              true)},
      // Frames shown twice or three times, by the pulldown or at the host's request, signal a fixed frame
      // rate; a fixed frame rate under the HRD keeps the plain tick, two to a frame.
      {"DoublingWithoutFixedFrameRate", Case(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE, 3,
                                             {{"video_pulldown_flag", 7}, {"fixed_frame_rate", 0}})},
      {"DoublingWithoutVuiTiming", Case(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE, 3,
                                        {{"video_pulldown_flag", 7}, {"vui_presentation", 0x201}})},
      {"RequestedTriplingWithoutFixedFrameRate",
       RequestAt(Case(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE, 3,
                      {{"video_pulldown_flag", 6}, {"fixed_frame_rate", 0}}),
                 1, TV_PICTURE_TYPE_REQUEST_FRAME_TRIPLING)},
      {"TickDoublingFixedFrameRate",
       Case(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE, 3,
            {{"bit_rate_mode", TV_RATE_VBR}, {"bit_rate", 400000}, {"tick_doubling", 1}})},
      // A chroma format that the profile turns into 4:2:0 brings its crop unit of 4 lines to fields and
      // MBAFF: the height the check leaves is one the stream signals.
      {"Fields422OnHighHeight474",
       Case(TV_PRESET_HIGH, 649, 474, TV_PICTURE_PROGRESSIVE, 1,
            {{"chroma_format", TV_CHROMA_422}, {"interlace_mode", TV_PICTURE_INTERLACED}})},
      {"Mbaff444OnHighHeight322",
       Case(TV_PRESET_HIGH, 384, 322, TV_PICTURE_PROGRESSIVE, 1,
            {{"chroma_format", TV_CHROMA_444}, {"interlace_mode", TV_PICTURE_MBAFF}})},
      {"Fields444OnHigh422Height330",
       Case(TV_PRESET_HIGH422, 384, 330, TV_PICTURE_INTERLACED, 1, {{"chroma_format", TV_CHROMA_444}})},
      // The auxiliary picture's slices arrive in the buffer with the primary picture's: the size check
      // counts them. MBAFF with the start fullness in percent, fields with it in ticks, in VBR and the QP
      // model.
      {"AuxiliaryPictureMbaffVbr",
       AsDrawn(Case(43, 633, 380, TV_PICTURE_MBAFF, 1,
                    {{"bit_rate", 192344}, {"vbv_buffer_fullness", 97}, {"aux_format_idc", 2}}),
               5589, 0)},
      {"AuxiliaryPictureFieldsFullnessInTicks", AsDrawn(Case(43, 468, 318, TV_PICTURE_INTERLACED, 1,
                                                             {{"max_bit_rate", 1488955},
                                                              {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                              {"aux_format_idc", 3}}),
                                                        13138, 59.94)},
      {"AuxiliaryPictureFieldsQpModel", AsDrawn(Case(128, 118, 136, TV_PICTURE_INTERLACED, 1,
                                                     {{"bit_rate_mode", TV_RATE_QP_MODEL},
                                                      {"max_bit_rate", 199603},
                                                      {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                      {"vbv_buffer_fullness", 10200},
                                                      {"aux_format_idc", 3},
                                                      {"enable_intra_4x4", 1023}}),
                                                3001348, 0)},
      // The stream's first picture, whose removal moved later for the primary picture alone, moves it on
      // for the auxiliary picture behind it.
      {"AuxiliaryPictureHoldsTheFirstRemoval", AsDrawn(Case(58, 360, 529, TV_PICTURE_DEFAULT, 1,
                                                            {{"max_bit_rate", 45341},
                                                             {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                             {"aux_format_idc", 2}}),
                                                       601924, 0)},
      {"AuxiliaryPictureHoldsTheFirstRemovalMbaff",
       AsDrawn(Case(11, 365, 311, TV_PICTURE_MBAFF, 1,
                    {{"bit_rate_mode", TV_RATE_CBR},
                     {"bit_rate", 92922},
                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                     {"aux_format_idc", 2}}),
               3860, 0)},
      // A primary picture coded as all skips, the last resort of a low rate, skips its auxiliary picture:
      // frames and fields.
      {"AuxiliaryPictureSkippedWithItsPrimary", AsDrawn(Case(24, 505, 376, TV_PICTURE_PROGRESSIVE, 19,
                                                             {{"max_bit_rate", 137770},
                                                              {"vbv_buffer_fullness", 1972641},
                                                              {"me_subpel_mode", 0},
                                                              {"aux_format_idc", 1}},
                                                             true),
                                                        1650, 0)},
      {"AuxiliaryPictureSkippedWithItsPrimaryFields",
       AsDrawn(Case(30, 621, 346, TV_PICTURE_INTERLACED, 2,
                    {{"bit_rate_mode", TV_RATE_CBR},
                     {"bit_rate", 183887},
                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                     {"aux_format_idc", 1}},
                    true),
               7888, 59.94)},
      // Skipped as the last resort of a QP ceiling.
      {"AuxiliaryPictureSkippedUnderMaxQuant",
       AsDrawn(Case(22, 461, 376, TV_PICTURE_DEFAULT, 20, {{"max_quant", 24}, {"aux_format_idc", 3}}, true),
               15977, 0)},
      // Alpha pictures in MBAFF CBR under pulldown, with doubled and tripled frames in turn and with tripled
      // frames: the filler that the buffer asked for behind the primary picture, checked before its
      // auxiliary picture was coded, was written behind the whole access unit as well, whose check asked
      // for none. The last access unit arrived 16,007 and 16,520 bits after its removal, and the session
      // reported nothing.
      {"PulldownCountsTheAuxiliaryPictureInTheBuffer", AsDrawn(Case(5, 385, 474, TV_PICTURE_MBAFF, 10,
                                                                    {{"bit_rate_mode", TV_RATE_CBR},
                                                                     {"bit_rate", 10635138},
                                                                     {"vbv_buffer_units", 1},
                                                                     {"video_pulldown_flag", 4},
                                                                     {"aux_format_idc", 3}},
                                                                    true),
                                                               49004404, 30000.0 / 1001)},
      {"FillerOfThePrimaryPictureAloneTripledFrames",
       AsDrawn(Case(5, 536, 304, TV_PICTURE_MBAFF, 5,
                    {{"bit_rate_mode", TV_RATE_CBR},
                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                     {"video_pulldown_flag", TV_PULLDOWN_FRAME_TRIPLING},
                     {"aux_format_idc", 3}}),
               49002983, 0)},
      // Alpha pictures in a stream whose HRD parameters give the VCL set alone, which takes no slice of an
      // auxiliary picture (nal_unit_type 19 is a non-VCL unit, Table 7-1): the buffer's check counted
      // them, and the session reported a break of a buffer that the stream kept.
      {"AuxiliaryPictureOutsideTheVclBuffer", AsDrawn(OnContent(Case(130, 702, 259, TV_PICTURE_DEFAULT, 1,
                                                                     {{"bit_rate_mode", TV_RATE_CBR},
                                                                      {"bit_rate", 189387},
                                                                      {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                                      {"vui_presentation", 266},
                                                                      {"cpb_size_scale", 14},
                                                                      {"bit_rate_buffer_size", 79785},
                                                                      {"aux_format_idc", 2}},
                                                                     true),
                                                                HardContent::kNoise),
                                                      52020885, 0)},
      // A sequence starts with the unit that brings its SPS, and with no other: not with the second field
      // of the pair whose first field brought it, nor with the end of the stream behind that pair or
      // frame.
      {"SecondFieldStartsNoSequence", Case(TV_PRESET_HIGH, 376, 370, TV_PICTURE_DEFAULT, 2, {})},
      {"EndOfStreamStartsNoSequence",
       Case(TV_PRESET_HIGH, 64, 64, TV_PICTURE_PROGRESSIVE, 1, {{"write_seq_end_code", 1}})},
      {"EndOfStreamBehindAPairStartsNoSequence",
       Case(TV_PRESET_HIGH, 352, 288, TV_PICTURE_INTERLACED, 1, {{"write_seq_end_code", 1}})},
      // The parameter sets of a stream type that leaves them to the host travel beside the byte stream:
      // put in front of it to decode it, they are no part of the first access unit's arrival, which at
      // 40 Mbit/s, with the pictures arriving back to back, moved a later buffering period by more than a
      // tick.
      {"ParameterSetsBesideTheStreamArriveWithNoUnit",
       FlushedBefore(AsDrawn(Case(84, 670, 332, TV_PICTURE_INTERLACED, 3,
                                  {{"stream_type", 1}, {"convert_pixel_range", 2}}, true),
                             7806170, 0),
                     2)},
      // A long GOP format pads the parameter sets of every picture to its fixed header area with
      // write_pic_par_set 2: the least peak rate carries that area in the skipped pictures too, which at
      // the rate raised without it took more than a frame's arrival even as all skips.
      {"HeaderAreaInEveryPictureCarried", AsDrawn(Case(80, 185, 114, TV_PICTURE_DEFAULT, 4,
                                                       {{"max_bit_rate", 149851},
                                                        {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                        {"write_pic_par_set", 2}}),
                                                  8006513, 0)},
      // The end of sequence that ends the stream belongs to its last access unit (7.4.1.2.3): a stream of
      // one frame whose coarsest coding arrived three bits before its removal broke the buffer with it.
      {"EndOfSequenceArrivesBeforeTheLastRemoval", AsDrawn(Case(77, 0, 0, TV_PICTURE_INTERLACED, 1,
                                                                {{"bit_rate_mode", TV_RATE_CBR},
                                                                 {"bit_rate", 251477},
                                                                 {"vbv_buffer_units", TV_VBV_UNITS_BITS},
                                                                 {"vbv_buffer_fullness", 5454251},
                                                                 {"write_seq_end_code", 1},
                                                                 {"write_settings_info", 0}}),
                                                           8016786, 0)},
      // Pictures coded as all skips without their coarsest coding written and checked, on a prediction of
      // an underflow at QP 51 or on the clone's estimate of the coding at the last resort: the buffers of
      // presets given in bits, a QP ceiling of 0 in fields, size limits of P pictures that the written
      // coding keeps, noise in a tiny picture.
      {"CoarsestTriedPresetBufferInBits",
       AsDrawn(Case(70, 0, 0, TV_PICTURE_DEFAULT, 5, {{"vbv_buffer_units", TV_VBV_UNITS_BITS}}), 9290020, 0)},
      {"CoarsestTriedShortSequence",
       AsDrawn(Case(4, 0, 0, TV_PICTURE_DEFAULT, 2, {{"vbv_buffer_units", TV_VBV_UNITS_BITS}}), 9290040, 0)},
      {"CoarsestTriedFieldsUnderACeilingOfZero",
       AsDrawn(Case(10, 376, 304, TV_PICTURE_INTERLACED, 11, {{"max_quant", 0}}, true), 9290027, 0)},
      {"CoarsestTriedSecondFieldSizeLimit",
       AsDrawn(Case(31, 0, 0, TV_PICTURE_INTERLACED, 1, {{"max_frame_size[1]", 484}}), 9290032, 0)},
      {"CoarsestTriedPPictureSizeLimit",
       AsDrawn(OnContent(Case(5, 124, 26, TV_PICTURE_DEFAULT, 2, {{"max_frame_size[1]", 1000}}),
                         HardContent::kCutEveryFrame),
               9400172, 0)},
      {"CoarsestTriedTinyNoise", AsDrawn(OnContent(Case(31, 69, 22, TV_PICTURE_PROGRESSIVE, 6,
                                                        {{"bit_rate", 55644},
                                                         {"max_bit_rate", 70470},
                                                         {"vbv_buffer_units", 2},
                                                         {"vbv_buffer_fullness", 15697},
                                                         {"frame_packing_arrangement_mode", 3},
                                                         {"stream_creation_product_info", 2},
                                                         {"enable_inter_4x4", 459}}),
                                                   HardContent::kNoise),
                                         9400212, 24)},
      // Noise over the whole range of 10-bit samples: the intra classes of 2048x1080 (CBR and VBR) and 4K
      // code it at QP 51 beyond their fixed access-unit size. Such a picture is coded again from its intra
      // predictions alone, which fits.
      {"ClassSizeNoise2kCbr",
       OnContent(Case(90, 2048, 1080, TV_PICTURE_PROGRESSIVE, 1, {}), HardContent::kNoise)},
      {"ClassSizeNoise2kVbr",
       OnContent(Case(93, 2048, 1080, TV_PICTURE_PROGRESSIVE, 1, {}), HardContent::kNoise)},
      {"ClassSizeNoise4kCbr",
       OnContent(Case(91, 3840, 2160, TV_PICTURE_PROGRESSIVE, 1, {}), HardContent::kNoise)},
      // An end of sequence before every IDR picture: the one behind each picture of a constant-size class
      // counts in its access unit, which was stuffed to the class's size before it.
      {"ClassSizeWithEndsOfSequence",
       Case(88, 1280, 720, TV_PICTURE_PROGRESSIVE, 2, {{"write_seq_end_code", 2}})},
      // The end of sequence that the session's end writes (write_seq_end_code 1) belongs to the stream's
      // last access unit, which was stuffed to the class's size before it: that unit came out 5 bytes
      // over. The last picture leaves room for it where the session knows it is the last; one that went
      // out at the size first (the host flushed before Done, or put its frames attached) is followed by
      // no end of sequence, and the session warns.
      {"ClassSizeWithStreamEnd720p",
       AsDrawn(Case(19, 1280, 720, TV_PICTURE_PROGRESSIVE, 3, {{"write_seq_end_code", 1}}), 0, 59.94)},
      {"ClassSizeWithStreamEnd1080Mbaff",
       AsDrawn(Case(19, 1920, 1080, TV_PICTURE_MBAFF, 1, {{"write_seq_end_code", 1}}), 0, 29.97)},
      {"ClassSizeWithStreamEnd2k",
       Case(90, 2048, 1080, TV_PICTURE_PROGRESSIVE, 1, {{"write_seq_end_code", 1}})},
      {"ClassSizeWithStreamEnd4k",
       Case(92, 3840, 2160, TV_PICTURE_PROGRESSIVE, 1, {{"write_seq_end_code", 1}})},
      {"ClassSizeWithStreamEndFlushedBeforeDone",
       FlushedAtEnd(Case(88, 1280, 720, TV_PICTURE_PROGRESSIVE, 2, {{"write_seq_end_code", 1}}))},
      {"ClassSizeWithStreamEndAttached",
       Case(34, 1280, 720, TV_PICTURE_PROGRESSIVE, 2, {{"write_seq_end_code", 1}, {"detach_thread", 0}})},
      // A chapter shown one frame before its I picture, too late for the room of its coarsest coding, in a
      // buffer that the stream does not signal: HRD parameters without timing information, whose delays
      // count clock ticks of no known length (C.1.2), and none at all. The model breaks no promise there:
      // no warning, and Done succeeds.
      {"BreakOfABufferWithoutTimingUnreported", LateChapter({{"vui_presentation", 0x281}})},
      {"BreakOfAnUnsignalledBufferUnreported", LateChapter({{"vui_presentation", 0x241}})},
      // A frame that the conversion refuses gave its display number back, and with it the time stamps'
      // place, but kept the look-ahead's input time: the pictures after it were output two fields later
      // in the stream's picture timing than the record showed them, with the frames of a cadence too.
      {"RefusedFrameLeavesNoGap", RefusedBefore(Case(TV_PRESET_HIGH, 64, 64, TV_PICTURE_PROGRESSIVE, 4,
                                                     {{"fixed_frame_rate", 1}, {"reordering_delay", 2}}),
                                                2)},
      {"RefusedFrameLeavesNoGapInACadence",
       RefusedBefore(AsDrawn(Case(TV_PRESET_HIGH, 64, 64, TV_PICTURE_PROGRESSIVE, 6,
                                  {{"video_pulldown_flag", TV_PULLDOWN_3_2}, {"fixed_frame_rate", 1}}),
                             0, 29.97),
                     3)},
  };
  return rows;
}

class SettingsRegression : public ::testing::TestWithParam<RegressionRow> {};

TEST_P(SettingsRegression, KeepsItsStreamExact) {
  const RegressionRow& row = GetParam();
  const CaseOutcome outcome = RunCase(row.settings, std::chrono::seconds(120));
  ASSERT_NE(outcome.status, CaseOutcome::kSkipped) << outcome.kind;
  EXPECT_EQ(outcome.status, CaseOutcome::kPassed) << "[" << outcome.kind << "] " << outcome.detail << "\n"
                                                  << Describe(row.settings);
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsRegression, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<RegressionRow>& info) { return info.param.name; });

// A host that ends a fixed-size class's session with an abort (h264OutVideoDone with abort 1), threads
// detached or attached: the last unit that went out had been stuffed to the class's size, and the end of
// sequence of write_seq_end_code 1 came out behind it, 5 bytes over. No unit passes the size, and where no
// end of sequence follows, the session says so.
TEST(ClassSizeRegression, AnAbortAtDoneKeepsTheLastUnitsSize) {
  using namespace case_runner_detail;
  for (const double detached : {0, 1}) {
    SCOPED_TRACE(detached != 0 ? "threads detached" : "attached");
    const CaseSpec c = AsDrawn(Case(19, 1280, 720, TV_PICTURE_PROGRESSIVE, 3,
                                    {{"write_seq_end_code", 1}, {"detach_thread", detached}}),
                               0, 59.94);
    TestHost host;
    EncoderSettings s;
    ASSERT_NE(BuildSettings(c, host.getRc(), &s), TV_RESULT_ERROR);
    const ClipSpec clip = case_runner_detail::CaseClip(c, s, c.frames);
    MemoryOutputStream output(1 << 20);
    EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
    for (int i = 0; i < c.frames; ++i) {
      std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
      InputFrame frame = PlanarFrame(bytes, clip.width, clip.height, s.chroma_format, clip.bitDepth);
      ASSERT_EQ(h264OutVideoPutFrameV(handle, &frame, 0, nullptr), TV_RESULT_OK);
    }
    EXPECT_EQ(h264OutVideoDone(handle, 1), TV_RESULT_OK);
    h264OutVideoFree(handle);
    const std::vector<TimeStampInfo> units = TimeStampsOf(output);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(ClassSizeFault(units, ClassUnitBytes(s), true), "");
    EXPECT_EQ(StreamEndFault(output.bytes(), s, WarnedOfALeftOutStreamEnd(host)), "");
  }
}

// A break that the host forces with a detached look-ahead of one frame: the CBR filler takes the buffer
// down to the default target of 100 ticks, and the chapter point that comes then is shown one frame before
// its I picture, too late for the room of its coarsest coding. The session reports the break, and the case
// counts it as forced, not failed.
TEST(ForcedBreakRegression, ChapterShownTooLateForTheRoomOfItsIPicture) {
  const CaseOutcome outcome = RunCase(LateChapter(), std::chrono::seconds(120));
  EXPECT_EQ(outcome.status, CaseOutcome::kSkipped) << "[" << outcome.kind << "] " << outcome.detail;
  EXPECT_EQ(outcome.kind, "a late chapter beyond the buffer") << outcome.detail;
}

// A case whose break the content or the host forces, with the kind of break it counts as.
struct ForcedBreakRow {
  const char* name;
  CaseSpec settings;
  const char* kind;
};

constexpr const char* kLateChapter = "a late chapter beyond the buffer";

// Late chapters whose I pictures the case once matched by a display number without the timestamp_offset
// that it carries, so that it failed the forced break: the settings sweep's case (its alpha pictures double
// the I picture's bits), the case above moved by one frame, and by an odd count of fields under 3:2
// pulldown, a frame and fields.
const std::vector<ForcedBreakRow>& ForcedBreakRows() {
  static const std::vector<ForcedBreakRow> rows = {
      {"AlphaChapterWithATimeStampOffset",
       AsDrawn(ChapterAt(Case(5, 637, 333, TV_PICTURE_MBAFF, 12,
                              {{"bit_rate_mode", TV_RATE_CBR},
                               {"aux_format_idc", 3},
                               {"reordering_delay", 1},
                               {"timestamp_offset", 1},
                               {"bit_rate", 345691},
                               {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                               {"vcsd_mode", 0},
                               {"hrd_preview", 0}}),
                         6),
               42019075, 0),
       kLateChapter},
      {"ChapterWithATimeStampOffset", LateChapter({{"timestamp_offset", 1}}), kLateChapter},
      {"ChapterWithAnOddPulldownOffset",
       LateChapter({{"video_pulldown_flag", TV_PULLDOWN_3_2_LONG_FIRST}, {"timestamp_offset", 1}}),
       kLateChapter},
      {"FieldChapterWithAnOddPulldownOffset",
       LateChapter({{"interlace_mode", TV_PICTURE_INTERLACED},
                    {"video_pulldown_flag", TV_PULLDOWN_3_2_LONG_FIRST},
                    {"timestamp_offset", 1}}),
       kLateChapter},
      // An update before the second frame of CBR MBAFF noise with alpha pictures and a leading B picture,
      // the buffer in bits and 90 kHz ticks: the leading picture let the update reach the session's first
      // IDR picture, whose written coding (287,696 bits) the new rate's buffer (253,696 bits) does not
      // hold. The session raised that sequence's rate to 1,510,528 bit/s, as for a sequence behind the bits
      // still waiting of the one before, where none came before, and its record gave that rate before any
      // picture, above the 1,331,968 asked. A session started at the asked rates reports that break, and so
      // does this one.
      {"UpdateReachingTheFirstIdrPictureOfNoiseRaisesNothing",
       Updated(AsDrawn(OnContent(Case(5, 474, 470, TV_PICTURE_MBAFF, 2,
                                      {{"bit_rate_mode", TV_RATE_CBR},
                                       {"bit_rate", 1095204},
                                       {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                       {"leading_b_frames", 1},
                                       {"bit_rate_buffer_size", 208564},
                                       {"aux_format_idc", 1}}),
                                 HardContent::kNoise),
                       81000813, 29.97),
               1, 1332074),
       "noise beyond the buffer"},
  };
  return rows;
}

class ForcedBreak : public ::testing::TestWithParam<ForcedBreakRow> {};

TEST_P(ForcedBreak, CountsAsSkipped) {
  const ForcedBreakRow& row = GetParam();
  const CaseOutcome outcome = RunCase(row.settings, std::chrono::seconds(120));
  EXPECT_EQ(outcome.status, CaseOutcome::kSkipped) << "[" << outcome.kind << "] " << outcome.detail << "\n"
                                                   << Describe(row.settings);
  EXPECT_EQ(outcome.kind, row.kind) << outcome.detail;
}

INSTANTIATE_TEST_SUITE_P(Rows, ForcedBreak, ::testing::ValuesIn(ForcedBreakRows()),
                         [](const ::testing::TestParamInfo<ForcedBreakRow>& info) {
                           return info.param.name;
                         });

// Several pictures in flight under a rate control, whose streams once depended on the host's timing:
// the next picture planned on the size its predecessor was written at, where that one went out before
// the next frame came, instead of on its estimate (an intra class); the coding
// check of a picture not coded row by row (an alpha plane) reading the size factor and header size before
// or after the commit of the picture before, which ran beside it.
const std::vector<RegressionRow>& TimingRows() {
  static const std::vector<RegressionRow> rows = {
      {"IntraClassBehindThePictureInFlight",
       AsDrawn(Case(86, 108, 108, TV_PICTURE_INTERLACED, 5,
                    {{"bit_rate_mode", TV_RATE_INTRA}, {"bit_rate", 80820}, {"num_threads", 8}}, true),
               109, 0)},
      {"CbrAlphaPlaneCheckedBesideACommit", Case(TV_PRESET_HIGH, 176, 144, TV_PICTURE_PROGRESSIVE, 30,
                                                 {{"bit_rate_mode", TV_RATE_CBR},
                                                  {"bit_rate", 400000},
                                                  {"aux_format_idc", 1},
                                                  {"num_threads", 4},
                                                  {"num_parallel_pics", 2}},
                                                 true)},
  };
  return rows;
}

class TimingRegression : public ::testing::TestWithParam<RegressionRow> {};

// Coded with the host putting its frames as fast as it makes them and with the host pausing after each
// frame, long enough for the encoder to wait for the next: one stream.
TEST_P(TimingRegression, CodesOneStreamHoweverTheHostIsPaced) {
  const RegressionRow& row = GetParam();
  uint64_t first = 0;
  for (int run = 0; run < 4; ++run) {
    const bool paused = run % 2 == 1;
    const CaseOutcome outcome =
        RunCase(row.settings, std::chrono::seconds(120), std::chrono::milliseconds(paused ? 40 : 0));
    ASSERT_EQ(outcome.status, CaseOutcome::kPassed) << "[" << outcome.kind << "] " << outcome.detail << "\n"
                                                    << Describe(row.settings);
    if (run == 0) first = outcome.streamHash;
    EXPECT_EQ(outcome.streamHash, first) << "run " << run + 1 << (paused ? ", the host pausing," : "")
                                         << " coded another stream than the first\n"
                                         << Describe(row.settings);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, TimingRegression, ::testing::ValuesIn(TimingRows()),
                         [](const ::testing::TestParamInfo<RegressionRow>& info) { return info.param.name; });

// Compressed input that once broke what the output promises, each the smallest case of its kind: the
// library's own stream, passed through or coded again with the record from its headers, through the checks
// of the compressed sweep.
struct CompressedRow {
  const char* name;
  CompressedCase c;
};

CompressedCase Compressed(CaseSpec input, uint32_t mode) {
  CompressedCase c;
  c.input = std::move(input);
  c.mode = mode;
  return c;
}

// The case with the host's fields over the record from the input's headers.
CompressedCase WithSession(CompressedCase c, std::vector<Assignment> session) {
  c.session = std::move(session);
  return c;
}

// The case whose host puts `frames` raw frames before the input.
CompressedCase RawBefore(CompressedCase c, int frames) {
  c.rawBefore = frames;
  return c;
}

// The case whose host keeps the record's picture structure.
CompressedCase KeepingStructure(CompressedCase c) {
  c.keepStructure = true;
  return c;
}

// A small progressive input of three frames at 29.97 Hz in `mode`, behind four raw frames of a 3:2 pulldown.
CompressedCase AfterPulldownFrames(int mode) {
  return RawBefore(
      WithSession(
          Compressed(AsDrawn(Case(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE, 3, {}), 0, 29.97), mode),
          {{"video_pulldown_flag", TV_PULLDOWN_3_2}}),
      4);
}

const std::vector<CompressedRow>& CompressedRows() {
  static const std::vector<CompressedRow> rows = {
      // Coded again after an end of sequence before every IDR picture, with leading B pictures: the new
      // sequence's pictures keep their presentation after their decoding and their output times rising.
      {"RecodedLeadingBAfterSequenceEnd",
       Compressed(Case(7, 64, 48, TV_PICTURE_MBAFF, 4,
                       {{"leading_b_frames", 1}, {"write_seq_end_code", 2}, {"idr_interval", 2}}),
                  3)},
      // Passed through, a CBR stream of a camera class (raised to the class's size, three frames within the
      // runner's budget) keeps its arrival schedule at the buffering period of the later I picture: the
      // zero bytes that pad its headers go on with it.
      {"PassedThroughCbrLaterBufferingPeriod",
       Compressed(Case(78, 16, 16, TV_PICTURE_DEFAULT, 8,
                       {{"bit_rate_mode", TV_RATE_CBR}, {"idr_interval", 2}, {"use_scaling_matrix", 0}}),
                  1)},
      // Coded again at CBR over an input whose HRD parameters come without timing information, which
      // signal no buffer model: a picture that the session's rate cannot carry breaks none, and the
      // session reports no break.
      {"RecodedCbrOverHrdWithoutTiming",
       WithSession(
           Compressed(AsDrawn(Case(TV_PRESET_HIGH, 480, 352, TV_PICTURE_INTERLACED, 2,
                                   {{"bit_rate_buffer_size", 47839}, {"vui_presentation", 157}}, true),
                              28, 0),
                      3),
           {{"bit_rate_mode", TV_RATE_CBR}, {"bit_rate", 115000}})},
      // A field stream in the QP model at an average rate above its peak, whose buffer of a fixed scale
      // the encoder raises to four frames at the average: the parameter sets signal the four frames still,
      // so that the record from its headers passes the settings check as it stands.
      {"RecordFromQpModelHeadersPassesTheCheck",
       Compressed(AsDrawn(Case(TV_PRESET_HIGH, 400, 416, TV_PICTURE_INTERLACED, 1,
                               {{"interlace_mode", TV_PICTURE_INTERLACED},
                                {"bit_rate_mode", TV_RATE_QP_MODEL},
                                {"bit_rate", 6000000},
                                {"max_bit_rate", 4000000},
                                {"bit_rate_buffer_size", 70000}}),
                          0, 29.97),
                  1)},
      // Streams whose buffer the check raised to four frames at preset 119's own 12 Hz, which it counts on
      // the 27 MHz clock: a frame at the peak came to 253,727.99... bits in floating point, 253,727 whole,
      // and the buffer to 1,014,896 bits, where the stream's own time base of 12 ticks asks 1,014,912 of
      // the record from its headers. VBR with a peak far above its average, and CBR.
      {"RecordFromHeadersOfAVbrBufferRaisedOnThe27MHzClock",
       Compressed(Case(119, 127, 71, TV_PICTURE_PROGRESSIVE, 3,
                       {{"bit_rate_mode", TV_RATE_VBR},
                        {"bit_rate", 1235604},
                        {"max_bit_rate", 3044749},
                        {"hrd_maintain", 1}}),
                  1)},
      {"RecordFromHeadersOfACbrBufferRaisedOnThe27MHzClock",
       Compressed(Case(119, 127, 71, TV_PICTURE_PROGRESSIVE, 3,
                       {{"bit_rate_mode", TV_RATE_CBR}, {"bit_rate", 3044749}, {"hrd_maintain", 1}}),
                  1)},
      // The QP model at an average a little above its preset's peak: the check kept the buffer at four
      // frames of that peak (1,067,712 bits), the sequence set-up raised the peak to the average and left
      // the buffer 1/52 short of four frames of it, within the 1/32 that it lets pass. The headers signal
      // that peak, whose four frames (1,088,480 bits) the record from them asked of the check.
      {"RecordFromQpModelHeadersOfAPeakRaisedALittle",
       Compressed(AsDrawn(Case(5, 69, 135, TV_PICTURE_PROGRESSIVE, 2,
                               {{"bit_rate_mode", TV_RATE_QP_MODEL},
                                {"bit_rate", 8155693},
                                {"bit_rate_buffer_size", 114379}}),
                          81002226, 29.97),
                  3)},
      // A CBR stream of I pictures without timing information, whose peak carries them at 27.2 frames a
      // second exactly: the record from its headers took that rate, which its 27 MHz time base counts as
      // 27.2000016, beyond what the peak carries (E168).
      {"RecordFromHeadersWithoutTimingAtTheMostItsPeakCarries",
       Compressed(AsDrawn(Case(119, 19, 48, TV_PICTURE_PROGRESSIVE, 1,
                               {{"idr_interval", 1},
                                {"bit_rate", 156891},
                                {"vui_presentation", 443},
                                {"bit_rate_scale", 4}}),
                          82000079, 8),
                  1)},
      // HRD parameters without timing information, whose rate carries I pictures at up to 29.9703 frames a
      // second and whose buffer holds four frames from 29.9702 up: no frame rate to hundredths keeps both,
      // and the record from the headers kept a buffer model that the check refused at every rate.
      {"RecordFromHeadersWithoutTimingThatNoFrameRateKeeps",
       Compressed(
           AsDrawn(Case(5, 0, 0, TV_PICTURE_INTERLACED, 1,
                        {{"idr_interval", 1}, {"bit_rate_buffer_size", 76803}, {"vui_presentation", 653}}),
                   83000060, 29.97),
           1)},
      // Compressed input after raw frames of a 3:2 pulldown, passed through and coded again: its time
      // stamps were counted from the frames before it at two fields each, without the fields the cadence
      // repeated, and showed the input's pictures over the last raw frames.
      {"PassedThroughAfterPulldownFrames", AfterPulldownFrames(1)},
      // Behind compressed input after raw frames, the unit that ends the stream went out at the time of
      // the last raw picture.
      {"StreamEndAfterInputBehindRawFrames",
       RawBefore(Compressed(Case(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE, 3, {}), 3), 2)},
      {"RecodedAfterPulldownFrames", AfterPulldownFrames(3)},
      // Coded again behind raw frames of a session without B pictures, the input reorders deeper: its IDR
      // picture's SPS raises max_num_reorder_frames, and every picture is still output (FFmpeg lost the
      // input's picture where it did not hold the deeper delay from the start).
      {"RecodedDeeperReorderingBehindRawFrames",
       RawBefore(WithSession(Compressed(Case(5, 90, 78, TV_PICTURE_PROGRESSIVE, 1, {}), 3),
                             {{"reordering_delay", 1}}),
                 3)},
      // Coded again behind raw frames of a session with leading B pictures, fewer of them than its B
      // pictures (or frames of a pulldown shorter than its longest): the raw frames' output waits the room
      // that their sequence keeps for the leading pictures, and the input's pictures were output before
      // the last raw frame had shown its fields.
      {"RecodedBehindFewerLeadingFrames",
       RawBefore(WithSession(Compressed(AsDrawn(Case(5, 327, 166, TV_PICTURE_PROGRESSIVE, 1, {}), 0, 30), 3),
                             {{"leading_b_frames", 1}}),
                 2)},
      {"RecodedBehindLeadingFramesOfAPulldown",
       RawBefore(WithSession(Compressed(AsDrawn(Case(5, 17, 67, TV_PICTURE_PROGRESSIVE, 1, {}), 0, 30), 3),
                             {{"leading_b_frames", 1}, {"video_pulldown_flag", 4}}),
                 4)},
      // Coded again behind raw frames coded as fields: the input's decoding numbers went on after two
      // fields a field picture, and the removal of its later buffering period lay off the CBR arrivals.
      {"RecodedBehindRawFields",
       RawBefore(KeepingStructure(Compressed(AsDrawn(Case(5, 416, 288, TV_PICTURE_INTERLACED, 10,
                                                          {{"bit_rate_mode", TV_RATE_CBR}}, true),
                                                     601100, 0),
                                             3)),
                 2)},
      // Coded again behind raw frames with IDR pictures after their first: the input's removal counted from
      // the first raw picture's buffering period, off the CBR arrivals.
      {"RecodedBehindLaterRawIdrPictures",
       RawBefore(WithSession(Compressed(Case(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE, 3, {}), 3),
                             {{"idr_interval", 2},
                              {"bit_rate_mode", TV_RATE_CBR},
                              {"bit_rate", 300000},
                              {"bit_rate_buffer_size", 40000},
                              {"reordering_delay", 1}}),
                 8)},
      // Coded again behind raw frames of a pulldown whose output lags by an odd field, in an SPS whose tick
      // lasts two fields: the lag was cut to whole ticks, and the input output before the raw frames ended.
      {"RecodedBehindAnOddFieldOfLag",
       RawBefore(WithSession(Compressed(AsDrawn(Case(5, 291, 178, TV_PICTURE_PROGRESSIVE, 1,
                                                     {{"bit_rate_buffer_size", 40062}}),
                                                0, 29.97),
                                        3),
                             {{"video_pulldown_flag", 2}}),
                 4)},
      // Coded again behind one raw frame of a pulldown that lasts three fields, in the input's SPS whose tick
      // lasts two: the input's IDR picture signalled its removal a field before the one that the model
      // counted, and its initial_cpb_removal_delay lay off the arrival schedule.
      {"RecodedInitialDelayBehindAPulldownFrame",
       RawBefore(WithSession(Compressed(AsDrawn(Case(5, 116, 69, TV_PICTURE_PROGRESSIVE, 1,
                                                     {{"bit_rate_buffer_size", 240.375}}),
                                                0, 29.97),
                                        3),
                             {{"video_pulldown_flag", 2}}),
                 1)},
      // Passed through behind raw frames, a CBR field stream whose first picture carries a cpb_removal_delay
      // of its own is removed after the last raw picture, but its buffering period keeps its own stream's
      // initial delay, off what the raw frames' arrivals leave to that removal: the stream broke the
      // buffer it signals, and the session reported no break.
      {"PassedThroughFieldsBehindRawFrames",
       RawBefore(Compressed(AsDrawn(Case(5, 415, 434, TV_PICTURE_INTERLACED, 1,
                                         {{"bit_rate_mode", TV_RATE_CBR}, {"cpb_removal_delay", 43}}),
                                    63500691, 30),
                            1),
                 7)},
      // Coded again, an input of fields at a level that allows none, which the session codes as frames: its
      // pictures were counted as field pairs, half as many as the output rightly gives.
      {"RecodedFieldSettingsCodedAsFrames",
       Compressed(Case(116, 416, 288, TV_PICTURE_INTERLACED, 1,
                       {{"interlace_mode", TV_PICTURE_INTERLACED}, {"bit_rate_mode", TV_RATE_INTRA}}),
                  3)},
      // MBAFF input under constrained intra prediction with intra refresh, coded again: its field Intra 4x4
      // macroblocks lie beside frame pairs of an inter and an intra macroblock, whose rows of the left column
      // Table 6-4 takes from both macroblocks of the pair, so that only some of a block's neighbours may be
      // used (8.3.1.2) and those in the inter one predict DC by rule (8.3.1.1). The re-coder decided for the
      // whole column from one macroblock of the pair, and the output decoded without an error to other
      // pictures. In 8 bits 4:2:0, and in 10 bits.
      {"RecodedMbaffConstrainedIntraBesideMixedFramePairs",
       Compressed(AsDrawn(Case(TV_PRESET_HIGH, 352, 576, TV_PICTURE_MBAFF, 3,
                               {{"b_slice_reference", 1},
                                {"leading_b_frames", 1},
                                {"constrained_intra_pred", 1},
                                {"air_mode", 4}},
                               true),
                          1250, 0),
                  3)},
      {"RecodedMbaffConstrainedIntraBesideMixedFramePairs10Bit",
       Compressed(AsDrawn(Case(6, 416, 288, TV_PICTURE_MBAFF, 3,
                               {{"constrained_intra_pred", 1}, {"air_mode", 4}}, true),
                          1035, 0),
                  3)},
      // MBAFF input coded again, which must keep the input's intra modes: an Intra 8x8 block of
      // luma8x8BlkIdx 2 in a frame macroblock beside a field pair whose macroblock at its left sample is
      // Intra 4x4 predicts its mode from 4x4 block n = 3 of that neighbour's 8x8 block (8.3.2.1). The decoder
      // module read n = 1 there, so that the re-coder took other modes than the input's and wrote them as it
      // should: the output decoded to its pictures, not to the input's (8 bits), and blocks that predict from
      // such a mode went wrong too, until under constrained intra prediction one took a mode that reads the
      // left samples of a frame macroblock beside a field pair of an intra and an inter macroblock, which are
      // not there, and stopped FFmpeg (10 bits).
      {"RecodedMbaffKeepsTheInputsIntra8x8Modes",
       Compressed(AsDrawn(Case(5, 480, 352, TV_PICTURE_MBAFF, 1, {}, true), 400059, 0), 3)},
      {"RecodedMbaffKeepsTheInputsIntra8x8Modes10Bit",
       Compressed(AsDrawn(Case(6, 704, 288, TV_PICTURE_MBAFF, 3,
                               {{"idr_interval", 11},
                                {"bit_rate", 2492769},
                                {"num_threads", 1},
                                {"constrained_intra_pred", 1},
                                {"air_mode", 3}},
                               true),
                          71027, 0),
                  3)},
      // MBAFF I pictures coded again, whose frame Intra 8x8 macroblocks lie beside field pairs of Intra 4x4
      // macroblocks: the lower 8x8 blocks predict from the lower right 4x4 block of the 8x8 block beside
      // them, n = 3 (8.3.2.1), where the re-coder took the upper right one, and the output decoded without
      // an error to other pictures. In 8 bits 4:2:0, and in 10 bits.
      {"RecodedMbaffIntra8x8BesideFieldPairs",
       Compressed(AsDrawn(Case(TV_PRESET_HIGH, 352, 320, TV_PICTURE_MBAFF, 1, {}, true), 1021, 0), 3)},
      {"RecodedMbaffIntra8x8BesideFieldPairs10Bit",
       Compressed(AsDrawn(Case(6, 416, 288, TV_PICTURE_MBAFF, 1, {}, true), 1035, 0), 3)},
      // High 10 MBAFF input at QP 4 or below with chroma_qp_index_offset −12, coded again at a low rate
      // behind raw frames: macroblocks kept at the input's QP lie beside ones at QP 50. The Cb QPc of the
      // low ones is below 0 (8.5.8, down to −12 at 10 bits), and the deblocking took it as 0, so that its
      // qPav of 8.7.2.2 came out higher than the standard's and some chroma edges were filtered that a
      // decoder leaves alone.
      {"RecodedNegativeChromaQpDeblocking10Bit",
       RawBefore(Compressed(AsDrawn(Case(6, 704, 288, TV_PICTURE_MBAFF, 5,
                                         {{"bit_rate_mode", TV_RATE_CBR},
                                          {"bit_rate_buffer_size", 3415},
                                          {"num_threads", 2},
                                          {"cb_offset", -12},
                                          {"max_quant", 4},
                                          {"air_mode", 1}},
                                         true),
                                    200669, 0),
                            3),
                 3)},
  };
  return rows;
}

class CompressedRegression : public ::testing::TestWithParam<CompressedRow> {};

// The row's case through the compressed sweep's checks, which it must pass, not skip.
CompressedOutcome ExpectPasses(const CompressedRow& row) {
  const CompressedOutcome outcome = RunCompressedCase(row.c, std::chrono::seconds(120));
  EXPECT_NE(outcome.status, CaseOutcome::kSkipped) << outcome.skip;
  EXPECT_EQ(outcome.status, CaseOutcome::kPassed) << DescribeCompressed(row.c) << FaultLines(outcome);
  return outcome;
}

TEST_P(CompressedRegression, KeepsWhatTheOutputPromises) {
  ExpectPasses(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, CompressedRegression, ::testing::ValuesIn(CompressedRows()),
                         [](const ::testing::TestParamInfo<CompressedRow>& info) { return info.param.name; });

// High 4:2:2 at 10 bits in MBAFF frames under constrained intra prediction, with every other macroblock
// row refreshed: the P picture's bottom macroblocks are intra, its top ones inter, so that field pairs
// border frame pairs of an inter and an intra macroblock and predict their chroma DC from half a left
// column, which FFmpeg splits otherwise than the standard. The sweep's check must explain exactly that
// difference, and the stream must keep everything else.
TEST(DecoderDeviations, ChromaBesideFramePairsPassesAsFfmpegsOwnReading) {
  if (!DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  const CaseSpec c = AsDrawn(Case(TV_PRESET_HIGH422, 647, 387, TV_PICTURE_MBAFF, 2,
                                  {{"constrained_intra_pred", 1}, {"air_mode", 4}}),
                             4, 0);
  const CaseOutcome outcome = RunCase(c, std::chrono::seconds(120));
  ASSERT_EQ(outcome.status, CaseOutcome::kPassed) << "[" << outcome.kind << "] " << outcome.detail;
  EXPECT_NE(outcome.decoderDeviation, "") << "the case no longer shows the macroblocks it is about";
}

// Coded again, 4:2:2 MBAFF input under constrained intra prediction whose output FFmpeg decodes otherwise
// than the standard beside frame pairs of an intra and an inter macroblock (decoder_deviations.h), in
// arrangements that the sweep's check first took for faults of the re-coder: each must pass, and with
// the note that tells the deviation apart.
const std::vector<CompressedRow>& ChromaBesideFramePairRows() {
  static const std::vector<CompressedRow> rows = {
      // Beside an intra top and an inter bottom macroblock with no usable macroblock above: the standard
      // gives the blocks of chroma rows 8 to 15 the mid value, FFmpeg the means of their left samples,
      // which lie in the inter macroblock.
      {"IntraTopNothingAbove",
       Compressed(AsDrawn(OnContent(Case(TV_PRESET_HIGH422, 352, 576, TV_PICTURE_MBAFF, 4,
                                         {{"bit_rate_mode", TV_RATE_CBR},
                                          {"bit_rate", 935940},
                                          {"bit_rate_buffer_size", 7809.625},
                                          {"b_slice_reference", 1},
                                          {"leading_b_frames", 1},
                                          {"constrained_intra_pred", 1},
                                          {"air_mode", 4}}),
                                    HardContent::kNoise),
                          1293, 12),
                  3)},
      // A field macroblock's top edge below a frame pair filters the line two above its pair row (the top
      // field's p0): that line moved in a pair before the first macroblock that FFmpeg predicts otherwise.
      {"SecondLineAboveMovedBelow",
       Compressed(AsDrawn(OnContent(Case(TV_PRESET_HIGH422, 704, 288, TV_PICTURE_MBAFF, 5,
                                         {{"bit_rate", 1168275},
                                          {"vbv_buffer_fullness", 89},
                                          {"constrained_intra_pred", 1},
                                          {"air_mode", 3}},
                                         true),
                                    HardContent::kFlashes),
                          60356, 20),
                  3)},
  };
  return rows;
}

class ChromaBesideFramePairRegression : public ::testing::TestWithParam<CompressedRow> {};

TEST_P(ChromaBesideFramePairRegression, PassesAsFfmpegsOwnReading) {
  if (!DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  EXPECT_NE(ExpectPasses(GetParam()).decoderDeviation, "")
      << "the case no longer shows the macroblocks it is about";
}

INSTANTIATE_TEST_SUITE_P(Rows, ChromaBesideFramePairRegression,
                         ::testing::ValuesIn(ChromaBesideFramePairRows()),
                         [](const ::testing::TestParamInfo<CompressedRow>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh::test
