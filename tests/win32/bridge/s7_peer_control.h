#pragma once
// The S7 servers that the test driver started on the Linux side
// (tests/s7peer/snap7_server.js), as this Wine program reaches them: the
// port, the control file to which a command is appended and then waited for
// until the server reports it carried out, and the bytes each area holds
// before any command changed them.
#include <cstdint>
#include <string>

namespace bridge_test {

class S7Peer {
 public:
  // The server whose port and control file the driver put in
  // <prefix>_PORT and <prefix>_CONTROL.
  explicit S7Peer(const char* prefix);
  bool Available() const;
  int Port() const { return port_; }
  // Appends line and waits, at most 5 s, until it has been carried out.
  bool Command(const std::string& line);

 private:
  int port_ = 0;
  std::string control_;
  std::uint64_t sent_ = 0;
  bool counted_ = false;
};

// tests/opcuapeer/opcua_server.js takes its commands the same way.
using ControlledServer = S7Peer;

// The server's areas by snap7_server.js's names (I, Q, M, DB1, DB2, DB3,
// DB10) and byte k of each as served from the start.
std::uint8_t ServedByte(const std::string& area, std::uint32_t k);

}  // namespace bridge_test
