#include "s7_codes.h"

#include "refusal_code.h"
#include "s7_read.h"

namespace ostrel::bridge::s7 {

namespace {

constexpr std::uint16_t kItemCodeMax = 0xFF;
// The job error a PLC without PUT/GET access answers to every read.
constexpr std::uint16_t kFunctionNotAvailable = 0x8104;

const char* ItemMeaning(std::uint16_t code) {
  switch (code) {
    case kItemHardwareFault: return "hardware fault";
    case kItemAccessDenied: return "access denied: the protection level or the PUT/GET setting forbids reading";
    case kItemAddressOutOfRange: return "address out of range: the read runs past the end of the block or area";
    case kItemTypeNotSupported: return "data type not supported";
    case kItemTypeInconsistent: return "data type inconsistent";
    case kItemObjectMissing: return "the object does not exist";
    default: break;
  }
  return "a return code S7 does not define";
}

// The error classes of an S7 acknowledgement's header.
const char* ClassMeaning(std::uint16_t code) {
  switch (code >> 8) {
    case 0x81: return "application relationship error";
    case 0x82: return "object definition error";
    case 0x83: return "no resources available";
    case 0x84: return "error in the service processing";
    case 0x85: return "error on supplies";
    case 0x87: return "access error";
    default: break;
  }
  return "an error class S7 does not define";
}

std::string JobMeaning(std::uint16_t code) {
  if (code == kFunctionNotAvailable)
    return "the whole request refused: the function is not available (PUT/GET access not allowed?)";
  return std::string("the whole request refused: ") + ClassMeaning(code);
}

}  // namespace

std::string DescribeS7Code(std::uint16_t code) {
  const std::string meaning = code <= kItemCodeMax ? std::string(ItemMeaning(code)) : JobMeaning(code);
  return meaning + " (S7 code " + CodeNumbers(code) + ")";
}

}  // namespace ostrel::bridge::s7
