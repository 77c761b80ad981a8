#include "recording_summary.h"

#include <cstdio>

namespace blockhost {
namespace {

namespace mb = ostrel::bridge;

constexpr std::uint64_t kMicrosPerMilli = 1000;
constexpr std::uint64_t kMillisPerSecond = 1000;
// The --writes rows gathered before one write.
constexpr std::size_t kWritesPieceBytes = 64u << 10;
// A line of the ini text, indented in the report.
constexpr const char* kIniIndent = "  ";

std::string Seconds(std::uint64_t micros) {
  const std::uint64_t millis = micros / kMicrosPerMilli;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(millis / kMillisPerSecond),
                static_cast<unsigned long long>(millis % kMillisPerSecond));
  return text;
}

std::string Ranges(const std::vector<mb::ByteRange>& ranges) {
  std::string text;
  for (const mb::ByteRange& range : ranges) {
    if (!text.empty()) text += ", ";
    text += std::to_string(range.Offset) + ".." + std::to_string(range.Offset + range.Bytes - 1);
  }
  return text.empty() ? "none" : text;
}

std::string Drops(const mb::Recording& recording) {
  if (recording.DropMarks == 0) return "none";
  std::string text = std::to_string(recording.DroppedImages) + " images in " + std::to_string(recording.DropMarks) +
                     (recording.DropMarks == 1 ? " gap" : " gaps") + " (the writer fell behind):";
  for (std::size_t k = 0; k < recording.Drops.size(); ++k)
    text += " calls " + std::to_string(recording.Drops[k].First) + ".." + std::to_string(recording.Drops[k].Last) +
            (k + 1 < recording.Drops.size() ? "," : "");
  if (recording.DropMarks > recording.Drops.size()) text += " ...";
  return text;
}

std::string Pauses(const mb::Recording& recording) {
  if (recording.Pauses == 0) return "none";
  std::string text = std::to_string(recording.Pauses) + (recording.Pauses == 1 ? " time" : " times") +
                     " (the host stopped stepping; calls go on counting, time jumps): after";
  for (std::size_t k = 0; k < recording.PausesAt.size(); ++k)
    text += " call " + std::to_string(recording.PausesAt[k].Call) + " (" + Seconds(recording.PausesAt[k].Micros) + ")" +
            (k + 1 < recording.PausesAt.size() ? "," : "");
  if (recording.Pauses > recording.PausesAt.size()) text += " ...";
  return text;
}

std::string Stretch(const mb::DamagedStretch& damage) {
  std::string text = "bytes " + std::to_string(damage.FromByte) + ".." + std::to_string(damage.ToByte - 1) + " (" +
                     damage.Reason + "): ";
  if (!damage.Resumed)
    return text + "the rest of the file is lost; replay gives everything up to call " +
           std::to_string(damage.FromCall) + " (" + Seconds(damage.FromMicros) + ")";
  return text + "replay holds the image of call " + std::to_string(damage.FromCall) + " (" +
         Seconds(damage.FromMicros) + ") until call " + std::to_string(damage.ToCall) + " (" +
         Seconds(damage.ToMicros) + "), where a full image makes it whole again";
}

std::string Damage(const mb::Recording& recording) {
  if (recording.DamagedStretches == 0) return "none";
  std::string text;
  if (recording.DamagedStretches > 1)
    text = std::to_string(recording.DamagedStretches) + " places, " + std::to_string(recording.DamagedBytes) +
           " bytes: ";
  for (std::size_t k = 0; k < recording.Damage.size(); ++k) text += (k > 0 ? "; " : "") + Stretch(recording.Damage[k]);
  if (recording.DamagedStretches > recording.Damage.size()) text += "; ...";
  return text;
}

std::string Ending(const mb::Recording& recording) {
  if (!recording.ReadFailure.empty()) return "the file could not be read to its end: " + recording.ReadFailure;
  if (recording.Closed) return std::string("closed: ") + mb::DescribeEndReason(recording.End.Reason);
  return "not closed (the host or the computer stopped while recording, or the file was cut short); replay gives "
         "everything up to call " +
         std::to_string(recording.LastCall());
}

// How to replay the calls in blockhost: one block reads the image once per step.
std::string CallsAdvice(std::uint64_t calls) {
  const std::string n = std::to_string(calls);
  return n + " (reads of the image, one per block and step: a model with one block replays them with --steps " + n +
         ", a model with B blocks with --steps " + n + "/B)";
}

std::string Indented(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += kIniIndent + line + "\n";
    start = end + 1;
  }
  return out.empty() ? std::string(kIniIndent) + "(empty)\n" : out;
}

}  // namespace

std::string DescribeRecording(const mb::Recording& recording, const std::string& path) {
  const mb::RecordingHeader& header = recording.Header;
  std::string text;
  text += "recording: " + path + "\n";
  text += "format: version " + std::to_string(header.Version) + ", image " + std::to_string(header.ImageSize) +
          " bytes\n";
  text += "began: " + header.Began + "\n";
  text += "duration: " + Seconds(recording.LastMicros()) + " (from the first read of the image to the last)\n";
  text += "calls: " + CallsAdvice(recording.LastCall()) + "\n";
  text += "records: " + std::to_string(recording.ImageRecords) + " images (calls whose image changed)" +
          (recording.KeyRecords > 0 ? ", " + std::to_string(recording.KeyRecords) + " full images" : "") + "\n";
  text += "bytes changed: " + std::to_string(recording.ChangedBytes) + " in " + std::to_string(recording.Runs) +
          " runs\n";
  text += "dropped: " + Drops(recording) + "\n";
  text += "paused: " + Pauses(recording) + "\n";
  text += "recorded bytes: " + Ranges(header.Ranges) + "\n";
  text += "file: " + std::to_string(recording.FileBytes) + " bytes\n";
  text += "damaged: " + Damage(recording) + "\n";
  text += "end: " + Ending(recording) + "\n";
  text += "ini it was made with:\n" + Indented(header.IniText);
  return text;
}

bool WriteRecordingAsWrites(mb::RecordingSource& source, const std::string& path, std::uint64_t lastCall,
                            const std::function<bool(std::string_view)>& write) {
  std::string text = "# the recording " + path + ": calls 1.." + std::to_string(lastCall) +
                     ", every byte that changed, before the step of its call\n";
  text += "step,offset,value\n";
  mb::RecordReader reader(source);
  if (!reader.Open().empty()) return write(text);
  std::vector<std::uint8_t> image(reader.Header().ImageSize, 0);
  for (mb::RecordEvent event = reader.Next(); event != mb::RecordEvent::Finished; event = reader.Next()) {
    if (event != mb::RecordEvent::Image && event != mb::RecordEvent::Key) continue;
    const std::string step = std::to_string(reader.Call()) + ",";
    reader.ForEachRun([&](std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
      // Only bytes whose value moved: a run may carry an equal byte between two changed ones.
      for (std::size_t k = 0; k < size; ++k) {
        if (image[offset + k] == bytes[k]) continue;
        image[offset + k] = bytes[k];
        text += step + std::to_string(offset + k) + "," + std::to_string(bytes[k]) + "\n";
      }
    });
    if (text.size() >= kWritesPieceBytes) {
      if (!write(text)) return false;
      text.clear();
    }
  }
  return write(text);
}

}  // namespace blockhost
