// softplc: a Modbus/TCP server for the bridge's tests and demo, on 127.0.0.1
// only. It prints "port N" once it listens, takes commands (softplc_commands.h)
// from its standard input and from a control file, and exits by itself when
// its lifetime is over.
//
//   softplc [--port N] [--registers N] [--pattern-at REG] [--tick MS]
//           [--no-pattern] [--control FILE] [--lifetime S] [--verbose]
//
// --tick 0 moves the pattern once per read instead of with time. With
// --control, every command read from FILE is counted, and FILE.status holds
// "lines L reads R connections C" after each batch, so a test can wait for its
// command to have been carried out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "softplc_commands.h"
#include "softplc_net.h"
#include "softplc_server.h"

namespace {

using softplc::Clock;

struct Options {
  int Port = 0;
  int Registers = 1000;
  int PatternAt = 0;
  int TickMs = 100;
  bool Pattern = true;
  std::string Control;
  int LifetimeS = 60;
  bool Verbose = false;
};

bool IntArg(int argc, char** argv, int& i, int least, int most, int& value) {
  if (i + 1 >= argc) return false;
  char* end = nullptr;
  const long parsed = std::strtol(argv[++i], &end, 10);
  if (*end != '\0' || parsed < least || parsed > most) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool ok = true;
    if (arg == "--port") ok = IntArg(argc, argv, i, 0, 65535, options.Port);
    else if (arg == "--registers") ok = IntArg(argc, argv, i, 1, 65536, options.Registers);
    else if (arg == "--pattern-at") ok = IntArg(argc, argv, i, 0, 65535, options.PatternAt);
    else if (arg == "--tick") ok = IntArg(argc, argv, i, 0, 3600000, options.TickMs);
    else if (arg == "--lifetime") ok = IntArg(argc, argv, i, 1, 86400, options.LifetimeS);
    else if (arg == "--no-pattern") options.Pattern = false;
    else if (arg == "--verbose") options.Verbose = true;
    else if (arg == "--control" && i + 1 < argc) options.Control = argv[++i];
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "softplc: bad argument %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// Complete lines as they arrive on one source; a partial line waits for its end.
class LineSource {
 public:
  template <class OnLine>
  void Feed(const char* bytes, std::size_t size, OnLine&& onLine) {
    pending_.append(bytes, size);
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      onLine(line);
    }
  }

 private:
  std::string pending_;
};

class SoftPlc {
 public:
  SoftPlc(const Options& options, softplc::Server& server) : options_(options), server_(server) {}

  bool Quit() const { return quit_; }

  void ReadStandardInput() {
    if (stdinClosed_) return;
    std::string fresh;
    if (!softplc::net::ReadStandardInput(fresh)) stdinClosed_ = true;
    stdinLines_.Feed(fresh.data(), fresh.size(), [this](const std::string& line) { Run(line); });
  }

  void ReadControlFile() {
    if (options_.Control.empty()) return;
    std::ifstream file(options_.Control, std::ios::binary);
    if (!file) return;
    file.seekg(static_cast<std::streamoff>(controlOffset_));
    std::string fresh((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (fresh.empty()) return;
    controlOffset_ += fresh.size();
    controlLines_.Feed(fresh.data(), fresh.size(), [this](const std::string& line) {
      Run(line);
      ++controlDone_;
    });
    WriteStatus();
  }

  void WriteStatus() const {
    if (options_.Control.empty()) return;
    const std::string status = options_.Control + ".status";
    const std::string temporary = status + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << "lines " << controlDone_ << " reads " << server_.Reads() << " connections " << server_.Connections()
          << "\n";
    }
    softplc::net::MoveOver(temporary, status);
  }

 private:
  void Run(const std::string& line) {
    softplc::Command command;
    std::string reason;
    if (!softplc::ParseCommand(line, command, reason)) {
      if (!reason.empty()) std::fprintf(stderr, "softplc: %s\n", reason.c_str());
      return;
    }
    if (options_.Verbose) std::fprintf(stderr, "softplc: %s\n", line.c_str());
    if (command.Kind == softplc::CommandKind::Quit) quit_ = true;
    server_.Execute(command);
    if (command.Kind == softplc::CommandKind::Status) WriteStatus();
  }

  const Options& options_;
  softplc::Server& server_;
  LineSource stdinLines_;
  LineSource controlLines_;
  std::size_t controlOffset_ = 0;
  std::uint64_t controlDone_ = 0;
  bool stdinClosed_ = false;
  bool quit_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (!softplc::net::Start()) {
    std::fprintf(stderr, "softplc: no sockets on this system\n");
    return 1;
  }

  softplc::Server server(options.Registers, options.PatternAt, options.TickMs);
  server.SetVerbose(options.Verbose);
  if (!options.Pattern) {
    softplc::Command still;
    still.Kind = softplc::CommandKind::Pattern;
    still.On = false;
    server.Execute(still);
  }
  if (!server.Listen(options.Port)) {
    std::fprintf(stderr, "softplc: cannot listen on 127.0.0.1:%d\n", options.Port);
    return 1;
  }
  SoftPlc plc(options, server);
  plc.WriteStatus();
  std::printf("port %d\n", server.Port());
  std::fflush(stdout);

  const Clock::time_point end = Clock::now() + std::chrono::seconds(options.LifetimeS);
  while (!plc.Quit() && Clock::now() < end) {
    server.Serve(5);
    plc.ReadStandardInput();
    plc.ReadControlFile();
  }
  return 0;
}
