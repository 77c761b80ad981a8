#include "simulation_step.h"

#include <cstddef>
#include <string>

#include "output_vector.h"
#include "plc_image.h"

namespace ostrel {
namespace {

// The image is read in place and never past its last byte: a word needs its
// second byte inside the image too. A negative offset, taken as unsigned,
// lies far above the image: one compare covers both ends.
bool LiesInImage(std::int32_t offset, std::size_t width) noexcept {
  return static_cast<std::uint32_t>(offset) <= kPlcImageSize - width;
}

std::int32_t ReadWord(const std::uint8_t* image, std::int32_t offset) noexcept {
  const auto bits = static_cast<std::uint16_t>((image[offset] << 8) | image[offset + 1]);
  return static_cast<std::int16_t>(bits);
}

// An image that is there; the step looks for none once, not at every line.
inline std::int32_t ValueInImage(const std::uint8_t* image, ParsedAddress address) noexcept {
  if (address.IsWord) return LiesInImage(address.Offset, 2) ? ReadWord(image, address.Offset) : 0;
  return LiesInImage(address.Offset, 1) ? image[address.Offset] : 0;
}

// Out of the step's loop, so that the loop keeps its registers.
[[gnu::noinline, gnu::cold]] ParsedAddress ParseUnusualLine(const std::string& line) noexcept {
  return ParseAddressAnyLine(line);
}

}  // namespace

std::int32_t ReadImageValue(const std::uint8_t* image, ParsedAddress address) noexcept {
  return image == nullptr ? 0 : ValueInImage(image, address);
}

void SimulateStep(const TUserData& user, const std::uint8_t* image, void* outputs) noexcept {
  const std::int32_t count = ClampCount(user.Count);
  if (image == nullptr) {
    // Without an image every line reads 0, whatever it says.
    for (std::int32_t i = 0; i < count; ++i) StoreOutput(outputs, i, 0);
    return;
  }
  unsigned char* slot = static_cast<unsigned char*>(outputs);
  const std::string* line = user.Addresses.data();
  const std::string* const end = line + count;
  for (;;) {
    // Usual lines in a loop that calls nothing: on the 32-bit target its
    // pointers and the parse then share all the registers.
    ParsedAddress address;
    for (; line != end; ++line, slot += output_vector::kExtendedSize) {
      if (!address_detail::TryParseUsualLine(line->c_str(), line->size(), address)) break;
      StoreOutputAt(slot, ValueInImage(image, address));
    }
    if (line == end) return;
    StoreOutputAt(slot, ValueInImage(image, ParseUnusualLine(*line)));
    ++line;
    slot += output_vector::kExtendedSize;
  }
}

}  // namespace ostrel
