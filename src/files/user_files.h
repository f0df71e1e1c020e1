// Files the program keeps for itself rather than beside the databases: the
// per-user state folder (the run history), a file appended to line by line,
// a file replaced whole in one step (the metrics, the report page), and the
// walk of a folder's sub-folders for a run over a tree. Each failure as
// file_system.h words it. One implementation over POSIX
// (user_files_posix.cpp), one over Win32 (user_files_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace vornel::files {

// The folder where this user's state for Vornel is kept:
// $XDG_STATE_HOME/vornel, else $HOME/.local/state/vornel; on Windows
// %LOCALAPPDATA%\Vornel. Empty when the environment names none.
std::string UserStateFolder();

// Appends `bytes` to the file at `path` in one write, creating the file
// (readable by its owner alone) and the folders above it when missing.
bool AppendToFile(const std::string& path, std::string_view bytes, FileError* error);

// Puts `bytes` under `path` in one step: the file's name holds either its
// old content or the new one, whole and on disk, at every instant (a
// NewFile published over it).
bool ReplaceFile(const std::string& path, std::string_view bytes, FileError* error);

// A folder found below another, and what it is.
struct Subfolder {
  std::string name;
  // Reached through a symbolic link (on Windows a junction or a symbolic
  // link: a reparse point) rather than held by the folder itself.
  bool link = false;
  // Where it is on disk (device and inode; on Windows the volume's serial
  // number and the folder's index): what a walk compares to stay on one file
  // system and to see a loop.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The folders of `folder` (and links to folders), hidden ones aside, in the
// order the directory returns them. A link whose target cannot be reached
// is left out.
bool ListSubfolders(const std::string& folder, std::vector<Subfolder>* subfolders,
                    FileError* error);

// Where the folder at `path` is on disk (following links), as Subfolder says.
bool FolderIdentity(const std::string& path, uint64_t* device, uint64_t* inode, FileError* error);

// Whether `text` matches the shell pattern `pattern`: '*' and '?' (and
// '[...]' on POSIX, fnmatch); on Windows letter case aside (PathMatchSpecW).
bool MatchesPattern(const std::string& pattern, const std::string& text);

}  // namespace vornel::files
