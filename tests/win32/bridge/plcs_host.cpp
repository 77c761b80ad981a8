#include "plcs_host.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace bridge_test {

using namespace ostrel_test;

void WriteIni(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::ofstream out(BesideTestProgram("OSL_S7AG.ini"), std::ios::binary | std::ios::trunc);
  out << crlf;
}

namespace {

// Longer than the log writer's pause before it ends, so a file that stays
// the same for this long has everything written that was queued before.
constexpr DWORD kLogSettledMs = 600;
constexpr DWORD kLogSettleLookMs = 50;
constexpr DWORD kLogSettleMostMs = 5000;

std::string FileNow(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string ReadBesideProgram(const char* fileName) {
  const std::string path = BesideTestProgram(fileName);
  std::string text = FileNow(path);
  DWORD unchangedMs = 0;
  for (DWORD waited = 0; unchangedMs < kLogSettledMs && waited < kLogSettleMostMs; waited += kLogSettleLookMs) {
    Sleep(kLogSettleLookMs);
    const std::string now = FileNow(path);
    unchangedMs = now == text ? unchangedMs + kLogSettleLookMs : 0;
    text = now;
  }
  return text;
}

int EnvPort(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? 0 : std::atoi(value);
}

BlocksHost::BlocksHost(std::vector<std::vector<std::string>> blockLines)
    : module_(LoadLibraryA(BesideTestProgram("OstrelIn.dll").c_str())) {
  if (module_ == nullptr) return;
  const auto entry = [this](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module_, name)); };
  init_ = reinterpret_cast<InitFn>(entry("InitUserDLL"));
  dispose_ = reinterpret_cast<InitFn>(entry("DisposeUserDLL"));
  canSimulate_ = reinterpret_cast<CanSimulateFn>(entry("CanSimulateDLL"));
  initSimulation_ = reinterpret_cast<InitSimulationFn>(entry("InitSimulationDLL"));
  simulate_ = reinterpret_cast<SimulateFn>(entry("SimulateDLL"));
  for (std::vector<std::string>& lines : blockLines) {
    Block block;
    block.Lines = std::move(lines);
    block.Record.assign(kHostRecordSize, 0);
    block.Outputs.assign(ostrel::kMaxAddressLines * kSlot, 0);
    blocks_.push_back(std::move(block));
  }
  for (Block& block : blocks_) {
    init_(block.Record.data());
    block.User = reinterpret_cast<ostrel::TUserData*>(static_cast<std::uintptr_t>(
        ostrel::ReadRecordField(block.Record.data(), ostrel::block_record::kUserDataOffset)));
    if (block.User == nullptr) continue;
    // Short lines only: no heap across modules.
    for (std::size_t k = 0; k < block.Lines.size(); ++k) block.User->Addresses[k] = block.Lines[k];
    block.User->Count = static_cast<std::int32_t>(block.Lines.size());
  }
}

BlocksHost::~BlocksHost() { Free(); }

void BlocksHost::Free() {
  if (module_ == nullptr) return;
  for (Block& block : blocks_) {
    if (block.User != nullptr) dispose_(block.Record.data());
    block.User = nullptr;
  }
  FreeLibrary(module_);
  module_ = nullptr;
}

bool BlocksHost::Start() {
  for (Block& block : blocks_) {
    if (block.User == nullptr || canSimulate_(block.Record.data()) != 1) return false;
  }
  for (Block& block : blocks_) initSimulation_(block.Record.data(), 0, 0);
  return true;
}

bool BlocksHost::AwaitCurrent(std::size_t k, const std::vector<std::size_t>& stateLines) {
  const DWORD start = GetTickCount();
  do {
    const Values v = Step(k);
    bool current = true;
    for (std::size_t line : stateLines) current = current && v[line] == 1;
    if (current) return true;
    Sleep(5);
  } while (GetTickCount() - start < kSettleMs);
  return false;
}

Values BlocksHost::Step(std::size_t k) {
  Block& block = blocks_[k];
  simulate_(0, 0, 0, block.Record.data(), 0, block.Outputs.data());
  Values values;
  for (std::size_t i = 0; i < block.Lines.size(); ++i) values.push_back(Decoded(block.Outputs.data() + kSlot * i));
  return values;
}

}  // namespace bridge_test
