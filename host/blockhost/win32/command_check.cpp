// check: what the bridge will do with its OSL_S7AG.ini (the notes of the
// bridge's own reader, its PLCs and areas in effect), then what every address
// line of the block in a model really reads, by the rules of the "Ostrel
// Output" block. The lines are the block's own: it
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
#include "bridge_log.h"
#include "bridge_settings.h"
#include "commands.h"
#include "csv_table.h"
#include "failure.h"
#include "host_window.h"
#include "input_file.h"
#include "model_warnings.h"
#include "opcua_protocol.h"
#include "pki_advice.h"
#include "pki_folder.h"
#include "recording_reader.h"
#include "section_text.h"
#include "settings_file.h"
#include "standin_plc.h"
#include "system_random.h"

namespace blockhost {
namespace {

// The block type whose address rules check knows.
constexpr const char* kCheckedBlockType = "Ostrel Output";
// What the bridge has in effect stands indented under the line that names the file.
constexpr char kFactIndent[] = "  ";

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

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

// What the bridge does with the file, as its own reader says: the notes its
// log has, then each PLC and area in effect (none with Mode=Replay, which
// polls no PLC). Returns the findings' count.
std::size_t ReportSettings(const std::string& name, const ostrel::bridge::BridgeSettings& settings,
                           const BridgeCoverage& coverage) {
  const bool replay = settings.Mode == ostrel::bridge::PollMode::Replay;
  Print("bridge settings: " + name + ": " + (replay ? std::string("Mode=Replay, no PLC is polled") : coverage.Summary()));
  for (const std::string& note : settings.Notes.Lines()) Print(name + ": warning: " + note);
  if (!replay) {
    for (const std::string& fact : coverage.Facts()) Print(kFactIndent + fact);
  }
  return settings.Notes.Lines().size();
}

// Each PLC whose section asks for Sign or SignAndEncrypt: its PKI folder,
// whether our certificate is made, and where a server's refused certificate
// lands and goes to be trusted, as the protocol words it. Nothing is made.
void ReportPkiFolders(const ostrel::bridge::BridgeSettings& settings, const std::string& folder) {
  std::string complaint;
  const std::string root = ostrel::bridge::opcua::PkiFolderPath(settings.PkiFolder, folder, complaint);
  ostrel::bridge::SystemRandom random;
  ostrel::bridge::PkiFolder pki(random);
  pki.UseFolder(root);
  const ostrel::bridge::opcua::PkiFolderFacts facts = pki.Facts();
  bool complained = complaint.empty();
  for (const ostrel::bridge::PlcSettings& plc : settings.Plcs) {
    const auto* opcua = dynamic_cast<const ostrel::bridge::opcua::OpcUaProtocol*>(plc.Protocol.get());
    if (opcua == nullptr) continue;
    const std::string sentence = ostrel::bridge::opcua::PkiCheckSentence(opcua->Settings(), facts);
    if (sentence.empty()) continue;
    if (!complained) Print(kFactIndent + std::string("PkiFolder \"") + settings.PkiFolder + "\" " + complaint + ": the bridge uses " + root);
    complained = true;
    Print(kFactIndent + plc.Name() + ": " + sentence);
  }
}

// Mode=Replay: the block reads what the recording fills, whatever the ini's
// PLC sections say. Only the recording's header is read.
BridgeCoverage ReplayCoverage(const std::string& name, const ostrel::bridge::BridgeSettings& settings,
                              const std::string& folder, std::size_t& findings) {
  const std::string& setting = settings.Recording.ReplayFile;
  std::string complaint;
  const std::string path = setting.empty() ? std::string() : ostrel::bridge::LogPathFor(setting, folder, "", complaint);
  std::string why = setting.empty() ? "no ReplayFile is set" : complaint;
  ostrel::bridge::RecordingHeader header;
  if (why.empty()) {
    std::string bytes;
    if (ReadFilePrefix(path, ostrel::bridge::kMostHeaderFileBytes, bytes, why))
      why = ostrel::bridge::ReadRecordingHeader(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), header);
  }
  if (!why.empty()) {
    Print(name + ": warning: Mode=Replay: " + (path.empty() ? std::string() : path + ": ") + why +
          ": the bridge replays nothing and every line stays 0");
    ++findings;
    return BridgeCoverage();
  }
  BridgeCoverage coverage = BridgeCoverage::OfRecording(header);
  Print(name + ": Mode=Replay: the lines are checked against what " + path + " fills (recorded " + header.Began +
        "): " + coverage.Summary());
  for (const std::string& fact : coverage.Facts()) Print(kFactIndent + fact);
  return coverage;
}

// The settings the bridge reads: --ini FILE; else OSL_S7AG.ini where the
// bridge the module loaded looks for it (beside itself), or beside the
// module when the module loaded another library.
std::optional<ostrel::bridge::SettingsFile> SettingsFor(const Arguments& arguments, std::size_t& findings) {
  ostrel::bridge::SettingsFile file;
  if (!arguments.iniFile.empty()) {
    file.Text = ReadInputFile(arguments.iniFile);
    file.Folder = FolderOf(arguments.iniFile);
    file.Settings = ostrel::bridge::ReadBridgeSettings(ostrel::bridge::IniText(file.Text), arguments.iniFile);
    return file;
  }
  const bool bridgeLoaded = LoadedPlcLibrary() == PlcLibrary::kOther;
  file = ostrel::bridge::ReadSettingsFileIn(FolderOf(bridgeLoaded ? LoadedPlcLibraryPath() : arguments.module));
  if (!file.Settings.IniPath.empty()) return file;
  // Without the bridge a missing file is no finding: the stand-in reads none.
  if (!bridgeLoaded && file.Hint.empty()) return std::nullopt;
  Print(std::string("bridge settings: no ") + ostrel::bridge::kSettingsFileName + " in " + file.Folder +
        (bridgeLoaded ? ": the bridge's defaults are in effect" : "") + (file.Hint.empty() ? "" : " (" + file.Hint + ")"));
  findings += file.Hint.empty() ? 0 : 1;
  if (!bridgeLoaded) return std::nullopt;
  return file;
}

std::optional<BridgeCoverage> BridgeCoverageFor(const Arguments& arguments, std::size_t& findings) {
  const std::optional<ostrel::bridge::SettingsFile> file = SettingsFor(arguments, findings);
  if (!file) return std::nullopt;
  const ostrel::bridge::BridgeSettings& settings = file->Settings;
  const std::string name = settings.IniPath.empty() ? std::string("the defaults") : settings.IniPath;
  BridgeCoverage coverage(settings);
  findings += ReportSettings(name, settings, coverage);
  if (settings.Mode == ostrel::bridge::PollMode::Replay) return ReplayCoverage(name, settings, file->Folder, findings);
  ReportPkiFolders(settings, file->Folder);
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
  std::size_t iniFindings = 0;
  const std::optional<BridgeCoverage> bridge = BridgeCoverageFor(arguments, iniFindings);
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
  if (iniFindings != 0) summary += "; " + std::to_string(iniFindings) + " in the bridge's settings";
  Print(summary);
  std::fflush(stdout);
  // The settings come first: a line that stays 0 is often an area the bridge left out.
  if (iniFindings != 0) return ExitCode::kIniFindings;
  return warnings + fileFindings.size() == 0 ? ExitCode::kSuccess : ExitCode::kCheckWarnings;
}

}  // namespace blockhost
