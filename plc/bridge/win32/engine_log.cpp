#include "engine_log.h"

#include "log_file.h"

namespace ostrel::bridge {

namespace {

// The library's one log takes lines from any thread itself (it stamps and
// queues them under its own lock); a line that cannot be queued for want of
// memory is lost, never thrown at a poller.
class LibraryLog final : public LogSink {
 public:
  void Write(const std::string& line) override {
    try {
      TheLog().Write(line);
    } catch (...) {
    }
  }
  void Flush() override {
    try {
      TheLog().Flush();
    } catch (...) {
    }
  }
  void WriteFrom(const std::string& source, const std::string& text) override {
    try {
      TheLog().WriteFrom(source, text);
    } catch (...) {
    }
  }
  void FlushFrom(const std::string& source) override {
    try {
      TheLog().FlushFrom(source);
    } catch (...) {
    }
  }
  void WriteSettings(std::size_t part, const std::vector<std::string>& lines) override {
    try {
      TheLog().WriteSettings(part, lines);
    } catch (...) {
    }
  }
};

LibraryLog gEngineLog;

}  // namespace

LogSink& EngineLog() { return gEngineLog; }

void OpenEngineLog(const std::string& path) {
  try {
    TheLog().Open(path);
  } catch (...) {
  }
}

}  // namespace ostrel::bridge
