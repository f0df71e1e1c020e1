// The boxes the window opens over itself: the folder chooser, the message
// and question boxes titled "Vornel", and the masked password box. Texts are
// UTF-8 here and UTF-16 at the Windows API.
#pragma once

#include <windows.h>

#include <string>

#include "app/window_view.h"
#include "run/compaction_run.h"

namespace vornel::window_win32 {

// The shell's folder chooser with `prompt` and a box to type a folder in,
// opening at `start_folder` (the working folder when empty); empty when the
// user cancels.
std::string ChooseFolder(HWND owner, const std::string& prompt, const std::string& start_folder);

// A task dialog (a message box where Common Controls 6 is missing): `text`,
// `detail` in smaller type below it, `details` behind "Mostrar detalhes...".
void ShowMessage(HWND owner, const app::Message& message);
// The same with the question's two answers; Esc and the close box answer `no`.
bool AskQuestion(HWND owner, const app::Question& question);

// The password box: `prompt`, a masked box, the try-on-others box, OK and
// "Pular". The typed text is wiped from the box and from the copies made
// here when it closes.
run::PasswordAnswer AskPassword(HWND owner, const std::string& prompt);

}  // namespace vornel::window_win32
