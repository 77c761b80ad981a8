/*
 * Reads in binary mode, so line ends arrive unchanged; an empty file succeeds with empty bytes.
 */
#include "input_file.h"

#include <fstream>
#include <iterator>

namespace blockhost {

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace blockhost
