// The bridge's PKI folder on Windows' file API: our pair made on first use
// and read back after, made once for threads asking at once, refused in
// words when its files are damaged, renewed with the old pair kept; the
// rejected certificates' names; what trusted/ offers; the key file's DACL.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/certificate_facts.h"
#include "crypto/certificate_writer.h"
#include "pki_folder.h"
#include "system_random.h"

namespace {

using ostrel::bridge::PkiFolder;
using ostrel::bridge::SystemRandom;
using ostrel::bridge::opcua::OwnCertificate;
namespace crypto = ostrel::bridge::crypto;
using Bytes = std::vector<std::uint8_t>;

Bytes Fixture(const std::string& name) {
  // Wine's drive Z: is the Linux root.
  std::ifstream file("Z:" OSTREL_FIXTURES_DIR "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

Bytes ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) RemoveTree(path);
      else DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  GetComputerNameA(name, &size);
  return std::string(name, size);
}

// A PKI folder of the test's own (not yet made), in the temporary folder.
class PkiFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::string(temp) + "ostrel-pki-" + std::to_string(GetCurrentProcessId()) + "-" + test->name() + "\\pki";
    RemoveTree(Parent());
    folder_.UseFolder(root_);
  }
  void TearDown() override { RemoveTree(Parent()); }
  std::string Parent() const { return root_.substr(0, root_.rfind('\\')); }

  SystemRandom random_;
  std::string root_;
  PkiFolder folder_{random_};
};

TEST_F(PkiFolderTest, FirstUseMakesThePairAndLaterUsesReadIt) {
  OwnCertificate made;
  std::string why;
  ASSERT_TRUE(folder_.Own(made, why)) << why;
  EXPECT_TRUE(folder_.MadeLast());
  EXPECT_EQ(made.Path, root_ + "\\own\\OstrelIn_bridge.der");
  EXPECT_EQ(ReadAll(made.Path), made.Der);
  EXPECT_EQ(made.ApplicationUri, "urn:" + ComputerName() + ":OstrelIn:bridge");
  EXPECT_EQ(made.Key.Public.Bits(), 2048u);
  for (const char* folder : {"\\trusted", "\\rejected", "\\own\\private"}) EXPECT_TRUE(Exists(root_ + folder)) << folder;
  crypto::CertificateFacts facts;
  ASSERT_TRUE(crypto::ReadCertificateFacts(made.Der, facts));
  EXPECT_EQ(facts.CommonName, "OstrelIn bridge@" + ComputerName());
  EXPECT_EQ(facts.ApplicationUri, made.ApplicationUri);
  // Valid from a day before now, for twenty years.
  EXPECT_LE(facts.NotBeforeUnix, folder_.NowUnix() - 86000);
  EXPECT_GE(facts.NotAfterUnix - facts.NotBeforeUnix, 20 * 365 * 86400LL);

  SystemRandom random;
  PkiFolder again(random);
  again.UseFolder(root_);
  OwnCertificate read;
  ASSERT_TRUE(again.Own(read, why)) << why;
  EXPECT_FALSE(again.MadeLast());
  EXPECT_EQ(read.Der, made.Der);
  EXPECT_EQ(read.Key.P, made.Key.P);
  EXPECT_EQ(read.Key.Public.Modulus, made.Key.Public.Modulus);
  EXPECT_EQ(read.ApplicationUri, made.ApplicationUri);
  // Nothing is left behind of the making.
  EXPECT_EQ(FilesIn(root_ + "\\own"), std::vector<std::string>{"OstrelIn_bridge.der"});
  EXPECT_EQ(FilesIn(root_ + "\\own\\private"), std::vector<std::string>{"OstrelIn_bridge.key"});
}

struct Asker {
  PkiFolder* Folder;
  OwnCertificate Own;
  bool Ok = false;
};

DWORD WINAPI AskForOwn(LPVOID parameter) {
  auto* asker = static_cast<Asker*>(parameter);
  std::string why;
  asker->Ok = asker->Folder->Own(asker->Own, why);
  return 0;
}

TEST_F(PkiFolderTest, ThreadsAskingAtOnceGetOnePair) {
  constexpr int kThreads = 4;
  Asker askers[kThreads];
  HANDLE threads[kThreads];
  for (int k = 0; k < kThreads; ++k) {
    askers[k].Folder = &folder_;
    threads[k] = CreateThread(nullptr, 0, AskForOwn, &askers[k], 0, nullptr);
    ASSERT_NE(threads[k], nullptr);
  }
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (int k = 0; k < kThreads; ++k) {
    CloseHandle(threads[k]);
    ASSERT_TRUE(askers[k].Ok) << k;
    EXPECT_EQ(askers[k].Own.Der, askers[0].Own.Der) << k;
  }
  EXPECT_EQ(ReadAll(askers[0].Own.Path), askers[0].Own.Der);
}

TEST_F(PkiFolderTest, ADamagedPairIsRefusedInWordsAndLeftAsItIs) {
  OwnCertificate own;
  std::string why;
  ASSERT_TRUE(folder_.Own(own, why)) << why;
  const std::string certificate = root_ + "\\own\\OstrelIn_bridge.der";
  const std::string key = root_ + "\\own\\private\\OstrelIn_bridge.key";
  const Bytes goodCertificate = ReadAll(certificate), goodKey = ReadAll(key);
  // Another pair's key: a certificate the test has from elsewhere.
  const Bytes otherKey = Fixture("rsa2048.key.der");
  const struct {
    const char* What;
    const Bytes* Certificate;  // null: no file
    const Bytes* Key;
    const char* Words;
  } cases[] = {
      {"a key that is no key", &goodCertificate, &goodCertificate, "is no RSA private key"},
      {"another pair's key", &goodCertificate, &otherKey, "is not the key of"},
      {"a certificate that is none", &goodKey, &goodKey, "is no X.509 certificate"},
      {"the key missing", &goodCertificate, nullptr, "the pair is incomplete"},
      {"the certificate missing", nullptr, &goodKey, "the pair is incomplete"},
  };
  for (const auto& c : cases) {
    DeleteFileA(certificate.c_str());
    DeleteFileA(key.c_str());
    if (c.Certificate != nullptr) WriteAll(certificate, *c.Certificate);
    if (c.Key != nullptr) WriteAll(key, *c.Key);
    OwnCertificate refused;
    EXPECT_FALSE(folder_.Own(refused, why)) << c.What;
    EXPECT_NE(why.find(c.Words), std::string::npos) << c.What << ": " << why;
    EXPECT_NE(why.find("blockhost cert --renew"), std::string::npos) << c.What << ": " << why;
    EXPECT_EQ(Exists(certificate), c.Certificate != nullptr) << c.What;
    if (c.Key != nullptr) {
      EXPECT_EQ(ReadAll(key), *c.Key) << c.What << ": never overwritten";
    }
  }
}

TEST_F(PkiFolderTest, RenewalMakesANewPairAndKeepsTheOldOne) {
  OwnCertificate old, renewed, read;
  std::string why;
  ASSERT_TRUE(folder_.Own(old, why)) << why;
  const Bytes oldKey = ReadAll(root_ + "\\own\\private\\OstrelIn_bridge.key");
  ASSERT_TRUE(folder_.Renew(renewed, why)) << why;
  EXPECT_TRUE(folder_.MadeLast());
  EXPECT_NE(renewed.Der, old.Der);
  EXPECT_NE(renewed.Key.Public.Modulus, old.Key.Public.Modulus);
  EXPECT_EQ(ReadAll(root_ + "\\own\\OstrelIn_bridge.der.old"), old.Der);
  EXPECT_EQ(ReadAll(root_ + "\\own\\private\\OstrelIn_bridge.key.old"), oldKey);
  ASSERT_TRUE(folder_.Own(read, why)) << why;
  EXPECT_EQ(read.Der, renewed.Der);
}

TEST_F(PkiFolderTest, RejectedCertificatesAreNamedAndKeptOnce) {
  const Bytes server = Fixture("rsa2048.der");
  std::string why;
  const std::string path = folder_.Reject(server, why);
  EXPECT_EQ(why, "");
  EXPECT_EQ(path, root_ + "\\rejected\\rsa2048[" + crypto::ThumbprintText(server) + "].der");
  EXPECT_EQ(ReadAll(path), server);
  EXPECT_EQ(folder_.Reject(server, why), path);
  const Bytes unreadable(64, 0x30);
  const std::string plain = folder_.Reject(unreadable, why);
  EXPECT_EQ(plain, root_ + "\\rejected\\server[" + crypto::ThumbprintText(unreadable) + "].der");
  EXPECT_EQ(FilesIn(root_ + "\\rejected").size(), 2u);
  EXPECT_EQ(folder_.TrustedFolder(), root_ + "\\trusted");
}

TEST_F(PkiFolderTest, TrustedOffersTheCertificateFilesInIt) {
  std::string why;
  OwnCertificate own;
  ASSERT_TRUE(folder_.Own(own, why)) << why;  // makes the folders
  const std::string trusted = root_ + "\\trusted\\";
  const Bytes a = Fixture("rsa1024.der"), b = Fixture("rsa2048.der"), c = Fixture("rsa4096.der");
  WriteAll(trusted + "a.der", a);
  WriteAll(trusted + "b.CER", b);
  WriteAll(trusted + "c.crt", c);
  WriteAll(trusted + "d.pem", a);
  WriteAll(trusted + "empty.der", {});
  CreateDirectoryA((trusted + "folder.der").c_str(), nullptr);
  std::vector<Bytes> found = folder_.Trusted();
  ASSERT_EQ(found.size(), 3u);
  for (const Bytes* expected : {&a, &b, &c}) {
    EXPECT_EQ(std::count(found.begin(), found.end(), *expected), 1);
  }
}

// The key file's DACL, read back: all access for the process's user, and
// no ACE for anyone else. Windows keeps the one ACE written; Wine keeps no
// DACL of its own but the file's Unix mode, and reads it back as ACEs for the
// owner and SYSTEM (and for Everyone where others may read: none here).
TEST_F(PkiFolderTest, TheKeyFileIsItsOwnersAlone) {
  OwnCertificate own;
  std::string why;
  ASSERT_TRUE(folder_.Own(own, why)) << why;
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE user[256];
  DWORD userSize = sizeof user;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, userSize, &userSize));
  CloseHandle(token);
  const PSID owner = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
  for (const std::string& path : {root_ + "\\own\\private\\OstrelIn_bridge.key", root_ + "\\own\\private"}) {
    DWORD size = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    ASSERT_GT(size, 0u) << path;
    std::vector<BYTE> descriptor(size);
    ASSERT_TRUE(GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)) << path;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present) << path;
    ASSERT_NE(dacl, nullptr) << path;
    bool ownerHasAll = false;
    for (WORD k = 0; k < dacl->AceCount; ++k) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, k, reinterpret_cast<void**>(&ace)));
      if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      const PSID sid = &ace->SidStart;
      EXPECT_TRUE(EqualSid(sid, owner) || EqualSid(sid, system)) << path << ": ACE " << k << " lets another in";
      if (EqualSid(sid, owner)) ownerHasAll = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    }
    EXPECT_TRUE(ownerHasAll) << path;
  }
}

TEST_F(PkiFolderTest, NowIsTheSystemClock) {
  // The C library's clock, a second way to the same seconds (a minute apart at most, however busy the machine).
  EXPECT_NEAR(static_cast<double>(folder_.NowUnix()), static_cast<double>(std::time(nullptr)), 60.0);
}

}  // namespace
