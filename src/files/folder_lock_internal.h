// What folder_lock.cpp shares with each platform's folder lock
// (folder_lock_posix.cpp, folder_lock_win32.cpp); for nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace vornel::files::folder_lock {

// A holder that lets go removes the file, so a lock won on a file that is no
// longer the one named is tried again; only a storm of runs starting and
// ending at once would need more than a few tries.
inline constexpr int kAttempts = 20;
// The holder's line is read from the file's first kHolderLimit bytes.
inline constexpr size_t kHolderLimit = 512;

// The line the holder writes (folder_lock.h): this process, `host`, now.
std::string HolderLine(uint64_t process, const std::string& host);

// "processo 123 na máquina 'host', iniciada em 14/12/2026 02:30:00", from a
// holder's `text`; empty when the text is not (yet) such a line.
std::string DescribeHolder(std::string_view text);

// The refusal of a run that finds `folder` held by `holder` (empty: unknown).
FileError HeldBy(const std::string& folder, const std::string& holder);

// `when` in local time (the platform's thread-safe call); false when unknown.
bool LocalTime(time_t when, tm* local);

}  // namespace vornel::files::folder_lock
