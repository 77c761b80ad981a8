// check: what every address line of the block in a model really reads, by
// the rules of the "Ostrel Output" block. The lines are the block's own: it
// reads the model with its ReadFromFile and writes what it holds with its
// WriteToFile, and check reads that section back. The output names are the
// ones the block reports.
#include <cstdio>
#include <string>
#include <vector>

#include "address_reading.h"
#include "block_session.h"
#include "commands.h"
#include "csv_table.h"
#include "failure.h"
#include "host_window.h"
#include "input_file.h"
#include "model_warnings.h"
#include "section_text.h"

namespace blockhost {
namespace {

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
  std::size_t warnings = 0, linesWithWarnings = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const AddressReading reading = ReadingOfLine(lines[k]);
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
