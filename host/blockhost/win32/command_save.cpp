// save: a model written by the block itself. The lines reach the instance the
// only way the entry points offer besides the dialog: blockhost writes them as
// a section into a temporary file and lets the block's ReadFromFile read it;
// the block's WriteToFile then writes the model.
#include <cstdio>
#include <string>

#include "block_session.h"
#include "commands.h"
#include "failure.h"
#include "host_window.h"
#include "section_text.h"
#include "system_file.h"

namespace blockhost {
namespace {

void CheckLines(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!FitsOnOneSectionLine(lines[i]))
      throw Failure(ExitCode::kBadArguments, "LINE " + std::to_string(i + 1) + " holds a line break or NUL");
}

void HandLinesToBlock(BlockSession& block, const std::vector<std::string>& lines) {
  const TemporaryFile section;
  HostFile file = HostFile::Create(section.Path());
  file.Write(FormatSectionText(lines));
  block.ReadSection(file);
}

// A line longer than a system file's line keeps loses its end in the block.
void ReportLinesCut(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].size() > ostrel::system_file::kMaxLineLength)
      std::fprintf(stderr, "blockhost: LINE %u holds %u characters; the block keeps the first %u\n",
                   static_cast<unsigned>(i + 1), static_cast<unsigned>(lines[i].size()),
                   static_cast<unsigned>(ostrel::system_file::kMaxLineLength));
}

// A block may keep fewer lines than given (this one keeps 50): say so, the model holds what it kept.
void ReportLinesKept(BlockSession& block, std::size_t given) {
  if (!block.Module().Has(Entry::kGetNumberOfInputsOutputs2)) return;
  const int kept = block.Describe().outputCount;
  if (static_cast<std::size_t>(kept) != given)
    std::fprintf(stderr, "blockhost: the block kept %d of the %u lines\n", kept, static_cast<unsigned>(given));
}

}  // namespace

ExitCode SaveCommand(const Arguments& arguments) {
  CheckLines(arguments.lines);
  HostWindow window;
  BlockModule module(arguments.module);
  module.Require({Entry::kIsUserDLL32, Entry::kInitUserDLL, Entry::kDisposeUserDLL, Entry::kReadFromFile,
                  Entry::kWriteToFile},
                 "for save");
  BlockSession block(module, window.Handle());
  HandLinesToBlock(block, arguments.lines);
  ReportLinesKept(block, arguments.lines.size());
  ReportLinesCut(arguments.lines);
  block.WriteModel(arguments.model);
  return ExitCode::kSuccess;
}

}  // namespace blockhost
