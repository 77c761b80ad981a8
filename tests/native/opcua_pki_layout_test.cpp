// The PKI folder's names: where [Bridge] PkiFolder points, the files under
// it, the names of rejected certificates and which files trusted/ offers.
#include "pki_layout.h"

#include <gtest/gtest.h>

namespace ostrel::bridge::opcua {
namespace {

const std::string kLibrary = "C:\\plant\\bridge\\";
const std::string kThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";

TEST(PkiLayout, TheFolderIsBesideTheBridgeUnlessAbsolute) {
  const struct {
    const char* Setting;
    const char* Path;
    bool Complaint;
  } cases[] = {
      {"", "C:\\plant\\bridge\\pki", false},
      {"certs", "C:\\plant\\bridge\\certs", false},
      {"..\\certs\\", "C:\\plant\\bridge\\..\\certs", false},
      {"D:\\opcua\\pki", "D:\\opcua\\pki", false},
      {"\\\\server\\share\\pki", "\\\\server\\share\\pki", false},
      {"C:pki", "C:\\plant\\bridge\\pki", true},     // relative to a drive's current folder
      {"pki|x", "C:\\plant\\bridge\\pki", true},
      {"NUL", "C:\\plant\\bridge\\pki", true},
  };
  for (const auto& c : cases) {
    std::string complaint;
    EXPECT_EQ(PkiFolderPath(c.Setting, kLibrary, complaint), c.Path) << c.Setting;
    EXPECT_EQ(!complaint.empty(), c.Complaint) << c.Setting << ": " << complaint;
  }
}

TEST(PkiLayout, FilesUnderTheFolder) {
  for (const char* root : {"C:\\b\\pki", "C:\\b\\pki\\", "C:\\b\\pki/"}) {
    const PkiPaths paths = PkiPathsIn(root);
    EXPECT_EQ(paths.Root, "C:\\b\\pki");
    EXPECT_EQ(paths.OwnCertificate, "C:\\b\\pki\\own\\OstrelIn_bridge.der");
    EXPECT_EQ(paths.OwnKey, "C:\\b\\pki\\own\\private\\OstrelIn_bridge.key");
    EXPECT_EQ(paths.PrivateFolder, "C:\\b\\pki\\own\\private");
    EXPECT_EQ(paths.TrustedFolder, "C:\\b\\pki\\trusted");
    EXPECT_EQ(paths.RejectedFolder, "C:\\b\\pki\\rejected");
  }
}

TEST(PkiLayout, RejectedNamesAreSafeAndCarryTheThumbprint) {
  const struct {
    std::string CommonName;
    std::string Base;
  } cases[] = {
      {"PLC_1 OPC UA server", "PLC_1 OPC UA server"},
      {"", "server"},
      {"a/b\\c:d*e?f\"g<h>i|j[k]", "a_b_c_d_e_f_g_h_i_j_k_"},
      {"S\xC3\xBC" "d", "S__d"},  // not ASCII: the ANSI file functions would misread it
      {"  trailing. . ", "trailing"},
      {"???", "server"},
      {std::string(100, 'n'), std::string(64, 'n')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RejectedFileName(c.CommonName, kThumbprint), c.Base + "[" + kThumbprint + "].der") << c.CommonName;
  }
}

TEST(PkiLayout, TrustedOffersDerFilesByTheirUsualExtensions) {
  for (const char* name : {"a.der", "B.DER", "server.cer", "x.Crt"}) EXPECT_TRUE(IsCertificateFileName(name)) << name;
  for (const char* name : {"a.pem", "a.der.txt", ".der", "der", "a.key", "readme"})
    EXPECT_FALSE(IsCertificateFileName(name)) << name;
}

TEST(PkiLayout, OurNamesCarryTheComputersName) {
  EXPECT_EQ(OwnApplicationUri("HOST7"), "urn:HOST7:OstrelIn:bridge");
  EXPECT_EQ(OwnCommonName("HOST7"), "OstrelIn bridge@HOST7");
}

}  // namespace
}  // namespace ostrel::bridge::opcua
