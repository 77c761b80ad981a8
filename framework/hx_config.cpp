/*
 * Turns stored setting text into typed fields of the shared settings record. DefaultOptions
 * supplies the starting values, and the AssignSettingText overloads then overwrite them field by
 * field. Defaults must therefore be in place before any text is applied.
 */
#include "hx_config.h"

#include <utility>

#include "integer_rule.h"

namespace hx {

THXOptions Options;

bool operator==(const THXOptions& a, const THXOptions& b) {
  return a.AutoInfoOpen == b.AutoInfoOpen && a.AutoInfoSave == b.AutoInfoSave && a.DefaultUser == b.DefaultUser &&
         a.DefaultDepartment == b.DefaultDepartment && a.TempPath == b.TempPath &&
         a.DefaultLineWidth == b.DefaultLineWidth && a.DefaultGridMode == b.DefaultGridMode &&
         a.DefaultFloatWidth == b.DefaultFloatWidth && a.DefaultFloatPrecision == b.DefaultFloatPrecision &&
         a.DefaultFloatNotation == b.DefaultFloatNotation && a.TooltipHelp == b.TooltipHelp &&
         a.CreateBakFiles == b.CreateBakFiles && a.DefaultColors == b.DefaultColors;
}

THXOptions DefaultOptions(std::string tempPath) {
  THXOptions options;
  options.TempPath = std::move(tempPath);
  return options;
}

void ReleaseOptionStrings(THXOptions& options) noexcept {
  // Swapping hands the old buffer to a temporary that frees it at once; clear() could keep the
  // capacity allocated.
  std::string().swap(options.DefaultUser);
  std::string().swap(options.DefaultDepartment);
  std::string().swap(options.TempPath);
}

namespace {
std::int32_t IntegerOrDefault(std::string_view text, std::int32_t fallback) {
  // A failed conversion leaves value untouched, so the fallback survives it.
  std::int32_t value = fallback;
  TryConvertInteger(text, value);
  return value;
}
}  // namespace

void AssignSettingText(bool& field, std::string_view text) { field = IntegerOrDefault(text, field ? 1 : 0) != 0; }

void AssignSettingText(std::uint8_t& field, std::string_view text) {
  // Out-of-range numbers wrap instead of failing: "300" stores 44 and "-1" stores 255.
  field = static_cast<std::uint8_t>(IntegerOrDefault(text, field) & 0xFF);
}

void AssignSettingText(std::uint32_t& field, std::string_view text) {
  // Colours with the top bit set pass through the signed type bit for bit, so "$FFFFFFFF" converts
  // to -1 and is stored as FFFFFFFF.
  field = static_cast<std::uint32_t>(IntegerOrDefault(text, static_cast<std::int32_t>(field)));
}

void AssignSettingText(std::string& field, std::string_view text) { field.assign(text.data(), text.size()); }

}  // namespace hx
