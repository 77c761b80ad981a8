// Entry 36's cost with recording off, with recording on, and in replay,
// side by side in one process: the bridge beside this program (in its
// folder) against the soft PLC at OSTREL_SOFTPLC_PORT, loaded and called by
// ordinal as a host's PLC library is. The areas are the example model's (the
// demo's ini); every call takes a fresh snapshot, as with one block per step.
// Rounds of the three kinds take turns, each a new run begun by entry 21 with
// the ini rewritten: off (no Record), on (Record=bench.rec), replay
// (Mode=Replay of the recording the last "on" round made, ReplayClock=Calls).
//
//   recording_cost_bench.exe [--rounds R] [--calls N]
//
// Prints one line of key=value figures: the median ns per entry-36 call of
// each kind, and on less off.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "block_entries.h"

namespace {

using namespace bench;
using BeginRunFn = std::uint16_t(__stdcall*)();
using ImageFn = const std::uint8_t*(__stdcall*)();

constexpr int kWarmCalls = 20000;
constexpr double kNsPerSecond = 1e9;

enum class Kind { Off, On, Replay };

int Fail(const char* what) {
  std::fprintf(stderr, "recording_cost_bench: %s\n", what);
  return 1;
}

void WriteSettings(int port, Kind kind) {
  const std::string file = BesideThisProgram("OSL_S7AG.ini");
  std::string text = "[Bridge]\r\nLogFile=bench.log\r\n";
  if (kind == Kind::On) text += "Record=bench.rec\r\n";
  if (kind == Kind::Replay) text += "Mode=Replay\r\nReplayFile=bench.rec\r\nReplayClock=Calls\r\n";
  text += "[PLC1]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
          "\r\nTimeoutMs=1000\r\nCycleMs=10\r\nStatusOffset=1000\r\n"
          "[Area1]\r\nTable=Holding\r\nFirst=0\r\nCount=16\r\nImageOffset=0\r\n"
          "[Area2]\r\nTable=Input\r\nFirst=0\r\nCount=10\r\nImageOffset=186\r\n"
          "[Area3]\r\nTable=Coils\r\nFirst=0\r\nCount=8\r\nImageOffset=300\r\n";
  const HANDLE out = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int calls = 200000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (arg == "--calls") calls = std::atoi(argv[i + 1]);
    else return Fail("bad arguments");
  }
  const char* portText = std::getenv("OSTREL_SOFTPLC_PORT");
  const int port = portText == nullptr ? 0 : std::atoi(portText);
  if (port <= 0) return Fail("OSTREL_SOFTPLC_PORT names no port");
  WriteSettings(port, Kind::Off);
  const HMODULE plc = LoadLibraryA(BesideThisProgram("OSL_S7AG.DLL").c_str());
  if (plc == nullptr) return Fail("the bridge does not load");
  const auto beginRun = reinterpret_cast<BeginRunFn>(reinterpret_cast<void*>(GetProcAddress(plc, MAKEINTRESOURCEA(21))));
  const auto image = reinterpret_cast<ImageFn>(reinterpret_cast<void*>(GetProcAddress(plc, MAKEINTRESOURCEA(36))));
  if (beginRun == nullptr || image == nullptr) return Fail("entries 21 and 36 missing");

  std::vector<double> ns[3];
  const Kind kinds[] = {Kind::Off, Kind::On, Kind::Replay};
  for (int round = 0; round < rounds; ++round) {
    for (Kind kind : kinds) {
      WriteSettings(port, kind);
      if (beginRun() == 0) return Fail(kind == Kind::Replay ? "the replay was refused" : "entry 21 found no PLC");
      for (int i = 0; i < kWarmCalls; ++i) image();
      ns[static_cast<int>(kind)].push_back(SecondsPerCall(calls, [&] { image(); }) * kNsPerSecond);
    }
  }
  const double off = Median(ns[0]), on = Median(ns[1]), replay = Median(ns[2]);
  std::printf("entry36_off_ns=%.1f entry36_recording_ns=%.1f entry36_replay_ns=%.1f recording_extra_ns=%.1f rounds=%d calls=%d\n",
              off, on, replay, on - off, rounds, calls);
  WriteSettings(port, Kind::Off);
  beginRun();  // the last recording closed; the library stays loaded to the process's end
  return 0;
}
