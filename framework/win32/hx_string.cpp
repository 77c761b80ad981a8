/*
 * Keeps one library handle from load to free.
 */
#include "hx_string.h"

namespace hx {

HMODULE StringLibrary = nullptr;

void InitializeHXString(const char* fileName) { StringLibrary = LoadLibraryA(fileName); }

void FinalizeHXString() noexcept {
  if (StringLibrary != nullptr) FreeLibrary(StringLibrary);
  // A second call then frees nothing.
  StringLibrary = nullptr;
}

}  // namespace hx
