// The box that asks for a database's password during a run: masked input,
// the file named, OK and "Pular", and a choice to try the same password on
// the other protected databases of the run. Nothing typed is kept by the
// box once it closes.
#pragma once

#include "run/compaction_run.h"

#include <QString>

class QWidget;

namespace vornel::window {

inline constexpr char kPasswordBoxName[] = "PasswordBox";

// Waits until the box is closed. `wrong_before`: the last password given for
// this database did not open it.
run::PasswordAnswer AskPassword(QWidget* owner, const QString& database, bool wrong_before);

}  // namespace vornel::window
