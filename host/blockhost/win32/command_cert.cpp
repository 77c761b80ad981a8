// cert: the bridge's own certificate for OPC UA security, as the bridge
// finds it in its PKI folder (the same store, plc/bridge/win32/pki_folder),
// made first when there is none; --renew makes a new pair and keeps the old
// one as .old files. The PKI folder is the one OSL_S7AG.ini's [Bridge]
// PkiFolder names, relative to the ini's folder, where the bridge is.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bridge_settings.h"
#include "certificate_text.h"
#include "commands.h"
#include "failure.h"
#include "host_file.h"
#include "pki_folder.h"
#include "pki_layout.h"
#include "settings_file.h"
#include "system_random.h"

namespace blockhost {
namespace {

void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

// path as a full path, and its folder (ending in a separator).
std::string FullPathOf(const std::string& path, std::string& folder) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) throw Failure(ExitCode::kUnreadableFile, path + ": the path is too long");
  const std::string whole(full, length);
  folder = whole.substr(0, whole.find_last_of("\\/") + 1);
  return whole;
}

std::string CurrentFolder() {
  char folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) throw Failure(ExitCode::kUnreadableFile, "the current folder's path is too long");
  std::string path(folder, length);
  if (path.back() != '\\') path += '\\';
  return path;
}

// The settings of --ini FILE, or of OSL_S7AG.ini in the current folder
// (the defaults when there is none).
ostrel::bridge::SettingsFile SettingsFor(const Arguments& arguments) {
  ostrel::bridge::SettingsFile file;
  if (arguments.iniFile.empty()) return ostrel::bridge::ReadSettingsFileIn(CurrentFolder());
  file.Text = ReadInputFile(arguments.iniFile);
  const std::string path = FullPathOf(arguments.iniFile, file.Folder);
  file.Settings = ostrel::bridge::ReadBridgeSettings(ostrel::bridge::IniText(file.Text), path);
  return file;
}

}  // namespace

ExitCode CertCommand(const Arguments& arguments) {
  const ostrel::bridge::SettingsFile file = SettingsFor(arguments);
  std::string complaint;
  const std::string root = ostrel::bridge::opcua::PkiFolderPath(file.Settings.PkiFolder, file.Folder, complaint);
  const std::string from = file.Settings.IniPath.empty()
                               ? "no " + std::string(ostrel::bridge::kSettingsFileName) + " in " + file.Folder + ": the default"
                               : file.Settings.IniPath;
  if (!complaint.empty())
    Print("warning: PkiFolder \"" + file.Settings.PkiFolder + "\" " + complaint + ": the bridge uses the default");
  Print("PKI folder:     " + root + " (" + from + ")");
  ostrel::bridge::SystemRandom random;
  ostrel::bridge::PkiFolder folder(random);
  folder.UseFolder(root);
  ostrel::bridge::opcua::OwnCertificate own;
  std::string why;
  const bool hadPair = GetFileAttributesA(folder.Paths().OwnCertificate.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!(arguments.renew ? folder.Renew(own, why) : folder.Own(own, why))) throw Failure(ExitCode::kCertificateFailed, why);
  CertificateShown shown;
  shown.certificatePath = own.Path;
  shown.keyPath = folder.Paths().OwnKey;
  shown.der = own.Der;
  if (folder.MadeLast()) shown.origin = arguments.renew && hadPair ? CertificateOrigin::kRenewed : CertificateOrigin::kMade;
  for (const std::string& line : CertificateLines(shown)) Print(line);
  return ExitCode::kSuccess;
}

}  // namespace blockhost
