// Which entry-36 calls share a snapshot: the blocks of one host step, as the
// run's entry-21 calls count them, and never longer than the hold limit.
#include "snapshot_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace mb = ostrel::bridge;

namespace {

// Which of the calls at these moments took a new snapshot.
std::vector<bool> Taken(mb::SnapshotRule& rule, const std::vector<double>& calls) {
  std::vector<bool> taken;
  for (double at : calls) taken.push_back(rule.TakesNewSnapshot(at));
  return taken;
}

TEST(SnapshotRule, TheBlocksOfAStepShareOneSnapshot) {
  mb::SnapshotRule rule;
  rule.SetHoldMs(10);
  for (int block = 0; block < 4; ++block) EXPECT_EQ(rule.NoteBeginRun(), block == 0) << "only the first begins a run";
  // Steps 2.5 s apart, four blocks 0.2 ms apart in each.
  std::vector<double> calls;
  for (int step = 0; step < 3; ++step) {
    for (int block = 0; block < 4; ++block) calls.push_back(2500.0 * step + 0.2 * block);
  }
  EXPECT_EQ(Taken(rule, calls), (std::vector<bool>{true, false, false, false, true, false, false, false, true, false,
                                                   false, false}));
}

TEST(SnapshotRule, ASnapshotIsNeverHeldLongerThanTheHoldLimit) {
  mb::SnapshotRule rule;
  rule.SetHoldMs(10);
  rule.NoteBeginRun();
  rule.NoteBeginRun();
  // The host said two blocks but steps with one: the second call of each pair comes 20 ms later.
  EXPECT_EQ(Taken(rule, {0, 20, 20.1, 40}), (std::vector<bool>{true, true, false, true}));
}

TEST(SnapshotRule, CycleMsZeroHoldsForOneMillisecond) {
  mb::SnapshotRule rule;
  rule.SetHoldMs(0);
  rule.NoteBeginRun();
  rule.NoteBeginRun();
  EXPECT_EQ(Taken(rule, {0, 0.5, 1.0, 1.2, 3.0}), (std::vector<bool>{true, false, true, false, true}));
}

TEST(SnapshotRule, ANewRunRecountsItsBlocksAndTakesAFreshSnapshot) {
  mb::SnapshotRule rule;
  rule.SetHoldMs(1000);
  rule.NoteBeginRun();
  rule.NoteBeginRun();
  EXPECT_EQ(Taken(rule, {0, 1}), (std::vector<bool>{true, false}));
  EXPECT_TRUE(rule.NoteBeginRun()) << "the first entry 21 after an entry 36";
  EXPECT_EQ(rule.BlocksPerStep(), 1u);
  EXPECT_EQ(Taken(rule, {2, 3, 4}), (std::vector<bool>{true, true, true}));
}

TEST(SnapshotRule, WithoutEntry21EveryCallIsAStep) {
  mb::SnapshotRule rule;
  rule.SetHoldMs(1000);
  EXPECT_EQ(Taken(rule, {0, 0.1, 0.2}), (std::vector<bool>{true, true, true}));
}

}  // namespace
