#include "bridge_log.h"

#include <cctype>

namespace ostrel::bridge {

namespace {

constexpr const char* kOldSuffix = ".old";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAbsolute(const std::string& path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         IsSeparator(path[2]);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// CON, PRN, AUX, NUL, COM1..9, LPT1..9, with or without an extension, name
// devices in every folder.
bool IsDeviceName(const std::string& component) {
  const std::string base = Upper(component.substr(0, component.find('.')));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

// Empty when path is a plain file path, else why not.
std::string Objection(const std::string& path) {
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?'))
    return "names a device, not a file";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return "holds a character no file name may hold";
    // Only as a drive's "X:\": a path relative to a drive's current folder
    // would land wherever the host last was.
    if (c == ':' && !(i == 1 && IsAbsolute(path))) return "holds a character no file name may hold";
  }
  if (IsSeparator(path.back())) return "names a folder, not a file";
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (IsDeviceName(path.substr(start, i - start))) return "names a device, not a file";
      start = i + 1;
    }
  }
  return {};
}

}  // namespace

void BridgeLog::Open(const std::string& path) {
  Flush();
  path_ = path;
  last_.clear();
}

void BridgeLog::Write(const std::string& event) {
  if (path_.empty()) return;
  if (event == last_) {
    ++repeats_;
    return;
  }
  Flush();
  last_ = event;
  WriteLine(event);
}

void BridgeLog::Flush() {
  if (repeats_ == 0 || path_.empty()) return;
  const std::uint32_t repeats = repeats_;
  repeats_ = 0;
  WriteLine("(the line before came " + std::to_string(repeats) + " more time" + (repeats == 1 ? "" : "s") + ")");
}

void BridgeLog::WriteLine(const std::string& text) {
  const std::string line = files_.Timestamp() + " " + text + "\r\n";
  if (files_.SizeOf(path_) + line.size() > kLogCapBytes) files_.Replace(path_, path_ + kOldSuffix);
  files_.Append(path_, line);
}

std::string LogPathFor(const std::string& setting, const std::string& folder, const std::string& fallbackName,
                       std::string& complaint) {
  complaint.clear();
  if (setting.empty()) return {};
  complaint = Objection(setting);
  if (!complaint.empty()) return folder + fallbackName;
  return IsAbsolute(setting) ? setting : folder + setting;
}

}  // namespace ostrel::bridge
