/*
 * Checks how InitAirAndHandOver turns refresh settings and picture height into a row count, a
 * period and a reset position, and that it leaves a lock which can be released.
 */
#include "core/headers/intra_refresh.h"

#include <gtest/gtest.h>

namespace tvh {
namespace {

// The context points at sibling members, so an instance must stay where it was built. The
// destructor releases the lock even when a failed ASSERT leaves the test early.
struct Air {
  WorkingSettings settings;
  SeqParameterSetRecord sps;
  MacroblockGeometry mbs{120, 68, 8160};
  SequenceContext context;
  HandOverState state;
  Air() {
    context.settings = &settings;
    context.sps = &sps;
    context.mbGeometry = &mbs;
  }
  ~Air() { ReleaseHandOverLock(&state); }
};

TEST(IntraRefresh, BandBySettingsAndHeight) {
  struct Case {
    int mode, period, heightMbs;
    bool fields;
    int rows, expectedPeriod;
  };
  // In mode 4 a zero period is derived from the height (36 rows give 4, 68 give 6), while a
  // nonzero 9 is kept.
  const Case cases[] = {
      {2, 0, 68, false, 4, 0},  // 1080 lines progressive: 68 rows
      {2, 0, 68, true, 2, 0},   // as field pictures: 34 rows per field
      {4, 0, 36, false, 1, 4}, {4, 0, 68, false, 1, 6}, {4, 9, 68, false, 1, 9}, {0, 0, 68, false, 0, 0},
  };
  for (const Case& c : cases) {
    Air a;
    a.settings.AIRMode = c.mode;
    a.settings.airSplitFrequency = c.period;
    a.mbs.heightMbs = c.heightMbs;
    a.sps.fieldPictures = c.fields;
    // Starts away from zero so that the reset is observable.
    a.context.airPosition = 7;
    ASSERT_EQ(InitAirAndHandOver(&a.state, &a.context, nullptr, nullptr), 0);
    EXPECT_EQ(a.context.airRows, c.rows) << c.mode << " " << c.heightMbs;
    EXPECT_EQ(a.context.airPeriod, c.expectedPeriod);
    EXPECT_EQ(a.context.airPosition, 0);
    EXPECT_NE(a.state.lock, nullptr);
    ReleaseHandOverLock(&a.state);
    ReleaseHandOverLock(&a.state);  // harmless twice
    EXPECT_EQ(a.state.lock, nullptr);
  }
}

}  // namespace
}  // namespace tvh
