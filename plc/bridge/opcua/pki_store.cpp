#include "pki_store.h"

namespace ostrel::bridge::opcua {

namespace {

// Given once by the Win32 layer before settings are read, on the host's
// thread, like the system's random source; the pollers' threads only read it.
PkiStore* gPkiStore = nullptr;

}  // namespace

void UsePkiStore(PkiStore* store) noexcept { gPkiStore = store; }

PkiStore* CurrentPkiStore() noexcept { return gPkiStore; }

}  // namespace ostrel::bridge::opcua
