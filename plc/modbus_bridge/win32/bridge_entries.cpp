// The PLC library's two entries, served from a Modbus/TCP server. The host
// calls them on its one thread, entry 21 before a run and entry 36 in every
// step; no exception may leave them.
#include "entry_guard.h"
#include "plc_entries.h"
#include "register_mirror.h"
#include "settings_file.h"
#include "winsock_transport.h"

namespace {

using ostrel::modbus::BridgeSettings;

ostrel::modbus::WinsockTransport gTransport;
ostrel::modbus::RegisterMirror gMirror(gTransport);

// The file is read afresh for every run, so edits take effect at the next one.
void ConfigureFromFile() {
  const BridgeSettings settings = ostrel::modbus::ReadSettingsFile();
  gTransport.SetServer(settings.Host, settings.Port);
  gMirror.Configure(settings);
}

}  // namespace

extern "C" {

std::uint16_t __stdcall PlcBeginRun() {
  return ostrel::GuardEntry<std::uint16_t>(0, [] {
    ConfigureFromFile();
    return static_cast<std::uint16_t>(gMirror.BeginRun() ? 1 : 0);
  });
}

const std::uint8_t* __stdcall PlcMemoryImage() {
  return ostrel::GuardEntry<const std::uint8_t*>(gMirror.Image(), [] {
    // A host that never prepared a run still gets the configured server.
    if (!gMirror.IsConfigured()) ConfigureFromFile();
    return gMirror.Refresh();
  });
}

}  // extern "C"
