// A small file that one process at a time works with, holding an exclusive
// lock on it for as long as it keeps the file open. The lock goes when its
// holder closes the file or dies, so a file whose lock is free was left by a
// process that ended: the run's journal is such a file. Writes are appended
// and synced before Append returns. Failures name the file by `what` (for
// instance "o diário da execução") and its path.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace vornel::files {

class LockedFile {
 public:
  // Creates `path` (mode 0644) and locks it. Refused (58) when anything
  // stands there, a symbolic link included; a file that cannot be locked
  // is removed again.
  static bool Create(const std::string& path, const std::string& what,
                     std::unique_ptr<LockedFile>* out, FileError* error);

  // Opens the file at `path` (a symbolic link is refused) and locks it.
  // When another process holds it, false with `*held_elsewhere` set; a
  // missing file is error 53.
  static bool OpenExisting(const std::string& path, const std::string& what,
                           std::unique_ptr<LockedFile>* out, bool* held_elsewhere,
                           FileError* error);

  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Appends `bytes` at the end of the file and syncs them to disk (a file
  // opened by OpenExisting is read-only: refused).
  bool Append(std::string_view bytes, FileError* error);

  // The whole file; refused (75) when it holds more than `limit` bytes.
  bool ReadAll(size_t limit, std::string* bytes, FileError* error);

  const std::string& path() const { return path_; }

 private:
  LockedFile(std::string path, std::string what, int fd)
      : path_(std::move(path)), what_(std::move(what)), fd_(fd) {}
  bool Fail(FileError* error, int system_error, const char* action) const;

  std::string path_;
  std::string what_;
  int fd_ = -1;
};

}  // namespace vornel::files
