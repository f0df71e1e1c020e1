// The file-system layer on POSIX (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "files/file_system.h"
#include "files/file_system_internal.h"

namespace vornel::files {
namespace internal {

const char kSeparator = '/';

bool IsSeparator(char c) { return c == '/'; }

bool IsReservedInName(char c) { return c == '/' || c == '\0'; }

// Only a single leading '/' counts as the root, so "//a" has a root length of 1.
size_t RootLength(const std::string& path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

// strerrorname_np gives null for a number it does not know. Errno 9999, for example, then reads
// "erro do sistema desconhecido (número 9999)".
std::string OtherSystemReason(int system_error) {
  const char* symbol = strerrorname_np(system_error);
  return std::string("erro do sistema ") + (symbol ? symbol : "desconhecido") + " (número " +
         std::to_string(system_error) + ")";
}

}  // namespace internal

namespace {

using internal::BaseName;
using internal::Failure;
using internal::IsHidden;
using internal::kTemporaryMark;
using internal::kTemporarySuffixDigits;

// The longest file name the folder's file system accepts.
size_t NameLimit(const std::string& folder) {
  // pathconf answers −1 when there is no fixed limit or it fails. NAME_MAX is then assumed.
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// An empty extension matches only names with no dot at all. Otherwise the pattern is "*." plus the
// extension, with '[', ']' and '\' escaped, matched ignoring case. For example, "mdb" matches
// "A.MDB" and "a.b.mdb", and "m?b" matches "x.mdb".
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

// Each answer is worded to follow "é" in a message ("'<path>' é uma pasta"). Any type not listed
// here becomes "um arquivo especial".
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "uma pasta";
  if (S_ISLNK(mode)) return "um link simbólico";
  if (S_ISFIFO(mode)) return "um pipe (FIFO)";
  if (S_ISSOCK(mode)) return "um socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "um dispositivo";
  return "um arquivo especial";
}

// Flags that forbid renaming or deleting an entry even to the superuser.
bool HasImmutableOrAppendFlag(const std::string& path, bool folder) {
  // O_NOFOLLOW inspects the entry itself, never a link's target, and O_NONBLOCK keeps a FIFO from
  // blocking the open. If the open fails or the file system has no flags ioctl, the answer is "no
  // flag".
  const int fd = open(path.c_str(),
                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  int flags = 0;
  const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  close(fd);
  return known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace

// Both lists are cleared first. Hidden and non-matching names are dropped before any stat. An
// entry whose fstatat fails, for example one removed meanwhile, is skipped without a word. On a
// read error, the names gathered so far stay in *names.
bool FindFiles(const std::string& folder, const std::string& extension,
               std::vector<std::string>* names, FileError* error, std::vector<LeftOut>* left_out) {
  names->clear();
  if (left_out) left_out->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return Fail(error, errno, folder, "Não foi possível abrir a pasta");
  const int dir_fd = dirfd(dir);
  // readdir returns null both at the end and on an error; only errno tells the two apart, so it
  // must be zero before each call.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsHidden(name) || !MatchesExtension(name, extension)) continue;
    struct stat st;
    // No-follow: a symbolic link is not an ordinary file of this folder.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode))
      names->push_back(name);
    else if (left_out)
      left_out->push_back({name, KindOf(st.st_mode)});
    errno = 0;
  }
  const int read_error = errno;
  closedir(dir);
  if (read_error != 0) return Fail(error, read_error, folder, "Não foi possível ler a pasta");
  return true;
}

// The type is checked with fstat on the descriptor already opened, not on the path, so the check
// covers the very file that is returned. The descriptor stays non-blocking.
bool OpenForReading(const std::string& path, int* fd, FileError* error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes
  // nothing for a regular file.
  const int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return Fail(error, errno, path, "Não foi possível abrir o arquivo");
  struct stat st;
  if (fstat(opened, &st) != 0) {
    const int stat_error = errno;
    close(opened);
    return Fail(error, stat_error, path, "Não foi possível abrir o arquivo");
  }
  // The refusal is worded by hand: number 75, system_error 0, since no system call failed.
  if (!S_ISREG(st.st_mode)) {
    close(opened);
    if (error) {
      error->number = ErrorNumber::kPathAccess;
      error->system_error = 0;
      error->path = path;
      error->message = "'" + path + "' é " + KindOf(st.st_mode) +
                       ", não um arquivo comum; só um arquivo de banco de dados pode ser aberto.";
    }
    return false;
  }
  *fd = opened;
  return true;
}

// Without O_NONBLOCK, opening a FIFO waits here for a writer, and any file type is accepted.
bool OpenStreamForReading(const std::string& path, int* fd, FileError* error) {
  const int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) return Fail(error, errno, path, "Não foi possível abrir o arquivo");
  *fd = opened;
  return true;
}

// Loops because a pipe may deliver fewer bytes than asked for. EINTR is retried, and zero bytes
// means the input ended. On an error, the bytes already read are not reported and *got is not set.
bool ReadOn(int fd, std::span<uint8_t> buffer, size_t* got, int* system_error) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *system_error = errno;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return true;
}

// pread at offset + done leaves the descriptor's shared position alone, so threads may read one
// file at once. A short count happens only at end of file.
bool ReadAt(int fd, uint64_t offset, std::span<uint8_t> buffer, size_t* got, int* system_error) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *system_error = errno;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return true;
}

bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> bytes, int* system_error) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A pwrite that writes nothing without an error is taken to mean the disk is full, so it
    // reports ENOSPC (61).
    if (n <= 0) {
      *system_error = n < 0 ? errno : ENOSPC;  // nothing written: no room left
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SyncFile(int fd, int* system_error) {
  if (fsync(fd) == 0) return true;
  *system_error = errno;
  return false;
}

// The result is ignored because this is only a hint. SYNC_FILE_RANGE_WRITE starts the writeback
// without waiting for it.
void StartWriteBack(int fd, uint64_t offset, size_t length) {
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                  SYNC_FILE_RANGE_WRITE);
}

bool LengthOf(int fd, uint64_t* length, int* system_error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *system_error = errno;
    return false;
  }
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

void CloseFile(int fd) { close(fd); }

// First tries a file with no name in the destination's folder (mode 0666 less the umask). Only the
// three errnos that mean "no O_TMPFILE here" fall back to a named temporary. Any other errno
// fails, reported on the destination.
bool NewFile::Create(const std::string& destination, std::unique_ptr<NewFile>* out,
                     FileError* error) {
  const std::string folder = FolderOf(destination);
  const std::string action = "Não foi possível criar a cópia '" + destination + "'";
  const int unnamed = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    out->reset(new NewFile(destination, "", unnamed));
    return true;
  }
  // EOPNOTSUPP: this file system has no unnamed files; EISDIR or EINVAL: this
  // kernel does not know O_TMPFILE. Anything else is a real failure.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    if (error) *error = Failure(errno, destination, action);
    return false;
  }
  std::string base = BaseName(destination);
  // The room left for the base name is the limit minus the dot, the 8-byte mark and the 8 digits.
  // For example, 255 − 1 − 8 − 8 = 238 bytes.
  const size_t room = NameLimit(folder) - 1 - (sizeof kTemporaryMark - 1) - kTemporarySuffixDigits;
  if (base.size() > room) base.resize(room);
  const std::string prefix = JoinPath(folder, "." + base + kTemporaryMark);
  std::random_device random;
  // O_EXCL guarantees a fresh file. A name collision (EEXIST) tries a new random suffix. After 100
  // collisions the call gives up with EEXIST (58).
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[kTemporarySuffixDigits + 1];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = prefix + suffix;
    const int created = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0 && errno == EEXIST) continue;
    if (created < 0) {
      if (error) *error = Failure(errno, destination, action);
      return false;
    }
    // Held until this process closes the file or dies: the mark of a live writer.
    if (flock(created, LOCK_EX | LOCK_NB) != 0) {
      const int lock_error = errno;
      close(created);
      unlink(candidate.c_str());
      if (error) *error = Failure(lock_error, destination, action);
      return false;
    }
    out->reset(new NewFile(destination, candidate, created));
    return true;
  }
  return Fail(error, EEXIST, destination, "Não foi possível criar a cópia");
}

// An unnamed file disappears when it is closed. A named temporary that was never published is
// unlinked here.
NewFile::~NewFile() {
  if (fd_ >= 0) close(fd_);
  if (!published_ && !temporary_path_.empty()) unlink(temporary_path_.c_str());
}

// Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW links the open file itself. Only when that path
// is missing (ENOENT) is AT_EMPTY_PATH tried. Both refuse an existing destination with EEXIST, and
// the errno reported is that of the first attempt.
bool NewFile::GiveName(FileError* error) {
  if (!temporary_path_.empty()) return RenameNoReplace(temporary_path_, destination_, error);
  // Naming an unnamed file through /proc needs no privilege; where /proc is
  // not mounted, AT_EMPTY_PATH does it for a process allowed to.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination_.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  const int link_error = errno;
  if (link_error == ENOENT && linkat(fd_, "", AT_FDCWD, destination_.c_str(), AT_EMPTY_PATH) == 0)
    return true;
  return Fail(error, link_error, destination_, "Não foi possível dar o nome final à cópia");
}

// The bytes are flushed before the name appears, so after a crash the destination never names an
// incomplete file. The folder is flushed after, so the name itself survives. On success the
// descriptor is closed and fd_ is −1, which leaves the destructor nothing to do.
bool NewFile::Publish(FileError* error) {
  if (fsync(fd_) != 0) return Fail(error, errno, destination_, "Falha ao gravar no disco a cópia");
  if (!GiveName(error)) return false;
  if (!SyncFolder(FolderOf(destination_), error)) {
    // Not durable: the name goes again, so that failure leaves no destination.
    unlink(destination_.c_str());
    return false;
  }
  published_ = true;
  close(fd_);
  fd_ = -1;
  return true;
}

// A plain rename replaces atomically. On success the file is already in place under the
// destination's name before the folder is synced, so a false from that final SyncFolder does not
// undo the replacement.
bool NewFile::PublishReplacing(FileError* error) {
  if (fsync(fd_) != 0) return Fail(error, errno, destination_, "Falha ao gravar no disco");
  if (temporary_path_.empty()) {
    // rename() replaces, linkat() does not: an unnamed file first takes a
    // temporary's name, locked as Create locks one, so that a process killed
    // in between leaves a temporary known as stale.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
      return Fail(error, errno, destination_, "Não foi possível gravar");
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    std::random_device random;
    const std::string prefix =
        JoinPath(FolderOf(destination_), "." + BaseName(destination_) + kTemporaryMark);
    // The loop stops as soon as temporary_path_ is set. Only EEXIST retries; any other linkat
    // errno fails at once.
    for (int attempt = 0; attempt < 100 && temporary_path_.empty(); ++attempt) {
      char suffix[kTemporarySuffixDigits + 1];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
      const std::string candidate = prefix + suffix;
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT && linkat(fd_, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0))
        temporary_path_ = candidate;
      else if (errno != EEXIST)
        return Fail(error, errno, destination_, "Não foi possível gravar");
    }
    if (temporary_path_.empty())
      return Fail(error, EEXIST, destination_, "Não foi possível gravar");
  }
  if (rename(temporary_path_.c_str(), destination_.c_str()) != 0)
    return Fail(error, errno, destination_, "Não foi possível substituir");
  published_ = true;
  close(fd_);
  fd_ = -1;
  return SyncFolder(FolderOf(destination_), error);
}

// Each candidate is opened with O_NOFOLLOW, so a link with a temporary's name fails to open and is
// skipped; O_NONBLOCK keeps a FIFO from blocking. flock locks belong to each open file
// description, so the exclusive lock fails while any writer holds its lock, including a NewFile in
// this process. Every failure skips the entry silently, and a folder that cannot be opened adds
// nothing.
void RemoveStaleTemporaries(const std::string& folder, std::vector<std::string>* removed) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const int dir_fd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsNewFileTemporaryName(name)) continue;
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A lock no process holds: the writer was killed before it finished.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        unlinkat(dir_fd, name.c_str(), 0) == 0) {
      removed->push_back(name);
    }
    close(fd);
  }
  closedir(dir);
}

// stat follows links, so a link is measured by its target. A folder is refused with EISDIR, which
// NumberFor turns into 75.
bool FileLength(const std::string& path, int64_t* length, FileError* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Fail(error, errno, path, "Não foi possível medir");
  if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR, path, "Não foi possível medir");
  *length = static_cast<int64_t>(st.st_size);
  return true;
}

// lstat keeps a symbolic link from counting, and hidden names never count, both as in FindFiles.
bool OrdinaryFileExists(const std::string& path) {
  struct stat st;
  return !IsHidden(BaseName(path)) && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat: a dangling symbolic link still counts as something standing at the path.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path, FileError* error) {
  if (unlink(path.c_str()) != 0) return Fail(error, errno, path, "Não foi possível apagar");
  return true;
}

bool HeldByAProgram(const std::string&) { return true; }

// Returns false without touching *error, so callers must tell this case apart by *held.
bool DeleteUnlessHeld(const std::string&, bool* held, FileError*) {
  *held = true;
  return false;
}

// RENAME_NOREPLACE answers EINVAL on file systems without it and ENOSYS on kernels without
// renameat2; only those two fall back. An EEXIST failure names `to`; every other failure names
// `from`.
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
    // If the old name cannot be removed, the new link is undone, so the file keeps only its old
    // name.
    unlink(to.c_str());
    return Fail(error, unlink_error, from, "Não foi possível renomear");
  }
  return true;
}

bool RenameReplacing(const std::string& from, const std::string& to, FileError* error) {
  if (rename(from.c_str(), to.c_str()) != 0)
    return Fail(error, errno, from, "Não foi possível renomear");
  return true;
}

// No fallback here: on failure the caller checks CannotExchange and chooses RenameReplacing
// itself.
bool ExchangeNames(const std::string& first, const std::string& second, FileError* error) {
  if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  const int exchange_error = errno;
  if (error) {
    *error = Failure(exchange_error, first,
                     "Não foi possível trocar os nomes de '" + first + "' e '" + second + "'");
  }
  return false;
}

bool CannotExchange(int system_error) {
  return system_error == EINVAL || system_error == ENOSYS || system_error == EOPNOTSUPP;
}

bool MakeLink(const std::string& from, const std::string& to, FileError* error) {
  if (link(from.c_str(), to.c_str()) == 0) return true;
  const int link_error = errno;
  return Fail(error, link_error, link_error == EEXIST ? to : from, "Não foi possível criar o link");
}

bool RefusesLinks(int system_error) {
  return system_error == EPERM || system_error == EOPNOTSUPP || system_error == EMLINK ||
         system_error == ENOSYS;
}

// errno is read right after fsync, before close could overwrite it. EINVAL, ENOTSUP and EROFS
// count as success under the header's policy.
bool SyncFolder(const std::string& folder, FileError* error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(error, errno, folder, "Não foi possível gravar no disco a pasta");
  const bool synced = fsync(fd) == 0;
  const int sync_error = errno;
  close(fd);
  // The policy in file_system.h: these answers mean the file system does
  // not flush folders.
  if (!synced && sync_error != EINVAL && sync_error != ENOTSUP && sync_error != EROFS)
    return Fail(error, sync_error, folder, "Não foi possível gravar no disco a pasta");
  return true;
}

// f_bavail counts the blocks available to an unprivileged process, in units of f_frsize. For
// example, 1000 blocks of 4096 bytes give 4,096,000 bytes.
bool FreeSpace(const std::string& folder, uint64_t* bytes, FileError* error) {
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) != 0) {
    return Fail(error, errno, folder, "Não foi possível consultar o espaço livre de");
  }
  *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

// Each line is read as three tokens: key, number and unit. MemAvailable is in kibibytes, so 2048
// gives 2,097,152 bytes. The answer is 0 when the file cannot be read or the key is never reached.
uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kibibytes = 0;
  std::string unit;
  while (meminfo >> key >> kibibytes >> unit) {
    if (key == "MemAvailable:") return kibibytes * 1024;
  }
  return 0;
}

// A TMPDIR set to an empty string counts as unset.
std::string ScratchFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// Prefers a file with no name (mode 0600). The fallback is mkostemp, which replaces the X's and
// creates the file exclusively; the name is then unlinked at once, so only the descriptor keeps
// the file alive.
bool CreateScratchFile(int* fd, FileError* error) {
  const std::string folder = ScratchFolder();
  const char* action = "Não foi possível criar um arquivo temporário na pasta";
  *fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (*fd >= 0) return true;
  // As for NewFile: these answers mean no unnamed files here.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return Fail(error, errno, folder, action);
  std::string name = JoinPath(folder, "vornel-scratch-XXXXXX");
  *fd = mkostemp(name.data(), O_CLOEXEC);
  if (*fd < 0) return Fail(error, errno, folder, action);
  if (unlink(name.c_str()) != 0) {
    const int unlink_error = errno;
    close(*fd);
    *fd = -1;
    return Fail(error, unlink_error, folder, action);
  }
  return true;
}

// stat follows links, so this is the target's fingerprint. If the path cannot be seen, size stays
// −1 and every comparison with it is false. The times carry nanoseconds.
Fingerprint FingerprintOf(const std::string& path) {
  Fingerprint print;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    print.size = st.st_size;
    print.modified = st.st_mtim;
    print.changed = st.st_ctim;
    print.device = st.st_dev;
    print.inode = st.st_ino;
  }
  return print;
}

// The original is read through stat, so a link counts as its target; the copy is opened with
// O_NOFOLLOW. An ownership change that fails is not an error; only a failing fchmod or fsync is,
// and it is reported on the copy.
bool CopyOwnershipAndMode(const std::string& original, const std::string& copy, FileError* error) {
  const std::string action =
      "Não foi possível dar à cópia compactada '" + copy + "' as permissões de '" + original + "'";
  const auto refuse = [&](int system_error, const std::string& path) {
    if (error) *error = Failure(system_error, path, action);
    return false;
  };
  struct stat original_stat;
  if (stat(original.c_str(), &original_stat) != 0) return refuse(errno, original);
  const int fd = open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return refuse(errno, copy);
  // Owner first: changing it clears set-id bits, which the mode then restores.
  // Where this user may not give the file away, the group alone may still be
  // one of its own; where neither is allowed, the copy keeps ours.
  if (fchown(fd, original_stat.st_uid, original_stat.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), original_stat.st_gid) != 0) {
    errno = 0;
  }
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
  // The fsync flushes these inode changes.
  const bool done = fchmod(fd, original_stat.st_mode & 07777) == 0 && fsync(fd) == 0;
  const int failure = errno;
  close(fd);
  return done || refuse(failure, copy);
}

// Checks, in order: write and search access on the folder; then, in a sticky folder, the rule that
// only root, the folder's owner or the entry's owner may rename or delete (the entry's owner is
// read with lstat); then immutable or append-only flags. For example, a user who is not root,
// facing another user's file in a root-owned sticky /tmp, is refused with EPERM (70).
bool MayRenameOrDelete(const std::string& path, FileError* error) {
  const std::string folder = FolderOf(path);
  const auto refuse = [&](int system_error) {
    if (error)
      *error = Failure(system_error, path, "Não será possível renomear nem apagar '" + path + "'");
    return false;
  };
  if (access(folder.c_str(), W_OK | X_OK) != 0) return refuse(errno);
  struct stat folder_stat, entry_stat;
  if (stat(folder.c_str(), &folder_stat) != 0) return refuse(errno);
  if (lstat(path.c_str(), &entry_stat) != 0) return refuse(errno);
  const uid_t me = geteuid();
  if ((folder_stat.st_mode & S_ISVTX) && me != 0 && me != folder_stat.st_uid &&
      me != entry_stat.st_uid)
    return refuse(EPERM);
  if (HasImmutableOrAppendFlag(folder, true) || HasImmutableOrAppendFlag(path, false))
    return refuse(EPERM);
  return true;
}

}  // namespace vornel::files
