// The soft PLC's system on Windows (XP SP3 and later): Winsock 2 with
// select, and its standard input read by a thread of its own, since a
// console or a pipe cannot be waited on alike.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "softplc_net.h"

namespace softplc::net {

namespace {

// What the input thread has read and the main loop not yet taken.
CRITICAL_SECTION gInputLock;
std::string gInput;
volatile LONG gInputClosed = 0;

DWORD WINAPI ReadInput(void*) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &read, nullptr) || read == 0) break;
    EnterCriticalSection(&gInputLock);
    gInput.append(buffer, read);
    LeaveCriticalSection(&gInputLock);
  }
  InterlockedExchange(&gInputClosed, 1);
  return 0;
}

}  // namespace

bool Start() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  InitializeCriticalSection(&gInputLock);
  // Nothing waits for it: it blocks in ReadFile until input comes, and the
  // process's exit ends it.
  const HANDLE reader = CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr);
  if (reader == nullptr) InterlockedExchange(&gInputClosed, 1);
  else CloseHandle(reader);
  return true;
}

Socket Listen(int port, int& bound) {
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closesocket(listener);
    return kNoSocket;
  }
  bound = ntohs(address.sin_port);
  return static_cast<Socket>(listener);
}

Socket Accept(Socket listener) {
  const SOCKET client = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (client == INVALID_SOCKET) return kNoSocket;
  const BOOL on = TRUE;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<Socket>(client);
}

long Receive(Socket socket, std::uint8_t* bytes, std::size_t size) {
  return recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(bytes), static_cast<int>(size), 0);
}

void SendAll(Socket socket, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const int n = send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0);
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Close(Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

bool WaitReadable(const std::vector<Socket>& sockets, int ms, std::vector<bool>& readable) {
  readable.assign(sockets.size(), false);
  if (sockets.empty()) {  // select refuses an empty set at once
    Sleep(static_cast<DWORD>(ms));
    return false;
  }
  // FD_SETSIZE (64) sockets at most: the soft PLC's clients are a few.
  fd_set set;
  FD_ZERO(&set);
  for (std::size_t i = 0; i < sockets.size() && i < FD_SETSIZE; ++i) FD_SET(static_cast<SOCKET>(sockets[i]), &set);
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  if (select(0, &set, nullptr, nullptr, &wait) <= 0) return false;
  for (std::size_t i = 0; i < sockets.size(); ++i) readable[i] = FD_ISSET(static_cast<SOCKET>(sockets[i]), &set) != 0;
  return true;
}

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

bool MoveOver(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool ReadStandardInput(std::string& text) {
  EnterCriticalSection(&gInputLock);
  text += gInput;
  gInput.clear();
  LeaveCriticalSection(&gInputLock);
  return InterlockedCompareExchange(&gInputClosed, 0, 0) == 0 || !text.empty();
}

}  // namespace softplc::net
