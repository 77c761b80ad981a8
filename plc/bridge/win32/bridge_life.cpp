#include "bridge_life.h"

#include <windows.h>

#include <atomic>

namespace ostrel::bridge {

namespace {

constexpr int kMostCallers = 8;
// How often the callers' modules are looked up, at most.
constexpr DWORD kCallerLookMs = 50;

constexpr const char* kIdle = "no entry 21 or 36 for IdleStopMs";
constexpr const char* kCallersGone = "every module that called the bridge is unloaded";

struct Caller {
  std::atomic<const void*> Address{nullptr};
  std::atomic<HMODULE> Module{nullptr};
};

Caller gCallers[kMostCallers];
std::atomic<int> gCallerCount{0};
const void* gLastAddress = nullptr;  // the host's thread's alone
std::atomic<DWORD> gLastEntryTick{0};
std::atomic<std::uint32_t> gIdleStopMs{60000};
std::atomic<DWORD> gLastLook{0};
std::atomic<const char*> gEnd{nullptr};

HMODULE ModuleAt(const void* address) noexcept {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module))
    return nullptr;
  return module;
}

bool Alive(const Caller& caller) noexcept {
  const void* address = caller.Address.load(std::memory_order_acquire);
  const HMODULE module = caller.Module.load(std::memory_order_acquire);
  return address != nullptr && module != nullptr && ModuleAt(address) == module;
}

void Record(const void* address, HMODULE module) noexcept {
  const int count = gCallerCount.load(std::memory_order_relaxed);
  for (int k = 0; k < count; ++k) {
    if (gCallers[k].Module.load(std::memory_order_relaxed) == module) {
      gCallers[k].Address.store(address, std::memory_order_release);
      return;
    }
  }
  // A module gone makes room for a new one.
  int slot = count;
  if (count == kMostCallers) {
    slot = -1;
    for (int k = 0; k < count && slot < 0; ++k) {
      if (!Alive(gCallers[k])) slot = k;
    }
    if (slot < 0) return;
  }
  gCallers[slot].Module.store(nullptr, std::memory_order_release);
  gCallers[slot].Address.store(address, std::memory_order_release);
  gCallers[slot].Module.store(module, std::memory_order_release);
  if (slot == count) gCallerCount.store(count + 1, std::memory_order_release);
}

bool AnyCallerAlive() noexcept {
  const int count = gCallerCount.load(std::memory_order_acquire);
  if (count == 0) return true;  // nobody recorded yet: no reason to end
  for (int k = 0; k < count; ++k) {
    if (Alive(gCallers[k])) return true;
  }
  return false;
}

}  // namespace

void NoteEntry(const void* returnAddress) noexcept {
  gLastEntryTick.store(GetTickCount(), std::memory_order_relaxed);
  if (returnAddress == gLastAddress) return;
  gLastAddress = returnAddress;
  const HMODULE module = ModuleAt(returnAddress);
  if (module != nullptr) Record(returnAddress, module);
}

void SetIdleStopMs(std::uint32_t ms) noexcept { gIdleStopMs.store(ms, std::memory_order_relaxed); }

void RenewLife() noexcept {
  gLastEntryTick.store(GetTickCount(), std::memory_order_relaxed);
  gEnd.store(nullptr, std::memory_order_release);
}

const char* LifeEnds() noexcept {
  const char* end = gEnd.load(std::memory_order_acquire);
  if (end != nullptr) return end;
  const DWORD now = GetTickCount();
  const std::uint32_t idleStop = gIdleStopMs.load(std::memory_order_relaxed);
  if (idleStop > 0 && now - gLastEntryTick.load(std::memory_order_relaxed) > idleStop) end = kIdle;
  DWORD last = gLastLook.load(std::memory_order_relaxed);
  if (end == nullptr && now - last >= kCallerLookMs && gLastLook.compare_exchange_strong(last, now)) {
    if (!AnyCallerAlive()) end = kCallersGone;
  }
  if (end != nullptr) gEnd.store(end, std::memory_order_release);
  return end;
}

bool EndIsIdle(const char* end) noexcept { return end == kIdle; }

}  // namespace ostrel::bridge
