#pragma once
// Where the engine's log lines go: the Win32 library hands them to its one
// log from any thread; tests collect them.
#include <string>

namespace ostrel::bridge {

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const std::string& line) = 0;
  // Pending repeat counts written out.
  virtual void Flush() = 0;
};

}  // namespace ostrel::bridge
