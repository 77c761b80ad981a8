/*
 * Turns a certificate and its paths into labelled lines of text. The DER bytes are decoded once;
 * subject, ApplicationUri and validity depend on that, while the thumbprint is taken from the raw
 * bytes and so is shown either way.
 */
#include "certificate_text.h"

#include "certificate_facts.h"
#include "certificate_writer.h"

namespace blockhost {
namespace {

namespace crypto = ostrel::bridge::crypto;

const char* OriginNote(CertificateOrigin origin) {
  switch (origin) {
    case CertificateOrigin::kRead: return "";
    case CertificateOrigin::kMade: return " (made now)";
    case CertificateOrigin::kRenewed: return " (made now; the old pair kept as .old files)";
  }
  // Reached only by a value outside the enumeration; such an origin gets no note.
  return "";
}

// The organization is left out when empty, so the line does not end in a bare "O=".
std::string Subject(const crypto::CertificateFacts& facts) {
  std::string subject = "CN=" + facts.CommonName;
  if (!facts.Organization.empty()) subject += ", O=" + facts.Organization;
  return subject;
}

}  // namespace

std::vector<std::string> CertificateLines(const CertificateShown& shown) {
  std::vector<std::string> lines{"certificate:    " + shown.certificatePath + OriginNote(shown.origin),
                                 "private key:    " + shown.keyPath};
  crypto::CertificateFacts facts;
  // On failure one line stands in for the three that need decoded facts.
  if (!crypto::ReadCertificateFacts(shown.der, facts)) {
    lines.push_back("subject:        (the file is no X.509 certificate that can be read)");
  } else {
    lines.push_back("subject:        " + Subject(facts));
    lines.push_back("ApplicationUri: " + facts.ApplicationUri);
    lines.push_back("valid:          " + crypto::UtcTimeText(facts.NotBeforeUnix) + " to " +
                    crypto::UtcTimeText(facts.NotAfterUnix));
  }
  lines.push_back("thumbprint:     " + crypto::ThumbprintText(shown.der) + " (SHA-1)");
  return lines;
}

}  // namespace blockhost
