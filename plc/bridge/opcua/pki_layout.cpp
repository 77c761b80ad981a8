#include "pki_layout.h"

#include <cctype>

#include "bridge_log.h"

namespace ostrel::bridge::opcua {
namespace {

constexpr char kSeparator = '\\';
// Room for the thumbprint, the extension and the folder in MAX_PATH.
constexpr std::size_t kMostNameChars = 64;
constexpr const char* kCertificateExtensions[] = {".der", ".cer", ".crt"};

bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  return path;
}

bool IsSafeNameChar(unsigned char c) noexcept {
  // Non-ASCII too: the ANSI file functions would read UTF-8 in the system's code page.
  if (c < 0x20 || c >= 0x7F) return false;
  for (char unsafe : std::string("\\/:*?\"<>|[]")) {
    if (c == static_cast<unsigned char>(unsafe)) return false;
  }
  return true;
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[text.size() - end.size() + i]);
    if (std::tolower(a) != static_cast<unsigned char>(end[i])) return false;
  }
  return true;
}

}  // namespace

PkiPaths PkiPathsIn(const std::string& root) {
  PkiPaths paths;
  paths.Root = WithoutTrailingSeparators(root);
  const std::string base = paths.Root + kSeparator;
  paths.OwnFolder = base + kOwnFolderName;
  paths.PrivateFolder = paths.OwnFolder + kSeparator + kPrivateFolderName;
  paths.TrustedFolder = base + kTrustedFolderName;
  paths.RejectedFolder = base + kRejectedFolderName;
  paths.OwnCertificate = paths.OwnFolder + kSeparator + kOwnCertificateName;
  paths.OwnKey = paths.PrivateFolder + kSeparator + kOwnKeyName;
  return paths;
}

std::string PkiFolderPath(const std::string& setting, const std::string& libraryFolder, std::string& complaint) {
  complaint.clear();
  const std::string folder = WithoutTrailingSeparators(setting);
  if (folder.empty()) return libraryFolder + kDefaultPkiFolder;
  // The log's file rules: no device, no character a path may not hold, no
  // path relative to a drive's current folder.
  return LogPathFor(folder, libraryFolder, kDefaultPkiFolder, complaint);
}

std::string RejectedFileName(const std::string& commonName, const std::string& thumbprintHex) {
  std::string name;
  for (char c : commonName) name += IsSafeNameChar(static_cast<unsigned char>(c)) ? c : '_';
  if (name.size() > kMostNameChars) name.resize(kMostNameChars);
  // Windows drops dots and spaces at a name's end, and a leading space hides it in listings.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.find_first_not_of('_') == std::string::npos) name = kUnnamedServer;
  return name + "[" + thumbprintHex + "].der";
}

bool IsCertificateFileName(const std::string& name) {
  for (const char* extension : kCertificateExtensions) {
    if (name.size() > std::string(extension).size() && EndsWithNoCase(name, extension)) return true;
  }
  return false;
}

std::string OwnApplicationUri(const std::string& computerName) { return "urn:" + computerName + ":OstrelIn:bridge"; }

std::string OwnCommonName(const std::string& computerName) { return "OstrelIn bridge@" + computerName; }

}  // namespace ostrel::bridge::opcua
