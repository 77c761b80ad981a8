#pragma once
// Where the engine's log lines go: the Win32 library hands them to its one
// log from any thread; tests collect them.
#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::bridge {

// The parts of the settings the log keeps at the head of every file:
// the bridge's (the file read, its findings), then each PLC's by number.
constexpr std::size_t kBridgeSettingsPart = 0;

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const std::string& line) = 0;
  // Pending repeat counts written out.
  virtual void Flush() = 0;
  // A line of one source (a PLC, by its name), written "source: text":
  // its repeats are counted apart from every other source's lines.
  virtual void WriteFrom(const std::string& source, const std::string& text) { Write(source + ": " + text); }
  // The source's pending repeat counts written out (its poller ends).
  virtual void FlushFrom(const std::string& source) {
    static_cast<void>(source);
    Flush();
  }
  // Settings in effect from now on, written now and again at the head of
  // every file the log begins while they are: part kBridgeSettingsPart, or
  // a PLC's number. Empty lines: the part is no longer in effect.
  virtual void WriteSettings(std::size_t part, const std::vector<std::string>& lines) {
    static_cast<void>(part);
    for (const std::string& line : lines) Write(line);
  }
};

}  // namespace ostrel::bridge
