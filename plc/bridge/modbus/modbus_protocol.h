#pragma once
// Modbus/TCP as a PlcProtocol: the keys of a PLC (UnitId, and the old
// FirstRegister/RegisterCount range) and of an area (Table, First, Count,
// ImageOffset, UnitId), one read request per up to 125 registers or 2000 bits
// of an area, and the checks of a reply against its request. The transaction
// identifier is the engine's request id; there is no handshake.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plc_protocol.h"
#include "poll_area.h"
#include "protocol_diagnosis.h"

namespace ostrel::bridge {

constexpr const char* kModbusProtocolName = "ModbusTcp";

class ModbusProtocol final : public PlcProtocol {
 public:
  const char* Name() const noexcept override { return "Modbus/TCP"; }
  std::uint16_t DefaultPort() const noexcept override { return kDefaultPort; }

  void ReadPlcKeys(SectionKeys& keys) override;
  bool AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why) override;
  void DropLastArea() override;
  bool AddDefaultArea(SectionKeys& plcKeys, bool wanted, AreaPlacement& placement) override;
  std::string Describe() const override;
  std::string DescribeArea(std::size_t area) const override;
  std::string DescribePart(std::size_t request, std::size_t answer, std::size_t area) const override;
  std::string DescribeCode(std::uint16_t code) const override;

  void Reset() override { diagnosis_.Forget(); }
  std::size_t HandshakeSteps() const noexcept override { return 0; }
  std::size_t EncodeHandshake(std::size_t, std::uint8_t*) override { return 0; }
  bool TakeHandshakeReply(std::size_t, const std::uint8_t*, std::size_t) override { return true; }
  std::size_t PeerMaxInFlight() const noexcept override { return kUnbounded; }

  std::size_t RequestCount() const noexcept override { return requests_.size(); }
  std::size_t EncodeRequest(std::size_t request, RequestId id, std::uint8_t* frame) override;

  std::size_t HeaderBytes() const noexcept override { return kHeaderSize; }
  std::size_t FrameBytes(const std::uint8_t* header) const noexcept override;
  bool ReplyId(const std::uint8_t* frame, std::size_t size, RequestId& id) const noexcept override;
  ReplyResult TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                        std::uint8_t* image) noexcept override;
  const char* TakeDiagnosis() noexcept override { return diagnosis_.Take(); }

 private:
  // 502 is the protocol's port, but it is privileged on most Unix systems,
  // where soft PLCs commonly listen on 1502.
  static constexpr std::uint16_t kDefaultPort = 1502;
  static constexpr std::size_t kUnbounded = 0xFFFF;
  static constexpr std::uint8_t kDefaultUnitId = 1;
  static constexpr std::uint16_t kDefaultFirstRegister = 0;
  static constexpr std::uint16_t kDefaultRegisterCount = 100;

  struct Area {
    PollArea Where;
    std::uint8_t UnitId = kDefaultUnitId;
  };
  struct Request {
    std::size_t AreaIndex = 0;
    std::uint8_t UnitId = kDefaultUnitId;
    std::uint8_t Function = kReadHoldingRegisters;
    AreaRead Part;
  };

  void Plan();
  ReadRequest RequestOf(const Request& request, std::uint16_t id) const noexcept;

  std::uint8_t unitId_ = kDefaultUnitId;
  std::vector<Area> areas_;
  std::vector<Request> requests_;
  // The answer of the reply taken last.
  AreaAnswer answer_;
  // FrameBytes() is the one to see another protocol's header, and it is const.
  mutable ProtocolDiagnosis diagnosis_;
};

std::unique_ptr<PlcProtocol> MakeModbusProtocol();

}  // namespace ostrel::bridge
