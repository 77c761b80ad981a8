/*
 * Collects the thread's windows first and disables them afterwards, so a failed collection leaves
 * them all as they were; the list kept then drives the enabling.
 */
#include "task_windows.h"

namespace ostrel {

namespace {

struct Collection {
  std::vector<HWND>* windows;
  bool complete;
};

BOOL CALLBACK CollectEnabledVisible(HWND window, LPARAM parameter) noexcept {
  auto& collection = *reinterpret_cast<Collection*>(parameter);
  // A window that is already disabled stays off the list, so EnableAgain does not enable it by
  // mistake.
  if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  try {
    collection.windows->push_back(window);
    return TRUE;
  } catch (...) {
    // No exception may unwind through the system's enumeration.
    collection.complete = false;
    return FALSE;
  }
}

}  // namespace

bool TaskWindows::DisableAll() noexcept {
  std::vector<HWND> windows;
  Collection collection{&windows, true};
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabledVisible, reinterpret_cast<LPARAM>(&collection));
  if (!collection.complete) return false;
  for (HWND window : windows) EnableWindow(window, FALSE);
  disabled_.swap(windows);
  return true;
}

void TaskWindows::EnableAgain() noexcept {
  for (HWND window : disabled_)
    if (IsWindow(window)) EnableWindow(window, TRUE);
  // With the list empty, a second call, such as the destructor's, does nothing.
  disabled_.clear();
}

}  // namespace ostrel
