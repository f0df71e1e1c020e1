// What the next start does after a run was killed (or the power cut): in a
// folder about to be listed or compacted, stale temporaries of a killed
// compaction are removed, and a journal left by a run (journal.h) is acted
// on: each database whose name is empty gets its verified copy (checksum and
// verification) or else its backup back under its name; a database whose
// copy was put in place while another program wrote into it gets back what
// was written (swap.h); a backup that is only a second name of the live
// database is removed; the temporaries the journal names are deleted, then
// the journal. Files the journal does not name are never touched. Without a
// journal, a database missing from its name beside its backup and a
// temporary copy is only reported. All of it under the folder's lock
// (files/folder_lock.h): a folder where a run is working is left to it.
//
// A journal cut or damaged after its last whole record counts for what that
// record says (the names; the copies' checksums and the originals'
// fingerprints when it is the renames' record), and what the names show on
// disk decides the rest: a copy is taken as verified only by its checksum or
// by the engine comparing it with the backup, and a copy or backup is
// deleted only when shown redundant. With no whole record, the names come
// from the naming rule (files/database_names.h): a temporary beside its
// database goes only when the engine finds it a copy of that database, and
// a database missing from its name is reported, nothing moved.
#pragma once

#include <string>

#include "files/folder_lock.h"

namespace vornel::run {

struct RecoveryReport {
  // False when something could not be finished (the journal then stays, for
  // the next start) or a missing database was found and left as it is.
  bool ok = true;
  // What was done, database by database, in Portuguese; empty when the
  // folder needed nothing.
  std::string text;
};

// Takes the folder's lock for the time of the recovery: a folder where a run
// is working is left to it (and the text says so). Where no lock can be made
// (a folder this user may not write), nothing can be renamed either, and
// what is found is told.
RecoveryReport RecoverFolder(const std::string& folder);

// The same, in the folder whose lock the caller (a run) holds.
RecoveryReport RecoverFolder(const files::FolderLock& held);

}  // namespace vornel::run
