/*
 * Checks how the text of a setting becomes a field of the options, together with the defaults, the
 * visiting order and the release of the strings. Each conversion case holds a setting name, a text
 * and a function that turns a fresh set of defaults into the expected result. The parameterised
 * test walks the settings, converts the text into the field whose name matches, and compares the
 * two complete option sets, so a stray write to another field fails too.
 */
#include "hx_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using hx::THXOptions;

namespace {

TEST(HXConfigDefaults, AreTheSuitesDefaults) {
  const THXOptions options = hx::DefaultOptions("C:\\TEMP\\");
  EXPECT_FALSE(options.AutoInfoOpen);
  EXPECT_TRUE(options.AutoInfoSave);
  EXPECT_EQ(options.DefaultUser, "");
  EXPECT_EQ(options.DefaultDepartment, "");
  EXPECT_EQ(options.TempPath, "C:\\TEMP\\");
  EXPECT_EQ(options.DefaultLineWidth, 2);
  EXPECT_EQ(options.DefaultGridMode, 0);
  EXPECT_EQ(options.DefaultFloatWidth, 16);
  EXPECT_EQ(options.DefaultFloatPrecision, 12);
  EXPECT_EQ(options.DefaultFloatNotation, 0);
  EXPECT_TRUE(options.TooltipHelp);
  EXPECT_FALSE(options.CreateBakFiles);
  // Windows colour values, red in the low byte.
  const hx::TDefaultColors expected = {0x000000, 0xFF0000, 0x800080, 0x008000, 0x808000, 0x000080,
                                       0x0000FF, 0x008080, 0x00FFFF, 0x800000, 0x808080, 0x00FF00,
                                       0xFFFF00, 0xFF00FF, 0xC0C0C0, 0xFFFFFF};
  EXPECT_EQ(options.DefaultColors, expected);
}

TEST(HXConfigSettings, AreVisitedInTheirReadingOrder) {
  THXOptions options;
  std::vector<std::string> names;
  // The fields differ in type, so the visitor takes them as auto&. Returning true asks for the
  // next setting.
  hx::ForEachSetting(options, [&](const char* name, auto&) {
    names.emplace_back(name);
    return true;
  });
  std::vector<std::string> expected = {
      "Auto Info Open",      "Auto Info Save",          "Create Bak Files",      "Tooltip Help",
      "Default User",        "Default Department",      "Temp Path",             "Default Line Width",
      "Default Grid Mode",   "Default Float Width",     "Default Float Precision", "Default Float Notation"};
  // The twelve names above and sixteen colours, numbered from 0, make 28 visits, the last being
  // "Default Color 15".
  for (int i = 0; i < 16; ++i) expected.push_back("Default Color " + std::to_string(i));
  EXPECT_EQ(names, expected);
}

TEST(HXConfigSettings, VisitingStopsAtTheFirstRefusal) {
  THXOptions options;
  int visited = 0;
  EXPECT_FALSE(hx::ForEachSetting(options, [&](const char* name, auto&) {
    ++visited;
    return std::string(name) != "Temp Path";
  }));
  // "Temp Path" is the seventh name in the reading order. The refused visit counts itself, so 7
  // means that nothing was visited after it.
  EXPECT_EQ(visited, 7);
}

struct ConversionCase {
  const char* valueName;
  const char* text;
  std::function<void(THXOptions&)> expect;  // the change from the defaults
};

// GoogleTest finds this by argument-dependent lookup and shows the name and text of a failing case
// instead of its raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.valueName << " = \"" << c.text << '"'; }

class SettingConversion : public ::testing::TestWithParam<ConversionCase> {};

// The text applied to the setting of that name, every other setting at its default.
TEST_P(SettingConversion, ChangesOnlyItsField) {
  const ConversionCase& c = GetParam();
  THXOptions options = hx::DefaultOptions("T");
  int matched = 0;
  // The lambda is compiled once per field type, so AssignSettingText must accept each of them,
  // though it runs only for the matching name.
  hx::ForEachSetting(options, [&](const char* name, auto& field) {
    if (std::string(name) == c.valueName) {
      hx::AssignSettingText(field, c.text);
      ++matched;
    }
    return true;
  });
  // A misspelt name would match nothing and leave the defaults in place, and a case that expects
  // no change would then pass without converting anything.
  ASSERT_EQ(matched, 1);
  THXOptions expected = hx::DefaultOptions("T");
  c.expect(expected);
  EXPECT_TRUE(options == expected);
}

// 300 is 0x12C, whose low byte 0x2C is 44; -1 ends in 0xFF, which is 255. An empty function
// expects the default to stay. Tooltip Help is already true by default, so "2" changes nothing
// there, while Create Bak Files starts false and shows the change.
INSTANTIATE_TEST_SUITE_P(
    HXConfig, SettingConversion,
    ::testing::Values(
        // 8-bit numbers keep the low 8 bits.
        ConversionCase{"Default Line Width", "300", [](THXOptions& o) { o.DefaultLineWidth = 44; }},
        ConversionCase{"Default Line Width", "-1", [](THXOptions& o) { o.DefaultLineWidth = 255; }},
        ConversionCase{"Default Float Width", "x20", [](THXOptions& o) { o.DefaultFloatWidth = 32; }},
        ConversionCase{"Default Grid Mode", "$1F", [](THXOptions& o) { o.DefaultGridMode = 31; }},
        // Leading blanks are skipped, trailing ones are not trimmed.
        ConversionCase{"Default Grid Mode", " 5", [](THXOptions& o) { o.DefaultGridMode = 5; }},
        ConversionCase{"Default Grid Mode", "5 ", [](THXOptions&) {}},
        ConversionCase{"Default Float Precision", "\t5", [](THXOptions&) {}},
        ConversionCase{"Default Float Notation", "", [](THXOptions&) {}},
        // Booleans: any number but 0 is true; no number keeps the default.
        ConversionCase{"Tooltip Help", "0", [](THXOptions& o) { o.TooltipHelp = false; }},
        ConversionCase{"Tooltip Help", "2", [](THXOptions&) {}},
        ConversionCase{"Tooltip Help", "abc", [](THXOptions&) {}},
        ConversionCase{"Create Bak Files", "2", [](THXOptions& o) { o.CreateBakFiles = true; }},
        ConversionCase{"Create Bak Files", "abc", [](THXOptions&) {}},
        ConversionCase{"Auto Info Open", "-1", [](THXOptions& o) { o.AutoInfoOpen = true; }},
        ConversionCase{"Auto Info Save", "$0", [](THXOptions& o) { o.AutoInfoSave = false; }},
        // Colours take all 32 bits.
        ConversionCase{"Default Color 3", "-1", [](THXOptions& o) { o.DefaultColors[3] = 0xFFFFFFFFu; }},
        ConversionCase{"Default Color 15", "$12345678", [](THXOptions& o) { o.DefaultColors[15] = 0x12345678u; }},
        ConversionCase{"Default Color 0", "red", [](THXOptions&) {}},
        // Strings take the text as it is, empty included.
        ConversionCase{"Temp Path", "", [](THXOptions& o) { o.TempPath = ""; }},
        ConversionCase{"Temp Path", "%TEMP%\\hx", [](THXOptions& o) { o.TempPath = "%TEMP%\\hx"; }},
        ConversionCase{"Default User", " Anna ", [](THXOptions& o) { o.DefaultUser = " Anna "; }},
        ConversionCase{"Default Department", "M\xFC"
                                             "nchen",
                       [](THXOptions& o) { o.DefaultDepartment = "M\xFCnchen"; }}));

TEST(HXConfigStrings, ReleaseLeavesThemEmpty) {
  // 500 characters are too long for the buffer inside a string object, so the path needs storage
  // of its own.
  THXOptions options = hx::DefaultOptions(std::string(500, 't'));
  options.DefaultUser = "user";
  options.DefaultDepartment = "department";
  hx::ReleaseOptionStrings(options);
  // User and department are empty by default, so equality here means that all three strings are
  // empty and no other field has changed.
  EXPECT_TRUE(options == hx::DefaultOptions(""));
  EXPECT_LT(options.TempPath.capacity(), 500u) << "the storage itself is released";
}

}  // namespace
