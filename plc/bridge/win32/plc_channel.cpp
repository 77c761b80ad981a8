#include "plc_channel.h"

namespace ostrel::bridge {

PlcChannel::PlcChannel(PlcSettings&& settings, PollMode mode, HANDLE stop, bool (*lifeOver)())
    : Settings(std::move(settings)),
      Described(Settings.Describe(mode)),
      Transport(stop, lifeOver),
      Poller(Transport, Handoff) {
  Transport.SetServer(Settings.Host, Settings.Port);
  Poller.Configure(Settings);
}

}  // namespace ostrel::bridge
