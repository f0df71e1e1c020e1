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
    JournalRecord record;
    if (!journal_file->ReadAll(kJournalLimit, &text, &error)) {
      Trouble(error.message);
    } else if (LastRecordIn(text, &record)) {
      for (const JournalEntry& entry : record.entries) {
        if (record.phase == JournalPhase::kCompacting)
          UndoCompaction(entry);
        else
          CompleteRenames(entry);
      }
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

  // Killed in pass 1: every database is still under its name; the copies go.
  void UndoCompaction(const JournalEntry& entry) {
    const std::string temporary = PathOf(entry.temporary);
    if (!files::PathExists(temporary)) return;
    Say("  " + PathOf(entry.database) +
        ": estava sendo compactado; continua no seu nome, sem alteração.");
    DeleteTemporary(temporary, "A cópia compactada");
  }

  // Killed in pass 2 or 3: the database's name holds the original or the
  // verified copy, or is empty and gets one of them back.
  void CompleteRenames(const JournalEntry& entry) {
    const SwapNames names{PathOf(entry.database), PathOf(entry.backup), PathOf(entry.temporary),
                          PathOf(entry.final_name), entry.original};
    const std::string &database = names.database, &backup = names.backup,
                      &temporary = names.temporary, &final_name = names.final_name;
    if (files::OrdinaryFileExists(final_name) &&
        (final_name == database || !files::PathExists(database)) && Matches(final_name, entry)) {
      FinishSwap(names);
      return;
    }
    if (files::OrdinaryFileExists(database)) {
      Say("  " + database + ": continua no seu nome, sem alteração.");
      RemoveSecondName(backup, database);
      if (files::OrdinaryFileExists(temporary) && !Matches(temporary, entry) &&
          !files::FingerprintOf(temporary).SameFileAs(files::FingerprintOf(database))) {
        Say("    '" + temporary + "' não é a cópia compactada desta execução e foi mantido.");
        return;
      }
      DeleteTemporary(temporary, "A cópia compactada não usada");
      return;
    }
    // Written into after its copy was made: the copy lacks that write.
    const bool original_written = entry.original.size >= 0 && files::OrdinaryFileExists(backup) &&
                                  !files::FingerprintOf(backup).NotWrittenSince(entry.original);
    if (!original_written && files::OrdinaryFileExists(temporary) && Matches(temporary, entry) &&
        CopyVerifies(backup, temporary)) {
      files::FileError error;
      if (files::RenameNoReplace(temporary, final_name, &error)) {
        Say("  " + database + ": a cópia compactada e conferida foi colocada em '" + final_name +
            "'; o original está em '" + backup + "'.");
        return;
      }
      Say("  " + database + ": a cópia compactada não pôde ser colocada em '" + final_name + "' (" +
          files::SystemReason(error.system_error) + ").");
    }
    if (files::OrdinaryFileExists(backup)) {
      files::FileError error;
      if (files::RenameNoReplace(backup, database, &error)) {
        Say("  " + database + ": o original foi devolvido ao seu nome (estava em '" + backup +
            "')" +
            (original_written ? ", com o que outro programa gravou nele depois de compactado."
                              : "."));
        DeleteTemporary(temporary, "A cópia compactada");
      } else {
        Trouble(database + " continua fora do seu nome: o original está em '" + backup +
                "' e não pôde ser devolvido (" + files::SystemReason(error.system_error) + ").");
      }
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

  // A backup that is only a second name of the live database would change
  // with it: that name goes (the database was not compacted, so there is
  // nothing to keep a backup of).
  void RemoveSecondName(const std::string& backup, const std::string& database) {
    bool removed = false;
    files::FileError error;
    if (!files::RemoveSecondName(backup, database, &removed, &error)) {
      Trouble("'" + backup + "' é um segundo nome do banco de dados '" + database +
              "' (não uma cópia de segurança) e não pôde ser removido: " + error.message);
    } else if (removed) {
      Say("    '" + backup +
          "' era só um segundo nome do banco de dados, não uma cópia de "
          "segurança, e foi removido.");
    }
  }

  bool CopyVerifies(const std::string& backup, const std::string& copy) {
    if (!files::OrdinaryFileExists(backup)) return true;  // the checksum alone vouches for it
    if (!engine_) engine_.emplace();
    return Guarded("conferir a cópia '" + copy + "'",
                   [&] { return engine_->VerifyCompactedCopy(backup, copy); })
        .ok();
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
