// One press of "Abrir...": lists, sorted by name, the ordinary files of the chosen folder whose
// name ends in "." and the extension typed in Text1, then measures them one by
// one. The window shows each step (it selects each file in the list before it
// is measured); tests drive the steps directly.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace vornel::window {

// Removes leading and trailing spaces; inner spaces and other characters stay.
QString TrimSpaces(const QString& text);

class FolderScan {
 public:
  // `folder` as the folder chooser gave it (empty when cancelled: nothing is
  // listed); `extension_text` as typed.
  FolderScan(const QString& folder, const QString& extension_text);

  // Lists the matching files as full paths, sorted by name, letter case
  // aside (files/name_order.h). False, with failure() set, when the folder
  // cannot be read.
  bool ListFiles();

  // Measures the file at next_position() and adds its length to
  // total_original(). False, with failure() set, when it cannot be read (for
  // instance, it was deleted after it was listed).
  bool MeasureNext();
  bool measured_all() const { return next_position_ == items_.size(); }
  qsizetype next_position() const { return next_position_; }

  const QStringList& items() const { return items_; }
  int64_t total_original() const { return total_original_; }
  // The file and the system's reason, in the user's language.
  const QString& failure() const { return failure_; }

 private:
  QString folder_;
  QString extension_;
  QStringList items_;
  qsizetype next_position_ = 0;
  int64_t total_original_ = 0;
  QString failure_;
};

}  // namespace vornel::window
