#include "winsock_transport.h"

#include <ws2tcpip.h>

#include <cstring>

namespace ostrel::bridge {

namespace {

timeval TimevalOf(std::uint32_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<long>(ms / 1000);
  tv.tv_usec = static_cast<long>(ms % 1000) * 1000;
  return tv;
}

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

WinsockTransport::~WinsockTransport() { Close(); }

bool WinsockTransport::SetServer(const std::string& host, std::uint16_t port) {
  haveServer_ = false;
  if (!started_) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    started_ = true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  std::memcpy(&server_, found->ai_addr, sizeof server_);
  freeaddrinfo(found);
  server_.sin_port = htons(port);
  haveServer_ = true;
  return true;
}

// The performance counter rather than GetTickCount, whose 10 to 16 ms steps
// would let a wait overrun its deadline by as much.
Ticks WinsockTransport::Now() const {
  static const LONGLONG countsPerMs = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart >= 1000 ? f.QuadPart / 1000 : 1;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<Ticks>(now.QuadPart / countsPerMs);
}

bool WinsockTransport::WaitFor(Wait what, Ticks deadline) const {
  for (;;) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket_, &ready);
    FD_SET(socket_, &failed);
    timeval left = TimevalOf(MsUntil(deadline, Now()));
    const int n = what == Wait::Read ? select(0, &ready, nullptr, &failed, &left)
                                     : select(0, nullptr, &ready, &failed, &left);
    if (n < 0 || FD_ISSET(socket_, &failed)) return false;
    if (n > 0 && FD_ISSET(socket_, &ready)) return true;
    if (TickReached(Now(), deadline)) return false;
  }
}

bool WinsockTransport::Open(Ticks deadline) {
  Close();
  if (!haveServer_) return false;
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  // Each request is one small segment that the step waits on.
  const BOOL noDelay = TRUE;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  if (!MakeNonBlocking(socket_)) {
    Close();
    return false;
  }
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitFor(Wait::Write, deadline)) {
    Close();
    return false;
  }
  int error = 0;
  int size = sizeof error;
  if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) {
    Close();
    return false;
  }
  return true;
}

void WinsockTransport::Close() {
  if (socket_ == INVALID_SOCKET) return;
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

bool WinsockTransport::Send(const std::uint8_t* bytes, std::size_t size, Ticks deadline) {
  if (socket_ == INVALID_SOCKET) return false;
  std::size_t sent = 0;
  while (sent < size) {
    const int n = send(socket_, reinterpret_cast<const char*>(bytes + sent), static_cast<int>(size - sent), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!WaitFor(Wait::Write, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

Received WinsockTransport::Receive(std::uint8_t* into, std::size_t size, Ticks deadline) {
  Received received;
  if (socket_ == INVALID_SOCKET) return received;
  for (;;) {
    const int n = recv(socket_, reinterpret_cast<char*>(into), static_cast<int>(size), 0);
    if (n > 0) {
      received.Outcome = IoOutcome::Done;
      received.Bytes = static_cast<std::size_t>(n);
      return received;
    }
    // 0: the server closed the connection.
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return received;
    if (!WaitFor(Wait::Read, deadline)) {
      received.Outcome = TickReached(Now(), deadline) ? IoOutcome::TimedOut : IoOutcome::Failed;
      return received;
    }
  }
}

}  // namespace ostrel::bridge
