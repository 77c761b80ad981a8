#include "recording_format.h"

#include <algorithm>

#include "crc32.h"

namespace ostrel::bridge {
namespace {

constexpr int kBitsPerByte = 8;
constexpr int kVarintPayloadBits = 7;
constexpr std::uint8_t kVarintMore = 0x80;
constexpr std::uint8_t kVarintPayload = 0x7F;
constexpr int kBitsInU64 = 64;

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  PutVarint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<ByteRange> NormalizeRanges(std::vector<ByteRange> ranges, std::uint32_t imageSize) {
  std::vector<ByteRange> cut;
  for (const ByteRange& range : ranges) {
    if (range.Offset >= imageSize || range.Bytes == 0) continue;
    cut.push_back({range.Offset, std::min(range.Bytes, imageSize - range.Offset)});
  }
  std::sort(cut.begin(), cut.end(), [](const ByteRange& a, const ByteRange& b) { return a.Offset < b.Offset; });
  std::vector<ByteRange> joined;
  for (const ByteRange& range : cut) {
    if (!joined.empty() && range.Offset <= joined.back().Offset + joined.back().Bytes) {
      const std::uint32_t end = std::max(joined.back().Offset + joined.back().Bytes, range.Offset + range.Bytes);
      joined.back().Bytes = end - joined.back().Offset;
    } else {
      joined.push_back(range);
    }
  }
  return joined;
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> kBitsPerByte));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 4 * kBitsPerByte; shift += kBitsPerByte)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value > kVarintPayload) {
    out.push_back(static_cast<std::uint8_t>((value & kVarintPayload) | kVarintMore));
    value >>= kVarintPayloadBits;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t GetU32(const std::uint8_t* at) noexcept {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool GetVarint(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value) noexcept {
  value = 0;
  for (int shift = 0; shift < kBitsInU64; shift += kVarintPayloadBits) {
    if (at == end) return false;
    const std::uint8_t byte = *at++;
    const std::uint64_t payload = byte & kVarintPayload;
    if (shift > 0 && (payload >> (kBitsInU64 - shift)) != 0) return false;  // past 64 bits
    value |= payload << shift;
    if ((byte & kVarintMore) == 0) return true;
  }
  return false;
}

std::vector<std::uint8_t> EncodeHeader(const RecordingHeader& header) {
  std::vector<std::uint8_t> fields;
  PutU32(fields, header.ImageSize);
  PutText(fields, header.Began);
  PutVarint(fields, header.Ranges.size());
  for (const ByteRange& range : header.Ranges) {
    PutVarint(fields, range.Offset);
    PutVarint(fields, range.Bytes);
  }
  PutText(fields, header.IniText);

  std::vector<std::uint8_t> out(kRecordingMagic, kRecordingMagic + kRecordingMagicBytes);
  PutU16(out, header.Version);
  PutU32(out, static_cast<std::uint32_t>(fields.size() + 4));  // the fields and the CRC
  out.insert(out.end(), fields.begin(), fields.end());
  PutU32(out, Crc32(out.data(), out.size()));
  return out;
}

const char* DescribeEndReason(EndReason reason) noexcept {
  switch (reason) {
    case EndReason::RunEnded:
      return "the run ended";
    case EndReason::SizeLimit:
      return "RecordMaxMiB was reached (the run went on unrecorded)";
    case EndReason::WriteFailed:
      return "the file could not be written";
    case EndReason::DiskFull:
      return "the disk was full (the run went on unrecorded)";
  }
  return "an unknown reason";
}

}  // namespace ostrel::bridge
