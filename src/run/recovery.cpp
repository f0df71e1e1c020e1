#include "run/recovery.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/db_engine.h"
#include "files/database_names.h"
#include "files/file_system.h"
#include "files/locked_file.h"
#include "files/name_order.h"
#include "run/guarded.h"
#include "run/journal.h"
#include "run/swap.h"

namespace vornel::run {
namespace {

class FolderRecovery {
 public:
  explicit FolderRecovery(const std::string& folder) : folder_(folder) {}

  RecoveryReport Recover() {
    std::vector<std::string> stale;
    files::RemoveStaleTemporaries(folder_, &stale);
    found_remains_ = !stale.empty();
    for (const std::string& name : stale)
      Say("  " + name + ": cópia incompleta de uma compactação interrompida, apagada.");
    const std::string journal = JournalPath(folder_);
    std::unique_ptr<files::LockedFile> journal_file;
    bool held_elsewhere = false;
    files::FileError error;
    if (!files::LockedFile::OpenExisting(journal, kJournalWhat, &journal_file, &held_elsewhere,
                                         &error)) {
      // A run in progress holds it: its folder is left to it.
      if (held_elsewhere) return Finish();
      if (error.number != ErrorNumber::kFileNotFound)
        Trouble("não foi possível abrir o diário '" + journal +
                "': " + files::SystemReason(error.system_error) + ".");
      else
        ReportMissingDatabases();
      return Finish();
    }
    found_remains_ = true;
    std::string text;
    if (!journal_file->ReadAll(kJournalLimit, &text, &error)) {
      Trouble(error.message);
    } else {
      Act(ReadJournal(text), journal);
    }
    if (report_.ok && !(files::SyncFolder(folder_, &error) && files::DeleteFile(journal, &error) &&
                        files::SyncFolder(folder_, &error))) {
      Trouble(error.message);
    }
    if (!report_.ok)
      Say("O diário '" + journal +
          "' foi mantido: o que faltou será tentado de novo na próxima vez.");
    return Finish();
  }

 private:
  // What the journal says is done; what it cannot say (a record cut or
  // damaged after its last whole one) is judged by what stands on disk.
  void Act(const JournalReading& reading, const std::string& journal) {
    if (reading.after != JournalDamage::kNone) {
      Say(std::string("  O diário '") + journal + "' " +
          (reading.after == JournalDamage::kCut ? "termina no meio de um registro"
                                                : "tem um registro danificado") +
          (reading.found ? ": o que ele não confirma foi julgado pelo que está na pasta."
                         : " e nenhum registro inteiro: só o que está na pasta foi considerado."));
    }
    if (!reading.found) {
      JudgeWithoutJournal();
      return;
    }
    // Even a whole record of pass 1 that nothing follows cannot rule the
    // renames out: a journal that lost its last record ends the same way.
    // What the names show decides, with what the record knows.
    for (const JournalEntry& entry : reading.record.entries) RecoverDatabase(entry);
  }

  std::string PathOf(const std::string& name) const { return files::JoinPath(folder_, name); }
  void Say(const std::string& line) { lines_ += line + "\n"; }
  void Trouble(const std::string& line) {
    report_.ok = false;
    Say("  ATENÇÃO: " + line);
  }

  RecoveryReport Finish() {
    if (lines_.empty()) return report_;
    // A folder that cannot be looked into has no remains to speak of.
    report_.text = found_remains_ ? "Na pasta '" + folder_ +
                                        "' havia restos de uma execução interrompida:\n" + lines_
                                  : "Não foi possível ver se a pasta '" + folder_ +
                                        "' guarda restos de uma execução interrompida:\n" + lines_;
    return report_;
  }

  bool Matches(const std::string& path, const JournalEntry& entry) {
    int64_t size = 0;
    std::string sha;
    files::FileError ignored;
    return !entry.copy_checksum.empty() && ChecksumOfFile(path, &size, &sha, &ignored) &&
           size == entry.copy_size && sha == entry.copy_checksum;
  }

  // Deletes the journal's temporary; false (said) when it stays.
  bool DeleteTemporary(const std::string& temporary, const std::string& what) {
    if (!files::PathExists(temporary)) return true;
    files::FileError error;
    if (files::OrdinaryFileExists(temporary) && files::DeleteFile(temporary, &error)) {
      Say("    " + what + " '" + temporary + "' foi apagada.");
      return true;
    }
    Trouble("'" + temporary + "' não pôde ser apagada: " +
            (error.message.empty() ? "não é um arquivo comum." : error.message));
    return false;
  }

  // Killed anywhere from pass 1 to pass 3: the database's name holds the
  // original or the verified copy, or is empty and gets one of them back.
  // Without the copy's checksum (pass 1, or a journal whose record of the
  // renames is lost), what the names show decides, and a copy counts as
  // verified only when the engine finds it a copy of the backup.
  void RecoverDatabase(const JournalEntry& entry) {
    const SwapNames names{PathOf(entry.database), PathOf(entry.backup), PathOf(entry.temporary),
                          PathOf(entry.final_name), entry.original};
    const std::string &database = names.database, &backup = names.backup,
                      &final_name = names.final_name;
    const bool checksum_known = !entry.copy_checksum.empty();
    if (files::OrdinaryFileExists(final_name) &&
        (final_name == database || !files::PathExists(database))) {
      if (checksum_known && Matches(final_name, entry)) {
        FinishSwap(names);
        return;
      }
      // Only pass 3 puts a file under a final name that is not the database's.
      if (!checksum_known && final_name != database) {
        Say("  " + final_name + ": já compactado e no lugar" + BackupNote(backup) + ".");
        return;
      }
    }
    if (files::OrdinaryFileExists(database)) {
      DatabaseStands(names, checksum_known ? &entry : nullptr, /*temporary_is_ours=*/true);
      return;
    }
    PutBackNewest(names, entry);
  }

  // "; o original está em 'BACKUP'" when there is one.
  static std::string BackupNote(const std::string& backup) {
    return files::OrdinaryFileExists(backup) ? "; o original está em '" + backup + "'" : "";
  }

  // The database stands under its name. A backup that is only its second
  // name goes (it is the original, not compacted); a temporary that is only
  // the backup's second name goes (an exchange put the copy in place); any
  // other temporary is a copy that never took the database's place, and
  // goes when it is this run's: by its checksum when known (`entry`), else
  // by its name in a whole record (`temporary_is_ours`) or by the engine
  // finding it a copy of the database.
  void DatabaseStands(const SwapNames& names, const JournalEntry* entry, bool temporary_is_ours) {
    const std::string &database = names.database, &backup = names.backup,
                      &temporary = names.temporary;
    const bool backup_is_second_name = IsSecondName(backup, database);
    if (!backup_is_second_name && IsSecondName(temporary, backup)) {
      Say("  " + database + ": já compactado e no lugar" + BackupNote(backup) + ".");
      RemoveSecondName(temporary, backup, "do original");
      return;
    }
    // A copy of the database that never took its place: the database is
    // still the file it was made from.
    const bool unused_copy =
        files::OrdinaryFileExists(temporary) &&
        !files::FingerprintOf(temporary).SameFileAs(files::FingerprintOf(database)) &&
        (entry ? Matches(temporary, *entry)
               : temporary_is_ours || IsCompactedCopyOf(database, temporary));
    Say("  " + database +
        (backup_is_second_name || unused_copy ? ": continua no seu nome, sem alteração."
                                              : ": está no seu nome."));
    if (backup_is_second_name) RemoveSecondName(backup, database, "do banco de dados");
    if (unused_copy || !files::OrdinaryFileExists(temporary) ||
        files::FingerprintOf(temporary).SameFileAs(files::FingerprintOf(database))) {
      DeleteTemporary(temporary, "A cópia compactada não usada");
    } else {
      Say("    '" + temporary + "' foi mantido: " +
          (entry ? "não é a cópia compactada desta execução."
                 : "não se pôde confirmar que é uma cópia compactada deste banco de dados. Se não "
                   "precisar dele, apague-o."));
    }
  }

  // The database's name is empty: the newest whole file takes it, the
  // verified copy (under its final name; the original stays the backup) or
  // else the backup. A copy is deleted only once the file it was made from
  // is back under the database's name.
  void PutBackNewest(const SwapNames& names, const JournalEntry& entry) {
    const std::string &database = names.database, &backup = names.backup,
                      &temporary = names.temporary, &final_name = names.final_name;
    const bool backup_stands = files::OrdinaryFileExists(backup);
    const bool temporary_stands = files::OrdinaryFileExists(temporary);
    const bool checksum_known = !entry.copy_checksum.empty();
    // Written into after its copy was made: the copy lacks that write.
    const bool original_written = entry.original.size >= 0 && backup_stands &&
                                  !files::FingerprintOf(backup).NotWrittenSince(entry.original);
    // The copy the checksum names, or one the engine finds a copy of the backup.
    const bool copy_of_backup =
        temporary_stands && !original_written &&
        (checksum_known ? Matches(temporary, entry) && CopyVerifies(backup, temporary)
                        : backup_stands && IsCompactedCopyOf(backup, temporary));
    if (copy_of_backup) {
      files::FileError error;
      if (files::RenameNoReplace(temporary, final_name, &error)) {
        Say("  " + database + ": a cópia compactada e conferida foi colocada em '" + final_name +
            "'" + BackupNote(backup) + ".");
        return;
      }
      Say("  " + database + ": a cópia compactada não pôde ser colocada em '" + final_name + "' (" +
          files::SystemReason(error.system_error) + ").");
    }
    if (backup_stands) {
      files::FileError error;
      if (!files::RenameNoReplace(backup, database, &error)) {
        Trouble(database + " continua fora do seu nome: o original está em '" + backup +
                "' e não pôde ser devolvido (" + files::SystemReason(error.system_error) + ").");
        return;
      }
      Say("  " + database + ": o original foi devolvido ao seu nome (estava em '" + backup + "')" +
          (original_written ? ", com o que outro programa gravou nele depois de compactado."
                            : "."));
      if (copy_of_backup || (checksum_known && Matches(temporary, entry)))
        DeleteTemporary(temporary, "A cópia compactada");
      else if (temporary_stands)
        Say("    '" + temporary +
            "' foi mantido: não se pôde confirmar que é uma cópia compactada deste banco de "
            "dados. Se não precisar dele, apague-o.");
      return;
    }
    if (temporary_stands) {
      Trouble(database + " não está no seu nome, e o original ('" + backup +
              "') não foi encontrado. '" + temporary +
              "' pode ser sua cópia compactada, mas sem o original ela não pode ser conferida: "
              "se ela abrir no Access, renomeie-a para '" +
              final_name + "'.");
      return;
    }
    Trouble(database + " não está no seu nome, e nem o original ('" + backup +
            "') nem uma cópia compactada conferida ('" + temporary + "') foram encontrados.");
  }

  // The copy stands under its final name: kept, unless another program wrote
  // into the database (or put a file in its place) around the swap.
  void FinishSwap(const SwapNames& names) {
    const AfterSwap judged = JudgeSwap(names);
    if (judged.kind == AfterSwap::Kind::kCopyStands) {
      Say("  " + names.final_name + ": já compactado e no lugar" +
          (files::OrdinaryFileExists(names.backup) ? "; o original está em '" + names.backup + "'."
                                                   : "."));
      // What an exchange of names left at the temporary name is the
      // original's second name; anything else there is an unused copy.
      bool removed = false;
      files::FileError error;
      if (!files::RemoveSecondName(names.temporary, names.backup, &removed, &error))
        Trouble(error.message);
      else if (!removed)
        DeleteTemporary(names.temporary, "A cópia compactada não usada");
      return;
    }
    files::FileError error;
    if (!PutBack(names, judged, &error)) {
      Trouble(names.database +
              ": outro programa o alterou enquanto sua cópia compactada era "
              "colocada no lugar, e ele não pôde ser devolvido ao seu nome: " +
              error.message);
      return;
    }
    if (judged.kind == AfterSwap::Kind::kReplaced) {
      Say("  " + names.database +
          ": outro programa pôs outro arquivo no seu lugar enquanto a cópia compactada era "
          "colocada nele; esse arquivo ficou com o nome do banco de dados, o original está em '" +
          names.backup + "' e a cópia compactada foi apagada.");
    } else {
      Say("  " + names.database +
          ": foi alterado por outro programa enquanto a cópia compactada era colocada no lugar; "
          "o banco de dados alterado foi devolvido ao seu nome e a cópia compactada foi apagada.");
    }
  }

  // Whether `name` is a second name (hard link) of the file at `other`.
  static bool IsSecondName(const std::string& name, const std::string& other) {
    return name != other && files::OrdinaryFileExists(name) &&
           files::FingerprintOf(name).SameFileAs(files::FingerprintOf(other));
  }

  // A backup that is only a second name of the live database would change
  // with it: that name goes (the database was not compacted, so there is
  // nothing to keep a backup of); so does a temporary that is only the
  // original's second name, left by an exchange of names. `whose`: "do
  // banco de dados", "do original".
  void RemoveSecondName(const std::string& name, const std::string& other,
                        const std::string& whose) {
    bool removed = false;
    files::FileError error;
    if (!files::RemoveSecondName(name, other, &removed, &error)) {
      Trouble("'" + name + "' é um segundo nome " + whose + " '" + other +
              "' (não um arquivo próprio) e não pôde ser removido: " + error.message);
    } else if (removed) {
      Say("    '" + name + "' era só um segundo nome " + whose +
          ", não um arquivo próprio, e foi removido.");
    }
  }

  bool CopyVerifies(const std::string& backup, const std::string& copy) {
    if (!files::OrdinaryFileExists(backup)) return true;  // the checksum alone vouches for it
    return IsCompactedCopyOf(backup, copy);
  }

  // The engine's verification: `copy` holds what `original` holds.
  bool IsCompactedCopyOf(const std::string& original, const std::string& copy) {
    if (!files::OrdinaryFileExists(original) || !files::OrdinaryFileExists(copy)) return false;
    if (!engine_) engine_.emplace();
    return Guarded("conferir a cópia '" + copy + "'",
                   [&] { return engine_->VerifyCompactedCopy(original, copy); })
        .ok();
  }

  // A journal without a whole record names nothing, but a run worked here:
  // each database standing beside a temporary or a backup of its stem
  // (files/database_names.h) is judged as DatabaseStands does, a temporary
  // going only when the engine finds it a copy of that database; a database
  // missing from its name is told, as without a journal.
  void JudgeWithoutJournal() {
    std::vector<std::string> names;
    files::FileError error;
    if (!files::FindFiles(folder_, "*", &names, &error)) return;
    const auto find = [&](const std::string& wanted) -> std::string {
      for (const std::string& name : names)
        if (files::SameNameIgnoringCase(name, wanted)) return PathOf(name);
      return PathOf(wanted);
    };
    for (const std::string& name : names) {
      if (files::IsCompanionName(name)) continue;
      const files::DatabaseNames companions = files::NamesOf(name, "");
      const std::string database = PathOf(name), backup = find(companions.backup),
                        temporary = find(companions.temporary);
      if (!files::OrdinaryFileExists(database) ||
          (!files::OrdinaryFileExists(temporary) && !IsSecondName(backup, database)))
        continue;
      // Two databases of one stem ("a.mdb", "a.accdb"): whose names these are is unknown.
      const bool shared = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
        return other != name && !files::IsCompanionName(other) &&
               files::SameNameIgnoringCase(files::StemOf(other), files::StemOf(name));
      });
      if (!shared) DatabaseStands({database, backup, temporary, database, {}}, nullptr, false);
    }
    ReportMissingDatabases();
  }

  // No journal: a backup beside its temporary ("X.old" and "X.tmp", by the
  // naming rule of files/database_names.h) and no other "X.*" database looks
  // like a database missing from its name. Told, never moved.
  void ReportMissingDatabases() {
    std::vector<std::string> names;
    files::FileError error;
    if (!files::FindFiles(folder_, "*", &names, &error)) return;
    const auto listed = [&](const auto& matches) {
      return std::any_of(names.begin(), names.end(), matches);
    };
    for (const std::string& name : names) {
      const files::DatabaseNames companions = files::NamesOf(name, "");
      if (!files::SameNameIgnoringCase(name, companions.backup)) continue;
      if (!listed([&](const std::string& other) {
            return files::SameNameIgnoringCase(other, companions.temporary);
          })) {
        continue;
      }
      const std::string stem = files::StemOf(name);
      if (listed([&](const std::string& other) {
            return !files::IsCompanionName(other) &&
                   files::SameNameIgnoringCase(files::StemOf(other), stem);
          })) {
        continue;
      }
      report_.ok = false;
      found_remains_ = true;
      Say("  ATENÇÃO: nenhum banco de dados '" + PathOf(stem) + "*' foi encontrado, mas existem '" +
          PathOf(name) + "' (provavelmente o original) e '" + PathOf(companions.temporary) +
          "' (provavelmente sua cópia compactada), restos de uma execução interrompida. Nada foi "
          "movido: renomeie '" +
          PathOf(name) + "' de volta ao nome do banco de dados (por exemplo '" +
          PathOf(stem + "mdb") + "') e apague '" + PathOf(companions.temporary) + "'.");
    }
  }

  const std::string folder_;
  std::optional<engine::DBEngine> engine_;
  std::string lines_;
  bool found_remains_ = false;
  RecoveryReport report_;
};

}  // namespace

RecoveryReport RecoverFolder(const std::string& folder) {
  std::unique_ptr<files::FolderLock> lock;
  bool held_elsewhere = false;
  files::FileError error;
  if (!files::FolderLock::Take(folder, &lock, &held_elsewhere, &error)) {
    // A run in progress holds it: its folder is left to it, and the user told.
    if (held_elsewhere) return {true, error.message + "\n"};
    if (error.number != ErrorNumber::kPermissionDenied &&
        error.number != ErrorNumber::kFileNotFound) {
      return {false, "Na pasta '" + folder + "': ATENÇÃO: " + error.message + "\n"};
    }
  }
  return FolderRecovery(folder).Recover();
}

RecoveryReport RecoverFolder(const files::FolderLock& held) {
  return FolderRecovery(held.folder()).Recover();
}

}  // namespace vornel::run
