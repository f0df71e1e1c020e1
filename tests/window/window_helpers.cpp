/*
 * Drives the real window from tests. AnswerMessageBoxes runs an action while a 5 ms timer answers
 * every message box it opens. FolderChooserAnswer replaces the folder chooser with a fixed answer
 * for as long as it lives. LabelText, ListItems and Click reach controls by object name.
 */
#include "window_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>

namespace vornel::window::testing {

std::vector<SeenMessageBox> AnswerMessageBoxes(const std::function<void()>& action,
                                               const std::function<void()>& on_box) {
  std::vector<SeenMessageBox> seen;
  QTimer poll;
  poll.setInterval(5);
  // A box shown with exec() runs its own event loop, so this timer still fires while action() is
  // blocked inside it.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen.push_back({box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                    box->standardButtons()});
    if (on_box) on_box();
    // Boxes without an Ok button, such as a two-button question, are rejected, as Esc would.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click(); else box->reject();
  });
  poll.start();
  action();
  poll.stop();
  return seen;
}

FolderChooserAnswer::FolderChooserAnswer(QString folder) : folder_(std::move(folder)) {
  // The hook captures this, so the object must stay where it is until the destructor removes the
  // hook.
  VornelFunc::SetBrowseFolderAnswerForTests([this](QWidget* owner, const QString& prompt) {
    owners_.push_back(owner);
    prompts_.append(prompt);
    return folder_;
  });
}

FolderChooserAnswer::~FolderChooserAnswer() { VornelFunc::SetBrowseFolderAnswerForTests({}); }

QString LabelText(const Vornel& window, const char* name) {
  return Find<QLabel>(window, name)->text();
}

QStringList ListItems(const Vornel& window) {
  QStringList items;
  const QListWidget* list = Find<QListWidget>(window, "Lista");
  for (int row = 0; row < list->count(); ++row) items.append(list->item(row)->text());
  return items;
}

void Click(const Vornel& window, const char* name) {
  QWidget* control = Find<QWidget>(window, name);
  QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}

}  // namespace vornel::window::testing
