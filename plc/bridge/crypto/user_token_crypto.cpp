#include "crypto/user_token_crypto.h"

#include <bearssl.h>

#include <algorithm>
#include <cstring>

namespace ostrel::bridge::crypto {
namespace {

// The security policies' URIs and the token's EncryptionAlgorithm URIs, as
// the OPC UA security policies name them.
constexpr char kPolicyPrefix[] = "http://opcfoundation.org/UA/SecurityPolicy#";
constexpr char kRsaOaepSha1Uri[] = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr char kRsaOaepSha256Uri[] = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";

// Keys shorter than this are refused whatever the server offers: the
// policies that encrypt a secret ask for 1024 bits at the least.
constexpr std::size_t kMinimumKeyBits = 1024;
constexpr std::size_t kLengthFieldBytes = 4;

enum class Padding { Plain, OaepSha1, OaepSha256, Unknown };

// Basic128Rsa15 wants PKCS#1 v1.5 encryption, which BearSSL does not offer
// (it pads v1.5 for signatures only): such a policy is refused as unknown.
Padding PaddingOf(const std::string& policyUri) {
  const std::size_t prefixLength = sizeof kPolicyPrefix - 1;
  if (policyUri.compare(0, prefixLength, kPolicyPrefix) != 0) return Padding::Unknown;
  const std::string name = policyUri.substr(prefixLength);
  if (name == "None") return Padding::Plain;
  if (name == "Basic256" || name == "Basic256Sha256" || name == "Aes128_Sha256_RsaOaep") return Padding::OaepSha1;
  if (name == "Aes256_Sha256_RsaPss") return Padding::OaepSha256;
  return Padding::Unknown;
}

// Secrets and random bytes do not outlive their use in memory we give back.
void Wipe(std::vector<std::uint8_t>& bytes) {
  volatile std::uint8_t* cursor = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) cursor[i] = 0;
  bytes.clear();
}

// BearSSL draws OAEP's seeds from a PRNG object; this one hands out bytes
// drawn from the RandomSource beforehand, so that a source that fails is
// seen before anything is encrypted, and never has to fail inside BearSSL.
struct DrawnBytes {
  const br_prng_class* vtable;
  const std::uint8_t* next;
  std::size_t left;
  bool overdrawn;
};

void DrawnInit(const br_prng_class**, const void*, const void*, std::size_t) {}

void DrawnGenerate(const br_prng_class** context, void* out, std::size_t length) {
  auto* drawn = reinterpret_cast<DrawnBytes*>(context);
  if (length > drawn->left) {
    // Zeros stand in only so BearSSL finishes: the caller throws the result away.
    drawn->overdrawn = true;
    std::memset(out, 0, length);
    return;
  }
  std::memcpy(out, drawn->next, length);
  drawn->next += length;
  drawn->left -= length;
}

void DrawnUpdate(const br_prng_class**, const void*, std::size_t) {}

const br_prng_class kDrawnBytesClass = {sizeof(DrawnBytes), DrawnInit, DrawnGenerate, DrawnUpdate};

struct RsaKey {
  std::vector<std::uint8_t> Modulus;
  std::vector<std::uint8_t> Exponent;
};

// The modulus without the leading zero bytes its DER integer may carry.
std::size_t ModulusBits(const std::vector<std::uint8_t>& modulus) {
  std::size_t first = 0;
  while (first < modulus.size() && modulus[first] == 0) ++first;
  if (first == modulus.size()) return 0;
  std::size_t bits = (modulus.size() - first - 1) * 8;
  for (unsigned top = modulus[first]; top != 0; top >>= 1) ++bits;
  return bits;
}

SecretFault DecodeRsaKey(const std::vector<std::uint8_t>& certificateDer, RsaKey& key) {
  if (certificateDer.empty()) return SecretFault::BadCertificate;
  br_x509_decoder_context decoder;
  br_x509_decoder_init(&decoder, nullptr, nullptr);
  br_x509_decoder_push(&decoder, certificateDer.data(), certificateDer.size());
  const br_x509_pkey* publicKey = br_x509_decoder_get_pkey(&decoder);
  if (publicKey == nullptr) return SecretFault::BadCertificate;
  if (publicKey->key_type != BR_KEYTYPE_RSA) return SecretFault::NotRsa;
  const br_rsa_public_key& rsa = publicKey->key.rsa;
  key.Modulus.assign(rsa.n, rsa.n + rsa.nlen);
  key.Exponent.assign(rsa.e, rsa.e + rsa.elen);
  if (ModulusBits(key.Modulus) < kMinimumKeyBits) return SecretFault::KeyTooSmall;
  return SecretFault::None;
}

void AppendLittleEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (std::size_t i = 0; i < kLengthFieldBytes; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

SecretFault EncryptOaep(const br_hash_class* hash, RsaKey& key, const std::vector<std::uint8_t>& plain,
                        RandomSource& random, std::vector<std::uint8_t>& cipher) {
  const std::size_t hashBytes = (hash->desc >> BR_HASHDESC_OUT_OFF) & BR_HASHDESC_OUT_MASK;
  const std::size_t blockBytes = (ModulusBits(key.Modulus) + 7) / 8;
  // OAEP's overhead per block: two hashes and two bytes.
  const std::size_t plainPerBlock = blockBytes - 2 * hashBytes - 2;
  const std::size_t blocks = (plain.size() + plainPerBlock - 1) / plainPerBlock;

  std::vector<std::uint8_t> seeds(blocks * hashBytes);
  if (!random.Fill(seeds.data(), seeds.size())) {
    Wipe(seeds);
    return SecretFault::NoRandom;
  }
  DrawnBytes drawn{&kDrawnBytesClass, seeds.data(), seeds.size(), false};
  const br_rsa_public_key publicKey{key.Modulus.data(), key.Modulus.size(), key.Exponent.data(),
                                    key.Exponent.size()};
  const br_rsa_oaep_encrypt encrypt = br_rsa_oaep_encrypt_get_default();
  cipher.assign(blocks * blockBytes, 0);
  SecretFault fault = SecretFault::None;
  for (std::size_t block = 0; block < blocks && fault == SecretFault::None; ++block) {
    const std::size_t offset = block * plainPerBlock;
    const std::size_t length = std::min(plainPerBlock, plain.size() - offset);
    const std::size_t written = encrypt(&drawn.vtable, hash, nullptr, 0, &publicKey, cipher.data() + block * blockBytes,
                                        blockBytes, plain.data() + offset, length);
    // BearSSL refuses a modulus it cannot use (even, or beyond its size).
    if (written != blockBytes) fault = SecretFault::BadCertificate;
  }
  if (fault == SecretFault::None && drawn.overdrawn) fault = SecretFault::NoRandom;
  Wipe(seeds);
  if (fault != SecretFault::None) cipher.clear();
  return fault;
}

}  // namespace

const char* DescribeSecretFault(SecretFault fault) noexcept {
  switch (fault) {
    case SecretFault::None:
      return "no fault";
    case SecretFault::UnknownPolicy:
      return "the user token's security policy is not one the bridge can encrypt a password for";
    case SecretFault::BadCertificate:
      return "the server's certificate could not be read";
    case SecretFault::NotRsa:
      return "the server's certificate holds no RSA key";
    case SecretFault::KeyTooSmall:
      return "the server's RSA key is shorter than 1024 bits";
    case SecretFault::NoRandom:
      return "the system gave no random numbers";
  }
  return "unknown fault";
}

SecretFault EncryptUserSecret(const std::string& policyUri, const std::vector<std::uint8_t>& serverCertificateDer,
                              const std::string& password, const std::vector<std::uint8_t>& serverNonce,
                              RandomSource& random, EncryptedSecret& secret) {
  secret.Bytes.clear();
  secret.AlgorithmUri.clear();
  const Padding padding = PaddingOf(policyUri);
  if (padding == Padding::Unknown) return SecretFault::UnknownPolicy;
  if (padding == Padding::Plain) {
    secret.Bytes.assign(password.begin(), password.end());
    return SecretFault::None;
  }

  RsaKey key;
  const SecretFault keyFault = DecodeRsaKey(serverCertificateDer, key);
  if (keyFault != SecretFault::None) return keyFault;

  // A password and nonce of 4 GiB do not fit in a request the client could send.
  const std::size_t secretLength = password.size() + serverNonce.size();
  std::vector<std::uint8_t> plain;
  plain.reserve(kLengthFieldBytes + secretLength);
  AppendLittleEndian32(plain, static_cast<std::uint32_t>(secretLength));
  plain.insert(plain.end(), password.begin(), password.end());
  plain.insert(plain.end(), serverNonce.begin(), serverNonce.end());

  const bool sha256 = padding == Padding::OaepSha256;
  const SecretFault fault =
      EncryptOaep(sha256 ? &br_sha256_vtable : &br_sha1_vtable, key, plain, random, secret.Bytes);
  Wipe(plain);
  if (fault == SecretFault::None) secret.AlgorithmUri = sha256 ? kRsaOaepSha256Uri : kRsaOaepSha1Uri;
  return fault;
}

}  // namespace ostrel::bridge::crypto
