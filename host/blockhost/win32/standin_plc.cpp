#include "standin_plc.h"

#include <string>

#include "call_log.h"
#include "standin_plc_api.h"

namespace blockhost {
namespace {

const char* const kDrivingCalls[] = {"StandinWriteImage", "StandinReset", "StandinCallCount"};

template <class Function>
Function As(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

bool HasDrivingCalls(HMODULE library) {
  for (const char* name : kDrivingCalls)
    if (GetProcAddress(library, name) == nullptr) return false;
  return true;
}

}  // namespace

const char kPlcLibraryName[] = "OSL_S7AG.DLL";

PlcLibrary LoadedPlcLibrary() {
  const HMODULE library = GetModuleHandleA(kPlcLibraryName);
  if (library == nullptr) return PlcLibrary::kNotLoaded;
  return HasDrivingCalls(library) ? PlcLibrary::kStandin : PlcLibrary::kOther;
}

std::string LoadedPlcLibraryPath() {
  const HMODULE library = GetModuleHandleA(kPlcLibraryName);
  if (library == nullptr) return {};
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(library, path, sizeof path);
  return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

std::string DescribePlcLibrary(PlcLibrary library) {
  switch (library) {
    case PlcLibrary::kNotLoaded:
      return std::string("the module did not load ") + kPlcLibraryName;
    case PlcLibrary::kOther:
      return std::string("the ") + kPlcLibraryName + " the module loaded (" + LoadedPlcLibraryPath() +
             ") is not the stand-in";
    case PlcLibrary::kStandin:
      break;
  }
  return std::string("the module loaded the stand-in ") + kPlcLibraryName;
}

StandinPlc StandinPlc::Bind() {
  const HMODULE library = GetModuleHandleA(kPlcLibraryName);
  call_log::Note(std::string("stand-in PLC ") + kPlcLibraryName + " at " + call_log::Pointer(library));
  return StandinPlc(library);
}

FARPROC StandinPlc::Call(const char* name) const { return GetProcAddress(library_, name); }

void StandinPlc::Reset() const {
  call_log::Note("StandinReset()");
  As<decltype(&StandinReset)>(Call("StandinReset"))();
}

void StandinPlc::WriteImage(std::uint32_t offset, const unsigned char* bytes, std::size_t count) const {
  if (call_log::IsEnabled()) {
    std::string shown;
    constexpr std::size_t kBytesShown = 8;
    for (std::size_t i = 0; i < count && i < kBytesShown; ++i) shown += " " + std::to_string(bytes[i]);
    if (count > kBytesShown) shown += " ...";
    call_log::Note("StandinWriteImage(offset=" + std::to_string(offset) + ", count=" + std::to_string(count) +
                   "):" + shown);
  }
  As<decltype(&StandinWriteImage)>(Call("StandinWriteImage"))(offset, bytes, static_cast<std::uint32_t>(count));
}

std::uint32_t StandinPlc::CallCount(std::uint32_t ordinal) const {
  return As<decltype(&StandinCallCount)>(Call("StandinCallCount"))(ordinal);
}

}  // namespace blockhost
