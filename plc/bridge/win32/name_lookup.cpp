#include "name_lookup.h"

#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ostrel::bridge {

struct NameLookup {
  std::string Host;
  HANDLE Done = nullptr;  // manual reset
  bool Found = false;
  sockaddr_in Address{};
  // The asker's and the thread's.
  std::atomic<long> Holders{2};
};

namespace {

void Release(NameLookup* lookup) noexcept {
  if (lookup->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  CloseHandle(lookup->Done);
  delete lookup;
}

#ifdef OSTREL_RESOLVER_SEAM
// The test build's seam: OSTREL_TEST_LOOKUP_MS=N makes every lookup first
// hang N ms, as a resolver that gets no answer does.
void TestSeamDelay() noexcept {
  char text[16] = {};
  const DWORD length = GetEnvironmentVariableA("OSTREL_TEST_LOOKUP_MS", text, sizeof text);
  if (length > 0 && length < sizeof text) Sleep(static_cast<DWORD>(std::strtoul(text, nullptr, 10)));
}
#endif

void LookUp(NameLookup& lookup) noexcept {
#ifdef OSTREL_RESOLVER_SEAM
  TestSeamDelay();
#endif
  // The thread's own use of Winsock, whatever became of the asker's.
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(lookup.Host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
    std::memcpy(&lookup.Address, found->ai_addr, sizeof lookup.Address);
    lookup.Found = true;
  }
  if (found != nullptr) freeaddrinfo(found);
  WSACleanup();
}

DWORD WINAPI LookupMain(void* argument) {
  NameLookup* lookup = static_cast<NameLookup*>(argument);
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&LookupMain), &self);
  LookUp(*lookup);
  // Release: the result is written before the asker sees the event.
  SetEvent(lookup->Done);
  Release(lookup);
  FreeLibraryAndExitThread(self, 0);
  return 0;
}

}  // namespace

bool NumericAddress(const std::string& host, sockaddr_in& address) noexcept {
  const unsigned long numeric = inet_addr(host.c_str());
  if (numeric == INADDR_NONE) return false;
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = numeric;
  return true;
}

NameLookup* StartNameLookup(const std::string& host) noexcept {
  NameLookup* lookup = nullptr;
  try {
    lookup = new NameLookup;
    lookup->Host = host;
  } catch (...) {
    delete lookup;
    return nullptr;
  }
  lookup->Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The thread's own reference on this library, let go as it leaves.
  HMODULE self = nullptr;
  if (lookup->Done == nullptr ||
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&LookupMain), &self)) {
    if (lookup->Done != nullptr) CloseHandle(lookup->Done);
    delete lookup;
    return nullptr;
  }
  const HANDLE thread = CreateThread(nullptr, 0, LookupMain, lookup, 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(self);
    CloseHandle(lookup->Done);
    delete lookup;
    return nullptr;
  }
  CloseHandle(thread);
  return lookup;
}

HANDLE LookupDone(const NameLookup& lookup) noexcept { return lookup.Done; }

bool LookupResult(const NameLookup& lookup, sockaddr_in& address) noexcept {
  if (!lookup.Found) return false;
  address = lookup.Address;
  address.sin_port = 0;
  return true;
}

void ReleaseNameLookup(NameLookup* lookup) noexcept {
  if (lookup != nullptr) Release(lookup);
}

}  // namespace ostrel::bridge
