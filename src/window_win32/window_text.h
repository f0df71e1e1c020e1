// A window's text (a control's caption, an edit box's contents), whole.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

namespace vornel::window_win32 {

inline std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(
      std::max(GetWindowTextW(window, text.data(), static_cast<int>(text.size())), 0)));
  return text;
}

}  // namespace vornel::window_win32
