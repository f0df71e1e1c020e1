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
    const std::string database = PathOf(entry.database), backup = PathOf(entry.backup),
                      temporary = PathOf(entry.temporary), final_name = PathOf(entry.final_name);
    const bool renamed_by_extension = final_name != database;
    if (files::OrdinaryFileExists(database) ||
        (renamed_by_extension && files::OrdinaryFileExists(final_name) &&
         Matches(final_name, entry))) {
      const std::string standing = files::OrdinaryFileExists(database) ? database : final_name;
      if (Matches(standing, entry)) {
        Say("  " + standing + ": já compactado e no lugar" +
            (files::OrdinaryFileExists(backup) ? "; o original está em '" + backup + "'." : "."));
      } else {
        Say("  " + database + ": continua no seu nome, sem alteração.");
      }
      DeleteTemporary(temporary, "A cópia compactada não usada");
      return;
    }
    if (files::OrdinaryFileExists(temporary) && Matches(temporary, entry) &&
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
            "').");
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

RecoveryReport RecoverFolder(const std::string& folder) { return FolderRecovery(folder).Recover(); }

}  // namespace vornel::run
