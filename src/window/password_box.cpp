/*
 * Builds a password dialog on the stack, runs it modally and returns what was typed as a
 * PasswordAnswer. The labels, field, check box and buttons are children of the dialog and go with
 * it when the call returns. Only an accepted dialog fills the answer; any other ending returns it
 * as default-constructed.
 */
#include "window/password_box.h"

#include "window/texts.h"

#include <openssl/crypto.h>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vornel::window {

run::PasswordAnswer AskPassword(QWidget* owner, const QString& database, bool wrong_before) {
  QDialog box(owner);
  // Each control gets an object name, so the box and its parts can be found by name.
  box.setObjectName(QString::fromLatin1(kPasswordBoxName));
  box.setWindowTitle(QString::fromLatin1(kAppTitle));

  auto* prompt = new QLabel(&box);
  prompt->setObjectName(QStringLiteral("prompt"));
  prompt->setTextFormat(Qt::PlainText);
  prompt->setWordWrap(true);
  // The wording changes with wrong_before, so a repeated prompt says the last password did not
  // open this database.
  prompt->setText(wrong_before
                      ? QStringLiteral("A senha digitada não abriu o banco de dados '%1'. Digite a senha de novo:")
                            .arg(database)
                      : QStringLiteral("O banco de dados '%1' está protegido por senha. Digite a senha:")
                            .arg(database));
  auto* password = new QLineEdit(&box);
  password->setObjectName(QStringLiteral("password"));
  password->setEchoMode(QLineEdit::Password);
  auto* same_for_others = new QCheckBox(
      QStringLiteral("Tentar esta senha nos outros bancos de dados protegidos desta execução"), &box);
  same_for_others->setObjectName(QStringLiteral("sameForOthers"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  // "Pular" takes the reject role, so it ends the box just as Escape or closing the window does:
  // exec() returns Rejected and nothing is filled in.
  QPushButton* skip = buttons->addButton(QStringLiteral("Pular"), QDialogButtonBox::RejectRole);
  skip->setObjectName(QStringLiteral("skip"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);

  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(prompt);
  layout->addWidget(password);
  layout->addWidget(same_for_others);
  layout->addWidget(buttons);
  password->setFocus();

  run::PasswordAnswer answer;
  if (box.exec() == QDialog::Accepted) {
    // The typed text is copied as UTF-8 bytes into the answer, then the temporary byte array is
    // overwritten with OPENSSL_cleanse before it is freed.
    QByteArray typed = password->text().toUtf8();
    answer.given = true;
    answer.password.assign(typed.constData(), static_cast<size_t>(typed.size()));
    answer.try_on_others = same_for_others->isChecked();
    OPENSSL_cleanse(typed.data(), static_cast<size_t>(typed.size()));
  }
  // The field is emptied before the dialog is destroyed, on both endings.
  password->clear();
  return answer;
}

}  // namespace vornel::window
