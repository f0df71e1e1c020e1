#include "window_qt/folder_chooser.h"

#include <QFileDialog>

namespace vornel::window_qt {
namespace {

BrowseFolderAnswer& TestAnswer() {
  static BrowseFolderAnswer answer;
  return answer;
}

}  // namespace

QString BrowseFolder(QWidget* owner, const QString& prompt, const QString& start_folder) {
  if (TestAnswer()) return TestAnswer()(owner, prompt, start_folder);
  // The desktop's own chooser where the platform theme offers one, else Qt's.
  return QFileDialog::getExistingDirectory(owner, prompt, start_folder, QFileDialog::ShowDirsOnly);
}

void SetBrowseFolderAnswerForTests(BrowseFolderAnswer answer) { TestAnswer() = std::move(answer); }

}  // namespace vornel::window_qt
