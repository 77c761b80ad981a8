/*
 * Protects a channel's chunks with a policy's cryptography and keeps the keys that takes. Begin
 * must succeed first: it stores the parties and wipes the keys of any earlier connection. Each
 * token then needs NewClientNonce before TakeToken, since the keys are derived from the nonce kept
 * in between. Seal works in place on the caller's chunk, while Open decrypts a copy it holds
 * itself. Both take the certificates' keys for an OPN chunk and a token's keys for any other, and
 * a failure leaves its reason in the shared fault text.
 */
#include "signed_security.h"

#include <algorithm>

#include "../crypto/security_asymmetric_chunk.h"
#include "ua_tcp.h"

namespace ostrel::bridge::opcua {

namespace {

// A MSG or CLO chunk names its token right after the message header and the
// channel id.
constexpr std::size_t kTokenIdAt = kMessageHeaderBytes + kChannelIdBytes;

// Does not check the size: Seal and Open first make sure the chunk reaches past the token. With
// UA's 8-byte message header and 4-byte channel id the token sits at 12, so 16 bytes are the least
// they accept.
std::uint32_t TokenIdOf(const std::uint8_t* chunk) noexcept {
  UaReader reader(chunk + kTokenIdAt, kTokenIdBytes);
  return reader.ReadUInt32();
}

// Both limits are inclusive: a key of exactly the smallest or largest size passes.
bool KeyFits(const crypto::SecurityPolicy& policy, std::size_t bits) noexcept {
  return bits >= policy.MinAsymmetricKeyBits && bits <= policy.MaxAsymmetricKeyBits;
}

// A null field never matches, not even an empty expected value. Sizes are compared first so
// std::equal cannot run past read, and each char is cast because a signed one from 0x80 up would
// compare as negative.
template <typename Bytes>
bool SameBytes(const UaBytes& read, const Bytes& expected) {
  return read && read->size() == expected.size() && std::equal(expected.begin(), expected.end(), read->begin(),
                                                               [](std::uint8_t a, char b) {
                                                                 return a == static_cast<std::uint8_t>(b);
                                                               });
}

// DER's SEQUENCE and its length's forms.
constexpr std::uint8_t kDerSequence = 0x30;
// When this bit is set in the first length byte, the other seven bits count the length bytes that
// follow.
constexpr std::uint8_t kDerLongLength = 0x80;
constexpr std::size_t kDerMaxLengthBytes = 4;
constexpr unsigned kByteBits = 8;

}  // namespace

// For a start of 30 82 03 10, 0x82 announces two length bytes, which give 0x0310 = 784; with the 4
// bytes of head, the first 788 bytes are returned and whatever follows is cut off.
std::vector<std::uint8_t> LeafCertificate(const std::vector<std::uint8_t>& der) {
  if (der.size() < 2 || der[0] != kDerSequence) return der;
  std::size_t head = 2;
  std::size_t length = der[1];
  if (length & kDerLongLength) {
    const std::size_t lengthBytes = length & ~static_cast<std::size_t>(kDerLongLength);
    // A count of zero is the indefinite form, which DER does not allow.
    if (lengthBytes == 0 || lengthBytes > kDerMaxLengthBytes || der.size() < head + lengthBytes) return der;
    length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << kByteBits) | der[head + i];
    head += lengthBytes;
  }
  // Compared by subtraction, as head + length could overflow where size_t has 32 bits; head is
  // already known to lie within der.
  if (length > der.size() - head) return der;
  return std::vector<std::uint8_t>(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(head + length));
}

SignedSecurity::SignedSecurity(crypto::RandomSource& random) noexcept : random_(random) {}

// Returns false so that a caller can record and fail in one statement. Only the pointer is kept,
// so the text must outlive this object; a later success does not clear it, only Begin does.
bool SignedSecurity::Failed(const char* fault) const noexcept {
  fault_ = fault;
  return false;
}

bool SignedSecurity::Begin(const SecurityParties& parties) {
  parties_ = parties;
  clientNonce_.clear();
  current_ = TokenKeys();
  previous_ = TokenKeys();
  fault_ = "";
  const crypto::SecurityPolicy* policy = parties.Policy;
  if (policy == nullptr) return Failed("a signed channel needs a security policy");
  if (!policy->AsymmetricSignatureAvailable)
    return Failed(crypto::DescribeChunkFault(crypto::ChunkFault::SignatureUnavailable));
  if (parties.OwnCertificate.empty() || parties.ServerCertificate.empty())
    return Failed("a signed channel needs our certificate and the server's");
  if (!KeyFits(*policy, parties.OwnKey.ModulusBits))
    return Failed("our certificate's key has a size the security policy does not allow");
  if (!KeyFits(*policy, parties.ServerKey.Bits()))
    return Failed("the server certificate's key has a size the security policy does not allow");
  // Ours is what the server's OPN must name as its receiver; the server's goes into the OPN chunks
  // we send.
  ownThumbprint_ = crypto::CertificateThumbprint(parties.OwnCertificate);
  serverThumbprint_ = crypto::CertificateThumbprint(LeafCertificate(parties.ServerCertificate));
  return true;
}

// Each call overwrites the nonce before it, so a second call before the answer to the first
// request arrives would make TakeToken derive keys the server does not share.
const std::vector<std::uint8_t>& SignedSecurity::NewClientNonce() {
  clientNonce_.assign(parties_.Policy ? parties_.Policy->SecureChannelNonceBytes : 0, 0);
  if (clientNonce_.empty() || !random_.Fill(clientNonce_.data(), clientNonce_.size())) {
    clientNonce_.clear();
    Failed("the system gave no random bytes for the secure channel's nonce");
  }
  return clientNonce_;
}

// Derives into a local first, so a failure leaves the current and previous keys as they were. When
// token 8 follows token 7, 7 becomes the previous one; at the first token there is nothing to
// keep.
bool SignedSecurity::TakeToken(std::uint32_t tokenId, const std::vector<std::uint8_t>& serverNonce) {
  if (parties_.Policy == nullptr) return Failed("a token for a signed channel that has not begun");
  TokenKeys next;
  const crypto::KeyFault fault = crypto::DeriveChannelKeys(*parties_.Policy, clientNonce_, serverNonce, next.Keys);
  if (fault != crypto::KeyFault::None) return Failed(crypto::DescribeKeyFault(fault));
  next.TokenId = tokenId;
  next.Valid = true;
  // The server may still send under the token it had until it has seen ours.
  if (current_.Valid) previous_ = std::move(current_);
  current_ = std::move(next);
  return true;
}

const char* SignedSecurity::PolicyUri() const noexcept { return parties_.Policy ? parties_.Policy->Uri : ""; }

void SignedSecurity::WriteAsymmetricHeader(UaWriter& writer) const {
  writer.WriteBytes(std::string(parties_.OwnCertificate.begin(), parties_.OwnCertificate.end()));
  writer.WriteBytes(std::string(serverThumbprint_.begin(), serverThumbprint_.end()));
}

// The server's OPN must come from the certificate its endpoint gave and be
// meant for ours: another would be a party the channel was not made with.
bool SignedSecurity::ReadAsymmetricHeader(UaReader& reader) const {
  const UaBytes sender = reader.ReadBytes();
  const UaBytes receiver = reader.ReadBytes();
  if (!reader.Ok()) return Failed("an OPN chunk whose security header does not decode");
  if (!SameBytes(sender, parties_.ServerCertificate))
    return Failed("an OPN chunk sent with another certificate than the server's endpoint gave");
  if (!SameBytes(receiver, ownThumbprint_))
    return Failed("an OPN chunk meant for another certificate than ours (its thumbprint differs)");
  return true;
}

std::size_t SignedSecurity::BodyRoom(std::size_t chunkBytes, std::size_t headBytes, bool asymmetric) const noexcept {
  // A head shorter than the sequence header would wrap the subtraction below, so it leaves no
  // room, like a channel that has not begun.
  if (parties_.Policy == nullptr || headBytes < kSequenceHeaderBytes) return 0;
  // The policy's functions count the headers before the sequence header.
  const std::size_t before = headBytes - kSequenceHeaderBytes;
  if (asymmetric)
    return crypto::MaxAsymmetricBodyBytes(*parties_.Policy, parties_.OwnKey, parties_.ServerKey, chunkBytes, before);
  return crypto::MaxSymmetricBodyBytes(*parties_.Policy, parties_.Protection, chunkBytes, before);
}

bool SignedSecurity::SealAsymmetric(std::vector<std::uint8_t>& chunk, const ChunkLayout& layout) {
  crypto::SeededGenerator generator;
  // Seeded anew for each OPN chunk and before the chunk is touched, so a lack of random bytes
  // leaves it unchanged.
  if (!generator.Seed(random_)) return Failed("the system gave no random bytes to encrypt the OPN chunk with");
  const crypto::ChunkFault fault = crypto::SealAsymmetricChunk(*parties_.Policy, parties_.OwnKey, parties_.ServerKey,
                                                               generator, layout.SequenceFrom, chunk);
  return fault == crypto::ChunkFault::None || Failed(crypto::DescribeChunkFault(fault));
}

// OPN chunks are signed and encrypted with the certificates' keys even
// under Sign: only the symmetric chunks after them differ by mode.
bool SignedSecurity::Seal(std::vector<std::uint8_t>& chunk, const ChunkLayout& layout) {
  if (parties_.Policy == nullptr) return Failed("a chunk to seal on a signed channel that has not begun");
  if (layout.Asymmetric) return SealAsymmetric(chunk, layout);
  if (chunk.size() < kTokenIdAt + kTokenIdBytes) return Failed("a chunk too short for its token");
  // The token was written into the header before sealing. If a renewal came in between, the chunk
  // names the old token and is refused, as the new keys would not match the token the server
  // reads.
  if (!current_.Valid || TokenIdOf(chunk.data()) != current_.TokenId)
    return Failed("a chunk to seal under a token whose keys the channel does not have");
  const crypto::ChunkFault fault = crypto::SealSymmetricChunk(*parties_.Policy, current_.Keys.Client,
                                                              parties_.Protection, layout.SequenceFrom, chunk);
  return fault == crypto::ChunkFault::None || Failed(crypto::DescribeChunkFault(fault));
}

// The keys of the token a received chunk names: the current token's, or the
// previous one's until the server sends under the current one.
const SignedSecurity::TokenKeys* SignedSecurity::KeysOfReceived(std::uint32_t tokenId) noexcept {
  // After a renewal from token 7 to 8, chunks naming 7 still find their keys; once one names 8
  // those are dropped, and a later 7 gets null. The pointer refers to a member, so it must be used
  // before the next TakeToken or Begin.
  if (current_.Valid && tokenId == current_.TokenId) {
    previous_ = TokenKeys();
    return &current_;
  }
  if (previous_.Valid && tokenId == previous_.TokenId) return &previous_;
  return nullptr;
}

// Works in place on opened_, which Open must have filled with the received chunk.
bool SignedSecurity::OpenAsymmetric(const ChunkLayout& layout, std::size_t& bodyEnd) {
  const crypto::ChunkFault fault = crypto::OpenAsymmetricChunk(*parties_.Policy, parties_.OwnKey, parties_.ServerKey,
                                                               layout.SequenceFrom, opened_, bodyEnd);
  return fault == crypto::ChunkFault::None || Failed(crypto::DescribeChunkFault(fault));
}

bool SignedSecurity::Open(const std::uint8_t* chunk, std::size_t size, const ChunkLayout& layout,
                          const std::uint8_t*& body, std::size_t& bodySize) {
  if (parties_.Policy == nullptr) return Failed("a chunk on a signed channel that has not begun");
  if (layout.BodyFrom > size || size < kTokenIdAt + kTokenIdBytes) return Failed("a chunk too short for its headers");
  // Decryption overwrites its input and the caller's chunk is const, hence the copy. The body
  // handed out points into it and is valid only until the next Open.
  opened_.assign(chunk, chunk + size);
  std::size_t bodyEnd = 0;
  if (layout.Asymmetric) {
    if (!OpenAsymmetric(layout, bodyEnd)) return false;
  } else {
    const TokenKeys* keys = KeysOfReceived(TokenIdOf(chunk));
    if (keys == nullptr) return Failed("a chunk under a token whose keys the channel does not have (or no longer)");
    // The server's half of the token's keys opens what it sent; Seal uses the client's half.
    const crypto::ChunkFault fault = crypto::OpenSymmetricChunk(*parties_.Policy, keys->Keys.Server,
                                                                parties_.Protection, layout.SequenceFrom, opened_,
                                                                bodyEnd);
    if (fault != crypto::ChunkFault::None) return Failed(crypto::DescribeChunkFault(fault));
  }
  // Keeps the subtraction below from wrapping to a huge size; equal ends are an empty body and
  // pass.
  if (bodyEnd < layout.BodyFrom) return Failed("a chunk whose body ends before it begins");
  body = opened_.data() + layout.BodyFrom;
  bodySize = bodyEnd - layout.BodyFrom;
  return true;
}

}  // namespace ostrel::bridge::opcua
