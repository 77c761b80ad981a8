#pragma once
// The PLC memory image as this module sees it: a byte area owned by the PLC
// interface library, read in place.
#include <cstddef>

namespace ostrel {

// Bytes of the image the block may read; offsets outside it read as 0.
constexpr std::size_t kPlcImageSize = 65536;

}  // namespace ostrel
