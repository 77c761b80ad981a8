#include "recording_summary.h"

#include <cstdio>

namespace blockhost {
namespace {

namespace mb = ostrel::bridge;

constexpr std::uint64_t kMicrosPerMilli = 1000;
constexpr std::uint64_t kMillisPerSecond = 1000;
// Gaps listed one by one; the rest are only counted.
constexpr std::size_t kGapsListed = 5;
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

std::string Drops(const std::vector<mb::DropMark>& drops) {
  if (drops.empty()) return "none";
  std::uint64_t images = 0;
  for (const mb::DropMark& mark : drops) images += mark.Images;
  std::string text = std::to_string(images) + " images in " + std::to_string(drops.size()) +
                     (drops.size() == 1 ? " gap" : " gaps") + " (the writer fell behind):";
  for (std::size_t k = 0; k < drops.size() && k < kGapsListed; ++k)
    text += " calls " + std::to_string(drops[k].FirstCall) + ".." + std::to_string(drops[k].LastCall) +
            (k + 1 < drops.size() ? "," : "");
  if (drops.size() > kGapsListed) text += " ...";
  return text;
}

std::string Ending(const mb::Recording& recording) {
  if (!recording.Damage.empty())
    return "damaged: " + recording.Damage + "; replay gives everything before byte " +
           std::to_string(recording.SoundBytes) + " (call " + std::to_string(recording.LastCall()) + ")";
  if (recording.Closed) return std::string("closed: ") + mb::DescribeEndReason(recording.End.Reason);
  return "not closed (the process ended or the file was cut short between records); replay gives all of it";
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
  text += "duration: " + Seconds(recording.LastMicros()) + " (from the first entry 36 to the last)\n";
  text += "calls: " + std::to_string(recording.LastCall()) + " (entry-36 calls; replay a one-block model with --steps " +
          std::to_string(recording.LastCall()) + ")\n";
  text += "records: " + std::to_string(recording.Images.size()) + " images (calls whose image changed)\n";
  text += "bytes changed: " + std::to_string(recording.ChangedBytes) + " in " + std::to_string(recording.Runs) +
          " runs\n";
  text += "dropped: " + Drops(recording.Drops) + "\n";
  text += "recorded bytes: " + Ranges(header.Ranges) + "\n";
  text += "file: " + std::to_string(recording.Bytes.size()) + " bytes\n";
  text += "end: " + Ending(recording) + "\n";
  text += "ini it was made with:\n" + Indented(header.IniText);
  return text;
}

std::string RecordingAsWrites(const mb::Recording& recording, const std::string& path) {
  std::string text = "# the recording " + path + ": calls 1.." + std::to_string(recording.LastCall()) +
                     ", every byte that changed, before the step of its call\n";
  text += "step,offset,value\n";
  std::vector<std::uint8_t> image(recording.Header.ImageSize, 0);
  for (const mb::ImageRecord& record : recording.Images) {
    const std::string step = std::to_string(record.Call) + ",";
    mb::ForEachRun(recording, record, [&](std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
      // Only bytes whose value moved: a run may carry an equal byte between two changed ones.
      for (std::size_t k = 0; k < size; ++k) {
        if (image[offset + k] == bytes[k]) continue;
        image[offset + k] = bytes[k];
        text += step + std::to_string(offset + k) + "," + std::to_string(bytes[k]) + "\n";
      }
    });
  }
  return text;
}

}  // namespace blockhost
