/*
 * Turns the words of a command line into an Arguments record or an error message. Parser walks the
 * words once: options fill their fields as they come, and the other words collect as operands,
 * because the command may stand behind its options. Only after the walk does CheckOperands look up
 * the command, count its operands and refuse options that belong to another command. An error does
 * not end the walk, so a later --help still wins.
 */
#include "arguments.h"

#include <string_view>

#include "browse_walk.h"
#include "integer_rule.h"

namespace blockhost {
namespace {

// Pairs an option's name with the field it fills, so that IsValueOption and TakeValueOption work
// from the same table.
struct RunOption {
  std::string_view name;
  std::string Arguments::*target;
};

const RunOption kRunFileOptions[] = {
    {"--image", &Arguments::imageFile},
    {"--writes", &Arguments::writesFile},
    {"--output-file", &Arguments::outputFile},
    {"--plot", &Arguments::plotFile},
};
constexpr std::string_view kStepsOption = "--steps";
constexpr std::string_view kStepMsOption = "--step-ms";
constexpr std::string_view kTimeOption = "--time";
constexpr std::string_view kIniOption = "--ini";
constexpr char kDecimalDigits[] = "0123456789";
constexpr std::string_view kToWritesOption = "--to-writes";
constexpr std::string_view kOnceOption = "--once";
constexpr std::string_view kRenewOption = "--renew";

struct BrowseTextOption {
  std::string_view name;
  std::string Arguments::*target;
};
const BrowseTextOption kBrowseTextOptions[] = {
    {"--node", &Arguments::browseNode},
    {"--user", &Arguments::browseUser},
};
// min must stay at 1 or more: TakeBrowseOption takes a field above 0 as already given, and the
// fields start at 0 or -1.
struct BrowseNumberOption {
  std::string_view name;
  std::int32_t Arguments::*target;
  std::int32_t min;
  std::int32_t max;
};
constexpr std::int32_t kMaxSectionNumber = 9999;
const BrowseNumberOption kBrowseNumberOptions[] = {
    {"--depth", &Arguments::browseDepth, 1, kMaxBrowseDepth},
    {"--area", &Arguments::browseArea, 1, kMaxSectionNumber},
    {"--plc", &Arguments::browsePlc, 1, kMaxSectionNumber},
};

// The operand counts leave out the command word itself.
struct CommandName {
  std::string_view name;
  Command command;
  std::size_t minOperands;  // MODULE and the rest
  std::size_t maxOperands;
};

// The largest size_t, so the test for too many operands cannot fail.
constexpr std::size_t kAnyNumber = static_cast<std::size_t>(-1);
const CommandName kCommands[] = {
    {"info", Command::kInfo, 1, 2},
    {"run", Command::kRun, 2, 2},
    {"save", Command::kSave, 2, kAnyNumber},
    {"edit", Command::kEdit, 2, 2},
    {"check", Command::kCheck, 2, 2},
    {"recording", Command::kRecording, 1, 1},
    {"watch", Command::kWatch, 0, 1},
    {"browse", Command::kBrowse, 1, 1},
    {"cert", Command::kCert, 0, 0},
};

// Splits "--name=value"; value stays empty without '='.
bool SplitInlineValue(std::string_view word, std::string_view& name, std::string_view& value) {
  // Only the first '=' splits: "--image=a=b.bin" gives the name --image and the value a=b.bin.
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos) {
    name = word;
    return false;
  }
  name = word.substr(0, equals);
  value = word.substr(equals + 1);
  return true;
}

// Holds the state of one pass over one command line, so each object is meant for a single Parse
// call.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& words) : words_(words) {}

  ParsedArguments Parse() {
    // TakeValueOption also moves index_ when it takes the next word as a value, so that word is
    // not seen here again.
    for (index_ = 0; index_ < words_.size(); ++index_) TakeWord(words_[index_]);
    // Drops any error found in the walk and skips the operand checks, so help works on a faulty
    // line too.
    if (helpOrVersion_) return {arguments_, {}};
    CheckOperands();
    return {arguments_, error_};
  }

 private:
  void TakeWord(const std::string& word) {
    // A lone "-" and an empty word are operands as well, being shorter than two characters.
    if (optionsEnded_ || word.size() < 2 || word[0] != '-') return operands_.push_back(word);
    if (word == "--") {
      optionsEnded_ = true;
      return;
    }
    if (word == "--help" || word == "-h") return SelectFirst(Command::kHelp);
    if (word == "--version") return SelectFirst(Command::kVersion);
    if (word == "--log-calls") {
      arguments_.logCalls = true;
      return;
    }
    if (word == "-v" || word == "--verbose") {
      arguments_.verbose = true;
      return;
    }
    if (word == kOnceOption) {
      arguments_.once = true;
      return;
    }
    if (word == kRenewOption) {
      arguments_.renew = true;
      return;
    }
    if (word == kTimeOption) {
      // Marked as an option of run too, so that CheckOperands can refuse it for other commands.
      arguments_.timeColumn = runOptionSeen_ = true;
      return;
    }
    TakeValueOption(word);
  }

  // --help and --version win over everything else on the line.
  void SelectFirst(Command command) {
    // The first of the two stays: "--version --help" selects kVersion.
    if (!helpOrVersion_) arguments_.command = command;
    helpOrVersion_ = true;
  }

  // Takes the value from behind '=' or from the next word, then hands it to the branch for that
  // option. Duplicates and bad values end in Fail, which records the message while the walk goes
  // on.
  void TakeValueOption(const std::string& word) {
    std::string_view name, value;
    const bool inlineValue = SplitInlineValue(word, name, value);
    std::string taken;
    // Tested before a value is taken, so that an unknown option does not swallow the word after
    // it.
    if (!IsValueOption(name)) return FailUnknownOption(name);
    if (inlineValue) {
      taken = std::string(value);
    } else if (index_ + 1 < words_.size()) {
      // The next word is the value whatever it looks like: "--image --time" names a file called
      // --time.
      taken = words_[++index_];
    } else {
      return Fail(std::string(name) + " needs a value");
    }
    // An empty string in a field means "not given" to the duplicate tests, so it cannot be
    // accepted as a value.
    if (taken.empty()) return Fail(std::string(name) + " needs a value");
    if (name == kIniOption) return TakeIni(taken);
    if (name == kToWritesOption) return TakeToWrites(taken);
    if (TakeBrowseOption(name, taken)) return;
    // The options for ini, trace output and browse have returned by now; what is left belongs to
    // run.
    runOptionSeen_ = true;
    if (name == kStepsOption) return TakeSteps(taken);
    if (name == kStepMsOption) return TakeStepMs(taken);
    for (const RunOption& option : kRunFileOptions) {
      if (name != option.name) continue;
      std::string& target = arguments_.*option.target;
      if (!target.empty()) return Fail(std::string(name) + " given twice");
      target = taken;
    }
  }

  // "-$10" or "-5" is more likely an address line than a mistyped option.
  void FailUnknownOption(std::string_view name) {
    // Reached for "--password=x" too, since the name was cut at '='; the value does not enter the
    // message.
    if (name == "--password")
      return Fail("browse takes no password on its command line, where every process can read it: it asks for it "
                  "at the console, or takes it from " + std::string(kPasswordVariable));
    std::string message = "unknown option " + std::string(name);
    if (name.substr(0, 2) != "--") message += " (a LINE that starts with '-' goes after --: save MODULE MODEL -- LINE...)";
    Fail(message);
  }

  void TakeIni(const std::string& path) {
    if (!arguments_.iniFile.empty()) return Fail("--ini given twice");
    arguments_.iniFile = path;
  }

  void TakeToWrites(const std::string& path) {
    if (!arguments_.toWritesFile.empty()) return Fail("--to-writes given twice");
    arguments_.toWritesFile = path;
  }

  // browse's options: true when name is one of them (taken or failed).
  bool TakeBrowseOption(std::string_view name, const std::string& value) {
    // A failed value still returns true, so that the caller does not go on to count the name as an
    // option of run.
    for (const BrowseTextOption& option : kBrowseTextOptions) {
      if (name != option.name) continue;
      browseOptionSeen_ = true;
      std::string& target = arguments_.*option.target;
      if (!target.empty()) Fail(std::string(name) + " given twice");
      target = value;
      return true;
    }
    for (const BrowseNumberOption& option : kBrowseNumberOptions) {
      if (name != option.name) continue;
      browseOptionSeen_ = true;
      std::int32_t& target = arguments_.*option.target;
      std::int32_t number = 0;
      // For --area, 1 to 9999 pass, while 0 and 10000 are refused with the range in the message.
      if (!hx::TryConvertInteger(value, number) || number < option.min || number > option.max)
        Fail(std::string(name) + " needs a whole number from " + std::to_string(option.min) + " to " +
             std::to_string(option.max) + ", not \"" + value + "\"");
      else if (target > 0)
        Fail(std::string(name) + " given twice");
      else
        target = number;
      return true;
    }
    return false;
  }

  // Must know every option that takes a value: a name missing here is reported as unknown before
  // its branch in TakeValueOption is reached.
  static bool IsValueOption(std::string_view name) {
    for (const BrowseTextOption& option : kBrowseTextOptions)
      if (name == option.name) return true;
    for (const BrowseNumberOption& option : kBrowseNumberOptions)
      if (name == option.name) return true;
    if (name == kStepsOption || name == kStepMsOption || name == kIniOption || name == kToWritesOption)
      return true;
    for (const RunOption& option : kRunFileOptions)
      if (name == option.name) return true;
    return false;
  }

  void TakeSteps(const std::string& text) {
    // A flag marks the duplicate because 0 is a valid count and cannot stand for "not given".
    // CheckOperands uses the same flag to demand --steps for run.
    if (stepsSeen_) return Fail("--steps given twice");
    stepsSeen_ = true;
    if (!TakeCount(kStepsOption, text, arguments_.steps)) return;
  }

  // Wall-clock pacing of the run: step k starts N*k ms after the first.
  void TakeStepMs(const std::string& text) {
    // 0 is valid here too, so a flag has to tell a second --step-ms from the first.
    if (stepMsSeen_) return Fail("--step-ms given twice");
    stepMsSeen_ = true;
    TakeCount(kStepMsOption, text, arguments_.stepMs);
  }

  // A whole number of 0 or more that fits 32 bits; digits alone that do not fit are too large.
  bool TakeCount(std::string_view option, const std::string& text, std::int32_t& target) {
    std::int32_t value = 0;
    if (hx::TryConvertInteger(text, value) && value >= 0) {
      target = value;
      return true;
    }
    // Only chooses the wording: "2147483648" is all digits and gets "(too large)", "-1" is refused
    // without it.
    const bool tooLarge = !text.empty() && text.find_first_not_of(kDecimalDigits) == std::string::npos;
    Fail(std::string(option) + " needs a whole number from 0 to 2147483647, not \"" + text + "\"" +
         (tooLarge ? " (too large)" : ""));
    return false;
  }

  // Runs after the walk, when all options and operands are known. Fail keeps an earlier message,
  // so a check here adds one only to a line that had none.
  void CheckOperands() {
    if (operands_.empty()) return Fail("no command given");
    const CommandName* command = FindCommand(operands_[0]);
    if (command == nullptr) return Fail("unknown command " + operands_[0]);
    arguments_.command = command->command;
    // "run M X" gives 2, the only count that run accepts.
    const std::size_t count = operands_.size() - 1;
    if (count < command->minOperands) return Fail(std::string(command->name) + ": too few arguments");
    if (count > command->maxOperands) return Fail(std::string(command->name) + ": too many arguments");
    if (command->command != Command::kWatch && arguments_.once) return Fail("--once belongs to watch");
    if (command->command != Command::kCert && arguments_.renew) return Fail("--renew belongs to cert");
    if (command->command != Command::kBrowse && browseOptionSeen_)
      return Fail("--node, --depth, --area, --plc and --user belong to browse");
    if (command->command == Command::kBrowse) return CheckBrowse();
    if (command->command == Command::kCert) return CheckCert();
    // watch has no MODULE and may have no operand at all, so it must return before operands_[1] is
    // read below.
    if (command->command == Command::kWatch) {
      if (count >= 1) arguments_.watchIni = operands_[1];
      if (runOptionSeen_) return Fail("--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run");
      if (!arguments_.iniFile.empty())
        return Fail("--ini belongs to check and cert (watch takes the ini as its argument)");
      if (!arguments_.toWritesFile.empty()) return Fail("--to-writes belongs to recording");
      return;
    }
    // Each command that gets here demands at least one operand, so this element exists. For
    // recording it is the recording's file, which is stored in both fields.
    arguments_.module = operands_[1];
    if (count >= 2) arguments_.model = operands_[2];
    // save has at least two operands here, so begin() + 3 is at most the end; "save M X" leaves
    // lines empty.
    if (command->command == Command::kSave) arguments_.lines.assign(operands_.begin() + 3, operands_.end());
    if (command->command == Command::kRecording) arguments_.recordingFile = operands_[1];
    if (command->command != Command::kRecording && !arguments_.toWritesFile.empty())
      return Fail("--to-writes belongs to recording");
    if (command->command == Command::kRun && !stepsSeen_) return Fail("run needs --steps N");
    if (command->command != Command::kRun && runOptionSeen_)
      return Fail("--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run");
    // cert takes --ini as well but has returned through CheckCert, so only check is let through.
    if (command->command != Command::kCheck && !arguments_.iniFile.empty()) return Fail("--ini belongs to check and cert");
  }

  void CheckBrowse() {
    arguments_.browseUrl = operands_[1];
    if (runOptionSeen_) return Fail("--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run");
    if (!arguments_.iniFile.empty()) return Fail("--ini belongs to check and cert");
    if (!arguments_.toWritesFile.empty()) return Fail("--to-writes belongs to recording");
    // Both fields are 0 when not given and at least 1 otherwise, so this catches --plc without
    // --area.
    if (arguments_.browsePlc > 0 && arguments_.browseArea == 0) return Fail("--plc numbers the PLC of --area's section");
  }

  // cert takes --ini and --renew alone.
  void CheckCert() {
    // Operands need no test here, since the table allows cert none.
    if (runOptionSeen_) return Fail("--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run");
    if (!arguments_.toWritesFile.empty()) return Fail("--to-writes belongs to recording");
  }

  // Names must match exactly, case included. The result points into the static table; nullptr
  // means an unknown command.
  static const CommandName* FindCommand(const std::string& name) {
    for (const CommandName& command : kCommands)
      if (name == command.name) return &command;
    return nullptr;
  }

  void Fail(std::string message) {
    // Keeps the first message and drops later ones, which may only follow from it.
    if (error_.empty()) error_ = std::move(message);
  }

  // Refers to the caller's vector, which must outlive the parser.
  const std::vector<std::string>& words_;
  std::size_t index_ = 0;
  Arguments arguments_;
  // The command comes first, so its own operands start at index 1.
  std::vector<std::string> operands_;
  std::string error_;
  bool optionsEnded_ = false;
  bool helpOrVersion_ = false;
  bool stepsSeen_ = false;
  bool stepMsSeen_ = false;
  // One flag for all options of run, which is why the refusals list them together.
  bool runOptionSeen_ = false;
  bool browseOptionSeen_ = false;
};

}  // namespace

// The parser lives only for this statement; the result holds its own copies of the strings.
ParsedArguments ParseArguments(const std::vector<std::string>& words) { return Parser(words).Parse(); }

}  // namespace blockhost
