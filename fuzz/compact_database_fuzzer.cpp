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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/database.h"
#include "engine/db_engine.h"
#include "engine/locale.h"

namespace {

using namespace vornel::engine;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "compact_database_fuzzer: %s\n", what.c_str());
  std::abort();
}

// A private folder for the input and its copy, on tmpfs when there is one.
class WorkFolder {
 public:
  WorkFolder() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/vornel-compact-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) Finding("no temporary folder in " + std::string(base));
    path_ = pattern;
    input_ = path_ + "/input.mdb";
    copy_ = path_ + "/copy.mdb";
  }
  ~WorkFolder() {
    unlink(input_.c_str());
    unlink(copy_.c_str());
    rmdir(path_.c_str());
  }

  bool WriteInput(const uint8_t* data, size_t size) {
    unlink(input_.c_str());
    const int fd = open(input_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < size) {
      const ssize_t n = write(fd, data + written, size - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    return close(fd) == 0 && written == size;
  }

  // The names in the folder besides the input.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    DIR* dir = opendir(path_.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "input.mdb") names.push_back(name);
    }
    closedir(dir);
    return names;
  }

  const std::string& path() const { return path_; }
  const std::string& input() const { return input_; }
  const std::string& copy() const { return copy_; }

 private:
  std::string path_, input_, copy_;
};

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
    Finding(what + " (kept in " + folder.path() + ")");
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
