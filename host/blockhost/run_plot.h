#pragma once
// The samples of a run kept for its chart, in memory bounded by the chart's
// width and not by the run's length: the steps are split into at most one bin
// per pixel column, and each bin keeps its first and last sample and the
// samples of its lowest and highest value. A run no longer than the chart is
// wide keeps every step.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blockhost {

struct PlotSample {
  std::int64_t step = 0;
  double value = 0;
};

class RunPlot {
 public:
  // steps: the run's length, known before it starts; columns: bins at most (1 or more).
  RunPlot(std::vector<std::string> names, std::int64_t steps, std::size_t columns);

  const std::vector<std::string>& Names() const { return names_; }
  std::int64_t Steps() const { return steps_; }
  std::size_t Bins() const { return bins_; }

  // One output's value at a step (1..steps). Values that are not numbers are
  // left out by the caller; a series may therefore have gaps.
  void Add(std::size_t series, std::int64_t step, double value);

  // The kept samples of a series in step order, each step at most once:
  // per bin its first, lowest, highest and last sample.
  std::vector<PlotSample> Points(std::size_t series) const;

  // A run that ended before its last step (Ctrl+C): the chart spans the
  // steps up to lastStep. No samples are added after it.
  void EndAt(std::int64_t lastStep);

  // The series' smallest and largest value over the whole run; false when it has no samples.
  bool Range(std::size_t series, double& lowest, double& highest) const;

 private:
  struct Bin {
    bool used = false;
    PlotSample first, lowest, highest, last;
  };

  std::size_t BinOf(std::int64_t step) const;

  std::vector<std::string> names_;
  std::int64_t steps_;
  std::size_t bins_;
  std::vector<Bin> cells_;  // names_.size() rows of bins_ bins
};

}  // namespace blockhost
