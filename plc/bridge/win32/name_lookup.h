#pragma once
// A PLC's host name looked up on a thread of its own. getaddrinfo cannot be
// cut short, so whoever asked waits only until its own deadline or stop and
// may let go of the lookup at any time: a lookup that hangs costs the PLC
// its data, never a step, a stop or an unload its time. The thread holds a
// reference on this library while it runs and leaves through
// FreeLibraryAndExitThread, so the library stays mapped (idle) until the
// lookup returns, and DllMain never waits for it.
#include <winsock2.h>

#include <string>

namespace ostrel::bridge {

struct NameLookup;

// A dotted IPv4 address, taken at once with no lookup (port left 0).
bool NumericAddress(const std::string& host, sockaddr_in& address) noexcept;
// Starts looking host up (IPv4); null when no thread could be started.
NameLookup* StartNameLookup(const std::string& host) noexcept;
// Set once the lookup has ended.
HANDLE LookupDone(const NameLookup& lookup) noexcept;
// Once LookupDone is set: the address found (port left 0); false when the
// name did not resolve.
bool LookupResult(const NameLookup& lookup, sockaddr_in& address) noexcept;
// The asker lets go; whichever of it and the thread ends last frees the lookup.
void ReleaseNameLookup(NameLookup* lookup) noexcept;

}  // namespace ostrel::bridge
