#include "window/folder_scan.h"

#include "files/file_system.h"

#include <QFile>

#include <algorithm>

#include <string>
#include <vector>

namespace vornel::window {

QString TrimSpaces(const QString& text) {
  qsizetype first = 0;
  qsizetype end = text.size();
  while (first < end && text[first] == u' ') ++first;
  while (end > first && text[end - 1] == u' ') --end;
  return text.mid(first, end - first);
}

FolderScan::FolderScan(const QString& folder, const QString& extension_text)
    : folder_(folder), extension_(TrimSpaces(extension_text)) {}

bool FolderScan::ListFiles() {
  items_.clear();
  next_position_ = 0;
  // A cancelled chooser lists nothing, rather than some other folder.
  if (folder_.isEmpty()) return true;
  const std::string folder = QFile::encodeName(folder_).toStdString();
  std::vector<std::string> names;
  files::FileError error;
  if (!files::FindFiles(folder, QFile::encodeName(extension_).toStdString(), &names, &error)) {
    failure_ = QString::fromStdString(error.message);
    return false;
  }
  for (const std::string& name : names) {
    items_.append(QFile::decodeName(QByteArray::fromStdString(files::JoinPath(folder, name))));
  }
  // As the file manager shows them: by name, ignoring letter case (names
  // that differ only in case keep a fixed order).
  std::sort(items_.begin(), items_.end(), [](const QString& a, const QString& b) {
    const int order = a.compare(b, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
  });
  return true;
}

bool FolderScan::MeasureNext() {
  int64_t length = 0;
  files::FileError error;
  if (!files::FileLength(QFile::encodeName(items_[next_position_]).toStdString(), &length,
                         &error)) {
    failure_ = QString::fromStdString(error.message);
    return false;
  }
  total_original_ += length;
  ++next_position_;
  return true;
}

}  // namespace vornel::window
