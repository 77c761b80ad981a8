// edit: the block's own parameter dialog for the block in a model. OK is
// recognised from the IoDescription, which the block rewrites only on OK;
// then the block's WriteToFile writes the model anew.
#include <cstdio>
#include <string>

#include "block_session.h"
#include "commands.h"
#include "failure.h"
#include "host_window.h"
#include "model_warnings.h"

namespace blockhost {

ExitCode EditCommand(const Arguments& arguments) {
  HostWindow window;
  // Without a display the dialog cannot open either; it then counts as not confirmed.
  if (window.Handle() == nullptr) std::fprintf(stderr, "blockhost: no host window (no display?)\n");
  BlockModule module(arguments.module);
  module.Require({Entry::kIsUserDLL32, Entry::kInitUserDLL, Entry::kDisposeUserDLL, Entry::kReadFromFile,
                  Entry::kWriteToFile, Entry::kCallParameterDialogDLL},
                 "for edit");
  HostFile model = HostFile::OpenForReading(arguments.model);
  BlockSession block(module, window.Handle());
  block.ReadSection(model);
  model.Close();
  WarnAboutModel(arguments.model);
  if (!block.EditParameters()) {
    std::printf("not confirmed: %s unchanged\n", arguments.model.c_str());
    return ExitCode::kSuccess;
  }
  block.WriteModel(arguments.model);
  std::printf("confirmed: %s written\n", arguments.model.c_str());
  return ExitCode::kSuccess;
}

}  // namespace blockhost
