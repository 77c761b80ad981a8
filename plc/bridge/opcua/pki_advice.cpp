/*
 * Puts together one sentence of advice about certificates from facts gathered beforehand, touching
 * no file itself; PkiCheckSentence decides whether there is anything to say and joins the parts.
 */
#include "pki_advice.h"

#include "../crypto/certificate_writer.h"

namespace ostrel::bridge::opcua {

namespace {

std::string OwnPart(const PkiFolderFacts& facts) {
  // Without certificate bytes there is no thumbprint to show, so the text speaks of the file still
  // to be made.
  if (facts.OwnDer.empty())
    return "the bridge makes its certificate " + facts.OwnCertificatePath +
           " on the first connection, for the server's administrator to trust";
  return "the server's administrator is to trust the bridge's certificate " + facts.OwnCertificatePath +
         " (thumbprint " + crypto::ThumbprintText(facts.OwnDer) + ")";
}

std::string TrustedPart(const PkiFolderFacts& facts) {
  const std::size_t count = facts.TrustedCertificates;
  return count == 0 ? "none is trusted yet"
                    : std::to_string(count) + (count == 1 ? " certificate is" : " certificates are") + " trusted now";
}

}  // namespace

std::string PkiCheckSentence(const OpcUaSettings& settings, const PkiFolderFacts& facts) {
  // SecuritySigns alone would let through Security=Sign with an unknown policy, a PLC that gets no
  // connection and so needs no advice on trust.
  if (!SecuritySigns(settings) || SecurityNotOffered(settings)) return std::string();
  return std::string("Security=") + SecurityName(settings.Security) + " with the PKI folder " + facts.Folder + ": " +
         OwnPart(facts) + ", and a server's certificate the bridge does not trust is saved in " +
         facts.RejectedFolder + ", from where moving it into " + facts.TrustedFolder + " trusts it (" +
         TrustedPart(facts) + ").";
}

}  // namespace ostrel::bridge::opcua
