#include "failure.h"

#include <windows.h>

namespace blockhost {
namespace {
constexpr char kFileNameInsert[] = "%1";
}  // namespace

std::string DescribeWin32Error(unsigned long error) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, sizeof text, nullptr);
  std::string described = "error " + std::to_string(error);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  // Some texts hold an insert for the file's name, which FormatMessage leaves as it stands.
  const std::size_t insert = message.find(kFileNameInsert);
  if (insert != std::string::npos) message.replace(insert, sizeof kFileNameInsert - 1, "the file");
  if (!message.empty()) described += ": " + message;
  return described;
}

}  // namespace blockhost
