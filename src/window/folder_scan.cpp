/*
 * Turns the chosen folder and the typed extension into a list of full paths sorted by name, then
 * adds up their lengths one file per MeasureNext call. ListFiles comes first: it empties the list
 * and sets the position back to zero, so MeasureNext always reads the next listed path.
 * MeasureNext does no bounds check, so callers step only while measured_all() is false.
 */
#include "window/folder_scan.h"

#include <QFile>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/name_order.h"

namespace vornel::window {

// Only the space character is cut, at both ends: "  MDB " becomes "MDB", while a tab or an inner
// space stays.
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
  // Paths go to the file layer in the system's file-name encoding and come back through the
  // matching decoding, so names outside ASCII reach the list unchanged.
  const std::string folder = QFile::encodeName(folder_).toStdString();
  std::vector<std::string> names;
  files::FileError error;
  if (!files::FindFiles(folder, QFile::encodeName(extension_).toStdString(), &names, &error)) {
    failure_ = QString::fromStdString(error.message);
    return false;
  }
  // As vornel-db compact-folder lists them: by name, letter case aside.
  files::SortByName(&names);
  for (const std::string& name : names) {
    items_.append(QFile::decodeName(QByteArray::fromStdString(files::JoinPath(folder, name))));
  }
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
  // A file that fails to measure adds nothing, and the position stays on it.
  total_original_ += length;
  ++next_position_;
  return true;
}

}  // namespace vornel::window
