#pragma once
// The log's lines for what a poll cycle (or step) came to: connected,
// disconnected or not connected with the reason, exception replies. A
// healthy cycle on a live connection writes nothing.
#include <string>
#include <vector>

#include "bridge_log.h"
#include "poll_area.h"
#include "register_mirror.h"

namespace ostrel::modbus {

const char* FailureText(LinkFailure failure) noexcept;

class LinkEvents {
 public:
  LinkEvents(BridgeLog& log, std::string server) : log_(log), server_(std::move(server)) {}

  // A new run against server: nothing is connected yet.
  void Begin(std::string server) {
    server_ = std::move(server);
    connected_ = false;
  }
  void Note(const CycleOutcome& outcome, const std::vector<PollArea>& areas);
  // The run ends (the poll thread stops): an open connection is closed.
  void Ended(const char* why);

 private:
  BridgeLog& log_;
  std::string server_;
  bool connected_ = false;
};

}  // namespace ostrel::modbus
