#pragma once
// The soft PLC that the test driver started on the Linux side, as this Wine
// program reaches it: its port, and its control file, to which a command is
// appended and then waited for until the soft PLC reports it carried out.
#include <cstdint>
#include <string>

namespace bridge_test {

struct SoftPlcStatus {
  std::uint64_t Lines = 0;        // control lines carried out
  std::uint64_t Reads = 0;        // read requests received
  std::uint64_t Connections = 0;  // connections accepted
};

class SoftPlc {
 public:
  // False unless the driver passed the soft PLC's port and control file.
  static bool Available();
  static int Port();
  // Appends line and waits, at most 5 s, until it has been carried out.
  static bool Command(const std::string& line);
  // The counts as of now.
  static SoftPlcStatus Status();
};

}  // namespace bridge_test
