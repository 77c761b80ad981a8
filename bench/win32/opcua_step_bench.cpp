// The host's step and the poll cycles through the bridge against an OPC UA
// server (node-opcua's, at OSTREL_OPCUA_PORT, perhaps behind a delay line):
// B blocks of 5 word lines, one host step being SimulateDLL of every block,
// as a host runs a model; the PLC's one area of N nodes of TYPE Int in
// cyclic mode, their ids made from OSTREL_OPCUA_NODE (a printf pattern of
// the node's number from 0; by default the extra nodes of
// tests/opcuapeer/opcua_server.js, "Big"."N0".., in the namespace
// OSTREL_OPCUA_NAMESPACE names). With --standin the same
// blocks run against the stand-in PLC library (the program copied beside
// it): the block's own step. --security names the PLC's Security (None, or
// Sign / SignAndEncrypt under --policy, Basic256Sha256 unless given); the
// bridge's PKI folder is OSTREL_OPCUA_PKI when set (a Windows path), with
// our certificate made and the server's trusted beforehand, so that the
// connect times the handshake, not the making of a key.
//
//   opcua_step_bench.exe --nodes N [--blocks B] [--cycle-ms MS] [--max-in-flight F]
//                        [--rounds R] [--round-ms MS] [--security MODE [--policy P]]
//                        [--standin]
//
// Prints one line of "key=value" figures: the median host step and its cost
// per block, and against the bridge the time from the run's start to its
// first cycle's data (the whole handshake, a discovery connection included
// where the security needs one), the poll cycles per second (from the
// status record's cycle count, read through entry 36), the cycle's time,
// and the median age of the data the blocks saw.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host_steps.h"

namespace {

using namespace bench;

constexpr int kNodeBytes = 2;  // TYPE Int
constexpr int kMaxNodes = 1000;
constexpr int kStatusOffset = 4000;
constexpr int kMaxBlocks = 100;
// A session's first cycle needs the whole handshake (and node-opcua's
// first certificate work): far more than a cycle.
constexpr DWORD kConnectMs = 20000;
constexpr int kTimeoutMs = 2000;
constexpr const char* kDefaultNodePattern = "\"Big\".\"N%d\"";
constexpr const char* kDefaultNamespace = "http://www.siemens.com/simatic-s7-opcua";
constexpr const char* kSecurityNone = "None";
constexpr const char* kDefaultPolicy = "Basic256Sha256";
// The connect is timed in steps this far apart: a loopback handshake with
// security None takes a few milliseconds.
constexpr DWORD kConnectPauseMs = 1;

struct Options {
  int Nodes = 1;
  int Blocks = 1;
  int CycleMs = 0;
  int MaxInFlight = 8;
  int Rounds = 5;
  int RoundMs = 300;
  std::string Security = kSecurityNone;
  std::string Policy = kDefaultPolicy;
  bool Standin = false;
};

int Fail(const char* what) {
  std::fprintf(stderr, "opcua_step_bench: %s\n", what);
  return 1;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--nodes" && hasValue) o.Nodes = std::atoi(argv[++i]);
    else if (arg == "--blocks" && hasValue) o.Blocks = std::atoi(argv[++i]);
    else if (arg == "--cycle-ms" && hasValue) o.CycleMs = std::atoi(argv[++i]);
    else if (arg == "--max-in-flight" && hasValue) o.MaxInFlight = std::atoi(argv[++i]);
    else if (arg == "--rounds" && hasValue) o.Rounds = std::atoi(argv[++i]);
    else if (arg == "--round-ms" && hasValue) o.RoundMs = std::atoi(argv[++i]);
    else if (arg == "--security" && hasValue) o.Security = argv[++i];
    else if (arg == "--policy" && hasValue) o.Policy = argv[++i];
    else if (arg == "--standin") o.Standin = true;
    else return false;
  }
  return o.Nodes >= 1 && o.Nodes <= kMaxNodes && o.Blocks >= 1 && o.Blocks <= kMaxBlocks && o.Rounds >= 1 &&
         o.MaxInFlight >= 1;
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? fallback : value;
}

std::string NodeId(const std::string& pattern, int number) {
  std::vector<char> text(pattern.size() + 16);
  std::snprintf(text.data(), text.size(), pattern.c_str(), number);
  return text.data();
}

bool Secure(const Options& o) { return o.Security != kSecurityNone; }

void WriteSettings(int port, const Options& o) {
  std::ofstream ini(BesideThisProgram("OSL_S7AG.ini"), std::ios::binary | std::ios::trunc);
  ini << "[Bridge]\r\nMode=Cyclic\r\n";
  const std::string pki = EnvOr("OSTREL_OPCUA_PKI", "");
  if (!pki.empty()) ini << "PkiFolder=" << pki << "\r\n";
  ini << "[PLC1]\r\nProtocol=OpcUa\r\nHost=127.0.0.1\r\nPort=" << port
      << "\r\nEndpointPath=" << EnvOr("OSTREL_OPCUA_PATH", "") << "\r\nSecurity=" << o.Security << "\r\n";
  if (Secure(o)) ini << "SecurityPolicy=" << o.Policy << "\r\n";
  ini << "TimeoutMs=" << kTimeoutMs << "\r\nMaxInFlight=" << o.MaxInFlight << "\r\nCycleMs=" << o.CycleMs
      << "\r\nStatusOffset=" << kStatusOffset << "\r\n";
  const std::string space = EnvOr("OSTREL_OPCUA_NAMESPACE", kDefaultNamespace);
  if (!space.empty()) ini << "Namespace=" << space << "\r\n";
  ini << "[Area1]\r\nPLC=1\r\nImageOffset=0\r\n";
  const std::string pattern = EnvOr("OSTREL_OPCUA_NODE", kDefaultNodePattern);
  for (int n = 0; n < o.Nodes; ++n) ini << "Node" << n + 1 << "=Int " << NodeId(pattern, n) << "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return Fail("bad arguments");
  if (!o.Standin) {
    const int port = std::atoi(EnvOr("OSTREL_OPCUA_PORT", "0").c_str());
    if (port <= 0) return Fail("OSTREL_OPCUA_PORT names no port");
    WriteSettings(port, o);
  }
  Host host;
  if (!host.Load()) return Fail("OstrelIn.dll does not load or lacks a run entry point");
  // The blocks' lines read the nodes' words in turn.
  const int nodes = o.Nodes;
  const auto byteOfLine = [nodes](int line) { return (line % nodes) * kNodeBytes; };
  const double runStart = NowUs();
  if (!host.Start(o.Blocks, byteOfLine)) return Fail("CanSimulateDLL refused the run");
  const ImageFn image = o.Standin ? nullptr : BridgeImage();
  if (!o.Standin && (image == nullptr || !Connected(host, image, kStatusOffset, kConnectMs, kConnectPauseMs)))
    return Fail("the bridge read no cycle of the OPC UA server");
  const double connectMs = (NowUs() - runStart) / 1e3;
  const double cycles = o.Standin ? 0 : CyclesPerSecond(host, image, kStatusOffset);
  double stepUs = 0;
  double ageMs = 0;
  TimeSteps(host, image, kStatusOffset, o.Rounds, o.RoundMs, stepUs, ageMs);
  host.Stop();
  if (o.Standin) {
    std::printf("mode=standin blocks=%d step_us=%.3f per_block_us=%.3f\n", o.Blocks, stepUs, stepUs / o.Blocks);
  } else {
    std::printf("mode=opcua security=%s policy=%s nodes=%d blocks=%d cycle_ms=%d in_flight=%d connect_ms=%.1f "
                "cycles_per_s=%.1f cycle_us=%.0f step_us=%.3f per_block_us=%.3f age_ms=%.0f\n",
                o.Security.c_str(), Secure(o) ? o.Policy.c_str() : kSecurityNone, o.Nodes, o.Blocks, o.CycleMs,
                o.MaxInFlight, connectMs, cycles, cycles > 0 ? 1e6 / cycles : 0.0, stepUs, stepUs / o.Blocks, ageMs);
  }
  return 0;
}
