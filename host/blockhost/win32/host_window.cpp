#include "host_window.h"

#include <string>

#include "call_log.h"
#include "failure.h"

namespace blockhost {
namespace {
const char kWindowClass[] = "blockhost host window";
const char kWindowTitle[] = "blockhost";

bool RegisterHostWindowClass() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}
}  // namespace

HostWindow::HostWindow() {
  if (RegisterHostWindowClass())
    window_ = CreateWindowExA(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window_ != nullptr)
    call_log::Note("host window " + call_log::Pointer(window_) + " (hidden)");
  else
    call_log::Note("no host window (" + DescribeWin32Error(GetLastError()) + "): HostWindow is 0");
}

HostWindow::~HostWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

}  // namespace blockhost
