// check: what every address line of the block in a model really reads, by
// the rules of the "Ostrel Output" block. The lines are the block's own: it
// reads the model with its ReadFromFile and writes what it holds with its
// WriteToFile, and check reads that section back. The output names are the
// ones the block reports.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "address_reading.h"
#include "block_session.h"
#include "bridge_coverage.h"
#include "commands.h"
#include "csv_table.h"
#include "failure.h"
#include "host_window.h"
#include "input_file.h"
#include "model_warnings.h"
#include "section_text.h"

namespace blockhost {
namespace {

// The bridge reads its settings from this file in its own folder.
constexpr char kBridgeSettingsName[] = "OSL_S7AG.ini";
// The block type whose address rules check knows.
constexpr const char* kCheckedBlockType = "Ostrel Output";

void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

std::vector<std::string> LinesTheBlockHolds(BlockSession& block) {
  const TemporaryFile section;
  {
    HostFile file = HostFile::Create(section.Path());
    block.Module().WriteToFile(file.Slot(), block.Record());
    file.Close();
  }
  std::string bytes;
  if (!ReadWholeFile(section.Path(), bytes))
    throw Failure(ExitCode::kInternalFailure, "cannot read back the section the block wrote");
  return SectionLines(bytes);
}

// The bridge's settings: --ini FILE, or OSL_S7AG.ini beside the module when there is one.
std::optional<BridgeCoverage> BridgeSettingsFor(const Arguments& arguments) {
  std::string path = arguments.iniFile;
  if (path.empty()) {
    const std::size_t slash = arguments.module.find_last_of("\\/");
    path = (slash == std::string::npos ? std::string() : arguments.module.substr(0, slash + 1)) + kBridgeSettingsName;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  }
  BridgeCoverage coverage(ReadInputFile(path), path);
  Print("bridge settings: " + path + ": " + coverage.Summary());
  return coverage;
}

}  // namespace

ExitCode CheckCommand(const Arguments& arguments) {
  HostWindow window;
  BlockModule module(arguments.module);
  module.Require({Entry::kIsUserDLL32, Entry::kGetDLLName, Entry::kInitUserDLL, Entry::kDisposeUserDLL,
                  Entry::kReadFromFile, Entry::kWriteToFile, Entry::kGetNumberOfInputsOutputs2},
                 "for check");
  HostFile model = HostFile::OpenForReading(arguments.model);
  BlockSession block(module, window.Handle());
  if (block.BlockTypeName() != kCheckedBlockType)
    throw Failure(ExitCode::kOtherBlockType, "the block type is " + CsvQuote(block.BlockTypeName()) +
                                                 ", not \"Ostrel Output\": check knows only that block's address rules");
  block.ReadSection(model);
  model.Close();
  const std::vector<std::string> lines = LinesTheBlockHolds(block);
  const OutputDescription description = block.Describe();

  // What the block did with the file comes first: it explains the lines below.
  const std::vector<std::string> fileFindings = ModelFindingsOf(arguments.model);
  for (const std::string& finding : fileFindings) Print(arguments.model + ": warning: " + finding);
  const std::optional<BridgeCoverage> bridge = BridgeSettingsFor(arguments);
  std::size_t warnings = 0, linesWithWarnings = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    AddressReading reading = ReadingOfLine(lines[k]);
    // A line that already reads something else is not asked about the bridge's bytes.
    if (bridge && reading.warnings.empty()) reading.warnings = bridge->Warnings(reading.offset, reading.isWord);
    const std::string name = k < description.outputNames.size() ? description.outputNames[k] : std::string();
    Print(std::to_string(k + 1) + " " + CsvQuote(name) + " " + FormatReading(reading));
    warnings += reading.warnings.size();
    linesWithWarnings += reading.warnings.empty() ? 0 : 1;
  }
  std::string summary = FormatWarningCount(warnings, linesWithWarnings, lines.size());
  if (!fileFindings.empty()) summary += "; " + std::to_string(fileFindings.size()) + " in the model file";
  Print(summary);
  std::fflush(stdout);
  return warnings + fileFindings.size() == 0 ? ExitCode::kSuccess : ExitCode::kCheckWarnings;
}

}  // namespace blockhost
