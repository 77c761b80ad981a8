#pragma once
// The module-wide owner window of every window the module opens: the
// host's main window, set by InitUserDLL and cleared by DisposeUserDLL.
#include <windows.h>

namespace ostrel {

struct TApplication {
  HWND Handle = nullptr;
};

extern TApplication Application;

}  // namespace ostrel
