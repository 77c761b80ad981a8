#pragma once
// What blockhost cert prints of the bridge's certificate, one fact a line,
// as a user copies them to a server's administrator: the file, the key's
// file, the subject, the ApplicationUri, the validity and the thumbprint.
#include <cstdint>
#include <string>
#include <vector>

namespace blockhost {

enum class CertificateOrigin { kRead, kMade, kRenewed };

struct CertificateShown {
  std::string certificatePath;
  std::string keyPath;
  std::vector<std::uint8_t> der;
  CertificateOrigin origin = CertificateOrigin::kRead;
};

// The lines, without line ends; a certificate that does not decode shows
// its file and thumbprint and says so.
std::vector<std::string> CertificateLines(const CertificateShown& shown);

}  // namespace blockhost
