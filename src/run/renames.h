// Passes 2 and 3, and what undoes them. Pass 2 gives each database its
// backup name, pass 3 puts each verified copy in the database's place, so
// that the database's name holds the original or the verified copy at every
// moment. Right before each of these renames the database is checked again
// as before pass 1: one that another program opened or changed meanwhile
// has its steps undone and is skipped; one written into during its swap
// itself gets its original back (swap.h) and is skipped too. After a
// failure, the copies not in place are deleted and every database that left
// its name gets it back; the message then says, database by database, what
// is true on disk. No backup is left a second name of its database.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "run/run_items.h"

namespace vornel::run {

class Renames {
 public:
  Renames(std::vector<Item>& items, const std::set<std::string>& folders, Progress& progress,
          RunLog& log)
      : items_(items), folders_(folders), progress_(progress), log_(log) {}

  // Pass 2: each database takes its backup name as a second name (a hard
  // link), so that it never leaves its own; where the copy gets another name
  // (the run extension differs) or the file system refuses links, the
  // database is renamed to its backup name. The earlier backup goes.
  bool BackUp();

  // Pass 3: each compacted copy takes the database's place: exchanged with
  // the database in one step when it is still the very file the backup
  // links to (replacing it where the file system cannot exchange names),
  // else under the free final name.
  bool PutInPlace();

  // Flushes the names of every folder of the run to disk.
  bool SyncFolders(files::FileError* error) const;

  // After a failure before any rename: the copies this run made go, so that
  // a later run does not find their names taken. False when one stays.
  bool DeleteTemporaries();

  // After a failure in pass 2 or 3: every database that no longer stands
  // under its name is renamed back from its backup (a backup that is only a
  // second name of the database is removed), and the copies not put in place
  // are deleted; copies already in place stay, with their backups. False
  // when something could not be undone (the journal then stays for the next
  // start).
  bool RollBack();

 private:
  // Skips `item` (its backup step undone) when another program opened or
  // changed it since pass 2; `*skipped` says so. False when the undoing
  // failed: the run stops.
  bool SkipIfTouched(Item& item, bool* skipped);
  // Puts the copy in place and judges what happened meanwhile.
  bool Swap(Item& item);
  std::vector<Item>& items_;
  const std::set<std::string>& folders_;
  Progress& progress_;
  RunLog& log_;
};

}  // namespace vornel::run
