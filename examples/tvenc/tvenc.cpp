// tvenc: encodes Y4M or raw frames into an H.264 elementary stream through the library's public interface.
//
//   tvenc [options] IN OUT       IN and OUT may be "-" for standard input and output
//   tvenc --generate N OUT       encodes N frames of a generated test clip
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "raw_formats.h"
#include "settings_fields.h"
#include "tarvenholme/tarvenholme.h"

namespace tvenc {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Messages

bool gQuiet = false;
// Set while a progress line stands unfinished on standard error: a message clears it first.
std::atomic<bool> gProgressShown{false};

void PrintTo(FILE* out, const char* format, va_list args) {
  if (gProgressShown.exchange(false)) std::fputs("\r\033[K", stderr);
  std::vfprintf(out, format, args);
  std::fputc('\n', out);
}
void ErrorPrinter(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintTo(stderr, format, args);
  va_end(args);
}
void WarningPrinter(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintTo(stderr, format, args);
  va_end(args);
}
void InfoPrinter(const char* format, ...) {
  if (gQuiet) return;
  va_list args;
  va_start(args, format);
  PrintTo(stderr, format, args);
  va_end(args);
}
void SilentPrinter(const char*, ...) {}

void* GetRc(const char* name) {
  if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&ErrorPrinter);
  if (std::strcmp(name, "wrn_printf") == 0) return reinterpret_cast<void*>(&WarningPrinter);
  if (std::strcmp(name, "inf_printf") == 0) return reinterpret_cast<void*>(&InfoPrinter);
  return nullptr;
}
void* GetRcSilent(const char* name) {
  if (std::strcmp(name, "err_printf") == 0 || std::strcmp(name, "wrn_printf") == 0 ||
      std::strcmp(name, "inf_printf") == 0) {
    return reinterpret_cast<void*>(&SilentPrinter);
  }
  return nullptr;
}

// The library's errors on an H.264 input's parameter sets, kept until it is known whether it takes them:
// only a refusal shows them.
std::vector<std::string> gHeaderErrors;
void HeaderErrorCollector(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  gHeaderErrors.emplace_back(text);
}
void* GetRcHeaderErrors(const char* name) {
  if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&HeaderErrorCollector);
  return GetRcSilent(name);
}

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------------------
// Input

struct ClipFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  int chroma = TV_CHROMA_420;  // TV_CHROMA_*
  int bitDepth = 8;
  double frameRate = 25.0;
  int interlace = TV_PICTURE_PROGRESSIVE;
  int fieldOrder = TV_FIELD_ORDER_TOP_FIRST;
  uint32_t fourcc = TV_FOURCC_I420;

  // The frame's planes, one after the other, as Y4M files and FFmpeg's raw frames lay them out.
  FrameLayout Layout() const { return LayoutOf(*FindRawFormat(fourcc), width, height); }
  size_t FrameBytes() const { return Layout().bytes; }
};

uint32_t PlanarFourcc(int chroma, int bitDepth) {
  if (bitDepth > 8) {
    return chroma == TV_CHROMA_422   ? TV_FOURCC_X2(bitDepth)
           : chroma == TV_CHROMA_444 ? TV_FOURCC_X4(bitDepth)
                                     : TV_FOURCC_X0(bitDepth);
  }
  return chroma == TV_CHROMA_422 ? TV_FOURCC_I422 : chroma == TV_CHROMA_444 ? TV_FOURCC_I444 : TV_FOURCC_I420;
}

// Decimal digits alone that make a number from 1 to 2^31 - 1; 0 for anything else.
uint32_t PositiveNumber(std::string_view text) {
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > INT32_MAX) return 0;
  }
  return static_cast<uint32_t>(number);
}

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame's samples, in `frame` or in memory the source owns, valid until the next call; null
  // at the end of the input. Throws on a truncated frame.
  virtual uint8_t* Next(std::vector<uint8_t>& frame) = 0;
  virtual void Rewind() = 0;
  // The frames of the input, or -1 when they are not known before the end.
  virtual int64_t TotalFrames() const = 0;
  const ClipFormat& format() const { return format_; }

 protected:
  ClipFormat format_;
};

class FileSource : public FrameSource {
 public:
  FileSource(const std::string& path, bool y4m, const ClipFormat& raw) : path_(path), y4m_(y4m) {
    file_ = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    if (y4m_) {
      ReadHeader();
    } else {
      format_ = raw;
      if (format_.width == 0 || format_.height == 0) throw Failure("raw input needs --size WIDTHxHEIGHT");
    }
    if (file_ != stdin) Map();
  }
  ~FileSource() override {
    if (mapped_ != nullptr) munmap(mapped_, mappedSize_);
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
  }

  uint8_t* Next(std::vector<uint8_t>& frame) override {
    if (mapped_ != nullptr) return NextMapped();
    if (y4m_) {
      char line[256];
      if (std::fgets(line, sizeof(line), file_) == nullptr) return nullptr;
      if (std::strncmp(line, "FRAME", 5) != 0) throw MissingFrameHeader();
    }
    frame.resize(format_.FrameBytes());
    const size_t got = std::fread(frame.data(), 1, frame.size(), file_);
    if (got == 0 && !y4m_ && std::feof(file_)) return nullptr;
    if (got != frame.size()) throw Truncated(got);
    ++index_;
    return frame.data();
  }

  // A mapped file's size tells: raw frames exactly, Y4M frames with plain frame headers.
  int64_t TotalFrames() const override {
    if (mapped_ == nullptr || dataStart_ < 0) return -1;
    const size_t frame = format_.FrameBytes() + (y4m_ ? std::strlen("FRAME\n") : 0);
    return static_cast<int64_t>((mappedSize_ - static_cast<size_t>(dataStart_)) / frame);
  }

  void Rewind() override {
    if (mapped_ != nullptr) {
      position_ = static_cast<size_t>(dataStart_);
      released_ = 0;
    } else if (file_ == stdin || std::fseek(file_, dataStart_, SEEK_SET) != 0) {
      throw Failure("two-pass coding needs an input that can be read twice");
    }
    index_ = 0;
  }

 private:
  void ReadHeader() {
    char header[1024];
    if (std::fgets(header, sizeof(header), file_) == nullptr || std::strncmp(header, "YUV4MPEG2", 9) != 0) {
      throw Failure(path_ + " is not a Y4M file");
    }
    std::string colour = "420";
    for (char* token = std::strtok(header + 9, " \n"); token != nullptr;
         token = std::strtok(nullptr, " \n")) {
      const std::string_view value = token + 1;
      switch (token[0]) {
        case 'W':
          format_.width = HeaderNumber('W', value);
          break;
        case 'H':
          format_.height = HeaderNumber('H', value);
          break;
        case 'F': {
          const auto [num, den] = HeaderRatio('F', value, "a frame rate");
          format_.frameRate = double(num) / den;
          break;
        }
        case 'A':
          // Checked, not used: the pixel aspect is the session's own setting.
          if (value != "0:0") HeaderRatio('A', value, "a pixel aspect ratio", ", nor 0:0 for an unknown one");
          break;
        case 'I':
          if (token[1] == 't' || token[1] == 'b') {
            format_.interlace = TV_PICTURE_INTERLACED;
            format_.fieldOrder = token[1] == 't' ? TV_FIELD_ORDER_TOP_FIRST : TV_FIELD_ORDER_BOTTOM_FIRST;
          }
          break;
        case 'C':
          colour = token + 1;
          break;
        default:
          break;
      }
    }
    if (colour.rfind("420", 0) == 0) {
      format_.chroma = TV_CHROMA_420;
    } else if (colour.rfind("422", 0) == 0) {
      format_.chroma = TV_CHROMA_422;
    } else {
      throw Failure(path_ + ": colour space C" + colour + " is not supported (4:2:0 or 4:2:2)");
    }
    // 420, 420jpeg, 420mpeg2 and 420paldv are 8-bit; 420p10 and 422p10 give the depth after the 'p'.
    const bool depthSuffix = colour.size() > 4 && colour[3] == 'p' && std::isdigit(colour[4]) != 0;
    const std::string depth = depthSuffix ? colour.substr(4) : "8";
    format_.bitDepth = static_cast<int>(PositiveNumber(depth));
    if (format_.bitDepth < 8 || format_.bitDepth > 10) {
      throw Failure(path_ + ": " + depth + "-bit samples are not supported (8 to 10)");
    }
    if (format_.width == 0 || format_.height == 0) throw Failure(path_ + ": the Y4M header gives no size");
    format_.fourcc = PlanarFourcc(format_.chroma, format_.bitDepth);
    dataStart_ = std::ftell(file_);
  }

  // A header field's number: 1 to 2^31 - 1 (the library's sizes are int32_t).
  uint32_t HeaderNumber(char field, std::string_view value) const {
    const uint32_t number = PositiveNumber(value);
    if (number == 0) {
      throw Failure(path_ + ": Y4M header field " + field + ": '" + std::string(value) +
                    "' is not a positive whole number (1 to 2147483647)");
    }
    return number;
  }
  // A header field's ratio N:D of two such numbers.
  std::pair<uint32_t, uint32_t> HeaderRatio(char field, std::string_view value, const char* what,
                                            const char* otherwise = "") const {
    const size_t colon = value.find(':');
    const uint32_t num = colon == std::string_view::npos ? 0 : PositiveNumber(value.substr(0, colon));
    const uint32_t den = colon == std::string_view::npos ? 0 : PositiveNumber(value.substr(colon + 1));
    if (num == 0 || den == 0) {
      throw Failure(path_ + ": Y4M header field " + field + ": '" + std::string(value) + "' is not " + what +
                    " N:D of positive whole numbers (1 to 2147483647)" + otherwise);
    }
    return {num, den};
  }

  Failure MissingFrameHeader() const {
    return Failure(path_ + ": frame " + std::to_string(index_) + " has no FRAME header");
  }
  Failure Truncated(size_t got) const {
    return Failure(path_ + ": input ends inside frame " + std::to_string(index_) + " (" +
                   std::to_string(got) + " of " + std::to_string(format_.FrameBytes()) + " bytes)");
  }

  // A regular file is read through a mapping of it: the frames are handed to the library where they lie
  // in the page cache, with no copy into a buffer of ours. Anything else is read through the stream.
  void Map() {
    struct stat info {};
    if (dataStart_ < 0 || fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
      return;
    // Writable and private: the library takes the planes as writable, and a write would only copy a page.
    void* block = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE,
                       fileno(file_), 0);
    if (block == MAP_FAILED) return;
    mapped_ = static_cast<uint8_t*>(block);
    mappedSize_ = static_cast<size_t>(info.st_size);
    position_ = static_cast<size_t>(dataStart_);
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (page_ == 0 || (page_ & (page_ - 1)) != 0) page_ = 4096;
  }

  // The stream's reading, on the mapping: a y4m frame header is a line of at most 255 bytes, as the
  // stream reads it.
  uint8_t* NextMapped() {
    // The frames already handed over were converted by the library before it returned: their pages
    // leave this process (they stay in the page cache), so a long clip does not grow the resident set.
    const size_t consumed = position_ & ~(page_ - 1);
    if (consumed > released_) {
      madvise(mapped_ + released_, consumed - released_, MADV_DONTNEED);
      released_ = consumed;
    }
    if (y4m_) {
      if (position_ >= mappedSize_) return nullptr;
      const size_t limit = std::min(mappedSize_ - position_, size_t{255});
      const auto* line = mapped_ + position_;
      const void* end = std::memchr(line, '\n', limit);
      const size_t length = end != nullptr ? static_cast<const uint8_t*>(end) - line + 1 : limit;
      if (length < 5 || std::memcmp(line, "FRAME", 5) != 0) throw MissingFrameHeader();
      position_ += length;
    }
    const size_t bytes = format_.FrameBytes();
    const size_t available = mappedSize_ - position_;
    if (available == 0 && !y4m_) return nullptr;
    if (available < bytes) throw Truncated(available);
    uint8_t* frame = mapped_ + position_;
    // The frame's pages are mapped in one call rather than one fault at a time (Linux 5.14; older kernels
    // refuse it and the reads fault them in).
#ifndef MADV_POPULATE_READ
    constexpr int MADV_POPULATE_READ = 22;
#endif
    const size_t first = position_ & ~(page_ - 1);
    madvise(mapped_ + first, position_ + bytes - first, MADV_POPULATE_READ);
    position_ += bytes;
    ++index_;
    return frame;
  }

  std::string path_;
  bool y4m_;
  FILE* file_ = nullptr;
  long dataStart_ = 0;
  int index_ = 0;
  uint8_t* mapped_ = nullptr;
  size_t mappedSize_ = 0;
  size_t position_ = 0;
  size_t released_ = 0;
  size_t page_ = 4096;
};

// A generated clip: a moving gradient with a bright square crossing it, 4:2:0 at 8 bits.
class GeneratedSource : public FrameSource {
 public:
  explicit GeneratedSource(int frames) : frames_(frames) {
    format_.width = 352;
    format_.height = 288;
    format_.frameRate = 25.0;
  }
  uint8_t* Next(std::vector<uint8_t>& frame) override {
    if (index_ >= frames_) return nullptr;
    const uint32_t w = format_.width;
    const uint32_t h = format_.height;
    frame.resize(format_.FrameBytes());
    uint8_t* y = frame.data();
    uint8_t* u = y + size_t{w} * h;
    uint8_t* v = u + size_t{w} * h / 4;
    const int t = index_;
    for (uint32_t row = 0; row < h; ++row) {
      for (uint32_t col = 0; col < w; ++col) {
        int value = 16 + static_cast<int>((col + 2 * row + 3 * t) % 200);
        const int bx = (t * 5) % static_cast<int>(w - 64);
        const int by = (t * 3) % static_cast<int>(h - 64);
        if (int(col) >= bx && int(col) < bx + 64 && int(row) >= by && int(row) < by + 64) value = 235;
        y[size_t{row} * w + col] = static_cast<uint8_t>(value);
      }
    }
    for (uint32_t row = 0; row < h / 2; ++row) {
      for (uint32_t col = 0; col < w / 2; ++col) {
        u[size_t{row} * (w / 2) + col] = static_cast<uint8_t>(128 + ((col + t) % 64) - 32);
        v[size_t{row} * (w / 2) + col] = static_cast<uint8_t>(128 + ((row + 2 * t) % 64) - 32);
      }
    }
    ++index_;
    return frame.data();
  }
  void Rewind() override { index_ = 0; }
  int64_t TotalFrames() const override { return frames_; }

 private:
  int frames_;
  int index_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Output

struct FileStream {
  OutputStream base{};  // first: the library calls back with its address
  FILE* file = nullptr;
  std::vector<uint8_t> buffer;
  bool failed = false;
  int error = 0;

  static FileStream* Of(OutputStream* s) { return reinterpret_cast<FileStream*>(s); }
  static uint8_t* Request(OutputStream* s, uint32_t bytes) {
    FileStream* self = Of(s);
    if (self->failed) return nullptr;
    self->buffer.resize(bytes);
    return self->buffer.data();
  }
  static void Confirm(OutputStream* s, uint32_t bytes) {
    FileStream* self = Of(s);
    if (self->file != nullptr && std::fwrite(self->buffer.data(), 1, bytes, self->file) != bytes) {
      self->failed = true;
      self->error = errno;
    }
  }
  static int32_t Usable(OutputStream*) { return 1 << 16; }
  // The library's statistics record of every picture, kept for the progress line (from its thread).
  static int32_t Side(OutputStream* s, uint32_t, uint32_t id, void* record, uint32_t size) {
    if (id == TV_SIDE_STATISTICS && record != nullptr && size >= sizeof(EncoderStatisticsInfo)) {
      EncoderStatisticsInfo info;
      std::memcpy(&info, record, sizeof(info));
      Of(s)->framesCoded.store(info.framesCoded, std::memory_order_relaxed);
      Of(s)->kilobitsPerSecond.store(info.averageKbps, std::memory_order_relaxed);
    }
    return 0;
  }
  std::atomic<uint32_t> framesCoded{0};
  std::atomic<double> kilobitsPerSecond{0};

  FileStream() {
    base.request = Request;
    base.confirm = Confirm;
    base.usableSize = Usable;
    base.sideRecord = Side;
  }
};

// Multipass statistics held in memory between the two passes.
struct StatisticsStore {
  OutputStream base{};
  std::vector<uint8_t> data;
  bool complete = false;

  static int32_t Side(OutputStream* s, uint32_t, uint32_t id, void* record, uint32_t size) {
    auto* self = reinterpret_cast<StatisticsStore*>(s);
    switch (id) {
      case TV_STATS_PASS_PREPARE:
        break;
      case TV_STATS_QUERY:
        return self->complete && !self->data.empty() ? 0 : 1;
      case TV_STATS_QUERY_SIZE:
        if (record != nullptr) *static_cast<uint32_t*>(record) = static_cast<uint32_t>(self->data.size());
        break;
      case TV_STATS_READ:
        if (record != nullptr)
          std::memcpy(record, self->data.data(), std::min<size_t>(size, self->data.size()));
        break;
      case TV_STATS_PICTURE: {
        const auto* bytes = static_cast<const uint8_t*>(record);
        if (!self->complete && bytes != nullptr) self->data.insert(self->data.end(), bytes, bytes + size);
        break;
      }
      default:
        break;
    }
    return 0;
  }
  StatisticsStore() { base.sideRecord = Side; }
};

// Reconstructed pictures arrive in coding order, each into the record that came with its frame; they are
// written in display order.
class ReconWriter {
 public:
  struct Slot {
    PreviewFrame frame{};
    // Set by the library's thread once the frame is filled; the status word itself is the library's.
    std::atomic<bool> delivered{false};
    ReconWriter* owner = nullptr;
    int index = 0;
    std::vector<uint8_t> samples;
  };

  ReconWriter(const std::string& path, const ClipFormat& format) : format_(format) {
    // The pictures come back planar, in the session's own format, whatever the input's layout, and at the
    // size the library codes: an odd width or height loses its last column or line.
    format_.fourcc = PlanarFourcc(format.chroma, format.bitDepth);
    format_.width &= ~1u;
    format_.height &= ~1u;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw Failure("cannot create " + path + ": " + std::strerror(errno));
    const char* colour = format.chroma == TV_CHROMA_422 ? "422" : "420";
    std::string c =
        format.bitDepth > 8 ? std::string(colour) + "p" + std::to_string(format.bitDepth) : colour;
    std::fprintf(file_, "YUV4MPEG2 W%u H%u F%d:1000 I%c C%s\n", format_.width, format_.height,
                 static_cast<int>(format.frameRate * 1000 + 0.5), format.interlace ? 't' : 'p', c.c_str());
  }
  ~ReconWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }

  PreviewFrame* SlotFor(int index) {
    auto slot = std::make_unique<Slot>();
    slot->owner = this;
    slot->index = index;
    const FrameLayout layout = format_.Layout();
    slot->samples.resize(layout.bytes);
    PreviewFrame& f = slot->frame;
    f.width = format_.width;
    f.height = format_.height;
    f.fourcc = format_.fourcc;
    for (int p = 0; p < layout.planes; ++p) {
      f.planes[p] = slot->samples.data() + layout.plane[p].offset;
      f.lineSizes[p] = static_cast<uint32_t>(layout.plane[p].lineBytes);
    }
    f.delivered = Delivered;
    PreviewFrame* record = &slot->frame;
    slots_[index] = std::move(slot);
    return record;
  }

  // Writes the pictures that are complete, in order; at the end also those that never came.
  void Drain(bool final) {
    while (!slots_.empty()) {
      auto it = slots_.begin();
      if (!final && !it->second->delivered.load(std::memory_order_acquire)) return;
      std::fputs("FRAME\n", file_);
      std::fwrite(it->second->samples.data(), 1, it->second->samples.size(), file_);
      slots_.erase(it);
    }
  }

 private:
  static void Delivered(PreviewFrame* frame) {
    auto* slot = reinterpret_cast<Slot*>(frame);
    slot->delivered.store(true, std::memory_order_release);
  }

  ClipFormat format_;
  FILE* file_ = nullptr;
  std::map<int, std::unique_ptr<Slot>> slots_;
};

// ---------------------------------------------------------------------------------------------------------
// Progress

// The progress of a pass on a terminal: one line, rewritten in place at most a few times a second, with the
// frames coded (of the total when it is known), frames a second, the bit rate so far and the time left.
class ProgressLine {
 public:
  ProgressLine(const char* pass, int64_t totalFrames, const FileStream& stream)
      : pass_(pass), total_(totalFrames), stream_(stream), start_(Clock::now()) {}

  void Update() {
    const Clock::time_point now = Clock::now();
    if (now - shown_ < std::chrono::milliseconds(250)) return;
    shown_ = now;
    Show(now);
  }
  // The pass's last line, left standing.
  void Finish() {
    Show(Clock::now());
    gProgressShown = false;
    std::fputc('\n', stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Show(Clock::time_point now) {
    const uint32_t coded = stream_.framesCoded.load(std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double perSecond = seconds > 0 ? coded / seconds : 0.0;
    char frames[64];
    if (total_ > 0) {
      std::snprintf(frames, sizeof(frames), "%u/%lld frames", coded, static_cast<long long>(total_));
    } else {
      std::snprintf(frames, sizeof(frames), "%u frames", coded);
    }
    char left[32] = "";
    if (total_ > 0 && perSecond > 0 && coded < total_) {
      const auto remaining = static_cast<long long>(std::max<double>(total_ - coded, 0) / perSecond + 0.5);
      std::snprintf(left, sizeof(left), ", %02lld:%02lld left", remaining / 60, remaining % 60);
    }
    // \033[K clears what a longer line before left behind.
    std::fprintf(stderr, "\r%s: %s, %.1f fps, %.1f kbit/s%s\033[K", pass_, frames, perSecond,
                 stream_.kilobitsPerSecond.load(std::memory_order_relaxed), left);
    std::fflush(stderr);
    gProgressShown = true;
  }

  const char* pass_;
  int64_t total_;
  const FileStream& stream_;
  Clock::time_point start_;
  Clock::time_point shown_{};
};

// ---------------------------------------------------------------------------------------------------------
// Settings

const SettingsField* FindField(const std::string& name) {
  for (const SettingsField& field : kSettingsFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

void SetField(EncoderSettings& settings, const std::string& assignment) {
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) throw Failure("--set needs FIELD=VALUE, not '" + assignment + "'");
  std::string name = assignment.substr(0, equals);
  const std::string value = assignment.substr(equals + 1);
  int index = 0;
  if (const size_t bracket = name.find('['); bracket != std::string::npos) {
    index = std::atoi(name.c_str() + bracket + 1);
    name.resize(bracket);
  }
  const SettingsField* field = FindField(name);
  if (field == nullptr) throw Failure("unknown settings field '" + name + "'");
  if (index < 0 || index >= field->count) throw Failure("index out of range for '" + name + "'");
  char* end = nullptr;
  uint8_t* base = reinterpret_cast<uint8_t*>(&settings) + field->offset;
  errno = 0;
  switch (field->kind) {
    case FieldKind::kDouble: {
      const double v = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0') throw Failure("bad value '" + value + "' for " + name);
      std::memcpy(base + index * sizeof(double), &v, sizeof(v));
      return;
    }
    default:
      break;
  }
  const long long v = std::strtoll(value.c_str(), &end, 0);
  if (end == value.c_str() || *end != '\0' || errno != 0)
    throw Failure("bad value '" + value + "' for " + name);
  switch (field->kind) {
    case FieldKind::kInt32: {
      const auto x = static_cast<int32_t>(v);
      std::memcpy(base + index * 4, &x, 4);
      break;
    }
    case FieldKind::kUint32: {
      const auto x = static_cast<uint32_t>(v);
      std::memcpy(base + index * 4, &x, 4);
      break;
    }
    case FieldKind::kInt64: {
      const auto x = static_cast<int64_t>(v);
      std::memcpy(base + index * 8, &x, 8);
      break;
    }
    case FieldKind::kUint8:
      base[index] = static_cast<uint8_t>(v);
      break;
    case FieldKind::kDouble:
      break;
  }
}

struct Options {
  std::string input;
  std::string output;
  int generate = 0;
  uint32_t preset = TV_PRESET_HIGH;
  bool listPresets = false;
  int performance = -1;
  std::string qp;
  int bitrate = 0;
  std::vector<std::string> sets;
  int passes = 1;
  std::string recon;
  std::string size;
  std::string fourcc;
  double rate = 25.0;
  bool quiet = false;
  int h264Mode = 0;  // IN is an H.264 stream: 1 passed through, 3 coded again
};

int ListPresets() {
  EncoderSettings settings;
  for (uint32_t id = 0; id < 136; ++id) {
    const char* name = nullptr;
    std::memset(&settings, 0, sizeof(settings));
    if (h264OutVideoDefaultSettings(id, -1, -1, TV_PICTURE_DEFAULT, GetRcSilent, &settings, &name, 0.0) ==
        1) {
      continue;
    }
    std::printf("%3u  %s\n", id, name != nullptr ? name : "");
  }
  return 0;
}

// Takes the options that every road shares into `settings`, checks them and creates the encoder.
std::unique_ptr<EncoderHandle, void (*)(EncoderHandle*)> CreateEncoder(const Options& o,
                                                                       EncoderSettings& settings) {
  if (o.bitrate > 0) {
    settings.bit_rate = o.bitrate;
    if (settings.max_bit_rate < o.bitrate) settings.max_bit_rate = o.bitrate;
  }
  for (const std::string& assignment : o.sets) SetField(settings, assignment);
  if (h264OutVideoChkSettings(GetRc, &settings, TV_CHECK_ADJUST) == 1)
    throw Failure("the settings were refused");
  EncoderHandle* handle = h264OutVideoNew(GetRc, &settings);
  if (handle == nullptr) throw Failure("the encoder could not be created");
  return {handle, h264OutVideoFree};
}

// Standard output for "-", else the named file, created.
void OpenOutput(const std::string& path, FileStream* stream) {
  stream->file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (stream->file == nullptr) throw Failure("cannot create " + path + ": " + std::strerror(errno));
}

void ParseQp(const std::string& text, EncoderSettings& settings) {
  int i = 0;
  int p = 0;
  int b = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d", &i, &p, &b) != 3)
    throw Failure("--qp needs I,P,B, not '" + text + "'");
  settings.bit_rate_mode = TV_RATE_CONST_QP;
  settings.quant_pI = i;
  settings.quant_pP = p;
  settings.quant_pB = b;
}

ClipFormat RawFormat(const Options& o) {
  ClipFormat f;
  if (!o.size.empty()) {
    const size_t x = o.size.find('x');
    const std::string_view size = o.size;
    f.width = x == std::string::npos ? 0 : PositiveNumber(size.substr(0, x));
    f.height = x == std::string::npos ? 0 : PositiveNumber(size.substr(x + 1));
    if (f.width == 0 || f.height == 0) {
      throw Failure("--size needs WIDTHxHEIGHT of positive whole numbers (1 to 2147483647), not '" + o.size +
                    "'");
    }
  }
  f.frameRate = o.rate;
  if (!o.fourcc.empty()) {
    f.fourcc = ParseFourcc(o.fourcc);
    if (FindRawFormat(f.fourcc) == nullptr)
      throw Failure("--fourcc '" + o.fourcc + "' is not an input format of the library");
  }
  if (f.fourcc == TV_FOURCC_I422 || f.fourcc == TV_FOURCC_YV16) f.chroma = TV_CHROMA_422;
  return f;
}

// A frame's planes, each with its own pointer and line size: the library reads them where they lie.
InputFrame PlanesOf(uint8_t* samples, const FrameLayout& layout, const ClipFormat& clip) {
  InputFrame frame{};
  uint8_t** const planes[3] = {&frame.plane0, &frame.plane1, &frame.plane2};
  uint32_t* const lines[3] = {&frame.lineSize0, &frame.lineSize1, &frame.lineSize2};
  for (int p = 0; p < layout.planes; ++p) {
    *planes[p] = samples + layout.plane[p].offset;
    *lines[p] = static_cast<uint32_t>(layout.plane[p].lineBytes);
  }
  frame.width = clip.width;
  frame.height = clip.height;
  frame.fourcc = clip.fourcc;
  return frame;
}

bool IsY4m(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
}

int Encode(const Options& o) {
  std::unique_ptr<FrameSource> source;
  if (o.generate > 0) {
    source = std::make_unique<GeneratedSource>(o.generate);
  } else {
    const bool y4m = o.fourcc.empty() && o.size.empty() ? true : IsY4m(o.input);
    source = std::make_unique<FileSource>(o.input, y4m, RawFormat(o));
  }
  const ClipFormat& clip = source->format();

  EncoderSettings settings;
  std::memset(&settings, 0, sizeof(settings));
  if (h264OutVideoDefaultSettings(o.preset, static_cast<int32_t>(clip.width),
                                  static_cast<int32_t>(clip.height), clip.interlace, GetRc, &settings,
                                  nullptr, clip.frameRate) == 1) {
    throw Failure("preset " + std::to_string(o.preset) + " could not be set up");
  }
  if (clip.bitDepth > 8) {
    settings.bit_depth_luma = clip.bitDepth;
    settings.bit_depth_chroma = clip.bitDepth;
  }
  settings.chroma_format = clip.chroma;
  settings.field_order = clip.fieldOrder;
  if (o.performance >= 0) h264OutVideoPerformance(&settings, 0, static_cast<uint32_t>(o.performance), 0);
  if (!o.qp.empty()) ParseQp(o.qp, settings);
  // What the session writes to outlives the handle: a failure in mid-session frees the handle (which
  // stops the encoder) before the streams go.
  FileStream stream;
  FileStream discard;
  StatisticsStore statistics;
  std::unique_ptr<ReconWriter> recon;
  std::unique_ptr<EncoderHandle, void (*)(EncoderHandle*)> owner = CreateEncoder(o, settings);
  EncoderHandle* handle = owner.get();
  const bool toStdout = o.output == "-";
  OpenOutput(o.output, &stream);
  const bool progress = isatty(STDERR_FILENO) != 0 && !o.quiet;

  for (int pass = (o.passes == 2 ? 1 : 2); pass <= 2; ++pass) {
    const bool analysis = pass == 1;
    uint32_t initOptions = 0;
    void* initPointers[1] = {&statistics};
    if (o.passes == 2) initOptions = analysis ? TV_INIT_STATS_ANALYSIS_PASS : TV_INIT_STATS_ENCODING_PASS;
    OutputStream* target = analysis ? &discard.base : &stream.base;
    if (h264OutVideoInit(handle, target, initOptions, initPointers) != 0)
      throw Failure(
          "the session could not start: the library may not code these settings yet (see the README)");
    if (!analysis && !o.recon.empty()) recon = std::make_unique<ReconWriter>(o.recon, clip);
    std::vector<uint8_t> frame;
    int index = 0;
    const FrameLayout layout = clip.Layout();
    std::optional<ProgressLine> line;
    if (progress)
      line.emplace(analysis ? "analysis" : "encoding", source->TotalFrames(), analysis ? discard : stream);
    while (uint8_t* samples = source->Next(frame)) {
      uint32_t frameOptions = 0;
      void* framePointers[1] = {nullptr};
      if (recon) {
        frameOptions |= TV_FRAME_OPT_RECON_PREVIEW;
        framePointers[0] = recon->SlotFor(index);
      }
      InputFrame input = PlanesOf(samples, layout, clip);
      const int32_t result = h264OutVideoPutFrameV(handle, &input, frameOptions, framePointers);
      if (result == TV_RESULT_ERROR) {
        if (stream.failed) throw Failure("cannot write " + o.output + ": " + std::strerror(stream.error));
        throw Failure("frame " + std::to_string(index) + " was refused");
      }
      if (recon) recon->Drain(false);
      ++index;
      if (line) line->Update();
    }
    const int32_t done = h264OutVideoDone(handle, 0);
    if (line) line->Finish();
    if (recon) recon->Drain(true);
    if (stream.failed) throw Failure("cannot write " + o.output + ": " + std::strerror(stream.error));
    if (done != 0) throw Failure("the session did not finish");
    if (analysis) {
      statistics.complete = true;
      source->Rewind();
    }
  }
  if (!toStdout && std::fclose(stream.file) != 0)
    throw Failure("cannot write " + o.output + ": " + std::strerror(errno));
  if (toStdout && std::fflush(stdout) != 0) throw Failure("cannot write standard output");
  return 0;
}

// Feeds the H.264 stream IN as compressed input, in pieces of at most 64 KiB: passed through (mode 1) or
// decoded and coded again at the session's rate (mode 3).
int EncodeCompressed(const Options& o) {
  std::vector<uint8_t> bytes;
  {
    FILE* in = o.input == "-" ? stdin : std::fopen(o.input.c_str(), "rb");
    if (in == nullptr) throw Failure("cannot open " + o.input + ": " + std::strerror(errno));
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(in) != 0;
    if (in != stdin) std::fclose(in);
    if (failed) throw Failure("cannot read " + o.input);
  }
  int32_t width = -1;
  int32_t height = -1;
  if (!o.size.empty()) {
    const ClipFormat f = RawFormat(o);
    width = static_cast<int32_t>(f.width);
    height = static_cast<int32_t>(f.height);
  }
  EncoderSettings settings;
  std::memset(&settings, 0, sizeof(settings));
  if (h264OutVideoDefaultSettings(o.preset, width, height, TV_PICTURE_DEFAULT, GetRcSilent, &settings,
                                  nullptr, o.rate) == 1) {
    throw Failure("preset " + std::to_string(o.preset) + " could not be set up");
  }
  // The session takes the input's size, format, rate and buffer from its first parameter sets. Where the
  // library refuses them, the session would run on the preset's defaults at a placeholder size: its buffer
  // model and rate would not be the ones the stream signals, and its summary would describe another
  // stream. So the library's reasons are shown and nothing is coded.
  gHeaderErrors.clear();
  if (h264OutVideoConfigureFromHeaders(GetRcHeaderErrors, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                       &settings) != TV_RESULT_OK) {
    for (const std::string& text : gHeaderErrors) ErrorPrinter("%s", text.c_str());
    throw Failure("the parameter sets of " + (o.input == "-" ? std::string("standard input") : o.input) +
                  " were not taken over: the session would not follow the stream's format and buffer model");
  }
  // The pictures keep the input's structure; the session itself codes no raw picture.
  settings.interlace_mode = TV_PICTURE_PROGRESSIVE;
  // The stream is made first, so that on every way out the handle goes before it.
  FileStream stream;
  std::unique_ptr<EncoderHandle, void (*)(EncoderHandle*)> owner = CreateEncoder(o, settings);
  EncoderHandle* handle = owner.get();
  const bool toStdout = o.output == "-";
  OpenOutput(o.output, &stream);
  if (h264OutVideoInit(handle, &stream.base, 0, nullptr) != 0) throw Failure("the session could not start");
  constexpr size_t kPiece = 65536;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    CompressedInput input{};
    input.userValue = static_cast<uint32_t>(at / kPiece);
    input.length = static_cast<uint32_t>(std::min(kPiece, bytes.size() - at));
    input.data = bytes.data() + at;
    AuxInfoBlock block{};
    block.kindAndMode = (static_cast<uint32_t>(o.h264Mode) << 16) | TV_AUX_KIND_COMPRESSED_INPUT;
    block.payload = &input;
    InputFrame frame{};
    void* pointers[1] = {&block};
    if (h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_AUX_INFO, pointers) != TV_RESULT_OK) {
      if (stream.failed) throw Failure("cannot write " + o.output + ": " + std::strerror(stream.error));
      throw Failure("the H.264 input was refused at byte " + std::to_string(at));
    }
  }
  const int32_t done = h264OutVideoDone(handle, 0);
  if (stream.failed) throw Failure("cannot write " + o.output + ": " + std::strerror(stream.error));
  if (done != 0) throw Failure("the session did not finish");
  if (!toStdout && std::fclose(stream.file) != 0)
    throw Failure("cannot write " + o.output + ": " + std::strerror(errno));
  if (toStdout && std::fflush(stdout) != 0) throw Failure("cannot write standard output");
  return 0;
}

}  // namespace
}  // namespace tvenc

int main(int argc, char** argv) {
  using namespace tvenc;
  Options o;
  CLI::App app{"tvenc: encodes Y4M or raw frames into an H.264 elementary stream"};
  app.add_option("IN", o.input, "input: a Y4M file, raw frames (with --size), or - for standard input");
  app.add_option("OUT", o.output, "output H.264 stream, or - for standard output");
  app.add_option("--generate", o.generate, "encode N frames of a generated clip instead of IN")
      ->check(CLI::Range(1, 100000));
  app.add_option("--preset", o.preset, "preset code or id (default 5, High)");
  app.add_flag("--list-presets", o.listPresets, "list the preset ids with their names");
  app.add_option("--performance", o.performance, "performance level 0 (fastest) .. 15")
      ->check(CLI::Range(0, 15));
  app.add_option("--qp", o.qp, "constant QP for I, P and B pictures: I,P,B");
  app.add_option("--bitrate", o.bitrate, "average bit rate in bit/s")->check(CLI::PositiveNumber);
  app.add_option("--set", o.sets, "set a public settings field: FIELD=VALUE (FIELD[i] for arrays)");
  app.add_option("--passes", o.passes, "1, or 2 for two-pass coding")->check(CLI::Range(1, 2));
  app.add_option("--recon", o.recon, "write the reconstructed pictures to this Y4M file");
  app.add_option("--size", o.size, "raw input: WIDTHxHEIGHT");
  app.add_option("--fourcc", o.fourcc,
                 "raw input: a FourCC of the library's header (default I420; by name DPX10, XYZ8, XYZ12, "
                 "PLXYZ8..PLXYZ16, Y09..Y16)");
  app.add_option("--rate", o.rate, "raw input: frame rate (default 25)");
  app.add_flag("--quiet", o.quiet, "print errors only");
  app.add_option("--h264", o.h264Mode,
                 "IN is an H.264 stream: 1 passes it through, 3 decodes and codes it again (--bitrate)")
      ->check(CLI::IsMember({1, 3}));
  CLI11_PARSE(app, argc, argv);
  gQuiet = o.quiet;
  try {
    if (o.listPresets) return ListPresets();
    if (o.generate > 0) {
      if (o.output.empty()) o.output = o.input;  // "--generate N OUT": OUT is the only positional
      if (o.output.empty()) throw Failure("--generate needs OUT");
    } else if (o.input.empty() || o.output.empty()) {
      std::fprintf(stderr, "%s", app.help().c_str());
      return 2;
    }
    if (o.h264Mode != 0) return EncodeCompressed(o);
    return Encode(o);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "tvenc: %s\n", failure.what());
    return 1;
  }
}
