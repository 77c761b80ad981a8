#include "poll_area.h"

#include "ini_text.h"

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
    if (SameName(name, word.Name)) {
      table = word.Table;
      return true;
    }
  }
  return false;
}

}  // namespace ostrel::bridge
