/*
 * Runs pass 2, which gives each database its backup name, and pass 3, which swaps the compacted
 * copy in. It also has the two ways of ending a run that stopped early: deleting the copies when
 * nothing was renamed, or rolling back item by item. Each Item's stage records how far it got
 * (kCopied, kBackedUp, kPlaced, kPuttingBack, kListed). RollBack and DeleteTemporaries act on that
 * stage alone. BackUp must run before PutInPlace, and both end with the folders synced so the
 * names are on disk.
 */
#include "run/renames.h"

#include "files/database_names.h"
#include "run/preflight.h"
#include "run/swap.h"

namespace vornel::run {
namespace {

// The last field is the database's fingerprint when its copy was made, which JudgeSwap and PutBack
// compare against.
SwapNames SwapNamesOf(const Item& item) {
  return {item.path, item.backup, item.temporary, item.final_name, item.compacted_from};
}

// Undoes pass 2 for `item`: the database gets its name back from its backup,
// or, where the backup was a second name, that name goes. A backup that is
// no longer a name of the database (another program put a file under the
// database's name) is the original's only name and stays; `*kept` says so.
bool UndoBackUp(Item& item, bool* kept, files::FileError* error) {
  *kept = false;
  // A linked backup is a hard link, and the database never left its name, so removing the link is
  // the whole undo. If the link is not removed and a file still stands at the backup name, that
  // file is kept and reported through `kept`.
  if (item.linked) {
    bool removed = false;
    if (!files::RemoveSecondName(item.backup, item.path, &removed, error)) return false;
    *kept = !removed && files::OrdinaryFileExists(item.backup);
  } else if (!files::RenameNoReplace(item.backup, item.path, error)) {
    return false;
  }
  // Back to kCopied, so the temporary still counts as this run's copy, which DeleteTemporaries and
  // RollBack delete only at that stage.
  item.stage = Item::Stage::kCopied;
  return true;
}

// What pass 3 found before or after a swap, for the skipped database's reason.
std::string WrittenDuringSwap(const Item& item, const AfterSwap& judged) {
  if (judged.kind == AfterSwap::Kind::kReplaced) {
    return "Outro programa pôs outro arquivo no lugar do banco de dados '" + item.path +
           "' enquanto sua cópia compactada era colocada nele. Esse arquivo ficou com o nome do "
           "banco de dados, o original ficou em '" +
           item.backup + "' e a cópia compactada foi apagada.";
  }
  return "O banco de dados '" + item.path +
         "' foi alterado por outro programa enquanto sua cópia compactada era colocada no lugar, "
         "e a cópia não traz essa alteração. O banco de dados alterado foi devolvido ao seu nome "
         "e a cópia compactada foi apagada.";
}

}  // namespace

// Pass 2. Any failure returns false at once. Items already done stay at kBackedUp and later items
// stay at kCopied, for RollBack.
bool Renames::BackUp() {
  files::FileError error;
  for (size_t i = 0; i < items_.size(); ++i) {
    progress_.Select(2, i);
    Item& item = items_[i];
    if (item.left_alone) continue;
    // Opened or changed since the check before renaming: skipped as in pass 1.
    if (SkippedInUse(item) || SkippedChanged(item)) continue;
    // An older backup is deleted first, because neither MakeLink nor RenameNoReplace takes a name
    // that is in use.
    if (files::OrdinaryFileExists(item.backup) && !files::DeleteFile(item.backup, &error)) {
      log_.Fail(RunFailure::Of(
          Told(error,
               "Não foi possível apagar a cópia de segurança anterior '" + item.backup + "'"),
          Step::kBackup));
      return false;
    }
    // When the copy will take the database's own name, the backup is a hard link, so the database
    // is never without its name before the swap.
    if (item.final_name == item.path) {
      if (files::MakeLink(item.path, item.backup, &error)) {
        // Makes Swap exchange names instead of renaming, and makes undoing remove the link instead
        // of renaming back.
        item.linked = true;
        item.stage = Item::Stage::kBackedUp;
        // SkipIfTouched compares against this fingerprint to tell whether the backup was written
        // or replaced between the passes.
        item.backed_up = files::FingerprintOf(item.backup);
        continue;
      }
      // Only a file system that refuses links falls through to the plain rename; any other link
      // error stops the run.
      if (!files::RefusesLinks(error.system_error)) {
        log_.Fail(RunFailure::Of(Told(error, "Não foi possível criar a cópia de segurança '" +
                                                 item.backup + "' de '" + item.path + "'"),
                                 Step::kBackup));
        return false;
      }
    }
    if (!files::RenameNoReplace(item.path, item.backup, &error)) {
      log_.Fail(RunFailure::Of(Told(error, RenameAttempt(item.path, item.backup)), Step::kBackup));
      return false;
    }
    item.stage = Item::Stage::kBackedUp;
    item.backed_up = files::FingerprintOf(item.backup);
  }
  // One sync after all the renames, so every backup name is on disk before pass 3 moves any copy.
  if (!SyncFolders(&error)) {
    log_.Fail(RunFailure::Of(error, Step::kBackup));
    return false;
  }
  return true;
}

// Pass 3. A false from the check or the swap stops here, leaving later items at kBackedUp for
// RollBack.
bool Renames::PutInPlace() {
  for (size_t i = 0; i < items_.size(); ++i) {
    progress_.Select(3, i);
    Item& item = items_[i];
    if (item.left_alone) continue;
    bool skipped = false;
    if (!SkipIfTouched(item, &skipped)) return false;
    if (!skipped && !Swap(item)) return false;
  }
  return true;
}

// The copy is stale when the database is open or when the backup is no longer the file pass 2
// named. It is also stale when the backup was written since the copy was made, or, for a link,
// when the database's name no longer leads to the backup's file. Each case undoes pass 2 and skips
// the item; false only when that undo fails.
bool Renames::SkipIfTouched(Item& item, bool* skipped) {
  *skipped = false;
  files::FileError in_use;
  // The skip keeps kDatabaseInUse unless CheckNotInUse supplies its own number.
  ErrorNumber number = ErrorNumber::kDatabaseInUse;
  std::string reason;
  if (!files::CheckNotInUse(item.path, &in_use)) {
    number = in_use.number;
    reason = in_use.message;
  } else if (!(files::FingerprintOf(item.backup) == item.backed_up) ||
             !item.backed_up.NotWrittenSince(item.compacted_from) ||
             (item.linked && !(files::FingerprintOf(item.path) == item.backed_up))) {
    reason = "O banco de dados '" + item.path +
             "' foi alterado ou substituído por outro programa depois de compactado; a cópia "
             "compactada não traz essa alteração.";
  } else {
    return true;
  }
  files::FileError error;
  bool kept = false;
  if (!UndoBackUp(item, &kept, &error)) {
    log_.Fail(RunFailure::Of(Told(error, "Não foi possível desfazer a cópia de segurança de '" +
                                             item.path + "', alterado por outro programa"),
                             Step::kPutInPlace));
    return false;
  }
  // A kept backup is the original's only name, so the reason tells the user where it is.
  if (kept) {
    reason += " O original, que outro programa tirou do nome do banco de dados, ficou em '" +
              item.backup + "'.";
  }
  Skip(item, number, reason);
  *skipped = true;
  return true;
}

// Unlinked items move their copy to final_name, which must be free. Linked items exchange names,
// so the original still has its backup name. Afterwards JudgeSwap decides whether another program
// touched the database during the swap.
bool Renames::Swap(Item& item) {
  files::FileError error;
  // The hold ends at the swap: Windows renames no file over one that is open.
  item.hold.reset();
  bool exchanged = false;
  if (item.linked) {
    // Exchanged, not replaced: a file another program put under the
    // database's name a moment ago is moved aside rather than lost.
    exchanged = files::ExchangeNames(item.temporary, item.path, &error);
    // Only an exchange the file system cannot do falls back to a replacing rename. That rename
    // overwrites the database's name, whose file is still reachable as the backup.
    if (!exchanged && (!files::CannotExchange(error.system_error) ||
                       !files::RenameReplacing(item.temporary, item.path, &error))) {
      log_.Fail(
          RunFailure::Of(Told(error, RenameAttempt(item.temporary, item.path)), Step::kPutInPlace));
      return false;
    }
  } else if (!files::RenameNoReplace(item.temporary, item.final_name, &error)) {
    log_.Fail(RunFailure::Of(Told(error, RenameAttempt(item.temporary, item.final_name)),
                             Step::kPutInPlace));
    return false;
  }
  // kPlaced is set before judging, so a failure past this point tells RollBack the copy is in
  // place and the original is at its backup.
  item.stage = Item::Stage::kPlaced;
  const SwapNames names = SwapNamesOf(item);
  const AfterSwap judged = JudgeSwap(names);
  if (judged.kind == AfterSwap::Kind::kCopyStands) {
    // The exchange left the original's second name at the temporary name.
    if (exchanged && !files::DeleteFile(item.temporary, &error)) {
      log_.Fail(RunFailure::Of(
          Told(error, "Não foi possível apagar '" + item.temporary + "', segundo nome do original"),
          Step::kPutInPlace));
      return false;
    }
    return true;
  }
  // If PutBack fails, RollBack sees kPuttingBack and reports the database as stranded instead of
  // moving anything.
  item.stage = Item::Stage::kPuttingBack;
  if (!PutBack(names, judged, &error)) {
    log_.Fail(RunFailure::Of(
        Told(error, "O banco de dados '" + item.path +
                        "' foi alterado por outro programa durante a colocação da cópia no "
                        "lugar, e não foi possível devolvê-lo ao seu nome"),
        Step::kPutInPlace));
    return false;
  }
  // kListed leaves nothing for RollBack or DeleteTemporaries to remove, since PutBack already
  // dealt with the copy.
  item.stage = Item::Stage::kListed;
  Skip(item, ErrorNumber::kDatabaseInUse, WrittenDuringSwap(item, judged));
  return true;
}

// Stops at the first folder that fails, naming that folder in the error.
bool Renames::SyncFolders(files::FileError* error) const {
  for (const std::string& folder : folders_) {
    if (!files::SyncFolder(folder, error)) {
      *error = Told(*error, "Não foi possível gravar no disco os nomes da pasta '" + folder + "'");
      return false;
    }
  }
  return true;
}

// Deletes the temporary of every kCopied item and writes one explanation to the log. Returns true
// only when no copy stayed behind; a copy already missing counts as deleted.
bool Renames::DeleteTemporaries() {
  std::string undeleted;
  int deleted = 0;
  files::FileError error;
  for (Item& item : items_) {
    if (item.stage != Item::Stage::kCopied) continue;
    // A copy someone else removed is as good as deleted.
    if (files::DeleteFile(item.temporary, &error) || error.number == ErrorNumber::kFileNotFound) {
      item.stage = Item::Stage::kListed;
      ++deleted;
    } else {
      undeleted += "\n  " + item.temporary + ": " + files::SystemReason(error.system_error);
    }
  }
  std::string text =
      "Nenhum arquivo foi renomeado; todos os bancos de dados continuam nos seus nomes, sem "
      "alteração.";
  // Says the copies were deleted only when there were some and none was left behind.
  if (deleted > 0 && undeleted.empty())
    text += " As cópias compactadas feitas nesta execução foram apagadas.";
  if (!undeleted.empty()) {
    text +=
        "\nATENÇÃO: estas cópias temporárias não puderam ser apagadas (o Vornel tentará de novo "
        "na próxima execução nesta pasta ou ao abri-la):" +
        undeleted;
  }
  log_.Explain(text);
  return undeleted.empty();
}

// Undoes a stopped run by each item's stage. Placed copies stay, listed with their backups, and
// kPuttingBack items are reported, not moved. Backed-up items are undone, and kCopied temporaries
// are deleted. The results become paragraphs in the log.
bool Renames::RollBack() {
  std::string unchanged, restored, placed, stranded;
  int copies_deleted = 0, copies_kept = 0;
  files::FileError error;
  for (Item& item : items_) {
    item.hold.reset();  // as at the swap: names are put back on files nobody holds
    if (item.stage == Item::Stage::kPlaced) {
      placed += "\n  " + item.final_name + " (original em " + item.backup + ")";
      // An exchange leaves the original's second name at the temporary name.
      bool removed = false;
      // If the link cannot be removed, the copy stays in place and only the leftover name is
      // reported as stranded.
      if (!files::RemoveSecondName(item.temporary, item.backup, &removed, &error)) {
        stranded += "\n  " + item.temporary + " (" + files::SystemReason(error.system_error) +
                    "): segundo nome do original '" + item.backup + "'";
      }
      continue;
    }
    if (item.stage == Item::Stage::kPuttingBack) {
      stranded += "\n  " + item.path +
                  ": alterado por outro programa enquanto sua cópia compactada era colocada no "
                  "lugar; o original alterado está em '" +
                  item.backup + "'";
      continue;
    }
    bool kept = false;
    if (item.stage == Item::Stage::kBackedUp && item.linked) {
      // The database never left its name; its second name goes.
      if (!UndoBackUp(item, &kept, &error)) {
        stranded += "\n  " + item.backup + " (" + files::SystemReason(error.system_error) +
                    "): segundo nome do banco de dados '" + item.path +
                    "', que continua no seu nome";
        item.stage = Item::Stage::kCopied;
      }
      unchanged += "\n  " + item.path;
      if (kept)
        unchanged +=
            " (o original, tirado deste nome por outro programa, está em '" + item.backup + "')";
    } else if (item.stage == Item::Stage::kBackedUp) {
      // When the rename back fails, the database is still under its backup name, so its copy is
      // kept and counted for the message below.
      if (!UndoBackUp(item, &kept, &error)) {
        stranded += "\n  " + item.path + " (" + files::SystemReason(error.system_error) +
                    "): o banco de dados está em '" + item.backup + "'";
        if (files::OrdinaryFileExists(item.temporary)) {
          stranded += " e sua cópia compactada em '" + item.temporary + "'";
          ++copies_kept;
        }
        continue;
      }
      restored += "\n  " + item.path;
    }
    // A successful UndoBackUp leaves kCopied, so copies of restored databases are deleted here
    // along with those of items still at kCopied.
    if (item.stage != Item::Stage::kCopied) continue;
    // A copy someone else removed is as good as deleted.
    if (files::DeleteFile(item.temporary, &error) || error.number == ErrorNumber::kFileNotFound) {
      item.stage = Item::Stage::kListed;
      ++copies_deleted;
    } else {
      stranded += "\n  cópia compactada não apagada: " + item.temporary + " (" +
                  files::SystemReason(error.system_error) + ")";
      ++copies_kept;
    }
  }
  std::vector<std::string> paragraphs;
  if (!unchanged.empty())
    paragraphs.push_back("Estes bancos de dados continuam nos seus nomes, sem alteração:" +
                         unchanged);
  if (!restored.empty()) {
    paragraphs.push_back("Estes bancos de dados foram devolvidos aos seus nomes, sem alteração:" +
                         restored);
  }
  if (!placed.empty()) paragraphs.push_back("Já compactados e no lugar:" + placed);
  if (paragraphs.empty() && stranded.empty())
    paragraphs.push_back("Nenhum banco de dados foi renomeado.");
  // Only what is true on disk: a copy kept beside a database that could not
  // go back to its name is named below.
  if (copies_deleted > 0) {
    paragraphs.push_back(copies_kept == 0
                             ? "As cópias compactadas que não chegaram ao lugar foram apagadas."
                             : "As outras cópias compactadas que não chegaram ao lugar foram "
                               "apagadas.");
  }
  if (!stranded.empty()) {
    paragraphs.push_back("ATENÇÃO, não foi possível desfazer:" + stranded +
                         "\nO diário da execução foi mantido: o Vornel tentará de novo ao abrir "
                         "esta pasta ou na próxima execução.");
  }
  // A failed sync is told, but it does not change the return value, which depends only on what was
  // stranded.
  if (!SyncFolders(&error)) paragraphs.push_back("ATENÇÃO: " + error.message);
  std::string text;
  for (const std::string& paragraph : paragraphs) text += (text.empty() ? "" : "\n") + paragraph;
  log_.Explain(text);
  return stranded.empty();
}

}  // namespace vornel::run
