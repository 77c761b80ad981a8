#pragma once
// The server's side of a signed channel for the scripted server, made of
// the same crypto functions as the bridge's with the roles swapped: it
// opens the client's OPN chunks with the server's key and the key of the
// certificate their header carries, seals its own for that certificate,
// and the token's chunks with the server's half of the keys each
// OpenSecureChannel's nonces derive. Once a connection's first OPN names
// the policy, the scripted server speaks through it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "certificate_trust.h"
#include "certificate_writer.h"
#include "channel_security.h"
#include "crypto_test_random.h"
#include "security_asymmetric.h"
#include "security_asymmetric_chunk.h"
#include "security_keys.h"
#include "security_symmetric.h"
#include "ua_services.h"
#include "ua_tcp.h"

namespace uaserver {

namespace ua = ostrel::bridge::opcua;
namespace uacrypto = ostrel::bridge::crypto;

class ServerSecurity final : public ua::ChannelSecurity {
 public:
  ServerSecurity(const uacrypto::SecurityPolicy& policy, const uacrypto::ApplicationCertificate& own)
      : policy_(policy), own_(own) {}

  const uacrypto::SecurityPolicy& Policy() const { return policy_; }
  const std::vector<std::uint8_t>& ClientCertificate() const { return clientDer_; }
  const uacrypto::RsaPublicKey& ClientKey() const { return clientKey_; }
  const uacrypto::ApplicationCertificate& Own() const { return own_; }
  // An OpenSecureChannel's nonces: the token's keys, in the mode it asks.
  void TakeToken(std::uint32_t tokenId, ua::MessageSecurityMode mode, const std::vector<std::uint8_t>& clientNonce,
                 const std::vector<std::uint8_t>& serverNonce) {
    protection_ = mode == ua::MessageSecurityMode::Sign ? uacrypto::ChunkProtection::Sign
                                                         : uacrypto::ChunkProtection::SignAndEncrypt;
    EXPECT_EQ(uacrypto::DeriveChannelKeys(policy_, clientNonce, serverNonce, keys_[tokenId]), uacrypto::KeyFault::None);
  }

  const char* PolicyUri() const noexcept override { return policy_.Uri; }
  void WriteAsymmetricHeader(ua::UaWriter& writer) const override {
    writer.WriteBytes(std::string(own_.Der.begin(), own_.Der.end()));
    const auto thumbprint = uacrypto::CertificateThumbprint(clientDer_);
    writer.WriteBytes(std::string(thumbprint.begin(), thumbprint.end()));
  }
  bool ReadAsymmetricHeader(ua::UaReader& reader) const override {
    const std::string sender = reader.ReadBytes().value_or("");
    const std::string receiver = reader.ReadBytes().value_or("");
    clientDer_.assign(sender.begin(), sender.end());
    const auto thumbprint = uacrypto::CertificateThumbprint(own_.Der);
    EXPECT_EQ(receiver, std::string(thumbprint.begin(), thumbprint.end())) << "meant for the server's certificate";
    return reader.Ok() && uacrypto::ReadCertificateKey(clientDer_, clientKey_);
  }
  std::size_t BodyRoom(std::size_t chunkBytes, std::size_t headBytes, bool asymmetric) const noexcept override {
    const std::size_t before = headBytes - ua::kSequenceHeaderBytes;
    if (asymmetric) return uacrypto::MaxAsymmetricBodyBytes(policy_, own_.Key, clientKey_, chunkBytes, before);
    return uacrypto::MaxSymmetricBodyBytes(policy_, protection_, chunkBytes, before);
  }
  bool Seal(std::vector<std::uint8_t>& chunk, const ua::ChunkLayout& layout) override {
    if (layout.Asymmetric) {
      uacrypto::testing::FixedRandom random(static_cast<unsigned>(chunk.size()));
      uacrypto::SeededGenerator generator;
      generator.Seed(random);
      return uacrypto::SealAsymmetricChunk(policy_, own_.Key, clientKey_, generator, layout.SequenceFrom, chunk) ==
             uacrypto::ChunkFault::None;
    }
    return uacrypto::SealSymmetricChunk(policy_, keys_[TokenOf(chunk.data())].Server, protection_,
                                        layout.SequenceFrom, chunk) == uacrypto::ChunkFault::None;
  }
  bool Open(const std::uint8_t* chunk, std::size_t size, const ua::ChunkLayout& layout, const std::uint8_t*& body,
            std::size_t& bodySize) override {
    opened_.assign(chunk, chunk + size);
    std::size_t bodyEnd = 0;
    const uacrypto::ChunkFault fault =
        layout.Asymmetric
            ? uacrypto::OpenAsymmetricChunk(policy_, own_.Key, clientKey_, layout.SequenceFrom, opened_, bodyEnd)
            : uacrypto::OpenSymmetricChunk(policy_, keys_[TokenOf(chunk)].Client, protection_, layout.SequenceFrom,
                                           opened_, bodyEnd);
    EXPECT_EQ(fault, uacrypto::ChunkFault::None) << uacrypto::DescribeChunkFault(fault);
    if (fault != uacrypto::ChunkFault::None) return false;
    body = opened_.data() + layout.BodyFrom;
    bodySize = bodyEnd - layout.BodyFrom;
    return true;
  }

 private:
  static std::uint32_t TokenOf(const std::uint8_t* chunk) {
    ua::UaReader reader(chunk + ua::kMessageHeaderBytes + ua::kChannelIdBytes, ua::kTokenIdBytes);
    return reader.ReadUInt32();
  }

  const uacrypto::SecurityPolicy& policy_;
  const uacrypto::ApplicationCertificate& own_;
  uacrypto::ChunkProtection protection_ = uacrypto::ChunkProtection::SignAndEncrypt;
  mutable std::vector<std::uint8_t> clientDer_;
  mutable uacrypto::RsaPublicKey clientKey_;
  std::map<std::uint32_t, uacrypto::ChannelKeys> keys_;
  std::vector<std::uint8_t> opened_;
};

}  // namespace uaserver
