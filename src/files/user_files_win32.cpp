// user_files.h over Win32.
#include <shlwapi.h>

#include <cstdlib>
#include <cwchar>
#include <system_error>

#include "files/file_system_internal.h"
#include "files/file_system_win32.h"
#include "files/user_files.h"

namespace vornel::files {

using win32::kShareAll;
using win32::Open;
using win32::Utf8;
using win32::Wide;
using win32::WidePath;
using win32::Win32Errno;

std::string UserStateFolder() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  // Empty when LOCALAPPDATA is unset or empty.
  if (!local || !*local) return "";
  // The wide value is converted to UTF-8 before joining.
  return JoinPath(Utf8(local, wcslen(local)), "Vornel");
}

bool AppendToFile(const std::string& path, std::string_view bytes, FileError* error) {
  std::error_code made;
  // A failure to create the folders is not reported here: Open then fails and reports the error
  // for the file itself.
  std::filesystem::create_directories(NativePath(FolderOf(path)), made);
  int system_error = 0;
  // FILE_APPEND_DATA alone: each write lands whole at the end.
  const HANDLE handle = Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, &system_error);
  if (handle == INVALID_HANDLE_VALUE)
    return Fail(error, system_error, path, "Não foi possível abrir para acrescentar");
  DWORD written = 0;
  // One WriteFile call with no retry: anything short of every byte counts as a failure.
  const bool wrote =
      WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  // The error is read before CloseHandle can change the thread's last error.
  const int write_error = wrote ? 0 : win32::LastErrno();
  CloseHandle(handle);
  if (!wrote) return Fail(error, write_error, path, "Não foi possível gravar");
  return true;
}

namespace {

// Opens path with attribute-read rights only, and takes its volume serial number and file index as
// device and inode; fails with ENOTDIR on anything but a directory, leaving both untouched.
bool IdentityOf(const std::string& path, uint64_t* device, uint64_t* inode, int* system_error) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder; a reparse point is followed.
  const HANDLE handle = Open(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, system_error);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(handle, &info);
  // Captured before CloseHandle can overwrite the last error.
  if (!read) *system_error = win32::LastErrno();
  CloseHandle(handle);
  if (!read) return false;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *system_error = ENOTDIR;
    return false;
  }
  *device = info.dwVolumeSerialNumber;
  *inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool ListSubfolders(const std::string& folder, std::vector<Subfolder>* subfolders,
                    FileError* error) {
  subfolders->clear();
  int system_error = 0;
  const std::wstring wide = WidePath(folder, &system_error);
  // WidePath reports failure by an empty result, with system_error set.
  if (wide.empty()) return Fail(error, system_error, folder, "Não foi possível abrir a pasta");
  // A path already ending in a backslash, such as a drive root, takes only '*', so the separator
  // is never doubled.
  const std::wstring pattern = wide + (wide.ends_with(L'\\') ? L"*" : L"\\*");
  WIN32_FIND_DATAW entry;
  // FindExInfoBasic leaves out the short 8.3 names, and FIND_FIRST_EX_LARGE_FETCH asks for larger
  // batches per call.
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // an empty drive root
    return Fail(error, Win32Errno(code), folder, "Não foi possível abrir a pasta");
  }
  do {
    const std::string name = Utf8(entry.cFileName, wcslen(entry.cFileName));
    // Hidden and system folders ("System Volume Information", "$RECYCLE.BIN")
    // are the system's, as names starting with '.' are.
    if (name == "." || name == ".." || internal::IsHidden(name) ||
        !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
      continue;
    // A reparse point is marked as a link; its device and inode are its target's, since IdentityOf
    // follows it.
    Subfolder subfolder{name, (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    int ignored = 0;
    // A subfolder whose identity cannot be read, such as a link whose target is gone, is left out
    // without an error, as the POSIX listing does.
    if (IdentityOf(JoinPath(folder, name), &subfolder.device, &subfolder.inode, &ignored))
      subfolders->push_back(subfolder);
  } while (FindNextFileW(find, &entry));
  // A complete listing ends with ERROR_NO_MORE_FILES; any other last error means the walk stopped
  // early. It is read before FindClose can change it.
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES)
    return Fail(error, Win32Errno(code), folder, "Não foi possível ler a pasta");
  return true;
}

bool FolderIdentity(const std::string& path, uint64_t* device, uint64_t* inode, FileError* error) {
  int system_error = 0;
  // Success fills device and inode; any failure leaves them as they were.
  if (IdentityOf(path, device, inode, &system_error)) return true;
  return Fail(error, system_error, path, "Não foi possível abrir a pasta");
}

bool MatchesPattern(const std::string& pattern, const std::string& text) {
  const std::wstring wide_pattern = Wide(pattern);
  const std::wstring wide_text = Wide(text);
  // An empty wide pattern matches nothing; PathMatchSpecExW gives S_OK only on a match, so every
  // other result is false.
  return !wide_pattern.empty() &&
         PathMatchSpecExW(wide_text.c_str(), wide_pattern.c_str(), PMSF_NORMAL) == S_OK;
}

}  // namespace vornel::files
