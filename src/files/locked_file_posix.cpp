/*
 * Holds a file under an exclusive, non-blocking flock for as long as a LockedFile lives. Create
 * makes a file that must not exist yet, and OpenExisting takes one already there for reading. Each
 * hands its descriptor to a new LockedFile only after the lock is taken. Append and ReadAll then
 * work through that descriptor, and the destructor closes it, which lets the lock go.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files/locked_file.h"

namespace vornel::files {
namespace {

// LOCK_NB makes a lock held through another open file fail at once with EWOULDBLOCK rather than
// wait.
bool LockExclusively(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

bool LockedFile::Create(const std::string& path, const std::string& what,
                        std::unique_ptr<LockedFile>* out, FileError* error) {
  // O_EXCL with O_CREAT fails on anything already at the path, so the file is always this call's
  // own new one; O_APPEND sends every write to its end.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return files::Fail(error, errno, path, "Não foi possível criar " + what);
  if (!LockExclusively(fd)) {
    // errno is saved first because unlink and close may overwrite it.
    const int lock_error = errno;
    // The file is this call's own creation, so it is removed rather than left behind unlocked.
    unlink(path.c_str());
    close(fd);
    return files::Fail(error, lock_error, path, "Não foi possível bloquear " + what);
  }
  out->reset(new LockedFile(path, what, fd));
  return true;
}

bool LockedFile::OpenExisting(const std::string& path, const std::string& what,
                              std::unique_ptr<LockedFile>* out, bool* held_elsewhere,
                              FileError* error) {
  *held_elsewhere = false;
  // O_NONBLOCK: a FIFO put in the file's place must not stall the caller.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return files::Fail(error, errno, path, "Não foi possível abrir " + what);
  if (!LockExclusively(fd)) {
    const int lock_error = errno;
    close(fd);
    *held_elsewhere = lock_error == EWOULDBLOCK;
    if (*held_elsewhere) return false;
    return files::Fail(error, lock_error, path, "Não foi possível bloquear " + what);
  }
  out->reset(new LockedFile(path, what, fd));
  return true;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) close(fd_);
}

bool LockedFile::Fail(FileError* error, int system_error, const char* action) const {
  return files::Fail(error, system_error, path_, std::string(action) + " " + what_);
}

bool LockedFile::Append(std::string_view bytes, FileError* error) {
  // write may take fewer bytes than asked, so the loop resumes at done; EINTR retries the same
  // remainder.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t written = write(fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Fail(error, errno, "Não foi possível gravar");
    // A write that takes no bytes would loop forever, so it is reported as a full disk.
    if (written == 0) return Fail(error, ENOSPC, "Não foi possível gravar");
    done += static_cast<size_t>(written);
  }
  // Success is reported only once fdatasync has put the appended bytes on disk.
  if (fdatasync(fd_) != 0) return Fail(error, errno, "Não foi possível gravar");
  return true;
}

bool LockedFile::ReadAll(size_t limit, std::string* bytes, FileError* error) {
  bytes->clear();
  char buffer[65536];
  for (;;) {
    // pread at the current length of bytes reads chunk after chunk from offset zero without
    // depending on the descriptor's offset.
    const ssize_t got = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(bytes->size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(error, errno, "Não foi possível ler");
    if (got == 0) return true;
    // The limit is checked before appending, so a file of exactly limit bytes reads whole; with
    // limit 10, chunks of 8 and then 3 fail on the second with EOVERFLOW.
    if (bytes->size() + static_cast<size_t>(got) > limit)
      return Fail(error, EOVERFLOW, "Não foi possível ler");
    bytes->append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace vornel::files
