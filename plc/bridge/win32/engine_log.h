#pragma once
// The engine's lines into the library's one log, from any thread.
#include <string>

#include "log_sink.h"

namespace ostrel::bridge {

LogSink& EngineLog();
// The log goes to path from now on (empty: off).
void OpenEngineLog(const std::string& path);

}  // namespace ostrel::bridge
