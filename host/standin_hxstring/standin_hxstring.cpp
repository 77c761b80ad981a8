// Stand-in for the suite's string library HXSTRING7.DLL: the module only
// loads it and frees it, so an empty library is all it needs to find.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
