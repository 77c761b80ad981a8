// The bridge's security building blocks put to a second opinion: `write DIR`
// leaves our certificate, key, PKCS#1 v1.5 and PSS signatures, ciphertexts, derived
// keys and sealed chunks in DIR for check_crypto.py to verify with Python's own
// cryptography; `check DIR` verifies and decrypts what that script made with
// it and runs the trust check on its certificates, printing one line each.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "certificate_trust.h"
#include "certificate_writer.h"
#include "security_asymmetric.h"
#include "security_asymmetric_chunk.h"
#include "security_keys.h"
#include "security_symmetric.h"

namespace crypto = ostrel::bridge::crypto;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A fixed sequence, so that every run writes the same samples.
class CountingRandom final : public crypto::RandomSource {
 public:
  bool Fill(std::uint8_t* bytes, std::size_t size) noexcept override {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(next_++ * 151 + 7);
    return true;
  }

 private:
  unsigned next_ = 0;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * seed + seed);
  return bytes;
}

constexpr std::size_t kOddModulusBits = 2049;

const char* kFaultNames[] = {"None",           "Unreadable", "NotRsa",
                             "KeyTooSmall",    "KeyTooLarge", "OutsideValidity",
                             "NotTrusted",     "SignatureWrong", "UnknownCriticalExtension",
                             "UriMissing",     "UriMismatch", "KeyUsage",
                             "ExtendedKeyUsage"};
static_assert(sizeof(kFaultNames) / sizeof(kFaultNames[0]) ==
                  static_cast<std::size_t>(crypto::TrustFault::ExtendedKeyUsage) + 1,
              "a name for every trust fault");

int Write(const std::string& dir) {
  CountingRandom random;
  crypto::CertificateRequest request;
  request.CommonName = "Ostrel bridge";
  request.Organization = "Ostrel";
  request.ApplicationUri = "urn:ostrel-host:Ostrel:Bridge";
  request.DnsNames = {"ostrel-host", "localhost"};
  request.NotBeforeUnix = 1766620800;  // 2025-12-25 00:00:00 UTC
  request.ValidDays = 3650;
  crypto::ApplicationCertificate certificate;
  const crypto::CertificateFault fault = crypto::MakeApplicationCertificate(request, random, certificate);
  if (fault != crypto::CertificateFault::None) {
    std::fprintf(stderr, "certificate: %s\n", crypto::DescribeCertificateFault(fault));
    return 1;
  }
  WriteFile(dir + "/cert.der", certificate.Der);
  WriteFile(dir + "/key.der", certificate.PrivateKeyDer);
  std::ofstream facts(dir + "/facts.txt");
  facts << "thumbprint " << crypto::ThumbprintText(certificate.Der) << "\n";

  crypto::SeededGenerator generator;
  generator.Seed(random);
  const Bytes message = Pattern(300, 13);
  WriteFile(dir + "/message.bin", message);
  Bytes signature;
  crypto::SignRsa(certificate.Key, crypto::RsaSignatureScheme::Pkcs1v15Sha256, generator, message.data(),
                  message.size(), signature);
  WriteFile(dir + "/sig_pkcs1.bin", signature);
  crypto::SignRsa(certificate.Key, crypto::RsaSignatureScheme::PssSha256, generator, message.data(), message.size(),
                  signature);
  WriteFile(dir + "/sig_pss.bin", signature);
  // A modulus of 8k + 1 bits, whose PSS encoding is a byte shorter than the signature.
  crypto::RsaPrivateKey oddKey;
  if (!crypto::GenerateRsaKey(generator, kOddModulusBits, oddKey)) return 1;
  WriteFile(dir + "/key_2049.der", crypto::EncodePrivateKeyPkcs8(oddKey));
  crypto::SignRsa(oddKey, crypto::RsaSignatureScheme::PssSha256, generator, message.data(), message.size(), signature);
  WriteFile(dir + "/sig_pss_2049.bin", signature);
  // Longer than one block of either hash: three and a bit blocks.
  const Bytes plain = Pattern(700, 29);
  WriteFile(dir + "/plain.bin", plain);
  for (auto [hash, name] : {std::pair{crypto::OaepHash::Sha1, "sha1"}, std::pair{crypto::OaepHash::Sha256, "sha256"}}) {
    Bytes cipher;
    crypto::EncryptOaepBlocks(certificate.Key.Public, hash, generator, plain.data(), plain.size(), cipher);
    WriteFile(dir + "/oaep_" + name + ".bin", cipher);
  }

  const Bytes clientNonce = Pattern(32, 3);
  const Bytes serverNonce = Pattern(32, 5);
  facts << "client_nonce " << Hex(clientNonce) << "\nserver_nonce " << Hex(serverNonce) << "\n";
  for (std::size_t i = 0; i < crypto::kSecurityPolicyCount; ++i) {
    const crypto::SecurityPolicy& policy = crypto::SecurityPolicies()[i];
    crypto::ChannelKeys keys;
    crypto::DeriveChannelKeys(policy, clientNonce, serverNonce, keys);
    for (auto [side, name] : {std::pair{&keys.Client, "client"}, std::pair{&keys.Server, "server"}}) {
      facts << "keys " << policy.Name << " " << name << " " << Hex(side->SigningKey) << " "
            << Hex(side->EncryptingKey) << " " << Hex(side->InitializationVector) << "\n";
    }
    // A MSG chunk as the client would send it: header, channel id, token id,
    // sequence header, body; sealed with the client's keys.
    Bytes chunk{'M', 'S', 'G', 'F', 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    const std::size_t encryptedFrom = chunk.size();
    const Bytes sequenceAndBody = Pattern(8 + 100 + i, 7);
    chunk.insert(chunk.end(), sequenceAndBody.begin(), sequenceAndBody.end());
    crypto::SealSymmetricChunk(policy, keys.Client, crypto::ChunkProtection::SignAndEncrypt, encryptedFrom, chunk);
    WriteFile(dir + "/chunk_" + policy.Name + ".bin", chunk);
    facts << "chunk " << policy.Name << " " << encryptedFrom << " " << Hex(sequenceAndBody) << "\n";
    // An OPN chunk from our key to our key, as Python has only that one;
    // none under a policy whose signatures no library here has.
    if (!policy.AsymmetricSignatureAvailable) continue;
    Bytes opn{'O', 'P', 'N', 'F', 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes opnBody = Pattern(8 + 300 + i, 11);
    opn.insert(opn.end(), opnBody.begin(), opnBody.end());
    crypto::SealAsymmetricChunk(policy, certificate.Key, certificate.Key.Public, generator, 12, opn);
    WriteFile(dir + "/opn_" + policy.Name + ".bin", opn);
    facts << "opn " << policy.Name << " 12 " << Hex(opnBody) << "\n";
  }
  return 0;
}

int Check(const std::string& dir) {
  crypto::RsaPrivateKey key;
  if (!crypto::DecodePrivateKey(ReadFile(dir + "/py_key.der"), key)) {
    std::printf("key unreadable\n");
    return 1;
  }
  // Python's primes need not be 3 mod 4: the public half from its certificate.
  if (key.Public.Bits() == 0 && !crypto::ReadCertificateKey(ReadFile(dir + "/py_cert.der"), key.Public)) {
    std::printf("certificate key unreadable\n");
    return 1;
  }
  std::printf("key_bits %zu\n", key.Public.Bits());
  const Bytes message = ReadFile(dir + "/message.bin");
  Bytes altered = message;
  altered[0] ^= 1;
  // Python's signatures: PKCS#1 v1.5 and PSS by its 2048-bit key, PSS by a
  // 2049-bit one (the public half from its certificate).
  crypto::RsaPublicKey oddKey;
  if (!crypto::ReadCertificateKey(ReadFile(dir + "/py_cert_2049.der"), oddKey)) {
    std::printf("2049-bit certificate key unreadable\n");
    return 1;
  }
  const struct {
    const char* Name;
    const crypto::RsaPublicKey* Key;
    crypto::RsaSignatureScheme Scheme;
  } signatures[] = {
      {"pkcs1", &key.Public, crypto::RsaSignatureScheme::Pkcs1v15Sha256},
      {"pss", &key.Public, crypto::RsaSignatureScheme::PssSha256},
      {"pss_2049", &oddKey, crypto::RsaSignatureScheme::PssSha256},
  };
  for (const auto& s : signatures) {
    const Bytes signature = ReadFile(dir + "/py_sig_" + s.Name + ".bin");
    const crypto::AsymmetricFault asSigned =
        crypto::VerifyRsa(*s.Key, s.Scheme, message.data(), message.size(), signature.data(), signature.size());
    const crypto::AsymmetricFault asAltered =
        crypto::VerifyRsa(*s.Key, s.Scheme, altered.data(), altered.size(), signature.data(), signature.size());
    std::printf("verify %s %s altered %s\n", s.Name, crypto::DescribeAsymmetricFault(asSigned),
                crypto::DescribeAsymmetricFault(asAltered));
  }
  const Bytes plain = ReadFile(dir + "/plain.bin");
  for (auto [hash, name] : {std::pair{crypto::OaepHash::Sha1, "sha1"}, std::pair{crypto::OaepHash::Sha256, "sha256"}}) {
    const Bytes cipher = ReadFile(dir + "/py_oaep_" + name + ".bin");
    Bytes decrypted;
    const crypto::AsymmetricFault fault = crypto::DecryptOaepBlocks(key, hash, cipher.data(), cipher.size(), decrypted);
    std::printf("decrypt %s %s %s\n", name, crypto::DescribeAsymmetricFault(fault),
                decrypted == plain ? "same" : "different");
  }
  // Trust cases: name, server certificate, trusted certificates (comma-
  // separated, "-" for none), time, endpoint URI, policy.
  std::ifstream cases(dir + "/trust_cases.txt");
  std::string line;
  while (std::getline(cases, line)) {
    std::istringstream fields(line);
    std::string name, server, trustedList, uri, policyName;
    long long now = 0;
    fields >> name >> server >> trustedList >> now >> uri >> policyName;
    std::vector<Bytes> trusted;
    std::istringstream list(trustedList);
    for (std::string file; std::getline(list, file, ',');) {
      if (file != "-") trusted.push_back(ReadFile(dir + "/" + file));
    }
    const crypto::SecurityPolicy* policy = crypto::FindSecurityPolicyByName(policyName);
    if (policy == nullptr) return 1;
    const crypto::TrustVerdict verdict =
        crypto::CheckServerCertificate(ReadFile(dir + "/" + server), trusted, *policy, now, uri);
    std::printf("trust %s %s (%s)\n", name.c_str(), kFaultNames[static_cast<int>(verdict.Fault)],
                crypto::DescribeTrust(verdict).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crypto_samples write|check DIR\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "write") return Write(argv[2]);
  if (command == "check") return Check(argv[2]);
  return 2;
}
