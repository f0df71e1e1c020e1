/*
 * Checks a run's items before files are touched and again before renaming. It verifies that the
 * extension and all names are usable and do not collide, that each database exists and may be
 * renamed, that the names to be taken are free or hold this run's copies, and that each folder has
 * room for every copy. A blocking problem goes to `log.Fail` and stops the check with false. A
 * database that is in use or was changed is instead skipped through Skip, and the check goes on.
 * Items marked `left_alone` are passed over by every check.
 */
#include "run/preflight.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "files/database_names.h"
#include "files/file_system.h"
#include "run/journal.h"
#include "run/numbers.h"

namespace vornel::run {
namespace {

// A typed extension must name a file in the database's folder: nothing a
// name does not take (a folder separator, a NUL...), no wildcard left from a
// search.
bool NamesAFile(const std::string& extension) {
  // Testing "x." plus the extension judges it as part of a full file name, the way it will be
  // used.
  return extension.find_first_of("*?") == std::string::npos && files::IsPlainName("x." + extension);
}

// Why the temporary name of `item` is taken, and what the reader can do:
// who holds it decides (the folder's journal, journal.h).
std::string TemporaryTaken(const Item& item) {
  const std::string taken = "Já existe '" + item.temporary +
                            "', o nome temporário da cópia compactada de '" + item.path + "'. ";
  // Whether a journal is present, and whether its run still holds the journal lock, decides what
  // the reader is told to do with the file.
  switch (FindJournal(files::FolderOf(item.path))) {
    case JournalFound::kOfALiveRun:
      return taken +
             "Outra execução do Vornel está compactando esta pasta agora, e esse arquivo é "
             "dela: não o apague. Espere que ela termine e execute de novo.";
    case JournalFound::kLeftBehind:
      return taken +
             "Ele foi deixado por uma execução interrompida, que a recuperação termina ou "
             "desfaz: execute 'vornel-db recover " +
             files::FolderOf(item.path) +
             "' ou abra a pasta no Vornel (\"Abrir...\"), e depois execute de novo.";
    case JournalFound::kNone: break;
  }
  return taken +
         "Nenhuma execução do Vornel o registrou: é de outro programa, ou uma sobra que a "
         "recuperação não reconhece. Esta execução não o apaga: mova-o para outra pasta e "
         "execute de novo.";
}

// The database is there.
bool CheckDatabaseExists(const Item& item, Step step, RunLog& log) {
  // A folder or other non-ordinary file at the path fails here just as an absent one does.
  if (files::OrdinaryFileExists(item.path)) return true;
  log.Fail({ErrorNumber::kFileNotFound,
            "O banco de dados '" + item.path + "' não foi encontrado (ou não é um arquivo comum).",
            item.path, step});
  return false;
}

// This process may rename it (on Windows, no program holds it open without
// sharing its deletion).
bool CheckMayRename(const Item& item, Step step, RunLog& log) {
  files::FileError error;
  if (!files::MayRenameOrDelete(item.path, &error)) {
    log.Fail(RunFailure::Of(error, step));
    return false;
  }
  return true;
}

// The temporary name is free before pass 1 and holds this run's copy
// after it; the final name, when not the database's own, is free; the
// earlier backup, if any, is an ordinary file this process may delete.
bool CheckNamesToTake(const Item& item, Step step, bool copies_made, RunLog& log) {
  files::FileError error;
  const auto refuse = [&](ErrorNumber number, const std::string& description,
                          const std::string& file) {
    log.Fail({number, description, file, step});
    return false;
  };
  // Before pass 1 the temporary name must not exist in any form. From pass 1 on it must be this
  // run's ordinary file, and one that can be renamed.
  if (copies_made) {
    if (!files::OrdinaryFileExists(item.temporary)) {
      return refuse(ErrorNumber::kFileNotFound,
                    "A cópia compactada '" + item.temporary + "' desapareceu.", item.temporary);
    }
    if (!files::MayRenameOrDelete(item.temporary, &error)) {
      log.Fail(RunFailure::Of(error, step));
      return false;
    }
  } else if (files::PathExists(item.temporary)) {
    return refuse(ErrorNumber::kFileAlreadyExists, TemporaryTaken(item), item.temporary);
  }
  // When the final name is the database's own, that name is freed by the backup step, so there is
  // nothing to test.
  if (item.final_name != item.path && files::PathExists(item.final_name)) {
    return refuse(ErrorNumber::kFileAlreadyExists,
                  "Já existe '" + item.final_name + "', o nome que a cópia compactada de '" +
                      item.path +
                      "' receberia. Esta execução não o substitui: mova-o ou escolha outra "
                      "extensão.",
                  item.final_name);
  }
  // If there is no earlier backup, there is nothing that has to be deletable.
  if (!files::PathExists(item.backup)) return true;
  // An existing backup that is not an ordinary file is refused rather than deleted.
  if (!files::OrdinaryFileExists(item.backup)) {
    return refuse(ErrorNumber::kFileAlreadyExists,
                  "A cópia de segurança anterior '" + item.backup +
                      "' não é um arquivo comum (é uma pasta, um atalho ou um arquivo oculto) e "
                      "não será apagada: mova-a e execute de novo.",
                  item.backup);
  }
  if (!files::MayRenameOrDelete(item.backup, &error)) {
    log.Fail(RunFailure::Of(error, step));
    return false;
  }
  return true;
}

}  // namespace

bool CheckNames(const std::vector<Item>& items, const std::string& extension, RunLog& log) {
  // The extension only matters when at least one item will be worked on; the first such item's
  // path goes in the failure.
  const auto first =
      std::find_if(items.begin(), items.end(), [](const Item& item) { return !item.left_alone; });
  if (first != items.end() && !NamesAFile(extension)) {
    log.Fail({ErrorNumber::kBadFileName,
              "A extensão '" + extension +
                  "' não pode fazer parte de um nome de arquivo (contém um separador de pastas, "
                  "'*', '?' ou outro caractere que um nome não aceita).",
              first->path, Step::kPreparation});
    return false;
  }
  struct Use {
    size_t item;
    const char* role;
  };
  // Maps each name to its first use; a second insert of the same name is a clash. For example, one
  // item's backup may equal another item's database path.
  std::map<std::string, Use> uses;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.left_alone) continue;
    std::vector<std::pair<std::string, const char*>> names = {{item.path, "banco de dados"},
                                                              {item.temporary, "nome temporário"},
                                                              {item.backup, "cópia de segurança"}};
    // A final name equal to the path is already listed as the database, and adding it again would
    // clash with itself.
    if (item.final_name != item.path) names.push_back({item.final_name, "nome final"});
    for (const auto& [name, role] : names) {
      const auto [place, inserted] = uses.insert({name, Use{i, role}});
      if (inserted) continue;
      const Use& earlier = place->second;
      log.Fail({ErrorNumber::kFileAlreadyExists,
                "O nome '" + name + "' serviria a dois usos nesta execução: " + earlier.role +
                    " de '" + items[earlier.item].path + "' e " + role + " de '" + item.path +
                    "'. Corrija a lista ou a extensão e execute de novo.",
                name, Step::kPreparation});
      return false;
    }
  }
  return true;
}

bool CheckItems(std::vector<Item>& items, Step step, files::LeftOverLock left_over, RunLog& log) {
  // The same checks serve both steps; only the check before renaming expects the copies to exist.
  const bool copies_made = step == Step::kCheckBeforeRenaming;
  for (Item& item : items) {
    if (item.left_alone) continue;
    // A database that is missing stops the whole run instead of being skipped.
    if (!CheckDatabaseExists(item, step, log)) return false;
    // Skipped before its renaming is judged: Windows refuses to rename a
    // database another program holds open.
    if (SkippedInUse(item, left_over) || (copies_made && SkippedChanged(item))) continue;
    if (!CheckMayRename(item, step, log) || !CheckNamesToTake(item, step, copies_made, log))
      return false;
  }
  return true;
}

bool CheckFreeSpace(std::vector<Item>& items, RunLog& log, int64_t* largest) {
  struct Need {
    int64_t total = 0;
    int count = 0;
    int64_t largest = -1;
    std::string largest_database;
  };
  std::map<std::string, Need> needs;  // by folder
  files::FileError error;
  *largest = 0;
  for (Item& item : items) {
    if (item.left_alone) continue;
    // Sizes are written straight into `outcome.size_before`, so this check also records each
    // database's size for the run.
    int64_t& length = item.outcome.size_before;
    if (!files::FileLength(item.path, &length, &error)) {
      log.Fail(RunFailure::Of(Told(error, "Não foi possível medir '" + item.path + "'"),
                              Step::kPreparation));
      return false;
    }
    *largest = std::max(*largest, length);
    Need& need = needs[files::FolderOf(item.path)];
    need.total += length;
    ++need.count;
    if (length > need.largest) need.largest = length, need.largest_database = item.path;
  }
  // Every copy in a folder stays on disk until pass 3, so the folder needs room for the sum of its
  // databases' sizes. For example, 300 and 500 bytes need 800 free; with 700 free the check fails
  // and names the 500-byte database.
  for (const auto& [folder, need] : needs) {
    uint64_t available = 0;
    if (!files::FreeSpace(folder, &available, &error)) {
      log.Fail(RunFailure::Of(
          Told(error, "Não foi possível consultar o espaço livre da pasta '" + folder + "'"),
          Step::kPreparation));
      return false;
    }
    // The total is a sum of file lengths and is never negative, so the cast keeps its value.
    if (available >= static_cast<uint64_t>(need.total)) continue;
    const std::string wanted =
        need.count == 1
            ? "o banco de dados '" + need.largest_database + "' tem " + GroupedNumber(need.total) +
                  " bytes"
            : "as cópias compactadas dos " + std::to_string(need.count) +
                  " bancos de dados desta pasta ficam todas no disco até o passo 3 e podem ocupar "
                  "até " +
                  GroupedNumber(need.total) + " bytes (o maior, '" + need.largest_database +
                  "', tem " + GroupedNumber(need.largest) + " bytes)";
    log.Fail({ErrorNumber::kDiskFull,
              "Espaço livre insuficiente na pasta '" + folder +
                  "': " + GroupedNumber(static_cast<int64_t>(available)) + " bytes livres, e " +
                  wanted + ".",
              need.largest_database, Step::kPreparation});
    return false;
  }
  return true;
}

bool SkippedChanged(Item& item) {
  // An equal fingerprint means the database has not been written since its copy was made.
  if (files::FingerprintOf(item.path) == item.compacted_from) return false;
  // Any change after the copy makes the copy stale, so the item is skipped and the database is
  // kept as it is.
  Skip(item, ErrorNumber::kDatabaseInUse,
       "O banco de dados '" + item.path +
           "' foi alterado por outro programa depois de compactado; a cópia compactada não traz "
           "essa alteração.");
  return true;
}

bool SkippedInUse(Item& item, files::LeftOverLock left_over, bool take_hold) {
  files::FileError in_use;
  // With `take_hold`, the check also keeps a hold on the database in `item.hold`; any lock file it
  // removes is noted in the outcome.
  if (files::CheckNotInUse(item.path, &in_use, left_over, &item.outcome.removed_lock_file,
                           take_hold ? &item.hold : nullptr))
    return false;
  // The skip carries the in-use error's own number and message.
  Skip(item, in_use.number, in_use.message);
  return true;
}

}  // namespace vornel::run
