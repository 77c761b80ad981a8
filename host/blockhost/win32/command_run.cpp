// run: a simulation run of one block, one table row per step. With the
// stand-in PLC library the run drives the image (a trace, an initial image
// or the built-in pattern); with any other PLC library the block reads
// whatever image that library provides.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "block_session.h"
#include "call_log.h"
#include "commands.h"
#include "csv_table.h"
#include "extended_value.h"
#include "failure.h"
#include "host_window.h"
#include "image_feed.h"
#include "model_warnings.h"
#include "plc_image.h"
#include "run_interrupt.h"
#include "run_plot.h"
#include "standin_plc.h"
#include "step_clock.h"
#include "svg_chart.h"
#include "table_output.h"

namespace blockhost {
namespace {

// The host's OutputVector: room for every output an 8-bit OutputCount can announce.
constexpr int kOutputVectorSlots = 256;
// --time's column, before "step".
constexpr char kTimeColumnName[] = "ms";
// The PLC library's entries, as the stand-in counts their calls.
constexpr std::uint32_t kBeginRunOrdinal = 21;
constexpr std::uint32_t kMemoryImageOrdinal = 36;

bool NamesImageFiles(const Arguments& arguments) {
  return !arguments.imageFile.empty() || !arguments.writesFile.empty();
}

ImageFeed LoadImageFeed(const Arguments& arguments) {
  if (!NamesImageFiles(arguments)) return ImageFeed();
  std::string image;
  if (!arguments.imageFile.empty()) {
    image = ReadInputFile(arguments.imageFile);
    if (image.size() > ostrel::kPlcImageSize)
      throw Failure(ExitCode::kMalformedFile, arguments.imageFile + " holds " + std::to_string(image.size()) +
                                                  " bytes; the image has " + std::to_string(ostrel::kPlcImageSize));
  }
  WritesTrace trace;
  if (!arguments.writesFile.empty()) {
    trace = ParseWritesTrace(ReadInputFile(arguments.writesFile));
    if (!trace.error.empty())
      throw Failure(ExitCode::kMalformedFile,
                    arguments.writesFile + ":" + std::to_string(trace.errorLine) + ": " + trace.error);
  }
  return ImageFeed(std::move(image), std::move(trace.writes));
}

// The stand-in when the module loaded it. Image files need it; without them a
// run against another PLC library (the bridge) goes on: the block reads that
// library's image, which is what a run with the bridge is for, so which
// library it is is said only with -v, or when the module loaded none at all.
std::optional<StandinPlc> BindPlc(const Arguments& arguments) {
  const PlcLibrary library = LoadedPlcLibrary();
  if (arguments.verbose && library == PlcLibrary::kStandin)
    std::fprintf(stderr, "blockhost: the module loaded the stand-in %s; the run drives its image\n",
                 LoadedPlcLibraryPath().c_str());
  if (arguments.verbose && library == PlcLibrary::kOther)
    std::fprintf(stderr, "blockhost: the module loaded %s, not the stand-in: the block reads that library's image\n",
                 LoadedPlcLibraryPath().c_str());
  if (library == PlcLibrary::kStandin) return StandinPlc::Bind();
  if (NamesImageFiles(arguments))
    throw Failure(ExitCode::kNoStandinPlc, DescribePlcLibrary(library) + ": --image and --writes need the stand-in");
  if (library == PlcLibrary::kNotLoaded)
    std::fprintf(stderr, "blockhost: %s; the image is not driven\n", DescribePlcLibrary(library).c_str());
  return std::nullopt;
}

// The columns the table can name: the IoDescription holds 50 names at most.
int TableColumns(const OutputDescription& description) {
  const int columns = static_cast<int>(description.outputNames.size());
  if (description.outputCount > columns)
    std::fprintf(stderr, "blockhost: the block reports %d outputs; the table shows the first %d\n",
                 description.outputCount, columns);
  return columns;
}

// The chart's samples: every output the table shows, as the number its 10 bytes hold.
void AddToPlot(RunPlot& plot, std::int32_t step, const unsigned char* outputs, int columns) {
  for (int k = 0; k < columns; ++k) {
    const ExtendedInteger value = DecodeExtendedInteger(outputs + kExtendedValueSize * static_cast<std::size_t>(k));
    if (!value.isInteger) continue;  // a fraction, infinity or NaN has no place on the chart
    const double magnitude = static_cast<double>(value.magnitude);
    plot.Add(static_cast<std::size_t>(k), step, value.negative ? -magnitude : magnitude);
  }
}

// The system's reason for a file that failed just now, as " (error N: ...)".
std::string SystemReason() { return " (" + DescribeWin32Error(GetLastError()) + ")"; }

// Created before the run, so that a chart that cannot be written stops the run before it starts.
std::unique_ptr<TableOutput> CreatePlotFile(const std::string& path) {
  if (path.empty()) return nullptr;
  auto file = std::make_unique<TableOutput>(path);
  if (!file->IsOpen()) throw Failure(ExitCode::kUnwritableFile, "cannot create " + path + SystemReason());
  return file;
}

void WritePlot(const RunPlot& plot, std::int32_t stepMs, TableOutput& file, const std::string& path) {
  if (!file.Write(RenderRunChart(plot, stepMs)) || !file.Close())
    throw Failure(ExitCode::kUnwritableFile, "cannot write " + path + SystemReason());
}

// The milliseconds since the first step began, whole, for --time's column.
std::string TimeCell(double elapsedMs) { return std::to_string(static_cast<long long>(elapsedMs)) + ","; }

class Run {
 public:
  Run(BlockSession& block, const std::optional<StandinPlc>& plc, TableOutput& table, const std::string& tableName,
      RunPlot* plot, const RunInterrupt& interrupt)
      : block_(block), module_(block.Module()), plc_(plc), table_(table), tableName_(tableName), plot_(plot),
        interrupt_(interrupt) {}

  // The steps run: all of them, or those before Ctrl+C.
  std::int32_t Execute(ImageFeed& feed, const Arguments& arguments, int columns) {
    const ImageWriter writeImage = [this](std::uint32_t offset, const unsigned char* bytes, std::size_t count) {
      if (plc_) plc_->WriteImage(offset, bytes, count);
    };
    if (plc_) plc_->Reset();
    feed.Start(writeImage);
    if (module_.CanSimulateDLL(block_.Record()) == 0)
      throw Failure(ExitCode::kRunRefused, "the block refused the run (CanSimulateDLL returned 0)");
    module_.InitSimulationDLL(block_.Record());
    StepClock clock(arguments.stepMs, interrupt_.Event());
    std::int32_t done = 0;
    try {
      for (std::int32_t step = 1; step <= arguments.steps; ++step) {
        clock.WaitForStep(step - 1);
        if (interrupt_.Requested()) break;
        const double startedMs = clock.ElapsedMs();
        feed.BeforeStep(step, writeImage);
        module_.SimulateDLL(block_.Record(), outputs_.data());
        Emit((arguments.timeColumn ? TimeCell(startedMs) : std::string()) + CsvRowLine(step, outputs_.data(), columns));
        if (plot_) AddToPlot(*plot_, step, outputs_.data(), columns);
        done = step;
      }
    } catch (...) {
      module_.EndSimulationDLL2();
      throw;
    }
    module_.EndSimulationDLL2();
    if (plc_)
      call_log::Note("PLC calls during the run: entry 21 x" + std::to_string(plc_->CallCount(kBeginRunOrdinal)) +
                     ", entry 36 x" + std::to_string(plc_->CallCount(kMemoryImageOrdinal)));
    return done;
  }

  void Emit(const std::string& text) {
    if (!table_.Write(text)) throw Failure(ExitCode::kUnwritableFile, "cannot write " + tableName_ + SystemReason());
  }

 private:
  BlockSession& block_;
  const BlockModule& module_;
  const std::optional<StandinPlc>& plc_;
  TableOutput& table_;
  const std::string& tableName_;
  RunPlot* plot_;
  const RunInterrupt& interrupt_;
  std::vector<unsigned char> outputs_ = std::vector<unsigned char>(kExtendedValueSize * kOutputVectorSlots, 0);
};

}  // namespace

ExitCode RunCommand(const Arguments& arguments) {
  const RunInterrupt interrupt;
  ImageFeed feed = LoadImageFeed(arguments);
  HostWindow window;
  BlockModule module(arguments.module);
  module.Require({Entry::kIsUserDLL32, Entry::kInitUserDLL, Entry::kDisposeUserDLL, Entry::kReadFromFile,
                  Entry::kGetNumberOfInputsOutputs2, Entry::kCanSimulateDLL, Entry::kInitSimulationDLL,
                  Entry::kSimulateDLL, Entry::kEndSimulationDLL2},
                 "for a run");
  const std::optional<StandinPlc> plc = BindPlc(arguments);
  HostFile model = HostFile::OpenForReading(arguments.model);
  BlockSession block(module, window.Handle());
  block.ReadSection(model);
  model.Close();
  WarnAboutModel(arguments.model);
  const OutputDescription description = block.Describe();
  const int columns = TableColumns(description);

  const std::string tableName = arguments.outputFile.empty() ? "standard output" : arguments.outputFile;
  TableOutput table(arguments.outputFile);
  if (!table.IsOpen()) throw Failure(ExitCode::kUnwritableFile, "cannot create " + tableName + SystemReason());
  const std::unique_ptr<TableOutput> plotFile = CreatePlotFile(arguments.plotFile);
  std::optional<RunPlot> plot;
  if (plotFile) plot.emplace(description.outputNames, arguments.steps, kChartColumns);
  Run run(block, plc, table, tableName, plot ? &*plot : nullptr, interrupt);
  run.Emit((arguments.timeColumn ? std::string(kTimeColumnName) + "," : std::string()) +
           CsvHeaderLine(description.outputNames));
  const std::int32_t done = run.Execute(feed, arguments, columns);
  if (!table.Close()) throw Failure(ExitCode::kUnwritableFile, "cannot write " + tableName + SystemReason());
  if (plot) {
    plot->EndAt(done);
    WritePlot(*plot, arguments.stepMs, *plotFile, arguments.plotFile);
  }
  if (done == arguments.steps) return ExitCode::kSuccess;
  std::fprintf(stderr, "blockhost: ended by Ctrl+C after %d of %d steps; %s the steps run\n", done, arguments.steps,
               plot ? "the table and the chart hold" : "the table holds");
  return ExitCode::kInterrupted;
}

}  // namespace blockhost
