// Replays the inputs that the fuzz targets keep (tests/data/corpus/<target>/: seeds and every input that
// once found a fault) through the targets' own entry points, so that the normal build keeps them as
// regression cases.
#ifndef TV_TESTS_FUZZ_CORPUS_H
#define TV_TESTS_FUZZ_CORPUS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tvh::fuzz {

// Every file of tests/data/corpus/<target>/, in name order.
inline std::vector<std::filesystem::path> CorpusFiles(const char* target) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = std::filesystem::path(TV_TEST_DATA) / "corpus" / target;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Feeds every corpus file of `target` to `feed` (a function of data and size); the corpus must not be empty.
template <typename Feed>
void ReplayCorpus(const char* target, Feed feed) {
  const auto files = CorpusFiles(target);
  ASSERT_FALSE(files.empty()) << "no corpus for " << target;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    feed(bytes.data(), bytes.size());
  }
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_FUZZ_CORPUS_H
