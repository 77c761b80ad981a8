// The address dialog through the real DLL, in a real X server: a thread timer
// drives the dialog from inside its own modal loop, one step per tick, as a
// user would between two looks at the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "block_record.h"
#include "io_description.h"
#include "module_under_test.h"
#include "user_data.h"

using namespace ostrel_test;
namespace io = ostrel::io_description;
namespace rec = ostrel::block_record;

namespace {

using BlockFn = void(__stdcall*)(void*);
using DialogFn = void(__stdcall*)(void*, void*);

constexpr char kDialogCaption[] = "Ostrel Input";
constexpr char kLabelCaption[] =
    "Specify the addresses read by this block below (one address per line, leading 'W' for "
    "WORD-address). You can use '//' for comments.";

// ---------------------------------------------------------------------------
// Finding the dialog and its controls as a user sees them: by kind and caption.

BOOL CALLBACK FindOpenDialog(HWND window, LPARAM result) {
  char className[32] = {}, caption[64] = {};
  GetClassNameA(window, className, sizeof className);
  GetWindowTextA(window, caption, sizeof caption);
  if (IsWindowVisible(window) && std::strcmp(className, "#32770") == 0 && std::strcmp(caption, kDialogCaption) == 0) {
    *reinterpret_cast<HWND*>(result) = window;
    return FALSE;
  }
  return TRUE;
}

// Only this thread's windows count: under ctest -j other programs open the same dialog.
HWND OpenDialogOfThisThread() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindOpenDialog, reinterpret_cast<LPARAM>(&found));
  if (found != nullptr && GetWindowThreadProcessId(found, nullptr) != GetCurrentThreadId()) return nullptr;
  return found;
}

HWND Control(HWND dialog, const char* className, const char* caption = nullptr) {
  return FindWindowExA(dialog, nullptr, className, caption);
}
HWND Button1(HWND dialog) { return Control(dialog, "Button", "OK"); }
HWND Button2(HWND dialog) { return Control(dialog, "Button", "Cancel"); }
HWND GroupBox2(HWND dialog) { return Control(dialog, "Button", "Addresses"); }
HWND Label2(HWND dialog) { return Control(dialog, "Static"); }
HWND Memo1(HWND dialog) { return Control(dialog, "Edit"); }

std::string TextOf(HWND window) {
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A control's rectangle in the dialog's client coordinates.
RECT RectInDialog(HWND dialog, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// ---------------------------------------------------------------------------
// The driver: runs the steps on the open dialog, one per timer tick, while
// the entry point's modal loop dispatches the timer.

using Step = std::function<void(HWND dialog)>;

class DialogDriver {
 public:
  // Calls open (which shows the dialog) with the steps running on the dialog.
  // The last step should close it; a dialog left open is closed with Cancel.
  void Run(const std::function<void()>& open, std::vector<Step> steps) {
    steps_ = std::move(steps);
    next_ = 0;
    ticks_ = 0;
    seen_ = false;
    current_ = this;
    const UINT_PTR timer = SetTimer(nullptr, 0, kTickMs, Tick);
    ASSERT_NE(timer, 0u);
    open();
    KillTimer(nullptr, timer);
    current_ = nullptr;
  }

  bool Seen() const { return seen_; }
  bool AllStepsRan() const { return next_ == steps_.size(); }

 private:
  static constexpr UINT kTickMs = 50;
  static constexpr int kGiveUpTicks = 200;  // 10 s

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (current_ != nullptr) current_->OnTick();
  }

  void OnTick() {
    HWND dialog = OpenDialogOfThisThread();
    if (dialog == nullptr) return;
    seen_ = true;
    if (next_ < steps_.size()) {
      steps_[next_++](dialog);
    } else if (++ticks_ > kGiveUpTicks) {
      ADD_FAILURE() << "the dialog stayed open after the last step";
      SendMessageA(Button2(dialog), BM_CLICK, 0, 0);
    }
  }

  static DialogDriver* current_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  int ticks_ = 0;
  bool seen_ = false;
};

DialogDriver* DialogDriver::current_ = nullptr;

// Steps.
Step SetMemoText(std::string text) {
  return [text](HWND dialog) { SetWindowTextA(Memo1(dialog), text.c_str()); };
}
Step Click(HWND (*button)(HWND)) {
  return [button](HWND dialog) { SendMessageA(button(dialog), BM_CLICK, 0, 0); };
}
// A key as the dialog's message loop receives it, on the control with the focus.
Step PostKey(WORD key) {
  return [key](HWND) {
    PostMessageA(GetFocus(), WM_KEYDOWN, key, 1);
    PostMessageA(GetFocus(), WM_KEYUP, key, 1 | (3u << 30));
  };
}
Step Check(std::function<void(HWND)> check) { return check; }

// ---------------------------------------------------------------------------
// A host: its main window, one block record and one IoDescription.

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

int g_appMessages = 0;

HWND CreateTopLevelWindow(const char* title, bool visible) {
  static const ATOM windowClass = [] {
    WNDCLASSA description{};
    description.lpfnWndProc = HostWindowProc;
    description.hInstance = GetModuleHandleA(nullptr);
    description.lpszClassName = "OstrelTestHost";
    description.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    return RegisterClassA(&description);
  }();
  (void)windowClass;
  return CreateWindowExA(0, "OstrelTestHost", title, WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 10, 10,
                         300, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    ++g_appMessages;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class AddressDialog : public ::testing::Test {
 protected:
  // The description sits between guard bytes so that any write past it shows.
  static constexpr std::size_t kGuard = 64;

  AddressDialog() : ioBytes(CanaryBytes(kGuard + io::kSize + kGuard, 0x3C)), ioBefore(ioBytes) {}

  void SetUp() override {
    ASSERT_NE(module.Handle(), nullptr);
    init = module.Entry<BlockFn>("InitUserDLL");
    dispose = module.Entry<BlockFn>("DisposeUserDLL");
    callDialog = module.Entry<DialogFn>("CallParameterDialogDLL");
    ASSERT_TRUE(init && dispose && callDialog);
    hostWindow = CreateTopLevelWindow("Host", true);
    ASSERT_NE(hostWindow, nullptr);
    block = NewBlock(hostWindow);
    ASSERT_NE(User(), nullptr);
  }

  void TearDown() override {
    for (auto& record : blocks) dispose(record.data());
    for (HWND window : windows) DestroyWindow(window);
    DestroyWindow(hostWindow);
  }

  // A block record of the canary pattern, with an instance made by InitUserDLL.
  std::vector<unsigned char>* NewBlock(HWND host) {
    blocks.push_back(CanaryBytes(kHostRecordSize));
    std::vector<unsigned char>& record = blocks.back();
    ostrel::WriteRecordField(record.data(), rec::kHostWindowOffset,
                             static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(host)));
    init(record.data());
    return &record;
  }

  void DisposeBlock(std::vector<unsigned char>* record) {
    dispose(record->data());
    for (auto it = blocks.begin(); it != blocks.end(); ++it)
      if (&*it == record) {
        blocks.erase(it);
        break;
      }
  }

  // The module's instance, reached through the pointer in the block record. The
  // test is built by the same compiler against the same TUserData and both
  // modules allocate from the C runtime's one heap, so the test may read the
  // instance and set its lines before opening the dialog.
  ostrel::TUserData* User() {
    return reinterpret_cast<ostrel::TUserData*>(
        static_cast<std::uintptr_t>(ostrel::ReadRecordField(block->data(), rec::kUserDataOffset)));
  }
  void SetLines(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) User()->Addresses[i] = lines[i];
    User()->Count = static_cast<std::int32_t>(lines.size());
  }
  std::vector<std::string> Lines() {
    return std::vector<std::string>(User()->Addresses.begin(), User()->Addresses.begin() + User()->Count);
  }

  void* IoRecord() { return ioBytes.data() + kGuard; }
  int OutputCount() const { return ioBytes[kGuard + io::kOutputCountOffset]; }
  std::string NameAt(int k) const {
    const char* slot = reinterpret_cast<const char*>(ioBytes.data() + kGuard + io::kOutputNamesOffset + io::kNameSlotSize * k);
    return std::string(slot, strnlen(slot, io::kNameSlotSize));
  }
  // Offsets (relative to the description) of the bytes that differ from the canary.
  std::vector<std::ptrdiff_t> ChangedIoBytes() const {
    std::vector<std::ptrdiff_t> changed;
    for (std::size_t i = 0; i < ioBytes.size(); ++i)
      if (ioBytes[i] != ioBefore[i]) changed.push_back(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard));
    return changed;
  }

  void Open(std::vector<Step> steps, std::vector<unsigned char>* record = nullptr) {
    if (record == nullptr) record = block;
    driver.Run([&] { callDialog(record->data(), IoRecord()); }, std::move(steps));
    EXPECT_TRUE(driver.AllStepsRan());
  }

  HWND NewWindow(const char* title, bool visible) {
    windows.push_back(CreateTopLevelWindow(title, visible));
    return windows.back();
  }

  ModuleUnderTest module;
  BlockFn init = nullptr;
  BlockFn dispose = nullptr;
  DialogFn callDialog = nullptr;
  HWND hostWindow = nullptr;
  std::vector<HWND> windows;
  std::list<std::vector<unsigned char>> blocks;
  std::vector<unsigned char>* block = nullptr;
  std::vector<unsigned char> ioBytes;
  const std::vector<unsigned char> ioBefore;
  DialogDriver driver;
};

// ---------------------------------------------------------------------------
// The form as it opens.

TEST_F(AddressDialog, TheTemplateIsAResourceNamedAfterTheForm) {
  EXPECT_NE(FindResourceA(module.Handle(), "TOSTRELDIALOG", MAKEINTRESOURCEA(5) /* RT_DIALOG */), nullptr);
}

TEST_F(AddressDialog, OpensOwnedByTheHostWindowWithItsStyles) {
  Open({Check([&](HWND dialog) {
          EXPECT_EQ(GetWindow(dialog, GW_OWNER), hostWindow);
          EXPECT_EQ(TextOf(dialog), kDialogCaption);
          const LONG style = GetWindowLongA(dialog, GWL_STYLE);
          EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
          EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0)
              << "single fixed border, no border icons";
          EXPECT_TRUE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
          EXPECT_EQ(GetFocus(), Button1(dialog));
        }),
        Click(Button2)});
  EXPECT_TRUE(driver.Seen());
}

TEST_F(AddressDialog, ClientAreaAndControlsHaveTheirPixelSizesAndTheDialogIsCentred) {
  struct Expected {
    const char* what;
    HWND (*control)(HWND);
    RECT rect;  // left, top, right, bottom in the dialog's client area
  };
  // Label2 and Memo1 lie inside GroupBox2 at (16, 20): (10, 20) and (8, 72) there.
  const Expected expected[] = {
      {"Button1", Button1, {352, 20, 352 + 75, 20 + 23}},
      {"Button2", Button2, {352, 52, 352 + 75, 52 + 23}},
      {"GroupBox2", GroupBox2, {16, 20, 16 + 319, 20 + 261}},
      {"Label2", Label2, {26, 40, 26 + 293, 40 + 45}},
      {"Memo1", Memo1, {24, 92, 24 + 165, 92 + 177}},
  };
  Open({Check([&](HWND dialog) {
          RECT client{};
          GetClientRect(dialog, &client);
          EXPECT_EQ(client.right - client.left, 436);
          EXPECT_EQ(client.bottom - client.top, 290);
          for (const Expected& e : expected) {
            const RECT actual = RectInDialog(dialog, e.control(dialog));
            EXPECT_EQ(actual.left, e.rect.left) << e.what;
            EXPECT_EQ(actual.top, e.rect.top) << e.what;
            EXPECT_EQ(actual.right, e.rect.right) << e.what;
            EXPECT_EQ(actual.bottom, e.rect.bottom) << e.what;
          }
          RECT window{};
          GetWindowRect(dialog, &window);
          EXPECT_NEAR((window.left + window.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
          EXPECT_NEAR((window.top + window.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
        }),
        Click(Button2)});
}

TEST_F(AddressDialog, ControlsHaveTheirKindsCaptionsAndFont) {
  Open({Check([&](HWND dialog) {
          EXPECT_EQ(GetWindowLongA(Button1(dialog), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
          EXPECT_EQ(GetWindowLongA(Button2(dialog), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
          EXPECT_EQ(GetWindowLongA(GroupBox2(dialog), GWL_STYLE) & BS_TYPEMASK, BS_GROUPBOX);
          EXPECT_EQ(TextOf(Label2(dialog)), kLabelCaption);
          EXPECT_EQ(GetWindowLongA(Label2(dialog), GWL_STYLE) & SS_TYPEMASK, SS_LEFT) << "word-wrapped";

          const LONG memo = GetWindowLongA(Memo1(dialog), GWL_STYLE);
          EXPECT_TRUE(memo & ES_MULTILINE);
          EXPECT_TRUE(memo & WS_VSCROLL);
          EXPECT_TRUE(memo & ES_WANTRETURN);
          EXPECT_FALSE(memo & (ES_AUTOHSCROLL | WS_HSCROLL)) << "word wrap";

          for (HWND control : {Button1(dialog), Button2(dialog), GroupBox2(dialog), Label2(dialog), Memo1(dialog)}) {
            LOGFONTA font{};
            ASSERT_TRUE(GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof font, &font));
            EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
            EXPECT_EQ(font.lfHeight, -11);
          }

          // The dialog colours the label's text navy, on the button face.
          HDC dc = CreateCompatibleDC(nullptr);
          const LRESULT brush = SendMessageA(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                             reinterpret_cast<LPARAM>(Label2(dialog)));
          EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 128));
          EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
          DeleteDC(dc);
        }),
        Click(Button2)});
}

TEST_F(AddressDialog, MemoOpensWithTheInstanceLinesEachEndedByCrLf) {
  SetLines({" 7", "", "W2 // motor"});
  Open({Check([&](HWND dialog) { EXPECT_EQ(TextOf(Memo1(dialog)), " 7\r\n\r\nW2 // motor\r\n"); }), Click(Button2)});
}

TEST_F(AddressDialog, HasNoOwnerAfterAnotherInstanceIsDisposed) {
  std::vector<unsigned char>* other = NewBlock(NewWindow("Other host", true));
  DisposeBlock(other);
  Open({Check([&](HWND dialog) { EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr); }), Click(Button2)});
}

TEST_F(AddressDialog, OpensWithoutOwnerWhenTheHostWindowHasGone) {
  HWND gone = CreateTopLevelWindow("Gone", true);
  NewBlock(gone);
  DestroyWindow(gone);
  Open({Check([&](HWND dialog) { EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr); }), SetMemoText("4"),
        Click(Button1)});
  EXPECT_EQ(Lines(), std::vector<std::string>{"4"});
}

TEST_F(AddressDialog, NullInstanceOrNullDescriptionOpensNothing) {
  std::vector<unsigned char> empty(kHostRecordSize, 0);
  driver.Run([&] { callDialog(empty.data(), IoRecord()); }, {});
  EXPECT_FALSE(driver.Seen());
  driver.Run([&] { callDialog(nullptr, IoRecord()); }, {});
  EXPECT_FALSE(driver.Seen());
  driver.Run([&] { callDialog(block->data(), nullptr); }, {});
  EXPECT_FALSE(driver.Seen());
  EXPECT_TRUE(ChangedIoBytes().empty());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"0", "1"}));
}

// ---------------------------------------------------------------------------
// OK: what the memo holds becomes the instance's lines and the outputs.

struct OkCase {
  const char* what;
  std::string memo;
  std::vector<std::string> kept;
};

void PrintTo(const OkCase& c, std::ostream* os) { *os << c.what; }

std::string NumberedLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i) + "\r\n";
  return text;
}
std::vector<std::string> Numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(std::to_string(i));
  return lines;
}

// 'l' is two pixels wide in MS Sans Serif: 40 characters fit on one line of the memo.
const std::string kNarrowLongLine = "W1//" + std::string(36, 'l');

const OkCase kOkCases[] = {
    {"TrailingEmptyLinesDropped", "0\r\nW2\r\n\r\n", {"0", "W2"}},
    {"EmptyMemo", "", {}},
    {"OnlyEmptyLines", "\r\n\r\n", {}},
    {"EmptyAndBlankLinesInTheMiddleStay", "1\r\n\r\n  \r\n2\r\n", {"1", "", "  ", "2"}},
    {"LeadingBlankKept", " 7", {" 7"}},
    {"SixtyLinesKeepFifty", NumberedLines(60), Numbered(50)},
    {"LongLineNameCutAtForty", kNarrowLongLine, {kNarrowLongLine}},
};

class OkOnTheDialog : public AddressDialog, public ::testing::WithParamInterface<OkCase> {};

TEST_P(OkOnTheDialog, KeepsTheLinesAndDescribesThem) {
  const OkCase& c = GetParam();
  Open({SetMemoText(c.memo),
        Check([&](HWND) {
          // Nothing changes while the dialog is open.
          EXPECT_EQ(Lines(), (std::vector<std::string>{"0", "1"}));
          EXPECT_TRUE(ChangedIoBytes().empty());
        }),
        Click(Button1)});

  EXPECT_EQ(Lines(), c.kept);
  EXPECT_EQ(OutputCount(), static_cast<int>(c.kept.size()));
  for (std::size_t k = 0; k < c.kept.size(); ++k)
    EXPECT_EQ(NameAt(static_cast<int>(k)), ("Address " + c.kept[k]).substr(0, io::kMaxNameLength)) << k;
  // Only OutputCount and the used name slots are written.
  const std::ptrdiff_t namesEnd = io::kOutputNamesOffset + io::kNameSlotSize * c.kept.size();
  for (std::ptrdiff_t offset : ChangedIoBytes()) {
    const bool inNames = offset >= static_cast<std::ptrdiff_t>(io::kOutputNamesOffset) && offset < namesEnd;
    EXPECT_TRUE(offset == static_cast<std::ptrdiff_t>(io::kOutputCountOffset) || inNames) << offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Memo, OkOnTheDialog, ::testing::ValuesIn(kOkCases),
                         [](const ::testing::TestParamInfo<OkCase>& info) { return info.param.what; });

TEST_F(AddressDialog, LeadingBlankGivesTwoBlanksInTheName) {
  Open({SetMemoText(" 7"), Click(Button1)});
  EXPECT_EQ(NameAt(0), "Address  7");
}

// Blanks at a wrap point may go either way; the text box decides where it breaks.
std::string WithoutBlanks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

TEST_F(AddressDialog, LineWiderThanTheMemoBecomesOneAddressPerDisplayLine) {
  const std::string wide = "W1 // a comment far too wide for the memo to show";
  Open({SetMemoText(wide), Click(Button1)});
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  std::string joined;
  for (const std::string& line : lines) joined += line;
  EXPECT_EQ(WithoutBlanks(joined), WithoutBlanks(wide));
  EXPECT_EQ(OutputCount(), static_cast<int>(lines.size()));
  for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(NameAt(static_cast<int>(k)), "Address " + lines[k]);
}

TEST_F(AddressDialog, EnterAtOnceGivesTheLinesBackWithWideOnesSplitAndTrailingEmptyOnesDropped) {
  const std::string wide = "W1 // a comment far too wide for the memo to show";
  SetLines({"0", "", wide, "", ""});
  Open({PostKey(VK_RETURN)});
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[1], "");
  EXPECT_FALSE(lines.back().empty());
  std::string joined;
  for (std::size_t i = 2; i < lines.size(); ++i) joined += lines[i];
  EXPECT_EQ(WithoutBlanks(joined), WithoutBlanks(wide));
}

// ---------------------------------------------------------------------------
// Closing any way but OK changes nothing.

TEST_F(AddressDialog, CancelAfterEditingChangesNothing) {
  SetLines({"5", "W6 // kept"});
  Open({SetMemoText("7\r\n8\r\n9"), Click(Button2)});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"5", "W6 // kept"}));
  EXPECT_TRUE(ChangedIoBytes().empty());
}

TEST_F(AddressDialog, EscapeAndWmCloseLeaveTheDialogOpen) {
  auto stillOpen = [](const char* after) {
    return Check([after](HWND dialog) { EXPECT_TRUE(IsWindowVisible(dialog)) << "after " << after; });
  };
  Open({PostKey(VK_ESCAPE), stillOpen("Escape on Button1"),
        Check([](HWND dialog) { SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Memo1(dialog)), TRUE); }),
        SetMemoText("9"), PostKey(VK_ESCAPE), stillOpen("Escape in Memo1"),
        Check([](HWND dialog) { PostMessageA(dialog, WM_CLOSE, 0, 0); }), stillOpen("WM_CLOSE"),
        Click(Button1)});
  EXPECT_EQ(Lines(), std::vector<std::string>{"9"});
}

TEST_F(AddressDialog, AltF4ClosesLikeCancel) {
  Open({SetMemoText("9"), Check([](HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); })});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(ChangedIoBytes().empty());
}

// ---------------------------------------------------------------------------
// Keyboard and modality.

TEST_F(AddressDialog, TabCyclesButton1Button2Memo1AndIsNeverTyped) {
  auto focusIs = [](HWND (*control)(HWND), const char* what) {
    return Check([control, what](HWND dialog) { EXPECT_EQ(GetFocus(), control(dialog)) << what; });
  };
  Open({focusIs(Button1, "Button1 first"), PostKey(VK_TAB), focusIs(Button2, "Button2"), PostKey(VK_TAB),
        focusIs(Memo1, "Memo1"), PostKey(VK_TAB), focusIs(Button1, "Button1 again"),
        Check([](HWND dialog) { EXPECT_EQ(TextOf(Memo1(dialog)), "0\r\n1\r\n"); }), Click(Button2)});
}

TEST_F(AddressDialog, OtherWindowsOfTheThreadAreDisabledWhileItIsOpen) {
  HWND active = NewWindow("Active", true);
  HWND disabledBefore = NewWindow("Disabled", true);
  EnableWindow(disabledBefore, FALSE);
  HWND hidden = NewWindow("Hidden", false);
  SetActiveWindow(active);
  ASSERT_EQ(GetActiveWindow(), active);
  g_appMessages = 0;

  Open({Check([&](HWND dialog) {
          EXPECT_EQ(GetActiveWindow(), dialog);
          EXPECT_FALSE(IsWindowEnabled(hostWindow)) << "the owner";
          EXPECT_FALSE(IsWindowEnabled(active));
          EXPECT_FALSE(IsWindowEnabled(disabledBefore));
          EXPECT_TRUE(IsWindowEnabled(hidden)) << "hidden windows are left alone";
          PostMessageA(active, WM_APP, 0, 0);
        }),
        Check([&](HWND) { EXPECT_EQ(g_appMessages, 1) << "the thread's messages keep flowing"; }),
        Click(Button1)});

  EXPECT_TRUE(IsWindowEnabled(hostWindow));
  EXPECT_TRUE(IsWindowEnabled(active));
  EXPECT_FALSE(IsWindowEnabled(disabledBefore)) << "stays as it was";
  EXPECT_TRUE(IsWindowEnabled(hidden));
  EXPECT_EQ(GetActiveWindow(), active) << "the window active before is active again";
}

// Real key strokes through the system's input queue, as a user types them.
void Press(std::initializer_list<WORD> keys, bool shift = false) {
  std::vector<INPUT> inputs;
  auto add = [&](WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  if (shift) add(VK_SHIFT, false);
  for (WORD key : keys) {
    add(key, false);
    add(key, true);
  }
  if (shift) add(VK_SHIFT, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

Step Type(std::initializer_list<WORD> keys, bool shift = false) {
  return [keys = std::vector<WORD>(keys), shift](HWND) {
    for (WORD key : keys) Press({key}, shift);
  };
}

TEST_F(AddressDialog, UserTypesLinesAndClosesWithTheKeyboard) {
  auto focusIs = [](HWND (*control)(HWND)) {
    return Check([control](HWND dialog) { EXPECT_EQ(GetFocus(), control(dialog)); });
  };
  Open({Check([](HWND dialog) { SetForegroundWindow(dialog); }), focusIs(Button1),
        Type({VK_TAB, VK_TAB}), focusIs(Memo1),
        // Tabbing into the memo selects its text: typing replaces it.
        Type({'W'}, true), Type({'4', VK_RETURN, '1', '2', VK_ESCAPE}),
        Check([](HWND dialog) { EXPECT_EQ(TextOf(Memo1(dialog)), "W4\r\n12"); }),
        Type({VK_TAB}), focusIs(Button1), Type({VK_RETURN})});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"W4", "12"}));
  EXPECT_EQ(OutputCount(), 2);
  EXPECT_EQ(NameAt(1), "Address 12");
}

// Not run by CTest: scripts/dialog-screenshot.sh runs it to photograph the
// open dialog, which it keeps open for OSTREL_DIALOG_HOLD_MS milliseconds.
TEST_F(AddressDialog, DISABLED_StaysOpenForAScreenshot) {
  SetLines({"0", "W2 // motor speed", "$1A", "W0x20 // level"});
  char hold[16] = {};
  const DWORD length = GetEnvironmentVariableA("OSTREL_DIALOG_HOLD_MS", hold, sizeof hold);
  const int ticks = (length > 0 ? std::atoi(hold) : 3000) / 50;
  std::vector<Step> steps(static_cast<std::size_t>(ticks), [](HWND) {});
  steps.push_back(Click(Button2));
  Open(std::move(steps));
}

}  // namespace
