// Vornel for Windows: compacts the Access databases of a folder in bulk.
#include <objbase.h>
#include <windows.h>

#include "files/file_system_win32.h"
#include "window_win32/win32_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // The shell's folder chooser needs COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  vornel::window_win32::Win32Window window(instance);
  if (!window.hwnd()) {
    MessageBoxW(nullptr,
                vornel::files::win32::Wide(
                    "O Vornel não conseguiu abrir a sua janela (o Windows recusou criá-la). "
                    "Feche outros programas e abra o Vornel de novo.")
                    .c_str(),
                L"Vornel", MB_OK | MB_ICONERROR);
    return 1;
  }
  ShowWindow(window.hwnd(), show);
  UpdateWindow(window.hwnd());
  const int exit_code = window.RunMessageLoop();
  CoUninitialize();
  return exit_code;
}
