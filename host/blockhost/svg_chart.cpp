#include "svg_chart.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace blockhost {
namespace {

constexpr int kHeaderHeight = 36;
constexpr int kLabelHeight = 20;     // the output's name above its plot area
constexpr int kPlotHeight = 90;
constexpr int kAxisLabelHeight = 24;  // the step labels under a plot area
constexpr int kPanelHeight = kLabelHeight + kPlotHeight + kAxisLabelHeight;
constexpr int kFooterHeight = 8;
constexpr int kPlotInset = 5;  // the curve keeps this far from the plot area's top and bottom
constexpr int kMaxYTicks = 5;
constexpr int kMaxXTicks = 10;
constexpr int kPlotWidth = kChartPlotRight - kChartPlotLeft;

const char* const kSeriesColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                      "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

// Code page 1252 from 0x80 to 0x9F; 0 where the code page assigns nothing.
const std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
constexpr unsigned kReplacementCharacter = 0xFFFD;

unsigned UnicodeOf(unsigned char byte) {
  if (byte == '\t') return byte;
  if (byte < 0x20 || byte == 0x7F) return kReplacementCharacter;
  if (byte >= 0x80 && byte < 0xA0) {
    const unsigned mapped = kCp1252High[byte - 0x80];
    return mapped != 0 ? mapped : kReplacementCharacter;
  }
  return byte;
}

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string TickLabel(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// Seconds on the time axis: as many decimals as the ticks need, no more.
std::string SecondsLabel(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", seconds);
  return text;
}

constexpr double kMsPerSecond = 1000.0;
// Outputs and steps are whole numbers; seconds are cut at milliseconds.
constexpr double kWholeTickStep = 1.0;
constexpr double kSecondsTickStep = 0.001;
// How far (in steps of a tick) rounding may put a tick past the range's ends.
constexpr double kTickSlack = 1e-9;

// Ticks at multiples of 1, 2 or 5 times a power of ten, at most maxTicks of
// them inside [lowest, highest]; never closer than smallestStep.
std::vector<double> NiceTicks(double lowest, double highest, int maxTicks, double smallestStep = kWholeTickStep) {
  const double span = highest - lowest;
  double step = smallestStep;
  while (span / step > maxTicks) {
    const double decade = step;
    for (double factor : {2.0, 5.0, 10.0}) {
      step = decade * factor;
      if (span / step <= maxTicks) break;
    }
  }
  std::vector<double> ticks;
  // Counted, not summed, so that 0.1 steps do not drift past the last tick;
  // + 0.0 turns a tick at -0 into 0.
  for (double n = std::ceil(lowest / step - kTickSlack); n * step <= highest + step * kTickSlack; ++n)
    ticks.push_back(n * step + 0.0);
  return ticks;
}

class Chart {
 public:
  Chart(const RunPlot& plot, std::int32_t stepMs) : plot_(plot), stepMs_(stepMs) {}

  std::string Render() {
    const int height = ChartHeight(plot_.Names().size());
    svg_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kChartWidth) + "\" height=\"" +
            std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kChartWidth) + " " +
            std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg_ += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    Header();
    for (std::size_t k = 0; k < plot_.Names().size(); ++k) Panel(k);
    svg_ += "</svg>\n";
    return std::move(svg_);
  }

 private:
  void Header() {
    const std::size_t outputs = plot_.Names().size();
    std::string title = std::to_string(plot_.Steps()) + (plot_.Steps() == 1 ? " step, " : " steps, ") +
                        std::to_string(outputs) + (outputs == 1 ? " output" : " outputs");
    if (outputs > 0)
      title += std::string(stepMs_ > 0 ? "; x: time in s" : "; x: step") +
               ", y: each output on its own scale, held from step to step";
    Text(kChartPlotLeft, 22, title, "font-size=\"14\" font-weight=\"bold\"");
    if (outputs == 0) Text(kChartPlotLeft, kHeaderHeight + 16, "the block has no outputs", "fill=\"#555555\"");
  }

  void Panel(std::size_t k) {
    const int top = kHeaderHeight + static_cast<int>(k) * kPanelHeight;
    const int plotTop = top + kLabelHeight;
    const int plotBottom = plotTop + kPlotHeight;
    svg_ += "<g>\n";
    Text(kChartPlotLeft, top + 14, std::to_string(k + 1) + "  " + plot_.Names()[k], "font-weight=\"bold\"");
    svg_ += "<rect x=\"" + std::to_string(kChartPlotLeft) + "\" y=\"" + std::to_string(plotTop) + "\" width=\"" +
            std::to_string(kPlotWidth) + "\" height=\"" + std::to_string(kPlotHeight) +
            "\" fill=\"#fafafa\" stroke=\"#999999\"/>\n";
    XAxis(plotTop, plotBottom);
    double lowest = 0, highest = 0;
    if (plot_.Range(k, lowest, highest)) {
      Text(kChartPlotRight, top + 14, "min " + TickLabel(lowest) + ", max " + TickLabel(highest),
           "text-anchor=\"end\" fill=\"#555555\"");
      if (lowest == highest) {
        lowest -= 1;
        highest += 1;
      }
      YAxis(plotTop, plotBottom, lowest, highest);
      Series(k, plotTop, plotBottom, lowest, highest);
    } else {
      Text((kChartPlotLeft + kChartPlotRight) / 2, plotTop + kPlotHeight / 2 + 4, "no values",
           "text-anchor=\"middle\" fill=\"#555555\"");
    }
    svg_ += "</g>\n";
  }

  // Step k holds its value from its own start to the next step's: the axis
  // spans the run from the first step's start to the last step's end.
  double XOf(double step) const {
    const double steps = static_cast<double>(plot_.Steps());
    if (steps < 1) return kChartPlotLeft;
    return kChartPlotLeft + (step - 1) / steps * kPlotWidth;
  }

  static double YOf(double value, int plotTop, int plotBottom, double lowest, double highest) {
    const double usable = (plotBottom - plotTop) - 2.0 * kPlotInset;
    return plotBottom - kPlotInset - (value - lowest) / (highest - lowest) * usable;
  }

  // A tick's place as a step (from 1) and its label.
  struct XTick {
    double step;
    std::string label;
  };

  std::vector<XTick> XTicks() const {
    std::vector<XTick> ticks;
    const double steps = static_cast<double>(plot_.Steps());
    if (stepMs_ > 0) {
      const double perStep = stepMs_ / kMsPerSecond;
      for (double seconds : NiceTicks(0, steps * perStep, kMaxXTicks, kSecondsTickStep))
        ticks.push_back({1 + seconds / perStep, SecondsLabel(seconds)});
    } else {
      for (double step : NiceTicks(1, steps, kMaxXTicks)) ticks.push_back({step, TickLabel(step)});
    }
    return ticks;
  }

  void XAxis(int plotTop, int plotBottom) {
    if (plot_.Steps() < 1) return;
    for (const XTick& tick : XTicks()) {
      const std::string x = Number(XOf(tick.step));
      svg_ += "<line x1=\"" + x + "\" y1=\"" + std::to_string(plotTop) + "\" x2=\"" + x + "\" y2=\"" +
              std::to_string(plotBottom + 4) + "\" stroke=\"#e0e0e0\"/>\n";
      Text(XOf(tick.step), plotBottom + 16, tick.label, "text-anchor=\"middle\" fill=\"#333333\"");
    }
    Text(kChartPlotLeft - 8, plotBottom + 16, stepMs_ > 0 ? "s" : "step", "text-anchor=\"end\" fill=\"#333333\"");
  }

  void YAxis(int plotTop, int plotBottom, double lowest, double highest) {
    for (double tick : NiceTicks(lowest, highest, kMaxYTicks)) {
      const double y = YOf(tick, plotTop, plotBottom, lowest, highest);
      svg_ += "<line x1=\"" + std::to_string(kChartPlotLeft - 4) + "\" y1=\"" + Number(y) + "\" x2=\"" +
              std::to_string(kChartPlotRight) + "\" y2=\"" + Number(y) + "\" stroke=\"#e0e0e0\"/>\n";
      Text(kChartPlotLeft - 8, y + 4, TickLabel(tick), "text-anchor=\"end\" fill=\"#333333\"");
    }
  }

  // A value holds until the next kept sample, then the line goes straight
  // up or down: every segment is level or upright.
  void Series(std::size_t k, int plotTop, int plotBottom, double lowest, double highest) {
    const std::vector<PlotSample> points = plot_.Points(k);
    const char* colour = kSeriesColours[k % (sizeof kSeriesColours / sizeof kSeriesColours[0])];
    svg_ += "<polyline class=\"series\" fill=\"none\" stroke=\"";
    svg_ += colour;
    svg_ += "\" stroke-width=\"1.5\" stroke-linejoin=\"miter\" points=\"";
    for (std::size_t i = 0; i < points.size(); ++i) {
      const std::string y = Number(YOf(points[i].value, plotTop, plotBottom, lowest, highest));
      const std::string x = Number(XOf(static_cast<double>(points[i].step)));
      if (i > 0) svg_ += ' ' + x + ',' + Number(YOf(points[i - 1].value, plotTop, plotBottom, lowest, highest)) + ' ';
      svg_ += x + ',' + y;
    }
    if (!points.empty())
      svg_ += ' ' + Number(XOf(static_cast<double>(points.back().step + 1))) + ',' +
              Number(YOf(points.back().value, plotTop, plotBottom, lowest, highest));
    svg_ += "\"/>\n";
  }

  void Text(double x, double y, const std::string& text, const char* attributes) {
    svg_ += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" " + attributes + ">" + XmlText(text) + "</text>\n";
  }

  const RunPlot& plot_;
  std::int32_t stepMs_;
  std::string svg_;
};

}  // namespace

int ChartHeight(std::size_t outputs) {
  const int panels = outputs == 0 ? 0 : static_cast<int>(outputs) * kPanelHeight;
  return kHeaderHeight + (outputs == 0 ? 24 : panels) + kFooterHeight;
}

std::string XmlText(std::string_view ansi) {
  std::string text;
  text.reserve(ansi.size());
  for (const char c : ansi) {
    const unsigned code = UnicodeOf(static_cast<unsigned char>(c));
    switch (code) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      case '\'': text += "&#39;"; break;
      default:
        if (code < 0x80) {
          text += static_cast<char>(code);
        } else {
          char reference[16];
          std::snprintf(reference, sizeof reference, "&#x%X;", code);
          text += reference;
        }
    }
  }
  return text;
}

std::string RenderRunChart(const RunPlot& plot, std::int32_t stepMs) { return Chart(plot, stepMs).Render(); }

}  // namespace blockhost
