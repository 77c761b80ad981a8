#pragma once
// The header of an S7 communication PDU. A job (the bridge's request) has
// ten bytes: protocol id 0x32, the message type, two reserved bytes, the PDU
// reference, the parameter length and the data length. An acknowledgement
// adds two: the error class and code of the job as a whole. The parameters
// follow the header, the data follows the parameters.
#include <cstddef>
#include <cstdint>

namespace ostrel::bridge::s7 {

constexpr std::uint8_t kProtocolId = 0x32;
constexpr std::uint8_t kJob = 0x01;
constexpr std::uint8_t kAck = 0x02;
constexpr std::uint8_t kAckData = 0x03;

constexpr std::size_t kJobHeaderBytes = 10;
constexpr std::size_t kAckHeaderBytes = 12;
constexpr std::size_t kTypeOffset = 1;
constexpr std::size_t kReferenceOffset = 4;
constexpr std::size_t kParameterLengthOffset = 6;
constexpr std::size_t kDataLengthOffset = 8;
constexpr std::size_t kErrorClassOffset = 10;
constexpr std::size_t kErrorCodeOffset = 11;

// A job's header at pdu; the parameters and data follow it.
void PutJobHeader(std::uint8_t* pdu, std::uint16_t reference, std::uint16_t parameterBytes,
                  std::uint16_t dataBytes) noexcept;

struct AckHeader {
  std::uint16_t Reference = 0;
  std::uint16_t ParameterBytes = 0;
  std::uint16_t DataBytes = 0;
  // Class and code as one word, class in the high byte; 0: the job was done.
  std::uint16_t Error = 0;
  bool WithData = false;  // an Ack_Data, not a bare Ack
};

// The header of an acknowledgement of pduBytes bytes: false when it is none,
// or its lengths do not add up to exactly pduBytes.
bool ReadAckHeader(const std::uint8_t* pdu, std::size_t pduBytes, AckHeader& header) noexcept;

// The PDU reference a PDU of pduBytes carries; false when it is no S7 PDU.
bool PduReference(const std::uint8_t* pdu, std::size_t pduBytes, std::uint16_t& reference) noexcept;

}  // namespace ostrel::bridge::s7
