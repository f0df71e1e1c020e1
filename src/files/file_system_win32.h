// What the Windows files of the file-system layer share (file_system_win32.cpp,
// locked_file_win32.cpp, name_order_win32.cpp), and the text conversions the
// Win32 window (src/window_win32) uses too. Includes <windows.h>.
#pragma once

#include <windows.h>
// windows.h names its DeleteFileW DeleteFile; this layer has its own.
#undef DeleteFile

#include <string>

namespace vornel::files::win32 {

// The errno a Win32 error stands for; minus the Win32 number when none does.
int Win32Errno(DWORD code);
// Win32Errno(GetLastError()).
int LastErrno();

// UTF-8 and UTF-16; Wide is empty for text that is not UTF-8.
std::wstring Wide(const std::string& text);
std::string Utf8(const wchar_t* text, size_t length);

// `path` as Windows takes it: UTF-16, absolute, '\' between names and the
// "\\?\" prefix ("\\?\UNC\" for a network share). Empty, with *system_error
// set, when `path` is not UTF-8.
std::wstring WidePath(const std::string& path, int* system_error);

// CreateFileW on `path`; INVALID_HANDLE_VALUE with *system_error set.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
            int* system_error);

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A C runtime descriptor that owns `handle`; -1 (the handle closed) when the
// runtime has no room for one more.
int Descriptor(HANDLE handle, int flags, int* system_error);

// The handle under a descriptor.
HANDLE HandleOf(int fd);

}  // namespace vornel::files::win32
