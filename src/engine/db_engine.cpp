#include "engine/db_engine.h"

#include <memory>
#include <string>

#include "engine/check/check.h"
#include "engine/check/verify.h"
#include "engine/compact/compactor.h"
#include "engine/format/locale.h"
#include "engine/io/file_status.h"
#include "engine/io/output_file.h"
#include "engine/read/database.h"
#include "files/database_names.h"
#include "files/file_system.h"

namespace vornel::engine {
namespace {

Status CheckContract(const std::string& source, const std::string& destination) {
  if (!files::PathExists(source))
    return Status::IOError(ErrorNumber::kFileNotFound,
                           "O arquivo de origem \"" + source + "\" não foi encontrado.");
  if (files::PathExists(destination)) return DestinationExists(destination);
  files::FileError in_use;
  if (!files::CheckNotInUse(source, &in_use)) return Status::IOError(in_use.number, in_use.message);
  return Status::Ok();
}

// A repair hands over only a file the checker finds sound; anything else is
// deleted and refused, as a failed copy leaves nothing behind.
Status KeepOnlyIfSound(const std::string& copy, std::string_view password, Progress* progress) {
  std::string finding;
  {
    std::unique_ptr<Database> db;
    const Status opened = Database::Open(copy, password, &db, nullptr, progress);
    if (!opened.ok()) {
      finding = opened.message();
    } else {
      const CheckReport report = CheckDatabase(*db);
      if (report.consistent()) return Status::Ok();
      finding = report.findings.front();
    }
  }
  while (!finding.empty() && finding.back() == '.') finding.pop_back();
  files::FileError ignored;
  files::DeleteFile(copy, &ignored);
  // A stop meets the check as a table that does not open: it is no damage.
  if (progress && progress->stop_requested()) return Stopped(copy);
  return Status::Corruption("A cópia reparada \"" + copy +
                            "\" não passou na verificação e foi apagada: " + finding +
                            ". O banco de dados está danificado demais para este reparo.");
}

// What a verification of `copy` ends with.
Status Verified(Status verified, const std::string& copy, Progress* progress) {
  // A stop meets the check as a table that does not open: it is no damage.
  if (!verified.ok() && progress && progress->stop_requested()) return Stopped(copy);
  VORNEL_RETURN_IF_ERROR(verified);
  if (progress) progress->Finish();
  return Status::Ok();
}

}  // namespace

Status DBEngine::CompactDatabase(const std::string& source, const std::string& destination,
                                 std::string_view locale, const CompactOptions& options,
                                 std::string_view password) {
  // The copy keeps the source's sort order (its text keys are encoded in
  // it); the locale is checked but changes nothing else.
  Locale parsed_locale;
  VORNEL_RETURN_IF_ERROR(ParseLocale(locale, &parsed_locale));
  VORNEL_RETURN_IF_ERROR(CheckContract(source, destination));
  std::unique_ptr<Database> db;
  VORNEL_RETURN_IF_ERROR(Database::Open(source, password, &db, nullptr, options.progress));
  if (options.progress) options.progress->Begin(db->RowsToRead());
  const DatabaseHeader& header = db->header();
  std::unique_ptr<OutputFile> out;
  VORNEL_RETURN_IF_ERROR(OutputFile::Create(destination, header.page_size,
                                            header.encoded() ? header.database_key : 0, &out));
  if (header.page_cipher) out->EncryptPagesWith(header.page_cipher);
  VORNEL_RETURN_IF_ERROR(WriteCompactedCopy(*db, *out, options.sort_memory_bytes, nullptr, 2,
                                            nullptr, kHelperMinRows, options.source_rows));
  VORNEL_RETURN_IF_ERROR(out->Commit());
  if (options.progress) options.progress->Finish();
  return Status::Ok();
}

Status DBEngine::RepairDatabase(const std::string& source, const std::string& destination,
                                std::string_view password, LossRecord* losses,
                                const CompactOptions& options) {
  VORNEL_RETURN_IF_ERROR(CheckContract(source, destination));
  LossRecord found;
  std::unique_ptr<Database> db;
  VORNEL_RETURN_IF_ERROR(Database::Open(source, password, &db, &found, options.progress));
  // A first copy, perhaps a second (see below), then the check of the copy.
  const uint64_t rows = db->RowsToRead();
  if (options.progress) options.progress->Begin(3 * rows);
  const DatabaseHeader& header = db->header();
  auto create = [&](std::unique_ptr<OutputFile>* out) {
    VORNEL_RETURN_IF_ERROR(OutputFile::Create(destination, header.page_size,
                                              header.encoded() ? header.database_key : 0, out));
    if (header.page_cipher) (*out)->EncryptPagesWith(header.page_cipher);
    return Status::Ok();
  };
  std::unique_ptr<OutputFile> out;
  VORNEL_RETURN_IF_ERROR(create(&out));
  VORNEL_RETURN_IF_ERROR(WriteCompactedCopy(*db, *out, options.sort_memory_bytes, &found));
  if (!found.empty()) {
    // The losses are known only once every table is read, but their table
    // and its catalog row belong among the first pages: the copy is made
    // again (the first is dropped unwritten), recording what the first
    // pass lost. The second pass meets the same damage.
    out.reset();
    VORNEL_RETURN_IF_ERROR(create(&out));
    LossRecord again;
    VORNEL_RETURN_IF_ERROR(
        WriteCompactedCopy(*db, *out, options.sort_memory_bytes, &again, 1, &found));
  } else if (options.progress) {
    options.progress->Advance(rows);  // no second copy
  }
  VORNEL_RETURN_IF_ERROR(out->Commit());
  VORNEL_RETURN_IF_ERROR(KeepOnlyIfSound(destination, password, options.progress));
  if (losses) *losses = std::move(found);
  if (options.progress) options.progress->Finish();
  return Status::Ok();
}

Status DBEngine::VerifyCompactedCopy(const std::string& source, const std::string& copy,
                                     std::string_view password, Progress* progress) {
  std::unique_ptr<Database> original, compacted;
  VORNEL_RETURN_IF_ERROR(Database::Open(source, password, &original, nullptr, progress));
  VORNEL_RETURN_IF_ERROR(Database::Open(copy, password, &compacted, nullptr, progress));
  // Each row of the source once, of the copy twice (compared, then checked).
  if (progress) progress->Begin(3 * original->RowsToRead());
  return Verified(VerifyCopy(*original, *compacted), copy, progress);
}

Status DBEngine::VerifyCompactedCopy(const SourceRows& source, const std::string& copy,
                                     std::string_view password, Progress* progress) {
  std::unique_ptr<Database> compacted;
  VORNEL_RETURN_IF_ERROR(Database::Open(copy, password, &compacted, nullptr, progress));
  // Each row of the copy twice (compared, then checked).
  if (progress) progress->Begin(2 * compacted->RowsToRead());
  return Verified(VerifyCopy(source, *compacted, password), copy, progress);
}

}  // namespace vornel::engine
