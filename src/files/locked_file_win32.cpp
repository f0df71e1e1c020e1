// locked_file.h on Windows: the lock is an exclusive byte-range lock
// (LockFileEx) on one byte far past any content, so that others may still
// read the file (Windows refuses reads inside a range another handle locked),
// and Windows lets it go when its handle closes or its process ends. The file
// is shared for deletion, so that its holder can remove it while still
// holding it, as on Linux; the handle itself asks for no right to delete, so
// that a program that does not share deletion (most do not) may still read it.
#include "files/file_system_win32.h"
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/locked_file.h"

namespace vornel::files {
namespace {

using win32::HandleOf;
using win32::kShareAll;
using win32::LastErrno;

// The byte locked: no file this layer writes comes near it.
constexpr DWORD kLockedByteHigh = 0x7FFFFFFF;

// False, with the errno of the failure, when another handle holds it.
bool LockExclusively(HANDLE handle, int* system_error) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockedByteHigh;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return true;
  *system_error = LastErrno();
  return false;
}

}  // namespace

bool LockedFile::Create(const std::string& path, const std::string& what,
                        std::unique_ptr<LockedFile>* out, FileError* error) {
  int system_error = 0;
  // CREATE_NEW fails on anything standing there, a link included.
  const HANDLE handle = win32::Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, &system_error);
  if (handle == INVALID_HANDLE_VALUE)
    return files::Fail(error, system_error, path, "Não foi possível criar " + what);
  if (!LockExclusively(handle, &system_error)) {
    CloseHandle(handle);
    DeleteFile(path, nullptr);  // this call's own new file
    return files::Fail(error, system_error, path, "Não foi possível bloquear " + what);
  }
  const int fd = win32::Descriptor(handle, _O_RDWR, &system_error);
  if (fd < 0) return files::Fail(error, system_error, path, "Não foi possível criar " + what);
  out->reset(new LockedFile(path, what, fd));
  return true;
}

bool LockedFile::OpenExisting(const std::string& path, const std::string& what,
                              std::unique_ptr<LockedFile>* out, bool* held_elsewhere,
                              FileError* error) {
  *held_elsewhere = false;
  int system_error = 0;
  // The link itself, never what it points at: a link is not such a file.
  const HANDLE handle = win32::Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, &system_error);
  if (handle == INVALID_HANDLE_VALUE)
    return files::Fail(error, system_error, path, "Não foi possível abrir " + what);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(handle);
    return files::Fail(error, ELOOP, path, "Não foi possível abrir " + what);
  }
  if (!LockExclusively(handle, &system_error)) {
    CloseHandle(handle);
    *held_elsewhere = system_error == EBUSY;
    if (*held_elsewhere) return false;
    return files::Fail(error, system_error, path, "Não foi possível bloquear " + what);
  }
  const int fd = win32::Descriptor(handle, _O_RDONLY, &system_error);
  if (fd < 0) return files::Fail(error, system_error, path, "Não foi possível abrir " + what);
  out->reset(new LockedFile(path, what, fd));
  return true;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) _close(fd_);
}

bool LockedFile::Fail(FileError* error, int system_error, const char* action) const {
  return files::Fail(error, system_error, path_, std::string(action) + " " + what_);
}

bool LockedFile::Append(std::string_view bytes, FileError* error) {
  const HANDLE handle = HandleOf(fd_);
  LARGE_INTEGER end;
  if (!GetFileSizeEx(handle, &end)) return Fail(error, LastErrno(), "Não foi possível gravar");
  int system_error = 0;
  if (!WriteAt(fd_, static_cast<uint64_t>(end.QuadPart),
               std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
               &system_error) ||
      !SyncFile(fd_, &system_error))
    return Fail(error, system_error, "Não foi possível gravar");
  return true;
}

bool LockedFile::ReadAll(size_t limit, std::string* bytes, FileError* error) {
  bytes->clear();
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    size_t got = 0;
    int system_error = 0;
    if (!ReadAt(fd_, bytes->size(), buffer, &got, &system_error))
      return Fail(error, system_error, "Não foi possível ler");
    if (got == 0) return true;
    if (bytes->size() + got > limit) return Fail(error, EOVERFLOW, "Não foi possível ler");
    bytes->append(reinterpret_cast<const char*>(buffer.data()), got);
  }
}

}  // namespace vornel::files
