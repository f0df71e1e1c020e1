/*
 * Derives a database's companion names from its path by replacing only what follows the last dot
 * of its file name, and decides whether another program has the database open. ExtensionStart is
 * the one place that finds that dot; StemOf, ExtensionOf, NamesOf, LockFileNameOf and
 * IsCompanionName all build on it. CheckNotInUse first looks for a lock file through FindLockFile,
 * then tries to open the database itself with ReadHold. It can hand that open to the caller, so
 * the database stays held after the check.
 */
#include "files/database_names.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "files/name_order.h"

namespace vornel::files {
namespace {

// Where the extension of `path`'s file name starts (just after its last
// dot), or npos when the name has no dot.
size_t ExtensionStart(const std::string& path) {
  // The index where the file name begins; a dot before it lies in a folder name: "/a.b/sales"
  // finds the dot at 2, before 5, so there is no extension.
  const size_t name = path.size() - FileNameOf(path).size();
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name) return std::string::npos;
  return dot + 1;
}

std::string ExtensionOf(const std::string& path) {
  const size_t start = ExtensionStart(path);
  // "sales." gives an empty extension, since its start equals the path's size.
  return start == std::string::npos ? std::string() : path.substr(start);
}

}  // namespace

std::string StemOf(const std::string& path) {
  const size_t start = ExtensionStart(path);
  // "/a/sales.mdb" gives "/a/sales."; "/a/sales" has no dot and gives "/a/sales.".
  return start == std::string::npos ? path + "." : path.substr(0, start);
}

DatabaseNames NamesOf(const std::string& database, const std::string& run_extension) {
  const std::string stem = StemOf(database);
  // The last name keeps the database's path when the run's extension matches its own ignoring
  // case; else "/a/s.mdb" run with "accdb" gives "/a/s.accdb".
  return {
      stem + "tmp", stem + "old",
      SameNameIgnoringCase(ExtensionOf(database), run_extension) ? database : stem + run_extension};
}

bool IsBackupOrTemporaryName(const std::string& path) {
  // Tests the end of the whole path, not its extension, so "salesold" matches as well as
  // "sales.old".
  return EndsWithIgnoringCase(path, "old") || EndsWithIgnoringCase(path, "tmp");
}

bool IsCompanionName(const std::string& name) {
  const std::string extension = ExtensionOf(name);
  for (const char* companion : {"tmp", "old", "ldb", "laccdb"}) {
    if (SameNameIgnoringCase(extension, companion)) return true;
  }
  return false;
}

std::string LockFileNameOf(const std::string& database) {
  // "/a/s.ACCDB" folds to an "acc" start and gives "/a/s.laccdb"; "/a/s.mdb" gives "/a/s.ldb".
  const bool ace = FoldedName(ExtensionOf(database)).starts_with(U"acc");
  return StemOf(database) + (ace ? "laccdb" : "ldb");
}

std::string FindLockFile(const std::string& database) {
  const std::string usual = LockFileNameOf(database);
  const std::string lock_name = FileNameOf(usual);
  const std::string folder = FolderOf(usual);
  std::vector<std::string> names;
  // Lists the folder's files with the lock's extension, then compares names ignoring case and
  // returns the name as it stands on disk, e.g. "S.LDB" for "s.ldb".
  if (FindFiles(folder, ExtensionOf(lock_name), &names, nullptr)) {
    for (const std::string& name : names)
      if (SameNameIgnoringCase(name, lock_name)) return JoinPath(folder, name);
  }
  // An unlistable folder may still let the usual name be seen.
  return PathExists(usual) ? usual : std::string();
}

bool CheckNotInUse(const std::string& database, FileError* error, LeftOverLock left_over,
                   std::string* removed, std::unique_ptr<ReadHold>* hold) {
  // Fills `error` when one is given and always returns false, so each refusal is a single return.
  const auto in_use = [&](const std::string& message) {
    if (error) {
      error->number = ErrorNumber::kDatabaseInUse;
      error->system_error = 0;
      error->path = database;
      error->message = message;
    }
    return false;
  };
  const std::string lock = FindLockFile(database);
  if (!lock.empty()) {
    bool held = HeldByAProgram(lock);
    // If the removal fails because a program took the lock meanwhile, `held` becomes true and the
    // next branch refuses; a failure for another reason falls to the left-over refusal.
    if (!held && left_over == LeftOverLock::kRemove && DeleteUnlessHeld(lock, &held, nullptr)) {
      if (removed) *removed = lock;
    } else if (held) {
      return in_use("O banco de dados '" + database +
                    "' está em uso por outro programa (existe o arquivo de bloqueio '" + lock +
                    "'). Feche esse programa e tente de novo.");
    } else if (left_over != LeftOverLock::kLeave) {
      return in_use("O banco de dados '" + database + "' tem o arquivo de bloqueio '" + lock +
                    "', mas nenhum programa o mantém aberto: é resto de um programa que terminou "
                    "de forma anormal. Confira que ninguém usa o banco de dados e apague esse "
                    "arquivo, ou peça a remoção dos bloqueios abandonados (compact-folder "
                    "--remove-stale-locks).");
    }
  }
  // A program writing to the database itself (only Windows refuses the open).
  FileError open_error;
  std::unique_ptr<ReadHold> probe;
  // Only EBUSY counts as use; any other failure to open lets the check pass, with no open handed
  // back.
  if (!ReadHold::Take(database, &probe, &open_error) && open_error.system_error == EBUSY) {
    return in_use("O banco de dados '" + database +
                  "' está aberto por outro programa, que pode alterá-lo. Feche esse programa e "
                  "tente de novo.");
  }
  if (hold) *hold = std::move(probe);
  return true;
}

}  // namespace vornel::files
