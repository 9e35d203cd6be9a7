#include "support/decoder.h"

#include "support/sample_aspect.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#if TV_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}
#endif

namespace tvh::test {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DecodedStream DecodeAnnexB(const std::vector<uint8_t>& stream, const DecodeOptions& options) {
  return DecodeAnnexB(stream.data(), stream.size(), options);
}

#if TV_HAVE_LIBAV

bool DecoderAvailable() {
  return true;
}

namespace {

// The decoder's messages are collected per decoding thread; messages outside a decode keep the default
// treatment.
struct LogCollector {
  int failLevel;
  std::string firstError;
  bool sarIgnored = false;
};
thread_local LogCollector* t_collector = nullptr;

void CollectLog(void* context, int level, const char* format, va_list arguments) {
  LogCollector* collector = t_collector;
  if (collector == nullptr) {
    av_log_default_callback(context, level, format, arguments);
    return;
  }
  if (std::strncmp(format, "ignoring invalid SAR", 20) == 0) collector->sarIgnored = true;
  if (level > collector->failLevel || !collector->firstError.empty()) return;
  char line[512];
  va_list copy;
  va_copy(copy, arguments);
  std::vsnprintf(line, sizeof(line), format, copy);
  va_end(copy);
  collector->firstError = line;
  while (!collector->firstError.empty() && collector->firstError.back() == '\n')
    collector->firstError.pop_back();
  if (collector->firstError.empty()) collector->firstError = "decoder reported an error";
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

bool ConvertFrame(const AVFrame& frame, Picture* out, std::string* error) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 ||
      (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
    *error = "unexpected decoder output format";
    return false;
  }
  ChromaFormat chroma;
  if (desc->nb_components == 1) {
    chroma = ChromaFormat::k400;
  } else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1) {
    chroma = ChromaFormat::k420;
  } else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0) {
    chroma = ChromaFormat::k422;
  } else if (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0) {
    chroma = ChromaFormat::k444;
  } else {
    *error = "unexpected chroma layout";
    return false;
  }
  out->Allocate(frame.width, frame.height, desc->comp[0].depth, chroma);
  out->structure = frame.interlaced_frame == 0  ? PictureStructure::kProgressive
                   : frame.top_field_first != 0 ? PictureStructure::kInterlacedTopFirst
                                                : PictureStructure::kInterlacedBottomFirst;
  for (int p = 0; p < out->planeCount(); ++p) {
    Plane& plane = out->planes[p];
    const size_t rowBytes = static_cast<size_t>(plane.stride);
    for (int y = 0; y < plane.height; ++y) {
      const uint8_t* source = frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p];
      std::copy(source, source + rowBytes, plane.Row(y));
    }
  }
  return true;
}

class Decoder {
 public:
  explicit Decoder(const DecodeOptions& options)
      : collector_{options.failOnWarnings ? AV_LOG_WARNING : AV_LOG_ERROR, {}},
        outputDelay_(options.outputDelay) {
    static std::once_flag installed;
    std::call_once(installed, [] {
      av_log_set_callback(&CollectLog);
      // The decoder's plain routines follow the standard's arithmetic exactly; its vector routines
      // were seen to scale Intra_16x16 DC values of conforming streams differently when a custom
      // scaling list has a large (0, 0) weight. The tests compare against the exact ones.
      av_force_cpu_flags(0);
    });
    t_collector = &collector_;
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    av_parser_close(parser_);
    avcodec_free_context(&context_);
    t_collector = nullptr;
  }

  DecodedStream Run(const uint8_t* data, size_t size) {
    if (!Open()) return Finish();
    // The parser cuts the byte stream into coded pictures; a final call with no data flushes it.
    bool flushed = false;
    while (result_.error.empty() && !flushed) {
      uint8_t* unit = nullptr;
      int unitSize = 0;
      const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
      const int used = av_parser_parse2(parser_, context_, &unit, &unitSize, data, chunk, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      if (used < 0) {
        Fail("parser: " + ErrorText(used));
        break;
      }
      data += used;
      size -= static_cast<size_t>(used);
      flushed = chunk == 0;
      if (unitSize > 0) {
        CountStructure();
        packet_->data = unit;
        packet_->size = unitSize;
        Send(packet_);
      }
    }
    if (result_.error.empty()) Send(nullptr);
    return Finish();
  }

 private:
  bool Open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return Fail("no H.264 decoder");
    context_ = avcodec_alloc_context3(codec);
    parser_ = av_parser_init(AV_CODEC_ID_H264);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || parser_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
      return Fail("out of memory");
    }
    // Every deviation the decoder can detect counts, and any of them stops it.
    context_->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE |
                                AV_EF_CAREFUL | AV_EF_COMPLIANT | AV_EF_AGGRESSIVE;
    context_->thread_count = 1;  // messages then come on this thread
    // Output order as a conforming decoder bumps it: without a bitstream restriction in the VUI the
    // reorder depth is the picture buffer's size, not a guess from the pictures seen so far.
    context_->strict_std_compliance = FF_COMPLIANCE_STRICT;
    if (outputDelay_ > 0) context_->has_b_frames = outputDelay_;
    const int opened = avcodec_open2(context_, codec, nullptr);
    if (opened < 0) return Fail("open: " + ErrorText(opened));
    return true;
  }

  void CountStructure() {
    if (parser_->picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD ||
        parser_->picture_structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD) {
      result_.fieldPictures += 1;
    } else {
      result_.framePictures += 1;
    }
  }

  void Send(const AVPacket* packet) {
    const int sent = avcodec_send_packet(context_, packet);
    if (sent < 0 && sent != AVERROR_EOF) {
      Fail("decode: " + ErrorText(sent));
      return;
    }
    for (;;) {
      const int received = avcodec_receive_frame(context_, frame_);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      if (received < 0) {
        Fail("decode: " + ErrorText(received));
        return;
      }
      if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        Fail("decoded picture is marked corrupt");
        av_frame_unref(frame_);
        return;
      }
      Picture picture;
      std::string error;
      if (!ConvertFrame(*frame_, &picture, &error)) {
        av_frame_unref(frame_);
        Fail(error);
        return;
      }
      result_.pictures.push_back(std::move(picture));
      av_frame_unref(frame_);
    }
  }

  bool Fail(const std::string& error) {
    if (result_.error.empty()) result_.error = error;
    return false;
  }

  DecodedStream Finish() {
    if (result_.error.empty() && !collector_.firstError.empty())
      result_.error = "decoder: " + collector_.firstError;
    if (result_.error.empty() && result_.pictures.empty()) result_.error = "no picture decoded";
    if (context_ != nullptr) {
      // The decoder folds the constraint flags into its profile number; profile_idc is the low byte.
      result_.profile = context_->profile & 0xff;
      result_.level = context_->level;
    }
    result_.sarIgnored = collector_.sarIgnored;
    result_.ok = result_.error.empty();
    if (!result_.ok) result_.pictures.clear();
    return std::move(result_);
  }

  LogCollector collector_;
  int outputDelay_ = 0;
  AVCodecContext* context_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  DecodedStream result_;
};

}  // namespace

DecodedStream DecodeAnnexB(const uint8_t* data, size_t size, const DecodeOptions& options) {
  // The parser reads a little past the end of its input: it gets the stream with zeroed padding.
  std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  if (size > 0) std::memcpy(padded.data(), data, size);
  DecodedStream decoded = Decoder(options).Run(padded.data(), size);
  if (!decoded.sarIgnored) return decoded;
  // The pictures do not depend on the ratio: decode them again with square samples, which the decoder
  // keeps.
  std::vector<uint8_t> square(data, data + size);
  if (!SquareSampleAspect(&square)) return decoded;
  const size_t squareSize = square.size();
  square.resize(squareSize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  decoded = Decoder(options).Run(square.data(), squareSize);
  decoded.sarIgnored = true;
  return decoded;
}

#else  // no decoder in this build

bool DecoderAvailable() {
  return false;
}

DecodedStream DecodeAnnexB(const uint8_t*, size_t, const DecodeOptions&) {
  DecodedStream result;
  result.error = "the tests were built without the independent decoder";
  return result;
}

#endif

}  // namespace tvh::test
