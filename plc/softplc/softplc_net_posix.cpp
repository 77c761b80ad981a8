#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "softplc_net.h"

namespace softplc::net {

bool Start() {
  // A client that goes mid-answer must not end the soft PLC.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

Socket Listen(int port, int& bound) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return kNoSocket;
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(listener);
    return kNoSocket;
  }
  bound = ntohs(address.sin_port);
  return listener;
}

Socket Accept(Socket listener) {
  const int client = accept(static_cast<int>(listener), nullptr, nullptr);
  if (client < 0) return kNoSocket;
  const int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return client;
}

long Receive(Socket socket, std::uint8_t* bytes, std::size_t size) {
  return static_cast<long>(recv(static_cast<int>(socket), bytes, size, 0));
}

void SendAll(Socket socket, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(static_cast<int>(socket), bytes, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Close(Socket socket) { close(static_cast<int>(socket)); }

bool WaitReadable(const std::vector<Socket>& sockets, int ms, std::vector<bool>& readable) {
  std::vector<pollfd> fds;
  for (Socket socket : sockets) fds.push_back(pollfd{static_cast<int>(socket), POLLIN, 0});
  readable.assign(sockets.size(), false);
  if (poll(fds.data(), fds.size(), ms) <= 0) return false;
  for (std::size_t i = 0; i < fds.size(); ++i) readable[i] = fds[i].revents != 0;
  return true;
}

void SleepMs(int ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

bool MoveOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool ReadStandardInput(std::string& text) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, 0) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) return false;
  text.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace softplc::net
