/*
 * Builds the program's modal boxes on a stack QMessageBox titled with the application title,
 * without an icon and with plain-text content. ShowMessage offers a single OK button. AskQuestion
 * adds two custom buttons and reads which one was clicked after exec returns.
 */
#include "window_qt/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/texts.h"

namespace vornel::window_qt {

void ShowMessage(QWidget* owner, const QString& text, const QString& detail,
                 const QString& details) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(app::kAppTitle), text, QMessageBox::Ok,
                  owner);
  // Plain text, so a path or name containing '<' is never taken for rich text.
  box.setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) box.setInformativeText(detail);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

bool AskQuestion(QWidget* owner, const QString& text, const QString& question, const QString& yes,
                 const QString& no, const QString& details) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(app::kAppTitle), text,
                  QMessageBox::NoButton, owner);
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(question);
  if (!details.isEmpty()) box.setDetailedText(details);
  QAbstractButton* yes_button = box.addButton(yes, QMessageBox::AcceptRole);
  QAbstractButton* no_button = box.addButton(no, QMessageBox::RejectRole);
  // "No" is both the default and the Escape button, so Enter or Esc alone never answers "yes".
  box.setDefaultButton(qobject_cast<QPushButton*>(no_button));
  box.setEscapeButton(no_button);
  box.exec();
  // Compared by pointer: any way of closing other than pressing "yes", the close box included,
  // gives false.
  return box.clickedButton() == yes_button;
}

}  // namespace vornel::window_qt
