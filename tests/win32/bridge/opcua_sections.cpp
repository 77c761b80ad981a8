#include "opcua_sections.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace bridge_test {

std::string PlcSection(int number, int port, int statusOffset, const std::string& keys, const UaSecurity& security,
                       std::uint32_t timeoutMs) {
  std::ostringstream text;
  text << "[PLC" << number << "]\r\nProtocol=OpcUa\r\nHost=127.0.0.1\r\nPort=" << port << "\r\nNamespace="
       << kS7Namespace << "\r\nSecurity=" << security.Mode << "\r\n";
  if (security.Policy != nullptr) text << "SecurityPolicy=" << security.Policy << "\r\n";
  text << "CycleMs=10\r\nTimeoutMs=" << timeoutMs << "\r\nReconnectMs=" << kReconnectMs
       << "\r\nReconnectMaxMs=" << kReconnectMaxMs << "\r\nStatusOffset=" << statusOffset << "\r\n"
       << keys;
  return text.str();
}

std::string UserKeys(const char* password) {
  return std::string("User=") + kUser + "\r\nPassword=" + password + "\r\n";
}

std::string AreaSection(int number, int plc, std::uint32_t imageOffset, const std::vector<std::string>& nodes) {
  std::ostringstream text;
  text << "[Area" << number << "]\r\nPLC=" << plc << "\r\nImageOffset=" << imageOffset << "\r\n";
  for (std::size_t k = 0; k < nodes.size(); ++k) text << "Node" << k + 1 << "=" << nodes[k] << "\r\n";
  return text.str();
}

std::vector<std::string> NodeLines(const std::vector<NodeCase>& cases) {
  std::vector<std::string> lines;
  for (const NodeCase& c : cases) lines.push_back(std::string(c.Type) + " " + c.Node);
  return lines;
}

std::size_t BytesOf(const std::vector<NodeCase>& cases) {
  std::size_t bytes = 0;
  for (const NodeCase& c : cases) bytes += std::strlen(c.Hex) / 2;
  return bytes;
}

void ExpectNodeBytes(const std::vector<std::uint8_t>& seen, std::uint32_t offset, const std::vector<NodeCase>& cases,
                     const std::string& what) {
  const std::string heading = what.empty() ? "" : what + ": ";
  std::size_t at = 0;
  for (const NodeCase& c : cases) {
    const std::size_t size = std::strlen(c.Hex) / 2;
    EXPECT_EQ(Hex(std::vector<std::uint8_t>(seen.begin() + at, seen.begin() + at + size)), c.Hex)
        << heading << c.Type << " " << c.Node << " at image byte " << offset + at;
    at += size;
  }
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

std::string Hex(std::uint8_t value) { return Hex(std::vector<std::uint8_t>{value}); }

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace bridge_test
