#include "softplc_server.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
  mapping_ = modbus_mapping_new(registers, registers, registers, registers);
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
  delayed_.clear();
}

void Server::ForgetClient(int client) {
  for (std::size_t i = 0; i < delayed_.size();) {
    if (delayed_[i].Client == client)
      delayed_.erase(delayed_.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

void Server::Execute(const Command& command) {
  const Clock::time_point now = Clock::now();
  switch (command.Kind) {
    case CommandKind::Set:
      for (std::size_t i = 0; i < command.Values.size(); ++i) {
        const std::size_t reg = static_cast<std::size_t>(command.Register) + i;
        if (reg >= static_cast<std::size_t>(registers_)) continue;
        switch (command.Into) {
          case Table::Holding: mapping_->tab_registers[reg] = command.Values[i]; break;
          case Table::Input: mapping_->tab_input_registers[reg] = command.Values[i]; break;
          case Table::Coils: mapping_->tab_bits[reg] = static_cast<std::uint8_t>(command.Values[i]); break;
          case Table::Discrete: mapping_->tab_input_bits[reg] = static_cast<std::uint8_t>(command.Values[i]); break;
        }
      }
      break;
    case CommandKind::Delay:
      delayMs_ = command.Milliseconds;
      break;
    case CommandKind::Refuse:
      refused_[static_cast<int>(command.Into)] = command.On;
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
  SendDueAnswers();

  std::vector<pollfd> fds;
  fds.push_back(pollfd{listener_, POLLIN, 0});
  for (int client : clients_) fds.push_back(pollfd{client, POLLIN, 0});
  if (poll(fds.data(), fds.size(), MsUntilNextAnswer(waitMs)) <= 0) {
    SendDueAnswers();
    return;
  }

  std::vector<int> gone;
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (!Answer(fds[i].fd)) gone.push_back(fds[i].fd);
  }
  for (int fd : gone) {
    ForgetClient(fd);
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
  // Answers to requests in flight go out one after the other, each a small
  // segment: without this, each would wait for the last one's ACK.
  const int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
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
  std::vector<std::uint8_t> request(query, query + size);
  if (delayMs_ > 0) {
    delayed_.push_back({client, std::move(request), Clock::now() + std::chrono::milliseconds(delayMs_)});
    return true;
  }
  Respond(client, request);
  return true;
}

void Server::SendDueAnswers() {
  const Clock::time_point now = Clock::now();
  while (!delayed_.empty() && delayed_.front().Due <= now) {
    const Delayed due = std::move(delayed_.front());
    delayed_.pop_front();
    Respond(due.Client, due.Query);
  }
}

int Server::MsUntilNextAnswer(int waitMs) const {
  if (delayed_.empty()) return waitMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(delayed_.front().Due - Clock::now()).count();
  return left <= 0 ? 0 : left < waitMs ? static_cast<int>(left) : waitMs;
}

void Server::Respond(int client, const std::vector<std::uint8_t>& request) {
  const std::uint8_t* query = request.data();
  const int size = static_cast<int>(request.size());
  modbus_set_socket(ctx_, client);
  const std::uint8_t function = ReadFunctionOf(query, request.size());
  if (function != 0) {
    ++reads_;
    if (tickMs_ == 0) {
      nextTick_ = Clock::now();
      MovePattern();
    }
  }
  // Functions 1..4 read coils, discrete inputs, holding and input registers.
  static const Table kTableOf[] = {Table::Coils, Table::Discrete, Table::Holding, Table::Input};
  if (function != 0 && refused_[static_cast<int>(kTableOf[function - 1])]) {
    const std::vector<std::uint8_t> frame = ExceptionAnswer(query, 0x02);
    SendAll(client, frame.data(), frame.size());
    return;
  }
  if (function == kReadHoldingRegisters && !faults_.empty()) {
    const FaultKind kind = faults_.front();
    faults_.pop_front();
    if (verbose_) std::fprintf(stderr, "softplc: faulty answer to read %llu\n", static_cast<unsigned long long>(reads_));
    SendFaulty(client, kind, query, size);
    return;
  }
  modbus_reply(ctx_, query, size, mapping_);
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
