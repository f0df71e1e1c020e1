// The conductor of a run: it names the items, then hands them from step to
// step (recovery, preflight, journal, pass 1, renames), and writes the
// report. What each step does is in its own file; see run_items.h for who
// owns what.
#include "run/compaction_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "engine/db_engine.h"
#include "files/file_system.h"
#include "files/folder_lock.h"
#include "run/compaction_pass.h"
#include "run/guarded.h"
#include "run/history.h"
#include "run/job_count.h"
#include "run/journal.h"
#include "run/loss_report.h"
#include "run/password_broker.h"
#include "run/preflight.h"
#include "run/recovery.h"
#include "run/renames.h"
#include "run/run_control.h"
#include "run/run_items.h"

namespace vornel::run {
namespace {

std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

class Runner {
 public:
  Runner(const std::vector<std::string>& paths, const std::string& extension,
         const RunObserver& observer, const RunOptions& options,
         const std::function<engine::DBEngine&()>& obtain_engine)
      : extension_(extension),
        options_(options),
        control_(options.control ? *options.control : own_control_),
        obtain_engine_(obtain_engine),
        passwords_(options.passwords, observer.password_needed),
        progress_(observer, items_),
        renames_(items_, folders_, progress_, log_) {
    for (const std::string& path : paths) {
      items_.push_back(NameItem(path, extension));
      if (!items_.back().left_alone) folders_.insert(files::FolderOf(path));
    }
  }

  // Passwords live only as long as the run (the broker wipes its own).
  ~Runner() {
    control_.End();
    for (Item& item : items_) Wipe(&item.password);
  }

  RunReport Execute() {
    // A dry run writes nothing: no lock, no recovery, no journal.
    if (!options_.dry_run) {
      if (!LockFolders()) {
        log_.Explain("Nenhum arquivo foi alterado.");
        return Finished();
      }
      Recover();
    }
    int64_t largest = 0;
    // A left-over lock file the run is to remove is removed as its database
    // is compacted, not before (a dry run removes none).
    const auto left_over = options_.remove_left_over_locks ? files::LeftOverLock::kLeave
                                                           : files::LeftOverLock::kRefuse;
    if (!CheckNames(items_, extension_, log_) ||
        !CheckItems(items_, Step::kPreparation, left_over, log_) ||
        !CheckFreeSpace(items_, log_, &largest) ||
        (!options_.dry_run && !WriteJournals(JournalPhase::kCompacting))) {
      FinishJournals();  // those of the folders written before one failed
      log_.Explain("Nenhum arquivo foi alterado.");
      return Finished();
    }
    CompactionPass pass_one(items_, options_, passwords_, progress_, control_);
    BeginPassOne();
    if (options_.dry_run) {
      pass_one.Probe();
      if (!GoOn()) log_.Explain("Nenhum arquivo foi alterado.");
      return Finished();
    }
    // Up to the journal of the renames, a stop undoes everything; from
    // there passes 2 and 3 go to their end (run_control.h).
    if (!Compact(pass_one, largest) ||
        !CheckItems(items_, Step::kCheckBeforeRenaming, left_over, log_) || !GoOn() ||
        !WriteJournals(JournalPhase::kRenaming)) {
      if (renames_.DeleteTemporaries()) FinishJournals();
      return Finished();
    }
    control_.Renaming();
    if (!renames_.BackUp() || !renames_.PutInPlace()) {
      if (renames_.RollBack()) FinishJournals();
      return Finished();
    }
    files::FileError error;
    if (!renames_.SyncFolders(&error)) {
      // The journal stays: the next start tells what stands where.
      log_.Fail(RunFailure::Of(error, Step::kPutInPlace));
      log_.Explain(
          "Todos os bancos de dados já estão compactados nos seus lugares, mas a gravação da pasta "
          "no disco não foi confirmada. O diário da execução foi mantido: ao abrir esta pasta, o "
          "Vornel dirá o que está em cada nome.");
      return Finished();
    }
    WriteLossReports();
    FinishJournals();
    return Finished();
  }

 private:
  // Each folder's lock, before anything there is looked at: another run
  // working there refuses this one. A folder where no lock can be made
  // (read-only, or not there) is left to the checks, which say why nothing
  // can be renamed there.
  bool LockFolders() {
    for (const std::string& folder : folders_) {
      bool held_elsewhere = false;
      files::FileError error;
      if (files::FolderLock::Take(folder, &locks_[folder], &held_elsewhere, &error)) continue;
      if (!held_elsewhere && (error.number == ErrorNumber::kPermissionDenied ||
                              error.number == ErrorNumber::kFileNotFound)) {
        continue;
      }
      log_.Fail(RunFailure::Of(error, Step::kPreparation));
      return false;
    }
    return true;
  }

  // False, the run stopped, once the user asked for it.
  bool GoOn() {
    if (!control_.stop_requested()) return true;
    log_.Stop();
    return false;
  }

  void BeginPassOne() {
    int64_t bytes = 0;
    for (const Item& item : items_) {
      if (!item.left_alone) bytes += std::max<int64_t>(item.outcome.size_before, 0);
    }
    control_.Begin(static_cast<int>(items_.size()), bytes);
  }

  // Each repaired database's losses, in a file beside it.
  void WriteLossReports() {
    for (Item& item : items_) {
      if (item.stage != Item::Stage::kPlaced || item.losses.empty()) continue;
      files::FileError error;
      if (!WriteLossReport(item.path, item.losses, &item.outcome.loss_report, &error))
        item.outcome.loss_report_trouble = error.message;
    }
  }

  // What an interrupted run left in these folders is finished or undone
  // before anything else is looked at.
  void Recover() {
    std::string& told = log_.report().recovery_text;
    for (const std::string& folder : folders_) {
      const auto lock = locks_.find(folder);
      const RecoveryReport recovered = lock != locks_.end() && lock->second
                                           ? RecoverFolder(*lock->second)
                                           : RecoverFolder(folder);
      if (recovered.text.empty()) continue;
      if (!told.empty()) told += "\n";
      told += recovered.text;
    }
  }

  // Pass 1 with as many jobs as memory and scratch room allow; the first
  // failure in list order is the one told.
  bool Compact(CompactionPass& pass_one, int64_t largest) {
    const bool any = std::any_of(items_.begin(), items_.end(),
                                 [](const Item& item) { return !item.left_alone; });
    const int jobs = JobsWithin({options_.jobs, static_cast<int>(items_.size()), AvailableMemory(),
                                 AvailableScratch(), largest});
    if (pass_one.Run(any ? &obtain_engine_() : nullptr, jobs)) return GoOn();
    for (const Item& item : items_) {
      if (item.failure) {
        log_.Fail(*item.failure);
        break;
      }
    }
    return false;
  }

  // The journal of each folder: created with the names before pass 1,
  // completed with each verified copy's size and checksum before pass 2.
  bool WriteJournals(JournalPhase phase) {
    for (Item& item : items_) {
      if (phase != JournalPhase::kRenaming || item.left_alone) continue;
      files::FileError error;
      if (!ChecksumOfFile(item.temporary, &item.copy_size, &item.copy_checksum, &error)) {
        log_.Fail(RunFailure::Of(Told(error, "Não foi possível ler '" + item.temporary + "'"),
                                 Step::kCheckBeforeRenaming));
        return false;
      }
    }
    for (const std::string& folder : folders_) {
      JournalRecord record;
      record.phase = phase;
      for (const Item& item : items_) {
        if (item.left_alone || files::FolderOf(item.path) != folder) continue;
        using files::FileNameOf;
        record.entries.push_back(
            {FileNameOf(item.path), FileNameOf(item.backup), FileNameOf(item.temporary),
             FileNameOf(item.final_name), item.copy_size, item.copy_checksum,
             phase == JournalPhase::kRenaming ? item.compacted_from : files::Fingerprint{}});
      }
      files::FileError error;
      auto& journal = journals_[folder];
      const bool written = journal ? journal->Append(record, &error)
                                   : Journal::Start(folder, record, &journal, &error);
      if (!written) {
        log_.Fail(RunFailure::Of(error, phase == JournalPhase::kCompacting
                                            ? Step::kPreparation
                                            : Step::kCheckBeforeRenaming));
        if (error.number == ErrorNumber::kFileAlreadyExists) {
          log_.Explain(
              "Outra execução trabalha nesta pasta, ou uma execução interrompida não pôde ser "
              "desfeita (veja a mensagem anterior).");
        }
        return false;
      }
    }
    return true;
  }

  void FinishJournals() {
    for (auto& [folder, journal] : journals_) {
      if (journal) journal->Finish(nullptr);
    }
    journals_.clear();
  }

  // The report with one outcome per item: a copy counts as compacted only
  // once it stands in place; the total is what the databases now take.
  RunReport Finished() {
    RunReport& report = log_.report();
    for (Item& item : items_) {
      DatabaseOutcome& outcome = item.outcome;
      if (outcome.result == DatabaseOutcome::Result::kCompacted &&
          item.stage != Item::Stage::kPlaced)
        outcome.result = DatabaseOutcome::Result::kNotReached;
      // What a failure the run could not undo left away from its name.
      if (outcome.result == DatabaseOutcome::Result::kNotReached && !options_.dry_run &&
          !files::OrdinaryFileExists(item.path))
        outcome.result = DatabaseOutcome::Result::kMissing;
      if (outcome.size_before < 0) files::FileLength(item.path, &outcome.size_before, nullptr);
      if (outcome.result == DatabaseOutcome::Result::kCompacted)
        report.total_compacted += outcome.size_after;
      if (outcome.result == DatabaseOutcome::Result::kSkipped)
        report.total_compacted += std::max<int64_t>(outcome.size_before, 0);
      report.databases.push_back(outcome);
    }
    return report;
  }

  const std::string extension_;
  const RunOptions& options_;
  RunControl own_control_;  // when the caller gives none
  RunControl& control_;
  const std::function<engine::DBEngine&()>& obtain_engine_;
  std::vector<Item> items_;
  std::set<std::string> folders_;
  RunLog log_;
  PasswordBroker passwords_;
  Progress progress_;
  Renames renames_;
  // Declared before the journals: each lock goes only after its journal.
  std::map<std::string, std::unique_ptr<files::FolderLock>> locks_;
  std::map<std::string, std::unique_ptr<Journal>> journals_;
};

}  // namespace

CompactionRun::CompactionRun() = default;
CompactionRun::~CompactionRun() = default;

int DefaultJobs() {
  return 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

RunReport CompactionRun::Run(const std::vector<std::string>& items,
                             const std::string& extension_text, const RunObserver& observer,
                             const RunOptions& options) {
  const std::function<engine::DBEngine&()> obtain_engine = [this]() -> engine::DBEngine& {
    if (!engine_) engine_ = std::make_unique<engine::DBEngine>();
    return *engine_;
  };
  RunReport report;
  PassTimer timer;
  const RunObserver timed = options.history ? timer.Follow(observer) : observer;
  const engine::Status ran = Guarded("compactar os bancos de dados da lista", [&] {
    report = Runner(items, TrimSpaces(extension_text), timed, options, obtain_engine).Execute();
    return engine::Status::Ok();
  });
  if (ran.ok()) {
    if (options.history && !options.dry_run)
      options.history->Record(RecordsOf(report, timer, Now()), &report.history_warning);
    return report;
  }
  // Left half done: the journal the run wrote tells the next start what to
  // finish or undo.
  RunReport failed;
  failed.ok = false;
  failed.error_number = Number(ran.number());
  failed.error_text =
      "Erro " + std::to_string(failed.error_number) + ": " + ran.message() +
      "\n\nA execução parou no meio. Ao abrir esta pasta de novo, o Vornel termina ou "
      "desfaz o que ficou pela metade.";
  return failed;
}

}  // namespace vornel::run
