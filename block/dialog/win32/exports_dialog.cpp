// The entry point that lets the user edit a block's address lines.
#include <windows.h>

#include "OstrelInDlg.h"
#include "application.h"
#include "dialog/memo_lines.h"
#include "entry_guard.h"
#include "instance.h"

using namespace ostrel;

// This module's own image: the dialog template is among its resources.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// A host window that has gone away would make the dialog fail to open; it then
// opens without an owner.
HWND OwnerWindow() noexcept { return IsWindow(Application.Handle) ? Application.Handle : nullptr; }

}  // namespace

extern "C" {

void __stdcall CallParameterDialogDLL(void* block, void* io) {
  GuardEntry([&] {
    TUserData* user = InstanceOf(block);
    if (user == nullptr || io == nullptr) return;
    TOstrelDialog dialog(reinterpret_cast<HINSTANCE>(&__ImageBase), OwnerWindow(), MemoTextOf(*user));
    // The instance and io change only once the dialog has closed, and only on OK.
    if (dialog.ShowModal()) AcceptMemoLines(std::move(dialog.Lines()), *user, io);
  });
}

}  // extern "C"
