// blockhost's wall-clock pacing: each step is due at a fixed time after the
// first, however long the steps before it took.
#include "step_pacing.h"

#include <gtest/gtest.h>

namespace {

struct PacingCase {
  std::int32_t stepMs;
  std::int64_t k;
  double elapsedMs;
  double waitMs;
};

class StepPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(StepPacing, WaitsUntilStepKIsDue) {
  const PacingCase& c = GetParam();
  EXPECT_DOUBLE_EQ(blockhost::PacedWaitMs(c.stepMs, c.k, c.elapsedMs), c.waitMs);
}

INSTANTIATE_TEST_SUITE_P(Blockhost, StepPacing,
                         ::testing::Values(PacingCase{10, 0, 0, 0},          // the first step at once
                                           PacingCase{10, 1, 3, 7},          // due 10 ms after the first
                                           PacingCase{10, 5, 48.5, 1.5},     // not 10 ms after the one before
                                           PacingCase{10, 5, 60, 0},         // late: at once, no catching up later
                                           PacingCase{10, 6, 60, 0},         // the next one is due as planned
                                           PacingCase{0, 1000, 0, 0},        // no pacing
                                           PacingCase{2000000000, 3, 1, 5999999999}));  // no overflow

}  // namespace
