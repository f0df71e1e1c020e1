#include "file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vornel::files {
namespace {

bool Fail(FileError* error, int system_error, const std::string& path, const char* action) {
  if (error) {
    error->system_error = system_error;
    error->path = path;
    error->message = std::string(action) + " '" + path + "': " + SystemReason(system_error);
  }
  return false;
}

bool MatchesExtension(const std::string& name, const std::string& extension) {
  if (extension.empty()) return name.find('.') == std::string::npos;
  // Only '*' and '?' are wildcards: brackets and backslashes match themselves.
  std::string pattern = "*.";
  for (const char c : extension) {
    if (c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string SystemReason(int system_error) {
  switch (system_error) {
    case ENOENT: return "arquivo ou pasta não encontrado";
    case EEXIST: return "já existe um arquivo ou pasta com esse nome";
    case EACCES:
    case EPERM: return "permissão negada";
    case EROFS: return "o sistema de arquivos é somente leitura";
    case ENOSPC:
    case EDQUOT: return "disco cheio";
    case EBUSY: return "o arquivo está em uso";
    case EIO: return "erro de leitura ou gravação no disco";
    case EISDIR: return "é uma pasta";
    case ENOTDIR: return "parte do caminho não é uma pasta";
    case ENAMETOOLONG: return "nome longo demais";
    default: return std::strerror(system_error);
  }
}

int FileError::Number() const {
  switch (system_error) {
    case ENOENT:
    case ENOTDIR:
      return 53;
    case EEXIST:
      return 58;
    case EACCES:
    case EPERM:
    case EROFS:
      return 70;
    case ENOSPC:
    case EDQUOT:
      return 61;
    default:
      return 75;
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool FindFiles(const std::string& folder, const std::string& extension,
               std::vector<std::string>* names, FileError* error) {
  names->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return Fail(error, errno, folder, "Não foi possível abrir a pasta");
  const int dir_fd = dirfd(dir);
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsHidden(name) || !MatchesExtension(name, extension)) continue;
    struct stat st;
    // No-follow: a symbolic link is not an ordinary file of this folder.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) names->push_back(name);
    errno = 0;
  }
  const int read_error = errno;
  closedir(dir);
  if (read_error != 0) return Fail(error, read_error, folder, "Não foi possível ler a pasta");
  return true;
}

bool FileLength(const std::string& path, int64_t* length, FileError* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Fail(error, errno, path, "Não foi possível medir");
  if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR, path, "Não foi possível medir");
  *length = static_cast<int64_t>(st.st_size);
  return true;
}

bool OrdinaryFileExists(const std::string& path) {
  struct stat st;
  return !IsHidden(BaseName(path)) && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path, FileError* error) {
  if (unlink(path.c_str()) != 0) return Fail(error, errno, path, "Não foi possível apagar");
  return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to, FileError* error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int rename_error = errno;
  if (rename_error != EINVAL && rename_error != ENOSYS) {
    return Fail(error, rename_error, rename_error == EEXIST ? to : from,
                "Não foi possível renomear");
  }
  // File systems without RENAME_NOREPLACE: link() refuses an existing target.
  if (link(from.c_str(), to.c_str()) != 0) {
    const int link_error = errno;
    return Fail(error, link_error, link_error == EEXIST ? to : from, "Não foi possível renomear");
  }
  if (unlink(from.c_str()) != 0) {
    const int unlink_error = errno;
    unlink(to.c_str());
    return Fail(error, unlink_error, from, "Não foi possível renomear");
  }
  return true;
}

bool SyncFolder(const std::string& folder, FileError* error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(error, errno, folder, "Não foi possível gravar no disco a pasta");
  const bool synced = fsync(fd) == 0;
  const int sync_error = errno;
  close(fd);
  if (!synced) return Fail(error, sync_error, folder, "Não foi possível gravar no disco a pasta");
  return true;
}

bool FreeSpace(const std::string& folder, uint64_t* bytes, FileError* error) {
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) != 0) {
    return Fail(error, errno, folder, "Não foi possível consultar o espaço livre de");
  }
  *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace vornel::files
