// user_files.h over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "files/file_system_internal.h"
#include "files/user_files.h"

namespace vornel::files {

std::string UserStateFolder() {
  // XDG_STATE_HOME counts only when it is an absolute path; an unset, empty or relative value
  // falls through to HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
    return JoinPath(state, "vornel");
  if (const char* home = std::getenv("HOME"); home && *home)
    return JoinPath(JoinPath(home, ".local/state"), "vornel");
  // Empty when HOME is unset or empty as well.
  return "";
}

bool AppendToFile(const std::string& path, std::string_view bytes, FileError* error) {
  std::error_code made;
  // A failure to create the folders is not reported here: open then fails and reports the error
  // for the file itself.
  std::filesystem::create_directories(FolderOf(path), made);
  // Mode 0600 applies only when the file is created; an existing file keeps its mode.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(error, errno, path, "Não foi possível abrir para acrescentar");
  // O_APPEND: each write lands whole at the end, whatever other process
  // appends at the same time.
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + written, bytes.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A zero-byte write would never finish, so it counts as a full disk; the errno is taken
      // before close can change it.
      const int write_error = wrote < 0 ? errno : ENOSPC;
      close(fd);
      return Fail(error, write_error, path, "Não foi possível gravar");
    }
    written += static_cast<size_t>(wrote);
  }
  // close can report a write error deferred until then, so its failure fails the append.
  if (close(fd) != 0) return Fail(error, errno, path, "Não foi possível gravar");
  return true;
}

bool ListSubfolders(const std::string& folder, std::vector<Subfolder>* subfolders,
                    FileError* error) {
  subfolders->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return Fail(error, errno, folder, "Não foi possível abrir a pasta");
  const int dir_fd = dirfd(dir);
  // readdir signals an error only through errno, so errno is cleared before each call and after
  // each entry, since IsHidden and fstatat may set it.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (internal::IsHidden(name)) {
      errno = 0;
      continue;
    }
    struct stat st;
    bool link = false;
    // An entry that vanished meanwhile, or a link that leads nowhere, is no folder.
    bool seen = fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // The first fstatat does not follow links, which tells a link apart; the second stats its
    // target, and a link whose target cannot be reached is skipped.
    if (seen && S_ISLNK(st.st_mode)) {
      link = true;
      seen = fstatat(dir_fd, name.c_str(), &st, 0) == 0;
    }
    errno = 0;
    if (!seen) continue;
    // A link's device and inode are its target's, from the second fstatat.
    if (S_ISDIR(st.st_mode))
      subfolders->push_back({name, link, static_cast<uint64_t>(st.st_dev), st.st_ino});
  }
  // After the loop, errno is nonzero only when readdir itself failed.
  const int read_error = errno;
  closedir(dir);
  if (read_error != 0) return Fail(error, read_error, folder, "Não foi possível ler a pasta");
  return true;
}

bool FolderIdentity(const std::string& path, uint64_t* device, uint64_t* inode, FileError* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return Fail(error, errno, path, "Não foi possível abrir a pasta");
  // stat follows links, so a link to a folder gives its target's identity; anything but a
  // directory fails with ENOTDIR.
  if (!S_ISDIR(st.st_mode)) return Fail(error, ENOTDIR, path, "Não foi possível abrir a pasta");
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = st.st_ino;
  return true;
}

bool MatchesPattern(const std::string& pattern, const std::string& text) {
  // With flags 0, '*' and '?' also match '/' and a leading '.', letter case counts, and a
  // backslash escapes the next character.
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

}  // namespace vornel::files
