// info: what a host learns of a module before it places a block, and with a
// model the outputs the block would show.
#include <cstdio>
#include <string>

#include "block_session.h"
#include "commands.h"
#include "csv_table.h"
#include "failure.h"
#include "host_window.h"
#include "model_warnings.h"
#include "module_version.h"
#include "standin_plc.h"

namespace blockhost {
namespace {

void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

// The numbers of the module's own version resource, which Explorer's
// Properties show too; they need not be the release's (blockhost --version).
void PrintVersion(const std::string& path) {
  const ModuleVersion version = VersionOfModule(path);
  if (!version.present) {
    Print("file version: (no version resource)");
    Print("product version: (no version resource)");
    return;
  }
  Print("file version: " + version.fileVersion + " (the module's version resource, as its Properties show it)");
  Print("product version: " + version.productVersion + " (the product's number in the same resource)");
}

void PrintPlcLibrary() {
  const PlcLibrary library = LoadedPlcLibrary();
  const char* shown = library == PlcLibrary::kStandin ? " (the stand-in)"
                      : library == PlcLibrary::kOther ? " (not the stand-in)"
                                                      : " not loaded";
  Print(std::string("PLC library: ") + kPlcLibraryName + shown);
}

void PrintEntryPoints(const BlockModule& module) {
  int present = 0;
  for (const Entry entry : AllEntries()) present += module.Has(entry) ? 1 : 0;
  Print("entry points: " + std::to_string(present) + " of " + std::to_string(kEntryCount) + " present");
  for (const Entry entry : AllEntries()) Print(std::string(module.Has(entry) ? "  present " : "  missing ") + EntryName(entry));
}

void PrintOutputs(const OutputDescription& description) {
  Print("inputs: " + std::to_string(description.inputCount));
  Print("outputs: " + std::to_string(description.outputCount));
  for (std::size_t k = 0; k < description.outputNames.size(); ++k)
    Print("  " + std::to_string(k + 1) + " " + CsvQuote(description.outputNames[k]));
}

void DescribeModel(const BlockModule& module, const std::string& modelPath) {
  module.Require({Entry::kReadFromFile, Entry::kGetNumberOfInputsOutputs2}, "to read a model");
  HostFile model = HostFile::OpenForReading(modelPath);
  HostWindow window;
  BlockSession block(module, window.Handle());
  block.ReadSection(model);
  model.Close();
  std::fflush(stdout);
  WarnAboutModel(modelPath);
  Print("model: " + modelPath);
  Print("block type: " + CsvQuote(block.BlockTypeName()));
  PrintOutputs(block.Describe());
}

}  // namespace

ExitCode InfoCommand(const Arguments& arguments) {
  BlockModule module(arguments.module);
  Print("module: " + module.Path());
  PrintVersion(module.Path());
  PrintPlcLibrary();
  PrintEntryPoints(module);
  module.Require({Entry::kIsUserDLL32}, "of a block module");
  if (arguments.model.empty()) {
    module.IsUserDLL32();
    if (module.Has(Entry::kGetDLLName)) {
      const char* name = module.GetDLLName();
      Print("block type: " + (name ? CsvQuote(name) : std::string("(none)")));
    }
  } else {
    DescribeModel(module, arguments.model);
  }
  if (module.Has(Entry::kNumberOfLinesInSystemFile))
    Print("system file lines: " + std::to_string(module.NumberOfLinesInSystemFile()) +
          " (NumberOfLinesInSystemFile, the lines a block announces to a host before it reads its section;"
          " 0: the block finds the length in its section's first line)");
  std::fflush(stdout);
  return ExitCode::kSuccess;
}

}  // namespace blockhost
