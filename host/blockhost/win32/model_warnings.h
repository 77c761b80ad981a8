#pragma once
// The model file's findings (model_findings.h) for the commands that read a
// model: check counts them as warnings; run, info and edit say them on
// standard error and go on.
#include <string>
#include <vector>

namespace blockhost {

// Read from the file once the block has read it; empty when it cannot be read again.
std::vector<std::string> ModelFindingsOf(const std::string& path);

// "blockhost: MODEL: warning: ..." per finding on standard error.
void WarnAboutModel(const std::string& path);

}  // namespace blockhost
