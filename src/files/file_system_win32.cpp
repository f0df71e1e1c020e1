// The file-system layer on Windows. Paths stay UTF-8 inside Vornel and
// become UTF-16 here, absolute and with the "\\?\" prefix, so no length limit
// applies. Every Win32 error becomes the errno it stands for (Win32Errno),
// so error numbers and reasons are the ones Linux gives; one with no errno
// counterpart is kept as minus its Win32 number.
#include "files/file_system_win32.h"
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shlwapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "files/file_system.h"
#include "files/file_system_internal.h"

namespace vornel::files {
namespace internal {

const char kSeparator = '\\';

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsReservedInName(char c) { return IsSeparator(c) || c == ':' || c == '\0'; }

size_t RootLength(const std::string& path) {
  const auto separator = [&](size_t at) { return at < path.size() && IsSeparator(path[at]); };
  if (separator(0) && separator(1)) {
    // "\\server\share\" or "\\?\C:\": two more names, each up to a separator.
    size_t at = 2;
    for (int names = 0; names < 2 && at < path.size(); ++names) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  if (path.size() >= 2 && path[1] == ':') return separator(2) ? 3 : 2;
  return separator(0) ? 1 : 0;
}

std::string OtherSystemReason(int system_error) {
  if (system_error < 0) return "erro do Windows número " + std::to_string(-system_error);
  return "erro do sistema número " + std::to_string(system_error);
}

}  // namespace internal

namespace win32 {

int Win32Errno(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64 does not name
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DELETE_PENDING: return EBUSY;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE: return EIO;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return EOPNOTSUPP;
    case ERROR_CALL_NOT_IMPLEMENTED: return ENOSYS;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR: return ENXIO;
    case ERROR_SEM_TIMEOUT: return ETIMEDOUT;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NO_UNICODE_TRANSLATION: return EILSEQ;
    default: return -static_cast<int>(code);
  }
}

int LastErrno() { return Win32Errno(GetLastError()); }

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(bytes, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

std::wstring WidePath(const std::string& path, int* system_error) {
  std::wstring wide = Wide(path);
  if (wide.empty()) {
    *system_error = path.empty() ? ENOENT : EILSEQ;
    return {};
  }
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  const DWORD written = length ? GetFullPathNameW(wide.c_str(), length, full.data(), nullptr) : 0;
  if (written == 0 || written >= length) {
    *system_error = LastErrno();
    return {};
  }
  full.resize(written);
  // A device name ("NUL", "COM1") comes back as "\\.\NUL": kept so.
  if (full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
            int* system_error) {
  const std::wstring wide = WidePath(path, system_error);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  const HANDLE handle =
      CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) *system_error = LastErrno();
  return handle;
}

int Descriptor(HANDLE handle, int flags, int* system_error) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    *system_error = EMFILE;
  }
  return fd;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace win32

namespace {

using internal::BaseName;
using internal::Failure;
using internal::IsHidden;
using internal::kTemporaryMark;
using internal::kTemporarySuffixDigits;
using win32::Descriptor;
using win32::HandleOf;
using win32::kShareAll;
using win32::LastErrno;
using win32::Open;
using win32::Utf8;
using win32::Wide;
using win32::WidePath;
using win32::Win32Errno;

// A handle closed when it goes away.
struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool ok() const { return handle != INVALID_HANDLE_VALUE; }
};

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data, int* system_error) {
  const std::wstring wide = WidePath(path, system_error);
  if (wide.empty()) return false;
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, data)) return true;
  *system_error = LastErrno();
  return false;
}

// A file the way Linux sees an ordinary one: not a folder, not a link.
bool IsOrdinary(DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// What a matching entry that is not an ordinary file is, for FindFiles' list.
const char* KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "um link simbólico";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "uma pasta";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "um dispositivo";
  return "um arquivo especial";
}

bool MatchesExtension(const std::wstring& name, const std::string& extension) {
  if (extension.empty()) return name.find(L'.') == std::wstring::npos;
  // PathMatchSpecW takes ';' as a separator of patterns: such a name has no match.
  if (extension.find(';') != std::string::npos) return false;
  return PathMatchSpecW(name.c_str(), (L"*." + Wide(extension)).c_str());
}

bool SetDisposition(HANDLE handle, bool delete_on_close) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(delete_on_close)};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

bool FindFiles(const std::string& folder, const std::string& extension,
               std::vector<std::string>* names, FileError* error, std::vector<LeftOut>* left_out) {
  names->clear();
  if (left_out) left_out->clear();
  int system_error = 0;
  const std::wstring wide = WidePath(folder, &system_error);
  if (wide.empty()) return Fail(error, system_error, folder, "Não foi possível abrir a pasta");
  // "\\?\" paths are taken literally: a folder given with its separator
  // ("C:\dados\", a drive's root) must not get a second one.
  const std::wstring pattern = wide + (wide.ends_with(L'\\') ? L"*" : L"\\*");
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // an empty drive root
    return Fail(error, Win32Errno(code), folder, "Não foi possível abrir a pasta");
  }
  do {
    const std::string name = Utf8(entry.cFileName, wcslen(entry.cFileName));
    if (IsHidden(name) || !MatchesExtension(entry.cFileName, extension)) continue;
    if (IsOrdinary(entry.dwFileAttributes))
      names->push_back(name);
    else if (left_out)
      left_out->push_back({name, KindOf(entry.dwFileAttributes)});
  } while (FindNextFileW(find, &entry));
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES)
    return Fail(error, Win32Errno(code), folder, "Não foi possível ler a pasta");
  return true;
}

bool OpenForReading(const std::string& path, int* fd, FileError* error) {
  int system_error = 0;
  // Readers alike may share it, and it may be renamed, as the run's own
  // passes 2 and 3 do; no program may write to it meanwhile.
  const HANDLE handle = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, &system_error);
  if (handle == INVALID_HANDLE_VALUE)
    return Fail(error, system_error, path, "Não foi possível abrir o arquivo");
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD type = GetFileType(handle);
  const char* kind = nullptr;
  if (type == FILE_TYPE_PIPE) {
    kind = "um pipe";
  } else if (type != FILE_TYPE_DISK) {
    kind = "um dispositivo";
  } else if (GetFileInformationByHandle(handle, &info) &&
             (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    kind = "uma pasta";
  }
  if (kind) {
    CloseHandle(handle);
    if (error) {
      error->number = ErrorNumber::kPathAccess;
      error->system_error = 0;
      error->path = path;
      error->message = "'" + path + "' é " + kind +
                       ", não um arquivo comum; só um arquivo de banco de dados pode ser aberto.";
    }
    return false;
  }
  const int opened = Descriptor(handle, _O_RDONLY, &system_error);
  if (opened < 0) return Fail(error, system_error, path, "Não foi possível abrir o arquivo");
  *fd = opened;
  return true;
}

bool OpenStreamForReading(const std::string& path, int* fd, FileError* error) {
  int system_error = 0;
  const HANDLE handle =
      Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &system_error);
  const int opened =
      handle == INVALID_HANDLE_VALUE ? -1 : Descriptor(handle, _O_RDONLY, &system_error);
  if (opened < 0) return Fail(error, system_error, path, "Não foi possível abrir o arquivo");
  *fd = opened;
  return true;
}

bool ReadOn(int fd, std::span<uint8_t> buffer, size_t* got, int* system_error) {
  size_t done = 0;
  while (done < buffer.size()) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(buffer.size() - done, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(HandleOf(fd), buffer.data() + done, ask, &read, nullptr)) {
      // The writing end of a pipe closed: the input is over.
      if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) break;
      *system_error = LastErrno();
      return false;
    }
    if (read == 0) break;
    done += read;
  }
  *got = done;
  return true;
}

bool ReadAt(int fd, uint64_t offset, std::span<uint8_t> buffer, size_t* got, int* system_error) {
  size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(buffer.size() - done, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(HandleOf(fd), buffer.data() + done, ask, &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      *system_error = LastErrno();
      return false;
    }
    if (read == 0) break;
    done += read;
  }
  *got = done;
  return true;
}

bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> bytes, int* system_error) {
  for (size_t done = 0; done < bytes.size();) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(HandleOf(fd), bytes.data() + done, ask, &written, &at) || written == 0) {
      *system_error = written == 0 && GetLastError() == ERROR_SUCCESS ? ENOSPC : LastErrno();
      return false;
    }
    done += written;
  }
  return true;
}

bool SyncFile(int fd, int* system_error) {
  if (FlushFileBuffers(HandleOf(fd))) return true;
  *system_error = LastErrno();
  return false;
}

// Windows has no call that starts writing a range early; the final
// FlushFileBuffers writes everything.
void StartWriteBack(int, uint64_t, size_t) {}

bool LengthOf(int fd, uint64_t* length, int* system_error) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(fd), &size)) {
    *system_error = LastErrno();
    return false;
  }
  *length = static_cast<uint64_t>(size.QuadPart);
  return true;
}

void CloseFile(int fd) { _close(fd); }

// The temporary is deleted by Windows when its last handle closes, however
// the process ends, until Publish() takes that away just before naming it.
bool NewFile::Create(const std::string& destination, std::unique_ptr<NewFile>* out,
                     FileError* error) {
  const std::string folder = FolderOf(destination);
  const std::string action = "Não foi possível criar a cópia '" + destination + "'";
  // NTFS, FAT and the network shares take names of 255 characters.
  std::string base = BaseName(destination);
  const size_t room = 255 - 1 - (sizeof kTemporaryMark - 1) - kTemporarySuffixDigits;
  if (base.size() > room) {
    // Cut before the character the limit falls in, never through it.
    size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;
    base.resize(end);
  }
  const std::string prefix = JoinPath(folder, "." + base + kTemporaryMark);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[kTemporarySuffixDigits + 1];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = prefix + suffix;
    int system_error = 0;
    const HANDLE handle =
        Open(candidate, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &system_error);
    if (handle == INVALID_HANDLE_VALUE && system_error == EEXIST) continue;
    if (handle == INVALID_HANDLE_VALUE) {
      if (error) *error = Failure(system_error, destination, action);
      return false;
    }
    if (!SetDisposition(handle, true)) {
      system_error = LastErrno();
      CloseHandle(handle);
      int ignored = 0;
      const std::wstring wide = WidePath(candidate, &ignored);
      DeleteFileW(wide.c_str());
      if (error) *error = Failure(system_error, destination, action);
      return false;
    }
    const int fd = Descriptor(handle, _O_RDWR, &system_error);
    if (fd < 0) {
      if (error) *error = Failure(system_error, destination, action);
      return false;
    }
    out->reset(new NewFile(destination, candidate, fd));
    return true;
  }
  return Fail(error, EEXIST, destination, "Não foi possível criar a cópia");
}

NewFile::~NewFile() {
  if (fd_ >= 0) _close(fd_);
  if (!published_ && !temporary_path_.empty()) {
    int ignored = 0;
    const std::wstring wide = WidePath(temporary_path_, &ignored);
    if (!wide.empty()) DeleteFileW(wide.c_str());
  }
}

bool NewFile::GiveName(FileError* error) {
  if (!SetDisposition(HandleOf(fd_), false))
    return Fail(error, LastErrno(), destination_, "Não foi possível dar o nome final à cópia");
  if (RenameNoReplace(temporary_path_, destination_, error)) return true;
  SetDisposition(HandleOf(fd_), true);
  return false;
}

bool NewFile::Publish(FileError* error) {
  int system_error = 0;
  if (!SyncFile(fd_, &system_error))
    return Fail(error, system_error, destination_, "Falha ao gravar no disco a cópia");
  if (!GiveName(error)) return false;
  if (!SyncFolder(FolderOf(destination_), error)) {
    // Not durable: the name goes again, so that failure leaves no destination.
    DeleteFile(destination_, nullptr);
    return false;
  }
  published_ = true;
  _close(fd_);
  fd_ = -1;
  return true;
}

bool NewFile::PublishReplacing(FileError* error) {
  int system_error = 0;
  if (!SyncFile(fd_, &system_error))
    return Fail(error, system_error, destination_, "Falha ao gravar no disco");
  if (!SetDisposition(HandleOf(fd_), false))
    return Fail(error, LastErrno(), destination_, "Não foi possível substituir");
  if (!RenameReplacing(temporary_path_, destination_, error)) {
    SetDisposition(HandleOf(fd_), true);
    return false;
  }
  published_ = true;
  _close(fd_);
  fd_ = -1;
  return true;
}

void RemoveStaleTemporaries(const std::string& folder, std::vector<std::string>* removed) {
  std::vector<std::string> names;
  int system_error = 0;
  const std::wstring wide = WidePath(folder, &system_error);
  if (wide.empty()) return;
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW((wide + L"\\.*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Utf8(entry.cFileName, wcslen(entry.cFileName));
    if (IsNewFileTemporaryName(name) && IsOrdinary(entry.dwFileAttributes)) names.push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  for (const std::string& name : names) {
    // Opened by nobody else (a live writer holds its handle open): the
    // writer was killed; deleted as this handle closes.
    const HANDLE handle = Open(JoinPath(folder, name), DELETE, 0, OPEN_EXISTING,
                               FILE_FLAG_DELETE_ON_CLOSE, &system_error);
    if (handle == INVALID_HANDLE_VALUE) continue;
    CloseHandle(handle);
    removed->push_back(name);
  }
}

bool FileLength(const std::string& path, int64_t* length, FileError* error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  int system_error = 0;
  if (!Attributes(path, &data, &system_error))
    return Fail(error, system_error, path, "Não foi possível medir");
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return Fail(error, EISDIR, path, "Não foi possível medir");
  *length = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  return true;
}

bool OrdinaryFileExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  int ignored = 0;
  return !IsHidden(BaseName(path)) && Attributes(path, &data, &ignored) &&
         IsOrdinary(data.dwFileAttributes);
}

bool PathExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  int ignored = 0;
  return Attributes(path, &data, &ignored);
}

bool FolderExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  int ignored = 0;
  return Attributes(path, &data, &ignored) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A read-only file is deleted as on Linux, where a file's own mode never
// stops its folder's owner from removing it: the attribute is taken off
// first.
bool DeleteFile(const std::string& path, FileError* error) {
  int system_error = 0;
  const std::wstring wide = WidePath(path, &system_error);
  if (wide.empty()) return Fail(error, system_error, path, "Não foi possível apagar");
  if (DeleteFileW(wide.c_str())) return true;
  DWORD code = GetLastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (DeleteFileW(wide.c_str())) return true;
    code = GetLastError();
    SetFileAttributesW(wide.c_str(), attributes);
  }
  return Fail(error, Win32Errno(code), path, "Não foi possível apagar");
}

bool HeldByAProgram(const std::string& path) {
  int system_error = 0;
  const HANDLE handle =
      Open(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &system_error);
  if (handle == INVALID_HANDLE_VALUE) return system_error == EBUSY;
  CloseHandle(handle);
  return false;
}

bool DeleteUnlessHeld(const std::string& path, bool* held, FileError* error) {
  *held = false;
  int system_error = 0;
  // Shared with nobody: no program can open it while this handle deletes it.
  const HANDLE handle =
      Open(path, DELETE, 0, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
           &system_error);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  *held = system_error == EBUSY;
  return Fail(error, system_error, path, "Não foi possível apagar");
}

namespace {

// MoveFileExW with `flags`. A read-only file is replaced as on Linux, where a
// file's own mode does not stop it: its attribute goes first, and comes
// back if the rename fails. (Replaced, the file keeps no read-only
// attribute under another name it has: Wine cannot list a file's names.)
bool Move(const std::string& from, const std::string& to, DWORD flags, FileError* error) {
  int system_error = 0;
  const std::wstring wide_from = WidePath(from, &system_error);
  const std::wstring wide_to = wide_from.empty() ? std::wstring() : WidePath(to, &system_error);
  if (wide_to.empty()) return Fail(error, system_error, from, "Não foi possível renomear");
  const DWORD attributes = flags & MOVEFILE_REPLACE_EXISTING ? GetFileAttributesW(wide_to.c_str())
                                                             : INVALID_FILE_ATTRIBUTES;
  const bool read_only =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(wide_to.c_str(), (attributes & ~FILE_ATTRIBUTE_READONLY)
                                              ? attributes & ~FILE_ATTRIBUTE_READONLY
                                              : FILE_ATTRIBUTE_NORMAL);
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return true;
  system_error = LastErrno();
  if (read_only) SetFileAttributesW(wide_to.c_str(), attributes);
  return Fail(error, system_error, system_error == EEXIST ? to : from, "Não foi possível renomear");
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, FileError* error) {
  return Move(from, to, 0, error);
}

bool RenameReplacing(const std::string& from, const std::string& to, FileError* error) {
  return Move(from, to, MOVEFILE_REPLACE_EXISTING, error);
}

// Windows cannot swap two names in one step: the run falls back on
// RenameReplacing (MoveFileExW), as on a Linux file system without
// RENAME_EXCHANGE, and a file another program puts under the database's name
// in the instant before it is replaced rather than moved aside.
bool ExchangeNames(const std::string& first, const std::string& second, FileError* error) {
  if (error) {
    *error = Failure(ENOSYS, first,
                     "Não foi possível trocar os nomes de '" + first + "' e '" + second + "'");
  }
  return false;
}

bool CannotExchange(int system_error) { return system_error == ENOSYS; }

bool MakeLink(const std::string& from, const std::string& to, FileError* error) {
  int system_error = 0;
  const std::wstring wide_from = WidePath(from, &system_error);
  const std::wstring wide_to = wide_from.empty() ? std::wstring() : WidePath(to, &system_error);
  if (wide_to.empty()) return Fail(error, system_error, from, "Não foi possível criar o link");
  if (CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr)) return true;
  system_error = LastErrno();
  return Fail(error, system_error, system_error == EEXIST ? to : from,
              "Não foi possível criar o link");
}

bool RefusesLinks(int system_error) {
  // FAT and exFAT answer "invalid function", network shares "not supported".
  return system_error == EPERM || system_error == EOPNOTSUPP || system_error == EMLINK ||
         system_error == ENOSYS;
}

// Renames are made with MOVEFILE_WRITE_THROUGH; the folder is flushed as
// well where the file system takes it (a folder opened for writing), as
// fsync on Linux.
bool SyncFolder(const std::string& folder, FileError* error) {
  int system_error = 0;
  Handle handle;
  handle.handle = Open(folder, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       &system_error);
  if (!handle.ok() && system_error != EACCES)
    return Fail(error, system_error, folder, "Não foi possível gravar no disco a pasta");
  if (!handle.ok() || FlushFileBuffers(handle.handle)) return true;
  system_error = LastErrno();
  // The policy in file_system.h: these answers mean the file system does
  // not flush folders.
  if (system_error == EINVAL || system_error == EOPNOTSUPP || system_error == EACCES ||
      system_error == EROFS)
    return true;
  return Fail(error, system_error, folder, "Não foi possível gravar no disco a pasta");
}

bool FreeSpace(const std::string& folder, uint64_t* bytes, FileError* error) {
  int system_error = 0;
  std::wstring wide = WidePath(folder, &system_error);
  ULARGE_INTEGER available;
  if (wide.empty() || !GetDiskFreeSpaceExW((wide + L"\\").c_str(), &available, nullptr, nullptr)) {
    if (!wide.empty()) system_error = LastErrno();
    return Fail(error, system_error, folder, "Não foi possível consultar o espaço livre de");
  }
  *bytes = available.QuadPart;
  return true;
}

// $TMPDIR as on Linux when it is set, so one setting serves both; else the
// folder Windows gives every program (%TMP%, %TEMP%, the user's profile).
std::string ScratchFolder() {
  if (const char* folder = std::getenv("TMPDIR"); folder && *folder) return folder;
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return ".";
  std::string folder = Utf8(buffer, length);
  while (folder.size() > internal::RootLength(folder) && internal::IsSeparator(folder.back()))
    folder.pop_back();
  return folder;
}

bool CreateScratchFile(int* fd, FileError* error) {
  // The C runtime serves 512 streams unless told more, and a sort in runs
  // keeps one open per run (scratch_file.h opens each as a stream).
  static const bool streams_raised = _setmaxstdio(2048) == 2048;
  (void)streams_raised;
  const std::string folder = ScratchFolder();
  const char* action = "Não foi possível criar um arquivo temporário na pasta";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "vornel-scratch-%08x", static_cast<unsigned>(random()));
    int system_error = 0;
    // Deleted by Windows when its handle closes, however the process ends.
    const HANDLE handle =
        Open(JoinPath(folder, name), GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW,
             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, &system_error);
    if (handle == INVALID_HANDLE_VALUE && system_error == EEXIST) continue;
    if (handle == INVALID_HANDLE_VALUE) return Fail(error, system_error, folder, action);
    *fd = Descriptor(handle, _O_RDWR, &system_error);
    if (*fd < 0) return Fail(error, system_error, folder, action);
    return true;
  }
  return Fail(error, EEXIST, folder, action);
}

uint64_t AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

Fingerprint FingerprintOf(const std::string& path) {
  Fingerprint print;
  int ignored = 0;
  // Attributes only: no program's sharing stands in the way.
  Handle handle;
  handle.handle = Open(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, &ignored);
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO times;
  if (!handle.ok() || !GetFileInformationByHandle(handle.handle, &info) ||
      !GetFileInformationByHandleEx(handle.handle, FileBasicInfo, &times, sizeof times))
    return print;
  print.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  // 100-nanosecond ticks since 1601.
  const auto time_of = [](LARGE_INTEGER ticks) {
    const uint64_t count = static_cast<uint64_t>(ticks.QuadPart);
    return timespec{static_cast<time_t>(count / 10'000'000),
                    static_cast<long>(count % 10'000'000 * 100)};
  };
  print.modified = time_of(times.LastWriteTime);
  print.changed = time_of(times.ChangeTime);
  print.device = info.dwVolumeSerialNumber;
  print.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return print;
}

namespace {

// The original's owner, group and access list on the copy: the owner where
// this user may give the file away, the list as inherited or protected as
// the original's. A list that would stop this process from putting the copy
// in place (Wine makes one of a read-only file's mode) is taken back, and the
// copy keeps the list it inherited from its folder. A file system without
// access lists (FAT) has nothing to copy.
DWORD CopyAccess(HANDLE from, HANDLE to, const std::string& copy) {
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr, inherited = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr, before = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  DWORD code = GetSecurityInfo(
      from, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
      &group, &dacl, nullptr, &descriptor);
  if (code == ERROR_SUCCESS)
    code = GetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                           &inherited, nullptr, &before);
  if (code == ERROR_SUCCESS && GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    const SECURITY_INFORMATION dacl_kind =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (SetSecurityInfo(to, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | dacl_kind, owner,
                        group, dacl, nullptr) != ERROR_SUCCESS)
      code = SetSecurityInfo(to, SE_FILE_OBJECT, dacl_kind, nullptr, nullptr, dacl, nullptr);
    int system_error = 0;
    const HANDLE check = Open(copy, DELETE, kShareAll, OPEN_EXISTING, 0, &system_error);
    if (check != INVALID_HANDLE_VALUE) {
      CloseHandle(check);
    } else if (system_error == EACCES) {
      code = SetSecurityInfo(to, SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, inherited, nullptr);
    }
  }
  if (descriptor) LocalFree(descriptor);
  if (before) LocalFree(before);
  return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ? ERROR_SUCCESS : code;
}

}  // namespace

// The Windows counterpart of owner and mode: the owner, group and access
// list (CopyAccess), the attributes (read-only, hidden...) and the creation
// time, the ones ReplaceFileW would keep.
bool CopyOwnershipAndMode(const std::string& original, const std::string& copy, FileError* error) {
  const std::string action =
      "Não foi possível dar à cópia compactada '" + copy + "' as permissões de '" + original + "'";
  int system_error = 0;
  Handle from, to;
  from.handle = Open(original, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, &system_error);
  if (from.ok())
    to.handle =
        Open(copy, GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_WRITE_ATTRIBUTES,
             kShareAll, OPEN_EXISTING, 0, &system_error);
  if (!to.ok()) {
    if (error) *error = Failure(system_error, from.ok() ? copy : original, action);
    return false;
  }
  const DWORD code = CopyAccess(from.handle, to.handle, copy);
  FILE_BASIC_INFO original_basic, copy_basic;
  bool ok = code == ERROR_SUCCESS &&
            GetFileInformationByHandleEx(from.handle, FileBasicInfo, &original_basic,
                                         sizeof original_basic) &&
            GetFileInformationByHandleEx(to.handle, FileBasicInfo, &copy_basic, sizeof copy_basic);
  system_error = code != ERROR_SUCCESS ? Win32Errno(code) : LastErrno();
  if (ok) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    copy_basic.CreationTime = original_basic.CreationTime;
    copy_basic.FileAttributes = original_basic.FileAttributes & kKept;
    if (copy_basic.FileAttributes == 0) copy_basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ok = SetFileInformationByHandle(to.handle, FileBasicInfo, &copy_basic, sizeof copy_basic) &&
         FlushFileBuffers(to.handle);
    if (!ok) system_error = LastErrno();
  }
  if (!ok && error) *error = Failure(system_error, copy, action);
  return ok;
}

// Whether this process may rename or delete `path`: it can open it for
// deletion (its access list and its folder's allow it, and no program holds
// it open without sharing deletion).
bool MayRenameOrDelete(const std::string& path, FileError* error) {
  int system_error = 0;
  Handle handle;
  handle.handle = Open(path, DELETE, kShareAll, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, &system_error);
  if (handle.ok()) return true;
  if (error)
    *error = Failure(system_error, path, "Não será possível renomear nem apagar '" + path + "'");
  return false;
}

}  // namespace vornel::files
