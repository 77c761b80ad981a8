#include "softplc_server.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "softplc_replies.h"

namespace softplc {

namespace {

void SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

Server::Server(int registers, int patternAt, int tickMs)
    : registers_(registers), patternAt_(patternAt), tickMs_(tickMs), nextTick_(Clock::now()) {
  mapping_ = modbus_mapping_new(0, 0, registers, 0);
}

Server::~Server() {
  CloseClients();
  StopListening();
  if (ctx_ != nullptr) modbus_free(ctx_);
  if (mapping_ != nullptr) modbus_mapping_free(mapping_);
}

bool Server::Listen(int port) {
  if (mapping_ == nullptr) return false;
  if (ctx_ != nullptr) modbus_free(ctx_);
  ctx_ = modbus_new_tcp("127.0.0.1", port);
  if (ctx_ == nullptr) return false;
  // A request that stops halfway must not hold up every other client.
  modbus_set_byte_timeout(ctx_, 0, 100000);
  listener_ = modbus_tcp_listen(ctx_, 16);
  if (listener_ < 0) return false;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return false;
  port_ = ntohs(bound.sin_port);
  return true;
}

void Server::StopListening() {
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

void Server::CloseClients() {
  for (int client : clients_) close(client);
  clients_.clear();
}

void Server::Execute(const Command& command) {
  const Clock::time_point now = Clock::now();
  switch (command.Kind) {
    case CommandKind::Set:
      for (std::size_t i = 0; i < command.Values.size(); ++i) {
        const std::size_t reg = static_cast<std::size_t>(command.Register) + i;
        if (reg < static_cast<std::size_t>(registers_)) mapping_->tab_registers[reg] = command.Values[i];
      }
      break;
    case CommandKind::Pattern:
      pattern_ = command.On;
      break;
    case CommandKind::Stall:
      stalledUntil_ = now + std::chrono::milliseconds(command.Milliseconds);
      break;
    case CommandKind::Drop:
      CloseClients();
      break;
    case CommandKind::Down:
      CloseClients();
      StopListening();
      down_ = true;
      downUntil_ = now + std::chrono::milliseconds(command.Milliseconds);
      break;
    case CommandKind::Fault:
      for (int i = 0; i < command.Count; ++i) faults_.push_back(command.Fault);
      break;
    case CommandKind::Status:
    case CommandKind::Quit:
      break;
  }
}

void Server::MovePattern() {
  if (!pattern_) return;
  const Clock::time_point now = Clock::now();
  if (now < nextTick_) return;
  nextTick_ = now + std::chrono::milliseconds(tickMs_);
  ++patternStep_;
  const std::uint32_t k = patternStep_;
  const std::uint32_t phase = k % 200;
  // A counter, a fast wrap through the negative words, a triangle, and two bytes moving apart.
  const std::uint16_t values[] = {
      static_cast<std::uint16_t>(k),
      static_cast<std::uint16_t>(k * 2500),
      static_cast<std::uint16_t>(phase < 100 ? phase : 200 - phase),
      static_cast<std::uint16_t>((k & 0xFF) << 8 | (0xFF - (k & 0xFF))),
  };
  for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    const std::size_t reg = static_cast<std::size_t>(patternAt_) + i;
    if (reg < static_cast<std::size_t>(registers_)) mapping_->tab_registers[reg] = values[i];
  }
}

void Server::Serve(int waitMs) {
  const Clock::time_point now = Clock::now();
  if (down_ && now >= downUntil_) {
    down_ = !Listen(port_);
  }
  // Only a tick-driven pattern moves with time; with tick 0 it moves per read.
  if (tickMs_ > 0) MovePattern();
  if (now < stalledUntil_ || listener_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return;
  }

  std::vector<pollfd> fds;
  fds.push_back(pollfd{listener_, POLLIN, 0});
  for (int client : clients_) fds.push_back(pollfd{client, POLLIN, 0});
  if (poll(fds.data(), fds.size(), waitMs) <= 0) return;

  std::vector<int> gone;
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (!Answer(fds[i].fd)) gone.push_back(fds[i].fd);
  }
  for (int fd : gone) {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i] == fd) {
        close(fd);
        clients_.erase(clients_.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  if (listener_ >= 0 && (fds[0].revents & POLLIN) != 0) Accept();
}

void Server::Accept() {
  const int client = accept(listener_, nullptr, nullptr);
  if (client < 0) return;
  clients_.push_back(client);
  ++connections_;
  if (verbose_) std::fprintf(stderr, "softplc: connection %llu\n", static_cast<unsigned long long>(connections_));
}

bool Server::Answer(int client) {
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  modbus_set_socket(ctx_, client);
  const int size = modbus_receive(ctx_, query);
  if (size < 0) return false;
  if (size == 0) return true;
  ReadQuery read;
  const bool isRead = ReadQueryOf(query, static_cast<std::size_t>(size), read);
  if (isRead) {
    ++reads_;
    if (tickMs_ == 0) {
      nextTick_ = Clock::now();
      MovePattern();
    }
  }
  if (isRead && !faults_.empty()) {
    const FaultKind kind = faults_.front();
    faults_.pop_front();
    if (verbose_) std::fprintf(stderr, "softplc: faulty answer to read %llu\n", static_cast<unsigned long long>(reads_));
    SendFaulty(client, kind, query, size);
    return true;
  }
  return modbus_reply(ctx_, query, size, mapping_) >= 0;
}

void Server::SendFaulty(int client, FaultKind kind, const std::uint8_t* query, int size) {
  ReadQuery read;
  ReadQueryOf(query, static_cast<std::size_t>(size), read);
  const std::vector<std::uint8_t> frame =
      FaultyAnswer(kind, read, mapping_->tab_registers, static_cast<std::size_t>(registers_));
  if (kind == FaultKind::Truncated) {
    SendAll(client, frame.data(), frame.size() / 2);
    return;
  }
  if (kind == FaultKind::Split) {
    // Inside the header, then inside the registers, then the rest.
    const std::size_t cuts[] = {0, 4, frame.size() > 11 ? 11 : frame.size() / 2, frame.size()};
    for (std::size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
      SendAll(client, frame.data() + cuts[i], cuts[i + 1] - cuts[i]);
    }
    return;
  }
  SendAll(client, frame.data(), frame.size());
}

}  // namespace softplc
