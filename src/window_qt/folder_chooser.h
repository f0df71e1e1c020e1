// The folder chooser behind "Abrir...": BrowseFolder, the Qt window's
// counterpart of the Win32 window's shell chooser (window_win32/boxes.h).
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace vornel::window_qt {

// Opens the desktop's folder chooser, owned by `owner`, with `prompt` as its
// title, showing `start_folder` first (the working folder when empty).
// Returns the chosen folder's path as the chooser gives it, or the empty
// string when the user cancels. Waits until the chooser is closed.
QString BrowseFolder(QWidget* owner, const QString& prompt, const QString& start_folder = {});

// Lets tests answer BrowseFolder without a dialog: while an answer is set,
// BrowseFolder returns what it returns. An empty function restores the dialog.
using BrowseFolderAnswer =
    std::function<QString(QWidget* owner, const QString& prompt, const QString& start_folder)>;
void SetBrowseFolderAnswerForTests(BrowseFolderAnswer answer);

}  // namespace vornel::window_qt
