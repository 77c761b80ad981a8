#include "block_module.h"

#include "call_log.h"
#include "failure.h"
#include "load_failure.h"

namespace blockhost {
namespace {

const char* const kEntryNames[kEntryCount] = {
    "IsUserDLL32",
    "GetDLLName",
    "InitUserDLL",
    "DisposeUserDLL",
    "GetParameterStruct",
    "GetDialogEnableStruct",
    "GetNumberOfInputsOutputs",
    "GetNumberOfInputsOutputs2",
    "CallParameterDialogDLL",
    "CanSimulateDLL",
    "InitSimulationDLL",
    "SimulateDLL",
    "EndSimulationDLL2",
    "WriteToFile",
    "ReadFromFile",
    "NumberOfLinesInSystemFile",
};

// The slots as the module takes them; the host passes 0 in every slot the block does not read.
using NoArgumentsFunction = void(__stdcall*)();
using NameFunction = const char*(__stdcall*)();
using BlockFunction = void(__stdcall*)(void* block);
using DescribeInstanceFunction = void(__stdcall*)(void* io, std::uint32_t, void* userData, std::uint32_t);
using DialogFunction = void(__stdcall*)(void* block, void* io);
using CanSimulateFunction = std::int32_t(__stdcall*)(void* block);
using InitSimulationFunction = void(__stdcall*)(void* block, std::uint32_t, std::uint32_t);
using SimulateFunction = void(__stdcall*)(std::uint32_t, std::uint32_t, std::uint32_t, void* block, std::uint32_t,
                                          void* outputs);
using EndSimulationFunction = void(__stdcall*)(std::uint32_t);
using SystemFileFunction = void(__stdcall*)(std::uint32_t file, void* block);
using LineCountFunction = std::int32_t(__stdcall*)();

using call_log::Call;
using call_log::Hex;
using call_log::Pointer;
using call_log::Return;

std::string Quoted(const char* text) { return text == nullptr ? "NULL" : "\"" + std::string(text) + "\""; }

}  // namespace

const char* EntryName(Entry entry) { return kEntryNames[static_cast<int>(entry)]; }

std::vector<Entry> AllEntries() {
  std::vector<Entry> entries;
  for (int i = 0; i < kEntryCount; ++i) entries.push_back(static_cast<Entry>(i));
  return entries;
}

BlockModule::BlockModule(const std::string& path) : path_(path) {
  call_log::Note("LoadLibraryA(\"" + path + "\")");
  module_ = LoadLibraryA(path.c_str());
  if (module_ == nullptr) {
    const DWORD error = GetLastError();
    throw Failure(ExitCode::kModuleNotLoaded, "cannot load module " + path + ExplainLoadFailure(path, error));
  }
  for (int i = 0; i < kEntryCount; ++i) entries_[i] = GetProcAddress(module_, kEntryNames[i]);
}

BlockModule::~BlockModule() {
  call_log::Note("FreeLibrary(" + Pointer(module_) + ")");
  FreeLibrary(module_);
}

void BlockModule::Require(std::initializer_list<Entry> needed, const char* purpose) const {
  std::string missing;
  for (const Entry entry : needed)
    if (!Has(entry)) missing += std::string(missing.empty() ? "" : ", ") + EntryName(entry);
  if (!missing.empty())
    throw Failure(ExitCode::kMissingEntryPoints, path_ + " lacks entry points " + purpose + ": " + missing);
}

FARPROC BlockModule::Bound(Entry entry) const {
  Require({entry}, "needed");
  return entries_[static_cast<int>(entry)];
}

void BlockModule::IsUserDLL32() const {
  Call("IsUserDLL32", "");
  EntryAs<NoArgumentsFunction>(Entry::kIsUserDLL32)();
}

const char* BlockModule::GetDLLName() const {
  Call("GetDLLName", "");
  const char* name = EntryAs<NameFunction>(Entry::kGetDLLName)();
  Return("GetDLLName", Quoted(name));
  return name;
}

void BlockModule::InitUserDLL(void* block) const {
  Call("InitUserDLL", "block=" + Pointer(block));
  EntryAs<BlockFunction>(Entry::kInitUserDLL)(block);
}

void BlockModule::DisposeUserDLL(void* block) const {
  Call("DisposeUserDLL", "block=" + Pointer(block));
  EntryAs<BlockFunction>(Entry::kDisposeUserDLL)(block);
}

void BlockModule::GetNumberOfInputsOutputs2(void* io, void* userData) const {
  Call("GetNumberOfInputsOutputs2", "io=" + Pointer(io) + ", 0, userData=" + Pointer(userData) + ", 0");
  EntryAs<DescribeInstanceFunction>(Entry::kGetNumberOfInputsOutputs2)(io, 0, userData, 0);
}

void BlockModule::CallParameterDialogDLL(void* block, void* io) const {
  Call("CallParameterDialogDLL", "block=" + Pointer(block) + ", io=" + Pointer(io));
  EntryAs<DialogFunction>(Entry::kCallParameterDialogDLL)(block, io);
}

std::int32_t BlockModule::CanSimulateDLL(void* block) const {
  Call("CanSimulateDLL", "block=" + Pointer(block));
  const std::int32_t result = EntryAs<CanSimulateFunction>(Entry::kCanSimulateDLL)(block);
  Return("CanSimulateDLL", std::to_string(result));
  return result;
}

void BlockModule::InitSimulationDLL(void* block) const {
  Call("InitSimulationDLL", "block=" + Pointer(block) + ", 0, 0");
  EntryAs<InitSimulationFunction>(Entry::kInitSimulationDLL)(block, 0, 0);
}

void BlockModule::SimulateDLL(void* block, void* outputs) const {
  Call("SimulateDLL", "0, 0, 0, block=" + Pointer(block) + ", 0, outputs=" + Pointer(outputs));
  EntryAs<SimulateFunction>(Entry::kSimulateDLL)(0, 0, 0, block, 0, outputs);
}

void BlockModule::EndSimulationDLL2() const {
  Call("EndSimulationDLL2", "0");
  EntryAs<EndSimulationFunction>(Entry::kEndSimulationDLL2)(0);
}

void BlockModule::WriteToFile(std::uint32_t file, void* block) const {
  Call("WriteToFile", "file=" + Hex(file) + ", block=" + Pointer(block));
  EntryAs<SystemFileFunction>(Entry::kWriteToFile)(file, block);
}

void BlockModule::ReadFromFile(std::uint32_t file, void* block) const {
  Call("ReadFromFile", "file=" + Hex(file) + ", block=" + Pointer(block));
  EntryAs<SystemFileFunction>(Entry::kReadFromFile)(file, block);
}

std::int32_t BlockModule::NumberOfLinesInSystemFile() const {
  Call("NumberOfLinesInSystemFile", "");
  const std::int32_t lines = EntryAs<LineCountFunction>(Entry::kNumberOfLinesInSystemFile)();
  Return("NumberOfLinesInSystemFile", std::to_string(lines));
  return lines;
}

}  // namespace blockhost
