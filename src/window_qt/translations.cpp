/*
 * Loads Qt's own pt_BR catalogue from Qt's translations folder and installs it for the whole
 * application, parented to `application` so it lives as long as that does.
 */
#include "window_qt/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vornel::window_qt {

QTranslator* LoadQtTranslations(QCoreApplication* application) {
  auto* translator = new QTranslator(application);
  if (!translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qt"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // A failed load installs nothing and leaves nothing owned.
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

}  // namespace vornel::window_qt
