// recording: what a recording of the bridge holds, and the recording as a
// --writes trace. It loads no module: a recording is read as a file.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "input_file.h"
#include "recording_summary.h"
#include "table_output.h"

namespace blockhost {

ExitCode RecordingCommand(const Arguments& arguments) {
  const std::string& path = arguments.recordingFile;
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) throw Failure(ExitCode::kUnreadableFile, "cannot read " + path);
  const ostrel::bridge::Recording recording =
      ostrel::bridge::ReadRecording(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!recording.Refusal.empty())
    throw Failure(ExitCode::kMalformedFile, path + " cannot be replayed: " + recording.Refusal);
  const std::string report = DescribeRecording(recording, path);
  std::fwrite(report.data(), 1, report.size(), stdout);
  if (arguments.toWritesFile.empty()) return ExitCode::kSuccess;

  TableOutput writes(arguments.toWritesFile);
  if (!writes.IsOpen()) throw Failure(ExitCode::kUnwritableFile, "cannot create " + arguments.toWritesFile);
  if (!writes.Write(RecordingAsWrites(recording, path)) || !writes.Close())
    throw Failure(ExitCode::kUnwritableFile, "cannot write " + arguments.toWritesFile);
  std::printf("writes: %s (replay it with: blockhost run MODULE MODEL --steps %llu --writes %s)\n",
              arguments.toWritesFile.c_str(), static_cast<unsigned long long>(recording.LastCall()),
              arguments.toWritesFile.c_str());
  return ExitCode::kSuccess;
}

}  // namespace blockhost
