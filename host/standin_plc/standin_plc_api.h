#pragma once
// The stand-in PLC interface library (built as OSL_S7AG.DLL for tests and
// blockhost). Besides the library's two ordinal-only entries (21: prepare a
// run, 36: address of the memory image) it exports these named calls, through
// which a host or a test drives the image. All are stdcall.
#include <cstdint>

extern "C" {

// Copies count bytes into the image at offset; returns the bytes copied (cut at the image's end).
std::uint32_t __stdcall StandinWriteImage(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t count);
// Copies count bytes of the image from offset; returns the bytes copied.
std::uint32_t __stdcall StandinReadImage(std::uint32_t offset, std::uint8_t* bytes, std::uint32_t count);
// Nonzero: entry 36 returns a null address from now on.
void __stdcall StandinSetNullImage(std::int32_t on);
// Nonzero: entry 36 returns a second image buffer (same size, own contents),
// so a test sees the image move between steps; writes go to the buffer in use.
void __stdcall StandinUseSecondImage(std::int32_t on);
// How often entry 21 or entry 36 has been called since load or reset.
std::uint32_t __stdcall StandinCallCount(std::uint32_t ordinal);
// Zeroes both images and the call counts and clears both switches.
void __stdcall StandinReset();

}  // extern "C"
