// What follows the moment a verified copy takes its database's place (pass
// 3). Another program may write into the database, or put another file under
// its name, between the run's last check and that rename: its write then
// sits in the backup, or the file it put there was moved aside. Right after
// each swap the run judges the database's names against the database's
// fingerprint from pass 1 (kept in the journal too) and, when another
// program wrote meanwhile, puts what it wrote back under the database's name
// and lets the copy go. Recovery judges a run killed around that moment the
// same way, from the files alone, so a putting back cut short is finished.
#pragma once

#include <string>

#include "files/file_system.h"

namespace vornel::run {

// One database's names (files/database_names.h) and its fingerprint when its
// copy was made.
struct SwapNames {
  std::string database;
  std::string backup;  // the original from pass 2 on
  // The copy until the swap. Where the swap exchanges two names, what stood
  // under the database's name then comes here: the original's second name,
  // or a file another program put there.
  std::string temporary;
  std::string final_name;       // the copy from the swap on
  files::Fingerprint original;  // size -1: unknown (a journal of an earlier version)
};

struct AfterSwap {
  enum class Kind {
    kCopyStands,       // nothing was written meanwhile: the copy stays in place
    kOriginalWritten,  // the original was written into after its copy was made
    kReplaced,         // the swap moved aside a file another program had put in its place
  };
  Kind kind = Kind::kCopyStands;
  std::string holder;  // kOriginalWritten, kReplaced: the name of the file that holds the truth
};

// Judged once the copy stands under its final name.
AfterSwap JudgeSwap(const SwapNames& names);

// Puts `judged.holder` under the database's name without leaving that name
// empty and without writing over it: over the copy in one rename when the
// copy has the database's name; else (the copy took another name, and the
// database's name has been free since pass 2) the copy is deleted and the
// holder renamed to the free name. Then any other name of the file put
// back (the backup or the temporary) is removed, so that no backup is a
// second name of the live database. Each step leaves names recovery judges
// the same way.
bool PutBack(const SwapNames& names, const AfterSwap& judged, files::FileError* error);

}  // namespace vornel::run
