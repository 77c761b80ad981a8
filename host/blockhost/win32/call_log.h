#pragma once
// --log-calls: every call into the module, with its arguments, on standard
// error, written before the call so that a crash shows the call it happened in.
#include <cstdint>
#include <string>

namespace blockhost {
namespace call_log {

void Enable();
bool IsEnabled();

// "call Name(arguments)" before a call, "ret  Name -> result" after one that returns something.
void Call(const std::string& entry, const std::string& arguments);
void Return(const std::string& entry, const std::string& result);
// What the host itself does around the calls (its window, files, the PLC image).
void Note(const std::string& text);

std::string Hex(std::uint32_t value);
std::string Pointer(const void* address);

}  // namespace call_log
}  // namespace blockhost
