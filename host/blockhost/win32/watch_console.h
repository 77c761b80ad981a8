#pragma once
// watch's screen: on a console, the view drawn in place with the console
// API alone (SetConsoleCursorPosition and WriteConsoleA: no colours, no VT
// sequences, which an XP console shows as text), and q read from the
// console's input; elsewhere (a file, a pipe) plain text.
#include <windows.h>

#include <string>
#include <vector>

namespace blockhost {

class WatchConsole {
 public:
  WatchConsole();
  ~WatchConsole();
  WatchConsole(const WatchConsole&) = delete;
  WatchConsole& operator=(const WatchConsole&) = delete;

  // Standard output is a console: Draw redraws in place.
  bool IsConsole() const { return console_; }
  // The view over the one drawn before, from the same line: each line cut to
  // the console's width and blanked to its end, lines the last view had
  // beyond these blanked.
  void Draw(const std::vector<std::string>& lines);
  // Waits at most ms for q (or Q) on the console, or for interrupt (Ctrl+C);
  // true when either came.
  bool WaitForLeave(DWORD ms, HANDLE interrupt);

 private:
  bool QuitKeyWaiting();
  void MakeRoom(SHORT lines);

  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE in_ = INVALID_HANDLE_VALUE;
  bool console_ = false;
  bool keys_ = false;
  SHORT width_ = 80;
  SHORT top_ = 0;
  SHORT room_ = 0;  // lines from top_ that the view may use
  SHORT drawn_ = 0;
  CONSOLE_CURSOR_INFO cursor_{};
};

}  // namespace blockhost
