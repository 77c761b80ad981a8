// The host's step and the poll cycles through the bridge against an S7 PLC
// (node-snap7's server at OSTREL_S7_PORT, perhaps behind a delay line): B
// blocks of 5 word lines, one host step being SimulateDLL of every block, as
// a host runs a model; the PLC's N areas of 10 bytes each in cyclic mode.
// With --standin the same blocks run against the stand-in PLC library (the
// program copied beside it): the block's own step.
//
//   s7_step_bench.exe --areas N [--blocks B] [--cycle-ms MS] [--rounds R] [--round-ms MS] [--standin]
//
// Prints one line of "key=value" figures: the median host step and its cost
// per block, and against the bridge the poll cycles per second (from the
// status record's cycle count, read through entry 36) and the median age of
// the data the blocks saw.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host_steps.h"

namespace {

using namespace bench;

constexpr int kAreaBytes = 10;
constexpr int kAreaSpacing = 100;
constexpr int kStatusOffset = 4000;
constexpr int kMaxAreas = 8;
constexpr int kMaxBlocks = 100;
constexpr DWORD kConnectMs = 5000;
// The areas of the snap7 server of tests/s7peer, in the order they are added.
const char* const kAreaKeys[kMaxAreas] = {"Area=I", "Area=Q", "Area=M", "Area=DB\r\nDB=1", "Area=DB\r\nDB=2",
                                          "Area=DB\r\nDB=3", "Area=DB\r\nDB=10", "Area=DB\r\nDB=1"};
const int kAreaStarts[kMaxAreas] = {0, 0, 0, 0, 0, 0, 0, 500};

struct Options {
  int Areas = 1;
  int Blocks = 1;
  int CycleMs = 0;
  int Rounds = 5;
  int RoundMs = 300;
  bool Standin = false;
};

int Fail(const char* what) {
  std::fprintf(stderr, "s7_step_bench: %s\n", what);
  return 1;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--areas" && hasValue) o.Areas = std::atoi(argv[++i]);
    else if (arg == "--blocks" && hasValue) o.Blocks = std::atoi(argv[++i]);
    else if (arg == "--cycle-ms" && hasValue) o.CycleMs = std::atoi(argv[++i]);
    else if (arg == "--rounds" && hasValue) o.Rounds = std::atoi(argv[++i]);
    else if (arg == "--round-ms" && hasValue) o.RoundMs = std::atoi(argv[++i]);
    else if (arg == "--standin") o.Standin = true;
    else return false;
  }
  return o.Areas >= 1 && o.Areas <= kMaxAreas && o.Blocks >= 1 && o.Blocks <= kMaxBlocks && o.Rounds >= 1;
}

void WriteSettings(int port, const Options& o) {
  std::ofstream ini(BesideThisProgram("OSL_S7AG.ini"), std::ios::binary | std::ios::trunc);
  ini << "[Bridge]\r\nMode=Cyclic\r\n[PLC1]\r\nProtocol=S7\r\nHost=127.0.0.1\r\nPort=" << port
      << "\r\nTimeoutMs=1000\r\nMaxInFlight=8\r\nCycleMs=" << o.CycleMs << "\r\nStatusOffset=" << kStatusOffset << "\r\n";
  for (int a = 0; a < o.Areas; ++a) {
    ini << "[Area" << a + 1 << "]\r\nPLC=1\r\n" << kAreaKeys[a] << "\r\nStart=" << kAreaStarts[a]
        << "\r\nCount=" << kAreaBytes << "\r\nImageOffset=" << a * kAreaSpacing << "\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return Fail("bad arguments");
  if (!o.Standin) {
    const char* portText = std::getenv("OSTREL_S7_PORT");
    const int port = portText == nullptr ? 0 : std::atoi(portText);
    if (port <= 0) return Fail("OSTREL_S7_PORT names no port");
    WriteSettings(port, o);
  }
  Host host;
  if (!host.Load()) return Fail("OstrelIn.dll does not load or lacks a run entry point");
  // Block b reads words of the areas in turn.
  const auto byteOfLine = [&o](int line) { return (line % o.Areas) * kAreaSpacing + 2 * (line % (kAreaBytes / 2)); };
  if (!host.Start(o.Blocks, byteOfLine)) return Fail("CanSimulateDLL refused the run");
  const ImageFn image = o.Standin ? nullptr : BridgeImage();
  if (!o.Standin && (image == nullptr || !Connected(host, image, kStatusOffset, kConnectMs))) return Fail("the bridge read no cycle of the S7 PLC");
  const double cycles = o.Standin ? 0 : CyclesPerSecond(host, image, kStatusOffset);
  double stepUs = 0;
  double ageMs = 0;
  TimeSteps(host, image, kStatusOffset, o.Rounds, o.RoundMs, stepUs, ageMs);
  host.Stop();
  if (o.Standin) {
    std::printf("mode=standin blocks=%d step_us=%.3f per_block_us=%.3f\n", o.Blocks, stepUs, stepUs / o.Blocks);
  } else {
    std::printf("mode=s7 areas=%d blocks=%d cycle_ms=%d cycles_per_s=%.0f step_us=%.3f per_block_us=%.3f age_ms=%.0f\n",
                o.Areas, o.Blocks, o.CycleMs, cycles, stepUs, stepUs / o.Blocks, ageMs);
  }
  return 0;
}
