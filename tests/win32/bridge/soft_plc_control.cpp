#include "soft_plc_control.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bridge_test {

namespace {

constexpr DWORD kCommandTimeoutMs = 5000;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string ControlFile() { return Environment("OSTREL_SOFTPLC_CONTROL"); }

bool ReadStatusFile(SoftPlcStatus& status) {
  std::ifstream in(ControlFile() + ".status");
  std::string lines, reads, connections;
  return static_cast<bool>(in >> lines >> status.Lines >> reads >> status.Reads >> connections >> status.Connections);
}

// Lines this program has appended, on top of those already carried out when it started.
std::uint64_t gLinesSent = 0;
bool gCounted = false;

bool Append(const std::string& line) {
  if (!gCounted) {
    SoftPlcStatus status;
    if (!ReadStatusFile(status)) return false;
    gLinesSent = status.Lines;
    gCounted = true;
  }
  std::ofstream out(ControlFile(), std::ios::binary | std::ios::app);
  out << line << '\n';
  out.close();
  if (!out) return false;
  ++gLinesSent;
  return true;
}

}  // namespace

bool SoftPlc::Available() { return Port() > 0 && !ControlFile().empty(); }

int SoftPlc::Port() { return std::atoi(Environment("OSTREL_SOFTPLC_PORT").c_str()); }

bool SoftPlc::Command(const std::string& line) {
  if (!Append(line)) return false;
  const DWORD start = GetTickCount();
  SoftPlcStatus status;
  while (GetTickCount() - start < kCommandTimeoutMs) {
    if (ReadStatusFile(status) && status.Lines >= gLinesSent) return true;
    Sleep(2);
  }
  return false;
}

SoftPlcStatus SoftPlc::Status() {
  SoftPlcStatus status;
  if (Command("status")) ReadStatusFile(status);
  return status;
}

}  // namespace bridge_test
