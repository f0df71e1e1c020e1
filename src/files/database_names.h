// The names that belong to a database beside its own, from one rule that
// the compaction run, the recovery after an interrupted run and the engine's
// in-use check share. A database's stem is its path up to and including the
// last dot of its file name (the whole path and a dot when the name has
// none); each other name is the stem followed by an extension of its own:
//
//   STEM + "tmp"      the run's compacted copy, until it takes the database's place
//   STEM + "old"      the run's backup of the database
//   STEM + EXTENSION  the copy's name when the run's extension is not the
//                     database's own; else the copy takes the database's path
//   STEM + "ldb"      the lock file Access keeps beside an open database
//                     ("laccdb" for the ACE extensions, those starting with "acc")
//
// Replacing only what follows the last dot keeps the run from taking
// another file's name ("salesold" beside "sales.db"). Letter case is compared
// as in name_order.h.
#pragma once

#include <memory>
#include <string>

#include "files/file_system.h"

namespace vornel::files {

struct DatabaseNames {
  std::string temporary;   // STEM + "tmp"
  std::string backup;      // STEM + "old"
  std::string final_name;  // the database's path, or STEM + the run's extension
};

// The names the run gives `database` when it runs with `run_extension`.
DatabaseNames NamesOf(const std::string& database, const std::string& run_extension);

// Whether `path`'s name ends in "old" or "tmp", with or without a dot: it
// could be another database's backup or temporary, and the run leaves it
// alone.
bool IsBackupOrTemporaryName(const std::string& path);

// Whether `name` is some database's temporary, backup or lock file: its
// extension is tmp, old, ldb or laccdb.
bool IsCompanionName(const std::string& name);

// The stem of `path` ("/a/sales.mdb" gives "/a/sales.", "/a/sales" gives "/a/sales.").
std::string StemOf(const std::string& path);

// The name of `database`'s lock file, in the letter case of its stem.
std::string LockFileNameOf(const std::string& database);

// The lock file of `database` as it stands in its folder, found whatever the
// letter case of its name (as a Windows share may show it); empty when there
// is none.
std::string FindLockFile(const std::string& database);

// What to do with a lock file no program holds: a leftover of a program that
// ended badly (Access killed, a client machine gone). Only Windows can tell
// one; on Linux every lock file counts as held (see DeleteUnlessHeld).
// kLeave: neither removed nor counted as use (the check before a run that
// removes such files when it compacts their database).
enum class LeftOverLock { kRefuse, kRemove, kLeave };

// The one check that another program has `database` open, for the engine and
// the run alike: false, with error 3356 naming the file and saying what the
// user can do, when its lock file stands beside it and is held, or when
// another program has the database itself open for writing (only Windows
// sees that). A left-over lock file is removed with kRemove (its path in
// `*removed`), else refused with a reason that says it is left over and how
// to remove it. A held lock file is never removed. With `hold`, the database
// is kept open as ReadHold keeps it (when it could be opened), so that no
// program can start writing to it after the check.
bool CheckNotInUse(const std::string& database, FileError* error,
                   LeftOverLock left_over = LeftOverLock::kRefuse, std::string* removed = nullptr,
                   std::unique_ptr<ReadHold>* hold = nullptr);

}  // namespace vornel::files
