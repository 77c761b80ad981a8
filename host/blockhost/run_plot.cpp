#include "run_plot.h"

#include <algorithm>
#include <utility>

namespace blockhost {

RunPlot::RunPlot(std::vector<std::string> names, std::int64_t steps, std::size_t columns)
    : names_(std::move(names)), steps_(steps < 0 ? 0 : steps) {
  if (columns == 0) columns = 1;
  bins_ = static_cast<std::uint64_t>(steps_) < columns ? static_cast<std::size_t>(steps_) : columns;
  cells_.resize(names_.size() * bins_);
}

std::size_t RunPlot::BinOf(std::int64_t step) const {
  // Steps 1..steps spread evenly over the bins. (step-1)*bins stays far below
  // 2^64: steps fit 32 bits and bins are a chart's width in pixels.
  const auto index = static_cast<std::uint64_t>(step - 1) * bins_ / static_cast<std::uint64_t>(steps_);
  return static_cast<std::size_t>(index);
}

void RunPlot::Add(std::size_t series, std::int64_t step, double value) {
  if (series >= names_.size() || step < 1 || step > steps_) return;
  Bin& bin = cells_[series * bins_ + BinOf(step)];
  const PlotSample sample{step, value};
  if (!bin.used) {
    bin = Bin{true, sample, sample, sample, sample};
    return;
  }
  if (value < bin.lowest.value) bin.lowest = sample;
  if (value > bin.highest.value) bin.highest = sample;
  bin.last = sample;
}

std::vector<PlotSample> RunPlot::Points(std::size_t series) const {
  std::vector<PlotSample> points;
  if (series >= names_.size()) return points;
  for (std::size_t b = 0; b < bins_; ++b) {
    const Bin& bin = cells_[series * bins_ + b];
    if (!bin.used) continue;
    PlotSample kept[] = {bin.first, bin.lowest, bin.highest, bin.last};
    std::sort(std::begin(kept), std::end(kept),
              [](const PlotSample& a, const PlotSample& b) { return a.step < b.step; });
    for (const PlotSample& sample : kept)
      if (points.empty() || points.back().step != sample.step) points.push_back(sample);
  }
  return points;
}

void RunPlot::EndAt(std::int64_t lastStep) {
  if (lastStep < steps_) steps_ = lastStep < 0 ? 0 : lastStep;
}

bool RunPlot::Range(std::size_t series, double& lowest, double& highest) const {
  bool any = false;
  for (std::size_t b = 0; b < bins_ && series < names_.size(); ++b) {
    const Bin& bin = cells_[series * bins_ + b];
    if (!bin.used) continue;
    if (!any || bin.lowest.value < lowest) lowest = bin.lowest.value;
    if (!any || bin.highest.value > highest) highest = bin.highest.value;
    any = true;
  }
  return any;
}

}  // namespace blockhost
