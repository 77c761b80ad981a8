#include "s7_header.h"

#include "wire_bytes.h"

namespace ostrel::bridge::s7 {

void PutJobHeader(std::uint8_t* pdu, std::uint16_t reference, std::uint16_t parameterBytes,
                  std::uint16_t dataBytes) noexcept {
  pdu[0] = kProtocolId;
  pdu[kTypeOffset] = kJob;
  PutWord(pdu + 2, 0);
  PutWord(pdu + kReferenceOffset, reference);
  PutWord(pdu + kParameterLengthOffset, parameterBytes);
  PutWord(pdu + kDataLengthOffset, dataBytes);
}

bool ReadAckHeader(const std::uint8_t* pdu, std::size_t pduBytes, AckHeader& header) noexcept {
  if (pduBytes < kAckHeaderBytes || pdu[0] != kProtocolId) return false;
  const std::uint8_t type = pdu[kTypeOffset];
  if (type != kAck && type != kAckData) return false;
  header.Reference = ReadWord(pdu + kReferenceOffset);
  header.ParameterBytes = ReadWord(pdu + kParameterLengthOffset);
  header.DataBytes = ReadWord(pdu + kDataLengthOffset);
  header.Error = ReadWord(pdu + kErrorClassOffset);
  header.WithData = type == kAckData;
  return kAckHeaderBytes + std::size_t{header.ParameterBytes} + header.DataBytes == pduBytes;
}

bool PduReference(const std::uint8_t* pdu, std::size_t pduBytes, std::uint16_t& reference) noexcept {
  if (pduBytes < kJobHeaderBytes || pdu[0] != kProtocolId) return false;
  reference = ReadWord(pdu + kReferenceOffset);
  return true;
}

}  // namespace ostrel::bridge::s7
