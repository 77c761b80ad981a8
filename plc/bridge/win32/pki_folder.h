#pragma once
// The bridge's PKI store on the file system: the folder [Bridge] PkiFolder
// names, laid out as opcua/pki_layout.h says, made as it is needed. Our key
// is written readable by its owner only (a DACL of one ACE for the user the
// process runs as; a file system without ACLs, such as FAT, keeps none). One
// lock serialises the store's work, so that the poll threads of several PLCs
// asking at once make one certificate; another process making it at the same
// moment loses to the first rename of a whole own/ folder and reads the
// winner's pair.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/certificate_writer.h"
#include "crypto/user_token_crypto.h"
#include "opcua/pki_advice.h"
#include "opcua/pki_layout.h"
#include "opcua/pki_store.h"

namespace ostrel::bridge {

class PkiFolder final : public opcua::PkiStore {
 public:
  // random: for a new key's numbers (the system's in the bridge). The folder
  // is the default beside nothing until UseFolder gives one.
  explicit PkiFolder(crypto::RandomSource& random) noexcept;
  ~PkiFolder() override;
  PkiFolder(const PkiFolder&) = delete;
  PkiFolder& operator=(const PkiFolder&) = delete;

  // The folder of the settings now in effect (opcua::PkiFolderPath's);
  // given from one thread only (the bridge's: its settings read).
  void UseFolder(const std::string& root);
  opcua::PkiPaths Paths() const;

  bool Own(opcua::OwnCertificate& own, std::string& why) override;
  // A new key and certificate in place of ours, which are kept beside them
  // as .old files (replacing older ones); made afresh when there were none.
  bool Renew(opcua::OwnCertificate& own, std::string& why);
  // Whether the last Own or Renew made the pair rather than read it.
  bool MadeLast() const;

  // What the folder holds now, without making anything (blockhost check).
  opcua::PkiFolderFacts Facts() const;

  std::vector<std::vector<std::uint8_t>> Trusted() override;
  std::string Reject(const std::vector<std::uint8_t>& der, std::string& why) override;
  std::string TrustedFolder() const override;
  std::int64_t NowUnix() const noexcept override;

 private:
  class Held;
  bool MakePair(const opcua::PkiPaths& paths, bool replace, opcua::OwnCertificate& own, std::string& why);
  bool MakeCertificate(crypto::ApplicationCertificate& made, std::string& uri, std::string& why);

  mutable CRITICAL_SECTION lock_;
  crypto::RandomSource& random_;
  std::string root_;
  bool madeLast_ = false;
};

}  // namespace ostrel::bridge
