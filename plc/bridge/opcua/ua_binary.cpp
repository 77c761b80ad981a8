#include "ua_binary.h"

#include <cstring>

namespace ostrel::bridge::opcua {

std::vector<std::uint8_t> BytesOf(const UaBytes& value) {
  return value ? std::vector<std::uint8_t>(value->begin(), value->end()) : std::vector<std::uint8_t>();
}

namespace {
constexpr unsigned kBitsPerByte = 8;
constexpr std::uint64_t kByteMask = 0xFF;
}  // namespace

bool Guid::operator==(const Guid& other) const noexcept {
  return Data1 == other.Data1 && Data2 == other.Data2 && Data3 == other.Data3 &&
         std::memcmp(Data4, other.Data4, sizeof Data4) == 0;
}

const std::uint8_t* UaReader::Take(std::size_t count) noexcept {
  if (!ok_ || count > size_ - position_) {
    ok_ = false;
    return nullptr;
  }
  const std::uint8_t* at = data_ + position_;
  position_ += count;
  return at;
}

std::string UaReader::Since(std::size_t from) const {
  if (from > position_) return std::string();
  return std::string(reinterpret_cast<const char*>(data_ + from), position_ - from);
}

std::uint8_t UaReader::ReadByte() noexcept {
  const std::uint8_t* at = Take(1);
  return at ? *at : 0;
}

std::uint64_t UaReader::ReadLittle(unsigned bytes) noexcept {
  const std::uint8_t* at = Take(bytes);
  std::uint64_t value = 0;
  for (unsigned i = 0; at && i < bytes; ++i) value |= std::uint64_t{at[i]} << (kBitsPerByte * i);
  return value;
}

float UaReader::ReadFloat() noexcept {
  const std::uint32_t bits = ReadUInt32();
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double UaReader::ReadDouble() noexcept {
  const std::uint64_t bits = ReadUInt64();
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

Guid UaReader::ReadGuid() noexcept {
  Guid guid;
  guid.Data1 = ReadUInt32();
  guid.Data2 = ReadUInt16();
  guid.Data3 = ReadUInt16();
  const std::uint8_t* tail = Take(sizeof guid.Data4);
  if (tail) std::memcpy(guid.Data4, tail, sizeof guid.Data4);
  return guid;
}

UaBytes UaReader::ReadBytes() {
  const std::int32_t length = ReadInt32();
  if (!ok_ || length == kNullLength) return std::nullopt;
  if (length < 0) {
    Fail();
    return std::nullopt;
  }
  const std::uint8_t* at = Take(static_cast<std::size_t>(length));
  if (!at) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(length));
}

bool UaReader::SkipBytes() noexcept {
  const std::int32_t length = ReadInt32();
  if (length < kNullLength) Fail();
  if (length > 0) Skip(static_cast<std::size_t>(length));
  return ok_;
}

std::int32_t UaReader::ReadArrayLength(std::size_t minElementBytes) noexcept {
  const std::int32_t length = ReadInt32();
  if (!ok_) return 0;
  if (length < kNullLength ||
      (length > 0 && static_cast<std::size_t>(length) > Remaining() / (minElementBytes ? minElementBytes : 1))) {
    Fail();
    return 0;
  }
  return length;
}

void UaWriter::WriteLittle(std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i)
    out_.push_back(static_cast<std::uint8_t>(value >> (kBitsPerByte * i) & kByteMask));
}

void UaWriter::WriteFloat(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  WriteUInt32(bits);
}

void UaWriter::WriteDouble(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  WriteUInt64(bits);
}

void UaWriter::WriteGuid(const Guid& value) {
  WriteUInt32(value.Data1);
  WriteUInt16(value.Data2);
  WriteUInt16(value.Data3);
  WriteRaw(value.Data4, sizeof value.Data4);
}

void UaWriter::WriteBytes(const UaBytes& value) {
  if (!value) {
    WriteInt32(kNullLength);
    return;
  }
  WriteInt32(static_cast<std::int32_t>(value->size()));
  WriteRaw(reinterpret_cast<const std::uint8_t*>(value->data()), value->size());
}

void UaWriter::WriteRaw(const std::uint8_t* data, std::size_t size) {
  if (size) out_.insert(out_.end(), data, data + size);
}

void UaWriter::PatchUInt32(std::size_t at, std::uint32_t value) {
  for (unsigned i = 0; i < 4 && at + i < out_.size(); ++i)
    out_[at + i] = static_cast<std::uint8_t>(value >> (kBitsPerByte * i) & kByteMask);
}

}  // namespace ostrel::bridge::opcua
