#pragma once
// The byte stream to a PLC over Winsock: one TCP socket whose network events
// go to an event object (WSAEventSelect), so that every wait is one
// WaitForMultipleObjects on it and on the poller's stop event, bounded by the
// caller's deadline. Waits are cut into slices, between which the bridge's
// life is looked at (a host gone idle, or every calling module unloaded).
// A host name is looked up on a thread of its own (name_lookup.h), which
// nobody waits for beyond the deadline of the connect that needs it.
#include <winsock2.h>

#include <cstdint>
#include <string>

#include "plc_transport.h"

namespace ostrel::bridge {

class WinsockTransport final : public PlcTransport {
 public:
  // stop: a manual-reset event that ends every wait (null: never asked);
  // lifeOver: asked between slices of a wait whether polling is to end
  // (null: never).
  WinsockTransport(HANDLE stop, bool (*lifeOver)()) noexcept;
  ~WinsockTransport() override;
  WinsockTransport(const WinsockTransport&) = delete;
  WinsockTransport& operator=(const WinsockTransport&) = delete;

  // The PLC to connect to; its name is resolved by the next Open, and again
  // after every failed resolution.
  void SetServer(const std::string& host, std::uint16_t port);
  // Every wait ends by until at the latest, whatever deadline it is given
  // (step mode: a step's read waits at most its TimeoutMs in all), until
  // Uncap.
  void CapWaits(Ticks until) noexcept {
    cap_ = until;
    capped_ = true;
  }
  void Uncap() noexcept { capped_ = false; }

  Ticks Now() const override;
  bool IsOpen() const override { return socket_ != INVALID_SOCKET; }
  OpenOutcome Open(Ticks deadline) override;
  void Close() override;
  IoOutcome Send(const std::uint8_t* bytes, std::size_t size, Ticks deadline) override;
  Received Receive(std::uint8_t* into, std::size_t size, Ticks deadline) override;
  bool Pause(Ticks until) override;
  bool StopWanted() const override;

 private:
  enum class Waited { Ready, TimedOut, Stopped, Failed };
  // One wait for the socket's events (or a slice of it): Ready also when a
  // slice ended, so the caller tries its operation again.
  Waited WaitForSocket(Ticks deadline, long* events, int* connectError);
  enum class Resolved { Found, Failed, Pending, Stopped };
  Resolved Resolve(Ticks deadline);
  // Waits for the lookup under way until deadline, or a stop.
  Resolved AwaitLookup(Ticks deadline);
  bool LifeOver() const;
  Ticks Bounded(Ticks deadline) const noexcept { return capped_ && deadline > cap_ ? cap_ : deadline; }

  HANDLE stop_;
  bool (*lifeOver_)();
  WSAEVENT netEvent_ = WSA_INVALID_EVENT;
  bool started_ = false;
  std::string host_;
  std::uint16_t port_ = 0;
  bool haveServer_ = false;
  sockaddr_in server_{};
  SOCKET socket_ = INVALID_SOCKET;
  // The lookup under way for host_ (null: none); shared with its thread.
  struct NameLookup* lookup_ = nullptr;
  Ticks cap_ = 0;
  bool capped_ = false;
};

// The clock of every transport: milliseconds from the performance counter.
Ticks TransportNow() noexcept;

}  // namespace ostrel::bridge
