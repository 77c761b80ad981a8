#include "run_interrupt.h"

namespace blockhost {
namespace {

// The handler runs on a thread of the system's; these are all it touches.
HANDLE gInterruptEvent = nullptr;
volatile LONG gInterrupted = 0;

// The first Ctrl+C ends the run after its step; a second one, for a step
// that does not end, is left to the system's handler, which ends the process.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (InterlockedExchange(&gInterrupted, 1) != 0) return FALSE;
  if (gInterruptEvent != nullptr) SetEvent(gInterruptEvent);
  return TRUE;
}

}  // namespace

RunInterrupt::RunInterrupt() {
  gInterruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  InterlockedExchange(&gInterrupted, 0);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

RunInterrupt::~RunInterrupt() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  const HANDLE event = gInterruptEvent;
  gInterruptEvent = nullptr;
  if (event != nullptr) CloseHandle(event);
}

bool RunInterrupt::Requested() const { return InterlockedCompareExchange(&gInterrupted, 0, 0) != 0; }

HANDLE RunInterrupt::Event() const { return gInterruptEvent; }

}  // namespace blockhost
