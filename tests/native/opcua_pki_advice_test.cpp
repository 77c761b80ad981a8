// The sentence blockhost check gives a PLC with Sign or SignAndEncrypt:
// where its PKI folder is, whether the bridge's certificate is made (its
// thumbprint when it is), and where the server's certificate lands and
// where to move it; nothing for security None or for keys that leave the
// PLC unconnected.
#include "pki_advice.h"

#include <gtest/gtest.h>

#include "certificate_writer.h"

namespace ua = ostrel::bridge::opcua;

namespace {

ua::OpcUaSettings Asking(ua::SecuritySetting security) {
  ua::OpcUaSettings settings;
  settings.Security = security;
  return settings;
}

TEST(PkiAdvice, OneSentenceForAPlcWithSecurityNoneForTheRest) {
  ua::PkiFolderFacts facts;
  facts.Folder = "C:\\bridge\\pki";
  facts.OwnCertificatePath = "C:\\bridge\\pki\\own\\OstrelIn_bridge.der";
  facts.TrustedFolder = "C:\\bridge\\pki\\trusted";
  facts.RejectedFolder = "C:\\bridge\\pki\\rejected";
  EXPECT_EQ(ua::PkiCheckSentence(Asking(ua::SecuritySetting::SignAndEncrypt), facts),
            "Security=SignAndEncrypt with the PKI folder C:\\bridge\\pki: the bridge makes its certificate "
            "C:\\bridge\\pki\\own\\OstrelIn_bridge.der on the first connection, for the server's administrator "
            "to trust, and a server's certificate the bridge does not trust is saved in C:\\bridge\\pki\\rejected, "
            "from where moving it into C:\\bridge\\pki\\trusted trusts it (none is trusted yet).");
  facts.OwnDer = {0x30, 0x03, 0x02, 0x01, 0x01};
  facts.TrustedCertificates = 2;
  const std::string made = ua::PkiCheckSentence(Asking(ua::SecuritySetting::Sign), facts);
  EXPECT_NE(made.find("the server's administrator is to trust the bridge's certificate "
                      "C:\\bridge\\pki\\own\\OstrelIn_bridge.der (thumbprint " +
                      ostrel::bridge::crypto::ThumbprintText(facts.OwnDer) + ")"),
            std::string::npos)
      << made;
  EXPECT_NE(made.find("(2 certificates are trusted now)."), std::string::npos) << made;

  EXPECT_EQ(ua::PkiCheckSentence(Asking(ua::SecuritySetting::None), facts), "");
  EXPECT_EQ(ua::PkiCheckSentence(Asking(ua::SecuritySetting::NotOffered), facts), "");
  ua::OpcUaSettings misspelt = Asking(ua::SecuritySetting::Sign);
  misspelt.PolicyNotOffered = "Basic256";
  EXPECT_EQ(ua::PkiCheckSentence(misspelt, facts), "");
}

}  // namespace
