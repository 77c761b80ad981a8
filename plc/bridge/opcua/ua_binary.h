#pragma once
// The OPC UA binary encoding's built-in scalars: little-endian integers,
// IEEE floats, strings and byte strings with an Int32 length (-1 is null),
// Guids and DateTimes. The reader is bounded: every read checks the bytes
// left, and the first failure sticks, so a decoder reads on and checks Ok()
// once; a failed read returns zero and never touches a byte past the end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::bridge::opcua {

// A String or ByteString: no value at all (length -1) is not the empty one.
using UaBytes = std::optional<std::string>;

// A ByteString's bytes (none for a null one), as the cryptography takes them.
std::vector<std::uint8_t> BytesOf(const UaBytes& value);

struct Guid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  bool operator==(const Guid& other) const noexcept;
  bool operator!=(const Guid& other) const noexcept { return !(*this == other); }
};

constexpr std::size_t kGuidBytes = 16;
// An array's or string's length that stands for null.
constexpr std::int32_t kNullLength = -1;

class UaReader {
 public:
  UaReader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  bool Ok() const noexcept { return ok_; }
  void Fail() noexcept { ok_ = false; }
  std::size_t Position() const noexcept { return position_; }
  std::size_t Remaining() const noexcept { return ok_ ? size_ - position_ : 0; }
  // The next count bytes, or nullptr (and failed) when fewer remain.
  const std::uint8_t* Take(std::size_t count) noexcept;
  bool Skip(std::size_t count) noexcept {
    Take(count);
    return ok_;
  }
  // The bytes read since position from, as they came (a value kept encoded).
  std::string Since(std::size_t from) const;

  bool ReadBoolean() noexcept { return ReadByte() != 0; }
  std::int8_t ReadSByte() noexcept { return static_cast<std::int8_t>(ReadByte()); }
  std::uint8_t ReadByte() noexcept;
  std::int16_t ReadInt16() noexcept { return static_cast<std::int16_t>(ReadUInt16()); }
  std::uint16_t ReadUInt16() noexcept { return static_cast<std::uint16_t>(ReadLittle(2)); }
  std::int32_t ReadInt32() noexcept { return static_cast<std::int32_t>(ReadUInt32()); }
  std::uint32_t ReadUInt32() noexcept { return static_cast<std::uint32_t>(ReadLittle(4)); }
  std::int64_t ReadInt64() noexcept { return static_cast<std::int64_t>(ReadUInt64()); }
  std::uint64_t ReadUInt64() noexcept { return ReadLittle(8); }
  float ReadFloat() noexcept;
  double ReadDouble() noexcept;
  // 100 ns intervals since 1601-01-01 UTC.
  std::int64_t ReadDateTime() noexcept { return ReadInt64(); }
  Guid ReadGuid() noexcept;
  // A String, ByteString or XmlElement: a length below -1 or past the end fails.
  UaBytes ReadBytes();
  bool SkipBytes() noexcept;
  // An array's length, -1 for null (taken as empty by callers that say so);
  // fails below -1 and when even elements of minElementBytes each could not
  // fit in what remains, so a length never makes a caller reserve memory
  // the input cannot fill.
  std::int32_t ReadArrayLength(std::size_t minElementBytes) noexcept;

 private:
  std::uint64_t ReadLittle(unsigned bytes) noexcept;

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

class UaWriter {
 public:
  explicit UaWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  std::size_t Size() const noexcept { return out_.size(); }
  void WriteBoolean(bool value) { WriteByte(value ? 1 : 0); }
  void WriteSByte(std::int8_t value) { WriteByte(static_cast<std::uint8_t>(value)); }
  void WriteByte(std::uint8_t value) { out_.push_back(value); }
  void WriteInt16(std::int16_t value) { WriteLittle(static_cast<std::uint16_t>(value), 2); }
  void WriteUInt16(std::uint16_t value) { WriteLittle(value, 2); }
  void WriteInt32(std::int32_t value) { WriteLittle(static_cast<std::uint32_t>(value), 4); }
  void WriteUInt32(std::uint32_t value) { WriteLittle(value, 4); }
  void WriteInt64(std::int64_t value) { WriteLittle(static_cast<std::uint64_t>(value), 8); }
  void WriteUInt64(std::uint64_t value) { WriteLittle(value, 8); }
  void WriteFloat(float value);
  void WriteDouble(double value);
  void WriteDateTime(std::int64_t value) { WriteInt64(value); }
  void WriteGuid(const Guid& value);
  void WriteBytes(const UaBytes& value);
  void WriteString(const std::string& value) { WriteBytes(UaBytes(value)); }
  void WriteRaw(const std::uint8_t* data, std::size_t size);
  // Overwrites a UInt32 written earlier (a length known only at the end).
  void PatchUInt32(std::size_t at, std::uint32_t value);

 private:
  void WriteLittle(std::uint64_t value, unsigned bytes);

  std::vector<std::uint8_t>& out_;
};

}  // namespace ostrel::bridge::opcua
