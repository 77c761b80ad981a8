#include "link_events.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace ostrel::bridge {

const char* FailureText(LinkFailure failure) noexcept {
  switch (failure) {
    case LinkFailure::Timeout: return "no answer within TimeoutMs";
    case LinkFailure::Closed: return "refused or closed by the server";
    case LinkFailure::Malformed: return "a reply that does not answer the request";
    case LinkFailure::Exception: return "an exception reply";
    case LinkFailure::Unresolved: return "the host name does not resolve";
    case LinkFailure::None: break;
  }
  return "no failure";
}

namespace {

constexpr double kMsPerSecond = 1000.0;

std::string Why(const CycleOutcome& outcome) {
  std::string text = FailureText(outcome.Failure);
  if (outcome.Detail != nullptr && outcome.Detail[0] != '\0') text += std::string(" (") + outcome.Detail + ")";
  return text;
}

std::string Counted(std::uint32_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string DroppedText(std::uint32_t dropped) {
  if (dropped == 0) return std::string();
  return ", " + std::to_string(dropped) + (dropped == 1 ? " reply" : " replies") + " dropped";
}

}  // namespace

LinkEvents::LinkEvents(LogSink& log, const PlcSettings& plc) : log_(log), plc_(plc), name_(plc.Name()) {}

void LinkEvents::Write(const std::string& text) { log_.Write(name_ + ": " + text); }

void LinkEvents::Begin() {
  connected_ = false;
  droppedNoted_ = false;
  std::fill(std::begin(refused_), std::end(refused_), std::uint16_t{0});
}

bool LinkEvents::AnyRefused() const noexcept {
  return std::any_of(std::begin(refused_), std::end(refused_), [](std::uint16_t code) { return code != 0; });
}

bool LinkEvents::IsNews(const CycleOutcome& outcome) const noexcept {
  if ((outcome.Connected && !connected_) || outcome.Result == CycleOutcome::Kind::Failed) return true;
  if (outcome.FellBack || (outcome.DroppedReplies > 0 && !droppedNoted_)) return true;
  if (outcome.Result != CycleOutcome::Kind::Complete) return false;
  return AnyRefused() || std::any_of(std::begin(outcome.AreaCodes), std::end(outcome.AreaCodes),
                                     [](std::uint16_t code) { return code != 0; });
}

void LinkEvents::Connected() {
  if (connected_) return;
  Write("connected");
  connected_ = true;
}

void LinkEvents::Note(const CycleOutcome& outcome) {
  if (outcome.Connected) Connected();
  if (outcome.DroppedReplies > 0 && !droppedNoted_) {
    Write("a reply came twice: such duplicates are dropped and counted");
    droppedNoted_ = true;
  }
  if (outcome.FellBack)
    Write("requests in flight go unanswered while one at a time is answered: the PLC answers one request at a "
          "time: set MaxInFlight=1 (the bridge sends one at a time from now on)");
  if (outcome.Result == CycleOutcome::Kind::Complete) {
    for (std::size_t k = 0; k < plc_.Areas.size() && k < kMaxAreasPerPlc; ++k) {
      const std::uint16_t code = outcome.AreaCodes[k];
      if (code == refused_[k]) continue;
      const std::string area = plc_.Protocol->DescribeArea(k);
      if (code != 0)
        Write("exception " + std::to_string(code) + " for " + area + ": its bytes keep their values");
      else
        Write(area + " is answered again");
      refused_[k] = code;
    }
  }
  if (outcome.Result != CycleOutcome::Kind::Failed) return;
  Write((connected_ ? "disconnected: " : "cannot connect: ") + Why(outcome));
  connected_ = false;
}

void LinkEvents::Ended(const char* why, const PollTotals& totals, Ticks now) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(now - totals.Began) / kMsPerSecond);
  Write(std::string(connected_ ? "disconnected, " : "") + "polling ends (" + why + "): " +
        Counted(totals.Cycles, "cycle") + ", " + Counted(totals.Failures, "failure") + ", " +
        Counted(totals.Connections, "connection") + DroppedText(totals.DroppedReplies) + " in " + seconds + " s");
  connected_ = false;
  log_.Flush();
}

}  // namespace ostrel::bridge
