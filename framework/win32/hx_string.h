#pragma once
// HXString: the suite's string library, loaded at start-up and freed at
// unload. This module only holds it for the suite's shared code.
#include <windows.h>

namespace hx {

inline constexpr char kStringLibraryFileName[] = "HXSTRING7.DLL";

// The library's module handle; nullptr before it is loaded, after it is
// freed, and when it could not be loaded.
extern HMODULE StringLibrary;

// Loads the library by name through the system's library search and keeps
// whatever handle that gives: a missing library is no error.
void InitializeHXString(const char* fileName = kStringLibraryFileName);
void FinalizeHXString() noexcept;

}  // namespace hx
