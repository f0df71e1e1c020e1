/*
 * Shows one modal box titled with the program's name, with an OK button and plain text only.
 */
#include "window/message_box.h"

#include "window/texts.h"

#include <QMessageBox>

namespace vornel::window {

void ShowMessage(QWidget* owner, const QString& text, const QString& detail, const QString& details) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok,
                  owner);
  box.setTextFormat(Qt::PlainText);
  // An empty string leaves out the smaller text, and likewise the hidden details pane below.
  if (!detail.isEmpty()) box.setInformativeText(detail);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

}  // namespace vornel::window
