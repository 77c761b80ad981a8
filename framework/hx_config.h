#pragma once
// HXConfig: the suite's general settings, read once at load into Options and
// held for the suite's shared code.
//
// Every setting is stored as text. Numbers and Booleans go through the integer
// rule as it stands (leading blanks skipped, nothing trimmed at the end); text
// that does not convert keeps the default.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hx {

// A Windows colour value: red in the low byte, then green, then blue.
constexpr std::uint32_t ColorOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint32_t>(red) | static_cast<std::uint32_t>(green) << 8 |
         static_cast<std::uint32_t>(blue) << 16;
}

constexpr int kDefaultColorCount = 16;
using TDefaultColors = std::array<std::uint32_t, kDefaultColorCount>;

// The suite's sixteen standard colours, by index.
constexpr TDefaultColors kStandardColors = {
    ColorOf(0, 0, 0),       ColorOf(0, 0, 255),     ColorOf(128, 0, 128),   ColorOf(0, 128, 0),
    ColorOf(0, 128, 128),   ColorOf(128, 0, 0),     ColorOf(255, 0, 0),     ColorOf(128, 128, 0),
    ColorOf(255, 255, 0),   ColorOf(0, 0, 128),     ColorOf(128, 128, 128), ColorOf(0, 255, 0),
    ColorOf(0, 255, 255),   ColorOf(255, 0, 255),   ColorOf(192, 192, 192), ColorOf(255, 255, 255),
};

static_assert(sizeof(bool) == 1, "the suite's Booleans are 8-bit");

struct THXOptions {
  bool AutoInfoOpen = false;
  bool AutoInfoSave = true;
  std::string DefaultUser;
  std::string DefaultDepartment;
  std::string TempPath;
  std::uint8_t DefaultLineWidth = 2;
  std::uint8_t DefaultGridMode = 0;
  std::uint8_t DefaultFloatWidth = 16;
  std::uint8_t DefaultFloatPrecision = 12;
  std::uint8_t DefaultFloatNotation = 0;
  bool TooltipHelp = true;
  bool CreateBakFiles = false;
  TDefaultColors DefaultColors = kStandardColors;
};

bool operator==(const THXOptions& a, const THXOptions& b);
inline bool operator!=(const THXOptions& a, const THXOptions& b) { return !(a == b); }

extern THXOptions Options;

// The defaults; tempPath is the system's temporary directory.
THXOptions DefaultOptions(std::string tempPath);

// Frees the three strings' storage.
void ReleaseOptionStrings(THXOptions& options) noexcept;

// A setting's stored text applied to its field; the field's value before the
// call is the default. A Boolean's default enters the conversion as 0 or 1 and
// any other number is true; 8-bit fields keep the low 8 bits; colours take all
// 32. A string setting takes the text, empty or not.
void AssignSettingText(bool& field, std::string_view text);
void AssignSettingText(std::uint8_t& field, std::string_view text);
void AssignSettingText(std::uint32_t& field, std::string_view text);
void AssignSettingText(std::string& field, std::string_view text);

inline constexpr const char* kDefaultColorValueNames[kDefaultColorCount] = {
    "Default Color 0",  "Default Color 1",  "Default Color 2",  "Default Color 3",
    "Default Color 4",  "Default Color 5",  "Default Color 6",  "Default Color 7",
    "Default Color 8",  "Default Color 9",  "Default Color 10", "Default Color 11",
    "Default Color 12", "Default Color 13", "Default Color 14", "Default Color 15",
};

// Calls visit(valueName, field) for every setting in the order the settings
// are read, which is not the order of the fields. Stops, returning false, as
// soon as visit returns false.
template <class Visit>
bool ForEachSetting(THXOptions& options, Visit&& visit) {
  if (!(visit("Auto Info Open", options.AutoInfoOpen) && visit("Auto Info Save", options.AutoInfoSave) &&
        visit("Create Bak Files", options.CreateBakFiles) && visit("Tooltip Help", options.TooltipHelp) &&
        visit("Default User", options.DefaultUser) && visit("Default Department", options.DefaultDepartment) &&
        visit("Temp Path", options.TempPath) && visit("Default Line Width", options.DefaultLineWidth) &&
        visit("Default Grid Mode", options.DefaultGridMode) &&
        visit("Default Float Width", options.DefaultFloatWidth) &&
        visit("Default Float Precision", options.DefaultFloatPrecision) &&
        visit("Default Float Notation", options.DefaultFloatNotation)))
    return false;
  for (int i = 0; i < kDefaultColorCount; ++i)
    if (!visit(kDefaultColorValueNames[i], options.DefaultColors[static_cast<std::size_t>(i)])) return false;
  return true;
}

}  // namespace hx
