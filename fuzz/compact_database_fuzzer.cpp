// Compacts each input the engine can open and verifies the copy: the row
// rewriting, table-id renumbering, long-value moves, index rebuilding and
// first pages all run on damaged and unusual files. Findings (the process
// aborts with a message) besides crashes, hangs and sanitizer reports:
//   - a compaction that fails without naming the file, or leaving a file in
//     the folder;
//   - a copy that is written but does not verify against a sound source: one
//     whose every row decodes and whose indexes agree with its rows. (The
//     compactor copies row bytes and index keys without decoding them, so a
//     source with a value of the wrong size or a key that disagrees with its
//     row is copied, and the copy then refused by the verification: a clean
//     outcome.)
// A compaction refused with a Status is a clean outcome.
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/check/check.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "engine/read/database.h"
#include "work_folder.h"

namespace {

using namespace vornel::engine;
using vornel::ErrorNumber;
using vornel::fuzz::Finding;
using vornel::fuzz::WorkFolder;

// Whether every row of every table decodes, as the verification reads them,
// and the indexes agree with the rows.
bool SourceIsSound(const std::string& path, const std::string& password) {
  std::unique_ptr<Database> db;
  if (!Database::Open(path, password, &db).ok()) return false;
  std::vector<Value> values;
  for (const TableInfo& info : db->tables()) {
    TableDefinition table;
    if (!db->OpenTable(info.id, &table).ok()) return false;
    RowCursor cursor(*db, table);
    while (cursor.Next())
      if (!cursor.Values(&values).ok()) return false;
    if (!cursor.status().ok()) return false;
  }
  return CheckDatabase(*db).consistent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WorkFolder folder;
  if (!folder.WriteInput(data, size)) return 0;
  // Seeds from the password-protected corpus files use this password.
  std::string password;
  {
    std::unique_ptr<Database> db;
    Status opened = Database::Open(folder.input(), password, &db);
    if (opened.number() == ErrorNumber::kNotValidPassword) {
      password = "password";
      opened = Database::Open(folder.input(), password, &db);
    }
    if (!opened.ok()) return 0;
  }

  // The folder stays after a finding, with the input and any copy.
  const auto finding = [&](const std::string& what) {
    Finding("compact_database_fuzzer: " + what + " (kept in " + folder.path() + ")");
  };
  DBEngine engine;
  CompactOptions options;
  options.sort_memory_bytes = 16 << 10;  // larger indexes are sorted in runs and merged
  const Status compacted =
      engine.CompactDatabase(folder.input(), folder.copy(), kGeneralLocale, options, password);
  if (!compacted.ok()) {
    // The input, the copy or a temporary file beside it.
    if (compacted.message().find(folder.path()) == std::string::npos)
      finding("a failed compaction names no file: " + compacted.ToString());
    for (const std::string& name : folder.Leftovers())
      finding("a failed compaction (" + compacted.ToString() + ") left \"" + name + "\" behind");
    return 0;
  }
  const Status verified = engine.VerifyCompactedCopy(folder.input(), folder.copy(), password);
  if (!verified.ok() && SourceIsSound(folder.input(), password))
    finding("the copy does not verify: " + verified.ToString());
  unlink(folder.copy().c_str());
  return 0;
}
