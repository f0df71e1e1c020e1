/*
 * Implements the window's modal boxes on Win32: the shell folder chooser, a task dialog found at
 * run time in comctl32 with a message-box fallback, and the password dialog from the program's
 * resources. Texts are converted to UTF-16 first, and each wide copy outlives the call that points
 * into it. The password box reaches its caller's state through DWLP_USER.
 */
#include "window_win32/boxes.h"

#include <commctrl.h>
#include <shlobj.h>

#include <cwchar>

#include "app/texts.h"
#include "files/file_system_win32.h"
#include "window_win32/resource_ids.h"

namespace vornel::window_win32 {
namespace {

using files::win32::Utf8;
using files::win32::Wide;

// Runs once the chooser is ready; start_folder is the wide string ChooseFolder put in lParam, and
// TRUE tells the chooser it is a path rather than an item list.
int CALLBACK OnFolderChooserEvent(HWND chooser, UINT event, LPARAM, LPARAM start_folder) {
  if (event == BFFM_INITIALIZED) SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, start_folder);
  return 0;
}

std::wstring WorkingFolder() {
  // The first call, with no buffer, returns the size including the terminator; the second returns
  // the characters copied without it, so the resize drops the trailing null.
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

// TaskDialogIndirect, in Common Controls 6 only (the manifest asks for them).
using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
TaskDialogFunction FindTaskDialog() {
  // A module that is not loaded or an export that is missing gives null, and OpenBox then falls
  // back to MessageBoxW.
  const HMODULE common_controls = GetModuleHandleW(L"comctl32.dll");
  if (!common_controls) return nullptr;
  const FARPROC found = GetProcAddress(common_controls, "TaskDialogIndirect");
  return reinterpret_cast<TaskDialogFunction>(reinterpret_cast<void (*)()>(found));
}

// A box titled "Vornel" with OK, or with `yes` and `no` when given; returns
// IDYES for `yes`.
int OpenBox(HWND owner, const std::string& text, const std::string& detail,
            const std::string& details, const std::string& yes = {}, const std::string& no = {}) {
  const std::wstring title = Wide(app::kAppTitle);
  const std::wstring wide_text = Wide(text);
  const std::wstring wide_detail = Wide(detail);
  const std::wstring wide_details = Wide(details);
  if (const TaskDialogFunction task_dialog = FindTaskDialog()) {
    const std::wstring show_details = Wide(app::kShowDetailsButton);
    const std::wstring hide_details = Wide(app::kHideDetailsButton);
    const std::wstring wide_yes = Wide(yes);
    const std::wstring wide_no = Wide(no);
    // Both answer strings are built even for an OK box; answers is only handed over when `yes` is
    // given.
    const TASKDIALOG_BUTTON answers[] = {{IDYES, wide_yes.c_str()}, {IDNO, wide_no.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainInstruction = wide_text.c_str();
    if (!detail.empty()) config.pszContent = wide_detail.c_str();
    if (!details.empty()) {
      config.pszExpandedInformation = wide_details.c_str();
      config.pszCollapsedControlText = show_details.c_str();
      config.pszExpandedControlText = hide_details.c_str();
    }
    if (yes.empty()) {
      config.dwCommonButtons = TDCBF_OK_BUTTON;
    } else {
      config.pButtons = answers;
      config.cButtons = 2;
      // Enter alone answers no.
      config.nDefaultButton = IDNO;
    }
    // Esc and the close box leave IDCANCEL, which AskQuestion reads as no; a failed call falls
    // through to the message box.
    int pressed = IDCANCEL;
    if (SUCCEEDED(task_dialog(&config, &pressed, nullptr, nullptr))) return pressed;
  }
  // Without a task dialog everything shows at once, with Windows' own answers.
  std::wstring all = wide_text;
  for (const std::wstring* part : {&wide_detail, &wide_details}) {
    if (!part->empty()) all += L"\n\n" + *part;
  }
  return MessageBoxW(owner, all.c_str(), title.c_str(),
                     yes.empty() ? MB_OK : MB_YESNO | MB_DEFBUTTON2);
}

// Shared by AskPassword and PasswordBoxProc for the dialog's life: the prompt in, the answer out.
struct PasswordBoxState {
  std::wstring prompt;
  run::PasswordAnswer answer;
};

INT_PTR CALLBACK PasswordBoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    // WM_INITDIALOG's lparam is the &state passed to DialogBoxParamW; storing it here is how later
    // messages find it.
    SetWindowLongPtrW(box, DWLP_USER, lparam);
    const auto* state = reinterpret_cast<const PasswordBoxState*>(lparam);
    SetWindowTextW(box, Wide(app::kAppTitle).c_str());
    SetDlgItemTextW(box, VORNEL_PASSWORD_PROMPT, state->prompt.c_str());
    SetDlgItemTextW(box, VORNEL_PASSWORD_TRY_ON_OTHERS, Wide(app::kTryOnOthersText).c_str());
    SetDlgItemTextW(box, IDOK, L"OK");
    SetDlgItemTextW(box, IDCANCEL, Wide(app::kSkipButton).c_str());
    SetFocus(GetDlgItem(box, VORNEL_PASSWORD_EDIT));
    return FALSE;  // the focus is set
  }
  if (message != WM_COMMAND) return FALSE;
  const int pressed = LOWORD(wparam);
  // Only OK and Skip close the box; Esc also arrives as IDCANCEL.
  if (pressed != IDOK && pressed != IDCANCEL) return FALSE;
  auto* state = reinterpret_cast<PasswordBoxState*>(GetWindowLongPtrW(box, DWLP_USER));
  const HWND edit = GetDlgItem(box, VORNEL_PASSWORD_EDIT);
  if (pressed == IDOK) {
    // Room for the terminator GetWindowTextW writes; length is what it copied, without it.
    std::wstring typed(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    const int length = GetWindowTextW(edit, typed.data(), static_cast<int>(typed.size()));
    state->answer.given = true;
    state->answer.password = Utf8(typed.data(), static_cast<size_t>(length));
    state->answer.try_on_others =
        IsDlgButtonChecked(box, VORNEL_PASSWORD_TRY_ON_OTHERS) == BST_CHECKED;
    // The wide copy is zeroed before the string frees it; the UTF-8 copy in answer stays for the
    // caller.
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
  }
  // Runs on both OK and Skip, so the typed text never stays in the control.
  SetWindowTextW(edit, L"");
  EndDialog(box, pressed);
  return TRUE;
}

}  // namespace

std::string ChooseFolder(HWND owner, const std::string& prompt, const std::string& start_folder) {
  const std::wstring title = Wide(prompt);
  const std::wstring start = start_folder.empty() ? WorkingFolder() : Wide(start_folder);
  BROWSEINFOW chooser{};
  chooser.hwndOwner = owner;
  chooser.lpszTitle = title.c_str();
  // BIF_EDITBOX: a folder can be typed as well as picked.
  chooser.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
  chooser.lpfn = OnFolderChooserEvent;
  // start must outlive SHBrowseForFolderW, since the callback reads it through this pointer.
  chooser.lParam = reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&chooser);
  if (!chosen) return {};
  // Room for the longest path Windows has.
  std::wstring path(32768, L'\0');
  const BOOL found =
      SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
  // The item list is the shell's allocation, freed whether or not a path came out of it.
  CoTaskMemFree(chosen);
  if (!found) return {};
  return Utf8(path.c_str(), std::wcslen(path.c_str()));
}

void ShowMessage(HWND owner, const app::Message& message) {
  OpenBox(owner, message.text, message.detail, message.details);
}

bool AskQuestion(HWND owner, const app::Question& question) {
  return OpenBox(owner, question.text, question.question, question.details, question.yes,
                 question.no) == IDYES;
}

run::PasswordAnswer AskPassword(HWND owner, const std::string& prompt) {
  PasswordBoxState state{Wide(prompt), {}};
  const HINSTANCE program = GetModuleHandleW(nullptr);
  // Returns only after PasswordBoxProc calls EndDialog, so state is filled by then.
  DialogBoxParamW(program, MAKEINTRESOURCEW(VORNEL_PASSWORD_BOX), owner, PasswordBoxProc,
                  reinterpret_cast<LPARAM>(&state));
  return std::move(state.answer);
}

}  // namespace vornel::window_win32
