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

std::string Suffix(int instance) { return instance <= 1 ? std::string() : std::to_string(instance); }

SoftPlcInstance& First() {
  static SoftPlcInstance first(1);
  return first;
}

}  // namespace

SoftPlcInstance::SoftPlcInstance(int instance)
    : portVariable_("OSTREL_SOFTPLC" + Suffix(instance) + "_PORT"),
      controlFile_(Environment(("OSTREL_SOFTPLC" + Suffix(instance) + "_CONTROL").c_str())) {}

bool SoftPlcInstance::ReadStatusFile(SoftPlcStatus& status) const {
  std::ifstream in(controlFile_ + ".status");
  std::string lines, reads, connections;
  return static_cast<bool>(in >> lines >> status.Lines >> reads >> status.Reads >> connections >> status.Connections);
}

bool SoftPlcInstance::Append(const std::string& line) {
  if (!counted_) {
    SoftPlcStatus status;
    if (!ReadStatusFile(status)) return false;
    linesSent_ = status.Lines;
    counted_ = true;
  }
  std::ofstream out(controlFile_, std::ios::binary | std::ios::app);
  out << line << '\n';
  out.close();
  if (!out) return false;
  ++linesSent_;
  return true;
}

bool SoftPlcInstance::Available() const { return Port() > 0 && !controlFile_.empty(); }

int SoftPlcInstance::Port() const { return std::atoi(Environment(portVariable_.c_str()).c_str()); }

bool SoftPlcInstance::Command(const std::string& line) {
  if (!Append(line)) return false;
  const DWORD start = GetTickCount();
  SoftPlcStatus status;
  while (GetTickCount() - start < kCommandTimeoutMs) {
    if (ReadStatusFile(status) && status.Lines >= linesSent_) return true;
    Sleep(2);
  }
  return false;
}

SoftPlcStatus SoftPlcInstance::Status() {
  SoftPlcStatus status;
  if (Command("status")) ReadStatusFile(status);
  return status;
}

bool SoftPlc::Available() { return First().Available(); }
int SoftPlc::Port() { return First().Port(); }
bool SoftPlc::Command(const std::string& line) { return First().Command(line); }
SoftPlcStatus SoftPlc::Status() { return First().Status(); }

}  // namespace bridge_test
