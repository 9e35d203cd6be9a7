/*
 * Checks how encoder settings travel between text and the three structures that hold them. Files
 * and string lists are matched against one key table whose rows point into those structures, so a
 * load writes straight into the caller's fields. The tests fix the differences between the two
 * readers, what survives a load that stops early, and which values a saved file can bring back.
 * Files are written to the test temp directory under fixed names and are not removed.
 */
#include "model/settings_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace tvh {
namespace {

// Loading and saving take all three parts, and the key table holds pointers into them, so a
// Records must outlive any table built on it.
struct Records {
  WorkingSettings settings;
  PictureFormat format;
  SettingsFileNames names;
};

// The stream is a temporary, destroyed at the end of its statement, so the text is flushed and
// closed before the path is returned.
std::string WriteFile(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(SettingsFile, KeyTableHasEveryRow) {
  Records r;
  // One entry more than there are keys, for the null key that ends the table.
  SettingsKey table[kSettingsKeyCount + 1];
  BuildSettingsKeyTable(&r.settings, &r.format, &r.names, table);
  std::set<std::string> keys;
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    ASSERT_NE(table[i].key, nullptr) << i;
    ASSERT_NE(table[i].field, nullptr) << table[i].key;
    keys.insert(table[i].key);
  }
  // The set drops duplicates, so equal sizes prove that no key is listed twice.
  EXPECT_EQ(table[kSettingsKeyCount].key, nullptr);
  EXPECT_EQ(keys.size(), static_cast<size_t>(kSettingsKeyCount));
  EXPECT_EQ(std::string(table[0].key), "SourceFileName");
  EXPECT_EQ(std::string(table[kSettingsKeyCount - 1].key), "NormalizeDTS");
}

TEST(SettingsFile, ReadingRules) {
  Records r;
  std::string path = WriteFile("tv_settings.cfg",
                               "profile = 100\n"
                               "Level=40\n"  // one token: not a key, skipped
                               "QuantI = 0x1a\n"
                               "QuantP = 30 # the P pictures\n"
                               "ColorSpace = I420\n"  // listed, never read; I420 is then skipped
                               "\"Deinterlace source\" = 2\n"
                               "Deinterlace source = 3\n"
                               "StatFile = \"a b,c.log\"\n");
  ASSERT_EQ(LoadSettingsFile(path.c_str(), &r.settings, &r.format, &r.names), 0);
  // The file spells this key in lower case: matching ignores case.
  EXPECT_EQ(r.settings.Profile, 100);
  EXPECT_EQ(r.settings.Level, 100);
  EXPECT_EQ(r.settings.rc.QuantI, 26);
  EXPECT_EQ(r.settings.rc.QuantP, 30);
  EXPECT_EQ(r.format.ColorSpace, PictureFormat{}.ColorSpace);
  // Without quotes the second spelling splits at the blank into two words that match no key, so
  // the 3 is passed over and the quoted 2 stays.
  EXPECT_EQ(r.settings.DeinterlaceSource, 2);
  EXPECT_STREQ(r.settings.rc.StatFile, "a b,c.log");

  // A known key without "=", or an integer that does not scan, stops the reading with -1.
  Records bad;
  std::string broken = WriteFile("tv_broken.cfg", "QuantB = 20\nQuantI 22\nQuantP = 23\n");
  EXPECT_EQ(LoadSettingsFile(broken.c_str(), &bad.settings, &bad.format, &bad.names), -1);
  // Values read before the error are kept, and QuantP after it is never reached, so it still has
  // its default of 25. A failed load therefore leaves the structures partly changed.
  EXPECT_EQ(bad.settings.rc.QuantB, 20);
  EXPECT_EQ(bad.settings.rc.QuantP, 25);
  std::string dangling = WriteFile("tv_dangling.cfg", "QuantB =");
  EXPECT_EQ(LoadSettingsFile(dangling.c_str(), &bad.settings, &bad.format, &bad.names), -1);
  EXPECT_EQ(LoadSettingsFile("/nonexistent/tv.cfg", &bad.settings, &bad.format, &bad.names), -1);
  std::string huge = WriteFile("tv_huge.cfg", std::string(60001, ' '));
  EXPECT_EQ(LoadSettingsFile(huge.c_str(), &bad.settings, &bad.format, &bad.names), -1);

  // A list reads "%d" only, and matches a key with a blank as one string.
  Records l;
  // The strings arrive already split, so no quotes are needed around the blank. The null pointer
  // marks the end.
  const char* list[] = {"QuantI", "=", "0x1a", "deinterlace source", "=", "4", nullptr};
  EXPECT_EQ(LoadSettingsList(list, &l.settings, &l.format, &l.names), 0);
  // With "%d" the scan of 0x1a stops at the x and yields 0, where the file reader gives 26.
  EXPECT_EQ(l.settings.rc.QuantI, 0);
  EXPECT_EQ(l.settings.DeinterlaceSource, 4);
  EXPECT_EQ(LoadSettingsList(nullptr, &l.settings, &l.format, &l.names), -1);
}

TEST(SettingsFile, SaveAndLoadBack) {
  Records r;
  r.settings.rc.AvgBitrate = 4000000;
  r.settings.motion.NumRefFrames = 3;
  r.settings.DeinterlaceSource = 2;
  r.format.Width = 1280;
  std::snprintf(r.names.SourceFileName, sizeof r.names.SourceFileName, "%s", "in.yuv");
  std::string path = testing::TempDir() + "tv_saved.cfg";
  ASSERT_EQ(SaveSettingsFile(path.c_str(), &r.settings, &r.format, &r.names), 0);
  std::ifstream in(path);
  std::string line, text;
  std::getline(in, line);
  EXPECT_EQ(line, std::string(79, '#'));
  std::getline(in, line);
  EXPECT_EQ(line, "# Encoder settings and input data");
  while (std::getline(in, line)) text += line + "\n";
  EXPECT_NE(text.find("AvgBitrate                  = 4000000\n"), std::string::npos);
  // Some keys are saved with this text instead of a value. The reload below still returns 0, so
  // such lines do not stop the reader.
  EXPECT_NE(text.find("ColorSpace                  = unknown type\n"), std::string::npos);
  EXPECT_NE(text.find("SliceQPDeltaMin             = unknown type\n"), std::string::npos);
  EXPECT_NE(text.find("FramePackingArrangementMode = 0\n"), std::string::npos);

  // Starts from fresh defaults, so the changed values found here can only have come from the file.
  Records back;
  ASSERT_EQ(LoadSettingsFile(path.c_str(), &back.settings, &back.format, &back.names), 0);
  EXPECT_EQ(back.settings.rc.AvgBitrate, 4000000);
  EXPECT_EQ(back.settings.motion.NumRefFrames, 3);
  EXPECT_EQ(back.settings.DeinterlaceSource, 0);  // written without quotes: not read back
  EXPECT_EQ(back.format.Width, 1280);
  EXPECT_STREQ(back.names.SourceFileName, "in.yuv");
  EXPECT_EQ(SaveSettingsFile("", &r.settings, &r.format, &r.names), -1);
}

TEST(SettingsFile, Defaults) {
  WorkingSettings s;
  PictureFormat f;
  // Differs from the default of 25, so the refused call below would show if it had written
  // anything before returning -2.
  s.rc.QuantI = 40;
  std::snprintf(s.versionString, sizeof s.versionString, "%s", "1.2");
  EXPECT_EQ(DefaultSettings(&s, nullptr), -2);
  EXPECT_EQ(s.rc.QuantI, 40);
  EXPECT_EQ(DefaultSettings(&s, &f), 0);
  EXPECT_EQ(s.rc.QuantI, 25);
  // The version string is the one field checked here that a successful reset leaves alone.
  EXPECT_STREQ(s.versionString, "1.2");
  EXPECT_EQ(f.Width, 352);
  EXPECT_EQ(f.ColorSpace, 0x32315659u);
}

}  // namespace
}  // namespace tvh
