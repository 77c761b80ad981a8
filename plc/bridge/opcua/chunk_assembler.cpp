#include "chunk_assembler.h"

namespace ostrel::bridge::opcua {

void ChunkAssembler::Reset() noexcept {
  body_.clear();
  chunks_ = 0;
  requestId_ = 0;
  refusal_ = AssemblyRefusal::None;
  abortError_ = TcpError();
}

std::size_t ChunkAssembler::MaxMessageBytes() const noexcept {
  return limits_.MaxMessageSize && limits_.MaxMessageSize < kOwnMaxMessageBytes ? limits_.MaxMessageSize
                                                                                : kOwnMaxMessageBytes;
}

AssemblyOutcome ChunkAssembler::Refuse(AssemblyRefusal refusal) {
  Reset();
  refusal_ = refusal;
  return AssemblyOutcome::Refused;
}

AssemblyOutcome ChunkAssembler::Add(const SecureChunk& chunk) {
  if (chunks_ == 0) {
    // A message done or refused before leaves nothing behind.
    Reset();
    requestId_ = chunk.RequestId;
    type_ = chunk.Type;
  } else if (chunk.RequestId != requestId_) {
    return Refuse(AssemblyRefusal::OtherRequest);
  } else if (chunk.Type != type_) {
    return Refuse(AssemblyRefusal::OtherType);
  }
  if (chunk.Chunk == ChunkType::Abort) {
    TcpError error;
    const bool sound = DecodeErrorBody(chunk.Body, chunk.BodySize, error);
    const std::uint32_t request = requestId_;
    Reset();
    if (!sound) return Refuse(AssemblyRefusal::BadAbortBody);
    requestId_ = request;
    abortError_ = error;
    return AssemblyOutcome::Aborted;
  }
  ++chunks_;
  if (limits_.MaxChunkCount && chunks_ > limits_.MaxChunkCount) return Refuse(AssemblyRefusal::TooManyChunks);
  if (chunk.BodySize > MaxMessageBytes() - body_.size()) return Refuse(AssemblyRefusal::TooLarge);
  if (chunk.BodySize) body_.insert(body_.end(), chunk.Body, chunk.Body + chunk.BodySize);
  if (chunk.Chunk != ChunkType::Final) return AssemblyOutcome::Partial;
  chunks_ = 0;  // the next chunk starts a new message; Message() stays until then
  return AssemblyOutcome::Complete;
}

const char* DescribeAssemblyRefusal(AssemblyRefusal refusal) noexcept {
  switch (refusal) {
    case AssemblyRefusal::None: return "no refusal";
    case AssemblyRefusal::TooLarge: return "a message larger than the client said it takes";
    case AssemblyRefusal::TooManyChunks: return "more chunks than the client said it takes";
    case AssemblyRefusal::OtherRequest: return "a chunk of another request before the final chunk";
    case AssemblyRefusal::OtherType: return "a chunk of another message type before the final chunk";
    case AssemblyRefusal::BadAbortBody: return "an abort chunk without an error and reason";
  }
  return "a broken chunk stream";
}

}  // namespace ostrel::bridge::opcua
