// Shared by the compaction-run tests: a folder of database copies, what each
// file of it must hold after a run (checked byte for byte, or as a compacted
// copy through our engine and through mdbtools), and the real mechanisms that
// make a file or folder undeletable or a file system small.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/db_engine.h"
#include "file_bytes.h"
#include "run/compaction_run.h"

namespace vornel::testing {

namespace fs = std::filesystem;

inline bool HaveMdbtools() {
  return std::system(
             "command -v mdb-export >/dev/null 2>&1 && command -v mdb-tables >/dev/null 2>&1") == 0;
}

inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  pclose(pipe);
  return output;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every user table of the database as mdbtools reads it: name -> its exported
// lines, sorted (a compaction may reorder rows).
inline std::map<std::string, std::vector<std::string>> TablesByMdbtools(const fs::path& database) {
  std::map<std::string, std::vector<std::string>> tables;
  for (const std::string& table :
       Lines(CommandOutput("mdb-tables -1 " + ShellQuote(database) + " 2>/dev/null"))) {
    if (table.empty()) continue;
    std::vector<std::string> rows = Lines(CommandOutput("mdb-export " + ShellQuote(database) + " " +
                                                        ShellQuote(table) + " 2>/dev/null"));
    std::sort(rows.begin(), rows.end());
    tables[table] = rows;
  }
  return tables;
}

// Checks `copy` as a compacted copy of `original`: our engine's verification,
// and the same tables and rows as mdbtools reads them (for a database
// without a password; mdbtools cannot open every protected one).
inline void ExpectCompactedCopy(const fs::path& original, const fs::path& copy,
                                const std::string& password = "") {
  const engine::Status verified = engine::DBEngine().VerifyCompactedCopy(original, copy, password);
  EXPECT_TRUE(verified.ok()) << copy << ": " << verified.ToString();
  if (!password.empty()) return;
  if (!HaveMdbtools()) {
    if (InCi()) ADD_FAILURE() << "mdbtools is not installed (required under CI)";
    return;
  }
  EXPECT_EQ(TablesByMdbtools(original), TablesByMdbtools(copy))
      << copy << " differs from " << original << " in mdbtools";
}

// What one entry of a folder must be after a run.
struct Content {
  enum class Kind { kBytes, kCompactedFrom, kFolder } kind;
  std::string bytes;
  fs::path original;          // kCompactedFrom: the database it is a compacted copy of
  std::string password = {};  // kCompactedFrom: the one both open with
};
inline Content Bytes(std::string bytes) { return {Content::Kind::kBytes, std::move(bytes), {}}; }
inline Content OriginalOf(const fs::path& corpus_file) { return Bytes(ReadFile(corpus_file)); }
inline Content CompactedFrom(const fs::path& corpus_file, const std::string& password = "") {
  return {Content::Kind::kCompactedFrom, {}, corpus_file, password};
}
inline Content AFolder() { return {Content::Kind::kFolder, {}, {}}; }

// No two names in `folder` are one file: a backup that is a second name
// (hard link) of its database would change with it.
inline void ExpectNoSecondNames(const fs::path& folder) {
  std::map<std::pair<dev_t, ino_t>, std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto [place, inserted] =
        names.emplace(std::make_pair(st.st_dev, st.st_ino), entry.path().filename().string());
    EXPECT_TRUE(inserted) << entry.path() << " is a second name of " << place->second;
  }
}

// `folder` holds exactly the entries of `expected`, each as described, and
// no two of them are one file.
inline void ExpectFolderHolds(const fs::path& folder,
                              const std::map<std::string, Content>& expected) {
  ExpectNoSecondNames(folder);
  std::vector<std::string> present, wanted;
  for (const auto& entry : fs::directory_iterator(folder))
    present.push_back(entry.path().filename().string());
  for (const auto& [name, content] : expected) wanted.push_back(name);
  std::sort(present.begin(), present.end());
  EXPECT_EQ(wanted, present) << "entries of " << folder;
  for (const auto& [name, content] : expected) {
    const fs::path path = folder / name;
    switch (content.kind) {
      case Content::Kind::kFolder: EXPECT_TRUE(fs::is_directory(path)) << path; break;
      case Content::Kind::kBytes:
        EXPECT_TRUE(fs::is_regular_file(path) && ReadFile(path) == content.bytes)
            << path << " changed";
        break;
      case Content::Kind::kCompactedFrom:
        if (fs::is_regular_file(path))
          ExpectCompactedCopy(content.original, path, content.password);
        else
          ADD_FAILURE() << path << " is missing";
        break;
    }
  }
}

// Records what the run reports to the window, and lets a test act at a
// chosen step, as another program on the machine would.
struct ObserverLog {
  std::vector<std::pair<int, int>> selected;
  int bar = 0;
  std::function<void(int pass, int position)> at_selection;

  run::RunObserver Observer() {
    run::RunObserver observer;
    observer.item_selected = [this](int pass, int position) {
      selected.emplace_back(pass, position);
      if (at_selection) at_selection(pass, position);
    };
    observer.bar_advanced = [this] { ++bar; };
    return observer;
  }
};

// The order in which a complete run over `count` items selects them.
inline std::vector<std::pair<int, int>> AllSelections(int count) {
  std::vector<std::pair<int, int>> order;
  for (int pass = 1; pass <= 3; ++pass)
    for (int position = 0; position < count; ++position) order.emplace_back(pass, position);
  return order;
}

// The immutable flag: the kernel refuses to rename, delete or (on a folder)
// create entries, even for the superuser, whom permission bits do not stop.
// Cleared again when the object goes away.
class Immutable {
 public:
  explicit Immutable(const fs::path& path) : path_(path) { applied_ = Set(true); }
  ~Immutable() {
    if (applied_) Set(false);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool applied() const { return applied_; }

 private:
  bool Set(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }
  fs::path path_;
  bool applied_ = false;
};

// A small tmpfs of `bytes` mounted on a fresh folder (needs the right to
// mount; `mounted()` says whether it worked).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace vornel::testing
