#include "files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace vornel::files {
namespace {

// A holder that lets go removes the file, so a lock won on a file that is no
// longer the one named is tried again; only a storm of runs starting and
// ending at once would need more than a few tries.
constexpr int kAttempts = 20;
constexpr size_t kHolderLimit = 512;

bool Fail(FileError* error, int system_error, const std::string& path, const char* action) {
  if (error) *error = SystemFailure(system_error, path, action);
  return false;
}

// Opened for writing the holder's line where this user may, else for reading
// (a lock file left by another user still locks).
int OpenLockFile(const std::string& path) {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
  if (fd >= 0 || errno != EACCES) return fd;
  const int readable = open(path.c_str(), O_RDONLY | flags);
  if (readable < 0) errno = EACCES;
  return readable;
}

void WriteHolder(int fd) {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const std::string line = std::to_string(getpid()) + "\t" + host + "\t" +
                           std::to_string(static_cast<long long>(time(nullptr))) + "\n";
  // The line only helps a refused run's message: a failure here is no failure.
  if (ftruncate(fd, 0) == 0 && pwrite(fd, line.data(), line.size(), 0) < 0) errno = 0;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 19 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "processo 123 na máquina 'host', iniciada em 14/12/2026 02:30:00", from
// the holder's line; empty when the line is not (yet) there or not one.
std::string DescribeHolder(int fd) {
  char buffer[kHolderLimit];
  const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return "";
  std::string_view text(buffer, static_cast<size_t>(got));
  if (text.back() != '\n') return "";
  text.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 3 || !AllDigits(fields[0]) || !AllDigits(fields[2])) return "";
  for (const char c : fields[1]) {
    if (static_cast<unsigned char>(c) < 0x20) return "";
  }
  std::string described = "processo " + std::string(fields[0]);
  if (!fields[1].empty()) described += " na máquina '" + std::string(fields[1]) + "'";
  const time_t started = static_cast<time_t>(std::stoll(std::string(fields[2])));
  tm local{};
  char when[32];
  if (localtime_r(&started, &local) && strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &local))
    described += std::string(", iniciada em ") + when;
  return described;
}

FileError HeldBy(const std::string& folder, const std::string& holder) {
  FileError error;
  error.number = ErrorNumber::kPathAccess;
  error.system_error = EWOULDBLOCK;
  error.path = folder;
  error.message = "Outra execução do Vornel está trabalhando na pasta '" + folder + "' (" +
                  (holder.empty() ? std::string("outro processo") : holder) +
                  "). Duas execuções na mesma pasta não podem trabalhar ao mesmo tempo: espere "
                  "que ela termine e execute de novo.";
  return error;
}

}  // namespace

bool FolderLock::Take(const std::string& folder, std::unique_ptr<FolderLock>* out,
                      bool* held_elsewhere, FileError* error) {
  *held_elsewhere = false;
  const std::string path = JoinPath(folder, kFolderLockName);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = OpenLockFile(path);
    if (fd < 0) return Fail(error, errno, path, "Não foi possível criar a trava da pasta");
    struct stat opened;
    const int unusable = fstat(fd, &opened) != 0 ? errno : S_ISREG(opened.st_mode) ? 0 : EINVAL;
    if (unusable != 0) {
      close(fd);
      return Fail(error, unusable, path, "Não foi possível usar a trava da pasta");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lock_error = errno;
      *held_elsewhere = lock_error == EWOULDBLOCK;
      if (*held_elsewhere && error) *error = HeldBy(folder, DescribeHolder(fd));
      close(fd);
      return *held_elsewhere ? false : Fail(error, lock_error, path, "Não foi possível travar");
    }
    struct stat named;
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      WriteHolder(fd);
      out->reset(new FolderLock(folder, path, fd));
      return true;
    }
    close(fd);  // its holder removed it as this process opened it
  }
  return Fail(error, EAGAIN, path, "Não foi possível travar");
}

FolderLock::~FolderLock() {
  // Removed while still held: whoever opened it meanwhile sees it is gone.
  unlink(path_.c_str());
  close(fd_);
}

}  // namespace vornel::files
