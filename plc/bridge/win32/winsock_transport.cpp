#include "winsock_transport.h"

#include <algorithm>

#include "name_lookup.h"

namespace ostrel::bridge {

namespace {

// The longest piece of any wait: how soon a host gone away is noticed.
constexpr DWORD kSliceMs = 100;
constexpr long kSocketEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;

// Read once when the library loads, not in a function-local static.
const LONGLONG gCountsPerMs = [] {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return f.QuadPart >= 1000 ? f.QuadPart / 1000 : 1;
}();

DWORD SliceOf(Ticks deadline, Ticks now) {
  return static_cast<DWORD>(std::min<Ticks>(MsUntil(deadline, now), kSliceMs));
}

}  // namespace

// The performance counter rather than GetTickCount, whose 10 to 16 ms steps
// would let a wait overrun its deadline by as much.
Ticks TransportNow() noexcept {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<Ticks>(now.QuadPart / gCountsPerMs);
}

WinsockTransport::WinsockTransport(HANDLE stop, bool (*lifeOver)()) noexcept : stop_(stop), lifeOver_(lifeOver) {}

WinsockTransport::~WinsockTransport() {
  Close();
  ReleaseNameLookup(lookup_);
  if (netEvent_ != WSA_INVALID_EVENT) WSACloseEvent(netEvent_);
}

void WinsockTransport::SetServer(const std::string& host, std::uint16_t port) {
  host_ = host;
  port_ = port;
  haveServer_ = false;
  ReleaseNameLookup(lookup_);
  lookup_ = nullptr;
}

WinsockTransport::Resolved WinsockTransport::Resolve(Ticks deadline) {
  if (!started_) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return Resolved::Failed;
    started_ = true;
  }
  if (netEvent_ == WSA_INVALID_EVENT) netEvent_ = WSACreateEvent();
  if (netEvent_ == WSA_INVALID_EVENT) return Resolved::Failed;
  if (!haveServer_ && NumericAddress(host_, server_)) haveServer_ = true;
  if (!haveServer_) {
    // A lookup that outlived the last connect's deadline goes on: this one waits for it too.
    if (lookup_ == nullptr) lookup_ = StartNameLookup(host_);
    if (lookup_ == nullptr) return Resolved::Failed;
    const Resolved waited = AwaitLookup(deadline);
    if (waited != Resolved::Found) return waited;
  }
  server_.sin_port = htons(port_);
  return Resolved::Found;
}

WinsockTransport::Resolved WinsockTransport::AwaitLookup(Ticks deadline) {
  HANDLE handles[2] = {LookupDone(*lookup_), stop_};
  const DWORD count = stop_ != nullptr ? 2 : 1;
  for (;;) {
    const Ticks now = Now();
    const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, SliceOf(deadline, now));
    if (waited == WAIT_OBJECT_0) break;
    if (waited == WAIT_OBJECT_0 + 1 || LifeOver()) return Resolved::Stopped;
    if (waited != WAIT_TIMEOUT) return Resolved::Failed;
    if (TickReached(Now(), deadline)) return Resolved::Pending;
  }
  haveServer_ = LookupResult(*lookup_, server_);
  ReleaseNameLookup(lookup_);
  lookup_ = nullptr;
  return haveServer_ ? Resolved::Found : Resolved::Failed;
}

Ticks WinsockTransport::Now() const { return TransportNow(); }

bool WinsockTransport::LifeOver() const { return lifeOver_ != nullptr && lifeOver_(); }

bool WinsockTransport::StopWanted() const { return stop_ != nullptr && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

WinsockTransport::Waited WinsockTransport::WaitForSocket(Ticks deadline, long* events, int* connectError) {
  const Ticks now = Now();
  if (TickReached(now, deadline)) return Waited::TimedOut;
  HANDLE handles[2] = {netEvent_, stop_};
  const DWORD count = stop_ != nullptr ? 2 : 1;
  const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, SliceOf(deadline, now));
  if (waited == WAIT_OBJECT_0 + 1) return Waited::Stopped;
  if (waited == WAIT_TIMEOUT) return LifeOver() || StopWanted() ? Waited::Stopped : Waited::Ready;
  if (waited != WAIT_OBJECT_0) return Waited::Failed;
  WSANETWORKEVENTS happened{};
  if (WSAEnumNetworkEvents(socket_, netEvent_, &happened) != 0) return Waited::Failed;
  if (events != nullptr) *events |= happened.lNetworkEvents;
  if (connectError != nullptr && (happened.lNetworkEvents & FD_CONNECT) != 0)
    *connectError = happened.iErrorCode[FD_CONNECT_BIT];
  return Waited::Ready;
}

OpenOutcome WinsockTransport::Open(Ticks deadline) {
  deadline = Bounded(deadline);
  Close();
  if (StopWanted()) return OpenOutcome::Stopped;
  // A lookup not answered by the deadline counts as a name that does not resolve.
  const Resolved resolved = Resolve(deadline);
  if (resolved == Resolved::Stopped) return OpenOutcome::Stopped;
  if (resolved != Resolved::Found) return OpenOutcome::Unresolved;
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return OpenOutcome::Refused;
  // Each request is one small segment that the cycle waits on.
  const BOOL noDelay = TRUE;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  // Also makes the socket non-blocking.
  WSAResetEvent(netEvent_);
  if (WSAEventSelect(socket_, netEvent_, kSocketEvents) != 0) {
    Close();
    return OpenOutcome::Refused;
  }
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) == 0) return OpenOutcome::Done;
  if (WSAGetLastError() != WSAEWOULDBLOCK) {
    Close();
    return OpenOutcome::Refused;
  }
  long events = 0;
  int error = 0;
  while ((events & FD_CONNECT) == 0) {
    const Waited waited = WaitForSocket(deadline, &events, &error);
    if (waited == Waited::Ready) continue;
    Close();
    if (waited == Waited::Stopped) return OpenOutcome::Stopped;
    return waited == Waited::TimedOut ? OpenOutcome::TimedOut : OpenOutcome::Refused;
  }
  if (error != 0) {
    Close();
    return OpenOutcome::Refused;
  }
  return OpenOutcome::Done;
}

void WinsockTransport::Close() {
  if (socket_ == INVALID_SOCKET) return;
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
  if (netEvent_ != WSA_INVALID_EVENT) WSAResetEvent(netEvent_);
}

IoOutcome WinsockTransport::Send(const std::uint8_t* bytes, std::size_t size, Ticks deadline) {
  deadline = Bounded(deadline);
  if (socket_ == INVALID_SOCKET) return IoOutcome::Failed;
  std::size_t sent = 0;
  while (sent < size) {
    const int n = send(socket_, reinterpret_cast<const char*>(bytes + sent), static_cast<int>(size - sent), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return IoOutcome::Failed;
    const Waited waited = WaitForSocket(deadline, nullptr, nullptr);
    if (waited == Waited::Stopped) return IoOutcome::Stopped;
    if (waited == Waited::TimedOut) return IoOutcome::TimedOut;
    if (waited == Waited::Failed) return IoOutcome::Failed;
  }
  return IoOutcome::Done;
}

Received WinsockTransport::Receive(std::uint8_t* into, std::size_t size, Ticks deadline) {
  deadline = Bounded(deadline);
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
    const Waited waited = WaitForSocket(deadline, nullptr, nullptr);
    if (waited == Waited::Ready) continue;
    received.Outcome = waited == Waited::Stopped    ? IoOutcome::Stopped
                       : waited == Waited::TimedOut ? IoOutcome::TimedOut
                                                    : IoOutcome::Failed;
    return received;
  }
}

bool WinsockTransport::Pause(Ticks until) {
  for (;;) {
    const Ticks now = Now();
    if (stop_ == nullptr) {
      if (!TickReached(now, until)) Sleep(static_cast<DWORD>(MsUntil(until, now)));
      return true;
    }
    if (StopWanted()) return false;
    if (TickReached(now, until)) return true;
    if (WaitForSingleObject(stop_, SliceOf(until, now)) == WAIT_OBJECT_0 || LifeOver()) return false;
  }
}

}  // namespace ostrel::bridge
