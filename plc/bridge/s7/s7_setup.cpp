#include "s7_setup.h"

#include <algorithm>

#include "iso_frame.h"
#include "s7_header.h"
#include "wire_bytes.h"

namespace ostrel::bridge::s7 {

namespace {

constexpr std::size_t kCallingJobsOffset = 2;
constexpr std::size_t kCalledJobsOffset = 4;
constexpr std::size_t kPduLengthOffset = 6;

}  // namespace

std::size_t EncodeSetup(std::uint16_t reference, const SetupTerms& proposal, std::uint8_t* frame) noexcept {
  std::uint8_t* pdu = frame + kPayloadOffset;
  PutJobHeader(pdu, reference, kSetupParameterBytes, 0);
  std::uint8_t* parameters = pdu + kJobHeaderBytes;
  parameters[0] = kSetupFunction;
  parameters[1] = 0;
  PutWord(parameters + kCallingJobsOffset, proposal.ParallelJobs);
  PutWord(parameters + kCalledJobsOffset, proposal.ParallelJobs);
  PutWord(parameters + kPduLengthOffset, proposal.PduBytes);
  return WrapPdu(frame, kJobHeaderBytes + kSetupParameterBytes);
}

bool TakeSetupReply(std::uint16_t reference, const SetupTerms& proposal, const std::uint8_t* frame,
                    std::size_t size, SetupTerms& granted) noexcept {
  Payload payload;
  AckHeader header;
  if (!UnwrapPdu(frame, size, payload) || !ReadAckHeader(payload.Pdu, payload.Bytes, header)) return false;
  if (!header.WithData || header.Reference != reference || header.Error != 0 ||
      header.ParameterBytes != kSetupParameterBytes || header.DataBytes != 0)
    return false;
  const std::uint8_t* parameters = payload.Pdu + kAckHeaderBytes;
  if (parameters[0] != kSetupFunction) return false;
  const std::uint16_t jobs = std::min(ReadWord(parameters + kCallingJobsOffset), ReadWord(parameters + kCalledJobsOffset));
  const std::uint16_t pduBytes = ReadWord(parameters + kPduLengthOffset);
  if (jobs == 0 || pduBytes < kLeastPduBytes) return false;
  granted.ParallelJobs = std::min(jobs, proposal.ParallelJobs);
  granted.PduBytes = std::min(pduBytes, proposal.PduBytes);
  return true;
}

}  // namespace ostrel::bridge::s7
