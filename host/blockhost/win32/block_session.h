#pragma once
// One block of a model, as the host keeps it: a zero-filled block record
// holding the host window, and the host's IoDescription. Creating a session
// is the host's opening sequence (IsUserDLL32, GetDLLName, InitUserDLL);
// destroying it calls DisposeUserDLL.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "block_module.h"
#include "host_file.h"

namespace blockhost {

// The host's record per block: larger than the block's two fields reach (byte 5583).
constexpr std::size_t kBlockRecordSize = 8192;

struct OutputDescription {
  int inputCount = 0;
  int outputCount = 0;                   // as the block reported it
  std::vector<std::string> outputNames;  // at most the record's 50 slots
};

class BlockSession {
 public:
  BlockSession(const BlockModule& module, HWND hostWindow);
  ~BlockSession();
  BlockSession(const BlockSession&) = delete;
  BlockSession& operator=(const BlockSession&) = delete;

  const BlockModule& Module() const { return module_; }
  void* Record() { return record_.data(); }
  // The pointer InitUserDLL stored in the record's UserData field.
  void* UserData() const;
  const std::string& BlockTypeName() const { return blockTypeName_; }

  // ReadFromFile at the file's start; the host checks nothing of the content.
  void ReadSection(HostFile& file);
  // WriteToFile into a new file that then replaces path.
  void WriteModel(const std::string& path);
  // GetNumberOfInputsOutputs2 into a fresh IoDescription.
  OutputDescription Describe();
  // CallParameterDialogDLL; true when the block rewrote the IoDescription (OK).
  bool EditParameters();

 private:
  const BlockModule& module_;
  std::vector<unsigned char> record_;
  std::string blockTypeName_;
};

}  // namespace blockhost
