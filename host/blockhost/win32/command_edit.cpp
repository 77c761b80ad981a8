// edit: the block's own parameter dialog for the block in a model. OK is
// recognised from the IoDescription, which the block rewrites only on OK;
// then the block's WriteToFile writes the model anew.
#include <windows.h>

#include <cstdio>
#include <string>

#include "block_session.h"
#include "commands.h"
#include "failure.h"
#include "host_window.h"
#include "model_warnings.h"

namespace blockhost {
namespace {

// No file of that name in a folder that is there: a model to be made. A
// missing folder or a file that cannot be opened still fails on reading.
bool IsNewFile(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  return GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace

ExitCode EditCommand(const Arguments& arguments) {
  HostWindow window;
  // Without a display the dialog cannot open either; it then counts as not confirmed.
  if (window.Handle() == nullptr) std::fprintf(stderr, "blockhost: no host window (no display?)\n");
  BlockModule module(arguments.module);
  module.Require({Entry::kIsUserDLL32, Entry::kInitUserDLL, Entry::kDisposeUserDLL, Entry::kReadFromFile,
                  Entry::kWriteToFile, Entry::kCallParameterDialogDLL},
                 "for edit");
  BlockSession block(module, window.Handle());
  if (IsNewFile(arguments.model)) {
    std::fprintf(stderr, "blockhost: %s is new: the dialog starts from the block's default lines\n",
                 arguments.model.c_str());
  } else {
    HostFile model = HostFile::OpenForReading(arguments.model);
    block.ReadSection(model);
    model.Close();
    WarnAboutModel(arguments.model);
  }
  if (!block.EditParameters()) {
    std::printf("not confirmed: %s unchanged\n", arguments.model.c_str());
    return ExitCode::kSuccess;
  }
  block.WriteModel(arguments.model);
  std::printf("confirmed: %s written\n", arguments.model.c_str());
  return ExitCode::kSuccess;
}

}  // namespace blockhost
