// Opens the input as a database and reads all of it: the catalog, every
// table's definition, rows and values (as vornel-db export formats them),
// property blobs, long values, usage maps and index trees (through the
// consistency check); then once more in tolerant mode, as a repair reads it
// (damage recorded and skipped, tables found by their pages' owner).
// Any input must end in a Status or a finding, never in a crash, a hang or a
// sanitizer report.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/check/check.h"
#include "engine/format/lv_prop.h"
#include "engine/format/value.h"
#include "engine/read/database.h"

namespace {

using namespace vornel::engine;
using vornel::ErrorNumber;

// The input lives in an anonymous in-memory file, reopened by path like any
// database.
class InputFile {
 public:
  InputFile() : fd_(memfd_create("vornel-fuzz", 0)) {
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  bool Set(const uint8_t* data, size_t size) {
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
    size_t written = 0;
    while (written < size) {
      ssize_t n = pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
      if (n <= 0) return false;
      written += static_cast<size_t>(n);
    }
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

void ReadEveryValue(const Database& db, LossRecord* losses = nullptr) {
  std::vector<Value> values;
  std::vector<PropertyBlock> properties;
  for (const TableInfo& info : db.tables()) {
    TableDefinition table;
    if (!db.OpenTable(info.id, &table).ok()) continue;
    RowCursor cursor(db, table, losses);
    while (cursor.Next()) {
      if (!cursor.Values(&values).ok()) continue;
      for (size_t i = 0; i < values.size() && i < table.columns.size(); ++i) {
        FormatValue(values[i], table.columns[i]);
        if (table.columns[i].name == "LvProp" && !values[i].null) {
          ParsePropertyBlob(values[i].bytes, db.pages().version(), db.header().code_page, db.path(),
                            &properties);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFile input;
  if (!input.Set(data, size)) return 0;
  std::unique_ptr<Database> db;
  std::string password;
  Status status = Database::Open(input.path(), password, &db);
  // Seeds from the password-protected corpus files use this password.
  if (status.number() == ErrorNumber::kNotValidPassword) {
    password = "password";
    status = Database::Open(input.path(), password, &db);
  }
  LossRecord losses;
  std::unique_ptr<Database> tolerant;
  if (Database::Open(input.path(), password, &tolerant, &losses).ok())
    ReadEveryValue(*tolerant, &losses);
  if (!status.ok()) return 0;
  ReadEveryValue(*db);
  CheckDatabase(*db);
  return 0;
}
