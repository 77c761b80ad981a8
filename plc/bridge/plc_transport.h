#pragma once
// The byte stream to one PLC, as its poller uses it. Every call is bounded by
// a deadline on the transport's own millisecond clock, and every wait also
// ends at once when the poller is asked to stop; the Win32 library implements
// it over Winsock, tests over a script.
#include <cstddef>
#include <cstdint>

#include "tick_time.h"

namespace ostrel::bridge {

enum class IoOutcome {
  Done,
  TimedOut,
  Failed,   // refused, reset or closed by the server
  Stopped,  // the poller is asked to stop
};

struct Received {
  IoOutcome Outcome = IoOutcome::Failed;
  std::size_t Bytes = 0;  // at least 1 when Done
};

// Why an open failed.
enum class OpenOutcome { Done, TimedOut, Refused, Unresolved, Stopped };

class PlcTransport {
 public:
  virtual ~PlcTransport() = default;

  virtual Ticks Now() const = 0;
  virtual bool IsOpen() const = 0;
  // Connects (resolving the host's name first, again after every failure).
  virtual OpenOutcome Open(Ticks deadline) = 0;
  virtual void Close() = 0;
  // All of the bytes, or a failure.
  virtual IoOutcome Send(const std::uint8_t* bytes, std::size_t size, Ticks deadline) = 0;
  // Whatever has arrived, at most size bytes, once at least one byte is there.
  virtual Received Receive(std::uint8_t* into, std::size_t size, Ticks deadline) = 0;
  // Waits until the moment given; false when the wait was cut short by a stop.
  virtual bool Pause(Ticks until) = 0;
  // A stop was asked for.
  virtual bool StopWanted() const = 0;
};

}  // namespace ostrel::bridge
