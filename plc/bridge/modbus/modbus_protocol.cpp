#include "modbus_protocol.h"

#include <cstring>

#include "integer_rule.h"
#include "modbus_codes.h"
#include "plc_image.h"
#include "settings_keys.h"
#include "protocol_hints.h"

namespace ostrel::bridge {

namespace {

constexpr std::int32_t kMaxUnitId = 255;
constexpr std::int32_t kMaxItem = 65535;
constexpr std::int32_t kItemsInTable = 65536;
// The registers whose two bytes lie inside the image: 0..32767.
constexpr std::int32_t kImageRegisters = static_cast<std::int32_t>(kPlcImageSize / 2);

bool Number(const std::string& text, std::int32_t least, std::int32_t most, std::int32_t& value) {
  return hx::TryConvertInteger(text, value) && value >= least && value <= most;
}

// A number key that may be missing: fallback then; a value that does not
// convert or lies outside least..most is rejected with the fallback noted.
std::int32_t KeyNumber(SectionKeys& keys, const char* key, std::int32_t least, std::int32_t most,
                       std::int32_t fallback) {
  const std::string text = keys.Take(key);
  std::int32_t value = fallback;
  if (text.empty() || Number(text, least, most, value)) return value;
  keys.Reject(key, text, std::to_string(fallback) + " (takes " + std::to_string(least) + ".." + std::to_string(most) + ")");
  return fallback;
}

std::uint16_t ReadWord(const std::uint8_t* bytes) noexcept { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

void ModbusProtocol::ReadPlcKeys(SectionKeys& keys) {
  unitId_ = static_cast<std::uint8_t>(KeyNumber(keys, "UnitId", 0, kMaxUnitId, kDefaultUnitId));
}

bool ModbusProtocol::AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why) {
  Area area;
  const std::string table = keys.Take("Table");
  const std::string firstText = keys.Take("First");
  const std::string countText = keys.Take("Count");
  const std::string offsetText = keys.Take("ImageOffset");
  area.UnitId = static_cast<std::uint8_t>(KeyNumber(keys, "UnitId", 0, kMaxUnitId, unitId_));
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::int32_t offset = 0;
  if (!TableNamed(table, area.Where.Table)) {
    why = (table.empty() ? std::string("no Table=") : "Table=" + table) + " (takes Holding, Input, Coils or Discrete)" +
          SemicolonHint(table);
    return false;
  }
  why = NumberProblem("First", firstText, 0, kMaxItem, first);
  if (why.empty()) why = NumberProblem("Count", countText, 1, kMaxItem, count);
  if (why.empty() && first + count > kItemsInTable)
    why = "First=" + firstText + " and Count=" + countText + " run past item " + std::to_string(kMaxItem);
  if (why.empty()) why = NumberProblem("ImageOffset", offsetText, 0, static_cast<std::int32_t>(kPlcImageSize) - 1, offset);
  if (!why.empty()) return false;
  area.Where.First = static_cast<std::uint16_t>(first);
  area.Where.Count = static_cast<std::uint16_t>(count);
  area.Where.ImageOffset = static_cast<std::uint32_t>(offset);
  placement.ImageOffset = area.Where.ImageOffset;
  placement.ImageBytes = static_cast<std::uint32_t>(ImageBytesOf(area.Where));
  areas_.push_back(area);
  Plan();
  return true;
}

// FirstRegister/RegisterCount: holding registers where register n lands at
// bytes 2n and 2n+1, the one area of a PLC no [AreaN] section names.
bool ModbusProtocol::AddDefaultArea(SectionKeys& plcKeys, bool wanted, AreaPlacement& placement) {
  if (!wanted) {
    for (const char* key : {"FirstRegister", "RegisterCount"}) {
      const std::string found = plcKeys.Take(key);
      if (!found.empty()) plcKeys.Reject(key, found, "the [AreaN] sections of this PLC");
    }
    return false;
  }
  const std::int32_t first = KeyNumber(plcKeys, "FirstRegister", 0, kImageRegisters - 1, kDefaultFirstRegister);
  const std::int32_t count = KeyNumber(plcKeys, "RegisterCount", 1, kImageRegisters, kDefaultRegisterCount);
  Area area;
  // The range never reaches past the image.
  area.Where = HoldingAreaOf(static_cast<std::uint16_t>(first),
                             static_cast<std::uint16_t>(count < kImageRegisters - first ? count : kImageRegisters - first));
  area.UnitId = unitId_;
  placement.ImageOffset = area.Where.ImageOffset;
  placement.ImageBytes = static_cast<std::uint32_t>(ImageBytesOf(area.Where));
  areas_.push_back(area);
  Plan();
  return true;
}

void ModbusProtocol::DropLastArea() {
  if (!areas_.empty()) areas_.pop_back();
  Plan();
}

void ModbusProtocol::Plan() {
  requests_.clear();
  for (std::size_t k = 0; k < areas_.size(); ++k) {
    const Area& area = areas_[k];
    for (int index = 0; index < ReadCountOf(area.Where); ++index) {
      Request request;
      request.AreaIndex = k;
      request.UnitId = area.UnitId;
      request.Function = FunctionOf(area.Where.Table);
      request.Part = AreaReadAt(area.Where, index);
      requests_.push_back(request);
    }
  }
}

// The areas are described one by one, where the engine names their places.
std::string ModbusProtocol::Describe() const { return "UnitId=" + std::to_string(unitId_); }

std::string ModbusProtocol::DescribeArea(std::size_t k) const {
  if (k >= areas_.size()) return "no area";
  const Area& area = areas_[k];
  std::string text = std::string(TableName(area.Where.Table)) + " " + std::to_string(area.Where.First) + ".." +
                     std::to_string(area.Where.First + area.Where.Count - 1);
  if (area.UnitId != unitId_) text += " of unit " + std::to_string(area.UnitId);
  return text;
}

// One request reads one part of one area: its items.
std::string ModbusProtocol::DescribePart(std::size_t request, std::size_t, std::size_t area) const {
  if (request >= requests_.size() || requests_[request].AreaIndex != area) return DescribeArea(area);
  const Request& planned = requests_[request];
  const std::string text = std::string(TableName(areas_[area].Where.Table)) + " " + std::to_string(planned.Part.First) +
                           ".." + std::to_string(planned.Part.First + planned.Part.Quantity - 1);
  return planned.UnitId != unitId_ ? text + " of unit " + std::to_string(planned.UnitId) : text;
}

std::string ModbusProtocol::DescribeCode(std::uint16_t code) const { return DescribeModbusCode(code); }

ReadRequest ModbusProtocol::RequestOf(const Request& request, std::uint16_t id) const noexcept {
  ReadRequest read;
  read.TransactionId = id;
  read.UnitId = request.UnitId;
  read.Function = request.Function;
  read.FirstRegister = request.Part.First;
  read.Quantity = request.Part.Quantity;
  return read;
}

std::size_t ModbusProtocol::EncodeRequest(std::size_t request, RequestId id, std::uint8_t* frame) {
  if (request >= requests_.size()) return 0;
  std::uint8_t bytes[kReadRequestSize];
  // The engine's ids wrap within LastRequestId(): 16 bits, a transaction id.
  EncodeReadRequest(RequestOf(requests_[request], static_cast<std::uint16_t>(id)), bytes);
  std::memcpy(frame, bytes, sizeof bytes);
  return sizeof bytes;
}

std::size_t ModbusProtocol::FrameBytes(const std::uint8_t* header) const noexcept {
  const std::size_t length = ReadWord(header + kLengthOffset);
  // At least the unit id and a function code; a PDU is at most 253 bytes.
  constexpr std::size_t kLeastLength = 2;
  if (ReadWord(header + kProtocolIdOffset) != kModbusProtocolId || length < kLeastLength || length > kMaxLengthField) {
    if (LooksLikeS7Frame(header, kHeaderSize)) diagnosis_.Say("%s", kLooksLikeS7Hint);
    return 0;
  }
  return kUnitIdOffset + length;
}

bool ModbusProtocol::ReplyId(const std::uint8_t* frame, std::size_t size, RequestId& id) const noexcept {
  if (size < kHeaderSize) return false;
  id = ReadWord(frame + kTransactionIdOffset);
  return true;
}

ReplyResult ModbusProtocol::TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                                      std::uint8_t* image) noexcept {
  ReplyResult result;
  if (request >= requests_.size() || size < kHeaderSize) return result;
  const Request& planned = requests_[request];
  const ReplyVerdict verdict = ParseReadReply(RequestOf(planned, ReadWord(frame)), frame, size);
  // A frame longer than the reply it holds is not a reply either.
  if (verdict.FrameSize != size) return result;
  AreaAnswer& answer = answer_;
  result.Answer = &answer_;
  answer.Area = static_cast<std::uint16_t>(planned.AreaIndex);
  switch (verdict.Status) {
    case ReplyStatus::Registers: {
      const std::size_t bytes = DataBytesOf(planned.Function, planned.Part.Quantity);
      // Areas are checked against the image when they are configured.
      if (std::size_t{planned.Part.ImageOffset} + bytes > kPlcImageSize) return result;
      std::memcpy(image + planned.Part.ImageOffset, verdict.RegisterBytes, bytes);
      answer.Code = 0;
      break;
    }
    case ReplyStatus::Exception:
      // The server is well and refused only this read: its part keeps its values.
      answer.Code = verdict.ExceptionCode == 0 ? kModbusCodelessException : verdict.ExceptionCode;
      break;
    case ReplyStatus::Incomplete:
    case ReplyStatus::Malformed:
      return result;
  }
  result.Sound = true;
  result.Answers = 1;
  return result;
}

std::unique_ptr<PlcProtocol> MakeModbusProtocol() { return std::make_unique<ModbusProtocol>(); }

}  // namespace ostrel::bridge
