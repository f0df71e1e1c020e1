// Vornel: compacts the Access databases of a folder in bulk.
#include <QApplication>

#include "resources/version.h"
#include "window/texts.h"
#include "window/translations.h"
#include "window/vornel_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(vornel::window::kAppTitle));
  QApplication::setApplicationVersion(QString::fromLatin1(vornel::kVersion));
  vornel::window::LoadQtTranslations(&app);
  vornel::window::Vornel window;
  window.show();
  return app.exec();
}
