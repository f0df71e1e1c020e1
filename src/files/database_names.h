// The names that belong to a database beside its own. A database's stem is
// its path up to and including the last dot of its file name (the whole path
// and a dot when the name has none); the lock file Access keeps beside an
// open database is the stem followed by "ldb" ("laccdb" for the ACE
// extensions, those starting with "acc"). Letter case is compared as in
// name_order.h.
#pragma once

#include <string>

#include "files/file_system.h"

namespace vornel::files {

// The stem of `path` ("/a/sales.mdb" gives "/a/sales.", "/a/sales" gives "/a/sales.").
std::string StemOf(const std::string& path);

// The name of `database`'s lock file, in the letter case of its stem.
std::string LockFileNameOf(const std::string& database);

// The lock file of `database` as it stands in its folder, found whatever the
// letter case of its name (as a Windows share may show it); empty when there
// is none.
std::string FindLockFile(const std::string& database);

// The one check that another program has `database` open, for the engine and
// the run alike: false, with error 3356 naming the lock file and saying what
// the user can do, when its lock file stands beside it.
bool CheckNotInUse(const std::string& database, FileError* error);

}  // namespace vornel::files
