// Every error number Vornel reports, in one vocabulary for the file-system
// layer, the engine, the compaction run and the windows: the numbers users
// of the original platform know (the file errors of its language runtime,
// the database engine's own beyond 3000), so messages stay recognisable.
#pragma once

namespace vornel {

enum class ErrorNumber : int {
  kNone = 0,
  kOutOfMemory = 7,
  kBadFileName = 52,
  kFileNotFound = 53,
  kFileAlreadyExists = 58,
  // A file operation of the run (a rename, a link, the journal) found the
  // disk full.
  kDiskFull = 61,
  kPermissionDenied = 70,
  kPathAccess = 75,
  kObjectNotFound = 3011,
  // The engine ran out of room while writing a compacted copy or its spill
  // files.
  kNoRoomForCopy = 3026,
  kNotValidPassword = 3031,
  kDatabaseInUseExclusive = 3045,
  kNotDatabaseOrDamaged = 3049,
  // An engine call (or a run) stopped at the user's request.
  kStoppedByUser = 3059,
  kDatabaseAlreadyExists = 3204,
  kUnrecognizedFormat = 3343,
  kDatabaseInUse = 3356,
};

constexpr int Number(ErrorNumber number) { return static_cast<int>(number); }

}  // namespace vornel
