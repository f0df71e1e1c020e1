// One press of "Abrir...": lists, sorted by name, the ordinary files of the
// chosen folder whose name ends in "." and the extension typed, then measures
// them one by one. A window shows each step (it selects each file in its list
// before it is measured). Paths and texts are the file system's bytes (UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornel::app {

// Removes leading and trailing spaces; inner spaces and other characters stay.
std::string TrimSpaces(const std::string& text);

class FolderScan {
 public:
  // `folder` as the folder chooser gave it (empty when cancelled: nothing is
  // listed); `extension_text` as typed.
  FolderScan(std::string folder, const std::string& extension_text);

  // Lists the matching files as full paths, sorted by name, letter case
  // aside (files/name_order.h). False, with failure() set, when the folder
  // cannot be read.
  bool ListFiles();

  // Measures the file at next_position() and adds its length to
  // total_original(). False, with failure() set, when it cannot be read (for
  // instance, it was deleted after it was listed).
  bool MeasureNext();
  bool measured_all() const { return next_position_ == items_.size(); }
  size_t next_position() const { return next_position_; }

  const std::vector<std::string>& items() const { return items_; }
  int64_t total_original() const { return total_original_; }
  // The file and the system's reason, in the user's language.
  const std::string& failure() const { return failure_; }

 private:
  std::string folder_;
  std::string extension_;
  std::vector<std::string> items_;
  size_t next_position_ = 0;
  int64_t total_original_ = 0;
  std::string failure_;
};

}  // namespace vornel::app
