// OPC UA PLCs on signed and encrypted channels, through the unchanged block,
// against node-opcua's server (a server no one here wrote), started by
// run_opcua_security_tests.py from tests/opcuapeer/opcua_server.js on free
// loopback ports: the main one offering Basic256Sha256,
// Aes128_Sha256_RsaOaep and Aes256_Sha256_RsaPss with Sign and
// SignAndEncrypt, a user with a password, and a folder of the client
// certificates it trusts (an unknown one is refused and kept in its
// rejected folder until the test trusts it, as its administrator would);
// one of the same granting short channel lifetimes; one whose certificate has expired
// and one whose certificate names another ApplicationUri; and a proxy in
// front of the main one that flips a byte of a chunk when told to. The
// bridge's own certificate folders are a scratch folder of the driver's
// ([Bridge] PkiFolder), which holds at the start neither our certificate
// nor any trusted one. Every image byte the tests look at is read by the
// block's own lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "opcua_sections.h"
#include "s7_peer_control.h"

using namespace bridge_test;

namespace {

// The file our certificate is kept in, under the PKI folder (what a
// server's administrator is given).
constexpr const char* kOwnCertificate = "OstrelIn_bridge.der";
// Aes256_Sha256_RsaPss signs with RSA-PSS (libtomcrypt's padding under
// BearSSL's RSA). A build without it refuses that policy's PLCs in words,
// never connecting with less: false expects that.
constexpr bool kPssAvailable = true;
// The first connect makes our certificate and key (RSA 2048 under Wine) and
// takes a discovery connection and a secure one: a generous bound for a
// busy machine, not a speed check.
constexpr DWORD kHandshakeSettleMs = 20000;
constexpr DWORD kPollMs = 50;
// Longer than three of the short server's channel lifetimes (2500 ms).
constexpr DWORD kLongRunMs = 8000;
// How long a refused server is given to be retried with the backoff.
constexpr DWORD kRefusedRunMs = 3000;
constexpr DWORD kLogSettleMs = 500;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The log's lines that hold every one of words (case aside).
std::vector<std::string> LinesWith(const std::string& log, const std::vector<std::string>& words) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::string lower = Lower(line);
    bool all = true;
    for (const std::string& word : words) all = all && lower.find(Lower(word)) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

// The hexadecimal word after "thumbprint " in a line, in lower case; empty
// when there is none.
std::string ThumbprintIn(const std::string& line) {
  const std::string lower = Lower(line);
  const std::size_t at = lower.find("thumbprint ");
  if (at == std::string::npos) return "";
  std::size_t end = at + std::strlen("thumbprint ");
  const std::size_t from = end;
  while (end < lower.size() && std::isxdigit(static_cast<unsigned char>(lower[end]))) ++end;
  return lower.substr(from, end - from);
}

// The files of a folder matching pattern ("*.der"), by name.
std::vector<std::string> FilesIn(const std::string& folder, const char* pattern = "*") {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

void EmptyFolder(const std::string& folder) {
  for (const std::string& name : FilesIn(folder)) DeleteFileA((folder + "\\" + name).c_str());
}

// Our certificate folders, as the bridge lays them out under PkiFolder.
struct OurPki {
  std::string Root = Env("OSTREL_UA_PKI");
  std::string Own() const { return Root + "\\own"; }
  std::string Trusted() const { return Root + "\\trusted"; }
  std::string Rejected() const { return Root + "\\rejected"; }
  // A certificate of the driver's (OSTREL_UA_CERTS: good, expired,
  // mismatch) put in our trusted folder, as a user trusts a server.
  void Trust(const char* name) const {
    CreateDirectoryA(Root.c_str(), nullptr);
    CreateDirectoryA(Trusted().c_str(), nullptr);
    const std::string from = Env("OSTREL_UA_CERTS") + "\\" + name + ".der";
    ASSERT_TRUE(CopyFileA(from.c_str(), (Trusted() + "\\test-" + name + ".der").c_str(), FALSE))
        << "cannot copy " << from << " into " << Trusted();
  }
  void Distrust(const char* name) const { DeleteFileA((Trusted() + "\\test-" + name + ".der").c_str()); }
  // Every certificate of the rejected folder moved into trusted; how many.
  std::size_t TrustRejected() const {
    std::size_t moved = 0;
    for (const std::string& name : FilesIn(Rejected(), "*.der")) {
      if (MoveFileExA((Rejected() + "\\" + name).c_str(), (Trusted() + "\\" + name).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ++moved;
      }
    }
    return moved;
  }
};

// A node-opcua server with a folder of the client certificates it trusts:
// its port and control file (<prefix>_PORT, _CONTROL) and that folder
// (<prefix>_CLIENTS), whose rejected subfolder holds the clients it refused.
struct SecureServer {
  explicit SecureServer(const char* prefix) : control(prefix), clients(Env((std::string(prefix) + "_CLIENTS").c_str())) {}
  bool Available() const { return control.Available(); }
  int Port() const { return control.Port(); }
  std::vector<std::string> Rejected() const { return FilesIn(clients + "\\rejected", "*.pem"); }
  // Its administrator trusts every client certificate it refused.
  bool TrustRejected() { return control.Command("trust"); }

  ControlledServer control;
  std::string clients;
};

struct Security : UaSecurity {
  bool NeedsPss() const { return std::strcmp(Policy, "Aes256_Sha256_RsaPss") == 0; }
};

void PrintTo(const Security& s, std::ostream* os) { *os << s.Mode << "_" << s.Policy; }

// A PLC whose settings are those of the last run keeps its poller, its
// connection and what it learnt of the server across runs: each section
// written gets a TimeoutMs of its own, so that each test starts afresh.
constexpr std::uint32_t kTimeoutMsBase = 2000;
std::uint32_t sectionsWritten = 0;

std::string PlcSection(int number, int port, int statusOffset, const Security& security, const std::string& keys = "") {
  return bridge_test::PlcSection(number, port, statusOffset, keys, security, kTimeoutMsBase + sectionsWritten++);
}

// The values opcua_server.js serves, as the None tests know them.
const std::vector<NodeCase> kValues = {
    {"Bool", "\"DB1\".\"Bool\"", "01"},
    {"Byte", "\"DB1\".\"Byte\"", "a5"},
    {"SInt", "\"DB1\".\"SByte\"", "9c"},
    {"Int", "\"DB1\".\"Int16\"", "cfc7"},
    {"Word", "\"DB1\".\"UInt16\"", "d431"},
    {"DInt", "\"DB1\".\"Int32\"", "f8a432eb"},
    {"DWord", "\"DB1\".\"UInt32\"", "ce0a6a14"},
    {"Real", "\"DB1\".\"Float\"", "c0200000"},
    {"LInt", "\"DB1\".\"Int64\"", "fffffedcba987654"},
    {"LReal", "\"DB1\".\"Double\"", "400921fb54442d11"},
    {"Int*10", "\"DB1\".\"Speed\"", "303a"},
    {"Bytes[16]", "\"DB1\".\"Name\"", "4f737472656c206c696e652033000000"},
    {"Bytes[8]", "\"DB1\".\"Blob\"", "deadbeef01020000"},
    {"Int[5]", "\"DB2\".\"Int16s\"", "0001fffe012cf0607fff"},
    {"Real[3]", "\"DB2\".\"Floats\"", "3f000000bfa00000447a0000"},
    {"LReal[2]", "\"DB2\".\"Doubles\"", "bfc000000000000044dfde9f10a8d361"},
    {"DInt", "ns=2;i=1001", "000f4629"},
    {"Word", "ns=2;g=72962b91-fa75-4ae6-8d28-b404dc7daf63", "1092"},
    {"Int", "ns=2;b=T3N0cmVs", "ffb3"},
};

class UaSecureRun : public IniRun {
 protected:
  void SetUp() override {
    if (!ua.Available() || pki.Root.empty()) GTEST_SKIP() << "no OPC UA server: run through run_opcua_security_tests.py";
    IniRun::SetUp();
  }

  // [Bridge] with our PKI folder and a log of the test's own.
  std::string BridgeSection(const char* logName) {
    logFile_ = ostrel_test::BesideTestProgram(logName);
    DeleteFileA(logFile_.c_str());
    return std::string("[Bridge]\r\nMode=Cyclic\r\nLogFile=") + logName + "\r\nPkiFolder=" + pki.Root + "\r\n";
  }

  std::string Log() {
    Sleep(kLogSettleMs);
    return FileText(logFile_);
  }

  // Polls the record at offset until it says state, or ms pass.
  bool StateWithin(int state, DWORD ms, int offset = kStatusAt) {
    const DWORD start = GetTickCount();
    do {
      if (StatusOf(offset)[kState] == state) return true;
      Sleep(kPollMs);
    } while (GetTickCount() - start < ms);
    return false;
  }

  // Until the record at offset says current: each side trusts what the
  // other sent, as both administrators would (the server every client
  // certificate it refused, we every server certificate we refused).
  bool CurrentTrustingBothWays(SecureServer& server, int offset = kStatusAt) {
    const DWORD start = GetTickCount();
    do {
      if (StatusOf(offset)[kState] == 1) return true;
      pki.TrustRejected();
      if (!server.Rejected().empty() && !server.TrustRejected()) return false;
      Sleep(kPollMs);
    } while (GetTickCount() - start < kHandshakeSettleMs);
    return false;
  }

  void ExpectValues(std::uint32_t offset, const std::vector<NodeCase>& cases, const std::string& what) {
    ExpectNodeBytes(ImageBytes(offset, static_cast<std::uint32_t>(BytesOf(cases))), offset, cases, what);
  }

  OurPki pki;
  SecureServer ua{"OSTREL_UA_SEC"};
  SecureServer shortLife{"OSTREL_UA_SHORT"};
  ControlledServer expired{"OSTREL_UA_EXPIRED"};
  ControlledServer mismatch{"OSTREL_UA_MISMATCH"};
  ControlledServer proxy{"OSTREL_UA_PROXY"};

 private:
  std::string logFile_;
};

const Security kDefault = {"SignAndEncrypt", "Basic256Sha256"};

// The first connection as a user meets it, in two steps, first in the
// file: the server does not know our certificate yet. We trust the
// server's, so its refusal is the one seen: the log names our
// certificate's file for the server's administrator, the bridge retries
// with its backoff, and reads as soon as the server trusts it.
TEST_F(UaSecureRun, TheServerRefusesUsUntilItsAdministratorTrustsOurCertificate) {
  pki.Trust("good");
  StartIni(BridgeSection("opcua-sec-first.log") + PlcSection(1, ua.Port(), kStatusAt, kDefault) +
               AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\""}),
           {"W0"});
  const DWORD start = GetTickCount();
  while (ua.Rejected().empty() && GetTickCount() - start < kHandshakeSettleMs) {
    ASSERT_NE(StatusOf()[kState], 1) << "current before the server trusted our certificate";
    Sleep(kPollMs);
  }
  ASSERT_FALSE(ua.Rejected().empty()) << "the server refused no certificate of ours; link state " << StatusOf()[kState];
  EXPECT_EQ(FilesIn(pki.Own(), kOwnCertificate).size(), 1u) << "our certificate is not in " << pki.Own();
  // Some retries while the server still refuses: said once in full.
  Sleep(kRefusedRunMs);
  EXPECT_NE(StatusOf()[kState], 1);
  const std::vector<std::string> refusals = LinesWith(Log(), {"trust", "own\\" + std::string(kOwnCertificate)});
  ASSERT_EQ(refusals.size(), 1u) << "the log names our certificate's file once:\n" << Log();
  // The certificate the log names is the one the server refused: node-opcua
  // names its rejected file by the SHA-1 thumbprint.
  const std::string thumbprint = ThumbprintIn(refusals[0]);
  ASSERT_FALSE(thumbprint.empty()) << "no thumbprint in: " << refusals[0];
  EXPECT_NE(Lower(ua.Rejected()[0]).find(thumbprint), std::string::npos)
      << "the server refused " << ua.Rejected()[0] << ", the log names " << thumbprint;
  ASSERT_TRUE(ua.TrustRejected());
  ASSERT_TRUE(StateWithin(1, kHandshakeSettleMs)) << "not current after the server trusted us; link state "
                                                  << StatusOf()[kState] << "\n"
                                                  << Log();
  ExpectValues(0, {{"Int", "\"DB1\".\"Int16\"", "cfc7"}}, "after the trust");
}

// Our trusted folder without the server's certificate: refused, the
// certificate saved in our rejected folder and the log saying what to move
// where; moved into trusted, the next connect reads.
TEST_F(UaSecureRun, AServerWhoseCertificateWeDoNotTrustIsRefusedUntilItIsMovedIntoTrusted) {
  EmptyFolder(pki.Trusted());
  EmptyFolder(pki.Rejected());
  StartIni(BridgeSection("opcua-sec-untrusted.log") + PlcSection(1, ua.Port(), kStatusAt, kDefault) +
               AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\""}),
           {"W0"});
  const DWORD start = GetTickCount();
  while (FilesIn(pki.Rejected(), "*.der").empty() && GetTickCount() - start < kHandshakeSettleMs) {
    ASSERT_NE(StatusOf()[kState], 1) << "current with a server certificate no one trusted";
    Sleep(kPollMs);
  }
  const std::vector<std::string> rejected = FilesIn(pki.Rejected(), "*.der");
  ASSERT_EQ(rejected.size(), 1u) << "the server's certificate is not in " << pki.Rejected() << "\n" << Log();
  EXPECT_EQ(FileText(pki.Rejected() + "\\" + rejected[0]), FileText(Env("OSTREL_UA_CERTS") + "\\good.der"))
      << "the rejected file is not the server's certificate as it sent it";
  Sleep(kRefusedRunMs);
  EXPECT_NE(StatusOf()[kState], 1);
  EXPECT_EQ(FilesIn(pki.Rejected(), "*.der"), rejected) << "refused again, the certificate keeps its one file";
  const std::string log = Log();
  EXPECT_EQ(LinesWith(log, {"move", rejected[0], pki.Trusted()}).size(), 1u)
      << "one sentence says to move " << rejected[0] << " into the trusted folder:\n"
      << log;
  ASSERT_EQ(pki.TrustRejected(), 1u);
  ASSERT_TRUE(CurrentTrustingBothWays(ua)) << "not current once trusted; link state " << StatusOf()[kState] << "\n"
                                           << Log();
  ExpectValues(0, {{"Int", "\"DB1\".\"Int16\"", "cfc7"}}, "after the trust");
}

const Security kEverySecurity[] = {
    {"Sign", "Basic256Sha256"},        {"SignAndEncrypt", "Basic256Sha256"},
    {"Sign", "Aes128_Sha256_RsaOaep"}, {"SignAndEncrypt", "Aes128_Sha256_RsaOaep"},
    {"Sign", "Aes256_Sha256_RsaPss"},  {"SignAndEncrypt", "Aes256_Sha256_RsaPss"},
};
constexpr std::uint32_t kImageStride = 200;  // each PLC's values, clear of the others'
constexpr int kStatusStride = 20;            // each PLC's record, clear of the others'

// Every policy and mode side by side in one bridge, each PLC logged on as
// the user (its password encrypted as its endpoint's token policy says),
// each reading every value as on a None channel.
TEST_F(UaSecureRun, EveryValueUnderEachPolicyAndMode) {
  pki.Trust("good");
  std::string ini = BridgeSection("opcua-sec-values.log");
  int number = 1;
  for (const Security& security : kEverySecurity) {
    ini += PlcSection(number, ua.Port(), kStatusAt + kStatusStride * number, security, UserKeys()) +
           AreaSection(number, number, kImageStride * number, NodeLines(kValues));
    ++number;
  }
  StartIni(ini, {"W0"});
  number = 1;
  for (const Security& security : kEverySecurity) {
    std::ostringstream what;
    PrintTo(security, &what);
    const int record = kStatusAt + kStatusStride * number;
    if (security.NeedsPss() && !kPssAvailable) {
      EXPECT_FALSE(StateWithin(1, kRefusedRunMs, record)) << what.str() << " current without RSA-PSS";
    } else {
      ASSERT_TRUE(CurrentTrustingBothWays(ua, record)) << what.str() << ": link state " << StatusOf(record)[kState]
                                                       << "\n"
                                                       << Log();
      const int failuresWhenCurrent = StatusOf(record)[kFailures];
      ExpectValues(kImageStride * number, kValues, what.str());
      const Values status = StatusOf(record);
      EXPECT_EQ(status[kFailures], failuresWhenCurrent) << what.str() << ": a failure once current";
      EXPECT_EQ(status[kFailedAreas], 0) << what.str();
    }
    ++number;
  }
  if (!kPssAvailable) {
    std::vector<std::string> refusals;
    for (const std::string& line : LinesWith(Log(), {"Aes256_Sha256_RsaPss"})) {
      if (line.find("SecurityPolicy=") == std::string::npos) refusals.push_back(line);  // not the settings' echo
    }
    EXPECT_FALSE(refusals.empty()) << "the refused policy is named in the log:\n" << Log();
  }
}

// The short server grants 2500 ms a token: the run renews the channel at
// least three times (the driver asks the server how often; a renewal that
// kept the old keys would fail the next chunk) and every step in between
// sees current data with no failure.
TEST_F(UaSecureRun, ARunPastTheTokenLifetimeRenewsWithNoFailedCycle) {
  if (!shortLife.Available()) GTEST_SKIP() << "no server with a short channel lifetime";
  pki.Trust("good");
  StartIni(BridgeSection("opcua-sec-renewal.log") + PlcSection(1, shortLife.Port(), kStatusAt, kDefault) +
               AreaSection(1, 1, 0, {"DWord \"DB3\".\"Counter\"", "Int \"DB1\".\"Int16\""}),
           {"W0"});
  ASSERT_TRUE(CurrentTrustingBothWays(shortLife)) << "link state " << StatusOf()[kState] << "\n" << Log();
  // The refusals of the first connect (the server trusting us) counted before.
  const int failuresWhenCurrent = StatusOf()[kFailures];
  const DWORD start = GetTickCount();
  int lastCycles = StatusOf()[kCycles];
  int moves = 0;
  while (GetTickCount() - start < kLongRunMs) {
    const Values status = StatusOf();
    ASSERT_EQ(status[kState], 1) << "a cycle failed after " << GetTickCount() - start << " ms\n" << Log();
    ASSERT_EQ(status[kFailures], failuresWhenCurrent) << "a link failure after " << GetTickCount() - start << " ms\n"
                                                      << Log();
    if (status[kCycles] != lastCycles) ++moves;
    lastCycles = status[kCycles];
    Sleep(kPollMs);
  }
  EXPECT_GT(moves, 20) << "the cycles stood still";
  ExpectValues(4, {{"Int", "\"DB1\".\"Int16\"", "cfc7"}}, "after the renewals");
}

class UaTampered : public UaSecureRun, public ::testing::WithParamInterface<Security> {};

// A byte of a chunk flipped on the way (by the driver's proxy in front of
// the main server): the chunk fails its check and is never taken, the
// stream is dropped and the fault logged in words, and the link comes back
// on the next connect.
TEST_P(UaTampered, AnAlteredChunkIsDroppedLoggedAndTheLinkComesBack) {
  if (!proxy.Available()) GTEST_SKIP() << "no tampering proxy";
  pki.Trust("good");
  StartIni(BridgeSection("opcua-sec-tamper.log") + PlcSection(1, proxy.Port(), kStatusAt, GetParam()) +
               AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\"", "DInt \"DB1\".\"Int32\""}),
           {"W0"});
  ASSERT_TRUE(CurrentTrustingBothWays(ua)) << "link state " << StatusOf()[kState] << "\n" << Log();
  const int failuresBefore = StatusOf()[kFailures];
  const std::string logBefore = Log();
  ASSERT_TRUE(proxy.Command("flip 3"));
  const DWORD start = GetTickCount();
  while (StatusOf()[kFailures] == failuresBefore && GetTickCount() - start < kSettleMs) Sleep(kPollMs);
  ASSERT_GT(StatusOf()[kFailures], failuresBefore) << "the altered chunk was taken:\n" << Log();
  ASSERT_TRUE(StateWithin(1, kHandshakeSettleMs)) << "the link did not come back; link state " << StatusOf()[kState];
  ExpectValues(0, {{"Int", "\"DB1\".\"Int16\"", "cfc7"}, {"DInt", "\"DB1\".\"Int32\"", "f8a432eb"}},
               "after the reconnect");
  const std::string log = Log();
  const std::string added = log.size() > logBefore.size() ? log.substr(logBefore.size()) : log;
  EXPECT_FALSE(LinesWith(added, {"signature"}).empty() && LinesWith(added, {"padding"}).empty())
      << "the failed check is logged in words:\n"
      << added;
}

INSTANTIATE_TEST_SUITE_P(UaSecureRun, UaTampered,
                         ::testing::Values(Security{"SignAndEncrypt", "Basic256Sha256"},
                                           Security{"Sign", "Aes128_Sha256_RsaOaep"}),
                         [](const ::testing::TestParamInfo<Security>& info) {
                           return std::string(info.param.Mode) + "_" + info.param.Policy;
                         });

struct CertificateFault {
  const char* name;
  const char* certificate;  // OSTREL_UA_CERTS's, put in our trusted folder
  const char* server;       // the driver's server that presents it
  std::vector<std::string> words;  // what the log's refusal says
};

void PrintTo(const CertificateFault& c, std::ostream* os) { *os << c.name; }

class UaCertificateFault : public UaSecureRun, public ::testing::WithParamInterface<CertificateFault> {};

// A server certificate that fails a check other than trust (it is in our
// trusted folder) is refused in its own words, connect after connect.
TEST_P(UaCertificateFault, IsRefusedInItsWords) {
  const CertificateFault& c = GetParam();
  const ControlledServer server(c.server);
  if (!server.Available()) GTEST_SKIP() << "no server " << c.server;
  pki.Trust(c.certificate);
  StartIni(BridgeSection("opcua-sec-certificate.log") + PlcSection(1, server.Port(), kStatusAt, kDefault) +
               AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\""}),
           {"W0"});
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kRefusedRunMs) {
    ASSERT_NE(StatusOf()[kState], 1) << "read from a server whose certificate " << c.name;
    Sleep(kPollMs);
  }
  const std::string log = Log();
  pki.Distrust(c.certificate);
  EXPECT_FALSE(LinesWith(log, c.words).empty()) << "the refusal in words:\n" << log;
  EXPECT_GT(StatusOf()[kFailures], 0);
}

const CertificateFault kCertificateFaults[] = {
    {"HasExpired", "expired", "OSTREL_UA_EXPIRED", {"certificate", "expired"}},
    {"NamesAnotherApplicationUri", "mismatch", "OSTREL_UA_MISMATCH", {"urn:ostrel:someone-else", "ApplicationUri"}},
};

INSTANTIATE_TEST_SUITE_P(UaSecureRun, UaCertificateFault, ::testing::ValuesIn(kCertificateFaults),
                         [](const ::testing::TestParamInfo<CertificateFault>& info) { return info.param.name; });

// A wrong password on a signed and encrypted channel: said once in full
// as the server's refusal of the user, never read. Against the short
// server (which knows the same user), after its renewal test: a server
// keeps a refused logon's session for a while, which the main server's
// later tests would miss.
TEST_F(UaSecureRun, AWrongPasswordWithSignAndEncryptIsSaidOnceAndNeverReads) {
  if (!shortLife.Available()) GTEST_SKIP() << "no short server";
  pki.Trust("good");
  StartIni(BridgeSection("opcua-sec-password.log") +
               PlcSection(1, shortLife.Port(), kStatusAt, kDefault, UserKeys("wrong")) +
               AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\""}),
           {"W0"});
  // Trusted both ways before: the refusal seen is the user's.
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kRefusedRunMs + kHandshakeSettleMs / 10) {
    ASSERT_NE(StatusOf()[kState], 1) << "read with a wrong password";
    pki.TrustRejected();
    if (!shortLife.Rejected().empty()) {
      ASSERT_TRUE(shortLife.TrustRejected());
    }
    Sleep(kPollMs);
  }
  const std::string log = Log();
  std::vector<std::string> refusals;
  for (const std::string& line : LinesWith(log, {"password"})) {
    if (Lower(line).find("password=") == std::string::npos) refusals.push_back(line);
  }
  ASSERT_EQ(refusals.size(), 1u) << "the refused password, said once:\n" << log;
  EXPECT_NE(refusals[0].find("BadUserAccessDenied"), std::string::npos) << "the server's refusal:\n" << log;
}

}  // namespace
