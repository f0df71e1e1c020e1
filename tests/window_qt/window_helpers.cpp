/*
 * Answers the window's modal dialogs during tests by polling: while a test's action runs and a
 * dialog's own loop turns the event loop, a 5 ms QTimer looks at the active modal widget, records
 * what it shows and presses a button. `AnswerMessageBoxes` does this for message boxes for the
 * length of one action, and `PasswordBoxAnswers` does it for the dialog named `kPasswordBoxName`
 * for as long as the object lives. The two can poll together, because each ignores the other's
 * dialog by type or by name. `FolderChooserAnswer` replaces the folder browser with a fixed answer
 * until destroyed, and the remaining helpers find controls by object name and click them.
 */
#include "window_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "window_qt/password_box.h"

namespace vornel::window_qt::testing {

// The timer fires only while the event loop turns inside `action`, for instance inside a box's own
// modal loop; boxes opened and closed without that are never seen.
std::vector<SeenMessageBox> AnswerMessageBoxes(
    const std::function<void()>& action, const std::function<void()>& on_box,
    const std::function<QString(const SeenMessageBox&)>& choose) {
  std::vector<SeenMessageBox> seen;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box not yet visible is left for a later tick rather than recorded half-built.
    if (!box || !box->isVisible()) return;
    SeenMessageBox shown{box->windowTitle(),
                         box->text(),
                         box->informativeText(),
                         box->detailedText(),
                         box->icon(),
                         box->standardButtons(),
                         {}};
    for (QAbstractButton* button : box->buttons()) shown.button_texts.append(button->text());
    seen.push_back(shown);
    if (on_box) on_box();
    // The chosen text is matched against the button texts. If it is empty or matches nothing, OK
    // is pressed, and a box without OK is rejected.
    const QString chosen = choose ? choose(shown) : QString();
    for (QAbstractButton* button : box->buttons()) {
      if (!chosen.isEmpty() && button->text() == chosen) return button->click();
    }
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->reject();
  });
  poll.start();
  action();
  // Stopping right after `action` keeps this timer from answering boxes opened by later code.
  poll.stop();
  return seen;
}

// The timer lives on the heap and belongs to this object; deleting it in the destructor stops the
// polling.
PasswordBoxAnswers::PasswordBoxAnswers(std::vector<PasswordReply> replies)
    : replies_(std::move(replies)), poll_(new QTimer) {
  poll_->setInterval(5);
  QObject::connect(poll_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Only the password dialog, told apart by its object name, is handled; message boxes are left
    // to `AnswerMessageBoxes`.
    if (!box || !box->isVisible() || box->objectName() != QLatin1String(kPasswordBoxName)) return;
    auto* password = box->findChild<QLineEdit*>("password");
    auto* same = box->findChild<QCheckBox*>("sameForOthers");
    SeenPasswordBox seen{box->windowTitle(),
                         box->findChild<QLabel*>("prompt")->text(),
                         password->echoMode() == QLineEdit::Password,
                         {},
                         same->text()};
    for (QAbstractButton* button : box->findChild<QDialogButtonBox*>()->buttons())
      seen.buttons.append(button->text());
    seen_.push_back(seen);
    // Box n takes `replies_[n - 1]`, and any box past the end is skipped. With two replies, a
    // third box is skipped.
    const PasswordReply reply =
        seen_.size() <= replies_.size() ? replies_[seen_.size() - 1] : PasswordReply{{}, true};
    // A skip presses "skip" and types nothing, so the checkbox keeps whatever state it had.
    if (reply.skip) return box->findChild<QPushButton*>("skip")->click();
    QTest::keyClicks(password, reply.password);
    // The checkbox is set on every answered box, so a reply without `same_for_others` clears it.
    same->setChecked(reply.same_for_others);
    box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  poll_->start();
}

PasswordBoxAnswers::~PasswordBoxAnswers() { delete poll_; }

// The hook captures `this`, so the object must outlive every browse call made while it is
// installed; the destructor removes the hook.
FolderChooserAnswer::FolderChooserAnswer(QString folder) : folder_(std::move(folder)) {
  SetBrowseFolderAnswerForTests(
      [this](QWidget* owner, const QString& prompt, const QString& start_folder) {
        owners_.push_back(owner);
        prompts_.append(prompt);
        start_folders_.append(start_folder);
        return folder_;
      });
}

FolderChooserAnswer::~FolderChooserAnswer() { SetBrowseFolderAnswerForTests({}); }

QString LabelText(const QtWindow& window, const char* name) {
  return Find<QLabel>(window, name)->text();
}

QStringList ListItems(const QtWindow& window) {
  QStringList items;
  const QListWidget* list = Find<QListWidget>(window, "Lista");
  for (int row = 0; row < list->count(); ++row) items.append(list->item(row)->text());
  return items;
}

void Click(const QtWindow& window, const char* name) {
  QWidget* control = Find<QWidget>(window, name);
  // The click lands at the centre so it hits the control itself, just as a user's press would.
  QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}

}  // namespace vornel::window_qt::testing
