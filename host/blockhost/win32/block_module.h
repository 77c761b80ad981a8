#pragma once
// A block module bound as the host binds it: loaded by path, its entry
// points found by their exported names and called as stdcall functions with
// 32-bit slots. Every call goes through here, so --log-calls sees them all.
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace blockhost {

// The entry points a host knows, in the order info lists them.
enum class Entry {
  kIsUserDLL32,
  kGetDLLName,
  kInitUserDLL,
  kDisposeUserDLL,
  kGetParameterStruct,
  kGetDialogEnableStruct,
  kGetNumberOfInputsOutputs,
  kGetNumberOfInputsOutputs2,
  kCallParameterDialogDLL,
  kCanSimulateDLL,
  kInitSimulationDLL,
  kSimulateDLL,
  kEndSimulationDLL2,
  kWriteToFile,
  kReadFromFile,
  kNumberOfLinesInSystemFile,
};
constexpr int kEntryCount = 16;

const char* EntryName(Entry entry);
std::vector<Entry> AllEntries();

class BlockModule {
 public:
  // Throws Failure(kModuleNotLoaded) when LoadLibraryA refuses the file.
  explicit BlockModule(const std::string& path);
  ~BlockModule();
  BlockModule(const BlockModule&) = delete;
  BlockModule& operator=(const BlockModule&) = delete;

  const std::string& Path() const { return path_; }
  HMODULE Handle() const { return module_; }
  bool Has(Entry entry) const { return entries_[static_cast<int>(entry)] != nullptr; }
  // Throws Failure(kMissingEntryPoints) naming every needed entry point that is absent.
  void Require(std::initializer_list<Entry> needed, const char* purpose) const;

  void IsUserDLL32() const;
  const char* GetDLLName() const;
  void InitUserDLL(void* block) const;
  void DisposeUserDLL(void* block) const;
  void GetNumberOfInputsOutputs2(void* io, void* userData) const;
  void CallParameterDialogDLL(void* block, void* io) const;
  std::int32_t CanSimulateDLL(void* block) const;
  void InitSimulationDLL(void* block) const;
  void SimulateDLL(void* block, void* outputs) const;
  void EndSimulationDLL2() const;
  void WriteToFile(std::uint32_t file, void* block) const;
  void ReadFromFile(std::uint32_t file, void* block) const;
  std::int32_t NumberOfLinesInSystemFile() const;

 private:
  // The bound address; throws Failure(kMissingEntryPoints) rather than call through null.
  FARPROC Bound(Entry entry) const;
  template <class Function>
  Function EntryAs(Entry entry) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(Bound(entry)));
  }

  std::string path_;
  HMODULE module_ = nullptr;
  FARPROC entries_[kEntryCount] = {};
};

}  // namespace blockhost
