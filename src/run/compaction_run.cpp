#include "run/compaction_run.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>

#include "engine/check/check.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "engine/format/text.h"
#include "engine/read/database.h"
#include "files/database_names.h"
#include "files/file_system.h"
#include "run/job_count.h"
#include "run/journal.h"
#include "run/recovery.h"

namespace vornel::run {
namespace {

// Said of every damaged database skipped; the repair command may not exist
// in every installation, hence "where there is one".
constexpr char kRepairHint[] =
    " Faça uma cópia dele e tente recuperá-lo (com 'vornel-db repair ARQUIVO', nas versões do "
    "Vornel "
    "que têm esse comando, ou no Microsoft Access) antes de compactá-lo.";

// Failures in pass 1 that no other database would escape: they stop the run.
// Any other failure is the database's own and skips it.
bool StopsTheRun(ErrorNumber number) {
  return number == ErrorNumber::kOutOfMemory || number == ErrorNumber::kDiskFull ||
         number == ErrorNumber::kNoRoomForCopy;
}

// Why the engine refused a database, with what to do about damage.
std::string ReasonOf(const engine::Status& refused) {
  return refused.number() == ErrorNumber::kNotDatabaseOrDamaged ? refused.message() + kRepairHint
                                                                : refused.message();
}

void Wipe(std::string* secret) {
  if (!secret->empty()) OPENSSL_cleanse(secret->data(), secret->size());
  secret->clear();
}

// A typed extension must name a file in the database's folder: no folder
// separator, no wildcard left from a search, no NUL.
constexpr std::string_view kNotInExtension{"/*?\0", 4};

enum class Step {
  kPreparation,
  kCompaction,
  kVerification,
  kCheckBeforeRenaming,
  kBackup,
  kPutInPlace
};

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

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         engine::AsciiEqualIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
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
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string::npos;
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
    return engine::Status::IOError(ErrorNumber::kOutOfMemory,
                                   "Memória insuficiente para compactar '" + database + "'.");
  } catch (const std::exception& failure) {
    return engine::Status::IOError(ErrorNumber::kPathAccess, "Falha inesperada ao compactar '" +
                                                                 database + "': " + failure.what());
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
  // temporary name: such items are left alone. So is, from then on, a
  // database skipped in pass 1 (outcome.result says which).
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
  DatabaseOutcome outcome;
  std::string password;  // the one that opened it, for the verification; wiped at the end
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
  const std::string own_extension =
      extension_start == std::string::npos ? "" : path.substr(extension_start);
  item.temporary = base + "tmp";
  item.backup = base + "old";
  item.final_name =
      engine::AsciiEqualIgnoreCase(own_extension, extension) ? path : base + extension;
  item.outcome.path = path;
  if (item.left_alone) item.outcome.result = DatabaseOutcome::Result::kLeftAlone;
  return item;
}

class Runner {
 public:
  Runner(const std::vector<std::string>& paths, const std::string& extension,
         const RunObserver& observer, const RunOptions& options,
         const std::function<engine::DBEngine&()>& obtain_engine)
      : extension_(extension),
        observer_(observer),
        options_(options),
        known_passwords_(options.passwords),
        obtain_engine_(obtain_engine) {
    for (const std::string& path : paths) {
      items_.push_back(NameItem(path, extension));
      if (!items_.back().left_alone) folders_.insert(files::FolderOf(path));
    }
  }

  // Passwords live only as long as the run.
  ~Runner() {
    for (std::string& password : known_passwords_) Wipe(&password);
    for (Item& item : items_) Wipe(&item.password);
  }

  RunReport Execute() {
    // A dry run writes nothing: no recovery, no journal.
    if (!options_.dry_run) Recover();
    if (!CheckNames() || !CheckItems(Step::kPreparation) || !CheckFreeSpace() ||
        (!options_.dry_run && !WriteJournals(JournalPhase::kCompacting))) {
      FinishJournals();  // those of the folders written before one failed
      Explain("Nenhum arquivo foi alterado.");
      return Finished();
    }
    if (options_.dry_run) {
      Probe();
      return Finished();
    }
    if (!Compact() || !CheckItems(Step::kCheckBeforeRenaming) ||
        !WriteJournals(JournalPhase::kRenaming)) {
      if (DeleteTemporaries()) FinishJournals();
      return Finished();
    }
    if (!BackUp() || !PutInPlace()) {
      if (RollBack()) FinishJournals();
      return Finished();
    }
    files::FileError error;
    if (!SyncFolders(&error)) {
      // The journal stays: the next start tells what stands where.
      FailWith(error, Step::kPutInPlace);
      Explain(
          "Todos os bancos de dados já estão compactados nos seus lugares, mas a gravação da pasta "
          "no disco "
          "não foi confirmada. O diário da execução foi mantido: ao abrir esta pasta, o Vornel "
          "dirá o que "
          "está em cada nome.");
      return Finished();
    }
    FinishJournals();
    return Finished();
  }

 private:
  // The report with one outcome per item: a copy counts as compacted only
  // once it stands in place; the total is what the databases now take.
  RunReport Finished() {
    for (Item& item : items_) {
      DatabaseOutcome& outcome = item.outcome;
      if (outcome.result == DatabaseOutcome::Result::kCompacted &&
          item.stage != Item::Stage::kPlaced)
        outcome.result = DatabaseOutcome::Result::kNotReached;
      if (outcome.size_before < 0) {
        files::FileError ignored;
        files::FileLength(item.path, &outcome.size_before, &ignored);
      }
      if (outcome.result == DatabaseOutcome::Result::kCompacted)
        report_.total_compacted += outcome.size_after;
      if (outcome.result == DatabaseOutcome::Result::kSkipped)
        report_.total_compacted += std::max<int64_t>(outcome.size_before, 0);
      report_.databases.push_back(outcome);
    }
    return report_;
  }

  // Pass 1 may stop from several threads: the first failure is the one told.
  void Fail(ErrorNumber number, const std::string& description, const std::string& file,
            Step step) {
    const std::lock_guard<std::mutex> lock(report_mutex_);
    if (!report_.ok) return;
    report_.ok = false;
    report_.error_number = Number(number);
    report_.error_text = "Erro " + std::to_string(Number(number)) + ": " + description +
                         "\nArquivo: " + file + "\nEtapa: " + StepName(step);
  }
  void FailWith(const files::FileError& error, Step step) {
    Fail(error.number, error.message, error.path, step);
  }
  void FailWith(const engine::Status& status, const std::string& file, Step step) {
    Fail(status.number(), status.message(), file, step);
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
        FailWith(Told(error, "Não foi possível ler '" + item.temporary + "'"),
                 Step::kCheckBeforeRenaming);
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
        FailWith(error, phase == JournalPhase::kCompacting ? Step::kPreparation
                                                           : Step::kCheckBeforeRenaming);
        if (error.number == ErrorNumber::kFileAlreadyExists)
          Explain(
              "Outra execução trabalha nesta pasta, ou uma execução interrompida não pôde ser "
              "desfeita "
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
    const std::lock_guard<std::mutex> lock(observer_mutex_);
    if (observer_.item_selected) observer_.item_selected(pass, static_cast<int>(position));
  }

  void AdvanceBar(size_t position) {
    const std::lock_guard<std::mutex> lock(observer_mutex_);
    if (observer_.item_done)
      observer_.item_done(static_cast<int>(position), items_[position].outcome);
    if (observer_.bar_advanced) observer_.bar_advanced();
  }

  // `item` will not be compacted: it stays as it is, its copy (if any) goes,
  // and the passes after this one leave it alone.
  void Skip(Item& item, ErrorNumber number, std::string reason) {
    files::FileError error;
    if (item.stage == Item::Stage::kCopied) {
      if (files::DeleteFile(item.temporary, &error)) {
        item.stage = Item::Stage::kListed;
        reason += " A cópia compactada '" + item.temporary + "' foi apagada.";
      } else {
        reason += " ATENÇÃO: a cópia temporária '" + item.temporary + "' não pôde ser apagada (" +
                  files::SystemReason(error.system_error) + ").";
      }
    }
    if (item.outcome.size_before < 0)
      files::FileLength(item.path, &item.outcome.size_before, &error);
    item.left_alone = true;
    item.outcome.result = DatabaseOutcome::Result::kSkipped;
    item.outcome.error_number = Number(number);
    item.outcome.reason = std::move(reason);
  }

  // The run extension must give file names of the databases' own folders,
  // and every name the run will create or take must serve one purpose for one
  // item only: two listed databases of one name with two extensions, or a
  // run extension of "tmp" or "old", would otherwise have one file take
  // another's place.
  bool CheckNames() {
    const auto first = std::find_if(items_.begin(), items_.end(),
                                    [](const Item& item) { return !item.left_alone; });
    if (first != items_.end() && extension_.find_first_of(kNotInExtension) != std::string::npos) {
      Fail(ErrorNumber::kBadFileName,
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
      std::vector<std::pair<std::string, const char*>> names = {
          {item.path, "banco de dados"},
          {item.temporary, "nome temporário"},
          {item.backup, "cópia de segurança"}};
      if (item.final_name != item.path) names.push_back({item.final_name, "nome final"});
      for (const auto& [name, role] : names) {
        const auto [place, inserted] = uses.insert({name, Use{i, role}});
        if (inserted) continue;
        const Use& earlier = place->second;
        Fail(ErrorNumber::kFileAlreadyExists,
             "O nome '" + name + "' serviria a dois usos nesta execução: " + earlier.role +
                 " de '" + items_[earlier.item].path + "' e " + role + " de '" + item.path +
                 "'. Corrija a lista ou a extensão e execute de novo.",
             name, Step::kPreparation);
        return false;
      }
    }
    return true;
  }

  // The checks before compacting, repeated before renaming (a long pass 1
  // gives other programs time to change the folder).
  // A database in use, or changed since it was compacted, is skipped.
  bool CheckItems(Step step) {
    const bool copies_made = step == Step::kCheckBeforeRenaming;
    for (Item& item : items_) {
      if (item.left_alone) continue;
      if (!CheckDatabase(item, step)) return false;
      if (SkippedInUse(item) || (copies_made && SkippedChanged(item))) continue;
      if (!CheckNamesToTake(item, step, copies_made)) return false;
    }
    return true;
  }

  bool SkippedChanged(Item& item) {
    if (files::FingerprintOf(item.path) == item.compacted_from) return false;
    Skip(item, ErrorNumber::kDatabaseInUse,
         "O banco de dados '" + item.path +
             "' foi alterado por outro programa depois de compactado; a cópia compactada não traz "
             "essa "
             "alteração.");
    return true;
  }

  // The database is there and may be renamed.
  bool CheckDatabase(const Item& item, Step step) {
    if (!files::OrdinaryFileExists(item.path)) {
      Fail(ErrorNumber::kFileNotFound,
           "O banco de dados '" + item.path + "' não foi encontrado (ou não é um arquivo comum).",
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
        Fail(ErrorNumber::kFileNotFound, "A cópia compactada '" + item.temporary + "' desapareceu.",
             item.temporary, step);
        return false;
      }
      if (!files::MayRenameOrDelete(item.temporary, &error)) {
        FailWith(error, step);
        return false;
      }
    } else if (files::PathExists(item.temporary)) {
      Fail(ErrorNumber::kFileAlreadyExists,
           "Já existe '" + item.temporary + "', o nome temporário da cópia compactada de '" +
               item.path +
               "' (talvez deixado por uma execução interrompida). Esta execução não o criou e não "
               "o apaga: "
               "mova-o ou apague-o e execute de novo.",
           item.temporary, step);
      return false;
    }
    if (item.final_name != item.path && files::PathExists(item.final_name)) {
      Fail(ErrorNumber::kFileAlreadyExists,
           "Já existe '" + item.final_name + "', o nome que a cópia compactada de '" + item.path +
               "' receberia. Esta execução não o substitui: mova-o ou escolha outra extensão.",
           item.final_name, step);
      return false;
    }
    if (!files::PathExists(item.backup)) return true;
    if (!files::OrdinaryFileExists(item.backup)) {
      Fail(ErrorNumber::kFileAlreadyExists,
           "A cópia de segurança anterior '" + item.backup +
               "' não é um arquivo comum (é uma pasta, um atalho ou um arquivo oculto) e não será "
               "apagada: "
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

  bool SkippedInUse(Item& item) {
    files::FileError in_use;
    if (files::CheckNotInUse(item.path, &in_use)) return false;
    Skip(item, in_use.number, in_use.message);
    return true;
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
    for (Item& item : items_) {
      if (item.left_alone) continue;
      int64_t& length = item.outcome.size_before;
      if (!files::FileLength(item.path, &length, &error)) {
        FailWith(Told(error, "Não foi possível medir '" + item.path + "'"), Step::kPreparation);
        return false;
      }
      largest_ = std::max(largest_, length);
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
          need.count == 1
              ? "o banco de dados '" + need.largest_database + "' tem " +
                    std::to_string(need.total) + " bytes"
              : "as cópias compactadas dos " + std::to_string(need.count) +
                    " bancos de dados desta pasta ficam todas no disco até o passo 3 e "
                    "podem ocupar até " +
                    std::to_string(need.total) + " bytes (o maior, '" + need.largest_database +
                    "', tem " + std::to_string(need.largest) + " bytes)";
      Fail(ErrorNumber::kDiskFull,
           "Espaço livre insuficiente na pasta '" + folder + "': " + std::to_string(available) +
               " bytes livres, e " + wanted + ".",
           need.largest_database, Step::kPreparation);
      return false;
    }
    return true;
  }

  // Pass 1: a verified compacted copy of every database under its
  // temporary name, up to `jobs` at once. Each database is compacted by
  // itself, into its own name, so the copies are the same in any order.
  bool Compact() {
    const bool any = std::any_of(items_.begin(), items_.end(),
                                 [](const Item& item) { return !item.left_alone; });
    engine::DBEngine* engine = any ? &obtain_engine_() : nullptr;
    const int jobs = JobsWithin({options_.jobs, static_cast<int>(items_.size()), AvailableMemory(),
                                 AvailableScratch(), largest_});
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    // No exception may leave a helper thread: it would end the process.
    const auto work = [&] {
      for (size_t i = next++; i < items_.size() && !stopped; i = next++) {
        Select(1, i);
        Item& item = items_[i];
        try {
          if (!item.left_alone && !CompactOne(item, *engine)) stopped = true;
        } catch (const std::bad_alloc&) {  // memory exhausted outside the engine
          Fail(ErrorNumber::kOutOfMemory,
               "Memória insuficiente para compactar '" + item.path + "'.", item.path,
               Step::kCompaction);
          stopped = true;
        } catch (const std::exception& failure) {
          Fail(ErrorNumber::kPathAccess,
               "Falha inesperada ao compactar '" + item.path + "': " + failure.what(), item.path,
               Step::kCompaction);
          stopped = true;
        }
        AdvanceBar(i);
      }
    };
    std::vector<std::thread> helpers;
    for (int j = 1; j < jobs; ++j) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    return !stopped;
  }

  // False only when the failure stops the run (see StopsTheRun); a database
  // that cannot be compacted is skipped, or repaired when the run repairs.
  bool CompactOne(Item& item, engine::DBEngine& engine) {
    if (SkippedInUse(item)) return true;
    item.compacted_from = files::FingerprintOf(item.path);
    const engine::Status compacted = CompactWithPassword(item, engine);
    if (!compacted.ok()) {
      // The temporary name was free when the run checked it; anything there
      // now, other than a file that appeared meanwhile, is a remnant of this call.
      if (compacted.number() != ErrorNumber::kDatabaseAlreadyExists &&
          files::PathExists(item.temporary)) {
        item.stage = Item::Stage::kCopied;
      }
      if (StopsTheRun(compacted.number())) {
        FailWith(compacted, item.path, Step::kCompaction);
        return false;
      }
      if (RepairsInstead(compacted)) return RepairOne(item, engine);
      Skip(item, compacted.number(), ReasonOf(compacted));
      return true;
    }
    item.stage = Item::Stage::kCopied;
    const engine::Status verified = Guarded(item.path, [&] {
      return engine.VerifyCompactedCopy(item.path, item.temporary, item.password);
    });
    if (!verified.ok()) {
      if (StopsTheRun(verified.number())) {
        FailWith(verified, item.path, Step::kVerification);
        return false;
      }
      if (RepairsInstead(verified)) return RepairOne(item, engine);
      Skip(item, verified.number(),
           "A cópia compactada de '" + item.path +
               "' não passou na conferência: " + verified.message());
      return true;
    }
    return CopyReady(item);
  }

  bool RepairsInstead(const engine::Status& refused) const {
    return options_.repair && refused.number() == ErrorNumber::kNotDatabaseOrDamaged;
  }

  // A damaged database's repaired copy replaces its compacted one. It cannot
  // be compared with a source that does not read; the repair hands over only
  // a copy that passes the full check.
  bool RepairOne(Item& item, engine::DBEngine& engine) {
    files::FileError error;
    if (item.stage == Item::Stage::kCopied) {
      if (!files::DeleteFile(item.temporary, &error)) {
        FailWith(Told(error, "Não foi possível apagar a cópia '" + item.temporary + "'"),
                 Step::kCompaction);
        return false;
      }
      item.stage = Item::Stage::kListed;
    }
    engine::LossRecord losses;
    const engine::Status repaired = Guarded(item.path, [&] {
      return engine.RepairDatabase(item.path, item.temporary, item.password, &losses);
    });
    if (!repaired.ok()) {
      if (files::PathExists(item.temporary)) item.stage = Item::Stage::kCopied;
      if (StopsTheRun(repaired.number())) {
        FailWith(repaired, item.path, Step::kCompaction);
        return false;
      }
      Skip(item, repaired.number(),
           "'" + item.path + "' está danificado e não pôde ser reparado: " + repaired.message());
      return true;
    }
    item.stage = Item::Stage::kCopied;
    item.outcome.repaired = true;
    for (const engine::Loss& loss : losses.losses())
      item.outcome.losses.push_back(engine::DescribeLoss(loss));
    return CopyReady(item);
  }

  // The copy at the temporary name passed its checks: it takes the
  // database's owner and mode, and waits for pass 2.
  bool CopyReady(Item& item) {
    files::FileError error;
    if (!files::CopyOwnershipAndMode(item.path, item.temporary, &error)) {
      FailWith(error, Step::kCompaction);
      return false;
    }
    if (!files::FileLength(item.temporary, &item.outcome.size_after, &error)) {
      FailWith(Told(error, "Não foi possível medir '" + item.temporary + "'"), Step::kCompaction);
      return false;
    }
    item.outcome.result = DatabaseOutcome::Result::kCompacted;
    return true;
  }

  // Compacts with no password, then with each password known to the run,
  // then with what the user types, until one opens the database or the
  // user skips it. `item.password` keeps the one that opened it.
  engine::Status CompactWithPassword(Item& item, engine::DBEngine& engine) {
    return WithPassword(item, [&](const std::string& password) {
      return Guarded(item.path, [&] {
        return engine.CompactDatabase(item.path, item.temporary, engine::kGeneralLocale, {},
                                      password);
      });
    });
  }

  template <typename Attempt>
  engine::Status WithPassword(Item& item, const Attempt& attempt) {
    const auto try_password = [&](const std::string& password) {
      item.password = password;
      return attempt(password);
    };
    engine::Status status = try_password("");
    size_t known_tried = 0;
    bool wrong_before = false;
    std::string candidate;
    while (status.number() == ErrorNumber::kNotValidPassword) {
      if (NextKnownPassword(&known_tried, &candidate)) {
        status = try_password(candidate);
        Wipe(&candidate);
        continue;
      }
      if (!observer_.password_needed) break;
      // One question at a time; a password offered for the others while
      // this thread waited is tried before asking.
      const std::lock_guard<std::mutex> asking(ask_mutex_);
      if (NextKnownPassword(&known_tried, &candidate)) {
        status = try_password(candidate);
        Wipe(&candidate);
        continue;
      }
      PasswordAnswer answer = observer_.password_needed(item.path, wrong_before);
      if (!answer.given) {
        Wipe(&answer.password);
        Wipe(&item.password);
        return engine::Status::InvalidArgument(
            ErrorNumber::kNotValidPassword,
            "O banco de dados '" + item.path +
                "' está protegido por senha, e a senha não foi informada.");
      }
      status = try_password(answer.password);
      wrong_before = status.number() == ErrorNumber::kNotValidPassword;
      if (!wrong_before && answer.try_on_others) {
        const std::lock_guard<std::mutex> lock(passwords_mutex_);
        known_passwords_.push_back(answer.password);
      }
      Wipe(&answer.password);
    }
    if (status.number() == ErrorNumber::kNotValidPassword) {
      Wipe(&item.password);
      bool any_known = false;
      {
        const std::lock_guard<std::mutex> lock(passwords_mutex_);
        any_known = !known_passwords_.empty();
      }
      return engine::Status::InvalidArgument(
          ErrorNumber::kNotValidPassword,
          "O banco de dados '" + item.path + "' está protegido por senha, e " +
              (!any_known ? std::string("nenhuma senha foi informada.")
                          : std::string("nenhuma das senhas informadas o abre.")));
    }
    return status;
  }

  bool NextKnownPassword(size_t* tried, std::string* password) {
    const std::lock_guard<std::mutex> lock(passwords_mutex_);
    if (*tried >= known_passwords_.size()) return false;
    *password = known_passwords_[(*tried)++];
    return true;
  }

  // The dry run: every database that passed the checks is opened (with the
  // known passwords) and checked as a whole; nothing is written.
  void Probe() {
    for (size_t i = 0; i < items_.size(); ++i) {
      Select(1, i);
      Item& item = items_[i];
      if (!item.left_alone) {
        engine::CheckReport check;
        const engine::Status opened = WithPassword(item, [&](const std::string& password) {
          return Guarded(item.path, [&] {
            std::unique_ptr<engine::Database> db;
            engine::Status status = engine::Database::Open(item.path, password, &db);
            if (status.ok()) check = engine::CheckDatabase(*db);
            return status;
          });
        });
        if (!opened.ok())
          Skip(item, opened.number(), ReasonOf(opened));
        else if (!check.consistent())
          Skip(item, ErrorNumber::kNotDatabaseOrDamaged,
               "A verificação de '" + item.path + "' encontrou " +
                   std::to_string(check.findings.size()) +
                   " inconsistência(s), a primeira: " + check.findings.front() + "." + kRepairHint);
        else
          item.outcome.result = DatabaseOutcome::Result::kWouldCompact;
      }
      AdvanceBar(i);
    }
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
        FailWith(Told(error, "Não foi possível apagar a cópia de segurança anterior '" +
                                 item.backup + "'"),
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
          FailWith(Told(error, "Não foi possível criar a cópia de segurança '" + item.backup +
                                   "' de '" + item.path + "'"),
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
          Fail(ErrorNumber::kDatabaseInUse,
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
        *error =
            Told(*error, "Não foi possível gravar no disco os nomes da pasta '" + folder + "'");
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
    if (deleted > 0 && undeleted.empty())
      text += " As cópias compactadas feitas nesta execução foram apagadas.";
    if (!undeleted.empty())
      text +=
          "\nATENÇÃO: estas cópias temporárias não puderam ser apagadas (o Vornel tentará de novo "
          "na "
          "próxima execução nesta pasta ou ao abri-la):" +
          undeleted;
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
                      "): segundo nome do banco de dados '" + item.path +
                      "', que continua no seu nome";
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
      if (files::DeleteFile(item.temporary, &error) || error.number == ErrorNumber::kFileNotFound) {
        item.stage = Item::Stage::kListed;
        ++copies_deleted;
      } else {
        stranded += "\n  cópia compactada não apagada: " + item.temporary + " (" +
                    files::SystemReason(error.system_error) + ")";
      }
    }
    std::vector<std::string> paragraphs;
    if (!unchanged.empty())
      paragraphs.push_back("Estes bancos de dados continuam nos seus nomes, sem alteração:" +
                           unchanged);
    if (!restored.empty())
      paragraphs.push_back("Estes bancos de dados foram devolvidos aos seus nomes, sem alteração:" +
                           restored);
    if (!placed.empty()) paragraphs.push_back("Já compactados e no lugar:" + placed);
    if (paragraphs.empty() && stranded.empty())
      paragraphs.push_back("Nenhum banco de dados foi renomeado.");
    if (copies_deleted > 0)
      paragraphs.push_back("As cópias compactadas que não chegaram ao lugar foram apagadas.");
    if (!stranded.empty())
      paragraphs.push_back(
          "ATENÇÃO, não foi possível desfazer:" + stranded +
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
  const RunOptions& options_;
  std::vector<std::string> known_passwords_;  // guarded by passwords_mutex_
  int64_t largest_ = 0;
  const std::function<engine::DBEngine&()>& obtain_engine_;
  std::map<std::string, std::unique_ptr<Journal>> journals_;
  RunReport report_;
  std::mutex report_mutex_, observer_mutex_, ask_mutex_, passwords_mutex_;
};

}  // namespace

CompactionRun::CompactionRun() = default;
CompactionRun::~CompactionRun() = default;

int DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

int RunReport::Count(DatabaseOutcome::Result result) const {
  return static_cast<int>(
      std::count_if(databases.begin(), databases.end(),
                    [&](const DatabaseOutcome& outcome) { return outcome.result == result; }));
}

std::string RunReport::SkippedList() const {
  std::string list;
  for (const DatabaseOutcome& outcome : databases) {
    if (outcome.result != DatabaseOutcome::Result::kSkipped) continue;
    if (!list.empty()) list += "\n";
    list +=
        outcome.path + "\n    Erro " + std::to_string(outcome.error_number) + ": " + outcome.reason;
  }
  return list;
}

std::string RunReport::RepairedList() const {
  std::string list;
  for (const DatabaseOutcome& outcome : databases) {
    if (!outcome.repaired) continue;
    if (!list.empty()) list += "\n";
    list += outcome.path + " (" + std::to_string(outcome.losses.size()) +
            (outcome.losses.size() == 1 ? " perda)" : " perdas)");
    for (const std::string& loss : outcome.losses) list += "\n    " + loss;
  }
  return list;
}

std::string RunReport::SkippedSummary() const {
  const int skipped = Count(DatabaseOutcome::Result::kSkipped);
  if (skipped == 0) return "";
  const int compacted = Count(DatabaseOutcome::Result::kCompacted);
  const int considered = compacted + skipped;
  return std::to_string(compacted) + " de " + std::to_string(considered) +
         (considered == 1 ? " banco de dados" : " bancos de dados") +
         (compacted == 1 ? " foi compactado. " : " foram compactados. ") +
         (skipped == 1
              ? "Este não foi e continua sem alteração:"
              : "Estes " + std::to_string(skipped) + " não foram e continuam sem alteração:");
}

RunReport CompactionRun::Run(const std::vector<std::string>& items,
                             const std::string& extension_text, const RunObserver& observer,
                             const RunOptions& options) {
  const std::function<engine::DBEngine&()> obtain_engine = [this]() -> engine::DBEngine& {
    if (!engine_) engine_ = std::make_unique<engine::DBEngine>();
    return *engine_;
  };
  return Runner(items, TrimSpaces(extension_text), observer, options, obtain_engine).Execute();
}

}  // namespace vornel::run
