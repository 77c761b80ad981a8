// Presses Ctrl+C for a test: runs a command on a console of its own, waits
// until the command has written some lines into a file, then sends the
// console's processes a CTRL_C_EVENT, as a user at the keyboard does.
//   console_ctrl_c.exe FILE LINES COMMAND [ARGUMENT...]
// Exits with the command's exit code; 124 when the command did not start,
// did not write the lines or did not end in time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kFailed = 124;
constexpr DWORD kPollMs = 10;
constexpr DWORD kPatienceMs = 60000;

std::string Quoted(const char* argument) { return std::string("\"") + argument + "\""; }

long LinesIn(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  long lines = 0;
  for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n' ? 1 : 0;
  std::fclose(file);
  return lines;
}

HANDLE Inheritable(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return kFailed;
  const char* file = argv[1];
  const long lines = std::atol(argv[2]);
  std::string command;
  for (int i = 3; i < argc; ++i) command += Quoted(argv[i]) + " ";

  // The command's output stays where ours goes; the console is only for the event.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = Inheritable(STD_ERROR_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return kFailed;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return kFailed;
  // Ignored here only from now on: the command would inherit it.
  SetConsoleCtrlHandler(nullptr, TRUE);
  DWORD waited = 0;
  while (LinesIn(file) < lines && waited < kPatienceMs &&
         WaitForSingleObject(process.hProcess, kPollMs) == WAIT_TIMEOUT)
    waited += kPollMs;
  if (LinesIn(file) < lines || !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    TerminateProcess(process.hProcess, kFailed);
    return kFailed;
  }
  if (WaitForSingleObject(process.hProcess, kPatienceMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, kFailed);
    return kFailed;
  }
  DWORD code = kFailed;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
