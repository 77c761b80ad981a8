#include "run_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using blockhost::PlotSample;
using blockhost::RunPlot;

namespace {

// A fast wrap: the value that a byte counting by 7 per step holds.
double Wrap(std::int64_t step) { return static_cast<double>((step * 7) % 256); }

TEST(RunPlot, KeepsEveryStepOfARunNoLongerThanTheChart) {
  RunPlot plot({"a", "b"}, 5, 10);
  for (std::int64_t step = 1; step <= 5; ++step) {
    plot.Add(0, step, Wrap(step));
    plot.Add(1, step, -static_cast<double>(step));
  }
  ASSERT_EQ(plot.Bins(), 5u);
  const std::vector<PlotSample> points = plot.Points(0);
  ASSERT_EQ(points.size(), 5u);
  for (std::int64_t step = 1; step <= 5; ++step) {
    EXPECT_EQ(points[step - 1].step, step);
    EXPECT_EQ(points[step - 1].value, Wrap(step));
  }
  double lowest = 0, highest = 0;
  ASSERT_TRUE(plot.Range(1, lowest, highest));
  EXPECT_EQ(lowest, -5);
  EXPECT_EQ(highest, -1);
}

// The points of a long run are its own samples, in step order, at most four
// per column, and every column keeps its lowest and highest value.
TEST(RunPlot, ThinsALongRunKeepingEveryColumnsExtremes) {
  constexpr std::int64_t kSteps = 100000;
  constexpr std::size_t kColumns = 896;
  RunPlot plot({"wrap"}, kSteps, kColumns);
  for (std::int64_t step = 1; step <= kSteps; ++step) plot.Add(0, step, Wrap(step));
  ASSERT_EQ(plot.Bins(), kColumns);

  const std::vector<PlotSample> points = plot.Points(0);
  EXPECT_LE(points.size(), 4 * kColumns);
  EXPECT_GE(points.size(), kColumns);
  std::map<std::size_t, std::vector<double>> kept;  // column -> values
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(points[i - 1].step, points[i].step);
    }
    EXPECT_EQ(points[i].value, Wrap(points[i].step));
    kept[static_cast<std::size_t>((points[i].step - 1) * kColumns / kSteps)].push_back(points[i].value);
  }
  ASSERT_EQ(kept.size(), kColumns);
  for (std::size_t column = 0; column < kColumns; ++column) {
    double lowest = 1e9, highest = -1e9;
    for (std::int64_t step = 1; step <= kSteps; ++step) {
      if (static_cast<std::size_t>((step - 1) * kColumns / kSteps) != column) continue;
      lowest = std::min(lowest, Wrap(step));
      highest = std::max(highest, Wrap(step));
    }
    const std::vector<double>& values = kept[column];
    EXPECT_EQ(*std::min_element(values.begin(), values.end()), lowest) << "column " << column;
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), highest) << "column " << column;
  }
}

TEST(RunPlot, KeepsTheFirstAndLastSampleOfAColumn) {
  RunPlot plot({"ramp"}, 1000, 10);  // 100 steps per column
  for (std::int64_t step = 1; step <= 1000; ++step) plot.Add(0, step, step % 100 == 50 ? 1000.0 : 0.0);
  const std::vector<PlotSample> points = plot.Points(0);
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.front().step, 1);
  EXPECT_EQ(points.back().step, 1000);
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const PlotSample& p) { return p.step == 100; }));
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const PlotSample& p) { return p.step == 101; }));
}

TEST(RunPlot, SeriesWithoutSamplesHasNoRangeAndNoPoints) {
  RunPlot plot({"a", "b"}, 3, 100);
  plot.Add(0, 2, 7);
  plot.Add(1, 0, 1);   // before the first step
  plot.Add(1, 4, 1);   // after the last
  plot.Add(2, 1, 1);   // no such series
  double lowest = 0, highest = 0;
  EXPECT_FALSE(plot.Range(1, lowest, highest));
  EXPECT_TRUE(plot.Points(1).empty());
  ASSERT_TRUE(plot.Range(0, lowest, highest));
  EXPECT_EQ(lowest, 7);
  EXPECT_EQ(highest, 7);
}

TEST(RunPlot, ARunOfNoStepsHasNoBins) {
  RunPlot plot({"a"}, 0, 100);
  EXPECT_EQ(plot.Bins(), 0u);
  EXPECT_TRUE(plot.Points(0).empty());
}

}  // namespace
