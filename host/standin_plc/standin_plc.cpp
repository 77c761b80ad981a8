// The stand-in PLC interface library: two memory images of the block's image
// size, the entries 21 and 36, and the calls through which a host or a test
// fills the image and watches how the block uses the library.
#include <cstdint>
#include <cstring>

#include "plc_entries.h"
#include "plc_image.h"
#include "standin_plc_api.h"

namespace {

constexpr std::uint32_t kImageSize = static_cast<std::uint32_t>(ostrel::kPlcImageSize);
constexpr std::uint32_t kBeginRunOrdinal = 21;
constexpr std::uint32_t kMemoryImageOrdinal = 36;

// Two buffers, so that a test can make the image move between steps.
std::uint8_t gImages[2][kImageSize];
bool gUseSecondImage = false;
bool gNullImage = false;
std::uint32_t gBeginRunCalls = 0;
std::uint32_t gMemoryImageCalls = 0;

std::uint8_t* ImageInUse() { return gImages[gUseSecondImage ? 1 : 0]; }

// Bytes of [offset, offset + count) that lie inside the image.
std::uint32_t BytesInside(std::uint32_t offset, std::uint32_t count) {
  if (offset >= kImageSize) return 0;
  const std::uint32_t room = kImageSize - offset;
  return count < room ? count : room;
}

}  // namespace

extern "C" {

std::uint16_t __stdcall PlcBeginRun() {
  ++gBeginRunCalls;
  return 0;
}

const std::uint8_t* __stdcall PlcMemoryImage() {
  ++gMemoryImageCalls;
  return gNullImage ? nullptr : ImageInUse();
}

std::uint32_t __stdcall StandinWriteImage(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t count) {
  if (bytes == nullptr) return 0;
  const std::uint32_t copied = BytesInside(offset, count);
  if (copied > 0) std::memcpy(ImageInUse() + offset, bytes, copied);
  return copied;
}

std::uint32_t __stdcall StandinReadImage(std::uint32_t offset, std::uint8_t* bytes, std::uint32_t count) {
  if (bytes == nullptr) return 0;
  const std::uint32_t copied = BytesInside(offset, count);
  if (copied > 0) std::memcpy(bytes, ImageInUse() + offset, copied);
  return copied;
}

void __stdcall StandinSetNullImage(std::int32_t on) { gNullImage = on != 0; }

void __stdcall StandinUseSecondImage(std::int32_t on) { gUseSecondImage = on != 0; }

std::uint32_t __stdcall StandinCallCount(std::uint32_t ordinal) {
  if (ordinal == kBeginRunOrdinal) return gBeginRunCalls;
  if (ordinal == kMemoryImageOrdinal) return gMemoryImageCalls;
  return 0;
}

void __stdcall StandinReset() {
  std::memset(gImages, 0, sizeof gImages);
  gUseSecondImage = false;
  gNullImage = false;
  gBeginRunCalls = 0;
  gMemoryImageCalls = 0;
}

}  // extern "C"
