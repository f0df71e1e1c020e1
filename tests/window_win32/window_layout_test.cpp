// The Win32 window read back through Windows itself, against the layout
// every window follows (app/layout.h): each control's text, its place in
// twips at the window's DPI, the client area, and the order Tab follows.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/layout.h"
#include "app/texts.h"
#include "app/twips.h"
#include "corpus.h"
#include "files/file_system_win32.h"
#include "window_win32/win32_window.h"
#include "window_win32/window_text.h"

namespace vornel::window_win32 {
namespace {

namespace layout = app::layout;

std::string TextOf(HWND control) {
  const std::wstring text = WindowText(control);
  return files::win32::Utf8(text.data(), text.size());
}

// Windows' own idea of where `control` is: its rectangle in the window's
// client area, in pixels.
RECT PlaceOf(HWND control, HWND window) {
  RECT place{};
  GetWindowRect(control, &place);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// `control` as it paints itself (through WM_PRINT), row after row of colours.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};
Picture PictureOf(HWND control) {
  RECT size{};
  GetClientRect(control, &size);
  Picture picture{size.right, size.bottom, {}};
  const HDC screen = GetDC(control);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, picture.width, picture.height);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  PrintWindow(control, memory, PW_CLIENTONLY);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(GetPixel(memory, x, y));
  }
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(control, screen);
  return picture;
}

// Runs the thread's messages for `milliseconds`.
void RunMessagesFor(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (GetTickCount64() < end) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

// The text of this thread's tooltip on screen; empty when none shows.
std::wstring ShownTip() {
  std::wstring shown;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM text) {
        wchar_t name[64]{};
        GetClassNameW(window, name, static_cast<int>(std::size(name)));
        if (std::wstring_view(name) != TOOLTIPS_CLASSW || !IsWindowVisible(window)) return TRUE;
        std::wstring& found = *reinterpret_cast<std::wstring*>(text);
        found = WindowText(window);
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&shown));
  return shown;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine draws windows on an X display; without one it cannot create them.
    const char* display = std::getenv("DISPLAY");
    VORNEL_REQUIRE(display && *display, "no X display for Wine (DISPLAY): start Xvfb");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    window_ = std::make_unique<Win32Window>(GetModuleHandleW(nullptr));
    ASSERT_NE(window_->hwnd(), nullptr);
    ShowWindow(window_->hwnd(), SW_SHOWNORMAL);
    UpdateWindow(window_->hwnd());
  }
  void TearDown() override {
    window_.reset();
    CoUninitialize();
  }

  HWND Control(const char* name) const {
    HWND control = window_->Control(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  app::TwipsScale Scale() const { return {double(window_->dpi()), double(window_->dpi())}; }
  // A length in pixels is right when it rounds back to within half a pixel
  // of the layout's twips.
  void ExpectTwips(const char* name, const char* what, int pixels, double twips) const {
    EXPECT_LE(std::abs(Scale().TwipsX(pixels) - twips), Scale().TwipsX(0.5) + 1e-9)
        << name << " " << what << ": " << pixels << " px, layout " << twips << " twips";
  }

  std::unique_ptr<Win32Window> window_;
};

TEST_F(Win32WindowTest, ControlsStandWhereTheLayoutPutsThem) {
  // at_dpi.sh runs this test on a screen of another DPI too.
  if (const char* dpi = std::getenv("VORNEL_TEST_DPI")) {
    EXPECT_EQ(window_->dpi(), static_cast<UINT>(std::atoi(dpi)));
  }
  EXPECT_EQ(window_->dpi(), GetDpiForWindow(window_->hwnd()));
  RECT client{};
  GetClientRect(window_->hwnd(), &client);
  ExpectTwips("client area", "width", client.right, layout::kClientWidth);
  ExpectTwips("client area", "height", client.bottom, layout::kClientHeight);

  for (const layout::ControlPlace& control : layout::kControls) {
    const RECT place = PlaceOf(Control(control.name), window_->hwnd());
    ExpectTwips(control.name, "left", place.left, control.left);
    ExpectTwips(control.name, "top", place.top, control.top);
    ExpectTwips(control.name, "width", place.right - place.left, control.width);
    ExpectTwips(control.name, "height", place.bottom - place.top, control.height);
  }
  // Lines include both end points: one pixel thick.
  for (const layout::LinePlace& line : layout::kLines) {
    const RECT place = PlaceOf(Control(line.name), window_->hwnd());
    ExpectTwips(line.name, "left", place.left, line.x1);
    ExpectTwips(line.name, "top", place.top, line.y1);
    ExpectTwips(line.name, "right", place.right - 1, line.x2);
    ExpectTwips(line.name, "bottom", place.bottom - 1, line.y2);
  }
  // Labels keep their corner and take the size of their text.
  for (const layout::LabelPlace& label : layout::kLabels) {
    const RECT place = PlaceOf(Control(label.name), window_->hwnd());
    ExpectTwips(label.name, "left", place.left, label.left);
    ExpectTwips(label.name, "top", place.top, label.top);
    HWND control = Control(label.name);
    HDC dc = GetDC(control);
    const HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE text{};
    const std::wstring wide = files::win32::Wide(TextOf(control));
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &text);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    EXPECT_EQ(place.right - place.left, text.cx) << label.name;
    EXPECT_EQ(place.bottom - place.top, text.cy) << label.name;
  }
}

TEST_F(Win32WindowTest, ControlsShowTheirTexts) {
  struct Shown {
    const char* name;
    std::string_view text;
  };
  const Shown shown[] = {
      {"Label1", app::kDatabasesLabel},      {"command3", app::kOpenButton},
      {"Label3", app::kStartFileCount},      {"Label5", app::kStartOriginalBytes},
      {"Label4", app::kExtensionLabel},      {"Text1", app::kStartExtension},
      {"Label2", app::kStartCompactedBytes}, {"command1", app::kRunButton},
      {"command2", app::kCloseButton},       {"Label6", app::kWebAddress},
  };
  for (const Shown& control : shown) EXPECT_EQ(TextOf(Control(control.name)), control.text);
  EXPECT_EQ(TextOf(window_->hwnd()), app::WindowCaption());
  EXPECT_EQ(SendMessageW(Control("Lista"), LB_GETCOUNT, 0, 0), 0);
}

// The buttons wear the layout's face colour, pressed or not, their captions
// black, grey when disabled.
TEST_F(Win32WindowTest, ButtonsWearTheLayoutsColours) {
  const int edge = MulDiv(3, static_cast<int>(window_->dpi()), 96);
  const auto count = [&](const Picture& picture, COLORREF colour) {
    // Inside the edges, where only the picture, caption and focus go.
    int found = 0;
    for (int y = edge; y < picture.height - edge; ++y) {
      for (int x = edge; x < picture.width - edge; ++x) found += picture.At(x, y) == colour;
    }
    return found;
  };
  for (const char* name : {"command3", "command1", "command2"}) {
    HWND button = Control(name);
    const Picture normal = PictureOf(button);
    // Just inside the upper edge, above the focus rectangle and the caption.
    EXPECT_EQ(normal.At(normal.width / 2, edge), layout::kButtonFace) << name;
    EXPECT_GT(count(normal, layout::kButtonText), 0) << name << ": no black caption";

    SendMessageW(button, BM_SETSTATE, TRUE, 0);
    const Picture pressed = PictureOf(button);
    SendMessageW(button, BM_SETSTATE, FALSE, 0);
    EXPECT_EQ(pressed.At(pressed.width / 2, edge), layout::kButtonFace) << name << " pressed";
    EXPECT_NE(pressed.pixels, normal.pixels) << name << ": pressed looks the same";

    EnableWindow(button, FALSE);
    const Picture disabled = PictureOf(button);
    EnableWindow(button, TRUE);
    EXPECT_EQ(count(disabled, layout::kButtonText), 0) << name << ": black caption when disabled";
    EXPECT_GT(count(disabled, GetSysColor(COLOR_GRAYTEXT)), 0) << name << ": no grey caption";
  }
}

// A row may lose its path's middle; the pointer resting on it shows the
// whole path, and moving to another row shows that one's.
TEST_F(Win32WindowTest, ListRowShowsItsWholePathUnderThePointer) {
  HWND list = Control("Lista");
  const std::wstring paths[] = {
      L"Z:\\dados\\uma pasta com um nome bem comprido\\outra pasta de nome longo\\ação\\a.mdb",
      L"Z:\\dados\\uma pasta com um nome bem comprido\\outra pasta de nome longo\\ação\\b.mdb"};
  for (const std::wstring& path : paths) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
  }
  SetForegroundWindow(window_->hwnd());
  for (int row : {0, 1, 0}) {
    RECT place{};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&place));
    POINT pointer{place.left + (place.right - place.left) / 3, (place.top + place.bottom) / 2};
    ClientToScreen(list, &pointer);
    // Two moves: the first enters the list, the second rests on the row.
    SetCursorPos(pointer.x - 1, pointer.y);
    RunMessagesFor(100);
    SetCursorPos(pointer.x, pointer.y);
    RunMessagesFor(1500);
    const std::wstring shown = ShownTip();
    EXPECT_EQ(files::win32::Utf8(shown.data(), shown.size()),
              files::win32::Utf8(paths[row].data(), paths[row].size()))
        << "row " << row;
  }
}

TEST_F(Win32WindowTest, TabFollowsTheLayoutsOrderAndWrapsAround) {
  constexpr size_t kCount = std::size(layout::kTabOrder);
  for (size_t i = 0; i < kCount; ++i) {
    const char* from = layout::kTabOrder[i];
    const char* to = layout::kTabOrder[(i + 1) % kCount];
    EXPECT_EQ(GetNextDlgTabItem(window_->hwnd(), Control(from), FALSE), Control(to))
        << from << " -> " << to;
    EXPECT_EQ(GetNextDlgTabItem(window_->hwnd(), Control(to), TRUE), Control(from))
        << to << " <- " << from;
  }
}

}  // namespace
}  // namespace vornel::window_win32
