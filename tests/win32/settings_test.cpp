// The suite's start-up units under Wine: the settings read from HKCU, the
// string library, and the module's load failing on a settings value that is
// not text. Each test prepares HKCU itself; this program has a Wine prefix of
// its own, so its planted values never reach another program's load.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hx_config_registry.h"
#include "hx_string.h"
#include "module_under_test.h"
#include "registry_api.h"

using hx::THXOptions;

namespace {

// Full path below HKCU of the section that the reader opens relative to the suite key. It is also
// the default target of PlantValue.
const std::string kSectionPath = std::string(hx::kSuiteKeyPath) + "\\" + hx::kGeneralSettingsSection;

// Whatever makes the open fail counts as absence, not just a missing key.
bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Creates whatever keys are missing on the path, the suite key included, and stores the bytes just
// as given. No NUL is added, so the caller decides whether the stored text is terminated. A failed
// ASSERT returns from this helper only; the calling test is marked failed but goes on.
void PlantValue(const char* name, DWORD type, const std::string& data, const std::string& section = kSectionPath) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, section.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const LONG set = RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                  static_cast<DWORD>(data.size()));
  // Closed before the result is checked, because the ASSERT below returns at once on failure and
  // would leave the handle open.
  RegCloseKey(key);
  ASSERT_EQ(set, ERROR_SUCCESS) << name;
}

// A value that isn't there fails the test, so a test can't mistake a wrong name for a deletion.
void DeleteValue(const char* name) {
  ASSERT_EQ(RegDeleteKeyValueA(HKEY_CURRENT_USER, kSectionPath.c_str(), name), ERROR_SUCCESS);
}

// The value's four bytes in memory order: Dword(3) gives 03 00 00 00. The explicit length keeps
// the zero bytes, at which a plain C string would end.
std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// Collects what the current thread sends to the debugger.
class DebugOutput {
 public:
  // OutputDebugStringA raises an exception that carries the text, and the 1 puts this handler
  // ahead of those already registered. The target pointer is static, so only one DebugOutput may
  // exist at a time: a second would take over the messages, and its destructor would end the
  // collecting for both.
  DebugOutput() : handler_(AddVectoredExceptionHandler(1, &DebugOutput::Catch)) { messages_ = &messages; }
  ~DebugOutput() {
    RemoveVectoredExceptionHandler(handler_);
    messages_ = nullptr;
  }
  std::vector<std::string> messages;

 private:
  // Windows passes a vectored handler nothing but the exception, so it can't reach an object and
  // finds the vector through the static pointer.
  static LONG CALLBACK Catch(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    // The exception's first argument is the text's length and its second the text's address. The
    // text is copied here, while the sender's buffer still exists.
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 && messages_ != nullptr)
      messages_->emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
    // The exception is only observed: passing it on lets OutputDebugString's own handling finish
    // as usual.
    return EXCEPTION_CONTINUE_SEARCH;
  }
  static std::vector<std::string>* messages_;
  void* handler_;
};
std::vector<std::string>* DebugOutput::messages_ = nullptr;

class SuiteRegistry : public ::testing::Test {
 protected:
  // Cleaning beforehand as well keeps values left by an aborted run out of the first test.
  void SetUp() override { DeleteSuiteKeys(); }
  void TearDown() override { DeleteSuiteKeys(); }
  // The second tree is the section directly under HKCU, where the reader looks when the suite key
  // can't be created. The results are ignored because a missing key is the normal case.
  static void DeleteSuiteKeys() {
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tessaly");
    RegDeleteTreeA(HKEY_CURRENT_USER, hx::kGeneralSettingsSection);
  }

  // The temp path is part of the defaults and depends on the environment, so it is asked for on
  // each call.
  static THXOptions Defaults() { return hx::DefaultOptions(hx::TempPathDefault()); }

  // Loads through the system's registry; the failure message, empty on success.
  static std::string Load(THXOptions& options) {
    std::string failure;
    const bool loaded = hx::LoadOptions(options, hx::SystemRegistry(), failure);
    // The result and the text must agree: a load that fails without a message, or succeeds with
    // one, fails every test that comes through here.
    EXPECT_EQ(loaded, failure.empty());
    return failure;
  }
};

// --- Start-up of the settings unit ----------------------------------------

TEST_F(SuiteRegistry, NoKeyCreatesTheSuiteKeyAloneAndGivesTheDefaults) {
  char tempPath[MAX_PATH];
  // On success the length excludes the NUL, so the string built from it below is the exact path,
  // with the trailing backslash that GetTempPath supplies.
  const DWORD length = GetTempPathA(MAX_PATH, tempPath);
  ASSERT_GT(length, 0u);

  ASSERT_TRUE(hx::InitializeHXConfig());
  EXPECT_TRUE(KeyExists(hx::kSuiteKeyPath));
  EXPECT_FALSE(KeyExists(kSectionPath)) << "the section is only read, never created";
  EXPECT_EQ(hx::Options.TempPath, std::string(tempPath, length));
  EXPECT_TRUE(hx::Options == hx::DefaultOptions(std::string(tempPath, length)));

  // hx::Options is global and outlives the test, so its strings have to be emptied again for the
  // tests that follow.
  hx::FinalizeHXConfig();
  EXPECT_TRUE(hx::Options.TempPath.empty() && hx::Options.DefaultUser.empty() &&
              hx::Options.DefaultDepartment.empty());
}

TEST_F(SuiteRegistry, AFailureGoesToTheDebugger) {
  PlantValue("Auto Info Save", REG_DWORD, Dword(1));
  DebugOutput debugger;
  EXPECT_FALSE(hx::InitializeHXConfig());
  // Comparing whole vectors demands exactly one message, so a repeated or additional one fails
  // too. The message is in the ANSI code page, where \xFC is the u with two dots.
  EXPECT_EQ(debugger.messages, std::vector<std::string>{"Ung\xFCltiger Datentyp f\xFCr 'Auto Info Save'"});
  hx::FinalizeHXConfig();
}

// --- One value's text and its conversion ----------------------------------

struct ValueCase {
  // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
  // digits and underscores.
  const char* title;
  const char* valueName;
  DWORD type;
  std::string data;
  std::function<void(THXOptions&)> expect;  // the change from the defaults
};

// Without this, googletest would print a failing parameter as raw bytes. It finds the function
// through the parameter's namespace, so it has to stay in the same one as the type.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.title; }

class SettingValue : public SuiteRegistry, public ::testing::WithParamInterface<ValueCase> {};

// Only one value is planted, and the whole options object is compared. A value that also changed
// some other setting would therefore fail here.
TEST_P(SettingValue, ReadsAsItsTextConverted) {
  const ValueCase& c = GetParam();
  PlantValue(c.valueName, c.type, c.data);
  THXOptions options;
  ASSERT_EQ(Load(options), "");
  THXOptions expected = Defaults();
  c.expect(expected);
  EXPECT_TRUE(options == expected);
}

// Built by count because a literal "\0" converted to std::string would come out empty.
const std::string kSz = std::string(1, '\0');  // the NUL that ends stored text

// Rows with an empty lambda expect the default to stay, as for "abc" or the trailing blank in "5
// ". The line width keeps the low byte: 300 - 256 = 44. "$1F" is hexadecimal, 16 + 15 = 31, and -1
// fills all 32 bits of a colour. A "2" turns Create Bak Files on. The literal "Pr\xFC" "fstand" is
// split because f is a hex digit and would otherwise be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    HXConfig, SettingValue,
    ::testing::Values(
        ValueCase{"LineWidth300", "Default Line Width", REG_SZ, "300" + kSz,
                  [](THXOptions& o) { o.DefaultLineWidth = 44; }},
        ValueCase{"TooltipHelp0", "Tooltip Help", REG_SZ, "0" + kSz, [](THXOptions& o) { o.TooltipHelp = false; }},
        ValueCase{"TooltipHelp2", "Tooltip Help", REG_SZ, "2" + kSz, [](THXOptions&) {}},
        ValueCase{"TooltipHelpAbc", "Tooltip Help", REG_SZ, "abc" + kSz, [](THXOptions&) {}},
        ValueCase{"CreateBakFiles2", "Create Bak Files", REG_SZ, "2" + kSz,
                  [](THXOptions& o) { o.CreateBakFiles = true; }},
        ValueCase{"GridModeHex", "Default Grid Mode", REG_SZ, "$1F" + kSz,
                  [](THXOptions& o) { o.DefaultGridMode = 31; }},
        ValueCase{"GridModeLeadingBlank", "Default Grid Mode", REG_SZ, " 5" + kSz,
                  [](THXOptions& o) { o.DefaultGridMode = 5; }},
        ValueCase{"GridModeTrailingBlank", "Default Grid Mode", REG_SZ, "5 " + kSz, [](THXOptions&) {}},
        ValueCase{"Color3MinusOne", "Default Color 3", REG_SZ, "-1" + kSz,
                  [](THXOptions& o) { o.DefaultColors[3] = 0xFFFFFFFFu; }},
        ValueCase{"NumberAsExpandableString", "Default Float Width", REG_EXPAND_SZ, "20" + kSz,
                  [](THXOptions& o) { o.DefaultFloatWidth = 20; }},
        ValueCase{"TempPathEmpty", "Temp Path", REG_SZ, kSz, [](THXOptions& o) { o.TempPath = ""; }},
        ValueCase{"TempPathNoData", "Temp Path", REG_SZ, "", [](THXOptions& o) { o.TempPath = ""; }},
        ValueCase{"TempPathUnexpanded", "Temp Path", REG_EXPAND_SZ, "%WINDIR%\\Temp\\" + kSz,
                  [](THXOptions& o) { o.TempPath = "%WINDIR%\\Temp\\"; }},
        ValueCase{"TextEndsAtTheFirstNul", "Default User", REG_SZ, std::string("Anna\0Berta", 10) + kSz,
                  [](THXOptions& o) { o.DefaultUser = "Anna"; }},
        ValueCase{"TextWithoutItsNul", "Default Department", REG_SZ, "Pr\xFC" "fstand",
                  [](THXOptions& o) { o.DefaultDepartment = "Pr\xFC" "fstand"; }},
        // Empty data is empty text, whatever its type.
        ValueCase{"DwordWithoutData", "Default Line Width", REG_DWORD, "", [](THXOptions&) {}},
        ValueCase{"BinaryWithoutDataForAString", "Temp Path", REG_BINARY, "",
                  [](THXOptions& o) { o.TempPath = ""; }}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.title); });

// --- Values that are not text ---------------------------------------------

struct InvalidTypeCase {
  const char* title;
  const char* valueName;
  DWORD type;
  // Must not be empty: a value without data reads as empty text whatever its type, and would not
  // fail.
  std::string data;
};

void PrintTo(const InvalidTypeCase& c, std::ostream* os) { *os << c.title; }

class InvalidType : public SuiteRegistry, public ::testing::WithParamInterface<InvalidTypeCase> {};

TEST_P(InvalidType, StopsTheReadingWithTheValuesName) {
  const InvalidTypeCase& c = GetParam();
  PlantValue(c.valueName, c.type, c.data);
  THXOptions options;
  EXPECT_EQ(Load(options), std::string("Ung\xFCltiger Datentyp f\xFCr '") + c.valueName + "'");
}

// The type decides, not the content: "Anna" stored as REG_BINARY is refused although its bytes are
// readable text. The REG_MULTI_SZ row holds two strings, each with its NUL, and the extra NUL that
// ends the list.
INSTANTIATE_TEST_SUITE_P(HXConfig, InvalidType,
                         ::testing::Values(InvalidTypeCase{"LineWidthDword", "Default Line Width", REG_DWORD, Dword(3)},
                                           InvalidTypeCase{"UserBinary", "Default User", REG_BINARY, "Anna"},
                                           InvalidTypeCase{"TempPathMultiSz", "Temp Path", REG_MULTI_SZ,
                                                           "a" + kSz + "b" + kSz + kSz},
                                           InvalidTypeCase{"Color15Dword", "Default Color 15", REG_DWORD,
                                                           Dword(0xFF)}),
                         [](const ::testing::TestParamInfo<InvalidTypeCase>& info) {
                           return std::string(info.param.title);
                         });

// Relies on the suite's reading order: Auto Info Open, then Tooltip Help, then Default User. If
// that order changes, the planted names have to change with it.
TEST_F(SuiteRegistry, AFailureLeavesTheLaterSettingsUnread) {
  PlantValue("Auto Info Open", REG_SZ, "1" + kSz);
  PlantValue("Tooltip Help", REG_DWORD, Dword(0));
  PlantValue("Default User", REG_SZ, "Anna" + kSz);
  THXOptions options;
  EXPECT_EQ(Load(options), "Ung\xFCltiger Datentyp f\xFCr 'Tooltip Help'");
  EXPECT_TRUE(options.AutoInfoOpen) << "read before the failure";
  EXPECT_EQ(options.DefaultUser, "") << "read after the failure";
}

// --- Between the reader and the registry ----------------------------------

// Passes every call to the system's registry, logs it, keeps count of the
// handles it hands out, and can change a value right after the reader asked
// for its size.
class RecordingRegistry final : public hx::RegistryApi {
 public:
  LONG CreateKeyEx(HKEY parent, const char* subKey, DWORD options, REGSAM access, HKEY* key) override {
    log.push_back(std::string("create ") + subKey);
    EXPECT_EQ(parent, HKEY_CURRENT_USER);
    EXPECT_EQ(options, static_cast<DWORD>(REG_OPTION_NON_VOLATILE));
    EXPECT_EQ(access, static_cast<REGSAM>(KEY_ALL_ACCESS));
    // Returns before the system is asked, so no key is created and nothing is tracked as open.
    if (createFails) return ERROR_ACCESS_DENIED;
    return Track(system.CreateKeyEx(parent, subKey, options, access, key), key);
  }
  LONG OpenKeyEx(HKEY parent, const char* subKey, REGSAM access, HKEY* key) override {
    log.push_back(std::string("open ") + subKey);
    EXPECT_EQ(access, static_cast<REGSAM>(KEY_ALL_ACCESS));
    // With no suite key to start from, the reader has to open the section from HKCU itself.
    if (createFails) {
      EXPECT_EQ(parent, HKEY_CURRENT_USER);
    }
    return Track(system.OpenKeyEx(parent, subKey, access, key), key);
  }
  LONG QueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) override {
    log.push_back((data == nullptr ? "size " : "fetch ") + std::string(name));
    // The real query runs before the change, so the reader receives the old size and meets the new
    // state only at its fetch.
    const LONG result = system.QueryValueEx(key, name, type, data, size);
    if (data == nullptr && name == changeAfterSizeQueryOf && change) {
      change();
      // Emptied after use so that the change happens once, even if the size is asked for again.
      change = nullptr;
    }
    return result;
  }
  LONG CloseKey(HKEY key) override {
    log.push_back("close");
    // erase gives 0 for a second close and for a handle never handed out here, such as HKCU
    // itself.
    EXPECT_EQ(open.erase(key), 1u) << "closed a handle it was not given";
    return system.CloseKey(key);
  }

  hx::RegistryApi& system = hx::SystemRegistry();
  std::vector<std::string> log;
  std::set<HKEY> open;
  bool createFails = false;
  std::string changeAfterSizeQueryOf;
  std::function<void()> change;

 private:
  // The handle is read on success only, since a failed call need not have set it.
  LONG Track(LONG result, HKEY* key) {
    if (result == ERROR_SUCCESS) open.insert(*key);
    return result;
  }
};

class BetweenReaderAndRegistry : public SuiteRegistry {
 protected:
  // Leaves the failure text to the caller but checks the handles itself, so failing loads must
  // close their keys too.
  std::string LoadThrough() {
    std::string failure;
    hx::LoadOptions(options, registry, failure);
    EXPECT_TRUE(registry.open.empty()) << "every key opened is closed";
    return failure;
  }
  RecordingRegistry registry;
  THXOptions options;
};

TEST_F(BetweenReaderAndRegistry, EveryValueIsReadInAnOpeningOfItsOwnInTheSuitesOrder) {
  PlantValue("Default Department", REG_SZ, "QA" + kSz);
  ASSERT_EQ(LoadThrough(), "");
  std::vector<std::string> expected = {std::string("create ") + hx::kSuiteKeyPath};
  // Builds the expected log from the suite's own list, so a new setting needs no change here. An
  // absent value costs three calls: open, size and close. For n settings with one planted, that
  // makes 3n + 3 entries, counting the fetch and the suite key's create and close.
  hx::ForEachSetting(options, [&](const char* name, auto&) {
    expected.push_back("open General Settings");
    expected.push_back(std::string("size ") + name);
    if (std::string(name) == "Default Department") expected.push_back("fetch Default Department");
    expected.push_back("close");
    return true;
  });
  expected.push_back("close");
  EXPECT_EQ(registry.log, expected);
  EXPECT_EQ(options.DefaultDepartment, "QA");
}

struct RaceCase {
  const char* title;
  std::function<void()> change;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.title; }

class ValueChangesBetweenSizeAndFetch : public BetweenReaderAndRegistry,
                                        public ::testing::WithParamInterface<RaceCase> {};

TEST_P(ValueChangesBetweenSizeAndFetch, FailsWithTheValuesName) {
  PlantValue("Default User", REG_SZ, "Anna" + kSz);
  // Planted as a witness: it comes after Default User in the reading order, so a reader that
  // carried on would store 255.
  PlantValue("Default Color 0", REG_SZ, "255" + kSz);
  registry.changeAfterSizeQueryOf = "Default User";
  registry.change = GetParam().change;
  EXPECT_EQ(LoadThrough(), "Fehler beim Holen der Daten f\xFCr 'Default User'");
  EXPECT_EQ(options.DefaultColors[0], 0u) << "the reading stopped there";
}

// The size query answers 5 bytes, "Anna" and its NUL. By the time of the fetch the value is either
// gone or 11 bytes long.
INSTANTIATE_TEST_SUITE_P(
    HXConfig, ValueChangesBetweenSizeAndFetch,
    ::testing::Values(RaceCase{"Vanished", [] { DeleteValue("Default User"); }},
                      RaceCase{"Grew", [] { PlantValue("Default User", REG_SZ, "Anna-Berta" + kSz); }}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.title); });

// The size query answers 11 bytes, but the fetch delivers 4 without a NUL. The text's length must
// therefore come from the fetch, or stale bytes would follow "Anna".
TEST_F(BetweenReaderAndRegistry, AValueThatShrankReadsAsItsNewText) {
  PlantValue("Default User", REG_SZ, "Anna-Berta" + kSz);
  registry.changeAfterSizeQueryOf = "Default User";
  registry.change = [] { PlantValue("Default User", REG_SZ, "Anna", kSectionPath); };
  ASSERT_EQ(LoadThrough(), "");
  EXPECT_EQ(options.DefaultUser, "Anna");
}

// The same name is planted in both places with different texts, so the result shows which section
// was read. The refused create is not itself a failure of the load.
TEST_F(BetweenReaderAndRegistry, WithoutTheSuiteKeyTheSectionIsLookedForUnderHkcu) {
  registry.createFails = true;
  PlantValue("Default User", REG_SZ, "root" + kSz, hx::kGeneralSettingsSection);
  PlantValue("Default User", REG_SZ, "suite" + kSz);
  ASSERT_EQ(LoadThrough(), "");
  EXPECT_EQ(options.DefaultUser, "root");
}

// --- The string library ---------------------------------------------------

TEST(HXString, HoldsTheLibraryUntilUnload) {
  // Libraries are counted per process: if something else already held this one, the check after
  // the unload could not succeed.
  ASSERT_EQ(GetModuleHandleA(hx::kStringLibraryFileName), nullptr);
  hx::InitializeHXString();
  EXPECT_NE(hx::StringLibrary, nullptr);
  EXPECT_EQ(hx::StringLibrary, GetModuleHandleA(hx::kStringLibraryFileName));
  hx::FinalizeHXString();
  EXPECT_EQ(hx::StringLibrary, nullptr);
  EXPECT_EQ(GetModuleHandleA(hx::kStringLibraryFileName), nullptr);
}

TEST(HXString, AMissingLibraryLeavesTheHandleZero) {
  hx::InitializeHXString("HXMISSING7.DLL");
  EXPECT_EQ(hx::StringLibrary, nullptr);
  // Finalizing must also cope with a library that was never loaded.
  hx::FinalizeHXString();
  EXPECT_EQ(hx::StringLibrary, nullptr);
}

// --- The module's own load and unload -------------------------------------

class ModuleStartUp : public SuiteRegistry {
 protected:
  void SetUp() override {
    SuiteRegistry::SetUp();
    // A module already in the process would only have its count raised, and its start-up would not
    // run again.
    ASSERT_EQ(GetModuleHandleA("OstrelIn.dll"), nullptr);
    ASSERT_EQ(GetModuleHandleA(hx::kStringLibraryFileName), nullptr);
  }
};

TEST_F(ModuleStartUp, HoldsTheStringLibraryWhileLoaded) {
  {
    // The inner scope matters: its end frees the module, so that the checks below see the state
    // after the unload.
    ostrel_test::ModuleUnderTest module;
    ASSERT_NE(module.Handle(), nullptr) << GetLastError();
    EXPECT_NE(GetModuleHandleA(hx::kStringLibraryFileName), nullptr);
    EXPECT_TRUE(KeyExists(hx::kSuiteKeyPath));
    EXPECT_FALSE(KeyExists(kSectionPath));
  }
  // Only a module really unloaded has run its unload.
  ASSERT_EQ(GetModuleHandleA("OstrelIn.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA(hx::kStringLibraryFileName), nullptr);
}

TEST_F(ModuleStartUp, ADwordWithDataFailsTheLoadWithItsMessage) {
  PlantValue("Default Line Width", REG_DWORD, Dword(2));
  // Has to exist before the load, since the message is sent while LoadLibrary is still running.
  DebugOutput debugger;
  {
    ostrel_test::ModuleUnderTest module;
    EXPECT_EQ(module.Handle(), nullptr);
  }
  EXPECT_EQ(GetModuleHandleA("OstrelIn.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA(hx::kStringLibraryFileName), nullptr) << "freed again on the way out";
  EXPECT_EQ(debugger.messages, std::vector<std::string>{"Ung\xFCltiger Datentyp f\xFCr 'Default Line Width'"});
}

// Counterpart to the test above: the same type with no bytes counts as empty text, so the module
// starts.
TEST_F(ModuleStartUp, ADwordWithoutDataLoads) {
  PlantValue("Default Line Width", REG_DWORD, "");
  ostrel_test::ModuleUnderTest module;
  EXPECT_NE(module.Handle(), nullptr);
}

}  // namespace
