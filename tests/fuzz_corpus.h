// Replays the inputs that the fuzz targets keep (fuzz/corpus/<corpus>/, the seeds, and
// fuzz/regression/<target>/, every input that once found a fault) through the targets' own entry points, so
// that the normal build keeps them as regression cases.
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

inline std::filesystem::path CorpusFolder(const char* corpus) {
  return std::filesystem::path(TV_FUZZ_DATA) / "corpus" / corpus;
}

// Every file of the folder, in name order; none when it does not exist.
inline std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The seeds of `corpus`, then the regression inputs of `target`.
inline std::vector<std::filesystem::path> CorpusFiles(const char* target, const char* corpus) {
  std::vector<std::filesystem::path> files = FilesOf(CorpusFolder(corpus));
  const auto regressions = FilesOf(std::filesystem::path(TV_FUZZ_DATA) / "regression" / target);
  files.insert(files.end(), regressions.begin(), regressions.end());
  return files;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Feeds every kept input of `target` to `feed` (a function of data and size); `corpus` names the target's
// seeds when it shares those of another. There must be seeds.
template <typename Feed>
void ReplayCorpus(const char* target, Feed feed, const char* corpus = nullptr) {
  const auto files = CorpusFiles(target, corpus != nullptr ? corpus : target);
  ASSERT_FALSE(files.empty()) << "no corpus for " << target;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    feed(bytes.data(), bytes.size());
  }
}

// The number of kept inputs of `target` for which `accepted` (a function of data and size) holds.
template <typename Accepted>
int CountAccepted(const char* target, Accepted accepted, const char* corpus = nullptr) {
  int count = 0;
  ReplayCorpus(
      target, [&](const uint8_t* data, size_t size) { count += accepted(data, size) ? 1 : 0; }, corpus);
  return count;
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_FUZZ_CORPUS_H
