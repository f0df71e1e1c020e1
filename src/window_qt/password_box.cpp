/*
 * Builds the password box on the stack and runs it modally: a wrapped prompt, a masked edit, a
 * check box and OK/skip buttons laid out vertically. Each control gets an object name that tests
 * can look up. The answer is filled in only when OK accepts the box. The typed text goes into it
 * as UTF-8, and the temporary UTF-8 copy is wiped before returning. Otherwise the answer stays
 * default-built, with given unset.
 */
#include "window_qt/password_box.h"

#include <openssl/crypto.h>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/texts.h"

namespace vornel::window_qt {

run::PasswordAnswer AskPassword(QWidget* owner, const QString& prompt_text) {
  QDialog box(owner);
  box.setObjectName(QString::fromLatin1(kPasswordBoxName));
  box.setWindowTitle(QString::fromUtf8(app::kAppTitle));

  auto* prompt = new QLabel(&box);
  prompt->setObjectName(QStringLiteral("prompt"));
  prompt->setTextFormat(Qt::PlainText);
  prompt->setWordWrap(true);
  prompt->setText(prompt_text);
  auto* password = new QLineEdit(&box);
  password->setObjectName(QStringLiteral("password"));
  password->setEchoMode(QLineEdit::Password);
  auto* same_for_others = new QCheckBox(QString::fromUtf8(app::kTryOnOthersText), &box);
  same_for_others->setObjectName(QStringLiteral("sameForOthers"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  // Skip takes the reject role, so skip, Esc and the close box all end the box without filling in
  // the answer.
  QPushButton* skip =
      buttons->addButton(QString::fromUtf8(app::kSkipButton), QDialogButtonBox::RejectRole);
  skip->setObjectName(QStringLiteral("skip"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);

  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(prompt);
  layout->addWidget(password);
  layout->addWidget(same_for_others);
  layout->addWidget(buttons);
  // Focus goes to the masked edit, so the user can type at once.
  password->setFocus();

  run::PasswordAnswer answer;
  if (box.exec() == QDialog::Accepted) {
    QByteArray typed = password->text().toUtf8();
    answer.given = true;
    answer.password.assign(typed.constData(), static_cast<size_t>(typed.size()));
    answer.try_on_others = same_for_others->isChecked();
    // OPENSSL_cleanse overwrites the intermediate UTF-8 bytes so they do not linger in freed
    // memory.
    OPENSSL_cleanse(typed.data(), static_cast<size_t>(typed.size()));
  }
  // Empties the edit before the box is destroyed on return.
  password->clear();
  return answer;
}

}  // namespace vornel::window_qt
