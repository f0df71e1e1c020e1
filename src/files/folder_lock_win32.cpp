#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "files/file_system_win32.h"
#include "files/folder_lock.h"
#include "files/folder_lock_internal.h"

namespace vornel::files {
namespace folder_lock {

bool LocalTime(time_t when, tm* local) { return localtime_s(local, &when) == 0; }

}  // namespace folder_lock

namespace {

using folder_lock::DescribeHolder;
using folder_lock::HeldBy;
using folder_lock::HolderLine;
using folder_lock::kAttempts;
using folder_lock::kHolderLimit;

// Windows' locks are mandatory: the lock is taken on the one byte after the
// holder's line, which stays readable to a refused run.
OVERLAPPED LockedRange() {
  OVERLAPPED range{};
  range.Offset = kHolderLimit;
  return range;
}

// Opened for writing the holder's line (and for deletion) where this user
// may, else for reading: a lock file left by another user still locks.
HANDLE OpenLockFile(const std::string& path, int* system_error) {
  const HANDLE handle = win32::Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, win32::kShareAll,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, system_error);
  if (handle != INVALID_HANDLE_VALUE || *system_error != EACCES) return handle;
  return win32::Open(path, GENERIC_READ, win32::kShareAll, OPEN_EXISTING, 0, system_error);
}

void WriteHolder(HANDLE handle) {
  wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  const std::string line =
      HolderLine(GetCurrentProcessId(),
                 GetComputerNameW(host, &length) ? win32::Utf8(host, length) : std::string());
  // The line only helps a refused run's message: a failure here is no failure.
  DWORD written = 0;
  if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(handle))
    WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string DescribeHolderOf(HANDLE handle) {
  char buffer[kHolderLimit];
  OVERLAPPED start{};
  DWORD got = 0;
  if (!ReadFile(handle, buffer, sizeof buffer, &got, &start) || got == 0) return "";
  return DescribeHolder(std::string_view(buffer, got));
}

// Whether `path` still names the file open as `handle`.
bool StillNamed(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  const Fingerprint named = FingerprintOf(path);
  return named.size >= 0 && named.device == info.dwVolumeSerialNumber &&
         named.inode == ((uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

}  // namespace

bool FolderLock::Take(const std::string& folder, std::unique_ptr<FolderLock>* out,
                      bool* held_elsewhere, FileError* error) {
  *held_elsewhere = false;
  const std::string path = JoinPath(folder, kFolderLockName);
  int system_error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const HANDLE handle = OpenLockFile(path, &system_error);
    if (handle == INVALID_HANDLE_VALUE) {
      // Access is refused to a file its holder is removing: that ends soon.
      if (system_error == EACCES) {
        Sleep(10);
        continue;
      }
      return Fail(error, system_error, path, "Não foi possível criar a trava da pasta");
    }
    OVERLAPPED range = LockedRange();
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
      const DWORD code = GetLastError();
      *held_elsewhere = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
      if (*held_elsewhere && error) *error = HeldBy(folder, DescribeHolderOf(handle));
      CloseHandle(handle);
      return *held_elsewhere
                 ? false
                 : Fail(error, win32::Win32Errno(code), path, "Não foi possível travar");
    }
    if (StillNamed(handle, path)) {
      WriteHolder(handle);
      const int fd = win32::Descriptor(handle, _O_RDWR, &system_error);
      if (fd < 0) return Fail(error, system_error, path, "Não foi possível travar");
      out->reset(new FolderLock(folder, path, fd));
      return true;
    }
    CloseHandle(handle);  // its holder removed it as this process opened it
  }
  return Fail(error, system_error == 0 ? EAGAIN : system_error, path, "Não foi possível travar");
}

FolderLock::~FolderLock() {
  // Marked for deletion while still held: the name goes once it is closed,
  // and whoever opens it meanwhile is refused and tries again.
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(win32::HandleOf(fd_), FileDispositionInfo, &disposition,
                             sizeof disposition);
  _close(fd_);
}

}  // namespace vornel::files
