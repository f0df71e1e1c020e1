// What file_system.cpp shares with the file-system layer of each platform
// (file_system_posix.cpp, file_system_win32.cpp); for nothing else.
#pragma once

#include <cstddef>
#include <string>

#include "files/file_system.h"

namespace vornel::files::internal {

// Named for the user: "<prefix>: <reason>." with the error number of
// `system_error`.
FileError Failure(int system_error, const std::string& path, const std::string& prefix);

// Names starting with '.' are hidden: listings and checks pass over them.
bool IsHidden(const std::string& name);

// The name after the last folder separator of `path`.
std::string BaseName(const std::string& path);

// Whether `c` separates folders in a path: '/', and on Windows '\' too.
bool IsSeparator(char c);
// The separator the platform writes between a folder and a name.
extern const char kSeparator;

// Whether `c` may not stand in a file's name: a separator, a NUL, and on
// Windows ':' (a drive, or a stream of the file).
bool IsReservedInName(char c);

// How many bytes of `path` name its root ("/"; on Windows "C:\", "\\server\share\"...),
// 0 for a relative path.
size_t RootLength(const std::string& path);

// Words for an error number the shared table does not know.
std::string OtherSystemReason(int system_error);

// NewFile's hidden temporaries: ".NAME" + kTemporaryMark + 8 hex digits.
inline constexpr char kTemporaryMark[] = ".vornel-";
inline constexpr size_t kTemporarySuffixDigits = 8;

}  // namespace vornel::files::internal
