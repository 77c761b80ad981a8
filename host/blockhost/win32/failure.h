#pragma once
// A command that cannot go on throws a Failure; main prints its one-line
// message and exits with its code.
#include <stdexcept>
#include <string>

#include "exit_codes.h"

namespace blockhost {

class Failure : public std::runtime_error {
 public:
  Failure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode Code() const { return code_; }

 private:
  ExitCode code_;
};

// "error N: text" for a Win32 error code, as the system words it.
std::string DescribeWin32Error(unsigned long error);

}  // namespace blockhost
