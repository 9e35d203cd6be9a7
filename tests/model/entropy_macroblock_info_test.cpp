#include "model/macroblock_info.h"

#include <gtest/gtest.h>

namespace tvh {
namespace {

// QP_C keeps its sign above 8 bits: qPI is clipped at -QpBdOffsetC, not at 0.
TEST(ChromaQp, FollowsTable815AndStaysSignedAboveEightBits) {
  struct Case {
    int qpY, offset, qpBdOffsetC, expected;
  } const cases[] = {
      {0, 0, 0, 0},   {29, 0, 0, 29},    {30, 0, 0, 29},  {51, 0, 0, 39},  {51, 12, 0, 39}, {40, -12, 0, 28},
      {0, -12, 0, 0}, {0, -12, 12, -12}, {0, -12, 6, -6}, {2, -4, 12, -2}, {45, 6, 12, 39},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChromaQpFromLumaQp(c.qpY, c.offset, c.qpBdOffsetC), c.expected)
        << "qpY " << c.qpY << " offset " << c.offset << " QpBdOffsetC " << c.qpBdOffsetC;
  }
}

}  // namespace
}  // namespace tvh
