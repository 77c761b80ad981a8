// The bridge's load and unload. Nothing here waits for a thread: the poll,
// recording and log threads hold the library while they run, so at an
// unload none of them runs, and at process exit the system has ended them
// already.
#include <windows.h>

#include "log_file.h"
#include "poll_thread.h"
#include "recording_thread.h"

namespace {

bool gProcessExits = false;

// What the threads the system ended would have written last: each poller's
// "polling ends" with the run's totals, and the recording's end and its
// "recording closed" line (a host that exits right after its last step, as
// blockhost does, ends them before they see that the run is over).
void LastLines() {
  ostrel::bridge::EndPollersAtExit();
  ostrel::bridge::CloseRecordingAtDetach(gProcessExits);
}

}  // namespace

// cppcheck-suppress constParameter ; the system's signature
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) {
    // Non-null: the process exits (rather than FreeLibrary).
    gProcessExits = reserved != nullptr;
    ostrel::bridge::WriteLogBeforeDetach(LastLines);
  }
  return TRUE;
}
