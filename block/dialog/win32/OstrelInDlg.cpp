#include "OstrelInDlg.h"

#include <utility>

#include "dialog_ids.h"
#include "dialog_layout.h"
#include "memo_display_lines.h"

namespace ostrel {

TOstrelDialog::TOstrelDialog(HINSTANCE resources, HWND owner, std::string memoText)
    : resources_(resources), owner_(owner), memoText_(std::move(memoText)) {}

bool TOstrelDialog::ShowModal() noexcept {
  const HWND previouslyActive = GetActiveWindow();
  if (!taskWindows_.DisableAll()) return false;
  const INT_PTR result = DialogBoxParamA(resources_, OSTREL_DIALOG_RESOURCE, owner_, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  // Close has done this already, unless the dialog could not be created.
  taskWindows_.EnableAgain();
  // Closing activated the owner, if any; the user goes back to where they were.
  if (closedWhileActive_ && IsWindow(previouslyActive) && IsWindowVisible(previouslyActive) &&
      IsWindowEnabled(previouslyActive))
    SetActiveWindow(previouslyActive);
  return result == IDOK;
}

INT_PTR CALLBACK TOstrelDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_INITDIALOG) SetWindowLongPtrA(dialog, DWLP_USER, lParam);
  auto* self = reinterpret_cast<TOstrelDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (self == nullptr) return FALSE;
  if (message == WM_INITDIALOG) self->handle_ = dialog;
  // No exception may unwind through the system's dialog code.
  try {
    return self->Handle(message, wParam, lParam);
  } catch (...) {
    self->Close(IDCANCEL);
    return TRUE;
  }
}

INT_PTR TOstrelDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitDialog();
      return FALSE;  // the focus is set
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) Command(LOWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      // Alt+F4 and the like close the dialog as Cancel does.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        Close(IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) != GetDlgItem(handle_, IDC_LABEL2)) return FALSE;
      SetTextColor(reinterpret_cast<HDC>(wParam), dialog_layout::kLabelColour);
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    default:
      return FALSE;
  }
}

void TOstrelDialog::InitDialog() {
  dialog_layout::LayOut(handle_);
  SetDlgItemTextA(handle_, IDC_MEMO1, memoText_.c_str());
  SetFocus(GetDlgItem(handle_, IDOK));
}

void TOstrelDialog::Command(int id) {
  // IDCANCEL, which the dialog manager sends for Escape and WM_CLOSE, is
  // deliberately not handled: Escape leaves the dialog open.
  if (id == IDOK)
    Accept();
  else if (id == IDC_BUTTON2)
    Close(IDCANCEL);
}

void TOstrelDialog::Accept() {
  // Read while the memo still exists; a failure closes as Cancel (see DialogProc).
  lines_ = MemoDisplayLines(GetDlgItem(handle_, IDC_MEMO1));
  Close(IDOK);
}

void TOstrelDialog::Close(INT_PTR modalResult) noexcept {
  closedWhileActive_ = GetActiveWindow() == handle_;
  // Enabled before the dialog hides, so that the system can activate the owner.
  taskWindows_.EnableAgain();
  EndDialog(handle_, modalResult);
}

}  // namespace ostrel
