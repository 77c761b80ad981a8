#pragma once
// Whole input files (an image, a writes trace) as bytes.
#include <string>

namespace blockhost {

// False when the file is missing or cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace blockhost
