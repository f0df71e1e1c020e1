/*
 * Builds and updates items and the run's report. NameItem derives each item's names, and Skip
 * withdraws an item and records why. RunLog keeps only the first failure or stop, and Progress
 * passes observer calls on one at a time under a mutex.
 */
#include "run/run_items.h"

#include <utility>

#include "files/database_names.h"

namespace vornel::run {
namespace {

// Gives the label for the failure text's step line. The empty string is reached only by a value
// outside the enum.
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

}  // namespace

RunFailure RunFailure::Of(const files::FileError& error, Step step) {
  return {error.number, error.message, error.path, step};
}

RunFailure RunFailure::Of(const engine::Status& status, const std::string& file, Step step) {
  return {status.number(), status.message(), file, step};
}

// All three derived names come from NamesOf with the run's extension. A path that itself looks
// like a backup or temporary name is left alone from the start, with its outcome already set to
// kLeftAlone.
Item NameItem(const std::string& path, const std::string& extension) {
  const files::DatabaseNames names = files::NamesOf(path, extension);
  Item item;
  item.path = path;
  item.temporary = names.temporary;
  item.backup = names.backup;
  item.final_name = names.final_name;
  item.left_alone = files::IsBackupOrTemporaryName(path);
  item.outcome.path = path;
  if (item.left_alone) item.outcome.result = DatabaseOutcome::Result::kLeftAlone;
  return item;
}

void Skip(Item& item, ErrorNumber number, std::string reason) {
  files::FileError error;
  // Only a copied item has a temporary file to delete. On success the stage goes back to kListed,
  // as for a database with no copy. On failure the stage stays kCopied and the reason carries a
  // warning.
  if (item.stage == Item::Stage::kCopied) {
    if (files::DeleteFile(item.temporary, &error)) {
      item.stage = Item::Stage::kListed;
      reason += " A cópia compactada '" + item.temporary + "' foi apagada.";
    } else {
      reason += " ATENÇÃO: a cópia temporária '" + item.temporary + "' não pôde ser apagada (" +
                files::SystemReason(error.system_error) + ").";
    }
  }
  // Filled in only while the size is still unknown (negative). If reading the length fails, the
  // size stays negative and the error is not reported.
  if (item.outcome.size_before < 0) files::FileLength(item.path, &item.outcome.size_before, &error);
  item.left_alone = true;
  // Releases the open hold on the database.
  item.hold.reset();
  item.outcome.result = DatabaseOutcome::Result::kSkipped;
  item.outcome.error_number = Number(number);
  item.outcome.reason = std::move(reason);
}

// Only the message changes; the number, path and system error are kept.
files::FileError Told(files::FileError error, const std::string& attempt) {
  error.message = attempt + ": " + files::SystemReason(error.system_error) + ".";
  return error;
}

std::string RenameAttempt(const std::string& from, const std::string& to) {
  return "Não foi possível renomear '" + from + "' para '" + to + "'";
}

void RunLog::Fail(const RunFailure& failure) {
  // Once ok is false, later Fail and Stop calls change nothing, so the first failure stays the one
  // told.
  if (!report_.ok) return;
  report_.ok = false;
  report_.error_number = Number(failure.number);
  report_.error_text = "Erro " + std::to_string(Number(failure.number)) + ": " +
                       failure.description + "\nArquivo: " + failure.file +
                       "\nEtapa: " + StepName(failure.step);
}

void RunLog::Stop() {
  // A stop after a failure keeps the failure's text, and `stopped` stays false.
  if (!report_.ok) return;
  report_.ok = false;
  report_.stopped = true;
  report_.error_number = Number(ErrorNumber::kStoppedByUser);
  report_.error_text = "A compactação foi interrompida a pedido do usuário.";
}

void Progress::Select(int pass, size_t position) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The lock serialises observer callbacks from the pass 1 threads.
  if (observer_.item_selected) observer_.item_selected(pass, static_cast<int>(position));
}

void Progress::Done(size_t position) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Reads the outcome under the same lock, so `position` must be inside `items_`.
  if (observer_.item_done)
    observer_.item_done(static_cast<int>(position), items_[position].outcome);
  if (observer_.bar_advanced) observer_.bar_advanced();
}

}  // namespace vornel::run
