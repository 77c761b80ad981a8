#pragma once
// Every exported entry point runs its body through one of these guards: no
// exception may reach the host, which has no way to handle one.

namespace ostrel {

template <class Body>
void GuardEntry(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

template <class Result, class Body>
Result GuardEntry(Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace ostrel
