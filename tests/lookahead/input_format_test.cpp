// The accepted input formats.
#include <gtest/gtest.h>

#include <set>

#include "model/input_format.h"

namespace tvh {
namespace {

// Checks that the format table has 139 rows with distinct codes, that a lookup returns the row
// with the expected traits, and that an unknown code gives null.
TEST(InputFormat, TableRowsAndLookups) {
  int count = 0;
  const InputFormat* rows = InputFormats(&count);
  EXPECT_EQ(count, 139);
  std::set<uint32_t> seen;
  // insert reports false for a code already held, so the later of two rows sharing one fails and
  // is named.
  for (int i = 0; i < count; ++i) EXPECT_TRUE(seen.insert(rows[i].fourcc).second) << rows[i].name;

  const InputFormat* v210 = FindInputFormat(MakeFourcc('v', '2', '1', '0'));
  ASSERT_NE(v210, nullptr);
  EXPECT_EQ(v210->widthMultiple, 6);
  EXPECT_EQ(v210->sampling, Sampling::k422);
  const InputFormat* y10 = FindInputFormat(0x30315920);  // " Y10"
  ASSERT_NE(y10, nullptr);
  EXPECT_EQ(y10->bitsPerSample, 10);
  const InputFormat* xyz12 = FindInputFormat(0x0c5a5958);
  ASSERT_NE(xyz12, nullptr);
  EXPECT_EQ(xyz12->family, ColourFamily::kXyz);
  EXPECT_EQ(FindInputFormat(MakeFourcc('N', 'O', 'N', 'E')), nullptr);
}

}  // namespace
}  // namespace tvh
