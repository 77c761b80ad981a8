#pragma once
// The byte stream to one Modbus/TCP server, as the register mirror uses it.
// Every call is bounded by a deadline on the transport's own millisecond
// clock; the Win32 library implements it over Winsock, tests over a script.
#include <cstddef>
#include <cstdint>

#include "tick_time.h"

namespace ostrel::bridge {

enum class IoOutcome {
  Done,
  TimedOut,
  Failed,  // refused, reset or closed by the server
};

struct Received {
  IoOutcome Outcome = IoOutcome::Failed;
  std::size_t Bytes = 0;  // at least 1 when Done
};

class ModbusTransport {
 public:
  virtual ~ModbusTransport() = default;

  virtual Ticks Now() const = 0;
  virtual bool IsOpen() const = 0;
  // False when there is no server to connect to (its name did not resolve).
  virtual bool HasServer() const { return true; }
  virtual bool Open(Ticks deadline) = 0;
  virtual void Close() = 0;
  // All of the bytes, or a failure.
  virtual bool Send(const std::uint8_t* bytes, std::size_t size, Ticks deadline) = 0;
  // Whatever has arrived, at most size bytes, once at least one byte is there.
  virtual Received Receive(std::uint8_t* into, std::size_t size, Ticks deadline) = 0;
};

}  // namespace ostrel::bridge
