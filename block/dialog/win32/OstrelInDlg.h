#pragma once
// TOstrelDialog: the modal address dialog. It lives only inside one call of
// ShowModal and changes nothing itself; the caller takes the lines on OK.
#include <windows.h>

#include <string>
#include <vector>

#include "task_windows.h"

namespace ostrel {

class TOstrelDialog {
 public:
  // resources: the module holding the dialog template; owner may be 0.
  TOstrelDialog(HINSTANCE resources, HWND owner, std::string memoText);
  TOstrelDialog(const TOstrelDialog&) = delete;
  TOstrelDialog& operator=(const TOstrelDialog&) = delete;

  // Shows the dialog and returns when it has closed: true for OK. The thread's
  // other windows are disabled meanwhile and its messages keep flowing.
  bool ShowModal() noexcept;

  // The memo's display lines as OK found them.
  std::vector<std::string>& Lines() noexcept { return lines_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void InitDialog();
  void Command(int id);
  void Accept();
  void Close(INT_PTR modalResult) noexcept;

  HINSTANCE resources_;
  HWND owner_;
  std::string memoText_;
  HWND handle_ = nullptr;
  TaskWindows taskWindows_;
  bool closedWhileActive_ = false;
  std::vector<std::string> lines_;
};

}  // namespace ostrel
