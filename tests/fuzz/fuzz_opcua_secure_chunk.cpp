// What a server could send on a signed secure channel, taken as the bridge
// takes it: UaChannel::Take over SignedSecurity, so the OPN's asymmetric
// security header (policy, sender certificate, receiver thumbprint), its RSA
// decryption, signature and padding, and the MSG chunks' token, HMAC,
// AES-CBC and padding are all reached on any bytes. The first input byte
// picks the policy and mode; the rest is a stream of frames, taken one by
// one until the channel breaks. The channel is set up as after a first OPN
// (token 1, keys from fixed nonces), so the committed seeds (valid OPN
// answers and MSG chunks, sealed with the server's half) open and the
// fuzzer mutates from inside the checks. Checked: a message never outgrows
// the input, a broken channel always says why.
//
// The seeds are written by the target itself:
//   OSTREL_FUZZ_WRITE_SEEDS=<dir> ./fuzz_opcua_secure_chunk -runs=0
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "certificate_trust.h"
#include "certificate_writer.h"
#include "security_asymmetric_chunk.h"
#include "signed_security.h"
#include "ua_channel.h"
#include "ua_services.h"

namespace crypto = ostrel::bridge::crypto;
namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kChannelId = 41;
constexpr std::uint32_t kTokenId = 1;
constexpr std::size_t kSymmetricEncryptedFrom = 16;

// A fixed sequence: every input's channel has the same nonces, so the keys.
class CountingRandom final : public crypto::RandomSource {
 public:
  explicit CountingRandom(unsigned start) : next_(start) {}
  bool Fill(std::uint8_t* bytes, std::size_t size) noexcept override {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(next_++ * 151 + 7);
    return true;
  }

 private:
  unsigned next_;
};

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_opcua_secure_chunk: %s\n", what);
  std::abort();
}

struct Parties {
  crypto::ApplicationCertificate Client;
  crypto::ApplicationCertificate Server;
  crypto::RsaPublicKey ClientKey;
  crypto::RsaPublicKey ServerKey;
};

crypto::ApplicationCertificate MakeCertificate(unsigned seed, const char* uri) {
  crypto::CertificateRequest request;
  request.CommonName = uri;
  request.Organization = "fuzz";
  request.ApplicationUri = uri;
  request.NotBeforeUnix = 1700000000;
  request.ValidDays = 365;
  CountingRandom random(seed);
  crypto::ApplicationCertificate certificate;
  Check(crypto::MakeApplicationCertificate(request, random, certificate) == crypto::CertificateFault::None,
        "no test certificate");
  return certificate;
}

const Parties& TheParties() {
  static const Parties parties = [] {
    Parties made;
    made.Client = MakeCertificate(1, "urn:fuzz:client");
    made.Server = MakeCertificate(2, "urn:fuzz:server");
    Check(crypto::ReadCertificateKey(made.Client.Der, made.ClientKey), "no client key");
    Check(crypto::ReadCertificateKey(made.Server.Der, made.ServerKey), "no server key");
    return made;
  }();
  return parties;
}

struct Case {
  const crypto::SecurityPolicy* Policy;
  crypto::ChunkProtection Protection;
};

Case CaseOf(std::uint8_t selector) {
  const crypto::SecurityPolicy& policy = crypto::SecurityPolicies()[(selector >> 1) % crypto::kSecurityPolicyCount];
  return {&policy, (selector & 1) ? crypto::ChunkProtection::SignAndEncrypt : crypto::ChunkProtection::Sign};
}

Bytes ServerNonce(const crypto::SecurityPolicy& policy) {
  Bytes nonce(policy.SecureChannelNonceBytes);
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return nonce;
}

ua::SecurityParties ClientParties(const Case& c) {
  const Parties& parties = TheParties();
  ua::SecurityParties client;
  client.Policy = c.Policy;
  client.Protection = c.Protection;
  client.OwnCertificate = parties.Client.Der;
  client.OwnKey = parties.Client.Key;
  client.OwnApplicationUri = "urn:fuzz:client";
  client.ServerCertificate = parties.Server.Der;
  client.ServerKey = parties.ServerKey;
  return client;
}

// The client's nonce as a fresh channel draws it.
Bytes ClientNonce(const Case& c) {
  CountingRandom random(1);
  ua::SignedSecurity security(random);
  security.Begin(ClientParties(c));
  return security.NewClientNonce();
}

void WriteFile(const std::string& path, std::uint8_t selector, const std::vector<Bytes>& frames) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(selector));
  for (const Bytes& frame : frames)
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

Bytes OpenAnswer(const Case& c, std::uint32_t sequence) {
  const Parties& parties = TheParties();
  Bytes body;
  ua::UaWriter w(body);
  ua::WriteResponseStart(w, ua::kOpenSecureChannelResponseId, {0, 1, 0});
  w.WriteUInt32(0);
  w.WriteUInt32(kChannelId);
  w.WriteUInt32(kTokenId + 1);
  w.WriteDateTime(0);
  w.WriteUInt32(600000);
  const Bytes nonce = ServerNonce(*c.Policy);
  w.WriteBytes(std::string(nonce.begin(), nonce.end()));
  Bytes chunk;
  ua::UaWriter h(chunk);
  for (char letter : std::string("OPNF")) h.WriteByte(static_cast<std::uint8_t>(letter));
  h.WriteUInt32(0);
  h.WriteUInt32(kChannelId);
  h.WriteString(c.Policy->Uri);
  h.WriteBytes(std::string(parties.Server.Der.begin(), parties.Server.Der.end()));
  const auto thumbprint = crypto::CertificateThumbprint(parties.Client.Der);
  h.WriteBytes(std::string(thumbprint.begin(), thumbprint.end()));
  const std::size_t encryptedFrom = chunk.size();
  h.WriteUInt32(sequence);
  h.WriteUInt32(1);
  h.WriteRaw(body.data(), body.size());
  CountingRandom random(9);
  crypto::SeededGenerator generator;
  generator.Seed(random);
  crypto::SealAsymmetricChunk(*c.Policy, parties.Server.Key, parties.ClientKey, generator, encryptedFrom, chunk);
  return chunk;
}

Bytes MessageChunk(const Case& c, const crypto::SymmetricKeys& keys, std::uint32_t sequence, char chunkType,
                   std::size_t bodyBytes) {
  Bytes chunk;
  ua::UaWriter h(chunk);
  for (char letter : std::string("MSG")) h.WriteByte(static_cast<std::uint8_t>(letter));
  h.WriteByte(static_cast<std::uint8_t>(chunkType));
  h.WriteUInt32(0);
  h.WriteUInt32(kChannelId);
  h.WriteUInt32(kTokenId);
  h.WriteUInt32(sequence);
  h.WriteUInt32(7);
  for (std::size_t i = 0; i < bodyBytes; ++i) h.WriteByte(static_cast<std::uint8_t>(i));
  crypto::SealSymmetricChunk(*c.Policy, keys, c.Protection, kSymmetricEncryptedFrom, chunk);
  return chunk;
}

// Per policy and mode: an OPN answer (a renewal's), a MSG chunk, a message
// in two chunks, and the OPN followed by a MSG.
void WriteSeeds(const std::string& dir) {
  for (std::uint8_t selector = 0; selector < 2 * crypto::kSecurityPolicyCount; ++selector) {
    const Case c = CaseOf(selector);
    if (!c.Policy->AsymmetricSignatureAvailable) continue;
    crypto::ChannelKeys keys;
    crypto::DeriveChannelKeys(*c.Policy, ClientNonce(c), ServerNonce(*c.Policy), keys);
    const std::string name = dir + "/" + c.Policy->Name + (selector & 1 ? "_encrypt" : "_sign");
    WriteFile(name + "_opn", selector, {OpenAnswer(c, 5)});
    WriteFile(name + "_msg", selector, {MessageChunk(c, keys.Server, 5, 'F', 300)});
    WriteFile(name + "_two_chunks", selector,
              {MessageChunk(c, keys.Server, 5, 'C', 1000), MessageChunk(c, keys.Server, 6, 'F', 10)});
    WriteFile(name + "_opn_msg", selector, {OpenAnswer(c, 5), MessageChunk(c, keys.Server, 6, 'F', 40)});
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheParties();
  if (const char* dir = std::getenv("OSTREL_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Case c = CaseOf(data[0]);
  CountingRandom random(1);
  ua::SignedSecurity security(random);
  if (!security.Begin(ClientParties(c))) return 0;  // a policy whose signatures are not here
  security.NewClientNonce();
  Check(security.TakeToken(kTokenId, ServerNonce(*c.Policy)), "no keys from sound nonces");
  ua::UaChannel channel;
  channel.Use(security);
  const Bytes acknowledge = ua::EncodeAcknowledge({0, ua::kClientBufferBytes, ua::kClientBufferBytes, 0, 0});
  Check(channel.TakeAcknowledge(acknowledge.data(), acknowledge.size()), "the Acknowledge refused");
  channel.TakeToken(kChannelId, kTokenId);
  std::size_t at = 1;
  while (size - at >= ua::kMessageHeaderBytes) {
    const std::size_t frame = channel.FrameBytes(data + at);
    if (frame == 0 || frame > size - at) break;
    const ua::ChannelEvent event = channel.Take(data + at, frame);
    if (event == ua::ChannelEvent::Broken) {
      Check(*channel.Fault() != '\0', "a broken channel that does not say why");
      break;
    }
    if (event == ua::ChannelEvent::Message) Check(channel.MessageBody().size() <= size, "a message beyond its input");
    at += frame;
  }
  return 0;
}
