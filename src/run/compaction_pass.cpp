#include "run/compaction_pass.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "engine/check/check.h"
#include "engine/check/source_rows.h"
#include "engine/compact/gain_estimate.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "engine/read/database.h"
#include "run/guarded.h"
#include "run/preflight.h"

namespace vornel::run {
namespace {

// Failures in pass 1 that no other database would escape: they stop the run.
// Any other failure is the database's own and skips it.
bool StopsTheRun(ErrorNumber number) {
  return number == ErrorNumber::kOutOfMemory || number == ErrorNumber::kDiskFull ||
         number == ErrorNumber::kNoRoomForCopy;
}

// A damaged database a repair can take on: its header, its password and
// its catalog's definition read (what RepairDatabase needs before it saves
// what it can). A file that is no database at all is not one.
bool Repairable(const Item& item) {
  return Guarded("abrir '" + item.path + "'",
                 [&] {
                   engine::LossRecord losses;
                   std::unique_ptr<engine::Database> db;
                   return engine::Database::Open(item.path, item.password, &db, &losses);
                 })
      .ok();
}

// Skips a database the engine refused; a damaged one says whether a repair
// can take it on (the front ends then offer one).
void SkipRefused(Item& item, const engine::Status& refused, std::string reason) {
  const bool damaged = refused.number() == ErrorNumber::kNotDatabaseOrDamaged;
  Skip(item, refused.number(), std::move(reason));
  item.outcome.repairable = damaged && Repairable(item);
}

// What every engine call of pass 1 attempts, as a failure names it.
std::string Compacting(const Item& item) { return "compactar '" + item.path + "'"; }

// Why `db` is not worth compacting under the run's minimum gain, or empty
// when it is (or when its maps do not read: the compaction then says more).
std::string BelowMinimumGain(const engine::Database& db, int min_gain_percent) {
  engine::GainEstimate gain;
  if (min_gain_percent <= 0 || !engine::EstimateGain(db, &gain).ok() ||
      gain.percent() >= min_gain_percent)
    return {};
  return "'" + db.path() + "' não foi compactado: ganho estimado de " +
         std::to_string(static_cast<int>(std::floor(gain.percent()))) + "% abaixo do mínimo de " +
         std::to_string(min_gain_percent) + "%. Diminua o mínimo para compactá-lo.";
}

// Keeps in `item` what stopped the run; false.
bool Stop(Item& item, RunFailure failure) {
  item.failure = std::move(failure);
  return false;
}

}  // namespace

template <typename Work>
void CompactionPass::Follow(size_t position, const Work& work) {
  Item& item = items_[position];
  if (!item.left_alone) {
    item.progress = std::make_unique<engine::Progress>(&control_.stop());
    control_.Started(position, item.path, item.outcome.size_before, item.progress.get());
  }
  // Once under way: a front end redrawing on this shows the database.
  progress_.Select(1, position);
  work(item);
  control_.Finished(position, item.left_alone ? 0 : item.outcome.size_before);
  progress_.Done(position);
}

bool CompactionPass::Run(engine::DBEngine* engine, int jobs) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  // No exception may leave a helper thread: it would end the process.
  const auto work = [&] {
    for (size_t i = next++; i < items_.size() && !stopped && !control_.stop_requested();
         i = next++) {
      Follow(i, [&](Item& item) {
        try {
          if (!item.left_alone && !CompactOne(item, *engine)) stopped = true;
        } catch (...) {  // memory exhausted outside the engine, above all
          Stop(item, RunFailure::Of(StatusOfCurrentException(Compacting(item)), item.path,
                                    Step::kCompaction));
          stopped = true;
        }
      });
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
bool CompactionPass::CompactOne(Item& item, engine::DBEngine& engine) {
  const auto left_over =
      options_.remove_left_over_locks ? files::LeftOverLock::kRemove : files::LeftOverLock::kRefuse;
  if (SkippedInUse(item, left_over, /*take_hold=*/true)) return true;
  if (options_.min_gain_percent > 0) {
    std::string below;
    const engine::Status opened = OpenAndRead(item, nullptr, [&](const engine::Database& db) {
      below = BelowMinimumGain(db, options_.min_gain_percent);
    });
    // One that does not open is left to the compaction, which says why.
    if (opened.ok() && !below.empty()) {
      Skip(item, ErrorNumber::kNone, std::move(below));
      return true;
    }
  }
  item.compacted_from = files::FingerprintOf(item.path);
  engine::SourceRows source_rows;
  engine::CompactOptions options;
  options.progress = item.progress.get();
  options.source_rows = &source_rows;
  const engine::Status compacted = passwords_.Open(
      item.path,
      [&](const std::string& password) {
        return Guarded(Compacting(item), [&] {
          return engine.CompactDatabase(item.path, item.temporary, engine::kGeneralLocale, options,
                                        password);
        });
      },
      &item.password);
  if (!compacted.ok()) {
    // The temporary name was free when the run checked it; anything there
    // now, other than a file that appeared meanwhile, is a remnant of this call.
    if (compacted.number() != ErrorNumber::kDatabaseAlreadyExists &&
        files::PathExists(item.temporary)) {
      item.stage = Item::Stage::kCopied;
    }
    // Whatever the engine said once stopped, the database was not judged.
    if (control_.stop_requested()) return true;
    if (StopsTheRun(compacted.number()))
      return Stop(item, RunFailure::Of(compacted, item.path, Step::kCompaction));
    if (RepairsInstead(compacted)) return RepairOne(item, engine);
    SkipRefused(item, compacted, compacted.message());
    return true;
  }
  item.stage = Item::Stage::kCopied;
  if (control_.stop_requested()) return true;
  control_.Checking(&item - items_.data());
  const engine::Status verified = Guarded(Compacting(item), [&] {
    return engine.VerifyCompactedCopy(source_rows, item.temporary, item.password,
                                      item.progress.get());
  });
  if (!verified.ok()) {
    if (control_.stop_requested()) return true;
    if (StopsTheRun(verified.number()))
      return Stop(item, RunFailure::Of(verified, item.path, Step::kVerification));
    if (RepairsInstead(verified)) return RepairOne(item, engine);
    SkipRefused(item, verified,
                "A cópia compactada de '" + item.path +
                    "' não passou na conferência: " + verified.message());
    return true;
  }
  // The copy was compared with the source's rows as the compaction read
  // them: they are the database's only if it was not written since.
  if (SkippedChanged(item)) return true;
  return CopyReady(item);
}

// Opens `item` with its password (asking for one as the run does) and hands
// the open database to `read`.
engine::Status CompactionPass::OpenAndRead(
    Item& item, engine::Progress* progress,
    const std::function<void(const engine::Database&)>& read) {
  return passwords_.Open(
      item.path,
      [&](const std::string& password) {
        return Guarded(Compacting(item), [&] {
          std::unique_ptr<engine::Database> db;
          engine::Status status =
              engine::Database::Open(item.path, password, &db, nullptr, progress);
          if (status.ok()) read(*db);
          return status;
        });
      },
      &item.password);
}

bool CompactionPass::RepairsInstead(const engine::Status& refused) const {
  return options_.repair && refused.number() == ErrorNumber::kNotDatabaseOrDamaged;
}

// A damaged database's repaired copy replaces its compacted one. It cannot
// be compared with a source that does not read; the repair hands over only
// a copy that passes the full check.
bool CompactionPass::RepairOne(Item& item, engine::DBEngine& engine) {
  files::FileError error;
  if (item.stage == Item::Stage::kCopied) {
    if (!files::DeleteFile(item.temporary, &error)) {
      return Stop(item, RunFailure::Of(
                            Told(error, "Não foi possível apagar a cópia '" + item.temporary + "'"),
                            Step::kCompaction));
    }
    item.stage = Item::Stage::kListed;
  }
  control_.Repairing(&item - items_.data());
  engine::LossRecord losses;
  engine::CompactOptions options;
  options.progress = item.progress.get();
  const engine::Status repaired = Guarded(Compacting(item), [&] {
    return engine.RepairDatabase(item.path, item.temporary, item.password, &losses, options);
  });
  if (!repaired.ok()) {
    if (files::PathExists(item.temporary)) item.stage = Item::Stage::kCopied;
    if (control_.stop_requested()) return true;
    if (StopsTheRun(repaired.number()))
      return Stop(item, RunFailure::Of(repaired, item.path, Step::kCompaction));
    Skip(item, repaired.number(),
         "'" + item.path + "' está danificado e não pôde ser reparado: " + repaired.message());
    return true;
  }
  item.stage = Item::Stage::kCopied;
  item.outcome.repaired = true;
  for (const engine::Loss& loss : losses.losses())
    item.outcome.losses.push_back(engine::DescribeLoss(loss));
  item.losses = std::move(losses);
  return CopyReady(item);
}

// The copy at the temporary name passed its checks: it takes the
// database's owner and mode, and waits for pass 2.
bool CompactionPass::CopyReady(Item& item) {
  files::FileError error;
  if (!files::CopyOwnershipAndMode(item.path, item.temporary, &error))
    return Stop(item, RunFailure::Of(error, Step::kCompaction));
  if (!files::FileLength(item.temporary, &item.outcome.size_after, &error)) {
    return Stop(item, RunFailure::Of(Told(error, "Não foi possível medir '" + item.temporary + "'"),
                                     Step::kCompaction));
  }
  item.outcome.result = DatabaseOutcome::Result::kCompacted;
  return true;
}

void CompactionPass::Probe() {
  for (size_t i = 0; i < items_.size() && !control_.stop_requested(); ++i) {
    Follow(i, [&](Item& item) {
      if (item.left_alone) return;
      engine::CheckReport check;
      std::string below;
      const engine::Status opened =
          OpenAndRead(item, item.progress.get(), [&](const engine::Database& db) {
            item.progress->Begin(db.RowsToRead());
            check = engine::CheckDatabase(db);
            below = BelowMinimumGain(db, options_.min_gain_percent);
          });
      if (control_.stop_requested()) return;
      if (!opened.ok()) {
        SkipRefused(item, opened, opened.message());
      } else if (!check.consistent()) {
        SkipRefused(item, engine::Status::Corruption(""),
                    "A verificação de '" + item.path + "' encontrou " +
                        std::to_string(check.findings.size()) +
                        " inconsistência(s), a primeira: " + check.findings.front() + ".");
      } else if (!below.empty()) {
        Skip(item, ErrorNumber::kNone, std::move(below));
      } else {
        item.outcome.result = DatabaseOutcome::Result::kWouldCompact;
      }
    });
  }
}

}  // namespace vornel::run
