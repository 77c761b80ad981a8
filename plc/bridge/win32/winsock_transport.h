#pragma once
// The byte stream to the server over Winsock: one non-blocking TCP socket,
// every wait a select() bounded by the caller's deadline.
#include <winsock2.h>

#include <cstdint>
#include <string>

#include "modbus_transport.h"

namespace ostrel::bridge {

class WinsockTransport final : public ModbusTransport {
 public:
  WinsockTransport() = default;
  ~WinsockTransport() override;
  WinsockTransport(const WinsockTransport&) = delete;
  WinsockTransport& operator=(const WinsockTransport&) = delete;

  // Resolves host (a numeric IPv4 address is taken as it is; a name may make
  // this wait for the resolver, so it is done before a run, never in a step).
  // False, leaving no server, when the name does not resolve.
  bool SetServer(const std::string& host, std::uint16_t port);

  Ticks Now() const override;
  bool IsOpen() const override { return socket_ != INVALID_SOCKET; }
  bool HasServer() const override { return haveServer_; }
  bool Open(Ticks deadline) override;
  void Close() override;
  bool Send(const std::uint8_t* bytes, std::size_t size, Ticks deadline) override;
  Received Receive(std::uint8_t* into, std::size_t size, Ticks deadline) override;

 private:
  enum class Wait { Read, Write };
  bool WaitFor(Wait what, Ticks deadline) const;

  bool started_ = false;
  bool haveServer_ = false;
  sockaddr_in server_{};
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace ostrel::bridge
