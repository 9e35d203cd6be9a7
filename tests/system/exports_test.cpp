// The shared library exports the sixteen interface functions and nothing else, and its configuration
// module lies beside it.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarvenholme/tarvenholme.h"

namespace {

// Reads shared objects as raw bytes and walks their ELF section headers to collect the names they
// define for the dynamic linker, so exports are checked without loading anything. A file that
// cannot be opened reads as empty, which parses to an empty set and fails the comparisons instead
// of passing unnoticed. The last test does call the linked library, with null handles and unusable
// input.
std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The defined global symbols of an ELF64 shared object's dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::vector<char>& image) {
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  // Headers are copied out because a char buffer promises no alignment for the ELF structs.
  std::memcpy(&header, image.data(), sizeof(header));
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    // The stride is the entry size the file declares, while the copy takes just the struct this
    // code knows.
    const size_t at = header.e_shoff + i * header.e_shentsize;
    // A section table running past the end of the image gives an empty set, as no name has been
    // collected yet.
    if (at + sizeof(Elf64_Shdr) > image.size()) return names;
    std::memcpy(&sections[i], image.data() + at, sizeof(Elf64_Shdr));
  }
  for (const Elf64_Shdr& section : sections) {
    // The static symbol table is passed over, since it also lists names that are not exported. For
    // a dynamic symbol table, sh_link is the index of the section holding its strings.
    if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    for (size_t at = section.sh_offset; at + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + at, sizeof(symbol));
      const int binding = ELF64_ST_BIND(symbol.st_info);
      // Undefined entries are imports from other libraries. Weak definitions count as exports
      // because the dynamic linker can bind to them, so a leaked inline function or template
      // instance shows up too.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(image.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(Exports, ExactlyTheSixteenInterfaceFunctions) {
  const std::string library = std::string(TV_MODULE_DIR) + "/libtarvenholme.so";
  const std::set<std::string> symbols = DefinedDynamicSymbols(ReadFile(library));
  const std::set<std::string> expected = {"h264OutVideoDefaultSettings",
                                          "h264OutVideoPerformance",
                                          "h264OutVideoChkSettings",
                                          "h264OutVideoNew",
                                          "h264OutVideoInit",
                                          "h264OutVideoPutFrame",
                                          "h264OutVideoPutFrameV",
                                          "h264OutVideoFlush",
                                          "h264OutVideoDone",
                                          "h264OutVideoFree",
                                          "h264OutVideoUpdateSettings",
                                          "h264OutVideoGetMaxBitrate",
                                          "h264OutVideoGetVBVState",
                                          "h264OutVideoGetParSets",
                                          "h264OutVideoConfigureFromHeaders",
                                          "h264OutVideoGetAPIExt"};
  std::set<std::string> defined;
  for (const std::string& name : symbols) {
    if (name.find('@') == std::string::npos) defined.insert(name);
  }
  // Set equality fails both for a missing function and for an extra one.
  EXPECT_EQ(defined, expected);
}

TEST(Exports, TheConfigurationModuleAnswersBesideTheLibrary) {
  const std::set<std::string> symbols =
      DefinedDynamicSymbols(ReadFile(std::string(TV_MODULE_DIR) + "/tq_config_avc.so"));
  // Just this one name is required; further exports of the module do not fail the test.
  EXPECT_EQ(symbols.count("AVCConfigGetAPIExt"), 1u);
}

TEST(Exports, CallsWithoutAnInstance) {
  EXPECT_EQ(h264OutVideoGetMaxBitrate(), 0u);
  EXPECT_EQ(h264OutVideoGetVBVState(nullptr), TV_VBV_STATE_NONE);
  EXPECT_EQ(h264OutVideoFlush(nullptr, 0), TV_RESULT_ERROR);
  EXPECT_EQ(h264OutVideoDone(nullptr, 0), TV_RESULT_ERROR);
  EXPECT_EQ(h264OutVideoPutFrame(nullptr, nullptr, 0, 16, 16, TV_FOURCC_I420, 0, nullptr), TV_RESULT_ERROR);
  // Nothing is returned here, so the check is that the call comes back.
  h264OutVideoFree(nullptr);
  EncoderSettings settings;
  std::memset(&settings, 0, sizeof(settings));
  // A start code, then 0x65, whose low five bits give NAL type 5, an IDR slice: well-formed
  // framing, but no parameter sets to configure from.
  const uint8_t junk[] = {0, 0, 1, 0x65, 0x88};
  EXPECT_EQ(h264OutVideoConfigureFromHeaders(nullptr, nullptr, 0, &settings), TV_RESULT_ERROR);
  EXPECT_EQ(h264OutVideoConfigureFromHeaders(nullptr, junk, sizeof(junk), &settings), TV_RESULT_ERROR);
  // Zeroed before both failing calls, so a nonzero value would mean that one of them had written a
  // profile.
  EXPECT_EQ(settings.profile_id, 0);
  EXPECT_NE(h264OutVideoGetAPIExt(TV_API_EXT_ENCODER_INFO), nullptr);
}

}  // namespace
