#pragma once
// The soft PLC's control language: one command a line, from its standard
// input or from a control file that a test appends to.
//
//   set REG VALUE...      holding registers from REG on (decimal, or hex after 0x; negative words allowed)
//   input REG VALUE...    input registers from REG on, likewise
//   coil BIT 0|1...       coils from BIT on
//   discrete BIT 0|1...   discrete inputs from BIT on
//   delay MS              every answer from now on is sent MS ms after its request came
//   refuse TABLE on|off   reads of TABLE (holding, input, coils, discrete) are answered with
//                         exception 02 (illegal data address) while on
//   pattern on|off        the moving registers keep changing, or stand still
//   stall MS              answer nothing for MS ms; requests wait and are answered late
//   drop                  close every client connection now
//   down MS               stop listening and close every connection for MS ms, then listen again
//   fault KIND [COUNT]    the next COUNT answers (1 if missing) are of KIND:
//                           txid, protocol, unit, function: that header field is wrong;
//                           exception: exception 04 (server failure);
//                           short, long: two register bytes fewer or more, length to match;
//                           badcount: byte count off by two, frame otherwise right;
//                           truncated: part of the answer, never the rest;
//                           split: a right answer sent in three pieces
//   status                rewrite the status file
//   quit                  exit now
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace softplc {

enum class FaultKind { Txid, Protocol, Unit, Function, Exception, Short, Long, BadCount, Truncated, Split };

enum class CommandKind { Set, Pattern, Stall, Drop, Down, Fault, Status, Quit, Delay, Refuse };

// The server's four tables.
enum class Table { Holding, Input, Coils, Discrete };

struct Command {
  CommandKind Kind = CommandKind::Status;
  Table Into = Table::Holding;       // set, input, coil, discrete; refuse
  int Register = 0;                  // set, input, coil, discrete
  std::vector<std::uint16_t> Values;  // set, input, coil, discrete (bits as 0 or 1)
  bool On = false;                   // pattern, refuse
  int Milliseconds = 0;              // stall, down, delay
  FaultKind Fault = FaultKind::Txid;  // fault
  int Count = 1;                     // fault
};

// False, with a reason, when the line is not a command. Blank lines and
// lines starting with # are no commands either; reason is empty then.
bool ParseCommand(std::string_view line, Command& command, std::string& reason);

}  // namespace softplc
