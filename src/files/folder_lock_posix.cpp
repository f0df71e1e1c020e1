#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string_view>

#include "files/folder_lock.h"
#include "files/folder_lock_internal.h"

namespace vornel::files {
namespace folder_lock {

bool LocalTime(time_t when, tm* local) { return localtime_r(&when, local) != nullptr; }

}  // namespace folder_lock

namespace {

using folder_lock::DescribeHolder;
using folder_lock::HeldBy;
using folder_lock::HolderLine;
using folder_lock::kAttempts;
using folder_lock::kHolderLimit;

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
  const std::string line = HolderLine(static_cast<uint64_t>(getpid()), host);
  // The line only helps a refused run's message: a failure here is no failure.
  if (ftruncate(fd, 0) == 0 && pwrite(fd, line.data(), line.size(), 0) < 0) errno = 0;
}

std::string DescribeHolderOf(int fd) {
  char buffer[kHolderLimit];
  const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  return got <= 0 ? "" : DescribeHolder(std::string_view(buffer, static_cast<size_t>(got)));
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
      if (*held_elsewhere && error) *error = HeldBy(folder, DescribeHolderOf(fd));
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
