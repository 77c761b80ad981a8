#pragma once
// The PKI folder's layout as OPC UA tools commonly keep it: own/ for our
// certificate (own/private/ for its key), trusted/ for the certificates the
// user trusts, rejected/ for the servers' certificates that were refused,
// each a DER file. Names only: the files are the Win32 layer's.
#include <cstdint>
#include <string>

namespace ostrel::bridge::opcua {

// [Bridge] PkiFolder's default, beside the bridge.
constexpr const char* kDefaultPkiFolder = "pki";
constexpr const char* kOwnFolderName = "own";
constexpr const char* kPrivateFolderName = "private";
constexpr const char* kTrustedFolderName = "trusted";
constexpr const char* kRejectedFolderName = "rejected";
constexpr const char* kOwnCertificateName = "OstrelIn_bridge.der";
constexpr const char* kOwnKeyName = "OstrelIn_bridge.key";
// The pair a renewal replaced keeps this suffix after its own names.
constexpr const char* kReplacedSuffix = ".old";
// A rejected certificate without a readable common name is saved under this.
constexpr const char* kUnnamedServer = "server";

// Our certificate lasts long, because every renewal must be trusted on every
// server anew; it begins a day before it is made, so that a server whose
// clock runs behind ours does not find it not yet valid.
constexpr std::uint32_t kOwnValidDays = 20 * 365 + 5;
constexpr std::int64_t kOwnBackdateSeconds = 86400;

struct PkiPaths {
  std::string Root;  // no separator at its end
  std::string OwnFolder, PrivateFolder, TrustedFolder, RejectedFolder;
  std::string OwnCertificate, OwnKey;
};

// The layout under root (a trailing separator is dropped).
PkiPaths PkiPathsIn(const std::string& root);

// The folder [Bridge] PkiFolder names: empty, the default beside the
// bridge; a relative path lies in libraryFolder (ending in a separator); an
// absolute one stays. A name no folder may have is refused with the reason
// in complaint, and the default taken.
std::string PkiFolderPath(const std::string& setting, const std::string& libraryFolder, std::string& complaint);

// rejected/'s file for a server's certificate: its common name, made safe
// for a file name (kUnnamedServer when none is left), then the thumbprint in
// brackets, so that the same certificate refused again finds its own file.
std::string RejectedFileName(const std::string& commonName, const std::string& thumbprintHex);

// A file trusted/ is read for: .der, .cer or .crt, in any case.
bool IsCertificateFileName(const std::string& name);

// Our certificate's names on the computer of this name.
std::string OwnApplicationUri(const std::string& computerName);
std::string OwnCommonName(const std::string& computerName);
constexpr const char* kOwnOrganization = "OstrelIn";

}  // namespace ostrel::bridge::opcua
