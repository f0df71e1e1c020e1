#include "module/vornel_func.h"

#include <QFileDialog>

namespace vornel::VornelFunc {
namespace {

BrowseFolderAnswer& TestAnswer() {
  static BrowseFolderAnswer answer;
  return answer;
}

}  // namespace

QString BrowseFolder(QWidget* owner, const QString& prompt) {
  if (TestAnswer()) return TestAnswer()(owner, prompt);
  // The desktop's own chooser where the platform theme offers one, else Qt's.
  return QFileDialog::getExistingDirectory(owner, prompt, QString(), QFileDialog::ShowDirsOnly);
}

void SetBrowseFolderAnswerForTests(BrowseFolderAnswer answer) {
  TestAnswer() = std::move(answer);
}

}  // namespace vornel::VornelFunc
