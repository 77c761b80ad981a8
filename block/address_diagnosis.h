#pragma once
// Why an address line reads what it reads: the address rules walked through
// a second time, step by step, keeping the reason when the number does not
// convert and noticing a comment whose fixed span leaves text behind it.
// The block itself never asks why (it runs ParseAddress in every step); this
// is for tools that show a user what a line really reads. A fuzz target
// keeps its offset and kind equal to ParseAddress's.
#include <cstddef>
#include <string>
#include <string_view>

#include "address.h"

namespace ostrel {

// What kept the number from converting; kNone when it converted.
enum class AddressProblem {
  kNone,
  kEmpty,                // nothing left once comment, word marker and blanks are gone
  kNoDigits,             // the text does not start with a digit, sign or prefix
  kHiddenWordMarker,     // " W4": a blank before the "W" keeps it from marking a word
  kNoDigitsAfterSign,    // "+" or "-" not followed by a decimal digit
  kNoDigitsAfterPrefix,  // "$", "x", "X", "0x" or "0X" not followed by a hexadecimal digit
  kSignBeforeHexPrefix,  // "-$10", "+0x10"
  kTextAfterNumber,      // digits, then anything else (a blank, a letter, a byte above 127)
  kOutOfRange,           // beyond -2147483648..2147483647, or a hexadecimal value above FFFFFFFF
};

struct AddressDiagnosis {
  ParsedAddress address;                            // what the rules make of the line
  AddressProblem problem = AddressProblem::kNone;
  std::string marker;                               // the sign or prefix the problem names, if any
  // The comment's fixed span ends inside the line and text other than blanks
  // and control characters follows it: that text is part of the address.
  bool commentPastSpan = false;
  std::size_t charactersBehindComment = 0;          // how many characters follow the span
};

AddressDiagnosis DiagnoseAddress(std::string_view line);

// The problem in a few words, e.g. "no digits after $" or "text after the number".
std::string DescribeAddressProblem(const AddressDiagnosis& diagnosis);

}  // namespace ostrel
