#pragma once
// One PLC as the Win32 library keeps it: its settings, its connection, its
// poller and the handoff of its images, and what the host's thread knows of
// it (the counts as the run began). Every PLC has a channel of its own, so
// no two pollers, and no poller and the step path, share any state.
#include <windows.h>

#include <string>

#include "bridge_settings.h"
#include "image_handoff.h"
#include "link_status.h"
#include "plc_poller.h"
#include "winsock_transport.h"

namespace ostrel::bridge {

struct PlcChannel {
  // stop: the event that ends the channel's waits (null: never asked).
  PlcChannel(PlcSettings&& settings, PollMode mode, HANDLE stop, bool (*lifeOver)());

  PlcSettings Settings;
  std::string Described;  // Settings.Describe(mode): equal text, equal settings
  WinsockTransport Transport;
  ImageHandoff Handoff;
  PlcPoller Poller;
  StatusBase Base;  // the host's thread's alone
};

}  // namespace ostrel::bridge
