#pragma once
// The run's chart as a self-contained SVG document, read like a recorder's:
// one stacked panel per output with its name, its own y range, ticks and
// labels; each value held until the next step (drawn as steps, never as
// slopes). The x axis counts steps, or with a step time shows seconds.
// No script, no style sheet, no font or image from outside; plain ASCII text,
// with the names' 8-bit Windows ANSI characters as character references.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run_plot.h"

namespace blockhost {

constexpr int kChartWidth = 1000;     // pixels; the chart is drawn for this width
constexpr int kChartPlotLeft = 80;    // room for the y labels
constexpr int kChartPlotRight = 976;  // the plot areas end here
// One bin of samples per pixel column of a plot area.
constexpr std::size_t kChartColumns = kChartPlotRight - kChartPlotLeft;

// The document's height for so many panels.
int ChartHeight(std::size_t outputs);

// Text for an SVG element or attribute: markup characters escaped, bytes of
// Windows code page 1252 above 127 as character references of their Unicode
// characters, and control characters XML cannot hold (and the code page's
// five unassigned bytes) as U+FFFD.
std::string XmlText(std::string_view ansi);

// stepMs 0: the x axis counts steps; otherwise step k starts (k-1)*stepMs ms
// into the run (as --step-ms paces it) and the axis shows seconds.
std::string RenderRunChart(const RunPlot& plot, std::int32_t stepMs = 0);

}  // namespace blockhost
