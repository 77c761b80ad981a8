#include "poll_area.h"

#include <cctype>

#include "integer_rule.h"

namespace ostrel::bridge {

namespace {

struct TableWord {
  const char* Name;
  ModbusTable Table;
};

constexpr TableWord kTableWords[] = {
    {"Holding", ModbusTable::Holding},
    {"Input", ModbusTable::Input},
    {"Coils", ModbusTable::Coils},
    {"Discrete", ModbusTable::Discrete},
};

bool SameWordIgnoringCase(const std::string& text, const char* word) {
  std::size_t i = 0;
  for (; i < text.size() && word[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  }
  return i == text.size() && word[i] == '\0';
}

bool Number(const std::string& text, std::int32_t least, std::int32_t most, std::int32_t& value) {
  return hx::TryConvertInteger(text, value) && value >= least && value <= most;
}

bool Overlap(std::size_t aStart, std::size_t aSize, std::size_t bStart, std::size_t bSize) {
  return aStart < bStart + bSize && bStart < aStart + aSize;
}

}  // namespace

AreaRead AreaReadAt(const PollArea& area, int index) noexcept {
  const int perRead = MaxPerRead(area.Table);
  const int done = index * perRead;
  const int left = area.Count - done;
  AreaRead read;
  read.First = static_cast<std::uint16_t>(area.First + done);
  read.Quantity = static_cast<std::uint16_t>(left < perRead ? left : perRead);
  read.ImageOffset = area.ImageOffset + static_cast<std::uint32_t>(DataBytesOf(FunctionOf(area.Table),
                                                                               static_cast<std::uint16_t>(done)));
  return read;
}

const char* TableName(ModbusTable table) noexcept {
  for (const TableWord& word : kTableWords) {
    if (word.Table == table) return word.Name;
  }
  return "Holding";
}

bool TableNamed(const std::string& name, ModbusTable& table) noexcept {
  for (const TableWord& word : kTableWords) {
    if (SameWordIgnoringCase(name, word.Name)) {
      table = word.Table;
      return true;
    }
  }
  return false;
}

bool AddArea(AreaPlan& plan, const PollArea& area, int number, long statusOffset) {
  const std::size_t bytes = ImageBytesOf(area);
  if (statusOffset >= 0 && Overlap(area.ImageOffset, bytes, static_cast<std::size_t>(statusOffset), kStatusRecordSize)) {
    plan.LeftOut.push_back({number, "overlaps the status record"});
    return false;
  }
  for (std::size_t k = 0; k < plan.Areas.size(); ++k) {
    const PollArea& other = plan.Areas[k];
    if (Overlap(area.ImageOffset, bytes, other.ImageOffset, ImageBytesOf(other))) {
      plan.LeftOut.push_back({number, "overlaps an earlier area in the image"});
      return false;
    }
  }
  plan.Areas.push_back(area);
  return true;
}

AreaPlan PlanAreas(const AreaText (&sections)[kMaxAreas], long statusOffset) {
  AreaPlan plan;
  for (int k = 0; k < kMaxAreas; ++k) {
    const AreaText& text = sections[k];
    if (!text.Present) continue;
    const int number = k + 1;
    PollArea area;
    std::int32_t first = 0;
    std::int32_t count = 0;
    std::int32_t offset = 0;
    if (!TableNamed(text.Table, area.Table)) {
      plan.LeftOut.push_back({number, "Table is not Holding, Input, Coils or Discrete"});
      continue;
    }
    if (!Number(text.First, 0, 65535, first) || !Number(text.Count, 1, 65535, count) || first + count > 65536) {
      plan.LeftOut.push_back({number, "First and Count do not name items 0..65535"});
      continue;
    }
    area.First = static_cast<std::uint16_t>(first);
    area.Count = static_cast<std::uint16_t>(count);
    if (!Number(text.ImageOffset, 0, static_cast<std::int32_t>(kPlcImageSize) - 1, offset) ||
        static_cast<std::size_t>(offset) + ImageBytesOf(area) > kPlcImageSize) {
      plan.LeftOut.push_back({number, "does not fit the image"});
      continue;
    }
    area.ImageOffset = static_cast<std::uint32_t>(offset);
    AddArea(plan, area, number, statusOffset);
  }
  return plan;
}

}  // namespace ostrel::bridge
