#pragma once
// blockhost's commands. Each returns its exit code or throws a Failure.
#include "arguments.h"
#include "exit_codes.h"

namespace blockhost {

ExitCode InfoCommand(const Arguments& arguments);
ExitCode RunCommand(const Arguments& arguments);
ExitCode SaveCommand(const Arguments& arguments);
ExitCode EditCommand(const Arguments& arguments);
ExitCode CheckCommand(const Arguments& arguments);
ExitCode RecordingCommand(const Arguments& arguments);
ExitCode WatchCommand(const Arguments& arguments);
ExitCode BrowseCommand(const Arguments& arguments);
ExitCode CertCommand(const Arguments& arguments);

}  // namespace blockhost
