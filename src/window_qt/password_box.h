// The box that asks for a database's password during a run: masked input,
// the prompt naming the file (app/texts.h), OK and "Pular", and a choice to
// try the same password on the other protected databases of the run. Nothing
// typed is kept by the box once it closes.
#pragma once

#include <QString>

#include "run/compaction_run.h"

class QWidget;

namespace vornel::window_qt {

inline constexpr char kPasswordBoxName[] = "PasswordBox";

// Waits until the box is closed.
run::PasswordAnswer AskPassword(QWidget* owner, const QString& prompt);

}  // namespace vornel::window_qt
