#pragma once
// A protocol's words on why its connection failed (PlcProtocol's
// TakeDiagnosis): written where the protocol sees the cause, taken once by
// the engine when the cycle fails. A fixed buffer: a protocol's framing
// calls allocate nothing.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace ostrel::bridge {

class ProtocolDiagnosis {
 public:
  // Both compilers the project builds with (GCC, clang) check the format.
  __attribute__((format(printf, 2, 3))) void Say(const char* format, ...) noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text_, sizeof text_, format, arguments);
    va_end(arguments);
    said_ = true;
  }
  void Forget() noexcept { said_ = false; }
  // The words, once; null when nothing was said since they were last taken.
  const char* Take() noexcept {
    if (!said_) return nullptr;
    said_ = false;
    return text_;
  }

 private:
  // Room for a sentence that names two files of a PKI folder (what to move
  // where), each up to a Windows path's length, with its reason.
  static constexpr std::size_t kTextBytes = 1024;
  char text_[kTextBytes] = {};
  bool said_ = false;
};

}  // namespace ostrel::bridge
