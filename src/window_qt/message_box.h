// The program's message boxes: modal to the window, titled "Vornel", an OK
// button only, no icon. The call waits until the box is closed.
#pragma once

#include <QString>

class QWidget;

namespace vornel::window_qt {

// `detail`, when given, is shown in smaller type below `text`; `details`,
// when given, behind the box's "Mostrar detalhes..." button (for long lists).
void ShowMessage(QWidget* owner, const QString& text, const QString& detail = {},
                 const QString& details = {});

// The same box asking a question with two answers, `yes` and `no` (Esc
// answers `no`); true when `yes` was pressed.
bool AskQuestion(QWidget* owner, const QString& text, const QString& question, const QString& yes,
                 const QString& no, const QString& details = {});

}  // namespace vornel::window_qt
