#pragma once
// The soft PLC's Modbus/TCP server: holding and input registers, coils and
// discrete inputs on 127.0.0.1, any number of clients, a reply delay, and
// the misbehaviour a test asks for. No library: the protocol side is
// softplc_modbus.h, the system's softplc_net.h.
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "softplc_commands.h"
#include "softplc_modbus.h"
#include "softplc_net.h"

namespace softplc {

using Clock = std::chrono::steady_clock;

class Server {
 public:
  // Registers (and bits) 0..registers-1 of each table; the moving ones start at
  // patternAt in the holding registers.
  Server(int registers, int patternAt, int tickMs);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // port 0 lets the system pick a free one; Port() tells which.
  bool Listen(int port);
  int Port() const { return port_; }

  void Execute(const Command& command);
  // Waits at most waitMs for requests and answers them.
  void Serve(int waitMs);

  std::uint64_t Reads() const { return reads_; }
  std::uint64_t Connections() const { return connections_; }
  void SetVerbose(bool on) { verbose_ = on; }

 private:
  struct Client {
    net::Socket Socket;
    // What arrived of requests not yet whole.
    std::vector<std::uint8_t> Pending;
  };

  void StopListening();
  void CloseClients();
  void Accept();
  // False when the client is gone (or sent what no request is).
  bool Answer(Client& client);
  // Sends the answer to a request received earlier.
  void Respond(net::Socket client, const std::vector<std::uint8_t>& query);
  void SendDueAnswers();
  int MsUntilNextAnswer(int waitMs) const;
  void ForgetClient(net::Socket client);
  void SendFaulty(net::Socket client, FaultKind kind, const std::uint8_t* query, int size);
  void MovePattern();

  Tables tables_;
  int registers_;
  int patternAt_;
  int tickMs_;
  net::Socket listener_ = net::kNoSocket;
  int port_ = 0;
  std::vector<Client> clients_;
  std::deque<FaultKind> faults_;
  struct Delayed {
    net::Socket Client;
    std::vector<std::uint8_t> Query;
    Clock::time_point Due;
  };
  std::deque<Delayed> delayed_;
  int delayMs_ = 0;
  bool refused_[4] = {false, false, false, false};
  bool pattern_ = true;
  std::uint32_t patternStep_ = 0;
  Clock::time_point nextTick_;
  Clock::time_point stalledUntil_;
  Clock::time_point downUntil_;
  bool down_ = false;
  std::uint64_t reads_ = 0;
  std::uint64_t connections_ = 0;
  bool verbose_ = false;
};

}  // namespace softplc
