#pragma once
// A PLC's poller as its thread runs it: a cycle every CycleMs (start to
// start; back to back when 0), after a failure the backoff's wait, every
// pause cut short by a stop. The loop ends on a stop or when its life says
// so (the host gone idle, or every module that called the bridge unloaded),
// and writes its closing line with the run's totals.
#include "link_events.h"
#include "plc_poller.h"
#include "plc_transport.h"

namespace ostrel::bridge {

class PollLife {
 public:
  virtual ~PollLife() = default;
  // Null while polling goes on; else why it ends (also when a stop came).
  virtual const char* EndReason() = 0;
  // The first cycle that tried anything completed (true) or failed.
  virtual void FirstCycle(bool complete) = 0;
};

void RunPollLoop(PlcPoller& poller, PlcTransport& transport, LinkEvents& events, PollLife& life);

// When the next cycle is due after one that began at start.
Ticks NextCycleAt(const CycleOutcome& outcome, Ticks start, const PlcPoller& poller) noexcept;

}  // namespace ostrel::bridge
