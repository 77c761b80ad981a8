#pragma once
// The host's IoDescription record: input and output counts and 41-byte names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "user_data.h"

namespace ostrel {

namespace io_description {
constexpr std::size_t kInputCountOffset = 0;   // unsigned 8-bit
constexpr std::size_t kOutputCountOffset = 1;  // unsigned 8-bit
constexpr std::size_t kInputNamesOffset = 2;
constexpr std::size_t kInputNamesSize = 2050;  // never written by this block
constexpr std::size_t kOutputNamesOffset = 2052;
constexpr std::size_t kNameSlotSize = 41;
constexpr std::size_t kMaxNameLength = kNameSlotSize - 1;  // and a closing NUL
constexpr int kMaxOutputs = 50;
constexpr std::size_t kSize = kOutputNamesOffset + kNameSlotSize * kMaxOutputs;  // 4102
}  // namespace io_description

// The output naming rule: "Address " and the whole line, comment included.
constexpr std::string_view kOutputNamePrefix = "Address ";

void WriteInputCount(void* io, std::uint8_t count) noexcept;
void WriteOutputCount(void* io, std::uint8_t count) noexcept;

// Writes prefix + text into slot k, cut to kMaxNameLength characters and NUL-ended.
// Nothing outside the slot is written; k outside 0..kMaxOutputs-1 writes nothing.
void WriteOutputName(void* io, int k, std::string_view prefix, std::string_view text) noexcept;

// The block type's description without an instance: no inputs, outputs "0" and "1".
void DescribeDefaultOutputs(void* io) noexcept;

// One instance: OutputCount and the names of its Count outputs; inputs untouched.
void DescribeInstanceOutputs(void* io, const TUserData& user) noexcept;

}  // namespace ostrel
