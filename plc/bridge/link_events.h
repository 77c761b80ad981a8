#pragma once
// The log's lines for what one PLC's cycles (or steps) come to: connected,
// disconnected or not connected with the reason, a PLC found to take one
// request at a time, replies dropped (the first of a run), and an area's refusals when
// they begin (or their code changes) and when they end, so that an area
// refused in every cycle costs two lines, not one a cycle; a refusal names
// the part of the area refused and the code in words. A healthy cycle on a
// live connection writes nothing. Every line is the PLC's own (it begins
// with the PLC's name, "PLC1 127.0.0.1:1502: ", and the log counts its
// repeats apart from other PLCs'), and the poller's end writes a line with
// its totals, the connections among them as the lines showed them.
#include <cstdint>
#include <string>

#include "log_sink.h"
#include "bridge_settings.h"
#include "plc_poller.h"

namespace ostrel::bridge {

const char* FailureText(LinkFailure failure) noexcept;

class LinkEvents final : public PollWatcher {
 public:
  LinkEvents(LogSink& log, const PlcSettings& plc);

  // A new run: nothing is connected yet.
  void Begin();
  // Some area was refused in the last complete cycle (its end is news).
  bool AnyRefused() const noexcept;
  // Whether Note would write anything for outcome.
  bool IsNews(const CycleOutcome& outcome) const noexcept;
  void Note(const CycleOutcome& outcome);
  // The poller made its connection: "connected", as it happens (a caller
  // that does not watch the poller has Note write it after the cycle).
  void Connected() override;
  // The poller ends: an open connection is closed; the run's totals.
  void Ended(const char* why, const PollTotals& totals, Ticks now);

 private:
  void Write(const std::string& text);
  void NoteRefusals(const CycleOutcome& outcome);

  LogSink& log_;
  const PlcSettings& plc_;
  std::string name_;
  bool connected_ = false;
  // As the lines showed them: "connected", and "disconnected" or "cannot connect".
  std::uint32_t connections_ = 0;
  std::uint32_t failures_ = 0;
  bool droppedNoted_ = false;  // the run's first dropped reply was logged
  std::uint16_t refused_[kMaxAreasPerPlc] = {};
};

}  // namespace ostrel::bridge
