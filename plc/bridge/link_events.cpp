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

std::string Counted(std::uint32_t n, const char* thing, const char* things) {
  return std::to_string(n) + " " + (n == 1 ? thing : things);
}

std::string Counted(std::uint32_t n, const char* thing) { return Counted(n, thing, (std::string(thing) + "s").c_str()); }

std::string DroppedText(std::uint32_t dropped) {
  if (dropped == 0) return std::string();
  return ", " + std::to_string(dropped) + (dropped == 1 ? " reply" : " replies") + " dropped";
}

}  // namespace

LinkEvents::LinkEvents(LogSink& log, const PlcSettings& plc) : log_(log), plc_(plc), name_(plc.Name()) {}

void LinkEvents::Write(const std::string& text) { log_.WriteFrom(name_, text); }

void LinkEvents::Begin() {
  connected_ = false;
  connections_ = 0;
  failures_ = 0;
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
  ++connections_;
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
  if (outcome.Result == CycleOutcome::Kind::Complete) NoteRefusals(outcome);
  if (outcome.Result != CycleOutcome::Kind::Failed) return;
  Write((connected_ ? "disconnected: " : "cannot connect: ") + Why(outcome));
  connected_ = false;
  ++failures_;
}

// "Holding 125..199 of Holding 0..199: illegal data address (Modbus
// exception 2, 0x02); all of the area's bytes keep their values": the part
// refused, what the code means, and what the image does about it.
void LinkEvents::NoteRefusals(const CycleOutcome& outcome) {
  for (std::size_t k = 0; k < plc_.Areas.size() && k < kMaxAreasPerPlc; ++k) {
    const std::uint16_t code = outcome.AreaCodes[k];
    if (code == refused_[k]) continue;
    refused_[k] = code;
    const PlcProtocol& protocol = *plc_.Protocol;
    const std::string area = protocol.DescribeArea(k);
    if (code == 0) {
      Write(area + " is answered again");
      continue;
    }
    const CycleOutcome::RefusedPart& part = outcome.Refused[k];
    std::string where = protocol.DescribePart(part.Request, part.Answer, k);
    if (part.Parts > 1) where += " and " + Counted(static_cast<std::uint32_t>(part.Parts - 1), "more part", "more parts");
    const bool whole = where == area;
    Write((whole ? area : where + " of " + area) + ": " + protocol.DescribeCode(code) +
          (whole ? "; its bytes keep their values" : "; all of the area's bytes keep their values"));
  }
}

void LinkEvents::Ended(const char* why, const PollTotals& totals, Ticks now) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(now - totals.Began) / kMsPerSecond);
  Write(std::string(connected_ ? "disconnected, " : "") + "polling ends (" + why + "): " +
        Counted(totals.Cycles, "cycle") + ", " + Counted(failures_, "failure") + ", " +
        Counted(totals.Refusals, "refused read") + ", " + Counted(connections_, "connection") +
        DroppedText(totals.DroppedReplies) + " in " + seconds + " s");
  connected_ = false;
  log_.FlushFrom(name_);
}

}  // namespace ostrel::bridge
