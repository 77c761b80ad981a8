#pragma once
// The PLC interface library's entries as this module calls them. They are
// bound by ordinal (osl_s7ag.def); the names here are this module's own.
#include <cstdint>

extern "C" {

// Entry 21: called before a run; what it does is the PLC library's affair,
// and its result means nothing to the block.
std::uint16_t __stdcall PlcBeginRun();

// Entry 36: address of the PLC memory image, valid for the current step.
// The image may move between calls.
const std::uint8_t* __stdcall PlcMemoryImage();

}  // extern "C"
