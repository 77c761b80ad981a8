// recording: what a recording of the bridge holds, and the recording as a
// --writes trace. It loads no module: a recording is read as a file, forward,
// twice (the summary, then the trace), never whole into memory.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"
#include "failure.h"
#include "recording_source.h"
#include "recording_summary.h"
#include "table_output.h"

namespace blockhost {

ExitCode RecordingCommand(const Arguments& arguments) {
  const std::string& path = arguments.recordingFile;
  ostrel::bridge::FileSource source;
  if (!source.Open(path)) throw Failure(ExitCode::kUnreadableFile, "cannot read " + path + ": " + source.Failure());
  const ostrel::bridge::Recording recording = ostrel::bridge::ReadRecording(source);
  if (!recording.Refusal.empty())
    throw Failure(ExitCode::kMalformedFile, path + " cannot be replayed: " + recording.Refusal);
  const std::string report = DescribeRecording(recording, path);
  std::fwrite(report.data(), 1, report.size(), stdout);
  if (arguments.toWritesFile.empty()) return ExitCode::kSuccess;

  TableOutput writes(arguments.toWritesFile);
  if (!writes.IsOpen()) throw Failure(ExitCode::kUnwritableFile, "cannot create " + arguments.toWritesFile);
  if (!source.Rewind()) throw Failure(ExitCode::kUnreadableFile, "cannot read " + path + ": " + source.Failure());
  const bool written = WriteRecordingAsWrites(source, path, recording.LastCall(),
                                              [&writes](std::string_view piece) { return writes.Write(piece); });
  if (!written || !writes.Close()) throw Failure(ExitCode::kUnwritableFile, "cannot write " + arguments.toWritesFile);
  if (source.Failed()) throw Failure(ExitCode::kUnreadableFile, "cannot read " + path + ": " + source.Failure());
  std::printf("writes: %s (replay it with: blockhost run MODULE MODEL --steps %llu --writes %s; its steps are the "
              "recording's calls, as a model with one block reads them)\n",
              arguments.toWritesFile.c_str(), static_cast<unsigned long long>(recording.LastCall()),
              arguments.toWritesFile.c_str());
  return ExitCode::kSuccess;
}

}  // namespace blockhost
