// Vornel: compacts the Access databases of a folder in bulk.
#include <QApplication>

#include "app/texts.h"
#include "files/process_heap.h"
#include "resources/version.h"
#include "window_qt/qt_window.h"
#include "window_qt/translations.h"

int main(int argc, char* argv[]) {
  // Runs first, before QApplication or any window allocates anything.
  vornel::files::ReturnLargeBlocksWhenFreed();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(vornel::app::kAppTitle));
  QApplication::setApplicationVersion(QString::fromLatin1(vornel::kVersion));
  // Loaded after the application exists and before the window is built.
  vornel::window_qt::LoadQtTranslations(&app);
  vornel::window_qt::QtWindow window;
  window.show();
  // exec runs the event loop until the last window closes and returns the exit code.
  return app.exec();
}
