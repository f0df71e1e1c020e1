/*
 * Builds and runs the main window on plain Win32: the constructor registers the class, places the
 * frame by the primary monitor's DPI, creates each layout control as a child and lays them out in
 * twips scaled to the window's DPI, again on WM_DPICHANGED. WindowProc routes messages to the
 * instance stored in GWLP_USERDATA; commands go to session_, and buttons and list rows are painted
 * here, with a tooltip giving a row's full path. Post queues work under a mutex and posts one
 * message for it at a time. WaitForRun spins a nested loop that drops input to the window, except
 * the close button, until EndWait, ticking every 100 ms.
 */
#include "window_win32/win32_window.h"

#include <commctrl.h>
#include <shellscalingapi.h>
#include <windowsx.h>

#include <algorithm>
#include <iterator>

#include "app/bar_steps.h"
#include "app/layout.h"
#include "app/placement.h"
#include "app/texts.h"
#include "app/twips.h"
#include "files/file_system_win32.h"
#include "window_win32/boxes.h"
#include "window_win32/resource_ids.h"
#include "window_win32/window_text.h"

namespace vornel::window_win32 {
namespace {

using files::win32::Utf8;
using files::win32::Wide;

constexpr wchar_t kWindowClass[] = L"VornelMainWindow";
// Posted by Post and RunPostedTask; messages from WM_APP up are free for the program's own use.
constexpr UINT kRunPostedTaskMessage = WM_APP + 1;
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMilliseconds = 100;
// Control IDs count up from here in creation order: the first created is 100, the second 101.
constexpr int kFirstControlId = 100;
// The list's subclass and its single tooltip tool are identified by these; add and remove must use
// the same ids.
constexpr UINT_PTR kListSubclass = 1;
constexpr UINT_PTR kListTipTool = 1;
// No thick frame or maximise box, so the size stays the layout's; WS_CLIPCHILDREN keeps the
// parent's background paint off the controls.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;
// "MS Sans Serif" 8.25 pt, in hundredths of a point.
constexpr int kFontCentipoints = 825;
// Icon sizes at 96 dpi, scaled with MulDiv in LayOut; at 144 dpi the logo is 48 pixels.
constexpr int kLogoPixels = 32;
constexpr int kOpenFolderPixels = 16;
// Between a button's picture and its caption, and from its edge to its
// focus rectangle, at 96 dpi.
constexpr int kButtonPictureGapPixels = 4;
constexpr int kButtonFocusInsetPixels = 4;

// What each control of the layout is, by its name there.
struct ControlKind {
  const char* name;
  const wchar_t* window_class;
  DWORD style;
  DWORD ex_style;
  const char* text;
  bool bold;
};
constexpr DWORD kLabel = SS_LEFT | SS_NOPREFIX;
// Drawn here (DrawButton), in the layout's colours rather than the theme's.
constexpr DWORD kButton = BS_OWNERDRAW | WS_TABSTOP;
// Every name in app::layout's lines, labels, tab order and controls has to appear here, as KindOf
// returns what it finds by name.
constexpr ControlKind kControlKinds[] = {
    // The two upper lines white, the two lower ones black: a sunken frame.
    {"Line1", WC_STATICW, SS_WHITERECT, 0, "", false},
    {"Line2", WC_STATICW, SS_WHITERECT, 0, "", false},
    {"Line3", WC_STATICW, SS_BLACKRECT, 0, "", false},
    {"Line4", WC_STATICW, SS_BLACKRECT, 0, "", false},
    {"Label1", WC_STATICW, kLabel, 0, app::kDatabasesLabel, true},
    {"Label3", WC_STATICW, kLabel, 0, app::kStartFileCount, false},
    {"Label5", WC_STATICW, kLabel, 0, app::kStartOriginalBytes, false},
    {"Label4", WC_STATICW, kLabel, 0, app::kExtensionLabel, false},
    {"Label2", WC_STATICW, kLabel, 0, app::kStartCompactedBytes, false},
    {"Label6", WC_STATICW, kLabel, 0, app::kWebAddress, true},
    {"command3", WC_BUTTONW, kButton, 0, app::kOpenButton, false},
    // Drawn here (DrawListRow), so a long path loses its middle.
    {"Lista", WC_LISTBOXW,
     LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | WS_VSCROLL |
         WS_TABSTOP,
     WS_EX_CLIENTEDGE, "", false},
    {"Text1", WC_EDITW, ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, app::kStartExtension, false},
    {"bar1", PROGRESS_CLASSW, 0, 0, "", false},
    {"command1", WC_BUTTONW, kButton, 0, app::kRunButton, true},
    {"command2", WC_BUTTONW, kButton, 0, app::kCloseButton, true},
    {"Image2", WC_STATICW, SS_ICON | SS_NOTIFY | SS_REALSIZECONTROL, 0, "", false},
};

// kind.name == name compares text, not pointers, because one side is a string_view.
const ControlKind& KindOf(std::string_view name) {
  const auto found = std::find_if(std::begin(kControlKinds), std::end(kControlKinds),
                                  [&](const ControlKind& kind) { return kind.name == name; });
  return *found;
}

// The DPI of the primary monitor, where the window opens.
UINT PrimaryMonitorDpi(HMONITOR monitor) {
  // Falls back to 96 dpi when the query fails; only the vertical value is used, as the window
  // applies one scale to both axes.
  UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
  UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
    return USER_DEFAULT_SCREEN_DPI;
  }
  return dpi_y;
}

// The outer size of a window whose client area is the layout's at `dpi`.
SIZE FrameSize(UINT dpi) {
  // The layout's client size in twips converted to pixels, then grown by the caption and borders
  // drawn at that DPI.
  const app::TwipsScale scale(dpi, dpi);
  RECT frame{0, 0, scale.X(app::layout::kClientWidth), scale.Y(app::layout::kClientHeight)};
  AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

HICON LoadIconAt(HINSTANCE instance, int id, int pixels) {
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, pixels, pixels, LR_DEFAULTCOLOR));
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = kWindowClass;
  window_class.hIcon = LoadIconAt(instance, VORNEL_ICON_LOGO, GetSystemMetrics(SM_CXICON));
  window_class.hIconSm = LoadIconAt(instance, VORNEL_ICON_LOGO, GetSystemMetrics(SM_CXSMICON));
  // A second window (tests open several) finds the class registered already.
  RegisterClassExW(&window_class);
}

}  // namespace

Win32Window::Win32Window(HINSTANCE instance)
    : instance_(instance), button_face_(CreateSolidBrush(app::layout::kButtonFace)) {
  const INITCOMMONCONTROLSEX common_controls{sizeof(INITCOMMONCONTROLSEX),
                                             ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&common_controls);
  RegisterWindowClass(instance, &Win32Window::WindowProc);

  // Placed as app/placement.h says, over the primary monitor's whole area.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(primary, &monitor);
  const UINT dpi = PrimaryMonitorDpi(primary);
  const SIZE frame = FrameSize(dpi);
  const RECT& area = monitor.rcMonitor;
  const app::PixelPoint corner = app::PlaceWindowInPixels(
      {frame.cx, frame.cy}, {area.left, area.top, area.right - area.left, area.bottom - area.top},
      app::TwipsScale(dpi, dpi));

  // Passing this as the creation parameter lets WindowProc set hwnd_ during WM_NCCREATE, before
  // CreateWindowExW returns; the check below relies on it.
  CreateWindowExW(kWindowExStyle, kWindowClass, Wide(app::WindowCaption()).c_str(), kWindowStyle,
                  corner.x, corner.y, frame.cx, frame.cy, nullptr, nullptr, instance, this);
  // Without a window no controls are made, and main reports the failure.
  if (!hwnd_) return;
  CreateControls();
  // A window that opened on a monitor of another DPI takes that monitor's.
  const UINT window_dpi = GetDpiForWindow(hwnd_);
  if (window_dpi != dpi) {
    const SIZE resized = FrameSize(window_dpi);
    SetWindowPos(hwnd_, nullptr, 0, 0, resized.cx, resized.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  LayOut(window_dpi);
  SetFocus(Control(app::layout::kTabOrder[0]));
}

Win32Window::~Win32Window() {
  // Destroying the window also destroys its child controls and the tooltip; WM_NCDESTROY clears
  // hwnd_ and the user data.
  if (hwnd_) DestroyWindow(hwnd_);
  // Fonts and icons belong to no window and are freed here, after the controls that used them are
  // gone.
  for (HFONT font : {font_, bold_font_}) {
    if (font) DeleteObject(font);
  }
  for (HICON icon : {open_folder_icon_, logo_icon_}) {
    if (icon) DestroyIcon(icon);
  }
  if (button_face_) DeleteObject(button_face_);
}

HWND Win32Window::Control(const char* name) const {
  for (const NamedControl& control : controls_) {
    if (control.name == name) return control.hwnd;
  }
  // Null when no control matches.
  return nullptr;
}

void Win32Window::CreateControls() {
  // Tab follows the order controls are created in: the lines and labels
  // first (they take no focus), then the layout's tab order, then the rest.
  std::vector<const char*> order;
  for (const auto& line : app::layout::kLines) order.push_back(line.name);
  for (const auto& label : app::layout::kLabels) order.push_back(label.name);
  for (const char* name : app::layout::kTabOrder) order.push_back(name);
  for (const auto& control : app::layout::kControls) {
    if (std::find(order.begin(), order.end(), std::string_view(control.name)) == order.end()) {
      order.push_back(control.name);
    }
  }
  for (const char* name : order) {
    const ControlKind& kind = KindOf(name);
    // The ID is the control's index in controls_ plus kFirstControlId; OnCommand matches controls
    // by HWND, not by this ID.
    const int id = kFirstControlId + static_cast<int>(controls_.size());
    // Created with zero size; LayOut places them.
    HWND control =
        CreateWindowExW(kind.ex_style, kind.window_class, Wide(kind.text).c_str(),
                        WS_CHILD | WS_VISIBLE | kind.style, 0, 0, 0, 0, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    controls_.push_back({name, control, kind.bold});
  }
  list_ = Control("Lista");
  extension_edit_ = Control("Text1");
  bar_ = Control("bar1");
  open_button_ = Control("command3");
  run_button_ = Control("command1");
  close_button_ = Control("command2");
  web_address_ = Control("Label6");
  logo_ = Control("Image2");
  // The bar counts in app::kBarSteps steps; SetBarMax and SetBarValue map their values onto them
  // through app::BarStep.
  SendMessageW(bar_, PBM_SETRANGE32, 0, app::kBarSteps);
  // Needs list_ set above, since the tool and the subclass attach to the list.
  CreateListTip();
  // The extension box takes text of any length, as the one it stands for.
  SendMessageW(extension_edit_, EM_SETLIMITTEXT, 0, 0);
}

void Win32Window::LayOut(UINT dpi) {
  // dpi_ is what DrawButton scales its picture, gap and focus inset by.
  dpi_ = dpi;
  const app::TwipsScale scale(dpi, dpi);
  // The controls are told not to redraw when they get the new fonts; the InvalidateRect at the end
  // repaints everything.
  for (HFONT font : {font_, bold_font_}) {
    if (font) DeleteObject(font);
  }
  // A negative height asks for the character height in pixels: 8.25 pt at 96 dpi gives
  // -MulDiv(825, 96, 7200) = -11.
  const int font_height = -MulDiv(kFontCentipoints, static_cast<int>(dpi), 72 * 100);
  const auto new_font = [&](int weight) {
    return CreateFontW(font_height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  };
  font_ = new_font(FW_NORMAL);
  bold_font_ = new_font(FW_BOLD);
  for (const NamedControl& control : controls_) {
    SendMessageW(control.hwnd, WM_SETFONT,
                 reinterpret_cast<WPARAM>(control.bold ? bold_font_ : font_), FALSE);
  }

  // The list's rows as tall as its font's lines.
  TEXTMETRICW metrics{};
  HDC dc = GetDC(list_);
  const HGDIOBJ previous = SelectObject(dc, font_);
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(list_, dc);
  // One pixel more than the font's line height; LBS_OWNERDRAWFIXED uses one height for every row.
  SendMessageW(list_, LB_SETITEMHEIGHT, 0, metrics.tmHeight + 1);

  namespace layout = app::layout;
  const auto place = [&](const char* name, int left, int top, int width, int height) {
    SetWindowPos(Control(name), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // End points included.
  for (const layout::LinePlace& line : layout::kLines) {
    const app::PixelPoint from = scale.Point(line.x1, line.y1);
    const app::PixelPoint to = scale.Point(line.x2, line.y2);
    place(line.name, from.x, from.y, to.x - from.x + 1, to.y - from.y + 1);
  }
  for (const layout::ControlPlace& control : layout::kControls) {
    const app::PixelRect rect =
        scale.Rect(control.left, control.top, control.width, control.height);
    place(control.name, rect.left, rect.top, rect.width, rect.height);
  }
  for (const layout::LabelPlace& label : layout::kLabels) {
    const app::PixelPoint corner = scale.Point(label.left, label.top);
    // Placed at zero size; SizeLabel then fits each label to its text in the new font, which must
    // already be set.
    place(label.name, corner.x, corner.y, 0, 0);
    SizeLabel(Control(label.name));
  }

  // Icons are reloaded at the new size rather than stretched: 16 px at 96 dpi becomes 24 px at
  // 144.
  for (HICON icon : {open_folder_icon_, logo_icon_}) {
    if (icon) DestroyIcon(icon);
  }
  open_folder_icon_ = LoadIconAt(instance_, VORNEL_ICON_OPEN_FOLDER,
                                 MulDiv(kOpenFolderPixels, static_cast<int>(dpi), 96));
  logo_icon_ =
      LoadIconAt(instance_, VORNEL_ICON_LOGO, MulDiv(kLogoPixels, static_cast<int>(dpi), 96));
  SendMessageW(logo_, STM_SETICON, reinterpret_cast<WPARAM>(logo_icon_), 0);
  // Repaints the owner-drawn buttons with the new icon and dpi_.
  InvalidateRect(hwnd_, nullptr, TRUE);
}

std::wstring Win32Window::ListRowText(int row) const {
  const LRESULT length = SendMessageW(list_, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
  // A row that does not exist gives LB_ERR (-1) and empty text.
  if (length < 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT copied = SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(row),
                                      reinterpret_cast<LPARAM>(text.data()));
  // The copied count excludes the terminator, so the resize trims it; LB_ERR gives an empty
  // string.
  text.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
  return text;
}

int Win32Window::ListRowAt(POINT point) const {
  // The point is in the list's client coordinates; the low word is the nearest row.
  const LRESULT hit = SendMessageW(list_, LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
  // The high word says the point is below the last row.
  return HIWORD(hit) ? -1 : static_cast<int>(LOWORD(hit));
}

void Win32Window::CreateListTip() {
  // A top-level popup owned by the main window; TTS_NOPREFIX keeps ampersands in paths literal.
  list_tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_, nullptr);
  if (!list_tip_) return;
  // One tool over the row under the pointer (FollowListRow moves it), its
  // text asked for when it shows (TTN_GETDISPINFOW).
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // TTF_SUBCLASS lets the tip watch the list's mouse messages itself, so none are relayed.
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = list_;
  tool.uId = kListTipTool;
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(list_tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // The subclass data carries this, so the static ListProc reaches the window.
  SetWindowSubclass(list_, &Win32Window::ListProc, kListSubclass,
                    reinterpret_cast<DWORD_PTR>(this));
}

void Win32Window::FollowListRow(POINT pointer) {
  const int row = ListRowAt(pointer);
  // Only a change of row moves the tool, so moving within a row leaves a showing tip alone.
  if (row != tip_row_) CoverListRow(row);
}

void Win32Window::CoverListRow(int row) {
  tip_row_ = row;
  // A tip showing another row's path goes; the new row's comes after the delay.
  SendMessageW(list_tip_, TTM_POP, 0, 0);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = list_;
  tool.uId = kListTipTool;
  // For row -1 the rectangle stays empty, so the tip has nowhere to show.
  if (row >= 0) {
    SendMessageW(list_, LB_GETITEMRECT, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&tool.rect));
  }
  SendMessageW(list_tip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT CALLBACK Win32Window::ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR, DWORD_PTR data) {
  auto* window = reinterpret_cast<Win32Window*>(data);
  switch (message) {
    case WM_MOUSEMOVE:
      window->FollowListRow(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      break;
    // The tooltip sends TTN_GETDISPINFOW to its tool's hwnd, which is the list, so it arrives here
    // rather than at the main window.
    case WM_NOTIFY: {
      auto* tip = reinterpret_cast<NMTTDISPINFOW*>(lparam);
      if (tip->hdr.hwndFrom != window->list_tip_ || tip->hdr.code != TTN_GETDISPINFOW) break;
      // The row under the pointer now: the list may have scrolled under it.
      POINT pointer{};
      GetCursorPos(&pointer);
      ScreenToClient(list, &pointer);
      const int row = window->ListRowAt(pointer);
      // The text is kept in tip_text_ so the pointer handed to the tip stays valid after return;
      // the next request overwrites it.
      window->tip_text_ = row >= 0 ? window->ListRowText(row) : std::wstring();
      tip->lpszText = window->tip_text_.data();
      return 0;
    }
    // Removed as the list is destroyed, so ListProc is never called for a list that is gone.
    case WM_NCDESTROY: RemoveWindowSubclass(list, &Win32Window::ListProc, kListSubclass); break;
    default: break;
  }
  return DefSubclassProc(list, message, wparam, lparam);
}

void Win32Window::DrawListRow(const DRAWITEMSTRUCT& row) {
  // itemID is -1 for an empty list that has focus: only the background and the focus rectangle are
  // drawn.
  const bool selected = row.itemState & ODS_SELECTED;
  FillRect(row.hDC, &row.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  if (row.itemID != static_cast<UINT>(-1)) {
    const std::wstring path = ListRowText(static_cast<int>(row.itemID));
    SetBkMode(row.hDC, TRANSPARENT);
    SetTextColor(row.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT text = row.rcItem;
    text.left += 2;
    // The file's name stays whole; the folders before it give way.
    DrawTextW(row.hDC, path.c_str(), -1, &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_PATH_ELLIPSIS);
  }
  if (row.itemState & ODS_FOCUS) DrawFocusRect(row.hDC, &row.rcItem);
}

void Win32Window::DrawButton(const DRAWITEMSTRUCT& button) {
  const HDC dc = button.hDC;
  const bool pressed = button.itemState & ODS_SELECTED;
  const bool disabled = button.itemState & ODS_DISABLED;
  RECT face = button.rcItem;
  FillRect(dc, &face, button_face_);
  // BF_ADJUST shrinks face to inside the edge, so the content centres in the inner area.
  DrawEdge(dc, &face, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
  // Pressed, the picture and caption sink by a pixel.
  if (pressed) OffsetRect(&face, 1, 1);

  const std::wstring caption = WindowText(button.hwndItem);
  const HGDIOBJ previous_font =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(button.hwndItem, WM_GETFONT, 0, 0)));
  SIZE text{};
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &text);

  // The picture, when the button has one, and the caption, centred together.
  const HICON picture = button.hwndItem == open_button_ ? open_folder_icon_ : nullptr;
  const int picture_size = picture ? MulDiv(kOpenFolderPixels, static_cast<int>(dpi_), 96) : 0;
  const int gap = picture ? MulDiv(kButtonPictureGapPixels, static_cast<int>(dpi_), 96) : 0;
  // Picture, gap and caption are centred as one block: a face from 0 to 100 with a 16 px icon, 4
  // px gap and 60 px caption starts at (0+100-80)/2 = 10.
  int left = (face.left + face.right - (picture_size + gap + text.cx)) / 2;
  if (picture) {
    DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(picture), 0, left,
               (face.top + face.bottom - picture_size) / 2, picture_size, picture_size,
               DST_ICON | (disabled ? DSS_DISABLED : DSS_NORMAL));
    left += picture_size + gap;
  }
  SetBkMode(dc, TRANSPARENT);
  // Enabled captions use the layout's text colour, disabled ones the system grey.
  SetTextColor(dc, disabled ? GetSysColor(COLOR_GRAYTEXT) : app::layout::kButtonText);
  RECT caption_place{left, face.top, face.right, face.bottom};
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &caption_place,
            DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  SelectObject(dc, previous_font);

  // ODS_NOFOCUSRECT is set while keyboard cues are hidden, so the rectangle appears only after
  // keyboard use.
  if ((button.itemState & ODS_FOCUS) && !(button.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = button.rcItem;
    const int inset = MulDiv(kButtonFocusInsetPixels, static_cast<int>(dpi_), 96);
    InflateRect(&focus, -inset, -inset);
    DrawFocusRect(dc, &focus);
  }
}

void Win32Window::SizeLabel(HWND label) {
  const std::wstring text = WindowText(label);
  // Measured with the label's own font, bold for bold labels, so the size fits what it draws.
  HDC dc = GetDC(label);
  const HGDIOBJ previous =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(label, dc);
  SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(label, nullptr, TRUE);
}

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries lpCreateParams; messages before it find no instance and reach
  // DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* window =
        static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  // Clearing the user data sends later messages to DefWindowProcW, and a null hwnd_ tells the
  // destructor and the loops the window is gone.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    window->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return window->HandleMessage(message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Commands with no control handle (lparam 0) are ignored.
      if (lparam) OnCommand(reinterpret_cast<HWND>(lparam), HIWORD(wparam));
      return 0;
    case WM_CLOSE:
      // The session may refuse, and the window then stays open.
      if (session_.MayClose()) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      // Only after RunMessageLoop has started does destruction quit; a window never run that way
      // posts nothing.
      if (quit_on_destroy_) PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      // tick_ points at WaitForRun's argument and is null outside it.
      if (wparam == kTickTimer && tick_) (*tick_)();
      return 0;
    case kRunPostedTaskMessage: RunPostedTask(); return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->hwndItem == list_) {
        DrawListRow(*item);
      } else if (item->CtlType == ODT_BUTTON) {
        DrawButton(*item);
      } else {
        // Neither the list nor a button: left to DefWindowProcW.
        break;
      }
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      // Only the web address gets its colour; the other labels keep the default.
      if (reinterpret_cast<HWND>(lparam) == web_address_) {
        const HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, app::layout::kAddressText);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // The new DPI is in HIWORD(wparam); the suggested rectangle already fits it, so LayOut only
      // rescales the contents.
      LayOut(HIWORD(wparam));
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Window::OnCommand(HWND control, int notification) {
  // STN_CLICKED is the logo's click, sent because it has SS_NOTIFY.
  if (notification != BN_CLICKED && notification != STN_CLICKED) return;
  if (control == open_button_) {
    session_.OpenFolder(ExtensionText());
  } else if (control == run_button_) {
    session_.CompactListed(ExtensionText());
  } else if (control == close_button_) {
    SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  } else if (control == logo_) {
    ShowAbout();
  }
}

int Win32Window::RunMessageLoop() {
  // Set only here, so windows that never run this loop never post WM_QUIT.
  quit_on_destroy_ = true;
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // IsDialogMessageW gives Tab and arrow navigation between the controls.
    if (hwnd_ && IsDialogMessageW(hwnd_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The wParam of WM_QUIT, the code PostQuitMessage was given.
  return static_cast<int>(message.wParam);
}

std::string Win32Window::ExtensionText() const {
  const std::wstring text = WindowText(extension_edit_);
  return Utf8(text.data(), text.size());
}

void Win32Window::ShowAbout() { ShowMessage(app::Message{app::AboutLine()}); }

std::string Win32Window::ChooseFolder(const std::string& prompt, const std::string& start_folder) {
  return window_win32::ChooseFolder(hwnd_, prompt, start_folder);
}

void Win32Window::ShowList(const std::vector<std::string>& paths) {
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list_, LB_RESETCONTENT, 0, 0);
  // Reserves room for all rows before adding them; redraw is off meanwhile, so the list paints
  // once.
  SendMessageW(list_, LB_INITSTORAGE, paths.size(), 0);
  for (const std::string& path : paths) {
    // The temporary wide string lives until LB_ADDSTRING returns, and with LBS_HASSTRINGS the list
    // keeps its own copy.
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(path).c_str()));
  }
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list_, nullptr, TRUE);
  // The tip's row is found again at the pointer's next move.
  CoverListRow(-1);
}

void Win32Window::SelectRow(int row) { SendMessageW(list_, LB_SETCURSEL, row, 0); }

void Win32Window::ShowCaption(app::Caption caption, const std::string& text) {
  // Indexed by app::Caption's underlying value, so its order has to be Label3, Label5, Label2.
  const char* const names[] = {"Label3", "Label5", "Label2"};
  HWND label = Control(names[static_cast<int>(caption)]);
  SetWindowTextW(label, Wide(text).c_str());
  // Labels are only as wide as their text, so a new text needs a new size.
  SizeLabel(label);
}

void Win32Window::SetBarMax(int64_t max) {
  // Negative inputs clamp to zero; each setter stores its value so either can recompute the step
  // with the other's last one.
  bar_max_ = std::max<int64_t>(max, 0);
  SendMessageW(bar_, PBM_SETPOS, app::BarStep(bar_max_, bar_value_), 0);
}

void Win32Window::SetBarValue(double value) {
  bar_value_ = std::max(value, 0.0);
  SendMessageW(bar_, PBM_SETPOS, app::BarStep(bar_max_, bar_value_), 0);
}

void Win32Window::ShowMessage(const app::Message& message) {
  window_win32::ShowMessage(hwnd_, message);
}

bool Win32Window::AskQuestion(const app::Question& question) {
  return window_win32::AskQuestion(hwnd_, question);
}

run::PasswordAnswer Win32Window::AskPassword(const std::string& prompt) {
  return window_win32::AskPassword(hwnd_, prompt);
}

// Posted, not sent, so the close is handled by the message loop after the caller returns, and
// WM_CLOSE still consults the session.
void Win32Window::CloseWindow() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void Win32Window::Post(std::function<void()> task) {
  bool post = false;
  {
    const std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
    // Only the first task of a batch posts a message: the flag stays true until RunPostedTask
    // takes one, so ten quick Posts post once.
    post = !std::exchange(task_message_pending_, true);
  }
  // Posted outside the lock.
  if (post) PostMessageW(hwnd_, kRunPostedTaskMessage, 0, 0);
}

void Win32Window::RunPostedTask() {
  std::function<void()> task;
  bool post = false;
  {
    const std::lock_guard lock(tasks_mutex_);
    // Cleared under the lock, so a Post arriving after this posts anew.
    task_message_pending_ = false;
    if (tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    // The next task gets its message before this one runs: a box this one
    // opens runs its own message loop, which then runs the tasks behind it.
    if (!tasks_.empty()) post = task_message_pending_ = true;
  }
  if (post) PostMessageW(hwnd_, kRunPostedTaskMessage, 0, 0);
  // Runs outside the lock, so the task may itself call Post.
  task();
}

bool Win32Window::BlockedDuringRun(const MSG& message) const {
  const bool input = (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST) ||
                     message.message == WM_KEYDOWN || message.message == WM_KEYUP ||
                     message.message == WM_CHAR || message.message == WM_DEADCHAR;
  // Only mouse and key input is dropped, and the close button still takes it, so a close can still
  // be asked for during a run.
  if (!input || message.hwnd == close_button_) return false;
  // Input to other windows, such as the boxes a task opens, passes.
  return message.hwnd == hwnd_ || IsChild(hwnd_, message.hwnd);
}

void Win32Window::WaitForRun(const std::function<void()>& tick) {
  // tick must outlive the wait; only its address is kept.
  tick_ = &tick;
  waiting_ = true;
  // Each WM_TIMER calls tick through HandleMessage.
  SetTimer(hwnd_, kTickTimer, kTickMilliseconds, nullptr);
  // A quit asked for meanwhile is passed on once the run is over.
  bool quit = false;
  WPARAM quit_code = 0;
  MSG message{};
  while (waiting_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // Only invalid arguments make it fail; the run's end then waits on the worker.
    if (got == -1) break;
    // WM_QUIT is remembered instead of ending the wait, and reposted after it.
    if (got == 0) {
      quit = true;
      quit_code = message.wParam;
      continue;
    }
    if (BlockedDuringRun(message)) continue;
    if (IsDialogMessageW(hwnd_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  KillTimer(hwnd_, kTickTimer);
  tick_ = nullptr;
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
}

void Win32Window::EndWait() { waiting_ = false; }

}  // namespace vornel::window_win32
