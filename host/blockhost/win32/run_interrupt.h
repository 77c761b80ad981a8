#pragma once
// Ctrl+C (or Ctrl+Break) during a run: the console's handler thread only
// marks the run as ended and wakes its wait; the run itself finishes the
// step it is in, writes the table and the chart of the steps so far, and
// exits with its own code. A second Ctrl+C ends blockhost at once, as
// without the handler. One at a time, for the life of a run command.
#include <windows.h>

namespace blockhost {

class RunInterrupt {
 public:
  RunInterrupt();
  ~RunInterrupt();
  RunInterrupt(const RunInterrupt&) = delete;
  RunInterrupt& operator=(const RunInterrupt&) = delete;

  bool Requested() const;
  // Signalled once Ctrl+C came: a wait on it ends at once.
  HANDLE Event() const;
};

}  // namespace blockhost
