// The program's message boxes: modal to the window, titled "Vornel", an OK
// button only, no icon. The call waits until the box is closed.
#pragma once

#include <QString>

class QWidget;

namespace vornel::window {

// `detail`, when given, is shown in smaller type below `text`.
void ShowMessage(QWidget* owner, const QString& text, const QString& detail = {});

}  // namespace vornel::window
