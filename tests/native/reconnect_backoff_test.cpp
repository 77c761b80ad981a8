#include "reconnect_backoff.h"

#include <gtest/gtest.h>

namespace mb = ostrel::bridge;

namespace {

TEST(ReconnectBackoff, DoublesTheWaitAfterEachFailureUpToTheLimit) {
  mb::ReconnectBackoff backoff(mb::kReconnectFloorMs, 500);
  mb::Ticks now = 1000;
  EXPECT_TRUE(backoff.MayTry(now));
  const std::uint32_t waits[] = {mb::kReconnectFloorMs, 200, 400, 500, 500};
  for (std::uint32_t wait : waits) {
    backoff.Failed(now);
    EXPECT_FALSE(backoff.MayTry(now + wait - 1)) << wait;
    EXPECT_TRUE(backoff.MayTry(now + wait)) << wait;
    now += wait;
  }
}

TEST(ReconnectBackoff, ASuccessStartsOverFromTheFirstWait) {
  mb::ReconnectBackoff backoff(100, 1000);
  backoff.Failed(0);
  backoff.Failed(100);
  backoff.Succeeded();
  EXPECT_TRUE(backoff.MayTry(300));
  backoff.Failed(300);
  EXPECT_FALSE(backoff.MayTry(399));
  EXPECT_TRUE(backoff.MayTry(400));
}

// However small the settings, a PLC that is down is not tried more often
// than the floor allows: no spin.
TEST(ReconnectBackoff, NeverRetriesSoonerThanTheFloor) {
  mb::ReconnectBackoff backoff(0, 0);
  backoff.Failed(5);
  EXPECT_FALSE(backoff.MayTry(5 + mb::kReconnectFloorMs - 1));
  EXPECT_TRUE(backoff.MayTry(5 + mb::kReconnectFloorMs));
  EXPECT_EQ(backoff.RetryAt(), 5 + mb::kReconnectFloorMs);
}

TEST(TickTime, MillisecondsUntilADeadlineNeverUnderflow) {
  EXPECT_EQ(mb::MsUntil(150, 100), 50u);
  EXPECT_EQ(mb::MsUntil(100, 100), 0u);
  EXPECT_EQ(mb::MsUntil(100, 150), 0u);
  EXPECT_EQ(mb::MsUntil(mb::Ticks{1} << 33, 1), (mb::Ticks{1} << 33) - 1);
}

}  // namespace
