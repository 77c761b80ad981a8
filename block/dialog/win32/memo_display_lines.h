#pragma once
// The lines of a multi-line edit control as it shows them: with word wrap a
// text line wider than the control comes back as two or more lines.
#include <windows.h>

#include <string>
#include <vector>

namespace ostrel {

// May throw std::bad_alloc.
std::vector<std::string> MemoDisplayLines(HWND memo);

}  // namespace ostrel
