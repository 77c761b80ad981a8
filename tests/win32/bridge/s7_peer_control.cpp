#include "s7_peer_control.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace bridge_test {

namespace {

constexpr DWORD kCommandTimeoutMs = 5000;

std::string Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

bool LinesCarriedOut(const std::string& control, std::uint64_t& lines) {
  std::ifstream in(control + ".status");
  std::string word;
  return static_cast<bool>(in >> word >> lines) && word == "lines";
}

}  // namespace

S7Peer::S7Peer(const char* prefix)
    : port_(std::atoi(Environment(std::string(prefix) + "_PORT").c_str())),
      control_(Environment(std::string(prefix) + "_CONTROL")) {}

bool S7Peer::Available() const { return port_ > 0 && !control_.empty(); }

bool S7Peer::Command(const std::string& line) {
  if (!counted_) {
    if (!LinesCarriedOut(control_, sent_)) return false;
    counted_ = true;
  }
  std::ofstream out(control_, std::ios::binary | std::ios::app);
  out << line << '\n';
  out.close();
  if (!out) return false;
  ++sent_;
  const DWORD start = GetTickCount();
  std::uint64_t carried = 0;
  while (GetTickCount() - start < kCommandTimeoutMs) {
    if (LinesCarriedOut(control_, carried) && carried >= sent_) return true;
    Sleep(2);
  }
  return false;
}

std::uint8_t ServedByte(const std::string& area, std::uint32_t k) {
  // snap7_server.js's pattern() and the seed of each area.
  static const std::map<std::string, std::uint32_t> kSeeds = {{"I", 1},   {"Q", 2},   {"M", 3},   {"DB1", 4},
                                                              {"DB2", 5}, {"DB3", 6}, {"DB10", 7}};
  return static_cast<std::uint8_t>(k * 37 + kSeeds.at(area) * 11 + (k >> 8) * 101);
}

}  // namespace bridge_test
