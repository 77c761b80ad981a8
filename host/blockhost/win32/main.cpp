// blockhost: a command-line host for block modules.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "arguments.h"
#include "call_log.h"
#include "commands.h"
#include "failure.h"
#include "usage.h"

using namespace blockhost;

namespace {

ExitCode Dispatch(const Arguments& arguments) {
  switch (arguments.command) {
    case Command::kHelp:
      std::fwrite(kUsageText.data(), 1, kUsageText.size(), stdout);
      return ExitCode::kSuccess;
    case Command::kVersion:
      std::fwrite(kVersionText.data(), 1, kVersionText.size(), stdout);
      return ExitCode::kSuccess;
    case Command::kInfo:
      return InfoCommand(arguments);
    case Command::kRun:
      return RunCommand(arguments);
    case Command::kSave:
      return SaveCommand(arguments);
    case Command::kEdit:
      return EditCommand(arguments);
    case Command::kCheck:
      return CheckCommand(arguments);
    case Command::kRecording:
      return RecordingCommand(arguments);
    case Command::kWatch:
      return WatchCommand(arguments);
    case Command::kBrowse:
      return BrowseCommand(arguments);
    case Command::kCert:
      return CertCommand(arguments);
  }
  return ExitCode::kInternalFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // The table's bytes and line ends go out as written, and messages end in LF like the table.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A module that does not load is reported here, not in a system message box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

  const ParsedArguments parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "blockhost: %s (see blockhost --help)\n", parsed.error.c_str());
    return ToInt(ExitCode::kBadArguments);
  }
  if (parsed.arguments.logCalls) call_log::Enable();
  try {
    const ExitCode code = Dispatch(parsed.arguments);
    std::fflush(stdout);
    return ToInt(code);
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: %s\n", failure.what());
    return ToInt(failure.Code());
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: internal failure: %s\n", error.what());
    return ToInt(ExitCode::kInternalFailure);
  }
}
