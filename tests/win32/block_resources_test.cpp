// The module's resources: its version block and the nine lamp bitmaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_under_test.h"

using namespace ostrel_test;

namespace {

// Checks the resources built into the DLL by two routes. The version test reads the file on disk
// through the version API, without loading the module. The lamp test loads the module, finds each
// bitmap by name and decodes one pixel by hand through the palette.
TEST(ModuleVersion, FileAndProductVersionInGermanAnsi) {
  const std::string path = BesideTestProgram("OstrelIn.dll");
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  // VerQueryValueA returns pointers into info, so the vector must outlive them and keep its size.
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first: (0, 1) is 1.0 and (1, 0) is 0.1, so the file version is
  // 1.0.0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes are one pair of words, language and code page. In hex, 0x0407 and 1252 give the
  // 040704E4 of the query below.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0407);
  EXPECT_EQ(translation[1], 1252);

  for (const char* field : {"CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion"}) {
    char* text = nullptr;
    const std::string query = std::string("\\StringFileInfo\\040704E4\\") + field;
    // A field that is not found passes; only one that is found gets compared.
    if (VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) && text != nullptr) {
      EXPECT_STREQ(text, "") << field;
    }
  }
}

struct Lamp {
  const char* name;
  COLORREF colour;
};

// Centre pixel of each lamp, in the order the bitmaps are named.
const Lamp kLamps[] = {
    {"0", RGB(128, 0, 0)},   {"1", RGB(0, 128, 0)}, {"2", RGB(0, 0, 128)},
    {"3", RGB(128, 128, 0)}, {"4", RGB(255, 0, 0)}, {"5", RGB(0, 255, 0)},
    {"6", RGB(0, 0, 255)},   {"7", RGB(255, 255, 0)}, {"8", RGB(128, 128, 128)},
};

TEST(LampBitmaps, NineNamedSixteenColourLampsInOrder) {
  ModuleUnderTest module;
  ASSERT_NE(module.Handle(), nullptr);
  for (const Lamp& lamp : kLamps) {
    // RT_BITMAP is an integer id in a pointer's place, so the cast changes its type, not its
    // value.
    HRSRC found = FindResourceA(module.Handle(), lamp.name, reinterpret_cast<LPCSTR>(RT_BITMAP));
    ASSERT_NE(found, nullptr) << lamp.name;
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module.Handle(), found)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, 16);
    EXPECT_EQ(header->biHeight, 16);
    EXPECT_EQ(header->biBitCount, 4);

    // A bitmap resource has no file header: the info header comes first, then 16 palette entries,
    // then the pixels.
    const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const char*>(header) + header->biSize);
    // Sixteen pixels of 4 bits make 8 bytes a row, with no padding, so the pixel read below is in
    // byte 8 * 8 + 4 = 68.
    const auto* pixels = reinterpret_cast<const unsigned char*>(palette + 16);
    // Row 8 from the bottom, pixel 8: the high nibble of byte 4 of that row.
    const int index = pixels[8 * 8 + 4] >> 4;
    EXPECT_EQ(RGB(palette[index].rgbRed, palette[index].rgbGreen, palette[index].rgbBlue), lamp.colour) << lamp.name;
  }
  EXPECT_EQ(FindResourceA(module.Handle(), "9", reinterpret_cast<LPCSTR>(RT_BITMAP)), nullptr);
}

}  // namespace
