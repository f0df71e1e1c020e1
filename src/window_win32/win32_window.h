// The main window "Vornel" as a plain Win32 window: the controls of
// app/layout.h at their places in twips, scaled for the monitor's DPI. It
// forwards each click to the session (app/session.h), which decides what
// happens, and draws what that says.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/session.h"
#include "app/window_view.h"

namespace vornel::window_win32 {

class Win32Window : private app::WindowView {
 public:
  // Creates the window, hidden, placed on the primary monitor; hwnd() is
  // null when Windows refused to create it.
  explicit Win32Window(HINSTANCE instance);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  HWND hwnd() const { return hwnd_; }
  // The control the layout calls `name` ("command1", "Label3"...); null for
  // a name it does not have.
  HWND Control(const char* name) const;
  // The DPI the window is laid out for.
  UINT dpi() const { return dpi_; }

  // Runs the window's message loop until it is destroyed: Tab moves between
  // its controls. Returns the program's exit code.
  int RunMessageLoop();

  const app::RunTotals& totals() const { return session_.totals(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  void CreateControls();
  // Fonts, positions and sizes at `dpi`.
  void LayOut(UINT dpi);
  void SizeLabel(HWND label);
  void DrawListRow(const DRAWITEMSTRUCT& row);
  std::wstring ListRowText(int row) const;
  // The list's row at `point` of its client area; -1 below the last.
  int ListRowAt(POINT point) const;
  // The tooltip that shows the whole path of the row under the pointer, as
  // the row itself may lose its middle.
  void CreateListTip();
  void FollowListRow(POINT pointer);
  // The tooltip's tool over `row`, or nowhere for -1.
  void CoverListRow(int row);
  static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR subclass, DWORD_PTR data);
  // A button in the layout's colours, with its picture, focus rectangle and
  // pressed and disabled looks.
  void DrawButton(const DRAWITEMSTRUCT& button);
  void OnCommand(HWND control, int notification);
  void RunPostedTask();
  // True for mouse and key input that a run in progress drops: everything
  // in the window but "Fechar" and the close box.
  bool BlockedDuringRun(const MSG& message) const;
  void ShowAbout();
  std::string ExtensionText() const;

  // app::WindowView
  std::string ChooseFolder(const std::string& prompt, const std::string& start_folder) override;
  void ShowList(const std::vector<std::string>& paths) override;
  void SelectRow(int row) override;
  void ShowCaption(app::Caption caption, const std::string& text) override;
  void SetBarMax(int64_t max) override;
  void SetBarValue(double value) override;
  void ShowMessage(const app::Message& message) override;
  bool AskQuestion(const app::Question& question) override;
  run::PasswordAnswer AskPassword(const std::string& prompt) override;
  void CloseWindow() override;
  void Post(std::function<void()> task) override;
  void WaitForRun(const std::function<void()>& tick) override;
  void EndWait() override;

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HICON open_folder_icon_ = nullptr;
  HICON logo_icon_ = nullptr;
  HBRUSH button_face_ = nullptr;
  // Every control by its name in the layout, and whether its text is bold.
  struct NamedControl {
    std::string name;
    HWND hwnd;
    bool bold;
  };
  std::vector<NamedControl> controls_;
  HWND list_ = nullptr;
  HWND list_tip_ = nullptr;
  // The row the tooltip's tool covers (-1: none) and the text it shows.
  int tip_row_ = -1;
  std::wstring tip_text_;
  HWND extension_edit_ = nullptr;
  HWND bar_ = nullptr;
  HWND open_button_ = nullptr;
  HWND run_button_ = nullptr;
  HWND close_button_ = nullptr;
  HWND web_address_ = nullptr;
  HWND logo_ = nullptr;

  int64_t bar_max_ = app::Session::kBarMaxAtStart;
  double bar_value_ = 0;

  // Tasks posted from any thread, run in order on the window's thread; one
  // window message stands for them at a time.
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool task_message_pending_ = false;

  // While a run works: its tick, and whether EndWait() was called.
  const std::function<void()>* tick_ = nullptr;
  bool waiting_ = false;
  // Set by RunMessageLoop(): the program ends when the window is destroyed.
  bool quit_on_destroy_ = false;

  app::Session session_{this};
};

}  // namespace vornel::window_win32
