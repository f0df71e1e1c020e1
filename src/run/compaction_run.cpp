#include "run/compaction_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "engine/db_engine.h"
#include "engine/locale.h"
#include "files/file_system.h"
#include "run/journal.h"
#include "run/recovery.h"

namespace vornel::run {
namespace {

using files::kBadFileName;
using files::kDiskFull;
using files::kFileAlreadyExists;
using files::kFileNotFound;
using files::kOutOfMemory;
constexpr int kDatabaseInUse = static_cast<int>(engine::ErrorNumber::kDatabaseInUse);

// A typed extension must name a file in the database's folder: no folder
// separator, no wildcard left from a search, no NUL.
constexpr std::string_view kNotInExtension{"/*?\0", 4};

enum class Step { kPreparation, kCompaction, kVerification, kCheckBeforeRenaming, kBackup, kPutInPlace };

const char* StepName(Step step) {
  switch (step) {
    case Step::kPreparation: return "preparação (antes de compactar)";
    case Step::kCompaction: return "passo 1, compactação";
    case Step::kVerification: return "passo 1, conferência da cópia compactada";
    case Step::kCheckBeforeRenaming: return "conferência antes de renomear";
    case Step::kBackup: return "passo 2, cópia de segurança";
    case Step::kPutInPlace: return "passo 3, colocação no lugar";
  }
  return "";
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Where the extension of `path`'s file name starts (just after its last dot),
// or npos when the name has no dot.
size_t ExtensionStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot + 1;
}

// `error` retold as what the run attempted and why it failed.
files::FileError Told(files::FileError error, const std::string& attempt) {
  error.message = attempt + ": " + files::SystemReason(error.system_error) + ".";
  return error;
}

// The engine answers with a Status; should it still throw (memory exhausted
// by a huge damaged file), the run goes on to clean up instead of dying.
template <typename EngineCall>
engine::Status Guarded(const std::string& database, const EngineCall& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return engine::Status::IOError(static_cast<engine::ErrorNumber>(kOutOfMemory),
                                   "Memória insuficiente para compactar '" + database + "'.");
  } catch (const std::exception& failure) {
    return engine::Status::IOError(engine::ErrorNumber::kPathAccess,
                                   "Falha inesperada ao compactar '" + database + "': " + failure.what());
  }
}

std::string RenameAttempt(const std::string& from, const std::string& to) {
  return "Não foi possível renomear '" + from + "' para '" + to + "'";
}

// One listed database and the names the run gives it.
struct Item {
  enum class Stage { kListed, kCopied, kBackedUp, kPlaced };

  std::string path;        // P, as listed
  std::string temporary;   // T: the compacted copy until pass 3
  std::string backup;      // O: the database from pass 2 on
  std::string final_name;  // F: the compacted copy from pass 3 on
  // Names ending in "old" or "tmp" would be the item's own backup or
  // temporary name: such items are left alone.
  bool left_alone = false;
  Stage stage = Stage::kListed;
  files::Fingerprint compacted_from;
  // The verified copy's size and SHA-256, for the journal.
  int64_t copy_size = -1;
  std::string copy_checksum;
  // Pass 2 gave the database its backup name as a second name (a hard
  // link): the database never leaves its own name, and pass 3 renames the
  // copy over it in one step.
  bool linked = false;
};

// Three-character extensions keep their classic names: the last
// three characters replaced by tmp, old and the run extension. Others replace
// what follows the last dot (a name without a dot gets one), so that no name
// of another file ("salesold" beside "sales.db") is ever taken. When the run
// extension is the item's own apart from letter case, the copy takes the
// item's own path, so the database keeps its exact name.
Item NameItem(const std::string& path, const std::string& extension) {
  Item item;
  item.path = path;
  item.left_alone = EndsWithIgnoringCase(path, "old") || EndsWithIgnoringCase(path, "tmp");
  const size_t extension_start = ExtensionStart(path);
  const std::string base =
      extension_start == std::string::npos ? path + "." : path.substr(0, extension_start);
  const std::string own_extension = extension_start == std::string::npos ? "" : path.substr(extension_start);
  item.temporary = base + "tmp";
  item.backup = base + "old";
  item.final_name = EqualsIgnoringCase(own_extension, extension) ? path : base + extension;
  return item;
}

class Runner {
 public:
  Runner(const std::vector<std::string>& paths, const std::string& extension, const RunObserver& observer,
         const std::function<engine::DBEngine&()>& obtain_engine)
      : extension_(extension), observer_(observer), obtain_engine_(obtain_engine) {
    for (const std::string& path : paths) {
      items_.push_back(NameItem(path, extension));
      if (!items_.back().left_alone) folders_.insert(files::FolderOf(path));
    }
  }

  RunReport Execute() {
    Recover();
    if (!CheckNames() || !CheckItems(Step::kPreparation) || !CheckFreeSpace() ||
        !WriteJournals(JournalPhase::kCompacting)) {
      FinishJournals();  // those of the folders written before one failed
      Explain("Nenhum arquivo foi alterado.");
      return report_;
    }
    if (!Compact() || !CheckItems(Step::kCheckBeforeRenaming) || !WriteJournals(JournalPhase::kRenaming)) {
      if (DeleteTemporaries()) FinishJournals();
      return report_;
    }
    if (!BackUp() || !PutInPlace()) {
      if (RollBack()) FinishJournals();
      return report_;
    }
    files::FileError error;
    if (!SyncFolders(&error)) {
      // The journal stays: the next start tells what stands where.
      FailWith(error, Step::kPutInPlace);
      Explain(
          "Todos os bancos de dados já estão compactados nos seus lugares, mas a gravação da pasta no disco "
          "não foi confirmada. O diário da execução foi mantido: ao abrir esta pasta, o Vornel dirá o que "
          "está em cada nome.");
      return report_;
    }
    FinishJournals();
    return report_;
  }

 private:
  void Fail(int number, const std::string& description, const std::string& file, Step step) {
    report_.ok = false;
    report_.error_number = number;
    report_.error_text = "Erro " + std::to_string(number) + ": " + description + "\nArquivo: " + file +
                         "\nEtapa: " + StepName(step);
  }
  void FailWith(const files::FileError& error, Step step) {
    Fail(error.Number(), error.message, error.path, step);
  }
  void FailWith(const engine::Status& status, const std::string& file, Step step) {
    Fail(static_cast<int>(status.number()), status.message(), file, step);
  }
  void Explain(const std::string& text) { report_.error_text += "\n\n" + text; }

  // What an interrupted run left in these folders is finished or undone
  // before anything else is looked at.
  void Recover() {
    for (const std::string& folder : folders_) {
      const RecoveryReport recovered = RecoverFolder(folder);
      if (recovered.text.empty()) continue;
      if (!report_.recovery_text.empty()) report_.recovery_text += "\n";
      report_.recovery_text += recovered.text;
    }
  }

  // The journal of each folder: created with the names before pass 1,
  // completed with each verified copy's size and checksum before pass 2.
  bool WriteJournals(JournalPhase phase) {
    for (Item& item : items_) {
      if (phase != JournalPhase::kRenaming || item.left_alone) continue;
      files::FileError error;
      if (!ChecksumOfFile(item.temporary, &item.copy_size, &item.copy_checksum, &error)) {
        FailWith(Told(error, "Não foi possível ler '" + item.temporary + "'"), Step::kCheckBeforeRenaming);
        return false;
      }
    }
    for (const std::string& folder : folders_) {
      JournalRecord record;
      record.phase = phase;
      for (const Item& item : items_) {
        if (item.left_alone || files::FolderOf(item.path) != folder) continue;
        const auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
        record.entries.push_back({name(item.path), name(item.backup), name(item.temporary),
                                  name(item.final_name), item.copy_size, item.copy_checksum});
      }
      files::FileError error;
      auto& journal = journals_[folder];
      const bool written = journal ? journal->Append(record, &error)
                                   : Journal::Start(folder, record, &journal, &error);
      if (!written) {
        FailWith(error, phase == JournalPhase::kCompacting ? Step::kPreparation : Step::kCheckBeforeRenaming);
        if (error.system_error == EEXIST)
          Explain("Outra execução trabalha nesta pasta, ou uma execução interrompida não pôde ser desfeita "
                  "(veja a mensagem anterior).");
        return false;
      }
    }
    return true;
  }

  void FinishJournals() {
    for (auto& [folder, journal] : journals_) {
      files::FileError ignored;
      if (journal) journal->Finish(&ignored);
    }
    journals_.clear();
  }

  void Select(int pass, size_t position) {
    if (observer_.item_selected) observer_.item_selected(pass, static_cast<int>(position));
  }

  // The run extension must give file names of the databases' own folders,
  // and every name the run will create or take must serve one purpose for one
  // item only: two listed databases of one name with two extensions, or a
  // run extension of "tmp" or "old", would otherwise have one file take
  // another's place.
  bool CheckNames() {
    const auto first =
        std::find_if(items_.begin(), items_.end(), [](const Item& item) { return !item.left_alone; });
    if (first != items_.end() && extension_.find_first_of(kNotInExtension) != std::string::npos) {
      Fail(kBadFileName,
           "A extensão '" + extension_ +
               "' não pode fazer parte de um nome de arquivo (contém '/', '*', '?' ou um "
               "caractere nulo).",
           first->path, Step::kPreparation);
      return false;
    }
    struct Use {
      size_t item;
      const char* role;
    };
    std::map<std::string, Use> uses;
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item& item = items_[i];
      if (item.left_alone) continue;
      std::vector<std::pair<std::string, const char*>> names = {{item.path, "banco de dados"},
                                                                {item.temporary, "nome temporário"},
                                                                {item.backup, "cópia de segurança"}};
      if (item.final_name != item.path) names.push_back({item.final_name, "nome final"});
      for (const auto& [name, role] : names) {
        const auto [place, inserted] = uses.insert({name, Use{i, role}});
        if (inserted) continue;
        const Use& earlier = place->second;
        Fail(kFileAlreadyExists,
             "O nome '" + name + "' serviria a dois usos nesta execução: " + earlier.role + " de '" +
                 items_[earlier.item].path + "' e " + role + " de '" + item.path +
                 "'. Corrija a lista ou a extensão e execute de novo.",
             name, Step::kPreparation);
        return false;
      }
    }
    return true;
  }

  // The checks before compacting, repeated before renaming (a long pass 1
  // gives other programs time to change the folder).
  bool CheckItems(Step step) {
    const bool copies_made = step == Step::kCheckBeforeRenaming;
    for (const Item& item : items_) {
      if (!item.left_alone &&
          !(CheckDatabase(item, step, copies_made) && CheckNamesToTake(item, step, copies_made)))
        return false;
    }
    return true;
  }

  // The database is there, not in use, unchanged since it was compacted, and
  // may be renamed.
  bool CheckDatabase(const Item& item, Step step, bool copies_made) {
    if (!files::OrdinaryFileExists(item.path)) {
      Fail(kFileNotFound,
           "O banco de dados '" + item.path + "' não foi encontrado (ou não é um arquivo comum).", item.path,
           step);
      return false;
    }
    if (!CheckNotInUse(item, step)) return false;
    if (copies_made && files::FingerprintOf(item.path) != item.compacted_from) {
      Fail(kDatabaseInUse,
           "O banco de dados '" + item.path +
               "' foi alterado por outro programa depois de compactado; a cópia compactada não traz essa "
               "alteração.",
           item.path, step);
      return false;
    }
    files::FileError error;
    if (!files::MayRenameOrDelete(item.path, &error)) {
      FailWith(error, step);
      return false;
    }
    return true;
  }

  // The temporary name is free before pass 1 and holds this run's copy
  // after it; the final name, when not the database's own, is free; the
  // earlier backup, if any, is an ordinary file this process may delete.
  bool CheckNamesToTake(const Item& item, Step step, bool copies_made) {
    files::FileError error;
    if (copies_made) {
      if (!files::OrdinaryFileExists(item.temporary)) {
        Fail(kFileNotFound, "A cópia compactada '" + item.temporary + "' desapareceu.", item.temporary, step);
        return false;
      }
      if (!files::MayRenameOrDelete(item.temporary, &error)) {
        FailWith(error, step);
        return false;
      }
    } else if (files::PathExists(item.temporary)) {
      Fail(kFileAlreadyExists,
           "Já existe '" + item.temporary + "', o nome temporário da cópia compactada de '" + item.path +
               "' (talvez deixado por uma execução interrompida). Esta execução não o criou e não o apaga: "
               "mova-o ou apague-o e execute de novo.",
           item.temporary, step);
      return false;
    }
    if (item.final_name != item.path && files::PathExists(item.final_name)) {
      Fail(kFileAlreadyExists,
           "Já existe '" + item.final_name + "', o nome que a cópia compactada de '" + item.path +
               "' receberia. Esta execução não o substitui: mova-o ou escolha outra extensão.",
           item.final_name, step);
      return false;
    }
    if (!files::PathExists(item.backup)) return true;
    if (!files::OrdinaryFileExists(item.backup)) {
      Fail(kFileAlreadyExists,
           "A cópia de segurança anterior '" + item.backup +
               "' não é um arquivo comum (é uma pasta, um atalho ou um arquivo oculto) e não será apagada: "
               "mova-a e execute de novo.",
           item.backup, step);
      return false;
    }
    if (!files::MayRenameOrDelete(item.backup, &error)) {
      FailWith(error, step);
      return false;
    }
    return true;
  }

  bool CheckNotInUse(const Item& item, Step step) {
    const std::string lock = engine::FindLockFile(item.path);
    if (lock.empty()) return true;
    Fail(kDatabaseInUse,
         "O banco de dados '" + item.path + "' está em uso (existe o arquivo de bloqueio '" + lock +
             "'). Feche o programa que o usa e execute de novo.",
         item.path, step);
    return false;
  }

  // Pass 1 keeps every copy on disk until pass 3, and a copy is at most as
  // large as its database: each folder needs room for the sum of its
  // databases' sizes.
  bool CheckFreeSpace() {
    struct Need {
      int64_t total = 0;
      int count = 0;
      int64_t largest = -1;
      std::string largest_database;
    };
    std::map<std::string, Need> needs;  // by folder
    files::FileError error;
    for (const Item& item : items_) {
      if (item.left_alone) continue;
      int64_t length = 0;
      if (!files::FileLength(item.path, &length, &error)) {
        FailWith(Told(error, "Não foi possível medir '" + item.path + "'"), Step::kPreparation);
        return false;
      }
      Need& need = needs[files::FolderOf(item.path)];
      need.total += length;
      ++need.count;
      if (length > need.largest) need.largest = length, need.largest_database = item.path;
    }
    for (const auto& [folder, need] : needs) {
      uint64_t available = 0;
      if (!files::FreeSpace(folder, &available, &error)) {
        FailWith(Told(error, "Não foi possível consultar o espaço livre da pasta '" + folder + "'"),
                 Step::kPreparation);
        return false;
      }
      if (available >= static_cast<uint64_t>(need.total)) continue;
      const std::string wanted =
          need.count == 1 ? "o banco de dados '" + need.largest_database + "' tem " +
                                std::to_string(need.total) + " bytes"
                          : "as cópias compactadas dos " + std::to_string(need.count) +
                                " bancos de dados desta pasta ficam todas no disco até o passo 3 e "
                                "podem ocupar até " + std::to_string(need.total) +
                                " bytes (o maior, '" + need.largest_database + "', tem " +
                                std::to_string(need.largest) + " bytes)";
      Fail(kDiskFull,
           "Espaço livre insuficiente na pasta '" + folder + "': " + std::to_string(available) +
               " bytes livres, e " + wanted + ".",
           need.largest_database, Step::kPreparation);
      return false;
    }
    return true;
  }

  // Pass 1: a verified compacted copy of every database under its temporary name.
  bool Compact() {
    for (size_t i = 0; i < items_.size(); ++i) {
      Select(1, i);
      Item& item = items_[i];
      if (!item.left_alone && !CompactOne(item)) return false;
      if (observer_.bar_advanced) observer_.bar_advanced();
    }
    return true;
  }

  bool CompactOne(Item& item) {
    if (!CheckNotInUse(item, Step::kCompaction)) return false;
    engine::DBEngine& engine = obtain_engine_();
    item.compacted_from = files::FingerprintOf(item.path);
    const engine::Status compacted = Guarded(
        item.path, [&] { return engine.CompactDatabase(item.path, item.temporary, engine::kGeneralLocale); });
    if (!compacted.ok()) {
      // The temporary name was free when the run checked it; anything there
      // now, other than a file that appeared meanwhile, is a remnant of this call.
      if (compacted.number() != engine::ErrorNumber::kDatabaseAlreadyExists &&
          files::PathExists(item.temporary)) {
        item.stage = Item::Stage::kCopied;
      }
      FailWith(compacted, item.path, Step::kCompaction);
      return false;
    }
    item.stage = Item::Stage::kCopied;
    const engine::Status verified =
        Guarded(item.path, [&] { return engine.VerifyCompactedCopy(item.path, item.temporary); });
    if (!verified.ok()) {
      FailWith(verified, item.path, Step::kVerification);
      return false;
    }
    files::FileError error;
    if (!files::CopyOwnershipAndMode(item.path, item.temporary, &error)) {
      FailWith(error, Step::kCompaction);
      return false;
    }
    int64_t length = 0;
    if (!files::FileLength(item.temporary, &length, &error)) {
      FailWith(Told(error, "Não foi possível medir '" + item.temporary + "'"), Step::kCompaction);
      return false;
    }
    report_.total_compacted += length;
    return true;
  }

  // Pass 2: each database takes its backup name as a second name (a hard
  // link), so that it never leaves its own; where the copy gets another name
  // (the run extension differs) or the file system refuses links, the
  // database is renamed to its backup name. The earlier backup goes.
  bool BackUp() {
    files::FileError error;
    for (size_t i = 0; i < items_.size(); ++i) {
      Select(2, i);
      Item& item = items_[i];
      if (item.left_alone) continue;
      if (files::OrdinaryFileExists(item.backup) && !files::DeleteFile(item.backup, &error)) {
        FailWith(Told(error, "Não foi possível apagar a cópia de segurança anterior '" + item.backup + "'"),
                 Step::kBackup);
        return false;
      }
      if (item.final_name == item.path) {
        if (files::MakeLink(item.path, item.backup, &error)) {
          item.linked = true;
          item.stage = Item::Stage::kBackedUp;
          continue;
        }
        if (!files::RefusesLinks(error.system_error)) {
          FailWith(Told(error, "Não foi possível criar a cópia de segurança '" + item.backup + "' de '" +
                                   item.path + "'"),
                   Step::kBackup);
          return false;
        }
      }
      if (!files::RenameNoReplace(item.path, item.backup, &error)) {
        FailWith(Told(error, RenameAttempt(item.path, item.backup)), Step::kBackup);
        return false;
      }
      item.stage = Item::Stage::kBackedUp;
    }
    if (!SyncFolders(&error)) {
      FailWith(error, Step::kBackup);
      return false;
    }
    return true;
  }

  // Pass 3: each compacted copy takes the database's place: over the
  // database in one rename when it is still the very file the backup links
  // to, else under the free final name.
  bool PutInPlace() {
    files::FileError error;
    for (size_t i = 0; i < items_.size(); ++i) {
      Select(3, i);
      Item& item = items_[i];
      if (item.left_alone) continue;
      if (item.linked) {
        if (files::FingerprintOf(item.path) != item.compacted_from ||
            files::FingerprintOf(item.backup) != item.compacted_from) {
          Fail(kDatabaseInUse,
               "O banco de dados '" + item.path +
                   "' foi alterado ou substituído por outro programa depois de compactado; a cópia "
                   "compactada não traz essa alteração.",
               item.path, Step::kPutInPlace);
          return false;
        }
        if (!files::RenameReplacing(item.temporary, item.path, &error)) {
          FailWith(Told(error, RenameAttempt(item.temporary, item.path)), Step::kPutInPlace);
          return false;
        }
        item.stage = Item::Stage::kPlaced;
        continue;
      }
      if (!files::RenameNoReplace(item.temporary, item.final_name, &error)) {
        FailWith(Told(error, RenameAttempt(item.temporary, item.final_name)), Step::kPutInPlace);
        return false;
      }
      item.stage = Item::Stage::kPlaced;
    }
    return true;
  }

  bool SyncFolders(files::FileError* error) {
    for (const std::string& folder : folders_) {
      if (!files::SyncFolder(folder, error)) {
        *error = Told(*error, "Não foi possível gravar no disco os nomes da pasta '" + folder + "'");
        return false;
      }
    }
    return true;
  }

  // After a failure before any rename: the copies this run made go, so that
  // a later run does not find their names taken. False when one stays.
  bool DeleteTemporaries() {
    std::string undeleted;
    int deleted = 0;
    files::FileError error;
    for (Item& item : items_) {
      if (item.stage != Item::Stage::kCopied) continue;
      if (files::DeleteFile(item.temporary, &error) || error.system_error == ENOENT) {
        item.stage = Item::Stage::kListed;
        ++deleted;
      } else {
        undeleted += "\n  " + item.temporary + ": " + files::SystemReason(error.system_error);
      }
    }
    std::string text =
        "Nenhum arquivo foi renomeado; todos os bancos de dados continuam nos seus nomes, sem alteração.";
    if (deleted > 0 && undeleted.empty()) text += " As cópias compactadas feitas nesta execução foram apagadas.";
    if (!undeleted.empty())
      text += "\nATENÇÃO: estas cópias temporárias não puderam ser apagadas (o Vornel tentará de novo na "
              "próxima execução nesta pasta ou ao abri-la):" + undeleted;
    Explain(text);
    return undeleted.empty();
  }

  // After a failure in pass 2 or 3: every database that no longer stands
  // under its name is renamed back from its backup (a backup that is only a
  // second name of the database is removed), and the copies not put in place
  // are deleted. Copies already in place stay, with their backups. The
  // message says, database by database, what is true on disk; false when
  // something could not be undone (the journal then stays for the next start).
  bool RollBack() {
    std::string unchanged, restored, placed, stranded;
    int copies_deleted = 0;
    files::FileError error;
    for (Item& item : items_) {
      if (item.stage == Item::Stage::kPlaced) {
        placed += "\n  " + item.final_name + " (original em " + item.backup + ")";
        continue;
      }
      if (item.stage == Item::Stage::kBackedUp && item.linked) {
        // The database never left its name; its second name goes.
        if (!files::DeleteFile(item.backup, &error)) {
          stranded += "\n  " + item.backup + " (" + files::SystemReason(error.system_error) +
                      "): segundo nome do banco de dados '" + item.path + "', que continua no seu nome";
        }
        item.stage = Item::Stage::kCopied;
        unchanged += "\n  " + item.path;
      } else if (item.stage == Item::Stage::kBackedUp) {
        if (!files::RenameNoReplace(item.backup, item.path, &error)) {
          stranded += "\n  " + item.path + " (" + files::SystemReason(error.system_error) +
                      "): o banco de dados está em '" + item.backup + "'";
          if (files::OrdinaryFileExists(item.temporary))
            stranded += " e sua cópia compactada em '" + item.temporary + "'";
          continue;
        }
        item.stage = Item::Stage::kCopied;
        restored += "\n  " + item.path;
      }
      if (item.stage != Item::Stage::kCopied) continue;
      // A copy someone else removed is as good as deleted.
      if (files::DeleteFile(item.temporary, &error) || error.system_error == ENOENT) {
        item.stage = Item::Stage::kListed;
        ++copies_deleted;
      } else {
        stranded += "\n  cópia compactada não apagada: " + item.temporary + " (" +
                    files::SystemReason(error.system_error) + ")";
      }
    }
    std::vector<std::string> paragraphs;
    if (!unchanged.empty())
      paragraphs.push_back("Estes bancos de dados continuam nos seus nomes, sem alteração:" + unchanged);
    if (!restored.empty())
      paragraphs.push_back("Estes bancos de dados foram devolvidos aos seus nomes, sem alteração:" + restored);
    if (!placed.empty()) paragraphs.push_back("Já compactados e no lugar:" + placed);
    if (paragraphs.empty() && stranded.empty()) paragraphs.push_back("Nenhum banco de dados foi renomeado.");
    if (copies_deleted > 0) paragraphs.push_back("As cópias compactadas que não chegaram ao lugar foram apagadas.");
    if (!stranded.empty())
      paragraphs.push_back("ATENÇÃO, não foi possível desfazer:" + stranded +
                      "\nO diário da execução foi mantido: o Vornel tentará de novo ao abrir esta pasta ou na "
                      "próxima execução.");
    if (!SyncFolders(&error)) paragraphs.push_back("ATENÇÃO: " + error.message);
    std::string text;
    for (const std::string& paragraph : paragraphs) text += (text.empty() ? "" : "\n") + paragraph;
    Explain(text);
    return stranded.empty();
  }

  const std::string extension_;
  std::vector<Item> items_;
  std::set<std::string> folders_;
  const RunObserver& observer_;
  const std::function<engine::DBEngine&()>& obtain_engine_;
  std::map<std::string, std::unique_ptr<Journal>> journals_;
  RunReport report_;
};

}  // namespace

CompactionRun::CompactionRun() = default;
CompactionRun::~CompactionRun() = default;

RunReport CompactionRun::Run(const std::vector<std::string>& items, const std::string& extension_text,
                             const RunObserver& observer) {
  const std::function<engine::DBEngine&()> obtain_engine = [this]() -> engine::DBEngine& {
    if (!engine_) engine_ = std::make_unique<engine::DBEngine>();
    return *engine_;
  };
  return Runner(items, TrimSpaces(extension_text), observer, obtain_engine).Execute();
}

}  // namespace vornel::run
