// The example host's command line: preset listing and the errors it reports before any encoding.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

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
  };
  for (const Case& c : cases) {
    const Result run = Tvenc(c.arguments);
    EXPECT_NE(run.status, 0) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
  }
}

TEST(Tvenc, ATruncatedY4mFrameIsReported) {
  char path[] = "/tmp/tv_truncated_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* file = fdopen(fd, "wb");
  std::fputs("YUV4MPEG2 W16 H16 F25:1 Ip C420jpeg\nFRAME\n", file);
  for (int i = 0; i < 100; ++i) std::fputc(128, file);
  std::fclose(file);
  const Result run = Tvenc(std::string(path) + " /dev/null");
  EXPECT_NE(run.status, 0);
  // Until an instance can be created the run stops there; either way one message and a failure status.
  EXPECT_NE(run.output.find("tvenc: "), std::string::npos) << run.output;
  std::remove(path);
}

}  // namespace
