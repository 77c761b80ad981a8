// Entry points that make the block type known and create, dispose and
// describe its instances.
#include <windows.h>

#include <cstdint>
#include <new>

#include "application.h"
#include "entry_guard.h"
#include "instance.h"
#include "io_description.h"

using namespace ostrel;

namespace {
const char kBlockTypeName[] = "Ostrel Output";
}

extern "C" {

void __stdcall IsUserDLL32() {}

const char* __stdcall GetDLLName() { return kBlockTypeName; }

void __stdcall InitUserDLL(void* block) {
  GuardEntry([&] {
    if (block == nullptr) return;
    Application.Handle = HostWindowOf(block);
    // A failed allocation leaves the field null; every later call then does nothing.
    StoreInstance(block, new (std::nothrow) TUserData());
  });
}

void __stdcall DisposeUserDLL(void* block) {
  GuardEntry([&] {
    Application.Handle = nullptr;
    delete InstanceOf(block);
  });
}

void __stdcall GetParameterStruct(void* counts) {
  constexpr int kParameterCountBytes = 3;
  if (counts == nullptr) return;
  for (int i = 0; i < kParameterCountBytes; ++i) static_cast<unsigned char*>(counts)[i] = 0;
}

void __stdcall GetDialogEnableStruct(std::uint32_t, std::uint32_t) {}

void __stdcall GetNumberOfInputsOutputs(void* io) {
  if (io != nullptr) DescribeDefaultOutputs(io);
}

void __stdcall GetNumberOfInputsOutputs2(void* io, std::uint32_t, void* userData, std::uint32_t) {
  if (io != nullptr && userData != nullptr) DescribeInstanceOutputs(io, *static_cast<TUserData*>(userData));
}

}  // extern "C"
