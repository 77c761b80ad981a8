/*
 * Writes the call log to standard error, one flushed line at a time, and nothing until Enable has
 * been called. Call, Return and Note differ only in the prefix they put before the text.
 */
#include "call_log.h"

#include <cstdint>
#include <cstdio>

namespace blockhost {
namespace call_log {
namespace {
bool enabled = false;

void WriteLine(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
}  // namespace

void Enable() { enabled = true; }
bool IsEnabled() { return enabled; }

void Call(const std::string& entry, const std::string& arguments) {
  if (enabled) WriteLine("call " + entry + "(" + arguments + ")");
}

void Return(const std::string& entry, const std::string& result) {
  if (enabled) WriteLine("ret  " + entry + " -> " + result);
}

void Note(const std::string& text) {
  if (enabled) WriteLine("host " + text);
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// Keeps the low 32 bits, the whole address in a 32-bit process: address 0x1234 prints as
// 0x00001234.
std::string Pointer(const void* address) {
  return Hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
}

}  // namespace call_log
}  // namespace blockhost
