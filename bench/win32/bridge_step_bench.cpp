// The host's step through the Modbus bridge: N blocks of 5 word lines each,
// one host step being SimulateDLL of every block, as a host runs a model.
// The unchanged OstrelIn.dll loads the OSL_S7AG.DLL beside this program:
// the bridge (in its folder, against the soft PLC at OSTREL_SOFTPLC_PORT) or,
// for the block's own step, the stand-in PLC library (the program copied
// beside it).
//
//   bridge_step_bench.exe --blocks N [--mode cyclic|step|standin] [--cycle-ms MS]
//                         [--rounds R] [--round-ms MS]
//   bridge_step_bench.exe --cycles-per-second   (CycleMs=0, 100 registers)
//   bridge_step_bench.exe --flight AREAS IN_FLIGHT  (CycleMs=0, AREAS areas of
//                         10 registers, MaxInFlight=IN_FLIGHT: cycles per second)
//   bridge_step_bench.exe --four-plcs [--down-port P]  (CycleMs=0; PLC4 at P
//                         when given, else like the others: PLC1..3's median data age)
//
// Prints one line of "key=value" figures: the median host step and its cost
// per block, and in cyclic mode the median age of the data the blocks saw
// (from the bridge's status record, read through entry 36 after each host
// step) and the poll cycles per second.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host_steps.h"

namespace {

using namespace bench;

constexpr int kRegisters = 100;
constexpr int kStatusOffset = 1000;

struct Options {
  int Blocks = 1;
  std::string Mode = "cyclic";
  int CycleMs = 10;
  int Rounds = 5;
  int RoundMs = 300;
  bool CyclesPerSecond = false;
  int FlightAreas = 0;  // > 0: --flight
  int InFlight = 1;
  bool FourPlcs = false;
  int DownPort = 0;
};

constexpr int kFlightRegisters = 10;
constexpr int kPlcs = 4;
constexpr int kMeasureUs = 2000000;

int Fail(const char* what) {
  std::fprintf(stderr, "bridge_step_bench: %s\n", what);
  return 1;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--blocks" && hasValue) o.Blocks = std::atoi(argv[++i]);
    else if (arg == "--mode" && hasValue) o.Mode = argv[++i];
    else if (arg == "--cycle-ms" && hasValue) o.CycleMs = std::atoi(argv[++i]);
    else if (arg == "--rounds" && hasValue) o.Rounds = std::atoi(argv[++i]);
    else if (arg == "--round-ms" && hasValue) o.RoundMs = std::atoi(argv[++i]);
    else if (arg == "--cycles-per-second") o.CyclesPerSecond = true;
    else if (arg == "--flight" && i + 2 < argc) {
      o.FlightAreas = std::atoi(argv[++i]);
      o.InFlight = std::atoi(argv[++i]);
    } else if (arg == "--four-plcs") o.FourPlcs = true;
    else if (arg == "--down-port" && hasValue) o.DownPort = std::atoi(argv[++i]);
    else return false;
  }
  return o.Blocks >= 1 && o.Blocks <= 100 && o.Rounds >= 1 &&
         (o.Mode == "cyclic" || o.Mode == "step" || o.Mode == "standin");
}

void WriteSettings(int port, const Options& o) {
  const std::string file = BesideThisProgram("OSL_S7AG.ini");
  DeleteFileA(file.c_str());
  const auto put = [&](const char* key, const std::string& value) {
    WritePrivateProfileStringA("Modbus", key, value.c_str(), file.c_str());
  };
  put("Host", "127.0.0.1");
  put("Port", std::to_string(port));
  put("FirstRegister", "0");
  put("RegisterCount", std::to_string(kRegisters));
  put("TimeoutMs", "1000");
  put("Mode", o.Mode == "step" ? "Step" : "Cyclic");
  put("CycleMs", std::to_string(o.CyclesPerSecond ? 0 : o.CycleMs));
  put("StatusOffset", std::to_string(kStatusOffset));
}

void WriteIni(const std::string& text) {
  std::ofstream out(BesideThisProgram("OSL_S7AG.ini"), std::ios::binary | std::ios::trunc);
  out << text;
}

std::string PlcSection(int n, int port, int inFlight) {
  return "[PLC" + std::to_string(n) + "]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
         "\r\nTimeoutMs=1000\r\nCycleMs=0\r\nMaxInFlight=" + std::to_string(inFlight) +
         "\r\nStatusOffset=" + std::to_string(kStatusOffset + 16 * (n - 1)) + "\r\n";
}

std::string AreaSection(int n, int plc, int first, int offset) {
  return "[Area" + std::to_string(n) + "]\r\nPLC=" + std::to_string(plc) + "\r\nTable=Holding\r\nFirst=" +
         std::to_string(first) + "\r\nCount=" + std::to_string(kFlightRegisters) +
         "\r\nImageOffset=" + std::to_string(offset) + "\r\n";
}

// One PLC, areas of ten registers, all read back to back.
void WriteFlightSettings(int port, const Options& o) {
  std::string ini = PlcSection(1, port, o.InFlight);
  for (int k = 0; k < o.FlightAreas; ++k) ini += AreaSection(k + 1, 1, 100 * k, 2 * kFlightRegisters * k);
  WriteIni(ini);
}

// Four PLCs of one area each; PLC4 at the down port when one is given.
void WriteFourPlcSettings(int port, const Options& o) {
  std::string ini;
  for (int n = 1; n <= kPlcs; ++n) {
    ini += PlcSection(n, n == kPlcs && o.DownPort > 0 ? o.DownPort : port, 1);
    ini += AreaSection(n, n, 0, 2 * kFlightRegisters * (n - 1));
  }
  WriteIni(ini);
}

int CyclesPerSecond(Host& host) {
  const ImageFn image = BridgeImage();
  if (image == nullptr) return Fail("no entry 36 in OSL_S7AG.DLL");
  const int first = WordAt(image(), kStatusOffset + 4);
  const double start = NowUs();
  int cycles = 0;
  int last = first;
  while (NowUs() - start < 2e6) {
    host.HostStep();
    const int now = WordAt(image(), kStatusOffset + 4);
    cycles += (now - last + 32768) % 32768;
    last = now;
    Sleep(5);
  }
  std::printf("mode=cyclic cycle_ms=0 registers=%d cycles_per_s=%.0f\n", kRegisters, cycles / ((NowUs() - start) / 1e6));
  return 0;
}

// Cycles of PLC1 per second, from its status record's cycle count.
int FlightCycles(Host& host, const Options& o) {
  const ImageFn image = BridgeImage();
  if (image == nullptr) return Fail("no entry 36 in OSL_S7AG.DLL");
  for (int i = 0; i < 20; ++i) host.HostStep();
  const double start = NowUs();
  int last = WordAt(image(), kStatusOffset + 4);
  int cycles = 0;
  while (NowUs() - start < kMeasureUs) {
    host.HostStep();
    const int now = WordAt(image(), kStatusOffset + 4);
    cycles += (now - last + 32768) % 32768;
    last = now;
    Sleep(2);
  }
  std::printf("mode=flight areas=%d registers_each=%d max_in_flight=%d cycles_per_s=%.1f\n", o.FlightAreas,
              kFlightRegisters, o.InFlight, cycles / ((NowUs() - start) / 1e6));
  return 0;
}

// The median data age of PLC1..3, sampled every 2 ms.
int FourPlcAges(Host& host, const Options& o) {
  const ImageFn image = BridgeImage();
  if (image == nullptr) return Fail("no entry 36 in OSL_S7AG.DLL");
  for (int i = 0; i < 20; ++i) host.HostStep();
  std::vector<double> ages[kPlcs - 1];
  const double start = NowUs();
  while (NowUs() - start < kMeasureUs) {
    host.HostStep();
    const std::uint8_t* now = image();
    for (int p = 0; p < kPlcs - 1; ++p) ages[p].push_back(WordAt(now, kStatusOffset + 16 * p + 2));
    Sleep(2);
  }
  std::printf("mode=four-plcs plc4=%s", o.DownPort > 0 ? "down" : "up");
  for (int p = 0; p < kPlcs - 1; ++p) std::printf(" plc%d_age_median_ms=%.0f", p + 1, Median(ages[p]));
  std::printf(" state_plc4=%d\n", WordAt(image(), kStatusOffset + 16 * (kPlcs - 1)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return Fail("bad arguments");
  if (o.Mode != "standin") {
    const char* portText = std::getenv("OSTREL_SOFTPLC_PORT");
    const int port = portText == nullptr ? 0 : std::atoi(portText);
    if (port <= 0) return Fail("OSTREL_SOFTPLC_PORT names no port");
    if (o.FlightAreas > 0) WriteFlightSettings(port, o);
    else if (o.FourPlcs) WriteFourPlcSettings(port, o);
    else WriteSettings(port, o);
  }
  Host host;
  if (!host.Load()) return Fail("OstrelIn.dll does not load or lacks a run entry point");
  const bool onePlcFigure = o.CyclesPerSecond || o.FlightAreas > 0 || o.FourPlcs;
  // Block b reads registers 5b.. (mod the range), five word lines.
  const auto byteOfLine = [](int line) { return 2 * (line % kRegisters); };
  if (!host.Start(onePlcFigure ? 1 : o.Blocks, byteOfLine)) return Fail("CanSimulateDLL refused the run");
  if (o.FlightAreas > 0 || o.FourPlcs) {
    const int rc = o.FlightAreas > 0 ? FlightCycles(host, o) : FourPlcAges(host, o);
    host.Stop();
    return rc;
  }
  if (o.CyclesPerSecond) {
    const int rc = CyclesPerSecond(host);
    host.Stop();
    return rc;
  }
  const ImageFn image = o.Mode == "cyclic" ? BridgeImage() : nullptr;
  for (int i = 0; i < 20; ++i) host.HostStep();

  std::vector<double> stepUs;
  std::vector<double> ages;
  for (int round = 0; round < o.Rounds; ++round) {
    int steps = 0;
    const double start = NowUs();
    double now = start;
    do {
      host.HostStep();
      ++steps;
      now = NowUs();
      // Outside the timed steps' cost: the status record's age as of now.
      if (image != nullptr) {
        ages.push_back(WordAt(image(), kStatusOffset + 2));
        now = NowUs();
      }
    } while (now - start < o.RoundMs * 1000.0);
    stepUs.push_back((now - start) / steps);
  }
  // The age reads cost an entry-36 call each; time the steps alone once more.
  if (image != nullptr) {
    stepUs.clear();
    for (int round = 0; round < o.Rounds; ++round) {
      int steps = 0;
      const double start = NowUs();
      double now = start;
      do {
        for (int i = 0; i < 100; ++i) host.HostStep();
        steps += 100;
        now = NowUs();
      } while (now - start < o.RoundMs * 1000.0);
      stepUs.push_back((now - start) / steps);
    }
  }
  host.Stop();
  const double median = Median(stepUs);
  std::printf("mode=%s cycle_ms=%d blocks=%d host_step_us=%.3f per_block_us=%.3f", o.Mode.c_str(), o.CycleMs,
              o.Blocks, median, median / o.Blocks);
  if (image != nullptr) std::printf(" age_median_ms=%.0f", Median(ages));
  std::printf("\n");
  return 0;
}
