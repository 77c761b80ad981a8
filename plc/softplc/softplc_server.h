#pragma once
// The soft PLC's Modbus/TCP server: holding and input registers, coils and
// discrete inputs on 127.0.0.1, any number of clients, a reply delay, and
// the misbehaviour a test asks for.
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "softplc_commands.h"

struct _modbus;
struct _modbus_mapping_t;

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
  void StopListening();
  void CloseClients();
  void Accept();
  // False when the client is gone.
  bool Answer(int client);
  // Sends the answer to a request received earlier.
  void Respond(int client, const std::vector<std::uint8_t>& query);
  void SendDueAnswers();
  int MsUntilNextAnswer(int waitMs) const;
  void ForgetClient(int client);
  void SendFaulty(int client, FaultKind kind, const std::uint8_t* query, int size);
  void MovePattern();

  _modbus* ctx_ = nullptr;
  _modbus_mapping_t* mapping_ = nullptr;
  int registers_;
  int patternAt_;
  int tickMs_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
  std::deque<FaultKind> faults_;
  struct Delayed {
    int Client;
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
