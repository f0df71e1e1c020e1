// The file-system layer: the few operations the folder scan and the
// compaction run need, each reporting a failure with the path and the
// system's reason. Plain C++ over POSIX; no Qt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornel::files {

// Why an operation failed: the system's errno, the path it failed on and a
// Brazilian Portuguese description ("Não foi possível renomear ...: <motivo>").
struct FileError {
  int system_error = 0;  // errno
  std::string path;
  std::string message;

  // The error number a user of the original platform knows for this errno:
  // 53 file not found, 58 file already exists, 61 disk full, 70 permission
  // denied, 75 path/file access error (anything else).
  int Number() const;
};

// Why a system call failed (errno), in Brazilian Portuguese for the common
// cases, else the system's own text.
std::string SystemReason(int system_error);

// `folder` and `name` joined by exactly one '/' ("/" + "x.mdb" gives "/x.mdb").
std::string JoinPath(const std::string& folder, const std::string& name);

// Names of the ordinary files of `folder` (regular files, not hidden, not
// symbolic links, folders or devices) whose extension matches `extension`,
// in the order the directory returns them. The match ignores letter case;
// '*' and '?' in `extension` are wildcards; an empty extension matches the
// names that have no extension.
bool FindFiles(const std::string& folder, const std::string& extension,
               std::vector<std::string>* names, FileError* error);

// Length in bytes of the file at `path`.
bool FileLength(const std::string& path, int64_t* length, FileError* error);

// True when an ordinary file (as FindFiles lists) stands at exactly `path`.
bool OrdinaryFileExists(const std::string& path);

// True when anything (file, folder, link) stands at `path`.
bool PathExists(const std::string& path);

bool DeleteFile(const std::string& path, FileError* error);

// Renames `from` to `to`, failing (errno EEXIST) when `to` exists: an
// existing file is never replaced.
bool RenameNoReplace(const std::string& from, const std::string& to, FileError* error);

// Flushes the folder's entries (renames, deletions) to disk.
bool SyncFolder(const std::string& folder, FileError* error);

// Bytes available to this process on the file system holding `folder`.
bool FreeSpace(const std::string& folder, uint64_t* bytes, FileError* error);

// The folder part of `path` ("/a/b.mdb" gives "/a", "b.mdb" gives ".").
std::string FolderOf(const std::string& path);

}  // namespace vornel::files
