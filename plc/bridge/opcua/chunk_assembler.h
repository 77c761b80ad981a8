#pragma once
// A message of the secure channel comes in chunks: intermediate ones (C),
// then a final one (F); an abort chunk (A) ends the message with an error
// instead. The assembler joins the bodies of one message's chunks, bounded
// by the message size and chunk count the receiving side announced: for a
// client, those of its own Hello (the Acknowledge's are the server's limits
// for requests). 0 there means no limit, and kOwnMaxMessageBytes applies,
// so a server can never make the client hold more than it said it takes.
// One message is assembled at a time: a chunk of another request before the
// final one is a broken stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ua_tcp.h"

namespace ostrel::bridge::opcua {

struct AssemblyLimits {
  std::uint32_t MaxMessageSize = 0;  // body bytes of one message; 0: no limit announced
  std::uint32_t MaxChunkCount = 0;   // 0: no limit announced
};

// The bound when none was announced.
constexpr std::uint32_t kOwnMaxMessageBytes = 16 * 1024 * 1024;

enum class AssemblyOutcome {
  Partial,   // more chunks to come
  Complete,  // Message() holds the whole body
  Aborted,   // the server gave up on the message: AbortError() says why
  Refused,   // the chunks break the agreement: Refusal() says how
};

enum class AssemblyRefusal { None, TooLarge, TooManyChunks, OtherRequest, OtherType, BadAbortBody };

class ChunkAssembler {
 public:
  explicit ChunkAssembler(const AssemblyLimits& limits) noexcept : limits_(limits) {}

  AssemblyOutcome Add(const SecureChunk& chunk);
  // Forget a message in progress (a new connection).
  void Reset() noexcept;

  const std::vector<std::uint8_t>& Message() const noexcept { return body_; }
  std::uint32_t RequestId() const noexcept { return requestId_; }
  MessageType Type() const noexcept { return type_; }
  const TcpError& AbortError() const noexcept { return abortError_; }
  AssemblyRefusal Refusal() const noexcept { return refusal_; }
  bool InProgress() const noexcept { return chunks_ > 0; }

 private:
  AssemblyOutcome Refuse(AssemblyRefusal refusal);
  std::size_t MaxMessageBytes() const noexcept;

  AssemblyLimits limits_;
  std::vector<std::uint8_t> body_;
  std::uint32_t chunks_ = 0;
  std::uint32_t requestId_ = 0;
  MessageType type_ = MessageType::Message;
  TcpError abortError_;
  AssemblyRefusal refusal_ = AssemblyRefusal::None;
};

const char* DescribeAssemblyRefusal(AssemblyRefusal refusal) noexcept;

}  // namespace ostrel::bridge::opcua
