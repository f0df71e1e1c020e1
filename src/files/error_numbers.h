// The error numbers users of the original platform know, for everything the
// file-system layer and the compaction run report themselves. The engine's
// ErrorNumber uses the same values for the same meanings (checked where the
// engine turns a FileError into a Status); its own numbers (3026 disk full
// while writing a copy, 3049 damage, 3356 in use...) go beyond these.
#pragma once

namespace vornel::files {

enum ErrorNumber : int {
  kOutOfMemory = 7,
  kBadFileName = 52,
  kFileNotFound = 53,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kPermissionDenied = 70,
  kPathAccess = 75,
};

}  // namespace vornel::files
