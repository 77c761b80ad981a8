#pragma once
// The log's lines for what a poll cycle (or step) came to: connected,
// disconnected or not connected with the reason, and an area's exception
// replies when they begin (or their code changes) and when they end, so that
// an area refused in every cycle costs two lines, not one a cycle. A healthy
// cycle on a live connection writes nothing.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bridge_log.h"
#include "poll_area.h"
#include "register_mirror.h"

namespace ostrel::bridge {

const char* FailureText(LinkFailure failure) noexcept;

class LinkEvents {
 public:
  LinkEvents(BridgeLog& log, std::string server) : log_(log), server_(std::move(server)) {}

  // A new run against server: nothing is connected yet.
  void Begin(std::string server) {
    server_ = std::move(server);
    connected_ = false;
    std::fill(std::begin(refused_), std::end(refused_), std::uint8_t{0});
  }
  // Some area was refused in the last complete cycle (its end is news).
  bool AnyRefused() const noexcept;
  void Note(const CycleOutcome& outcome, const std::vector<PollArea>& areas);
  // The run ends (the poll thread stops): an open connection is closed.
  void Ended(const char* why);

 private:
  BridgeLog& log_;
  std::string server_;
  bool connected_ = false;
  std::uint8_t refused_[kMaxAreas] = {};
};

}  // namespace ostrel::bridge
