// The example host's command line: preset listing and the errors it reports before any encoding.
#include <fcntl.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/buffer_check.h"
#include "support/clip.h"
#include "support/decoder.h"
#include "support/picture.h"

namespace {

struct Result {
  int status;
  std::string output;
};

Result Tvenc(const std::string& arguments) {
  const std::string command = std::string(TV_MODULE_DIR) + "/../bin/tvenc " + arguments + " 2>&1";
  Result run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Tvenc, ListsThePresets) {
  const Result run = Tvenc("--list-presets");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("  5  "), std::string::npos);
  EXPECT_NE(run.output.find("Generic"), std::string::npos);
}

TEST(Tvenc, RefusesUnknownFieldsBadValuesAndMissingFilesWithOneMessage) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"--set no_such_field=1 --generate 2 /dev/null", "tvenc: unknown settings field 'no_such_field'"},
      {"--set bit_rate=fast --generate 2 /dev/null", "tvenc: bad value 'fast' for bit_rate"},
      {"--qp 20 --generate 2 /dev/null", "tvenc: --qp needs I,P,B"},
      {"/nonexistent/in.y4m /dev/null", "tvenc: cannot open /nonexistent/in.y4m"},
      {"--size 64x64 /nonexistent/in.yuv /dev/null", "tvenc: cannot open /nonexistent/in.yuv"},
      {"--size 64x64 --fourcc ABCD /dev/null /dev/null", "tvenc: --fourcc 'ABCD' is not an input format"},
      {"--size -128x64 /dev/null /dev/null",
       "tvenc: --size needs WIDTHxHEIGHT of positive whole numbers (1 to 2147483647), not '-128x64'"},
      {"--size 64x64px /dev/null /dev/null", "tvenc: --size needs WIDTHxHEIGHT of positive whole numbers"},
      {"--size 64x99999999999 /dev/null /dev/null",
       "tvenc: --size needs WIDTHxHEIGHT of positive whole numbers"},
  };
  for (const Case& c : cases) {
    const Result run = Tvenc(c.arguments);
    EXPECT_NE(run.status, 0) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
  }
}

// Constant-QP I and P pictures: streams that depend on the frames alone.
constexpr const char* kWithoutB = " --qp 26,28,30 --set reordering_delay=0 --set idr_interval=4";

std::string TempPath(const char* stem) {
  std::string path = std::string("/tmp/") + stem + "_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}

// Runs tvenc with its standard error on a pseudo-terminal (standard output to /dev/null): what the terminal
// received.
std::string TvencOnTerminal(const std::string& arguments) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return "no pseudo-terminal";
  const std::string side = ptsname(terminal);
  const std::string command = std::string(TV_MODULE_DIR) + "/../bin/tvenc " + arguments;
  const pid_t child = fork();
  if (child == 0) {
    const int errors = open(side.c_str(), O_RDWR | O_NOCTTY);
    const int nothing = open("/dev/null", O_WRONLY);
    if (errors < 0 || nothing < 0) _exit(127);
    dup2(errors, STDERR_FILENO);
    dup2(nothing, STDOUT_FILENO);
    close(terminal);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string received;
  char buffer[4096];
  // Reading ends (with EIO) once the child and with it the terminal's other side are gone.
  for (ssize_t got; (got = read(terminal, buffer, sizeof(buffer))) > 0;)
    received.append(buffer, static_cast<size_t>(got));
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  return received;
}

// On a terminal one line shows the progress, rewritten in place: frames coded of the total, frames a
// second and the bit rate so far. Piped, standard error carries none of it.
TEST(Tvenc, ShowsItsProgressOnATerminalOnly) {
  const std::string stream = TempPath("tv_progress");
  const std::string shown = TvencOnTerminal("--generate 40 " + stream);
  EXPECT_NE(shown.find("\rencoding: "), std::string::npos) << shown;
  const size_t last = shown.rfind("\rencoding: 40/40 frames, ");
  ASSERT_NE(last, std::string::npos) << shown;
  const std::string line = shown.substr(last, shown.find('\n', last) - last);
  double perSecond = 0, rate = 0;
  EXPECT_EQ(std::sscanf(line.c_str(), "\rencoding: 40/40 frames, %lf fps, %lf kbit/s", &perSecond, &rate), 2)
      << line;
  EXPECT_GT(perSecond, 0);
  EXPECT_GT(rate, 0);

  const Result piped = Tvenc("--generate 40 " + stream);
  ASSERT_EQ(piped.status, 0) << piped.output;
  EXPECT_EQ(piped.output.find("encoding:"), std::string::npos);
  EXPECT_EQ(piped.output.find('\r'), std::string::npos);
  std::remove(stream.c_str());
}

// Cut in the first frame, and with pictures in flight: the session is abandoned before its output closes.
TEST(Tvenc, ATruncatedY4mFrameIsReported) {
  int firstStatus = -1;
  for (const int whole : {0, 6}) {
    const std::string path = TempPath("tv_truncated");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // C420jpeg is 8-bit 4:2:0: a 16x16 frame holds 384 bytes, of which 100 are there in the last one.
    std::fputs("YUV4MPEG2 W16 H16 F25:1 Ip C420jpeg\n", file);
    for (int f = 0; f <= whole; ++f) {
      std::fputs("FRAME\n", file);
      for (int i = 0; i < (f < whole ? 384 : 100); ++i) std::fputc((i * (f + 3)) & 255, file);
    }
    std::fclose(file);
    const Result run = Tvenc(path + " /dev/null" + kWithoutB);
    EXPECT_NE(run.status, 0);
    if (whole == 0) firstStatus = run.status;
    EXPECT_EQ(run.status, firstStatus) << "a clean failure, not a crash";
    EXPECT_NE(run.output.find("tvenc: " + path + ": input ends inside frame " + std::to_string(whole) +
                              " (100 of 384 bytes)"),
              std::string::npos)
        << run.output;
    std::remove(path.c_str());
  }
}

// A Y4M file is read through a mapping of it, standard input through the stream: both read the same
// frames, frame headers with parameters included.
TEST(Tvenc, AFileAndTheSameClipOnStandardInputCodeOneStream) {
  const std::string clip = TempPath("tv_clip");
  FILE* file = std::fopen(clip.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("YUV4MPEG2 W48 H32 F25:1 Ip C420jpeg\n", file);
  for (int f = 0; f < 7; ++f) {
    std::fputs(f % 2 ? "FRAME Ixyz\n" : "FRAME\n", file);
    for (int i = 0; i < 48 * 32 * 3 / 2; ++i) std::fputc((i * 7 + f * 13 + (i / 48) * f) & 255, file);
  }
  std::fclose(file);
  const std::string mapped = TempPath("tv_mapped");
  const std::string piped = TempPath("tv_piped");
  const Result fromFile = Tvenc("--quiet " + clip + " " + mapped + kWithoutB);
  ASSERT_EQ(fromFile.status, 0) << fromFile.output;
  const Result fromInput = Tvenc("--quiet - " + piped + kWithoutB + " < " + clip);
  ASSERT_EQ(fromInput.status, 0) << fromInput.output;
  const std::vector<uint8_t> a = tvh::test::ReadFile(mapped);
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == tvh::test::ReadFile(piped));
  for (const std::string& path : {clip, mapped, piped}) std::remove(path.c_str());
}

// Reads the pictures of an 8-bit 4:2:0 Y4M file.
std::vector<tvh::test::Picture> ReadY4m420(const std::string& path) {
  std::vector<tvh::test::Picture> pictures;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return pictures;
  char line[256];
  int width = 0;
  int height = 0;
  if (std::fgets(line, sizeof(line), file) != nullptr) {
    const char* w = std::strstr(line, " W");
    const char* h = std::strstr(line, " H");
    if (w != nullptr && h != nullptr) {
      width = std::atoi(w + 2);
      height = std::atoi(h + 2);
    }
  }
  while (width > 0 && std::fgets(line, sizeof(line), file) != nullptr) {
    tvh::test::Picture picture;
    picture.Allocate(width, height, 8, tvh::test::ChromaFormat::k420);
    bool whole = true;
    for (tvh::test::Plane& plane : picture.planes) {
      for (int y = 0; y < plane.height; ++y) {
        whole = whole && std::fread(plane.Row(y), 1, static_cast<size_t>(plane.width), file) ==
                             static_cast<size_t>(plane.width);
      }
    }
    if (!whole) break;
    pictures.push_back(std::move(picture));
  }
  std::fclose(file);
  return pictures;
}

TEST(Tvenc, AGeneratedClipDecodesToItsReconstruction) {
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const std::string stream = TempPath("tv_stream");
  const std::string recon = TempPath("tv_recon");
  const Result run = Tvenc("--quiet --generate 6 " + stream + " --recon " + recon + kWithoutB);
  ASSERT_EQ(run.status, 0) << run.output;
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(tvh::test::ReadFile(stream));
  const std::vector<tvh::test::Picture> reconstruction = ReadY4m420(recon);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.pictures.size(), 6u);
  ASSERT_EQ(reconstruction.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(tvh::test::ComparePictures(reconstruction[i], decoded.pictures[i]), "") << "picture " << i;
  }
  std::remove(stream.c_str());
  std::remove(recon.c_str());
}

// Raw frames in a packed, a semi-planar and an RGB layout: each codes the stream of the same samples in a
// planar layout, so tvenc read every frame with the format's own size and line sizes.
TEST(Tvenc, ReadsEveryLayoutWithItsOwnFrameAndLineSizes) {
  tvh::test::ClipSpec clip;
  clip.width = 64;
  clip.height = 48;
  clip.frames = 3;
  clip.chroma = tvh::test::ChromaFormat::k422;
  std::vector<tvh::test::Picture> frames;
  for (int i = 0; i < clip.frames; ++i) frames.push_back(tvh::test::GenerateFrame(clip, i));
  using Pack = void (*)(const tvh::test::Picture&, std::vector<uint8_t>*);
  // Planar 4:2:2, and the 4:2:0 of its even chroma lines.
  const Pack i422 = [](const tvh::test::Picture& p, std::vector<uint8_t>* out) {
    for (const tvh::test::Plane& plane : p.planes)
      for (int y = 0; y < plane.height; ++y)
        out->insert(out->end(), plane.Row(y), plane.Row(y) + plane.width);
  };
  const Pack i420 = [](const tvh::test::Picture& p, std::vector<uint8_t>* out) {
    for (int c = 0; c < 3; ++c) {
      const tvh::test::Plane& plane = p.planes[c];
      for (int y = 0; y < plane.height; y += c == 0 ? 1 : 2)
        out->insert(out->end(), plane.Row(y), plane.Row(y) + plane.width);
    }
  };
  const Pack uyvy = [](const tvh::test::Picture& p, std::vector<uint8_t>* out) {
    for (int y = 0; y < p.planes[0].height; ++y) {
      for (int x = 0; x < p.planes[0].width; x += 2) {
        const uint8_t group[4] = {p.planes[1].Row(y)[x / 2], p.planes[0].Row(y)[x], p.planes[2].Row(y)[x / 2],
                                  p.planes[0].Row(y)[x + 1]};
        out->insert(out->end(), group, group + 4);
      }
    }
  };
  const Pack nv12 = [](const tvh::test::Picture& p, std::vector<uint8_t>* out) {
    const tvh::test::Plane& luma = p.planes[0];
    for (int y = 0; y < luma.height; ++y) out->insert(out->end(), luma.Row(y), luma.Row(y) + luma.width);
    for (int y = 0; y < p.planes[1].height; y += 2) {
      for (int x = 0; x < p.planes[1].width; ++x) {
        out->push_back(p.planes[1].Row(y)[x]);
        out->push_back(p.planes[2].Row(y)[x]);
      }
    }
  };
  // IMC4: the Cb and Cr halves of each chroma line side by side. IMC3: chroma lines as long as the luma's,
  // each chroma plane from a 16-line boundary (48 lines of luma, then 24 of Cb, and Cr from line 80).
  const Pack imc4 = [](const tvh::test::Picture& p, std::vector<uint8_t>* out) {
    const tvh::test::Plane& luma = p.planes[0];
    for (int y = 0; y < luma.height; ++y) out->insert(out->end(), luma.Row(y), luma.Row(y) + luma.width);
    for (int y = 0; y < p.planes[1].height; y += 2) {
      for (int c = 1; c < 3; ++c)
        out->insert(out->end(), p.planes[c].Row(y), p.planes[c].Row(y) + p.planes[c].width);
    }
  };
  const Pack imc3 = [](const tvh::test::Picture& p, std::vector<uint8_t>* out) {
    const size_t start = out->size();
    const tvh::test::Plane& luma = p.planes[0];
    const auto line = static_cast<size_t>(luma.width);
    for (int y = 0; y < luma.height; ++y) out->insert(out->end(), luma.Row(y), luma.Row(y) + luma.width);
    for (int c = 1; c < 3; ++c) {
      while ((out->size() - start) % (16 * line) != 0) out->push_back(0);
      for (int y = 0; y < p.planes[c].height; y += 2) {
        out->insert(out->end(), p.planes[c].Row(y), p.planes[c].Row(y) + p.planes[c].width);
        out->resize(out->size() + line - static_cast<size_t>(p.planes[c].width), 0);
      }
    }
  };
  // The three planes read as red, green and blue samples: B, G, R and A (opaque) a pixel, or B, G, R.
  const Pack bgra = [](const tvh::test::Picture& p, std::vector<uint8_t>* out) {
    for (int y = 0; y < p.planes[0].height; ++y) {
      for (int x = 0; x < p.planes[0].width; ++x)
        out->insert(out->end(),
                    {p.planes[2].Row(y)[x / 2], p.planes[1].Row(y)[x / 2], p.planes[0].Row(y)[x], 255});
    }
  };
  const Pack bgr3 = [](const tvh::test::Picture& p, std::vector<uint8_t>* out) {
    for (int y = 0; y < p.planes[0].height; ++y) {
      for (int x = 0; x < p.planes[0].width; ++x)
        out->insert(out->end(),
                    {p.planes[2].Row(y)[x / 2], p.planes[1].Row(y)[x / 2], p.planes[0].Row(y)[x]});
    }
  };
  struct Layout {
    const char* fourcc;
    Pack pack;
    const char* options;  // the session codes 4:2:0 in every case
  };
  struct Case {
    Layout layout, reference;
  };
  const Case cases[] = {
      {{"UYVY", uyvy, ""}, {"I422", i422, " --set chroma_format=1"}},
      {{"NV12", nv12, ""}, {"I420", i420, ""}},
      {{"IMC4", imc4, ""}, {"I420", i420, ""}},
      {{"IMC3", imc3, ""}, {"I420", i420, ""}},
      {{"BGRA", bgra, ""}, {"BGR3", bgr3, ""}},
  };
  auto encode = [&](const Layout& layout) {
    std::vector<uint8_t> bytes;
    for (const tvh::test::Picture& frame : frames) layout.pack(frame, &bytes);
    const std::string raw = TempPath("tv_raw");
    const std::string stream = TempPath("tv_layout");
    FILE* file = std::fopen(raw.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return std::vector<uint8_t>{};
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    const Result run = Tvenc("--quiet --size 64x48 --fourcc " + std::string(layout.fourcc) + " " + raw + " " +
                             stream + kWithoutB + layout.options);
    EXPECT_EQ(run.status, 0) << layout.fourcc << ": " << run.output;
    std::vector<uint8_t> coded = tvh::test::ReadFile(stream);
    std::remove(raw.c_str());
    std::remove(stream.c_str());
    return coded;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.fourcc);
    const std::vector<uint8_t> stream = encode(c.layout);
    EXPECT_FALSE(stream.empty());
    EXPECT_TRUE(stream == encode(c.reference)) << "differs from the stream of " << c.reference.fourcc;
  }
  if (!tvh::test::DecoderAvailable()) return;
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(encode(cases[0].layout));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.pictures.size(), frames.size());
}

// Header fields that are not positive numbers end the run with the field named; the others code.
TEST(Tvenc, ChecksEveryNumberOfTheY4mHeader) {
  struct Case {
    const char* field;    // replaces the field of its letter in a header that codes
    const char* message;  // after "tvenc: PATH: "; null: coded without a message
  };
  const Case cases[] = {
      {"W0", "Y4M header field W: '0' is not a positive whole number (1 to 2147483647)\n"},
      {"W-16", "Y4M header field W: '-16' is not a positive"},
      {"W16px", "Y4M header field W: '16px' is not a positive"},
      {"W99999999999", "Y4M header field W: '99999999999' is not a positive"},
      {"W2147483648", "Y4M header field W: '2147483648' is not a positive"},
      {"H-128", "Y4M header field H: '-128' is not a positive"},
      {"H", "Y4M header field H: '' is not a positive"},
      {"F0:0",
       "Y4M header field F: '0:0' is not a frame rate N:D of positive whole numbers (1 to 2147483647)\n"},
      {"F25:0", "Y4M header field F: '25:0' is not a frame rate"},
      {"F-25:1", "Y4M header field F: '-25:1' is not a frame rate"},
      {"F25", "Y4M header field F: '25' is not a frame rate"},
      {"F25:1:1", "Y4M header field F: '25:1:1' is not a frame rate"},
      {"F4294967321:1", "Y4M header field F: '4294967321:1' is not a frame rate"},
      {"A1:0",
       "Y4M header field A: '1:0' is not a pixel aspect ratio N:D of positive whole numbers (1 to "
       "2147483647), "
       "nor 0:0 for an unknown one\n"},
      {"A-1:1", "Y4M header field A: '-1:1' is not a pixel aspect ratio"},
      {"C420p99999999999", "99999999999-bit samples are not supported (8 to 10)\n"},
      {"C420p12", "12-bit samples are not supported (8 to 10)\n"},
      {"W016", nullptr},
      {"F30000:1001", nullptr},
      {"A0:0", nullptr},
      {"A4:3", nullptr},
      {"C420mpeg2", nullptr},
  };
  const std::string path = TempPath("tv_header");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string header = "YUV4MPEG2";
    for (const char* field : {"W16", "H16", "F25:1", "Ip", "A1:1", "C420jpeg"})
      header += std::string(" ") + (field[0] == c.field[0] ? c.field : field);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs((header + "\n").c_str(), file);
    for (int f = 0; f < 2; ++f) {
      std::fputs("FRAME\n", file);
      for (int i = 0; i < 384; ++i) std::fputc((i * (f + 3)) & 255, file);
    }
    std::fclose(file);
    const Result run = Tvenc("--quiet " + path + " /dev/null" + kWithoutB);
    if (c.message == nullptr) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.output, "");
    } else {
      EXPECT_EQ(run.status, 1) << run.output;
      const std::string message = "tvenc: " + path + ": " + c.message;
      EXPECT_EQ(run.output.compare(0, message.size(), message), 0) << run.output;
      EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
  }
  std::remove(path.c_str());
}

bool FfmpegAvailable() {
  return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
}

// Runs FFmpeg quietly; true when it succeeded.
bool Ffmpeg(const std::string& arguments) {
  return std::system(
             ("ffmpeg -nostdin -hide_banner -v error -y " + arguments + " > /dev/null 2>&1").c_str()) == 0;
}

// Frames as FFmpeg writes them, in Y4M and raw, at an odd and an even size. Each raw layout decodes to the
// pictures of a stream of the same samples: the Y4M's for I420 and NV12, a 4:2:2 Y4M's for UYVY, and for
// BGRA the frames that FFmpeg cuts to the even part the library codes. The 4:2:0 pictures stay close to
// the source (its even part): a frame read from the wrong place falls far below the bound. The
// reconstruction that --recon writes is the decoded picture.
TEST(Tvenc, CodesTheFramesFfmpegWritesAtOddAndEvenSizes) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  constexpr int kFrames = 6;
  constexpr double kMinimumPsnr = 35.0;  // dB, every plane of every picture (37.6 seen), QP 26 and 28
  const std::string source = TempPath("tv_ffmpeg_source");
  const std::string source422 = TempPath("tv_ffmpeg_422");
  const std::string raw = TempPath("tv_ffmpeg_raw");
  const std::string cut = TempPath("tv_ffmpeg_cut");
  const std::string stream = TempPath("tv_ffmpeg_stream");
  const std::string recon = TempPath("tv_ffmpeg_recon");
  // The pictures that tvenc codes from IN with these arguments.
  auto code = [&](const std::string& arguments, const std::string& in) {
    const Result run = Tvenc("--quiet " + in + " " + stream + arguments + kWithoutB);
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.output;
    tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(tvh::test::ReadFile(stream));
    EXPECT_TRUE(decoded.ok) << arguments << ": " << decoded.error;
    EXPECT_EQ(decoded.pictures.size(), size_t{kFrames}) << arguments;
    return decoded.pictures;
  };
  auto same = [](const std::vector<tvh::test::Picture>& expected,
                 const std::vector<tvh::test::Picture>& actual) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
      EXPECT_EQ(tvh::test::ComparePictures(expected[i], actual[i]), "") << "picture " << i;
  };
  for (const auto& [width, height] : {std::pair{175, 127}, std::pair{176, 144}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    // Cut from a larger picture in RGB: FFmpeg cuts 4:2:0 pictures to even sizes.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=192x160:rate=25 -vf format=rgb24,crop=" +
                       std::to_string(width) + ":" + std::to_string(height) + ":0:0 -frames:v " +
                       std::to_string(kFrames) + " -pix_fmt yuv420p -f yuv4mpegpipe " + source));
    ASSERT_TRUE(Ffmpeg("-i " + source + " -pix_fmt yuv422p -f yuv4mpegpipe " + source422));
    const std::vector<tvh::test::Picture> y4m = code(" --recon " + recon, source);
    same(y4m, ReadY4m420(recon));
    const std::vector<tvh::test::Picture> original = ReadY4m420(source);
    ASSERT_EQ(original.size(), size_t{kFrames});
    ASSERT_EQ(y4m.size(), size_t{kFrames});
    EXPECT_EQ(y4m[0].width, width & ~1);
    EXPECT_EQ(y4m[0].height, height & ~1);
    for (size_t i = 0; i < y4m.size(); ++i) {
      for (int p = 0; p < 3; ++p) {
        EXPECT_GE(tvh::test::PlanePsnr(y4m[i].planes[p], original[i].planes[p], 8), kMinimumPsnr)
            << "picture " << i << ", plane " << p;
      }
    }
    const std::string rawSize = " --size " + size + " --fourcc ";
    auto rawOf = [&](const std::string& input, const char* pixelFormat) {
      EXPECT_TRUE(Ffmpeg("-i " + input + " -pix_fmt " + pixelFormat + " -f rawvideo " + raw)) << pixelFormat;
    };
    rawOf(source, "yuv420p");
    same(y4m, code(rawSize + "I420", raw));
    rawOf(source, "nv12");
    same(y4m, code(rawSize + "NV12", raw));
    rawOf(source422, "uyvy422");
    same(code(" --set chroma_format=1", source422), code(rawSize + "UYVY --set chroma_format=1", raw));
    rawOf(source, "bgra");
    const std::vector<tvh::test::Picture> bgra = code(rawSize + "BGRA", raw);
    const std::string even = std::to_string(width & ~1) + "x" + std::to_string(height & ~1);
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt bgra -s " + size + " -i " + raw +
                       " -vf crop=" + std::to_string(width & ~1) + ":" + std::to_string(height & ~1) +
                       ":0:0 -pix_fmt bgra -f rawvideo " + cut));
    same(bgra, code(" --size " + even + " --fourcc BGRA", cut));
  }
  for (const std::string& path : {source, source422, raw, cut, stream, recon}) std::remove(path.c_str());
}

// Colour noise, raw NV12 under CBR at a rate that carries little more than the coarsest codings: the
// pictures that do not fit at QP 51 fall back to all skips instead of breaking the buffer model.
// - Every frame a scene cut, so that an I picture comes as soon as the settings allow and, at its
//   coarsest, takes far more than the settings' bound for an I picture. The buffer keeps room for it
//   once an I picture of the stream has shown that size, coded at QP 51 (from a nearly full buffer) or
//   coded finer and taken at QP 51 by the model of bits against QP (from a buffer at 90 %, where the
//   first I picture takes QP 42).
// - P pictures under 13 references, each of 5 slices, from a nearly full buffer: coded as all skips, a
//   picture lists its first reference alone, without a list modification and a weight for each of the
//   others, and so takes about 100 bytes, not 440 that a frame period (2,626 bits) cannot bring.
TEST(Tvenc, KeepsTheBufferModelOnNoiseWhereOnlyTheCoarsestCodingsFit) {
  struct Case {
    int width;
    int height;
    int frames;
    uint32_t seed;
    const char* settings;
  };
  const Case cases[] = {
      {128, 176, 40, 2463534242u,
       "slice_arg=8 num_reference_frames=4 reordering_delay=2 vbv_buffer_fullness=98 --performance 3"},
      {128, 176, 40, 2463534242u,
       "slice_arg=8 num_reference_frames=4 reordering_delay=2 vbv_buffer_fullness=90 --performance 3"},
      {136, 158, 33, 1u, "slice_arg=5 num_reference_frames=13 reordering_delay=0 vbv_buffer_fullness=98"},
  };
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + " " + c.settings);
    std::vector<uint8_t> frames(static_cast<size_t>(c.width) * c.height * 3 / 2 * c.frames);
    uint32_t state = c.seed;
    for (uint8_t& sample : frames) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      sample = static_cast<uint8_t>(state >> 24);
    }
    const std::string input = TempPath("tv_noise");
    const std::string stream = TempPath("tv_noise_stream");
    FILE* file = std::fopen(input.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(frames.data(), 1, frames.size(), file), frames.size());
    std::fclose(file);
    const Result run = Tvenc(
        "--preset 2 --set entropy_coding_mode=0 leading_b_frames=1 bit_rate_mode=0 bit_rate=131328 "
        "vbv_buffer_units=0 bit_rate_buffer_size=124992 " +
        std::string(c.settings) + " --size " + size + " --fourcc NV12 --rate 50 " + input + " " + stream);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("breaks the signalled buffer model"), std::string::npos) << run.output;
    const tvh::testing::BufferCheck check = tvh::testing::CheckBuffer(tvh::test::ReadFile(stream));
    EXPECT_TRUE(check.hrd);
    EXPECT_EQ(check.accessUnits, c.frames);
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    std::remove(input.c_str());
    std::remove(stream.c_str());
  }
}

// Two passes through the host's statistics object: the analysis pass's records plan the encoding pass,
// which lands near its rate where one pass, still learning the clip, does not; both streams decode.
TEST(Tvenc, TwoPassesMeetTheRateThroughTheStatisticsObject) {
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  double rate[2] = {};
  for (int passes = 1; passes <= 2; ++passes) {
    const std::string stream = TempPath("tv_passes");
    const Result run =
        Tvenc("--quiet --generate 50 " + stream + " --bitrate 400000 --passes " + std::to_string(passes));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<uint8_t> bytes = tvh::test::ReadFile(stream);
    const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), 50u);
    rate[passes - 1] = static_cast<double>(bytes.size()) * 8 * 25 / 50;  // 25 frames a second
    std::remove(stream.c_str());
  }
  EXPECT_NEAR(rate[1], 400000, 0.1 * 400000);
  EXPECT_LT(std::abs(rate[1] - 400000), std::abs(rate[0] - 400000));
}

}  // namespace

// An H.264 input passed through keeps its pictures; coded again at a lower rate it decodes to as many,
// in fewer bytes.
TEST(Tvenc, FeedsAnH264StreamPassedThroughOrCodedAgain) {
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const std::string input = TempPath("tv_h264_in");
  Result run = Tvenc("--quiet --generate 8 " + input);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<uint8_t> original = tvh::test::ReadFile(input);
  const tvh::test::DecodedStream expected = tvh::test::DecodeAnnexB(original);
  ASSERT_TRUE(expected.ok) << expected.error;
  const std::string passed = TempPath("tv_passed");
  const std::string coded = TempPath("tv_coded");
  run = Tvenc("--quiet --h264 1 " + input + " " + passed);
  ASSERT_EQ(run.status, 0) << run.output;
  const tvh::test::DecodedStream a = tvh::test::DecodeAnnexB(tvh::test::ReadFile(passed));
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.pictures.size(), expected.pictures.size());
  for (size_t i = 0; i < a.pictures.size(); ++i) {
    EXPECT_EQ(tvh::test::ComparePictures(expected.pictures[i], a.pictures[i]), "") << "picture " << i;
  }
  run = Tvenc("--quiet --h264 3 --bitrate 100000 " + input + " " + coded);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<uint8_t> recoded = tvh::test::ReadFile(coded);
  const tvh::test::DecodedStream b = tvh::test::DecodeAnnexB(recoded);
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.pictures.size(), expected.pictures.size());
  EXPECT_LT(recoded.size(), original.size());
  std::remove(input.c_str());
  std::remove(passed.c_str());
  std::remove(coded.c_str());
}

// An H.264 input whose parameter sets the library refuses would leave the session on the preset's
// defaults at a placeholder size: a buffer model and a rate that are not the stream's, and a summary of
// another stream. Passed through or coded again, tvenc then shows the library's reasons, says that the
// parameter sets were not taken over, and writes nothing.
TEST(Tvenc, StopsWithTheReasonWhereTheInputsParameterSetsAreRefused) {
  struct Case {
    const char* source;  // tvenc's options that code the input, a file of the test data, or "" for an
                         // access unit delimiter alone
    const char* reason;
  };
  const Case cases[] = {
      {"--generate 4 --preset 78", "pic scaling matrices are not supported."},
      {"high-pyramid-weighted.264", "weighted_bipred_idc = 2 is unsupported."},
      {"unsupported-444.264", "profile 244 is unsupported."},
      {"", "SPS and PPS weren't read."},
  };
  const std::string made = TempPath("tv_refused_in");
  const std::string output = TempPath("tv_refused_out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string input = made;
    if (c.source[0] == '-') {
      const Result coded = Tvenc(std::string("--quiet ") + c.source + " " + made);
      ASSERT_EQ(coded.status, 0) << coded.output;
    } else if (c.source[0] != '\0') {
      input = std::string(TV_TEST_DATA) + "/" + c.source;
    } else {
      const uint8_t delimiter[] = {0, 0, 0, 1, 0x09, 0x10};
      FILE* file = std::fopen(made.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(std::fwrite(delimiter, 1, sizeof(delimiter), file), sizeof(delimiter));
      std::fclose(file);
    }
    for (const char* mode : {"1", "3"}) {
      SCOPED_TRACE(mode);
      std::remove(output.c_str());
      const Result run = Tvenc(std::string("--quiet --h264 ") + mode + " " + input + " " + output);
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.output.find(std::string("H.264/AVC Error: ") + c.reason), std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("tvenc: the parameter sets of " + input + " were not taken over"),
                std::string::npos)
          << run.output;
      EXPECT_NE(access(output.c_str(), F_OK), 0) << "an output was written";
    }
  }
  std::remove(made.c_str());
}

// tvenc's own streams, intra-only and Baseline at a low level among them, go through again under --quiet
// without a word: the settings taken from their headers pass the check as they are.
TEST(Tvenc, TakesItsOwnStreamsAgainWithoutAWord) {
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const std::string input = TempPath("tv_own");
  const std::string output = TempPath("tv_own_again");
  for (const char* preset : {"5", "16", "17"}) {
    SCOPED_TRACE(preset);
    Result run = Tvenc(std::string("--quiet --generate 2 --preset ") + preset + " " + input);
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* mode : {"1", "3"}) {
      run = Tvenc(std::string("--quiet --h264 ") + mode + " " + input + " " + output);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, "") << "mode " << mode;
    }
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
}

// A stream coded again keeps the buffer model that it signals, as the stream it came from does: each later
// IDR picture is removed a frame period after the picture before it, counted from the buffering period
// before its own (C.1.2), with the initial delay and offset of the arrivals, and the second field of a
// pair is shown a field period after the first. All-IDR streams, progressive, CBR with filler, field
// pairs and MBAFF, and IDR pictures between P pictures. Leading B pictures, shown before the IDR picture
// that they follow in decoding order, are removed in coding order and output in display order with the
// rest; and a session whose buffer is not the one that the stream signals (set larger over the one taken
// from the input's headers) keeps the stream's first initial delay within the stream's buffer. Leading B
// pictures in a pyramid, whose first in decoding order is not the first shown; a pyramid deeper than the
// session's own reordering; and IDR pictures with more leading pictures than the group before them, shown
// after all of that group. The two fields of a pair are two access units of the buffer, each removed at its
// own time: each IDR pair starts a buffering period of the model (a short start delay shows one that is
// missed within a few frames), and a CBR buffer takes each field with the filler behind it. A session whose
// settings leave the stream no way to keep its buffer (a start fullness below the first picture, which
// cannot be coded again) says so and fails. A CBR stream coded again at another rate signals the buffer
// that the session's model keeps, with its filler: a CBR stream at the rate asked for, or at the rate and
// buffer that the settings check adjusts a rate above the level to, and a variable-rate VCL set beside it
// takes the model's buffer too. A stream that signals a VCL set alone counts only its VCL units in it.
TEST(Tvenc, AStreamCodedAgainKeepsItsBufferModel) {
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  struct Case {
    const char* settings;
    bool interlaced;  // coded from an interlaced clip of 352x576 (the generated clip is too small for it)
    const char* again = "";  // the options of the session that codes it again (after IN and OUT)
    int frames = 4;          // of the generated clip
    bool breaks = false;     // the options leave the stream no way to keep its buffer
    double cbrRate = 0;      // the constant rate that the stream coded again signals, where given
  };
  const Case cases[] = {
      {"--preset 5 --set idr_interval=1 --bitrate 5000000", false},
      {"--preset 17", false},
      {"--preset 5 --set idr_interval=2 --bitrate 5000000", false},
      {"--preset 5 --set idr_interval=1 interlace_mode=1 --bitrate 5000000", true},
      {"--preset 5 --set interlace_mode=1 --bitrate 5000000", true},
      {"--preset 5 --set idr_interval=2 interlace_mode=2 --bitrate 5000000", true},
      {"--preset 5 --set leading_b_frames=1 --bitrate 5000000", false},
      {"--preset 5 --set leading_b_frames=1 interlace_mode=1 --bitrate 5000000", true},
      {"--preset 5 --set leading_b_frames=1 interlace_mode=2 --bitrate 5000000", true},
      {"--preset 5 --bitrate 5000000", false, "--set bit_rate_buffer_size=1875000"},
      {"--preset 84", false},
      {"--preset 5 --set leading_b_frames=1 reordering_delay=4 b_slice_pyramid=1 b_slice_reference=1 "
       "--bitrate 5000000",
       false},
      {"--preset 5 --set leading_b_frames=1 reordering_delay=4 b_slice_pyramid=1 b_slice_reference=1 "
       "interlace_mode=1 --bitrate 5000000",
       true},
      {"--preset 5 --set leading_b_frames=1 reordering_delay=4 b_slice_pyramid=1 b_slice_reference=1 "
       "interlace_mode=2 --bitrate 5000000",
       true},
      {"--preset 5 --set reordering_delay=5 b_slice_pyramid=1 b_slice_reference=1 --bitrate 5000000", false,
       "", 6},
      {"--preset 5 --set leading_b_frames=1 reordering_delay=4 idr_interval=5 --bitrate 5000000", false, "",
       12},
      {"--preset 5 --set idr_interval=1 interlace_mode=1 --bitrate 5000000", true,
       "--set vbv_buffer_fullness=90"},
      {"--preset 17 --set interlace_mode=1", true},
      {"--preset 5 --set interlace_mode=1 --bitrate 5000000", true, "--set vbv_buffer_fullness=95", 4, true},
      {"--preset 17", false, "--bitrate 20000000", 4, false, 20e6},
      {"--preset 17 --set interlace_mode=1", true, "--bitrate 20000000", 4, false, 20e6},
      {"--preset 17", false, "--bitrate 100000000"},
      {"--preset 17 --set vui_presentation=386", false, "--bitrate 100000000", 30},
      {"--preset 17 --set vui_presentation=258", false, "--bitrate 20000000", 4, false, 20e6},
      {"--preset 5 --set bit_rate_mode=0 --bitrate 5000000", false, "--bitrate 1000000", 4, false, 1e6},
      // Without bitstream_restriction_flag the input may reorder as deep as its DPB holds (E.2.1): a
      // session without B pictures of its own still removes its B pictures after their anchors.
      {"--preset 5 --set vui_presentation=743 --bitrate 5000000", false, "--set reordering_delay=1", 5},
      // A doubled tick lasts a frame: the delays count it, and the second buffering period keeps the
      // schedule.
      {"--preset 5 --set tick_doubling=1 idr_interval=4 --bitrate 5000000", false, "--set bit_rate_mode=0",
       10},
  };
  tvh::test::ClipSpec clip;
  clip.width = 352;
  clip.height = 576;
  clip.frames = 4;
  clip.interlaced = true;
  std::vector<uint8_t> frames;
  for (int i = 0; i < clip.frames; ++i) {
    const tvh::test::Picture picture = tvh::test::GenerateFrame(clip, i);
    for (const tvh::test::Plane& plane : picture.planes)
      for (int y = 0; y < plane.height; ++y)
        frames.insert(frames.end(), plane.Row(y), plane.Row(y) + plane.width);
  }
  const std::string raw = TempPath("tv_again_raw");
  FILE* file = std::fopen(raw.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(frames.data(), 1, frames.size(), file), frames.size());
  std::fclose(file);
  const std::string input = TempPath("tv_again_in");
  const std::string output = TempPath("tv_again_out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string source =
        c.interlaced ? "--size 352x576 " + raw : "--generate " + std::to_string(c.frames);
    Result run = Tvenc(std::string("--quiet ") + c.settings + " " + source + " " + input);
    ASSERT_EQ(run.status, 0) << run.output;
    run = Tvenc("--quiet --h264 3 " + input + " " + output + " " + c.again);
    if (!c.breaks) {
      ASSERT_EQ(run.status, 0) << run.output;
    }
    const tvh::testing::BufferCheck before = tvh::testing::CheckBuffer(tvh::test::ReadFile(input));
    const tvh::testing::BufferCheck after = tvh::testing::CheckBuffer(tvh::test::ReadFile(output));
    ASSERT_TRUE(before.hrd && after.hrd);
    if (c.breaks) {
      EXPECT_FALSE(after.faults.empty());
      EXPECT_NE(run.status, 0);
      EXPECT_NE(run.output.find("breaks the signalled buffer model"), std::string::npos) << run.output;
      continue;
    }
    EXPECT_TRUE(before.faults.empty()) << before.faults.front();
    EXPECT_EQ(after.accessUnits, before.accessUnits);
    EXPECT_EQ(after.bufferingPeriods, before.bufferingPeriods);
    EXPECT_EQ(after.timedPictures, after.accessUnits);
    if (c.cbrRate > 0) {
      EXPECT_TRUE(after.cbr);
      EXPECT_NEAR(after.bitRate, c.cbrRate, c.cbrRate / 1000);
    }
    for (const std::string& fault : after.faults) ADD_FAILURE() << fault;
  }
  std::remove(raw.c_str());
  std::remove(input.c_str());
  std::remove(output.c_str());
}

// The buffer that a stream passed through or coded again signals is one it keeps, whatever the input's
// HRD and the session's buffer model: passed through, the input's own parameter sets, delays and filler
// (the session's model adds none); coded again, the delays of the session's model, so the parameter sets
// signal the schedule that the model keeps, or no HRD where the session keeps none (`hrd_maintain` 0
// under VBR; under CBR the check turns it on).
TEST(Tvenc, CompressedInputSignalsTheBufferItKeepsOrNone) {
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  constexpr int kFrames = 30;
  struct Input {
    const char* name;
    const char* settings;
  };
  const Input inputs[] = {
      {"CBR", "--set bit_rate_mode=0 idr_interval=10 --bitrate 2000000"},
      {"VBR", "--set bit_rate_mode=2 idr_interval=2 max_bit_rate=950000 --bitrate 600000"},
      {"no HRD", "--set bit_rate_mode=2 hrd_maintain=0 --bitrate 2000000"},
  };
  struct Session {
    const char* settings;
    bool model;   // the session keeps a buffer model
    double rate;  // the rate of the buffer it keeps
  };
  const Session sessions[] = {
      {"--set hrd_maintain=1 bit_rate_mode=0 --bitrate 2000000", true, 2e6},
      {"--set hrd_maintain=0 bit_rate_mode=0 --bitrate 2000000", true, 2e6},
      {"--set hrd_maintain=1 bit_rate_mode=2 max_bit_rate=6000000 --bitrate 600000", true, 6e6},
      {"--set hrd_maintain=0 bit_rate_mode=2 --bitrate 600000", false, 0},
  };
  const std::string input = TempPath("tv_signal_in");
  const std::string output = TempPath("tv_signal_out");
  for (const Input& in : inputs) {
    Result run = Tvenc(std::string("--quiet --preset 5 ") + in.settings + " --generate " +
                       std::to_string(kFrames) + " " + input);
    ASSERT_EQ(run.status, 0) << run.output;
    const tvh::testing::BufferCheck before = tvh::testing::CheckBuffer(tvh::test::ReadFile(input));
    ASSERT_TRUE(before.faults.empty()) << in.name << ": " << before.faults.front();
    for (const Session& session : sessions) {
      for (int mode : {1, 3}) {
        SCOPED_TRACE(std::string(in.name) + " input, mode " + std::to_string(mode) + " " + session.settings);
        run = Tvenc("--quiet --h264 " + std::to_string(mode) + " " + input + " " + output + " " +
                    session.settings);
        ASSERT_EQ(run.status, 0) << run.output;
        const tvh::testing::BufferCheck after = tvh::testing::CheckBuffer(tvh::test::ReadFile(output));
        EXPECT_EQ(after.accessUnits, kFrames);
        if (mode == 1) {
          EXPECT_EQ(after.hrd, before.hrd);
        } else {
          EXPECT_EQ(after.hrd, before.hrd && session.model);
          if (after.hrd) {
            EXPECT_NEAR(after.bitRate, session.rate, session.rate / 1000);
          }
        }
        for (const std::string& fault : after.faults) ADD_FAILURE() << fault;
      }
    }
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
}

// Passed through, the library's own stream comes out as it went in: an end of sequence before an IDR
// picture and a sequence parameter set extension, which the engine does not read, stay, and an auxiliary
// picture stays in its primary picture's access unit. Left out or moved, the bytes missing before a later
// buffering period broke the CBR buffer that the stream signals.
TEST(Tvenc, PassesThroughItsOwnStreamsAsTheyStand) {
  const char* const cases[] = {
      "write_seq_end_code=2", "write_seq_end_code=1",
      "aux_format_idc=0",     "write_seq_end_code=2 aux_format_idc=0 interlace_mode=2",
      "aux_format_idc=2",
  };
  const std::string input = TempPath("tv_through_in");
  const std::string output = TempPath("tv_through_out");
  for (const char* settings : cases) {
    SCOPED_TRACE(settings);
    Result run = Tvenc(std::string("--quiet --preset 5 --set bit_rate_mode=0 idr_interval=10 ") + settings +
                       " --bitrate 2000000 --generate 24 " + input);
    ASSERT_EQ(run.status, 0) << run.output;
    run = Tvenc("--quiet --h264 1 " + input + " " + output);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<uint8_t> in = tvh::test::ReadFile(input);
    const std::vector<uint8_t> out = tvh::test::ReadFile(output);
    EXPECT_TRUE(in == out) << in.size() << " bytes in, " << out.size() << " out";
    for (const std::string& fault : tvh::testing::CheckBuffer(out).faults) ADD_FAILURE() << fault;
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
}
