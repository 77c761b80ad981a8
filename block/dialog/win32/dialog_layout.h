#pragma once
// The address dialog's layout in pixels: the client area and every control's
// rectangle. The template's dialog units depend on the font's metrics, so the
// dialog is laid out from these instead.
#include <windows.h>

namespace ostrel::dialog_layout {

struct PixelRect {
  int Left, Top, Width, Height;
};

constexpr int kClientWidth = 436;
constexpr int kClientHeight = 290;

// Relative to the dialog's client area.
constexpr PixelRect kButton1{352, 20, 75, 23};
constexpr PixelRect kButton2{352, 52, 75, 23};
constexpr PixelRect kGroupBox2{16, 20, 319, 261};
// Relative to GroupBox2, which holds them.
constexpr PixelRect kLabel2InGroup{10, 20, 293, 45};
constexpr PixelRect kMemo1InGroup{8, 72, 165, 177};

constexpr COLORREF kLabelColour = RGB(0, 0, 128);  // navy

// Moves every control to its rectangle, gives the window its client size and
// centres it on the screen.
void LayOut(HWND dialog) noexcept;

}  // namespace ostrel::dialog_layout
