#include "link_events.h"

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

std::string AreaName(const PollArea& area) {
  return std::string(TableName(area.Table)) + " " + std::to_string(area.First) + ".." +
         std::to_string(area.First + area.Count - 1);
}

}  // namespace

bool LinkEvents::AnyRefused() const noexcept {
  for (std::uint8_t code : refused_) {
    if (code != 0) return true;
  }
  return false;
}

void LinkEvents::Note(const CycleOutcome& outcome, const std::vector<PollArea>& areas) {
  if (outcome.Connected) {
    log_.Write("connected to " + server_);
    connected_ = true;
  }
  if (outcome.Result == CycleOutcome::Kind::Complete) {
    for (std::size_t k = 0; k < areas.size() && k < static_cast<std::size_t>(kMaxAreas); ++k) {
      const std::uint8_t code = outcome.AreaExceptions[k];
      if (code == refused_[k]) continue;
      if (code != 0)
        log_.Write("exception " + std::to_string(code) + " for " + AreaName(areas[k]) + ": its bytes keep their values");
      else
        log_.Write(AreaName(areas[k]) + " is answered again");
      refused_[k] = code;
    }
  }
  if (outcome.Result != CycleOutcome::Kind::Failed) return;
  if (connected_)
    log_.Write("disconnected from " + server_ + ": " + FailureText(outcome.Failure));
  else
    log_.Write("cannot connect to " + server_ + ": " + FailureText(outcome.Failure));
  connected_ = false;
}

void LinkEvents::Ended(const char* why) {
  if (connected_) log_.Write("disconnected from " + server_ + ": " + why);
  else log_.Write(why);
  connected_ = false;
  log_.Flush();
}

}  // namespace ostrel::bridge
