#pragma once
// What the benchmarks that step blocks through the bridge share: a host that
// loads the unchanged OstrelIn.dll beside the program and runs B blocks of
// five word lines, one host step being SimulateDLL of every block; the
// clock they time it with, and the bridge's image as entry 36 hands it out.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "block_entries.h"
#include "block_record.h"
#include "output_vector.h"
#include "user_data.h"

namespace bench {

constexpr int kLinesPerBlock = 5;
using ImageFn = const std::uint8_t*(__stdcall*)();

inline double NowUs() {
  static const double countsPerUs = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1e6;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / countsPerUs;
}

inline int WordAt(const std::uint8_t* image, int offset) {
  return static_cast<std::int16_t>(image[offset] << 8 | image[offset + 1]);
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Host {
  HMODULE block = nullptr;
  BlockFn init = nullptr;
  BlockFn dispose = nullptr;
  CanSimulateFn canSimulate = nullptr;
  InitSimulationFn initSimulation = nullptr;
  SimulateFn simulate = nullptr;
  EndSimulationFn endSimulation = nullptr;
  std::vector<std::vector<unsigned char>> records;
  std::vector<unsigned char> outputs =
      std::vector<unsigned char>(ostrel::kMaxAddressLines * ostrel::output_vector::kExtendedSize, 0);

  bool Load() {
    block = LoadLibraryA(BesideThisProgram("OstrelIn.dll").c_str());
    if (block == nullptr) return false;
    init = Entry<BlockFn>(block, "InitUserDLL");
    dispose = Entry<BlockFn>(block, "DisposeUserDLL");
    canSimulate = Entry<CanSimulateFn>(block, "CanSimulateDLL");
    initSimulation = Entry<InitSimulationFn>(block, "InitSimulationDLL");
    simulate = Entry<SimulateFn>(block, "SimulateDLL");
    endSimulation = Entry<EndSimulationFn>(block, "EndSimulationDLL2");
    return init && dispose && canSimulate && initSimulation && simulate && endSimulation;
  }

  // Line k of block b reads the word at byteOfLine(5b + k).
  bool Start(int blocks, const std::function<int(int line)>& byteOfLine) {
    records.assign(static_cast<std::size_t>(blocks), std::vector<unsigned char>(kHostRecordSize, 0));
    for (int b = 0; b < blocks; ++b) {
      init(records[b].data());
      auto* user = reinterpret_cast<ostrel::TUserData*>(static_cast<std::uintptr_t>(
          ostrel::ReadRecordField(records[b].data(), ostrel::block_record::kUserDataOffset)));
      for (int k = 0; k < kLinesPerBlock; ++k) user->Addresses[k] = "W" + std::to_string(byteOfLine(kLinesPerBlock * b + k));
      user->Count = kLinesPerBlock;
    }
    for (auto& record : records) {
      if (canSimulate(record.data()) != 1) return false;
    }
    for (auto& record : records) initSimulation(record.data(), 0, 0);
    return true;
  }

  void HostStep() {
    for (auto& record : records) simulate(0, 0, 0, record.data(), 0, outputs.data());
  }

  void Stop() {
    endSimulation(0);
    for (auto& record : records) dispose(record.data());
    FreeLibrary(block);
  }
};

// The bridge's image as entry 36 hands it out, for its status record.
inline ImageFn BridgeImage() {
  const HMODULE plc = GetModuleHandleA("OSL_S7AG.DLL");
  return plc == nullptr ? nullptr
                        : reinterpret_cast<ImageFn>(reinterpret_cast<void*>(GetProcAddress(plc, MAKEINTRESOURCEA(36))));
}

// The status record's words the step benchmarks read (link state, data age,
// cycle count), from the record's first byte.
constexpr int kStatusAgeWord = 2;
constexpr int kStatusCyclesWord = 4;
constexpr int kCycleCountWrap = 32768;
constexpr double kCountSeconds = 2.0;
constexpr DWORD kCountPauseMs = 5;

// Steps the blocks until the status record at statusOffset says current,
// for at most connectMs, pauseMs between steps (finer where the connect
// itself is timed).
inline bool Connected(Host& host, ImageFn image, int statusOffset, DWORD connectMs, DWORD pauseMs = kCountPauseMs) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < connectMs) {
    host.HostStep();
    if (WordAt(image(), statusOffset) == 1) return true;
    Sleep(pauseMs);
  }
  return false;
}

// The poll cycles per second, from the status record's cycle count over
// kCountSeconds of host steps.
inline double CyclesPerSecond(Host& host, ImageFn image, int statusOffset) {
  int last = WordAt(image(), statusOffset + kStatusCyclesWord);
  int cycles = 0;
  const double start = NowUs();
  while (NowUs() - start < kCountSeconds * 1e6) {
    host.HostStep();
    const int now = WordAt(image(), statusOffset + kStatusCyclesWord);
    cycles += (now - last + kCycleCountWrap) % kCycleCountWrap;
    last = now;
    Sleep(kCountPauseMs);
  }
  return cycles / ((NowUs() - start) / 1e6);
}

// Host steps back to back for rounds of roundMs each; the median step, and
// the median age the status record gave after the steps (none without image).
inline void TimeSteps(Host& host, ImageFn image, int statusOffset, int rounds, int roundMs, double& stepUs,
                      double& ageMs) {
  std::vector<double> steps;
  std::vector<double> ages;
  for (int round = 0; round < rounds; ++round) {
    const double roundStart = NowUs();
    while (NowUs() - roundStart < roundMs * 1e3) {
      const double start = NowUs();
      host.HostStep();
      steps.push_back(NowUs() - start);
      if (image != nullptr) ages.push_back(WordAt(image(), statusOffset + kStatusAgeWord));
    }
  }
  stepUs = Median(steps);
  ageMs = Median(ages);
}

}  // namespace bench
