#include "engine/db_engine.h"

#include <filesystem>
#include <memory>
#include <string>

#include "engine/check/check.h"
#include "engine/check/verify.h"
#include "engine/compact/compactor.h"
#include "engine/format/locale.h"
#include "engine/format/text.h"
#include "engine/io/file_status.h"
#include "engine/io/output_file.h"
#include "engine/read/database.h"
#include "files/file_system.h"

namespace vornel::engine {
namespace {

Status CheckContract(const std::string& source, const std::string& destination) {
  if (!files::PathExists(source))
    return Status::IOError(ErrorNumber::kFileNotFound,
                           "O arquivo de origem \"" + source + "\" não foi encontrado.");
  if (files::PathExists(destination)) return DestinationExists(destination);
  const std::string lock = FindLockFile(source);
  if (!lock.empty())
    return Status::IOError(ErrorNumber::kDatabaseInUse,
                           "O banco de dados \"" + source + "\" está em uso (existe o arquivo de "
                           "bloqueio \"" + lock + "\").");
  return Status::Ok();
}

// A repair hands over only a file the checker finds sound; anything else is
// deleted and refused, as a failed copy leaves nothing behind.
Status KeepOnlyIfSound(const std::string& copy, std::string_view password) {
  std::string finding;
  {
    std::unique_ptr<Database> db;
    const Status opened = Database::Open(copy, password, &db);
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
  return Status::Corruption("A cópia reparada \"" + copy + "\" não passou na verificação e foi apagada: " +
                            finding + ". O banco de dados está danificado demais para este reparo.");
}

}  // namespace

std::string FindLockFile(const std::string& database) {
  namespace fs = std::filesystem;
  const fs::path path(database);
  const bool ace = AsciiLowercase(path.extension().string()).starts_with(".acc");
  const std::string lock_name = path.stem().string() + (ace ? ".laccdb" : ".ldb");
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (AsciiEqualIgnoreCase(it->path().filename().string(), lock_name)) return it->path().string();
  }
  // An unlistable folder may still let the usual name be seen.
  const fs::path usual = folder / lock_name;
  return files::PathExists(usual.string()) ? usual.string() : std::string();
}

Status DBEngine::CompactDatabase(const std::string& source, const std::string& destination,
                                 std::string_view locale, const CompactOptions& options,
                                 std::string_view password) {
  // The copy keeps the source's sort order (its text keys are encoded in
  // it); the locale is checked but changes nothing else.
  Locale parsed_locale;
  VORNEL_RETURN_IF_ERROR(ParseLocale(locale, &parsed_locale));
  VORNEL_RETURN_IF_ERROR(CheckContract(source, destination));
  std::unique_ptr<Database> db;
  VORNEL_RETURN_IF_ERROR(Database::Open(source, password, &db));
  const DatabaseHeader& header = db->header();
  std::unique_ptr<OutputFile> out;
  VORNEL_RETURN_IF_ERROR(OutputFile::Create(destination, header.page_size,
                                            header.encoded() ? header.database_key : 0, &out));
  if (header.page_cipher) out->EncryptPagesWith(header.page_cipher);
  VORNEL_RETURN_IF_ERROR(WriteCompactedCopy(*db, *out, options.sort_memory_bytes));
  return out->Commit();
}

Status DBEngine::RepairDatabase(const std::string& source, const std::string& destination,
                                std::string_view password, LossRecord* losses,
                                const CompactOptions& options) {
  VORNEL_RETURN_IF_ERROR(CheckContract(source, destination));
  LossRecord found;
  std::unique_ptr<Database> db;
  VORNEL_RETURN_IF_ERROR(Database::Open(source, password, &db, &found));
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
  }
  VORNEL_RETURN_IF_ERROR(out->Commit());
  VORNEL_RETURN_IF_ERROR(KeepOnlyIfSound(destination, password));
  if (losses) *losses = std::move(found);
  return Status::Ok();
}

Status DBEngine::VerifyCompactedCopy(const std::string& source, const std::string& copy,
                                     std::string_view password) {
  std::unique_ptr<Database> original, compacted;
  VORNEL_RETURN_IF_ERROR(Database::Open(source, password, &original));
  VORNEL_RETURN_IF_ERROR(Database::Open(copy, password, &compacted));
  return VerifyCopy(*original, *compacted);
}

}  // namespace vornel::engine
