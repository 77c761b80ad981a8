#pragma once
// The host's main window as the block sees it: a real, hidden top-level
// window whose handle goes into the block record's HostWindow field, so the
// block's dialog has an owner. Without a display no window can be created;
// the handle is then 0, as the block record allows.
#include <windows.h>

namespace blockhost {

class HostWindow {
 public:
  HostWindow();
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND Handle() const { return window_; }

 private:
  HWND window_ = nullptr;
};

}  // namespace blockhost
