#include "model_warnings.h"

#include <cstdio>

#include "input_file.h"
#include "model_findings.h"

namespace blockhost {

std::vector<std::string> ModelFindingsOf(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return {};
  return ModelFileFindings(bytes);
}

void WarnAboutModel(const std::string& path) {
  for (const std::string& finding : ModelFindingsOf(path))
    std::fprintf(stderr, "blockhost: %s: warning: %s\n", path.c_str(), finding.c_str());
}

}  // namespace blockhost
