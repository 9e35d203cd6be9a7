// The decoder module, loaded as the library loads it: every supported stream decodes, the motion it reports
// equals what the independent decoder derives, and damaged input fails cleanly.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../src/reencode/decoder/decoder_module.h"
#include "decoder_module_reader.h"
#include "support/decoder.h"

#ifdef TV_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/motion_vector.h>
}
#endif

namespace {

namespace re = tvh::reencode;
using tvh::ExternalDecoder;

using namespace tvh::test::module;  // NOLINT: the module reader's records and calls

std::vector<uint8_t> Stream(const std::string& name) {
  return tvh::test::ReadFile(std::string(TV_TEST_DATA) + "/" + name);
}

// The motion test below lists its streams itself, so a new stream has to be added there as well.
// An MBAFF stream needs "mbaff" in its name, by which that test picks its address mapping.
const char* const kSupported[] = {"baseline.264",
                                  "high-cabac-init-1.264",
                                  "high-cabac-init-2-slices.264",

                                  "high-mbaff.264",
                                  "high-pcm.264",
                                  "high-pyramid-weighted.264",
                                  "high422-10bit-mbaff-cavlc.264",
                                  "high422-10bit.264",
                                  "main-cavlc-temporal-direct.264"};

#ifdef TV_HAVE_LIBAV
// Per picture in decoding order: the motion vector of every 4x4 block and list as the independent decoder
// exports it (absent for intra blocks).
struct IndependentMotion {
  int width = 0, height = 0;
  // The block index is 4096 times the block row plus the block column, both in units of 4 samples.
  std::vector<std::map<int, std::pair<int, int>>> mv[2];  // [list][picture][block index]
  bool ok = false;
};

// Decodes the stream with libavcodec and files its exported vectors by coded picture number, so
// that they line up with the module's pictures. `ok` stays false when the codec does not open.
IndependentMotion DecodeMotion(const std::vector<uint8_t>& stream) {
  IndependentMotion out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Without this flag the frames carry no motion side data, and the lookups would find no vectors.
  ctx->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return out;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Frames arrive in output order. The map sorts them by coded picture number, which brings B
  // pictures back to their place in decoding order.
  std::map<int, std::map<int, std::pair<int, int>>> byNumber[2];
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      out.width = frame->width;
      out.height = frame->height;
      const int number = frame->coded_picture_number;
      // Indexing creates an empty entry in both lists, so a picture without vectors, such as an
      // intra one, still holds its place. Without it the later pictures would move up by one and
      // the picture counts would differ.
      byNumber[0][number];
      byNumber[1][number];
      if (AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS)) {
        const auto* mvs = reinterpret_cast<const AVMotionVector*>(sd->data);
        const size_t n = sd->size / sizeof(AVMotionVector);
        for (size_t i = 0; i < n; ++i) {
          const AVMotionVector& v = mvs[i];
          // A negative source means a past reference, taken here as list 0; the others count as
          // list 1.
          const int list = v.source < 0 ? 0 : 1;
          // The exported position is the block's centre: a 16x8 block centred at (24, 4) starts at
          // (16, 0) and fills eight entries, four across and two down.
          const int x0 = v.dst_x - v.w / 2, y0 = v.dst_y - v.h / 2;
          for (int y = y0; y < y0 + v.h; y += 4) {
            for (int x = x0; x < x0 + v.w; x += 4) {
              const int key = (y / 4) * 4096 + x / 4;
              // Converts to the quarter samples that the module reports. Multiplying before the
              // division keeps the fraction: 5 at a scale of 4 stays 5, where dividing first would
              // give 4.
              byNumber[list][number][key] = {v.motion_x * 4 / v.motion_scale,
                                             v.motion_y * 4 / v.motion_scale};
            }
          }
        }
      }
      av_frame_unref(frame);
    }
  };
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  const uint8_t* data = stream.data();
  int left = static_cast<int>(stream.size());
  bool flushed = false;
  while (true) {
    uint8_t* unit = nullptr;
    int unitSize = 0;
    const int used =
        av_parser_parse2(parser, ctx, &unit, &unitSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (unitSize > 0) {
      packet->data = unit;
      packet->size = unitSize;
      avcodec_send_packet(ctx, packet);
      drain();
    }
    // The parser holds back the last access unit until it is called with no input left. The loop
    // therefore goes on past the end of the data and stops at the second call that yields nothing.
    if (left == 0 && unitSize == 0) {
      if (flushed) break;
      flushed = true;
    }
  }
  av_parser_close(parser);
  // A null packet starts draining, which releases the frames that the decoder still holds for
  // reordering.
  avcodec_send_packet(ctx, nullptr);
  drain();
  // Walking the map gives ascending picture numbers. Both lists got the same numbers above, so
  // index p means the same picture in either.
  for (int list = 0; list < 2; ++list) {
    for (auto& [number, blocks] : byNumber[list]) out.mv[list].push_back(blocks);
  }
  out.ok = true;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return out;
}
#endif

TEST(DecoderModule, EverySupportedStreamDecodesInFullAndAgainAfterADrain) {
  ASSERT_NE(TheModule().open, nullptr) << dlerror();
  for (const char* name : kSupported) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = Stream(name);
    ASSERT_FALSE(stream.empty());
    // One object serves both passes, so the second also shows that a drain leaves it ready for a
    // new stream.
    Opened o;
    ASSERT_NE(o.d, nullptr);
    const Result first = FeedAll(o.d, stream);
    ASSERT_FALSE(first.failed);
    const tvh::test::DecodedStream reference = tvh::test::DecodeAnnexB(stream);
    // The count is compared only where the reference decoder gave a result; the checks after it
    // run either way.
    if (reference.ok) {
      size_t frames = 0;
      for (const Picture& p : first.pictures)
        frames += p.fields.size() == 2 && !p.fields[0].mbs.empty() && !p.fields[1].mbs.empty() ? 1 : 1;
      EXPECT_EQ(frames, reference.pictures.size());
    }
    // Every macroblock of every picture is reported once, in address order.
    for (const Picture& p : first.pictures) {
      for (const Field& f : p.fields) {
        // Position and address must agree, so a missing, repeated or misplaced macroblock shows up
        // at its index.
        for (size_t i = 0; i < f.mbs.size(); ++i) EXPECT_EQ(f.mbs[i].address, i);
      }
    }
    // The same stream once more after the drain gives the same report.
    const Result second = FeedAll(o.d, stream);
    ASSERT_FALSE(second.failed);
    // The sizes are asserted before the loops, which index both results with the first one's
    // bounds.
    ASSERT_EQ(second.pictures.size(), first.pictures.size());
    for (size_t i = 0; i < first.pictures.size(); ++i) {
      ASSERT_EQ(second.pictures[i].fields.size(), first.pictures[i].fields.size());
      for (size_t f = 0; f < first.pictures[i].fields.size(); ++f) {
        EXPECT_EQ(second.pictures[i].fields[f].levels, first.pictures[i].fields[f].levels);
        EXPECT_EQ(second.pictures[i].fields[f].refs, first.pictures[i].fields[f].refs);
      }
    }
  }
}

#ifdef TV_HAVE_LIBAV
// Looks up the vectors of each reported partition in the map that DecodeMotion built, by picture,
// list and block position.
TEST(DecoderModule, MotionEqualsTheIndependentDecoders) {
  ASSERT_NE(TheModule().open, nullptr);
  for (const char* name :
       {"baseline.264", "high-cabac-init-1.264", "high-cabac-init-2-slices.264", "high-pcm.264",
        "high-pyramid-weighted.264", "high422-10bit.264", "main-cavlc-temporal-direct.264", "high-mbaff.264",
        "high422-10bit-mbaff-cavlc.264"}) {
    SCOPED_TRACE(name);
    const bool mbaff = std::strstr(name, "mbaff") != nullptr;
    const std::vector<uint8_t> stream = Stream(name);
    const IndependentMotion reference = DecodeMotion(stream);
    ASSERT_TRUE(reference.ok);
    Opened o;
    const Result r = FeedAll(o.d, stream);
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.pictures.size(), reference.mv[0].size());
    // Rounds up, as the reference reports the cropped width: 36 samples still take (36 + 15) / 16
    // = 3 macroblocks.
    const int widthMbs = (reference.width + 15) / 16;
    // Counted per stream. The first five are printed, and the loop stops at the next picture once
    // five are reached, so one early error does not flood the log.
    int mismatches = 0;
    for (size_t p = 0; p < r.pictures.size() && mismatches < 5; ++p) {
      const Field& f = r.pictures[p].fields[0];
      for (const re::MacroblockElement& mb : f.mbs) {
        int mbx = static_cast<int>(mb.address) % widthMbs, mby = static_cast<int>(mb.address) / widthMbs;
        const bool fieldMb = mbaff && mb.fieldFlag;
        if (mbaff) {
          // Pairs in address order, top first. The independent decoder exports a field macroblock's blocks
          // where a frame macroblock of the pair would have them, and the vertical component of some
          // partition shapes in frame units: either form is taken.
          const int pair = static_cast<int>(mb.address) / 2;
          // With 3 macroblocks per row, address 9 is the bottom macroblock of pair 4, which gives
          // column 1 and row 2 * 1 + 1 = 3.
          mbx = pair % widthMbs;
          mby = 2 * (pair / widthMbs) + static_cast<int>(mb.address & 1);
        }
        for (uint32_t k = 0; k < mb.partitionCount; ++k) {
          const re::PartitionElement& part = f.parts[mb.firstPartition + k];
          // A partition that uses neither list has no vector to compare.
          if (!(part.flags & (re::kPartitionList0 | re::kPartitionList1))) continue;
          uint32_t index = part.index;
          for (int list = 0; list < 2; ++list) {
            if (!(part.flags & (list == 0 ? re::kPartitionList0 : re::kPartitionList1))) continue;
            // The index moves on only for a list in use: with index 10, a partition of both lists
            // takes vectors 10 and 11, while one of list 1 alone takes vector 10.
            const re::MotionVectorElement mv = f.mvs[index++];
            // The independent decoder exports sub-macroblock partitions as whole 8x8 blocks with the
            // first partition's vector: compare the top-left block of every 8x8 quadrant.
            for (int y = part.y; y < part.y + part.height; y += 4) {
              for (int x = part.x; x < part.x + part.width; x += 4) {
                // Passes only positions where x and y are both multiples of 8. An 8x16 partition
                // at (8, 0) is checked at (8, 0) and (8, 8), a 4x4 one at (4, 0) not at all.
                if ((x | y) & 7) continue;
                // Must match the key in DecodeMotion. Block (8, 0) of the macroblock in column 1,
                // row 3 lies at sample (24, 48), so its key is 12 * 4096 + 6 = 49158.
                const int key = ((mby * 16 + y) / 4) * 4096 + (mbx * 16 + x) / 4;
                const auto it = reference.mv[list][p].find(key);
                const bool same = it != reference.mv[list][p].end() && it->second.first == mv.x &&
                                  (it->second.second == mv.y || (fieldMb && it->second.second == 2 * mv.y));
                if (!same) {
                  if (++mismatches <= 5) {
                    ADD_FAILURE() << "picture " << p << " mb " << mb.address << " type " << int(mb.mbType)
                                  << " list " << list << " block " << x << "," << y << ": " << mv.x << ","
                                  << mv.y << " against "
                                  << (it == reference.mv[list][p].end()
                                          ? std::string("none")
                                          : std::to_string(it->second.first) + "," +
                                                std::to_string(it->second.second));
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}
#endif

TEST(DecoderModule, TruncatedAndMutatedStreamsFailCleanly) {
  ASSERT_NE(TheModule().open, nullptr);
  // The fixed seed makes each run damage the same bits, so a failing trial can be repeated.
  std::mt19937 random(14);
  for (const char* name : {"high-cabac-init-2-slices.264", "main-cavlc-temporal-direct.264", "high-mbaff.264",
                           "high422-10bit-mbaff-cavlc.264", "high-pcm.264"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = Stream(name);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint8_t> damaged = stream;
      // The first ten trials cut the stream, from 1/11 of its length at trial 0 to 10/11 at trial
      // 9. The other thirty keep the length and flip one to eight bits, for example three at trial
      // 10.
      if (trial < 10) {
        damaged.resize(damaged.size() * (trial + 1) / 11);
      } else {
        for (int k = 0; k < 1 + trial % 8; ++k)
          damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
      }
      // A new object for each trial keeps the state left by one damaged stream out of the next.
      Opened o;
      FeedAll(o.d, damaged);  // a negative result or a report; never a fault
    }
  }
}

TEST(DecoderModule, OpensOneObjectPerCallWithTheOperationsInPlace) {
  ASSERT_NE(TheModule().open, nullptr);
  // Both are alive at once, so their addresses must differ; had the first been released, the
  // second could have taken its place in memory.
  Opened a, b;
  ASSERT_NE(a.d, nullptr);
  ASSERT_NE(b.d, nullptr);
  EXPECT_NE(a.d, b.d);
  // A new object reports neither a picture nor the end of a stream.
  EXPECT_EQ(a.d->control(a.d, 0, re::kControlStatus, nullptr, 0), 0u);
  // Bytes that hold no unit are used up without a report.
  const uint8_t noise[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(a.d->decode(a.d, noise, sizeof(noise)), 5);
  // A slice before any parameter set is damaged input.
  const uint8_t slice[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  // The low five bits of 0x65 give type 5, a slice of an IDR picture. Only the sign of the result
  // is checked, which FeedAll also takes as failure.
  EXPECT_LT(a.d->decode(a.d, slice, sizeof(slice)), 0);
}

}  // namespace
