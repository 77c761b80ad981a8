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

// One soft PLC the driver started; its port and control file are in the
// environment under OSTREL_SOFTPLC<instance>_PORT and .._CONTROL (the first
// one without a number).
class SoftPlcInstance {
 public:
  explicit SoftPlcInstance(int instance);
  bool Available() const;
  int Port() const;
  // Appends line and waits, at most 5 s, until it has been carried out.
  bool Command(const std::string& line);
  // The counts as of now.
  SoftPlcStatus Status();

 private:
  bool ReadStatusFile(SoftPlcStatus& status) const;
  bool Append(const std::string& line);

  std::string portVariable_;
  std::string controlFile_;
  // Lines this program has appended, on top of those already carried out when it started.
  std::uint64_t linesSent_ = 0;
  bool counted_ = false;
};

// The first soft PLC, as most tests use it.
class SoftPlc {
 public:
  static bool Available();
  static int Port();
  static bool Command(const std::string& line);
  static SoftPlcStatus Status();
};

}  // namespace bridge_test
