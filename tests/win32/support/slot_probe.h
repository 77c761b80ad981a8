#pragma once
// Calls an entry point with the given 32-bit argument slots and reports how
// many bytes of arguments it removed from the stack on return: a stdcall
// function of N slots removes 4*N.
#include <windows.h>

#include <cstdint>
#include <initializer_list>

namespace ostrel_test {

std::uint32_t BytesPoppedBy(FARPROC entry, std::initializer_list<std::uint32_t> slots);

}  // namespace ostrel_test
