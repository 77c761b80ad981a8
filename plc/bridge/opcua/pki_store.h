#pragma once
// Where the bridge's OPC UA security keeps its certificates: our
// application instance certificate and its private key (made on first use),
// the certificates the user trusts, and the servers' certificates that were
// refused, saved so that the user can trust one by moving its file. The
// folders are the Win32 layer's ([Bridge] PkiFolder, with own/, trusted/
// and rejected/ as OPC UA tools commonly lay them out); the protocol sees
// only this seam, so that tests give a store of their own.
#include <cstdint>
#include <string>
#include <vector>

#include "../crypto/security_rsa.h"

namespace ostrel::bridge::opcua {

struct OwnCertificate {
  std::vector<std::uint8_t> Der;
  crypto::RsaPrivateKey Key;
  std::string ApplicationUri;  // as the certificate's subjectAltName has it; CreateSession sends the same
  std::string Path;            // the certificate's file, to give a server's administrator
};

class PkiStore {
 public:
  virtual ~PkiStore() = default;
  // Our certificate and its key, read from the store or, on first use, made
  // and saved (the key readable by its owner only); false, with why in one
  // sentence, when neither could be done. Several PLCs' threads may ask at
  // once: the store makes one certificate for all of them.
  virtual bool Own(OwnCertificate& own, std::string& why) = 0;
  // The DER of every certificate in the trusted folder; a file that cannot
  // be read is left out.
  virtual std::vector<std::vector<std::uint8_t>> Trusted() = 0;
  // A server's certificate saved in the rejected folder: the file's path,
  // or empty with why when it could not be written. The same certificate
  // refused again keeps its one file.
  virtual std::string Reject(const std::vector<std::uint8_t>& der, std::string& why) = 0;
  // The trusted folder, as the log names it ("move ... into ...").
  virtual std::string TrustedFolder() const = 0;
  // Seconds since 1970, UTC, for the certificates' validity dates.
  virtual std::int64_t NowUnix() const noexcept = 0;
};

// The store for the protocols MakeOpcUaProtocol makes: the Win32 layer gives
// its PKI folder before it reads settings; without one, a PLC whose section
// asks for Sign or SignAndEncrypt is refused in words and never connected
// with less. It outlives every protocol made.
void UsePkiStore(PkiStore* store) noexcept;
PkiStore* CurrentPkiStore() noexcept;

}  // namespace ostrel::bridge::opcua
