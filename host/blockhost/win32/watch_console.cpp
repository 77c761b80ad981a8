#include "watch_console.h"

#include <algorithm>

namespace blockhost {

WatchConsole::WatchConsole() {
  out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  in_ = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  console_ = GetConsoleMode(out_, &mode) && GetConsoleScreenBufferInfo(out_, &info);
  keys_ = GetConsoleMode(in_, &mode) != 0;
  if (!console_) return;
  width_ = info.dwSize.X;
  top_ = info.dwCursorPosition.Y;
  // The cursor would blink wherever the last line ended.
  if (GetConsoleCursorInfo(out_, &cursor_)) {
    CONSOLE_CURSOR_INFO hidden = cursor_;
    hidden.bVisible = FALSE;
    SetConsoleCursorInfo(out_, &hidden);
  }
}

WatchConsole::~WatchConsole() {
  if (!console_) return;
  // The prompt comes back below the view.
  COORD below = {0, static_cast<SHORT>(top_ + drawn_)};
  SetConsoleCursorPosition(out_, below);
  if (cursor_.dwSize != 0) SetConsoleCursorInfo(out_, &cursor_);
}

// Lines written below the buffer's end scroll it: room is made once with
// line ends, which scroll the console if they must, and the view's top is
// where they leave it less the lines.
void WatchConsole::MakeRoom(SHORT lines) {
  COORD from = {0, static_cast<SHORT>(top_ + room_)};
  SetConsoleCursorPosition(out_, from);
  DWORD written = 0;
  for (SHORT k = room_; k < lines; ++k) WriteConsoleA(out_, "\n", 1, &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out_, &info)) {
    width_ = info.dwSize.X;
    top_ = static_cast<SHORT>(std::max(0, info.dwCursorPosition.Y - lines));
  }
  room_ = lines;
}

void WatchConsole::Draw(const std::vector<std::string>& lines) {
  if (!console_) return;
  const SHORT count = static_cast<SHORT>(std::max(lines.size(), static_cast<std::size_t>(drawn_)));
  if (count > room_) MakeRoom(count);
  // One column short of the width: a line that fills it would wrap on some consoles.
  const std::size_t usable = width_ > 1 ? static_cast<std::size_t>(width_ - 1) : 1;
  for (SHORT k = 0; k < count; ++k) {
    std::string line = static_cast<std::size_t>(k) < lines.size() ? lines[k] : std::string();
    line.resize(usable, ' ');
    COORD at = {0, static_cast<SHORT>(top_ + k)};
    SetConsoleCursorPosition(out_, at);
    DWORD written = 0;
    WriteConsoleA(out_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  drawn_ = static_cast<SHORT>(lines.size());
}

bool WatchConsole::QuitKeyWaiting() {
  DWORD waiting = 0;
  while (GetNumberOfConsoleInputEvents(in_, &waiting) && waiting > 0) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputA(in_, &record, 1, &read) || read == 0) return false;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const char key = record.Event.KeyEvent.uChar.AsciiChar;
    if (key == 'q' || key == 'Q') return true;
  }
  return false;
}

bool WatchConsole::WaitForLeave(DWORD ms, HANDLE interrupt) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= ms) return false;
    HANDLE waits[2] = {interrupt, in_};
    const DWORD count = keys_ ? 2 : 1;
    const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, ms - spent);
    if (woken == WAIT_OBJECT_0) return true;
    if (woken == WAIT_OBJECT_0 + 1 && QuitKeyWaiting()) return true;
    if (woken == WAIT_FAILED) Sleep(ms - spent);  // never a loop that spins
    if (woken == WAIT_TIMEOUT || woken == WAIT_FAILED) return false;
  }
}

}  // namespace blockhost
