// One run at a time in a folder: a run holds its folder's lock from before
// it looks at what an interrupted run left until its journal is gone, and
// recovery takes it too, so that nothing of a live run is finished or
// undone by another process. The lock is an exclusive flock (on Windows a
// LockFileEx on the byte after the holder's line) on a hidden file,
// kFolderLockName, created if missing; the system lets it go when its holder
// closes it or dies, so a file left by a killed process blocks no one.
// The file names its holder (process, machine, start time) for the message
// of a run that is refused. Its holder removes it when it lets it go.
//
// Contents (one line, for people and for the refused run's message):
//
//   PID TAB HOST TAB START        START: seconds since 1970, UTC
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "files/file_system.h"

namespace vornel::files {

inline constexpr char kFolderLockName[] = ".vornel-lock";

class FolderLock {
 public:
  // Takes the lock of `folder`. When another process holds it, false with
  // `*held_elsewhere` set and `error` naming the holder and saying what to
  // do; any other failure is the file system's (creating or locking the
  // file), with `*held_elsewhere` false.
  static bool Take(const std::string& folder, std::unique_ptr<FolderLock>* out,
                   bool* held_elsewhere, FileError* error);

  // Removes the file, then lets the lock go.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  const std::string& folder() const { return folder_; }

 private:
  FolderLock(std::string folder, std::string path, int fd)
      : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}

  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace vornel::files
