// The bridge's load and unload. Nothing here waits for a thread: the poll
// and log threads hold the library while they run, so at an unload none of
// them runs, and at process exit the system has ended them already.
#include <windows.h>

#include "log_file.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // A repeat count still pending (and, at process exit, what the ended
  // writer had not written yet) goes to the file.
  if (reason == DLL_PROCESS_DETACH) ostrel::bridge::WriteLogBeforeDetach();
  return TRUE;
}
