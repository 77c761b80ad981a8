#pragma once
// blockhost's command line:
//   blockhost [-v] [--log-calls] info MODULE [MODEL]
//   blockhost [--log-calls] run MODULE MODEL --steps N [--image FILE] [--writes CSV] [--output-file OUT]
//                               [--plot FILE.svg]
//                               [--step-ms N] [--time]
//   blockhost [--log-calls] save MODULE MODEL [LINE...]
//   blockhost [--log-calls] edit MODULE MODEL
//   blockhost [--log-calls] check MODULE MODEL [--ini FILE]
//   blockhost recording FILE [--to-writes OUT.csv]
//   blockhost watch [INI] [--once]
//   blockhost browse opc.tcp://HOST[:PORT][/PATH] [--node ID] [--depth N] [--area N] [--plc N] [--user NAME]
//   blockhost cert [--ini FILE] [--renew]
//   blockhost --help | --version
// Options may stand anywhere; "--" ends them, so that a LINE may start with "-".
#include <cstdint>
#include <string>
#include <vector>

namespace blockhost {

// browse --user: where a script gives the password (never the command line).
constexpr char kPasswordVariable[] = "BLOCKHOST_OPCUA_PASSWORD";

enum class Command { kHelp, kVersion, kInfo, kRun, kSave, kEdit, kCheck, kRecording, kWatch, kBrowse, kCert };

struct Arguments {
  Command command = Command::kHelp;
  bool logCalls = false;
  bool verbose = false;            // -v: also which OSL_S7AG.DLL the module loaded
  std::string module;
  std::string model;               // optional for info
  std::vector<std::string> lines;  // save
  std::int32_t steps = 0;          // run
  std::int32_t stepMs = 0;         // run, optional: 0 steps as fast as the block goes
  std::string imageFile;           // run, optional
  std::string writesFile;          // run, optional
  std::string outputFile;          // run, optional: standard output without it
  std::string plotFile;            // run, optional: an SVG chart of the run
  bool timeColumn = false;         // run, optional: a first column with the ms since the first step
  std::string iniFile;             // check, cert, optional: the bridge's settings (else OSL_S7AG.ini beside
                                   // MODULE for check, in the current folder for cert)
  std::string recordingFile;       // recording: the bridge's recording (in place of MODULE)
  std::string toWritesFile;        // recording, optional: the recording as a --writes trace
  std::string watchIni;            // watch, optional: the bridge's OSL_S7AG.ini (or its folder)
  bool once = false;               // watch, optional: one snapshot as plain text
  std::string browseUrl;           // browse: the server's endpoint URL
  std::string browseNode;          // browse, optional: the start node's id (else Objects)
  std::int32_t browseDepth = -1;   // browse, optional: levels below the start node (-1: the default)
  std::int32_t browseArea = 0;     // browse, optional: print an [AreaN] section (0: none)
  std::int32_t browsePlc = 0;      // browse, optional: its PLC's number (0: 1)
  std::string browseUser;          // browse, optional: a user name (else anonymous); the password is asked
  bool renew = false;              // cert, optional: a new key and certificate, the old ones kept as .old
};

struct ParsedArguments {
  Arguments arguments;
  std::string error;  // empty when the command line is valid
};

// words: the arguments after the program's name.
ParsedArguments ParseArguments(const std::vector<std::string>& words);

}  // namespace blockhost
