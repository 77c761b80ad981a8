#include "bridge_fixture.h"

#include <cstring>
#include <fstream>

namespace bridge_test {

using namespace ostrel_test;

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::int32_t Decoded(const unsigned char* slot) {
  static_assert(sizeof(long double) >= kSlot, "i686 long double holds an x87 extended value");
  long double value = 0;
  std::memset(&value, 0, sizeof value);
  std::memcpy(&value, slot, kSlot);
  return static_cast<std::int32_t>(value);
}

void WriteSettings(const BridgeSettings& s) {
  const std::string file = BesideTestProgram("OSL_S7AG.ini");
  DeleteFileA(file.c_str());
  const std::pair<const char*, int> keys[] = {
      {"Port", s.Port > 0 ? s.Port : SoftPlc::Port()},
      {"UnitId", s.UnitId},
      {"FirstRegister", s.First},
      {"RegisterCount", s.Count},
      {"TimeoutMs", static_cast<int>(s.TimeoutMs)},
      {"ReconnectMs", static_cast<int>(kReconnectMs)},
      {"ReconnectMaxMs", static_cast<int>(kReconnectMaxMs)},
      {"CycleMs", s.CycleMs},
      {"StatusOffset", s.StatusOffset},
  };
  WritePrivateProfileStringA("Modbus", "Host", "127.0.0.1", file.c_str());
  WritePrivateProfileStringA("Modbus", "Mode", s.Mode, file.c_str());
  if (s.LogFile != nullptr) WritePrivateProfileStringA("Modbus", "LogFile", s.LogFile, file.c_str());
  for (const auto& [key, value] : keys) {
    if (value >= 0) WritePrivateProfileStringA("Modbus", key, std::to_string(value).c_str(), file.c_str());
  }
  if (s.IdleStopMs >= 0)
    WritePrivateProfileStringA("Bridge", "IdleStopMs", std::to_string(s.IdleStopMs).c_str(), file.c_str());
  for (std::size_t k = 0; k < s.Areas.size(); ++k) {
    const std::string section = "Area" + std::to_string(k + 1);
    const Area& a = s.Areas[k];
    WritePrivateProfileStringA(section.c_str(), "Table", a.Table, file.c_str());
    WritePrivateProfileStringA(section.c_str(), "First", std::to_string(a.First).c_str(), file.c_str());
    WritePrivateProfileStringA(section.c_str(), "Count", std::to_string(a.Count).c_str(), file.c_str());
    WritePrivateProfileStringA(section.c_str(), "ImageOffset", std::to_string(a.ImageOffset).c_str(), file.c_str());
  }
}

void BridgeRun::SetUp() {
  if (!SoftPlc::Available()) GTEST_SKIP() << "no soft PLC: run through run_bridge_tests.py";
  ASSERT_NE(module.Handle(), nullptr) << "OstrelIn.dll beside the test program";
  ASSERT_TRUE(Bind(module));
  ASSERT_TRUE(SoftPlc::Command("pattern off"));
  ASSERT_TRUE(SoftPlc::Command("delay 0"));
  init(block.data());
  user = reinterpret_cast<ostrel::TUserData*>(
      static_cast<std::uintptr_t>(ostrel::ReadRecordField(block.data(), ostrel::block_record::kUserDataOffset)));
  ASSERT_NE(user, nullptr);
}

void BridgeRun::TearDown() {
  if (user != nullptr) {
    endSimulation(0);
    dispose(block.data());
  }
}

void BridgeRun::SetLines(const std::vector<const char*>& lines) {
  for (std::size_t k = 0; k < lines.size(); ++k) user->Addresses[k] = lines[k];
  user->Count = static_cast<std::int32_t>(lines.size());
}

void BridgeRun::StartRun(const BridgeSettings& settings, const std::vector<const char*>& lines) {
  WriteSettings(settings);
  SetLines(lines);
  EXPECT_EQ(canSimulate(block.data()), 1);
  initSimulation(block.data(), 0, 0);
}

Values BridgeRun::Step() {
  const double start = NowMs();
  simulate(0, 0, 0, block.data(), 0, outputs.data());
  lastStepMs = NowMs() - start;
  if (lastStepMs > longestStepMs) longestStepMs = lastStepMs;
  Values values;
  for (int k = 0; k < user->Count; ++k) values.push_back(Decoded(outputs.data() + kSlot * k));
  return values;
}

bool BridgeRun::StepUntil(const Values& expected) {
  const DWORD start = GetTickCount();
  do {
    if (Step() == expected) return true;
    Sleep(20);
  } while (GetTickCount() - start < kSettleMs);
  return false;
}

void BridgeRun::Set(int reg, const std::vector<int>& values, const char* verb) {
  std::string line = std::string(verb) + " " + std::to_string(reg);
  for (int v : values) line += " " + std::to_string(v);
  ASSERT_TRUE(SoftPlc::Command(line)) << line;
}

void IniRun::StartIni(const std::string& ini, const std::vector<std::string>& lines) {
  const std::string file = BesideTestProgram("OSL_S7AG.ini");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << ini;
  Lines(lines);
  EXPECT_EQ(canSimulate(block.data()), 1);
  initSimulation(block.data(), 0, 0);
}

void IniRun::Lines(const std::vector<std::string>& lines) {
  text_ = lines;
  std::vector<const char*> pointers;
  for (const std::string& line : text_) pointers.push_back(line.c_str());
  SetLines(pointers);
}

Values IniRun::StatusOf(int offset) {
  std::vector<std::string> lines;
  for (int w = 0; w < kWords; ++w) lines.push_back("W" + std::to_string(offset + 2 * w));
  Lines(lines);
  return Step();
}

bool IniRun::StateUntil(int state, int offset) {
  const DWORD start = GetTickCount();
  do {
    if (StatusOf(offset)[kState] == state) return true;
    Sleep(5);
  } while (GetTickCount() - start < kSettleMs);
  return false;
}

std::vector<std::uint8_t> IniRun::ImageBytes(std::uint32_t offset, std::uint32_t count) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t done = 0; done < count; done += kLinesPerStep) {
    std::vector<std::string> lines;
    for (std::uint32_t k = done; k < count && k < done + kLinesPerStep; ++k) lines.push_back(std::to_string(offset + k));
    Lines(lines);
    for (std::int32_t value : Step()) bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

bool IniRun::ByteUntil(std::uint32_t offset, int value) {
  const DWORD start = GetTickCount();
  do {
    if (ImageBytes(offset, 1)[0] == value) return true;
    Sleep(5);
  } while (GetTickCount() - start < kSettleMs);
  return false;
}

BridgeRunner::BridgeRunner() : module_(LoadLibraryA(BesideTestProgram("OstrelIn.dll").c_str())) {}

BridgeRunner::~BridgeRunner() {
  if (module_ == nullptr) return;
  if (user_ != nullptr) {
    reinterpret_cast<EndSimulationFn>(reinterpret_cast<void*>(GetProcAddress(module_, "EndSimulationDLL2")))(0);
    reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DisposeUserDLL")))(block_.data());
  }
  FreeLibrary(module_);
}

bool BridgeRunner::Bind() {
  if (module_ == nullptr) return false;
  const auto entry = [this](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module_, name)); };
  init_ = reinterpret_cast<InitFn>(entry("InitUserDLL"));
  canSimulate_ = reinterpret_cast<CanSimulateFn>(entry("CanSimulateDLL"));
  initSimulation_ = reinterpret_cast<InitSimulationFn>(entry("InitSimulationDLL"));
  simulate_ = reinterpret_cast<SimulateFn>(entry("SimulateDLL"));
  return init_ && canSimulate_ && initSimulation_ && simulate_ && entry("EndSimulationDLL2") && entry("DisposeUserDLL");
}

bool BridgeRunner::Start(const std::vector<std::string>& lines) {
  if (user_ == nullptr) {
    if (!Bind()) return false;
    init_(block_.data());
    user_ = reinterpret_cast<ostrel::TUserData*>(
        static_cast<std::uintptr_t>(ostrel::ReadRecordField(block_.data(), ostrel::block_record::kUserDataOffset)));
    if (user_ == nullptr) return false;
  }
  lines_ = lines;
  for (std::size_t k = 0; k < lines_.size(); ++k) user_->Addresses[k] = lines_[k];
  user_->Count = static_cast<std::int32_t>(lines_.size());
  if (canSimulate_(block_.data()) != 1) return false;
  initSimulation_(block_.data(), 0, 0);
  return true;
}

Values BridgeRunner::Step() {
  simulate_(0, 0, 0, block_.data(), 0, outputs_.data());
  Values values;
  for (int k = 0; k < user_->Count; ++k) values.push_back(Decoded(outputs_.data() + kSlot * k));
  return values;
}

bool BridgeRunner::Run(int steps) {
  if (!Start()) return false;
  for (int i = 0; i < steps; ++i) {
    Step();
    Sleep(1);
  }
  return true;
}

}  // namespace bridge_test
