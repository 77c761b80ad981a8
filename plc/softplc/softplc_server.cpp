#include "softplc_server.h"

#include <cstdio>

#include "softplc_replies.h"

namespace softplc {

Server::Server(int registers, int patternAt, int tickMs)
    : tables_(static_cast<std::size_t>(registers)),
      registers_(registers),
      patternAt_(patternAt),
      tickMs_(tickMs),
      nextTick_(Clock::now()) {}

Server::~Server() {
  CloseClients();
  StopListening();
}

bool Server::Listen(int port) {
  StopListening();
  int bound = 0;
  listener_ = net::Listen(port, bound);
  if (listener_ == net::kNoSocket) return false;
  port_ = bound;
  return true;
}

void Server::StopListening() {
  if (listener_ != net::kNoSocket) net::Close(listener_);
  listener_ = net::kNoSocket;
}

void Server::CloseClients() {
  for (const Client& client : clients_) net::Close(client.Socket);
  clients_.clear();
  delayed_.clear();
}

void Server::ForgetClient(net::Socket client) {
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
          case Table::Holding: tables_.Holding[reg] = command.Values[i]; break;
          case Table::Input: tables_.Input[reg] = command.Values[i]; break;
          case Table::Coils: tables_.Coils[reg] = static_cast<std::uint8_t>(command.Values[i]); break;
          case Table::Discrete: tables_.Discrete[reg] = static_cast<std::uint8_t>(command.Values[i]); break;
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
    if (reg < static_cast<std::size_t>(registers_)) tables_.Holding[reg] = values[i];
  }
}

void Server::Serve(int waitMs) {
  const Clock::time_point now = Clock::now();
  if (down_ && now >= downUntil_) {
    down_ = !Listen(port_);
  }
  // Only a tick-driven pattern moves with time; with tick 0 it moves per read.
  if (tickMs_ > 0) MovePattern();
  if (now < stalledUntil_ || listener_ == net::kNoSocket) {
    net::SleepMs(waitMs);
    return;
  }
  SendDueAnswers();

  std::vector<net::Socket> sockets{listener_};
  for (const Client& client : clients_) sockets.push_back(client.Socket);
  std::vector<bool> readable;
  if (!net::WaitReadable(sockets, MsUntilNextAnswer(waitMs), readable)) {
    SendDueAnswers();
    return;
  }

  std::vector<net::Socket> gone;
  for (std::size_t i = 1; i < sockets.size(); ++i) {
    if (!readable[i]) continue;
    if (!Answer(clients_[i - 1])) gone.push_back(sockets[i]);
  }
  for (net::Socket socket : gone) {
    ForgetClient(socket);
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].Socket == socket) {
        net::Close(socket);
        clients_.erase(clients_.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  if (listener_ != net::kNoSocket && readable[0]) Accept();
}

void Server::Accept() {
  const net::Socket client = net::Accept(listener_);
  if (client == net::kNoSocket) return;
  clients_.push_back({client, {}});
  ++connections_;
  if (verbose_) std::fprintf(stderr, "softplc: connection %llu\n", static_cast<unsigned long long>(connections_));
}

// Takes what arrived and answers every request that is whole; a request
// that stops halfway waits for its rest without holding up anyone else.
bool Server::Answer(Client& client) {
  std::uint8_t bytes[kMaxFrameSize];
  const long received = net::Receive(client.Socket, bytes, sizeof bytes);
  if (received <= 0) return false;
  client.Pending.insert(client.Pending.end(), bytes, bytes + received);
  for (;;) {
    const std::size_t length = RequestLength(client.Pending.data(), client.Pending.size());
    if (length == kBrokenStream) return false;
    if (length == 0) return true;
    std::vector<std::uint8_t> request(client.Pending.begin(), client.Pending.begin() + static_cast<long>(length));
    client.Pending.erase(client.Pending.begin(), client.Pending.begin() + static_cast<long>(length));
    if (delayMs_ > 0)
      delayed_.push_back({client.Socket, std::move(request), Clock::now() + std::chrono::milliseconds(delayMs_)});
    else
      Respond(client.Socket, request);
  }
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

void Server::Respond(net::Socket client, const std::vector<std::uint8_t>& request) {
  const std::uint8_t* query = request.data();
  const int size = static_cast<int>(request.size());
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
    net::SendAll(client, frame.data(), frame.size());
    return;
  }
  if (function == kReadHoldingRegisters && !faults_.empty()) {
    const FaultKind kind = faults_.front();
    faults_.pop_front();
    if (verbose_) std::fprintf(stderr, "softplc: faulty answer to read %llu\n", static_cast<unsigned long long>(reads_));
    SendFaulty(client, kind, query, size);
    return;
  }
  const std::vector<std::uint8_t> frame = Reply(query, request.size(), tables_);
  net::SendAll(client, frame.data(), frame.size());
}

void Server::SendFaulty(net::Socket client, FaultKind kind, const std::uint8_t* query, int size) {
  ReadQuery read;
  ReadQueryOf(query, static_cast<std::size_t>(size), read);
  const std::vector<std::uint8_t> frame = FaultyAnswer(kind, read, tables_.Holding.data(), tables_.Holding.size());
  if (kind == FaultKind::Truncated) {
    net::SendAll(client, frame.data(), frame.size() / 2);
    return;
  }
  if (kind == FaultKind::Split) {
    // Inside the header, then inside the registers, then the rest.
    const std::size_t cuts[] = {0, 4, frame.size() > 11 ? 11 : frame.size() / 2, frame.size()};
    for (std::size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i) {
      if (i > 0) net::SleepMs(15);
      net::SendAll(client, frame.data() + cuts[i], cuts[i + 1] - cuts[i]);
    }
    return;
  }
  net::SendAll(client, frame.data(), frame.size());
}

}  // namespace softplc
