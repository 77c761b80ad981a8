#include "svg_chart.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

using blockhost::RunPlot;

namespace {

struct XmlCase {
  std::string ansi;
  std::string xml;
};

class XmlTextCases : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlTextCases, EscapesMarkupAndConvertsTheCodePage) {
  const XmlCase& c = GetParam();
  EXPECT_EQ(blockhost::XmlText(c.ansi), c.xml);
}

INSTANTIATE_TEST_SUITE_P(
    XmlText, XmlTextCases,
    ::testing::Values(XmlCase{"Address W2 // speed", "Address W2 // speed"},
                      XmlCase{"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
                      XmlCase{"\xE4\xFF\xA0", "&#xE4;&#xFF;&#xA0;"},        // Latin-1 half: the same code points
                      XmlCase{"\x80\x8A\x9F", "&#x20AC;&#x160;&#x178;"},     // euro sign, S caron, Y diaeresis
                      XmlCase{"\x81\x8D\x8F\x90\x9D",  // unassigned in the code page
                              "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
                      XmlCase{"a\x01\x1F\x7F" "b\tc", "a&#xFFFD;&#xFFFD;&#xFFFD;b\tc"}));

// The points attribute of every series, in document order.
std::vector<std::string> SeriesPoints(const std::string& svg) {
  std::vector<std::string> series;
  const std::string element = "<polyline class=\"series\"", attribute = " points=\"";
  for (std::size_t at = svg.find(element); at != std::string::npos; at = svg.find(element, at + 1)) {
    const std::size_t end = svg.find('>', at);
    const std::size_t points = svg.find(attribute, at);
    if (points == std::string::npos || points > end) continue;
    const std::size_t first = points + attribute.size();
    series.push_back(svg.substr(first, svg.find('"', first) - first));
  }
  return series;
}

struct Point {
  double x, y;
};

std::vector<Point> ParsePoints(const std::string& points) {
  std::vector<Point> parsed;
  std::size_t at = 0;
  while (at < points.size()) {
    std::size_t used = 0;
    const double x = std::stod(points.substr(at), &used);
    at += used + 1;  // the comma
    const double y = std::stod(points.substr(at), &used);
    at += used + 1;  // the blank
    parsed.push_back({x, y});
  }
  return parsed;
}

std::size_t PointCount(const std::string& points) {
  if (points.empty()) return 0;
  std::size_t count = 1;
  for (char c : points) count += c == ' ' ? 1 : 0;
  return count;
}

TEST(RenderRunChart, DrawsOneSeriesPerOutputWithALevelAndAnUprightPerStep) {
  RunPlot plot({"Address 0", "Address W2"}, 16, blockhost::kChartColumns);
  for (std::int64_t step = 1; step <= 16; ++step) {
    plot.Add(0, step, static_cast<double>(step));
    plot.Add(1, step, static_cast<double>(step * 4000 % 65536 - 32768));
  }
  const std::string svg = blockhost::RenderRunChart(plot);
  const std::vector<std::string> series = SeriesPoints(svg);
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(PointCount(series[0]), 32u);
  EXPECT_EQ(PointCount(series[1]), 32u);
  EXPECT_NE(svg.find("width=\"1000\" height=\"" + std::to_string(blockhost::ChartHeight(2)) + "\""),
            std::string::npos);
  EXPECT_NE(svg.find(">1  Address 0</text>"), std::string::npos);
  EXPECT_NE(svg.find(">2  Address W2</text>"), std::string::npos);
  EXPECT_NE(svg.find(">min -28768, max 31232</text>"), std::string::npos);
}

TEST(RenderRunChart, ThinsALongRunToAtMostFourPointsPerColumn) {
  constexpr std::int64_t kSteps = 100000;
  RunPlot plot({"a"}, kSteps, blockhost::kChartColumns);
  for (std::int64_t step = 1; step <= kSteps; ++step) plot.Add(0, step, static_cast<double>(step % 97));
  const std::vector<std::string> series = SeriesPoints(blockhost::RenderRunChart(plot));
  ASSERT_EQ(series.size(), 1u);
  EXPECT_LE(PointCount(series[0]), 2 * 4 * blockhost::kChartColumns);
  EXPECT_GE(PointCount(series[0]), 2 * blockhost::kChartColumns);
}

// Every coordinate of a series stays inside its own panel's plot area.
TEST(RenderRunChart, KeepsEachSeriesInsideItsPanel) {
  RunPlot plot({"a", "b", "c"}, 50, blockhost::kChartColumns);
  for (std::int64_t step = 1; step <= 50; ++step)
    for (std::size_t k = 0; k < 3; ++k) plot.Add(k, step, static_cast<double>((step * (k + 1)) % 13) * 1000.0 * (k + 1));
  const std::vector<std::string> series = SeriesPoints(blockhost::RenderRunChart(plot));
  ASSERT_EQ(series.size(), 3u);
  const double panel = (blockhost::ChartHeight(3) - blockhost::ChartHeight(1)) / 2.0;
  const double firstTop = blockhost::ChartHeight(1) - panel;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::vector<Point> points = ParsePoints(series[k]);
    ASSERT_EQ(points.size(), 100u);
    for (const Point& point : points) {
      EXPECT_GE(point.x, blockhost::kChartPlotLeft);
      EXPECT_LE(point.x, blockhost::kChartPlotRight);
      EXPECT_GT(point.y, firstTop + panel * k);
      EXPECT_LT(point.y, firstTop + panel * (k + 1));
    }
  }
}

// A recorder's trace: each value held until the next step, then straight up
// or down; the first step starts at the left edge, the last ends at the right.
TEST(RenderRunChart, HoldsEachValueUntilTheNextStep) {
  const double values[] = {0, 1, 1, 0, 5, -3};
  RunPlot plot({"bit"}, 6, blockhost::kChartColumns);
  for (std::int64_t step = 1; step <= 6; ++step) plot.Add(0, step, values[step - 1]);
  const std::vector<Point> points = ParsePoints(SeriesPoints(blockhost::RenderRunChart(plot)).at(0));
  ASSERT_EQ(points.size(), 12u);
  EXPECT_DOUBLE_EQ(points.front().x, blockhost::kChartPlotLeft);
  EXPECT_DOUBLE_EQ(points.back().x, blockhost::kChartPlotRight);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const bool level = points[i].y == points[i - 1].y, upright = points[i].x == points[i - 1].x;
    EXPECT_TRUE(i % 2 == 1 ? level : upright) << "segment " << i;
  }
  const double stepWidth = (blockhost::kChartPlotRight - blockhost::kChartPlotLeft) / 6.0;
  EXPECT_NEAR(points[1].x - points[0].x, stepWidth, 0.1);
}

// With a step time the axis is the run's time in seconds, from 0.
TEST(RenderRunChart, LabelsTheAxisInSecondsWithAStepTime) {
  RunPlot plot({"a"}, 10, blockhost::kChartColumns);
  for (std::int64_t step = 1; step <= 10; ++step) plot.Add(0, step, 1);
  const std::string seconds = blockhost::RenderRunChart(plot, 50);
  EXPECT_NE(seconds.find("x: time in s"), std::string::npos);
  for (const char* label : {">0</text>", ">0.1</text>", ">0.25</text>", ">0.5</text>", ">s</text>"})
    EXPECT_NE(seconds.find(label), std::string::npos) << label;
  EXPECT_EQ(seconds.find(">step</text>"), std::string::npos);
  const std::string steps = blockhost::RenderRunChart(plot);
  EXPECT_NE(steps.find(">step</text>"), std::string::npos);
  EXPECT_NE(steps.find(">10</text>"), std::string::npos);
}

// A run cut short draws the steps it ran across the whole width.
TEST(RenderRunChart, AnEndedRunSpansTheStepsItRan) {
  RunPlot plot({"a"}, 1000, blockhost::kChartColumns);
  for (std::int64_t step = 1; step <= 40; ++step) plot.Add(0, step, static_cast<double>(step));
  plot.EndAt(40);
  const std::string svg = blockhost::RenderRunChart(plot);
  EXPECT_NE(svg.find("40 steps, 1 output"), std::string::npos);
  const std::vector<Point> points = ParsePoints(SeriesPoints(svg).at(0));
  ASSERT_FALSE(points.empty());
  EXPECT_DOUBLE_EQ(points.back().x, blockhost::kChartPlotRight);
}

TEST(RenderRunChart, HoldsNoScriptAndNoOutsideReference) {
  RunPlot plot({"<script>alert(1)</script> \x93quoted\x94"}, 3, blockhost::kChartColumns);
  for (std::int64_t step = 1; step <= 3; ++step) plot.Add(0, step, 1);
  const std::string svg = blockhost::RenderRunChart(plot);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);
  EXPECT_EQ(svg.find("url("), std::string::npos);
  EXPECT_NE(svg.find("&lt;script&gt;alert(1)&lt;/script&gt; &#x201C;quoted&#x201D;"), std::string::npos);
  for (char c : svg) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(RenderRunChart, DrawsARunWithoutStepsOrOutputs) {
  const std::string noOutputs = blockhost::RenderRunChart(RunPlot({}, 10, blockhost::kChartColumns));
  EXPECT_NE(noOutputs.find("the block has no outputs"), std::string::npos);
  EXPECT_NE(noOutputs.find("</svg>"), std::string::npos);
  const std::string noSteps = blockhost::RenderRunChart(RunPlot({"a"}, 0, blockhost::kChartColumns));
  EXPECT_NE(noSteps.find("no values"), std::string::npos);
  EXPECT_TRUE(SeriesPoints(noSteps).empty());
}

}  // namespace
