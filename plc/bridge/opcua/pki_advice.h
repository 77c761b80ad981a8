#pragma once
// What `blockhost check --ini` says of a PLC whose section asks for Sign or
// SignAndEncrypt, in one sentence: where its PKI folder is, whether the
// bridge's certificate is made yet and which file the server's
// administrator is to trust, and where the server's certificate lands when
// the bridge refuses it and where to move it to trust it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "opcua_settings.h"

namespace ostrel::bridge::opcua {

// The PKI folder as the Win32 layer finds it, without making anything.
struct PkiFolderFacts {
  std::string Folder;                  // the PKI folder, as the log names it
  std::string OwnCertificatePath;      // the bridge's certificate's file (own/OstrelIn_bridge.der)
  std::vector<std::uint8_t> OwnDer;    // empty: not made yet (the first connection makes it)
  std::string TrustedFolder;
  std::string RejectedFolder;
  std::size_t TrustedCertificates = 0;  // the files in TrustedFolder
};

// Empty for a PLC with security None (or a section whose security keys
// leave it unconnected: check says why already).
std::string PkiCheckSentence(const OpcUaSettings& settings, const PkiFolderFacts& facts);

}  // namespace ostrel::bridge::opcua
