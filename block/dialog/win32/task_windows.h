#pragma once
// The thread's other top-level windows while a modal dialog is open: the
// visible and enabled ones are disabled, and enabled again when it closes.
// DialogBox alone disables only its owner.
#include <windows.h>

#include <vector>

namespace ostrel {

class TaskWindows {
 public:
  TaskWindows() = default;
  TaskWindows(const TaskWindows&) = delete;
  TaskWindows& operator=(const TaskWindows&) = delete;
  ~TaskWindows() { EnableAgain(); }

  // Disables every visible and enabled top-level window of the calling thread.
  // False, with nothing disabled, when the list of them could not be built.
  bool DisableAll() noexcept;
  // Enables the windows that DisableAll disabled and that still exist; once.
  void EnableAgain() noexcept;

 private:
  std::vector<HWND> disabled_;
};

}  // namespace ostrel
