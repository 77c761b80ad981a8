#pragma once
// Why LoadLibraryA refused a module, found the way a user would have to:
// the file itself (missing, a folder, text, not a 32-bit DLL), the libraries
// its import table names (one that Windows finds in none of the folders it
// looks in), and a start-up that failed (the suite's setting that is not text).
#include <string>

namespace blockhost {

// The message after "cannot load module PATH": ": it needs OSL_S7AG.DLL, ..." or
// " (error N: ...)" when nothing more is known. error: GetLastError of the failed load.
std::string ExplainLoadFailure(const std::string& path, unsigned long error);

}  // namespace blockhost
