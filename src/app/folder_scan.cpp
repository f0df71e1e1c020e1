/*
 * Lists a folder's matching files, sorted and joined into full paths, then sums their lengths one
 * call at a time, so a window can show each step between calls.
 */
#include "app/folder_scan.h"

#include <utility>

#include "files/file_system.h"
#include "files/name_order.h"

namespace vornel::app {

std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // "  mdb " gives first 2 and last 4, so substr(2, 3) is "mdb".
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

FolderScan::FolderScan(std::string folder, const std::string& extension_text)
    : folder_(std::move(folder)), extension_(TrimSpaces(extension_text)) {}

bool FolderScan::ListFiles() {
  items_.clear();
  next_position_ = 0;
  // A cancelled chooser lists nothing, rather than some other folder.
  if (folder_.empty()) return true;
  files::FileError error;
  if (!files::FindFiles(folder_, extension_, &items_, &error)) {
    failure_ = error.message;
    return false;
  }
  // As vornel-db compact-folder lists them: by name, letter case aside.
  files::SortByName(&items_);
  // The paths are joined after sorting, so the order goes by file name alone, not by the folder
  // part.
  for (std::string& item : items_) item = files::JoinPath(folder_, item);
  return true;
}

bool FolderScan::MeasureNext() {
  int64_t length = 0;
  files::FileError error;
  // Call only while measured_all() is false, because the index is used without a bounds check.
  if (!files::FileLength(items_[next_position_], &length, &error)) {
    failure_ = error.message;
    return false;
  }
  total_original_ += length;
  ++next_position_;
  return true;
}

}  // namespace vornel::app
