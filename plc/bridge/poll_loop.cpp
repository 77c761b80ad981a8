#include "poll_loop.h"

namespace ostrel::bridge {

namespace {

constexpr const char* kStopped = "stopped";

}  // namespace

Ticks NextCycleAt(const CycleOutcome& outcome, Ticks start, const PlcPoller& poller) noexcept {
  if (outcome.Result == CycleOutcome::Kind::Complete) return start + poller.Settings().CycleMs;
  // Waiting or failed: the backoff says when to connect again.
  return poller.RetryAt();
}

void RunPollLoop(PlcPoller& poller, PlcTransport& transport, LinkEvents& events, PollLife& life) {
  const char* why = nullptr;
  bool firstCycleDone = false;
  // "connected" is logged as the connection is made, not after its cycle.
  poller.Watch(&events);
  while (why == nullptr) {
    why = life.EndReason();
    if (why != nullptr) break;
    const Ticks start = transport.Now();
    const CycleOutcome outcome = poller.RunCycle();
    if (outcome.Result == CycleOutcome::Kind::Stopped) break;
    if (events.IsNews(outcome)) events.Note(outcome);
    if (!firstCycleDone && outcome.Result != CycleOutcome::Kind::Waiting) {
      firstCycleDone = true;
      life.FirstCycle(outcome.Result == CycleOutcome::Kind::Complete);
    }
    if (!transport.Pause(NextCycleAt(outcome, start, poller))) break;
  }
  poller.Watch(nullptr);
  if (why == nullptr) why = life.EndReason();
  // The thread's own way out: the protocol's farewell, which the host never waits for.
  poller.EndConnection();
  events.Ended(why != nullptr ? why : kStopped, poller.Totals(), transport.Now());
}

}  // namespace ostrel::bridge
