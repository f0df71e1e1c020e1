// Qt's own Brazilian Portuguese translations, so that the standard dialogs
// (the folder chooser, the buttons of every box) speak the window's language.
#pragma once

class QCoreApplication;
class QTranslator;

namespace vornel::window_qt {

// Installs Qt's pt_BR translations (Debian package qt6-translations-l10n),
// owned by `application`; null when they are not installed, and the dialogs
// stay in English.
QTranslator* LoadQtTranslations(QCoreApplication* application);

}  // namespace vornel::window_qt
