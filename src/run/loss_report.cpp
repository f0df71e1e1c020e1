#include "run/loss_report.h"

#include <cstdint>
#include <memory>
#include <span>

#include "files/database_names.h"

namespace vornel::run {
namespace {

// Quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

bool WriteAll(int fd, const std::string& text, const std::string& path, files::FileError* error) {
  int system_error = 0;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (files::WriteAt(fd, 0, bytes, &system_error)) return true;
  *error = files::SystemFailure(system_error, path, "Não foi possível gravar");
  return false;
}

constexpr int kNamesTried = 99;

}  // namespace

std::string LossReportCsv(const engine::LossRecord& losses) {
  std::string csv = "ErrorCode,ErrorDescription,ErrorRecid,ErrorTable\r\n";
  for (const engine::Loss& loss : losses.losses()) {
    // The row as Access's record of a repair names it: page and row in one number.
    const std::string row = loss.row ? std::to_string(loss.row->ToU32()) : std::string();
    csv += std::to_string(static_cast<int>(loss.damage.number())) + "," +
           CsvField(loss.damage.message()) + "," + row + "," + CsvField(loss.table) + "\r\n";
  }
  return csv;
}

bool WriteLossReport(const std::string& database, const engine::LossRecord& losses,
                     std::string* written, files::FileError* error) {
  const std::string stem = files::StemOf(database);  // "/x/vendas." for "/x/vendas.mdb"
  const std::string csv = LossReportCsv(losses);
  for (int attempt = 1; attempt <= kNamesTried; ++attempt) {
    const std::string path =
        stem + (attempt == 1 ? "perdas.csv" : "perdas-" + std::to_string(attempt) + ".csv");
    std::unique_ptr<files::NewFile> file;
    if (!files::NewFile::Create(path, &file, error) || !WriteAll(file->fd(), csv, path, error))
      return false;
    if (file->Publish(error)) {
      *written = path;
      files::FileError ignored;  // the report is there; a mode not copied is no loss
      files::CopyOwnershipAndMode(database, path, &ignored);
      return true;
    }
    if (error->number != ErrorNumber::kFileAlreadyExists) return false;
  }
  return false;
}

}  // namespace vornel::run
