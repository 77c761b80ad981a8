#include "dialog_layout.h"

#include "dialog_ids.h"

namespace ostrel::dialog_layout {

namespace {

void Place(HWND dialog, int id, const PixelRect& rect, const PixelRect& origin = {0, 0, 0, 0}) noexcept {
  MoveWindow(GetDlgItem(dialog, id), origin.Left + rect.Left, origin.Top + rect.Top, rect.Width, rect.Height, FALSE);
}

// Window size for the client size, measured from the window as it is: its
// caption and border, whatever the system metrics make of them.
SIZE WindowSizeForClient(HWND dialog) noexcept {
  RECT window{}, client{};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  const int frameWidth = (window.right - window.left) - (client.right - client.left);
  const int frameHeight = (window.bottom - window.top) - (client.bottom - client.top);
  return {kClientWidth + frameWidth, kClientHeight + frameHeight};
}

}  // namespace

void LayOut(HWND dialog) noexcept {
  Place(dialog, IDOK, kButton1);
  Place(dialog, IDC_BUTTON2, kButton2);
  Place(dialog, IDC_GROUPBOX2, kGroupBox2);
  Place(dialog, IDC_LABEL2, kLabel2InGroup, kGroupBox2);
  Place(dialog, IDC_MEMO1, kMemo1InGroup, kGroupBox2);

  const SIZE size = WindowSizeForClient(dialog);
  const int left = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  SetWindowPos(dialog, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace ostrel::dialog_layout
