#pragma once
// S7 communication over ISO-on-TCP as the poll engine sees a protocol: a
// connection request and a setup communication as the handshake, then each
// cycle the read requests that the granted PDU length allows, planned once
// per connection, each reply checked against its request before its bytes
// land in the image. A PDU may come in several data TPDUs; a disconnect
// request or TPDU error ends the stream with the PLC's reason in the log,
// and a connection request the PLC does not confirm is named as what it
// most often is, a wrong rack, slot or TSAP.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iso_ending.h"
#include "pdu_joiner.h"
#include "plc_protocol.h"
#include "protocol_diagnosis.h"
#include "read_plan.h"
#include "s7_settings.h"
#include "s7_setup.h"

namespace ostrel::bridge::s7 {

// The name a [PLCn] section's Protocol= gives it.
constexpr const char* kS7ProtocolName = "S7";

// The handshake: the connection request, then setup communication.
constexpr std::size_t kConnectStep = 0;
constexpr std::size_t kSetupStep = 1;
constexpr std::size_t kHandshakeSteps = 2;
// The setup job's PDU reference; the engine numbers the reads.
constexpr std::uint16_t kSetupReference = 0;

class S7Protocol final : public PlcProtocol {
 public:
  const char* Name() const noexcept override { return kS7ProtocolName; }
  std::uint16_t DefaultPort() const noexcept override { return kDefaultPort; }

  void ReadPlcKeys(SectionKeys& keys) override;
  bool AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why) override;
  void DropLastArea() override;
  std::string Describe() const override;
  std::string DescribeArea(std::size_t area) const override;
  std::string DescribePart(std::size_t request, std::size_t answer, std::size_t area) const override;
  std::string DescribeCode(std::uint16_t code) const override;

  void Reset() override;
  std::size_t HandshakeSteps() const noexcept override { return kHandshakeSteps; }
  std::size_t EncodeHandshake(std::size_t step, std::uint8_t* frame) override;
  bool TakeHandshakeReply(std::size_t step, const std::uint8_t* frame, std::size_t size) override;
  std::size_t PeerMaxInFlight() const noexcept override { return granted_.ParallelJobs; }

  std::size_t RequestCount() const noexcept override { return reads_.size(); }
  std::size_t EncodeRequest(std::size_t request, RequestId id, std::uint8_t* frame) override;

  std::size_t HeaderBytes() const noexcept override { return kTpktBytes; }
  std::size_t FrameBytes(const std::uint8_t* header) const noexcept override;
  FrameJoin JoinFrame(const std::uint8_t*& frame, std::size_t& size) noexcept override;
  bool ReplyId(const std::uint8_t* frame, std::size_t size, RequestId& id) const noexcept override;
  ReplyResult TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                        std::uint8_t* image) noexcept override;
  const char* TakeDiagnosis() noexcept override { return diagnosis_.Take(); }

  // What the last handshake granted (the PDU length 0 before one).
  const SetupTerms& Granted() const noexcept { return granted_; }
  const S7PlcSettings& Settings() const noexcept { return settings_; }
  // The items of request (below RequestCount()) as planned for this connection.
  const PlannedRead& Planned(std::size_t request) const noexcept { return reads_[request]; }

 private:
  SetupTerms Proposal() const noexcept;
  // The longest PDU a unit of data TPDUs may join to on this connection.
  std::size_t MostPduBytes() const noexcept;
  // What to check when the PLC does not confirm the connection request.
  void SayUnconfirmed(const char* what) noexcept;
  void SayEnding(const Ending& ending) noexcept;

  S7PlcSettings settings_;
  std::vector<S7Area> areas_;
  // Of the current connection: the TPDU size the confirm allowed, what the
  // setup granted, the reads planned for it and the PDU reference each was
  // last sent with.
  std::size_t tpduBytes_ = 0;
  SetupTerms granted_{1, 0};
  std::vector<PlannedRead> reads_;
  std::vector<std::uint16_t> references_;
  PduJoiner joiner_;
  // The answers of the reply taken last, one per item.
  AreaAnswer answers_[kMaxItemsPerRead] = {};
  // FrameBytes() is the one to see another protocol's header, and it is const.
  mutable ProtocolDiagnosis diagnosis_;
};

// A fresh S7 protocol, for the protocol factory's table.
std::unique_ptr<PlcProtocol> MakeS7Protocol();

}  // namespace ostrel::bridge::s7
