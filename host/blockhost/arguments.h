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
//   blockhost --help | --version
// Options may stand anywhere; "--" ends them, so that a LINE may start with "-".
#include <cstdint>
#include <string>
#include <vector>

namespace blockhost {

enum class Command { kHelp, kVersion, kInfo, kRun, kSave, kEdit, kCheck, kRecording, kWatch };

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
  std::string iniFile;             // check, optional: the bridge's settings (else OSL_S7AG.ini beside MODULE)
  std::string recordingFile;       // recording: the bridge's recording (in place of MODULE)
  std::string toWritesFile;        // recording, optional: the recording as a --writes trace
  std::string watchIni;            // watch, optional: the bridge's OSL_S7AG.ini (or its folder)
  bool once = false;               // watch, optional: one snapshot as plain text
};

struct ParsedArguments {
  Arguments arguments;
  std::string error;  // empty when the command line is valid
};

// words: the arguments after the program's name.
ParsedArguments ParseArguments(const std::vector<std::string>& words);

}  // namespace blockhost
