#pragma once
// blockhost's exit codes. Scripts branch on them, so each cause keeps its number.

namespace blockhost {

enum class ExitCode : int {
  kSuccess = 0,
  kInternalFailure = 1,     // an unexpected failure inside blockhost itself
  kBadArguments = 2,        // the command line does not parse
  kModuleNotLoaded = 3,     // LoadLibrary refused the module
  kMissingEntryPoints = 4,  // not a block module, or it lacks an entry point the command calls
  kUnreadableFile = 5,      // an input file is missing or cannot be read
  kMalformedFile = 6,       // an input file reads but its content does not parse
  kUnwritableFile = 7,      // an output file cannot be created or written
  kNoStandinPlc = 8,        // image files given, but the module did not load the stand-in PLC library
  kRunRefused = 9,          // CanSimulateDLL returned 0
  kCheckWarnings = 10,      // check: an address line reads something other than it seems to
  kOtherBlockType = 11,     // check: the module's block type is not the one whose rules check knows
  kIniFindings = 12,        // check: the bridge's OSL_S7AG.ini has findings (keys or areas it does not take)
  kServerFailed = 13,       // browse: the server cannot be reached, refuses the session, or its answer is unsound
  kCertificateFailed = 14,  // cert: our certificate cannot be read or made (its files are damaged or cannot be written)

  // run: ended by Ctrl+C; the table and the chart hold the steps run. The
  // number shells give a program ended by Ctrl+C (128 + SIGINT).
  kInterrupted = 130,
};

inline int ToInt(ExitCode code) { return static_cast<int>(code); }

}  // namespace blockhost
