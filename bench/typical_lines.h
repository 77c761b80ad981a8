#pragma once
// Fifty address lines as a user writes them: bytes, words, hexadecimal
// offsets, comments after an address and comment-only lines.
#include <cstdio>
#include <string>
#include <vector>

namespace ostrel_bench {

constexpr int kTypicalLineCount = 50;

inline std::vector<std::string> TypicalLines() {
  std::vector<std::string> lines;
  char text[64];
  for (int k = 0; k < kTypicalLineCount; ++k) {
    const int offset = 100 + 37 * k;
    switch (k % 6) {
      case 0: std::snprintf(text, sizeof text, "%d", offset); break;
      case 1: std::snprintf(text, sizeof text, "W%d", offset); break;
      case 2: std::snprintf(text, sizeof text, "$%X", offset); break;
      case 3: std::snprintf(text, sizeof text, "W $%X // motor %d speed", offset, k); break;
      case 4: std::snprintf(text, sizeof text, "0x%x // level", offset); break;
      default: std::snprintf(text, sizeof text, "// spare %d", k); break;
    }
    lines.emplace_back(text);
  }
  return lines;
}

}  // namespace ostrel_bench
