// What the window tests share: answering the folder chooser and message
// boxes, and reaching the window's controls by their design names.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

#include "window_qt/folder_chooser.h"
#include "window_qt/qt_window.h"

namespace vornel::window_qt::testing {

// A message box as the user saw it.
struct SeenMessageBox {
  QString title;
  QString text;
  QString informative_text;
  QString detailed_text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QStringList button_texts;
};

// Runs `action`, pressing OK on every message box it opens (or, for a
// question, the button whose text `choose` gives; none given rejects it);
// returns them in order. `on_box`, if given, runs while each box is still
// open.
std::vector<SeenMessageBox> AnswerMessageBoxes(
    const std::function<void()>& action, const std::function<void()>& on_box = {},
    const std::function<QString(const SeenMessageBox&)>& choose = {});

// While alive, BrowseFolder answers `folder` without a dialog and records
// each prompt and owner it was called with.
class FolderChooserAnswer {
 public:
  explicit FolderChooserAnswer(QString folder);
  ~FolderChooserAnswer();
  void set_folder(QString folder) { folder_ = std::move(folder); }
  const QStringList& prompts() const { return prompts_; }
  const QStringList& start_folders() const { return start_folders_; }
  const std::vector<QWidget*>& owners() const { return owners_; }

 private:
  QString folder_;
  QStringList prompts_;
  QStringList start_folders_;
  std::vector<QWidget*> owners_;
};

// What the test types into each password box, in turn.
struct PasswordReply {
  QString password;  // ignored when skipping
  bool skip = false;
  bool same_for_others = false;
};

// A password box as the user saw it.
struct SeenPasswordBox {
  QString title;
  QString prompt;
  bool masked = false;
  QStringList buttons;
  QString checkbox;
};

// While alive, answers each password box that opens with the next reply
// (skipping once the replies run out) and records what each box showed.
class PasswordBoxAnswers {
 public:
  explicit PasswordBoxAnswers(std::vector<PasswordReply> replies);
  ~PasswordBoxAnswers();
  const std::vector<SeenPasswordBox>& seen() const { return seen_; }

 private:
  std::vector<PasswordReply> replies_;
  std::vector<SeenPasswordBox> seen_;
  QTimer* poll_;
};

template <typename Control>
Control* Find(const QtWindow& window, const char* name) {
  return window.findChild<Control*>(QString::fromLatin1(name));
}

QString LabelText(const QtWindow& window, const char* name);
QStringList ListItems(const QtWindow& window);

// Presses a control with the mouse, as the user would.
void Click(const QtWindow& window, const char* name);

}  // namespace vornel::window_qt::testing
