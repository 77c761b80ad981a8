#include "softplc_commands.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace softplc {

namespace {

bool ToInt(const std::string& word, long least, long most, long& value) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(word.c_str(), &end, 0);
  return errno == 0 && *end == '\0' && value >= least && value <= most;
}

struct FaultName {
  const char* Name;
  FaultKind Kind;
};

constexpr FaultName kFaultNames[] = {
    {"txid", FaultKind::Txid},         {"protocol", FaultKind::Protocol}, {"unit", FaultKind::Unit},
    {"function", FaultKind::Function}, {"exception", FaultKind::Exception}, {"short", FaultKind::Short},
    {"long", FaultKind::Long},         {"badcount", FaultKind::BadCount}, {"truncated", FaultKind::Truncated},
    {"split", FaultKind::Split},
};

bool FaultNamed(const std::string& name, FaultKind& kind) {
  for (const FaultName& f : kFaultNames) {
    if (name == f.Name) {
      kind = f.Kind;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseCommand(std::string_view line, Command& command, std::string& reason) {
  reason.clear();
  std::istringstream in{std::string(line)};
  std::string verb;
  if (!(in >> verb) || verb[0] == '#') return false;
  std::vector<std::string> args;
  for (std::string word; in >> word;) args.push_back(word);

  command = Command{};
  long value = 0;
  if (verb == "set" || verb == "input" || verb == "coil" || verb == "discrete") {
    const bool bits = verb == "coil" || verb == "discrete";
    if (args.size() < 2 || !ToInt(args[0], 0, 65535, value))
      return reason = verb + (bits ? " BIT 0|1..." : " REG VALUE..."), false;
    command.Kind = CommandKind::Set;
    command.Into = verb == "set" ? Table::Holding : verb == "input" ? Table::Input : verb == "coil" ? Table::Coils : Table::Discrete;
    command.Register = static_cast<int>(value);
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (!ToInt(args[i], bits ? 0 : -32768, bits ? 1 : 65535, value)) return reason = "bad value " + args[i], false;
      command.Values.push_back(static_cast<std::uint16_t>(value));
    }
    return true;
  }
  if (verb == "delay") {
    if (args.size() != 1 || !ToInt(args[0], 0, 600000, value)) return reason = "delay MS", false;
    command.Kind = CommandKind::Delay;
    command.Milliseconds = static_cast<int>(value);
    return true;
  }
  if (verb == "refuse") {
    const char* tables[] = {"holding", "input", "coils", "discrete"};
    int found = -1;
    for (int k = 0; k < 4 && args.size() == 2; ++k) {
      if (args[0] == tables[k]) found = k;
    }
    if (found < 0 || (args[1] != "on" && args[1] != "off")) return reason = "refuse TABLE on|off", false;
    command.Kind = CommandKind::Refuse;
    command.Into = static_cast<Table>(found);
    command.On = args[1] == "on";
    return true;
  }
  if (verb == "pattern") {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return reason = "pattern on|off", false;
    command.Kind = CommandKind::Pattern;
    command.On = args[0] == "on";
    return true;
  }
  if (verb == "stall" || verb == "down") {
    if (args.size() != 1 || !ToInt(args[0], 0, 600000, value)) return reason = verb + " MS", false;
    command.Kind = verb == "stall" ? CommandKind::Stall : CommandKind::Down;
    command.Milliseconds = static_cast<int>(value);
    return true;
  }
  if (verb == "fault") {
    if (args.empty() || args.size() > 2 || !FaultNamed(args[0], command.Fault)) return reason = "fault KIND [COUNT]", false;
    if (args.size() == 2) {
      if (!ToInt(args[1], 1, 1000000, value)) return reason = "fault KIND [COUNT]", false;
      command.Count = static_cast<int>(value);
    }
    command.Kind = CommandKind::Fault;
    return true;
  }
  const struct {
    const char* Verb;
    CommandKind Kind;
  } bare[] = {{"drop", CommandKind::Drop}, {"status", CommandKind::Status}, {"quit", CommandKind::Quit}};
  for (const auto& b : bare) {
    if (verb == b.Verb) {
      if (!args.empty()) return reason = verb + " takes nothing", false;
      command.Kind = b.Kind;
      return true;
    }
  }
  reason = "unknown command " + verb;
  return false;
}

}  // namespace softplc
