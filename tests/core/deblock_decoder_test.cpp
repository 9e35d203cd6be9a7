// The deblocking of whole intra pictures against the independent decoder: the decoder's picture with
// its loop filter off, filtered here, equals its picture with the loop filter on. In an intra picture
// every strength follows from the macroblock position alone (bS 4 on macroblock edges, 3 inside), so
// the records need only each macroblock's QP, which the decoder exports.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/deblock/row_driver.h"
#include "support/decoder.h"

#ifdef TV_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/video_enc_params.h>
}
#endif

namespace tvh::deblock {
namespace {

#ifdef TV_HAVE_LIBAV

// One decoded picture, with samples widened to 16 bits at either depth so that both compare the
// same way. If no picture was decoded, mbQp stays empty and intra stays false, which the tests
// check before using the rest.
struct DecodedPicture {
  int width = 0, height = 0, bitDepth = 8, chromaFormatIdc = 1;
  std::vector<uint16_t> planes[3];  // packed, stride = plane width
  int chromaWidth = 0, chromaHeight = 0;
  std::vector<int> mbQp;  // QP_Y per macroblock in raster order
  // From the decoder's macroblock-type map (MBAFF streams): field-coded and I_PCM macroblocks.
  std::vector<bool> mbField, mbPcm;
  bool intra = false;
};

// The decoder's macroblock-type map of the first picture it finishes: three characters per macroblock,
// the first 'P' for I_PCM, the last '=' for a field macroblock.
struct TypeMap {
  // capturing is set by the first frame header; done is set by the next header once cells have
  // been collected, so the map of a second picture is never mixed in.
  bool capturing = false;
  bool done = false;
  std::vector<std::string> cells;
};
// The log callback has no parameter of its own for the map, so it finds it here. Null means that
// nothing is being captured.
TypeMap* g_typeMap = nullptr;

// Rebuilds the map from the decoder's log, one message at a time. Only messages of a single
// character count as map content while capturing, so longer debug lines are passed over.
void CaptureTypeMap(void*, int, const char* format, va_list args) {
  if (g_typeMap == nullptr || g_typeMap->done) return;
  char text[256];
  vsnprintf(text, sizeof(text), format, args);
  const std::string line = text;
  if (line.rfind("New frame, type:", 0) == 0) {
    if (!g_typeMap->cells.empty()) g_typeMap->done = true;
    g_typeMap->capturing = !g_typeMap->done;
    return;
  }
  // The map comes one character at a time, rows ended by a newline.
  if (!g_typeMap->capturing || line.size() != 1 || line[0] == '\n') return;
  // Opens a new cell when the last one has its three characters. For example 'P', ' ', '=' fill
  // one cell, a field-coded I_PCM macroblock, and the fourth character starts the next.
  if (g_typeMap->cells.empty() || g_typeMap->cells.back().size() == 3) g_typeMap->cells.emplace_back();
  g_typeMap->cells.back() += line;
}

// The first picture in output order, with or without the loop filter.
DecodedPicture DecodeFirstPicture(const std::vector<uint8_t>& stream, bool loopFilter, bool typeMap = false) {
  DecodedPicture out;
  TypeMap map;
  if (typeMap) {
    // The pointer is set before the callback is installed, because the callback ignores everything
    // while it is null.
    g_typeMap = &map;
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(CaptureTypeMap);
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  ctx->skip_loop_filter = loopFilter ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  // Without this flag the frame carries no QP side data and mbQp would stay empty.
  ctx->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
  // A single thread keeps the log messages in decoding order, which the map's one-character stream
  // depends on.
  ctx->thread_count = 1;
  if (typeMap) ctx->debug |= FF_DEBUG_MB_TYPE;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return out;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  // Stops at the first picture. Another avcodec_receive_frame call would release the frame already
  // held, so got guards each call.
  const auto receive = [&]() {
    while (!got && avcodec_receive_frame(ctx, frame) == 0) got = true;
  };
  size_t offset = 0;
  // Runs once more with no bytes left, because the parser holds back the last access unit until it
  // sees an empty input. The break below ends the loop when that yields nothing further.
  while (!got && offset <= stream.size()) {
    uint8_t* data = nullptr;
    int size = 0;
    const int used =
        av_parser_parse2(parser, ctx, &data, &size, stream.data() + offset,
                         static_cast<int>(stream.size() - offset), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    offset += static_cast<size_t>(used);
    if (size > 0) {
      packet->data = data;
      packet->size = size;
      avcodec_send_packet(ctx, packet);
      receive();
    }
    if (used == 0 && size == 0) {
      if (offset >= stream.size()) break;
    }
  }
  if (!got) {
    // A null packet starts draining, which releases a picture that the decoder was still holding
    // for reordering.
    avcodec_send_packet(ctx, nullptr);
    receive();
  }
  if (got) {
    // Four pixel formats are told apart; any other would be read as 8-bit 4:2:0.
    const bool high = frame->format == AV_PIX_FMT_YUV422P10LE || frame->format == AV_PIX_FMT_YUV420P10LE;
    const bool is422 = frame->format == AV_PIX_FMT_YUV422P10LE || frame->format == AV_PIX_FMT_YUV422P;
    out.width = frame->width;
    out.height = frame->height;
    out.bitDepth = high ? 10 : 8;
    out.chromaFormatIdc = is422 ? 2 : 1;
    out.chromaWidth = out.width / 2;
    out.chromaHeight = is422 ? out.height : out.height / 2;
    out.intra = frame->pict_type == AV_PICTURE_TYPE_I;
    for (int c = 0; c < 3; ++c) {
      const int w = c ? out.chromaWidth : out.width, h = c ? out.chromaHeight : out.height;
      out.planes[c].resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The decoder's lines may be padded, so the source steps by linesize, while the copy is
          // packed at the plane's width.
          const uint8_t* row = frame->data[c] + static_cast<ptrdiff_t>(y) * frame->linesize[c];
          uint16_t v;
          if (high) {
            std::memcpy(&v, row + 2 * x, 2);
          } else {
            v = row[x];
          }
          out.planes[c][static_cast<size_t>(y) * w + x] = v;
        }
      }
    }
    if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS)) {
      const auto* params = reinterpret_cast<const AVVideoEncParams*>(sd->data);
      const int widthMbs = out.width / 16;
      // Every macroblock starts with the picture's QP, and the exported blocks then add their own
      // difference. With a base of 28 and a delta of -3, the macroblock gets 25.
      out.mbQp.assign(static_cast<size_t>(widthMbs) * (out.height / 16), params->qp);
      for (unsigned i = 0; i < params->nb_blocks; ++i) {
        // The accessor takes a non-const pointer, hence the cast; the block is only read.
        const AVVideoBlockParams* b = av_video_enc_params_block(const_cast<AVVideoEncParams*>(params), i);
        // Maps the block's sample position to a raster index: in a picture 22 macroblocks wide, a
        // block at (32, 16) belongs to 1 * 22 + 2 = 24. The check that follows drops positions
        // outside the array.
        const size_t mb = static_cast<size_t>(b->src_y / 16) * widthMbs + b->src_x / 16;
        if (mb < out.mbQp.size()) out.mbQp[mb] = params->qp + b->delta_qp;
      }
    }
  }
  if (typeMap) {
    // Restored before the decoder is freed below, so its closing messages no longer go to the map.
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
    g_typeMap = nullptr;
    for (const std::string& cell : map.cells) {
      out.mbField.push_back(cell[2] == '=');
      out.mbPcm.push_back(cell[0] == 'P');
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return out;
}

struct StreamCase {
  const char* file;
  // Written by hand because DecodedPicture doesn't carry it; a new stream needs its own value
  // here.
  int chromaQpIndexOffset;  // of the stream's picture parameter set
  bool compareLuma;         // false where macroblocks may use the 8x8 transform, unknown here
};

// Decodes each stream twice, builds macroblock records for the unfiltered picture, filters it here
// and compares it sample by sample with the decoder's filtered picture.
TEST(DeblockDecoder, IntraPicturesEqualTheDecoder) {
  const StreamCase cases[] = {{"baseline.264", -2, true}, {"high422-10bit.264", -2, false}};
  for (const StreamCase& sc : cases) {
    const std::vector<uint8_t> stream = test::ReadFile(std::string(TV_TEST_DATA) + "/" + sc.file);
    ASSERT_FALSE(stream.empty()) << sc.file;
    DecodedPicture plain = DecodeFirstPicture(stream, false);
    const DecodedPicture filtered = DecodeFirstPicture(stream, true);
    ASSERT_TRUE(plain.intra) << sc.file;
    ASSERT_FALSE(plain.mbQp.empty()) << sc.file;
    // Not vacuous: the decoder's loop filter changes the picture in every component.
    for (int c = 0; c < 3; ++c)
      ASSERT_NE(plain.planes[c], filtered.planes[c]) << sc.file << " component " << c;
    const int widthMbs = plain.width / 16, heightMbs = plain.height / 16;
    // The decoder reports QP'Y above 8 bits; the filter works on QP_Y.
    const int qpBdOffsetY = 6 * (plain.bitDepth - 8);

    std::vector<MacroblockInfo> mbs(static_cast<size_t>(widthMbs) * heightMbs);
    for (int a = 0; a < widthMbs * heightMbs; ++a) {
      MacroblockInfo& m = mbs[a];
      std::memset(&m, 0, sizeof(m));
      m.mbAddress = static_cast<uint32_t>(a);
      m.mbFlags = MB_INTRA_NXN;
      // At 10 bits the offset is 12, so an exported 40 becomes QP_Y 28; at 8 bits it is 0.
      m.qpPred = static_cast<uint8_t>(plain.mbQp[a] - qpBdOffsetY);
      m.lumaX = static_cast<uint16_t>(16 * (a % widthMbs));
      m.lumaY = static_cast<uint16_t>(16 * (a / widthMbs));
      m.chromaX = static_cast<uint16_t>(8 * (a % widthMbs));
      m.chromaY = static_cast<uint16_t>(plain.chromaFormatIdc == 1 ? m.lumaY / 2 : m.lumaY);
      for (auto& list : m.motion) {
        // The memset left 0, which is a valid reference index; -1 marks the block as having no
        // reference.
        for (auto& q : list) q.refIdx = -1;
      }
    }
    DeblockKernels kernels;
    // The features are stated, not detected, so the machine that runs the test must support all
    // three.
    const CpuFeatures cpu = {CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 1};
    InitDeblockKernels(kernels, &cpu);
    DeblockSlice slice;
    slice.context.kernels = &kernels;
    slice.context.sliceType = 2;
    // Strides count samples, not bytes, so the same values serve the 8-bit and the 10-bit planes.
    slice.context.lumaStride = plain.width;
    slice.context.chromaStride = plain.chromaWidth;
    slice.mbCount = widthMbs * heightMbs;
    slice.chromaQpIndexOffset = slice.secondChromaQpIndexOffset = sc.chromaQpIndexOffset;
    // 8-bit pictures are filtered in these narrowed copies, 10-bit ones in place in plain.planes.
    // That is why the check that the two decodes differ has to come before the filtering.
    std::vector<uint8_t> samples8[3];
    if (plain.bitDepth == 8) {
      for (int c = 0; c < 3; ++c) samples8[c].assign(plain.planes[c].begin(), plain.planes[c].end());
      slice.context.lumaPlane = samples8[0].data();
      slice.context.cbPlane = samples8[1].data();
      slice.context.crPlane = samples8[2].data();
    } else {
      slice.context.lumaPlaneHigh = plain.planes[0].data();
      slice.context.cbPlaneHigh = plain.planes[1].data();
      slice.context.crPlaneHigh = plain.planes[2].data();
    }
    DeblockPictureDesc d;
    d.mbs = mbs.data();
    d.widthMbs = widthMbs;
    d.heightMbs = heightMbs;
    d.chromaFormatIdc = plain.chromaFormatIdc;
    d.bitDepthLuma = d.bitDepthChroma = plain.bitDepth;
    d.slices = &slice;
    d.sliceCount = 1;
    PictureDeblocker deblocker;
    ASSERT_TRUE(deblocker.Init(CExtAllacator(&malloc, &free), widthMbs * heightMbs, heightMbs, 1));
    deblocker.DeblockPictureRows(d, nullptr, 1);
    for (int c = sc.compareLuma ? 0 : 1; c < 3; ++c) {
      std::vector<uint16_t> ours;
      if (plain.bitDepth == 8) {
        ours.assign(samples8[c].begin(), samples8[c].end());
      } else {
        ours = plain.planes[c];
      }
      size_t mismatches = 0, first = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        // The counter is touched only on a mismatch, and first is set only while the count was
        // still 0, so it keeps the earliest position.
        if (ours[i] != filtered.planes[c][i] && mismatches++ == 0) first = i;
      }
      EXPECT_EQ(mismatches, 0u) << sc.file << " component " << c << " first at " << first;
    }
  }
}

// An intra MBAFF frame: mixed frame/field edges, the two top passes under field pairs and the QP of
// each facing macroblock. Chroma only: luma inner edges depend on the 8x8 transform, unknown here.
TEST(DeblockDecoder, MbaffIntraPictureEqualsTheDecoder) {
  const std::vector<uint8_t> stream = test::ReadFile(std::string(TV_TEST_DATA) + "/high-mbaff.264");
  ASSERT_FALSE(stream.empty());
  // Only the unfiltered decode asks for the type map; the filtered one supplies nothing but
  // samples to compare with.
  DecodedPicture plain = DecodeFirstPicture(stream, false, true);
  const DecodedPicture filtered = DecodeFirstPicture(stream, true);
  ASSERT_TRUE(plain.intra);
  const int widthMbs = plain.width / 16, heightMbs = plain.height / 16;
  // The map is pieced together from log text, so its size is checked before it is indexed: one
  // entry per macroblock, no fewer and no more.
  ASSERT_EQ(plain.mbField.size(), static_cast<size_t>(widthMbs * heightMbs));
  ASSERT_EQ(plain.mbQp.size(), static_cast<size_t>(widthMbs * heightMbs));
  int fieldPairs = 0, framePairs = 0;
  std::vector<MacroblockInfo> mbs(static_cast<size_t>(widthMbs) * heightMbs);
  for (int pair = 0; pair < widthMbs * heightMbs / 2; ++pair) {
    const int column = pair % widthMbs, pairRow = pair / widthMbs;
    // Both macroblocks of a pair share one coding mode, so the flag of the top one decides for the
    // pair.
    const bool field = plain.mbField[static_cast<size_t>(2 * pairRow) * widthMbs + column];
    (field ? fieldPairs : framePairs)++;
    for (int bottom = 0; bottom < 2; ++bottom) {
      // The decoder's arrays run in raster order, but MBAFF addresses run pair by pair. In a
      // picture 10 macroblocks wide, pair 11 lies in column 1 of pair row 1: its raster entries
      // are 21 and 31, its records 22 and 23.
      const size_t raster = static_cast<size_t>(2 * pairRow + bottom) * widthMbs + column;
      MacroblockInfo& m = mbs[2 * pair + bottom];
      std::memset(&m, 0, sizeof(m));
      m.mbAddress = static_cast<uint32_t>(2 * pair + bottom);
      m.mbFlags = (plain.mbPcm[raster] ? MB_PCM : MB_INTRA_NXN) | (field ? MB_FIELD : 0);
      m.qpPred = static_cast<uint8_t>(plain.mbQp[raster]);
      m.structure = field ? 1 + bottom : 0;
      m.lumaX = static_cast<uint16_t>(16 * column);
      m.lumaY = static_cast<uint16_t>(32 * pairRow + (bottom ? (field ? 1 : 16) : 0));
      m.chromaX = static_cast<uint16_t>(8 * column);
      m.chromaY = static_cast<uint16_t>(16 * pairRow + (bottom ? (field ? 1 : 8) : 0));
      for (auto& list : m.motion) {
        for (auto& q : list) q.refIdx = -1;
      }
    }
  }
  // With only one kind of pair, no edge between frame and field macroblocks would be tested.
  ASSERT_GT(fieldPairs, 0);
  ASSERT_GT(framePairs, 0);
  DeblockKernels kernels;
  const CpuFeatures cpu = {CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 1};
  InitDeblockKernels(kernels, &cpu);
  std::vector<uint8_t> samples[3];
  for (int c = 0; c < 3; ++c) samples[c].assign(plain.planes[c].begin(), plain.planes[c].end());
  DeblockSlice slice;
  slice.context.kernels = &kernels;
  slice.context.sliceType = 2;
  slice.context.lumaStride = plain.width;
  slice.context.chromaStride = plain.chromaWidth;
  slice.context.lumaPlane = samples[0].data();
  slice.context.cbPlane = samples[1].data();
  slice.context.crPlane = samples[2].data();
  slice.mbCount = widthMbs * heightMbs;
  slice.chromaQpIndexOffset = slice.secondChromaQpIndexOffset = -2;  // the stream's picture parameter set
  DeblockPictureDesc d;
  d.mbs = mbs.data();
  d.widthMbs = widthMbs;
  d.heightMbs = heightMbs;
  d.mbaff = true;
  d.slices = &slice;
  d.sliceCount = 1;
  PictureDeblocker deblocker;
  // A row here is a row of macroblock pairs, so the row count is half that of the test above.
  ASSERT_TRUE(deblocker.Init(CExtAllacator(&malloc, &free), widthMbs * heightMbs, heightMbs / 2, 1));
  deblocker.DeblockPictureRows(d, nullptr, 1);
  for (int c = 1; c < 3; ++c) {
    // The filter must have changed this component in the decoder, or an untouched copy would pass.
    ASSERT_NE(plain.planes[c], filtered.planes[c]);
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < samples[c].size(); ++i) {
      if (samples[c][i] != filtered.planes[c][i] && mismatches++ == 0) first = i;
    }
    EXPECT_EQ(mismatches, 0u) << "component " << c << " first at column " << first % plain.chromaWidth
                              << " row " << first / plain.chromaWidth;
  }
}

#else

// Keeps the test's name in a build without the decoder, so it is reported as skipped and not
// simply absent.
TEST(DeblockDecoder, IntraPicturesEqualTheDecoder) {
  GTEST_SKIP() << "built without the independent decoder";
}

#endif

}  // namespace
}  // namespace tvh::deblock
