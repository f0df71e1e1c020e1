// What the next start does after a run was killed (or the power cut): in a
// folder about to be listed or compacted, stale temporaries of a killed
// compaction are removed, and a journal left by a run (journal.h) is acted
// on: each database whose name is empty gets its verified copy (checksum and
// verification) or else its backup back under its name, the temporaries the
// journal names are deleted, then the journal. Files the journal does not
// name are never touched. Without a journal, a database missing from its
// name beside its backup and a temporary copy is only reported.
#pragma once

#include <string>

namespace vornel::run {

struct RecoveryReport {
  // False when something could not be finished (the journal then stays, for
  // the next start) or a missing database was found and left as it is.
  bool ok = true;
  // What was done, database by database, in Portuguese; empty when the
  // folder needed nothing.
  std::string text;
};

RecoveryReport RecoverFolder(const std::string& folder);

}  // namespace vornel::run
