#pragma once
// blockhost run --step-ms N: the steps on the wall clock, as a host running
// in real time takes them. Step k (counted from 0) starts N*k ms after the
// first one began, not N ms after the one before ended, so that slow steps
// do not make the whole run drift; a step that is already late starts at once.
#include <cstdint>

namespace blockhost {

// Milliseconds to wait before step k (from 0), elapsedMs after step 0 began.
constexpr double PacedWaitMs(std::int32_t stepMs, std::int64_t k, double elapsedMs) noexcept {
  const double due = static_cast<double>(stepMs) * static_cast<double>(k);
  return due > elapsedMs ? due - elapsedMs : 0.0;
}

}  // namespace blockhost
